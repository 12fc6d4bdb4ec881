// Pupils' answers: start, finish, the answer timer and its time-out.
#include "operator_texts.h"
#include "station_fixture.h"
#include "window_state.h"

using namespace fixture;

namespace {

// First line of every pupil entry in the protocol, as `PupilEntry` builds it.
const char* const kSeparator = "------------------------------------";

// Directory of this source file, cut from `__FILE__` at its last '/', so the protocol fixture is
// found next to the tests whatever the working directory.
std::string SourceDir() {
  std::string file = __FILE__;
  return file.substr(0, file.find_last_of('/'));
}

}  // namespace

class Answers : public StationHelpers {
 protected:
  // A recording of shift 1, stream 2, room 305 started at 09:05:03.
  void SetUpRecording() {
    StartStation();
    AcceptSoundTest();
    TypeSession("1", "2", "305");
    StartRecording(home + "rec");
    // A running recording clock is the precondition every answer test relies on.
    ASSERT_TRUE(Form1->Timer1->Enabled());
    ClearCalls();
  }

  void EnterPupil(const std::string& klass, const std::string& name) {
    while (!Form1->Edit4->Text().empty()) Backspace(Form1->Edit4);
    // The class is typed before the name because Edit1 only becomes enabled once Edit4 holds
    // enough text. The loop above empties Edit4 key by key, since a finish leaves the class in
    // place.
    Type(Form1->Edit4, klass);
    Type(Form1->Edit1, name);
  }

  void StartAnswer() {
    // The reply must be queued before the click, because the confirmation is modal and opens
    // inside the click handler.
    Answer(lcl::mrYes);
    Form1->BitBtn2->Click();
    ASSERT_TRUE(Form1->Timer3->Enabled());
  }

  void FinishAnswer() {
    Answer(lcl::mrYes);
    Form1->BitBtn3->Click();
  }

  // One second of the answer timer with the clock keeping pace.
  void Tick() {
    ASSERT_TRUE(Form1->Timer3->Enabled()) << "the timer is off";
    // The clock moves before the tick, so the handler reads a time one second later, as it would
    // in real time.
    ++now;
    Form1->Timer3->Tick();
  }
  void Ticks(int n) {
    for (int i = 0; i < n; ++i) Tick();
  }

  // Time passing with every running timer ticking once a second.
  void Elapse(int seconds) {
    // Each simulated second advances the clock once, then ticks the recording timer before the
    // answer timer, skipping whichever is off.
    for (int i = 0; i < seconds; ++i) {
      ++now;
      if (Form1->Timer1->Enabled()) Form1->Timer1->Tick();
      if (Form1->Timer3->Enabled()) Form1->Timer3->Tick();
    }
  }

  // The five protocol lines one finished answer adds, in order: separator, numbered name with
  // class, start, end, duration.
  static std::vector<std::string> PupilEntry(const std::string& line, const std::string& from, const std::string& to,
                                             const std::string& duration) {
    return {kSeparator, line, "Время начала ответа: " + from, "Время окончания ответа: " + to,
            "Длительность ответа: " + duration};
  }
};

TEST_F(Answers, StartCountsThePupilAndRunsTheTimer) {
  SetUpRecording();
  EnterPupil("9А", "Фамилия Имя");
  // The snapshot is taken after the pupil is entered, so the diff holds only what the start
  // changed.
  const WindowState before = Snapshot();
  size_t first = boxes.size();
  StartAnswer();
  ASSERT_EQ(boxes.size(), first + 1);
  EXPECT_EQ(boxes[first].kind, ModalKind::Confirmation);
  EXPECT_EQ(boxes[first].text, "Вы уверены, что готовы начать беседу?");
  // The start time comes from the clock `SetUpRecording` left at 09:05:03. `People` already counts
  // the pupil at the start, not at the finish.
  EXPECT_EQ(Changes(before, Snapshot()), (WindowState{{"BitBtn2.Enabled", "false"},
                                                       {"BitBtn3.Enabled", "true"},
                                                       {"Edit1.Enabled", "false"},
                                                       {"Edit4.Enabled", "false"},
                                                       {"Label9.Caption", "Время начала ответа: 09:05:03"},
                                                       {"Label10.Caption", "Время окончания ответа: "},
                                                       {"Label11.Caption", "Длительность ответа: "},
                                                       {"Label12.Enabled", "true"},
                                                       {"Label15.Enabled", "true"},
                                                       {"People", "1"},
                                                       {"Start_std", "09:05:03"},
                                                       {"Timer3.Enabled", "true"}}));
}

TEST_F(Answers, FinishWritesThePupilEntryAndReadiesTheNextPupil) {
  SetUpRecording();
  EnterPupil("9А", "Фамилия Имя");
  StartAnswer();
  Ticks(20);
  // The percentage falls by one every ninth tick, so 20 ticks give 100 - 20/9 = 98.
  ASSERT_EQ(Form1->Label15->Caption(), "98%");
  // This brings the answer to 303 seconds in total: 09:05:03 + 5:03 = 09:10:06, the end time
  // expected below.
  now += 5 * 60 + 3 - 20;
  // Focus is put elsewhere so the check can show that the finish moves it to Edit4.
  Form1->BitBtn5->SetFocus();
  const WindowState before = Snapshot();
  size_t first = boxes.size();
  FinishAnswer();
  ASSERT_EQ(boxes.size(), first + 1);
  EXPECT_EQ(boxes[first].text, "Вы уверены, что беседа завершена?");
  EXPECT_EQ(Changes(before, Snapshot()), (WindowState{{"BitBtn3.Enabled", "false"},
                                                       {"Count", "0"},
                                                       {"Edit1.Enabled", "true"},
                                                       {"Edit1.Text", ""},
                                                       {"Edit4.Enabled", "true"},
                                                       {"Focus", "Edit4"},
                                                       {"Image2.Visible", "true"},
                                                       {"Label10.Caption", "Время окончания ответа: 09:10:06"},
                                                       {"Label11.Caption", "Длительность ответа: 00:05:03"},
                                                       {"Label12.Caption", "00:00"},
                                                       {"Label12.Enabled", "false"},
                                                       {"Label15.Caption", "100%"},
                                                       {"Label15.Enabled", "false"},
                                                       {"Memo1.Lines", "8"},
                                                       {"Percent", "100"},
                                                       {"ProgressBar3.Position", "100"},
                                                       {"Timer3.Enabled", "false"}}));
  EXPECT_EQ(LinesFrom(3), PupilEntry("1) Фамилия Имя | 9А класс", "09:05:03", "09:10:06", "00:05:03"));

  // The class stays: a name alone enables the start again.
  EXPECT_FALSE(Form1->BitBtn2->Enabled());
  // Edit4 still holds "9А", so typing a name alone is enough to enable BitBtn2.
  Type(Form1->Edit1, "Б");
  EXPECT_TRUE(Form1->BitBtn2->Enabled());
  EXPECT_EQ(Form1->Edit4->Text(), "9А");
  // The next start hides the picture and empties the end and duration.
  StartAnswer();
  EXPECT_FALSE(Form1->Image2->Visible());
  EXPECT_EQ(Form1->Label10->Caption(), "Время окончания ответа: ");
  EXPECT_EQ(Form1->Label11->Caption(), "Длительность ответа: ");
  EXPECT_EQ(Form1->Label12->Caption(), "00:00");
  EXPECT_EQ(Form1->Label15->Caption(), "100%");
  EXPECT_EQ(Form1->ProgressBar3->Position(), 100);
}

TEST_F(Answers, NoToStartOrFinishChangesNothing) {
  SetUpRecording();
  EnterPupil("9А", "Фамилия Имя");
  const WindowState at_rest = Snapshot();
  Answer(lcl::mrNo);
  Form1->BitBtn2->Click();
  EXPECT_EQ(Changes(at_rest, Snapshot()), WindowState{});

  StartAnswer();
  Ticks(8);
  const WindowState running = Snapshot();
  Answer(lcl::mrNo);
  Form1->BitBtn3->Click();
  EXPECT_EQ(Changes(running, Snapshot()), WindowState{});
  // The answer runs on.
  Tick();
  EXPECT_EQ(Form1->Label12->Caption(), "00:09");
  EXPECT_EQ(Form1->ProgressBar3->Position(), 99);
  EXPECT_EQ(Form1->Label15->Caption(), "99%");
}

// One finish-time case: `h`, `m`, `s` set the clock at the start, `seconds` pass before the
// finish, and `end` and `duration` are the texts expected.
struct DurationCase {
  const char* name;
  int h, m, s;
  int seconds;
  const char* end;
  const char* duration;
};

// Lets gtest print a failing parameter by its case name.
std::ostream& operator<<(std::ostream& os, const DurationCase& c) { return os << c.name; }

class AnswerDuration : public Answers, public ::testing::WithParamInterface<DurationCase> {};

TEST_P(AnswerDuration, IsTheDifferenceOfTheTwoClockReadings) {
  const DurationCase& c = GetParam();
  SetUpRecording();
  EnterPupil("10", "Ия");
  SetTime(c.h, c.m, c.s);
  StartAnswer();
  now += c.seconds;
  FinishAnswer();
  EXPECT_EQ(Form1->Label11->Caption(), std::string("Длительность ответа: ") + c.duration);
  // In a five-line entry, the last two memo lines are the end and the duration.
  EXPECT_EQ(Form1->Memo1->Lines[Form1->Memo1->Lines.Count() - 2], std::string("Время окончания ответа: ") + c.end);
  EXPECT_EQ(Form1->Memo1->Lines[Form1->Memo1->Lines.Count() - 1], std::string("Длительность ответа: ") + c.duration);
}

// Each instance is named after its case. In PastMidnight, 23:59:50 + 20 s reads 00:00:10 while the
// duration is still 00:00:20, not negative.
INSTANTIATE_TEST_SUITE_P(Cases, AnswerDuration,
                         ::testing::Values(DurationCase{"SameSecond", 9, 5, 3, 0, "09:05:03", "00:00:00"},
                                           DurationCase{"FiveMinutes", 9, 5, 3, 303, "09:10:06", "00:05:03"},
                                           DurationCase{"PastMidnight", 23, 59, 50, 20, "00:00:10", "00:00:20"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Answers, StartLineIsReadAgainAndTheDurationCountsFromTheFirstReading) {
  SetUpRecording();
  EnterPupil("10", "Ия");
  // The second reading of the clock falls into the next second.
  lcl::testing::SetClock([this, reads = 0]() mutable { return now + (reads++ > 0 ? 1 : 0); });
  StartAnswer();
  // A plain clock is restored so the finish reads one consistent time.
  lcl::testing::SetClock([this] { return now; });
  // `Start_std` keeps the first reading, while the label and the entry show the second one.
  EXPECT_EQ(Start_std, "09:05:03");
  EXPECT_EQ(Form1->Label9->Caption(), "Время начала ответа: 09:05:04");
  now += 7;
  FinishAnswer();
  // The duration 00:00:07 runs from `Start_std` (09:05:03) to 09:05:10, not from the 09:05:04
  // shown as the start.
  EXPECT_EQ(LinesFrom(3), PupilEntry("1) Ия | 10 класс", "09:05:04", "09:05:10", "00:00:07"));
}

TEST_F(Answers, NumberedInTheOrderOfTheirStartsPastTheByte) {
  SetUpRecording();
  EnterPupil("10", "Аа");
  for (int n = 1; n <= 256; ++n) {
    // A finish empties the name but keeps the class, so only the name is typed again.
    if (n > 1) Type(Form1->Edit1, "Аа");
    StartAnswer();
    FinishAnswer();
    // The numbered name line is the fourth line from the end of the latest five-line entry.
    const int line = Form1->Memo1->Lines.Count() - 4;
    // Only the first numbers and those across 255 to 256 are checked.
    if (n <= 3 || n >= 255) {
      EXPECT_EQ(Form1->Memo1->Lines[line], std::to_string(n) + ") Аа | 10 класс");
    }
  }
  EXPECT_EQ(People, 256u);
}

// Expected display after tick `tick`: Label12's elapsed text, ProgressBar3's position and
// Label15's text.
struct TickRow {
  int tick;
  const char* elapsed;
  int bar;
  const char* percent;
};

TEST_F(Answers, EachTickShowsTheElapsedTimeAndStepsDownEveryNinth) {
  const std::vector<TickRow> rows = {
      {1, "00:01", 100, "100%"}, {9, "00:09", 99, "99%"},  {10, "00:10", 99, "99%"},  {18, "00:18", 98, "98%"},
      {59, "00:59", 94, "94%"},  {60, "01:00", 94, "94%"}, {69, "01:09", 93, "93%"},  {70, "01:10", 93, "93%"},
      {599, "09:59", 34, "34%"}, {600, "10:00", 34, "34%"}, {609, "10:09", 33, "33%"}, {610, "10:10", 33, "33%"},
      {891, "14:51", 1, "1%"},   {899, "14:59", 1, "1%"},   {900, "14:59", 0, "0%"},
  };
  SetUpRecording();
  EnterPupil("10", "Ия");
  StartAnswer();
  // The 900th tick is read while the time-out's message is open.
  TickRow at_message{900, "", -1, ""};
  std::string label12, label15;
  AnswerWith([&](const ModalRequest&) {
    label12 = Form1->Label12->Caption();
    label15 = Form1->Label15->Caption();
    at_message.bar = Form1->ProgressBar3->Position();
    return ModalReply{lcl::mrOk, "", -1};
  });
  size_t row = 0;
  for (int n = 1; n <= 900; ++n) {
    Tick();
    // Up to tick 899, `Count` equals the tick and `Percent` is 100 - n/9. For example, tick 891
    // gives 100 - 99 = 1.
    if (n < 900) {
      ASSERT_EQ(Count, n);
      ASSERT_EQ(Percent, 100 - n / 9) << n;
      ASSERT_EQ(Form1->ProgressBar3->Position(), Percent) << n;
    }
    if (row < rows.size() && rows[row].tick == n) {
      SCOPED_TRACE("tick " + std::to_string(n));
      if (n < 900) {
        EXPECT_EQ(Form1->Label12->Caption(), rows[row].elapsed);
        EXPECT_EQ(Form1->ProgressBar3->Position(), rows[row].bar);
        EXPECT_EQ(Form1->Label15->Caption(), rows[row].percent);
      } else {
        EXPECT_EQ(label12, rows[row].elapsed);
        EXPECT_EQ(at_message.bar, rows[row].bar);
        EXPECT_EQ(label15, rows[row].percent);
      }
      ++row;
    }
  }
  // Proves every row in the table was reached.
  EXPECT_EQ(row, rows.size());
}

TEST_F(Answers, TimeOutWritesTheEntryThenTellsTheOperatorThenResets) {
  SetUpRecording();
  EnterPupil("9А", "Фамилия Имя");
  StartAnswer();
  Form1->BitBtn5->SetFocus();
  Ticks(899);
  // Memo length before the time-out, so exactly the lines it writes can be read back.
  const int lines = Form1->Memo1->Lines.Count();
  WindowState at_message;
  std::vector<std::string> written;
  AnswerWith([&](const ModalRequest& request) {
    EXPECT_EQ(request.kind, ModalKind::Message);
    EXPECT_EQ(request.caption, "");
    EXPECT_EQ(request.text, kTimeOut);
    // The recording clock goes on under the message.
    ++now;
    Form1->Timer1->Tick();
    EXPECT_EQ(Form1->Label1->Caption(), "00:15:01");
    at_message = Snapshot();
    written = LinesFrom(lines);
    return ModalReply{lcl::mrOk, "", -1};
  });
  Tick();
  // The entry is already in the memo when the message opens. The end time is 09:05:03 + 900 s =
  // 09:20:03.
  EXPECT_EQ(written, PupilEntry("1) Фамилия Имя | 9А класс", "09:05:03", "09:20:03", "00:15:00"));
  // While the message is open the window shows the answer as it ended.
  EXPECT_EQ(at_message["Label12.Caption"], "14:59");
  EXPECT_EQ(at_message["ProgressBar3.Position"], "0");
  EXPECT_EQ(at_message["Label15.Caption"], "0%");
  EXPECT_EQ(at_message["Timer3.Enabled"], "false");
  EXPECT_EQ(at_message["Count"], "0");
  EXPECT_EQ(at_message["Edit1.Text"], "Фамилия Имя");

  // Unlike a finish, the time-out neither shows Image2 nor moves the focus.
  EXPECT_EQ(Changes(at_message, Snapshot()), (WindowState{{"BitBtn3.Enabled", "false"},
                                                           {"Edit1.Enabled", "true"},
                                                           {"Edit1.Text", ""},
                                                           {"Edit4.Enabled", "true"},
                                                           {"Label12.Caption", "00:00"},
                                                           {"Label12.Enabled", "false"},
                                                           {"Label15.Caption", "100%"},
                                                           {"Label15.Enabled", "false"},
                                                           {"Percent", "100"},
                                                           {"ProgressBar3.Position", "100"}}));
  EXPECT_FALSE(Form1->Image2->Visible());
  EXPECT_TRUE(Form1->BitBtn5->Focused()) << "the focus stays where it was";
  EXPECT_FALSE(Form1->BitBtn2->Enabled());
  EXPECT_EQ(Form1->Edit4->Text(), "9А");
  EXPECT_EQ(Form1->Memo1->Lines.Count(), lines + 5);
  Type(Form1->Edit1, "Я");
  EXPECT_TRUE(Form1->BitBtn2->Enabled());
}

// The parameter is the reply given to the finish question.
class FinishRace : public Answers, public ::testing::WithParamInterface<int> {};

TEST_P(FinishRace, TimeOutUnderTheFinishQuestionLeavesTheFinishNothingToDo) {
  SetUpRecording();
  EnterPupil("9А", "Фамилия Имя");
  StartAnswer();
  Ticks(890);
  Form1->BitBtn5->SetFocus();
  const int lines = Form1->Memo1->Lines.Count();
  WindowState after_time_out;
  AnswerWith([&](const ModalRequest& request) {
    EXPECT_EQ(request.text, "Вы уверены, что беседа завершена?");
    // The time-out fires while the finish question is still open.
    Ticks(10);  // the last of them is the 900th
    after_time_out = Snapshot();
    return ModalReply{GetParam(), "", -1};
  });
  // Reply for the time-out's message, which opens inside the finish question's callback.
  Answer(lcl::mrOk);  // the time-out's message
  Form1->BitBtn3->Click();
  // The time-out's message is the last box shown, so the finish raised nothing after it.
  ASSERT_EQ(boxes.back().text, kTimeOut);
  EXPECT_EQ(LinesFrom(lines), PupilEntry("1) Фамилия Имя | 9А класс", "09:05:03", "09:20:03", "00:15:00"));
  // Whether the answer is Yes or No, the finish changes nothing after the time-out has already
  // reset the answer.
  EXPECT_EQ(Changes(after_time_out, Snapshot()), WindowState{});
  EXPECT_FALSE(Form1->Image2->Visible());
  EXPECT_TRUE(Form1->BitBtn5->Focused());
  EXPECT_FALSE(Form1->Timer3->Enabled());
}

INSTANTIATE_TEST_SUITE_P(Answers, FinishRace, ::testing::Values(lcl::mrYes, lcl::mrNo));

TEST_F(Answers, AnswerAfterATimedOutOneCountsFromZero) {
  SetUpRecording();
  EnterPupil("9А", "Первый");
  StartAnswer();
  // Queued ahead of the ticks, for the message the 900th tick opens.
  Answer(lcl::mrOk);
  Ticks(900);
  ASSERT_FALSE(Form1->Timer3->Enabled());
  Type(Form1->Edit1, "Второй");
  StartAnswer();
  EXPECT_EQ(Count, 0);
  EXPECT_EQ(Percent, 100);
  EXPECT_EQ(Form1->ProgressBar3->Position(), 100);
  // Eight ticks give 8/9 = 0 steps, so the new answer still shows 100%.
  Ticks(8);
  EXPECT_EQ(Form1->Label15->Caption(), "100%");
  Tick();
  EXPECT_EQ(Form1->Label12->Caption(), "00:09");
  EXPECT_EQ(Form1->ProgressBar3->Position(), 99);
  EXPECT_EQ(Form1->Label15->Caption(), "99%");
  EXPECT_EQ(People, 2u);
}

// The report saved after two recordings must match the stored fixture line for line.
TEST_F(Answers, TwoRecordingsMakeOneProtocol) {
  SetUpRecording();
  SetTime(9, 6, 0);
  EnterPupil("9А", "Иванова Анна");
  StartAnswer();
  Elapse(270);
  FinishAnswer();

  SetTime(9, 11, 0);
  Type(Form1->Edit1, "Петров Пётр");
  StartAnswer();
  Answer(lcl::mrOk);  // the time-out's message
  Elapse(900);
  ASSERT_FALSE(Form1->Timer3->Enabled());

  SetTime(9, 27, 0);
  // A new class replaces the kept one, and the immediate finish records a zero-length answer.
  EnterPupil("10Б", "Сидоров-Ким Ли");
  StartAnswer();
  FinishAnswer();

  // An answer that the stop ends gets no entry.
  SetTime(9, 28, 0);
  Type(Form1->Edit1, "Кузнецов");
  StartAnswer();
  Elapse(120);
  // The stop's confirmation, then its text prompt answered with `password`. Stopping the recording
  // ends the running answer without writing an entry and resets `People`.
  Answer(lcl::mrYes);
  Answer(lcl::mrOk, password);
  Form1->BitBtn5->Click();
  ASSERT_FALSE(Form1->Timer1->Enabled());
  EXPECT_EQ(People, 0u);

  SetTime(9, 40, 0);
  Type(Form1->Edit2, "2");
  Type(Form1->Edit3, "1");
  Type(Form1->Edit5, "12");
  StartRecording(home + "rec2");
  SetTime(9, 41, 0);
  Type(Form1->Edit4, "11");
  Type(Form1->Edit1, "Орлов Олег");
  StartAnswer();
  Elapse(599);
  FinishAnswer();

  // The save prompt gets the path without an extension; the file read back is `report.txt`.
  Answer(lcl::mrOk, home + "report");
  Form1->MenuItem2->Click();
  EXPECT_EQ(ReadFile(home + "report.txt"), ReadFile(SourceDir() + "/fixtures/two_recordings_protocol.txt"));
}
