// Starting a recording under the technician password, and its clock.
#include <sys/stat.h>
#include <unistd.h>

#include "operator_texts.h"
#include "station_fixture.h"
#include "window_state.h"

using namespace fixture;

namespace {

// Separator line that the expected memo contents show ahead of each session line, both for the
// first recording and again before the second session's line.
const char* const kSeparator = "------------------------------------";

}  // namespace

// Recording tests share this fixture; it inherits the StationHelpers constructors, so a subclass
// such as RecordingOddName can pass its own home directory name.
class Recording : public StationHelpers {
 protected:
  using StationHelpers::StationHelpers;

  // Brings the window to where a recording can start: the station is up, the sound test is
  // accepted and the three session fields hold 1, 2 and 305.
  void SetUpSession() {
    StartStation();
    AcceptSoundTest();
    TypeSession("1", "2", "305");
    // Stops the test at once if the start button stays disabled, since every later click on it
    // would then prove nothing.
    ASSERT_TRUE(Form1->BitBtn4->Enabled());
    // Drops the sound test's program calls, so later Calls() checks see only what the recording
    // start runs.
    ClearCalls();
  }

};

TEST_F(Recording, BasePathIsEmptiedBeforeTheQuestion) {
  SetUpSession();
  Form1->SaveDialog1->FileName = home + "last group";
  std::string at_question = "not asked";
  // Stores FileName while the question is open and answers No; "not asked" survives only if no box
  // is shown at all.
  AnswerWith([&](const ModalRequest&) {
    at_question = Form1->SaveDialog1->FileName;
    return ModalReply{lcl::mrNo, "", -1};
  });
  // boxes grows over the whole test, so first marks where this click's boxes begin.
  size_t first = boxes.size();
  Form1->BitBtn4->Click();
  EXPECT_EQ(at_question, "");
  EXPECT_EQ(Form1->SaveDialog1->FileName, "");
  EXPECT_EQ(BoxesFrom(first), (std::vector<Box>{Question(kStartQuestion)}))
      << "no password prompt after a No";
}

// One refused start: answers are replayed in order to the boxes, boxes lists the expected kinds,
// and the replace questions for existing files are the last asked boxes.
struct Abandoned {
  const char* name;
  std::vector<std::pair<int, std::string>> answers;  // result, typed text or chosen name
  std::vector<ModalKind> boxes;
  std::vector<std::string> existing = {};  // earlier files: suffixes of the base path
  size_t asked = 0;                        // how many of them are asked about
};

// Prints just the case name, so gtest names the failing case instead of dumping the struct's
// bytes.
std::ostream& operator<<(std::ostream& os, const Abandoned& a) { return os << a.name; }

class AbandonedStart : public Recording, public ::testing::WithParamInterface<Abandoned> {};

// Whatever refuses the start, nothing typed is held: `Password` is empty at
// every box and afterwards.
TEST_P(AbandonedStart, LeavesOnlyTheEmptiedBasePath) {
  const Abandoned& c = GetParam();
  SetUpSession();
  const std::string base = home + "group1";
  // Each earlier file holds "yesterday" so the check after the click proves it was neither removed
  // nor overwritten.
  for (const auto& suffix : c.existing) WriteFile(base + suffix, "yesterday");
  // The text "base" is a marker replaced by the real base path, which depends on home and is only
  // known at run time.
  for (const auto& [result, text] : c.answers) Reply(result, text == "base" ? base : text);
  Form1->SaveDialog1->FileName = home + "last group";  // as a stopped recording leaves it
  // Taken after the setup and the replies are queued, so Changes sees only the click's effects.
  const WindowState before = Snapshot();
  size_t first = boxes.size();
  Form1->BitBtn4->Click();

  // The emptied base path is the one change allowed; every control, including the enabled start
  // button, stays as it was.
  EXPECT_EQ(Changes(before, Snapshot()), (WindowState{{"SaveDialog1.FileName", ""}}));
  // No program runs on any refusal: neither rm on the earlier files nor the recorder.
  EXPECT_EQ(Calls(), std::vector<Call>{});
  std::vector<ModalKind> kinds;
  for (const Box& b : BoxesFrom(first)) kinds.push_back(b.kind);
  EXPECT_EQ(kinds, c.boxes);
  const std::vector<Box> shown = BoxesFrom(first);
  EXPECT_EQ(shown[0], Question(kStartQuestion));
  // A second box is always the password prompt; a third is either the wrong-password message or
  // the save dialog, opened in home.
  if (shown.size() > 1) {
    EXPECT_EQ(shown[1], Prompt(kStartPrompt));
  }
  if (shown.size() > 2 && shown[2].kind == ModalKind::Message) {
    EXPECT_EQ(shown[2], WrongPasswordMessage());
  }
  if (shown.size() > 2 && shown[2].kind == ModalKind::SaveDialog) {
    EXPECT_EQ(shown[2], (Box{ModalKind::SaveDialog, kSaveRecordingCaption, home}));
  }
  // Replace questions fill the last asked boxes in the order of existing; with five boxes and
  // asked 2, boxes 3 and 4 must name .ogg and then .mp3.
  for (size_t i = 0; i < c.asked; ++i) {
    EXPECT_EQ(shown.at(shown.size() - c.asked + i), Question(ReplaceQuestion(base + c.existing[i])));
  }
  for (const auto& suffix : c.existing) EXPECT_EQ(ReadFile(base + suffix), "yesterday") << suffix;
  // password_at_box holds Password's value at each shown box, so one empty string per box is
  // expected.
  EXPECT_EQ(password_at_box, std::vector<std::string>(shown.size(), ""))
      << "the prompt must get an empty value, and nothing typed may be held afterwards";
  EXPECT_EQ(Password, "");
  ExpectNotRecording();
}

using K = ModalKind;
// The lambda turns each case's name into the test name. ExistingPartsKept closes the parts
// question without a button and is asked once for two parts, so the close refuses them all.
INSTANTIATE_TEST_SUITE_P(
    Cases, AbandonedStart,
    ::testing::Values(
        Abandoned{"No", {{lcl::mrNo, ""}}, {K::Confirmation}},
        Abandoned{"QuestionClosed", {{lcl::mrNone, ""}}, {K::Confirmation}},
        Abandoned{"PromptCancelled", {{lcl::mrYes, ""}, {lcl::mrCancel, ""}}, {K::Confirmation, K::Password}},
        Abandoned{"PromptCancelledWithTheRightPasswordTyped",
                  {{lcl::mrYes, ""}, {lcl::mrCancel, "70317031"}},
                  {K::Confirmation, K::Password}},
        Abandoned{"WrongPassword",
                  {{lcl::mrYes, ""}, {lcl::mrOk, "7031703"}, {lcl::mrOk, ""}},
                  {K::Confirmation, K::Password, K::Message}},
        Abandoned{"WrongPasswordOfOtherDigits",
                  {{lcl::mrYes, ""}, {lcl::mrOk, "1234"}, {lcl::mrOk, ""}},
                  {K::Confirmation, K::Password, K::Message}},
        Abandoned{"PasswordWithATrailingBlank",
                  {{lcl::mrYes, ""}, {lcl::mrOk, "70317031 "}, {lcl::mrOk, ""}},
                  {K::Confirmation, K::Password, K::Message}},
        Abandoned{"SaveDialogCancelled",
                  {{lcl::mrYes, ""}, {lcl::mrOk, "70317031"}, {lcl::mrCancel, ""}},
                  {K::Confirmation, K::Password, K::SaveDialog}},
        Abandoned{"ExistingFileKept",
                  {{lcl::mrYes, ""}, {lcl::mrOk, "70317031"}, {lcl::mrOk, "base"}, {lcl::mrNo, ""}},
                  {K::Confirmation, K::Password, K::SaveDialog, K::Confirmation},
                  {".ogg"},
                  1},
        Abandoned{"ExistingMP3Kept",
                  {{lcl::mrYes, ""}, {lcl::mrOk, "70317031"}, {lcl::mrOk, "base"}, {lcl::mrNo, ""}},
                  {K::Confirmation, K::Password, K::SaveDialog, K::Confirmation},
                  {".mp3"},
                  1},
        Abandoned{"RecordingKeptWhenItsMP3IsNotToBeReplaced",
                  {{lcl::mrYes, ""}, {lcl::mrOk, "70317031"}, {lcl::mrOk, "base"}, {lcl::mrYes, ""}, {lcl::mrNo, ""}},
                  {K::Confirmation, K::Password, K::SaveDialog, K::Confirmation, K::Confirmation},
                  {".ogg", ".mp3"},
                  2},
        Abandoned{"ExistingPartsKept",
                  {{lcl::mrYes, ""}, {lcl::mrOk, "70317031"}, {lcl::mrOk, "base"}, {lcl::mrNone, ""}},
                  {K::Confirmation, K::Password, K::SaveDialog, K::Confirmation},
                  {"-01.ogg", "-02.ogg"},
                  1}),
    [](const auto& info) { return std::string(info.param.name); });

// The base already ends in .ogg and still gets .ogg appended, so the recorder writes "a b.ogg.ogg"
// and the label shows that path.
TEST_F(Recording, SuccessfulStartPutsTheWindowIntoTheRecordingState) {
  SetUpSession();
  // Blanks, and a name that already ends in the suffix.
  const std::string base = home + "my recs/a b.ogg";
  // Creates the subdirectory the chosen path lives in.
  mkdir((home + "my recs").c_str(), 0755);
  const WindowState before = Snapshot();
  StartRecording(base);
  const std::string file = base + ".ogg";
  // The exact set of changes a start makes; Start is the fixture clock's time at the click, and
  // Memo1's three lines are the first line plus the two LinesFrom(1) checks.
  EXPECT_EQ(Changes(before, Snapshot()), (WindowState{{"BitBtn4.Enabled", "false"},
                                                       {"BitBtn5.Enabled", "true"},
                                                       {"Edit2.Enabled", "false"},
                                                       {"Edit3.Enabled", "false"},
                                                       {"Edit4.Enabled", "true"},
                                                       {"Edit5.Enabled", "false"},
                                                       // The shift had the focus; disabled, it
                                                       // loses it, and no other control gets it.
                                                       {"Focus", ""},
                                                       {"Label1.Enabled", "true"},
                                                       {"Label16.Caption", "Адрес = " + file},
                                                       {"Label16.Enabled", "true"},
                                                       {"Memo1.Lines", "3"},
                                                       {"MenuItem3.Enabled", "false"},
                                                       {"ProgressBar1.Visible", "true"},
                                                       {"SaveDialog1.FileName", base},
                                                       {"Start", "09:05:03"},
                                                       {"Timer1.Enabled", "true"}}));
  EXPECT_EQ(LinesFrom(1), (std::vector<std::string>{kSeparator, "1 СМЕНА | 2 ПОТОК | 305 КАБИНЕТ"}));
  EXPECT_EQ(Form1->Label1->Caption(), "00:00:00");
  EXPECT_EQ(Form1->ProgressBar1->Style(), pbstMarquee);
  EXPECT_FALSE(Form1->MenuItem5->Enabled());
  // AwaitCalls waits until the recorder stub has logged its call; the path with its blank must
  // arrive as a single argument.
  EXPECT_EQ(AwaitCalls(1), (std::vector<Call>{{"arecord", {"-f", "cd", file}}}));
}

TEST_F(Recording, SecondRecordingAfterAStop) {
  SetUpSession();
  StartRecording(home + "first");
  // 125 seconds of fixture time, so one tick shows 00:02:05.
  now += 125;
  Form1->Timer1->Tick();
  EXPECT_EQ(Form1->Label1->Caption(), "00:02:05");
  // The clock runs on under the stop's question and prompt.
  std::vector<std::string> shown;
  // Builds a modal handler that advances the clock a second and ticks Timer1 while a box is open,
  // then returns reply.
  auto tick_then = [&](ModalReply reply) {
    // reply is captured by value because the handler outlives this call; shown and now stay
    // references into the test.
    return [&, reply](const ModalRequest&) {
      ++now;
      Form1->Timer1->Tick();
      shown.push_back(Form1->Label1->Caption());
      return reply;
    };
  };
  AnswerWith(tick_then({lcl::mrYes, "", -1}));
  AnswerWith(tick_then({lcl::mrOk, password, -1}));
  Form1->BitBtn5->Click();
  // The clock kept counting under both stop boxes: 00:02:06 at the question, 00:02:07 at the
  // prompt.
  EXPECT_EQ(shown, (std::vector<std::string>{"00:02:06", "00:02:07"}));
  ASSERT_TRUE(Form1->MenuItem5->Enabled());
  ASSERT_EQ(Form1->Label1->Caption(), "00:00:00");
  // The sound test stays done.
  EXPECT_FALSE(Form1->BitBtn1->Enabled());
  EXPECT_TRUE(Form1->Label13->Visible());
  EXPECT_TRUE(Form1->Image3->Visible());

  // Start at 09:05:03, plus 125 and 2 seconds gives 09:07:10; adding 58 puts the second start at
  // 09:08:08.
  TypeSession("2", "1", "12");
  now += 58;
  ClearCalls();
  StartRecording(home + "second");
  EXPECT_FALSE(Form1->MenuItem5->Enabled());
  EXPECT_EQ(Form1->Label1->Caption(), "00:00:00");
  EXPECT_EQ(Start, "09:08:08");
  // The memo keeps the first session's lines and appends a fresh separator and the new session
  // line.
  EXPECT_EQ(LinesFrom(1), (std::vector<std::string>{kSeparator, "1 СМЕНА | 2 ПОТОК | 305 КАБИНЕТ", kSeparator,
                                                    "2 СМЕНА | 1 ПОТОК | 12 КАБИНЕТ"}));
  now += 1;
  Form1->Timer1->Tick();
  EXPECT_EQ(Form1->Label1->Caption(), "00:00:01");
  EXPECT_EQ(AwaitCalls(1), (std::vector<Call>{{"arecord", {"-f", "cd", home + "second.ogg"}}}));
}

// One clock case: the start time, the seconds that pass before a single Timer1 tick, and the
// caption expected after it.
struct ClockCase {
  const char* name;
  int h, m, s;        // time of the start
  long long elapsed;  // wall-clock seconds to the tick
  const char* shown;
};

std::ostream& operator<<(std::ostream& os, const ClockCase& c) { return os << c.name; }

class RecordingClock : public Recording, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(RecordingClock, ShowsTheWallClockTimeSinceTheStart) {
  const ClockCase& c = GetParam();
  SetUpSession();
  // Sets the fixture clock before the start, so Start records this time.
  SetTime(c.h, c.m, c.s);
  StartRecording(home + "rec");
  EXPECT_EQ(Form1->Label1->Caption(), "00:00:00") << "until the first tick";
  now += c.elapsed;
  Form1->Timer1->Tick();
  EXPECT_EQ(Form1->Label1->Caption(), c.shown);
}

// 3723 seconds is 1 h 2 min 3 s, giving 01:02:03; PastMidnight starts at 23:59:58 and still shows
// 00:00:05 once the date rolls over.
INSTANTIATE_TEST_SUITE_P(Cases, RecordingClock,
                         ::testing::Values(ClockCase{"SameSecond", 9, 5, 3, 0, "00:00:00"},
                                           ClockCase{"OneSecond", 9, 5, 3, 1, "00:00:01"},
                                           ClockCase{"LateTickCatchesUp", 9, 5, 3, 7, "00:00:07"},
                                           ClockCase{"OneHourTwoMinutesThreeSeconds", 9, 5, 3, 3723, "01:02:03"},
                                           ClockCase{"PastMidnight", 23, 59, 58, 5, "00:00:05"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Both ways out, closing the window and the exit menu item, must leave a running recording
// untouched.
TEST_F(Recording, ClosingTheWindowIsRefusedWhileRecording) {
  SetUpSession();
  StartRecording(home + "rec");
  const WindowState recording = Snapshot();
  size_t first = boxes.size();
  Form1->Close();
  Form1->MenuItem3->Click();  // disabled: the click does not reach it
  EXPECT_FALSE(Application->Terminated());
  // Not a single control changes, so nothing in the window reacts to the refused close.
  EXPECT_EQ(Changes(recording, Snapshot()), WindowState{});
  EXPECT_EQ(boxes.size(), first) << "the refusal is silent";
}

// A file of the recording's name is only replaced after a question.
class RecordingOddName : public Recording {
 protected:
  // A home directory with an apostrophe, passed through Recording to StationHelpers.
  RecordingOddName() : Recording("it's home") {}
};

TEST_F(RecordingOddName, ExistingFileReplacedAfterYes) {
  SetUpSession();
  // The base holds a semicolon, a $(x) and double quotes; the file "group;" is what a name split
  // at the semicolon would hit, and it must keep "keep".
  const std::string base = home + "group; $(x) \"1\"";
  const std::string file = base + ".ogg";
  WriteFile(file, "yesterday");
  WriteFile(home + "group;", "keep");
  Answer(lcl::mrYes);
  Answer(lcl::mrOk, password);
  Answer(lcl::mrOk, base);
  // At the replace question nothing has run and the memo still has only its first line, so a No
  // here would leave no trace.
  AnswerWith([&](const ModalRequest& request) {
    EXPECT_EQ(request.kind, ModalKind::Confirmation);
    EXPECT_EQ(request.caption, kConfirmCaption);
    EXPECT_EQ(request.text, ReplaceQuestion(file));
    EXPECT_EQ(Form1->Memo1->Lines.Count(), 1) << "nothing written before the answer";
    EXPECT_EQ(Calls(), std::vector<Call>{});
    return ModalReply{lcl::mrYes, "", -1};
  });
  Form1->BitBtn4->Click();
  // rm -f on the old file runs before the recorder, each taking the whole odd path as one
  // argument.
  EXPECT_EQ(AwaitCalls(2), (std::vector<Call>{{"rm", {"-f", file}}, {"arecord", {"-f", "cd", file}}}));
  struct stat st {};
  // lstat fails only when no entry of that name remains, a link included.
  EXPECT_NE(lstat(file.c_str(), &st), 0) << "the old file is gone";
  EXPECT_EQ(ReadFile(home + "group;"), "keep");
  EXPECT_TRUE(Form1->Timer1->Enabled());
  EXPECT_EQ(Form1->Label16->Caption(), "Адрес = " + file);
  EXPECT_EQ(LinesFrom(1), (std::vector<std::string>{kSeparator, "1 СМЕНА | 2 ПОТОК | 305 КАБИНЕТ"}));
}

// The conversion would overwrite an earlier MP3 and the recorder's split
// earlier parts: each goes only after its own Yes, all in one removal.
TEST_F(RecordingOddName, EarlierMP3AndPartsReplacedAfterYes) {
  SetUpSession();
  const std::string base = home + "group; $(x) \"1\"";
  // One earlier MP3 and two recorder parts; the -04 file below must survive the removal.
  const std::vector<std::string> earlier = {base + ".mp3", base + "-01.ogg", base + "-02.ogg"};
  for (const auto& file : earlier) WriteFile(file, "yesterday");
  WriteFile(base + "-04.ogg", "not a part of it");
  // Start Yes, password, base path, then Yes to the MP3 question; the handler answers the parts
  // question.
  Answer(lcl::mrYes);
  Answer(lcl::mrOk, password);
  Answer(lcl::mrOk, base);
  Answer(lcl::mrYes);
  AnswerWith([&](const ModalRequest&) {
    EXPECT_TRUE(FileExists(earlier[0])) << "nothing removed before the last answer";
    return ModalReply{lcl::mrYes, "", -1};
  });
  size_t first = boxes.size();
  Form1->BitBtn4->Click();
  // Replace questions are the fourth and fifth boxes: one for the MP3 and one naming the first
  // part, which covers both parts.
  EXPECT_EQ(BoxesFrom(first + 3),
            (std::vector<Box>{Question(ReplaceQuestion(earlier[0])), Question(ReplaceQuestion(earlier[1]))}));
  // All three files go in one rm, issued only after the last Yes and before the recorder starts.
  EXPECT_EQ(AwaitCalls(2), (std::vector<Call>{{"rm", {"-f", earlier[0], earlier[1], earlier[2]}},
                                              {"arecord", {"-f", "cd", base + ".ogg"}}}));
  for (const auto& file : earlier) EXPECT_FALSE(FileExists(file)) << file;
  EXPECT_EQ(ReadFile(base + "-04.ogg"), "not a part of it");
  EXPECT_TRUE(Form1->Timer1->Enabled());
}

TEST_F(Recording, RecorderMissingIsReportedAfterTheWindowIsRecording) {
  SetUpSession();
  // Neither the stub nor the real recorder on PATH.
  unlink((bin + "/arecord").c_str());
  // PATH is narrowed to the stub directory and a tools directory holding only a link to basename.
  const std::string tools = root + "/tools";
  mkdir(tools.c_str(), 0755);
  ASSERT_EQ(symlink("/usr/bin/basename", (tools + "/basename").c_str()), 0);
  setenv("PATH", (bin + ":" + tools).c_str(), 1);
  Answer(lcl::mrYes);
  Answer(lcl::mrOk, password);
  Answer(lcl::mrOk, home + "rec");
  // The error comes after Label16 shows the target path, the last step before the recorder is
  // launched.
  AnswerWith([&](const ModalRequest& request) {
    EXPECT_EQ(request.kind, ModalKind::Error);
    EXPECT_EQ(request.text, "Executable not found: \"arecord\".");
    EXPECT_EQ(Form1->Label16->Caption(), "Адрес = " + home + "rec.ogg") << "the last step before the start";
    return ModalReply{lcl::mrOk, "", -1};
  });
  Form1->BitBtn4->Click();
  // After the error the window stays recording: the timer runs, Stop and Edit4 are enabled, and
  // the exit item stays disabled.
  EXPECT_EQ(LinesFrom(1), (std::vector<std::string>{kSeparator, "1 СМЕНА | 2 ПОТОК | 305 КАБИНЕТ"}));
  EXPECT_TRUE(Form1->Timer1->Enabled());
  EXPECT_TRUE(Form1->BitBtn5->Enabled());
  EXPECT_TRUE(Form1->Edit4->Enabled());
  EXPECT_FALSE(Form1->MenuItem3->Enabled());
}
