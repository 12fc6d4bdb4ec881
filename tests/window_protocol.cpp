// The Protocol: its lines as the workflow adds them, the date and time
// texts, and saving it from the menu, byte for byte.
#include <dirent.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <ctime>
#include <optional>

#include "operator_texts.h"
#include "station_fixture.h"

using namespace fixture;

namespace {

std::string FixturePath(const std::string& name) {
  std::string here = __FILE__;
  return here.substr(0, here.find_last_of('/')) + "/fixtures/" + name;
}

// What a folder holds, less hidden entries (the toolkit may keep its own
// state under the home folder).
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name[0] != '.') names.push_back(name);
    }
    closedir(d);
  }
  return names;
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

long long Epoch(int year, int month, int day, int h = 9, int m = 0, int s = 0) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = s;
  return timegm(&tm);
}

// A small read-only file system holding one file, for the case of an
// existing file that may not be written (permissions do not stop root).
struct ReadOnlyFile {
  std::string dir, file;
  bool mounted = false;
  ReadOnlyFile(const std::string& folder, const std::string& name, const std::string& content)
      : dir(folder), file(folder + "/" + name) {
    mkdir(dir.c_str(), 0755);
    if (geteuid() != 0) {
      WriteFile(file, content);
      chmod(file.c_str(), 0444);
      chmod(dir.c_str(), 0555);
      return;
    }
    if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") != 0) return;
    mounted = true;
    WriteFile(file, content);
    if (mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      umount2(dir.c_str(), MNT_DETACH);
      mounted = false;
    }
  }
  bool usable() const { return mounted || geteuid() != 0; }
  ~ReadOnlyFile() {
    if (mounted) umount2(dir.c_str(), MNT_DETACH);
    chmod(dir.c_str(), 0755);
  }
};

class ProtocolTest : public StationTest {
 protected:
  // Saves through the menu, the dialog answered with this base path.
  void Save(const std::string& base) {
    Answer(lcl::mrOk, base);
    Form1->MenuItem2->Click();
  }
  void Pupil(const std::string& name, int h1, int m1, int s1, int h2, int m2, int s2) {
    Form1->Edit1->SetText(name);
    SetTime(h1, m1, s1);
    Answer(lcl::mrYes);
    Form1->BitBtn2->Click();
    SetTime(h2, m2, s2);
    Answer(lcl::mrYes);
    Form1->BitBtn3->Click();
  }
};

}  // namespace

TEST_F(ProtocolTest, SavedFileOfARecordingWithOneAnswerIsExactlyTheExample) {
  now = Epoch(2024, 3, 5, 8, 58, 0);
  StartStation();
  AcceptSoundTest();
  TypeSession("1", "2", "305");
  SetTime(9, 0, 0);
  StartRecording(home + "rec");
  Form1->Edit4->SetText("9А");
  Pupil("Фамилия Имя", 9, 5, 3, 9, 17, 45);
  const std::string expected = ReadFile(FixturePath("protocol_example.txt"));
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(Form1->Memo1->Lines.Text(), expected);

  const size_t before = boxes.size();
  const mode_t mask = umask(022);
  Save(home + "protocol");
  umask(mask);
  ASSERT_EQ(boxes.size(), before + 1);
  EXPECT_EQ(boxes.back().kind, ModalKind::SaveDialog);
  EXPECT_EQ(boxes.back().caption, kSaveReportCaption);
  EXPECT_EQ(boxes.back().text, home);  // opens in the home folder
  EXPECT_EQ(ReadFile(home + "protocol.txt"), expected);
  struct stat st {};
  ASSERT_EQ(stat((home + "protocol.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // Saving leaves the Protocol as it was.
  EXPECT_EQ(Form1->Memo1->Lines.Count(), 8);
  EXPECT_EQ(Form1->Memo1->Lines.Text(), expected);
}

TEST_F(ProtocolTest, RightAfterStartUpTheFileIsTheDateLineAlone) {
  now = Epoch(2025, 12, 1);
  StartStation();
  Save(home + "day");
  EXPECT_EQ(ReadFile(home + "day.txt"), "Дата собеседования: 1-12-25\n");
}

TEST_F(ProtocolTest, TheSuffixIsAlwaysAppended) {
  StartStation();
  Save(home + "report.txt");
  EXPECT_EQ(Entries(home), std::vector<std::string>{"report.txt.txt"});
  EXPECT_EQ(ReadFile(home + "report.txt.txt"), Form1->Memo1->Lines.Text());
}

TEST_F(ProtocolTest, SavingAgainReplacesTheFileWithoutAQuestion) {
  now = Epoch(2024, 11, 15);
  StartStation();
  WriteFile(home + "p.txt", std::string(5000, 'x') + "\nold content\n");
  Save(home + "p");
  EXPECT_EQ(ReadFile(home + "p.txt"), "Дата собеседования: 15-11-24\n");
  AcceptSoundTest();
  TypeSession("2", "1", "12");
  StartRecording(home + "rec");
  const size_t before = boxes.size();
  Save(home + "p");
  EXPECT_EQ(boxes.size(), before + 1);  // the dialog only
  EXPECT_EQ(ReadFile(home + "p.txt"),
            "Дата собеседования: 15-11-24\n------------------------------------\n2 СМЕНА | 1 ПОТОК | 12 КАБИНЕТ\n");
}

TEST_F(ProtocolTest, ACancelledOrClosedDialogWritesNothing) {
  StartStation();
  Answer(lcl::mrCancel);
  Form1->MenuItem2->Click();
  // The real dialog, closed by the window manager.
  AnswerWith([](const ModalRequest&) { return ModalReply{lcl::mrNone, "", 200}; });
  Form1->MenuItem2->Click();
  EXPECT_EQ(boxes.size(), 3u);
  EXPECT_TRUE(Entries(home).empty());
  EXPECT_EQ(Form1->Memo1->Lines.Count(), 1);
}

TEST_F(ProtocolTest, TheRealDialogOpensInHomeAndSavesUnderTheTypedName) {
  StartStation();
  struct Seen {
    bool found = false;
    std::string title, folder;
    bool overwrite_question = true;
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    gint64 give_up = 0;
  } seen;
  AnswerWith([&seen](const ModalRequest&) {
    seen.give_up = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
    // The chooser takes its folder only once the folder's details have come
    // from a worker thread, so look until it has one, as an operator would.
    g_timeout_add(50, +[](gpointer data) {
      auto* s = static_cast<Seen*>(data);
      GList* windows = gtk_window_list_toplevels();
      bool answered = false;
      for (GList* l = windows; l; l = l->next) {
        if (!GTK_IS_FILE_CHOOSER_DIALOG(l->data) || !gtk_widget_get_visible(GTK_WIDGET(l->data))) continue;
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(l->data);
        gchar* folder = gtk_file_chooser_get_current_folder(chooser);
        if (!folder && g_get_monotonic_time() < s->give_up) continue;
        s->found = true;
        s->title = gtk_window_get_title(GTK_WINDOW(l->data));
        s->folder = folder ? folder : "";
        g_free(folder);
        s->overwrite_question = gtk_file_chooser_get_do_overwrite_confirmation(chooser);
        s->action = gtk_file_chooser_get_action(chooser);
        gtk_file_chooser_set_current_name(chooser, "отчёт за день");
        gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_ACCEPT);
        answered = true;
      }
      g_list_free(windows);
      return answered || g_get_monotonic_time() >= s->give_up ? FALSE : TRUE;
    }, &seen);
    // Only if the look above never finds the dialog.
    return ModalReply{lcl::mrCancel, "", 30000};
  });
  Form1->MenuItem2->Click();
  ASSERT_TRUE(seen.found);
  EXPECT_EQ(seen.title, kSaveReportCaption);
  EXPECT_EQ(seen.folder + "/", home);
  EXPECT_FALSE(seen.overwrite_question);
  EXPECT_EQ(seen.action, GTK_FILE_CHOOSER_ACTION_SAVE);
  EXPECT_EQ(Form1->SaveDialog2->FileName, home + "отчёт за день");
  EXPECT_EQ(ReadFile(home + "отчёт за день.txt"), Form1->Memo1->Lines.Text());
}

// The station keeps nothing between runs: the toolkit's list of recently
// used files stays unwritten when a file is chosen in the real dialog.
TEST_F(ProtocolTest, ChoosingAFileInTheRealDialogLeavesNoRecentlyUsedList) {
  const std::vector<std::string> lists = {std::string(g_get_user_data_dir()) + "/recently-used.xbel",
                                          home + ".local/share/recently-used.xbel", home + ".recently-used.xbel"};
  for (const auto& list : lists) unlink(list.c_str());
  StartStation();
  AnswerWith([this](const ModalRequest&) { return ModalReply{lcl::mrOk, home + "report", 300}; });
  Form1->MenuItem2->Click();
  ASSERT_EQ(ReadFile(home + "report.txt"), Form1->Memo1->Lines.Text());
  // The toolkit would write its list a quarter of a second after the change.
  for (int i = 0; i < 20; ++i) {
    Pump(50);
    for (const auto& list : lists) ASSERT_FALSE(g_file_test(list.c_str(), G_FILE_TEST_EXISTS)) << list;
  }
}

TEST_F(ProtocolTest, AFileThatCannotBeWrittenEndsTheHandlerWithItsError) {
  StartStation();
  mkdir((home + "folder.txt").c_str(), 0755);
  ASSERT_EQ(symlink("/dev/full", (home + "full.txt").c_str()), 0);
  // Pipes: one nobody reads from, one that a process holds open without
  // reading, where a write would block once the pipe is full.
  ASSERT_EQ(mkfifo((home + "pipe.txt").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo((home + "held.txt").c_str(), 0644), 0);
  const int reader = open((home + "held.txt").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ReadOnlyFile locked(root + "/locked", "old.txt", "kept as it was\n");
  struct Case {
    std::string base;
    std::string error;
    bool skip;
  };
  const Case cases[] = {
      {home + "missing/p", "Unable to create file \"" + home + "missing/p.txt\".", false},
      {home + "folder", "Unable to create file \"" + home + "folder.txt\".", false},
      {locked.dir + "/old", "Unable to create file \"" + locked.file + "\".", !locked.usable()},
      {home + "full", "Unable to create file \"" + home + "full.txt\".", false},  // a device
      {home + "pipe", "Unable to create file \"" + home + "pipe.txt\".", false},
      {home + "held", "Unable to create file \"" + home + "held.txt\".", false},
  };
  const std::string protocol = Form1->Memo1->Lines.Text();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    if (c.skip) {
      std::cerr << "note: no read-only file system could be mounted here; that case is left out\n";
      continue;
    }
    boxes.clear();
    Answer(lcl::mrOk, c.base);
    Answer(lcl::mrOk);  // go on
    Form1->MenuItem2->Click();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].kind, ModalKind::Error);
    EXPECT_EQ(boxes[1].text, c.error);
    EXPECT_EQ(Form1->Memo1->Lines.Text(), protocol);
    EXPECT_FALSE(Application->Terminated());
  }
  EXPECT_FALSE(IsFolder(home + "missing"));
  EXPECT_TRUE(IsFolder(home + "folder.txt"));
  EXPECT_TRUE(Entries(home + "folder.txt").empty());
  EXPECT_EQ(ReadFile(locked.file), "kept as it was\n");
  char got = 0;
  EXPECT_LE(read(reader, &got, 1), 0) << "nothing went into the pipe";
  close(reader);

  // The default error dialog as it shows: the text, then go on or end.
  boxes.clear();
  Answer(lcl::mrOk, home + "missing/p");
  std::string shown;
  AnswerWith([&shown](const ModalRequest&) {
    g_timeout_add(150, +[](gpointer out) {
      GList* windows = gtk_window_list_toplevels();
      for (GList* l = windows; l; l = l->next) {
        if (!GTK_IS_MESSAGE_DIALOG(l->data) || !gtk_widget_get_visible(GTK_WIDGET(l->data))) continue;
        gchar* text = nullptr;
        g_object_get(l->data, "text", &text, nullptr);
        *static_cast<std::string*>(out) = text ? text : "";
        g_free(text);
      }
      g_list_free(windows);
      return FALSE;
    }, &shown);
    return ModalReply{lcl::mrOk, "", 300};
  });
  Form1->MenuItem2->Click();
  EXPECT_EQ(shown, "Unable to create file \"" + home + "missing/p.txt\".");
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].caption, "Ошибка");

  // And saving can be tried again.
  Save(home + "p");
  EXPECT_EQ(ReadFile(home + "p.txt"), protocol);
}

TEST_F(ProtocolTest, TypedTextsGoInUnchanged) {
  StartStation();
  AcceptSoundTest();
  TypeSession("1", "2", "305");
  Form1->Edit2->Clear();  // the chain leaves the start button usable
  ASSERT_TRUE(Form1->BitBtn4->Enabled());
  StartRecording(home + "rec");
  Form1->Edit4->SetText("9А");
  Pupil("  Иванов Иван ", 10, 0, 0, 10, 1, 0);
  for (int i = 2; i <= 10; ++i) Pupil("Ученик " + std::to_string(i), 10, i, 0, 10, i, 30);
  const auto& lines = Form1->Memo1->Lines;
  ASSERT_EQ(lines.Count(), 3 + 10 * 5);
  EXPECT_EQ(lines[2], " СМЕНА | 2 ПОТОК | 305 КАБИНЕТ");
  EXPECT_EQ(lines[4], "1)   Иванов Иван  | 9А класс");
  EXPECT_EQ(lines[5], "Время начала ответа: 10:00:00");
  EXPECT_EQ(lines[7], "Длительность ответа: 00:01:00");
  EXPECT_EQ(lines[3 + 9 * 5 + 1], "10) Ученик 10 | 9А класс");
  EXPECT_EQ(lines[lines.Count() - 1], "Длительность ответа: 00:00:30");
  Save(home + "p");
  const std::string file = ReadFile(home + "p.txt");
  EXPECT_EQ(file, lines.Text());
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(file.back(), '\n');
  EXPECT_EQ(file.find('\r'), std::string::npos);
}

TEST_F(ProtocolTest, AnAnswerEndingWhileTheDialogIsOpenIsInTheFile) {
  StartStation();
  AcceptSoundTest();
  TypeSession("1", "2", "305");
  StartRecording(home + "rec");
  Form1->Edit4->SetText("9А");
  Form1->Edit1->SetText("Фамилия Имя");
  Answer(lcl::mrYes);
  Form1->BitBtn2->Click();
  Count = 899;  // the next tick of the answer timer is the time-out
  const int before = Form1->Memo1->Lines.Count();
  const size_t shown = boxes.size();
  // The dialog stays open for real while the timers tick.
  AnswerWith([this](const ModalRequest&) { return ModalReply{lcl::mrOk, home + "p", 1800}; });
  Answer(lcl::mrOk);  // the time-out message
  Form1->MenuItem2->Click();
  ASSERT_EQ(boxes.size(), shown + 2);
  EXPECT_EQ(boxes[shown].kind, ModalKind::SaveDialog);
  EXPECT_EQ(boxes[shown + 1].text, kTimeOut);
  ASSERT_EQ(Form1->Memo1->Lines.Count(), before + 5);
  EXPECT_EQ(Form1->Memo1->Lines[before + 1], "1) Фамилия Имя | 9А класс");
  EXPECT_EQ(ReadFile(home + "p.txt"), Form1->Memo1->Lines.Text());
}

TEST_F(ProtocolTest, DateAndTimeTextsHaveTheirFixedForms) {
  struct DateCase {
    int y, m, d;
    const char* text;
  };
  const DateCase dates[] = {{2024, 3, 5, "5-3-24"},   {2024, 11, 15, "15-11-24"}, {2025, 12, 1, "1-12-25"},
                            {2005, 7, 4, "4-7-05"},   {2000, 1, 1, "1-1-00"},     {2024, 2, 29, "29-2-24"}};
  for (const auto& c : dates) {
    now = Epoch(c.y, c.m, c.d, 23, 59, 59);
    EXPECT_EQ(DateToStr(Date()), c.text) << c.y << "-" << c.m << "-" << c.d;
  }
  struct TimeCase {
    int h, m, s;
    const char* text;
  };
  const TimeCase times[] = {
      {9, 15, 3, "09:15:03"}, {21, 15, 3, "21:15:03"}, {0, 0, 0, "00:00:00"}, {23, 59, 59, "23:59:59"}};
  for (const auto& c : times) {
    now = Epoch(2024, 3, 5, c.h, c.m, c.s);
    const int t = Time();
    EXPECT_EQ(TimeToStr(t), c.text);
    EXPECT_EQ(StrToTime(c.text), t) << c.text;
    EXPECT_EQ(StrToTime(TimeToStr(t)), c.h * 3600 + c.m * 60 + c.s);
  }
  // Durations are differences of such times, in the same form.
  EXPECT_EQ(TimeToStr(StrToTime("09:17:45") - StrToTime("09:05:03")), "00:12:42");
  // The forms do not follow the user's locale.
  setenv("LC_ALL", "ru_RU.UTF-8", 1);
  setlocale(LC_ALL, "");
  now = Epoch(2024, 3, 5, 21, 15, 3);
  EXPECT_EQ(DateToStr(Date()), "5-3-24");
  EXPECT_EQ(TimeToStr(Time()), "21:15:03");
  setlocale(LC_ALL, "C");
  unsetenv("LC_ALL");
}

namespace {

// A file system of 64 KiB in this test's own mount namespace (so nothing
// of it is seen outside the test process), filled to the last byte, and
// where it was made with few inodes to the last inode too, once Fill() is
// called.
struct SmallFileSystem {
  std::string dir;
  bool few_inodes;
  bool mounted = false;
  std::vector<std::string> fillers;
  SmallFileSystem(const std::string& folder, bool inodes_few) : dir(folder), few_inodes(inodes_few) {
    mkdir(dir.c_str(), 0755);
    // The calling thread, which is the one that writes, gets the namespace.
    static const bool own = geteuid() == 0 && unshare(CLONE_NEWNS) == 0 &&
                            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    mounted = own && mount("tmpfs", dir.c_str(), "tmpfs", 0,
                           few_inodes ? "size=64k,nr_inodes=16,mode=0755" : "size=64k,mode=0755") == 0;
  }
  void Fill() {
    fillers.push_back(".filler");
    const int fd = open((dir + "/.filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string block(4096, 'x');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    while (write(fd, "x", 1) > 0) {
    }
    close(fd);
    for (int i = 0; few_inodes && i < 64; ++i) {
      const std::string name = ".inode" + std::to_string(i);
      const int more = open((dir + "/" + name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      if (more < 0) break;
      close(more);
      fillers.push_back(name);
    }
  }
  void Free() {
    for (const std::string& name : fillers) unlink((dir + "/" + name).c_str());
    fillers.clear();
  }
  ~SmallFileSystem() {
    if (mounted) umount2(dir.c_str(), MNT_DETACH);
  }
};

// Every entry of a folder, hidden ones too.
std::vector<std::string> AllEntries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

}  // namespace

// A save onto a full disk, with no block or no inode left, leaves the
// earlier file byte for byte, and no partial file beside it.
TEST_F(ProtocolTest, AFullDiskKeepsTheEarlierFileWhole) {
  const struct {
    const char* what;
    bool few_inodes;
  } rows[] = {{"no free block", false}, {"no free block and no free inode", true}};
  StartStation();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    SmallFileSystem disk(root + "/small" + std::to_string(row.few_inodes), row.few_inodes);
    if (!disk.mounted) GTEST_SKIP() << "needs root to mount a small file system in a namespace of its own";
    Save(disk.dir + "/отчёт");
    const std::string earlier = ReadFile(disk.dir + "/отчёт.txt");
    ASSERT_EQ(earlier, Form1->Memo1->Lines.Text());
    for (int i = 0; i < 50; ++i) Form1->Memo1->Lines.Add("строка " + std::to_string(i));
    disk.Fill();
    std::vector<std::string> entries = disk.fillers;
    entries.push_back("отчёт.txt");
    std::sort(entries.begin(), entries.end());

    boxes.clear();
    Answer(lcl::mrOk, disk.dir + "/отчёт");
    Answer(lcl::mrOk);  // go on
    Form1->MenuItem2->Click();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].kind, ModalKind::Error);
    EXPECT_EQ(boxes[1].text, "Stream write error.");
    EXPECT_EQ(ReadFile(disk.dir + "/отчёт.txt"), earlier);
    EXPECT_EQ(AllEntries(disk.dir), entries);

    // With room again the same save replaces it.
    disk.Free();
    Save(disk.dir + "/отчёт");
    EXPECT_EQ(ReadFile(disk.dir + "/отчёт.txt"), Form1->Memo1->Lines.Text());
    EXPECT_EQ(AllEntries(disk.dir), (std::vector<std::string>{"отчёт.txt"}));
  }
}

// A new file gets what the file-creation mask leaves of read and write for
// everyone; a replaced one keeps its own permissions.
TEST_F(ProtocolTest, TheSavedFileHasTheModeOfAFileWrittenInPlace) {
  StartStation();
  const mode_t old_mask = umask(027);
  Save(home + "новый");
  WriteFile(home + "старый.txt", "earlier\n");
  chmod((home + "старый.txt").c_str(), 0604);
  Save(home + "старый");
  umask(old_mask);
  EXPECT_EQ(ModeOf(home + "новый.txt"), 0640u);
  EXPECT_EQ(ModeOf(home + "старый.txt"), 0604u);
  EXPECT_EQ(ReadFile(home + "старый.txt"), Form1->Memo1->Lines.Text());
  for (const std::string& name : AllEntries(home))
    EXPECT_TRUE(name == "новый.txt" || name == "старый.txt" || name == ".local" || name == ".config" ||
                name == ".cache")
        << "left behind: " << name;
}

// A name pasted with a line break stays one line: the entry keeps its five
// lines, and the file reads as many lines as the memo holds.
TEST_F(ProtocolTest, APastedTwoLineNameGivesAOneLineEntry) {
  StartStation();
  AcceptSoundTest();
  TypeSession("1", "2", "305");
  StartRecording(home + "rec");
  Form1->Edit4->SetText("9А");
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_set_text(clipboard, "Иванов Иван\n2) Петров Пётр | 9А класс", -1);
  Form1->Edit1->SetFocus();
  g_signal_emit_by_name(Form1->Edit1->Handle, "paste-clipboard");
  gint64 until = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
  while (Form1->Edit1->Text().empty() && g_get_monotonic_time() < until) Pump(20);
  EXPECT_EQ(Form1->Edit1->Text(), "Иванов Иван");
  const int before = Form1->Memo1->Lines.Count();
  Answer(lcl::mrYes);
  Form1->BitBtn2->Click();
  Answer(lcl::mrYes);
  Form1->BitBtn3->Click();
  ASSERT_EQ(Form1->Memo1->Lines.Count(), before + 5);
  EXPECT_EQ(Form1->Memo1->Lines[before + 1], "1) Иванов Иван | 9А класс");
  Save(home + "p");
  const std::string file = ReadFile(home + "p.txt");
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), Form1->Memo1->Lines.Count());
}

namespace {

// Root passes permission bits by its capabilities; while this lives, the
// calling thread (the one that saves) is held by them as any user is.
struct HeldByPermissions {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved[2]{};
  bool dropped = false;
  HeldByPermissions() {
    if (geteuid() != 0 || syscall(SYS_capget, &header, saved) != 0) return;
    __user_cap_data_struct held[2] = {saved[0], saved[1]};
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) held[cap / 32].effective &= ~(1u << (cap % 32));
    dropped = syscall(SYS_capset, &header, held) == 0;
  }
  ~HeldByPermissions() {
    if (dropped) syscall(SYS_capset, &header, saved);
  }
};

// A group other than the process's own that it may give its files, or -1.
gid_t OtherGroup() {
  if (geteuid() == 0) return getegid() == 1 ? 2 : 1;
  gid_t groups[256];
  const int n = getgroups(256, groups);
  for (int i = 0; i < n; ++i)
    if (groups[i] != getegid()) return groups[i];
  return static_cast<gid_t>(-1);
}

}  // namespace

// Where a new file could not stand in for the earlier one whole, the save
// writes that file in place: the folder may not be written, the file has a
// second name, another group, or the folder would give a new file its own.
TEST_F(ProtocolTest, AFileANewOneCannotStandInForIsWrittenInPlace) {
  enum Kind { LockedFolder, SecondLink, OtherGroupsFile, FolderGivesItsGroup };
  const struct {
    Kind kind;
    const char* what;
  } rows[] = {{LockedFolder, "a folder that may not be written"},
              {SecondLink, "a file with a second hard link"},
              {OtherGroupsFile, "a file of another group"},
              {FolderGivesItsGroup, "a folder that gives new files its group"}};
  StartStation();
  const gid_t other = OtherGroup();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const bool needs_group = row.kind == OtherGroupsFile || row.kind == FolderGivesItsGroup;
    if (needs_group && other == static_cast<gid_t>(-1)) {
      std::cerr << "note: no second group to give a file here; \"" << row.what << "\" is left out\n";
      continue;
    }
    const std::string dir = root + "/case" + std::to_string(row.kind);
    const std::string file = dir + "/p.txt", second = dir + "/другое имя.txt";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    if (row.kind == FolderGivesItsGroup) {
      ASSERT_EQ(chown(dir.c_str(), static_cast<uid_t>(-1), other), 0);
      ASSERT_EQ(chmod(dir.c_str(), 02755), 0);
    }
    WriteFile(file, "earlier\n");
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    int made = 0;
    if (row.kind == SecondLink) made = link(file.c_str(), second.c_str());
    if (row.kind == OtherGroupsFile) made = chown(file.c_str(), static_cast<uid_t>(-1), other);
    if (row.kind == FolderGivesItsGroup) made = chown(file.c_str(), static_cast<uid_t>(-1), getegid());
    ASSERT_EQ(made, 0);
    struct stat before {};
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    Form1->Memo1->Lines.Add(row.what);
    const size_t shown = boxes.size();
    {
      std::optional<HeldByPermissions> plain;
      if (row.kind == LockedFolder) {
        ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
        plain.emplace();
        ASSERT_TRUE(plain->dropped || geteuid() != 0);
        const int probe = open((dir + "/probe").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (probe >= 0) unlink((dir + "/probe").c_str());
        ASSERT_LT(probe, 0) << "the folder must refuse a new file";
      }
      Save(dir + "/p");
    }
    chmod(dir.c_str(), 0755);
    EXPECT_EQ(boxes.size(), shown + 1) << "the dialog, and no error";
    EXPECT_EQ(ReadFile(file), Form1->Memo1->Lines.Text());
    struct stat after {};
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "written in place";
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_nlink, before.st_nlink);
    if (row.kind == SecondLink) {
      EXPECT_EQ(ReadFile(second), Form1->Memo1->Lines.Text());
      EXPECT_EQ(AllEntries(dir), (std::vector<std::string>{"p.txt", "другое имя.txt"}));
    } else {
      EXPECT_EQ(AllEntries(dir), std::vector<std::string>{"p.txt"}) << "nothing left beside it";
    }
  }
}

// A name of any length a file may have is saved, new and over itself: what
// stands beside the file while it is written never needs a longer name.
TEST_F(ProtocolTest, TheLongestNamesAreSaved) {
  StartStation();
  std::string letters;
  for (int i = 0; i < 123; ++i) letters += "ж";
  const std::string dir = root + "/long";
  mkdir(dir.c_str(), 0755);
  for (const std::string& base : {letters, letters + "жжx"}) {
    SCOPED_TRACE((base + ".txt").size());
    ASSERT_LE((base + ".txt").size(), 255u);
    for (int round = 0; round < 2; ++round) {
      Form1->Memo1->Lines.Add("строка " + std::to_string(round));
      const size_t shown = boxes.size();
      Save(dir + "/" + base);
      EXPECT_EQ(boxes.size(), shown + 1) << "the dialog, and no error";
      EXPECT_EQ(ReadFile(dir + "/" + base + ".txt"), Form1->Memo1->Lines.Text());
    }
    EXPECT_EQ(AllEntries(dir), std::vector<std::string>{base + ".txt"}) << "nothing left beside it";
    unlink((dir + "/" + base + ".txt").c_str());
  }
}
