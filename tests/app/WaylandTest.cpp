// The window on a real Wayland compositor (WaylandTest.sh starts one): shown, mapped,
// scanned and navigated as on any other platform.

#include <QGuiApplication>
#include <QTest>
#include <QWindow>

#include "AppSupport.h"

TEST_F(WindowTest, RunsAndScansNativelyOnWayland) {
  ASSERT_EQ(QGuiApplication::platformName(), "wayland");
  CreateWindows();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form)) << "the compositor never showed the window";
  Scan();
  EXPECT_EQ(Lines(), (std::vector<std::string>{"40.0   big.bin", "28.0   /sub", "4.0   small.txt",
                                               "0.0   /empty"}));
  EXPECT_EQ(Summary(),
            QString::fromStdString(tree.Path() + " ... contains 73,728 bytes in 4 files and 3 "
                                                 "directories"));
  EXPECT_EQ(Caption(), QString::fromStdString("Trellan - " + tree.Path()));
  DoubleClickSlice("28.0   /sub");
  EXPECT_EQ(form->CurrentList()->Path(), tree.Path() + "sub/");
  DoubleClickLine("0.0   ..");
  EXPECT_EQ(form->CurrentList(), form->RootList());
}
