#include "app/media_warm_up/media_warm_up.h"

#include <gst/gst.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testing/temp_dir/temp_dir.h"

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

}  // namespace
