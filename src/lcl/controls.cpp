// The controls of a window, over their GTK widgets.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "lcl/internal.h"

namespace lcl {

using namespace internal;

GtkWidget* TControl::Widget() const { return GTK_WIDGET(Handle); }

bool TControl::Enabled() const { return gtk_widget_is_sensitive(Widget()); }
void TControl::SetEnabled(bool value) { gtk_widget_set_sensitive(Widget(), value); }

bool TControl::Visible() const { return gtk_widget_get_visible(Widget()); }
void TControl::SetVisible(bool value) {
  if (value) {
    gtk_widget_show(Widget());
  } else {
    gtk_widget_hide(Widget());
  }
}

void TControl::SetFocus() { gtk_widget_grab_focus(Widget()); }
bool TControl::Focused() const { return gtk_widget_is_focus(Widget()); }

namespace {
int ChildProperty(GtkWidget* widget, const char* name) {
  GtkWidget* parent = gtk_widget_get_parent(widget);
  if (!parent || !GTK_IS_FIXED(parent)) return 0;
  gint value = 0;
  gtk_container_child_get(GTK_CONTAINER(parent), widget, name, &value, nullptr);
  return value;
}

GtkRequisition Requisition(GtkWidget* widget) {
  GtkRequisition r{};
  gtk_widget_size_request(widget, &r);
  return r;
}
}  // namespace

int TControl::Left() const { return ChildProperty(Widget(), "x"); }
int TControl::Top() const { return ChildProperty(Widget(), "y"); }

int TControl::Width() const {
  GtkAllocation a;
  gtk_widget_get_allocation(Widget(), &a);
  if (gtk_widget_get_realized(Widget()) && a.width > 1) return a.width;
  return Requisition(Widget()).width;
}

int TControl::Height() const {
  GtkAllocation a;
  gtk_widget_get_allocation(Widget(), &a);
  if (gtk_widget_get_realized(Widget()) && a.height > 1) return a.height;
  return Requisition(Widget()).height;
}

int TControl::TabOrder() const {
  if (!g_object_class_find_property(G_OBJECT_GET_CLASS(Handle), "lcl-tab-order")) return -1;
  return GetInt(Handle, "lcl-tab-order");
}

// Labels

std::string TLabel::Caption() const { return gtk_label_get_text(GTK_LABEL(Handle)); }

void TLabel::SetCaption(const std::string& value) {
  if (Caption() == value) return;
  gtk_label_set_text(GTK_LABEL(Handle), value.c_str());
  if (Owner) Owner->Realign();  // a label anchored to this one follows its width
}

// Edits

std::string TEdit::Text() const { return gtk_entry_get_text(GTK_ENTRY(Handle)); }

void TEdit::SetText(const std::string& value) {
  // GTK emits one change for a replaced text and none for an unchanged one.
  gtk_entry_set_text(GTK_ENTRY(Handle), value.c_str());
}

int TEdit::MaxLength() const { return gtk_entry_get_max_length(GTK_ENTRY(Handle)); }
bool TEdit::NumbersOnly() const { return GetBool(Handle, "lcl-number-only"); }

// Buttons

std::string TBitBtn::Caption() const {
  const char* label = gtk_button_get_label(GTK_BUTTON(Handle));
  return label ? label : "";
}

void TBitBtn::Click() {
  if (gtk_widget_is_sensitive(Widget())) gtk_button_clicked(GTK_BUTTON(Handle));
}

// Progress bars

void TProgressBar::SetPosition(int value) {
  position_ = value < 0 ? 0 : (value > 100 ? 100 : value);
  if (style_ == pbstNormal) gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(Handle), position_ / 100.0);
}

int TProgressBar::Pulse(void* self) {
  auto* bar = static_cast<TProgressBar*>(self);
  if (gtk_widget_get_visible(bar->Widget())) gtk_progress_bar_pulse(GTK_PROGRESS_BAR(bar->Handle));
  return TRUE;
}

void TProgressBar::SetStyle(TProgressBarStyle value) {
  style_ = value;
  if (value == pbstMarquee) {
    gtk_progress_bar_set_pulse_step(GTK_PROGRESS_BAR(Handle), 0.05);
    if (!pulse_source_) pulse_source_ = g_timeout_add(100, Pulse, this);
  } else {
    if (pulse_source_) g_source_remove(pulse_source_);
    pulse_source_ = 0;
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(Handle), position_ / 100.0);
  }
}

TProgressBar::~TProgressBar() {
  if (pulse_source_) g_source_remove(pulse_source_);
}

// Memo lines

void TStrings::Add(const std::string& line) {
  lines_.push_back(line);
  if (OnAdded) OnAdded(line);
}

void TStrings::Clear() {
  lines_.clear();
  if (OnChanged) OnChanged();
}

std::string TStrings::Text() const {
  std::string text;
  for (const auto& line : lines_) {
    text += line;
    text += '\n';
  }
  return text;
}

namespace {

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Writes the file of that name as it stands: a file there is emptied and
// written anew, a missing one made with 0666 less the umask. A pipe, device
// or socket there is no file to keep a protocol in: a pipe that nobody reads
// would hold the station for ever, or swallow the text.
void WriteInPlace(const std::string& file_name, const std::string& text, const std::string& unable) {
  // Looked at before the open, since opening a device can itself act on it;
  // and after it, without blocking, for one put there meanwhile.
  struct stat st {};
  if (stat(file_name.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) throw Exception(unable);
  const int fd = open(file_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) throw Exception(unable);
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    throw Exception(unable);
  }
  bool written = WriteAll(fd, text);
  if (close(fd) != 0 && errno != EINTR) written = false;
  if (!written) throw Exception("Stream write error");
}

// A hidden file of fixed length in the folder, so that it fits wherever the
// file's own name does. Not mkstemp: its 0600 would outlive the rename; 0666
// less the umask is what a new file of the name would get.
int CreateHidden(const std::string& dir, std::string* path) {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = "/.zembolt-";
    for (int i = 0; i < 6; ++i) name += kLetters[g_random_int_range(0, static_cast<int>(sizeof kLetters) - 1)];
    *path = dir + name;
    const int fd = open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

// Where a new file can stand in for the old one whole, the text goes to a
// hidden file beside it, reaches the disk, and only then takes the name, so
// that a full disk or any other failure leaves the earlier file as it was.
// Anywhere else (a folder that may not be written, a file with other links,
// another owner or group) a regular file is written in place.
void TStrings::SaveToFile(const std::string& file_name) const {
  const std::string unable = "Unable to create file \"" + file_name + "\"";
  const std::string text = Text();
  struct stat st {};
  const bool exists = stat(file_name.c_str(), &st) == 0;
  struct stat link {};
  const bool replaceable = exists ? S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == geteuid() &&
                                        st.st_gid == getegid()
                                  : lstat(file_name.c_str(), &link) != 0;  // not even a dangling link
  if (!replaceable) return WriteInPlace(file_name, text, unable);

  std::string target = file_name;
  if (exists) {
    // A file that may not be written is not replaced.
    const int probe = open(file_name.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (probe < 0) throw Exception(unable);
    close(probe);
    // Through a link the file it names is replaced, as writing into it would.
    if (char* real = realpath(file_name.c_str(), nullptr)) {
      target = real;
      free(real);
    }
  }
  const std::string::size_type slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "" : target.substr(0, slash));

  std::string temp;
  const int fd = CreateHidden(dir, &temp);
  if (fd < 0) {
    switch (errno) {
      case EACCES:
      case EPERM:  // the folder may not be written, the file itself may
        return WriteInPlace(file_name, text, unable);
      case ENOENT:
      case ENOTDIR:
      case ENAMETOOLONG:
      case ELOOP:
      case EROFS:  // no file can be made there at all
        throw Exception(unable);
      default:  // out of room (no free block or inode, a quota) or of files: writing in place could cut the file
        throw Exception("Stream write error");
    }
  }
  if (exists) {
    // A folder's set-group-id bit gives a new file the folder's group: then
    // the old one is written in place.
    struct stat made {};
    if (fstat(fd, &made) != 0 || made.st_uid != st.st_uid || made.st_gid != st.st_gid) {
      close(fd);
      unlink(temp.c_str());
      return WriteInPlace(file_name, text, unable);
    }
    // A replaced file keeps its permissions, as it would when written anew.
    fchmod(fd, st.st_mode & 07777);
  }

  bool written = WriteAll(fd, text);
  // A full disk may only show when the data reaches it.
  if (written && fsync(fd) != 0 && errno != EINVAL) written = false;
  if (close(fd) != 0 && errno != EINTR) written = false;
  if (!written) {
    unlink(temp.c_str());
    throw Exception("Stream write error");
  }
  if (rename(temp.c_str(), target.c_str()) != 0) {
    unlink(temp.c_str());
    throw Exception("Stream write error");
  }
  // The rename itself reaches the disk with the folder.
  const int dir_fd = open(dir.empty() ? "/" : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    fsync(dir_fd);
    close(dir_fd);
  }
}

// Memo

namespace {
GtkTextView* MemoView(const TMemo* memo) {
  return GTK_TEXT_VIEW(gtk_bin_get_child(GTK_BIN(memo->Handle)));
}
}  // namespace

int TMemo::SelStart() const {
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(MemoView(this));
  GtkTextIter it;
  gtk_text_buffer_get_iter_at_mark(buffer, &it, gtk_text_buffer_get_insert(buffer));
  return gtk_text_iter_get_offset(&it);
}

void TMemo::SetSelStart(int offset) {
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(MemoView(this));
  GtkTextIter it;
  gtk_text_buffer_get_iter_at_offset(buffer, &it, offset);
  gtk_text_buffer_place_cursor(buffer, &it);
}

// Menu items

bool TMenuItem::Enabled() const { return gtk_widget_is_sensitive(GTK_WIDGET(Handle)); }
void TMenuItem::SetEnabled(bool value) { gtk_widget_set_sensitive(GTK_WIDGET(Handle), value); }

std::string TMenuItem::Caption() const {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(Handle));
  return child && GTK_IS_LABEL(child) ? gtk_label_get_text(GTK_LABEL(child)) : "";
}

void TMenuItem::Click() {
  if (Enabled()) gtk_menu_item_activate(GTK_MENU_ITEM(Handle));
}

// Timers: each tick is a one-shot GLib timeout armed anew when the handler
// has returned, so a tick is never re-entered and the next one is timed from
// the end of the last.

void TTimer::Init(bool enabled, int interval, std::function<void()> on_timer) {
  interval_ = interval;
  on_timer_ = std::move(on_timer);
  SetEnabled(enabled);
}

void TTimer::SetEnabled(bool value) {
  if (value == enabled_) return;
  enabled_ = value;
  if (!value) {
    if (source_) g_source_remove(source_);
    source_ = 0;
  } else if (!in_tick_) {
    Arm();
  }
}

void TTimer::Arm() {
  if (!source_ && enabled_ && interval_ > 0) source_ = g_timeout_add(interval_, OnSource, this);
}

int TTimer::OnSource(void* self) {
  auto* timer = static_cast<TTimer*>(self);
  timer->source_ = 0;
  timer->Tick();
  return FALSE;
}

void TTimer::Tick() {
  if (in_tick_) return;
  in_tick_ = true;
  if (on_timer_) on_timer_();
  in_tick_ = false;
  Arm();
}

TTimer::~TTimer() {
  if (source_) g_source_remove(source_);
}

}  // namespace lcl
