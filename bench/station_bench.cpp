// Figures of the station measured in this process, on the real windows
// from their real designs: CPU while a recording and an answer run, and
// the protocol at ten thousand lines. Each figure is appended to the file
// named by BENCH_REPORT as "name value" lines; bench/run.sh turns them into
// ratios.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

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
