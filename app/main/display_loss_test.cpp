// The X server ended under an application that watches its display
// (display_loss_probe.cpp): whichever connection finds the loss first and
// whichever handler would end the process (the toolkit's exit, its GTK
// theme's _exit, another library's), on_loss runs once, on the UI thread,
// before the process ends, and the process ends without a crash signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <QFileInfo>
#include <QLibraryInfo>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "testing/child_process/launched_program.h"
#include "testing/temp_dir/temp_dir.h"
#include "testing/xvfb/xvfb_process.h"

namespace {

struct LossCase {
  const char* name;
  const char* probe_case;
  std::vector<std::string> env;  // added to the probe's
  int exit_status;
  bool library_handler;          // the library's own handler ends it, after on_loss
};

const LossCase kCases[] = {
    {"Toolkit", "toolkit", {"QT_QPA_PLATFORM=xcb"}, 1, false},
    {"ToolkitWithWarningsOff", "toolkit", {"QT_QPA_PLATFORM=xcb", "QT_LOGGING_RULES=*.warning=false"}, 1, false},
    {"GtkTheme", "toolkit", {"QT_QPA_PLATFORM=xcb", "QT_QPA_PLATFORMTHEME=gtk3"}, 1, false},
    {"GtkThemeWithWarningsOff",
     "toolkit",
     {"QT_QPA_PLATFORM=xcb", "QT_QPA_PLATFORMTHEME=gtk3", "QT_LOGGING_RULES=*.warning=false"},
     1,
     false},
    {"LibraryOnTheUiThread", "library_ui", {"QT_QPA_PLATFORM=offscreen"}, 3, true},
    // The library's thread never returns to it; the UI thread quits.
    {"LibraryOnAnotherThread", "library_thread", {"QT_QPA_PLATFORM=offscreen"}, 0, false},
};

void PrintTo(const LossCase& c, std::ostream* os) { *os << c.name; }

size_t Count(const std::string& text, const std::string& line) {
  size_t n = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

bool WaitOutput(testing_child::LaunchedProgram& probe, const std::string& text, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (probe.Output().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class DisplayLossTest : public testing::TestWithParam<std::tuple<LossCase, int>> {};

TEST_P(DisplayLossTest, TheQuitRunsBeforeWhateverEndsTheProcess) {
  const LossCase& c = std::get<0>(GetParam());
  const int signal_number = std::get<1>(GetParam());
  // Without it Qt falls back to its own theme and the GTK cases test nothing.
  ASSERT_TRUE(QFileInfo::exists(QLibraryInfo::location(QLibraryInfo::PluginsPath) + "/platformthemes/libqgtk3.so"))
      << "the GTK platform theme (qt5-gtk-platformtheme, which scripts/setup installs) is missing";
  testing_temp::TempDir home("kzp_display_loss_");
  ASSERT_TRUE(home.ok());
  XvfbProcess xvfb("640x480x24");
  ASSERT_TRUE(xvfb.ok());
  std::vector<std::string> env = {
      "DISPLAY=" + xvfb.display(),
      std::string("PROBE_CASE=") + c.probe_case,
      "HOME=" + home.path(),
      "XDG_RUNTIME_DIR=" + home.path(),
      "NO_AT_BRIDGE=1",
      "LC_ALL=C",
  };
  env.insert(env.end(), c.env.begin(), c.env.end());
  testing_child::LaunchedProgram probe(KZP_DISPLAY_LOSS_PROBE, env, home.Join("probe.out"));
  ASSERT_TRUE(probe.started());
  ASSERT_TRUE(WaitOutput(probe, "running\n", 30000)) << probe.Output();

  xvfb.End(signal_number);
  int status = 0;
  ASSERT_TRUE(probe.WaitExit(30000, &status)) << "still running\n" << probe.Output();
  const std::string out = probe.Output();
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << out;
  EXPECT_EQ(c.exit_status, WEXITSTATUS(status)) << out;
  EXPECT_EQ(1u, Count(out, "found\n")) << out;
  const size_t loss = out.find("loss ");
  ASSERT_NE(std::string::npos, loss) << out;
  EXPECT_EQ(1u, Count(out, "loss ")) << out;
  // On the UI thread, in its event loop.
  EXPECT_EQ(" 1 1\n", out.substr(out.find('\n', loss) - 4, 5)) << out;
  EXPECT_EQ(c.library_handler, out.find("library handler") != std::string::npos) << out;
  // Before the library's handler and before exit() went on.
  for (const char* after : {"library handler", "statics destroyed"}) {
    const size_t at = out.find(after);
    if (at != std::string::npos) {
      EXPECT_LT(loss, at) << after << "\n" << out;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(XServerEnds, DisplayLossTest, testing::Combine(testing::ValuesIn(kCases),
                                                                        testing::Values(SIGTERM, SIGKILL)),
                         [](const testing::TestParamInfo<std::tuple<LossCase, int>>& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) == SIGKILL ? "Kill" : "Term");
                         });

}  // namespace
