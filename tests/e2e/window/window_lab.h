// What the window's end-to-end tests share: the private network-namespace
// lab (tools/sim_box/netns.py: client 10.0.0.1, box 10.0.0.2, a second box
// 10.0.0.3; nothing leaves it), and the real client executable started
// inside the lab's client namespace on a private Xvfb screen, where this
// folder's Qt generic plugin types the box's code and presses the desktop
// projection button. Test-only; one test thread.
#ifndef TESTS_E2E_WINDOW_WINDOW_LAB_H_
#define TESTS_E2E_WINDOW_WINDOW_LAB_H_

#include <dirent.h>
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kzpc/kzpc_utils/verf_code.h"
#include "testing/child_process/launched_program.h"
#include "testing/temp_dir/temp_dir.h"
#include "testing/xvfb/xvfb_process.h"

namespace window_lab {

inline const char kPython[] = "/usr/bin/python3";
inline const char kBoxIp[] = "10.0.0.2";
inline const char kSecondBoxIp[] = "10.0.0.3";  // the lab's second box (namespace "box2")
inline const char kRecvEvent[] = "\"event\": \"recv\"";
inline const char kDisconnectEvent[] = "\"event\": \"disconnect\"";
inline std::string Recv(int type) { return "\"type\": " + std::to_string(type); }

// The lab's namespaces are this test process's own.
inline std::string Tag() { return "w" + std::to_string(getpid() % 1000000); }
inline std::string Ns(const std::string& role) { return "kzp" + Tag() + "-" + role; }

inline int RunLab(const char* verb) {
  std::string cmd = std::string(kPython) + " " KZP_SOURCE_DIR "/tools/sim_box/netns.py " + verb + " " + Tag() +
                    " >/dev/null";
  return system(cmd.c_str());
}
// False without root or iproute2.
inline bool LabUp() { return geteuid() == 0 && access("/var/run", W_OK) == 0 && RunLab("up") == 0; }
inline void LabDown() { RunLab("down"); }

// A test fixture on `Base` (testing::Test or testing::TestWithParam<...>)
// whose suite brings the lab up and down; its cases are skipped without it.
template <typename Base>
class LabFixture : public Base {
 protected:
  static void SetUpTestSuite() { lab_ok() = LabUp(); }
  static void TearDownTestSuite() { LabDown(); }
  void SetUp() override {
    if (!lab_ok()) GTEST_SKIP() << "needs root and iproute2 for private network namespaces";
  }
  static bool& lab_ok() {
    static bool ok = false;
    return ok;
  }
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// What lies beside the history in `shared` under a name a history write
// gives its new file; empty when nothing.
inline std::string HistoryLeftovers(const std::string& shared) {
  std::string found;
  DIR* d = opendir(shared.c_str());
  if (d == nullptr) return "<no shared folder>";
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.rfind(".qz_linkcode_history", 0) == 0) found += name + " ";
  }
  closedir(d);
  return found;
}

// The history's codes, one a line, sorted.
inline std::vector<std::string> HistoryCodes(const std::string& shared) {
  std::vector<std::string> codes;
  std::istringstream lines(ReadFile(shared + "/qz_linkcode_history.log"));
  for (std::string line; std::getline(lines, line);) codes.push_back(line);
  std::sort(codes.begin(), codes.end());
  return codes;
}

// The code of the box at `ip`.
inline std::string BoxCode(const char* ip) {
  char code[6] = {0};
  return kzpc_utils::get_verf_code_from_ip(ip, code) == 0 ? code : "";
}

// Seconds on the monotonic clock, as the simulated box's and the document
// services' event times.
inline double MonotonicSeconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec + now.tv_nsec / 1e9;
}

// The number that follows `mark` in `text` (a box event's "t", a driver
// line's figure), or -1 when the mark is not there.
inline double NumberAfter(const std::string& text, const std::string& mark) {
  const size_t at = text.find(mark);
  return at == std::string::npos ? -1 : std::atof(text.c_str() + at + mark.size());
}

// One client of a case: its own home and shared folders, its own screen, and
// the driver that presses start for the box at kBoxIp.
class DrivenClient {
 public:
  // `driver`: the driver plugin's key and parameters; by default the
  // desktop driver with the box's code. `extra_env` is added to the
  // client's environment, in place of a variable of the same name (a shared
  // folder of the test's own, for one). `prepare`, when given, runs with the
  // client's home folder before the client starts (its shared folder is
  // Shared()).
  explicit DrivenClient(const std::string& driver = std::string(), const std::vector<std::string>& extra_env = {},
                        const std::function<void(const std::string& home)>& prepare = nullptr)
      : home_("kzp_window_e2e_"), xvfb_("1280x720x24") {
    char code[6] = {0};
    if (!home_.ok() || !xvfb_.ok() || kzpc_utils::get_verf_code_from_ip(kBoxIp, code) != 0) return;
    if (prepare) prepare(home_.path());
    output_ = home_.Join("client.out");
    std::vector<std::string> env = {
        "DISPLAY=" + xvfb_.display(),
        "QT_QPA_PLATFORM=xcb",
        "QT_PLUGIN_PATH=" KZP_QT_PLUGIN_DIR,
        "QT_QPA_GENERIC_PLUGINS=" + (driver.empty() ? std::string("beamoradriver:") + code : driver),
        "HOME=" + home_.path(),
        "XDG_CONFIG_HOME=" + home_.Join("config"),
        "XDG_RUNTIME_DIR=" + home_.path(),
        "BEAMORA_SHARED_DIR=" + home_.Join("shared"),
        "LC_ALL=C",  // no catalogue of its own: English, and no update check
        "PATH=/usr/bin:/bin",
    };
    for (const std::string& extra : extra_env) {
      const std::string name = extra.substr(0, extra.find('=') + 1);
      auto same = std::find_if(env.begin(), env.end(), [&](const std::string& e) { return e.rfind(name, 0) == 0; });
      if (same != env.end()) {
        *same = extra;
      } else {
        env.push_back(extra);
      }
    }
    process_.reset(new testing_child::LaunchedProgram(KZP_BEAMORA, env, output_, Ns("client")));
  }

  bool started() const { return process_ && process_->started(); }
  // Ends the client's X server with `signal`.
  void EndScreen(int signal) { xvfb_.End(signal); }
  // The client's X display (":N"), for input the test sends to its windows.
  const std::string& Display() const { return xvfb_.display(); }
  // The client's shared folder (BEAMORA_SHARED_DIR).
  std::string Shared() const { return home_.Join("shared"); }
  // What the client's application log files (its shared folder's
  // "qz_ui_*.log") hold so far.
  std::string AppLog() const {
    std::string text;
    const std::string dir = Shared();
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return text;
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.rfind("qz_ui_", 0) == 0) text += ReadFile(dir + "/" + name);
    }
    closedir(d);
    return text;
  }
  testing_child::LaunchedProgram& process() { return *process_; }
  std::string Output() const { return ReadFile(output_); }
  // Waits for `text` in the client's output, from position `from` on; its
  // position, or npos after `timeout_ms`.
  size_t WaitOutput(const std::string& text, size_t from = 0, int timeout_ms = 30000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      const size_t at = Output().find(text, from);
      if (at != std::string::npos || std::chrono::steady_clock::now() >= deadline) return at;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // Waits for `text` in the client's application log; false after
  // `timeout_ms`.
  bool WaitAppLog(const std::string& text, int timeout_ms = 60000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (AppLog().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  // What the window showed once the start the driver pressed had run: the
  // button's text and the status line. False when the driver never said.
  bool WaitStartShown(std::string* button, std::string* status, int timeout_ms = 60000) {
    const std::string mark = "window driver: after the start: button \"";
    const size_t at = WaitOutput(mark, 0, timeout_ms);
    if (at == std::string::npos) return false;
    const size_t eol = WaitOutput("\n", at, timeout_ms);
    if (eol == std::string::npos) return false;
    const std::string line = Output().substr(at + mark.size(), eol - at - mark.size());
    const std::string between = "\", status \"";
    const size_t split = line.find(between);
    if (split == std::string::npos || line.empty() || line.back() != '"') return false;
    *button = line.substr(0, split);
    *status = line.substr(split + between.size(), line.size() - split - between.size() - 1);
    return true;
  }

 private:
  testing_temp::TempDir home_;
  XvfbProcess xvfb_;
  std::string output_;
  std::unique_ptr<testing_child::LaunchedProgram> process_;
};

}  // namespace window_lab

#endif  // TESTS_E2E_WINDOW_WINDOW_LAB_H_
