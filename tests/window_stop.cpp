// Stopping a recording: the guard, the reset of the main window, the entry
// chain it sets off, the recorder's stop and the MP3 conversion with its
// outcomes on real files.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>

#include "conversion.h"
#include "operator_texts.h"
#include "recording_files.h"
#include "station_fixture.h"
#include "window_state.h"

// From gdkx.h, whose Xlib names (None, Time) clash with the test's own.
extern "C" unsigned long gdk_x11_drawable_get_xid(GdkDrawable* drawable);

using namespace fixture;

namespace {

std::set<std::string> Entries(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

}  // namespace

class StopTest : public StationHelpers {
 protected:
  std::string name = "запись 1 'а' \"б\"; $HOME";  // blanks, quotes, a semicolon, a dollar sign
  std::string base;

  void SetUp() override {
    StationHelpers::SetUp();
    base = home + name;
  }

  // A recording under way after an accepted sound test, session 1 / 2 / 305.
  void Record() {
    StartStation();
    AcceptSoundTest();
    TypeSession("1", "2", "305");
    StartRecording(base);
    ASSERT_TRUE(Form1->BitBtn5->Enabled());
    Settle();
    ClearCalls();
    boxes.clear();
  }
  // The recorder of this recording has started.
  void Settle() {
    const Call recorder{"arecord", {"-f", "cd", base + ".ogg"}};
    const std::vector<Call> calls = Calls();
    if (std::find(calls.begin(), calls.end(), recorder) == calls.end()) ADD_FAILURE() << "the recorder did not start";
  }
  void StartAnswer(const std::string& cls, const std::string& pupil) {
    Type(Form1->Edit4, cls);
    Type(Form1->Edit1, pupil);
    Answer(mrYes);
    Form1->BitBtn2->Click();
    ASSERT_TRUE(Form1->Timer3->Enabled());
  }
  void FinishAnswer() {
    Answer(mrYes);
    Form1->BitBtn3->Click();
  }
  // Answer time and the ticks that go with it.
  void AnswerFor(int seconds) {
    now += seconds;
    for (int i = 0; i < seconds; ++i) Form1->Timer3->Tick();
  }
  void Stop() {
    Answer(mrYes);
    Answer(mrOk, password);
    Form1->BitBtn5->Click();
  }
  Call Conversion() const {
    return {"fly-term",
            {"-e", "ffmpeg", "-i", base + ".ogg", "-vn", "-ar", "44100", "-ac", "2", "-b:a", "192k", base + ".mp3"}};
  }
  Call Converter() const {
    Call c = Conversion();
    c.program = "ffmpeg";
    c.args.erase(c.args.begin(), c.args.begin() + 2);
    return c;
  }
};

struct Refusal {
  const char* name;
  std::vector<std::pair<int, std::string>> answers;  // result, typed text
  std::vector<Box> shown;
};

std::ostream& operator<<(std::ostream& os, const Refusal& r) { return os << r.name; }

class RefusedStop : public StopTest, public ::testing::WithParamInterface<Refusal> {};

// A refused stop during an answer: nothing changes, nothing typed is held,
// and the recording and the answer go on.
TEST_P(RefusedStop, LeavesEverythingRunning) {
  const Refusal& r = GetParam();
  Record();
  StartAnswer("10", "Иванов");
  AnswerFor(20);
  boxes.clear();
  const std::string path_label = Form1->Label16->Caption();
  const int protocol_lines = Form1->Memo1->Lines.Count();
  const WindowState before = Snapshot();
  for (const auto& [result, text] : r.answers) Reply(result, text);
  Form1->BitBtn5->Click();
  EXPECT_EQ(Changes(before, Snapshot()), WindowState{});
  EXPECT_EQ(boxes.size(), r.answers.size());
  EXPECT_EQ(BoxesFrom(), r.shown);
  EXPECT_EQ(password_at_box, std::vector<std::string>(r.shown.size(), ""));
  EXPECT_EQ(Password, "");
  EXPECT_TRUE(Form1->Timer1->Enabled()) << "the recording goes on";
  EXPECT_TRUE(Form1->BitBtn5->Enabled());
  EXPECT_EQ(Form1->Label16->Caption(), path_label);
  EXPECT_EQ(Form1->Memo1->Lines.Count(), protocol_lines);
  EXPECT_EQ(Calls(), std::vector<Call>{}) << "the recorder was not stopped";

  // The recording clock and the answer go on.
  now += 5;
  Form1->Timer1->Tick();
  EXPECT_EQ(Form1->Label1->Caption(), "00:00:25");
  Form1->Timer3->Tick();
  EXPECT_EQ(Count, 21);
  EXPECT_EQ(Form1->Label12->Caption(), "00:21");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedStop,
    ::testing::Values(Refusal{"No", {{mrNo, ""}}, {Question(kStopQuestion)}},
                      Refusal{"CancelAtThePassword",
                              {{mrYes, ""}, {mrCancel, ""}},
                              {Question(kStopQuestion), Prompt(kStopPrompt)}},
                      Refusal{"WrongPassword",
                              {{mrYes, ""}, {mrOk, "70317030"}, {mrOk, ""}},
                              {Question(kStopQuestion), Prompt(kStopPrompt), WrongPasswordMessage()}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StopTest, StopDuringAnswerResetsWindowWithoutPupilEntry) {
  Record();
  now += 30;
  Form1->Timer1->Tick();
  StartAnswer("10", "Иванов");
  AnswerFor(20);
  Form1->Timer1->Tick();
  Form1->SaveDialog1->InitialDir = root + "/elsewhere/";
  Form1->BitBtn5->SetFocus();
  const int lines = Form1->Memo1->Lines.Count();
  const WindowState before = Snapshot();
  ASSERT_EQ(before.at("Label1.Caption"), "00:00:50");
  ASSERT_EQ(before.at("Percent"), "98");
  ASSERT_EQ(before.at("Label10.Caption"), "Время окончания ответа: ");

  Stop();

  const WindowState expected = {
      {"Count", "0"},
      {"People", "0"},
      {"Percent", "100"},
      {"Timer1.Enabled", "false"},
      {"Timer3.Enabled", "false"},
      {"Label1.Caption", "00:00:00"},
      {"Label1.Enabled", "false"},
      {"BitBtn5.Enabled", "false"},
      {"BitBtn3.Enabled", "false"},
      {"Edit1.Text", ""},
      {"Edit2.Text", ""},
      {"Edit2.Enabled", "true"},
      {"Edit3.Text", ""},
      {"Edit4.Text", ""},
      {"Edit5.Text", ""},
      {"Label16.Enabled", "false"},
      {"MenuItem5.Enabled", "true"},
      {"MenuItem3.Enabled", "true"},
      {"ProgressBar1.Visible", "false"},
      {"ProgressBar3.Position", "100"},
      {"Label12.Caption", "00:00"},
      {"Label12.Enabled", "false"},
      {"Label15.Caption", "100%"},
      {"Label15.Enabled", "false"},
      {"Label9.Caption", "Время начала ответа:"},
      {"Label10.Caption", "Время окончания ответа:"},
      {"Label11.Caption", "Длительность ответа:"},
      {"SaveDialog1.InitialDir", home},
      {"Focus", "Edit2"},
  };
  EXPECT_EQ(Changes(before, Snapshot()), expected);
  // Left alone, and so as the state after a stop asks: off, hidden, kept.
  for (TControl* c : std::initializer_list<TControl*>{Form1->BitBtn1, Form1->BitBtn2, Form1->BitBtn4, Form1->Edit1,
                                                      Form1->Edit3, Form1->Edit4, Form1->Edit5}) {
    EXPECT_FALSE(c->Enabled()) << c->Name;
  }
  EXPECT_FALSE(Form1->Image2->Visible());
  EXPECT_EQ(Form1->SaveDialog1->FileName, base);
  EXPECT_EQ(Form1->Label16->Caption(), "Адрес = " + base + ".ogg");
  EXPECT_EQ(Form1->Memo1->Lines.Count(), lines) << "the ended answer got an entry";
  EXPECT_EQ(Calls(), (std::vector<Call>{{"SIGTERM", {"arecord"}}, Conversion(), Converter()}));

  // The next recording numbers its pupils from 1 again, after the old lines.
  TypeSession("2", "3", "306");
  StartRecording(base + " 2");
  StartAnswer("11", "Сидоров");
  FinishAnswer();
  const std::vector<std::string> next = LinesFrom(lines);
  ASSERT_EQ(next.size(), 7u);
  EXPECT_EQ(next[1], "2 СМЕНА | 3 ПОТОК | 306 КАБИНЕТ");
  EXPECT_EQ(next[3], "1) Сидоров | 11 класс");
}

// The stop waits for the conversion without serving the window, so the
// answered prompt must be off the screen before the conversion starts.
TEST_F(StopTest, AnsweredPromptIsOffTheScreenWhileTheConversionRuns) {
  Record();
  WriteTone(base + ".ogg", 1);
  // A converter that names this station's windows on the X server. The
  // look is tried again while it finds none: the display is shared with
  // other tests, whose windows may go in the middle of a search. Only the
  // windows of this station's client leader count: on a busy machine a test
  // that has just ended can still have windows up under the pid that this
  // one now has.
  char hex[32];
  snprintf(hex, sizeof hex, "0x%lx", gdk_x11_drawable_get_xid(gdk_display_get_default_group(gdk_display_get_default())));
  const std::string leader = hex;
  const std::string seen = root + "/windows-seen";
  const std::string terminal = bin + "/fly-term";
  ASSERT_EQ(unlink(terminal.c_str()), 0);
  WriteFile(terminal, "#!/bin/sh\n"
                      "for try in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do\n"
                      "  ids=$(/usr/bin/xdotool search --pid \"$PPID\" . 2>/dev/null)\n"
                      "  [ -n \"$ids\" ] && break\n"
                      "  /bin/sleep 0.2\n"
                      "done\n"
                      "for id in $ids; do\n"
                      "  /usr/bin/xprop -id \"$id\" WM_CLIENT_LEADER 2>/dev/null | /bin/grep -q '# " + leader + "$' &&\n"
                      "    /usr/bin/xdotool getwindowname \"$id\"\n"
                      "done >\"" + seen + "\"\n");
  ASSERT_EQ(chmod(terminal.c_str(), 0755), 0);
  Answer(mrYes);
  AnswerWith([this](const ModalRequest& request) {
    EXPECT_EQ(request.kind, ModalKind::Password);
    return ModalReply{mrOk, password, 300};  // the real prompt, answered as typed
  });
  Form1->BitBtn5->Click();
  EXPECT_FALSE(Form1->BitBtn5->Enabled()) << "the stop did not go through";
  const std::string names = ReadFile(seen);
  EXPECT_NE(names.find(Form1->Caption()), std::string::npos) << "the look did not find the main window: " << names;
  EXPECT_EQ(names.find(kPasswordCaption), std::string::npos) << "the prompt was still up during the conversion";
}

TEST_F(StopTest, StopBetweenAnswersTurnsNameFieldOffThroughClass) {
  Record();
  StartAnswer("10", "Иванов");
  AnswerFor(65);
  FinishAnswer();
  Type(Form1->Edit1, "Петров");
  Form1->Edit1->SetFocus();
  ASSERT_TRUE(Form1->Image2->Visible());
  ASSERT_TRUE(Form1->BitBtn2->Enabled());
  const WindowState before = Snapshot();

  Stop();

  const WindowState expected = {
      {"People", "0"},
      {"Timer1.Enabled", "false"},
      {"Label1.Enabled", "false"},
      {"BitBtn5.Enabled", "false"},
      {"BitBtn2.Enabled", "false"},
      {"Edit1.Text", ""},
      {"Edit1.Enabled", "false"},
      {"Edit2.Text", ""},
      {"Edit2.Enabled", "true"},
      {"Edit3.Text", ""},
      {"Edit4.Text", ""},
      {"Edit4.Enabled", "false"},
      {"Edit5.Text", ""},
      {"Label16.Enabled", "false"},
      {"MenuItem5.Enabled", "true"},
      {"MenuItem3.Enabled", "true"},
      {"ProgressBar1.Visible", "false"},
      {"Image2.Visible", "false"},
      {"Label9.Caption", "Время начала ответа:"},
      {"Label10.Caption", "Время окончания ответа:"},
      {"Label11.Caption", "Длительность ответа:"},
      {"Focus", "Edit2"},
  };
  EXPECT_EQ(Changes(before, Snapshot()), expected);
}

// The stop never switches the name field itself: with the class already
// empty nothing runs the class rule, and the name field stays as it was.
TEST_F(StopTest, ClassAlreadyEmptyLeavesNameFieldAsItWas) {
  Record();
  Type(Form1->Edit4, "10");
  Type(Form1->Edit1, "Петров");
  Backspace(Form1->Edit4);
  Backspace(Form1->Edit4);
  ASSERT_FALSE(Form1->Edit1->Enabled());
  ASSERT_TRUE(Form1->BitBtn2->Enabled());  // kept by the chain
  Answer(mrYes);
  Form1->BitBtn2->Click();
  FinishAnswer();
  ASSERT_EQ(Form1->Edit4->Text(), "");
  ASSERT_TRUE(Form1->Edit1->Enabled());

  Stop();

  EXPECT_TRUE(Form1->Edit1->Enabled());
  EXPECT_FALSE(Form1->Edit4->Enabled());
  EXPECT_FALSE(Form1->BitBtn2->Enabled());
  EXPECT_TRUE(Form1->Edit2->Focused());
}

TEST_F(StopTest, TimeOutWhileStopQuestionIsOpenWritesItsEntryOnly) {
  Record();
  StartAnswer("10", "Иванов");
  const int lines = Form1->Memo1->Lines.Count();
  boxes.clear();
  AnswerWith([this](const ModalRequest&) {
    now += 900;
    for (int i = 0; i < 900; ++i) Form1->Timer3->Tick();
    return ModalReply{mrYes, "", -1};
  });
  Answer(mrOk);  // the time-out message
  Answer(mrOk, password);
  Form1->BitBtn5->Click();

  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].text, kStopQuestion);
  EXPECT_EQ(boxes[1].text, kTimeOut);
  EXPECT_EQ(boxes[2].text, kStopPrompt);
  EXPECT_EQ(LinesFrom(lines), (std::vector<std::string>{"------------------------------------",
                                                         "1) Иванов | 10 класс", "Время начала ответа: 09:05:03",
                                                         "Время окончания ответа: 09:20:03",
                                                         "Длительность ответа: 00:15:00"}));
  // The stop went on as usual.
  EXPECT_FALSE(Form1->Timer1->Enabled());
  EXPECT_FALSE(Form1->Timer3->Enabled());
  EXPECT_FALSE(Form1->Edit1->Enabled());
  EXPECT_EQ(Form1->Edit4->Text(), "");
  EXPECT_TRUE(Form1->Edit2->Focused());
  EXPECT_EQ(People, 0u);
  ASSERT_FALSE(Calls().empty());
  EXPECT_EQ(Calls()[0], (Call{"SIGTERM", {"arecord"}}));
}

// Conversion outcomes, on real files: the recording is a real WAV under the
// ".ogg" name, as the recorder leaves it, or the parts it split it into.

struct Outcome {
  const char* what;
  enum Converter { kStub, kRealFfmpeg, kNoFfmpeg, kNoFlyTerm } converter;
  double written_seconds;  // what a stand-in ffmpeg writes; 0: none
  bool stale_mp3;          // an MP3 of the same name from earlier
  bool converted;
  std::vector<double> recorded = {3};  // seconds in each part; none: no file
  bool split = false;                  // as parts "-01", "-02", ...
  std::uintmax_t cut = 0;              // bytes the stand-in's MP3 lacks at its end, exit 0 all the same
  bool whole_seconds = false;          // the MP3's time kept in whole seconds, as ext2/FAT do
  enum Said { kNothing, kMissing, kEmpty } said = kNothing;
  double claimed = -1;                 // seconds the recording's header claims; negative: what it holds
};

void PrintTo(const Outcome& o, std::ostream* os) { *os << o.what; }

class ConversionTest : public StopTest, public ::testing::WithParamInterface<Outcome> {
 protected:
  std::vector<std::string> Parts(const Outcome& o) const {
    if (!o.split) return o.recorded.empty() ? std::vector<std::string>{} : std::vector<std::string>{base + ".ogg"};
    std::vector<std::string> parts;
    for (size_t i = 1; i <= o.recorded.size(); ++i) parts.push_back(base + (i < 10 ? "-0" : "-") + std::to_string(i) + ".ogg");
    return parts;
  }
  // The parts go in whole, in order, through the concat filter. Written
  // out for the three parts of the split rows.
  Call ConversionOf(const std::vector<std::string>& parts) const {
    if (parts.size() == 1 && parts[0] == base + ".ogg") return Conversion();
    EXPECT_EQ(parts.size(), 3u) << "no literal for this many parts";
    return {"fly-term",
            {"-e", "ffmpeg", "-i", base + "-01.ogg", "-i", base + "-02.ogg", "-i", base + "-03.ogg", "-filter_complex",
             "[0:a][1:a][2:a]concat=n=3:v=0:a=1", "-vn", "-ar", "44100", "-ac", "2", "-b:a", "192k", base + ".mp3"}};
  }
};

TEST_P(ConversionTest, RemovesRecordingOnlyWhenThisConversionWroteItInFull) {
  const Outcome& o = GetParam();
  const std::string recording = base + ".ogg", converted = base + ".mp3";
  Record();
  std::filesystem::remove(recording);
  const std::vector<std::string> parts = Parts(o);
  double total = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    WriteTone(parts[i], o.recorded[i]);
    total += o.recorded[i];
  }
  if (o.claimed >= 0) ClaimDataBytes(parts[0], static_cast<uint32_t>(o.claimed * 44100) * 4);
  if (o.stale_mp3) {
    WriteTone(converted, 3, true);
    MakeOld(converted);
  }
  const auto stale_time = o.stale_mp3 ? std::filesystem::last_write_time(converted)
                                      : std::filesystem::file_time_type{};
  switch (o.converter) {
    case Outcome::kRealFfmpeg:
      setenv("STUB_FFMPEG", "real", 1);
      break;
    case Outcome::kNoFfmpeg:
      TakeOffPath(bin, "ffmpeg");
      break;
    case Outcome::kNoFlyTerm:
      TakeOffPath(bin, "fly-term");
      break;
    case Outcome::kStub:
      if (o.written_seconds > 0) {
        const std::string made = root + "/made.mp3";
        WriteTone(made, o.written_seconds, true);
        if (o.cut) CutTail(made, o.cut);
        // Logs as the stub does, then writes its MP3 at once.
        ReplaceProgram(bin, "ffmpeg",
                       "#!/bin/sh\n{ printf '%s\\0' ffmpeg \"$@\"; printf '\\036'; } >>\"$STUB_LOG\"\n"
                       "for last; do :; done\n/bin/cp \"" + made + "\" \"$last\"\n" +
                       (o.whole_seconds ? "/usr/bin/touch -d \"@$(/usr/bin/date +%s)\" \"$last\"\n" : ""));
      }
      break;
  }
  {
    StdinFromNull no_terminal;
    Answer(mrYes);
    Answer(mrOk, password);
    if (o.said != Outcome::kNothing) Answer(mrOk);
    Form1->BitBtn5->Click();
  }

  std::vector<Call> expected = {{"SIGTERM", {"arecord"}}};
  const bool converting = o.said == Outcome::kNothing;
  if (converting && o.converter != Outcome::kNoFlyTerm) expected.push_back(ConversionOf(parts));
  if (converting && o.converter != Outcome::kNoFlyTerm && o.converter != Outcome::kNoFfmpeg) {
    Call c = ConversionOf(parts);
    c.program = "ffmpeg";
    c.args.erase(c.args.begin(), c.args.begin() + 2);
    expected.push_back(c);
  }
  if (o.converted) expected.push_back({"rm", parts});
  EXPECT_EQ(Calls(), expected);

  for (const auto& part : parts) EXPECT_EQ(FileExists(part), !o.converted) << part;
  if (o.converted) {
    EXPECT_EQ(Entries(home), std::set<std::string>{name + ".mp3"});
    EXPECT_NEAR(MP3Seconds(converted), total, 0.03);
    EXPECT_EQ(Form1->Label16->Caption(), "Адрес = " + base + ".mp3 (конвертирован!)");
  } else {
    EXPECT_EQ(Form1->Label16->Caption(), "Адрес = " + base + ".ogg");
  }
  if (o.stale_mp3) {
    EXPECT_EQ(std::filesystem::last_write_time(converted), stale_time) << "ffmpeg overwrote it";
  }
  EXPECT_FALSE(Form1->Label16->Enabled());
  // Only a missing or empty recording is said; a failed conversion keeps
  // the recording silently. The stop completes either way.
  std::vector<std::string> said;
  for (size_t i = 2; i < boxes.size(); ++i) said.push_back(boxes[i].text);
  switch (o.said) {
    case Outcome::kNothing:
      EXPECT_EQ(said, std::vector<std::string>{});
      break;
    case Outcome::kMissing:
      EXPECT_EQ(said, std::vector<std::string>{"Запись не сохранена: файл " + recording + " не найден."});
      break;
    case Outcome::kEmpty:
      EXPECT_EQ(said, std::vector<std::string>{"Запись пуста: в файл " + recording + " ничего не записано."});
      break;
  }
  EXPECT_TRUE(Form1->Edit2->Focused());
  EXPECT_TRUE(Form1->MenuItem5->Enabled());
  EXPECT_EQ(Form1->SaveDialog1->FileName, base);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, ConversionTest,
    ::testing::Values(Outcome{"real ffmpeg converts", Outcome::kRealFfmpeg, 0, false, true},
                      Outcome{"quick converter writes it whole", Outcome::kStub, 3, false, true},
                      Outcome{"stale MP3 that ffmpeg will not overwrite", Outcome::kRealFfmpeg, 0, true, false},
                      Outcome{"closed part-way after one second", Outcome::kStub, 1, false, false},
                      Outcome{"converter writes nothing", Outcome::kStub, 0, false, false},
                      Outcome{"no ffmpeg", Outcome::kNoFfmpeg, 0, false, false},
                      Outcome{"no fly-term", Outcome::kNoFlyTerm, 0, false, false},
                      Outcome{"MP3 two seconds short, exit 0", Outcome::kStub, 3, false, false, {3}, false,
                              2 * kMP3Second},
                      Outcome{"MP3 short by less than a frame, exit 0", Outcome::kStub, 3, false, false, {3}, false,
                              300},
                      Outcome{"whole-second file times", Outcome::kStub, 3, false, true, {3}, false, 0, true},
                      Outcome{"parts converted whole and in order", Outcome::kRealFfmpeg, 0, false, true,
                              {1.5, 1, 0.5}, true},
                      Outcome{"parts, MP3 only as long as the first", Outcome::kStub, 1.5, false, false,
                              {1.5, 1, 0.5}, true},
                      Outcome{"no recording at all", Outcome::kRealFfmpeg, 0, false, false, {}, false, 0, false,
                              Outcome::kMissing},
                      Outcome{"recording of its header only", Outcome::kRealFfmpeg, 0, false, false, {0}, false, 0,
                              false, Outcome::kEmpty},
                      // ffmpeg stops where such a header ends: the MP3 is short and the recording stays.
                      Outcome{"header claims a second of three", Outcome::kRealFfmpeg, 0, false, false, {3}, false, 0,
                              false, Outcome::kNothing, 1},
                      Outcome{"header claims nothing, sound after it", Outcome::kRealFfmpeg, 0, false, true, {3},
                              false, 0, false, Outcome::kNothing, 0}),
    [](const auto& info) {
      std::string n;
      for (char c : std::string(info.param.what)) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return n;
    });

// A recorder that ends by itself while the recording is on (killed, or
// failing on a full disk) is reported at once; the window stays as it is,
// and the stop converts what was written.
TEST_F(StopTest, RecorderThatEndsByItselfIsReportedAndTheStopStillConverts) {
  struct Row {
    int signal;
    std::string how;
  };
  const Row rows[] = {{SIGKILL, "по сигналу 9"}, {SIGUSR1, "код завершения 1"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.how);
    Record();
    const std::string recording = base + ".ogg";
    WriteTone(recording, 3);  // what it wrote before it ended
    const WindowState before = Snapshot();
    const pid_t recorder = StubPid("arecord");
    ASSERT_TRUE(ProcessRuns(recorder));
    std::string told;
    WindowState while_told;
    AnswerWith([&](const ModalRequest& request) {
      EXPECT_EQ(request.kind, ModalKind::Message);
      told = request.text;
      while_told = Snapshot();
      return ModalReply{mrOk, "", -1};
    });
    kill(recorder, row.signal);
    gint64 until = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    while (told.empty() && g_get_monotonic_time() < until) Pump(20);
    EXPECT_EQ(told, RecordingBrokeOff(row.how, recording));
    EXPECT_EQ(Changes(before, while_told), WindowState{});
    Pump(1100);  // the clock ticks on
    EXPECT_TRUE(Form1->Timer1->Enabled());
    EXPECT_TRUE(Form1->BitBtn5->Enabled());
    EXPECT_EQ(boxes.size(), 1u) << "told once";

    setenv("STUB_FFMPEG", "real", 1);
    ClearCalls();
    {
      StdinFromNull no_terminal;
      Stop();
    }
    unsetenv("STUB_FFMPEG");
    EXPECT_EQ(Calls(), (std::vector<Call>{Conversion(), Converter(), {"rm", {recording}}}))
        << "nothing left to stop";
    EXPECT_FALSE(FileExists(recording));
    EXPECT_NEAR(MP3Seconds(base + ".mp3"), 3, 0.1);
    EXPECT_EQ(Form1->Label16->Caption(), "Адрес = " + base + ".mp3 (конвертирован!)");
    EndProgram();
    unlink((base + ".mp3").c_str());
    boxes.clear();
  }
}

// Stopped by the stop itself: no message.
TEST_F(StopTest, RecorderStoppedByTheStopIsNotReported) {
  Record();
  const pid_t recorder = StubPid("arecord");
  Stop();
  EXPECT_FALSE(ProcessRuns(recorder));
  Pump(200);
  EXPECT_EQ(boxes.size(), 2u) << "the question and the prompt only";
}
