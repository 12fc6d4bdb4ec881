// Starting outside programs without a shell: argument lists go to execv as
// they are, so file names with any characters stay single arguments.
#include "lcl/process.h"

#include <fcntl.h>
#include <glib.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lcl/lcl.h"

namespace lcl {

namespace {

// Owns the argv strings for execv; built before fork so the child allocates
// nothing.
class ArgVector {
 public:
  ArgVector(const std::string& name, const std::vector<std::string>& args) {
    strings_.reserve(args.size() + 1);
    strings_.push_back(name);
    strings_.insert(strings_.end(), args.begin(), args.end());
    pointers_.reserve(strings_.size() + 1);
    for (std::string& s : strings_) pointers_.push_back(s.data());
    pointers_.push_back(nullptr);
  }
  char* const* get() { return pointers_.data(); }

 private:
  std::vector<std::string> strings_;
  std::vector<char*> pointers_;
};

// Highest fd to close by hand if close_range is missing from the kernel;
// sysconf is not safe in the child, so it is asked before fork.
int MaxFdForFallback() {
  long max = sysconf(_SC_OPEN_MAX);
  if (max <= 0 || max > 65536) max = 65536;
  return static_cast<int>(max);
}

// Child side only: async-signal-safe calls.
void CloseFdsFrom(int first, int max_fd) {
  if (close_range(static_cast<unsigned>(first), ~0U, 0) == 0) return;
  for (int fd = first; fd < max_fd; ++fd) close(fd);
}

// Child side only. Handlers of the station must not run in the program, and
// an inherited SIG_IGN (or mask) would change how the program can be stopped.
void ResetAllSignals() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    sigaction(sig, &dfl, nullptr);  // glibc's internal signals refuse; fine
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Child side only. A station that is killed or crashes cannot stop what it
// started, so the program gets SIGTERM when the station goes; if it went
// before this was set, the child goes at once.
void EndWithStation(pid_t station) {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != station) _exit(127);
}

void CloseIfOpen(int& fd) {
  if (fd >= 0) {
    close(fd);
    fd = -1;
  }
}

}  // namespace

struct TChildProcess::State {
  pid_t pid = -1;
  bool ended = false;
  int status = -1;
  guint watch = 0;  // the child watch while it is ours to reap
  std::function<void(int)> on_exit;
};

namespace {

// The program ended by itself; GLib has reaped it.
void ChildEnded(GPid pid, gint status, gpointer data) {
  auto state = *static_cast<std::shared_ptr<TChildProcess::State>*>(data);
  g_spawn_close_pid(pid);
  state->watch = 0;  // GLib removes the source after this call
  state->ended = true;
  state->status = status;
  if (state->on_exit) {
    auto on_exit = state->on_exit;  // it may drop the last other handle
    on_exit(status);
  }
}

}  // namespace

bool TChildProcess::Running() const { return state_ && !state_->ended; }
pid_t TChildProcess::Pid() const { return state_ ? state_->pid : -1; }
int TChildProcess::ExitStatus() const { return state_ && state_->ended ? state_->status : -1; }

void TChildProcess::SetOnExit(std::function<void(int)> on_exit) {
  if (state_) state_->on_exit = std::move(on_exit);
}

TChildProcess TChildProcess::Watch(pid_t pid) {
  TChildProcess child;
  child.state_ = std::make_shared<State>();
  child.state_->pid = pid;
  child.state_->watch = g_child_watch_add_full(
      G_PRIORITY_DEFAULT, pid, ChildEnded, new std::shared_ptr<State>(child.state_),
      [](gpointer p) { delete static_cast<std::shared_ptr<State>*>(p); });
  return child;
}

namespace {

// Some process of the group, other than its leader, has not ended yet
// (zombies have closed their files). A group that a program started stays
// in it unless it moves out by itself.
bool GroupMembersLive(pid_t pgid) {
  GDir* proc = g_dir_open("/proc", 0, nullptr);
  if (proc == nullptr) return false;
  bool live = false;
  while (const char* entry = g_dir_read_name(proc)) {
    if (*entry < '0' || *entry > '9') continue;
    gchar* path = g_build_filename("/proc", entry, "stat", nullptr);
    gchar* stat = nullptr;
    if (g_file_get_contents(path, &stat, nullptr, nullptr)) {
      // After the name in parentheses: state, ppid, pgrp.
      const char* close = strrchr(stat, ')');
      char state = 0;
      int ppid = 0, pgrp = 0;
      if (close != nullptr && sscanf(close + 1, " %c %d %d", &state, &ppid, &pgrp) == 3 && pgrp == pgid &&
          atoi(entry) != pgid && state != 'Z' && state != 'X')
        live = true;
    }
    g_free(stat);
    g_free(path);
    if (live) break;
  }
  g_dir_close(proc);
  return live;
}

enum class Leader { Running, Ended, Reaped };

// Looks without reaping: an ended leader stays a zombie, and with it its pid
// and group id stay its own.
Leader LeaderState(pid_t pid) {
  siginfo_t info{};
  int rc;
  while ((rc = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT)) < 0 && errno == EINTR) {
  }
  if (rc < 0) return Leader::Reaped;
  return info.si_pid == pid ? Leader::Ended : Leader::Running;
}

bool GroupEnded(pid_t pid) { return LeaderState(pid) != Leader::Running && !GroupMembersLive(pid); }

}  // namespace

void TChildProcess::Stop(int grace_ms) {
  if (!state_) return;
  State& s = *state_;
  // From here on only this call waits for the pid. Until it has been waited
  // for, neither the pid nor the group id (the same number) can pass to
  // another process, so the signals below reach the program that was
  // started and the processes it left in its group.
  if (s.watch) g_source_remove(s.watch);
  s.watch = 0;
  const bool leader_unreaped = !s.ended && LeaderState(s.pid) != Leader::Reaped;
  s.ended = true;
  // Reaped already (by GLib, or by an earlier stop): the group id stays the
  // program's only while some member of the group lives, so that is all the
  // signals can reach. A process holding the pid now tells that the group
  // had ended and its id has passed on.
  if (!leader_unreaped && (kill(s.pid, 0) == 0 || errno != ESRCH)) return;
  const auto group_ended = [&] { return leader_unreaped ? GroupEnded(s.pid) : !GroupMembersLive(s.pid); };
  // A wrapper may run the real program as its child, or start it and end:
  // the group goes, and the stop returns only once all of it has ended, so
  // that nothing reads a file that a recorder is still closing. TERM first:
  // arecord then closes its file properly.
  if (!group_ended()) {
    kill(-s.pid, SIGTERM);
    const gint64 until = g_get_monotonic_time() + static_cast<gint64>(grace_ms) * 1000;
    bool killed = false;
    while (!group_ended()) {
      if (!killed && g_get_monotonic_time() >= until) {
        kill(-s.pid, SIGKILL);
        killed = true;
      }
      g_usleep(5000);
    }
  }
  if (!leader_unreaped) return;
  int status = 0;
  while (waitpid(s.pid, &status, 0) < 0 && errno == EINTR) {
  }
  s.status = status;
}

std::string FindInPath(const std::string& name) {
  const char* path = getenv("PATH");
  if (name.empty() || path == nullptr || *path == '\0') return {};
  std::string list(path);
  std::string::size_type begin = 0;
  while (begin <= list.size()) {
    std::string::size_type end = list.find(':', begin);
    if (end == std::string::npos) end = list.size();
    std::string dir = list.substr(begin, end - begin);
    begin = end + 1;
    // An empty entry would mean the working directory; a recording station
    // has no business running programs from wherever it happens to stand.
    if (dir.empty()) continue;
    std::string candidate = dir.back() == '/' ? dir + name : dir + "/" + name;
    struct stat st {};
    if (stat(candidate.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return candidate;
  }
  return {};
}

void TProcess::Execute() {
  const std::string path = FindInPath(Executable);
  if (path.empty()) throw Exception("Executable not found: \"" + Executable + "\"");

  ArgVector argv(Executable, Parameters);
  const int max_fd = MaxFdForFallback();
  const bool pipes = (Options & poUsePipes) != 0;

  // stdin: a pipe whose write end we drop at once, so the program reads end
  // of file. stdout/stderr: /dev/null rather than an unread pipe, so that a
  // talkative program (arecord reports on stderr) never blocks or gets
  // SIGPIPE.
  int in_pipe[2] = {-1, -1};
  int null_fd = -1;
  if (pipes) {
    if (pipe2(in_pipe, O_CLOEXEC) != 0) throw Exception("Failed to create pipes");
    null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd < 0) {
      CloseIfOpen(in_pipe[0]);
      CloseIfOpen(in_pipe[1]);
      throw Exception("Failed to create pipes");
    }
  }

  // Block everything across fork so no station handler runs in the child
  // before its dispositions are reset.
  sigset_t all, old_mask;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old_mask);
  const pid_t station = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // Its own process group, so that a stop reaches the children of a
    // program that forks (a wrapper script that does not exec).
    setpgid(0, 0);
    EndWithStation(station);
    if (pipes) {
      // Move the sources above 2 first, in case the station's own 0..2 were
      // closed and pipe/open handed out one of them.
      int in = fcntl(in_pipe[0], F_DUPFD, 3);
      int out = fcntl(null_fd, F_DUPFD, 3);
      if (in < 0 || out < 0 || dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 ||
          dup2(out, STDERR_FILENO) < 0)
        _exit(127);
    }
    CloseFdsFrom(3, max_fd);
    ResetAllSignals();
    execv(path.c_str(), argv.get());
    _exit(127);
  }
  // Also here, so that the group exists before anyone may signal it.
  if (pid > 0) setpgid(pid, pid);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);

  CloseIfOpen(in_pipe[0]);
  CloseIfOpen(in_pipe[1]);
  CloseIfOpen(null_fd);
  if (pid < 0) {
    throw Exception("Failed to Fork process");
  }
  Child = TChildProcess::Watch(pid);
}

void RunProgramAndWait(const std::string& name, const std::vector<std::string>& args) {
  const std::string path = FindInPath(name);
  ArgVector argv(name, args);
  const int max_fd = MaxFdForFallback();

  struct sigaction ignore {}, old_int {}, old_quit {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, &old_int);
  sigaction(SIGQUIT, &ignore, &old_quit);
  sigset_t chld, old_mask;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  pthread_sigmask(SIG_BLOCK, &chld, &old_mask);

  // Everything blocked across fork, as for launched programs; the child
  // starts its program with every signal at its default and none blocked.
  sigset_t all, during;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &during);
  const pid_t station = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // It stays in the station's process group: it is run to its end.
    EndWithStation(station);
    ResetAllSignals();
    // The program keeps the station's 0..2 but none of its other files.
    CloseFdsFrom(3, max_fd);
    if (!path.empty()) execv(path.c_str(), argv.get());
    _exit(127);
  }
  pthread_sigmask(SIG_SETMASK, &during, nullptr);
  if (pid > 0) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }

  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGQUIT, &old_quit, nullptr);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
}

}  // namespace lcl
