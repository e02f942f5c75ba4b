// The real client against document services made hostile, and its exit with
// a message box still open. The client runs on a private Xvfb screen in the
// client namespace of a private network-namespace lab (window_lab.h), the
// document-service stand-ins (tools/doc_services) on that namespace's own
// loopback; this folder's driver plugin switches the window to Document,
// picks the document in the file dialog and, where a case says so, starts a
// document projection (window_driver_plugin.cpp).
//
// Each case expects the window's own message (none once a document
// projects), the client alive and answering afterwards, and, for answers that
// never end, that the client closed the connection long before the
// stand-in's cut (64 MiB sent beyond what the kernels may hold of the
// connection): it stopped reading at its bound. The driver's longest pause of
// the UI thread and the client's peak memory are printed, not checked.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/no_stream_projection_dialog/no_stream_projection_dialog.h"
#include "kzpc/kzpc_utils/verf_code.h"
#include "testing/doc_services/doc_services_process.h"
#include "testing/sim_box/sim_box_process.h"
#include "tests/e2e/window/doc_services_lab.h"
#include "tests/e2e/window/window_lab.h"

namespace {

using window_lab::DocServicesFixture;
using window_lab::DrivenClient;
using window_lab::JsonField;
using window_lab::kBoxIp;
using window_lab::kSecondBoxIp;
using window_lab::BoxCode;
using window_lab::HistoryCodes;
using window_lab::HistoryLeftovers;
using window_lab::MonotonicSeconds;
using window_lab::WaitStatus;

struct HostileCase {
  const char* name;
  const char* endpoint;  // the stand-in endpoint made hostile
  const char* mode;
  const char* action;     // "choose" or "start"
  const char* expected;   // the status after the action
  bool cut;               // an answer the stand-in cuts: the client must have closed first
  const char* cut_endpoint = nullptr;  // the cut answer's endpoint, when not `endpoint`
};

std::string CaseName(const testing::TestParamInfo<HostileCase>& info) { return info.param.name; }

class HostileServicesE2ETest : public DocServicesFixture<testing::TestWithParam<HostileCase>> {};

// The largest peak memory the driver told while the UI thread answered, in kB.
long PeakMemoryKb(const std::string& out);

// A packed answer that unpacks to 2 GiB leaves the client far below that:
// it holds the answers' bound (4 MiB) at most, on top of the few hundred MB
// the client itself takes.
const long kPackedBombPeakKb = 512 << 10;

// The UI thread answers: a new "alive" line of the driver within 30 s.
// `line` gets it.
bool Answers(DrivenClient* client, std::string* line) {
  const std::string alive = "window driver: alive";
  size_t last = 0;
  const std::string out = client->Output();
  for (size_t at = out.find(alive); at != std::string::npos; at = out.find(alive, at + 1)) last = at + 1;
  const size_t at = client->WaitOutput(alive, last, 30000);
  if (at == std::string::npos) return false;
  const size_t eol = client->WaitOutput("\n", at, 30000);
  *line = client->Output().substr(at, eol == std::string::npos ? std::string::npos : eol - at);
  return true;
}

void PrintPauses(const std::string& name, DrivenClient* client) {
  const std::string out = client->Output();
  const std::string mark = "window driver: longest pause ";
  for (size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at + 1)) {
    std::printf("%s: %s\n", name.c_str(), out.substr(at + 15, out.find('\n', at) - at - 15).c_str());
  }
}

TEST_P(HostileServicesE2ETest, DocumentEndsInItsMessageAndTheClientGoesOn) {
  const HostileCase& c = GetParam();
  SimBoxProcess box(std::string(kBoxIp) + ":11222", {}, window_lab::Ns("box1"));
  ASSERT_TRUE(box.WaitReady()) << box.Dump();
  char code[6] = {0};
  ASSERT_EQ(0, kzpc_utils::get_verf_code_from_ip(kBoxIp, code));
  ASSERT_TRUE(docs_.ok());
  const std::string doc = Document(std::string(c.mode) == "slow" ? 14 << 20 : 200000);
  ASSERT_NE(std::string::npos, services_->Command(std::string("mode ") + c.endpoint + " " + c.mode).find("ok"));
  DrivenClient client("beamoradocdriver:" + std::string(c.action) + ";" + doc + ";" + code, Env());
  ASSERT_TRUE(client.started());

  if (std::string(c.mode) == "slow") {
    // The document shrinks to 100 kB while the stand-in reads its upload.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::atoi(JsonField(Stats(), "upload_received").c_str()) < (2 << 20) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(0, truncate(doc.c_str(), 100000)) << client.Output();
  }

  std::string status;
  ASSERT_TRUE(WaitStatus(&client, std::string(c.action) == "start" ? "the start" : "the choice", &status))
      << client.Output();
  EXPECT_EQ(c.expected, status) << client.Output();
  if (c.cut) {
    const std::string cut = CutAnswer(c.cut_endpoint != nullptr ? c.cut_endpoint : c.endpoint);
    ASSERT_FALSE(cut.empty()) << Stats();
    EXPECT_EQ("true", JsonField(cut, "client_closed")) << cut;
    // What the client read: what was sent less what the kernels may hold.
    EXPECT_LT(std::atof(JsonField(cut, "sent").c_str()) - std::atof(JsonField(cut, "kernel_buffers").c_str()),
              48.0 * (1 << 20))
        << cut;
    std::printf("%s: the stand-in's answer: %s\n", c.name, cut.c_str());
  }
  EXPECT_TRUE(client.process().Running()) << client.Output();
  std::string alive;
  EXPECT_TRUE(Answers(&client, &alive)) << client.Output();
  if (std::string(c.mode).find(":bomb") != std::string::npos) {
    EXPECT_LT(PeakMemoryKb(client.Output()), kPackedBombPeakKb) << client.Output();
  }
  PrintPauses(c.name, &client);
  std::printf("%s: at the end: %s\n", c.name, alive.c_str());

  int exit_status = 0;
  ASSERT_TRUE(client.process().SignalUntilExit(SIGTERM, 30000, &exit_status)) << client.Output();
  EXPECT_TRUE(WIFEXITED(exit_status) && WEXITSTATUS(exit_status) == 0) << exit_status << "\n" << client.Output();
}

INSTANTIATE_TEST_SUITE_P(
    DocumentServices, HostileServicesE2ETest,
    testing::Values(
        HostileCase{"TruncatedDuringUpload", "file", "slow", "choose", "Document transfer failed", false},
        HostileCase{"EndlessToken", "token", "endless", "choose", "Document transfer failed", true},
        HostileCase{"EndlessUploadAnswer", "file", "endless", "choose", "Document transfer failed", true},
        HostileCase{"HugeToken", "token", "huge", "choose", "Document transfer failed", true},
        // Packed answers the client unpacks itself: 2 MB that unpack to 2 GiB
        // fail at the answers' bound, whatever the packing and framing; a
        // whole packed answer is taken, one cut at half fails.
        HostileCase{"PackedTokenBomb", "token", "packed:gzip:length:bomb", "choose", "Document transfer failed", false},
        HostileCase{"PackedUploadAnswerBomb", "file", "packed:zlib:chunked:bomb", "choose", "Document transfer failed",
                    false},
        HostileCase{"PackedViewTokensBomb", "preview", "packed:deflate:close:bomb", "start", "Document transfer failed",
                    false},
        HostileCase{"PackedViewTokensCut", "preview", "packed:gzip:close:cut", "start", "Document transfer failed",
                    false},
        HostileCase{"PackedToken", "token", "packed:deflate:chunked", "start", "", false},
        HostileCase{"PackedFileId", "file", "packed:gzip:close:notrailer", "start", "", false},
        HostileCase{"PackedViewTokens", "preview", "packed:zlib", "start", "", false},
        // Within the answers' bound (4 MiB), longer than a token or id is taken.
        HostileCase{"LargeToken", "token", "long:4000000", "choose", "Document transfer failed", false},
        HostileCase{"LargeFileId", "file", "long:4000000", "choose", "Document transfer failed", false},
        HostileCase{"EndlessViewTokens", "preview", "endless", "start", "Document transfer failed", true},
        HostileCase{"HugeViewerLink", "preview", "huge", "start", "Document transfer failed", false},
        HostileCase{"LargeViewerLink", "preview", "long:4000000", "start", "Document transfer failed", false},
        // A box takes a link of at most 499 bytes: a longer one is refused, not cut.
        HostileCase{"LongBoxViewerLink", "preview", "longbox", "start", "Document transfer failed", false},
        // Empty view tokens name no view: too few links, as with none.
        HostileCase{"EmptyViewTokens", "preview", "empty", "start", "Document transfer failed", false},
        // Long as real signed tokens are: the document projects.
        HostileCase{"LongToken", "token", "long", "start", "", false},
        HostileCase{"LongFileId", "file", "long", "start", "", false},
        HostileCase{"LongViewerLink", "preview", "long", "start", "", false},
        // The box accepts: the document window shows the endless page.
        HostileCase{"EndlessViewerPage", "viewer", "endless", "start", "", true},
        HostileCase{"EndlessGzipViewerPage", "viewer", "endlessgzip", "start", "", true},
        // The page's picture and script read video without end: not the
        // media player, so cut as any reply.
        HostileCase{"MediaViewerPage", "viewer", "media", "start", "", true, "asset endless.webm"}),
    CaseName);

// Viewer pages that misbehave in the client's own window, as the stand-in's
// viewer serves them (tools/doc_services): the box accepts the document.
class ViewerPageE2ETest : public DocServicesFixture<testing::Test> {
 protected:
  // Starts the client on a document projection to the box with the viewer in
  // `mode`; true once the box has accepted and the heartbeats come.
  bool StartProjecting(const std::string& mode) {
    box_.reset(new SimBoxProcess(std::string(kBoxIp) + ":11222", {}, window_lab::Ns("box1")));
    char code[6] = {0};
    if (!box_->WaitReady() || kzpc_utils::get_verf_code_from_ip(kBoxIp, code) != 0 || !docs_.ok()) return false;
    if (services_->Command("mode viewer " + mode).find("ok") == std::string::npos) return false;
    client_.reset(new DrivenClient("beamoradocdriver:start;" + Document(200000) + ";" + code, Env()));
    return client_->started() && box_->WaitFor({window_lab::kRecvEvent, window_lab::Recv(2326)}, 1, 60000) &&
           box_->WaitFor({window_lab::kRecvEvent, window_lab::Recv(2325)}, 1, 30000);
  }
  // The stand-in has been asked for `asset` (60 s at most); its request's
  // record, or empty.
  std::string AssetRequest(const std::string& asset) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      const std::string stats = Stats();
      const size_t at = stats.find("{\"asset\": \"" + asset + "\"");
      if (at != std::string::npos) return stats.substr(at, stats.find('}', at) - at + 1);
      if (std::chrono::steady_clock::now() >= deadline) return "";
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  // SIGTERM, again and again, ends the client with status 0, and the box got
  // exactly one stop request.
  void QuitAndCheck() {
    const auto signalled = std::chrono::steady_clock::now();
    int status = 0;
    ASSERT_TRUE(client_->process().SignalUntilExit(SIGTERM, 30000, &status)) << "still running\n"
                                                                             << client_->Output();
    std::printf("the client ended %lld ms after the first SIGTERM\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - signalled)
                                           .count()));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << client_->Output();
    EXPECT_TRUE(box_->WaitFor({window_lab::kRecvEvent, window_lab::Recv(2324)}, 1, 5000)) << box_->Dump();
    EXPECT_TRUE(box_->WaitFor({window_lab::kDisconnectEvent}, 1, 5000)) << box_->Dump();
    EXPECT_EQ(1, box_->Count({window_lab::kRecvEvent, window_lab::Recv(2324)})) << box_->Dump();
  }

  std::unique_ptr<SimBoxProcess> box_;
  std::unique_ptr<DrivenClient> client_;
};

// A page whose script holds the UI thread (it never returns, or it opens
// alert() or prompt() boxes one after another) does not keep the client from
// quitting.
class HeldUiThreadE2ETest : public ViewerPageE2ETest, public testing::WithParamInterface<const char*> {};

TEST_P(HeldUiThreadE2ETest, QuitSignalStillEndsTheClientAndStopsTheBox) {
  ASSERT_TRUE(StartProjecting(GetParam())) << (box_ ? box_->Dump() : "") << (client_ ? client_->Output() : "");
  // The page's script asked for its mark and is now looping.
  ASSERT_FALSE(AssetRequest(std::string("mark-") + GetParam()).empty()) << Stats();
  EXPECT_EQ(0, box_->Count({window_lab::kRecvEvent, window_lab::Recv(2324)})) << box_->Dump();
  QuitAndCheck();
}

INSTANTIATE_TEST_SUITE_P(ViewerPages, HeldUiThreadE2ETest, testing::Values("loop", "alerts", "prompts"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           const std::string mode = info.param;
                           return mode == "loop" ? "ScriptNeverReturns"
                                                 : mode == "alerts" ? "AlertAfterAlert" : "PromptAfterPrompt";
                         });

// How long a held page keeps the window's thread after its mark: longer than
// any case's time after the signal plus the test's look at the mark.
constexpr double kPageHoldSeconds = 5.0;
const char kPageHoldMode[] = "hold:5";

// A quit never costs the code the box accepted, whatever the window's thread
// is doing when the signal comes: a page holds it until this long after the
// first SIGTERM (the window's own quit then meets the quit's deadline, 3 s
// after the signal, on either side of it), or for ever (the deadline ends the
// client). The history holds the code, nothing of a history write is left
// beside it, the box is told to stop once and the exit status is 0.
class QuitKeepsTheCodeE2ETest : public ViewerPageE2ETest, public testing::WithParamInterface<int> {};

TEST_P(QuitKeepsTheCodeE2ETest, HistoryHoldsTheAcceptedCode) {
  const int free_after_ms = GetParam();  // 0: for ever
  const std::string mode = free_after_ms == 0 ? "loop" : kPageHoldMode;
  ASSERT_TRUE(StartProjecting(mode)) << (box_ ? box_->Dump() : "") << (client_ ? client_->Output() : "");
  // The page's script asked for its mark and now holds the window's thread.
  const std::string mark = free_after_ms == 0 ? "mark-loop" : "mark-hold";
  ASSERT_FALSE(AssetRequest(mark).empty()) << Stats();
  if (free_after_ms > 0) {
    const std::string stats = Stats();
    const double mark_at = std::atof(JsonField(stats, mark, stats.find("\"mark_times\"")).c_str());
    ASSERT_GT(mark_at, 0.0) << stats;
    const double free_at = mark_at + kPageHoldSeconds;
    const double signal_at = free_at - free_after_ms / 1000.0;
    const double now = MonotonicSeconds();
    if (signal_at > now) std::this_thread::sleep_for(std::chrono::duration<double>(signal_at - now));
    // A busy machine may have shown the mark late: the figure says how it went.
    std::printf("the page frees the window's thread %.0f ms after the first SIGTERM\n",
                (free_at - MonotonicSeconds()) * 1000);
  }
  QuitAndCheck();
  EXPECT_EQ(std::vector<std::string>{BoxCode(kBoxIp)}, HistoryCodes(client_->Shared())) << client_->AppLog();
  EXPECT_EQ("", HistoryLeftovers(client_->Shared()));
}

INSTANTIATE_TEST_SUITE_P(ViewerPages, QuitKeepsTheCodeE2ETest, testing::Values(2500, 2800, 2950, 3000, 3200, 3500, 0),
                         [](const testing::TestParamInfo<int>& info) {
                           return info.param == 0 ? std::string("HeldForEver")
                                                  : "Held" + std::to_string(info.param) + "msAfterTheSignal";
                         });

// Two clients of one user sharing the history quit at once, as at logout
// (SIGTERM to both back to back), each projecting to a box of its own: the
// history keeps both codes, each box is told to stop once, both end with 0.
class TwoClientsQuitE2ETest : public window_lab::LabFixture<testing::Test> {};

TEST_F(TwoClientsQuitE2ETest, BothCodesStay) {
  const char* const ips[2] = {kBoxIp, kSecondBoxIp};
  const char* const roles[2] = {"box1", "box2"};
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    testing_temp::TempDir shared("kzp_window_shared_");
    ASSERT_TRUE(shared.ok());
    std::unique_ptr<SimBoxProcess> boxes[2];
    std::unique_ptr<DrivenClient> clients[2];
    for (int i = 0; i < 2; ++i) {
      boxes[i].reset(new SimBoxProcess(std::string(ips[i]) + ":11222", {}, window_lab::Ns(roles[i])));
      ASSERT_TRUE(boxes[i]->WaitReady()) << boxes[i]->Dump();
      clients[i].reset(new DrivenClient("beamoradriver:" + BoxCode(ips[i]), {"BEAMORA_SHARED_DIR=" + shared.path()}));
      ASSERT_TRUE(clients[i]->started());
    }
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(boxes[i]->WaitFor({window_lab::kRecvEvent, window_lab::Recv(2325)}, 1, 60000))
          << boxes[i]->Dump() << clients[i]->Output();
    }
    clients[0]->process().Signal(SIGTERM);
    clients[1]->process().Signal(SIGTERM);
    for (int i = 0; i < 2; ++i) {
      int status = 0;
      ASSERT_TRUE(clients[i]->process().SignalUntilExit(SIGTERM, 30000, &status)) << clients[i]->Output();
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << clients[i]->Output();
      EXPECT_TRUE(boxes[i]->WaitFor({window_lab::kRecvEvent, window_lab::Recv(2324)}, 1, 5000)) << boxes[i]->Dump();
      EXPECT_EQ(1, boxes[i]->Count({window_lab::kRecvEvent, window_lab::Recv(2324)})) << boxes[i]->Dump();
    }
    std::vector<std::string> want = {BoxCode(ips[0]), BoxCode(ips[1])};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(want, HistoryCodes(shared.path()));
    EXPECT_EQ("", HistoryLeftovers(shared.path()));
  }
}

// What the machine can still give, in kB (MemAvailable); 0 when unknown.
long AvailableMemoryKb() {
  std::ifstream meminfo("/proc/meminfo");
  std::string name;
  long kb = 0;
  while (meminfo >> name >> kb) {
    if (name == "MemAvailable:") return kb;
    meminfo.ignore(1 << 10, '\n');
  }
  return 0;
}

// The largest peak memory the driver told, in kB.
long PeakMemoryKb(const std::string& out) {
  long peak = 0;
  const std::string mark = "window driver: alive, peak memory ";
  for (size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at + 1)) {
    peak = std::max(peak, std::atol(out.c_str() + at + mark.size()));
  }
  return peak;
}

// A page that keeps allocating is replaced, as a failed load is, once the
// client's memory passes the window's bound (a page needs far less), and the
// client's memory never goes far past that bound; the projection goes on.
TEST_F(ViewerPageE2ETest, APageThatAllocatesWithoutEndIsStoppedAtTheBound) {
  const long bound_kb = static_cast<long>(NoStreamProjectionDialog::kMaxClientMemoryBytes >> 10);
  // What a page may add between two looks at the memory, and more.
  const long limit_kb = bound_kb + (512 << 10);
  // The page grows the client to the bound: a machine that cannot give that
  // much would end the client (or another process) before the window can.
  const long available_kb = AvailableMemoryKb();
  if (available_kb < limit_kb + (1 << 20)) {
    GTEST_SKIP() << "the machine has " << available_kb << " kB available, the case needs "
                 << limit_kb + (1 << 20) << " kB";
  }
  ASSERT_TRUE(StartProjecting("allocate")) << (box_ ? box_->Dump() : "") << (client_ ? client_->Output() : "");
  // The viewer page, then the blank page in its place (the window's empty
  // page before the viewer's counts for nothing).
  auto replaced = [this] {
    const std::string out = client_->Output();
    const size_t viewer = out.find("window driver: document page http://127.0.0.1:");
    return viewer != std::string::npos &&
           out.find("window driver: document page about:blank", viewer) != std::string::npos;
  };
  // A busy machine gives the page little time: 3 GiB may take minutes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(360);
  while (!replaced() && PeakMemoryKb(client_->Output()) <= limit_kb && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const long peak_kb = PeakMemoryKb(client_->Output());
  std::printf("peak memory %ld kB, bound %ld kB\n", peak_kb, bound_kb);
  ASSERT_TRUE(replaced()) << "peak memory " << peak_kb << " kB\n" << client_->Output();
  // Stopped near the bound, not long before (the unit test has its exact
  // figure; the kernel's counts of a process's pages are approximate).
  EXPECT_GT(peak_kb, bound_kb - (64 << 10)) << client_->Output();
  std::string alive;
  ASSERT_TRUE(Answers(client_.get(), &alive)) << client_->Output();
  EXPECT_LE(PeakMemoryKb(client_->Output()), limit_kb) << client_->Output();
  // The failed-load error of the window's log, with the page's path only.
  std::string log;
  const auto log_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (log.find("page memory too large: /viewDoc (") == std::string::npos &&
         std::chrono::steady_clock::now() < log_deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    log = client_->AppLog();
  }
  EXPECT_NE(std::string::npos, log.find("page memory too large: /viewDoc (")) << log;
  EXPECT_EQ(std::string::npos, log.find("viewToken"));
  // The projection goes on.
  EXPECT_TRUE(client_->process().Running());
  EXPECT_EQ(0, box_->Count({window_lab::kRecvEvent, window_lab::Recv(2324)})) << box_->Dump();
  QuitAndCheck();
}

// The page's picture and script from another origin are asked for with the
// page's origin only as Referer, never its address and view token; its own
// picture with the whole address.
TEST_F(ViewerPageE2ETest, AnotherOriginGetsThePagesOriginOnlyAsReferer) {
  ASSERT_TRUE(StartProjecting("crossorigin")) << (box_ ? box_->Dump() : "") << (client_ ? client_->Output() : "");
  const std::string origin = "\"" + services_->base_url() + "/\"";
  for (const char* asset : {"other.png", "other.js"}) {
    SCOPED_TRACE(asset);
    const std::string request = AssetRequest(asset);
    ASSERT_FALSE(request.empty()) << Stats();
    EXPECT_EQ(origin, JsonField(request, "referer")) << request;
  }
  const std::string own = AssetRequest("own.png");
  ASSERT_FALSE(own.empty()) << Stats();
  EXPECT_EQ(0u, JsonField(own, "referer").find("\"" + services_->base_url() + "/viewDoc?")) << own;
  EXPECT_NE(std::string::npos, JsonField(own, "referer").find("viewToken=")) << own;
  QuitAndCheck();
}

// A message box left open (as the update check leaves its notice) does not
// keep the client running once the main window is closed.
class CloseWithABoxOpenE2ETest : public window_lab::LabFixture<testing::Test> {};

TEST_F(CloseWithABoxOpenE2ETest, ExitsZero) {
  DrivenClient client("beamoradocdriver:updatebox");
  ASSERT_TRUE(client.started());
  ASSERT_NE(std::string::npos, client.WaitOutput("window driver: closed the window")) << client.Output();
  int exit_status = 0;
  ASSERT_TRUE(client.process().WaitExit(30000, &exit_status)) << "still running\n" << client.Output();
  EXPECT_TRUE(WIFEXITED(exit_status) && WEXITSTATUS(exit_status) == 0) << exit_status << "\n" << client.Output();
}

}  // namespace
