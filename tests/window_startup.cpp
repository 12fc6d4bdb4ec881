// Start-up state of the main window, the operating-system check, the event
// loop, leaving by the menu or by closing the window, and the end.
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include "station_fixture.h"

using namespace fixture;

namespace {

// What a real message box showed while it was on the screen.
struct ShownBox {
  bool seen = false;
  std::string title;
  std::string text;
  GtkMessageType type = GTK_MESSAGE_OTHER;
  int buttons = 0;
  bool main_window_visible = false;
};

// Runs once as a GLib timeout while a real dialog is modal. It scans every toplevel window and
// records the title, text, message type and action-area button count of each visible message
// dialog, so if several are up the last one in the list wins. Returning FALSE removes the source
// after this single run.
gboolean ReadShownBox(gpointer data) {
  auto* box = static_cast<ShownBox*>(data);
  GList* windows = gtk_window_list_toplevels();
  for (GList* l = windows; l; l = l->next) {
    // Hidden toplevels stay in GTK's list, so only a dialog that is both a message dialog and
    // currently shown is read.
    if (!GTK_IS_MESSAGE_DIALOG(l->data) || !gtk_widget_get_visible(GTK_WIDGET(l->data))) continue;
    GtkWidget* dialog = GTK_WIDGET(l->data);
    box->seen = true;
    const char* title = gtk_window_get_title(GTK_WINDOW(dialog));
    box->title = title ? title : "";
    gchar* text = nullptr;
    // g_object_get hands back a newly allocated copy of "text", freed below; "message-type" is
    // written straight into the enum field.
    g_object_get(dialog, "text", &text, "message-type", &box->type, nullptr);
    box->text = text ? text : "";
    g_free(text);
    // The returned list is new and owned by the caller, but its widgets are not, so only the list
    // itself is freed.
    GList* buttons = gtk_container_get_children(GTK_CONTAINER(gtk_dialog_get_action_area(GTK_DIALOG(dialog))));
    box->buttons = static_cast<int>(g_list_length(buttons));
    g_list_free(buttons);
  }
  g_list_free(windows);
  // Read after the scan, at the moment the box is up. The reminder test relies on this being false
  // to show the box comes before the main window is shown.
  box->main_window_visible = Form1 && gtk_widget_get_visible(Form1->Widget());
  return FALSE;
}

// Splits on '\n' only and keeps empty pieces: "a\n\nb" gives {"a", "", "b"}, a trailing newline
// yields a final "", and text without a newline yields one element.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    size_t nl = text.find('\n', start);
    // With no further newline, substr runs to the end; otherwise it takes nl - start characters.
    lines.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) return lines;
    start = nl + 1;
  }
}

class StartupTest : public StationTest {
 protected:
  // The next box is shown for real, read while it is up, then answered.
  void ShowNextBox(ShownBox* box) {
    // The box pointer is only read later by the queued timeout, so callers pass a local that
    // outlives the dialog. Queuing on the main context lets the read fire inside the dialog's own
    // modal loop.
    AnswerWith([box](const ModalRequest&) {
      g_timeout_add(150, ReadShownBox, box);
      return ModalReply{lcl::mrOk, "", 300};
    });
  }
  // The entry point's steps up to the event loop, without answering.
  void CreateWindows() {
    lcl::RequireDerivedFormResource = true;
    // The first CreateForm makes Form1 the main form, which the start-up test checks with
    // IsMainForm.
    Application = new lcl::TApplication();
    Application->Initialize();
    Application->CreateForm(Form1);
    Application->CreateForm(Form2);
  }
  // Sends the window manager's close request to the main window.
  void CloseByWindowManager() {
    GdkEvent* event = gdk_event_new(GDK_DELETE);
    // gdk_event_free unrefs event->any.window, so the window gets its own reference here to keep
    // the real one alive.
    event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(Form1->Widget())));
    event->any.send_event = TRUE;
    gtk_main_do_event(event);
    gdk_event_free(event);
    // Lets the delete handler and anything it queued run before the caller checks the result.
    Pump(20);
  }
};

}  // namespace

TEST_F(StartupTest, WindowAfterStartUp) {
  // now is the fake clock; the protocol's date line is built from it without zero padding.
  now = 1709629503;  // 2024-03-05 09:05:03
  // These are sentinels: start-up must leave both Start strings alone and clear the leftover
  // Password.
  Start = "untouched";
  Start_std = "untouched";
  Password = "left over";
  StartStation();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text,
            "Настройте предварительно параметры звука\rсредствами операционной системы!\rПуск -> Мультимедиа -> PulseAudio");
  EXPECT_EQ(Form1->Label1->Caption(), "00:00:00");
  ASSERT_EQ(Form1->Memo1->Lines.Count(), 1);
  EXPECT_EQ(Form1->Memo1->Lines[0], "Дата собеседования: 5-3-24");
  EXPECT_EQ(Form1->Memo1->SelStart(), 0);
  EXPECT_EQ(Form1->SaveDialog1->InitialDir, home);
  EXPECT_EQ(Form1->SaveDialog2->InitialDir, home);
  EXPECT_TRUE(Form1->BitBtn1->Enabled());
  for (TControl* c : std::initializer_list<TControl*>{Form1->BitBtn2, Form1->BitBtn3, Form1->BitBtn4, Form1->BitBtn5,
                                                      Form1->Edit1, Form1->Edit2, Form1->Edit3, Form1->Edit4,
                                                      Form1->Edit5}) {
    EXPECT_FALSE(c->Enabled()) << c->Name;
  }
  for (TControl* c : std::initializer_list<TControl*>{Form1->ProgressBar1, Form1->ProgressBar2, Form1->Label2,
                                                      Form1->Label7, Form1->Label13, Form1->Image2, Form1->Image3}) {
    EXPECT_FALSE(c->Visible()) << c->Name;
  }
  for (TEdit* e : {Form1->Edit1, Form1->Edit2, Form1->Edit3, Form1->Edit4, Form1->Edit5}) EXPECT_EQ(e->Text(), "");
  EXPECT_FALSE(Form1->MenuItem5->Enabled());
  EXPECT_TRUE(Form1->MenuItem2->Enabled());
  EXPECT_TRUE(Form1->MenuItem3->Enabled());
  EXPECT_TRUE(Form1->MenuItem4->Enabled());
  for (TTimer* t : {Form1->Timer1, Form1->Timer2, Form1->Timer3}) EXPECT_FALSE(t->Enabled()) << t->Name;
  EXPECT_TRUE(Form1->IsMainForm());
  EXPECT_FALSE(Form2->Visible());
  EXPECT_EQ(Count, 0);
  EXPECT_EQ(People, 0u);
  EXPECT_EQ(Percent, 100);
  EXPECT_EQ(Password, "");
  EXPECT_EQ(Start, "untouched");
  EXPECT_EQ(Start_std, "untouched");
  // Start-up runs no outside program.
  EXPECT_TRUE(Calls().empty());
}

TEST_F(StartupTest, ReminderComesFirstInThreeLinesAlsoWhenTheMarkerIsAFolder) {
  // Replacing the marker file with a directory shows the check accepts any existing path of that
  // name, not only a regular file.
  unlink(AstraVersionFile.c_str());
  ASSERT_EQ(mkdir(AstraVersionFile.c_str(), 0755), 0);
  now = 1764579600;  // 2025-12-01 09:00:00
  ShownBox reminder;
  ShowNextBox(&reminder);
  CreateWindows();
  ASSERT_TRUE(reminder.seen);
  // The reminder comes during form creation, before the event loop shows the main window.
  EXPECT_FALSE(reminder.main_window_visible);
  EXPECT_EQ(reminder.type, GTK_MESSAGE_INFO);
  EXPECT_EQ(reminder.title, "");
  EXPECT_EQ(reminder.buttons, 1);
  EXPECT_EQ(Lines(reminder.text), (std::vector<std::string>{"Настройте предварительно параметры звука",
                                                             "средствами операционной системы!",
                                                             "Пуск -> Мультимедиа -> PulseAudio"}));
  EXPECT_FALSE(Application->Terminated());
  ASSERT_EQ(Form1->Memo1->Lines.Count(), 1);
  EXPECT_EQ(Form1->Memo1->Lines[0], "Дата собеседования: 1-12-25");
}

TEST_F(StartupTest, WithoutTheMarkerOnlyTheNoticeAndTheLoopEndsAtOnce) {
  // A path under a missing folder guarantees the marker is absent.
  AstraVersionFile = root + "/no-such-folder/astra_version";
  // Non-default values prove that a failed check initialises none of the counters.
  Count = 7;
  People = 3;
  Percent = 42;
  Answer(lcl::mrOk);
  CreateWindows();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].kind, ModalKind::Message);
  EXPECT_EQ(boxes[0].caption, "");
  EXPECT_EQ(boxes[0].text, "Необходима ОС Astra Linux!");
  EXPECT_TRUE(Application->Terminated());
  // Everything keeps its design value.
  ASSERT_EQ(Form1->Memo1->Lines.Count(), 1);
  EXPECT_EQ(Form1->Memo1->Lines[0], "Memo1");
  EXPECT_EQ(Form1->SaveDialog1->InitialDir, "/home/");
  EXPECT_EQ(Form1->SaveDialog2->InitialDir, "/home/");
  EXPECT_EQ(Count, 7);
  EXPECT_EQ(People, 3u);
  EXPECT_EQ(Percent, 42);
  // Both forms are still created even though the check already set Terminated.
  ASSERT_NE(Form2, nullptr);

  // The loop still shows the main window and handles what waits, once.
  bool idle_ran = false, late_ran = false;
  // The idle source returns FALSE, so it runs once; a loop that handles waiting work must reach it
  // before returning.
  g_idle_add(+[](gpointer ran) { *static_cast<bool*>(ran) = true; return FALSE; }, &idle_ran);
  guint late = g_timeout_add(60000, +[](gpointer ran) { *static_cast<bool*>(ran) = true; return FALSE; }, &late_ran);
  gint64 began = g_get_monotonic_time();
  Application->Run();
  // Bounded well below the late timeout: a slow (sanitizer) build on a
  // busy machine still maps the window in time, a loop that waits for
  // events does not.
  EXPECT_LT(g_get_monotonic_time() - began, 30 * 1000 * 1000);
  EXPECT_TRUE(idle_ran);
  EXPECT_FALSE(late_ran);
  // Removed so the timeout cannot fire in a later test and write through the dangling &late_ran.
  g_source_remove(late);
  EXPECT_TRUE(Form1->Visible());
  EXPECT_TRUE(gtk_widget_get_visible(Form1->Widget()));
  EXPECT_FALSE(Form2->Visible());
  EXPECT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(Calls().empty());
}

TEST_F(StartupTest, TheLoopRunsUntilExitIsChosen) {
  Answer(lcl::mrOk);
  CreateWindows();
  ASSERT_FALSE(Application->Terminated());
  // Exit is chosen from inside the running loop 100 ms later; the check below shows Run waited for
  // it and did not return at once.
  g_timeout_add(100, +[](gpointer) { Form1->MenuItem3->Click(); return FALSE; }, nullptr);
  gint64 began = g_get_monotonic_time();
  Application->Run();
  EXPECT_GE(g_get_monotonic_time() - began, 90 * 1000);
  EXPECT_TRUE(Application->Terminated());
  EXPECT_TRUE(Form1->Visible());
  EXPECT_EQ(boxes.size(), 1u);  // the reminder only: nothing asked on the way out
}

TEST_F(StartupTest, ClosingBeforeAnyRecordingEnds) {
  StartStation();
  Form1->Close();
  EXPECT_TRUE(Application->Terminated());
  EXPECT_EQ(boxes.size(), 1u);
}

TEST_F(StartupTest, ClosingDuringTheSoundTestEnds) {
  StartStation();
  // Starts the sound test and lets one tick of its timer run, so the close arrives mid-test.
  Form1->BitBtn1->Click();
  Form1->Timer2->Tick();
  CloseByWindowManager();
  EXPECT_TRUE(Application->Terminated());
  EXPECT_EQ(boxes.size(), 1u);
  // Stops the sound-test timer so it cannot tick into the next test.
  Form1->Timer2->SetEnabled(false);
}

TEST_F(StartupTest, ClosingDuringARecordingIsRefusedSilently) {
  StartStation();
  AcceptSoundTest();
  TypeSession("1", "2", "305");
  StartRecording(home + "rec");
  // Cleared so that only calls made by the close attempts below can show up.
  ClearCalls();
  ASSERT_FALSE(Form1->BitBtn4->Enabled());
  ASSERT_TRUE(Form1->Timer1->Enabled());
  // Captured to prove the refused close adds neither a box nor a protocol line.
  const size_t shown = boxes.size();
  const int lines = Form1->Memo1->Lines.Count();
  Form1->Close();
  CloseByWindowManager();
  EXPECT_FALSE(Application->Terminated());
  EXPECT_EQ(boxes.size(), shown);
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(Form1->Memo1->Lines.Count(), lines);
  EXPECT_TRUE(gtk_widget_get_visible(Form1->Widget()));
  EXPECT_TRUE(Form1->Timer1->Enabled());
  EXPECT_TRUE(Form1->BitBtn5->Enabled());
  // Nor is "Выход" a way out now.
  Form1->MenuItem3->Click();
  EXPECT_FALSE(Application->Terminated());

  // Once the recording has stopped, closing ends the application.
  Answer(lcl::mrYes);
  Answer(lcl::mrOk, password);
  Form1->BitBtn5->Click();
  ASSERT_FALSE(Form1->Timer1->Enabled());
  Form1->Close();
  EXPECT_TRUE(Application->Terminated());
}

TEST_F(StartupTest, AboutShowsFiveLinesInABoxWithoutTitle) {
  StartStation();
  ShownBox about;
  ShowNextBox(&about);
  Form1->MenuItem4->Click();
  // The real dialog is still recorded as a request in boxes, after the start-up reminder.
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].kind, ModalKind::Message);
  ASSERT_TRUE(about.seen);
  EXPECT_EQ(about.title, "");
  EXPECT_EQ(about.type, GTK_MESSAGE_INFO);
  EXPECT_EQ(about.buttons, 1);
  EXPECT_EQ(Lines(about.text),
            (std::vector<std::string>{"Запись ответов ОРНИ-7", "Версия: 1.23.1.31", "", kWebSite, kSupportMail}));
  EXPECT_FALSE(std::string(kWebSite).empty());
  EXPECT_FALSE(std::string(kSupportMail).empty());
  EXPECT_FALSE(Application->Terminated());
  EXPECT_EQ(Form1->Memo1->Lines.Count(), 1);
  EXPECT_TRUE(Calls().empty());
}

TEST_F(StartupTest, AtTheEndThePlaybackWindowGoesFirstAndStopsItsPlayer) {
  // Each pass starts a fresh station; the cleanup at the end of the pass (delete, null, clear) is
  // what lets StartStation run again.
  for (bool playback_shown : {true, false}) {
    SCOPED_TRACE(playback_shown ? "playback window shown" : "playback window hidden");
    StartStation();
    if (playback_shown) {
      Form2->Show();
      // Called directly to start the player, so that Done has a player to stop.
      Form2->BitBtn1Click(nullptr);  // playing
    }
    ClearCalls();
    std::vector<std::string> hidden;
    // The unary + turns the captureless lambda into a plain function pointer, usable as a
    // GCallback.
    auto record = +[](GtkWidget* w, gpointer list) {
      static_cast<std::vector<std::string>*>(list)->push_back(w == Form1->Widget() ? "Form1" : "Form2");
    };
    g_signal_connect(Form1->Widget(), "hide", G_CALLBACK(record), &hidden);
    g_signal_connect(Form2->Widget(), "hide", G_CALLBACK(record), &hidden);
    Application->Terminate();
    Application->Done();
    if (playback_shown) {
      EXPECT_EQ(hidden, (std::vector<std::string>{"Form2", "Form1"}));
      EXPECT_EQ(Calls(), (std::vector<Call>{{"SIGTERM", {"cvlc"}}}));
    } else {
      EXPECT_EQ(hidden, (std::vector<std::string>{"Form1"}));
      EXPECT_TRUE(Calls().empty());
    }
    EXPECT_EQ(boxes.size(), 1u);
    // Nulled after deletion so the next pass builds a new application, not a stale one.
    delete Application;
    Application = nullptr;
    boxes.clear();
  }
}
