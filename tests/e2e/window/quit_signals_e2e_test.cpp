// The real client executable quits on the desktop's signals the way its
// window's close does: while it projects to the simulated box, SIGTERM
// (logout, kill), SIGINT (Ctrl+C) and SIGHUP each make it send the box its
// stop request and exit with status 0.
//
// The client runs on a private Xvfb screen inside the client namespace of a
// private network-namespace lab (tools/sim_box/netns.py: client 10.0.0.1, box
// 10.0.0.2), so it announces the lab's address and reaches the box by the
// box's projection code; nothing leaves the lab. A Qt generic plugin of this
// folder, loaded into the client process, types the code and presses the
// desktop projection button.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kzpc/kzpc_utils/verf_code.h"
#include "testing/sim_box/sim_box_process.h"
#include "testing/temp_dir/temp_dir.h"
#include "testing/xvfb/xvfb_process.h"

namespace {

const char kPython[] = "/usr/bin/python3";
const char kBoxIp[] = "10.0.0.2";

std::string Tag() { return "w" + std::to_string(getpid() % 1000000); }
std::string Ns(const std::string& role) { return "kzp" + Tag() + "-" + role; }

int RunLab(const char* verb) {
  std::string cmd = std::string(kPython) + " " KZP_SOURCE_DIR "/tools/sim_box/netns.py " + verb + " " + Tag() +
                    " >/dev/null";
  return system(cmd.c_str());
}

std::string Recv(int type) { return "\"type\": " + std::to_string(type); }
const char kRecvEvent[] = "\"event\": \"recv\"";
const char kDisconnectEvent[] = "\"event\": \"disconnect\"";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The client process, started inside a network namespace with its output in
// a file. The destructor kills and reaps a client still running.
class ClientProcess {
 public:
  ClientProcess(const std::string& netns, const std::vector<std::string>& env, const std::string& output) {
    // Everything the child needs is made before fork: it only calls
    // async-signal-safe functions between fork and exec.
    const int ns_fd = open(("/var/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
    const int out_fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (ns_fd < 0 || out_fd < 0 || null_fd < 0) return;
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(KZP_BEAMORA), nullptr};
    pid_ = fork();
    if (pid_ == 0) {
      // The client starts with the dispositions and mask of a desktop launch.
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      for (int s : {SIGTERM, SIGINT, SIGHUP}) signal(s, SIG_DFL);
      if (setns(ns_fd, CLONE_NEWNET) != 0) _exit(126);
      dup2(null_fd, 0);
      dup2(out_fd, 1);
      dup2(out_fd, 2);
      execve(argv[0], argv, envp.data());
      _exit(127);
    }
    close(ns_fd);
    close(out_fd);
    close(null_fd);
  }
  ~ClientProcess() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  ClientProcess(const ClientProcess&) = delete;
  ClientProcess& operator=(const ClientProcess&) = delete;

  bool started() const { return pid_ > 0; }
  bool Signal(int signal_number) { return kill(pid_, signal_number) == 0; }
  // Waits up to `timeout_ms` for the process to end; false if it has not.
  bool WaitExit(int timeout_ms, int* status) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
      pid_t r = waitpid(pid_, status, WNOHANG);
      if (r == pid_) {
        reaped_ = true;
        return true;
      }
      if (r < 0) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  bool Running() {
    int status;
    if (reaped_) return false;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    reaped_ = true;
    return false;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

struct QuitCase {
  int signal_number;
  const char* name;
};

class QuitSignalsE2ETest : public testing::TestWithParam<QuitCase> {
 protected:
  static void SetUpTestSuite() { lab_ok_ = geteuid() == 0 && access("/var/run", W_OK) == 0 && RunLab("up") == 0; }
  static void TearDownTestSuite() { RunLab("down"); }
  void SetUp() override {
    if (!lab_ok_) GTEST_SKIP() << "needs root and iproute2 for private network namespaces";
  }
  static bool lab_ok_;
};
bool QuitSignalsE2ETest::lab_ok_ = false;

TEST_P(QuitSignalsE2ETest, StopsTheProjectionAndExitsZero) {
  const QuitCase& c = GetParam();
  testing_temp::TempDir home("kzp_quit_signals_");
  ASSERT_TRUE(home.ok());
  XvfbProcess xvfb("1280x720x24");
  ASSERT_TRUE(xvfb.ok());
  SimBoxProcess box(std::string(kBoxIp) + ":11222", {}, Ns("box1"));
  ASSERT_TRUE(box.WaitReady()) << box.Dump();

  char code[6] = {0};
  ASSERT_EQ(0, kzpc_utils::get_verf_code_from_ip(kBoxIp, code));
  const std::string output = home.Join("client.out");
  const std::vector<std::string> env = {
      "DISPLAY=" + xvfb.display(),
      "QT_QPA_PLATFORM=xcb",
      "QT_PLUGIN_PATH=" KZP_QT_PLUGIN_DIR,
      std::string("QT_QPA_GENERIC_PLUGINS=beamoradriver:") + code,
      "HOME=" + home.path(),
      "XDG_CONFIG_HOME=" + home.Join("config"),
      "XDG_RUNTIME_DIR=" + home.path(),
      "BEAMORA_SHARED_DIR=" + home.Join("shared"),
      "LC_ALL=C",  // no catalogue of its own: English, and no update check
      "PATH=/usr/bin:/bin",
  };
  ClientProcess client(Ns("client"), env, output);
  ASSERT_TRUE(client.started());

  // Projecting: the box accepted and the client's heartbeats come.
  ASSERT_TRUE(box.WaitFor({kRecvEvent, Recv(2322)}, 1, 30000)) << box.Dump() << ReadFile(output);
  ASSERT_TRUE(box.WaitFor({kRecvEvent, Recv(2325)}, 1, 30000)) << box.Dump() << ReadFile(output);
  ASSERT_TRUE(client.Running()) << ReadFile(output);
  EXPECT_EQ(0, box.Count({kRecvEvent, Recv(2324)}));

  ASSERT_TRUE(client.Signal(c.signal_number));
  int status = 0;
  ASSERT_TRUE(client.WaitExit(30000, &status)) << ReadFile(output);
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << "\n"
                                 << ReadFile(output);
  if (WIFEXITED(status)) {
    EXPECT_EQ(0, WEXITSTATUS(status)) << ReadFile(output);
  }
  EXPECT_TRUE(box.WaitFor({kRecvEvent, Recv(2324)}, 1, 5000)) << box.Dump();
  EXPECT_TRUE(box.WaitFor({kDisconnectEvent}, 1, 5000)) << box.Dump();
  EXPECT_EQ(1, box.Count({kRecvEvent, Recv(2324)})) << box.Dump();
}

INSTANTIATE_TEST_SUITE_P(DesktopQuitSignals, QuitSignalsE2ETest,
                         testing::Values(QuitCase{SIGTERM, "Term"}, QuitCase{SIGINT, "Int"},
                                         QuitCase{SIGHUP, "Hup"}),
                         [](const testing::TestParamInfo<QuitCase>& info) { return std::string(info.param.name); });

}  // namespace
