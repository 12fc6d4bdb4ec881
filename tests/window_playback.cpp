// The playback window: opened from the menu after a stop, it finds the MP3
// through the main window's save dialog, plays it with cvlc and stops that
// player when stopped, closed or taken down at the end.
#include <unistd.h>

#include <algorithm>

#include "conversion.h"
#include "recording_files.h"
#include "station_fixture.h"
#include "window_state.h"

using namespace fixture;

class PlaybackTest : public StationHelpers {
 protected:
  std::string base;
  std::string mp3;

  void SetUp() override {
    StationHelpers::SetUp();
    base = home + "урок 'пятый'; $X";
    mp3 = base + ".mp3";
  }

  // A recording made and stopped with the right password; whether an MP3
  // is there afterwards is the test's business.
  void RecordAndStop(const std::string& into) {
    StartStation();
    AcceptSoundTest();
    TypeSession("1", "2", "305");
    StartRecording(into);
    Settle(into);
    Answer(mrYes);
    Answer(mrOk, password);
    Form1->BitBtn5->Click();
    ASSERT_TRUE(Form1->MenuItem5->Enabled());
    ClearCalls();
    boxes.clear();
  }
  // The recorder of this recording has started.
  void Settle(const std::string& recording_base) {
    const Call recorder{"arecord", {"-f", "cd", recording_base + ".ogg"}};
    const std::vector<Call> calls = Calls();
    if (std::find(calls.begin(), calls.end(), recorder) == calls.end()) ADD_FAILURE() << "the recorder did not start";
  }
  void Open() {
    Form1->MenuItem5->Click();
    Pump(30);
  }

  // The six controls as the user sees them: shown or hidden, enabled or
  // not, and the path label's caption.
  static std::string Look() {
    auto one = [](TControl* c) {
      return c->Name + (c->Visible() ? " shown" : " hidden") + (c->Enabled() ? "" : " off");
    };
    return one(Form2->Image1) + ", " + one(Form2->BitBtn1) + ", " + one(Form2->BitBtn2) + ", " + one(Form2->Label1) +
           ", " + one(Form2->Label2) + " \"" + Form2->Label2->Caption() + "\", " + one(Form2->ProgressBar1);
  }
};

TEST_F(PlaybackTest, ShowsConvertedRecordingAfterStopAndIgnoresSecondOpening) {
  StartStation();
  AcceptSoundTest();
  TypeSession("1", "2", "305");
  StartRecording(base);
  Settle(base);
  WriteTone(base + ".ogg", 2);
  setenv("STUB_FFMPEG", "real", 1);
  {
    StdinFromNull no_terminal;
    Answer(mrYes);
    Answer(mrOk, password);
    Form1->BitBtn5->Click();
  }
  ASSERT_TRUE(FileExists(mp3));
  ASSERT_FALSE(FileExists(base + ".ogg"));
  ClearCalls();
  EXPECT_FALSE(Form2->Visible());

  Open();
  EXPECT_TRUE(Form2->Visible());
  EXPECT_EQ(Look(), "Image1 shown, BitBtn1 shown, BitBtn2 shown off, Label1 hidden, Label2 shown off \"" + mp3 +
                        "\", ProgressBar1 hidden");
  EXPECT_EQ(Calls(), std::vector<Call>{}) << "showing starts nothing";

  // Opened again while shown: the show handler does not run again, so the
  // vanished file goes unnoticed.
  ASSERT_EQ(unlink(mp3.c_str()), 0);
  Open();
  EXPECT_EQ(Look(), "Image1 shown, BitBtn1 shown, BitBtn2 shown off, Label1 hidden, Label2 shown off \"" + mp3 +
                        "\", ProgressBar1 hidden");
}

TEST_F(PlaybackTest, WithoutMp3OnlyTheNotRecordedLabelCentred) {
  RecordAndStop(base);
  ASSERT_FALSE(FileExists(mp3));
  Open();
  EXPECT_EQ(Look(),
            "Image1 hidden, BitBtn1 hidden off, BitBtn2 hidden off, Label1 shown, Label2 hidden off \"Адрес файла\", "
            "ProgressBar1 hidden");
  EXPECT_EQ(Form2->Label1->Caption(), "Потоковая запись \nне выполнялась...");
  TLabel* l = Form2->Label1;
  EXPECT_NEAR(l->Left() + l->Width() / 2.0, 160, 1);
  EXPECT_NEAR(l->Top() + l->Height() / 2.0, 120, 1);
  EXPECT_EQ(boxes.size(), 0u) << "no message";
}

// The window's whole life as a sequence of steps, each with what it starts
// and what the user then sees. The base path already ends in ".mp3", so the
// MP3 looked for and played has a second one.
TEST_F(PlaybackTest, StepsSetTheirControlsAndCarryTheRestOver) {
  base += ".mp3";
  mp3 = base + ".mp3";
  RecordAndStop(base);
  WriteFile(mp3, "only its name counts here");
  const std::string path = " \"" + mp3 + "\", ";
  const std::vector<Call> none, play = {{"cvlc", {mp3}}}, stop = {{"SIGTERM", {"cvlc"}}};
  struct Step {
    const char* what;
    std::function<void()> act;
    std::vector<Call> calls;
    std::string look;
    bool playing = false;  // the player started by the window runs
  };
  const std::vector<Step> steps = {
      {"show, file present", [&] { Open(); }, none,
       "Image1 shown, BitBtn1 shown, BitBtn2 shown off, Label1 hidden, Label2 shown off" + path + "ProgressBar1 hidden"},
      {"play", [] { Form2->BitBtn1->Click(); }, play,
       "Image1 shown, BitBtn1 shown off, BitBtn2 shown, Label1 hidden, Label2 shown off" + path + "ProgressBar1 shown",
       true},
      {"stop", [] { Form2->BitBtn2->Click(); }, stop,
       "Image1 shown, BitBtn1 shown, BitBtn2 shown off, Label1 hidden, Label2 shown off" + path + "ProgressBar1 hidden"},
      {"play again", [] { Form2->BitBtn1->Click(); }, play,
       "Image1 shown, BitBtn1 shown off, BitBtn2 shown, Label1 hidden, Label2 shown off" + path + "ProgressBar1 shown",
       true},
      {"closed while playing", [] { Form2->Close(); }, stop,
       "Image1 hidden, BitBtn1 hidden off, BitBtn2 hidden, Label1 hidden, Label2 hidden off \"\", ProgressBar1 hidden"},
      {"show, file present: both buttons on", [&] { Open(); }, none,
       "Image1 shown, BitBtn1 shown, BitBtn2 shown, Label1 hidden, Label2 shown off" + path + "ProgressBar1 hidden"},
      // No player runs: nothing to stop.
      {"closed", [] { Form2->Close(); }, none,
       "Image1 hidden, BitBtn1 hidden, BitBtn2 hidden, Label1 hidden, Label2 hidden off \"\", ProgressBar1 hidden"},
      {"show, file gone", [&] {
         unlink(mp3.c_str());
         Open();
       }, none,
       "Image1 hidden, BitBtn1 hidden, BitBtn2 hidden, Label1 shown, Label2 hidden off \"\", ProgressBar1 hidden"},
      {"closed again", [] { Form2->Close(); }, none,
       "Image1 hidden, BitBtn1 hidden, BitBtn2 hidden, Label1 hidden, Label2 hidden off \"\", ProgressBar1 hidden"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    ClearCalls();
    s.act();
    EXPECT_EQ(AwaitCalls(s.calls.size()), s.calls);
    EXPECT_EQ(Look(), s.look);
    EXPECT_EQ(ProcessRuns(StubPid("cvlc")), s.playing);
  }
  EXPECT_FALSE(Form2->Visible());
  EXPECT_EQ(boxes.size(), 0u);
}

TEST_F(PlaybackTest, PlayTakesThePathFromTheSaveDialogAtTheClick) {
  RecordAndStop(base);
  WriteFile(mp3, "");
  Open();
  // Left open while the next recording starts in the main window.
  TypeSession("2", "3", "306");
  StartRecording(home + "второй");
  Settle(home + "второй");
  ClearCalls();
  ASSERT_TRUE(Form2->Visible());
  EXPECT_EQ(Form2->Label2->Caption(), mp3);
  Form2->BitBtn1->Click();
  EXPECT_EQ(AwaitCalls(1), (std::vector<Call>{{"cvlc", {home + "второй.mp3"}}}));
}

TEST_F(PlaybackTest, AbandonedStartEmptiesThePathSoTheMp3IsNotFound) {
  RecordAndStop(base);
  WriteFile(mp3, "");
  Open();
  Form2->Close();
  TypeSession("2", "3", "306");
  Answer(mrNo);
  Form1->BitBtn4->Click();
  ASSERT_EQ(Form1->SaveDialog1->FileName, "");
  ASSERT_TRUE(Form1->MenuItem5->Enabled());
  Open();
  EXPECT_EQ(Look(), "Image1 hidden, BitBtn1 hidden, BitBtn2 hidden off, Label1 shown, Label2 hidden off \"\", "
                    "ProgressBar1 hidden");
  EXPECT_TRUE(FileExists(mp3));
}

TEST_F(PlaybackTest, ProgramEndWhileShownAndPlayingStopsThePlayer) {
  RecordAndStop(base);
  WriteFile(mp3, "");
  Open();
  Form2->BitBtn1->Click();
  AwaitCalls(1);
  ClearCalls();
  const pid_t player = StubPid("cvlc");
  EndProgram();
  EXPECT_EQ(Calls(), (std::vector<Call>{{"SIGTERM", {"cvlc"}}}));
  EXPECT_FALSE(ProcessRuns(player));
}

TEST_F(PlaybackTest, PlayerMissingShowsErrorAndEndsTheClick) {
  RecordAndStop(base);
  WriteFile(mp3, "");
  Open();
  TakeOffPath(bin, "cvlc");
  AnswerWith([](const ModalRequest&) { return ModalReply{mrOk, "", -1}; });
  Form2->BitBtn1->Click();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].kind, ModalKind::Error);
  EXPECT_EQ(boxes[0].text, "Executable not found: \"cvlc\".");
  EXPECT_EQ(Look(), "Image1 shown, BitBtn1 shown, BitBtn2 shown off, Label1 hidden, Label2 shown off \"" + mp3 +
                        "\", ProgressBar1 shown");
  Pump(50);
  EXPECT_EQ(Calls(), std::vector<Call>{});
}
