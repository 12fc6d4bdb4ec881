// The password is kept only as a crypt(3) hash, so neither the binary nor the
// settings file gives it away. The settings file is system-wide and writable
// by root alone; it is read at every check so a new hash needs no restart.
#include "password.h"

#include <crypt.h>
#include <string.h>

#include <fstream>
#include <memory>

namespace {

const char kSettingsPath[] = "/etc/zembolt/zembolt.conf";
const char kHashKey[] = "technician_password_hash";

// SHA-512-crypt of the factory default 70317031.
const char kDefaultHash[] =
    "$6$4ENNbkXeeUQ/I/gE$3LjYa9z1ju2614PjykMcXNNboNGottQMkN.YN0/AVj1UDoobHFjsSaNNMbQaHrO0SULPjAEWBu0y4Hzods8Jg.";

std::string settings_path_override;

std::string Trim(const std::string& s) {
  const char* blanks = " \t\r\n";
  std::string::size_type b = s.find_first_not_of(blanks);
  if (b == std::string::npos) return {};
  std::string::size_type e = s.find_last_not_of(blanks);
  return s.substr(b, e - b + 1);
}

// The hash from the settings file, or the default when the file, the key or
// its value is missing. The last line with the key wins.
std::string StoredHash() {
  std::ifstream in(settings_path_override.empty() ? kSettingsPath : settings_path_override);
  std::string value;
  std::string line;
  while (in && std::getline(in, line)) {
    std::string t = Trim(line);
    if (t.empty() || t[0] == '#') continue;
    std::string::size_type eq = t.find('=');
    if (eq == std::string::npos) continue;
    if (Trim(t.substr(0, eq)) == kHashKey) value = Trim(t.substr(eq + 1));
  }
  return value.empty() ? kDefaultHash : value;
}

// Runtime independent of where the first difference lies.
bool EqualConstantTime(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::string::size_type i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

void Wipe(std::string& s) {
  // Growing to the capacity overwrites older, longer contents too.
  s.resize(s.capacity());
  explicit_bzero(s.data(), s.size());
  s.clear();
}

}  // namespace

bool CheckTechnicianPassword(std::string& typed) {
  const std::string stored = StoredHash();
  bool ok = false;
  // crypt stops at a NUL byte, so such a text could match a shorter one.
  if (typed.find('\0') == std::string::npos) {
    auto data = std::make_unique<crypt_data>();  // zeroed, as crypt_r wants
    const char* hash = crypt_r(typed.c_str(), stored.c_str(), data.get());
    // A malformed setting gives NULL or a failure token starting with '*'.
    if (hash != nullptr && hash[0] != '*') ok = EqualConstantTime(hash, stored);
    explicit_bzero(data.get(), sizeof(crypt_data));
  }
  Wipe(typed);
  return ok;
}

void SetSettingsPathForTesting(const std::string& path) { settings_path_override = path; }
