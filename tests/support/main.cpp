#include <gtest/gtest.h>
#include <gtk/gtk.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!::testing::GTEST_FLAG(list_tests) && !gtk_init_check(&argc, &argv)) {
    fprintf(stderr, "these tests need a display (run them under Xvfb)\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
