// Escape in the real client's main window, a key the X server delivers to
// the focused window (XTest), takes the close label's way out: while the
// client projects to one box or to two, each box gets exactly one stop
// request, the boxes' codes stay in the code history and the client ends
// with status 0, as a click on the close label does. With nothing
// projecting (after a Disconnect) Escape ends the client, and during a
// start's wait for a silent box it gives the start up: the box is told to
// stop, once.
//
// The lab is window_lab.h's; the driver plugin tells where the main window
// and its close label are and which key presses and clicks reached them, so
// a key that went elsewhere cannot pass for the window's answer.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "testing/sim_box/sim_box_process.h"
#include "testing/temp_dir/temp_dir.h"
#include "tests/e2e/window/screen_input.h"
#include "tests/e2e/window/window_lab.h"

namespace {

using window_lab::BoxCode;
using window_lab::DrivenClient;
using window_lab::HistoryCodes;
using window_lab::kSecondBoxIp;
using window_lab::kBoxIp;
using window_lab::kDisconnectEvent;
using window_lab::kRecvEvent;
using window_lab::Recv;

const char kKeyReached[] = "window driver: key Esc reached the main window";
const char kCloseLabelPressed[] = "window driver: button press on the close label";

// Where the driver says the main window and its close label are.
struct WindowPlace {
  unsigned long window = 0;
  int close_x = -1;
  int close_y = -1;
};

bool WaitWindowPlace(DrivenClient* client, WindowPlace* place) {
  const std::string mark = "window driver: main window ";
  const size_t at = client->WaitOutput(mark);
  if (at == std::string::npos) return false;
  const size_t eol = client->WaitOutput("\n", at);
  if (eol == std::string::npos) return false;
  const std::string line = client->Output().substr(at, eol - at);
  return std::sscanf(line.c_str(), "window driver: main window %lx, close label at %d,%d", &place->window,
                     &place->close_x, &place->close_y) == 3;
}

// Presses Escape in the main window and waits until the window has seen it.
void PressEscape(DrivenClient* client, const WindowPlace& place) {
  ScreenInput input(client->Display());
  ASSERT_TRUE(input.ok()) << client->Display();
  ASSERT_TRUE(input.PressKey(place.window, "Escape"));
  ASSERT_NE(std::string::npos, client->WaitOutput(kKeyReached)) << client->Output();
}

void ExpectExitZero(DrivenClient* client) {
  int status = 0;
  ASSERT_TRUE(client->process().WaitExit(30000, &status)) << "still running\n" << client->Output();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "status " << status << "\n" << client->Output();
}

// Exactly one stop request at `box`, once its connection has closed.
void ExpectOneStop(SimBoxProcess* box) {
  EXPECT_TRUE(box->WaitFor({kDisconnectEvent}, 1, 20000)) << box->Dump();
  EXPECT_EQ(1, box->Count({kRecvEvent, Recv(2324)})) << box->Dump();
}

enum class Way { kEscape, kCloseLabel };

struct ProjectingCase {
  Way way;
  int boxes;
  const char* name;
};

std::string CaseName(const testing::TestParamInfo<ProjectingCase>& info) { return info.param.name; }
void PrintTo(const ProjectingCase& c, std::ostream* os) { *os << c.name; }

class WayOutWhileProjectingE2ETest : public window_lab::LabFixture<testing::TestWithParam<ProjectingCase>> {};

TEST_P(WayOutWhileProjectingE2ETest, EachBoxGetsOneStopAndTheCodesStay) {
  const ProjectingCase& c = GetParam();
  const char* const ips[] = {kBoxIp, kSecondBoxIp};
  const char* const roles[] = {"box1", "box2"};
  std::vector<std::unique_ptr<SimBoxProcess>> boxes;
  std::vector<std::string> codes;
  std::string driver = "beamoradriver:";
  for (int k = 0; k < c.boxes; ++k) {
    boxes.emplace_back(new SimBoxProcess(std::string(ips[k]) + ":11222", {}, window_lab::Ns(roles[k])));
    ASSERT_TRUE(boxes.back()->WaitReady()) << boxes.back()->Dump();
    codes.push_back(BoxCode(ips[k]));
    driver += (k == 0 ? "" : "+") + codes.back();
  }
  DrivenClient client(driver);
  ASSERT_TRUE(client.started());
  WindowPlace place;
  ASSERT_TRUE(WaitWindowPlace(&client, &place)) << client.Output();

  // Projecting: every box accepted and the client's heartbeats come.
  for (auto& box : boxes) {
    ASSERT_TRUE(box->WaitFor({kRecvEvent, Recv(2325)}, 1, 30000)) << box->Dump() << client.Output();
  }
  std::string button, status;
  ASSERT_TRUE(client.WaitStartShown(&button, &status)) << client.Output();
  ASSERT_EQ("Disconnect", button) << client.Output();

  if (c.way == Way::kEscape) {
    PressEscape(&client, place);
  } else {
    ScreenInput input(client.Display());
    ASSERT_TRUE(input.ok()) << client.Display();
    ASSERT_TRUE(input.Click(place.close_x, place.close_y));
    ASSERT_NE(std::string::npos, client.WaitOutput(kCloseLabelPressed)) << client.Output();
  }
  ExpectExitZero(&client);
  for (auto& box : boxes) ExpectOneStop(box.get());
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(codes, HistoryCodes(client.Shared()));
}

INSTANTIATE_TEST_SUITE_P(EscapeKey, WayOutWhileProjectingE2ETest,
                         testing::Values(ProjectingCase{Way::kEscape, 1, "EscapeOneBox"},
                                         ProjectingCase{Way::kEscape, 2, "EscapeTwoBoxes"},
                                         ProjectingCase{Way::kCloseLabel, 1, "CloseLabelOneBox"},
                                         ProjectingCase{Way::kCloseLabel, 2, "CloseLabelTwoBoxes"}),
                         CaseName);

class EscapeKeyE2ETest : public window_lab::LabFixture<testing::Test> {};

// With nothing projecting (the user pressed Disconnect) Escape ends the
// client, as the close label does; the box's one stop request stays the
// Disconnect's.
TEST_F(EscapeKeyE2ETest, AfterADisconnectEndsTheClient) {
  SimBoxProcess box(std::string(kBoxIp) + ":11222", {}, window_lab::Ns("box1"));
  ASSERT_TRUE(box.WaitReady()) << box.Dump();
  testing_temp::TempDir trigger_dir("kzp_escape_");
  ASSERT_TRUE(trigger_dir.ok());
  const std::string trigger = trigger_dir.Join("go");
  DrivenClient client("beamoradriver:" + BoxCode(kBoxIp) + ";disconnect;" + trigger);
  ASSERT_TRUE(client.started());
  WindowPlace place;
  ASSERT_TRUE(WaitWindowPlace(&client, &place)) << client.Output();
  std::string button, status;
  ASSERT_TRUE(client.WaitStartShown(&button, &status)) << client.Output();
  ASSERT_EQ("Disconnect", button) << client.Output();
  std::ofstream(trigger) << "go";
  ASSERT_NE(std::string::npos, client.WaitOutput("window driver: pressed disconnect")) << client.Output();
  ASSERT_TRUE(box.WaitFor({kRecvEvent, Recv(2324)}, 1, 20000)) << box.Dump();

  PressEscape(&client, place);
  ExpectExitZero(&client);
  ExpectOneStop(&box);
  EXPECT_EQ(std::vector<std::string>{BoxCode(kBoxIp)}, HistoryCodes(client.Shared()));
}

// Escape while the start waits for a box that never answers gives the start
// up: the box is told to stop, once, the client ends with status 0 and no
// code is kept.
TEST_F(EscapeKeyE2ETest, DuringTheWaitForASilentBoxTellsItToStop) {
  SimBoxProcess box(std::string(kBoxIp) + ":11222", {"--answer", "silence"}, window_lab::Ns("box1"));
  ASSERT_TRUE(box.WaitReady()) << box.Dump();
  DrivenClient client;
  ASSERT_TRUE(client.started());
  WindowPlace place;
  ASSERT_TRUE(WaitWindowPlace(&client, &place)) << client.Output();
  ASSERT_TRUE(box.WaitFor({kRecvEvent, Recv(2322)}, 1, 30000)) << box.Dump() << client.Output();

  PressEscape(&client, place);
  ExpectExitZero(&client);
  ExpectOneStop(&box);
  EXPECT_TRUE(HistoryCodes(client.Shared()).empty());
}

}  // namespace
