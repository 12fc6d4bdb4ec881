#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "root_namespace.h"

int main(int argc, char** argv) {
  fixture::TakeRootWhenAsked();
  ::testing::InitGoogleTest(&argc, argv);
  // GLib keeps the first folders it finds for the toolkit's own state (the
  // file dialog's settings, recently used files). Give it one folder for
  // the run, so that no test's temporary home is made again after its end.
  // A death test's child runs this again: it keeps its parent's folder.
  const char* inherited = std::getenv("XDG_CONFIG_HOME");
  const bool child = inherited && std::string(inherited).rfind("/tmp/zembolt-gtkstate-", 0) == 0;
  char state[] = "/tmp/zembolt-gtkstate-XXXXXX";
  const bool have_state = !child && mkdtemp(state) != nullptr;
  if (have_state) {
    setenv("XDG_CONFIG_HOME", (std::string(state) + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (std::string(state) + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (std::string(state) + "/cache").c_str(), 1);
    for (const char* sub : {"/config", "/data", "/cache"}) mkdir((std::string(state) + sub).c_str(), 0700);
  }
  int result = 1;
  if (!::testing::GTEST_FLAG(list_tests) && !gtk_init_check(&argc, &argv)) {
    fprintf(stderr, "these tests need a display (run them under Xvfb)\n");
  } else {
    result = RUN_ALL_TESTS();
  }
  if (have_state && std::system(("/bin/rm -rf '" + std::string(state) + "'").c_str()) != 0) result = 1;
  return result;
}
