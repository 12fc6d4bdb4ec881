// Starting outside programs: the process object and a run-to-the-end helper.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lcl {

enum TProcessOption : unsigned { poUsePipes = 1 };

// A program that TProcess started: its own process, known by its pid until
// it has been reaped. It is reaped only once no process of its group lives,
// so its number, which is also its group's id, stays the program's for as
// long as a stop may signal the group, and a stop can never reach another
// program. Copies share the one child; an empty handle stands for none.
class TChildProcess {
 public:
  bool Assigned() const { return state_ != nullptr; }
  // Started and not yet known to have ended.
  bool Running() const;
  pid_t Pid() const;
  // The wait status once it has ended by itself; -1 before or without one.
  int ExitStatus() const;
  // Called from the event loop when the program ends by itself (not by Stop)
  // with its wait status, as soon as it has ended, whether or not the rest
  // of its group lives on.
  void SetOnExit(std::function<void(int status)> on_exit);
  // Sends SIGTERM to the program's process group, waits up to grace_ms for
  // the whole group to end (then SIGKILL to the group) and reaps the
  // program. One that has ended but is not reaped yet has the rest of its
  // group stopped the same way; one that has been reaped left nothing
  // running, and nothing is signalled. A process counts as ended once all
  // its threads have. Holds the caller until the group is gone.
  void Stop(int grace_ms = 5000);
  // The event loop watches it without reaping it: it tells its end at once
  // and reaps it once its group has gone.
  static TChildProcess Watch(pid_t pid);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// One child process to be started. Arguments reach the program one by one,
// byte for byte; no shell is involved.
class TProcess {
 public:
  std::string Executable;               // a name without directory, found along PATH
  std::vector<std::string> Parameters;  // the arguments after the program name
  unsigned Options = 0;

  // Starts the program, as the leader of a process group of its own that
  // gets SIGTERM when the station ends, and returns once the child exists.
  // Throws
  // lcl::Exception "Executable not found: \"name\"" (before any child is
  // made), "Failed to create pipes" or "Failed to Fork process". The started
  // program is then in Child.
  void Execute();
  TChildProcess Child;
};

// The first directory of PATH, in order, holding a file of that name; empty
// when none does or PATH is empty or unset.
std::string FindInPath(const std::string& name);

// Runs the program to its end with the station's own standard streams,
// ignoring SIGINT and SIGQUIT and blocking SIGCHLD meanwhile. The program
// itself starts with default signal dispositions and an empty mask, in the
// station's process group, and gets SIGTERM when the station ends. Reports
// nothing.
void RunProgramAndWait(const std::string& name, const std::vector<std::string>& args);

}  // namespace lcl
