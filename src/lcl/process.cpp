// Starting outside programs without a shell: argument lists go to execv as
// they are, so file names with any characters stay single arguments.
#include "lcl/process.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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
  bool ended = false;   // known to have ended, by itself or by a stop
  bool reaped = false;  // waited for: from then on the number is not ours
  int status = -1;
  guint watch = 0;  // the source that waits for the end, then for the group to go
  std::function<void(int)> on_exit;
};

namespace {

using StatePtr = std::shared_ptr<TChildProcess::State>;

// Without a pidfd the end is looked for this often.
constexpr guint kEndPollMs = 50;
// An ended leader is reaped this long at most after its group has gone.
constexpr guint kGroupPollMs = 500;

// What a watch source holds: the handle's state, and the pidfd it polls.
struct Watched {
  StatePtr state;
  int pidfd = -1;
};

void DropWatched(gpointer data) {
  auto* watched = static_cast<Watched*>(data);
  CloseIfOpen(watched->pidfd);
  delete watched;
}

// The state letter and process group of /proc/<entry>/stat or of a thread's
// stat; false when it cannot be read (the process has gone).
bool ReadStat(const gchar* path, char* state, int* pgrp) {
  gchar* stat = nullptr;
  if (!g_file_get_contents(path, &stat, nullptr, nullptr)) return false;
  // After the name in parentheses: state, ppid, pgrp.
  const char* close = strrchr(stat, ')');
  int ppid = 0;
  const bool ok = close != nullptr && sscanf(close + 1, " %c %d %d", state, &ppid, pgrp) == 3;
  g_free(stat);
  return ok;
}

bool Dead(char state) { return state == 'Z' || state == 'X'; }

// A process lives while any of its threads does: one whose main thread has
// ended shows Z in its own stat while its other threads run on.
bool ThreadsLive(const char* entry) {
  gchar* dir = g_build_filename("/proc", entry, "task", nullptr);
  GDir* tasks = g_dir_open(dir, 0, nullptr);
  bool live = false;
  if (tasks != nullptr) {
    while (const char* task = g_dir_read_name(tasks)) {
      gchar* path = g_build_filename(dir, task, "stat", nullptr);
      char state = 0;
      int pgrp = 0;
      live = ReadStat(path, &state, &pgrp) && !Dead(state);
      g_free(path);
      if (live) break;
    }
    g_dir_close(tasks);
  }
  g_free(dir);
  return live;
}

// Some process of the group, other than its leader, has not ended yet
// (zombies have closed their files). A group that a program started stays
// in it unless it moves out by itself.
bool GroupMembersLive(pid_t pgid) {
  GDir* proc = g_dir_open("/proc", 0, nullptr);
  if (proc == nullptr) return false;
  bool live = false;
  while (const char* entry = g_dir_read_name(proc)) {
    if (*entry < '0' || *entry > '9' || atoi(entry) == pgid) continue;
    gchar* path = g_build_filename("/proc", entry, "stat", nullptr);
    char state = 0;
    int pgrp = 0;
    live = ReadStat(path, &state, &pgrp) && pgrp == pgid && (!Dead(state) || ThreadsLive(entry));
    g_free(path);
    if (live) break;
  }
  g_dir_close(proc);
  return live;
}

enum class Leader { Running, Ended, Reaped };

// Looks without reaping: an ended leader stays a zombie, and with it its pid
// and group id stay its own. The wait status of an ended one goes to status.
Leader LeaderState(pid_t pid, int* status = nullptr) {
  siginfo_t info{};
  int rc;
  while ((rc = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT)) < 0 && errno == EINTR) {
  }
  if (rc < 0) return Leader::Reaped;
  if (info.si_pid != pid) return Leader::Running;
  if (status != nullptr) {
    if (info.si_code == CLD_EXITED) *status = W_EXITCODE(info.si_status, 0);
    else *status = W_EXITCODE(0, info.si_status) | (info.si_code == CLD_DUMPED ? WCOREFLAG : 0);
  }
  return Leader::Ended;
}

bool GroupEnded(pid_t pid) { return LeaderState(pid) != Leader::Running && !GroupMembersLive(pid); }

void Reap(TChildProcess::State& s) {
  int status = 0;
  while (waitpid(s.pid, &status, 0) < 0 && errno == EINTR) {
  }
  s.reaped = true;
  s.status = status;
}

guint AddPoll(guint interval_ms, GSourceFunc tick, const StatePtr& state) {
  return g_timeout_add_full(G_PRIORITY_DEFAULT, interval_ms, tick, new Watched{state, -1}, DropWatched);
}

// The leader has ended and its group had a live member: reaped once none has.
gboolean ReapOnceGroupGone(gpointer data) {
  TChildProcess::State& s = *static_cast<Watched*>(data)->state;
  if (GroupMembersLive(s.pid)) return G_SOURCE_CONTINUE;
  s.watch = 0;
  Reap(s);
  return G_SOURCE_REMOVE;
}

gboolean LookForEnd(gpointer data);

// The leader may have ended. It is not reaped while a member of its group
// lives, so that its number, the group's id, cannot pass to another process
// while a stop may still signal the group.
gboolean CheckEnd(Watched& watched) {
  const StatePtr state = watched.state;  // on_exit may drop the last other handle
  TChildProcess::State& s = *state;
  int status = -1;
  const Leader leader = LeaderState(s.pid, &status);
  if (leader == Leader::Running) {
    if (watched.pidfd < 0) return G_SOURCE_CONTINUE;
    // Readable but not waitable: the pidfd cannot tell the end; look for it.
    s.watch = AddPoll(kEndPollMs, LookForEnd, state);
    return G_SOURCE_REMOVE;
  }
  s.watch = 0;
  s.ended = true;
  if (leader == Leader::Ended) {
    s.status = status;
    if (GroupMembersLive(s.pid)) s.watch = AddPoll(kGroupPollMs, ReapOnceGroupGone, state);
    else Reap(s);
  } else {
    s.reaped = true;  // not ours to wait for any more
  }
  if (s.on_exit) {
    auto on_exit = s.on_exit;
    on_exit(s.status);
  }
  return G_SOURCE_REMOVE;
}

gboolean LookForEnd(gpointer data) { return CheckEnd(*static_cast<Watched*>(data)); }

gboolean PidfdReadable(gint, GIOCondition, gpointer data) { return CheckEnd(*static_cast<Watched*>(data)); }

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
  // The pidfd becomes readable when the program ends, and waiting on it
  // reaps nothing. Without one (an older kernel, no fd left) a short poll.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    child.state_->watch = g_unix_fd_add_full(G_PRIORITY_DEFAULT, pidfd, G_IO_IN, PidfdReadable,
                                             new Watched{child.state_, pidfd}, DropWatched);
  } else {
    child.state_->watch = AddPoll(kEndPollMs, LookForEnd, child.state_);
  }
  return child;
}

void TChildProcess::Stop(int grace_ms) {
  if (!state_) return;
  State& s = *state_;
  if (s.watch) g_source_remove(s.watch);
  s.watch = 0;
  // Reaped only once its group had no live member: nothing of it is left,
  // and the number may be another program's by now.
  if (s.reaped || LeaderState(s.pid) == Leader::Reaped) {
    s.ended = s.reaped = true;
    return;
  }
  s.ended = true;
  // Until the leader has been waited for, neither its pid nor the group id
  // (the same number) can pass to another process, so the signals below
  // reach the program that was started and the processes it left in its
  // group. A wrapper may run the real program as its child, or start it and
  // end: the stop returns only once all of the group has ended, so that
  // nothing reads a file that a recorder is still closing. TERM first:
  // arecord then closes its file properly.
  if (!GroupEnded(s.pid)) {
    kill(-s.pid, SIGTERM);
    const gint64 until = g_get_monotonic_time() + static_cast<gint64>(grace_ms) * 1000;
    bool killed = false;
    while (!GroupEnded(s.pid)) {
      if (!killed && g_get_monotonic_time() >= until) {
        kill(-s.pid, SIGKILL);
        killed = true;
      }
      g_usleep(5000);
    }
  }
  Reap(s);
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
