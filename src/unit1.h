// The main window of the station: sound test, recording, pupils' answers,
// the protocol; and the helpers that run outside programs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lcl/lcl.h"
#include "lcl/process.h"

using namespace lcl;

class TForm1 : public TForm {
 public:
  TBitBtn* BitBtn1;
  TBitBtn* BitBtn2;
  TBitBtn* BitBtn3;
  TBitBtn* BitBtn4;
  TBitBtn* BitBtn5;
  TEdit* Edit1;
  TEdit* Edit2;
  TEdit* Edit3;
  TEdit* Edit4;
  TEdit* Edit5;
  TImage* Image1;
  TImage* Image2;
  TImage* Image3;
  TLabel* Label1;
  TLabel* Label10;
  TLabel* Label11;
  TLabel* Label12;
  TLabel* Label13;
  TLabel* Label14;
  TLabel* Label15;
  TLabel* Label16;
  TLabel* Label2;
  TLabel* Label3;
  TLabel* Label4;
  TLabel* Label5;
  TLabel* Label6;
  TLabel* Label7;
  TLabel* Label8;
  TLabel* Label9;
  TMainMenu* MainMenu1;
  TMemo* Memo1;
  TMenuItem* MenuItem1;
  TMenuItem* MenuItem2;
  TMenuItem* MenuItem3;
  TMenuItem* MenuItem4;
  TMenuItem* MenuItem5;
  TProgressBar* ProgressBar1;
  TProgressBar* ProgressBar2;
  TProgressBar* ProgressBar3;
  TSaveDialog* SaveDialog1;
  TSaveDialog* SaveDialog2;
  TShape* Shape1;
  TShape* Shape2;
  TShape* Shape3;
  TShape* Shape4;
  TTimer* Timer1;
  TTimer* Timer2;
  TTimer* Timer3;

  TForm1();
  ~TForm1() override;

  void FormCreate(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& CloseAction);
  void BitBtn1Click(TObject* Sender);
  void Timer2Timer(TObject* Sender);
  void Edit1Change(TObject* Sender);
  void Edit2Change(TObject* Sender);
  void Edit3Change(TObject* Sender);
  void Edit4Change(TObject* Sender);
  void Edit5Change(TObject* Sender);
  void BitBtn4Click(TObject* Sender);
  void Timer1Timer(TObject* Sender);
  void BitBtn2Click(TObject* Sender);
  void BitBtn3Click(TObject* Sender);
  void Timer3Timer(TObject* Sender);
  void BitBtn5Click(TObject* Sender);
  void MenuItem2Click(TObject* Sender);
  void MenuItem3Click(TObject* Sender);
  void MenuItem4Click(TObject* Sender);
  void MenuItem5Click(TObject* Sender);

 private:
  bool AskTechnicianPassword(const std::string& prompt);
  void AddPupilEntry();
  void StopSoundTestPrograms();
  void EndSoundTestNotAccepted();
  void RecorderEnded(const std::string& recording, int status);
  void StopOwnPrograms();

  // The programs this window started, each stopped with its own process group.
  TChildProcess TestRecorder;
  TChildProcess TestPlayer;
  TChildProcess Recorder;
};

extern TForm1* Form1;

// Starts a program with its arguments and returns at once, with the started
// program's process.
TChildProcess LaunchProgram(const std::string& program, const std::vector<std::string>& arguments);
// Runs a program with its arguments to its end.
void RunAndWait(const std::string& program, const std::vector<std::string>& arguments);

extern TProcess* SoundProcess;
extern uint16_t Count;
// Wider than a byte so that the 256th answer of a recording is numbered 256.
extern unsigned People;
extern uint8_t Percent;
extern std::string Start;
extern std::string Start_std;
extern std::string Password;

// About message addresses.
extern const char* const kWebSite;
extern const char* const kSupportMail;
