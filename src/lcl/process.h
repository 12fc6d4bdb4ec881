// Starting outside programs: the process object and a run-to-the-end helper.
#pragma once

#include <string>
#include <vector>

namespace lcl {

enum TProcessOption : unsigned { poUsePipes = 1 };

// One child process to be started. Arguments reach the program one by one,
// byte for byte; no shell is involved.
class TProcess {
 public:
  std::string Executable;               // a name without directory, found along PATH
  std::vector<std::string> Parameters;  // the arguments after the program name
  unsigned Options = 0;

  // Starts the program and returns once the child exists. Throws
  // lcl::Exception "Executable not found: \"name\"" (before any child is
  // made), "Failed to create pipes" or "Failed to Fork process".
  void Execute();
};

// The first directory of PATH, in order, holding a file of that name; empty
// when none does or PATH is empty or unset.
std::string FindInPath(const std::string& name);

// Runs the program to its end with the station's own standard streams,
// ignoring SIGINT and SIGQUIT and blocking SIGCHLD meanwhile. Reports nothing.
void RunProgramAndWait(const std::string& name, const std::vector<std::string>& args);

}  // namespace lcl
