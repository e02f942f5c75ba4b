// What the receiver tells its decoder observer: the codec and size of the
// decoded stream when they change, the received rates, and key-frame
// requests while that report is switched on; pictures reach the registered
// render callback either way.
#include "webrtc/video_engine/vie_receiver/vie_receiver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <functional>
#include <string>
#include <vector>

#include "testing/watchdog/finish_within.h"

#include "webrtc/common_video/i420_video_frame.h"
#include "webrtc/modules/video_coding/codec_database.h"

namespace webrtc {
namespace {

class Observer : public ViEDecoderObserver {
 public:
  void IncomingCodecChanged(const int channel, const VideoCodec& codec) override {
    events.push_back("codec " + std::to_string(channel) + " " + codec.plName + " " +
                     std::to_string(codec.width) + "x" + std::to_string(codec.height));
  }
  void IncomingRate(const int channel, const unsigned int framerate, const unsigned int bitrate) override {
    events.push_back("rate " + std::to_string(channel) + " " + std::to_string(framerate) + " " +
                     std::to_string(bitrate));
  }
  void RequestNewKeyFrame(const int channel) override { events.push_back("key " + std::to_string(channel)); }
  std::vector<std::string> events;
};

class Renderer : public VCMReceiveCallback {
 public:
  int32_t FrameToRender(I420VideoFrame&) override { return ++count, 0; }
  int count = 0;
};

class FeedbackCounter : public Transport {
 public:
  int SendPacket(int, const void*, int len) override { return len; }
  int SendRTCPPacket(int, const void*, int len) override { return ++count, len; }
  int count = 0;
};

class ViEReceiverObserverTest : public ::testing::Test {
 protected:
  ViEReceiverObserverTest() : clock_(1000000), receiver_((2 << 16) + 3, &clock_, thread_, &feedback_) {
    VideoCodec codec;
    EXPECT_TRUE(VCMCodecDataBase::Codec(kVideoCodecOpenH264, &codec));
    EXPECT_EQ(0, receiver_.SetReceiveCodec(codec));
    receiver_.RegisterDecodedFrameCallback(&renderer_);
  }
  void Picture(int width, int height) {
    I420VideoFrame frame;
    ASSERT_EQ(0, frame.CreateEmptyFrame(width, height, width, (width + 1) / 2, (width + 1) / 2));
    ASSERT_EQ(0, receiver_.FrameToRender(frame));
  }

  SimulatedClock clock_;
  ProcessThread thread_;  // not started: nothing runs on its own
  FeedbackCounter feedback_;
  ViEReceiver receiver_;
  Observer observer_;
  Renderer renderer_;
};

TEST_F(ViEReceiverObserverTest, ObserverHearsSizeChangesRatesAndKeyRequests) {
  EXPECT_EQ(-1, receiver_.SetKeyFrameRequestCallbackStatus(true));  // no observer yet
  EXPECT_EQ(-1, receiver_.RegisterCodecObserver(nullptr));
  ASSERT_EQ(0, receiver_.RegisterCodecObserver(&observer_));
  EXPECT_EQ(-1, receiver_.RegisterCodecObserver(&observer_));

  Picture(320, 180);
  Picture(320, 180);
  Picture(640, 360);
  EXPECT_EQ(0, receiver_.ReceiveStatistics(480000, 15));
  EXPECT_EQ(0, receiver_.RequestKeyFrame());  // the report is off
  ASSERT_EQ(0, receiver_.SetKeyFrameRequestCallbackStatus(true));
  EXPECT_EQ(0, receiver_.RequestKeyFrame());
  const std::vector<std::string> expected = {"codec 3 OPENH264 320x180", "codec 3 OPENH264 640x360",
                                             "rate 3 15 480000", "key 3"};
  EXPECT_EQ(expected, observer_.events);
  EXPECT_EQ(3, renderer_.count);
  EXPECT_EQ(2, feedback_.count);  // a PLI each time

  // Gone: nothing more is told, pictures still go on; the switch went with it.
  ASSERT_EQ(0, receiver_.RegisterCodecObserver(nullptr));
  Picture(320, 180);
  EXPECT_EQ(0, receiver_.ReceiveStatistics(1, 1));
  EXPECT_EQ(0, receiver_.RequestKeyFrame());
  EXPECT_EQ(expected, observer_.events);
  EXPECT_EQ(4, renderer_.count);
  ASSERT_EQ(0, receiver_.RegisterCodecObserver(&observer_));
  EXPECT_EQ(0, receiver_.RequestKeyFrame());
  Picture(320, 180);  // a new observer hears the current size
  EXPECT_EQ("codec 3 OPENH264 320x180", observer_.events.back());
  EXPECT_EQ(5u, observer_.events.size());
}

TEST_F(ViEReceiverObserverTest, LossSignalAndFirstKeyFrameSwitchesAreAccepted) {
  struct Case {
    bool enable, only_key_frames;
  } cases[] = {{true, false}, {true, true}, {false, false}, {false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.enable << " " << c.only_key_frames);
    EXPECT_EQ(0, receiver_.SetSignalPacketLossStatus(c.enable, c.only_key_frames));
  }
  EXPECT_EQ(0, receiver_.WaitForKeyFrame(false));
  EXPECT_EQ(0, receiver_.WaitForKeyFrame(true));
  EXPECT_EQ(10, receiver_.ReceiveDelay());  // nothing held: the render delay
}

// The decoder observer, or the render callback, is removed from inside a
// call of the observer or the callback: the removal returns (the receiver
// holds no lock of its own during the call) and nothing more reaches it, not
// even the picture whose size report removed the callback.
TEST_F(ViEReceiverObserverTest, RemovalFromInsideACallReturns) {
  struct Removing : public ViEDecoderObserver, public VCMReceiveCallback {
    void IncomingCodecChanged(const int, const VideoCodec&) override { Call(); }
    void IncomingRate(const int, const unsigned int, const unsigned int) override { Call(); }
    void RequestNewKeyFrame(const int) override { Call(); }
    int32_t FrameToRender(I420VideoFrame&) override { return Call(), 0; }
    void Call() {
      if (++calls == 1) removed = remove();
    }
    std::function<int()> remove;
    int calls = 0;
    int removed = -2;
  };
  auto remove_observer = [this] { return receiver_.RegisterCodecObserver(nullptr); };
  auto remove_callback = [this] {
    receiver_.RegisterDecodedFrameCallback(nullptr);
    return 0;
  };
  struct Case {
    const char* name;
    bool observer;  // registered as the decoder observer
    bool callback;  // registered as the render callback
    std::function<void()> trigger;
    std::function<int()> remove;
  } cases[] = {
      {"the observer from its size report", true, false, [this] { Picture(320, 180); }, remove_observer},
      {"the observer from its rate report", true, false, [this] { EXPECT_EQ(0, receiver_.ReceiveStatistics(1, 1)); },
       remove_observer},
      {"the observer from its key-frame request", true, false, [this] { EXPECT_EQ(0, receiver_.RequestKeyFrame()); },
       remove_observer},
      {"the callback from its picture", false, true, [this] { Picture(320, 180); }, remove_callback},
      {"the callback from the observer's size report", true, true, [this] { Picture(320, 180); }, remove_callback},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Removing removing;
    removing.remove = c.remove;
    if (c.observer) {
      ASSERT_EQ(0, receiver_.RegisterCodecObserver(&removing));
      ASSERT_EQ(0, receiver_.SetKeyFrameRequestCallbackStatus(true));
    }
    receiver_.RegisterDecodedFrameCallback(c.callback ? &removing : nullptr);
    testing_watchdog::FinishWithin(std::chrono::seconds(60), "a removal from inside a call", [&] { c.trigger(); });
    EXPECT_EQ(0, removing.removed);
    EXPECT_EQ(1, removing.calls) << "called after its removal, in the same pass";
    if (c.observer) (void)receiver_.RegisterCodecObserver(nullptr);  // -1 once removed
    Picture(640, 360);
    EXPECT_EQ(0, receiver_.ReceiveStatistics(1, 1));
    EXPECT_EQ(0, receiver_.RequestKeyFrame());
    EXPECT_EQ(1, removing.calls) << "called after its removal";
    receiver_.RegisterDecodedFrameCallback(&renderer_);
  }
}

// Start and Stop from two threads at once: each pair leaves one decode
// thread or none, never a call on a wrapper the other thread let go.
TEST_F(ViEReceiverObserverTest, StartAndStopFromTwoThreadsAtOnce) {
  testing_watchdog::FinishWithin(std::chrono::seconds(120), "starts and stops from two threads", [this] {
    std::atomic<bool> go{false};
    auto run = [&] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(0, receiver_.Start());
        EXPECT_EQ(0, receiver_.Stop());
      }
    };
    std::thread first(run);
    std::thread second(run);
    go = true;
    first.join();
    second.join();
  });
  EXPECT_EQ(0, receiver_.Stop());
}

}  // namespace
}  // namespace webrtc
