// Start-up state of the main window, its design as laid out, and leaving.
#include "station_fixture.h"

using namespace fixture;

class StartupTest : public StationTest {};

TEST_F(StartupTest, WindowAfterStartUp) {
  now = 1709629503;  // 2024-03-05 09:05:03
  StartStation();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text,
            "Настройте предварительно параметры звука\rсредствами операционной системы!\rПуск -> Мультимедиа -> PulseAudio");
  EXPECT_EQ(Form1->Label1->Caption(), "00:00:00");
  ASSERT_EQ(Form1->Memo1->Lines.Count(), 1);
  EXPECT_EQ(Form1->Memo1->Lines[0], "Дата собеседования: 5-3-24");
  EXPECT_EQ(Form1->SaveDialog1->InitialDir, home);
  EXPECT_EQ(Form1->SaveDialog2->InitialDir, home);
  EXPECT_TRUE(Form1->BitBtn1->Enabled());
  for (TControl* c : std::initializer_list<TControl*>{Form1->BitBtn2, Form1->BitBtn3, Form1->BitBtn4, Form1->BitBtn5,
                                                      Form1->Edit1, Form1->Edit2, Form1->Edit3, Form1->Edit4,
                                                      Form1->Edit5}) {
    EXPECT_FALSE(c->Enabled()) << c->Name;
  }
  EXPECT_FALSE(Form1->MenuItem5->Enabled());
  EXPECT_TRUE(Form1->MenuItem2->Enabled());
  EXPECT_FALSE(Form2->Visible());
  EXPECT_EQ(Count, 0);
  EXPECT_EQ(People, 0u);
  EXPECT_EQ(Percent, 100);
}
