// The window tests' entry. Started as the window's own process (the
// hosted window under test starts its own executable so), it shows the
// tests' page; otherwise it runs the tests.
#include <gmock/gmock.h>

#include "window_test_pages.h"
#include "windowshell/windowshell.h"

int main(int argc, char** argv) {
  if (auto host = windowshell::RunAsWindowHost(argc, argv, &desktoptest::WindowTestPages)) return *host;
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
