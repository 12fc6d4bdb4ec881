// Shared by the window tests: the real windows from their real designs, a
// temporary home, stub outside programs on PATH, a clock the test sets, and
// scripted answers to the modal boxes.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "files.h"
#include "lcl/lcl.h"
#include "unit1.h"
#include "unit2.h"

extern std::string AstraVersionFile;

namespace fixture {

using lcl::testing::ModalKind;
using lcl::testing::ModalReply;
using lcl::testing::ModalRequest;

struct Call {
  std::string program;
  std::vector<std::string> args;
  bool operator==(const Call&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Call& call);

// A box as a test expects it: kind, caption and text.
struct Box {
  ModalKind kind;
  std::string caption;
  std::string text;
  bool operator==(const Box&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Box& box);

// Iterates the event loop for about this long.
void Pump(int ms);
// Waits until every started stub has logged its call.
void AwaitChildren();
// The pid of the last recorder or player stub of that name that was started
// (such stubs run until they are stopped and then log "SIGTERM <name>"); 0
// when none was.
pid_t StubPid(const std::string& name);
// Puts the logging stub program at this path.
void LinkStub(const std::string& path);
// The process exists and has not ended.
bool ProcessRuns(pid_t pid);

class StationTest : public ::testing::Test {
 protected:
  // home: name of the home folder inside a fresh temporary folder.
  explicit StationTest(std::string home = "home");
  void SetUp() override;
  void TearDown() override;

  // Creates the application and both windows as the entry point does,
  // answering the start-up reminder.
  void StartStation();

  // Answers for the next boxes, in order.
  void Answer(int result, const std::string& text = "");
  void AnswerWith(std::function<ModalReply(const ModalRequest&)> answer);
  // Every box shown so far.
  std::vector<ModalRequest> boxes;

  // The calls of the stub programs so far, in order.
  std::vector<Call> Calls() const;
  void ClearCalls() const;

  // The clock the station reads: local time is UTC in tests.
  long long now = 1733389503;  // 2024-12-05 09:05:03
  void SetTime(int h, int m, int s);

  // Takes the window through an accepted sound test and types the session.
  void AcceptSoundTest();
  void TypeSession(const std::string& shift, const std::string& stream, const std::string& room);
  // Starts a recording with the right password into this base path.
  void StartRecording(const std::string& base);

  std::string root;      // temporary folder of the test
  std::string home;      // HOME, with a trailing "/"
  std::string bin;       // stub programs
  std::string log;       // their log
  std::string password = "70317031";

 private:
  std::string home_name_;
  std::deque<std::function<ModalReply(const ModalRequest&)>> answers_;
};

}  // namespace fixture
