/*
 * Drives a real engine's render interface end to end, from pictures pushed into an external
 * capture device to the file a snapshot writes. The fixture makes a fresh engine and one capture
 * device for each test, and the tests share its capture id and snapshot path. Delivery runs on
 * another thread, so a test that needs a new picture polls through PushUntilSnapshot. A snapshot
 * succeeds only after a renderer was added, started and given a frame.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "webrtc/video_engine/include/vie_base.h"
#include "webrtc/video_engine/include/vie_capture.h"
#include "webrtc/video_engine/include/vie_render.h"

namespace webrtc {
namespace {

// A file that cannot be opened gives an empty vector, because the iterator of a failed stream
// equals the end iterator. The tests therefore read "no file" and "empty file" alike.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A local preview of an external capture device through the engine's render
// interface, down to the snapshot file.
class ViERenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = VideoEngine::Create();
    base_ = ViEBase::GetInterface(engine_);
    capture_ = ViECapture::GetInterface(engine_);
    render_ = ViERender::GetInterface(engine_);
    // A failed ASSERT in SetUp makes gtest skip the test body, but TearDown still runs.
    ASSERT_EQ(0, base_->Init());
    ASSERT_EQ(0, capture_->AllocateExternalCaptureDevice(capture_id_, external_));
    // The process id and the test name keep tests that run at the same time from sharing a
    // snapshot file.
    path_ = ::testing::TempDir() + "vie_render_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".yuv";
  }
  void TearDown() override {
    std::remove(path_.c_str());
    // Release returns the references still held. Each interface was fetched once, so the sum is 0,
    // and the engine can only be deleted after all three are given back.
    EXPECT_EQ(0, render_->Release() + capture_->Release() + base_->Release());
    EXPECT_TRUE(VideoEngine::Delete(engine_));  // renderers still attached are taken off first
  }

  // Pushes 64x48 pictures of luma `y` until a snapshot succeeds (the
  // capture thread delivers asynchronously); the snapshot's result.
  int PushUntilSnapshot(uint8_t y, int type, int& brightness) {
    // An I420 picture of 64x48 takes 3072 luma bytes and 1536 chroma bytes, 4608 in all; chroma
    // stays at the neutral 128.
    std::vector<uint8_t> picture(64 * 48 * 3 / 2, 128);
    std::fill(picture.begin(), picture.begin() + 64 * 48, y);
    // 500 rounds of at least 10 ms give the capture thread about five seconds before the helper
    // gives up with -1.
    for (int i = 0; i < 500; ++i) {
      external_->IncomingFrame(picture.data(), static_cast<unsigned>(picture.size()), 64, 48, kVideoI420);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      // With the old file gone, a match below can only come from this round's snapshot.
      std::remove(path_.c_str());
      // A snapshot may succeed with an earlier picture, for example luma 20 while 240 is awaited,
      // so the file must equal the pushed bytes. `brightness` then belongs to the matching
      // picture.
      if (render_->getRenderSnapshot(capture_id_, type, path_.c_str(), brightness) == 0 &&
          ReadFile(path_) == picture) {
        return 0;
      }
    }
    return -1;
  }

  VideoEngine* engine_ = nullptr;
  ViEBase* base_ = nullptr;
  ViECapture* capture_ = nullptr;
  ViERender* render_ = nullptr;
  int capture_id_ = -1;
  ViEExternalCapture* external_ = nullptr;
  std::string path_;
};

TEST_F(ViERenderTest, OperationsAndTheirErrorCodes) {
  int brightness = -1;
  struct Step {
    const char* name;
    int result;
    int error;  // 0: not checked
  };
  const int kNone = capture_id_ + 100;
  // Braced initialisers are evaluated in order, so all these calls run here from top to bottom,
  // before the loop looks at a result. Each row relies on the state the rows above it left.
  const Step steps[] = {
      {"snapshot without renderer", render_->getRenderSnapshot(capture_id_, 0, path_.c_str(), brightness), 12200},
      {"start without renderer", render_->StartRender(capture_id_), 12200},
      {"add for a missing device", render_->AddRenderer(kNone, nullptr, 0, 0.f, 0.f, 1.f, 1.f), 12200},
      {"add", render_->AddRenderer(capture_id_, nullptr, 0, 0.f, 0.f, 1.f, 1.f), 0},
      {"add twice", render_->AddRenderer(capture_id_, nullptr, 0, 0.f, 0.f, 1.f, 1.f), 12201},
      {"snapshot before start", render_->getRenderSnapshot(capture_id_, 0, path_.c_str(), brightness), 0},
      {"start", render_->StartRender(capture_id_), 0},
      {"snapshot before any frame", render_->getRenderSnapshot(capture_id_, 0, path_.c_str(), brightness), 0},
      {"stop", render_->StopRender(capture_id_), 0},
      {"remove", render_->RemoveRenderer(capture_id_), 0},
      {"remove twice", render_->RemoveRenderer(capture_id_), 12200},
  };
  // One result per row above, in the same order; a step added there needs its entry here. A
  // snapshot still fails after "add" and after "start", since no frame has arrived.
  const int expected[] = {-1, -1, -1, 0, -1, -1, 0, -1, 0, 0, -1};
  int i = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(expected[i++], s.result);
  }
  // The codes, one failure at a time.
  EXPECT_EQ(-1, render_->getRenderSnapshot(capture_id_, 0, path_.c_str(), brightness));
  // LastError keeps only the latest failure's code, so it is read right after each failing call.
  EXPECT_EQ(12200, base_->LastError());
  EXPECT_EQ(-1, render_->AddRenderer(kNone, nullptr, 0, 0.f, 0.f, 1.f, 1.f));
  EXPECT_EQ(12200, base_->LastError());
  // The table ended with the renderer removed, so adding it again must succeed before the
  // duplicate can be tried.
  ASSERT_EQ(0, render_->AddRenderer(capture_id_, nullptr, 0, 0.f, 0.f, 1.f, 1.f));
  EXPECT_EQ(-1, render_->AddRenderer(capture_id_, nullptr, 0, 0.f, 0.f, 1.f, 1.f));
  EXPECT_EQ(12201, base_->LastError());
  // None of the refused snapshots left any bytes at the path.
  EXPECT_TRUE(ReadFile(path_).empty());
}

// Pictures pushed into the capture device reach the preview on the capture
// thread; the raw snapshot is the pushed picture, the brightness its class.
TEST_F(ViERenderTest, LocalPreviewSnapshotIsThePushedPicture) {
  ASSERT_EQ(0, render_->AddRenderer(capture_id_, nullptr, 0, 0.f, 0.f, 1.f, 1.f));
  ASSERT_EQ(0, render_->StartRender(capture_id_));
  int brightness = -1;
  ASSERT_EQ(0, PushUntilSnapshot(20, 0, brightness));
  EXPECT_EQ(4608u, ReadFile(path_).size());
  EXPECT_EQ(1, brightness);
  // The second picture shows that the preview follows new frames: luma 20 was class 1, luma 240 is
  // class 2.
  ASSERT_EQ(0, PushUntilSnapshot(240, 0, brightness));
  EXPECT_EQ(2, brightness);
  // The renderer runs and has a picture, so the refusal comes from the type 5.
  EXPECT_EQ(-1, render_->getRenderSnapshot(capture_id_, 5, path_.c_str(), brightness));
  ASSERT_EQ(0, render_->StopRender(capture_id_));
  // Once stopped, the renderer refuses a snapshot even though it has shown pictures.
  EXPECT_EQ(-1, render_->getRenderSnapshot(capture_id_, 0, path_.c_str(), brightness));
}

// The external-capture entry's stop and init: after OnStopCapture pictures
// are dropped (the preview keeps the last one), OnCaptureInit starts again.
TEST_F(ViERenderTest, StopCaptureDropsPicturesUntilCaptureInit) {
  ASSERT_EQ(0, render_->AddRenderer(capture_id_, nullptr, 0, 0.f, 0.f, 1.f, 1.f));
  ASSERT_EQ(0, render_->StartRender(capture_id_));
  int brightness = -1;
  // The dark picture must have reached the preview before the stop, or there would be nothing to
  // keep.
  ASSERT_EQ(0, PushUntilSnapshot(20, 0, brightness));
  EXPECT_EQ(0, external_->OnStopCapture());
  std::vector<uint8_t> bright(64 * 48 * 3 / 2, 128);
  std::fill(bright.begin(), bright.begin() + 64 * 48, 240);
  for (int i = 0; i < 5; ++i) {
    external_->IncomingFrame(bright.data(), static_cast<unsigned>(bright.size()), 64, 48, kVideoI420);
  }
  // Called directly, since PushUntilSnapshot would push more pictures and wait for a match. The
  // renderer itself was not stopped, so the snapshot still succeeds.
  ASSERT_EQ(0, render_->getRenderSnapshot(capture_id_, 0, path_.c_str(), brightness));
  EXPECT_EQ(1, brightness);  // still the dark picture
  EXPECT_EQ(0, external_->OnCaptureInit(64, 48, kVideoI420, 0, 0));
  ASSERT_EQ(0, PushUntilSnapshot(240, 0, brightness));
  EXPECT_EQ(2, brightness);
}

}  // namespace
}  // namespace webrtc
