// Windows built from their stored designs, and the application object.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include "lcl/internal.h"

namespace lcl {

using namespace internal;

// Read by Dispatch and IsMainForm. While it is null, an exception from a handler propagates
// instead of being shown.
TApplication* Application = nullptr;
// When true, a missing design throws; when false, the form gets a bare, empty top-level window.
bool RequireDerivedFormResource = false;

namespace internal {

namespace {
// g_quark_from_static_string returns the same quark on every call, so all lookups share one key.
GQuark ComponentQuark() { return g_quark_from_static_string("lcl-component"); }
}  // namespace

// Null for an object that was never given a wrapper.
TComponent* ComponentOf(GObject* object) {
  return static_cast<TComponent*>(g_object_get_qdata(object, ComponentQuark()));
}

void SetComponentOf(GObject* object, TComponent* component) {
  // No destroy notify is set, so the object never frees the wrapper.
  g_object_set_qdata(object, ComponentQuark(), component);
}

// Depth-first search that returns the widget itself if it matches; among children, the first match
// in child order wins. Only the list is freed, never the widgets.
GtkWidget* FindDescendant(GtkWidget* widget, GType type) {
  if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget* found = nullptr;
  for (GList* l = children; l && !found; l = l->next) found = FindDescendant(GTK_WIDGET(l->data), type);
  g_list_free(children);
  return found;
}

GdkPixbuf* LoadPicture(const std::string& name) {
  if (name.empty()) return nullptr;
  // Null for an empty name or a failed lookup (the error is discarded). The caller owns the
  // reference.
  return gdk_pixbuf_new_from_resource(("/zembolt/images/" + name).c_str(), nullptr);
}

bool ParseColour(const std::string& text, GdkColor* colour) {
  if (text.empty()) return false;
  // This name stands for the theme's selected background; any other text goes to gdk_color_parse.
  if (text == "clActiveCaption") {
    *colour = gtk_widget_get_default_style()->bg[GTK_STATE_SELECTED];
    return true;
  }
  return gdk_color_parse(text.c_str(), colour);
}

PangoFontDescription* ParseFont(const std::string& text) {
  if (text.empty()) return nullptr;
  std::string desc = text;
  int pixels = 0;
  // A trailing " Npx" is an absolute pixel size, since Pango reads a bare number as points. "Sans
  // Bold 12px" becomes "Sans Bold" at 12 * PANGO_SCALE absolute. A suffix with no space before it
  // is left for Pango to read.
  if (desc.size() > 2 && desc.compare(desc.size() - 2, 2, "px") == 0) {
    size_t start = desc.find_last_of(' ');
    if (start != std::string::npos) {
      pixels = std::atoi(desc.c_str() + start + 1);
      desc.erase(start);
    }
  }
  PangoFontDescription* font = pango_font_description_from_string(desc.c_str());
  if (pixels > 0) pango_font_description_set_absolute_size(font, pixels * PANGO_SCALE);
  // The caller frees the description.
  return font;
}

}  // namespace internal

namespace {

std::string ObjectName(GObject* object) {
  // The name comes from the buildable interface when the object has one, else from the builder's
  // data key; it is empty if neither holds it.
  if (GTK_IS_BUILDABLE(object)) {
    const char* name = gtk_buildable_get_name(GTK_BUILDABLE(object));
    return name ? name : "";
  }
  const char* name = static_cast<const char*>(g_object_get_data(object, "gtk-builder-name"));
  return name ? name : "";
}

bool IsA(GObject* object, const char* type_name) {
  // Types are looked up by name at run time; an unregistered name gives 0 and so false. TForm's
  // constructor registers the design classes first.
  GType type = g_type_from_name(type_name);
  return type && G_TYPE_CHECK_INSTANCE_TYPE(object, type);
}

// A subclass passes its base's test too, so the first test that passes decides. Objects of other
// types get no wrapper and are not adopted.
TComponent* MakeWrapper(GObject* object) {
  if (IsA(object, "TBitBtn")) return new TBitBtn();
  if (IsA(object, "TEdit")) return new TEdit();
  if (IsA(object, "TLabel")) return new TLabel();
  if (IsA(object, "TMemo")) return new TMemo();
  if (IsA(object, "TProgressBar")) return new TProgressBar();
  if (IsA(object, "TImage")) return new TImage();
  if (IsA(object, "TShape")) return new TShape();
  if (IsA(object, "TMainMenu")) return new TMainMenu();
  if (IsA(object, "TMenuItem")) return new TMenuItem();
  if (IsA(object, "TTimer")) return new TTimer();
  if (IsA(object, "TSaveDialog")) return new TSaveDialog();
  return nullptr;
}

void ApplyFontAndColour(GtkWidget* widget, GObject* design) {
  PangoFontDescription* font = ParseFont(GetString(design, "lcl-font"));
  if (font) {
    gtk_widget_modify_font(widget, font);
    pango_font_description_free(font);
  }
  GdkColor colour;
  if (ParseColour(GetString(design, "lcl-color"), &colour)) {
    // The colour holds in the normal, hover and pressed states; the other states keep the theme's.
    for (GtkStateType state : {GTK_STATE_NORMAL, GTK_STATE_PRELIGHT, GTK_STATE_ACTIVE}) {
      gtk_widget_modify_fg(widget, state, &colour);
    }
  }
}

// Expose handler. A 200x100 picture in a 100x100 area gives scale min(1, 0.5, 1) = 0.5 and is
// drawn 100x50 at the top left; smaller pictures are never enlarged. Returning TRUE keeps the
// default drawing from painting over it.
gboolean DrawPicture(GtkWidget* widget, GdkEventExpose*, gpointer picture) {
  auto* pixbuf = static_cast<GdkPixbuf*>(picture);
  GtkAllocation a;
  gtk_widget_get_allocation(widget, &a);
  int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
  // Larger pictures are scaled down to fit, proportions kept; from the top left.
  double scale = std::min({1.0, static_cast<double>(a.width) / w, static_cast<double>(a.height) / h});
  cairo_t* cr = gdk_cairo_create(gtk_widget_get_window(widget));
  // A widget without its own window draws in its parent's, so the origin moves to its allocation.
  if (!gtk_widget_get_has_window(widget)) cairo_translate(cr, a.x, a.y);
  cairo_scale(cr, scale, scale);
  gdk_cairo_set_source_pixbuf(cr, pixbuf, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BEST);
  cairo_paint(cr);
  cairo_destroy(cr);
  return TRUE;
}

gboolean DrawShape(GtkWidget* widget, GdkEventExpose*, gpointer design) {
  GdkColor colour;
  // Without a colour, FALSE leaves the widget to its default drawing. The colour is read on every
  // expose, so a changed lcl-color shows on the next redraw.
  if (!ParseColour(GetString(G_OBJECT(design), "lcl-color"), &colour)) return FALSE;
  GtkAllocation a;
  gtk_widget_get_allocation(widget, &a);
  cairo_t* cr = gdk_cairo_create(gtk_widget_get_window(widget));
  gdk_cairo_set_source_color(cr, &colour);
  // A widget with its own window draws in its own coordinates, starting at 0.
  if (gtk_widget_get_has_window(widget)) a.x = a.y = 0;
  cairo_rectangle(cr, a.x, a.y, a.width, a.height);
  cairo_fill(cr);
  cairo_destroy(cr);
  return TRUE;
}

// One non-digit rejects the whole insertion: pasting "12a" inserts nothing and beeps. Signs and
// decimal points are rejected too.
void DigitsOnly(GtkEditable* editable, gchar* text, gint length, gint*, gpointer) {
  for (gint i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') {
      g_signal_stop_emission_by_name(editable, "insert-text");
      gdk_beep();
      return;
    }
  }
}

// GTK also reports a change when a key or a paste meets a full edit and
// nothing goes in; the handlers are told only of real changes.
void OnlyRealChanges(GtkEditable* editable, gpointer) {
  static const GQuark last = g_quark_from_static_string("lcl-last-text");
  const char* text = gtk_entry_get_text(GTK_ENTRY(editable));
  // A missing stored text counts as empty.
  const char* before = static_cast<const char*>(g_object_get_qdata(G_OBJECT(editable), last));
  if (g_strcmp0(before ? before : "", text) == 0) {
    // Stopping the emission keeps every later "changed" handler, the design's included, from
    // running.
    g_signal_stop_emission_by_name(editable, "changed");
    return;
  }
  // The destroy notify frees the previous copy.
  g_object_set_qdata_full(G_OBJECT(editable), last, g_strdup(text), g_free);
}

// Connected after "realize", since the button's event window exists only then.
void HandCursor(GtkWidget* widget, gpointer) {
  GdkCursor* cursor = gdk_cursor_new(GDK_HAND2);
  gdk_window_set_cursor(gtk_button_get_event_window(GTK_BUTTON(widget)), cursor);
  gdk_cursor_unref(cursor);
}

// GTK+ 2 takes a quick click on a menu bar item as opening the bar, and runs
// an item without a submenu only on a second click: here the release of
// the one click runs it.
gboolean ReleaseOnBarItem(GtkWidget* bar, GdkEventButton* event, gpointer) {
  GtkWidget* item = gtk_get_event_widget(reinterpret_cast<GdkEvent*>(event));
  while (item && !GTK_IS_MENU_ITEM(item)) item = gtk_widget_get_parent(item);
  // Only items that sit directly on this bar and have no submenu are handled here.
  if (!item || gtk_widget_get_parent(item) != bar || gtk_menu_item_get_submenu(GTK_MENU_ITEM(item))) return FALSE;
  GtkMenuShell* shell = GTK_MENU_SHELL(bar);
  if (shell->active_menu_item != item || !gtk_widget_is_sensitive(item)) return FALSE;
  // TRUE deactivates the bar. Returning TRUE keeps the default release handler from leaving the
  // bar open.
  gtk_menu_shell_activate_item(shell, item, TRUE);
  return TRUE;
}

// The right edge of a control as its design placed it.
int DesignRight(TControl* control) {
  // Cached on the first call, which Realign makes before it moves anything. It is stored plus 1,
  // so a right edge of 0 is not stored as a null pointer that would read as "not cached". Left 10
  // and width 100 store 111 and return 110.
  auto* key = "lcl-design-right";
  gpointer stored = g_object_get_data(control->Handle, key);
  if (!stored) {
    int width = 0;
    g_object_get(control->Handle, "width-request", &width, nullptr);
    stored = GINT_TO_POINTER(control->Left() + width + 1);
    g_object_set_data(control->Handle, key, stored);
  }
  return GPOINTER_TO_INT(stored) - 1;
}

// Allocated per connection and freed by the closure's destroy notify.
struct SignalTarget {
  TForm* form;
  std::string handler;
};

}  // namespace

struct FormInternals {
  static void OnSignal(GObject*, SignalTarget* target);
  // Returning TRUE stops GTK's default handling, which would destroy the window.
  static gboolean OnDelete(GtkWidget*, GdkEvent*, TForm* form) { return form->DeleteEvent(); }
  static void Connect(GtkBuilder*, GObject* object, const gchar* signal, const gchar* handler,
                      GObject*, GConnectFlags, gpointer data);
  static void CallHandler(TForm* form, const std::string& name, GObject* sender);
};

// An unregistered name does nothing. The handler is copied, so re-registering its name from inside
// the call does not destroy the function that is running. Exceptions go to Dispatch.
void FormInternals::CallHandler(TForm* form, const std::string& name, GObject* sender) {
  auto it = form->handlers_.find(name);
  if (it == form->handlers_.end()) return;
  TObject* component = sender ? ComponentOf(sender) : nullptr;
  auto handler = it->second;
  // The sender's wrapper, or null when there is none.
  form->Dispatch([&] { handler(component); });
}

void FormInternals::OnSignal(GObject* object, SignalTarget* target) {
  CallHandler(target->form, target->handler, object);
}

// Called by gtk_builder_connect_signals_full for each signal in the design. Names registered in
// neither map are collected for ConnectHandlers to report. Signals named lcl-... are only
// recorded, or fed to a timer, and never connected as GTK signals.
void FormInternals::Connect(GtkBuilder*, GObject* object, const gchar* signal, const gchar* handler,
                            GObject*, GConnectFlags, gpointer data) {
  auto* form = static_cast<TForm*>(data);
  std::string name = handler;
  std::string sig = signal;
  bool known = form->handlers_.count(name) || form->close_handlers_.count(name);
  if (!known) {
    form->unknown_handlers_.push_back(name);
    return;
  }
  if (sig == "lcl-create") {
    form->on_create_ = name;
  } else if (sig == "lcl-close") {
    form->on_close_ = name;
  } else if (sig == "lcl-show") {
    form->on_show_ = name;
  } else if (sig == "lcl-hide") {
    form->on_hide_ = name;
  } else if (sig == "lcl-timer") {
    // An lcl-timer on anything but a timer is reported as an unknown handler.
    auto* timer = dynamic_cast<TTimer*>(ComponentOf(object));
    if (!timer) {
      form->unknown_handlers_.push_back(name);
      return;
    }
    timer->Init(GetBool(object, "enabled"), GetInt(object, "interval"),
                [form, name, object] { CallHandler(form, name, object); });
  } else {
    auto* target = new SignalTarget{form, name};
    // The destroy notify frees the target when the object is finalised or the handler is
    // disconnected.
    g_signal_connect_data(object, signal, G_CALLBACK(OnSignal), target,
                          [](gpointer p, GClosure*) { delete static_cast<SignalTarget*>(p); },
                          static_cast<GConnectFlags>(0));
  }
}

// Builds the wrappers from the design, but connects no handlers. Callers register with On and
// OnClose and then call ConnectHandlers, which throws on names it does not know. A missing
// resource throws or gives a bare window, depending on RequireDerivedFormResource. A parse
// failure, no window, or more than one window all throw.
TForm::TForm(const std::string& design_resource) {
  RegisterDesignClasses();
  builder_ = gtk_builder_new();
  GError* error = nullptr;
  GBytes* bytes = g_resources_lookup_data(design_resource.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!bytes) {
    if (RequireDerivedFormResource) {
      throw Exception("Form resource " + design_resource + " not found");
    }
    Handle = G_OBJECT(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    SetComponentOf(Handle, this);
    // The bare window skips ApplyDesign, and its Name stays empty.
    return;
  }
  gsize size = 0;
  const char* xml = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  bool ok = gtk_builder_add_from_string(builder_, xml, size, &error);
  g_bytes_unref(bytes);
  if (!ok) {
    std::string message = error ? error->message : "unknown error";
    g_clear_error(&error);
    throw Exception("Form resource " + design_resource + ": " + message);
  }
  GSList* objects = gtk_builder_get_objects(builder_);
  for (GSList* l = objects; l; l = l->next) {
    auto* object = G_OBJECT(l->data);
    std::string name = ObjectName(object);
    if (IsA(object, "TForm")) {
      if (Handle) {
        g_slist_free(objects);
        throw Exception("Form resource " + design_resource + " holds more than one window");
      }
      Handle = object;
      Name = name;
      SetComponentOf(object, this);
    } else {
      // Everything else is adopted; objects with no wrapper type are skipped.
      Adopt(object, name);
    }
  }
  g_slist_free(objects);
  if (!Handle) throw Exception("Form resource " + design_resource + " holds no window");
  ApplyDesign();
}

TForm::~TForm() {
  // The wrappers go first, then the window and its children, and last the builder's references.
  for (auto& [name, component] : components_) delete component;
  if (Handle && GTK_IS_WIDGET(Handle)) gtk_widget_destroy(GTK_WIDGET(Handle));
  if (builder_) g_object_unref(builder_);
}

// Fills the wrapper's name, owner and handle and keys it by name for FindComponent.
void TForm::Adopt(GObject* object, const std::string& name) {
  TComponent* component = MakeWrapper(object);
  if (!component) return;
  component->Name = name;
  component->Owner = this;
  component->Handle = object;
  SetComponentOf(object, component);
  components_[name] = component;
}

void TForm::ApplyDesign() {
  GtkWindow* window = GTK_WINDOW(Handle);
  // Only bsSingle fixes the size; other border styles leave the window resizable.
  if (GetString(Handle, "lcl-border") == "bsSingle") gtk_window_set_resizable(window, FALSE);
  std::string position = GetString(Handle, "lcl-position");
  if (position == "poDesktopCenter" || position == "poScreenCenter") {
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  }
  if (GdkPixbuf* icon = LoadPicture(GetString(Handle, "lcl-icon"))) {
    gtk_window_set_icon(window, icon);
    g_object_unref(icon);
  }
  g_signal_connect(Handle, "delete-event", G_CALLBACK(FormInternals::OnDelete), this);

  // The client area is named after the form: form "MainForm" uses "MainForm.Client". A size is
  // requested only when both design dimensions are positive.
  GObject* client = gtk_builder_get_object(builder_, (Name + ".Client").c_str());
  int cw = GetInt(Handle, "lcl-client-width"), ch = GetInt(Handle, "lcl-client-height");
  if (client && GTK_IS_WIDGET(client) && cw > 0 && ch > 0) gtk_widget_set_size_request(GTK_WIDGET(client), cw, ch);

  std::vector<std::pair<int, GtkWidget*>> tab_order;
  for (auto& [name, component] : components_) {
    GObject* o = component->Handle;
    if (auto* button = dynamic_cast<TBitBtn*>(component)) {
      GtkWidget* w = button->Widget();
      if (GdkPixbuf* glyph = LoadPicture(GetString(o, "lcl-glyph"))) {
        // The image takes its own reference, so the pixbuf is released here.
        gtk_button_set_image(GTK_BUTTON(w), gtk_image_new_from_pixbuf(glyph));
        g_object_unref(glyph);
      }
      // Font and colour go on the button's label, not on the button.
      if (GtkWidget* label = FindDescendant(w, GTK_TYPE_LABEL)) ApplyFontAndColour(label, o);
      if (GetString(o, "lcl-cursor") == "crHandPoint") g_signal_connect_after(w, "realize", G_CALLBACK(HandCursor), nullptr);
    } else if (auto* label = dynamic_cast<TLabel*>(component)) {
      ApplyFontAndColour(label->Widget(), o);
    } else if (auto* edit = dynamic_cast<TEdit*>(component)) {
      // A single-line field keeps a pasted text's first line only, so that
      // every protocol entry keeps its number of lines.
      g_object_set(o, "truncate-multiline", TRUE, nullptr);
      if (edit->NumbersOnly()) g_signal_connect(o, "insert-text", G_CALLBACK(DigitsOnly), nullptr);
      // Connected before the design's handlers, so it runs first.
      g_object_set_qdata_full(o, g_quark_from_static_string("lcl-last-text"), g_strdup(edit->Text().c_str()), g_free);
      g_signal_connect(o, "changed", G_CALLBACK(OnlyRealChanges), nullptr);
    } else if (auto* memo = dynamic_cast<TMemo*>(component)) {
      // The design object is a scrolled window; a read-only, wrapping text view is built inside it
      // here.
      GtkWidget* view = gtk_text_view_new();
      gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
      gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
      gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(o), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
      gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(o), GTK_SHADOW_IN);
      gtk_container_add(GTK_CONTAINER(o), view);
      gtk_widget_show(view);
      GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
      // The Lines callbacks keep the buffer in step: OnChanged empties it and OnAdded appends one
      // line.
      memo->Lines.OnChanged = [buffer] { gtk_text_buffer_set_text(buffer, "", 0); };
      memo->Lines.OnAdded = [memo, buffer, view](const std::string& line) {
        GtkTextIter end, caret;
        gtk_text_buffer_get_end_iter(buffer, &end);
        gtk_text_buffer_get_iter_at_mark(buffer, &caret, gtk_text_buffer_get_insert(buffer));
        bool was_empty = gtk_text_buffer_get_char_count(buffer) == 0;
        // The view follows new lines only when the caret sits at the end of a non-empty buffer;
        // otherwise the caret is put back where it was.
        bool follow = !was_empty && gtk_text_iter_equal(&caret, &end);
        int offset = gtk_text_iter_get_offset(&caret);
        // The first line goes in without a newline. If the first line was "" and "B" follows, the
        // buffer is still empty but Count is 2, so "\nB" keeps the empty line.
        std::string text = (was_empty && memo->Lines.Count() == 1) ? line : "\n" + line;
        gtk_text_buffer_insert(buffer, &end, text.c_str(), -1);
        if (follow) {
          gtk_text_view_scroll_mark_onscreen(GTK_TEXT_VIEW(view), gtk_text_buffer_get_insert(buffer));
        } else {
          memo->SetSelStart(offset);
        }
      };
      std::string lines = GetString(o, "lcl-lines");
      size_t start = 0;
      // Split at '\n': "a\nb" gives "a" and "b", "a\n" gives "a" and "", and an empty text gives
      // no lines.
      while (!lines.empty() && start <= lines.size()) {
        size_t nl = lines.find('\n', start);
        memo->Lines.Add(lines.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        if (nl == std::string::npos) break;
        start = nl + 1;
      }
      // The caret goes to the start, so the view opens at the first line.
      memo->SetSelStart(0);
    } else if (auto* bar = dynamic_cast<TProgressBar*>(component)) {
      GtkProgressBar* pb = GTK_PROGRESS_BAR(o);
      gtk_progress_bar_set_bar_style(pb, GTK_PROGRESS_CONTINUOUS);
      if (GetBool(o, "lcl-vertical")) gtk_progress_bar_set_orientation(pb, GTK_PROGRESS_BOTTOM_TO_TOP);
      bar->SetPosition(GetInt(o, "lcl-position"));
      bar->SetStyle(GetString(o, "lcl-style") == "pbstMarquee" ? pbstMarquee : pbstNormal);
    } else if (dynamic_cast<TImage*>(component)) {
      if (GdkPixbuf* picture = LoadPicture(GetString(o, "lcl-picture"))) {
        // The handler holds the picture's reference, which is released when the handler is
        // disconnected.
        g_signal_connect_data(o, "expose-event", G_CALLBACK(DrawPicture), picture,
                              [](gpointer p, GClosure*) { g_object_unref(p); }, static_cast<GConnectFlags>(0));
      }
    } else if (dynamic_cast<TShape*>(component)) {
      g_signal_connect(o, "expose-event", G_CALLBACK(DrawShape), o);
    } else if (dynamic_cast<TMainMenu*>(component)) {
      g_signal_connect(o, "button-release-event", G_CALLBACK(ReleaseOnBarItem), nullptr);
    } else if (auto* dialog = dynamic_cast<TSaveDialog*>(component)) {
      dialog->Title = GetString(o, "title");
      dialog->InitialDir = GetString(o, "initial-dir");
      dialog->FileName = GetString(o, "file-name");
    }
    if (auto* control = dynamic_cast<TControl*>(component)) {
      // Negative orders stay out of the chain. std::sort is not stable, so controls with equal
      // orders come in no fixed order.
      int order = control->TabOrder();
      if (order >= 0) tab_order.emplace_back(order, control->Widget());
    }
  }
  std::sort(tab_order.begin(), tab_order.end(), [](auto& a, auto& b) { return a.first < b.first; });
  // gtk_container_set_focus_chain copies the list, so it is freed here.
  if (client && GTK_IS_CONTAINER(client) && !tab_order.empty()) {
    GList* chain = nullptr;
    for (auto& [order, widget] : tab_order) chain = g_list_append(chain, widget);
    gtk_container_set_focus_chain(GTK_CONTAINER(client), chain);
    g_list_free(chain);
  }
  // Runs last, so fonts and glyphs are in place before sizes are measured.
  Realign();
}

void TForm::Realign() {
  GObject* client = gtk_builder_get_object(builder_, (Name + ".Client").c_str());
  // Only a GtkFixed client is aligned, and only its direct children.
  if (!client || !GTK_IS_FIXED(client)) return;
  GtkFixed* fixed = GTK_FIXED(client);
  int cw = GetInt(Handle, "lcl-client-width"), ch = GetInt(Handle, "lcl-client-height");
  for (auto& [name, component] : components_) {
    auto* control = dynamic_cast<TControl*>(component);
    if (!control || gtk_widget_get_parent(control->Widget()) != GTK_WIDGET(fixed)) continue;
    GObject* o = control->Handle;
    if (dynamic_cast<TLabel*>(control)) {
      // Only an anchored label is measured: laying out every label's text
      // here would do the toolkit's work twice.
      int right = GetInt(o, "lcl-anchor-right");
      bool centre = GetBool(o, "lcl-anchor-center") && cw > 0 && ch > 0;
      if (right < 0 && !centre) continue;
      GtkRequisition r;
      gtk_widget_size_request(control->Widget(), &r);
      // A right edge of 300 and a width of 80 put the label at x 220. Centring is applied second,
      // so it wins when both are set.
      if (right >= 0) gtk_fixed_move(fixed, control->Widget(), right - r.width, control->Top());
      if (centre) gtk_fixed_move(fixed, control->Widget(), (cw - r.width) / 2, (ch - r.height) / 2);
    } else if (dynamic_cast<TProgressBar*>(control)) {
      std::string to = GetString(o, "lcl-anchor-left-to");
      auto* other = dynamic_cast<TControl*>(FindComponent(to));
      if (!to.empty() && other) {
        GtkRequisition r;
        gtk_widget_size_request(other->Widget(), &r);
        // The right edge stays where the design put it, so a wider clock
        // narrows the bar instead of pushing it out of the window.
        int right = DesignRight(control);
        // A clock at 10 with width 60 and spacing 8 gives left 78; with a design right edge of
        // 400, the width is 322, never below 1.
        int left = other->Left() + r.width + GetInt(o, "lcl-anchor-spacing");
        gtk_fixed_move(fixed, control->Widget(), left, control->Top());
        int height = 0;
        g_object_get(o, "height-request", &height, nullptr);
        gtk_widget_set_size_request(control->Widget(), std::max(1, right - left), height);
      }
    }
  }
}

void TForm::MissingComponent(const std::string& name) const {
  throw Exception("Component " + name + " of " + Name + " is missing from its design");
}

TComponent* TForm::FindComponent(const std::string& name) const {
  auto it = components_.find(name);
  return it == components_.end() ? nullptr : it->second;
}

// Must run before ConnectHandlers; registering a name again replaces its handler.
void TForm::On(const std::string& name, Handler handler) { handlers_[name] = std::move(handler); }
void TForm::OnClose(const std::string& name, CloseHandler handler) { close_handlers_[name] = std::move(handler); }

void TForm::ConnectHandlers() {
  unknown_handlers_.clear();
  gtk_builder_connect_signals_full(builder_, FormInternals::Connect, this);
  if (!unknown_handlers_.empty()) {
    // Only the first unknown name is reported.
    throw Exception("Handler " + unknown_handlers_.front() + " of " + Name + " does not exist");
  }
}

// An exception is shown by ShowException, which may end the process, or rethrown when there is no
// Application.
void TForm::Dispatch(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    if (Application) {
      Application->ShowException(e);
    } else {
      throw;
    }
  }
}

void TForm::DoCreate() {
  if (!on_create_.empty()) FormInternals::CallHandler(this, on_create_, Handle);
}

std::string TForm::Caption() const {
  const char* title = gtk_window_get_title(GTK_WINDOW(Handle));
  return title ? title : "";
}

bool TForm::Visible() const { return visible_; }

void TForm::SetVisible(bool value) {
  // Repeated calls with the same value do nothing, so the handlers run once per change.
  if (value == visible_) return;
  visible_ = value;
  if (value) {
    // The show handler runs before the window is drawn.
    if (!on_show_.empty()) FormInternals::CallHandler(this, on_show_, Handle);
    gtk_widget_show(GTK_WIDGET(Handle));
  } else {
    gtk_widget_hide(GTK_WIDGET(Handle));
    // The hide handler runs after the window is gone from the screen.
    if (!on_hide_.empty()) FormInternals::CallHandler(this, on_hide_, Handle);
  }
}

bool TForm::IsMainForm() const { return Application && Application->MainForm() == this; }

// A secondary window only hides. The main form runs its close handler with caFree; caNone keeps
// the program running, and any other action ends the loop. TRUE always stops GTK from destroying
// the window.
bool TForm::DeleteEvent() {
  if (!IsMainForm()) {
    Hide();
    return true;
  }
  TCloseAction action = caFree;
  auto it = close_handlers_.find(on_close_);
  if (!on_close_.empty() && it != close_handlers_.end()) {
    auto handler = it->second;
    Dispatch([&] { handler(this, action); });
  }
  if (action != caNone) Application->Terminate();
  return true;  // the application takes its windows down when the loop ends
}

// Goes the same way as the window's close button.
void TForm::Close() { DeleteEvent(); }

// Application

namespace {

// The designs were laid out for a "Sans" with Arial's metrics; wider faces
// push captions under the controls beside them. Where a metric-compatible
// face is installed it renders "Sans" in this program, and only here: the
// machine's own font settings stay as they are.
void PreferDesignSans() {
  // Ahead of the machine's rules, which turn "Sans" into its generic family.
  static const char rule[] =
      "<?xml version=\"1.0\"?><!DOCTYPE fontconfig SYSTEM \"fonts.dtd\"><fontconfig>"
      "<match target=\"pattern\"><test name=\"family\"><string>Sans</string></test>"
      "<edit name=\"family\" mode=\"prepend\" binding=\"same\"><string>Liberation Sans</string></edit>"
      "</match></fontconfig>";
  // The rule is loaded before the machine's own file, so it comes first. If any step fails, the
  // current configuration stays.
  FcConfig* config = FcConfigCreate();
  FcChar8* system = FcConfigFilename(nullptr);
  bool ok = config && system &&
            FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(rule), FcTrue) &&
            FcConfigParseAndLoad(config, system, FcTrue) && FcConfigBuildFonts(config);
  if (system) FcStrFree(system);
  if (ok && FcConfigSetCurrent(config)) {
    PangoFontMap* map = pango_cairo_font_map_get_default();
    if (PANGO_IS_FC_FONT_MAP(map)) pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map), config);
  }
  if (config) FcConfigDestroy(config);
}

// Nothing is kept between runs. With a maximum age of 0 the toolkit's
// recently used list stays empty, but GTK+ 2 still writes it (empty) to the
// user's data folder whenever a file dialog has chosen a file; the list's
// change handler does that writing, so here it does nothing.
void KeepNoRecentFiles() {
  g_object_set(gtk_settings_get_default(), "gtk-recent-files-max-age", 0, "gtk-recent-files-limit", 0, nullptr);
  auto* recent = static_cast<GtkRecentManagerClass*>(g_type_class_ref(GTK_TYPE_RECENT_MANAGER));
  // The class reference is kept, so the replaced slot stays in place for every recent manager.
  recent->changed = [](GtkRecentManager*) {};
}

}  // namespace

void TApplication::Initialize() {
  // Done before GTK is initialised.
  PreferDesignSans();
  // gtk_init_check returns false without a display, where gtk_init would end the process.
  if (!gtk_init_check(nullptr, nullptr)) {
    throw Exception("Cannot open the display");
  }
  RegisterDesignClasses();
  // Glyphs show on buttons whatever the desktop setting is.
  g_object_set(gtk_settings_get_default(), "gtk-button-images", TRUE, nullptr);
  KeepNoRecentFiles();
}

void TApplication::AddForm(TForm* form) {
  forms_.push_back(form);
  // The first form added becomes the main form.
  if (!main_form_) main_form_ = form;
}

void TApplication::Run() {
  if (main_form_) main_form_->Show();
  // Terminate called before Run: at most 1000 pending events are handled, then Run returns.
  if (terminated_) {
    // Termination asked for before the loop: handle what is waiting, once.
    for (int i = 0; i < 1000 && gtk_events_pending(); ++i) gtk_main_iteration_do(FALSE);
    return;
  }
  while (!terminated_) gtk_main_iteration_do(TRUE);
}

void TApplication::Terminate() {
  terminated_ = true;
  // Wakes a blocking gtk_main_iteration_do so the loop sees the flag.
  g_main_context_wakeup(nullptr);
}

// All forms hide first, so each hide handler runs while every form still exists. Then they are
// deleted in reverse order, and the pending events are handled so the destruction reaches the
// display.
void TApplication::Done() {
  for (auto it = forms_.rbegin(); it != forms_.rend(); ++it) {
    (*it)->Hide();
  }
  for (auto it = forms_.rbegin(); it != forms_.rend(); ++it) delete *it;
  forms_.clear();
  main_form_ = nullptr;
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

}  // namespace lcl
