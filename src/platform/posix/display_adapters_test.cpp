/*
 * Runs the listing over a made-up sysfs tree and id database in a temporary folder, then compares
 * the whole text. That one comparison covers class filtering, ordering, id formatting and both
 * forms of name.
 */
#include "platform/posix/display_adapters.h"

#include <gtest/gtest.h>

#include "testing/support.h"

namespace platform::posix {
namespace {

TEST(DisplayAdaptersTest, ListsDisplayClassDevicesWithDatabaseNames) {
  testsupport::TempDir dir;
  // Values end in a newline as in sysfs, so the trimming in hexId is exercised too.
  auto device = [&](const std::string& slot, const std::string& cls, const std::string& vendor,
                    const std::string& dev) {
    testsupport::WriteFileOrDie(dir.Join("devices/" + slot + "/class"), cls + "\n");
    testsupport::WriteFileOrDie(dir.Join("devices/" + slot + "/vendor"), vendor + "\n");
    testsupport::WriteFileOrDie(dir.Join("devices/" + slot + "/device"), dev + "\n");
  };
  // Created before 00:02.0 but expected after it, which pins the sorting.
  device("0000:01:00.0", "0x030000", "0x1002", "0x7550");
  device("0000:00:02.0", "0x030000", "0x8086", "0x56a0");
  device("0000:00:1f.0", "0x060100", "0x8086", "0x1234");  // not a display
  // 8086 has a vendor line but no device line, so 56a0 must fall back to the numeric name.
  testsupport::WriteFileOrDie(dir.Join("pci.ids"),
                              "# comment\n1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
                              "\t7550  Navi 48 [Radeon RX 9070 XT]\n\t\t1002 1234  sub\n"
                              "8086  Intel Corporation\n");
  EXPECT_EQ(DisplayAdapterLinesFrom(dir.Join("devices"), dir.Join("pci.ids")),
            "PCI display controller 8086:56A0|PCI\\VEN_8086&DEV_56A0\n"
            "Advanced Micro Devices, Inc. [AMD/ATI] Navi 48 [Radeon RX 9070 XT]|PCI\\VEN_1002&DEV_7550\n");
  // A missing device folder yields an empty listing, not an exception.
  EXPECT_EQ(DisplayAdapterLinesFrom(dir.Join("nothing"), ""), "");
}

}  // namespace
}  // namespace platform::posix
