// The menu bar under real input: the X server's own pointer and keyboard
// events (xdotool), delivered to the real main window.
#include <gtk/gtk.h>
#include <sys/wait.h>

#include "station_fixture.h"

using namespace fixture;

namespace {

class MenuTest : public StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    StartStation();
    for (int i = 0; i < 200 && !gtk_widget_get_mapped(Form1->Widget()); ++i) Pump(10);
    Pump(100);
  }

  // Runs xdotool to its end while the window goes on handling its events.
  static void Xdotool(const std::vector<std::string>& args) {
    std::vector<char*> argv{const_cast<char*>("/usr/bin/xdotool")};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    GPid pid = 0;
    GError* error = nullptr;
    ASSERT_TRUE(g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, &error))
        << (error ? error->message : "");
    int status = -1;
    for (int i = 0; i < 1000; ++i) {
      Pump(5);
      if (waitpid(pid, &status, WNOHANG) == pid) break;
    }
    g_spawn_close_pid(pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "xdotool " << args.front();
  }

  // The centre of a menu bar item on the screen.
  static std::pair<int, int> CentreOf(TMenuItem* item) {
    GtkWidget* widget = GTK_WIDGET(item->Handle);
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(widget), &x, &y);
    GtkAllocation a;
    gtk_widget_get_allocation(widget, &a);
    return {x + a.x + a.width / 2, y + a.y + a.height / 2};
  }

  // One quick click, the button pressed and released at once.
  static void ClickOn(TMenuItem* item) {
    auto [x, y] = CentreOf(item);
    Xdotool({"mousemove", std::to_string(x), std::to_string(y)});
    Xdotool({"click", "1"});
  }

  // Waits a bounded while for a condition the event loop brings about.
  static bool Await(const std::function<bool()>& done) {
    for (int i = 0; i < 300 && !done(); ++i) Pump(10);
    return done();
  }

  static bool AboutShown(const std::vector<ModalRequest>& boxes) {
    return boxes.size() == 2 && boxes[1].text.rfind("Запись ответов ОРНИ-7", 0) == 0;
  }
};

}  // namespace

TEST_F(MenuTest, OneClickOnHelpShowsTheAboutBox) {
  Answer(lcl::mrOk);
  ClickOn(Form1->MenuItem4);
  EXPECT_TRUE(Await([this] { return AboutShown(boxes); })) << boxes.size() << " boxes";
  // The menu bar is left as it was: the next click on it opens a menu again.
  EXPECT_EQ(GTK_MENU_SHELL(Form1->MainMenu1->Handle)->active_menu_item, nullptr);
  Answer(lcl::mrOk);
  ClickOn(Form1->MenuItem4);
  EXPECT_TRUE(Await([this] { return boxes.size() == 3; })) << boxes.size() << " boxes";
}

TEST_F(MenuTest, OneClickOnListenOpensThePlaybackWindow) {
  ClickOn(Form1->MenuItem5);  // disabled, as before a recording
  Pump(200);
  EXPECT_FALSE(Form2->Visible());
  Form1->MenuItem5->SetEnabled(true);  // as a stopped recording leaves it
  ClickOn(Form1->MenuItem5);
  EXPECT_TRUE(Await([] { return Form2->Visible(); }));
}

TEST_F(MenuTest, AClickOnFileStillOpensItsMenu) {
  GtkWidget* file_menu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(Form1->MenuItem1->Handle));
  ClickOn(Form1->MenuItem1);
  EXPECT_TRUE(Await([file_menu] { return gtk_widget_get_mapped(file_menu) != FALSE; }));
  // Then one click on "Справка" closes it and shows the About box.
  Answer(lcl::mrOk);
  ClickOn(Form1->MenuItem4);
  EXPECT_TRUE(Await([this] { return AboutShown(boxes); })) << boxes.size() << " boxes";
  EXPECT_FALSE(gtk_widget_get_mapped(file_menu));
}

TEST_F(MenuTest, HelpByKeyboard) {
  auto [x, y] = CentreOf(Form1->MenuItem4);
  Xdotool({"mousemove", std::to_string(x), std::to_string(y + 200)});  // keys go to the window under the pointer
  Answer(lcl::mrOk);
  // F10 opens "Файл"; Right passes the disabled "Прослушать".
  Xdotool({"key", "F10"});
  Xdotool({"key", "Right"});
  Xdotool({"key", "Return"});
  EXPECT_TRUE(Await([this] { return AboutShown(boxes); })) << boxes.size() << " boxes";
}
