// The real client while its calls on the chosen document wait for a late
// service: another document picked in the file dialog during an earlier
// choice's upload or during a start's own upload, and a code row added (and
// filled) during a start's upload. The client runs on a private Xvfb screen
// in the lab's client namespace (window_lab.h), the document-service
// stand-ins on that namespace's loopback answer late where a case says so,
// and this folder's driver plugin does what a user would
// (window_driver_plugin.cpp).
//
// Whatever the window names once the start has run is the document whose
// id and name the view-token request carried, and the box the start began
// with is sent its start and projects.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <QCryptographicHash>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>

#include "kzpc/kzpc_utils/verf_code.h"
#include "testing/sim_box/sim_box_process.h"
#include "tests/e2e/window/doc_services_lab.h"
#include "tests/e2e/window/window_lab.h"

namespace {

using window_lab::DrivenClient;
using window_lab::JsonField;
using window_lab::kBoxIp;
using window_lab::kSecondBoxIp;
using window_lab::kRecvEvent;
using window_lab::Recv;
using window_lab::WaitStatus;

std::string CodeOf(const char* ip) {
  char code[6] = {0};
  EXPECT_EQ(0, kzpc_utils::get_verf_code_from_ip(ip, code));
  return code;
}

// What the window named when the driver reported `step`.
std::string NamedDocument(DrivenClient* client, const std::string& step) {
  const std::string out = client->Output();
  const size_t status = out.find("window driver: after " + step + ": status \"");
  const std::string mark = "window driver: named document \"";
  const size_t at = status == std::string::npos ? std::string::npos : out.rfind(mark, status);
  if (at == std::string::npos) return "";
  const size_t begin = at + mark.size();
  return out.substr(begin, out.find("\"\n", begin) - begin);
}

struct CallCase {
  const char* name;
  const char* action;     // the driver's
  const char* late_mode;  // the token endpoint's mode while the call runs
  bool choice_fails;      // the choice's upload fails, so the start uploads
  bool fill_second_row;   // "startaddrow": the added row gets the second box's code
};

void PrintTo(const CallCase& c, std::ostream* os) { *os << c.name; }

class DocumentCallsE2ETest : public window_lab::DocServicesFixture<testing::TestWithParam<CallCase>> {
 protected:
  bool Mode(const std::string& endpoint, const std::string& mode) {
    return services_->Command("mode " + endpoint + " " + mode).find("ok") != std::string::npos;
  }
};

TEST_P(DocumentCallsE2ETest, TheBoxesGetTheNamedDocumentAndTheRowsTheStartBeganWith) {
  const CallCase& c = GetParam();
  SimBoxProcess box(std::string(kBoxIp) + ":11222", {}, window_lab::Ns("box1"));
  ASSERT_TRUE(box.WaitReady()) << box.Dump();
  SimBoxProcess second(std::string(kSecondBoxIp) + ":11222", {}, window_lab::Ns("box2"));
  ASSERT_TRUE(second.WaitReady()) << second.Dump();
  ASSERT_TRUE(docs_.ok());
  const std::string doc_a = Document("first.pptx", "the first deck");
  const std::string doc_b = Document("second.pptx", "the second deck");
  const std::string action = c.action;
  const std::string other =
      action == "startaddrow" ? (c.fill_second_row ? CodeOf(kSecondBoxIp) : std::string()) : doc_b;
  if (c.choice_fails) {
    ASSERT_TRUE(Mode("file", "error"));
  } else {
    ASSERT_TRUE(Mode("token", c.late_mode));
  }
  DrivenClient client("beamoradocdriver:" + action + ";" + doc_a + ";" + CodeOf(kBoxIp) + ";" + other, Env());
  ASSERT_TRUE(client.started());

  std::string status;
  ASSERT_TRUE(WaitStatus(&client, "the choice", &status)) << client.Output();
  EXPECT_EQ(c.choice_fails ? "Document transfer failed" : "Document transfer success", status) << client.Output();
  if (c.choice_fails) {
    // The start's own upload asks for its token late.
    ASSERT_TRUE(Mode("file", "ok"));
    ASSERT_TRUE(Mode("token", c.late_mode));
    std::ofstream(doc_a + ".go") << "go";
  }
  ASSERT_TRUE(WaitStatus(&client, "the start", &status)) << client.Output();
  EXPECT_EQ("", status) << client.Output();
  // The driver's input came while the call ran: before the call's step was over.
  const std::string out = client.Output();
  const size_t input = out.find(action == "startaddrow" ? "window driver: pressing lbAddProjection_"
                                                        : "window driver: choose button ");
  const size_t step_over = out.find(action == "rechoose" ? "window driver: after the choice: status"
                                                         : "window driver: after the start: status");
  ASSERT_NE(std::string::npos, input) << out;
  EXPECT_LT(input, step_over) << out;
  const std::string named = NamedDocument(&client, "the start");
  std::printf("%s: the window names \"%s\"\n", c.name, named.c_str());

  // The document named is the one the view-token request carried.
  const bool names_b = named.find("second.pptx") != std::string::npos;
  ASSERT_TRUE(names_b || named.find("first.pptx") != std::string::npos) << named;
  const std::string preview = Stats();
  const size_t last = preview.find("\"last_preview\"");
  ASSERT_NE(std::string::npos, last) << preview;
  EXPECT_EQ(names_b ? "[\"second.pptx\"]" : "[\"first.pptx\"]", JsonField(preview, "fileName", last)) << preview;
  // The stand-in's id of a stored file: "fid" and the start of its content's digest.
  const QByteArray content = names_b ? "the second deck" : "the first deck";
  const std::string id = "fid" + QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex().left(16).toStdString();
  EXPECT_EQ("[\"" + id + "\"]", JsonField(preview, "source", last)) << preview;

  // The box the start began with projects; the row added meanwhile got none.
  EXPECT_EQ(1, box.Count({kRecvEvent, Recv(2326)})) << box.Dump() << client.Output();
  EXPECT_EQ(0, second.Count({kRecvEvent, Recv(2326)})) << second.Dump();
  EXPECT_TRUE(client.process().Running()) << client.Output();

  int exit_status = 0;
  ASSERT_TRUE(client.process().SignalUntilExit(SIGTERM, 30000, &exit_status)) << client.Output();
  EXPECT_TRUE(WIFEXITED(exit_status) && WEXITSTATUS(exit_status) == 0) << exit_status << "\n" << client.Output();
  EXPECT_TRUE(box.WaitFor({kRecvEvent, Recv(2324)}, 1, 5000)) << box.Dump();
}

INSTANTIATE_TEST_SUITE_P(
    LateServices, DocumentCallsE2ETest,
    testing::Values(CallCase{"ChooseDuringTheChoicesUpload", "rechoose", "late:8", false, false},
                    CallCase{"ChooseDuringTheStartsUpload", "startchoose", "late:6", true, false},
                    CallCase{"AddRowDuringTheStartsUpload", "startaddrow", "late:6", true, false},
                    CallCase{"AddAndFillRowDuringTheStartsUpload", "startaddrow", "late:6", true, true}),
    [](const testing::TestParamInfo<CallCase>& info) { return std::string(info.param.name); });

}  // namespace
