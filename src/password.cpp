// The password is kept only as a crypt(3) hash, so neither the binary nor the
// settings file gives it away. The settings file is system-wide and writable
// by root alone; it is read at every check so a new hash needs no restart.
// Only a missing file means the default: a file that is there but cannot be
// trusted or used lets no text pass, since falling back would open the
// station to anyone who knows the default exactly when a school set its own.
#include "password.h"

#include <crypt.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace {

const char kSettingsPath[] = "/etc/zembolt/zembolt.conf";
const char kHashKey[] = "technician_password_hash";
const off_t kMaxSettingsSize = 4096;

// yescrypt of the factory default 70317031.
const char kDefaultHash[] = "$y$j9T$CpHuDBFsPtUuZz4DSYzeS.$pY6eH4NsYh.LnYwgbUk5l1RBVSIBhN6MZVB.JQqWhH0";

// DES reads only 8 characters and MD5 is cheap to guess offline.
const char* const kStrongSchemes[] = {"$y$", "$gy$", "$6$", "$5$"};

std::string settings_path_override;

std::string SettingsPath() { return settings_path_override.empty() ? kSettingsPath : settings_path_override; }

std::string Trim(const std::string& s) {
  const char* blanks = " \t\r\n";
  std::string::size_type b = s.find_first_not_of(blanks);
  if (b == std::string::npos) return {};
  std::string::size_type e = s.find_last_not_of(blanks);
  return s.substr(b, e - b + 1);
}

std::string Problem(const std::string& path, const std::string& what) {
  return "Файл пароля технического специалиста " + path + " " + what +
         ".\rНи один пароль не будет принят, пока файл не исправлен.\r"
         "Обратитесь к техническому специалисту ОУ!";
}

std::string UnsupportedHash(const std::string& path) {
  return Problem(path, std::string("содержит в строке ") + kHashKey +
                           "= неподдерживаемый хэш (нужен yescrypt, gost-yescrypt, SHA-512 или SHA-256)");
}

// The stored hash, or why there is none to use.
struct Setting {
  std::string hash;
  std::string problem;
};

// Reads the file once. O_NONBLOCK keeps a FIFO from stalling the open; a
// symbolic link is followed, and what it leads to must pass the same checks.
Setting ReadSetting() {
  const std::string path = SettingsPath();
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    struct stat st;
    if (err == ENOENT && lstat(path.c_str(), &st) != 0) return {kDefaultHash, ""};
    if (err == ENOENT) return {"", Problem(path, "является ссылкой на несуществующий файл")};
    if (err == EACCES || err == EPERM) return {"", Problem(path, "недоступен для чтения")};
    return {"", Problem(path, std::string("не открывается: ") + strerror(err))};
  }
  struct stat st;
  std::string problem;
  if (fstat(fd, &st) != 0) {
    int err = errno;
    problem = Problem(path, std::string("не открывается: ") + strerror(err));
  } else if (!S_ISREG(st.st_mode)) {
    problem = Problem(path, "не является обычным файлом");
  } else if (st.st_uid != 0) {
    problem = Problem(path, "принадлежит не пользователю root");
  } else if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    problem = Problem(path, "доступен для записи группе или другим пользователям");
  } else if (st.st_size > kMaxSettingsSize) {
    problem = Problem(path, "больше 4 КиБ");
  }
  std::string content;
  if (problem.empty()) {
    // One byte more than allowed shows a file that grew after fstat.
    char buf[kMaxSettingsSize + 1];
    size_t got = 0;
    while (got < sizeof buf) {
      ssize_t n = read(fd, buf + got, sizeof buf - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        int err = errno;
        problem = Problem(path, std::string("не читается: ") + strerror(err));
        break;
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    if (problem.empty() && got > static_cast<size_t>(kMaxSettingsSize)) problem = Problem(path, "больше 4 КиБ");
    content.assign(buf, got);
    explicit_bzero(buf, sizeof buf);
  }
  close(fd);
  if (!problem.empty()) return {"", problem};

  // The last line with the key wins.
  bool found = false;
  std::string value;
  std::string::size_type pos = 0;
  while (pos < content.size()) {
    std::string::size_type end = content.find('\n', pos);
    if (end == std::string::npos) end = content.size();
    std::string t = Trim(content.substr(pos, end - pos));
    pos = end + 1;
    if (t.empty() || t[0] == '#') continue;
    std::string::size_type eq = t.find('=');
    if (eq == std::string::npos || Trim(t.substr(0, eq)) != kHashKey) continue;
    found = true;
    value = Trim(t.substr(eq + 1));
  }
  if (!found) return {"", Problem(path, std::string("не содержит строки ") + kHashKey + "=")};
  bool strong = false;
  for (const char* scheme : kStrongSchemes) strong = strong || value.rfind(scheme, 0) == 0;
  if (!strong) return {"", UnsupportedHash(path)};
  return {value, ""};
}

// Hashes the text with the stored hash's settings; false when the stored
// hash is malformed (cut short, a bad salt or cost), which a result of another
// shape or crypt's failure token shows.
bool HashLike(const char* text, const std::string& stored, crypt_data* data, const char** hash) {
  *hash = crypt_r(text, stored.c_str(), data);
  if (*hash == nullptr || (*hash)[0] == '*') return false;
  std::string::size_type prefix = stored.rfind('$') + 1;
  return strlen(*hash) == stored.size() && strncmp(*hash, stored.c_str(), prefix) == 0;
}

// Runtime independent of where the first difference lies.
bool EqualConstantTime(const char* a, const std::string& b) {
  if (strlen(a) != b.size()) return false;
  unsigned char diff = 0;
  for (std::string::size_type i = 0; i < b.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

void Wipe(std::string& s) {
  // Growing to the capacity overwrites older, longer contents too.
  s.resize(s.capacity());
  explicit_bzero(s.data(), s.size());
  s.clear();
}

}  // namespace

bool CheckTechnicianPassword(std::string& typed, std::string* problem) {
  Setting setting = ReadSetting();
  bool ok = false;
  if (setting.problem.empty()) {
    // crypt stops at a NUL byte, so such a text could match a shorter one:
    // it never passes, but the hash is still checked for being usable.
    const bool has_nul = typed.find('\0') != std::string::npos;
    auto data = std::make_unique<crypt_data>();  // zeroed, as crypt_r wants
    const char* hash = nullptr;
    if (HashLike(has_nul ? "" : typed.c_str(), setting.hash, data.get(), &hash)) {
      ok = !has_nul && EqualConstantTime(hash, setting.hash);
    } else {
      setting.problem = UnsupportedHash(SettingsPath());
    }
    explicit_bzero(data.get(), sizeof(crypt_data));
  }
  Wipe(typed);
  if (problem) *problem = setting.problem;
  return ok;
}

std::string TechnicianPasswordSettingProblem() {
  Setting setting = ReadSetting();
  if (!setting.problem.empty() || setting.hash == kDefaultHash) return setting.problem;
  auto data = std::make_unique<crypt_data>();
  const char* hash = nullptr;
  bool usable = HashLike("", setting.hash, data.get(), &hash);
  explicit_bzero(data.get(), sizeof(crypt_data));
  return usable ? "" : UnsupportedHash(SettingsPath());
}

void SetSettingsPathForTesting(const std::string& path) { settings_path_override = path; }
