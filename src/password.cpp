// The password is kept only as a crypt(3) hash, so neither the binary nor the
// settings file gives it away. The settings file is system-wide and writable
// by root alone; it is read at every check so a new hash needs no restart.
// Only nothing at all at the file's path, its folders included, means the
// default: a file or folder that is there but cannot be trusted or used lets
// no text pass, since falling back would open the station to anyone who knows
// the default exactly when a school set its own (a folder replaced by a link
// to an unmounted share hides the file just as a removed file would).
#include "password.h"

#include <crypt.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace {

const char kSettingsPath[] = "/etc/zembolt/zembolt.conf";
const char kHashKey[] = "technician_password_hash";
const off_t kMaxSettingsSize = 4096;

// SHA-512 of the factory default 70317031: every C library's crypt of recent
// years computes it, where yescrypt came only with libxcrypt.
const char kDefaultHash[] =
    "$6$Gc/Fqgjj6Nja91ur$UqPw1H6TnUszVNNQqxY.JrUh47WSsZIbv3/zPg8Kes9zz28UE48PngTNfqSt8u4vjeCyQkTfn7hAo90GuWd35/";

// DES reads only 8 characters and MD5 is cheap to guess offline. Each scheme
// comes with a sound hash of the empty text, which shows whether this system's
// crypt computes the scheme at all.
struct Scheme {
  const char* prefix;
  const char* name;
  const char* probe;
};
const Scheme kStrongSchemes[] = {
    {"$y$", "yescrypt", "$y$j9T$GZCo0PBtoaEWMUpPI.Xkg/$Ngu3jI/w2g92d/W1Ea9GixrbBKEnPmjx0SyVXFWVKK9"},
    {"$gy$", "gost-yescrypt", "$gy$j9T$Asab2LfGj1eVWjCsEENEW0$Hk4NO6.kWII1w0oY0pdN.7nx1YPRFmem8kRWD.I47I2"},
    {"$6$", "SHA-512",
     "$6$2aQt9Yd5N1709QN3$UAHAmwZOu8lb9hrqRDrsLPJdS0ebVqA3vd4XDjg9U1tbqhtEGjYd4PLeY8Hjlc/C3kZHuhRsnwHJ9BpRYqtyA/"},
    {"$5$", "SHA-256", "$5$QtTug3RUketf./AQ$xkUY6sGUCVw64NqhFaliNeFTuO04kxIek6nlJhNZxH8"},
};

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

// Each folder above the file must be a real one, or a link to one, down to
// where nothing stands at all. Gives why not, else empty.
std::string FolderProblem(const std::string& path) {
  for (std::string::size_type slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0) {
      int err = errno;
      if (err == ENOENT) return "";
      return Problem(path, "недоступен: " + folder + " не открывается: " + strerror(err));
    }
    if (S_ISLNK(st.st_mode) && stat(folder.c_str(), &st) != 0) {
      int err = errno;
      if (err == ENOENT) return Problem(path, "недоступен: " + folder + " является ссылкой на несуществующую папку");
      return Problem(path, "недоступен: " + folder + " не открывается: " + strerror(err));
    }
    if (!S_ISDIR(st.st_mode)) return Problem(path, "недоступен: " + folder + " не является папкой");
  }
  return "";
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
    if (err == ENOENT && lstat(path.c_str(), &st) == 0) {
      return {"", Problem(path, "является ссылкой на несуществующий файл")};
    }
    if (err == ENOENT || err == ENOTDIR) {
      std::string problem = FolderProblem(path);
      if (!problem.empty()) return {"", problem};
      if (err == ENOENT) return {kDefaultHash, ""};
    }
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
  for (const Scheme& scheme : kStrongSchemes) strong = strong || value.rfind(scheme.prefix, 0) == 0;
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

// Whether crypt gives a hash of the stored one's shape for the empty text.
bool Computes(const std::string& stored) {
  auto data = std::make_unique<crypt_data>();  // zeroed, as crypt_r wants
  const char* hash = nullptr;
  bool ok = HashLike("", stored, data.get(), &hash);
  explicit_bzero(data.get(), sizeof(crypt_data));
  return ok;
}

// Why the stored hash cannot be used, judged without any typed text: its
// scheme unknown to this system's crypt, or the hash itself malformed.
std::string HashProblem(const std::string& stored) {
  if (Computes(stored)) return "";
  const Scheme* scheme = nullptr;
  for (const Scheme& s : kStrongSchemes) {
    if (stored.rfind(s.prefix, 0) == 0) scheme = &s;
  }
  if (scheme == nullptr || Computes(scheme->probe)) return UnsupportedHash(SettingsPath());
  std::vector<const char*> computed;
  for (const Scheme& s : kStrongSchemes) {
    if (&s != scheme && Computes(s.probe)) computed.push_back(s.name);
  }
  std::string what = std::string("содержит в строке ") + kHashKey + "= хэш " + scheme->name +
                     ", который функция crypt(3) этой системы не умеет вычислять";
  for (size_t i = 0; i < computed.size(); ++i) {
    what += i == 0 ? " (подойдёт " : i + 1 == computed.size() ? " или " : ", ";
    what += computed[i];
  }
  if (!computed.empty()) what += ")";
  return Problem(SettingsPath(), what);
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
    // crypt stops at a NUL byte, so such a text could match a shorter one,
    // and it refuses a long one (libxcrypt: over 511 bytes): neither ever
    // passes, and only the hash on its own tells whether the setting is usable.
    const bool has_nul = typed.find('\0') != std::string::npos;
    auto data = std::make_unique<crypt_data>();  // zeroed, as crypt_r wants
    const char* hash = nullptr;
    if (!has_nul && HashLike(typed.c_str(), setting.hash, data.get(), &hash)) {
      ok = EqualConstantTime(hash, setting.hash);
    } else {
      setting.problem = HashProblem(setting.hash);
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
  return HashProblem(setting.hash);
}

void SetSettingsPathForTesting(const std::string& path) { settings_path_override = path; }
