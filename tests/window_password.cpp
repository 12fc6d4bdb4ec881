// The technician password as the operator meets it at the start and the stop
// of a recording: the order of the boxes, their texts, and what each outcome
// leaves behind.
#include <sys/stat.h>

#include "operator_texts.h"
#include "password.h"
#include "station_fixture.h"
#include "window_state.h"

using namespace fixture;

namespace {

// openssl passwd -6 Secret7
const char* const kSecret7Hash =
    "$6$rDA7PHPtH4uDN.lg$vhh4Zfk1hZ2c.9vKtmWndswE1i1WNyaYs2mhqkmeY8tQCm2AO.qeHI.FjCeOLYMMkwK58GHEMw45Ytue/QEmL0";

// Call ReadyToRecord first; the other two helpers build on a started station.
class PasswordFlowTest : public StationHelpers {
 protected:
  // Brings the station to where BitBtn4 can be clicked, then empties boxes so the checks see only
  // the boxes a test's own clicks bring up.
  void ReadyToRecord() {
    StartStation();
    AcceptSoundTest();
    TypeSession("2", "3", "305");
    boxes.clear();
  }
  // A settled start has recorded exactly one call; clearing it lets the stop's calls be checked
  // from the front.
  void StartRecordingAndSettle(const std::string& base) {
    StartRecording(base);
    ASSERT_EQ(Calls().size(), 1u);
    ClearCalls();
  }
  // Every use writes the same zembolt.conf under root, so a later call replaces the earlier
  // content and chmod on that path reaches the file in force.
  void UseSettings(const std::string& content) {
    std::string path = root + "/zembolt.conf";
    WriteFile(path, content);
    SetSettingsPathForTesting(path);
  }
};

// Each refusal at the start and the stop: AbandonedStart (window_recording.cpp)
// and RefusedStop (window_stop.cpp).
TEST_F(PasswordFlowTest, StopAsksQuestionThenTwoLinePromptAndTheRightPasswordStops) {
  ReadyToRecord();
  StartRecordingAndSettle(home + "group1");
  ASSERT_TRUE(Form1->Timer1->Enabled());
  boxes.clear();
  // Replies are queued in the order the boxes will appear: Yes to the question, then OK with the
  // typed text to the prompt.
  Reply(mrYes);
  Reply(mrOk, "70317031");
  Form1->BitBtn5->Click();
  EXPECT_EQ(BoxesFrom(), (std::vector<Box>{Question(kStopQuestion), Prompt(kStopPrompt)}));
  // There is one entry per box shown; both must be empty, like Password after the stop.
  EXPECT_EQ(password_at_box, (std::vector<std::string>{"", ""}));
  EXPECT_EQ(Password, "");
  EXPECT_FALSE(Form1->Timer1->Enabled());
  EXPECT_FALSE(Form1->BitBtn5->Enabled());
  ASSERT_FALSE(Calls().empty());
  EXPECT_EQ(Calls().front(), (Call{"SIGTERM", {"arecord"}}));
}

TEST_F(PasswordFlowTest, TypedTextMustEqualTheSettingExactly) {
  // Without a file only 70317031 passes, and with the Secret7 hash only Secret7 passes. So a
  // change of letter case, blanks at either end and one missing digit all fail: no trimming or
  // case folding happens.
  struct Row {
    bool settings_file;  // false: no file, the default applies
    std::string typed;
    bool passes;
  };
  const Row rows[] = {
      {false, "70317031", true},
      {false, "", false},
      {false, "70317031 ", false},
      {false, " 70317031", false},
      {false, "7031703", false},
      {false, "Secret7", false},
      {false, std::string(600, '7'), false},  // longer than crypt takes: wrong, not a bad file
      {true, "Secret7", true},
      {true, "secret7", false},
      {true, "SECRET7", false},
      {true, "Secret7 ", false},
      {true, "", false},
      {true, "70317031", false},
      {true, "Secret7" + std::string(593, 'x'), false},
  };
  // One ReadyToRecord serves all rows, as each row must leave the station not recording.
  ReadyToRecord();
  for (const Row& row : rows) {
    // Brackets make leading and trailing blanks visible in the trace.
    SCOPED_TRACE((row.settings_file ? "Secret7 hash: [" : "default: [") + row.typed + "]");
    if (row.settings_file) {
      UseSettings("technician_password_hash=" + std::string(kSecret7Hash) + "\n");
    } else {
      SetSettingsPathForTesting(root + "/no-settings.conf");
    }
    boxes.clear();
    Reply(mrYes);
    Reply(mrOk, row.typed);
    // A passing password leads to the save dialog, which Cancel dismisses; a failing one leads to
    // the wrong-password message, which takes OK, so there are three boxes either way.
    Reply(row.passes ? mrCancel : mrOk);  // the save dialog, or the message
    Form1->BitBtn4->Click();
    ASSERT_EQ(boxes.size(), 3u);
    if (row.passes) {
      EXPECT_EQ(boxes[2].kind, ModalKind::SaveDialog);
    } else {
      EXPECT_EQ(BoxesFrom()[2], WrongPasswordMessage());
    }
    EXPECT_EQ(Password, "");
    ExpectNotRecording();
  }

  // The same setting guards the stop.
  UseSettings("technician_password_hash=" + std::string(kSecret7Hash) + "\n");
  // The fixture's password now matches the Secret7 hash for StartRecording.
  password = "Secret7";
  StartRecording(home + "group1");
  ASSERT_TRUE(Form1->Timer1->Enabled());
  boxes.clear();
  Reply(mrYes);
  // Once the file sets a hash, the default 70317031 is refused at the stop too, and the running
  // timer shows the recording goes on.
  Reply(mrOk, "70317031");
  Reply(mrOk);
  Form1->BitBtn5->Click();
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(BoxesFrom()[2], WrongPasswordMessage());
  EXPECT_TRUE(Form1->Timer1->Enabled());
  // Only two replies are needed: after the right password no third box comes.
  Reply(mrYes);
  Reply(mrOk, "Secret7");
  Form1->BitBtn5->Click();
  EXPECT_FALSE(Form1->Timer1->Enabled());
}

TEST_F(PasswordFlowTest, EachAttemptAfterAWrongPasswordBeginsWithTheQuestion) {
  ReadyToRecord();
  for (int attempt = 0; attempt < 2; ++attempt) {
    Reply(mrYes);
    Reply(mrOk, "0000");
    Reply(mrOk);
    Form1->BitBtn4->Click();
  }
  // Each failed attempt shows the question, the prompt and the message anew; no attempt starts at
  // the prompt.
  EXPECT_EQ(BoxesFrom(), (std::vector<Box>{Question(kStartQuestion), Prompt(kStartPrompt), WrongPasswordMessage(),
                                       Question(kStartQuestion), Prompt(kStartPrompt), WrongPasswordMessage()}));
  EXPECT_EQ(password_at_box, std::vector<std::string>(6, ""));
  ExpectNotRecording();

  // At the stop as well.
  StartRecording(home + "group1");
  boxes.clear();
  for (int attempt = 0; attempt < 2; ++attempt) {
    Reply(mrYes);
    Reply(mrOk, "0000");
    Reply(mrOk);
    Form1->BitBtn5->Click();
  }
  EXPECT_EQ(BoxesFrom(), (std::vector<Box>{Question(kStopQuestion), Prompt(kStopPrompt), WrongPasswordMessage(),
                                       Question(kStopQuestion), Prompt(kStopPrompt), WrongPasswordMessage()}));
  EXPECT_TRUE(Form1->Timer1->Enabled());
}

TEST_F(PasswordFlowTest, ABadSettingIsToldAtStartUpAndLetsNoPasswordStartOrStop) {
  const std::string path = root + "/zembolt.conf";
  UseSettings("technician_pasword_hash=" + std::string(kSecret7Hash) + "\n");  // mistyped key
  Answer(mrOk);  // the setting's message, after the reminder
  StartStation();
  // Start-up shows exactly two boxes, with the setting's message as the second.
  ASSERT_EQ(boxes.size(), 2u);
  const Box startup = BoxesFrom()[1];
  EXPECT_EQ(startup.kind, ModalKind::Message);
  EXPECT_EQ(startup.caption, "");
  // The message names both the file's path and the key it lacks.
  EXPECT_NE(startup.text.find(path), std::string::npos) << startup.text;
  EXPECT_NE(startup.text.find("не содержит строки technician_password_hash="), std::string::npos) << startup.text;

  AcceptSoundTest();
  TypeSession("2", "3", "305");
  // With the setting unusable, neither the default nor Secret7 passes, and the start-up message
  // stands where the wrong-password one would.
  for (const char* typed : {"70317031", "Secret7"}) {
    SCOPED_TRACE(typed);
    boxes.clear();
    Reply(mrYes);
    Reply(mrOk, typed);
    Reply(mrOk);
    Form1->BitBtn4->Click();
    EXPECT_EQ(BoxesFrom(), (std::vector<Box>{Question(kStartQuestion), Prompt(kStartPrompt), startup}))
        << "the same message in place of the wrong-password one";
    EXPECT_EQ(Password, "");
    ExpectNotRecording();
  }
  boxes.clear();
  Reply(mrYes);
  // Cancel at the prompt ends the attempt after two boxes, with no message about the setting.
  Reply(mrCancel);
  Form1->BitBtn4->Click();
  EXPECT_EQ(BoxesFrom(), (std::vector<Box>{Question(kStartQuestion), Prompt(kStartPrompt)})) << "Cancel stays silent";

  // A setting that goes bad while recording: the stop says why, and the
  // recording goes on until the file is mended.
  UseSettings("technician_password_hash=" + std::string(kSecret7Hash) + "\n");
  password = "Secret7";
  StartRecording(home + "group1");
  ASSERT_TRUE(Form1->Timer1->Enabled());
  ClearCalls();
  // Write access for group and others makes the stop refuse even the right password, with a
  // message, no call and the timer still on.
  chmod(path.c_str(), 0666);
  boxes.clear();
  Reply(mrYes);
  Reply(mrOk, "Secret7");
  Reply(mrOk);
  Form1->BitBtn5->Click();
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[2].kind, ModalKind::Message);
  EXPECT_NE(boxes[2].text.find("доступен для записи группе или другим пользователям"), std::string::npos)
      << boxes[2].text;
  EXPECT_TRUE(Form1->Timer1->Enabled());
  EXPECT_TRUE(Calls().empty());
  // Once the mode is back to 0644, the same password stops the recording with no third reply
  // queued.
  chmod(path.c_str(), 0644);
  Reply(mrYes);
  Reply(mrOk, "Secret7");
  Form1->BitBtn5->Click();
  EXPECT_FALSE(Form1->Timer1->Enabled());
}

}  // namespace
