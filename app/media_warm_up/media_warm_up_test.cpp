#include "app/media_warm_up/media_warm_up.h"

#include <dlfcn.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/temp_dir/temp_dir.h"

namespace {

// Set by a child that exits for a case below: this program's finaliser then
// looks at the set-up.
std::atomic<bool> g_exiting{false};
// While set, the back end's plugin loads wait for the end of the process.
std::atomic<bool> g_hold_loads{false};
std::atomic<int> g_loads_held{0};

void Say(const char* text) {
  ssize_t ignored = write(STDERR_FILENO, text, strlen(text));
  (void)ignored;
}

}  // namespace

// Every load of a library of this process comes through here (this
// program's definition comes first); a plugin of the back end (a file under
// a "gstreamer-1.0" folder) waits while loads are held.
extern "C" void* dlopen(const char* file, int mode) {
  static const auto real = reinterpret_cast<void* (*)(const char*, int)>(dlsym(RTLD_NEXT, "dlopen"));
  if (file != nullptr && strstr(file, "/gstreamer-1.0/") != nullptr && g_hold_loads.load()) {
    g_loads_held.fetch_add(1);
    for (;;) pause();
  }
  return real(file, mode);
}

// This program's finaliser, the first that the exit of a child runs once it
// runs them at all: while the set-up has not ended, its thread may load a
// library under them.
__attribute__((destructor)) static void Finalising() {
  if (!g_exiting.load()) return;
  if (!MediaWarmUp::Done()) {
    Say("the finalisers run while the media set-up has not ended\n");
    _exit(98);
  }
  Say("the finalisers run\n");
}

namespace {

// Each case runs in a process of its own, with an empty cache folder: the
// back end builds its registry there, as for a new user.
class MediaWarmUpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cache_.ok());
    setenv("XDG_CACHE_HOME", cache_.path().c_str(), 1);
    unsetenv("GST_REGISTRY");
    unsetenv("GST_REGISTRY_1_0");
    static int argc = 1;
    static char name[] = "app_media_warm_up_test";
    static char* argv[] = {name, nullptr};
    app_.reset(new QCoreApplication(argc, argv));
  }

  // Runs the event loop until `done` holds (two minutes at most: a busy
  // machine's first registry takes seconds).
  static bool RunUntil(const std::function<bool()>& done) {
    QElapsedTimer since;
    since.start();
    while (!done()) {
      if (since.elapsed() > 120000) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
  }

  // The registry files in the cache folder.
  std::vector<std::string> Registries() const {
    return testing_temp::NamesStartingWith(cache_.Join("gstreamer-1.0"), "registry.");
  }

  testing_temp::TempDir cache_{"kzp_media_warm_up_"};
  std::unique_ptr<QCoreApplication> app_;
};

TEST_F(MediaWarmUpTest, SetsTheBackEndUpAndTellsTheUiThreadFromItsEventLoop) {
  QObject context;
  bool called = false;
  bool done_when_called = false;
  QThread* called_on = nullptr;
  MediaWarmUp::WhenDone(&context, [&] {
    called = true;
    done_when_called = MediaWarmUp::Done();
    called_on = QThread::currentThread();
  });
  EXPECT_FALSE(called);  // never inside the call
  ASSERT_TRUE(RunUntil([&] { return called; }));
  EXPECT_TRUE(done_when_called);
  EXPECT_EQ(app_->thread(), called_on);
  EXPECT_TRUE(gst_is_initialized());
  EXPECT_FALSE(Registries().empty()) << "no registry under " << cache_.path();

  // Once it has ended: still from the event loop, and nothing runs again.
  MediaWarmUp::Start();
  bool again = false;
  MediaWarmUp::WhenDone(&context, [&] { again = true; });
  EXPECT_FALSE(again);
  ASSERT_TRUE(RunUntil([&] { return again; }));
}

// A context destroyed before the end hears nothing; the others hear once,
// and one may destroy its own context from its call.
TEST_F(MediaWarmUpTest, OnlyContextsThatLiveAreToldAndMayBeDestroyedThen) {
  auto* gone = new QObject;
  auto* deleted_in_call = new QObject;
  QObject kept;
  int gone_calls = 0;
  int kept_calls = 0;
  bool deleted = false;
  MediaWarmUp::WhenDone(gone, [&] { ++gone_calls; });
  MediaWarmUp::WhenDone(deleted_in_call, [&] {
    delete deleted_in_call;
    deleted = true;
  });
  MediaWarmUp::WhenDone(&kept, [&] { ++kept_calls; });
  delete gone;
  ASSERT_TRUE(RunUntil([&] { return deleted && kept_calls > 0; }));
  // A later context, told after the others: everything queued has run.
  QObject last;
  bool last_called = false;
  MediaWarmUp::WhenDone(&last, [&] { last_called = true; });
  ASSERT_TRUE(RunUntil([&] { return last_called; }));
  EXPECT_EQ(0, gone_calls);
  EXPECT_EQ(1, kept_calls);
}

// A process that exits (status 7) while the set-up has not ended, be it
// setting the back end up (a new user's registry being built) or loading a
// plugin, ends with that status before any finaliser runs; once the set-up
// has ended the exit runs them as usual. Each row runs in a child started
// afresh from this program, with an empty cache folder.
TEST_F(MediaWarmUpTest, AnExitWhileTheSetUpRunsEndsWithItsStatusBeforeTheFinalisers) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  enum class Moment { kBackEndSetUp, kPluginLoad, kSetUpEnded };
  struct Case {
    const char* name;
    Moment moment;
    const char* said;  // on standard error
  } cases[] = {
      {"the back end's set-up", Moment::kBackEndSetUp, ""},
      {"a plugin's load", Moment::kPluginLoad, ""},
      {"after the set-up", Moment::kSetUpEnded, "the finalisers run\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          g_hold_loads = c.moment == Moment::kPluginLoad;
          MediaWarmUp::Start();
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
          auto reached = [&] {
            switch (c.moment) {
              case Moment::kBackEndSetUp:
                return true;
              case Moment::kPluginLoad:
                return g_loads_held.load() > 0;
              case Moment::kSetUpEnded:
                return MediaWarmUp::Done();
            }
            return false;
          };
          while (!reached()) {
            if (std::chrono::steady_clock::now() > deadline) {
              Say("the moment never came\n");
              _exit(97);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
          g_exiting = true;
          exit(7);
        },
        ::testing::ExitedWithCode(7), c.said);
  }
}

}  // namespace
