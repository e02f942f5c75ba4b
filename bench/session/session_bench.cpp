// Time from startProjection to the box receiving the start request, to
// onAcceptProjection, and to the first access unit the box's independent
// receiver completes (the first frame is a key frame, so it is decodable),
// at 1080p on a private Xvfb screen with the simulated box on loopback.
//
//   bench_session [runs]
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <regex>
#include <string>
#include <vector>

#include "kzpc/kzpc_utils/verf_code.h"
#include "kzpc/session/ds/p2p_ds_client_session_proxy.h"
#include "testing/sim_box/sim_box_process.h"
#include "testing/xvfb/xvfb_process.h"

namespace {

// Each run starts a simulated box on its own loopback address, projects to it through a new
// session proxy and collects three intervals, whose medians are printed at the end. Some times are
// taken here and others are read from the box's event lines, then subtracted from one another, so
// both processes have to stamp on the same monotonic clock.
double NowS() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// The time is atomic so the session may report from another thread while main reads it. It stays 0
// until the box accepts.
struct Callback : IP2PDsClientSessionCb {
  std::atomic<double> accepted{0};
  void onAcceptProjection() override { accepted = NowS(); }
  void onRejectProjection(int) override {}
  void onPeerBusy() override {}
  void onStopProjection() override {}
  void onNoStreamProjectionCommandResponse(ProjectionCommand) override {}
};

// Takes the first "t" value in an event line, in seconds, or -1 if there is none.
double EventTime(const std::string& line) {
  std::smatch m;
  return std::regex_search(line, m, std::regex("\"t\": ([0-9.]+)")) ? std::stod(m[1]) : -1;
}

// A missing field gives -1, so the test for more than zero access units treats it like none.
int Field(const std::string& line, const std::string& name) {
  std::smatch m;
  return std::regex_search(line, m, std::regex("\"" + name + "\": ([0-9]+)")) ? std::stoi(m[1]) : -1;
}

// Sorts its own copy. An even count gives the upper middle value: four entries pick index 2, the
// third.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? atoi(argv[1]) : 5;
  XvfbProcess xvfb("1920x1080x24");
  if (!xvfb.ok()) return 1;
  // Has to precede the proxy so that it finds the private screen and not the user's.
  setenv("DISPLAY", xvfb.display().c_str(), 1);
  std::vector<double> to_request, to_accept, to_frame;
  for (int run = 0; run < runs; ++run) {
    // The process id and run number vary the address: pid 1234 in the first run gives
    // 127.250.234.1.
    std::string ip = "127.250." + std::to_string(getpid() % 250) + "." + std::to_string(run + 1);
    SimBoxProcess box(ip + ":11222", {"--media", "--version", "1.0.9.20160101"});
    if (!box.WaitReady()) return 1;
    Callback callback;
    P2PDsClientSessionOptions options;
    options.local_ip = [] { return std::string("127.9.9.9"); };
    P2PDsClientSessionProxy proxy(&callback, options);
    proxy.init();
    P2PDsClientSettings settings;
    settings.link_num = 1;
    char code[6];
    // The address reaches the proxy only as this code, which is derived from it.
    kzpc_utils::get_verf_code_from_ip(ip.c_str(), code);
    settings.verf_code[0] = code;
    double start = NowS();
    proxy.startProjection(settings);
    box.WaitFor({"\"event\": \"recv\"", "\"type\": 2322"});
    double first_unit = 0;
    // Asks for statistics about every 5 ms, up to 500 times. The time kept is that of the first
    // stats line showing a unit, so it can trail the real completion by about one round.
    for (int i = 0; i < 500 && first_unit == 0; ++i) {
      if (!box.Command("stats")) break;
      usleep(5000);
      for (const std::string& line : box.Lines({"\"event\": \"stats\""})) {
        if (Field(line, "access_units") > 0) {
          first_unit = EventTime(line);
          break;
        }
      }
    }
    to_request.push_back(EventTime(box.Lines({"\"event\": \"recv\"", "\"type\": 2322"})[0]) - start);
    to_accept.push_back(callback.accepted - start);
    to_frame.push_back(first_unit - callback.accepted);
    proxy.stopProjection();
    proxy.terminate();
  }
  printf("runs %d, median: start->box request %.1f ms, start->accept %.1f ms, accept->first access unit %.1f ms\n",
         runs, Median(to_request) * 1000, Median(to_accept) * 1000, Median(to_frame) * 1000);
  return 0;
}
