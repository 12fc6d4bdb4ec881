// The standard modal boxes: message, confirmation, text prompt, the save
// dialog and the default error dialog. Each runs a nested event loop, so
// timers keep ticking while it is open.
#include <cstdlib>
#include <cstring>

#include "lcl/internal.h"

namespace lcl {

using namespace internal;

namespace {

// A function-local static, so the hook exists on first use whatever the order of static
// initialisation. SetModalHook fills it and RunDialog reads it; while it tests false, every box
// waits for the user.
testing::ModalHook& Hook() {
  static testing::ModalHook hook;
  return hook;
}

// Filled by SetEndProcess; when set, ShowException calls it with status 1 instead of ending the
// process itself.
std::function<void(int)>& EndProcess() {
  static std::function<void(int)> end;
  return end;
}

// Turns a test reply's modal result into the code the matching button would give. Any other value
// becomes GTK_RESPONSE_DELETE_EVENT, the code of a box closed from its frame, so MessageDlg falls
// back to its default answer. mrAbort becomes GTK_RESPONSE_REJECT, the code of ShowException's
// quit button.
int ToResponse(int modal_result) {
  switch (modal_result) {
    case mrOk: return GTK_RESPONSE_OK;
    case mrCancel: return GTK_RESPONSE_CANCEL;
    case mrYes: return GTK_RESPONSE_YES;
    case mrNo: return GTK_RESPONSE_NO;
    case mrAbort: return GTK_RESPONSE_REJECT;
    default: return GTK_RESPONSE_DELETE_EVENT;
  }
}

// State of a timed test answer. It lives on RunDialog's stack, so its timeout must not fire after
// RunDialog returns.
struct DelayedAnswer {
  GtkDialog* dialog;
  int response;
  std::string text;
  GtkEntry* entry;
  guint source = 0;  // 0 once it has fired: GLib has removed it then
};

// One-shot timeout callback: returning FALSE makes GLib remove the source.
gboolean AnswerLater(gpointer data) {
  auto* answer = static_cast<DelayedAnswer*>(data);
  // Cleared first, so RunDialog does not remove a source that GLib is already removing.
  answer->source = 0;
  // Set only for the password box, so InputQuery later reads the answer from the widget as if it
  // had been typed.
  if (answer->entry) gtk_entry_set_text(answer->entry, answer->text.c_str());
  // A save dialog takes no OK while its name field is empty.
  if (GTK_IS_FILE_CHOOSER(answer->dialog) && !answer->text.empty()) {
    // The chooser's name field takes a name, not a path: "/tmp/a.txt" becomes "a.txt".
    gchar* base = g_path_get_basename(answer->text.c_str());
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(answer->dialog), base);
    g_free(base);
  }
  // This ends gtk_dialog_run's nested loop with the reply's code.
  gtk_dialog_response(answer->dialog, answer->response);
  return FALSE;
}

// The caller often goes straight on to blocking work (a stop waits for the
// conversion) without serving the window, so the box's removal is sent to
// the X server now; otherwise an answered box stays on screen through it.
void TakeDown(GtkWidget* dialog) {
  gtk_widget_destroy(dialog);
  gdk_flush();
}

}  // namespace

namespace internal {

// Returns a GTK response code. With no hook, or a hook that gives no reply, the user answers. A
// reply with a negative after_ms answers at once and the box is never shown. Otherwise the box is
// shown and answered after after_ms milliseconds, and the event loop keeps running meanwhile.
int RunDialog(GtkDialog* dialog, testing::ModalKind kind, const std::string& caption, const std::string& text,
              std::string* reply_text) {
  std::optional<testing::ModalReply> reply;
  if (Hook()) reply = Hook()(testing::ModalRequest{kind, caption, text});
  if (reply && reply->after_ms < 0) {
    // The reply text goes straight back; the caller's widgets are not touched.
    if (reply_text) *reply_text = reply->text;
    return ToResponse(reply->result);
  }
  // Every box passes through here and none has a parent window, so each is centred and modal at
  // this point.
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  // Without a reply, source stays 0, so nothing is removed after the run.
  DelayedAnswer answer{dialog, 0, {}, nullptr, 0};
  if (reply) {
    answer.response = ToResponse(reply->result);
    answer.text = reply->text;
    if (kind == testing::ModalKind::Password) answer.entry = GTK_ENTRY(FindDescendant(GTK_WIDGET(dialog), GTK_TYPE_ENTRY));
    // An after_ms of 0 still shows the box; it is answered on the loop's next pass.
    answer.source = g_timeout_add(static_cast<guint>(reply->after_ms), AnswerLater, &answer);
  }
  // gtk_dialog_run shows the box and runs a nested main loop until a response arrives. A box
  // closed from its frame gives GTK_RESPONSE_DELETE_EVENT.
  int response = gtk_dialog_run(dialog);
  // If the user answered before the timer fired, the source is still pending. Removing it keeps
  // AnswerLater away from a DelayedAnswer whose frame is gone.
  if (answer.source) g_source_remove(answer.source);
  // A timed save reply hands back its full path whatever the response, because the chooser would
  // give only its current folder plus the base name.
  if (reply && reply_text && kind == testing::ModalKind::SaveDialog) *reply_text = reply->text;
  return response;
}

}  // namespace internal

namespace testing {
// An empty hook brings back the boxes the user answers.
void SetModalHook(ModalHook hook) { Hook() = std::move(hook); }
void SetEndProcess(std::function<void(int)> end) { EndProcess() = std::move(end); }
}  // namespace testing

void ShowMessage(const std::string& text) {
  // The text goes through "%s", so a percent sign in it is shown, not read as a format directive.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s",
                                             NormaliseLineBreaks(text).c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "");
  // The hook sees the text as given, before line breaks are normalised.
  RunDialog(GTK_DIALOG(dialog), testing::ModalKind::Message, "", text, nullptr);
  TakeDown(dialog);
}

int MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons, long help_context) {
  // A default button of 0 is in no set, so the first button added becomes the default. For
  // mbYes|mbNo that is Yes.
  return MessageDlg(text, type, buttons, help_context, static_cast<TMsgDlgBtn>(0));
}

int MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons, long,
               TMsgDlgBtn default_button) {
  // mtInformation and any other type keep the information icon and caption.
  GtkMessageType message_type = GTK_MESSAGE_INFO;
  const char* caption = "Информация";
  switch (type) {
    case mtConfirmation:
      message_type = GTK_MESSAGE_QUESTION;
      caption = "Подтвердите действие";
      break;
    case mtWarning:
      message_type = GTK_MESSAGE_WARNING;
      caption = "Предупреждение";
      break;
    case mtError:
      message_type = GTK_MESSAGE_ERROR;
      caption = "Ошибка";
      break;
    default:
      break;
  }
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, message_type, GTK_BUTTONS_NONE, "%s",
                                             NormaliseLineBreaks(text).c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), caption);
  int default_response = 0;
  // Adds the button only if it is in the set. The requested default wins if it is present.
  // Otherwise the first button added wins, checked in the order Yes, No, OK, Cancel. For
  // mbOK|mbCancel with default mbYes, OK becomes the default; for mbYes|mbCancel with default
  // mbCancel, Cancel does.
  auto add = [&](TMsgDlgBtn button, const char* stock, int response) {
    if (!(buttons & button)) return;
    gtk_dialog_add_button(GTK_DIALOG(dialog), stock, response);
    if (button == default_button || (!default_response && !(buttons & default_button))) default_response = response;
  };
  // These calls fix the buttons' order on screen and the fallback default.
  add(mbYes, GTK_STOCK_YES, GTK_RESPONSE_YES);
  add(mbNo, GTK_STOCK_NO, GTK_RESPONSE_NO);
  add(mbOK, GTK_STOCK_OK, GTK_RESPONSE_OK);
  add(mbCancel, GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL);
  // Zero only when no button was added at all.
  if (default_response) gtk_dialog_set_default_response(GTK_DIALOG(dialog), default_response);
  int response = RunDialog(GTK_DIALOG(dialog),
                           type == mtConfirmation ? testing::ModalKind::Confirmation : testing::ModalKind::Message,
                           caption, text, nullptr);
  TakeDown(dialog);
  switch (response) {
    case GTK_RESPONSE_YES: return mrYes;
    case GTK_RESPONSE_OK: return mrOk;
    case GTK_RESPONSE_CANCEL: return mrCancel;
    case GTK_RESPONSE_NO: return mrNo;
    default:
      // Closed without a button: the safe answer of the box.
      if (buttons & mbNo) return mrNo;
      if (buttons & mbCancel) return mrCancel;
      return mrOk;
  }
}

// value is both the starting text and the result. It is changed only on OK, and only OK returns
// true.
bool InputQuery(const std::string& caption, const std::string& prompt, bool masked, std::string& value) {
  GtkWidget* dialog = gtk_dialog_new_with_buttons(caption.c_str(), nullptr, GTK_DIALOG_MODAL, GTK_STOCK_OK,
                                                  GTK_RESPONSE_OK, GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
  GtkWidget* box = gtk_vbox_new(FALSE, 6);
  gtk_container_set_border_width(GTK_CONTAINER(box), 8);
  GtkWidget* label = gtk_label_new(NormaliseLineBreaks(prompt).c_str());
  gtk_misc_set_alignment(GTK_MISC(label), 0.0, 0.5);
  GtkWidget* entry = gtk_entry_new();
  // Enter in the field gives the default response, OK.
  gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  if (masked) {
    gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
    gtk_entry_set_invisible_char(GTK_ENTRY(entry), '*');
  }
  gtk_entry_set_text(GTK_ENTRY(entry), value.c_str());
  gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), entry, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), box, TRUE, TRUE, 0);
  gtk_widget_show_all(box);
  gtk_widget_grab_focus(entry);
  std::string hooked;  // set only when the test hook answered without the box
  // Masked or not, the hook sees the kind Password, with the prompt as its text.
  int response = RunDialog(GTK_DIALOG(dialog), testing::ModalKind::Password, caption, prompt, &hooked);
  bool confirmed = response == GTK_RESPONSE_OK;
  // Straight into the caller's text: no copy of a password is left behind.
  if (confirmed) value.assign(hooked.empty() ? gtk_entry_get_text(GTK_ENTRY(entry)) : hooked.c_str());
  // Leave no copy of what was typed in the widget.
  gtk_entry_set_text(GTK_ENTRY(entry), "");
  TakeDown(dialog);
  return confirmed;
}

// FileName is both input and output. The result is true only when the box was accepted and a name
// came back; otherwise FileName is left as it was.
bool TSaveDialog::Execute() {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(Title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SAVE,
                                                  GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL, GTK_STOCK_SAVE,
                                                  GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // An existing file is not questioned here; it is overwritten without asking.
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, FALSE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_window_set_resizable(GTK_WINDOW(dialog), TRUE);
  // Only InitialDir picks the folder; FileName lends just its base name.
  if (!InitialDir.empty()) gtk_file_chooser_set_current_folder(chooser, InitialDir.c_str());
  if (!FileName.empty()) {
    gchar* base = g_path_get_basename(FileName.c_str());
    gtk_file_chooser_set_current_name(chooser, base);
    g_free(base);
  }
  std::string hooked;
  int response = RunDialog(GTK_DIALOG(dialog), testing::ModalKind::SaveDialog, Title, InitialDir, &hooked);
  bool chosen = false;
  // OK is accepted too: a hook reply of mrOk maps to GTK_RESPONSE_OK, while the Save button gives
  // ACCEPT.
  if (response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_OK) {
    // Filled by both immediate and timed hook replies; a non-empty one wins over the chooser.
    if (!hooked.empty()) {
      FileName = hooked;
      chosen = true;
    } else if (gchar* name = gtk_file_chooser_get_filename(chooser)) {
      FileName = name;
      g_free(name);
      chosen = true;
    }
  }
  TakeDown(dialog);
  return chosen;
}

void TApplication::ShowException(const std::exception& e) {
  std::string text = e.what();
  // The text gets a closing full stop unless it already ends in '.', '!' or '?': "Disk full"
  // becomes "Disk full." An empty text stays empty.
  if (!text.empty() && std::strchr(".!?", text.back()) == nullptr) text += '.';
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s",
                                             NormaliseLineBreaks(text).c_str());
  gtk_message_dialog_format_secondary_text(
      GTK_MESSAGE_DIALOG(dialog), "Нажмите «OK», чтобы продолжить работу, или «Завершить», чтобы закончить программу.");
  gtk_window_set_title(GTK_WINDOW(dialog), "Ошибка");
  gtk_dialog_add_button(GTK_DIALOG(dialog), GTK_STOCK_OK, GTK_RESPONSE_OK);
  // The quit button uses GTK_RESPONSE_REJECT, the code ToResponse gives for mrAbort, so a hook
  // picks it with mrAbort.
  gtk_dialog_add_button(GTK_DIALOG(dialog), "Завершить", GTK_RESPONSE_REJECT);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  int response = RunDialog(GTK_DIALOG(dialog), testing::ModalKind::Error, "Ошибка", text, nullptr);
  TakeDown(dialog);
  // OK, Enter, or closing the box from its frame all let the program go on.
  if (response != GTK_RESPONSE_REJECT) return;
  // Runs before the process ends, so it can do its last work first.
  if (OnEndAtOnce) OnEndAtOnce();
  if (EndProcess()) {
    // With a replacement in place, control returns to the caller instead of ending the process.
    EndProcess()(1);
    return;
  }
  // std::_Exit ends the process at once, without atexit handlers, static destructors or stream
  // flushing.
  std::_Exit(1);
}

}  // namespace lcl
