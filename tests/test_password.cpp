// The technician password: the default, a hash from the settings file, and
// the wiping of what was typed.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "password.h"

namespace fs = std::filesystem;

namespace {

// Hashes of "Secret7" and "Other1" made with the system's crypt.
const std::string kSecret7Sha512 =
    "$6$bkFaFi4mcrp11p3W$ysLqIPZ8IBVZbPx80f.u7fCMKpusP/8..k1m0y0C.ZKODKP5hMn1WfU32cBknBx.jVZPU2R9iE3UAK5PXLTgw.";
const std::string kSecret7Yescrypt = "$y$j9T$Q3KRe51ZOjadyPQsCnH2V1$k4kuTVafc7Bzqs6WXyrGUVl/N54bX.bgb0XBthNeBP7";
const std::string kOther1Sha512 =
    "$6$O7Wzacv6FG3PWLIU$NBwQUr.rPtmAbfAPg7S/P9mX6rLWrJZ/BZt2uk535vySP7eSztKjvNLLnfHCZmhbTFB6Leru27/36JwUDKa5D.";

class PasswordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zembolt-password-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    SetSettingsPathForTesting((dir_ / "zembolt.conf").string());
  }
  void TearDown() override {
    SetSettingsPathForTesting("");
    fs::remove_all(dir_);
  }
  void WriteSettings(const std::optional<std::string>& content) {
    if (content) std::ofstream(dir_ / "zembolt.conf", std::ios::binary) << *content;
    else fs::remove(dir_ / "zembolt.conf");
  }
  // Checks a copy, so the wiping can be seen on it.
  static bool Check(const std::string& text) {
    std::string typed = text;
    bool ok = CheckTechnicianPassword(typed);
    EXPECT_TRUE(typed.empty()) << "typed text kept after the check";
    return ok;
  }
  fs::path dir_;
};

TEST_F(PasswordTest, ComparesForExactEqualityWithTheSetting) {
  const std::string with_blanks_and_comments =
      "# station settings\n"
      "# technician_password_hash=" + kOther1Sha512 + "\n"
      "\n"
      "other_key = 1\n"
      "   technician_password_hash   =   " + kSecret7Sha512 + "  \r\n";
  struct Row {
    const char* settings_name;
    std::optional<std::string> settings;  // nullopt: no settings file
    std::string typed;
    bool expected;
  };
  const Row rows[] = {
      {"no file", std::nullopt, "70317031", true},
      {"no file", std::nullopt, "", false},
      {"no file", std::nullopt, "70317031 ", false},
      {"no file", std::nullopt, " 70317031", false},
      {"no file", std::nullopt, "7031703", false},
      {"no file", std::nullopt, "703170310", false},
      {"no file", std::nullopt, std::string("70317031\0x", 10), false},
      {"sha512 Secret7", with_blanks_and_comments, "Secret7", true},
      {"sha512 Secret7", with_blanks_and_comments, "secret7", false},
      {"sha512 Secret7", with_blanks_and_comments, "70317031", false},
      {"sha512 Secret7", with_blanks_and_comments, "Secret7 ", false},
      {"sha512 Secret7", with_blanks_and_comments, "Other1", false},
      {"sha512 Secret7", with_blanks_and_comments, std::string("Secret7\0tail", 12), false},
      {"yescrypt Secret7", "technician_password_hash=" + kSecret7Yescrypt + "\n", "Secret7", true},
      {"yescrypt Secret7", "technician_password_hash=" + kSecret7Yescrypt + "\n", "SECRET7", false},
      {"key missing", "other_key=" + kSecret7Sha512 + "\n", "70317031", true},
      {"key missing", "other_key=" + kSecret7Sha512 + "\n", "Secret7", false},
      {"empty value", "technician_password_hash=   \n", "70317031", true},
      {"empty file", "", "70317031", true},
      {"garbage", "technician_password_hash=garbage\n", "garbage", false},
      {"garbage", "technician_password_hash=garbage\n", "70317031", false},
      {"failure token", "technician_password_hash=*0\n", "*0", false},
      {"failure token", "technician_password_hash=*0\n", "", false},
      {"bare prefix", "technician_password_hash=$6$\n", "70317031", false},
      {"bare prefix", "technician_password_hash=$y$\n", "", false},
      {"cut hash", "technician_password_hash=" + kSecret7Sha512.substr(0, 40) + "\n", "Secret7", false},
  };
  for (const Row& row : rows) {
    WriteSettings(row.settings);
    EXPECT_EQ(Check(row.typed), row.expected) << row.settings_name << ", typed \"" << row.typed << "\"";
  }
}

TEST_F(PasswordTest, NewHashTakesEffectAtTheNextCheck) {
  WriteSettings("technician_password_hash=" + kSecret7Sha512 + "\n");
  EXPECT_TRUE(Check("Secret7"));
  WriteSettings("technician_password_hash=" + kOther1Sha512 + "\n");
  EXPECT_FALSE(Check("Secret7"));
  EXPECT_TRUE(Check("Other1"));
  WriteSettings(std::nullopt);
  EXPECT_TRUE(Check("70317031"));
}

TEST_F(PasswordTest, TypedTextIsWipedNotJustCleared) {
  // Long enough to live on the heap, where the buffer outlives clear(); cut
  // shorter, as after an edit, so that older text sits beyond the end.
  std::string typed(64, 'p');
  typed.resize(20);
  const char* buffer = typed.data();
  const size_t capacity = typed.capacity();
  EXPECT_FALSE(CheckTechnicianPassword(typed));
  ASSERT_TRUE(typed.empty());
  ASSERT_EQ(typed.data(), buffer);
  for (size_t i = 0; i < capacity; ++i) EXPECT_EQ(buffer[i], '\0') << "at " << i;
}

}  // namespace
