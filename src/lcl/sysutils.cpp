// General facilities: files, the home directory, the clock and the fixed
// date and time texts.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "lcl/lcl.h"

namespace lcl {
namespace {

// The clock that testing::SetClock installs; while it is empty, the system time is used.
std::function<long long()>& ClockFunction() {
  static std::function<long long()> clock;
  return clock;
}

// GetUserDir's answer, computed once and kept until testing::ResetUserDir empties it.
std::optional<std::string>& UserDirCache() {
  static std::optional<std::string> dir;
  return dir;
}

// Local time from the injected clock's epoch seconds, or from time() when none is set; localtime_r
// writes into a local tm, not shared storage.
std::tm LocalNow() {
  auto& clock = ClockFunction();
  std::time_t now = clock ? static_cast<std::time_t>(clock()) : std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return tm;
}

std::string WithTrailingSlash(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

}  // namespace

// lstat does not follow a final link, so a link whose target is gone still counts as present; an
// empty path gives false.
bool FileExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && lstat(path.c_str(), &st) == 0;
}

// HOME when it is set and non-empty, otherwise the first non-empty of TEMP, TMP and TMPDIR,
// otherwise /tmp/; each answer ends in a slash.
std::string GetUserDir() {
  auto& cache = UserDirCache();
  if (!cache) {
    const char* home = std::getenv("HOME");
    if (home && *home) {
      cache = WithTrailingSlash(home);
    } else {
      cache = "/tmp/";
      for (const char* name : {"TEMP", "TMP", "TMPDIR"}) {
        const char* value = std::getenv(name);
        if (value && *value) {
          cache = WithTrailingSlash(value);
          break;
        }
      }
    }
  }
  return *cache;
}

TDate Date() {
  std::tm tm = LocalNow();
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

int Time() {
  std::tm tm = LocalNow();
  return tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
}

std::string DateToStr(const TDate& d) {
  char buf[32];
  // Day and month are unpadded and the year has two digits: Day 5, Month 3 and a Year ending in 07
  // give 5-3-07. The double modulo keeps a negative year in the range 0..99.
  std::snprintf(buf, sizeof buf, "%d-%d-%02d", d.Day, d.Month, ((d.Year % 100) + 100) % 100);
  return buf;
}

std::string TimeToStr(int seconds) {
  constexpr int kDay = 24 * 3600;
  // Wraps any sign into 0..86399: -60 becomes 86340 and prints 23:59:00.
  seconds = ((seconds % kDay) + kDay) % kDay;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
  return buf;
}

int StrToTime(const std::string& text) {
  int h = 0, m = 0, s = 0;
  char tail = 0;
  // A fourth conversion means text after the seconds, so 12:00:00x is refused just like an
  // out-of-range field.
  if (std::sscanf(text.c_str(), "%d:%d:%d%c", &h, &m, &s, &tail) != 3 || h < 0 || h > 23 ||
      m < 0 || m > 59 || s < 0 || s > 59) {
    throw Exception("\"" + text + "\" is not a valid time");
  }
  return h * 3600 + m * 60 + s;
}

std::string NormaliseLineBreaks(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // A lone CR and a CRLF pair each become one LF, so a CR LF b CR c gives the three lines a, b
    // and c.
    if (c == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += c;
    }
  }
  return out;
}

namespace testing {
void SetClock(std::function<long long()> epoch_seconds) { ClockFunction() = std::move(epoch_seconds); }
void ResetUserDir() { UserDirCache().reset(); }
}  // namespace testing

}  // namespace lcl
