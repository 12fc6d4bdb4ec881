// The playback window: plays the converted recording with an outside player.
#pragma once

#include "lcl/lcl.h"
#include "lcl/process.h"

using namespace lcl;

class TForm2 : public TForm {
 public:
  TLabel* Label1;
  TImage* Image1;
  TProgressBar* ProgressBar1;
  TBitBtn* BitBtn1;
  TBitBtn* BitBtn2;
  TLabel* Label2;

  TForm2();

  void FormShow(TObject* Sender);
  void FormHide(TObject* Sender);
  void BitBtn1Click(TObject* Sender);
  void BitBtn2Click(TObject* Sender);

  // The player this window started; stopped with its own process group.
  TChildProcess Player;
};

extern TForm2* Form2;
