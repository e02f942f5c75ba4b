// The path between the client and the box goes down while the client
// projects, right after a heartbeat of the box; half a second later the user
// presses Disconnect, closes the window, or the desktop sends SIGTERM; the
// path is back 3 s after it went: the box gets exactly one stop request,
// after the return. Meanwhile the box's next heartbeat still reaches the
// client (only what the client sends is lost: a blackhole route to the box
// in the client's namespace), which is what made a socket closed at once
// answer with a reset and throw the unsent stop request away. The half
// second puts the client's first retry of the
// stop request (3.0 s after it was written) after the return, as a longer
// outage would; the next comes only 6.2 s after it.
//
// Then the path down both ways for 4 to 6 s across a Disconnect and an
// immediate new Start (pressed again after "No TV found!"), to a box that
// holds one projection and ends it on a stop request from any connection:
// the old connection's stop request must not reach the box after it
// accepted the new start, or it would end the new projection.
//
// The lab is window_lab.h's. The driver plugin presses Disconnect (then
// Start again) or closes the window when the test's trigger file appears.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/sim_box/sim_box_process.h"
#include "testing/temp_dir/temp_dir.h"
#include "tests/e2e/window/window_lab.h"

namespace {

using window_lab::DrivenClient;
using window_lab::kBoxIp;
using window_lab::kDisconnectEvent;
using window_lab::kRecvEvent;
using window_lab::MonotonicSeconds;
using window_lab::NumberAfter;
using window_lab::Recv;

enum class How { kDisconnect, kCloseWindow, kSigterm };

struct LinkCase {
  How how;
  const char* name;
};

std::string CaseName(const testing::TestParamInfo<LinkCase>& info) { return info.param.name; }

// What the client sends to the box is dropped while `down`.
bool SetPathToTheBox(bool down) {
  const std::string cmd = "ip -n " + window_lab::Ns("client") + " route " + (down ? "add" : "del") +
                          " blackhole " + kBoxIp + "/32";
  return system(cmd.c_str()) == 0;
}

// Everything between the client and the box is dropped while `down`, both
// ways, silently: no sender learns of it, as when a Wi-Fi association drops.
bool SetPathBothWays(bool down) {
  const std::string cmd = std::string(window_lab::kPython) + " " KZP_SOURCE_DIR "/tools/sim_box/netns.py path " +
                          window_lab::Tag() + " box1 " + (down ? "down" : "up");
  return system(cmd.c_str()) == 0;
}

class LinkDownE2ETest : public window_lab::LabFixture<testing::TestWithParam<LinkCase>> {
 protected:
  void TearDown() override { SetPathToTheBox(false); }
};

TEST_P(LinkDownE2ETest, TheBoxGetsOneStopRequestOnceThePathIsBack) {
  const LinkCase& c = GetParam();
  SimBoxProcess box(std::string(kBoxIp) + ":11222", {}, window_lab::Ns("box1"));
  ASSERT_TRUE(box.WaitReady()) << box.Dump();
  testing_temp::TempDir trigger_dir("kzp_link_down_");
  ASSERT_TRUE(trigger_dir.ok());
  const std::string trigger = trigger_dir.Join("go");
  std::string driver = std::string("beamoradriver:") + window_lab::BoxCode(kBoxIp);
  if (c.how == How::kDisconnect) driver += ";disconnect;" + trigger;
  if (c.how == How::kCloseWindow) driver += ";close;" + trigger;
  DrivenClient client(driver);
  ASSERT_TRUE(client.started());

  // Projecting: the box accepted and the client's heartbeats come.
  ASSERT_TRUE(box.WaitFor({kRecvEvent, Recv(2322)}, 1, 30000)) << box.Dump() << client.Output();
  ASSERT_TRUE(box.WaitFor({kRecvEvent, Recv(2325)}, 1, 30000)) << box.Dump() << client.Output();
  std::string button, status;
  ASSERT_TRUE(client.WaitStartShown(&button, &status)) << client.Output();
  ASSERT_EQ("Disconnect", button) << client.Output();

  // Right after a heartbeat of the box, so that its next one (2 s later)
  // reaches the client only after the client closed the connection.
  const std::vector<std::string> sent_beat = {"\"event\": \"sent\"", Recv(2325)};
  const int beats = box.Count(sent_beat);
  ASSERT_TRUE(box.WaitFor(sent_beat, beats + 1, 10000)) << box.Dump();
  const double beat_at = NumberAfter(box.Lines(sent_beat)[beats], "\"t\": ");
  std::this_thread::sleep_for(std::chrono::duration<double>(beat_at + 0.2 - MonotonicSeconds()));
  ASSERT_TRUE(SetPathToTheBox(true));
  const double down_at = MonotonicSeconds();
  std::this_thread::sleep_for(std::chrono::duration<double>(down_at + 0.5 - MonotonicSeconds()));
  if (c.how == How::kSigterm) {
    client.process().Signal(SIGTERM);
  } else {
    std::ofstream(trigger) << "go";
    const char* said =
        c.how == How::kDisconnect ? "window driver: pressed disconnect" : "window driver: closed the window";
    ASSERT_NE(std::string::npos, client.WaitOutput(said)) << client.Output();
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(down_at + 3.0 - MonotonicSeconds()));
  EXPECT_EQ(0, box.Count({kRecvEvent, Recv(2324)})) << box.Dump();
  ASSERT_TRUE(SetPathToTheBox(false));
  const double up_at = MonotonicSeconds();

  ASSERT_TRUE(box.WaitFor({kRecvEvent, Recv(2324)}, 1, 20000)) << box.Dump() << client.Output();
  EXPECT_TRUE(box.WaitFor({kDisconnectEvent}, 1, 20000)) << box.Dump();
  const double stop_after = NumberAfter(box.Lines({kRecvEvent, Recv(2324)})[0], "\"t\": ") - up_at;
  if (c.how != How::kDisconnect) {
    int exit_status = 0;
    ASSERT_TRUE(client.process().WaitExit(30000, &exit_status)) << "still running\n" << client.Output();
    EXPECT_TRUE(WIFEXITED(exit_status) && WEXITSTATUS(exit_status) == 0) << client.Output();
  } else {
    EXPECT_TRUE(client.process().Running()) << client.Output();
  }
  const double ended_after = MonotonicSeconds() - down_at;
  EXPECT_EQ(1, box.Count({kRecvEvent, Recv(2324)})) << box.Dump();
  std::printf("[ figures  ] %s: stop request %.0f ms after the path's return; %.0f ms from its loss to here\n",
              c.name, stop_after * 1000, ended_after * 1000);
}

class LinkDownRestartE2ETest : public window_lab::LabFixture<testing::TestWithParam<double>> {
 protected:
  void TearDown() override { SetPathBothWays(false); }
};

// The monotonic time of a box event line.
double At(const std::string& line) { return NumberAfter(line, "\"t\": "); }

// The path down for GetParam() seconds (0: it stays up) from half a second
// before the Disconnect, and the new start pressed at once, then again after
// each "No TV found!".
TEST_P(LinkDownRestartE2ETest, NoStopOfTheOldConnectionReachesTheBoxAfterTheNewStart) {
  const double outage = GetParam();
  SimBoxProcess box(std::string(kBoxIp) + ":11222", {"--one-projection"}, window_lab::Ns("box1"));
  ASSERT_TRUE(box.WaitReady()) << box.Dump();
  testing_temp::TempDir trigger_dir("kzp_link_restart_");
  ASSERT_TRUE(trigger_dir.ok());
  const std::string trigger = trigger_dir.Join("go");
  DrivenClient client(std::string("beamoradriver:") + window_lab::BoxCode(kBoxIp) + ";restart;" + trigger);
  ASSERT_TRUE(client.started());

  ASSERT_TRUE(box.WaitFor({kRecvEvent, Recv(2325)}, 1, 30000)) << box.Dump() << client.Output();
  std::string button, status;
  ASSERT_TRUE(client.WaitStartShown(&button, &status)) << client.Output();
  ASSERT_EQ("Disconnect", button) << client.Output();

  // Down both ways: neither the client's stop request nor the box's
  // heartbeats get through, and nothing is reset.
  if (outage > 0) {
    ASSERT_TRUE(SetPathBothWays(true));
  }
  const double down_at = MonotonicSeconds();
  std::this_thread::sleep_for(std::chrono::duration<double>(down_at + 0.5 - MonotonicSeconds()));
  std::ofstream(trigger) << "go";
  ASSERT_NE(std::string::npos, client.WaitOutput("window driver: pressed disconnect")) << client.Output();
  if (outage > 0) {
    std::this_thread::sleep_for(std::chrono::duration<double>(down_at + outage - MonotonicSeconds()));
    ASSERT_TRUE(SetPathBothWays(false));
  }
  const double up_at = outage > 0 ? MonotonicSeconds() : down_at;

  // The start that the box accepts once the path is back.
  const size_t shown =
      client.WaitOutput("button \"Disconnect\"", client.WaitOutput("window driver: restart press"), 30000);
  ASSERT_NE(std::string::npos, shown) << client.Output() << box.Dump();
  const std::vector<std::string> answer = {"\"event\": \"sent\"", Recv(2323)};
  ASSERT_TRUE(box.WaitFor(answer, 2, 10000)) << box.Dump();
  // The accept of the start that projects is the box's last: a start the
  // window gave up on ("No TV found!") may have reached the box just as the
  // path came back, and been accepted, then stopped by the window's cancel,
  // before the start pressed next. The box may log that last accept only
  // after the window shows it, so the accept is read again once ten
  // seconds have passed after the one read, until it stays the same (the
  // driver presses Start three times at most).
  std::string accept = box.Lines(answer).back();
  bool settled = false;
  for (int read = 0; read < 4 && !settled; ++read) {
    std::this_thread::sleep_for(std::chrono::duration<double>(At(accept) + 10.0 - MonotonicSeconds()));
    const std::string last = box.Lines(answer).back();
    settled = last == accept;
    accept = last;
  }
  ASSERT_TRUE(settled) << "the box still accepts new starts\n" << box.Dump() << client.Output();
  const double accept_at = At(accept);
  const std::string conn = "\"conn\": " + std::to_string(SimBoxProcess::Field(accept, "conn")) + ",";

  // Ten seconds after the accept the new projection still runs: no stop
  // request came after the accept, the box did not end its projection after
  // it, the client's heartbeats still come on the new connection, and the
  // window never left the projection.
  // In the order the box saw them.
  const std::vector<std::string> events = box.Lines({"\"event\": "});
  const auto accepted = std::find(events.begin(), events.end(), accept);
  ASSERT_NE(events.end(), accepted) << box.Dump();
  const std::vector<std::string> stops = box.Lines({kRecvEvent, Recv(2324)});
  const int late = static_cast<int>(std::count_if(accepted, events.end(), [](const std::string& e) {
    return e.find(kRecvEvent) != std::string::npos && e.find(Recv(2324)) != std::string::npos;
  }));
  EXPECT_EQ(0, late) << box.Dump() << client.Output();
  // With the path fine the stop request arrives, as ever, before the start.
  if (outage == 0) {
    EXPECT_EQ(1u, stops.size()) << box.Dump() << client.Output();
  }
  const int ended_late = static_cast<int>(std::count_if(accepted, events.end(), [](const std::string& e) {
    return e.find("\"event\": \"projection_ended\"") != std::string::npos;
  }));
  EXPECT_EQ(0, ended_late) << box.Dump();
  EXPECT_EQ(0, box.Count({kDisconnectEvent, conn})) << box.Dump();
  const std::vector<std::string> beats = box.Lines({kRecvEvent, Recv(2325), conn});
  ASSERT_FALSE(beats.empty()) << box.Dump();
  EXPECT_GT(At(beats.back()), accept_at + 7.0) << box.Dump();
  EXPECT_EQ(std::string::npos, client.Output().find("window driver: now button", shown)) << client.Output();

  int presses = 0;
  const std::string said = client.Output();
  for (size_t at = said.find("window driver: restart press"); at != std::string::npos;
       at = said.find("window driver: restart press", at + 1)) {
    ++presses;
  }
  // How the old connection's socket ended (the client's native log).
  const char* ended =
      said.find("reset, a new connection to its peer starts") != std::string::npos ? "reset at the new connect" : "drained";
  std::printf("[ figures  ] path down %.0f s: %d start press(es), accepted %.0f ms after the Disconnect (%.0f ms after "
              "the path's return), %zu stop request(s) at the box, %d after the accept; old socket %s\n",
              outage, presses, (accept_at - down_at - 0.5) * 1000, outage > 0 ? (accept_at - up_at) * 1000 : 0.0,
              stops.size(), late, ended);
}

INSTANTIATE_TEST_SUITE_P(PathDownBothWays, LinkDownRestartE2ETest, testing::Values(0.0, 4.0, 5.0, 6.0),
                         [](const testing::TestParamInfo<double>& info) {
                           return info.param > 0 ? std::to_string(static_cast<int>(info.param)) + "s" : "PathUp";
                         });

INSTANTIATE_TEST_SUITE_P(PathDown3s, LinkDownE2ETest,
                         testing::Values(LinkCase{How::kDisconnect, "Disconnect"},
                                         LinkCase{How::kCloseWindow, "CloseTheWindow"},
                                         LinkCase{How::kSigterm, "Sigterm"}),
                         CaseName);

}  // namespace
