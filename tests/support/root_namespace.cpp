/*
 * Gives a non-root test run root inside a new user namespace by mapping its own uid and gid to 0.
 * This happens only when ZEMBOLT_TEST_AS_ROOT is "1". main calls it before gtest and GTK start,
 * because unshare of a user namespace fails once a process has threads. A failure is kept as text
 * for RootRefusal, and InUserNamespace reports success.
 */
#include "root_namespace.h"

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace fixture {
namespace {

std::string refusal;
bool entered = false;

std::string WriteProc(const char* file, const std::string& line) {
  std::ofstream out(std::string("/proc/self/") + file);
  out << line << std::flush;
  // Returns an empty string on success and the error text otherwise.
  return out ? "" : std::string("writing /proc/self/") + file + ": " + std::strerror(errno);
}

}  // namespace

void TakeRootWhenAsked() {
  const char* asked = std::getenv("ZEMBOLT_TEST_AS_ROOT");
  // If root was not asked for, or the process already runs as root, the refusal stays empty.
  if (!asked || std::strcmp(asked, "1") != 0 || geteuid() == 0) return;
  const std::string uid = std::to_string(geteuid()), gid = std::to_string(getegid());
  std::string why;
  if (unshare(CLONE_NEWUSER) != 0) {
    why = std::string("unshare(CLONE_NEWUSER): ") + std::strerror(errno);
  } else {
    // An unprivileged process may map its own gid only once it has given up
    // setgroups(2).
    why = WriteProc("setgroups", "deny");
    // Each step runs only while the earlier ones succeeded, so the first error is the one kept.
    if (why.empty()) why = WriteProc("uid_map", "0 " + uid + " 1");
    if (why.empty()) why = WriteProc("gid_map", "0 " + gid + " 1");
  }
  entered = why.empty();
  if (!entered) refusal = "needs root, and no user namespace could be made for it: " + why;
}

const std::string& RootRefusal() { return refusal; }

bool InUserNamespace() { return entered; }

}  // namespace fixture
