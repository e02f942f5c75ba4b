/*
 * Exercises the provider base on a single thread with fake consumers that record what reaches
 * them. TestProvider opens up the protected DeliverFrame and counts list changes; the tests push
 * 16x16 frames marked by their first luma byte, then compare the recorded pointers, bytes, delays
 * and rates. A provider calls back any consumer still registered when it is destroyed, so a test
 * either declares its consumers before the provider or has them deregistered by the end.
 */
#include "webrtc/video_engine/vie_frame_provider_base.h"

#include <gtest/gtest.h>

#include <vector>

#include "webrtc/common_video/i420_video_frame.h"
#include "webrtc/common_video/nv21_video_frame.h"

namespace webrtc {
namespace {

// Records each call and answers from plain fields that a test sets beforehand. By default it
// reports rate 0 and states no preference.
class FakeConsumer : public ViEFrameCallback {
 public:
  void DeliverFrame(int id, IRawVideoFrame* frame, int, const uint32_t*) override {
    frames.push_back(frame);
    // The byte is saved at call time because a shared spare is overwritten by the next copy; the
    // stored pointers serve only to compare identity.
    first_luma.push_back(frame->buffer(kYPlane)[0]);
  }
  void DelayChanged(int, int delay) override { delays.push_back(delay); }
  int GetCurrentEncodingFrameRate() override { return rate; }
  int GetPreferedFrameSettings(int* w, int* h, int* fps) override {
    *w = pref_w;
    *h = pref_h;
    *fps = pref_fps;
    // The wishes are written even when -1 is returned, so a provider that ignored the return value
    // would be caught.
    return prefers ? 0 : -1;
  }
  void ProviderDestroyed(int) override { ++destroyed; }
  bool OnNegotiateColorFormatWithEncoder(int, RawVideoType, RawVideoType& preferred, bool& answered) override {
    ++negotiations;
    // Differs from the kVideoYV12 the tests start with, so a changed value proves that the
    // consumer was asked.
    preferred = kVideoI420;
    answered = true;
    return true;
  }

  int rate = 0;
  bool prefers = false;
  int pref_w = 0, pref_h = 0, pref_fps = 0;
  int negotiations = 0;
  int destroyed = 0;
  std::vector<IRawVideoFrame*> frames;
  std::vector<uint8_t> first_luma;
  std::vector<int> delays;
};

class TestProvider : public ViEFrameProviderBase {
 public:
  TestProvider() : ViEFrameProviderBase(5, 1) {}
  // Returns the running count, which is nonzero; registration still returns 0 because the base
  // ignores this result.
  int FrameCallbackChanged() override { return ++changes; }
  void Deliver(IRawVideoFrame* frame) { DeliverFrame(frame); }
  int changes = 0;
};

// Sets only the first luma byte, the one FakeConsumer records. Calling it again on the same frame
// marks a new picture.
void MakeFrame(I420VideoFrame& frame, uint8_t luma) {
  frame.CreateEmptyFrame(16, 16, 16, 8, 8);
  frame.buffer(kYPlane)[0] = luma;
}

// With an empty list a delivery returns before touching the frame, and the negotiation leaves both
// output arguments as they were.
TEST(ViEFrameProviderBaseTest, NoConsumerDropsAndDoesNotAnswer) {
  TestProvider provider;
  I420VideoFrame frame;
  MakeFrame(frame, 1);
  provider.Deliver(&frame);
  RawVideoType preferred = kVideoYV12;
  bool answered = false;
  EXPECT_FALSE(provider.OnNegotiateColorFormatWithEncoder(5, kVideoI420, preferred, answered));
  EXPECT_EQ(kVideoYV12, preferred);
  EXPECT_FALSE(answered);
  EXPECT_EQ(0, provider.GetCurrentEncodingFrameRate());
}

TEST(ViEFrameProviderBaseTest, OneConsumerGetsTheFrameItselfAndItsRateIsKept) {
  TestProvider provider;
  FakeConsumer consumer;
  consumer.rate = 18;
  ASSERT_EQ(0, provider.RegisterFrameCallback(0, &consumer));
  I420VideoFrame frame;
  MakeFrame(frame, 1);
  provider.Deliver(&frame);
  ASSERT_EQ(1u, consumer.frames.size());
  EXPECT_EQ(&frame, consumer.frames[0]) << "no copy with one consumer";
  EXPECT_EQ(18, provider.GetCurrentEncodingFrameRate());
  // Neither value passes the provider's `rate > 0` test, so the 18 from the first delivery stays.
  for (int rate : {0, -1}) {
    consumer.rate = rate;
    provider.Deliver(&frame);
    EXPECT_EQ(18, provider.GetCurrentEncodingFrameRate()) << "rate " << rate << " keeps the last positive one";
  }
  RawVideoType preferred = kVideoYV12;
  bool answered = false;
  EXPECT_TRUE(provider.OnNegotiateColorFormatWithEncoder(5, kVideoI420, preferred, answered));
  EXPECT_TRUE(answered);
  EXPECT_EQ(kVideoI420, preferred);
  ASSERT_EQ(0, provider.DeregisterFrameCallback(&consumer));
  EXPECT_EQ(18, provider.GetCurrentEncodingFrameRate()) << "not reset when the consumer goes";
}

TEST(ViEFrameProviderBaseTest, SeveralConsumersShareOneSpareCopy) {
  FakeConsumer first, second;  // outlive the provider
  TestProvider provider;
  first.rate = 20;
  // Asked after the first consumer has answered 20, so this 0 shows that a later non-positive
  // answer does not erase an earlier rate.
  second.rate = 0;
  ASSERT_EQ(0, provider.RegisterFrameCallback(0, &first));
  ASSERT_EQ(0, provider.RegisterFrameCallback(0, &second));
  I420VideoFrame frame;
  MakeFrame(frame, 7);
  provider.Deliver(&frame);
  // The same frame object with a new mark: the spare keeps its address, yet the second delivery
  // must show 9, which proves that it is refilled each time.
  MakeFrame(frame, 9);
  provider.Deliver(&frame);
  ASSERT_EQ(2u, first.frames.size());
  ASSERT_EQ(2u, second.frames.size());
  EXPECT_NE(&frame, first.frames[0]);
  EXPECT_EQ(first.frames[0], second.frames[0]) << "one spare frame for all";
  EXPECT_EQ(first.frames[0], first.frames[1]) << "kept between deliveries";
  EXPECT_EQ(7, first.first_luma[0]);
  EXPECT_EQ(9, second.first_luma[1]);
  EXPECT_EQ(20, provider.GetCurrentEncodingFrameRate());

  RawVideoType preferred = kVideoYV12;
  bool answered = false;
  EXPECT_FALSE(provider.OnNegotiateColorFormatWithEncoder(5, kVideoI420, preferred, answered));
  EXPECT_EQ(0, first.negotiations + second.negotiations);
  EXPECT_FALSE(answered);
}

TEST(ViEFrameProviderBaseTest, RegistrationRules) {
  TestProvider provider;
  FakeConsumer consumer, other;
  // Set while nobody is registered, so the 12 can reach the consumer only through its
  // registration.
  provider.SetFrameDelay(12);
  ASSERT_EQ(0, provider.RegisterFrameCallback(0, &consumer));
  EXPECT_EQ(std::vector<int>{12}, consumer.delays) << "a new consumer learns the delay";
  EXPECT_EQ(1, provider.changes);
  EXPECT_EQ(-1, provider.RegisterFrameCallback(0, &consumer));
  EXPECT_EQ(1, provider.NumberOfRegisteredFrameCallbacks());
  // A refused duplicate does not notify the source. The failed deregistration below does not
  // either, which is why the count ends at 2: one successful registration and one successful
  // removal.
  EXPECT_EQ(1, provider.changes);
  EXPECT_TRUE(provider.IsFrameCallbackRegistered(&consumer));
  EXPECT_FALSE(provider.IsFrameCallbackRegistered(&other));
  EXPECT_FALSE(provider.IsFrameCallbackRegistered(nullptr));
  EXPECT_EQ(-1, provider.DeregisterFrameCallback(&other));
  EXPECT_EQ(0, provider.DeregisterFrameCallback(&consumer));
  EXPECT_EQ(2, provider.changes);
}

// The width comes from b and the height from a, so the expected 1280x720 matches neither
// consumer's own wish. The 4000 from c would win if its -1 were ignored.
TEST(ViEFrameProviderBaseTest, BestFormatAndDestruction) {
  FakeConsumer a, b, c;
  a.prefers = true;
  a.pref_w = 640;
  a.pref_h = 720;
  a.pref_fps = 15;
  b.prefers = true;
  b.pref_w = 1280;
  b.pref_h = 360;
  b.pref_fps = 30;
  c.pref_w = 4000;  // does not prefer: ignored
  {
    // The inner scope destroys the provider with all three still registered, so its destructor has
    // to tell them.
    TestProvider provider;
    provider.RegisterFrameCallback(0, &a);
    provider.RegisterFrameCallback(0, &b);
    provider.RegisterFrameCallback(0, &c);
    int w = 0, h = 0, fps = 0;
    provider.GetBestFormat(&w, &h, &fps);
    EXPECT_EQ(1280, w);
    EXPECT_EQ(720, h);
    EXPECT_EQ(30, fps);
  }
  EXPECT_EQ(1, a.destroyed);
  EXPECT_EQ(1, c.destroyed);
}

// A consumer that deregisters itself from inside one of its calls and
// counts every call that reaches it after that.
class SelfRemovingConsumer : public FakeConsumer {
 public:
  enum Where { kInDelivery, kInRateQuery };
  SelfRemovingConsumer(ViEFrameProviderBase* provider, Where where) : provider_(provider), where_(where) {}
  void DeliverFrame(int id, IRawVideoFrame* frame, int n, const uint32_t* csrcs) override {
    // Tested before Leave runs, so the call in which the consumer removes itself is not counted,
    // only later ones.
    if (gone_) ++calls_after;
    FakeConsumer::DeliverFrame(id, frame, n, csrcs);
    if (where_ == kInDelivery) Leave();
  }
  int GetCurrentEncodingFrameRate() override {
    if (gone_) ++calls_after;
    if (where_ == kInRateQuery) Leave();
    // Still returns the rate after leaving; the provider must throw this answer away.
    return rate;
  }
  int calls_after = 0;

 private:
  void Leave() {
    if (!gone_) {
      // Succeeds from inside the provider's own call because the wait covers other threads only.
      // The gone_ check prevents a second attempt, which would return -1.
      EXPECT_EQ(0, provider_->DeregisterFrameCallback(this));
    }
    gone_ = true;
  }
  ViEFrameProviderBase* provider_;
  Where where_;
  bool gone_ = false;
};

// Once a consumer's deregistration from inside its own call has returned,
// the delivery calls it no more (neither the rate query after a delivery nor
// the delivery after a rate query) and keeps no rate it gave after it; the
// other consumer still gets the frame.
TEST(ViEFrameProviderBaseTest, ConsumerDeregisteredInsideItsCallIsCalledNoMore) {
  const struct {
    const char* name;
    SelfRemovingConsumer::Where where;
    bool with_other;
    // Alone and leaving in DeliverFrame, the consumer has already answered 25, so that is kept.
    // With another consumer the question comes after the delivery, when it is gone, so 0 remains.
    // Leaving during the question discards the answer in both settings.
    int rate_kept;  // alone, it is asked before its delivery, still registered
  } kCases[] = {
      {"alone, in DeliverFrame", SelfRemovingConsumer::kInDelivery, false, 25},
      {"alone, in GetCurrentEncodingFrameRate", SelfRemovingConsumer::kInRateQuery, false, 0},
      {"with another, in DeliverFrame", SelfRemovingConsumer::kInDelivery, true, 0},
      {"with another, in GetCurrentEncodingFrameRate", SelfRemovingConsumer::kInRateQuery, true, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TestProvider provider;
    // Needs the provider's address, so it is declared after it and destroyed before it. That works
    // because it has left the list by the end of the first delivery.
    SelfRemovingConsumer leaving(&provider, c.where);
    leaving.rate = 25;
    // Its rate stays 0, so a positive rate kept by the provider could only come from the leaving
    // consumer.
    FakeConsumer other;
    ASSERT_EQ(0, provider.RegisterFrameCallback(0, &leaving));
    if (c.with_other) {
      ASSERT_EQ(0, provider.RegisterFrameCallback(1, &other));
    }
    I420VideoFrame frame;
    MakeFrame(frame, 7);
    provider.Deliver(&frame);
    // The leaving consumer is gone by now: alone, this delivery finds an empty list; otherwise
    // `other` is the single consumer and gets the frame by pointer.
    provider.Deliver(&frame);
    EXPECT_EQ(0, leaving.calls_after);
    EXPECT_EQ(c.rate_kept, provider.GetCurrentEncodingFrameRate());
    if (c.with_other) {
      EXPECT_EQ(2u, other.frames.size());
      provider.DeregisterFrameCallback(&other);
    }
  }
}

// With several consumers the spare frame follows the delivered frame's raw
// type: NV12 frames after I420 ones (the encoder took NV12) reach every
// consumer, where the copy into the I420 spare failed and they got nothing.
TEST(ViEFrameProviderBaseTest, SpareFrameFollowsTheRawType) {
  FakeConsumer first, second;  // outlive the provider, which tells them it goes
  TestProvider provider;
  ASSERT_EQ(0, provider.RegisterFrameCallback(0, &first));
  ASSERT_EQ(0, provider.RegisterFrameCallback(1, &second));
  I420VideoFrame i420;
  MakeFrame(i420, 1);
  provider.Deliver(&i420);
  // 384 bytes: 256 of luma, then 128 of interleaved chroma starting at offset 256. All are 9, so
  // the first luma byte reads 9.
  std::vector<uint8_t> nv12(16 * 16 * 3 / 2, 9);
  NV21VideoFrame nv;
  ASSERT_EQ(0, nv.CreateFrame(16 * 16, nv12.data(), 16 * 8, nv12.data() + 16 * 16, 16, 16, 16, 16));
  provider.Deliver(&nv);
  // Going back to I420 makes the provider replace the spare a second time, so the switch is
  // checked in both directions.
  provider.Deliver(&i420);
  for (FakeConsumer* consumer : {&first, &second}) {
    ASSERT_EQ(3u, consumer->frames.size());
    EXPECT_EQ(std::vector<uint8_t>({1, 9, 1}), consumer->first_luma);
  }
  provider.DeregisterFrameCallback(&first);
  provider.DeregisterFrameCallback(&second);
}

}  // namespace
}  // namespace webrtc
