// The real client executable, projecting, loses its X server (SIGTERM to the
// server as at logout, SIGKILL as a crash): it quits the way a quit signal
// makes it quit. No crash signal ends it, the box gets exactly one stop
// request and sees the connection close, and the code history holds the
// box's code. So too with the GTK platform theme (as on GNOME and its
// kin), whose own X connection's handler ends the process with _exit, and
// with the toolkit's warnings turned off by a logging rule. So too with a
// dialog open (GTK's own file dialog among them) and when the window's
// thread is still inside the start as the box accepts.
//
// Lab, screen and driver as in quit_signals_e2e_test.cpp (window_lab.h).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <QFileInfo>
#include <QLibraryInfo>
#include <algorithm>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "kzpc/kzpc_utils/verf_code.h"
#include "testing/sim_box/sim_box_process.h"
#include "tests/e2e/window/doc_services_lab.h"
#include "tests/e2e/window/window_lab.h"

namespace {

using window_lab::DrivenClient;
using window_lab::kBoxIp;
using window_lab::kDisconnectEvent;
using window_lab::kRecvEvent;
using window_lab::Recv;

struct LossCase {
  int signal_number;  // what ends the X server
  const char* name;
  // Ended while the window waits for the box's answer (which comes after
  // `answer_delay` seconds), not while it projects.
  const char* answer_delay;
  std::vector<std::string> env;  // added to the client's
};

void PrintTo(const LossCase& c, std::ostream* os) { *os << c.name; }

const char kGtkTheme[] = "QT_QPA_PLATFORMTHEME=gtk3";
const char kWarningsOff[] = "QT_LOGGING_RULES=*.warning=false";

// Asked for the GTK theme, which is not there: Qt would fall back to its
// own theme, and the case would test nothing of GTK.
bool GtkThemeMissing(const std::vector<std::string>& env) {
  return std::find(env.begin(), env.end(), kGtkTheme) != env.end() &&
         !QFileInfo::exists(QLibraryInfo::location(QLibraryInfo::PluginsPath) + "/platformthemes/libqgtk3.so");
}

// The client ends within 30 s by its exit, status 0 or 1, not by a signal.
testing::AssertionResult EndsByItsExit(DrivenClient* client, int* status) {
  if (!client->process().WaitExit(30000, status)) return testing::AssertionFailure() << "still running\n"
                                                                                     << client->Output();
  if (!WIFEXITED(*status)) {
    return testing::AssertionFailure() << "ended by signal " << (WIFSIGNALED(*status) ? WTERMSIG(*status) : 0)
                                       << "\n" << client->Output();
  }
  if (WEXITSTATUS(*status) != 0 && WEXITSTATUS(*status) != 1) {
    return testing::AssertionFailure() << "exit status " << WEXITSTATUS(*status) << "\n" << client->Output();
  }
  return testing::AssertionSuccess();
}

class DisplayLossE2ETest : public window_lab::LabFixture<testing::TestWithParam<LossCase>> {};

TEST_P(DisplayLossE2ETest, QuitsInOrder) {
  const LossCase& c = GetParam();
  ASSERT_FALSE(GtkThemeMissing(c.env))
      << "the GTK platform theme (qt5-gtk-platformtheme, which scripts/setup installs) is missing";
  const bool waiting = c.answer_delay != nullptr;
  SimBoxProcess box(std::string(kBoxIp) + ":11222",
                    waiting ? std::vector<std::string>{"--answer-delay", c.answer_delay} : std::vector<std::string>{},
                    window_lab::Ns("box1"));
  ASSERT_TRUE(box.WaitReady()) << box.Dump();
  DrivenClient client(std::string(), c.env);
  ASSERT_TRUE(client.started());

  // Projecting: the box accepted, the client's heartbeats come, and video
  // and the cursor's connection to the screen are in use.
  ASSERT_TRUE(box.WaitFor({kRecvEvent, Recv(2322)}, 1, 30000)) << box.Dump() << client.Output();
  if (!waiting) {
    ASSERT_TRUE(box.WaitFor({kRecvEvent, Recv(2325)}, 1, 30000)) << box.Dump() << client.Output();
  }
  ASSERT_TRUE(client.process().Running()) << client.Output();
  EXPECT_EQ(0, box.Count({kRecvEvent, Recv(2324)}));

  client.EndScreen(c.signal_number);
  int status = 0;
  EXPECT_TRUE(EndsByItsExit(&client, &status));
  EXPECT_TRUE(box.WaitFor({kRecvEvent, Recv(2324)}, 1, 5000)) << box.Dump();
  EXPECT_TRUE(box.WaitFor({kDisconnectEvent}, 1, 5000)) << box.Dump();
  EXPECT_EQ(1, box.Count({kRecvEvent, Recv(2324)})) << box.Dump();

  // Inside the window's wait its frames are on the stack: it is not
  // destroyed, and the history stays as it was.
  if (waiting) return;
  char code[6] = {0};
  ASSERT_EQ(0, kzpc_utils::get_verf_code_from_ip(kBoxIp, code));
  const std::string history = window_lab::ReadFile(client.Shared() + "/qz_linkcode_history.log");
  EXPECT_NE(std::string::npos, history.find(code)) << "history: \"" << history << "\", exit status " << status << "\n"
                                                  << client.AppLog() << client.Output();
}

INSTANTIATE_TEST_SUITE_P(XServerEnds, DisplayLossE2ETest,
                         testing::Values(LossCase{SIGTERM, "Term", nullptr, {}}, LossCase{SIGKILL, "Kill", nullptr, {}},
                                         LossCase{SIGTERM, "TermDuringTheAnswerWait", "5", {}},
                                         LossCase{SIGTERM, "GtkThemeTerm", nullptr, {kGtkTheme}},
                                         LossCase{SIGKILL, "GtkThemeKill", nullptr, {kGtkTheme}},
                                         LossCase{SIGTERM, "GtkThemeTermDuringTheAnswerWait", "5", {kGtkTheme}},
                                         LossCase{SIGTERM, "WarningsOffTerm", nullptr, {kWarningsOff}},
                                         LossCase{SIGKILL, "WarningsOffKill", nullptr, {kWarningsOff}},
                                         LossCase{SIGTERM, "GtkThemeWarningsOffTerm", nullptr, {kGtkTheme, kWarningsOff}},
                                         LossCase{SIGKILL, "GtkThemeWarningsOffKill", nullptr, {kGtkTheme, kWarningsOff}}),
                         [](const testing::TestParamInfo<LossCase>& info) { return info.param.name; });

// Document mode with the file dialog of the document choice open (GTK's
// own under the GTK theme, run in GTK's loop; Qt's otherwise): the X
// server's end ends the client by its exit, never by a crash signal. The
// dialog's frames are on the stack, so the window is not destroyed.
struct DialogCase {
  int signal_number;  // what ends the X server
  const char* name;
  std::vector<std::string> env;  // added to the client's
};

void PrintTo(const DialogCase& c, std::ostream* os) { *os << c.name; }

class DisplayLossWithADialogE2ETest : public window_lab::LabFixture<testing::TestWithParam<DialogCase>> {};

TEST_P(DisplayLossWithADialogE2ETest, EndsByItsExit) {
  const DialogCase& c = GetParam();
  ASSERT_FALSE(GtkThemeMissing(c.env))
      << "the GTK platform theme (qt5-gtk-platformtheme, which scripts/setup installs) is missing";
  testing_temp::TempDir docs("kzp_window_docs_");
  ASSERT_TRUE(docs.ok());
  DrivenClient client("beamoradocdriver:opendialog;" + docs.Join("deck.pptx"), c.env);
  ASSERT_TRUE(client.started());
  ASSERT_NE(std::string::npos, client.WaitOutput("window driver: the file dialog is open", 0, 60000))
      << client.Output();

  client.EndScreen(c.signal_number);
  int status = 0;
  EXPECT_TRUE(EndsByItsExit(&client, &status));
}

INSTANTIATE_TEST_SUITE_P(XServerEnds, DisplayLossWithADialogE2ETest,
                         testing::Values(DialogCase{SIGTERM, "GtkDialogTerm", {kGtkTheme}},
                                         DialogCase{SIGKILL, "GtkDialogKill", {kGtkTheme}},
                                         DialogCase{SIGTERM, "QtDialogTerm", {}},
                                         DialogCase{SIGKILL, "QtDialogKill", {}}),
                         [](const testing::TestParamInfo<DialogCase>& info) { return info.param.name; });

// Document mode, the X server ended as soon as the box accepted, while the
// window's thread is still inside the start's press, in its wait for the
// box's answer (held there, as the page's set-up in the web engine holds
// it): the box gets one stop request and the history holds its code.
class DisplayLossAtTheAcceptE2ETest : public window_lab::DocServicesFixture<testing::TestWithParam<DialogCase>> {};

TEST_P(DisplayLossAtTheAcceptE2ETest, KeepsTheAcceptedCode) {
  const DialogCase& c = GetParam();
  SimBoxProcess box(std::string(kBoxIp) + ":11222", {"--answer-delay", "3"}, window_lab::Ns("box1"));
  ASSERT_TRUE(box.WaitReady()) << box.Dump();
  ASSERT_TRUE(docs_.ok());
  const std::string doc = Document(1000);
  // The start is sent: the window waits for the answer, and is held there;
  // the box accepts and the client's session learns of it.
  std::unique_ptr<DrivenClient> held = StartHeldUntilTheAccept(&box, doc, c.env);
  ASSERT_NE(nullptr, held);
  DrivenClient& client = *held;
  client.EndScreen(c.signal_number);
  std::ofstream(doc + ".release") << "go";

  int status = 0;
  EXPECT_TRUE(EndsByItsExit(&client, &status));
  EXPECT_TRUE(box.WaitFor({kRecvEvent, Recv(2324)}, 1, 5000)) << box.Dump();
  EXPECT_TRUE(box.WaitFor({kDisconnectEvent}, 1, 5000)) << box.Dump();
  EXPECT_EQ(1, box.Count({kRecvEvent, Recv(2324)})) << box.Dump();
  EXPECT_EQ(std::vector<std::string>{window_lab::BoxCode(kBoxIp)}, window_lab::HistoryCodes(client.Shared()))
      << "exit status " << status << "\n" << client.AppLog() << client.Output();
  EXPECT_EQ("", window_lab::HistoryLeftovers(client.Shared()));
}

INSTANTIATE_TEST_SUITE_P(XServerEnds, DisplayLossAtTheAcceptE2ETest,
                         testing::Values(DialogCase{SIGTERM, "Term", {}}, DialogCase{SIGKILL, "Kill", {}}),
                         [](const testing::TestParamInfo<DialogCase>& info) { return info.param.name; });

}  // namespace
