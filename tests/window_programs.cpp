// Starting outside programs from the station: whole arguments, and the
// process object held only while a program is being started.
#include "station_fixture.h"

#include <unistd.h>

using namespace fixture;

class ProgramsTest : public StationTest {};

TEST_F(ProgramsTest, LaunchedProgramGetsEachArgumentWholeAndLeavesNoProcessObject) {
  const std::string tricky = home + "a b \"q\" 'r'; $(touch x) -x\nline";
  LaunchProgram("arecord", {"-f", "cd", tricky});
  EXPECT_EQ(SoundProcess, nullptr);
  EXPECT_EQ(Calls(), (std::vector<Call>{{"arecord", {"-f", "cd", tricky}}}));
  EXPECT_NE(access((home + "x").c_str(), F_OK), 0) << "no shell read the name";
}

TEST_F(ProgramsTest, MissingProgramFailsBeforeAnyChildAndLeavesNoProcessObject) {
  unlink((bin + "/aplay").c_str());
  try {
    LaunchProgram("aplay", {home + "test.ogg"});
    ADD_FAILURE() << "no error";
  } catch (const lcl::Exception& e) {
    EXPECT_STREQ(e.what(), "Executable not found: \"aplay\"");
  }
  EXPECT_EQ(SoundProcess, nullptr);
  EXPECT_TRUE(Calls().empty());
}

TEST_F(ProgramsTest, RunAndWaitReturnsAfterTheProgramAndIgnoresItsFailure) {
  RunAndWait("rm", {home + "missing file"});
  EXPECT_EQ(Calls(), (std::vector<Call>{{"rm", {home + "missing file"}}}));
  RunAndWait("no-such-program", {"x"});  // reports nothing
}
