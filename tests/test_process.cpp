// Starting outside programs: real children, stub programs on a private PATH.
#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lcl/lcl.h"
#include "lcl/process.h"
#include "root_namespace.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const fs::path& p, const std::string& content, fs::perms mode = fs::perms(0644)) {
  std::ofstream(p, std::ios::binary) << content;
  fs::permissions(p, mode);
}

struct Child {
  pid_t pid;
  char state;
};

// Every process whose parent is this test process, from /proc.
std::vector<Child> Children() {
  std::vector<Child> out;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return out;
  while (dirent* e = readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::string stat = ReadFile(std::string("/proc/") + e->d_name + "/stat");
    std::string::size_type paren = stat.rfind(')');
    if (paren == std::string::npos) continue;
    std::istringstream rest(stat.substr(paren + 1));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == getpid()) out.push_back({static_cast<pid_t>(std::atoi(e->d_name)), state});
  }
  closedir(proc);
  return out;
}

// The state letter of a /proc/.../stat file; 0 when there is none.
char StateIn(const fs::path& stat_file) {
  std::string stat = ReadFile(stat_file);
  std::string::size_type paren = stat.rfind(')');
  return paren != std::string::npos && stat.size() > paren + 2 ? stat[paren + 2] : 0;
}

char StateOf(pid_t pid) { return StateIn("/proc/" + std::to_string(pid) + "/stat"); }

bool Alive(pid_t pid) {
  const char state = StateOf(pid);
  return state != 0 && state != 'Z';
}

// Some thread of the process has not ended: one whose main thread has ended
// shows Z in its own stat while its other threads run on.
bool AnyThreadLive(pid_t pid) {
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    const char state = StateIn(task.path() / "stat");
    if (state != 0 && state != 'Z' && state != 'X') return true;
  }
  return false;
}

int OpenFdCount() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Lets the default main context run, as the station's event loop would,
// until the condition holds or the time is up.
bool SpinUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Waits without running the event loop, so that nothing is reaped meanwhile.
bool SpinUntilNoLoop(const std::function<bool()>& cond, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// One environment variable, put back as it was when the guard goes.
class EnvGuard {
 public:
  explicit EnvGuard(const char* name) : name_(name) {
    if (const char* v = getenv(name)) old_ = v;
  }
  ~EnvGuard() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }
  const std::optional<std::string>& Old() const { return old_; }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The signal state of this process, put back when the guard goes.
class SignalGuard {
 public:
  SignalGuard() {
    for (int sig : kSignals) sigaction(sig, nullptr, &old_[sig]);
    pthread_sigmask(SIG_SETMASK, nullptr, &old_mask_);
  }
  ~SignalGuard() {
    for (int sig : kSignals) sigaction(sig, &old_[sig], nullptr);
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }

 private:
  static constexpr int kSignals[] = {SIGINT, SIGQUIT, SIGHUP, SIGPIPE, SIGTERM};
  struct sigaction old_[NSIG] = {};
  sigset_t old_mask_;
};

void SetDisposition(int sig, void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}

void (*Disposition(int sig))(int) {
  struct sigaction sa {};
  sigaction(sig, nullptr, &sa);
  return sa.sa_handler;
}

// SigIgn / SigBlk of a /proc/<pid>/status text, as bit sets.
unsigned long long StatusMask(const std::string& status, const std::string& key) {
  std::string::size_type at = status.find(key + ":");
  if (at == std::string::npos) return ~0ULL;
  return std::stoull(status.substr(at + key.size() + 1), nullptr, 16);
}

constexpr unsigned long long Bit(int sig) { return 1ULL << (sig - 1); }

// A file name that a shell would split, expand and partly run.
std::string TrickyName(const fs::path& dir) {
  const std::string d = dir.string();
  return "-rec 1 \"q\" 'a'; touch " + d + "/canary2; $(rm -f " + d + "/canary) $HOME `id`\nline2 ;.ogg";
}

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zembolt-process-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    bin_ = dir_ / "bin";
    fs::create_directory(bin_);
    setenv("PATH", bin_.c_str(), 1);
    baseline_ = Children().size();
  }

  void TearDown() override {
    for (pid_t pid : stop_) kill(pid, SIGKILL);
    SpinUntil([&] { return Children().size() <= baseline_; }, 5s);
    fs::remove_all(dir_);
  }

  // A stub program: a sh script with a PATH of its own, so that the test's
  // PATH can hold nothing but the stubs.
  void Stub(const std::string& name, const std::string& body, const fs::path& where = {}) {
    WriteFile((where.empty() ? bin_ : where) / name, "#!/bin/sh\nPATH=/usr/bin:/bin\n" + body + "\n",
              fs::perms(0755));
  }

  // Shell lines that log each argument into a file of its own.
  std::string LogArgs() const {
    const std::string a = (dir_ / "args").string();
    return "mkdir -p " + a + "; n=0\nfor x in \"$@\"; do n=$((n+1)); printf '%s' \"$x\" > " + a +
           "/$n; done\necho $n > " + a + "/count";
  }

  std::vector<std::string> LoggedArgs() const {
    std::vector<std::string> out;
    int n = std::atoi(ReadFile(dir_ / "args" / "count").c_str());
    for (int i = 1; i <= n; ++i) out.push_back(ReadFile(dir_ / "args" / std::to_string(i)));
    return out;
  }

  std::string Touch(const std::string& name) const { return "touch " + (dir_ / name).string(); }
  bool Exists(const std::string& name) const { return fs::exists(dir_ / name); }
  // A file a stub writes with echo: the shell creates it before it writes
  // the line, so it is read only once the whole line is there.
  bool Written(const std::string& name) const {
    const std::string text = ReadFile(dir_ / name);
    return !text.empty() && text.back() == '\n';
  }

  static void Launch(const std::string& name, const std::vector<std::string>& args) {
    lcl::TProcess process;
    process.Executable = name;
    process.Parameters = args;
    process.Options = lcl::poUsePipes;
    process.Execute();
  }

  pid_t StubPid(const std::string& file) {
    pid_t pid = std::atoi(ReadFile(dir_ / file).c_str());
    if (pid > 0) stop_.push_back(pid);
    return pid;
  }

  EnvGuard path_guard_{"PATH"};
  fs::path dir_, bin_;
  size_t baseline_ = 0;
  std::vector<pid_t> stop_;
};

TEST_F(ProcessTest, FindInPathTakesTheFirstFileAlongPath) {
  for (const char* d : {"a", "b", "c"}) fs::create_directory(dir_ / d);
  fs::create_directory(dir_ / "a" / "prog");                       // a directory: skipped
  WriteFile(dir_ / "b" / "prog", "x", fs::perms(0644));             // a file, even without x bit
  WriteFile(dir_ / "c" / "prog", "x", fs::perms(0755));
  const std::string a = (dir_ / "a").string(), b = (dir_ / "b").string(), c = (dir_ / "c").string();

  struct Row {
    std::optional<std::string> path;
    std::string expected;
  };
  const Row rows[] = {
      {a + ":" + b + ":" + c, b + "/prog"},
      {c + ":" + b, c + "/prog"},
      {b + "/", b + "/prog"},
      {a, ""},
      {"", ""},
      {std::nullopt, ""},
      // An empty entry does not mean the working directory (which holds one).
      {a + "::" + c, c + "/prog"},
      {":", ""},
  };
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_ / "b");
  for (const Row& row : rows) {
    if (row.path) setenv("PATH", row.path->c_str(), 1);
    else unsetenv("PATH");
    EXPECT_EQ(lcl::FindInPath("prog"), row.expected) << "PATH=" << row.path.value_or("(unset)");
  }
  fs::current_path(cwd);
}

TEST_F(ProcessTest, MissingProgramThrowsBeforeAnythingIsCreated) {
  // Only where PATH does not look: must never run.
  fs::create_directory(dir_ / "elsewhere");
  Stub("arecord", Touch("ran"), dir_ / "elsewhere");
  Stub("arecord", Touch("ran"), dir_);  // the working directory below

  const std::optional<std::string> paths[] = {bin_.string(), "", std::nullopt, ":"};
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_);
  for (const auto& path : paths) {
    SCOPED_TRACE("PATH=" + path.value_or("(unset)"));
    if (path) setenv("PATH", path->c_str(), 1);
    else unsetenv("PATH");
    const int fds = OpenFdCount();
    const size_t children = Children().size();
    try {
      Launch("arecord", {"-f", "cd", "x.ogg"});
      ADD_FAILURE() << "no exception";
    } catch (const lcl::Exception& e) {
      EXPECT_STREQ(e.what(), "Executable not found: \"arecord\"");
    }
    EXPECT_EQ(Children().size(), children);
    EXPECT_EQ(OpenFdCount(), fds);
  }
  fs::current_path(cwd);
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(Exists("ran"));
}

TEST_F(ProcessTest, EachArgumentArrivesWholeAndNothingElseRuns) {
  WriteFile(dir_ / "canary", "untouched");
  Stub("logargs", LogArgs() + "\n" + Touch("done"));
  const std::vector<std::string> args = {"-f", "cd", TrickyName(dir_), "", "-- last arg"};

  struct Way {
    const char* name;
    std::function<void()> run;
  };
  const Way ways[] = {
      {"LaunchProgram", [&] { Launch("logargs", args); }},
      {"RunAndWait", [&] { lcl::RunProgramAndWait("logargs", args); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    way.run();
    ASSERT_TRUE(SpinUntil([&] { return Exists("done"); }));
    EXPECT_EQ(LoggedArgs(), args);
    EXPECT_EQ(ReadFile(dir_ / "canary"), "untouched");
    std::set<std::string> entries;
    for (const auto& e : fs::directory_iterator(dir_)) entries.insert(e.path().filename().string());
    EXPECT_EQ(entries, (std::set<std::string>{"args", "bin", "canary", "done"}));
    fs::remove_all(dir_ / "args");
    fs::remove(dir_ / "done");
  }
}

TEST_F(ProcessTest, LaunchedProgramReadsEndOfFileAndInheritsNothing) {
  // State the child must not inherit: an fd without close-on-exec, an
  // ignored signal, a blocked signal.
  const fs::path marker = dir_ / "marker";
  WriteFile(marker, "");
  const int leaked = open(marker.c_str(), O_RDONLY);
  ASSERT_GE(leaked, 0);
  SignalGuard signals;
  SetDisposition(SIGHUP, SIG_IGN);
  SetDisposition(SIGPIPE, SIG_IGN);
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &usr1, nullptr);

  const std::string d = dir_.string();
  Stub("reader",
       "cat > " + d + "/stdin; echo $? > " + d + "/cat_rc\n"
       // Listed from a subshell, so that no redirection of our own shows up.
       "fds=$(for f in /proc/$$/fd/*; do echo \"${f##*/} $(readlink $f)\"; done)\n"
       "printf '%s\\n' \"$fds\" > " + d + "/fds\n" + Touch("done"));
  // sh resets its signal mask at start, so a real binary reports what a
  // program is handed.
  fs::create_symlink("/bin/cp", bin_ / "cp");
  g_main_context_iteration(nullptr, FALSE);  // the context's own wakeup fd, once
  const int fds = OpenFdCount();
  Launch("reader", {});
  Launch("cp", {"/proc/self/status", (dir_ / "status").string()});
  close(leaked);

  // cat would wait forever on a stdin that is not at end of file.
  ASSERT_TRUE(SpinUntil([&] { return Exists("done"); }, 5s));
  // The watch holds a pidfd per launched program until its end; once it
  // has been reaped the station holds nothing of them.
  EXPECT_TRUE(SpinUntil([&] { return Children().size() <= baseline_; }, 5s));
  EXPECT_EQ(OpenFdCount(), fds - 1);
  EXPECT_EQ(ReadFile(dir_ / "stdin"), "");
  EXPECT_EQ(ReadFile(dir_ / "cat_rc"), "0\n");
  const std::string fd_list = ReadFile(dir_ / "fds");
  EXPECT_NE(fd_list.find("0 pipe:"), std::string::npos) << fd_list;
  EXPECT_NE(fd_list.find("1 /dev/null\n"), std::string::npos) << fd_list;
  EXPECT_NE(fd_list.find("2 /dev/null\n"), std::string::npos) << fd_list;
  EXPECT_EQ(fd_list.find(marker.string()), std::string::npos) << fd_list;
  const std::string status = ReadFile(dir_ / "status");
  EXPECT_EQ(StatusMask(status, "SigIgn"), 0u);
  EXPECT_EQ(StatusMask(status, "SigBlk"), 0u);
}

TEST_F(ProcessTest, ChattyProgramKeepsRunningUntilStopped) {
  const std::string d = dir_.string();
  // The shell writes itself (a builtin), so a SIGPIPE or a full pipe would
  // hit the very process that must live on.
  Stub("chatty", "echo $$ > " + d + "/pid\n"
                 "s=$(head -c 65536 /dev/zero | tr '\\0' x); i=0\n"
                 "while [ $i -lt 64 ]; do printf '%s' \"$s\"; printf '%s' \"$s\" >&2; i=$((i+1)); done\n" +
                     Touch("wrote") + "\nexec sleep 600");
  Launch("chatty", {});
  ASSERT_TRUE(SpinUntil([&] { return Exists("wrote"); }));
  const pid_t pid = StubPid("pid");
  ASSERT_GT(pid, 0);
  std::this_thread::sleep_for(200ms);
  SpinUntil([] { return false; }, 100ms);
  EXPECT_TRUE(Alive(pid));

  kill(pid, SIGTERM);
  EXPECT_TRUE(SpinUntil([&] {
    for (const Child& c : Children())
      if (c.pid == pid) return false;
    return true;
  })) << "stopped program not reaped";
}

TEST_F(ProcessTest, EndedProgramsLeaveNoZombies) {
  Stub("quick", "exit 3");
  WriteFile(bin_ / "noexec", "#!/bin/sh\nexit 0\n", fs::perms(0644));
  for (int i = 0; i < 3; ++i) Launch("quick", {"x"});
  EXPECT_NO_THROW(Launch("noexec", {"x"}));  // found, but its child ends with 127

  EXPECT_TRUE(SpinUntil([&] { return Children().size() <= baseline_; }, 5s));
  for (const Child& c : Children()) EXPECT_NE(c.state, 'Z') << "zombie " << c.pid;
}

// A stopped program is the one that was started, never another process of
// the same name; it is signalled, waited for and reaped before Stop returns.
TEST_F(ProcessTest, StopEndsOnlyTheStartedProcessAndReapsIt) {
  const std::string d = dir_.string();
  // The pid file tells that the trap and the child are in place.
  Stub("player", "trap 'echo TERM > " + d + "/$1.term; kill $s; exit 143' TERM\n"
                 "sleep 600 & s=$!\necho $$ > " + d + "/$1.pid\nwait");
  lcl::TProcess own, other;
  own.Executable = other.Executable = "player";
  own.Options = other.Options = lcl::poUsePipes;
  own.Parameters = {"own"};
  other.Parameters = {"other"};
  own.Execute();
  other.Execute();
  ASSERT_TRUE(SpinUntil([&] { return Written("own.pid") && Written("other.pid"); }));
  const pid_t own_pid = StubPid("own.pid"), other_pid = StubPid("other.pid");
  EXPECT_EQ(own.Child.Pid(), own_pid);
  EXPECT_TRUE(own.Child.Running());
  bool exit_reported = false;
  own.Child.SetOnExit([&](int) { exit_reported = true; });

  own.Child.Stop();
  EXPECT_EQ(ReadFile(dir_ / "own.term"), "TERM\n");  // waited for: it has handled it
  EXPECT_FALSE(own.Child.Running());
  for (const Child& c : Children()) EXPECT_NE(c.pid, own_pid) << "not reaped";
  EXPECT_TRUE(Alive(other_pid));
  EXPECT_FALSE(Exists("other.term"));
  own.Child.Stop();  // a second stop signals nothing
  SpinUntil([] { return false; }, 100ms);
  EXPECT_FALSE(exit_reported) << "the stop is no end by itself";
  EXPECT_TRUE(Alive(other_pid));
  other.Child.Stop();
  EXPECT_EQ(ReadFile(dir_ / "other.term"), "TERM\n");
}

TEST_F(ProcessTest, ProgramThatIgnoresTermIsKilledAfterTheGrace) {
  const std::string d = dir_.string();
  Stub("stubborn", "trap '' TERM\necho $$ > " + d + "/pid\nwhile :; do sleep 0.05; done");
  lcl::TProcess process;
  process.Executable = "stubborn";
  process.Options = lcl::poUsePipes;
  process.Execute();
  ASSERT_TRUE(SpinUntil([&] { return Written("pid"); }));
  const pid_t pid = StubPid("pid");
  const auto begin = std::chrono::steady_clock::now();
  process.Child.Stop(300);
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 300ms);
  for (const Child& c : Children()) EXPECT_NE(c.pid, pid) << "not reaped";
  EXPECT_FALSE(Alive(pid));
}

// A site's wrapper that runs the real program as its child without exec,
// or starts it in the background and ends: the stop reaches the child too,
// and returns only once it has ended, so nothing reads a file that the
// child is still closing.
TEST_F(ProcessTest, StopEndsTheProgramsChildrenAndWaitsForThem) {
  const std::string d = dir_.string();
  fs::create_directory(dir_ / "libexec");
  const std::string real = (dir_ / "libexec" / "real").string() + " \"$@\"";
  struct Row {
    std::string id;
    std::string on_term;  // the child's TERM trap
    int grace_ms;
    std::string left;     // what the child wrote before it went
    bool wrapper_ends;    // the wrapper has ended, and the loop has told its end, before the stop
  };
  const Row rows[] = {
      {"closing", "sleep 0.3; echo closed > " + d + "/$1.left; exit 0", 5000, "closed\n", false},
      {"ignoring", "", 300, "", false},
      {"left by a wrapper that ended", "sleep 0.3; echo closed > " + d + "/$1.left; exit 0", 5000, "closed\n",
       true},
      {"left ignoring by a wrapper that ended", "", 300, "", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    Stub("wrapper", row.wrapper_ends ? real + " &\nexit 0" : real);
    Stub("real", "trap '" + row.on_term + "' TERM\necho $$ > " + d + "/$1.pid\nwhile :; do sleep 0.05; done",
         dir_ / "libexec");
    lcl::TProcess process;
    process.Executable = "wrapper";
    process.Parameters = {row.id};
    process.Options = lcl::poUsePipes;
    process.Execute();
    const std::string& id = row.id;
    ASSERT_TRUE(SpinUntil([&] { return Written(id + ".pid") && process.Child.Running() != row.wrapper_ends; }));
    const pid_t child = StubPid(id + ".pid");
    ASSERT_TRUE(Alive(child));

    const auto begin = std::chrono::steady_clock::now();
    process.Child.Stop(row.grace_ms);
    EXPECT_FALSE(Alive(child)) << "the wrapper's child outlived the stop";
    EXPECT_EQ(ReadFile(dir_ / (id + ".left")), row.left);
    if (row.on_term.empty()) {
      EXPECT_GE(std::chrono::steady_clock::now() - begin, 300ms) << "killed before the grace";
    }
    for (const Child& c : Children()) EXPECT_NE(c.pid, process.Child.Pid()) << "not reaped";
  }
}

// A wrapper that starts the real program in the background and ends: its
// end is told at once, but it stays unreaped, and so keeps its number, its
// group's id, until nothing of the group lives; then the event loop reaps it
// without any stop.
TEST_F(ProcessTest, ProgramThatEndedWhileItsGroupLivesIsReapedOnlyOnceTheGroupHasGone) {
  const std::string d = dir_.string();
  Stub("wrapper", "sleep 600 &\necho $! > " + d + "/bg.pid\nexit 5");
  lcl::TProcess process;
  process.Executable = "wrapper";
  process.Execute();
  const pid_t leader = process.Child.Pid();
  int status = -1;
  bool group_lived = false;
  process.Child.SetOnExit([&](int s) {
    status = s;
    group_lived = Alive(std::atoi(ReadFile(dir_ / "bg.pid").c_str()));
  });
  ASSERT_TRUE(SpinUntil([&] { return status != -1; }));
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 5);
  EXPECT_TRUE(group_lived) << "the end was told only once the group had gone";
  EXPECT_FALSE(process.Child.Running());
  const pid_t bg = StubPid("bg.pid");

  SpinUntil([] { return false; }, 1200ms);  // more than one look at the group
  EXPECT_EQ(StateOf(leader), 'Z') << "reaped while its group lives";
  kill(bg, SIGTERM);
  EXPECT_TRUE(SpinUntil([&] { return StateOf(leader) == 0; }, 5s)) << "not reaped once its group had gone";
  EXPECT_EQ(process.Child.ExitStatus(), status);
}

// A program whose main thread has ended while another thread runs is not
// over: the stop ends it with the rest of the group.
TEST_F(ProcessTest, StopEndsAProgramWhoseMainThreadHasEnded) {
  const std::string d = dir_.string();
  const std::string run = std::string(MAIN_THREAD_ENDS) + " \"" + d + "/$1.pid\" \"" + d + "/$1.ticks\" $2";
  const struct {
    std::string id;
    std::string wrapper;
    std::string on_term;
  } rows[] = {
      {"started by a wrapper that ended", run + " &\nexit 0", "end"},
      {"run by a wrapper, ignoring TERM", run, "ignore-term"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id);
    Stub("wrapper", row.wrapper);
    lcl::TProcess process;
    process.Executable = "wrapper";
    process.Parameters = {row.id, row.on_term};
    process.Options = lcl::poUsePipes;
    process.Execute();
    const bool wrapper_ends = row.on_term == "end";
    const std::string ticks = row.id + ".ticks";
    ASSERT_TRUE(SpinUntil([&] {
      return Written(row.id + ".pid") && StateOf(std::atoi(ReadFile(dir_ / (row.id + ".pid")).c_str())) == 'Z' &&
             process.Child.Running() != wrapper_ends;
    }));
    const pid_t program = StubPid(row.id + ".pid");
    const size_t before = ReadFile(dir_ / ticks).size();
    ASSERT_TRUE(SpinUntil([&] { return ReadFile(dir_ / ticks).size() > before; })) << "its thread does not run";

    process.Child.Stop(300);
    EXPECT_FALSE(AnyThreadLive(program)) << "a thread of the group outlived the stop";
    const size_t after = ReadFile(dir_ / ticks).size();
    SpinUntil([] { return false; }, 200ms);
    EXPECT_EQ(ReadFile(dir_ / ticks).size(), after) << "still writing after the stop";
    for (const Child& c : Children()) EXPECT_NE(c.pid, process.Child.Pid()) << "not reaped";
  }
}

// Runs body in a child process and returns what it found wrong ("" for
// nothing): a test's assertions do not reach back from a child.
std::string InChild(const std::function<std::string()>& body) {
  int out[2];
  if (pipe(out) != 0) return "pipe failed";
  const pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    const std::string why = body();
    _exit(!why.empty() && write(out[1], why.data(), why.size()) < 0 ? 2 : 0);
  }
  close(out[1]);
  std::string said;
  char buffer[512];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0) said.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  if (child < 0) return "fork failed";
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    said += " (the child did not end well)";
  return said;
}

// Runs body as the first process of a pid namespace of its own, with a /proc
// of that namespace.
std::string InOwnPidNamespace(const std::function<std::string()>& body) {
  return InChild([&]() -> std::string {
    if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) return std::string("unshare: ") + strerror(errno);
    return InChild([&]() -> std::string {
      if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
        return std::string("mounting /proc: ") + strerror(errno);
      return body();
    });
  });
}

// Once a program and its group have gone, its number can pass to another
// job, which may lead a group of that number with a helper in it after it
// has ended (as a daemon starts). A stop of the old handle must not reach
// it. The pid namespace lets the test hand the number out again.
TEST_F(ProcessTest, AStaleHandleLeavesTheJobThatGotItsNumberAlone) {
  if (geteuid() != 0) GTEST_SKIP() << (fixture::RootRefusal().empty() ? "needs root" : fixture::RootRefusal());
  Stub("quick", "exit 0");
  Stub("sleeper", "exec sleep 30");
  const struct {
    std::string id;
    std::string program;
    bool stopped;  // stopped once before, or ended by itself
  } rows[] = {
      {"ended by itself", "quick", false},
      {"stopped before", "sleeper", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id);
    const std::string wrong = InOwnPidNamespace([&]() -> std::string {
      lcl::TProcess process;
      process.Executable = row.program;
      process.Execute();
      const pid_t number = process.Child.Pid();
      if (row.stopped) process.Child.Stop();
      if (!SpinUntil([&] { return !process.Child.Running() && StateOf(number) == 0; }))
        return "the program was not reaped";

      // The next process made gets the number.
      std::ofstream("/proc/sys/kernel/ns_last_pid") << number - 1 << std::flush;
      int helper_pid[2];
      if (pipe(helper_pid) != 0) return "pipe failed";
      const pid_t job = fork();
      if (job == 0) {
        setpgid(0, 0);
        const pid_t helper = fork();
        if (helper == 0) {
          execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
          _exit(127);
        }
        if (write(helper_pid[1], &helper, sizeof helper) < 0) _exit(2);
        _exit(0);
      }
      pid_t helper = -1;
      if (read(helper_pid[0], &helper, sizeof helper) != sizeof helper) helper = -1;
      close(helper_pid[0]);
      close(helper_pid[1]);
      waitpid(job, nullptr, 0);
      if (job != number) return "the number went to " + std::to_string(job) + ", not " + std::to_string(number);
      if (helper <= 0 || !SpinUntilNoLoop([&] { return ReadFile("/proc/" + std::to_string(helper) + "/cmdline").rfind("sleep", 0) == 0; }))
        return "the job's helper did not start";

      process.Child.Stop(300);
      std::string why;
      if (!Alive(helper)) why = "the stop of the stale handle ended the job's helper";
      kill(helper, SIGKILL);
      waitpid(helper, nullptr, 0);  // an orphan: the namespace's first process is its parent now
      return why;
    });
    EXPECT_EQ(wrong, "");
  }
}

// A kernel without pidfds (or a station out of file descriptors): the end
// is looked for by a short poll, and told and reaped as with one.
TEST_F(ProcessTest, WithoutAPidfdTheEndIsStillToldAndReaped) {
  Stub("quick", "exit 3");
  const std::string wrong = InChild([&]() -> std::string {
    // pidfd_open answers "no such call", as on an older kernel.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_pidfd_open, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
      return std::string("seccomp: ") + strerror(errno);
    if (syscall(__NR_pidfd_open, getpid(), 0) >= 0 || errno != ENOSYS) return "pidfd_open still answers";

    lcl::TProcess process;
    process.Executable = "quick";
    process.Execute();
    const pid_t pid = process.Child.Pid();
    int status = -1;
    process.Child.SetOnExit([&](int s) { status = s; });
    if (!SpinUntil([&] { return status != -1; })) return "the end was not told";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 3) return "wrong status " + std::to_string(status);
    if (!SpinUntil([&] { return StateOf(pid) == 0; }, 2s)) return "not reaped";
    return "";
  });
  EXPECT_EQ(wrong, "");
}

// A station that is killed (or crashes) leaves nobody to stop its programs:
// each one is sent SIGTERM as the station goes, whether it was launched or
// is being run to its end.
TEST_F(ProcessTest, ProgramsAreStoppedWhenTheStationDies) {
  const std::string d = dir_.string();
  Stub("player", "trap 'echo TERM > " + d + "/$1.term; exit 143' TERM\necho $$ > " + d + "/$1.pid\n"
                 "while :; do sleep 0.05; done");
  const struct {
    std::string id;
    std::function<void(const std::string&)> start;
  } rows[] = {
      {"launched", [](const std::string& id) { Launch("player", {id}); }},
      {"run to its end", [](const std::string& id) { lcl::RunProgramAndWait("player", {id}); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id);
    const pid_t station = fork();
    ASSERT_GE(station, 0);
    if (station == 0) {
      try {
        row.start(row.id);
      } catch (...) {
        _exit(1);
      }
      for (;;) pause();
    }
    ASSERT_TRUE(SpinUntil([&] { return Written(row.id + ".pid"); }));
    const pid_t player = StubPid(row.id + ".pid");
    kill(station, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(station, &status, 0), station);
    EXPECT_TRUE(SpinUntil([&] { return !Alive(player); }, 5s)) << "the player outlived the station";
    EXPECT_EQ(ReadFile(dir_ / (row.id + ".term")), "TERM\n");
  }
}

// An ended program is never signalled: its pid may already belong to
// another process once it has been reaped.
TEST_F(ProcessTest, ProgramThatEndedByItselfIsReportedAndNotSignalled) {
  Stub("quick", "exit 3");
  lcl::TProcess reported, unnoticed;
  reported.Executable = unnoticed.Executable = "quick";
  reported.Execute();
  int status = -1;
  reported.Child.SetOnExit([&](int s) { status = s; });
  ASSERT_TRUE(SpinUntil([&] { return status != -1; }));
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_FALSE(reported.Child.Running());
  EXPECT_EQ(reported.Child.ExitStatus(), status);
  reported.Child.Stop();
  EXPECT_EQ(reported.Child.ExitStatus(), status);

  // Ended, but the loop has not run yet: the stop finds the end and reaps it.
  unnoticed.Execute();
  const pid_t pid = unnoticed.Child.Pid();
  ASSERT_TRUE(SpinUntilNoLoop([&] { return !Alive(pid); }));
  unnoticed.Child.Stop();
  EXPECT_TRUE(WIFEXITED(unnoticed.Child.ExitStatus())) << "signalled after its end";
  EXPECT_EQ(WEXITSTATUS(unnoticed.Child.ExitStatus()), 3);
  for (const Child& c : Children()) EXPECT_NE(c.pid, pid) << "not reaped";
}

TEST_F(ProcessTest, RunAndWaitReturnsOnlyAfterItsProgramEnded) {
  const std::string d = dir_.string();
  Stub("slow", "sleep 0.3\necho finished > " + d + "/done");
  // A launched program that the event loop watches must not disturb the wait.
  Stub("background", "echo $$ > " + d + "/bg_pid\nexec sleep 600");
  Launch("background", {});
  ASSERT_TRUE(SpinUntil([&] { return Written("bg_pid"); }));
  const pid_t bg = StubPid("bg_pid");

  lcl::RunProgramAndWait("slow", {"a"});
  EXPECT_EQ(ReadFile(dir_ / "done"), "finished\n");
  for (const Child& c : Children()) EXPECT_EQ(c.pid, bg) << "left behind";

  // Neither a missing nor a non-executable program is reported.
  WriteFile(bin_ / "noexec", "#!/bin/sh\n" + Touch("ran") + "\n", fs::perms(0644));
  for (const char* name : {"nosuch", "noexec"}) {
    EXPECT_NO_THROW(lcl::RunProgramAndWait(name, {"x"})) << name;
    for (const Child& c : Children()) EXPECT_EQ(c.pid, bg) << name << " left behind";
  }
  EXPECT_FALSE(Exists("ran"));
}

volatile sig_atomic_t handled = 0;
void CountSignal(int) { handled = handled + 1; }

TEST_F(ProcessTest, RunAndWaitShieldsFromInterruptRestoresSignalsAndHandsDefaults) {
  const std::string d = dir_.string();
  // The stub interrupts the waiting station, as Ctrl+C in its terminal would.
  Stub("interrupter", "kill -INT $PPID\nkill -QUIT $PPID\nsleep 0.2\n" + Touch("done"));
  // sh resets its signal mask at start; cp shows what a program is handed.
  fs::create_symlink("/bin/cp", bin_ / "cp");

  using Handler = void (*)(int);
  struct Row {
    const char* name;
    Handler on_int, on_quit;
    bool block_usr1;
  };
  const Row rows[] = {
      {"defaults", SIG_DFL, SIG_DFL, false},
      {"handlers and a blocked signal", CountSignal, CountSignal, true},
      {"interrupt already ignored", SIG_IGN, SIG_DFL, false},
      {"quit already ignored", CountSignal, SIG_IGN, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SignalGuard signals;
    SetDisposition(SIGINT, row.on_int);
    SetDisposition(SIGQUIT, row.on_quit);
    SetDisposition(SIGPIPE, SIG_IGN);  // as the toolkit leaves it in the station
    sigset_t before;
    sigemptyset(&before);
    if (row.block_usr1) sigaddset(&before, SIGUSR1);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    handled = 0;

    lcl::RunProgramAndWait("interrupter", {});

    ASSERT_TRUE(Exists("done"));  // still here, and the wait lasted
    EXPECT_EQ(static_cast<int>(handled), 0);  // ignored, not merely deferred
    EXPECT_EQ(Disposition(SIGINT), row.on_int);
    EXPECT_EQ(Disposition(SIGQUIT), row.on_quit);
    sigset_t after;
    pthread_sigmask(SIG_SETMASK, nullptr, &after);
    EXPECT_EQ(sigismember(&after, SIGCHLD), 0);
    EXPECT_EQ(sigismember(&after, SIGUSR1), row.block_usr1 ? 1 : 0);

    // The program starts with every signal at its default and none blocked,
    // whatever the station had ignored or blocked.
    lcl::RunProgramAndWait("cp", {"/proc/self/status", (dir_ / "status").string()});
    const std::string status = ReadFile(dir_ / "status");
    EXPECT_EQ(StatusMask(status, "SigIgn"), 0u);
    EXPECT_EQ(StatusMask(status, "SigBlk"), 0u);
    fs::remove(dir_ / "done");
  }
}

// fly-term stands in for Astra Linux's terminal; the conversion relies on
// it keeping the arguments after -e whole and returning when they have run.
class FlyTermTest : public ProcessTest {
 protected:
  void SetUp() override {
    ProcessTest::SetUp();
    setenv("PATH", (bin_.string() + ":/usr/bin:/bin").c_str(), 1);
    WriteFile(dir_ / "canary", "untouched");
    // WINDOWID is set by xterm for the programs in its window.
    Stub("logargs", LogArgs() + "\necho \"${WINDOWID:-none}\" > " + (dir_ / "window").string() + "\nexit 7");
  }

  // Runs fly-term -e with the command and checks what arrived; returns the
  // window id the command saw.
  std::string RunAndCheck() {
    const std::vector<std::string> command = {"logargs", "-i", TrickyName(dir_), "", "-vn", "out file.mp3"};
    std::vector<std::string> args = {"fly-term", "-e"};
    args.insert(args.end(), command.begin(), command.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, FLY_TERM, nullptr, nullptr, argv.data(), environ), 0);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_EQ(LoggedArgs(), std::vector<std::string>(command.begin() + 1, command.end()));
    EXPECT_EQ(ReadFile(dir_ / "canary"), "untouched");
    EXPECT_FALSE(Exists("canary2"));
    return ReadFile(dir_ / "window");
  }

  EnvGuard display_{"DISPLAY"};
};

TEST_F(FlyTermTest, WithoutDisplayRunsTheCommandHere) {
  unsetenv("DISPLAY");
  EXPECT_EQ(RunAndCheck(), "none\n");
}

TEST_F(FlyTermTest, WithDisplayRunsTheCommandInAnXtermWindow) {
  if (!display_.Old() || display_.Old()->empty()) GTEST_SKIP() << "no DISPLAY";
  if (lcl::FindInPath("xterm").empty()) GTEST_SKIP() << "no xterm";
  EXPECT_NE(RunAndCheck(), "none\n");
}

}  // namespace

int main(int argc, char** argv) {
  fixture::TakeRootWhenAsked();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
