// Starting outside programs from the station: whole arguments, the process
// object held only while a program is being started, and the stop of
// exactly the programs the station started.
#include "station_fixture.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "operator_texts.h"
#include "recording_files.h"
#include "window_state.h"

using namespace fixture;
using lcl::mrOk;
using lcl::mrYes;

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

// A site's arecord may be a wrapper that runs the real recorder as its child
// without exec, or one that starts it and ends at once (the station then
// says that the recording broke off): the stop of the recording ends that
// recorder too, before the conversion reads the file.
class WrappedRecorderTest : public StationTest, public ::testing::WithParamInterface<bool> {};

TEST_P(WrappedRecorderTest, StopEndsTheRecorderBeforeTheConversion) {
  const bool wrapper_ends = GetParam();
  StartStation();
  AcceptSoundTest();
  TypeSession("1", "2", "305");
  const pid_t test_recorder = StubPid("arecord");
  const std::string real = root + "/real", seen = root + "/seen";
  mkdir(real.c_str(), 0755);
  LinkStub(real + "/arecord");
  // The wrapper counts as a waiting stub, so that the fixture's waits end.
  ReplaceProgram(bin, "arecord",
                 "#!/bin/sh\nprintf 'arecord-wrapper %s\\n' $$ >>\"$STUB_LOG.running\"\n\"" + real +
                     "/arecord\" \"$@\"" + (wrapper_ends ? " &\nexit 0\n" : "\n"));
  // The conversion notes whether the recorder still runs as it starts.
  ReplaceProgram(bin, "ffmpeg",
                 "#!/bin/sh\nPATH=/usr/bin:/bin\n"
                 "pid=$(sed -n 's/^arecord //p' \"$STUB_LOG.running\" | tail -n 1)\n"
                 "state=$(sed 's/.*) //' /proc/$pid/stat 2>/dev/null | cut -c1)\n"
                 "case \"$state\" in ''|Z|X) echo gone ;; *) echo running ;; esac >\"" + seen + "\"\n");

  StartRecording(home + "запись");
  struct KillAtEnd {  // what the old stop left behind must not outlive the test
    pid_t pid = 0;
    ~KillAtEnd() {
      if (pid > 0 && ProcessRuns(pid)) kill(pid, SIGKILL);
    }
  } recorder;
  for (int i = 0; i < 500 && (recorder.pid == 0 || recorder.pid == test_recorder); ++i) {
    recorder.pid = StubPid("arecord");
    g_usleep(10000);
  }
  ASSERT_NE(recorder.pid, test_recorder);
  ASSERT_TRUE(ProcessRuns(recorder.pid));
  const std::string stat = ReadFile("/proc/" + std::to_string(recorder.pid) + "/stat");
  int parent = 0;
  ASSERT_EQ(std::sscanf(stat.c_str() + stat.rfind(')') + 1, " %*c %d", &parent), 1);
  ASSERT_NE(parent, getpid()) << "the recorder is the wrapper's child";
  if (wrapper_ends) {
    std::string told;
    AnswerWith([&](const ModalRequest& request) {
      told = request.text;
      return ModalReply{mrOk, "", -1};
    });
    gint64 until = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    while (told.empty() && g_get_monotonic_time() < until) Pump(20);
    EXPECT_EQ(told, RecordingBrokeOff("код завершения 0", home + "запись.ogg"));
    ASSERT_TRUE(ProcessRuns(recorder.pid)) << "the recorder writes on after its wrapper";
  }

  Answer(mrYes);
  Answer(mrOk, password);
  Form1->BitBtn5->Click();
  EXPECT_EQ(ReadFile(seen), "gone\n") << "the conversion ran while the recorder still wrote";
  EXPECT_FALSE(ProcessRuns(recorder.pid));
  const std::vector<Call> calls = Calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), Call{"SIGTERM", {"arecord"}}), calls.end())
      << "stopped by SIGTERM, so that it closes its file";
}

INSTANTIATE_TEST_SUITE_P(Wrappers, WrappedRecorderTest, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "StartsItAndEnds" : "RunsItAsItsChild"); });

// Programs that carry the station's program names, or parts of them, and
// that the station did not start: a MIDI recorder, another player, and a
// recorder of someone else. Each is a copy of sleep under that name, so its
// process name is that name; none is a child of the station.
class OwnProgramsTest : public StationHelpers {
 protected:
  void TearDown() override {
    for (const auto& [name, pid] : decoys) kill(pid, SIGKILL);
    StationHelpers::TearDown();
  }

  void StartDecoys() {
    const std::string dir = root + "/elsewhere";
    mkdir(dir.c_str(), 0755);
    for (const char* name : {"arecordmidi", "qvlc", "arecord"}) {
      const std::string program = dir + "/" + name, pidfile = dir + "/" + name + ".pid";
      const std::string cmd = "/bin/cp /bin/sleep '" + program + "' && '" + program +
                              "' 600 </dev/null >/dev/null 2>&1 & echo $! > '" + pidfile + "'";
      ASSERT_EQ(std::system(cmd.c_str()), 0);
      const pid_t pid = std::atoi(ReadFile(pidfile).c_str());
      ASSERT_GT(pid, 0);
      decoys.emplace_back(name, pid);
    }
    for (const auto& [name, pid] : decoys) {
      gint64 until = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
      while (ReadFile("/proc/" + std::to_string(pid) + "/comm") != name + "\n" && g_get_monotonic_time() < until)
        g_usleep(5000);
      ASSERT_EQ(ReadFile("/proc/" + std::to_string(pid) + "/comm"), name + "\n");
    }
  }

  void ExpectDecoysAlive(const char* after) {
    for (const auto& [name, pid] : decoys) {
      EXPECT_TRUE(ProcessRuns(pid)) << name << " was stopped by " << after;
      EXPECT_EQ(ReadFile("/proc/" + std::to_string(pid) + "/comm"), name + "\n") << after;
    }
  }

  std::vector<std::pair<std::string, pid_t>> decoys;
};

TEST_F(OwnProgramsTest, OnlyTheProgramsTheStationStartedAreStopped) {
  StartDecoys();
  LinkStub(bin + "/pkill");  // only to log it: nothing may stop programs by name
  StartStation();

  Form1->BitBtn1->Click();
  const pid_t test_recorder = StubPid("arecord");
  ASSERT_TRUE(ProcessRuns(test_recorder));
  Answer(mrYes);
  for (int i = 0; i < 10; ++i) Form1->Timer2->Tick();
  const pid_t test_player = StubPid("aplay");
  EXPECT_FALSE(ProcessRuns(test_recorder));
  EXPECT_FALSE(ProcessRuns(test_player));
  std::vector<Call> calls = Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), Call{"SIGTERM", {"arecord"}}), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), Call{"SIGTERM", {"aplay"}}), 1);
  ExpectDecoysAlive("the sound test");

  TypeSession("1", "2", "305");
  ClearCalls();
  StartRecording(home + "запись");
  const pid_t recorder = StubPid("arecord");
  ASSERT_NE(recorder, test_recorder);
  ASSERT_TRUE(ProcessRuns(recorder));
  ExpectDecoysAlive("the start");
  Answer(mrYes);
  Answer(mrOk, password);
  Form1->BitBtn5->Click();
  EXPECT_FALSE(ProcessRuns(recorder));
  calls = Calls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[1], (Call{"SIGTERM", {"arecord"}})) << "the recorder is stopped before the conversion";
  EXPECT_EQ(calls[2].program, "fly-term");
  ExpectDecoysAlive("the stop");

  WriteFile(home + "запись.mp3", "");
  Form1->MenuItem5->Click();
  Form2->BitBtn1->Click();
  const pid_t player = StubPid("cvlc");
  ASSERT_TRUE(ProcessRuns(player));
  Form2->BitBtn2->Click();
  EXPECT_FALSE(ProcessRuns(player));
  Form2->BitBtn1->Click();
  const pid_t second_player = StubPid("cvlc");
  Form2->Close();
  EXPECT_FALSE(ProcessRuns(second_player));
  ExpectDecoysAlive("the playback window");

  calls = Calls();
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const Call& c) { return c.program == "pkill"; }), 0);
}
