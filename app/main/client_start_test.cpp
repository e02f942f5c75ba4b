// The real client executable starts whatever is at its settings file's name:
// with a FIFO there (whose open waited for a writer for good) or a link to
// /dev/zero (read without end), its window shows on a private Xvfb screen,
// its application log names the file and the reason, and a quit signal ends
// it with status 0.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/child_process/launched_program.h"
#include "testing/temp_dir/temp_dir.h"
#include "testing/xvfb/xvfb_process.h"

// Last: Xlib's macros clash with other headers' names.
#include <X11/Xlib.h>

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Polls `done` every 20 ms until it holds (true) or `timeout_ms` has passed.
bool WaitFor(const std::function<bool()>& done, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The text of the application log files ("qz_ui_<date>.log") in `dir`.
std::string AppLogText(const std::string& dir) {
  std::string text;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return text;
  while (const dirent* e = readdir(d)) {
    if (std::string(e->d_name).rfind("qz_ui_", 0) == 0) text += ReadFile(dir + "/" + e->d_name);
  }
  closedir(d);
  return text;
}

// Whether a top-level window of the main window's size (400 x 680) is
// viewable on `display`.
bool MainWindowShown(Display* display) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) return false;
  bool shown = false;
  for (unsigned i = 0; i < count && !shown; ++i) {
    XWindowAttributes attrs;
    shown = XGetWindowAttributes(display, children[i], &attrs) != 0 && attrs.map_state == IsViewable &&
            attrs.width == 400 && attrs.height == 680;
  }
  if (children != nullptr) XFree(children);
  return shown;
}

// The client, started with its own home, settings and shared folders below
// `home` and its output in "client.out" there.
class Client : public testing_child::LaunchedProgram {
 public:
  Client(const testing_temp::TempDir& home, const std::string& display)
      : LaunchedProgram(KZP_BEAMORA, Environment(home, display), home.Join("client.out")) {}

  // Sends SIGTERM, as the desktop does at logout; true with the wait status
  // in `status` once the client has ended, false after `timeout_ms`.
  bool Quit(int timeout_ms, int* status) {
    Signal(SIGTERM);
    return WaitExit(timeout_ms, status);
  }

 private:
  static std::vector<std::string> Environment(const testing_temp::TempDir& home, const std::string& display) {
    return {
        "DISPLAY=" + display,
        "QT_QPA_PLATFORM=xcb",
        "HOME=" + home.path(),
        "XDG_CONFIG_HOME=" + home.Join("config"),
        "XDG_RUNTIME_DIR=" + home.path(),
        "BEAMORA_SHARED_DIR=" + home.Join("shared"),
        "LC_ALL=C",  // no catalogue of its own: English, and no update check
        "PATH=/usr/bin:/bin",
    };
  }
};

TEST(StartupTest, WindowShowsWhenTheSettingsFileIsAFifoOrADevice) {
  struct Case {
    const char* name;
    bool (*make)(const std::string& path);
  } cases[] = {
      {"FIFO", [](const std::string& path) { return mkfifo(path.c_str(), 0600) == 0; }},
      {"link to /dev/zero", [](const std::string& path) { return symlink("/dev/zero", path.c_str()) == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_temp::TempDir home("kzp_client_start_");
    ASSERT_TRUE(home.ok());
    ASSERT_EQ(0, mkdir(home.Join("config").c_str(), 0700));
    ASSERT_EQ(0, mkdir(home.Join("config/beamora").c_str(), 0700));
    const std::string settings = home.Join("config/beamora/beamora.conf");
    ASSERT_TRUE(c.make(settings));
    XvfbProcess xvfb("1280x720x24");
    ASSERT_TRUE(xvfb.ok());
    Display* display = XOpenDisplay(xvfb.display().c_str());
    ASSERT_NE(nullptr, display);

    {
      Client client(home, xvfb.display());
      ASSERT_TRUE(client.started());
      EXPECT_TRUE(WaitFor([&] { return MainWindowShown(display) || !client.Running(); }, 60000) &&
                  MainWindowShown(display))
          << "no window; the client's output:\n"
          << client.Output();
      const std::string told = "settings file \"" + settings + "\" not read: not a regular file;";
      EXPECT_TRUE(WaitFor([&] { return AppLogText(home.Join("shared")).find(told) != std::string::npos; }, 60000))
          << AppLogText(home.Join("shared"));
      int status = -1;
      ASSERT_TRUE(client.Quit(30000, &status)) << client.Output();
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << client.Output();
    }
    XCloseDisplay(display);
  }
}

}  // namespace
