#pragma once

#include <string>

namespace fixture {

// A test that needs root (CTest sets ZEMBOLT_TEST_AS_ROOT=1 for it) gets a
// user namespace of its own when an ordinary user runs it, in which the
// user's uid and gid are 0: its files and processes stay the user's outside.
// Call it first in main: the kernel makes a new user namespace only for a
// process that has one thread.
void TakeRootWhenAsked();

// Why no namespace could be made for a test that asked for one; empty when
// it got one or did not ask. Such a test is skipped with this reason.
const std::string& RootRefusal();

// Whether TakeRootWhenAsked made one: it maps no uid but the user's.
bool InUserNamespace();

}  // namespace fixture
