/*
 * Exercises the codec database through its public interface: default records, send-codec
 * registration, encoder re-creation, and decoder creation and copying. Several send-side tests put
 * a fake encoder on payload type 125, the one the desktop record carries, so that calls reaching
 * the coder can be counted and its settings read back. Tests of the built-in coders register
 * nothing first and let the database create its own. Trace tests raise the process-wide level
 * filter, capture stderr, and set the filter back to 0 before checking the text.
 */
#include "webrtc/modules/video_coding/codec_database.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "testing/video/fake_encoder.h"
#include "webrtc/system_wrappers/trace.h"

namespace webrtc {
namespace {

using testing_video::FakeEncoder;

// H264 and OPENH264 share payload type 125, so only the list index or the codec type tells their
// default records apart.
TEST(CodecDatabaseDefaultsTest, FourEntries) {
  EXPECT_EQ(4, VCMCodecDataBase::NumberOfCodecs());
  struct Case {
    VideoCodecType type;
    const char* name;
    int pl_type;
    unsigned start, max, min;
    unsigned qp_max;
  } cases[] = {
      {kVideoCodecVP8, "VP8", 100, 100, 0, 30, 56},
      {kVideoCodecI420, "I420", 124, 36495, 36495, 30, 0},
      {kVideoCodecH264, "H264", 125, 100, 100, 30, 51},
      {kVideoCodecOpenH264, "OPENH264", 125, 100, 100, 30, 51},
  };
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    VideoCodec s;
    // The fill pattern exposes a field that Codec() fails to write, such as a targetBitrate that
    // would otherwise happen to be 0.
    memset(&s, 0xab, sizeof(s));
    ASSERT_TRUE(VCMCodecDataBase::Codec(i, &s));
    EXPECT_EQ(c.type, s.codecType);
    EXPECT_STREQ(c.name, s.plName);
    EXPECT_EQ(c.pl_type, s.plType);
    EXPECT_EQ(352, s.width);
    EXPECT_EQ(288, s.height);
    EXPECT_EQ(c.start, s.startBitrate);
    EXPECT_EQ(c.max, s.maxBitrate);
    EXPECT_EQ(c.min, s.minBitrate);
    EXPECT_EQ(0u, s.targetBitrate);
    EXPECT_EQ(30, s.maxFramerate);
    EXPECT_EQ(c.qp_max, s.qpMax);
    EXPECT_EQ(0, s.numberOfSimulcastStreams);
    EXPECT_EQ(kRealtimeVideo, s.mode);
    EXPECT_EQ(nullptr, s.extraOptions);
  }
  VideoCodec s;
  ASSERT_TRUE(VCMCodecDataBase::Codec(0, &s));
  EXPECT_EQ(kResilientStream, s.codecSpecific.VP8.resilience);
  EXPECT_EQ(2, s.codecSpecific.VP8.numberOfTemporalLayers);
  EXPECT_TRUE(s.codecSpecific.VP8.denoisingOn);
  EXPECT_EQ(3000, s.codecSpecific.VP8.keyFrameInterval);
  ASSERT_TRUE(VCMCodecDataBase::Codec(2, &s));
  EXPECT_EQ(2, s.codecSpecific.H264.setting);
  ASSERT_TRUE(VCMCodecDataBase::Codec(kVideoCodecOpenH264, &s));
  EXPECT_EQ(1, s.codecSpecific.OpenH264.numberOfTemporalLayers);
  EXPECT_FALSE(s.codecSpecific.OpenH264.reservedFlag1);
  EXPECT_FALSE(s.codecSpecific.OpenH264.errorConcealmentOn);
  EXPECT_TRUE(s.codecSpecific.OpenH264.reservedFlag2);
  EXPECT_EQ(2, s.codecSpecific.OpenH264.keyFrameInterval);
  EXPECT_FALSE(VCMCodecDataBase::Codec(kVideoCodecGeneric, &s));
  EXPECT_EQ(kVideoCodecOpenH264, s.codecType);  // left holding the last entry
}

// Index 4 is the first past the end, and the null record comes with a valid index, so each call
// fails for a single reason and its trace must name that one.
TEST(CodecDatabaseDefaultsTest, BadRequestsAreTraced) {
  Trace::set_level_filter(kTraceError);
  testing::internal::CaptureStderr();
  VideoCodec s;
  EXPECT_FALSE(VCMCodecDataBase::Codec(4, &s));
  EXPECT_FALSE(VCMCodecDataBase::Codec(0, nullptr));
  const std::string out = testing::internal::GetCapturedStderr();
  Trace::set_level_filter(0);
  EXPECT_NE(std::string::npos, out.find("VCMCodecDataBase::Codec(list_id: 4), list_id >= num_avail(4).")) << out;
  EXPECT_NE(std::string::npos, out.find("VCMCodecDataBase::Codec(list_id: 0), given settings is NULL.")) << out;
}

// A screen-sharing record on payload type 125. The zero maxBitrate makes the database derive a
// maximum from size and frame rate, with the start rate of 1600 as its lower bound.
VideoCodec DesktopCodec() {
  VideoCodec c;
  VCMCodecDataBase::Codec(kVideoCodecOpenH264, &c);
  c.width = 1920;
  c.height = 1080;
  c.maxFramerate = 18;
  c.startBitrate = 1600;
  c.maxBitrate = 0;
  c.numberOfSimulcastStreams = 1;
  c.mode = kScreensharing;
  c.implType = kVideoCodecImplDesktop;
  return c;
}

class CodecDatabaseTest : public ::testing::Test {
 protected:
  // The fake stands in for the coder on payload type 125.
  void UseFake() { db_.RegisterExternalEncoder(&fake_, 125, false); }

  // Registered coders and the callback outlive the database.
  FakeEncoder fake_;
  VCMEncodedFrameCallback callback_;
  // Declared last and so destroyed first, while the encoder and callback it may still point to are
  // alive.
  VCMCodecDataBase db_{7};
};

// With no external encoder registered, the database creates the OpenH264 encoder itself.
// SendCodec() reports a codec only while an encoder exists, so it fails again after ResetSender().
TEST_F(CodecDatabaseTest, RegistersOpenH264AndDerivesTheMaximumRate) {
  VideoCodec c = DesktopCodec();
  EXPECT_EQ(kVideoCodecUnknown, db_.SendCodec());
  ASSERT_TRUE(db_.SetSendCodec(&c, 1, 0, &callback_));
  VideoCodec stored;
  ASSERT_TRUE(db_.SendCodec(&stored));
  // 1920 * 1080 * 18 / 1000 = 37324.8, cut to 37324.
  EXPECT_EQ(37324u, stored.maxBitrate);
  EXPECT_EQ(kVideoCodecOpenH264, db_.SendCodec());
  EXPECT_EQ(1920, c.width);
  ASSERT_NE(nullptr, db_.GetEncoder());
  EXPECT_EQ(18u, db_.GetEncoder()->FrameRate());
  db_.ResetSender();
  EXPECT_EQ(nullptr, db_.GetEncoder());
  EXPECT_FALSE(db_.SendCodec(&stored));
}

// 64 * 64 * 18 / 1000 gives only 73, below the start rate, so 1600 becomes the maximum. The fake's
// last_settings show what the encoder was really given.
TEST_F(CodecDatabaseTest, MaximumRateIsAtLeastTheStartRate) {
  UseFake();
  VideoCodec c = DesktopCodec();
  c.width = 64;
  c.height = 64;
  ASSERT_TRUE(db_.SetSendCodec(&c, 1, 1440, &callback_));
  EXPECT_EQ(1600u, fake_.last_settings.maxBitrate);
}

// Each case changes one thing in an otherwise valid call and probes both sides of a limit, such as
// 32 and 33 cores. The cases share one database, so a refused call must not keep a later valid one
// from succeeding.
TEST_F(CodecDatabaseTest, SendCodecValidation) {
  UseFake();
  struct Case {
    const char* name;
    void (*edit)(VideoCodec*);
    int cores;
    bool ok;
  } cases[] = {
      {"no cores", [](VideoCodec*) {}, 0, false},
      {"33 cores", [](VideoCodec*) {}, 33, false},
      {"32 cores", [](VideoCodec*) {}, 32, true},
      {"payload type 0", [](VideoCodec* c) { c->plType = 0; }, 1, false},
      {"start 1000001", [](VideoCodec* c) { c->startBitrate = 1000001; }, 1, false},
      {"start 1000000", [](VideoCodec* c) { c->startBitrate = 1000000; }, 1, true},
      {"unknown type", [](VideoCodec* c) { c->codecType = kVideoCodecUnknown; }, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VideoCodec codec = DesktopCodec();
    c.edit(&codec);
    EXPECT_EQ(c.ok, db_.SetSendCodec(&codec, c.cores, 1440, &callback_));
  }
  EXPECT_FALSE(db_.SetSendCodec(nullptr, 1, 1440, &callback_));
}

// The fake's init_calls tells reuse from re-creation: it rises by one when the database
// initialises a new encoder around the fake and stays put when the running one is kept. Start-rate
// and frame-rate changes must keep it.
TEST_F(CodecDatabaseTest, EncoderIsReusedOrRecreatedAsTheRecordChanges) {
  UseFake();
  // An explicit maximum: a derived one follows the frame rate.
  auto base_codec = [] {
    VideoCodec c = DesktopCodec();
    // At 10 frames per second a derived maximum would be 20736, so the frame-rate case would
    // change two fields at once.
    c.maxBitrate = 37324;
    return c;
  };
  VideoCodec c = base_codec();
  ASSERT_TRUE(db_.SetSendCodec(&c, 1, 1440, &callback_));
  ASSERT_EQ(1, fake_.init_calls);
  struct Case {
    const char* name;
    void (*edit)(VideoCodec*);
    bool recreated;
  } cases[] = {
      {"same record", [](VideoCodec*) {}, false},
      {"start rate", [](VideoCodec* c) { c->startBitrate = 900; }, false},
      {"frame rate", [](VideoCodec* c) { c->maxFramerate = 10; }, false},
      {"qpMax", [](VideoCodec* c) { c->qpMax = 40; }, true},
      {"mode", [](VideoCodec* c) { c->mode = kRealtimeVideo; }, true},
      {"size", [](VideoCodec* c) { c->width = 1280; }, true},
      {"key-frame interval", [](VideoCodec* c) { c->codecSpecific.OpenH264.keyFrameInterval = 4; }, true},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    // Read again for each case, since going back to the base record after a re-creating change
    // initialises the encoder once more.
    const int before = fake_.init_calls;
    VideoCodec changed = base_codec();
    cs.edit(&changed);
    ASSERT_TRUE(db_.SetSendCodec(&changed, 1, 1440, &callback_));
    EXPECT_EQ(cs.recreated ? before + 1 : before, fake_.init_calls);
    // Back to the base record for the next case.
    VideoCodec base = base_codec();
    ASSERT_TRUE(db_.SetSendCodec(&base, 1, 1440, &callback_));
  }
  // A different core count or payload size forces a new encoder.
  const int before = fake_.init_calls;
  VideoCodec base = base_codec();
  // Going from 1 core to 2 causes the first extra initialisation; going from 1440 to 1200 on the
  // next call, with the cores unchanged, causes the second.
  ASSERT_TRUE(db_.SetSendCodec(&base, 2, 1440, &callback_));
  ASSERT_TRUE(db_.SetSendCodec(&base, 2, 1200, &callback_));
  EXPECT_EQ(before + 2, fake_.init_calls);
}

// H264 has a default record but no encoder behind it, so registration gets as far as creating one
// and fails there. The database must then report an unknown send codec, not the refused record.
TEST_F(CodecDatabaseTest, H264TypeHasNoEncoder) {
  Trace::set_level_filter(kTraceError);
  testing::internal::CaptureStderr();
  VideoCodec c;
  VCMCodecDataBase::Codec(kVideoCodecH264, &c);
  c.codecSpecific.H264.setting = 7;
  EXPECT_FALSE(db_.SetSendCodec(&c, 1, 1440, &callback_));
  const std::string out = testing::internal::GetCapturedStderr();
  Trace::set_level_filter(0);
  EXPECT_NE(std::string::npos, out.find("Failed to create encoder: H264.")) << out;
  EXPECT_EQ(nullptr, db_.GetEncoder());
  EXPECT_EQ(kVideoCodecUnknown, db_.SendCodec());
}

TEST_F(CodecDatabaseTest, RawI420CodecIsBuiltIn) {
  VideoCodec c;
  VCMCodecDataBase::Codec(kVideoCodecI420, &c);
  ASSERT_TRUE(db_.SetSendCodec(&c, 1, 1440, &callback_));
  EXPECT_EQ(kVideoCodecI420, db_.SendCodec());
  VideoCodec vp8;
  VCMCodecDataBase::Codec(kVideoCodecVP8, &vp8);
  EXPECT_FALSE(db_.SetSendCodec(&vp8, 1, 1440, &callback_));  // only as an external encoder
}

// An encoder that fails to initialise must not stay installed. The second attempt passes the same
// record, which shows that the failure is not remembered and that the external registration
// survives it.
TEST_F(CodecDatabaseTest, FailedInitLeavesNoEncoder) {
  UseFake();
  fake_.init_result = -1;
  VideoCodec c = DesktopCodec();
  EXPECT_FALSE(db_.SetSendCodec(&c, 1, 1440, &callback_));
  EXPECT_EQ(nullptr, db_.GetEncoder());
  fake_.init_result = 0;
  EXPECT_TRUE(db_.SetSendCodec(&c, 1, 1440, &callback_));
}

// Payload type 100 was never registered, so that call fails and leaves the fake in place.
// Deregistering 125 takes down the running encoder, releasing it exactly once, because the send
// codec uses that payload type.
TEST_F(CodecDatabaseTest, ExternalEncoderDeregistration) {
  UseFake();
  VideoCodec c = DesktopCodec();
  ASSERT_TRUE(db_.SetSendCodec(&c, 1, 1440, &callback_));
  bool was_send_codec = false;
  EXPECT_FALSE(db_.DeregisterExternalEncoder(100, &was_send_codec));
  EXPECT_TRUE(db_.DeregisterExternalEncoder(125, &was_send_codec));
  EXPECT_TRUE(was_send_codec);
  EXPECT_EQ(nullptr, db_.GetEncoder());
  EXPECT_EQ(1, fake_.release_calls);
}

// With no encoder there is nothing to refuse the request, so it succeeds; once one is running, its
// answer decides the result.
TEST_F(CodecDatabaseTest, PeriodicKeyFramesFlag) {
  EXPECT_TRUE(db_.SetPeriodicKeyFrames(true));  // no encoder yet
  UseFake();
  VideoCodec c = DesktopCodec();
  ASSERT_TRUE(db_.SetSendCodec(&c, 1, 1440, &callback_));
  EXPECT_FALSE(db_.SetPeriodicKeyFrames(false));  // the fake refuses (-1)
}

// A codec must be registered for a payload type before GetDecoder() can create its decoder; 99 has
// no registration and yields null.
TEST_F(CodecDatabaseTest, ReceiveSideCreatesTheOpenH264Decoder) {
  struct NullDecoded : DecodedImageCallback {
    int32_t Decoded(I420VideoFrame&) override { return 0; }
  } decoded;
  VideoCodec c;
  VCMCodecDataBase::Codec(kVideoCodecOpenH264, &c);
  EXPECT_FALSE(db_.RegisterReceiveCodec(&c, -1, false));
  VideoCodec unknown = c;
  unknown.codecType = kVideoCodecUnknown;
  EXPECT_FALSE(db_.RegisterReceiveCodec(&unknown, 1, false));
  ASSERT_TRUE(db_.RegisterReceiveCodec(&c, 1, true));
  EXPECT_TRUE(db_.DecoderRegistered());
  EXPECT_EQ(nullptr, db_.GetDecoder(99, &decoded));
  ASSERT_NE(nullptr, db_.GetDecoder(125, &decoded));
  EXPECT_EQ(kVideoCodecOpenH264, db_.ReceiveCodec());
  // Deregistering the payload type in use also ends the current receive codec.
  EXPECT_TRUE(db_.DeregisterReceiveCodec(125));
  EXPECT_EQ(kVideoCodecUnknown, db_.ReceiveCodec());
}

// Follows the current decoder through four steps: an external one is copied out, replaced by a
// copy of another, kept when the replacement cannot be copied, and finally exchanged for the
// built-in decoder.
TEST_F(CodecDatabaseTest, DecoderCopies) {
  // A decoder whose state is one number; copies carry it.
  struct CopyableDecoder : VideoDecoder {
    explicit CopyableDecoder(int s, bool copyable = true) : state(s), can_copy(copyable) {}
    int32_t InitDecode(const VideoCodec*, int32_t) override { return 0; }
    int32_t Decode(const EncodedImage&, bool, const RTPFragmentationHeader*, const CodecSpecificInfo*,
                   int64_t) override {
      ++state;
      return 0;
    }
    int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* cb) override {
      callback = cb;
      return 0;
    }
    int32_t RegisterVideoSizeChangeCallback(VideoSizeChangeCallback*) override { return 0; }
    int32_t Release() override { return 0; }
    int32_t Reset() override { return 0; }
    // The copy takes over the state but not the callback, which stays null until one is
    // registered. This lets the test see whether the database hands its own callback to the copy.
    VideoDecoder* Copy() override { return can_copy ? new CopyableDecoder(state) : nullptr; }
    int state;
    bool can_copy;
    DecodedImageCallback* callback = nullptr;
  };
  struct NullDecoded : DecodedImageCallback {
    int32_t Decoded(I420VideoFrame&) override { return 0; }
  } decoded;
  EXPECT_EQ(nullptr, db_.CreateDecoderCopy());  // no decoder yet
  VideoCodec c;
  VCMCodecDataBase::Codec(kVideoCodecOpenH264, &c);
  ASSERT_TRUE(db_.RegisterReceiveCodec(&c, 1, true));
  CopyableDecoder external(5);
  ASSERT_TRUE(db_.RegisterExternalDecoder(&external, 125, false));
  ASSERT_EQ(&external, db_.GetDecoder(125, &decoded));
  std::unique_ptr<VideoDecoder> copy(db_.CreateDecoderCopy());
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ(5, static_cast<CopyableDecoder*>(copy.get())->state);

  CopyableDecoder other(9);
  db_.CopyDecoder(other);
  VideoDecoder* current = db_.GetDecoder(125, &decoded);  // the copy, kept for the same payload type
  ASSERT_NE(nullptr, current);
  EXPECT_NE(&other, current);
  // The 9 comes from `other`, not the 5 of the external decoder still registered for 125: the
  // replacement wins while the payload type stays the same.
  EXPECT_EQ(9, static_cast<CopyableDecoder*>(current)->state);
  EXPECT_EQ(&decoded, static_cast<CopyableDecoder*>(current)->callback);
  CopyableDecoder uncopyable(1, false);
  db_.CopyDecoder(uncopyable);
  EXPECT_EQ(current, db_.GetDecoder(125, &decoded));

  // The OpenH264 decoder cannot be copied.
  ASSERT_TRUE(db_.DeregisterExternalDecoder(125));
  db_.ReleaseDecoder();
  // With the external decoder deregistered and the current one released, GetDecoder() falls back
  // on the codec record registered at the start and creates the built-in decoder.
  ASSERT_NE(nullptr, db_.GetDecoder(125, &decoded));
  EXPECT_EQ(nullptr, db_.CreateDecoderCopy());
}

// The package name is what the coder traces print as "apkPackageName": a
// name under 256 characters replaces it, a longer one is only traced and
// null changes nothing.
TEST(CodecDatabasePackageTest, UpdatePackageNameReachesTheCoderTraces) {
  const std::string longest(255, 'p'), too_long(256, 'x');
  const struct {
    const char* name;
    const char* update;  // null: none
    const char* printed;
  } cases[] = {
      {"a name", "com.example.projector", "internal apkPackageName com.example.projector ["},
      {"null keeps it", nullptr, "internal apkPackageName com.example.projector ["},
      {"256 characters keep it", too_long.c_str(), "internal apkPackageName com.example.projector ["},
      // The trace line is cut before the end of so long a name.
      {"255 characters fit", longest.c_str(), "internal apkPackageName pppppppppp"},
  };
  // The order of the cases matters: the name persists from one database to the next, so the second
  // and third expect the one set by the first.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Trace::set_level_filter(kTraceInfo | kTraceDebug);
    testing::internal::CaptureStderr();
    VCMCodecDataBase::UpdatePackageName(c.update);
    VCMCodecDataBase db(1);
    VCMEncodedFrameCallback callback;
    VideoCodec codec;
    VCMCodecDataBase::Codec(kVideoCodecI420, &codec);
    ASSERT_TRUE(db.SetSendCodec(&codec, 1, 1440, &callback));
    const std::string out = testing::internal::GetCapturedStderr();
    Trace::set_level_filter(0);
    const size_t line = out.find("CreateEncoder() codecType 1 video_encoder_impl_type_");
    ASSERT_NE(std::string::npos, line) << out;
    // Searching from the CreateEncoder() line onwards keeps text traced earlier by
    // UpdatePackageName() from satisfying the check.
    EXPECT_NE(std::string::npos, out.find(c.printed, line)) << out;
  }
  // Replaces the 255-character name, which would otherwise carry over into tests run later in this
  // process.
  VCMCodecDataBase::UpdatePackageName("");
}

}  // namespace
}  // namespace webrtc
