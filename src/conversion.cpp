#include "conversion.h"

#include <sndfile.h>
#include <sys/stat.h>

#include <cmath>

double AudioSeconds(const std::string& file) {
  SF_INFO info{};
  SNDFILE* sf = sf_open(file.c_str(), SFM_READ, &info);
  if (!sf) return -1;
  double seconds = info.samplerate > 0 ? static_cast<double>(info.frames) / info.samplerate : -1;
  sf_close(sf);
  return seconds;
}

timespec ConversionBegins() {
  // File times are stamped from the kernel's coarse clock, which can lag the
  // fine one by several milliseconds: read with the fine one, an MP3 finished
  // just after this moment could look older than it.
  timespec now{};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return now;
}

bool ConvertedInFull(const std::string& recording, const std::string& converted, const timespec& began) {
  struct stat st {};
  if (stat(converted.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // A file left from an earlier recording of the same name is older.
  if (st.st_mtim.tv_sec < began.tv_sec ||
      (st.st_mtim.tv_sec == began.tv_sec && st.st_mtim.tv_nsec < began.tv_nsec)) {
    return false;
  }
  double source = AudioSeconds(recording);
  double result = AudioSeconds(converted);
  if (source < 0 || result < 0) return false;
  return std::fabs(source - result) <= 1.0;
}
