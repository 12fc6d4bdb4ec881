// The station's entry point: the application, its two windows, the loop.
#include <cstdio>

#include "unit1.h"
#include "unit2.h"

int main() {
  try {
    RequireDerivedFormResource = true;
    Application = new TApplication();
    Application->Initialize();
    Application->CreateForm(Form1);
    Application->CreateForm(Form2);
    Application->Run();
    Application->Done();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zembolt: %s\n", e.what());
    return 1;
  }
  return 0;
}
