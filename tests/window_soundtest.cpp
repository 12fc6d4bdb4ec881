// The sound test: ten seconds recorded, played back, and the operator's verdict.
#include <sys/stat.h>
#include <unistd.h>

#include "operator_texts.h"
#include "station_fixture.h"
#include "window_state.h"

using namespace fixture;

namespace {

const char* const kQuestion =
    "Вас устраивает качество тестовой записи?\rВ случае отсутствия звука проверьте настройки PulseAudio!";
const char* const kHintRecording = "Тестовая запись длится 10 секунд. Говорите...";
const char* const kHintListening = "Прослушивание тестовой записи...";

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace

class SoundTest : public StationHelpers {
 protected:
  using StationHelpers::StationHelpers;

  std::string TestFile() const { return home + "test.ogg"; }

  std::vector<Call> ExpectedCalls() const {
    return {{"arecord", {"-f", "cd", TestFile()}},
            {"SIGTERM", {"arecord"}},
            {"aplay", {TestFile()}},
            {"rm", {TestFile()}},
            {"SIGTERM", {"aplay"}}};
  }

  // Clicks, checks the ten seconds, and answers the question with `result`.
  // While the question is open it checks the window and the programs so far.
  void RunTest(int result, const std::function<void()>& after_click = {}) {
    const std::vector<Call> expected = ExpectedCalls();
    size_t boxes_before = boxes.size();
    Form1->BitBtn1->Click();
    EXPECT_EQ(boxes.size(), boxes_before) << "the click asks nothing";
    EXPECT_EQ(Form1->Label2->Caption(), "00:00");
    if (after_click) after_click();
    WriteFile(TestFile(), "recorded");  // as arecord would leave it
    EXPECT_EQ(AwaitCalls(1), std::vector<Call>(expected.begin(), expected.begin() + 1));
    for (int second = 1; second <= 9; ++second) {
      Form1->Timer2->Tick();
      char caption[8];
      snprintf(caption, sizeof caption, "00:%02d", second);
      EXPECT_EQ(Form1->Label2->Caption(), caption);
      EXPECT_EQ(Count, second);
    }
    EXPECT_EQ(boxes.size(), boxes_before);
    EXPECT_EQ(Calls().size(), 1u) << "nothing else runs during the ten seconds";

    bool asked = false;
    AnswerWith([&](const ModalRequest& request) {
      asked = true;
      EXPECT_EQ(request.kind, ModalKind::Confirmation);
      EXPECT_EQ(request.caption, kConfirmCaption);
      EXPECT_EQ(request.text, kQuestion);
      EXPECT_EQ(Form1->Label2->Caption(), "00:10");
      EXPECT_TRUE(Form1->Label2->Visible());
      EXPECT_EQ(Form1->Label7->Caption(), kHintListening);
      EXPECT_TRUE(Form1->Label7->Visible());
      EXPECT_TRUE(Form1->ProgressBar2->Visible());
      EXPECT_EQ(Form1->ProgressBar2->Style(), pbstNormal);
      EXPECT_EQ(Form1->ProgressBar2->Position(), 0);
      EXPECT_TRUE(Form1->Timer2->Enabled());
      EXPECT_EQ(Count, 10);
      // The player has been started before the question, after the recorder's stop.
      EXPECT_EQ(AwaitCalls(3), std::vector<Call>(expected.begin(), expected.begin() + 3));
      return ModalReply{result, "", -1};
    });
    Form1->Timer2->Tick();
    EXPECT_TRUE(asked);
    EXPECT_EQ(Calls(), expected);
    EXPECT_FALSE(Exists(TestFile()));
  }
};

TEST_F(SoundTest, AcceptedTestUnlocksTheShiftForGood) {
  StartStation();
  ClearCalls();
  const WindowState start = Snapshot();
  RunTest(lcl::mrYes, [&] {
    EXPECT_EQ(Changes(start, Snapshot()), (WindowState{{"BitBtn1.Enabled", "false"},
                                                        {"Label2.Visible", "true"},
                                                        {"Label7.Visible", "true"},
                                                        {"ProgressBar2.Visible", "true"},
                                                        {"Timer2.Enabled", "true"}}));
    EXPECT_EQ(Form1->ProgressBar2->Style(), pbstMarquee);
    EXPECT_EQ(Form1->Label7->Caption(), kHintRecording);
  });
  EXPECT_EQ(Changes(start, Snapshot()), (WindowState{{"BitBtn1.Enabled", "false"},
                                                      {"Edit2.Enabled", "true"},
                                                      {"Focus", "Edit2"},
                                                      {"Image3.Visible", "true"},
                                                      {"Label13.Visible", "true"},
                                                      {"Label7.Caption", kHintListening},
                                                      {"ProgressBar2.Style", "normal"}}));
  EXPECT_TRUE(Form1->Edit2->Focused());

  // The timer is off: however long it waits, nothing more happens.
  const WindowState accepted = Snapshot();
  Pump(1300);
  EXPECT_EQ(Changes(accepted, Snapshot()), WindowState{});
  EXPECT_EQ(Calls(), ExpectedCalls());
}

class SoundTestAnswer : public SoundTest, public ::testing::WithParamInterface<int> {};

TEST_P(SoundTestAnswer, AnythingButYesLeavesTheWindowAsBeforeAndTheTestRunsAgain) {
  StartStation();
  ClearCalls();
  const WindowState before = Snapshot();
  RunTest(GetParam());
  EXPECT_EQ(Changes(before, Snapshot()), WindowState{});
  EXPECT_EQ(Form1->ProgressBar2->Style(), pbstMarquee);
  EXPECT_EQ(Form1->Label7->Caption(), kHintRecording);

  // A second test starts from 0 again and goes exactly like the first.
  ClearCalls();
  RunTest(lcl::mrYes);
  EXPECT_TRUE(Form1->Edit2->Enabled());
  EXPECT_FALSE(Form1->BitBtn1->Enabled());
  EXPECT_TRUE(Form1->Label13->Visible());
}

// mrNone: the box closed without a button.
INSTANTIATE_TEST_SUITE_P(NoOrClosed, SoundTestAnswer, ::testing::Values(lcl::mrNo, lcl::mrNone));

class SoundTestOddHome : public SoundTest {
 protected:
  SoundTestOddHome() : SoundTest("home dir $(x) ; 'q'") {}
};

TEST_F(SoundTestOddHome, TestFileIsOneArgumentAndTheOnlyFileRemoved) {
  StartStation();
  ClearCalls();
  // What a split or expanded name would hit instead.
  const std::string near_home = root + "/home";
  const std::vector<std::string> canaries = {home + "canary", near_home, root + "/dir", root + "/test.ogg"};
  for (const auto& path : canaries) WriteFile(path, "keep");
  RunTest(lcl::mrYes);
  for (const Call& call : Calls()) {
    if (call.program != "SIGTERM") {
      EXPECT_EQ(call.args.back(), TestFile()) << call;
    }
  }
  EXPECT_FALSE(Exists(TestFile()));
  for (const auto& path : canaries) EXPECT_EQ(ReadFile(path), "keep") << path;
}

TEST_F(SoundTest, RealTimerIsNotEnteredAgainWhileTheQuestionIsOpen) {
  StartStation();
  ClearCalls();
  Form1->BitBtn1->Click();
  AwaitCalls(1);
  WriteFile(TestFile(), "recorded");
  Count = 9;  // the next real tick is the tenth

  struct Probe {
    std::string label2;
    int count = -1;
    bool timer = false;
    bool taken = false;
  } probe;
  AnswerWith([&](const ModalRequest& request) {
    EXPECT_EQ(request.text, kQuestion);
    // Looked at halfway through the real box's nested loop.
    g_timeout_add(
        1500,
        [](gpointer data) -> gboolean {
          auto* p = static_cast<Probe*>(data);
          p->label2 = Form1->Label2->Caption();
          p->count = Count;
          p->timer = Form1->Timer2->Enabled();
          p->taken = true;
          return FALSE;
        },
        &probe);
    return ModalReply{lcl::mrYes, "", 2500};
  });
  gint64 until = g_get_monotonic_time() + 8000 * 1000LL;
  while ((Form1->Timer2->Enabled() || !Form1->Edit2->Enabled()) && g_get_monotonic_time() < until) Pump(50);
  Pump(1200);  // a stray tick would come in this time

  ASSERT_TRUE(probe.taken);
  EXPECT_EQ(probe.label2, "00:10");
  EXPECT_EQ(probe.count, 10);
  EXPECT_TRUE(probe.timer) << "the timer stays on while the question is open";
  EXPECT_EQ(boxes.size(), 2u) << "one reminder, one question";
  int aplay = 0;
  for (const Call& call : Calls()) aplay += call.program == "aplay";
  EXPECT_EQ(aplay, 1);
  EXPECT_EQ(Count, 0);
  EXPECT_EQ(Form1->Label2->Caption(), "00:00");
  EXPECT_FALSE(Form1->Timer2->Enabled());
  EXPECT_TRUE(Form1->Edit2->Enabled());
}

enum class EndDuring { Counting, AfterYes, AfterNo };

class SoundTestEnd : public SoundTest, public ::testing::WithParamInterface<EndDuring> {};

TEST_P(SoundTestEnd, EndingTheProgramStopsOnlyATestUnderWay) {
  StartStation();
  ClearCalls();
  WriteFile(home + "canary", "keep");
  if (GetParam() == EndDuring::Counting) {
    Form1->BitBtn1->Click();
    AwaitCalls(1);
    WriteFile(TestFile(), "recorded");
    for (int i = 0; i < 4; ++i) Form1->Timer2->Tick();
  } else {
    RunTest(GetParam() == EndDuring::AfterYes ? lcl::mrYes : lcl::mrNo);
  }
  ClearCalls();
  Form1->Close();  // no recording runs, so the close is allowed
  ASSERT_TRUE(Application->Terminated());
  EndProgram();
  if (GetParam() == EndDuring::Counting) {
    // The player has not been started yet.
    EXPECT_EQ(Calls(), (std::vector<Call>{{"SIGTERM", {"arecord"}}, {"rm", {"-f", TestFile()}}}));
    EXPECT_FALSE(Exists(TestFile()));
  } else {
    EXPECT_EQ(Calls(), std::vector<Call>{});
  }
  EXPECT_EQ(ReadFile(home + "canary"), "keep");
}

INSTANTIATE_TEST_SUITE_P(Moments, SoundTestEnd,
                         ::testing::Values(EndDuring::Counting, EndDuring::AfterYes, EndDuring::AfterNo));

// A recorder that cannot be started is the click's last step: its error
// shows over the counting test, the ten seconds run and the question comes
// as usual. A player that cannot be started leaves no question to answer, so
// the test ends as a No would, and only then is the error shown. Either way
// the test never sticks and can be made again.
TEST_F(SoundTest, ProgramThatCannotBeStartedShowsItsErrorAndTheTestCanBeMadeAgain) {
  struct Row {
    const char* missing;
    std::vector<Call> calls;
    WindowState at_error;  // what the test has changed when the error shows
    bool asks;
  };
  const Row rows[] = {
      {"arecord",
       {{"aplay", {TestFile()}}, {"rm", {TestFile()}}, {"SIGTERM", {"aplay"}}},
       {{"BitBtn1.Enabled", "false"},
        {"Label2.Visible", "true"},
        {"Label7.Visible", "true"},
        {"ProgressBar2.Visible", "true"},
        {"Timer2.Enabled", "true"}},
       true},
      {"aplay", {{"arecord", {"-f", "cd", TestFile()}}, {"SIGTERM", {"arecord"}}, {"rm", {TestFile()}}}, {}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.missing);
    StartStation();
    ClearCalls();
    // The real program must not be found either: a PATH of the stubs alone.
    unlink((bin + "/" + row.missing).c_str());
    const WindowState before = Snapshot();
    WindowState at_error = {{"none", ""}};
    AnswerWith([&](const ModalRequest& request) {
      EXPECT_EQ(request.kind, ModalKind::Error);
      EXPECT_EQ(request.text, std::string("Executable not found: \"") + row.missing + "\".");
      at_error = Snapshot();
      return ModalReply{lcl::mrOk, "", -1};
    });
    // The player is started before the question: it has logged by the answer.
    if (row.asks) AnswerWith([](const ModalRequest&) {
      AwaitChildren();
      return ModalReply{lcl::mrNo, "", -1};
    });
    Form1->BitBtn1->Click();
    AwaitChildren();  // the recorder runs
    if (std::string(row.missing) != "arecord") WriteFile(TestFile(), "recorded");
    for (int i = 0; i < 10; ++i) Form1->Timer2->Tick();
    EXPECT_EQ(Changes(before, at_error), row.at_error);
    if (row.asks) {
      ASSERT_GE(boxes.size(), 2u);
      EXPECT_EQ(boxes[boxes.size() - 2].kind, ModalKind::Error) << "the error, then the question";
      EXPECT_EQ(boxes.back().text, kQuestion);
    } else {
      EXPECT_EQ(boxes.back().kind, ModalKind::Error) << "no question is asked";
    }
    EXPECT_EQ(Changes(before, Snapshot()), WindowState{});
    EXPECT_EQ(Calls(), row.calls);
    EXPECT_FALSE(Exists(TestFile()));
    EXPECT_FALSE(ProcessRuns(StubPid("arecord")));
    Pump(1200);  // a timer left on would tick in this time
    EXPECT_EQ(Form1->Label2->Caption(), "00:00");

    // With the program back the test runs again, from the start.
    LinkStub(bin + "/" + row.missing);
    ClearCalls();
    RunTest(lcl::mrNo);
    EXPECT_EQ(Changes(before, Snapshot()), WindowState{});
    Application->Done();
    delete Application;
    Application = nullptr;
    boxes.clear();
  }
}

// Found but not executable: the child ends at once, the question comes as
// usual, and the ended player is not signalled.
TEST_F(SoundTest, PlayerThatCannotBeExecutedStillLetsTheTestEnd) {
  StartStation();
  ClearCalls();
  unlink((bin + "/aplay").c_str());
  WriteFile(bin + "/aplay", "#!/bin/sh\nexit 0\n");
  chmod((bin + "/aplay").c_str(), 0644);
  const WindowState before = Snapshot();
  Form1->BitBtn1->Click();
  AwaitChildren();  // the recorder runs
  WriteFile(TestFile(), "recorded");
  for (int i = 0; i < 9; ++i) Form1->Timer2->Tick();
  Answer(lcl::mrNo);
  Form1->Timer2->Tick();
  EXPECT_EQ(boxes.back().text, kQuestion);
  EXPECT_EQ(Calls(), (std::vector<Call>{{"arecord", {"-f", "cd", TestFile()}},
                                        {"SIGTERM", {"arecord"}},
                                        {"rm", {TestFile()}}}));
  EXPECT_EQ(Changes(before, Snapshot()), WindowState{});
  EXPECT_FALSE(Exists(TestFile()));
}
