// The main window as its stored design lays it out on the screen, and how
// its controls behave as the toolkit runs them: geometry, fonts, anchors,
// the Tab order, the edits and the memo.
#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <cstring>

#include "station_fixture.h"

using namespace fixture;

namespace {

struct Rect {
  int x, y, w, h;
  bool operator==(const Rect&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Rect& r) {
  return os << r.x << "," << r.y << " " << r.w << "x" << r.h;
}

GtkWidget* LabelOf(GtkWidget* widget) {
  if (GTK_IS_LABEL(widget)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget* found = nullptr;
  for (GList* l = children; l && !found; l = l->next) found = LabelOf(GTK_WIDGET(l->data));
  g_list_free(children);
  return found;
}

GtkWidget* Client() { return gtk_widget_get_parent(Form1->Memo1->Widget()); }

// Where the toolkit put a control, in the client area's coordinates.
Rect Placed(GtkWidget* widget) {
  GtkAllocation client, a;
  gtk_widget_get_allocation(Client(), &client);
  gtk_widget_get_allocation(widget, &a);
  return {a.x - client.x, a.y - client.y, a.width, a.height};
}
Rect Placed(TControl* control) { return Placed(control->Widget()); }

// A key press and release as the X server would deliver them to the window
// that has the keyboard, so bindings and input methods see them.
void SendKey(guint keyval, guint state = 0) {
  GtkWidget* window = Form1->Widget();
  guint16 code = 0;
  gint group = 0;
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_default(), keyval, &keys, &n) && n > 0) {
    code = static_cast<guint16>(keys[0].keycode);
    group = keys[0].group;
  }
  g_free(keys);
  // Other programs on the same display may hold the X focus; the window
  // must believe it has the keyboard, as it would on the operator's desk.
  if (!gtk_window_has_toplevel_focus(GTK_WINDOW(window))) {
    GdkEvent* focus = gdk_event_new(GDK_FOCUS_CHANGE);
    focus->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
    focus->focus_change.send_event = TRUE;
    focus->focus_change.in = TRUE;
    gtk_main_do_event(focus);
    gdk_event_free(focus);
  }
  gunichar uc = gdk_keyval_to_unicode(keyval);
  char utf8[8] = {};
  if (uc) g_unichar_to_utf8(uc, utf8);
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.state = state;
    event->key.keyval = keyval;
    event->key.hardware_keycode = code;
    event->key.group = static_cast<guint8>(group);
    event->key.string = g_strdup(utf8);
    event->key.length = static_cast<gint>(std::strlen(utf8));
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
}

// Types text into the focused control, one key per character.
void Type(const std::string& text) {
  for (const char* p = text.c_str(); *p; p = g_utf8_next_char(p)) SendKey(gdk_unicode_to_keyval(g_utf8_get_char(p)));
}

// Counts the change events of an edit.
struct ChangeCounter {
  explicit ChangeCounter(TEdit* edit) : edit_(edit) {
    id_ = g_signal_connect(edit->Handle, "changed", G_CALLBACK(+[](GtkEditable*, gpointer n) { ++*static_cast<int*>(n); }),
                           &count);
  }
  ~ChangeCounter() { g_signal_handler_disconnect(edit_->Handle, id_); }
  int count = 0;

 private:
  TEdit* edit_;
  gulong id_;
};

// The control that holds the keyboard focus, or the one around it.
std::string FocusedControl() {
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(Form1->Widget()));
  if (!focus) return "(none)";
  for (const char* name : {"Memo1", "Edit1", "Edit2", "Edit3", "Edit4", "Edit5", "BitBtn1", "BitBtn2", "BitBtn3",
                           "BitBtn4", "BitBtn5", "ProgressBar1", "ProgressBar2", "ProgressBar3"}) {
    auto* control = dynamic_cast<TControl*>(Form1->FindComponent(name));
    if (control && (focus == control->Widget() || gtk_widget_is_ancestor(focus, control->Widget()))) return name;
  }
  return G_OBJECT_TYPE_NAME(focus);
}

GtkTextView* MemoView() { return GTK_TEXT_VIEW(gtk_bin_get_child(GTK_BIN(Form1->Memo1->Widget()))); }
GtkTextBuffer* MemoBuffer() { return gtk_text_view_get_buffer(MemoView()); }
GtkAdjustment* MemoScroll() {
  return gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(Form1->Memo1->Widget()));
}
std::string MemoText() {
  GtkTextIter a, b;
  gtk_text_buffer_get_bounds(MemoBuffer(), &a, &b);
  gchar* text = gtk_text_buffer_get_text(MemoBuffer(), &a, &b, TRUE);
  std::string result = text;
  g_free(text);
  return result;
}

class DesignTest : public StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    StartStation();
    WaitMapped();
  }
  void WaitMapped() {
    for (int i = 0; i < 100 && !gtk_widget_get_mapped(Form1->Widget()); ++i) Pump(10);
    Pump(50);
  }
};

}  // namespace

TEST_F(DesignTest, WindowIsFixedAtItsDesignSizeAndCentred) {
  GtkWidget* window = Form1->Widget();
  ASSERT_TRUE(gtk_widget_get_mapped(window));
  EXPECT_EQ(Form1->Caption(), "Станция записи ОРНИ-7");
  EXPECT_FALSE(gtk_window_get_resizable(GTK_WINDOW(window)));
  GtkAllocation a, menu;
  gtk_widget_get_allocation(window, &a);
  gtk_widget_get_allocation(GTK_WIDGET(Form1->MainMenu1->Handle), &menu);
  EXPECT_EQ(a.width, 1024);
  EXPECT_EQ(a.height, 768);
  EXPECT_EQ(menu.y, 0);
  EXPECT_EQ(menu.height, 27);
  GtkAllocation c;
  gtk_widget_get_allocation(Client(), &c);
  EXPECT_EQ(c.y, 27);
  EXPECT_EQ(c.width, 1024);
  EXPECT_EQ(c.height, 741);

  // Centred on the screen, frame and all (the window manager adds a frame).
  GdkRectangle frame;
  gdk_window_get_frame_extents(gtk_widget_get_window(window), &frame);
  GdkScreen* screen = gtk_widget_get_screen(window);
  int sw = gdk_screen_get_width(screen), sh = gdk_screen_get_height(screen);
  EXPECT_NEAR(frame.x + frame.width / 2, sw / 2, 16) << frame.x << "," << frame.y << " " << frame.width << "x" << frame.height;
  EXPECT_NEAR(frame.y + frame.height / 2, sh / 2, 32) << frame.x << "," << frame.y << " " << frame.width << "x" << frame.height;
}

TEST_F(DesignTest, ControlsStandWhereTheDesignPutsThem) {
  // The hidden ones too, as the workflow shows them.
  for (TControl* c : std::initializer_list<TControl*>{Form1->ProgressBar2, Form1->Image2, Form1->Image3, Form1->Label7,
                                                      Form1->Label13}) {
    c->Show();
  }
  Pump(50);
  struct Case {
    TControl* control;
    Rect rect;
  };
  const Case sized[] = {
      {Form1->BitBtn1, {549, 8, 459, 48}},      {Form1->BitBtn2, {549, 440, 300, 48}},
      {Form1->BitBtn3, {864, 440, 144, 48}},    {Form1->BitBtn4, {549, 152, 220, 48}},
      {Form1->BitBtn5, {784, 152, 224, 48}},    {Form1->Edit1, {549, 400, 459, 29}},
      {Form1->Edit2, {600, 112, 40, 29}},       {Form1->Edit3, {704, 112, 40, 29}},
      {Form1->Edit4, {600, 312, 40, 29}},       {Form1->Edit5, {824, 112, 40, 29}},
      {Form1->Memo1, {16, 8, 520, 720}},        {Form1->ProgressBar2, {549, 64, 395, 20}},
      {Form1->ProgressBar3, {549, 536, 46, 146}}, {Form1->Image1, {608, 520, 136, 71}},
      {Form1->Image2, {942, 616, 66, 66}},      {Form1->Image3, {549, 65, 32, 32}},
      {Form1->Shape1, {549, 104, 459, 3}},      {Form1->Shape2, {549, 296, 459, 3}},
      {Form1->Shape4, {549, 504, 459, 3}},      {Form1->Shape3, {549, 696, 459, 3}},
  };
  for (const auto& c : sized) EXPECT_EQ(Placed(c.control), c.rect) << c.control->Name;

  // Labels size themselves to their text; only the top left is given.
  struct At {
    TControl* control;
    int x, y;
  };
  const At labels[] = {
      {Form1->Label1, 549, 200},  {Form1->Label3, 549, 120},  {Form1->Label4, 656, 120},
      {Form1->Label5, 549, 320},  {Form1->Label6, 549, 352},  {Form1->Label7, 549, 80},
      {Form1->Label8, 549, 711},  {Form1->Label9, 608, 608},  {Form1->Label10, 608, 632},
      {Form1->Label11, 608, 659}, {Form1->Label12, 768, 530}, {Form1->Label13, 600, 69},
      {Form1->Label14, 760, 120}, {Form1->Label15, 549, 512}, {Form1->Label16, 549, 264},
  };
  for (const auto& l : labels) {
    Rect r = Placed(l.control);
    EXPECT_EQ(r.x, l.x) << l.control->Name;
    EXPECT_EQ(r.y, l.y) << l.control->Name;
    GtkRequisition req;
    gtk_widget_size_request(l.control->Widget(), &req);
    EXPECT_EQ(r.w, req.width) << l.control->Name;
  }
  // Everything of the right-hand column stays inside it.
  for (const auto& c : sized) {
    if (c.control == Form1->Memo1) continue;
    Rect r = Placed(c.control);
    EXPECT_LE(r.x + r.w, 1008) << c.control->Name;
  }
}

// Every caption's text, as the toolkit lays it out in the window's font,
// ends before the control to its right (or the column's edge): a wider
// face than the design was made for hides colons under the edits.
TEST_F(DesignTest, EveryCaptionEndsBeforeTheControlToItsRight) {
  GtkAllocation client;
  gtk_widget_get_allocation(Client(), &client);
  int checked = 0;
  auto check = [&] {
    Pump(50);
    std::vector<std::pair<std::string, Rect>> controls;
    for (const char* name : {"BitBtn1", "BitBtn2", "BitBtn3", "BitBtn4", "BitBtn5", "Edit1", "Edit2", "Edit3", "Edit4",
                             "Edit5", "Image1", "Image2", "Image3", "Label1", "Label2", "Label3", "Label4", "Label5",
                             "Label6", "Label7", "Label8", "Label9", "Label10", "Label11", "Label12", "Label13",
                             "Label14", "Label15", "Label16", "ProgressBar1", "ProgressBar2", "ProgressBar3"}) {
      auto* control = dynamic_cast<TControl*>(Form1->FindComponent(name));
      ASSERT_NE(control, nullptr) << name;
      if (control->Visible()) controls.emplace_back(name, Placed(control));
    }
    for (const auto& [name, rect] : controls) {
      auto* label = dynamic_cast<TLabel*>(Form1->FindComponent(name));
      if (!label) continue;
      int ox = 0, oy = 0;
      gtk_label_get_layout_offsets(GTK_LABEL(label->Widget()), &ox, &oy);
      PangoRectangle ink, logical;
      pango_layout_get_pixel_extents(gtk_label_get_layout(GTK_LABEL(label->Widget())), &ink, &logical);
      const int left = ox - client.x + logical.x, right = left + logical.width;
      const int top = oy - client.y + logical.y, bottom = top + logical.height;
      std::string next = "the column's edge";
      int limit = 1008;
      for (const auto& [other, r] : controls) {
        if (other == name || r.x <= left || r.y >= bottom || r.y + r.h <= top) continue;
        if (r.x < limit) limit = r.x, next = other;
      }
      // Up to the column's edge, or at least a pixel short of a control.
      if (next != "the column's edge") --limit;
      EXPECT_LE(right, limit) << name << " \"" << label->Caption() << "\" reaches x " << right << ", may reach "
                              << limit << " (" << next << ")";
      ++checked;
    }
  };
  // As the workflow shows them together: during the sound test, then after
  // it with a recording and an answer under way.
  for (const char* name : {"ProgressBar2", "Label2", "Label7"}) dynamic_cast<TControl*>(Form1->FindComponent(name))->Show();
  check();
  for (const char* name : {"ProgressBar2", "Label2", "Label7"}) dynamic_cast<TControl*>(Form1->FindComponent(name))->Hide();
  for (const char* name : {"Image3", "Label13", "ProgressBar1", "Image2"}) {
    dynamic_cast<TControl*>(Form1->FindComponent(name))->Show();
  }
  check();
  EXPECT_EQ(checked, 15 + 14);
}

TEST_F(DesignTest, FontsAndColoursAreApplied) {
  GtkStyle* plain = gtk_widget_get_default_style();
  GdkColor title = plain->bg[GTK_STATE_SELECTED];
  struct Case {
    TControl* control;
    int px;  // 0: the toolkit's default font
    bool bold;
    const char* colour;  // nullptr: the toolkit's; "title": the title-bar colour
  };
  const Case cases[] = {
      {Form1->Label1, 48, true, "title"},    {Form1->Label2, 19, true, "#FF0000"},
      {Form1->Label3, 13, true, nullptr},    {Form1->Label6, 13, true, nullptr},
      {Form1->Label7, 13, true, "#FF0000"},  {Form1->Label8, 0, false, "#808080"},
      {Form1->Label9, 16, false, "#008000"}, {Form1->Label10, 16, false, "#FF0000"},
      {Form1->Label11, 16, false, "title"},  {Form1->Label12, 32, true, "#008000"},
      {Form1->Label13, 16, true, "#008000"}, {Form1->Label15, 0, false, nullptr},
      {Form1->Label16, 13, false, nullptr},  {Form1->BitBtn1, 13, true, "title"},
      {Form1->BitBtn2, 0, false, nullptr},   {Form1->BitBtn3, 0, false, nullptr},
      {Form1->BitBtn4, 13, true, "#008000"}, {Form1->BitBtn5, 13, true, "#FF0000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.control->Name);
    GtkWidget* label = LabelOf(c.control->Widget());
    ASSERT_NE(label, nullptr);
    // A hidden control gets its style when it is first shown.
    gtk_widget_ensure_style(label);
    GtkStyle* style = gtk_widget_get_style(label);
    const PangoFontDescription* font = style->font_desc;
    if (c.px == 0) {
      EXPECT_TRUE(pango_font_description_equal(font, plain->font_desc)) << pango_font_description_to_string(font);
    } else {
      EXPECT_STREQ(pango_font_description_get_family(font), "Sans");
      EXPECT_TRUE(pango_font_description_get_size_is_absolute(font));
      EXPECT_EQ(pango_font_description_get_size(font), c.px * PANGO_SCALE);
      EXPECT_EQ(pango_font_description_get_weight(font), c.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    }
    GdkColor want = plain->fg[GTK_STATE_NORMAL];
    if (c.colour && std::strcmp(c.colour, "title") == 0) {
      want = title;
    } else if (c.colour) {
      gdk_color_parse(c.colour, &want);
    }
    GdkColor got = style->fg[GTK_STATE_NORMAL];
    EXPECT_TRUE(gdk_color_equal(&got, &want)) << std::hex << got.red << "/" << got.green << "/" << got.blue;
  }
}

TEST_F(DesignTest, ButtonsShowGlyphLeftOfCaptionAndTheHandCursor) {
  struct Case {
    TBitBtn* button;
    const char* caption;
    int w, h;
  };
  const Case cases[] = {{Form1->BitBtn1, "Тестовая запись", 32, 30},
                        {Form1->BitBtn2, "Сохранить и начать беседу", 32, 32},
                        {Form1->BitBtn3, "Завершить", 32, 32},
                        {Form1->BitBtn4, "Начать запись", 32, 32},
                        {Form1->BitBtn5, "Остановить запись", 32, 32}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button->Name);
    GtkButton* button = GTK_BUTTON(c.button->Widget());
    EXPECT_EQ(c.button->Caption(), c.caption);
    GtkWidget* image = gtk_button_get_image(button);
    ASSERT_TRUE(image && GTK_IS_IMAGE(image));
    EXPECT_TRUE(gtk_widget_get_visible(image));
    GdkPixbuf* glyph = gtk_image_get_pixbuf(GTK_IMAGE(image));
    ASSERT_NE(glyph, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(glyph), c.w);
    EXPECT_EQ(gdk_pixbuf_get_height(glyph), c.h);
    EXPECT_TRUE(gdk_pixbuf_get_has_alpha(glyph));
    EXPECT_EQ(gtk_button_get_image_position(button), GTK_POS_LEFT);
    GdkCursor* cursor = gdk_window_get_cursor(gtk_button_get_event_window(button));
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(gdk_cursor_get_cursor_type(cursor), GDK_HAND2);
  }
  GdkPixbuf* icon = gtk_window_get_icon(GTK_WINDOW(Form1->Widget()));
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(icon), 96);
  EXPECT_EQ(gdk_pixbuf_get_height(icon), 95);
}

TEST_F(DesignTest, SoundTestSecondsKeepTheirRightEdgeOnTheButtons) {
  Form1->BitBtn1->Click();  // shows Label2 with "00:00"
  // The test ticks and sets the text itself: a real tick during a slow pump
  // would put "00:0N" back in place of the text being measured.
  Form1->Timer2->SetEnabled(false);
  Pump(50);
  auto right = [] { Rect r = Placed(Form1->Label2); return r.x + r.w; };
  ASSERT_TRUE(Form1->Label2->Visible());
  EXPECT_EQ(Form1->Label2->Caption(), "00:00");
  EXPECT_EQ(right(), 1008);
  EXPECT_EQ(Placed(Form1->Label2).y, 60);
  const int narrow = Placed(Form1->Label2).w;
  Form1->Timer2->Tick();
  Pump(50);
  EXPECT_EQ(Form1->Label2->Caption(), "00:01");
  EXPECT_EQ(right(), 1008);
  Form1->Label2->SetCaption("00:00 и ещё немного");
  Pump(50);
  EXPECT_EQ(right(), 1008);
  EXPECT_GT(Placed(Form1->Label2).w, narrow);
  Form1->Label2->SetCaption("0");
  Pump(50);
  EXPECT_EQ(right(), 1008);
  EXPECT_LT(Placed(Form1->Label2).w, narrow);
}

TEST_F(DesignTest, RecordingBarKeeps21PixelsRightOfTheClock) {
  AcceptSoundTest();
  TypeSession("1", "2", "305");
  StartRecording(home + "rec");
  Form1->Timer1->SetEnabled(false);  // the test sets the clock's text itself
  Pump(50);
  ASSERT_TRUE(Form1->ProgressBar1->Visible());
  for (const char* text : {"00:00:00", "12:34:56", "0:0", "00:00:00 00:00"}) {
    SCOPED_TRACE(text);
    Form1->Label1->SetCaption(text);
    Pump(50);
    Rect clock = Placed(Form1->Label1), bar = Placed(Form1->ProgressBar1);
    EXPECT_EQ(bar.x, clock.x + clock.w + 21) << clock << " / " << bar;
    EXPECT_EQ(bar.y, 224);
    EXPECT_EQ(bar.h, 20);
    EXPECT_EQ(clock.x, 549);
  }
}

TEST_F(DesignTest, TabMovesThroughTheEnabledControlsInTheirOrder) {
  // Right after start-up only the memo and the sound-test button take part.
  gtk_widget_grab_focus(GTK_WIDGET(MemoView()));
  std::vector<std::string> seen;
  for (int i = 0; i < 3; ++i) {
    SendKey(GDK_Tab);
    seen.push_back(FocusedControl());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"BitBtn1", "Memo1", "BitBtn1"}));

  for (TControl* c : std::initializer_list<TControl*>{Form1->Edit1, Form1->Edit2, Form1->Edit3, Form1->Edit4,
                                                      Form1->Edit5, Form1->BitBtn2, Form1->BitBtn3, Form1->BitBtn4,
                                                      Form1->BitBtn5, Form1->ProgressBar1, Form1->ProgressBar2}) {
    c->SetEnabled(true);
    c->Show();
  }
  const std::vector<std::string> order = {"Edit1",   "Edit2",   "BitBtn1", "Edit3",   "Edit4", "BitBtn2",
                                          "BitBtn3", "BitBtn4", "BitBtn5", "Edit5",   "Memo1"};
  gtk_widget_grab_focus(GTK_WIDGET(MemoView()));
  seen.clear();
  for (size_t i = 0; i < order.size(); ++i) {
    SendKey(GDK_Tab);
    seen.push_back(FocusedControl());
  }
  EXPECT_EQ(seen, order);
  // Shift+Tab goes back the same way.
  seen.clear();
  for (size_t i = 0; i < 3; ++i) {
    SendKey(GDK_ISO_Left_Tab, GDK_SHIFT_MASK);
    seen.push_back(FocusedControl());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"Edit5", "BitBtn5", "BitBtn4"}));
  Form1->ProgressBar1->Hide();
  Form1->ProgressBar2->Hide();
}

TEST_F(DesignTest, EditChangeFiresOncePerChangeWhateverMadeIt) {
  TEdit* edit = Form1->Edit4;  // the class: its rule enables the name from 2 bytes
  ChangeCounter changes(edit);
  ASSERT_FALSE(edit->Enabled());
  // The program sets the text of a disabled edit: one event, and the rule ran.
  edit->SetText("9А");
  EXPECT_EQ(changes.count, 1);
  EXPECT_TRUE(Form1->Edit1->Enabled());
  edit->SetText("9А");  // the same text is no change
  EXPECT_EQ(changes.count, 1);
  // Clearing it, disabled: one event, seen with the text already empty.
  std::string seen_text = "unset";
  gulong probe = g_signal_connect(edit->Handle, "changed", G_CALLBACK(+[](GtkEditable* e, gpointer out) {
                                    *static_cast<std::string*>(out) = gtk_entry_get_text(GTK_ENTRY(e));
                                  }),
                                  &seen_text);
  edit->Clear();
  EXPECT_EQ(changes.count, 2);
  EXPECT_EQ(seen_text, "");
  EXPECT_FALSE(Form1->Edit1->Enabled());
  g_signal_handler_disconnect(edit->Handle, probe);
  // An empty edit cleared again fires nothing.
  edit->Clear();
  EXPECT_EQ(changes.count, 2);
  // Enabling it or giving it the focus is no change either.
  edit->SetEnabled(true);
  edit->SetFocus();
  Pump(20);
  EXPECT_EQ(changes.count, 2);
  // Typing: one event per key that changes the text, none for one that cannot.
  Type("5");
  EXPECT_EQ(changes.count, 3);
  EXPECT_FALSE(Form1->Edit1->Enabled());
  Type("А");
  EXPECT_EQ(changes.count, 4);
  EXPECT_TRUE(Form1->Edit1->Enabled());
  Type("Б");
  Type("Г");  // a fourth character does not go in, and is no change
  EXPECT_EQ(edit->Text(), "5АБ");
  EXPECT_EQ(changes.count, 5);
  gint pos = 3;
  gtk_editable_insert_text(GTK_EDITABLE(edit->Widget()), "Д", -1, &pos);
  EXPECT_EQ(edit->Text(), "5АБ");
  EXPECT_EQ(changes.count, 5);
  SendKey(GDK_BackSpace);
  EXPECT_EQ(edit->Text(), "5А");
  EXPECT_EQ(changes.count, 6);
  Form1->Edit2->SetEnabled(true);
  Form1->Edit2->SetFocus();
  ChangeCounter shift(Form1->Edit2);
  SendKey(GDK_BackSpace);  // nothing to delete
  Type("x");               // not a digit
  EXPECT_EQ(shift.count, 0);
  edit->SetEnabled(false);
  EXPECT_EQ(changes.count, 6);
}

TEST_F(DesignTest, TypingRespectsMaximumLengthAndDigitsOnly) {
  struct Case {
    TEdit* edit;
    const char* typed;
    const char* result;
  };
  const Case cases[] = {
      {Form1->Edit2, "12", "1"},       {Form1->Edit3, "34", "3"},       {Form1->Edit5, "3056", "305"},
      {Form1->Edit4, "9АБВ", "9АБ"},   {Form1->Edit4, "10", "10"},      {Form1->Edit2, "a7", "7"},
      {Form1->Edit3, "Щ", ""},         {Form1->Edit5, "3-0 5", "305"},  {Form1->Edit1, "Фамилия Имя", "Фамилия Имя"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.edit->Name + " typed " + c.typed);
    c.edit->Clear();
    c.edit->SetEnabled(true);
    c.edit->SetFocus();
    Type(c.typed);
    EXPECT_EQ(c.edit->Text(), c.result);
  }
  // Pasted or inserted text is held to the same limits.
  struct Insert {
    TEdit* edit;
    const char* text;
    const char* result;
  };
  const Insert inserts[] = {
      {Form1->Edit5, "12345", "123"}, {Form1->Edit2, "x", ""}, {Form1->Edit4, "АБВГ", "АБВ"}, {Form1->Edit3, "98", "9"}};
  for (const auto& c : inserts) {
    SCOPED_TRACE(c.edit->Name + " given " + c.text);
    c.edit->Clear();
    gint pos = 0;
    gtk_editable_insert_text(GTK_EDITABLE(c.edit->Widget()), c.text, -1, &pos);
    EXPECT_EQ(c.edit->Text(), c.result);
  }
  EXPECT_EQ(Form1->Edit1->MaxLength(), 0);
  for (TEdit* e : {Form1->Edit2, Form1->Edit3, Form1->Edit4, Form1->Edit5}) {
    EXPECT_FLOAT_EQ(gtk_entry_get_alignment(GTK_ENTRY(e->Widget())), 0.5f) << e->Name;
  }
  EXPECT_FLOAT_EQ(gtk_entry_get_alignment(GTK_ENTRY(Form1->Edit1->Widget())), 0.0f);
}

TEST_F(DesignTest, MemoShowsTheProtocolReadOnlyAndKeepsItsView) {
  TMemo* memo = Form1->Memo1;
  GtkScrolledWindow* scrolled = GTK_SCROLLED_WINDOW(memo->Widget());
  EXPECT_EQ(memo->SelStart(), 0);
  EXPECT_EQ(MemoText(), memo->Lines[0]);
  EXPECT_FALSE(gtk_widget_get_visible(gtk_scrolled_window_get_vscrollbar(scrolled)));

  // The operator cannot change it.
  gtk_widget_grab_focus(GTK_WIDGET(MemoView()));
  Type("xy");
  SendKey(GDK_BackSpace);
  SendKey(GDK_Return);
  EXPECT_EQ(memo->Lines.Count(), 1);
  EXPECT_EQ(MemoText(), memo->Lines[0]);
  EXPECT_EQ(memo->SelStart(), 0);

  // Lines added with the caret at the beginning move neither caret nor view.
  for (int i = 1; i <= 80; ++i) memo->Lines.Add("строка " + std::to_string(i));
  Pump(100);
  GtkAdjustment* v = MemoScroll();
  EXPECT_EQ(memo->SelStart(), 0);
  EXPECT_EQ(gtk_adjustment_get_value(v), 0.0);
  EXPECT_TRUE(gtk_widget_get_visible(gtk_scrolled_window_get_vscrollbar(scrolled)));
  EXPECT_GT(gtk_adjustment_get_upper(v), gtk_adjustment_get_page_size(v));

  // A caret in the middle and a view scrolled somewhere stay where they are.
  const double middle = (gtk_adjustment_get_upper(v) - gtk_adjustment_get_page_size(v)) / 2;
  gtk_adjustment_set_value(v, middle);
  memo->SetSelStart(30);
  Pump(50);
  memo->Lines.Add("ещё строка");
  Pump(100);
  EXPECT_EQ(memo->SelStart(), 30);
  EXPECT_EQ(gtk_adjustment_get_value(v), middle);

  // With the caret at the end the view follows to the added line.
  gtk_adjustment_set_value(v, 0);
  const int end = gtk_text_buffer_get_char_count(MemoBuffer());
  memo->SetSelStart(end);
  Pump(50);
  memo->Lines.Add("последняя");
  Pump(150);
  EXPECT_EQ(memo->SelStart(), gtk_text_buffer_get_char_count(MemoBuffer()));
  EXPECT_EQ(gtk_adjustment_get_value(v), gtk_adjustment_get_upper(v) - gtk_adjustment_get_page_size(v));
  GdkRectangle visible, caret;
  gtk_text_view_get_visible_rect(MemoView(), &visible);
  GtkTextIter it;
  gtk_text_buffer_get_end_iter(MemoBuffer(), &it);
  gtk_text_view_get_iter_location(MemoView(), &it, &caret);
  EXPECT_TRUE(caret.y >= visible.y && caret.y + caret.height <= visible.y + visible.height);

  // A long line wraps at the memo's width and is still one line.
  const int before = memo->Lines.Count();
  std::string longline;
  for (int i = 0; i < 40; ++i) longline += "слово" + std::to_string(i) + " ";
  memo->Lines.Add(longline);
  Pump(150);
  EXPECT_EQ(memo->Lines.Count(), before + 1);
  EXPECT_EQ(memo->Lines[before], longline);
  EXPECT_EQ(gtk_text_buffer_get_line_count(MemoBuffer()), before + 1);
  GtkTextIter line;
  gtk_text_buffer_get_iter_at_line(MemoBuffer(), &line, before);
  int rows = 1;
  while (gtk_text_view_forward_display_line(MemoView(), &line) && gtk_text_iter_get_line(&line) == before &&
         !gtk_text_iter_is_end(&line)) {
    ++rows;
  }
  EXPECT_GE(rows, 3);
  EXPECT_FALSE(gtk_widget_get_visible(gtk_scrolled_window_get_hscrollbar(scrolled)));
  GtkAdjustment* h = gtk_scrolled_window_get_hadjustment(scrolled);
  EXPECT_LE(gtk_adjustment_get_upper(h), gtk_adjustment_get_page_size(h));

  // What the memo shows is the Protocol's lines, one under the other.
  std::string joined;
  for (int i = 0; i < memo->Lines.Count(); ++i) joined += (i ? "\n" : "") + memo->Lines[i];
  EXPECT_EQ(MemoText(), joined);
}
