/*
 * Pins both answers of IsWebLink, naming the address in each failure message.
 */
#include <gtest/gtest.h>

#include "windowshell/windowshell.h"

namespace windowshell {
namespace {

TEST(WindowLinks, OnlyWebAddressesLeaveForTheBrowser) {
  for (const char* web : {"https://openclaw.ai/docs", "http://127.0.0.1:18789/", "HTTPS://example.com"}) {
    EXPECT_TRUE(IsWebLink(web)) << web;
  }
  for (const char* other : {"file:///etc/passwd", "smb://host/share", "javascript:alert(1)", "ms-settings:",
                            "steam://run/1", "http:", "https://", "", "tnd://app/index.html"}) {
    EXPECT_FALSE(IsWebLink(other)) << other;
  }
}

}  // namespace
}  // namespace windowshell
