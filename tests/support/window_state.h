// More for the window tests: the main window's state as one comparable
// record, typing as the operator does, and waiting for launched programs.
#pragma once

#include <gtk/gtk.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "station_fixture.h"

namespace fixture {

// Every control of the main window with the properties the handlers change,
// and the module-level variables, as "Name.Property" -> value.
using WindowState = std::map<std::string, std::string>;

inline WindowState Snapshot() {
  WindowState s;
  TForm1* f = Form1;
  auto flag = [](bool v) { return std::string(v ? "true" : "false"); };
  std::string focus;
  auto control = [&](TControl* c) {
    s[c->Name + ".Visible"] = flag(c->Visible());
    s[c->Name + ".Enabled"] = flag(c->Enabled());
    if (c->Focused()) focus = c->Name;
  };
  for (TBitBtn* b : {f->BitBtn1, f->BitBtn2, f->BitBtn3, f->BitBtn4, f->BitBtn5}) {
    control(b);
    s[b->Name + ".Caption"] = b->Caption();
  }
  for (TEdit* e : {f->Edit1, f->Edit2, f->Edit3, f->Edit4, f->Edit5}) {
    control(e);
    s[e->Name + ".Text"] = e->Text();
  }
  for (TLabel* l : {f->Label1, f->Label2, f->Label3, f->Label4, f->Label5, f->Label6, f->Label7, f->Label8,
                    f->Label9, f->Label10, f->Label11, f->Label12, f->Label13, f->Label14, f->Label15, f->Label16}) {
    control(l);
    s[l->Name + ".Caption"] = l->Caption();
  }
  for (TProgressBar* p : {f->ProgressBar1, f->ProgressBar2, f->ProgressBar3}) {
    control(p);
    s[p->Name + ".Position"] = std::to_string(p->Position());
    s[p->Name + ".Style"] = p->Style() == pbstMarquee ? "marquee" : "normal";
  }
  for (TControl* c : std::initializer_list<TControl*>{f->Image1, f->Image2, f->Image3, f->Shape1, f->Shape2,
                                                      f->Shape3, f->Shape4, f->Memo1}) {
    control(c);
  }
  s["Memo1.Lines"] = std::to_string(f->Memo1->Lines.Count());
  for (TMenuItem* m : {f->MenuItem1, f->MenuItem2, f->MenuItem3, f->MenuItem4, f->MenuItem5}) {
    s[m->Name + ".Enabled"] = flag(m->Enabled());
  }
  for (TTimer* t : {f->Timer1, f->Timer2, f->Timer3}) s[t->Name + ".Enabled"] = flag(t->Enabled());
  for (TSaveDialog* d : {f->SaveDialog1, f->SaveDialog2}) {
    s[d->Name + ".FileName"] = d->FileName;
    s[d->Name + ".InitialDir"] = d->InitialDir;
  }
  s["Form1.Visible"] = flag(f->Visible());
  s["Focus"] = focus;
  s["Count"] = std::to_string(Count);
  s["People"] = std::to_string(People);
  s["Percent"] = std::to_string(Percent);
  s["Start"] = Start;
  s["Start_std"] = Start_std;
  s["Password"] = Password;
  return s;
}

// What differs in `after`, with the new values.
inline WindowState Changes(const WindowState& before, const WindowState& after) {
  WindowState changed;
  for (const auto& [key, value] : after) {
    auto it = before.find(key);
    if (it == before.end() || it->second != value) changed[key] = value;
  }
  return changed;
}

// The Protocol lines from this index on.
inline std::vector<std::string> LinesFrom(int first) {
  std::vector<std::string> lines;
  for (int i = first; i < Form1->Memo1->Lines.Count(); ++i) lines.push_back(Form1->Memo1->Lines[i]);
  return lines;
}

// Types the text character by character at the end of the edit, through the
// same editable calls the entry makes for the keyboard (the digit filter and
// the maximum length apply). The operator can only type into an enabled edit.
inline void Type(TEdit* edit, const std::string& text) {
  ASSERT_TRUE(edit->Enabled()) << "typing into disabled " << edit->Name;
  GtkEditable* editable = GTK_EDITABLE(edit->Handle);
  for (const char* p = text.c_str(); *p; p = g_utf8_next_char(p)) {
    gint pos = static_cast<gint>(g_utf8_strlen(edit->Text().c_str(), -1));
    gtk_editable_insert_text(editable, p, static_cast<gint>(g_utf8_next_char(p) - p), &pos);
    gtk_editable_set_position(editable, pos);
  }
}

// Deletes the last character, as Backspace at the end does.
inline void Backspace(TEdit* edit) {
  ASSERT_TRUE(edit->Enabled()) << "deleting in disabled " << edit->Name;
  gint len = static_cast<gint>(g_utf8_strlen(edit->Text().c_str(), -1));
  ASSERT_GT(len, 0);
  gtk_editable_delete_text(GTK_EDITABLE(edit->Handle), len - 1, len);
}

class StationHelpers : public StationTest {
 protected:
  explicit StationHelpers(std::string home = "home") : StationTest(std::move(home)) {}

  // The calls so far, at least `count` of them.
  std::vector<Call> AwaitCalls(size_t count) const {
    std::vector<Call> calls = Calls();
    EXPECT_GE(calls.size(), count) << "the programs did not all run";
    return calls;
  }

  // The boxes shown, from this index on.
  std::vector<Box> BoxesFrom(size_t first = 0) const {
    std::vector<Box> out;
    for (size_t i = first; i < boxes.size(); ++i) out.push_back({boxes[i].kind, boxes[i].caption, boxes[i].text});
    return out;
  }

  // An answer for the next box that also notes what `Password` held when
  // the box opened.
  void Reply(int result, const std::string& text = "") {
    AnswerWith([this, result, text](const ModalRequest&) {
      password_at_box.push_back(Password);
      return ModalReply{result, text, -1};
    });
  }
  std::vector<std::string> password_at_box;

  // No recording was begun: nothing in the protocol but its date line, the
  // window at rest, the base path empty, no program run.
  void ExpectNotRecording() {
    EXPECT_EQ(Form1->Memo1->Lines.Count(), 1) << "nothing written to the protocol";
    EXPECT_TRUE(Form1->BitBtn4->Enabled());
    EXPECT_FALSE(Form1->BitBtn5->Enabled());
    EXPECT_FALSE(Form1->Timer1->Enabled());
    EXPECT_EQ(Form1->SaveDialog1->FileName, "");
    EXPECT_TRUE(Calls().empty()) << Calls().front();
  }

  // Ends the program the way the entry point does after its loop.
  void EndProgram() {
    Application->Done();
    delete Application;
    Application = nullptr;
    Form1 = nullptr;
    Form2 = nullptr;
  }
};

}  // namespace fixture
