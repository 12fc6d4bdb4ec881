// Figures of the station measured in this process, on the real windows
// from their real designs: CPU while a recording and an answer run, the
// protocol at ten thousand lines, and the check of a conversion against
// the conversion itself. Each figure is appended to the file
// named by BENCH_REPORT as "name value" lines; bench/run.sh turns them into
// ratios.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "conversion.h"
#include "station_fixture.h"
#include "window_state.h"

using namespace fixture;

namespace {

void Report(const std::string& name, double value) {
  const char* path = std::getenv("BENCH_REPORT");
  std::ofstream out(path ? path : "/dev/stdout", std::ios::app);
  out << name << ' ' << value << '\n';
}

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double Seconds() { return g_get_monotonic_time() / 1e6; }

// Everything the toolkit has waiting (layout, drawing) done.
void Settle() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// Runs a program to its end; true when it exited 0.
bool RunToEnd(std::vector<std::string> argv) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

class Bench : public StationHelpers {};

TEST_F(Bench, CpuWhileARecordingAndAnAnswerRun) {
  const int seconds = EnvInt("BENCH_CPU_SECONDS", 30);
  StartStation();
  AcceptSoundTest();
  TypeSession("1", "2", "305");
  StartRecording(home + "Запись");
  Type(Form1->Edit4, "9А");
  Type(Form1->Edit1, "Иванов Пётр");
  Answer(lcl::mrYes);
  Form1->BitBtn2->Click();
  ASSERT_TRUE(Form1->Timer1->Enabled());
  ASSERT_TRUE(Form1->Timer3->Enabled());
  ASSERT_EQ(Form1->ProgressBar1->Style(), lcl::pbstMarquee);
  // From here the real clock and the real timers.
  lcl::testing::SetClock({});
  Settle();
  const std::string clock_before = Form1->Label1->Caption();
  const int count_before = Count;

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_timeout_add_seconds(
      seconds, +[](gpointer l) { g_main_loop_quit(static_cast<GMainLoop*>(l)); return FALSE; }, loop);
  const double cpu0 = CpuSeconds(), wall0 = Seconds();
  g_main_loop_run(loop);
  const double cpu = CpuSeconds() - cpu0, wall = Seconds() - wall0;
  g_main_loop_unref(loop);

  // The figure counts only if everything ran the whole time.
  EXPECT_NE(Form1->Label1->Caption(), clock_before);
  EXPECT_GE(Count - count_before, seconds - 2);
  EXPECT_TRUE(Form1->Timer3->Enabled());
  Report("cpu_seconds", wall);
  Report("cpu_share", cpu / wall);
}

TEST_F(Bench, ProtocolAtTenThousandLines) {
  const int fills = EnvInt("BENCH_FILLS", 3);
  const int window = 20;  // lines timed around each mark
  StartStation();
  const std::vector<std::string> pupil = {
      "------------------------------------",
      "",  // the pupil's line, numbered
      "Время начала ответа: 09:05:03",
      "Время окончания ответа: 09:17:45",
      "Длительность ответа: 00:12:42",
  };
  auto line = [&](int n) {
    if (n % 5 != 1) return pupil[n % 5];
    return std::to_string(n / 5 + 1) + ") Иванова-Петрова Анна-Мария | 10Б класс";
  };
  std::vector<double> at100, at10000;
  for (int fill = 0; fill < fills; ++fill) {
    Form1->Memo1->Lines.Clear();
    Settle();
    for (int n = 1; n <= 10000 + window; ++n) {
      const bool timed = (n >= 100 && n < 100 + window) || n >= 10000;
      if (timed) Settle();  // nothing of earlier lines left to do
      const double t0 = timed ? Seconds() : 0;
      Form1->Memo1->Lines.Add(line(n));
      if (timed) {
        Settle();
        (n < 10000 ? at100 : at10000).push_back(Seconds() - t0);
      } else if (n % 50 == 0) {
        Settle();
      }
    }
  }
  ASSERT_EQ(Form1->Memo1->Lines.Count(), 10000 + window);
  Report("add100_seconds", Median(at100));
  Report("add10000_seconds", Median(at10000));

  // Saving: the station's own save against a plain write of the same bytes
  // into the same folder, both made durable.
  const std::string text = Form1->Memo1->Lines.Text();
  const std::string saved = home + "protocol.txt", plain = home + "plain.txt";
  std::vector<double> save, write_plain;
  for (int i = 0; i < 7; ++i) {
    double t0 = Seconds();
    Form1->Memo1->Lines.SaveToFile(saved);
    save.push_back(Seconds() - t0);
    t0 = Seconds();
    int fd = open(plain.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ASSERT_EQ(fsync(fd), 0);
    close(fd);
    write_plain.push_back(Seconds() - t0);
  }
  EXPECT_EQ(ReadFile(saved), text);
  Report("save_seconds", Median(save));
  Report("plain_write_seconds", Median(write_plain));
}

// The check that the MP3 was written in full (the recording's length, then
// every frame of the MP3 scanned) against ffmpeg converting the same
// recording, as the stop runs it.
TEST_F(Bench, ConversionCheckAgainstTheConversion) {
  const int seconds = EnvInt("BENCH_CONVERSION_SECONDS", 3600);
  const std::string recording = home + "recording.ogg", converted = home + "recording.mp3";
  const std::string ffmpeg = "/usr/bin/ffmpeg";
  ASSERT_TRUE(RunToEnd({ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                   "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(seconds), "-ac", "2", "-c:a",
                   "pcm_s16le", "-f", "wav", recording}));
  const FileIdentity before = IdentityOf(converted);
  double t0 = Seconds();
  ASSERT_TRUE(RunToEnd({ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "error", "-i", recording, "-vn", "-ar", "44100",
                   "-ac", "2", "-b:a", "192k", converted}));
  const double conversion = Seconds() - t0;
  std::vector<double> checks;
  for (int i = 0; i < 3; ++i) {
    t0 = Seconds();
    const bool full = ConvertedInFull({recording}, converted, before);
    checks.push_back(Seconds() - t0);
    ASSERT_TRUE(full);
  }
  std::remove(recording.c_str());
  std::remove(converted.c_str());
  Report("conversion_length_seconds", seconds);
  Report("conversion_seconds", conversion);
  Report("check_seconds", *std::max_element(checks.begin(), checks.end()));  // the first loads the libraries
}
