/*
 * Shows the playback window's controls only when the converted MP3 (the main window's save dialog
 * name plus ".mp3") exists, and otherwise only a notice label. Play starts cvlc on that file and
 * swaps which button is enabled. Stop and hiding the window both stop the player. Hiding resets
 * every control, so each new show starts again from the file check.
 */
#include "unit2.h"

#include "unit1.h"

TForm2* Form2 = nullptr;

namespace {
// Formed anew from the main window's save dialog each time.
std::string ConvertedRecording() { return Form1->SaveDialog1->FileName + ".mp3"; }
}  // namespace

TForm2::TForm2() : TForm("/zembolt/unit2.ui") {
  On("FormShow", [this](TObject* s) { FormShow(s); });
  On("FormHide", [this](TObject* s) { FormHide(s); });
  On("BitBtn1Click", [this](TObject* s) { BitBtn1Click(s); });
  On("BitBtn2Click", [this](TObject* s) { BitBtn2Click(s); });
  Bind(Label1, "Label1");
  Bind(Image1, "Image1");
  Bind(ProgressBar1, "ProgressBar1");
  Bind(BitBtn1, "BitBtn1");
  Bind(BitBtn2, "BitBtn2");
  Bind(Label2, "Label2");
  ConnectHandlers();
}

void TForm2::FormShow(TObject*) {
  const std::string path = ConvertedRecording();
  if (FileExists(path)) {
    Image1->Show();
    BitBtn1->Show();
    BitBtn2->Show();
    BitBtn1->SetEnabled(true);
    Label2->SetCaption(path);
    Label2->Show();
  } else {
    Label1->Show();
  }
}

void TForm2::FormHide(TObject*) {
  Image1->Hide();
  BitBtn1->Hide();
  BitBtn2->Hide();
  Label1->Hide();
  ProgressBar1->Hide();
  // Stops the player, so closing the window also ends playback.
  Player.Stop();
  Label2->SetCaption("");
  Label2->Hide();
}

void TForm2::BitBtn1Click(TObject*) {
  ProgressBar1->Show();
  // Only one play runs at a time, because BitBtn1 stays disabled until Stop enables it again.
  Player = LaunchProgram("cvlc", {ConvertedRecording()});
  BitBtn1->SetEnabled(false);
  BitBtn2->SetEnabled(true);
}

void TForm2::BitBtn2Click(TObject*) {
  Player.Stop();
  BitBtn2->SetEnabled(false);
  BitBtn1->SetEnabled(true);
  ProgressBar1->Hide();
}
