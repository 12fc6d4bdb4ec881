// The real modal boxes on GTK: how they look, and how the operator's keys
// and the window's close button answer them; timers going on beneath them.
#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>

#include "operator_texts.h"
#include "station_fixture.h"

using namespace fixture;

namespace {

// ---- Looking at an open box ------------------------------------------------

std::vector<GtkWindow*> OpenModalWindows() {
  std::vector<GtkWindow*> open;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    if (gtk_widget_get_visible(w) && gtk_widget_get_mapped(w) && gtk_window_get_modal(GTK_WINDOW(w)))
      open.push_back(GTK_WINDOW(w));
  }
  g_list_free(all);
  return open;
}

struct BoxParts {
  std::vector<GtkLabel*> labels;  // visible, outside the buttons
  std::vector<GtkButton*> buttons;
  std::vector<GtkEntry*> entries;
};

void Collect(GtkWidget* w, BoxParts& parts) {
  if (!gtk_widget_get_visible(w)) return;
  if (GTK_IS_BUTTON(w)) {
    parts.buttons.push_back(GTK_BUTTON(w));
    return;
  }
  if (GTK_IS_LABEL(w)) parts.labels.push_back(GTK_LABEL(w));
  if (GTK_IS_ENTRY(w)) parts.entries.push_back(GTK_ENTRY(w));
  if (GTK_IS_CONTAINER(w)) {
    gtk_container_forall(
        GTK_CONTAINER(w), [](GtkWidget* child, gpointer data) { Collect(child, *static_cast<BoxParts*>(data)); },
        &parts);
  }
}

BoxParts PartsOf(GtkWindow* box) {
  BoxParts parts;
  Collect(GTK_WIDGET(box), parts);
  return parts;
}

std::vector<std::string> LabelTexts(GtkWindow* box) {
  std::vector<std::string> texts;
  for (GtkLabel* l : PartsOf(box).labels) texts.push_back(gtk_label_get_text(l));
  return texts;
}

// Lines as laid out on the screen, not as counted in the text.
int ShownLines(GtkLabel* label) { return pango_layout_get_line_count(gtk_label_get_layout(label)); }

std::string Title(GtkWindow* box) {
  const char* t = gtk_window_get_title(box);
  return t ? t : "";
}

GtkMessageType IconOf(GtkWindow* box) {
  GtkMessageType type = GTK_MESSAGE_OTHER;
  g_object_get(box, "message-type", &type, nullptr);
  return type;
}

// Stock ids of the buttons, the default one marked with "*".
std::vector<std::string> ButtonsOf(GtkWindow* box) {
  std::vector<std::string> ids;
  for (GtkButton* b : PartsOf(box).buttons) {
    const char* label = gtk_button_get_label(b);
    ids.push_back(std::string(label ? label : "") + (gtk_widget_has_default(GTK_WIDGET(b)) ? "*" : ""));
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

void ExpectCentred(GtkWindow* box) {
  GtkWindowPosition position = GTK_WIN_POS_NONE;
  g_object_get(box, "window-position", &position, nullptr);
  EXPECT_EQ(position, GTK_WIN_POS_CENTER);
}

// ---- Answering it as the operator would ------------------------------------

void Key(GtkWindow* box, guint keyval) {
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(box));
  EXPECT_TRUE(gdk_test_simulate_key(window, -1, -1, keyval, static_cast<GdkModifierType>(0), GDK_KEY_PRESS));
  EXPECT_TRUE(gdk_test_simulate_key(window, -1, -1, keyval, static_cast<GdkModifierType>(0), GDK_KEY_RELEASE));
}

void Type(GtkWindow* box, const std::string& ascii) {
  for (char c : ascii) Key(box, gdk_unicode_to_keyval(static_cast<guint32>(c)));
}

// What the window manager sends for the window's close button.
void CloseButton(GtkWindow* box) {
  GdkEvent* event = gdk_event_new(GDK_DELETE);
  event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(box))));
  event->any.send_event = TRUE;
  gdk_event_put(event);
  gdk_event_free(event);
}

enum class Way { Return, Escape, Close };

const char* Name(Way way) {
  switch (way) {
    case Way::Return: return "Return";
    case Way::Escape: return "Escape";
    case Way::Close: return "close button";
  }
  return "";
}

void Respond(GtkWindow* box, Way way) {
  switch (way) {
    case Way::Return: Key(box, GDK_Return); break;
    case Way::Escape: Key(box, GDK_Escape); break;
    case Way::Close: CloseButton(box); break;
  }
}

// Runs fn once after ms of the event loop.
void Later(int ms, std::function<void()> fn) {
  auto* held = new std::function<void()>(std::move(fn));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(ms),
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return FALSE;
      },
      held, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Hands each box that opens, in order, to the next step. A step checks the
// box and answers it (at once or later). A box left open too long fails the
// test and is closed, so that a fault cannot hang the run.
class BoxDriver {
 public:
  using Step = std::function<void(GtkWindow*)>;
  explicit BoxDriver(int patience_ms = 15000) : patience_us_(patience_ms * 1000LL) {
    deadline_ = g_get_monotonic_time() + patience_us_;
    source_ = g_timeout_add(20, Poll, this);
  }
  ~BoxDriver() {
    g_source_remove(source_);
    for (GtkWindow* w : seen_) g_object_unref(w);
  }
  BoxDriver& Then(Step step) {
    steps_.push_back(std::move(step));
    return *this;
  }
  // Every step has had its box.
  bool Done() const { return steps_.empty(); }

 private:
  static gboolean Poll(gpointer data) {
    auto* self = static_cast<BoxDriver*>(data);
    std::vector<GtkWindow*> open = OpenModalWindows();
    for (GtkWindow* w : open) {
      if (std::find(self->seen_.begin(), self->seen_.end(), w) != self->seen_.end()) continue;
      if (self->steps_.empty()) break;
      // Kept referenced so that a later box cannot reuse its address.
      self->seen_.push_back(GTK_WINDOW(g_object_ref(w)));
      Step step = std::move(self->steps_.front());
      self->steps_.pop_front();
      self->deadline_ = g_get_monotonic_time() + self->patience_us_;
      step(w);
    }
    if (!open.empty() && g_get_monotonic_time() > self->deadline_) {
      ADD_FAILURE() << "a box stayed open: " << Title(open.back());
      for (GtkWindow* w : open)
        if (GTK_IS_DIALOG(w)) gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_DELETE_EVENT);
      self->deadline_ = g_get_monotonic_time() + self->patience_us_;
    }
    return TRUE;
  }

  std::deque<Step> steps_;
  std::vector<GtkWindow*> seen_;
  gint64 patience_us_;
  gint64 deadline_;
  guint source_ = 0;
};

std::optional<ModalReply> RealBox() { return std::nullopt; }
std::optional<ModalReply> Reply(int result, const std::string& text = "") { return ModalReply{result, text, -1}; }

class DialogsTest : public StationTest {
 protected:
  // From here on the boxes follow this script: a reply answers at once
  // without the box, RealBox() opens the real one for the driver.
  void Script(std::vector<std::optional<ModalReply>> replies) {
    script_.assign(replies.begin(), replies.end());
    lcl::testing::SetModalHook([this](const ModalRequest& request) -> std::optional<ModalReply> {
      boxes.push_back(request);
      password_at_box.push_back(Password);
      if (script_.empty()) {
        ADD_FAILURE() << "unexpected box: " << request.caption << ": " << request.text;
        return Reply(lcl::mrCancel);
      }
      auto reply = script_.front();
      script_.pop_front();
      return reply;
    });
  }
  void TearDown() override {
    EXPECT_TRUE(script_.empty()) << script_.size() << " scripted boxes did not open";
    StationTest::TearDown();
  }
  void ReadyToRecord() {
    StartStation();
    AcceptSoundTest();
    TypeSession("1", "2", "305");
    boxes.clear();
  }
  std::vector<std::string> password_at_box;  // `Password` as each box opened

 private:
  std::deque<std::optional<ModalReply>> script_;
};

// ---- The Confirmation question -----------------------------------------------

TEST_F(DialogsTest, ConfirmationQuestionLooksAsGivenAndOnlyReturnOnYesGoesOn) {
  ReadyToRecord();
  for (Way way : {Way::Escape, Way::Close, Way::Return}) {
    SCOPED_TRACE(Name(way));
    boxes.clear();
    Form1->SaveDialog1->FileName = home + "earlier";
    if (way == Way::Return) {
      Script({RealBox(), Reply(lcl::mrCancel)});  // Yes leads to the prompt
    } else {
      Script({RealBox()});
    }
    BoxDriver driver;
    driver.Then([way](GtkWindow* box) {
      EXPECT_EQ(Title(box), kConfirmCaption);
      EXPECT_EQ(IconOf(box), GTK_MESSAGE_QUESTION);
      EXPECT_EQ(LabelTexts(box), std::vector<std::string>{kStartQuestion});
      EXPECT_EQ(ButtonsOf(box), (std::vector<std::string>{GTK_STOCK_NO, std::string(GTK_STOCK_YES) + "*"}));
      ExpectCentred(box);
      Respond(box, way);
    });
    Form1->BitBtn4->Click();
    EXPECT_TRUE(driver.Done());
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes[0].kind, ModalKind::Confirmation);
    if (way == Way::Return) {
      ASSERT_EQ(boxes.size(), 2u);
      EXPECT_EQ(boxes[1].kind, ModalKind::Password);
    } else {
      EXPECT_EQ(boxes.size(), 1u) << "No must end the start";
    }
    EXPECT_EQ(Form1->SaveDialog1->FileName, "");
    EXPECT_EQ(Form1->Memo1->Lines.Count(), 1);
    EXPECT_TRUE(Form1->BitBtn4->Enabled());
    EXPECT_FALSE(Form1->Timer1->Enabled());
  }
  EXPECT_TRUE(Calls().empty());
}

// Replacing an earlier recording: No is the default, so neither Return nor
// Escape loses the earlier file.
TEST_F(DialogsTest, ReplaceQuestionKeepsTheEarlierFileOnReturnAndEscape) {
  ReadyToRecord();
  const std::string base = home + "group1";
  WriteFile(base + ".mp3", "yesterday");
  for (Way way : {Way::Return, Way::Escape}) {
    SCOPED_TRACE(Name(way));
    Script({Reply(lcl::mrYes), Reply(lcl::mrOk, "70317031"), Reply(lcl::mrOk, base), RealBox()});
    BoxDriver driver;
    driver.Then([way, &base](GtkWindow* box) {
      EXPECT_EQ(Title(box), kConfirmCaption);
      EXPECT_EQ(LabelTexts(box), std::vector<std::string>{ReplaceQuestion(base + ".mp3")});
      EXPECT_EQ(ButtonsOf(box), (std::vector<std::string>{std::string(GTK_STOCK_NO) + "*", GTK_STOCK_YES}));
      Respond(box, way);
    });
    Form1->BitBtn4->Click();
    EXPECT_TRUE(driver.Done());
    EXPECT_EQ(ReadFile(base + ".mp3"), "yesterday");
    EXPECT_FALSE(Form1->Timer1->Enabled());
    EXPECT_EQ(Form1->SaveDialog1->FileName, "");
  }
  EXPECT_TRUE(Calls().empty());
}

// ---- The Password prompt and the wrong-password message -----------------------

TEST_F(DialogsTest, PasswordPromptIsMaskedOpensEmptyAndAnswersByKeys) {
  ReadyToRecord();
  auto expect_fresh_prompt = [](GtkWindow* box, const char* prompt) {
    EXPECT_EQ(Title(box), kPasswordCaption);
    EXPECT_EQ(LabelTexts(box), std::vector<std::string>{prompt});
    EXPECT_EQ(ButtonsOf(box), (std::vector<std::string>{GTK_STOCK_CANCEL, std::string(GTK_STOCK_OK) + "*"}));
    ExpectCentred(box);
    BoxParts parts = PartsOf(box);
    ASSERT_EQ(parts.entries.size(), 1u);
    GtkEntry* entry = parts.entries[0];
    EXPECT_STREQ(gtk_entry_get_text(entry), "") << "the prompt must open empty";
    EXPECT_FALSE(gtk_entry_get_visibility(entry));
    EXPECT_EQ(gtk_entry_get_invisible_char(entry), static_cast<gunichar>('*'));
    EXPECT_TRUE(gtk_widget_is_focus(GTK_WIDGET(entry)));
  };
  // Types, lets the keys arrive, sees them in the edit, then answers.
  auto type_then = [](GtkWindow* box, const std::string& text, Way way) {
    Type(box, text);
    Later(300, [box, text, way] {
      EXPECT_EQ(gtk_entry_get_text(PartsOf(box).entries.at(0)), text);
      Respond(box, way);
    });
  };

  // 1. Typed, then Escape: cancelled, silently.
  Script({Reply(lcl::mrYes), RealBox()});
  {
    BoxDriver driver;
    driver.Then([&](GtkWindow* box) {
      expect_fresh_prompt(box, kStartPrompt);
      type_then(box, "12345", Way::Escape);
    });
    Form1->BitBtn4->Click();
    EXPECT_TRUE(driver.Done());
  }
  ASSERT_EQ(boxes.size(), 2u) << "no message after Cancel";
  EXPECT_EQ(boxes[1].kind, ModalKind::Password);
  EXPECT_EQ(boxes[1].caption, kPasswordCaption);
  EXPECT_EQ(boxes[1].text, kStartPrompt);
  EXPECT_EQ(Password, "");

  // 2. Opens empty after the typed attempt; the close button cancels too.
  Script({Reply(lcl::mrYes), RealBox()});
  {
    BoxDriver driver;
    driver.Then([&](GtkWindow* box) {
      expect_fresh_prompt(box, kStartPrompt);
      type_then(box, "99", Way::Close);
    });
    Form1->BitBtn4->Click();
    EXPECT_TRUE(driver.Done());
  }
  ASSERT_EQ(boxes.size(), 4u) << "no message after closing the prompt";
  EXPECT_EQ(Password, "");

  // 3. A wrong password confirmed with Return: the Plain message, closed by Escape.
  Script({Reply(lcl::mrYes), RealBox(), RealBox()});
  {
    BoxDriver driver;
    driver
        .Then([&](GtkWindow* box) {
          expect_fresh_prompt(box, kStartPrompt);
          type_then(box, "7031", Way::Return);
        })
        .Then([](GtkWindow* box) {
          EXPECT_EQ(Title(box), "");
          EXPECT_EQ(IconOf(box), GTK_MESSAGE_INFO);
          BoxParts parts = PartsOf(box);
          ASSERT_EQ(parts.labels.size(), 1u);
          EXPECT_STREQ(gtk_label_get_text(parts.labels[0]), kWrongPasswordShown);
          EXPECT_EQ(ShownLines(parts.labels[0]), 2);
          EXPECT_EQ(ButtonsOf(box), (std::vector<std::string>{std::string(GTK_STOCK_OK) + "*"}));
          ExpectCentred(box);
          Respond(box, Way::Escape);
        });
    Form1->BitBtn4->Click();
    EXPECT_TRUE(driver.Done());
  }
  ASSERT_EQ(boxes.size(), 7u);
  EXPECT_EQ(boxes[6].kind, ModalKind::Message);
  EXPECT_EQ(password_at_box[6], "") << "the typed text must be gone before the message";
  EXPECT_EQ(Password, "");

  // 4. The right password typed and confirmed: the save dialog follows.
  Script({Reply(lcl::mrYes), RealBox(), Reply(lcl::mrCancel)});
  {
    BoxDriver driver;
    driver.Then([&](GtkWindow* box) {
      expect_fresh_prompt(box, kStartPrompt);
      type_then(box, "70317031", Way::Return);
    });
    Form1->BitBtn4->Click();
    EXPECT_TRUE(driver.Done());
  }
  ASSERT_EQ(boxes.size(), 10u);
  EXPECT_EQ(boxes[9].kind, ModalKind::SaveDialog);
  EXPECT_EQ(password_at_box[9], "");

  // 5. After a correct password and a cancelled save dialog it opens empty again.
  Script({Reply(lcl::mrYes), RealBox()});
  {
    BoxDriver driver;
    driver.Then([&](GtkWindow* box) {
      expect_fresh_prompt(box, kStartPrompt);
      Respond(box, Way::Escape);
    });
    Form1->BitBtn4->Click();
    EXPECT_TRUE(driver.Done());
  }
  EXPECT_EQ(boxes.size(), 12u);
  for (const std::string& p : password_at_box) EXPECT_EQ(p, "");
  EXPECT_EQ(Form1->Memo1->Lines.Count(), 1);
  EXPECT_TRUE(Calls().empty());
}

// ---- Boxes during a recording: the clock goes on beneath them ----------------

TEST_F(DialogsTest, StopQuestionAndTwoLinePromptLeaveTheClockTicking) {
  ReadyToRecord();
  StartRecording(home + "group1");
  ASSERT_TRUE(Form1->Timer1->Enabled());
  // The recorder's stub logs its call on its own time.
  for (int i = 0; i < 250 && Calls().empty(); ++i) Pump(20);
  ASSERT_EQ(Calls().size(), 1u);
  ClearCalls();
  boxes.clear();
  // Each tick reads the clock once; one second more at every read makes
  // every tick show a new time on the clock label.
  long long reads = 0;
  const long long started = now;
  lcl::testing::SetClock([started, &reads] { return started + ++reads; });
  int updates = 0;
  gulong handler = g_signal_connect_swapped(Form1->Label1->Handle, "notify::label",
                                            G_CALLBACK(+[](int* n) { ++*n; }), &updates);

  Script({RealBox(), RealBox()});
  int at_open = 0;
  BoxDriver driver;
  driver
      .Then([&](GtkWindow* box) {
        EXPECT_EQ(LabelTexts(box), std::vector<std::string>{kStopQuestion});
        at_open = updates;
        Later(2500, [&, box] {
          EXPECT_GE(updates - at_open, 2) << "the clock stood still under the question";
          Respond(box, Way::Return);
        });
      })
      .Then([&](GtkWindow* box) {
        EXPECT_EQ(Title(box), kPasswordCaption);
        BoxParts parts = PartsOf(box);
        ASSERT_EQ(parts.labels.size(), 1u);
        EXPECT_STREQ(gtk_label_get_text(parts.labels[0]), kStopPromptShown);
        EXPECT_EQ(ShownLines(parts.labels[0]), 2);
        ASSERT_EQ(parts.entries.size(), 1u);
        EXPECT_STREQ(gtk_entry_get_text(parts.entries[0]), "");
        at_open = updates;
        Later(2500, [&, box] {
          EXPECT_GE(updates - at_open, 2) << "the clock stood still under the prompt";
          Respond(box, Way::Escape);
        });
      });
  Form1->BitBtn5->Click();
  EXPECT_TRUE(driver.Done());
  g_signal_handler_disconnect(Form1->Label1->Handle, handler);
  lcl::testing::SetClock([this] { return now; });

  ASSERT_EQ(boxes.size(), 2u) << "no message after Cancel";
  EXPECT_EQ(boxes[1].text, kStopPrompt);
  EXPECT_NE(Form1->Label1->Caption(), "00:00:00");
  EXPECT_TRUE(Form1->Timer1->Enabled()) << "Cancel must leave the recording running";
  EXPECT_TRUE(Form1->BitBtn5->Enabled());
  EXPECT_TRUE(Calls().empty());
}

TEST_F(DialogsTest, BoxFromATimerOpensAboveAnOpenQuestion) {
  lcl::testing::SetModalHook({});
  int entered = 0;
  bool message_closed = false;
  lcl::TTimer timer;
  timer.Init(true, 300, [&] {
    ++entered;
    lcl::ShowMessage(kTimeOut);
    message_closed = true;
    timer.SetEnabled(false);
  });
  GtkWindow* question = nullptr;
  BoxDriver driver;
  driver
      .Then([&](GtkWindow* box) {
        EXPECT_EQ(LabelTexts(box), std::vector<std::string>{"Вопрос?"});
        question = box;
      })
      .Then([&](GtkWindow* box) {
        EXPECT_EQ(LabelTexts(box), std::vector<std::string>{kTimeOut});
        EXPECT_EQ(OpenModalWindows().size(), 2u) << "the question stays open beneath";
        // The timer ticks on its interval but is not entered again meanwhile.
        Later(1000, [&, box] {
          EXPECT_EQ(entered, 1);
          Respond(box, Way::Return);
          Later(300, [&] {
            EXPECT_TRUE(message_closed);
            Respond(question, Way::Return);
          });
        });
      });
  int result = lcl::MessageDlg("Вопрос?", lcl::mtConfirmation, lcl::mbYes | lcl::mbNo, 0);
  EXPECT_TRUE(driver.Done());
  EXPECT_EQ(result, lcl::mrYes);
  EXPECT_TRUE(message_closed);
  EXPECT_EQ(entered, 1);
}

// ---- Line breaks and the Plain message ---------------------------------------

TEST_F(DialogsTest, LineBreaksInPlainMessages) {
  lcl::testing::SetModalHook({});
  struct Row {
    const char* text;
    const char* shown;
    int lines;
    Way way;  // how the message is closed: any way returns
  };
  const Row rows[] = {
      {"one\rtwo", "one\ntwo", 2, Way::Return},
      {"one\ntwo", "one\ntwo", 2, Way::Escape},
      {"one\r\ntwo", "one\ntwo", 2, Way::Close},
      {"one\r\rtwo", "one\n\ntwo", 3, Way::Return},
      {"one\r\n\r\ntwo", "one\n\ntwo", 3, Way::Return},
      {"one\n\rtwo", "one\n\ntwo", 3, Way::Return},
      {"one two", "one two", 1, Way::Return},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.shown);
    EXPECT_EQ(lcl::NormaliseLineBreaks(row.text), row.shown);
    BoxDriver driver;
    driver.Then([&row](GtkWindow* box) {
      EXPECT_EQ(Title(box), "");
      EXPECT_EQ(IconOf(box), GTK_MESSAGE_INFO);
      BoxParts parts = PartsOf(box);
      ASSERT_EQ(parts.labels.size(), 1u);
      EXPECT_STREQ(gtk_label_get_text(parts.labels[0]), row.shown);
      EXPECT_EQ(ShownLines(parts.labels[0]), row.lines);
      Respond(box, row.way);
    });
    lcl::ShowMessage(row.text);
    EXPECT_TRUE(driver.Done()) << Name(row.way);
  }
}

// ---- The default error dialog ------------------------------------------------

TEST_F(DialogsTest, ErrorOfAHandlerShowsTheDefaultDialogAndOkGoesOn) {
  StartStation();
  boxes.clear();
  // No arecord along PATH at all, not even the system's.
  ASSERT_EQ(unlink((bin + "/arecord").c_str()), 0);
  ASSERT_EQ(symlink("/usr/bin/basename", (bin + "/basename").c_str()), 0);  // for the stubs
  setenv("PATH", bin.c_str(), 1);
  Script({RealBox()});
  BoxDriver driver;
  driver.Then([](GtkWindow* box) {
    EXPECT_EQ(IconOf(box), GTK_MESSAGE_ERROR);
    std::vector<std::string> texts = LabelTexts(box);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0], "Executable not found: \"arecord\".");
    EXPECT_EQ(PartsOf(box).buttons.size(), 2u) << "go on or end the program";
    // The recorder's start is the click's last step: the test counts on.
    EXPECT_FALSE(Form1->BitBtn1->Enabled());
    EXPECT_TRUE(Form1->ProgressBar2->Visible());
    EXPECT_TRUE(Form1->Timer2->Enabled());
    Respond(box, Way::Return);
  });
  Form1->BitBtn1->Click();
  EXPECT_TRUE(driver.Done());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].kind, ModalKind::Error);
  // Went on: the test goes on to its question.
  EXPECT_FALSE(Form1->BitBtn1->Enabled());
  EXPECT_TRUE(Form1->Timer2->Enabled());
  Pump(50);
  EXPECT_TRUE(Form1->Visible());
}

TEST_F(DialogsTest, EndingAtTheDefaultErrorDialogStopsTheProgramAtOnce) {
  // The child runs this test afresh, with its own display connection.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr int kWentOn = 77;
  auto ended_there = [](int status) {
    return WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != kWentOn);
  };
  EXPECT_EXIT(
      {
        lcl::testing::SetModalHook({});
        BoxDriver driver;
        driver.Then([this](GtkWindow* box) {
          // Nothing cleans up after a program that ends here.
          if (std::system(("/bin/rm -rf '" + root + "'").c_str()) != 0) std::fprintf(stderr, "cleanup failed\n");
          for (GtkButton* b : PartsOf(box).buttons)
            if (std::string(gtk_button_get_label(b)) == "Завершить") gtk_button_clicked(b);
        });
        lcl::TApplication application;
        application.ShowException(lcl::Exception("Executable not found: \"arecord\""));
        std::exit(kWentOn);
      },
      ended_there, "");
}

// Ending from the error dialog while a recording runs: the station's own
// recorder is stopped first, so nothing goes on recording unattended; the
// recording file stays.
TEST_F(DialogsTest, EndingAtTheErrorDialogFirstStopsTheOwnRecorder) {
  ReadyToRecord();
  const std::string base = home + "запись";
  StartRecording(base);
  WriteFile(base + ".ogg", "recorded so far");
  const pid_t recorder = StubPid("arecord");
  ASSERT_TRUE(ProcessRuns(recorder));
  ClearCalls();
  boxes.clear();
  struct Ended {
    int status = -1;
    std::vector<Call> calls;
    bool recorder_runs = true;
  } ended;
  lcl::testing::SetEndProcess([&](int status) {
    ended.status = status;
    ended.calls = Calls();
    ended.recorder_runs = ProcessRuns(recorder);
  });
  Script({Reply(lcl::mrOk, home + "missing/p"), Reply(lcl::mrAbort)});  // "Завершить"
  Form1->MenuItem2->Click();
  lcl::testing::SetEndProcess({});
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].kind, ModalKind::Error);
  EXPECT_EQ(boxes[1].text, "Unable to create file \"" + home + "missing/p.txt\".");
  EXPECT_EQ(ended.status, 1);
  EXPECT_EQ(ended.calls, (std::vector<Call>{{"SIGTERM", {"arecord"}}}));
  EXPECT_FALSE(ended.recorder_runs);
  EXPECT_EQ(ReadFile(base + ".ogg"), "recorded so far");
}

}  // namespace
