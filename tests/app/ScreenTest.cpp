// The main window on a screen too small for its designed place: 1280 x 1024 at a scale
// factor of 2, on Qt's offscreen platform configured with that screen. A program of its
// own, because the screen is fixed when the application is made.

#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "Application.h"
#include "Logomain.h"

namespace {

class TSmallScreenEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "trellan-screen-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    FFolder = pattern + "/";
    const std::string config = FFolder + "screens.json";
    std::ofstream(config) << R"({"screens": [{"name": "small", "x": 0, "y": 0, "width": 1280,)"
                             R"( "height": 1024, "logicalDpi": 96, "dpr": 1}]})";
    setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).c_str(), 1);
    setenv("QT_SCALE_FACTOR", "2", 1);
    // Nothing may reach the real home: the folder verb goes below the temporary folder.
    std::filesystem::create_directory(FFolder + "data");
    setenv("XDG_DATA_HOME", (FFolder + "data").c_str(), 1);
    FApplication = std::make_unique<QApplication>(FArgc, FArgv);
    InitApplicationLook();
  }
  void TearDown() override {
    FApplication.reset();
    std::error_code ignored;
    std::filesystem::remove_all(FFolder, ignored);
  }

 private:
  int FArgc = 1;
  char FName[16] = "app_screen_test";
  char* FArgv[2] = {FName, nullptr};
  std::string FFolder;
  std::unique_ptr<QApplication> FApplication;
};

[[maybe_unused]] ::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new TSmallScreenEnvironment);

}  // namespace

TEST(SmallScreen, WindowIsMovedTheLeastToLieWhollyOnTheScreen) {
  TMainForm form;
  form.Timer1->stop();
  form.show();
  QTest::qWait(20);
  const QRect available = form.screen()->availableGeometry();
  ASSERT_EQ(available, QRect(0, 0, 640, 512)) << "the screen in logical pixels";
  const QRect frame = form.frameGeometry();
  EXPECT_TRUE(available.contains(frame))
      << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
  // Only as far as needed: flush with the right edge; the height fits as designed.
  EXPECT_EQ(frame.right(), available.right());
  ASSERT_LE(108 + frame.height(), available.height());
  EXPECT_EQ(frame.top(), 108);
  EXPECT_TRUE(available.contains(form.mapToGlobal(form.BitBtn1->geometry().bottomRight())))
      << "the Close button";
}
