// The technician password: the default, a hash from the settings file, the
// settings files that must let no text pass, and the wiping of what was typed.
#include <gtest/gtest.h>
#include <crypt.h>
#include <dlfcn.h>
#include <errno.h>
#include <grp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "password.h"
#include "root_namespace.h"

namespace fs = std::filesystem;

namespace {
// Set to stand for a C library whose crypt knows no yescrypt, as older glibc.
bool crypt_without_yescrypt = false;
}  // namespace

// Takes the place of the C library's crypt_r for the whole test program.
extern "C" char* crypt_r(const char* phrase, const char* setting, struct crypt_data* data) noexcept {
  using CryptR = char* (*)(const char*, const char*, struct crypt_data*);
  // The real crypt_r is looked up once, on the first call, as the next definition after this one;
  // the static keeps that pointer for every later call, including calls in the forked children of
  // CheckAsOperator.
  static const CryptR real = reinterpret_cast<CryptR>(dlsym(RTLD_NEXT, "crypt_r"));
  // A null setting becomes empty, so neither prefix test matches and the call goes on to the real
  // function.
  const std::string s = setting ? setting : "";
  // rfind at position 0 tests only for a prefix: while the flag is set, settings starting "$y$" or
  // "$gy$" are refused, and every other scheme, such as "$6$" or "$5$", still reaches the real
  // crypt_r.
  if (crypt_without_yescrypt && (s.rfind("$y$", 0) == 0 || s.rfind("$gy$", 0) == 0)) {
    // A null result with errno EINVAL is how the refusal shows, so the check sees crypt fail
    // outright rather than give a hash that does not match.
    errno = EINVAL;
    return nullptr;
  }
  return real(phrase, setting, data);
}

namespace {

// Hashes of "Secret7" and "Other1", of the default 70317031 in weak schemes,
// made with the system's crypt.
const std::string kSecret7Sha512 =
    "$6$bkFaFi4mcrp11p3W$ysLqIPZ8IBVZbPx80f.u7fCMKpusP/8..k1m0y0C.ZKODKP5hMn1WfU32cBknBx.jVZPU2R9iE3UAK5PXLTgw.";
const std::string kSecret7Yescrypt = "$y$j9T$Q3KRe51ZOjadyPQsCnH2V1$k4kuTVafc7Bzqs6WXyrGUVl/N54bX.bgb0XBthNeBP7";
const std::string kSecret7GostYescrypt =
    "$gy$j9T$K7u8yErt4fX3CgJm491Ro.$Gupx9064GIJqQ6gPHWqxJHlyuxSBoEc0TE9aX0ppPO7";
const std::string kSecret7Sha256 = "$5$lji8xP3n6tPVlw1r$A0nCANzxtVzbCzTMSv5ZvAiowoTPow0HYjSjswWqLCA";
const std::string kOther1Sha512 =
    "$6$O7Wzacv6FG3PWLIU$NBwQUr.rPtmAbfAPg7S/P9mX6rLWrJZ/BZt2uk535vySP7eSztKjvNLLnfHCZmhbTFB6Leru27/36JwUDKa5D.";
// The DES and MD5 hashes are for rows where the check must name the hash as unsupported, whatever
// is typed.
const std::string kDefaultDes = "zbqrEbtwmkm6U";
const std::string kDefaultMd5 = "$1$HZQ7sfN9$sign1.YVUmm.nu/Rl2T/G0";

// The operator: the station runs as an ordinary user.
const uid_t kOperator = 65534;

// Key and value with no blanks and a trailing newline; the check must also find the key with
// blanks around it, as the comments-and-blanks row shows.
std::string HashLine(const std::string& hash) { return "technician_password_hash=" + hash + "\n"; }

// What one check gave, seen from a child process running as the operator.
struct Outcome {
  bool accepted = false;
  bool wiped = false;
  // The message from the check's out parameter; the rows expect it empty when the setting is
  // sound.
  std::string problem;          // the check's message
  // From TechnicianPasswordSettingProblem; set to "missing" when the child's output had no
  // separating NUL.
  std::string startup_problem;  // the start-up's message
};

class PasswordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Write chowns to uid 0, which needs root; skipping before mkdtemp leaves dir_ empty, so
    // TearDown removes nothing.
    if (geteuid() != 0) GTEST_SKIP() << "the setting files must be root's, so this needs root";
    char tmpl[] = "/tmp/zembolt-password-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // mkdtemp makes the folder 0700, which uid 65534 could not enter.
    chmod(dir_.c_str(), 0755);  // the operator must reach the files
    folder_ = (dir_ / "zembolt").string();
    MakeFolder();
    path_ = (fs::path(folder_) / "zembolt.conf").string();
    SetSettingsPathForTesting(path_);
  }
  void TearDown() override {
    // Both are reset so that a test ending early leaves neither its settings path nor the crypt
    // refusal to the next test.
    SetSettingsPathForTesting("");
    crypt_without_yescrypt = false;
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  // The settings file's own folder, fresh and empty.
  void MakeFolder() {
    // A link or regular file left at the folder's path by an earlier row is removed too;
    // create_directory returns false if anything were still there.
    fs::remove_all(folder_);
    ASSERT_TRUE(fs::create_directory(folder_));
    chmod(folder_.c_str(), 0755);
  }
  // A root file unless told otherwise, with exactly this mode.
  static void Write(const std::string& path, const std::string& content, mode_t mode = 0644, uid_t owner = 0) {
    // Removing first gives a new file: opening a leftover link would write through to its target.
    // Owner and mode are set after writing, so the umask has no say in the mode.
    fs::remove(path);
    std::ofstream(path, std::ios::binary) << content;
    ASSERT_EQ(chown(path.c_str(), owner, 0), 0);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  }
  void WriteSettings(const std::optional<std::string>& content) {
    // No content removes the file, and the default password applies again, as the last step of
    // NewHashTakesEffectAtTheNextCheck shows.
    if (content) Write(path_, *content);
    else fs::remove(path_);
  }
  // Checks a copy, so the wiping can be seen on it.
  static bool Check(const std::string& text) {
    // The check empties its argument, so it gets a copy and the caller's text stays as it was.
    std::string typed = text;
    bool ok = CheckTechnicianPassword(typed);
    EXPECT_TRUE(typed.empty()) << "typed text kept after the check";
    return ok;
  }
  // Runs the real check in a child as the operator; a check that blocks is
  // ended by the alarm instead of hanging the test.
  static std::optional<Outcome> CheckAsOperator(const std::string& text) {
    int fds[2];
    if (pipe(fds) != 0) return std::nullopt;
    pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      // SIGALRM's default action kills the child, which then has not exited normally; the parent
      // returns nullopt. A FIFO opened for reading, for one, can block.
      alarm(10);
      // Supplementary groups go first and the gid before the uid, because once the uid is dropped
      // neither can be changed; exit code 2 marks a failed switch.
      if (setgroups(0, nullptr) != 0 || setgid(kOperator) != 0 || setuid(kOperator) != 0) _exit(2);
      std::string typed = text;
      // "unset" stays in the message if the check never writes its out parameter, so a sound row
      // expecting "" fails.
      std::string problem = "unset";
      bool accepted = CheckTechnicianPassword(typed, &problem);
      // Layout: byte 0 accepted, byte 1 wiped, then the check's message, a NUL, and the start-up
      // message; accepted, wiped and no messages give "11" followed by one NUL.
      std::string out = std::string(1, accepted ? '1' : '0') + (typed.empty() ? '1' : '0') + problem + '\0' +
                        TechnicianPasswordSettingProblem();
      ssize_t n = write(fds[1], out.data(), out.size());
      _exit(n == static_cast<ssize_t>(out.size()) ? 0 : 3);
    }
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // Any nonzero or abnormal exit, or fewer than the two flag bytes, gives nullopt, reported by
    // the caller as a check that did not return.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || out.size() < 2) return std::nullopt;
    Outcome o;
    o.accepted = out[0] == '1';
    o.wiped = out[1] == '1';
    std::string::size_type nul = out.find('\0', 2);
    // With no NUL, nul is npos and substr takes the rest of the output.
    o.problem = out.substr(2, nul - 2);
    o.startup_problem = nul == std::string::npos ? "missing" : out.substr(nul + 1);
    return o;
  }
  fs::path dir_;
  std::string folder_;
  std::string path_;
};

TEST_F(PasswordTest, OnlyASoundRootOwnedSettingOrNoFileAtAllLetsATextPass) {
  // The child switches to uid 65534, which a user namespace mapping only the user's own uid does
  // not have, so setuid would fail there.
  if (fixture::InUserNamespace())
    GTEST_SKIP() << "the check runs as another user, whom the user namespace lacks, so this needs real root";
  const std::string target = (dir_ / "target.conf").string();
  const std::string with_blanks_and_comments =
      "# station settings\n"
      "# technician_password_hash=" + kOther1Sha512 + "\n"
      "\n"
      "other_key = 1\n"
      "   technician_password_hash   =   " + kSecret7Sha512 + "  \r\n";
  std::string exactly_4k = HashLine(kSecret7Yescrypt);
  // Filler sized so the file is exactly 4096 bytes: line length L plus "#" plus 4096-L-2 'x' plus
  // "\n" gives L+1+4094-L+1.
  exactly_4k += "#" + std::string(4096 - exactly_4k.size() - 2, 'x') + "\n";
  // The hash sits on the first line and comment lines of 1024 bytes follow until at least 1 MiB,
  // so only the size can make this row refused.
  std::string one_mib = HashLine(kSecret7Yescrypt);
  while (one_mib.size() < (1u << 20)) one_mib += "#" + std::string(1023, 'x') + "\n";

  // Fragments matched as substrings of the check's message, not whole messages.
  const char* const kUnreadable = "недоступен для чтения";
  const char* const kNotRegular = "не является обычным файлом";
  const char* const kNotRoot = "принадлежит не пользователю root";
  const char* const kWritable = "доступен для записи группе или другим пользователям";
  const char* const kTooLarge = "больше 4 КиБ";
  const char* const kNoKey = "не содержит строки technician_password_hash=";
  const char* const kUnsupported = "неподдерживаемый хэш";
  const std::string folder_gone = "недоступен: " + folder_ + " является ссылкой на несуществующую папку";
  const std::string not_a_folder = "недоступен: " + folder_ + " не является папкой";
  const char* const kNoYescrypt =
      "хэш yescrypt, который функция crypt(3) этой системы не умеет вычислять (подойдёт SHA-512 или SHA-256)";
  const char* const kNoGostYescrypt = "хэш gost-yescrypt, который функция crypt(3) этой системы не умеет вычислять";
  // More than crypt takes (libxcrypt: 511 bytes), as when pasted.
  const std::string too_long_default(600, '7');
  // 7 plus 593 gives 600 bytes beginning with the right password, so cutting it to what crypt
  // takes must not let it pass.
  const std::string too_long_secret = "Secret7" + std::string(593, 'x');
  struct Try {
    std::string typed;
    bool accepted;
  };
  struct Row {
    const char* name;
    std::function<void()> make;
    std::string problem;  // part of the message; empty: the setting is sound
    std::vector<Try> tries;
    bool no_yescrypt = false;  // crypt_r refuses yescrypt and gost-yescrypt
  };
  // Each maker copies its content, so a row's closure stays valid after this lambda returns; this
  // is captured for path_.
  auto file = [&](std::string content, mode_t mode = 0644, uid_t owner = 0) {
    return [=, this] { Write(path_, content, mode, owner); };
  };
  auto link_to = [&](std::string content, mode_t mode) {
    // The target gets the given mode and root as owner, and the settings path becomes a link to
    // it, so the target's mode decides the row.
    return [=, this] {
      Write(target, content, mode);
      ASSERT_EQ(symlink(target.c_str(), path_.c_str()), 0);
    };
  };
  // The settings file's folder replaced by a link to `to`.
  auto folder_link = [&](fs::path to) {
    // The target need not exist: the "unmounted" row links the folder's path to nothing.
    return [=, this] {
      fs::remove_all(folder_);
      ASSERT_EQ(symlink(to.c_str(), folder_.c_str()), 0);
    };
  };
  const fs::path real_folder = dir_ / "real";
  const Row rows[] = {
      {"absent", [] {}, "",
       {{"70317031", true}, {"", false}, {"70317031 ", false}, {" 70317031", false}, {"7031703", false},
        {"703170310", false}, {std::string("70317031\0x", 10), false}, {too_long_default, false}}},
      {"no folder either", [&] { fs::remove_all(folder_); }, "", {{"70317031", true}, {"Secret7", false}}},
      {"sound yescrypt", file(HashLine(kSecret7Yescrypt)), "",
       {{"Secret7", true}, {"SECRET7", false}, {"70317031", false}, {too_long_secret, false}}},
      {"sound SHA-512 among comments and blanks", file(with_blanks_and_comments), "",
       {{"Secret7", true}, {"secret7", false}, {"Secret7 ", false}, {"Other1", false}, {"70317031", false},
        {std::string("Secret7\0tail", 12), false}, {too_long_secret, false}}},
      {"sound gost-yescrypt", file(HashLine(kSecret7GostYescrypt)), "", {{"Secret7", true}, {"70317031", false}}},
      {"sound SHA-256", file(HashLine(kSecret7Sha256)), "", {{"Secret7", true}, {"70317031", false}}},
      {"sound, 0444", file(HashLine(kSecret7Sha512), 0444), "", {{"Secret7", true}}},
      {"sound, exactly 4 KiB", file(exactly_4k), "", {{"Secret7", true}}},
      {"0600 root", file(HashLine(kSecret7Yescrypt), 0600), kUnreadable,
       {{"Secret7", false}, {"70317031", false}}},
      {"folder", [&] { fs::create_directory(path_); }, kNotRegular, {{"70317031", false}, {"", false}}},
      {"FIFO", [&] { ASSERT_EQ(mkfifo(path_.c_str(), 0644), 0); }, kNotRegular, {{"70317031", false}}},
      {"symlink to a sound root file", link_to(HashLine(kSecret7Yescrypt), 0644), "",
       {{"Secret7", true}, {"70317031", false}}},
      {"symlink to a 0666 file", link_to(HashLine(kSecret7Yescrypt), 0666), kWritable, {{"Secret7", false}}},
      {"symlink to nothing", [&] { ASSERT_EQ(symlink(target.c_str(), path_.c_str()), 0); },
       "является ссылкой на несуществующий файл", {{"70317031", false}}},
      {"folder is a link to a folder with a sound file",
       [&] {
         fs::create_directory(real_folder);
         chmod(real_folder.c_str(), 0755);
         Write((real_folder / "zembolt.conf").string(), HashLine(kSecret7Sha512));
         folder_link(real_folder)();
       },
       "", {{"Secret7", true}, {"70317031", false}}},
      {"folder is a link to nothing", folder_link(dir_ / "unmounted"), folder_gone,
       {{"70317031", false}, {"", false}}},
      {"folder is a link to an empty folder",
       [&] {
         fs::create_directory(real_folder);
         folder_link(real_folder)();
       },
       "", {{"70317031", true}}},
      {"folder is a regular file",
       [&] {
         fs::remove_all(folder_);
         Write(folder_, "");
       },
       not_a_folder, {{"70317031", false}}},
      {"0666", file(HashLine(kSecret7Yescrypt), 0666), kWritable, {{"Secret7", false}, {"70317031", false}}},
      {"0664", file(HashLine(kSecret7Yescrypt), 0664), kWritable, {{"Secret7", false}}},
      {"owned by a non-root user", file(HashLine(kSecret7Yescrypt), 0644, kOperator), kNotRoot,
       {{"Secret7", false}, {"70317031", false}}},
      {"mistyped key", file("technician_pasword_hash=" + kSecret7Yescrypt + "\n"), kNoKey,
       {{"70317031", false}, {"Secret7", false}}},
      {"key only in a comment", file("# " + HashLine(kSecret7Yescrypt)), kNoKey, {{"70317031", false}}},
      {"empty", file(""), kNoKey, {{"70317031", false}, {"", false}}},
      {"empty value", file("technician_password_hash=   \n"), kUnsupported, {{"70317031", false}, {"", false}}},
      {"DES", file(HashLine(kDefaultDes)), kUnsupported, {{"70317031", false}, {"70317031XYZ", false}}},
      {"MD5", file(HashLine(kDefaultMd5)), kUnsupported, {{"70317031", false}}},
      {"garbage", file(HashLine("garbage")), kUnsupported, {{"garbage", false}, {"70317031", false}}},
      {"failure token", file(HashLine("*0")), kUnsupported, {{"*0", false}}},
      {"bare prefix", file(HashLine("$y$")), kUnsupported, {{"", false}, {"70317031", false}}},
      {"cut hash", file(HashLine(kSecret7Sha512.substr(0, 40))), kUnsupported, {{"Secret7", false}}},
      {"1 MiB", file(one_mib), kTooLarge, {{"Secret7", false}, {"70317031", false}}},
      {"absent, crypt without yescrypt", [] {}, "", {{"70317031", true}, {"7031703", false}}, true},
      {"yescrypt, crypt without it", file(HashLine(kSecret7Yescrypt)), kNoYescrypt,
       {{"Secret7", false}, {"70317031", false}}, true},
      {"gost-yescrypt, crypt without it", file(HashLine(kSecret7GostYescrypt)), kNoGostYescrypt,
       {{"Secret7", false}}, true},
      {"SHA-512, crypt without yescrypt", file(HashLine(kSecret7Sha512)), "",
       {{"Secret7", true}, {"70317031", false}}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts from a fresh, empty folder, without the real folder or link target an
    // earlier row made.
    MakeFolder();
    fs::remove_all(real_folder);
    fs::remove(target);
    // Set before the fork, so the child's copy of the flag holds the row's value.
    crypt_without_yescrypt = row.no_yescrypt;  // the child inherits it
    // An ASSERT inside a maker only leaves that lambda; the row's tries still run.
    row.make();
    for (const Try& t : row.tries) {
      SCOPED_TRACE("typed \"" + t.typed + "\"");
      std::optional<Outcome> o = CheckAsOperator(t.typed);
      // The ASSERT ends the whole test at the first try whose child gave no outcome.
      ASSERT_TRUE(o) << "the check did not return";
      EXPECT_EQ(o->accepted, t.accepted);
      EXPECT_TRUE(o->wiped) << "typed text kept after the check";
      if (!row.problem.empty()) {
        EXPECT_NE(o->problem.find(row.problem), std::string::npos) << o->problem;
        // Every message with a problem must contain the settings file's full path, folder rows
        // included.
        EXPECT_NE(o->problem.find(path_), std::string::npos) << "the message names the file: " << o->problem;
      } else {
        EXPECT_EQ(o->problem, "");
      }
      // The start-up message is read in the same child right after the check and must match it
      // word for word.
      EXPECT_EQ(o->startup_problem, o->problem) << "start-up says the same";
    }
  }
}

TEST_F(PasswordTest, NewHashTakesEffectAtTheNextCheck) {
  // Each check reads the file again: rewriting it changes the outcome at once, with no restart.
  WriteSettings(HashLine(kSecret7Sha512));
  EXPECT_TRUE(Check("Secret7"));
  WriteSettings(HashLine(kOther1Sha512));
  EXPECT_FALSE(Check("Secret7"));
  EXPECT_TRUE(Check("Other1"));
  WriteSettings(std::nullopt);
  EXPECT_TRUE(Check("70317031"));
}

TEST_F(PasswordTest, TypedTextIsWipedNotJustCleared) {
  // Long enough to live on the heap, where the buffer outlives clear(); cut
  // shorter, as after an edit, so that older text sits beyond the end.
  std::string typed(64, 'p');
  // resize keeps the 64-byte buffer; the 44 'p' bytes past the new end would survive a plain
  // clear(), so the loop below checks every byte up to capacity.
  typed.resize(20);
  const char* buffer = typed.data();
  const size_t capacity = typed.capacity();
  EXPECT_FALSE(CheckTechnicianPassword(typed));
  ASSERT_TRUE(typed.empty());
  // The same buffer shows the wipe was done in place, not by swapping in new storage and freeing
  // the old.
  ASSERT_EQ(typed.data(), buffer);
  for (size_t i = 0; i < capacity; ++i) EXPECT_EQ(buffer[i], '\0') << "at " << i;
  // Wiped too when the setting cannot be used.
  WriteSettings("");
  typed.assign(40, 'q');
  std::string problem;
  // An empty file gives no key, so the check fails with a message and must still wipe the typed
  // text.
  EXPECT_FALSE(CheckTechnicianPassword(typed, &problem));
  EXPECT_NE(problem, "");
  EXPECT_TRUE(typed.empty());
  for (size_t i = 0; i < 40; ++i) EXPECT_EQ(typed.data()[i], '\0') << "at " << i;
}

}  // namespace

int main(int argc, char** argv) {
  // Called before InitGoogleTest, while the process has one thread, as a new user namespace
  // requires.
  fixture::TakeRootWhenAsked();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
