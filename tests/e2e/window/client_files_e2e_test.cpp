// The real client executable with its per-user folder prepared by hand, as a
// user (or another program) may leave it: a FIFO at the marker or at the
// code history, links at the history and the logs, a folder that is a link
// or another user's, a history of 40,000 codes ending in a 128 MiB line, and
// a code another client saves while this one runs. In every case the window
// comes up, projects (the box gets the client's heartbeats), and SIGTERM
// ends the client with status 0 and the box told to stop; what the case is
// about is checked afterwards: nothing followed, waited for or lost, and the
// reason said on standard error where a file could not be used.
//
// How long the window took to come up and the client's peak memory are
// printed for each case, not checked: they change with the machine's load.
// The bounds behind them are checked in the window's unit tests (what the
// history read takes and keeps).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "kzpc/kzpc_utils/verf_code.h"
#include "testing/sim_box/sim_box_process.h"
#include "tests/e2e/window/window_lab.h"

namespace {

using window_lab::DrivenClient;
using window_lab::kBoxIp;
using window_lab::kRecvEvent;
using window_lab::ReadFile;
using window_lab::Recv;

const char kHistory[] = "qz_linkcode_history.log";

std::string BoxCode() {
  char code[6] = {0};
  kzpc_utils::get_verf_code_from_ip(kBoxIp, code);
  return code;
}

// The n-th five-character code of [0-9A-Za-z].
std::string NthCode(int n) {
  static const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::string code(5, '0');
  for (int i = 4; i >= 0; --i, n /= 62) code[i] = kDigits[n % 62];
  return code;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(static_cast<ssize_t>(bytes.size()), write(fd, bytes.data(), bytes.size())) << path;
  close(fd);
}

mode_t KindOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// The application log's names for the days around now (a case may run
// across midnight).
std::vector<std::string> UiLogNames() {
  std::vector<std::string> names;
  for (int day = -1; day <= 1; ++day) {
    const time_t t = time(nullptr) + day * 86400;
    struct tm local;
    localtime_r(&t, &local);
    char name[64];
    strftime(name, sizeof(name), "qz_ui_%Y-%m-%d.log", &local);
    names.push_back(name);
  }
  return names;
}

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  const std::string cmd = "ls -A '" + dir + "'";
  if (FILE* ls = popen(cmd.c_str(), "r")) {
    char line[512];
    while (fgets(line, sizeof(line), ls) != nullptr) {
      std::string name(line);
      if (!name.empty() && name.back() == '\n') name.pop_back();
      names.push_back(name);
    }
    pclose(ls);
  }
  return names;
}

bool Said(const std::string& output, const std::string& text) { return output.find(text) != std::string::npos; }

struct FilesCase {
  const char* name;
  std::function<void(const std::string& home)> prepare;
  // While the client projects.
  std::function<void(const std::string& home)> during;
  // Once the client has ended: `output` is what it wrote.
  std::function<void(const std::string& home, const std::string& output)> check;
};

std::string CaseName(const testing::TestParamInfo<FilesCase>& info) { return info.param.name; }
void PrintTo(const FilesCase& c, std::ostream* os) { *os << c.name; }

class ClientFilesE2ETest : public window_lab::LabFixture<testing::TestWithParam<FilesCase>> {};

TEST_P(ClientFilesE2ETest, ProjectsAndQuitsWithTheBoxTold) {
  const FilesCase& c = GetParam();
  SimBoxProcess box(std::string(kBoxIp) + ":11222", {}, window_lab::Ns("box1"));
  ASSERT_TRUE(box.WaitReady()) << box.Dump();
  std::string home;
  const auto launched = std::chrono::steady_clock::now();
  DrivenClient client(std::string(), {}, [&](const std::string& h) {
    home = h;
    c.prepare(h);
  });
  ASSERT_TRUE(client.started());
  ASSERT_FALSE(HasFatalFailure());

  const size_t shown = client.WaitOutput("window driver: pressing the desktop projection button", 0, 60000);
  ASSERT_NE(std::string::npos, shown) << client.Output();
  const auto up_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - launched).count();
  // Projecting: the box accepted and the client's heartbeats come.
  ASSERT_TRUE(box.WaitFor({kRecvEvent, Recv(2322)}, 1, 30000)) << box.Dump() << client.Output();
  ASSERT_TRUE(box.WaitFor({kRecvEvent, Recv(2325)}, 1, 30000)) << box.Dump() << client.Output();
  std::string button, status;
  ASSERT_TRUE(client.WaitStartShown(&button, &status)) << client.Output();
  EXPECT_EQ("Disconnect", button) << client.Output();
  if (c.during) c.during(home);

  int exit_status = 0;
  ASSERT_TRUE(client.process().SignalUntilExit(SIGTERM, 30000, &exit_status)) << client.Output();
  EXPECT_TRUE(WIFEXITED(exit_status) && WEXITSTATUS(exit_status) == 0) << exit_status << "\n" << client.Output();
  EXPECT_TRUE(box.WaitFor({kRecvEvent, Recv(2324)}, 1, 5000)) << box.Dump();
  EXPECT_EQ(1, box.Count({kRecvEvent, Recv(2324)})) << box.Dump();

  const std::string output = client.Output();
  const std::string mark = "window driver: peak memory ";
  const size_t at = output.find(mark);
  std::printf("[ figures  ] %s: window up %lld ms after the launch, peak memory %s\n", c.name,
              static_cast<long long>(up_ms),
              at == std::string::npos ? "?" : output.substr(at + mark.size(), output.find('\n', at) - at - mark.size()).c_str());
  c.check(home, output);
}

const std::string kLinkedHistory = std::string("ZZZZZ\nZZZZZ\n\n\xff\xfe") + "Y";

INSTANTIATE_TEST_SUITE_P(
    ClientFiles, ClientFilesE2ETest,
    testing::Values(
        // The session thread waited for a writer to the FIFO at each start,
        // so no heartbeat left and no signal could end the client.
        FilesCase{"FifoAtTheMarker",
                  [](const std::string& home) {
                    ASSERT_EQ(0, mkdir((home + "/shared").c_str(), 0700));
                    ASSERT_EQ(0, mkfifo((home + "/shared/qz_config").c_str(), 0600));
                  },
                  nullptr,
                  [](const std::string& home, const std::string&) {
                    EXPECT_EQ(S_IFIFO, KindOf(home + "/shared/qz_config"));
                  }},
        // The window never came up: its constructor waited for a writer.
        FilesCase{"FifoAtTheHistory",
                  [](const std::string& home) {
                    ASSERT_EQ(0, mkdir((home + "/shared").c_str(), 0700));
                    ASSERT_EQ(0, mkfifo((home + "/shared/" + kHistory).c_str(), 0600));
                  },
                  nullptr,
                  [](const std::string& home, const std::string& output) {
                    const std::string history = home + "/shared/" + kHistory;
                    EXPECT_EQ(S_IFIFO, KindOf(history));
                    EXPECT_TRUE(Said(output, "code history " + history + " not written: not a regular file")) << output;
                  }},
        // The history's target was rewritten at the quit and the day's log
        // target appended to.
        FilesCase{"LinksAreNotFollowed",
                  [](const std::string& home) {
                    ASSERT_EQ(0, mkdir((home + "/shared").c_str(), 0700));
                    WriteFile(home + "/history_target", kLinkedHistory);
                    WriteFile(home + "/log_target", "keep\n");
                    ASSERT_EQ(0, symlink((home + "/history_target").c_str(), (home + "/shared/" + kHistory).c_str()));
                    ASSERT_EQ(0, symlink((home + "/log_target").c_str(), (home + "/shared/qz_kzpc_sdk.log").c_str()));
                    for (const std::string& name : UiLogNames()) {
                      ASSERT_EQ(0, symlink((home + "/log_target").c_str(), (home + "/shared/" + name).c_str()));
                    }
                  },
                  nullptr,
                  [](const std::string& home, const std::string& output) {
                    EXPECT_EQ(kLinkedHistory, ReadFile(home + "/history_target"));
                    EXPECT_EQ("keep\n", ReadFile(home + "/log_target"));
                    EXPECT_EQ(S_IFLNK, KindOf(home + "/shared/" + kHistory));
                    for (const std::string& name : UiLogNames()) EXPECT_EQ(S_IFLNK, KindOf(home + "/shared/" + name));
                    EXPECT_TRUE(Said(output, "code history " + home + "/shared/" + kHistory +
                                                 " not written: a symbolic link"))
                        << output;
                  }},
        // The folder was followed: files landed in the folder it names.
        FilesCase{"FolderIsALink",
                  [](const std::string& home) {
                    ASSERT_EQ(0, mkdir((home + "/real").c_str(), 0700));
                    ASSERT_EQ(0, symlink((home + "/real").c_str(), (home + "/shared").c_str()));
                  },
                  nullptr,
                  [](const std::string& home, const std::string& output) {
                    EXPECT_TRUE(Entries(home + "/real").empty());
                    EXPECT_TRUE(Said(output, "shared folder " + home + "/shared not used: a symbolic link")) << output;
                  }},
        // Another user's folder was written into without a word.
        FilesCase{"AnotherUsersFolder",
                  [](const std::string& home) {
                    ASSERT_EQ(0, mkdir((home + "/shared").c_str(), 0755));
                    ASSERT_EQ(0, chown((home + "/shared").c_str(), 65534, 65534));
                  },
                  nullptr,
                  [](const std::string& home, const std::string& output) {
                    EXPECT_TRUE(Entries(home + "/shared").empty());
                    EXPECT_TRUE(Said(output, "shared folder " + home +
                                                 "/shared not used: owned by another user (uid 65534)"))
                        << output;
                  }},
        // 40,000 codes and a 128 MiB line of NUL bytes (a sparse file): the
        // window took tens of seconds, held the line for the whole run and
        // wrote it back at the quit. The line lies past what the window
        // reads and stays as it is, after the box's code.
        FilesCase{"LargeHistory",
                  [](const std::string& home) {
                    ASSERT_EQ(0, mkdir((home + "/shared").c_str(), 0700));
                    std::string codes;
                    for (int n = 0; n < 40000; ++n) codes += NthCode(n) + "\n";
                    const std::string history = home + "/shared/" + kHistory;
                    WriteFile(history, codes);
                    ASSERT_EQ(0, truncate(history.c_str(), 128 << 20));
                  },
                  nullptr,
                  [](const std::string& home, const std::string&) {
                    std::string expected;
                    std::set<std::string> seen;
                    for (int n = 0; n < 40000; ++n) {
                      expected += NthCode(n) + "\n";
                      seen.insert(NthCode(n));
                    }
                    if (!seen.count(BoxCode())) expected += BoxCode() + "\n";
                    expected.append((128 << 20) - 40000 * 6, '\0');
                    const std::string history = ReadFile(home + "/shared/" + kHistory);
                    EXPECT_EQ(expected.size(), history.size());
                    EXPECT_TRUE(expected == history);
                  }},
        // Another client saved a code while this one ran: it was erased by
        // this one's quit. This client writes its accepted code as soon as
        // the box accepts, so the two codes stand in the order they were
        // saved, which the test's own write may precede or follow.
        FilesCase{"CodeSavedMeanwhileStays",
                  [](const std::string& home) {
                    ASSERT_EQ(0, mkdir((home + "/shared").c_str(), 0700));
                    WriteFile(home + "/shared/" + kHistory, "ABCDE");
                  },
                  [](const std::string& home) {
                    const int fd = open((home + "/shared/" + kHistory).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
                    ASSERT_GE(fd, 0);
                    ASSERT_EQ(6, write(fd, "\nQWERT", 6));
                    close(fd);
                  },
                  [](const std::string& home, const std::string&) {
                    const std::string history = ReadFile(home + "/shared/" + kHistory);
                    EXPECT_TRUE(history == "ABCDE\nQWERT\n" + BoxCode() || history == "ABCDE\n" + BoxCode() + "\nQWERT")
                        << history;
                  }}),
    CaseName);

}  // namespace
