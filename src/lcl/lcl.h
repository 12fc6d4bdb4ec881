// Our small class library: windows built from stored designs, their controls,
// the application object, the standard dialogs and the general facilities the
// station needs. This folder is the only code that talks to GTK directly.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

typedef struct _GObject GObject;
typedef struct _GtkWidget GtkWidget;
typedef struct _GtkBuilder GtkBuilder;

namespace lcl {

// An error that ends the running handler and reaches the default error dialog.
class Exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TObject {
 public:
  virtual ~TObject() = default;
};

class TForm;

class TComponent : public TObject {
 public:
  std::string Name;
  TForm* Owner = nullptr;
  GObject* Handle = nullptr;  // the toolkit object the design created
};

class TControl : public TComponent {
 public:
  bool Enabled() const;
  void SetEnabled(bool value);
  bool Visible() const;
  void SetVisible(bool value);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  void SetFocus();
  bool Focused() const;
  // Geometry as laid out: position in the form's client area and size.
  int Left() const;
  int Top() const;
  int Width() const;
  int Height() const;
  int TabOrder() const;
  GtkWidget* Widget() const;
};

class TLabel : public TControl {
 public:
  std::string Caption() const;
  void SetCaption(const std::string& value);
};

class TEdit : public TControl {
 public:
  std::string Text() const;
  void SetText(const std::string& value);
  void Clear() { SetText(""); }
  int MaxLength() const;
  bool NumbersOnly() const;
};

class TBitBtn : public TControl {
 public:
  std::string Caption() const;
  void Click();  // as if the operator pressed it
};

class TShape : public TControl {};
class TImage : public TControl {};

enum TProgressBarStyle { pbstNormal, pbstMarquee };

class TProgressBar : public TControl {
 public:
  int Position() const { return position_; }
  void SetPosition(int value);
  TProgressBarStyle Style() const { return style_; }
  void SetStyle(TProgressBarStyle value);
  ~TProgressBar() override;

 private:
  static int Pulse(void* self);
  TProgressBarStyle style_ = pbstNormal;
  int position_ = 0;
  unsigned pulse_source_ = 0;
};

// The lines of a memo. The lines are kept here exactly as added; the memo
// shows them joined by line breaks.
class TStrings {
 public:
  void Add(const std::string& line);
  void Clear();
  int Count() const { return static_cast<int>(lines_.size()); }
  const std::string& operator[](int i) const { return lines_.at(i); }
  // Every line followed by one line feed, the last one too.
  std::string Text() const;
  // Creates or replaces the file and writes Text() to it.
  void SaveToFile(const std::string& file_name) const;
  std::function<void()> OnChanged;  // set by the memo
  std::function<void(const std::string&)> OnAdded;

 private:
  std::vector<std::string> lines_;
};

class TMemo : public TControl {
 public:
  TStrings Lines;
  // Caret position as a character offset in the shown text.
  int SelStart() const;
  void SetSelStart(int offset);
};

class TMenuItem : public TComponent {
 public:
  bool Enabled() const;
  void SetEnabled(bool value);
  std::string Caption() const;
  void Click();
};

class TMainMenu : public TComponent {};

class TTimer : public TComponent {
 public:
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);
  int Interval() const { return interval_; }
  // Runs one tick now, as the event loop would (not while a tick still runs).
  void Tick();
  ~TTimer() override;

  // Wired by the form when the design is loaded.
  void Init(bool enabled, int interval, std::function<void()> on_timer);

 private:
  void Arm();
  static int OnSource(void* self);
  bool enabled_ = false;
  int interval_ = 1000;
  unsigned source_ = 0;
  bool in_tick_ = false;
  std::function<void()> on_timer_;
};

class TSaveDialog : public TComponent {
 public:
  std::string Title;
  std::string InitialDir;
  std::string FileName;
  // Runs the modal dialog; true when a name was chosen (then in FileName).
  bool Execute();
};

enum TCloseAction { caNone, caHide, caFree, caMinimize };

// A window built from its stored design. Derived windows declare their
// controls as fields and bind them, and their handlers, by name.
class TForm : public TControl {
 public:
  explicit TForm(const std::string& design_resource);
  ~TForm() override;

  std::string Caption() const;
  bool Visible() const;
  void SetVisible(bool value);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  void Close();  // as if the operator closed the window

  // Runs the create handler; called once by CreateForm.
  void DoCreate();
  // Looks up a component of the design.
  TComponent* FindComponent(const std::string& name) const;
  // Runs a handler, showing an error that escapes it in the default dialog.
  void Dispatch(const std::function<void()>& handler);

  bool IsMainForm() const;
  // Re-applies the anchors of the design after a size change.
  void Realign();

 protected:
  using Handler = std::function<void(TObject* sender)>;
  using CloseHandler = std::function<void(TObject* sender, TCloseAction& action)>;

  // Handlers must be registered before Bind/Connect so that the design's
  // handler names can be checked.
  void On(const std::string& name, Handler handler);
  void OnClose(const std::string& name, CloseHandler handler);

  // Binds a field to the design's component of that name and kind; a
  // missing one is an error at creation, not an empty window.
  template <class T>
  void Bind(T*& field, const std::string& name) {
    field = dynamic_cast<T*>(FindComponent(name));
    if (!field) MissingComponent(name);
  }
  // Wires every signal of the design to its handler by name; an unknown
  // handler name is an error.
  void ConnectHandlers();

 private:
  [[noreturn]] void MissingComponent(const std::string& name) const;
  void Adopt(GObject* object, const std::string& name);
  void ApplyDesign();
  bool DeleteEvent();
  friend struct FormInternals;

  GtkBuilder* builder_ = nullptr;
  std::map<std::string, Handler> handlers_;
  std::map<std::string, CloseHandler> close_handlers_;
  std::map<std::string, TComponent*> components_;
  std::vector<std::string> unknown_handlers_;
  std::string on_create_, on_close_, on_show_, on_hide_;
  bool visible_ = false;
};

class TApplication {
 public:
  void Initialize();
  template <class T>
  void CreateForm(T*& reference) {
    T* form = new T();
    reference = form;
    AddForm(form);
    form->DoCreate();
  }
  // Shows the main window and handles events until termination is requested.
  void Run();
  void Terminate();
  bool Terminated() const { return terminated_; }
  TForm* MainForm() const { return main_form_; }
  // Takes the windows down, the last created first; shown ones are hidden
  // first so that their hide events fire.
  void Done();
  // The default error dialog: the text, then go on or end the program.
  void ShowException(const std::exception& e);
  // Runs when the operator ends the program from the error dialog, just
  // before it ends.
  std::function<void()> OnEndAtOnce;

 private:
  void AddForm(TForm* form);
  std::vector<TForm*> forms_;
  TForm* main_form_ = nullptr;
  bool terminated_ = false;
};

extern TApplication* Application;
extern bool RequireDerivedFormResource;

// Standard dialogs.
enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum TMsgDlgBtn : unsigned { mbYes = 1, mbNo = 2, mbOK = 4, mbCancel = 8 };
using TMsgDlgButtons = unsigned;
enum TModalResult { mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrYes = 6, mrNo = 7 };

void ShowMessage(const std::string& text);
int MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons, long help_context);
// The same with the button that Enter presses named (0: the first one).
int MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons, long help_context,
               TMsgDlgBtn default_button);
bool InputQuery(const std::string& caption, const std::string& prompt, bool masked, std::string& value);

// General facilities.
bool FileExists(const std::string& path);  // any kind of entry
std::string GetUserDir();                   // with a trailing "/", read once

struct TDate {
  int Year, Month, Day;
};
TDate Date();                   // today, local time
int Time();                     // seconds since local midnight
std::string DateToStr(const TDate& d);   // d-m-yy
std::string TimeToStr(int seconds);      // hh:nn:ss, taken modulo one day
int StrToTime(const std::string& text);  // hh:nn:ss back to seconds

// Seams for tests: the clock, and answering modal boxes.
namespace testing {
enum class ModalKind { Message, Confirmation, Password, SaveDialog, Error };
struct ModalRequest {
  ModalKind kind;
  std::string caption;
  std::string text;
};
struct ModalReply {
  int result = mrNone;  // mrOk/mrCancel/mrYes/mrNo; for the error dialog mrOk goes on
  std::string text;     // the typed password or the chosen file name
  int after_ms = -1;    // >= 0: show the real box and answer it after this wait
};
using ModalHook = std::function<std::optional<ModalReply>(const ModalRequest&)>;
void SetModalHook(ModalHook hook);
void SetClock(std::function<long long()> epoch_seconds);  // empty: the real clock
// Takes the place of ending the process from the error dialog; empty: _Exit.
void SetEndProcess(std::function<void(int status)> end);
void ResetUserDir();
}  // namespace testing

// Text of the message boxes: CR, LF and CRLF are each one line break.
std::string NormaliseLineBreaks(const std::string& text);

}  // namespace lcl
