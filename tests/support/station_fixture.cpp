#include "station_fixture.h"

#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "password.h"
#include "recording_files.h"
#include "root_namespace.h"

#ifndef STUB_SCRIPT
#error "STUB_SCRIPT must name tests/support/stub.sh"
#endif

namespace fixture {

std::ostream& operator<<(std::ostream& os, const Call& call) {
  os << call.program;
  for (const auto& a : call.args) os << " [" << a << "]";
  return os;
}

std::ostream& operator<<(std::ostream& os, const Box& box) {
  return os << static_cast<int>(box.kind) << " [" << box.caption << "] [" << box.text << "]";
}

void Pump(int ms) {
  gint64 until = g_get_monotonic_time() + ms * 1000LL;
  while (g_get_monotonic_time() < until) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(2000);
  }
}

namespace {

// "name pid" of each recorder or player stub that has started waiting.
std::vector<std::pair<std::string, pid_t>> WaitingStubs() {
  std::vector<std::pair<std::string, pid_t>> stubs;
  const char* log = std::getenv("STUB_LOG");
  if (!log) return stubs;
  std::istringstream lines(ReadFile(std::string(log) + ".running"));
  std::string name;
  pid_t pid = 0;
  while (lines >> name >> pid) stubs.emplace_back(name, pid);
  return stubs;
}

// State and parent of a process, from /proc; state 0 when it is gone.
std::pair<char, pid_t> ProcState(pid_t pid) {
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return {0, 0};
  std::istringstream fields(stat.substr(close + 2));
  char state = 0;
  pid_t ppid = 0;
  fields >> state >> ppid;
  return {state, ppid};
}

}  // namespace

void LinkStub(const std::string& path) {
  if (symlink(STUB_SCRIPT, path.c_str()) != 0) throw std::runtime_error("symlink failed");
}

bool ProcessRuns(pid_t pid) {
  const char state = ProcState(pid).first;
  return state != 0 && state != 'Z' && state != 'X';
}

// Waits until every child of this process has ended or, for a recorder or
// player stub, logged its call and waits to be stopped (an ended one stays a
// zombie until the loop reaps it), so that every started stub has logged.
void AwaitChildren() {
  const pid_t self = getpid();
  gint64 until = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while (g_get_monotonic_time() < until) {
    std::vector<pid_t> waiting;
    for (const auto& [name, pid] : WaitingStubs()) waiting.push_back(pid);
    bool running = false;
    GDir* proc = g_dir_open("/proc", 0, nullptr);
    while (const char* entry = proc ? g_dir_read_name(proc) : nullptr) {
      const pid_t pid = std::atoi(entry);
      if (pid <= 0) continue;
      auto [state, ppid] = ProcState(pid);
      if (ppid != self || state == 'Z' || state == 0) continue;
      if (std::find(waiting.begin(), waiting.end(), pid) == waiting.end()) running = true;
    }
    if (proc) g_dir_close(proc);
    if (!running) return;
    g_usleep(5000);  // no events: a real timer must not tick behind a test's back
  }
}

pid_t StubPid(const std::string& name) {
  AwaitChildren();
  pid_t last = 0;
  for (const auto& [stub, pid] : WaitingStubs())
    if (stub == name) last = pid;
  return last;
}

StationTest::StationTest(std::string home) : home_name_(std::move(home)) {}

void StationTest::SetUp() {
  if (!RootRefusal().empty()) GTEST_SKIP() << RootRefusal();
  setenv("TZ", "UTC", 1);
  tzset();
  root = MakeTempDir("test");
  home = root + "/" + home_name_ + "/";
  mkdir(home.c_str(), 0755);
  bin = root + "/bin";
  mkdir(bin.c_str(), 0755);
  log = root + "/calls.log";
  WriteFile(log, "");
  for (const char* name : {"arecord", "aplay", "rm", "fly-term", "ffmpeg", "cvlc"}) LinkStub(bin + "/" + name);
  setenv("HOME", home.c_str(), 1);
  // Only the stubs: a program without one (a stub a test removes, or one the
  // station must not run, such as pkill) is missing, never the machine's own.
  setenv("PATH", bin.c_str(), 1);
  setenv("STUB_LOG", log.c_str(), 1);
  unsetenv("STUB_FFMPEG");
  lcl::testing::ResetUserDir();
  std::string marker = root + "/astra_version";
  WriteFile(marker, "");
  AstraVersionFile = marker;
  SetSettingsPathForTesting(root + "/no-settings.conf");
  lcl::testing::SetClock([this] { return now; });
  lcl::testing::SetModalHook([this](const ModalRequest& request) -> std::optional<ModalReply> {
    boxes.push_back(request);
    if (answers_.empty()) {
      ADD_FAILURE() << "unexpected box: " << request.caption << ": " << request.text;
      return ModalReply{lcl::mrCancel, "", -1};
    }
    auto answer = answers_.front();
    answers_.pop_front();
    return answer(request);
  });
}

void StationTest::TearDown() {
  if (Application) {
    Application->Done();
    delete Application;
    Application = nullptr;
  }
  Form1 = nullptr;
  Form2 = nullptr;
  lcl::testing::SetModalHook({});
  lcl::testing::SetClock({});
  EXPECT_TRUE(answers_.empty()) << answers_.size() << " answers were not used";
  // Stubs the test left running (the station leaves a recording's recorder
  // running at its end), each by its own pid.
  for (const auto& [name, pid] : WaitingStubs())
    if (ProcessRuns(pid) && ProcState(pid).second == getpid()) kill(pid, SIGTERM);
  AwaitChildren();
  std::string cmd = "/bin/rm -rf '" + root + "' 2>/dev/null";
  bool removed = false;
  for (int i = 0; i < 40 && !removed; ++i) {
    removed = std::system(cmd.c_str()) == 0;
    if (!removed) Pump(50);
  }
  if (!removed) ADD_FAILURE() << "cleanup failed";
}

void StationTest::StartStation() {
  lcl::RequireDerivedFormResource = true;
  Application = new lcl::TApplication();
  Application->Initialize();
  Answer(lcl::mrOk);  // the start-up reminder
  Application->CreateForm(Form1);
  Application->CreateForm(Form2);
  Form1->Show();
  Pump(20);
}

void StationTest::Answer(int result, const std::string& text) {
  answers_.push_back([result, text](const ModalRequest&) { return ModalReply{result, text, -1}; });
}

void StationTest::AnswerWith(std::function<ModalReply(const ModalRequest&)> answer) {
  answers_.push_back(std::move(answer));
}

std::vector<Call> StationTest::Calls() const {
  AwaitChildren();
  std::vector<Call> calls;
  std::string data = ReadFile(log);
  size_t pos = 0;
  while (pos < data.size()) {
    size_t end = data.find('\036', pos);
    if (end == std::string::npos) break;
    std::string record = data.substr(pos, end - pos);
    Call call;
    size_t f = 0;
    bool first = true;
    while (f < record.size()) {
      size_t z = record.find('\0', f);
      std::string field = record.substr(f, z - f);
      if (first) {
        call.program = field;
        first = false;
      } else {
        call.args.push_back(field);
      }
      f = z + 1;
    }
    calls.push_back(call);
    pos = end + 1;
  }
  return calls;
}

void StationTest::ClearCalls() const {
  AwaitChildren();
  WriteFile(log, "");
}

void StationTest::SetTime(int h, int m, int s) {
  std::time_t day = static_cast<std::time_t>(now) / 86400 * 86400;
  now = day + h * 3600 + m * 60 + s;
}

void StationTest::AcceptSoundTest() {
  Form1->BitBtn1->Click();
  Answer(lcl::mrYes);
  for (int i = 0; i < 10; ++i) Form1->Timer2->Tick();
  ClearCalls();
}

void StationTest::TypeSession(const std::string& shift, const std::string& stream, const std::string& room) {
  Form1->Edit2->SetText(shift);
  Form1->Edit3->SetText(stream);
  Form1->Edit5->SetText(room);
}

void StationTest::StartRecording(const std::string& base) {
  Answer(lcl::mrYes);
  Answer(lcl::mrOk, password);
  Answer(lcl::mrOk, base);
  Form1->BitBtn4->Click();
  // What the recorder writes at once; the stub stands in for it only as a
  // program, so the file is made here.
  if (Form1->Timer1->Enabled()) WriteTone(base + ".ogg", 1);
}

}  // namespace fixture
