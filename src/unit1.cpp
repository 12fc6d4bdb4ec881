/*
 * Main window of the recording station. It runs a ten-second sound test with arecord and aplay,
 * and a recording session that is started and stopped behind the technician password. It also
 * times pupil answers up to 900 Timer3 ticks each and keeps a protocol in Memo1 that can be saved
 * as text. Buttons and edits unlock one another in a fixed chain, so each step becomes reachable
 * only after the one before. Count is shared by Timer2 (the test) and Timer3 (an answer), and each
 * path sets it back to 0. Stopping the recording stops arecord, converts the file or its parts to
 * MP3 under fly-term, and deletes them only once the MP3 is complete.
 */
#include "unit1.h"

#include <string.h>
#include <sys/wait.h>
#include <time.h>

#include "conversion.h"
#include "password.h"
#include "unit2.h"

TForm1* Form1 = nullptr;

// Non-null only inside LaunchProgram, from creating the TProcess until deleting it.
TProcess* SoundProcess = nullptr;
// Tick counter shared by the sound test (Timer2) and the answer timer (Timer3); each path sets it
// back to 0 when it ends.
uint16_t Count = 0;
// Number of pupils in the current recording. It rises as each answer starts, numbers the protocol
// entries, and the stop sets it back to 0.
unsigned People = 0;
// Percent shown in Label15 for the answer in progress, falling by one from 100 every ninth Timer3
// tick.
uint8_t Percent = 100;
// Clock text (HH:MM:SS) taken when the recording started; Timer1 subtracts it from the current
// time on every tick.
std::string Start;
// Clock text taken when the current answer started; the answer's duration is measured from it.
std::string Start_std;
// Holds the typed password only between InputQuery and CheckTechnicianPassword, which empties it;
// it is also zeroed before each prompt.
std::string Password;

const char* const kWebSite = "https://orni7.example.org";
const char* const kSupportMail = "support@orni7.example.org";

// The file whose presence marks Astra Linux; tests point it elsewhere.
std::string AstraVersionFile = "/etc/astra_version";

namespace {

const char* const kSeparator = "------------------------------------";
const char* const kHintRecording = "Тестовая запись длится 10 секунд. Говорите...";
const char* const kHintListening = "Прослушивание тестовой записи...";

// The test recording sits in the user directory and is deleted after every test, whether accepted
// or not.
std::string TestFile() { return GetUserDir() + "test.ogg"; }

bool Confirm(const std::string& question) {
  return MessageDlg(question, mtConfirmation, mbYes | mbNo, 0) == mrYes;
}

// Replacing an earlier recording is never the answer Enter gives.
bool ConfirmReplace(const std::string& file) {
  return MessageDlg("Файл " + file + " уже существует. Заменить его?", mtConfirmation, mbYes | mbNo, 0, mbNo) == mrYes;
}

}  // namespace

// Returns a handle that shares the child, so it stays valid after the TProcess is deleted. If the
// start fails, the TProcess is deleted and the exception passed on; SoundProcess is null on return
// either way.
TChildProcess LaunchProgram(const std::string& program, const std::vector<std::string>& arguments) {
  SoundProcess = new TProcess();
  try {
    SoundProcess->Executable = program;
    for (const auto& argument : arguments) SoundProcess->Parameters.push_back(argument);
    SoundProcess->Options = poUsePipes;
    SoundProcess->Execute();
  } catch (...) {
    delete SoundProcess;
    SoundProcess = nullptr;
    throw;
  }
  TChildProcess started = SoundProcess->Child;
  delete SoundProcess;
  SoundProcess = nullptr;
  return started;
}

// The program runs with the station's own streams, and the window is held until it exits.
void RunAndWait(const std::string& program, const std::vector<std::string>& arguments) {
  RunProgramAndWait(program, arguments);
}

// Each handler is registered under its name in the design file, and each widget field is bound to
// its id, all before ConnectHandlers.
TForm1::TForm1() : TForm("/zembolt/unit1.ui") {
  On("FormCreate", [this](TObject* s) { FormCreate(s); });
  OnClose("FormClose", [this](TObject* s, TCloseAction& a) { FormClose(s, a); });
  On("BitBtn1Click", [this](TObject* s) { BitBtn1Click(s); });
  On("BitBtn2Click", [this](TObject* s) { BitBtn2Click(s); });
  On("BitBtn3Click", [this](TObject* s) { BitBtn3Click(s); });
  On("BitBtn4Click", [this](TObject* s) { BitBtn4Click(s); });
  On("BitBtn5Click", [this](TObject* s) { BitBtn5Click(s); });
  On("Edit1Change", [this](TObject* s) { Edit1Change(s); });
  On("Edit2Change", [this](TObject* s) { Edit2Change(s); });
  On("Edit3Change", [this](TObject* s) { Edit3Change(s); });
  On("Edit4Change", [this](TObject* s) { Edit4Change(s); });
  On("Edit5Change", [this](TObject* s) { Edit5Change(s); });
  On("Timer1Timer", [this](TObject* s) { Timer1Timer(s); });
  On("Timer2Timer", [this](TObject* s) { Timer2Timer(s); });
  On("Timer3Timer", [this](TObject* s) { Timer3Timer(s); });
  On("MenuItem2Click", [this](TObject* s) { MenuItem2Click(s); });
  On("MenuItem3Click", [this](TObject* s) { MenuItem3Click(s); });
  On("MenuItem4Click", [this](TObject* s) { MenuItem4Click(s); });
  On("MenuItem5Click", [this](TObject* s) { MenuItem5Click(s); });

  Bind(BitBtn1, "BitBtn1");
  Bind(BitBtn2, "BitBtn2");
  Bind(BitBtn3, "BitBtn3");
  Bind(BitBtn4, "BitBtn4");
  Bind(BitBtn5, "BitBtn5");
  Bind(Edit1, "Edit1");
  Bind(Edit2, "Edit2");
  Bind(Edit3, "Edit3");
  Bind(Edit4, "Edit4");
  Bind(Edit5, "Edit5");
  Bind(Image1, "Image1");
  Bind(Image2, "Image2");
  Bind(Image3, "Image3");
  Bind(Label1, "Label1");
  Bind(Label10, "Label10");
  Bind(Label11, "Label11");
  Bind(Label12, "Label12");
  Bind(Label13, "Label13");
  Bind(Label14, "Label14");
  Bind(Label15, "Label15");
  Bind(Label16, "Label16");
  Bind(Label2, "Label2");
  Bind(Label3, "Label3");
  Bind(Label4, "Label4");
  Bind(Label5, "Label5");
  Bind(Label6, "Label6");
  Bind(Label7, "Label7");
  Bind(Label8, "Label8");
  Bind(Label9, "Label9");
  Bind(MainMenu1, "MainMenu1");
  Bind(Memo1, "Memo1");
  Bind(MenuItem1, "MenuItem1");
  Bind(MenuItem2, "MenuItem2");
  Bind(MenuItem3, "MenuItem3");
  Bind(MenuItem4, "MenuItem4");
  Bind(MenuItem5, "MenuItem5");
  Bind(ProgressBar1, "ProgressBar1");
  Bind(ProgressBar2, "ProgressBar2");
  Bind(ProgressBar3, "ProgressBar3");
  Bind(SaveDialog1, "SaveDialog1");
  Bind(SaveDialog2, "SaveDialog2");
  Bind(Shape1, "Shape1");
  Bind(Shape2, "Shape2");
  Bind(Shape3, "Shape3");
  Bind(Shape4, "Shape4");
  Bind(Timer1, "Timer1");
  Bind(Timer2, "Timer2");
  Bind(Timer3, "Timer3");
  ConnectHandlers();
  // Ending from the error dialog must not leave a recorder running unattended.
  if (Application) Application->OnEndAtOnce = [this] { StopOwnPrograms(); };
}

TForm1::~TForm1() {
  if (Application) Application->OnEndAtOnce = nullptr;
  Recorder.SetOnExit(nullptr);  // it outlives the window
  // Nothing may go on recording or playing the test after the station ends;
  // Timer2 runs from the test's click until its question is answered.
  if (Timer2->Enabled()) StopSoundTestPrograms();
}

// The -f lets rm stay quiet when the test file was never written.
void TForm1::StopSoundTestPrograms() {
  TestRecorder.Stop();
  TestPlayer.Stop();
  RunAndWait("rm", {"-f", TestFile()});
}

// Stops every program this station may have running, the playback window's player included; each
// Stop holds the caller until that program's group is gone.
void TForm1::StopOwnPrograms() {
  Recorder.Stop();  // what it wrote stays in the recording file
  TestRecorder.Stop();
  TestPlayer.Stop();
  if (Form2) Form2->Player.Stop();
}

// Start-up and leaving

void TForm1::FormCreate(TObject*) {
  // Without the marker file the station shows the message and ends at once.
  if (!FileExists(AstraVersionFile)) {
    ShowMessage("Необходима ОС Astra Linux!");
    Application->Terminate();
    return;
  }
  ShowMessage("Настройте предварительно параметры звука\rсредствами операционной системы!\rПуск -> Мультимедиа -> PulseAudio");
  // Said now, before anyone starts a recording that no password could stop.
  const std::string password_problem = TechnicianPasswordSettingProblem();
  if (!password_problem.empty()) ShowMessage(password_problem);
  // Every counter and the protocol start fresh, and the protocol's first line is the current date.
  Label1->SetCaption("00:00:00");
  Count = 0;
  People = 0;
  Password.clear();
  Percent = 100;
  SaveDialog1->InitialDir = GetUserDir();
  SaveDialog2->InitialDir = GetUserDir();
  Memo1->Lines.Clear();
  Memo1->Lines.Add("Дата собеседования: " + DateToStr(Date()));
}

void TForm1::FormClose(TObject*, TCloseAction& CloseAction) {
  // Closing is allowed when the start button is enabled or Timer1 is off; a permitted close ends
  // the whole application.
  if (BitBtn4->Enabled() || !Timer1->Enabled()) {
    Application->Terminate();
  } else {
    CloseAction = caNone;  // a recording runs: refused silently
  }
}

// The start of a recording disables this item, and the stop enables it again.
void TForm1::MenuItem3Click(TObject*) { Application->Terminate(); }

void TForm1::MenuItem4Click(TObject*) {
  ShowMessage(std::string("Запись ответов ОРНИ-7\rВерсия: 1.23.1.31\r\r") + kWebSite + "\r" + kSupportMail);
}

// Protocol

void TForm1::MenuItem2Click(TObject*) {
  if (!SaveDialog2->Execute()) return;
  // The suffix is always appended to the chosen name, so report becomes report.txt.
  Memo1->Lines.SaveToFile(SaveDialog2->FileName + ".txt");
}

// Copies People and Labels 9 to 11 into the protocol, so callers must set them first.
void TForm1::AddPupilEntry() {
  Memo1->Lines.Add(kSeparator);
  Memo1->Lines.Add(std::to_string(People) + ") " + Edit1->Text() + " | " + Edit4->Text() + " класс");
  Memo1->Lines.Add(Label9->Caption());
  Memo1->Lines.Add(Label10->Caption());
  Memo1->Lines.Add(Label11->Caption());
}

// Technician password

bool TForm1::AskTechnicianPassword(const std::string& prompt) {
  // Any earlier text is zeroed before InputQuery reuses the string.
  explicit_bzero(Password.data(), Password.size());
  Password.clear();
  // A cancelled prompt is wiped too and counts as a failed check, with no message shown.
  if (!InputQuery("Введите пароль", prompt, true, Password)) {
    explicit_bzero(Password.data(), Password.size());
    Password.clear();
    return false;
  }
  std::string problem;
  bool passed = CheckTechnicianPassword(Password, &problem);  // empties Password
  // A setting problem is shown instead of the wrong-password message, since while it stands no
  // text can pass.
  if (!problem.empty()) {
    ShowMessage(problem);
  } else if (!passed) {
    ShowMessage("Неверный пароль!\rОбратитесть к техническому специалисту ОУ!");
  }
  return passed;
}

// Sound test

void TForm1::BitBtn1Click(TObject*) {
  ProgressBar2->Show();
  // The button stays disabled until the test ends, so a second test cannot start over a running
  // one.
  BitBtn1->SetEnabled(false);
  Label2->Show();
  Label7->SetCaption(kHintRecording);
  Label7->Show();
  Timer2->SetEnabled(true);
  // The last step: when it fails the ten seconds still run to the question.
  TestRecorder = LaunchProgram("arecord", {"-f", "cd", TestFile()});
}

void TForm1::Timer2Timer(TObject*) {
  // Each tick adds one, and the caption pads below 10: tick 7 shows 00:07 and tick 10 shows 00:10.
  Count++;
  Label2->SetCaption((Count < 10 ? "00:0" : "00:") + std::to_string(Count));
  if (Count != 10) return;
  Label7->SetCaption(kHintListening);
  // The recorder is stopped and reaped before aplay opens the file, so the player gets the whole
  // recording.
  TestRecorder.Stop();
  try {
    TestPlayer = LaunchProgram("aplay", {TestFile()});
  } catch (...) {
    // Without a player there is no question to answer: the test ends as
    // after No, so that it can be made again, and only then is the error shown.
    EndSoundTestNotAccepted();
    throw;
  }
  ProgressBar2->SetStyle(pbstNormal);
  // The question is asked while aplay may still be playing; either answer deletes the test file
  // and stops the player.
  if (Confirm("Вас устраивает качество тестовой записи?\rВ случае отсутствия звука проверьте настройки PulseAudio!")) {
    // Accepted: Edit2, the first link of the entry chain, is enabled, which in turn leads to the
    // start button.
    Edit2->SetEnabled(true);
    Timer2->SetEnabled(false);
    Count = 0;
    Label2->SetCaption("00:00");
    ProgressBar2->Hide();
    Label2->Hide();
    Label7->Hide();
    Label13->Show();
    Image3->Show();
    RunAndWait("rm", {TestFile()});
    TestPlayer.Stop();
    Edit2->SetFocus();
  } else {
    EndSoundTestNotAccepted();
  }
}

// The window back as before the test's click.
void TForm1::EndSoundTestNotAccepted() {
  // Count goes back to 0 and BitBtn1 is enabled again, so the test can be repeated.
  Timer2->SetEnabled(false);
  Count = 0;
  Label2->SetCaption("00:00");
  ProgressBar2->Hide();
  BitBtn1->SetEnabled(true);
  Label2->Hide();
  Label7->Hide();
  RunAndWait("rm", {TestFile()});
  TestPlayer.Stop();
  // Undoes the normal style set when playback began, and restores the recording hint for the next
  // try.
  ProgressBar2->SetStyle(pbstMarquee);
  Label7->SetCaption(kHintRecording);
}

// Entry chain: each rule looks at its own edit, counting UTF-8 bytes.

void TForm1::Edit2Change(TObject*) { Edit3->SetEnabled(Edit2->Text().size() >= 1); }
// Chain: Edit2 unlocks Edit3, Edit3 unlocks Edit5, and Edit5 unlocks the start button; emptying an
// edit locks its next link again.
void TForm1::Edit3Change(TObject*) { Edit5->SetEnabled(Edit3->Text().size() >= 1); }
void TForm1::Edit5Change(TObject*) { BitBtn4->SetEnabled(Edit5->Text().size() >= 1); }
// Edit4 needs two bytes, so two digits pass, and so does a single Cyrillic letter, which takes two
// bytes in UTF-8.
void TForm1::Edit4Change(TObject*) { Edit1->SetEnabled(Edit4->Text().size() >= 2); }
void TForm1::Edit1Change(TObject*) { BitBtn2->SetEnabled(Edit1->Text().size() >= 1); }

// Recording

void TForm1::BitBtn4Click(TObject*) {
  // Cleared first, so a refusal at the question or password step leaves FileName empty rather than
  // holding the previous recording's name.
  SaveDialog1->FileName.clear();
  if (!Confirm("Вы уверены, что хотите начать запись?")) return;
  // Order of the gate: question, password, then file dialog; a wrong or cancelled password ends
  // the click here.
  if (!AskTechnicianPassword("Пароль технического специалиста ОУ:")) return;
  if (!SaveDialog1->Execute()) return;
  const std::string base = SaveDialog1->FileName;
  const std::string recording = base + ".ogg";
  // The suffixes come after the dialog, so the dialog cannot ask about them.
  // Each file that this recording would overwrite is asked about (the MP3
  // by the conversion, parts by the recorder's split) before any goes.
  std::vector<std::string> replaced;
  // Only the first leftover part is asked about; once it is confirmed, every later part is removed
  // with it.
  const std::vector<std::string> leftover = LeftoverParts(base);
  // Candidates in order: the recording, the MP3, then the first leftover part; empty names and
  // absent files are skipped.
  for (const std::string& file : {recording, base + ".mp3", leftover.empty() ? std::string() : leftover[0]}) {
    if (file.empty() || !FileExists(file)) continue;
    // Refusing any one file keeps every file and clears the name.
    if (!ConfirmReplace(file)) {
      SaveDialog1->FileName.clear();
      return;
    }
    replaced.push_back(file);
  }
  if (!replaced.empty()) {
    // The first leftover part is checked last, so it was confirmed only if it ends the list.
    if (!leftover.empty() && replaced.back() == leftover[0]) {
      replaced.insert(replaced.end(), leftover.begin() + 1, leftover.end());
    }
    // The -f lets rm go on past a file that has vanished in the meantime.
    replaced.insert(replaced.begin(), "-f");
    RunAndWait("rm", replaced);
  }
  Memo1->Lines.Add(kSeparator);
  Memo1->Lines.Add(Edit2->Text() + " СМЕНА | " + Edit3->Text() + " ПОТОК | " + Edit5->Text() + " КАБИНЕТ");
  // Recording state: Timer1 on, start off, stop on, the exit and playback menus off, the session
  // edits locked, and Edit4 open for the first pupil.
  Timer1->SetEnabled(true);
  BitBtn4->SetEnabled(false);
  BitBtn5->SetEnabled(true);
  // A clock text, which Timer1 parses back on each tick.
  Start = TimeToStr(Time());
  MenuItem3->SetEnabled(false);
  ProgressBar1->Show();
  Edit2->SetEnabled(false);
  Edit3->SetEnabled(false);
  Edit5->SetEnabled(false);
  MenuItem5->SetEnabled(false);
  Edit4->SetEnabled(true);
  Label1->SetEnabled(true);
  Label16->SetEnabled(true);
  Label16->SetCaption("Адрес = " + recording);
  Recorder = LaunchProgram("arecord", {"-f", "cd", recording});
  // Set after the launch; the callback keeps its own copy of the file name, and the destructor
  // clears it.
  Recorder.SetOnExit([this, recording](int status) { RecorderEnded(recording, status); });
}

// The recorder ended while the recording is on, not by the stop: the window
// stays as it is, so that the stop converts what was written.
void TForm1::RecorderEnded(const std::string& recording, int status) {
  std::string how;
  // A signal reports its number, any other end its exit code; for example, signal 9 shows 9 and
  // exit 1 shows 1.
  if (WIFSIGNALED(status)) {
    how = "по сигналу " + std::to_string(WTERMSIG(status));
  } else {
    how = "код завершения " + std::to_string(WEXITSTATUS(status));
  }
  ShowMessage("Запись прервалась! Программа записи arecord завершилась до остановки записи (" + how +
              ").\rФайл записи: " + recording +
              "\rНажмите «Остановить запись», чтобы сохранить и конвертировать то, что успело записаться.");
}

void TForm1::Timer1Timer(TObject*) {
  // From the wall clock, so late or missed ticks never hold it back; taken
  // modulo a day, so it counts on past midnight.
  Label1->SetCaption(TimeToStr(Time() - StrToTime(Start)));
}

// Pupil answers

void TForm1::BitBtn2Click(TObject*) {
  if (!Confirm("Вы уверены, что готовы начать беседу?")) return;
  // The number rises before the entry is written, so the first pupil is numbered 1).
  People++;
  Edit1->SetEnabled(false);
  Edit2->SetEnabled(false);
  Edit3->SetEnabled(false);
  Edit4->SetEnabled(false);
  BitBtn2->SetEnabled(false);
  BitBtn3->SetEnabled(true);
  Label12->SetEnabled(true);
  Count = 0;
  Start_std = TimeToStr(Time());
  Image2->Hide();
  // Timer3 being on marks an answer in progress; BitBtn3Click checks this, and both the button and
  // the time-out clear it.
  Timer3->SetEnabled(true);
  Label9->SetCaption("Время начала ответа: " + TimeToStr(Time()));
  Label10->SetCaption("Время окончания ответа: ");
  Label11->SetCaption("Длительность ответа: ");
  Label15->SetEnabled(true);
}

// Ends the answer: the timings go into the labels and the entry into the protocol, and Edit1 is
// cleared for the next pupil.
void TForm1::BitBtn3Click(TObject*) {
  if (!Confirm("Вы уверены, что беседа завершена?")) return;
  // The time-out may have ended the answer while the question was open.
  if (!Timer3->Enabled()) return;
  Edit4->SetEnabled(true);
  BitBtn3->SetEnabled(false);
  BitBtn2->SetEnabled(false);
  Timer3->SetEnabled(false);
  Edit4->SetFocus();
  ProgressBar3->SetPosition(100);
  Label12->SetCaption("00:00");
  Count = 0;
  // Labels 10 and 11 are filled before AddPupilEntry copies them into the protocol.
  Label10->SetCaption("Время окончания ответа: " + TimeToStr(Time()));
  Label11->SetCaption("Длительность ответа: " + TimeToStr(Time() - StrToTime(Start_std)));
  Image2->Show();
  AddPupilEntry();
  Edit1->Clear();
  Edit1->SetEnabled(true);
  Label12->SetEnabled(false);
  Label15->SetEnabled(false);
  Label15->SetCaption("100%");
  Percent = 100;
}

void TForm1::Timer3Timer(TObject*) {
  Count++;
  // Every ninth tick takes one off both the bar and Percent, so after 900 ticks both have fallen
  // by 100, from 100 to 0.
  if (Count % 9 == 0) {
    ProgressBar3->SetPosition(ProgressBar3->Position() - 1);
    Percent--;
    Label15->SetCaption(std::to_string(Percent) + "%");
  }
  // Caption as MM:SS: tick 125 gives m 2 and s 5, shown as 02:05. From tick 600 the minutes need
  // no pad, and tick 900 itself is never shown.
  const std::string m = std::to_string(Count / 60), s = std::to_string(Count % 60);
  if (Count < 10) {
    Label12->SetCaption("00:0" + std::to_string(Count));
  } else if (Count < 60) {
    Label12->SetCaption("00:" + std::to_string(Count));
  } else if (Count < 600) {
    Label12->SetCaption("0" + m + (Count % 60 < 10 ? ":0" : ":") + s);
  } else if (Count < 900) {
    Label12->SetCaption(m + (Count % 60 < 10 ? ":0" : ":") + s);
  }
  // Tick 900 ends the answer the way BitBtn3 would, but without asking first.
  if (Count != 900) return;

  // Time-out: the entry is written before the message, and the window shows
  // the answer as it ended until the message is closed.
  Count = 0;
  // The end time is the wall clock at this tick, and the duration is measured from Start_std, as
  // for an answer ended by the button.
  Label10->SetCaption("Время окончания ответа: " + TimeToStr(Time()));
  Label11->SetCaption("Длительность ответа: " + TimeToStr(Time() - StrToTime(Start_std)));
  Timer3->SetEnabled(false);
  AddPupilEntry();
  ShowMessage("Время собеседования истекло...");
  Edit1->Clear();
  Edit1->SetEnabled(true);
  Label12->SetEnabled(false);
  ProgressBar3->SetPosition(100);
  Label12->SetCaption("00:00");
  Edit4->SetEnabled(true);
  BitBtn2->SetEnabled(false);
  BitBtn3->SetEnabled(false);
  Percent = 100;
  Label15->SetCaption(std::to_string(Percent) + "%");
  Label15->SetEnabled(false);
}

// Stopping a recording

void TForm1::BitBtn5Click(TObject*) {
  // The same question-then-password gate as the start; a refusal leaves the recording running.
  if (!Confirm("Вы уверены, что хотите остановить запись?")) return;
  if (!AskTechnicianPassword("Пароль технического специалиста ОУ:\r(После остановки записи ожидайте конвертации в .mp3)")) {
    return;
  }
  // The window returns to its pre-recording state before the recorder is stopped.
  Count = 0;
  Label1->SetCaption("00:00:00");
  Timer1->SetEnabled(false);
  Timer3->SetEnabled(false);
  BitBtn5->SetEnabled(false);
  BitBtn3->SetEnabled(false);
  BitBtn2->SetEnabled(false);
  Edit1->Clear();
  Edit2->Clear();
  Edit3->Clear();
  Edit4->Clear();
  Edit5->Clear();
  Label1->SetEnabled(false);
  Label16->SetEnabled(false);
  MenuItem5->SetEnabled(true);
  People = 0;
  MenuItem3->SetEnabled(true);
  Edit2->SetEnabled(true);
  Edit4->SetEnabled(false);
  ProgressBar1->Hide();
  ProgressBar3->SetPosition(100);
  Label12->SetCaption("00:00");
  Label12->SetEnabled(false);
  Label15->SetEnabled(false);
  Label15->SetCaption("100%");
  Percent = 100;
  Image2->Hide();
  Label9->SetCaption("Время начала ответа:");
  Label10->SetCaption("Время окончания ответа:");
  Label11->SetCaption("Длительность ответа:");

  // Stop blocks until arecord's group is gone and does not call the on-exit callback, so this
  // ending shows no interruption message.
  Recorder.Stop();
  // Still the base chosen at the start of the recording, since nothing in between clears it.
  const std::string base = SaveDialog1->FileName;
  const std::string recording = base + ".ogg";
  const std::string converted = base + ".mp3";
  // The recording itself, or the parts the recorder split a long one into.
  const std::vector<std::string> parts = RecordingParts(base);
  // Missing files and empty recordings are only reported; their files are left untouched.
  if (parts.empty()) {
    ShowMessage("Запись не сохранена: файл " + recording + " не найден.");
  } else if (RecordingEmpty(parts)) {
    ShowMessage("Запись пуста: в файл " + recording + " ничего не записано.");
  } else {
    // Taken before the conversion and passed to ConvertedInFull together with the parts and the
    // target.
    const FileIdentity before = IdentityOf(converted);
    std::vector<std::string> conversion = {"-e", "ffmpeg"};
    for (const auto& a : ConversionArguments(parts, converted)) conversion.push_back(a);
    // The conversion runs under fly-term, and RunAndWait holds the window until it exits.
    RunAndWait("fly-term", conversion);
    // The recording goes only when this conversion has written the MP3 in full.
    if (ConvertedInFull(parts, converted, before)) {
      // Removes exactly the files that were converted: the single .ogg, or each split part.
      RunAndWait("rm", parts);
      Label16->SetCaption("Адрес = " + base + ".mp3 (конвертирован!)");
    }
  }
  // The next recording's dialog starts from the user directory again.
  SaveDialog1->InitialDir = GetUserDir();
  Edit2->SetFocus();
}

// Playback window

void TForm1::MenuItem5Click(TObject*) { Form2->Show(); }
