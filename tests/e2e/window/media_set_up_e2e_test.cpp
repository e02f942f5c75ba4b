// A new user's first document projection, against the simulated box and the
// document-service stand-ins, with an empty cache folder: the web engine's
// media back end has no plugin registry yet and builds it, from every
// installed plugin, on this machine's disk and on one where each plugin
// loads 20 ms late (`testing/slow_plugins` preloaded, as a cold disk). The
// window's thread answers a 10 ms timer throughout, from the switch to
// Document to the viewer page's video playing (the document driver's
// longest pause, window_driver_plugin.cpp), the registry is there
// afterwards and SIGTERM ends the client with status 0. And a quit while
// the set-up still runs ends the client as any quit does, a new user's
// registry build or a returning user's plugin loads.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "testing/sim_box/sim_box_process.h"
#include "testing/temp_dir/temp_dir.h"
#include "tests/e2e/window/doc_services_lab.h"
#include "tests/e2e/window/window_lab.h"

namespace {

using window_lab::BoxCode;
using window_lab::DocServicesFixture;
using window_lab::DrivenClient;
using window_lab::kBoxIp;
using window_lab::WaitStatus;

// The registry files in a cache folder.
std::vector<std::string> Registries(const std::string& cache) {
  return testing_temp::NamesStartingWith(cache + "/gstreamer-1.0", "registry.");
}

struct DiskCase {
  const char* name;
  int plugin_delay_ms;  // 0: this machine's disk as it is
};

class MediaSetUpE2ETest : public DocServicesFixture<testing::TestWithParam<DiskCase>> {
 protected:
  // The client's environment: the stand-ins, an empty cache folder of the
  // case's own and, for a slow disk, the plugins' delay.
  std::vector<std::string> ClientEnv(int plugin_delay_ms) const {
    std::vector<std::string> env = Env();
    env.push_back("XDG_CACHE_HOME=" + cache_.path());
    if (plugin_delay_ms > 0) {
      env.push_back("LD_PRELOAD=" KZP_SLOW_PLUGINS_PRELOAD);
      env.push_back("KZP_PLUGIN_DELAY_MS=" + std::to_string(plugin_delay_ms));
    }
    return env;
  }

  testing_temp::TempDir cache_{"kzp_media_cache_"};
};

TEST_P(MediaSetUpE2ETest, FirstDocumentProjectionKeepsTheWindowAnsweringAndItsVideoPlays) {
  const DiskCase& c = GetParam();
  ASSERT_TRUE(cache_.ok());
  ASSERT_TRUE(docs_.ok());
  // Two seconds of VP8 in WebM, which the back end's installed plugins play.
  const std::string movie = docs_.Join("movie.webm");
  const std::string make = "/usr/bin/ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i "
                           "testsrc2=size=320x240:rate=25 -t 2 -c:v libvpx -b:v 500k '" + movie + "'";
  ASSERT_EQ(0, system(make.c_str()));
  ASSERT_NE(std::string::npos, services_->Command("mode viewer video:" + movie).find("ok"));
  SimBoxProcess box(std::string(kBoxIp) + ":11222", {}, window_lab::Ns("box1"));
  ASSERT_TRUE(box.WaitReady()) << box.Dump();
  const std::string doc = Document(200000);

  DrivenClient client("beamoradocdriver:start;" + doc + ";" + BoxCode(kBoxIp), ClientEnv(c.plugin_delay_ms));
  ASSERT_TRUE(client.started());
  std::string status;
  ASSERT_TRUE(WaitStatus(&client, "the start", &status)) << client.Output();
  EXPECT_EQ("", status) << client.Output();  // projecting

  // The page's video plays (or fails) once the back end is set up: minutes
  // at most on a slow disk of a busy machine.
  const std::string mark = "window driver: document title \"vdx video ";
  const size_t at = client.WaitOutput(mark, 0, 300000);
  ASSERT_NE(std::string::npos, at) << client.Output();
  const size_t eol = client.WaitOutput("\n", at);
  ASSERT_NE(std::string::npos, eol) << client.Output();
  const std::string line = client.Output().substr(at, eol - at);
  EXPECT_NE(std::string::npos, line.find("\"vdx video playing\"")) << line;
  const std::string pause_mark = "longest pause ";
  const size_t pause_at = line.find(pause_mark);
  ASSERT_NE(std::string::npos, pause_at) << line;
  const long longest_pause_ms = std::atol(line.c_str() + pause_at + pause_mark.size());
  std::printf("%s: from the switch to Document to the video playing: longest pause %ld ms\n", c.name,
              longest_pause_ms);
  EXPECT_LT(longest_pause_ms, 1000) << client.Output();
  EXPECT_FALSE(Registries(cache_.path()).empty()) << "no registry under " << cache_.path();

  int exit_status = 0;
  ASSERT_TRUE(client.process().SignalUntilExit(SIGTERM, 30000, &exit_status)) << client.Output();
  EXPECT_TRUE(WIFEXITED(exit_status) && WEXITSTATUS(exit_status) == 0) << exit_status << "\n" << client.Output();
}

INSTANTIATE_TEST_SUITE_P(Disks, MediaSetUpE2ETest,
                         testing::Values(DiskCase{"ThisDisk", 0}, DiskCase{"SlowPlugins", 20}),
                         [](const testing::TestParamInfo<DiskCase>& info) { return std::string(info.param.name); });

// SIGTERM while the set-up runs (each plugin 100 ms late: half a minute
// for the registry), after the user chose Document and a document: the
// client ends as any quit ends it, well within the quit's own bound of 5 s,
// with status 0; nothing waits for the set-up.
class MediaSetUpQuitE2ETest : public MediaSetUpE2ETest {};

TEST_F(MediaSetUpQuitE2ETest, QuitDuringTheSetUpEndsTheClient) {
  ASSERT_TRUE(cache_.ok());
  ASSERT_TRUE(docs_.ok());
  const std::string doc = Document(200000);
  DrivenClient client("beamoradocdriver:choose;" + doc, ClientEnv(100));
  ASSERT_TRUE(client.started());
  std::string status;
  ASSERT_TRUE(WaitStatus(&client, "the choice", &status)) << client.Output();
  EXPECT_EQ("Document transfer success", status) << client.Output();
  ASSERT_TRUE(Registries(cache_.path()).empty()) << "the set-up had already ended: nothing shown";

  const auto signalled = std::chrono::steady_clock::now();
  int exit_status = 0;
  ASSERT_TRUE(client.process().SignalUntilExit(SIGTERM, 30000, &exit_status)) << client.Output();
  const auto quit_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled).count();
  std::printf("quit during the media set-up: ended %lld ms after SIGTERM\n", static_cast<long long>(quit_ms));
  EXPECT_TRUE(WIFEXITED(exit_status) && WEXITSTATUS(exit_status) == 0) << exit_status << "\n" << client.Output();
  EXPECT_LT(quit_ms, 10000) << client.Output();
}

// A returning user (the back end's registry already built, for the same
// home folder: some plugins' registry entries depend on it) switches to
// Document, chooses a document and quits at once, by the window's close
// or by SIGTERM, while the set-up still loads the player's plugins (each
// 300 ms late). The process's exit is slow after GObject's finaliser (500 ms,
// `testing/slow_finalisers`): a plugin loaded by then would set GObject up a
// second time, and the client would abort ("cannot register existing
// fundamental type"). Each quit ends the client with status 0.
struct QuitCase {
  const char* name;
  const char* action;  // the document driver's
  bool sigterm;        // else the driver closes the window
};

class MediaSetUpExitE2ETest : public DocServicesFixture<testing::TestWithParam<QuitCase>> {
 protected:
  static constexpr int kRuns = 3;
  testing_temp::TempDir cache_{"kzp_media_cache_"};
  testing_temp::TempDir home_{"kzp_media_home_"};
};

TEST_P(MediaSetUpExitE2ETest, AQuitWhileThePluginsLoadEndsTheClientWithStatusZero) {
  const QuitCase& c = GetParam();
  ASSERT_TRUE(cache_.ok());
  ASSERT_TRUE(home_.ok());
  ASSERT_TRUE(docs_.ok());
  const std::string build = "HOME='" + home_.path() + "' XDG_CACHE_HOME='" + cache_.path() +
                            "' /usr/bin/gst-inspect-1.0 playbin >/dev/null 2>&1";
  ASSERT_EQ(0, system(build.c_str()));
  ASSERT_FALSE(Registries(cache_.path()).empty()) << "no registry under " << cache_.path();
  const std::string doc = Document(200000);
  std::vector<std::string> env = Env();
  env.push_back("HOME=" + home_.path());
  env.push_back("XDG_CACHE_HOME=" + cache_.path());
  env.push_back("LD_PRELOAD=" KZP_SLOW_PLUGINS_PRELOAD);
  env.push_back("KZP_PLUGIN_DELAY_MS=300");
  env.push_back("LD_AUDIT=" KZP_SLOW_FINALISERS_AUDIT);
  env.push_back("KZP_SLOW_FINALISER=libgobject-2.0.so");
  env.push_back("KZP_FINALISER_DELAY_MS=500");

  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    DrivenClient client(std::string("beamoradocdriver:") + c.action + ";" + doc, env);
    ASSERT_TRUE(client.started());
    std::string status;
    ASSERT_TRUE(WaitStatus(&client, "the choice", &status)) << client.Output();
    EXPECT_EQ("Document transfer success", status) << client.Output();
    if (c.sigterm) client.process().Signal(SIGTERM);
    int exit_status = 0;
    ASSERT_TRUE(client.process().WaitExit(30000, &exit_status)) << client.Output();
    EXPECT_TRUE(WIFEXITED(exit_status) && WEXITSTATUS(exit_status) == 0)
        << (WIFSIGNALED(exit_status) ? "ended by signal " + std::to_string(WTERMSIG(exit_status))
                                     : "status " + std::to_string(WEXITSTATUS(exit_status)))
        << "\n" << client.Output();
    EXPECT_EQ(std::string::npos, client.AppLog().find("media set-up ended"))
        << "the set-up had ended before the quit: the run shows nothing";
  }
}

INSTANTIATE_TEST_SUITE_P(Quits, MediaSetUpExitE2ETest,
                         testing::Values(QuitCase{"CloseTheWindow", "chooseclose", false},
                                         QuitCase{"Sigterm", "choose", true}),
                         [](const testing::TestParamInfo<QuitCase>& info) { return std::string(info.param.name); });

}  // namespace
