/*
 * Drives the encoder with the real OpenH264 library and generated screen pictures, and judges it
 * mainly by what reaches its callback. A typical test fills a frame, encodes it and reads the
 * copies the recording callback kept; some then feed those copies to the decoder, or to ffprobe
 * and ffmpeg, to see that the stream stands on its own. Encode returning 0 does not prove a
 * delivery, because rate control may skip a picture, so several tests count recorded units or set
 * a generous rate. Thread choice does not show in the delivered units, so a wrapper around the
 * library instance notes the parameter records instead.
 */
#include "webrtc/modules/video_coding/codecs/openh264/openh264_encoder.h"

#include <gtest/gtest.h>
#include <wels/codec_api.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "testing/video/screen_content.h"
#include "webrtc/common_video/nv21_video_frame.h"
#include "webrtc/common_video/webrtc_libyuv.h"
#include "webrtc/modules/video_coding/codecs/openh264/openh264_decoder.h"
#include "webrtc/system_wrappers/trace.h"

namespace webrtc {
namespace {

using testing_video::ScreenContent;
using testing_video::ScreenMotion;

// One delivered picture, copied out of the callback. The bytes are owned here because the
// encoder's buffer is good only until the next Encode, while the tests look back over many
// pictures.
struct AccessUnit {
  std::vector<uint8_t> bytes;
  VideoFrameType type;
  uint32_t width, height, timestamp;
  int64_t capture_ms;
  VideoCodecType codec;
  bool had_fragmentation;
};

// Keeps the delivered units in order, so an index into units counts deliveries and not Encode
// calls: after a skipped picture the two differ. A null info is recorded as kVideoCodecUnknown,
// which makes a codec check fail instead of crashing.
class RecordingCallback : public EncodedImageCallback {
 public:
  int32_t Encoded(EncodedImage& image, const CodecSpecificInfo* info,
                  const RTPFragmentationHeader* fragmentation) override {
    units.push_back(AccessUnit{std::vector<uint8_t>(image._buffer, image._buffer + image._length), image._frameType,
                               image._encodedWidth, image._encodedHeight, image._timeStamp, image.capture_time_ms_,
                               info ? info->codecType : kVideoCodecUnknown, fragmentation != nullptr});
    return 0;
  }
  std::vector<AccessUnit> units;
};

// Keeps a copy of the newest decoded picture only, with a running count. A test that wants to
// compare pixels has to do so before it decodes the next unit.
class RecordingDecoded : public DecodedImageCallback {
 public:
  int32_t Decoded(I420VideoFrame& image) override {
    last.CopyFrame(image);
    ++count;
    return 0;
  }
  I420VideoFrame last;
  int count = 0;
};

// NAL unit types in an Annex-B buffer, found by start codes.
std::vector<int> NalTypes(const std::vector<uint8_t>& au) {
  std::vector<int> types;
  // The bound is written as i + 3 < size because the byte after the start code is read too, and
  // because size() - 3 would wrap round on a buffer shorter than three bytes. A four-byte start
  // code, 0 0 0 1, is found from its second zero.
  for (size_t i = 0; i + 3 < au.size(); ++i) {
    if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
      // The low five bits of the NAL header are the type: 0x67 & 0x1f is 7 (SPS), 0x68 gives 8
      // (PPS) and 0x65 gives 5 (IDR slice).
      types.push_back(au[i + 3] & 0x1f);
      // Together with the loop's ++i this moves on to the NAL header byte just read, so the same
      // start code is not matched twice.
      i += 2;
    }
  }
  return types;
}

bool Contains(const std::vector<int>& v, int x) { return std::find(v.begin(), v.end(), x) != v.end(); }

// A valid base record that tests adjust. Bit rates are in kbit/s. The frame rate is stored in an
// unsigned char, so fps must stay within 255. The floor of 30 kbit/s matters to the rate tests,
// one of which sets it to 0.
VideoCodec Settings(int w, int h, int fps = 15, unsigned start = 1600, unsigned max = 4000) {
  VideoCodec c;
  ClearVideoCodec(&c);
  c.codecType = kVideoCodecOpenH264;
  strcpy(c.plName, "OPENH264");
  c.plType = 125;
  c.width = static_cast<unsigned short>(w);
  c.height = static_cast<unsigned short>(h);
  c.startBitrate = start;
  c.maxBitrate = max;
  c.minBitrate = 30;
  c.maxFramerate = static_cast<unsigned char>(fps);
  c.qpMax = 51;
  c.numberOfSimulcastStreams = 1;
  c.mode = kScreensharing;
  c.codecSpecific.OpenH264.numberOfTemporalLayers = 1;
  // This is not a count of pictures: with the value 2, the key frame test still expects the third
  // picture of a stream to be a delta frame.
  c.codecSpecific.OpenH264.keyFrameInterval = 2;
  return c;
}

// Fixture with one encoder that is built but not initialised, so a test can check calls made too
// early before it calls Init.
class Openh264EncoderTest : public ::testing::Test {
 protected:
  // Initialises first and registers the callback second; Encode is refused until both are done. A
  // failed ASSERT in this helper, as in EncodeFrames, returns from the helper only and the test
  // body carries on.
  void Init(const VideoCodec& settings) {
    settings_ = settings;
    ASSERT_EQ(0, encoder_->InitEncode(&settings_, 1, 1440));
    ASSERT_EQ(0, encoder_->RegisterEncodeCompleteCallback(&callback_));
  }
  // Encodes pictures first to first + count - 1 of the content. Callers continue the numbering
  // from their previous call, so the motion goes on without a jump. The same types vector is
  // applied to every picture of the run; null asks for nothing special.
  void EncodeFrames(ScreenContent& content, int first, int count, const std::vector<VideoFrameType>* types = nullptr) {
    for (int i = first; i < first + count; ++i) {
      content.Fill(i, &frame_);
      ASSERT_EQ(0, encoder_->Encode(frame_, nullptr, types));
    }
  }

  std::unique_ptr<Openh264EncoderImpl> encoder_{new Openh264EncoderImpl()};
  RecordingCallback callback_;
  VideoCodec settings_;
  I420VideoFrame frame_;
};

TEST_F(Openh264EncoderTest, ScreenFramesBecomeAnnexBAccessUnitsThatDecodeBack) {
  // A generous rate: the library's frame skipping (on by default) would
  // otherwise drop pictures after the large first key frame.
  Init(Settings(1280, 720, 15, 20000, 20000));
  ScreenContent content(1280, 720, ScreenMotion::kMovingWindow);
  Openh264DecoderImpl decoder;
  RecordingDecoded decoded;
  VideoCodec dec_settings = settings_;
  ASSERT_EQ(0, decoder.InitDecode(&dec_settings, 1));
  ASSERT_EQ(0, decoder.RegisterDecodeCompleteCallback(&decoded));

  // Starts above the limit tested at the end, so it would also pass if nothing had been delivered.
  // The check for at least five units closes that gap.
  double min_psnr = 100;
  for (int i = 0; i < 10; ++i) {
    content.Fill(i, &frame_);
    const size_t before = callback_.units.size();
    ASSERT_EQ(0, encoder_->Encode(frame_, nullptr, nullptr));
    if (callback_.units.size() == before) continue;  // skipped by the library's rate control
    const AccessUnit& au = callback_.units.back();
    EXPECT_EQ(frame_.timestamp(), au.timestamp);
    EXPECT_EQ(frame_.render_time_ms(), au.capture_ms);
    EXPECT_EQ(1280u, au.width);
    EXPECT_EQ(720u, au.height);
    EXPECT_EQ(kVideoCodecH264, au.codec);
    EXPECT_FALSE(au.had_fragmentation);
    ASSERT_GE(au.bytes.size(), 4u);
    EXPECT_EQ(0, au.bytes[0]);
    EXPECT_EQ(0, au.bytes[1]);

    // The image only borrows the recorded bytes. The constructor takes a mutable pointer, hence
    // the const_cast, followed by the length and the buffer size, which are equal here.
    EncodedImage image(const_cast<uint8_t*>(au.bytes.data()), static_cast<uint32_t>(au.bytes.size()),
                       static_cast<uint32_t>(au.bytes.size()));
    image._frameType = au.type;
    image._completeFrame = true;
    image._encodedWidth = au.width;
    image._encodedHeight = au.height;
    image._timeStamp = au.timestamp;
    ASSERT_EQ(0, decoder.Decode(image, false, nullptr));
    // One decoded picture per delivered unit, at once and without delay. The count is compared
    // with the units and not with i, because a skipped picture has no unit.
    ASSERT_EQ(static_cast<int>(callback_.units.size()), decoded.count);
    EXPECT_EQ(au.timestamp, decoded.last.timestamp());
    // frame_ still holds the source of this very unit, as Fill runs again only in the next round,
    // so source and result match even after skips.
    min_psnr = std::min(min_psnr, I420PSNR(&frame_, &decoded.last));
  }
  ASSERT_GE(callback_.units.size(), 5u);
  const AccessUnit& first = callback_.units.front();
  EXPECT_EQ(kKeyFrame, first.type);
  const std::vector<int> nals = NalTypes(first.bytes);
  EXPECT_TRUE(Contains(nals, 7) && Contains(nals, 8) && Contains(nals, 5)) << "SPS, PPS and IDR expected";
  EXPECT_EQ(kDeltaFrame, callback_.units[1].type);
  EXPECT_GT(min_psnr, 35.0);
}

// Every delivered access unit is counted in the engine's trace as
// "EncodedFrameSize"; a skipped picture is not.
class SizeCounters : public TraceCounterSink {
 public:
  void AddCounter(const char* category, const char* name, const char* arg_name, int64_t value) override {
    // The sink may be handed other counters as well, so all three names must match. Building
    // std::string compares the text; == on the raw pointers would compare addresses.
    if (std::string(category) == "webrtc" && std::string(name) == "EncodedFrameSize" &&
        std::string(arg_name) == "value") {
      sizes.push_back(value);
    }
  }
  std::vector<int64_t> sizes;
};

TEST_F(Openh264EncoderTest, EncodedFrameSizeIsRecordedInTheTrace) {
  Init(Settings(320, 240));
  SizeCounters counters;
  // The sink is set through a static call and points at a local object. It is taken away again
  // before the first ASSERT in this body that could leave the test, so the trace never keeps a
  // dangling pointer.
  Trace::SetCounterSink(&counters);
  ScreenContent content(320, 240, ScreenMotion::kMovingWindow);
  EncodeFrames(content, 0, 3);
  const std::vector<VideoFrameType> skip = {kSkipFrame};
  // The fourth picture is a requested skip and must add neither a unit nor a counter.
  EncodeFrames(content, 3, 1, &skip);
  Trace::SetCounterSink(nullptr);
  // Compared with the units and not with 3, since rate control may drop pictures at this ordinary
  // rate.
  ASSERT_EQ(callback_.units.size(), counters.sizes.size());
  ASSERT_FALSE(counters.sizes.empty());
  for (size_t i = 0; i < counters.sizes.size(); ++i) {
    EXPECT_EQ(static_cast<int64_t>(callback_.units[i].bytes.size()), counters.sizes[i]);
  }
}

TEST_F(Openh264EncoderTest, DecoderWaitsForAKeyFrame) {
  Init(Settings(320, 240, 15, 20000, 20000));
  ScreenContent content(320, 240, ScreenMotion::kScrollingText);
  EncodeFrames(content, 0, 2);
  Openh264DecoderImpl decoder;
  RecordingDecoded decoded;
  EncodedImage delta;
  // Before InitDecode the state is what gets reported, even though the image is empty as well.
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_UNINITIALIZED, decoder.Decode(delta, false, nullptr));
  ASSERT_EQ(0, decoder.InitDecode(&settings_, 1));
  ASSERT_EQ(0, decoder.RegisterDecodeCompleteCallback(&decoded));
  // The second unit is a delta frame. Given to a fresh decoder it has no key frame to build on, so
  // it must be refused and no picture may come out.
  std::vector<uint8_t> bytes = callback_.units[1].bytes;
  EncodedImage image(bytes.data(), static_cast<uint32_t>(bytes.size()), static_cast<uint32_t>(bytes.size()));
  image._frameType = kDeltaFrame;
  image._completeFrame = true;
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_ERR_PARAMETER, decoder.Decode(image, false, nullptr));
  EXPECT_EQ(0, decoded.count);
  // Claims five bytes but has no buffer. It is marked as a key frame so that the refusal cannot
  // come from the rule about leading delta frames.
  EncodedImage broken(nullptr, 5, 5);
  broken._frameType = kKeyFrame;
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_ERR_PARAMETER, decoder.Decode(broken, false, nullptr));
}

TEST_F(Openh264EncoderTest, KeyFrameRequestGivesIdrWithParameterSetsAndSkipGivesNothing) {
  Init(Settings(640, 360, 15, 20000, 20000));
  ScreenContent content(640, 360, ScreenMotion::kStaticTextBlinkingCaret);
  EncodeFrames(content, 0, 3);
  ASSERT_EQ(3u, callback_.units.size());
  EXPECT_EQ(kDeltaFrame, callback_.units[2].type);

  const std::vector<VideoFrameType> key{kKeyFrame};
  // The static content gives no reason of its own for a key frame, so the one that appears comes
  // from the request. It must carry SPS and PPS again, so that a receiver can start there.
  EncodeFrames(content, 3, 1, &key);
  ASSERT_EQ(4u, callback_.units.size());
  EXPECT_EQ(kKeyFrame, callback_.units[3].type);
  const std::vector<int> nals = NalTypes(callback_.units[3].bytes);
  EXPECT_TRUE(Contains(nals, 7) && Contains(nals, 8) && Contains(nals, 5));

  // Only the first entry counts: the key frame asked for in the second place does not override the
  // skip, and the unit count stays at 4.
  const std::vector<VideoFrameType> skip{kSkipFrame, kKeyFrame};
  EncodeFrames(content, 4, 1, &skip);
  EXPECT_EQ(4u, callback_.units.size());
  // An empty vector means the same as null, no request, so the picture is encoded normally.
  const std::vector<VideoFrameType> empty;
  EncodeFrames(content, 5, 1, &empty);
  EXPECT_EQ(5u, callback_.units.size());
}

TEST_F(Openh264EncoderTest, FrameOfAnotherSizeIsEncodedAtItsOwnSize) {
  Init(Settings(640, 480, 15, 20000, 20000));
  ScreenContent big(640, 480, ScreenMotion::kMovingWindow);
  EncodeFrames(big, 0, 2);
  ScreenContent small(320, 180, ScreenMotion::kMovingWindow);
  // No InitEncode in between: the frame itself announces the new size. Its first picture has to be
  // a key frame, since earlier pictures of 640 x 480 cannot serve as references for it.
  EncodeFrames(small, 2, 2);
  ASSERT_EQ(4u, callback_.units.size());
  EXPECT_EQ(320u, callback_.units[2].width);
  EXPECT_EQ(180u, callback_.units[2].height);
  EXPECT_EQ(kKeyFrame, callback_.units[2].type);
  EXPECT_EQ(320, encoder_->SettingsForTesting().width);
  // The new size decodes as such.
  Openh264DecoderImpl decoder;
  RecordingDecoded decoded;
  // settings_ still says 640 x 480 and no size is set on the image, so the 320 x 180 checked below
  // must come from the stream's own parameter sets.
  ASSERT_EQ(0, decoder.InitDecode(&settings_, 1));
  ASSERT_EQ(0, decoder.RegisterDecodeCompleteCallback(&decoded));
  std::vector<uint8_t> bytes = callback_.units[2].bytes;
  EncodedImage image(bytes.data(), static_cast<uint32_t>(bytes.size()), static_cast<uint32_t>(bytes.size()));
  image._frameType = kKeyFrame;
  image._completeFrame = true;
  ASSERT_EQ(0, decoder.Decode(image, false, nullptr));
  EXPECT_EQ(320, decoded.last.width());
  EXPECT_EQ(180, decoded.last.height());
}

// The slice layout is the one automatic slicing gave at these sizes, also
// after a change of size.
TEST_F(Openh264EncoderTest, SliceCountFollowsTheTableAtEverySize) {
  struct Case {
    int width, height;
    int slices;
  } cases[] = {{1920, 1080, 16}, {1280, 720, 10}, {640, 360, 4}};
  // Initialised at the size of the first case, so that case tests the layout from initialisation
  // and the other two test it after a change of size.
  Init(Settings(1920, 1080, 15, 20000, 20000));
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    ScreenContent content(c.width, c.height, ScreenMotion::kMovingWindow);
    const size_t before = callback_.units.size();
    EncodeFrames(content, index, 1);
    index += 1;
    ASSERT_EQ(before + 1, callback_.units.size());
    const std::vector<int> nals = NalTypes(callback_.units.back().bytes);
    // Types 1 and 5 are the coded slices of non-IDR and IDR pictures, one NAL unit per slice.
    // Parameter sets are left out: a unit with types 7, 8 and ten times 5 counts as 10.
    EXPECT_EQ(c.slices, std::count_if(nals.begin(), nals.end(), [](int t) { return t == 1 || t == 5; }));
  }
}

// The library's encoder, recording the thread setting of every parameter
// record it is given whole (at initialisation and at a change of size).
class ThreadRecordingEncoder : public ISVCEncoder {
 public:
  // Borrows both pointers. The source that creates this object destroys the library instance and
  // owns the vector.
  ThreadRecordingEncoder(ISVCEncoder* library, std::vector<int>* threads) : library_(library), threads_(threads) {}
  ISVCEncoder* library() const { return library_; }

  int EXTAPI Initialize(const SEncParamBase* param) override { return library_->Initialize(param); }
  int EXTAPI InitializeExt(const SEncParamExt* param) override {
    // Recorded before the call is passed on, so a record the library refuses is counted as well.
    threads_->push_back(param->iMultipleThreadIdc);
    return library_->InitializeExt(param);
  }
  int EXTAPI GetDefaultParams(SEncParamExt* param) override { return library_->GetDefaultParams(param); }
  int EXTAPI Uninitialize() override { return library_->Uninitialize(); }
  int EXTAPI EncodeFrame(const SSourcePicture* picture, SFrameBSInfo* info) override {
    return library_->EncodeFrame(picture, info);
  }
  int EXTAPI EncodeParameterSets(SFrameBSInfo* info) override { return library_->EncodeParameterSets(info); }
  int EXTAPI ForceIntraFrame(bool idr, int layer) override { return library_->ForceIntraFrame(idr, layer); }
  int EXTAPI SetOption(ENCODER_OPTION id, void* option) override {
    // option is a bare pointer whose real type depends on id. The cast holds for this id only;
    // other options are forwarded unread.
    if (id == ENCODER_OPTION_SVC_ENCODE_PARAM_EXT) {
      threads_->push_back(static_cast<const SEncParamExt*>(option)->iMultipleThreadIdc);
    }
    return library_->SetOption(id, option);
  }
  int EXTAPI GetOption(ENCODER_OPTION id, void* option) override { return library_->GetOption(id, option); }

 private:
  ISVCEncoder* const library_;
  std::vector<int>* const threads_;
};

// Hands out wrapped library instances and collects their thread settings. The wrappers hold the
// address of threads, so the source must stay in place and outlive the encoders that use it.
class ThreadRecordingSource : public Openh264EncoderSource {
 public:
  int Create(ISVCEncoder** encoder) override {
    ISVCEncoder* library = nullptr;
    if (WelsCreateSVCEncoder(&library) != 0) return -1;
    *encoder = new ThreadRecordingEncoder(library, &threads);
    return 0;
  }
  void Destroy(ISVCEncoder* encoder) override {
    // The downcast is valid because encoders come back only to the source whose Create made them.
    // The library instance goes first, through its own function, since its pointer is read from
    // the wrapper that is then deleted.
    ThreadRecordingEncoder* recording = static_cast<ThreadRecordingEncoder*>(encoder);
    WelsDestroySVCEncoder(recording->library());
    delete recording;
  }
  std::vector<int> threads;
};

// One encoder thread up to 640 x 480 (307,200 pixels), by pixel count; above
// it the library chooses (0). The same rule at initialisation and when a
// picture of another size arrives.
TEST(Openh264EncoderThreadsTest, OneThreadUpTo640x480ThenTheLibraryChooses) {
  // The sizes sit close to the limit on both sides: 638 x 480 is 306,240 pixels and 656 x 468 is
  // 307,008, both within 307,200, while 642 x 480 is 308,160 and 640 x 482 is 308,480. 480 x 640
  // shows that the orientation does not matter.
  struct Case {
    int width, height;
    int threads;
  } cases[] = {
      {320, 240, 1}, {638, 480, 1}, {640, 480, 1}, {480, 640, 1},
      {656, 468, 1},  // wider than 640, fewer pixels
      {642, 480, 0}, {640, 482, 0}, {1280, 720, 0}, {1920, 1080, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "InitEncode at " << c.width << "x" << c.height);
    ThreadRecordingSource source;
    {
      Openh264EncoderImpl encoder(&source);
      VideoCodec s = Settings(c.width, c.height, 15, 20000, 20000);
      ASSERT_EQ(0, encoder.InitEncode(&s, 1, 1440));
    }
    // Exactly one record per initialisation. The braces make a vector with the one value;
    // parentheses would make that many zeros. threads belongs to the source, so it can be read
    // after the encoder is gone.
    EXPECT_EQ(std::vector<int>{c.threads}, source.threads);
  }

  // Every case as a change of size, each from the one before.
  ThreadRecordingSource source;
  Openh264EncoderImpl encoder(&source);
  // Starts at a size different from the first case, and neighbouring cases differ too, so every
  // picture below is a real change of size.
  VideoCodec s = Settings(1280, 720, 15, 20000, 20000);
  ASSERT_EQ(0, encoder.InitEncode(&s, 1, 1440));
  RecordingCallback callback;
  ASSERT_EQ(0, encoder.RegisterEncodeCompleteCallback(&callback));
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "a picture of " << c.width << "x" << c.height);
    ScreenContent content(c.width, c.height, ScreenMotion::kMovingWindow);
    I420VideoFrame frame;
    content.Fill(index++, &frame);
    const size_t before = source.threads.size();
    ASSERT_EQ(0, encoder.Encode(frame, nullptr, nullptr));
    ASSERT_EQ(before + 1, source.threads.size());  // one whole record for the new size
    EXPECT_EQ(c.threads, source.threads.back());
  }
  EXPECT_EQ(1920, encoder.SettingsForTesting().width);
}

TEST_F(Openh264EncoderTest, SetRatesClampsSkipsNoChangesAndTakesEffect) {
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_UNINITIALIZED, encoder_->SetRates(500, 10));
  Init(Settings(640, 360, 15, 2000, 3000));
  // Zero is refused outright and not raised to some lowest value, unlike a bit rate that is out of
  // range.
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_ERR_PARAMETER, encoder_->SetRates(500, 0));
  // The cases run in order on one encoder, each starting from the rates the one before left. The
  // limits are 3000 from Init and 30 from Settings, so 9000 becomes 3000 and 10 becomes 30, while
  // the frame rate is taken as given.
  struct Case {
    uint32_t kbit, fps;
    uint32_t want_kbit, want_fps;
  } cases[] = {
      {2000, 15, 2000, 15},  // unchanged
      {9000, 15, 3000, 15},  // cut to the maximum
      {10, 20, 30, 20},      // raised to the minimum
      {200, 5, 200, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kbit << " kbit/s " << c.fps << " fps");
    EXPECT_EQ(0, encoder_->SetRates(c.kbit, c.fps));
    EXPECT_EQ(c.want_kbit, encoder_->SettingsForTesting().targetBitrate);
    EXPECT_EQ(c.want_fps, encoder_->SettingsForTesting().maxFramerate);
  }
}

TEST_F(Openh264EncoderTest, LowerRateGivesSmallerPictures) {
  Init(Settings(640, 360, 15, 3000, 3000));
  ScreenContent content(640, 360, ScreenMotion::kFullMotion);
  EncodeFrames(content, 0, 30);
  size_t high = 0;
  // Only the second half of the run is summed, which leaves out the large key frame and the time
  // the rate control needs to settle.
  for (size_t i = 15; i < 30; ++i) high += callback_.units[i].bytes.size();
  // 3000 kbit/s at 15 frames per second allows about 25,000 bytes a picture, 150 kbit/s about
  // 1,250. The test asks for a factor of three only, well inside that factor of twenty.
  ASSERT_EQ(0, encoder_->SetRates(150, 15));
  callback_.units.clear();
  EncodeFrames(content, 30, 30);
  size_t low = 0;
  for (size_t i = 15; i < callback_.units.size(); ++i) low += callback_.units[i].bytes.size();
  EXPECT_LT(low * 3, high) << "high " << high << " low " << low;
}

TEST_F(Openh264EncoderTest, RefusedRateIsNotRecorded) {
  VideoCodec s = Settings(320, 240, 15, 500, 1000);
  // Without this the request for 0 would be raised to the floor of 30 and the library would never
  // see the value it refuses.
  s.minBitrate = 0;
  Init(s);
  // The library refuses a bit rate of 0; the rate in force stays.
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_ERROR, encoder_->SetRates(0, 15));
  EXPECT_EQ(500u, encoder_->SettingsForTesting().targetBitrate);
  // A refusal must not block later changes: the next valid rate is accepted and recorded.
  EXPECT_EQ(0, encoder_->SetRates(400, 15));
  EXPECT_EQ(400u, encoder_->SettingsForTesting().targetBitrate);
}

TEST_F(Openh264EncoderTest, LowerFrameRateGivesLargerPictures) {
  // The same bit rate spread over fewer frames per second.
  Init(Settings(640, 360, 30, 1500, 1500));
  ScreenContent content(640, 360, ScreenMotion::kFullMotion);
  EncodeFrames(content, 0, 40);
  size_t fast = 0, fast_count = 0;
  // The bound follows the units delivered, and they are counted, because skips may differ between
  // the two runs. Averages per picture stay comparable where sums would not.
  for (size_t i = 20; i < callback_.units.size(); ++i, ++fast_count) fast += callback_.units[i].bytes.size();
  // 1500 kbit/s over 30 frames is 50 kbit a picture, over 5 frames it is 300. The test asks for
  // more than double out of that possible factor of six.
  ASSERT_EQ(0, encoder_->SetRates(1500, 5));
  callback_.units.clear();
  EncodeFrames(content, 40, 40);
  size_t slow = 0, slow_count = 0;
  for (size_t i = 20; i < callback_.units.size(); ++i, ++slow_count) slow += callback_.units[i].bytes.size();
  ASSERT_GT(fast_count, 0u);
  ASSERT_GT(slow_count, 0u);
  EXPECT_GT(slow / slow_count, 2 * fast / fast_count) << "fast " << fast / fast_count << " slow " << slow / slow_count;
}

TEST_F(Openh264EncoderTest, InitEncodeChecks) {
  struct Case {
    const char* name;
    // Changes one thing in an otherwise valid call, so the result can be put down to that change.
    // The lambdas capture nothing, which lets them convert to this plain function pointer.
    void (*edit)(VideoCodec*, int*);
    int32_t rc;
  } cases[] = {
      {"zero frame rate", [](VideoCodec* c, int*) { c->maxFramerate = 0; }, -4},
      {"start above max", [](VideoCodec* c, int*) { c->startBitrate = c->maxBitrate + 1; }, -4},
      {"zero width", [](VideoCodec* c, int*) { c->width = 0; }, -4},
      {"zero height", [](VideoCodec* c, int*) { c->height = 0; }, -4},
      {"no cores", [](VideoCodec*, int* cores) { *cores = 0; }, -4},
      {"no max bit rate", [](VideoCodec* c, int*) { c->maxBitrate = 0; c->startBitrate = 5000; }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Openh264EncoderImpl enc;
    VideoCodec s = Settings(320, 240);
    int cores = 1;
    c.edit(&s, &cores);
    EXPECT_EQ(c.rc, enc.InitEncode(&s, cores, 1440));
  }
  VideoCodec s = Settings(320, 240);
  Openh264EncoderImpl enc;
  ASSERT_EQ(0, enc.InitEncode(&s, 1, 1440));
  // A second initialisation without Release is an error, not a silent restart. Release itself may
  // be repeated, and afterwards the same object can be initialised again.
  EXPECT_EQ(-1, enc.InitEncode(&s, 1, 1440));
  EXPECT_EQ(0, enc.Release());
  EXPECT_EQ(0, enc.Release());
  EXPECT_EQ(0, enc.InitEncode(&s, 1, 1440));
  // The encoder is initialised at this point, which alone would give -1, so -4 shows that the null
  // settings are checked first.
  EXPECT_EQ(-4, enc.InitEncode(nullptr, 1, 1440));
}

TEST_F(Openh264EncoderTest, EncodeRefusals) {
  I420VideoFrame empty;
  // The frame is empty too, yet the answer is the one for a missing initialisation: state is
  // checked before the frame.
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_UNINITIALIZED, encoder_->Encode(empty, nullptr, nullptr));
  VideoCodec s = Settings(64, 64);
  ASSERT_EQ(0, encoder_->InitEncode(&s, 1, 1440));
  ScreenContent content(64, 64, ScreenMotion::kScrollingText);
  content.Fill(0, &frame_);
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_UNINITIALIZED, encoder_->Encode(frame_, nullptr, nullptr));  // no callback
  ASSERT_EQ(0, encoder_->RegisterEncodeCompleteCallback(&callback_));
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_ERR_PARAMETER, encoder_->Encode(empty, nullptr, nullptr));
  // The size matches the settings, so the only thing wrong is the pixel format. The encoder takes
  // I420 and does not convert.
  NV21VideoFrame nv;
  ASSERT_EQ(0, nv.CreateEmptyFrame(64, 64));
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_ERR_PARAMETER, encoder_->Encode(nv, nullptr, nullptr));
  EXPECT_TRUE(callback_.units.empty());
  // The frame refused earlier for want of a callback now goes through, so refusals leave the
  // encoder usable.
  EXPECT_EQ(0, encoder_->Encode(frame_, nullptr, nullptr));
  EXPECT_EQ(1u, callback_.units.size());
}

TEST(Openh264NegotiationTest, AcceptsAndPrefersI420) {
  Openh264EncoderImpl enc;
  // Set to a format other than the expected answer, so the check proves that the call wrote it.
  // Negotiation works before InitEncode.
  RawVideoType preferred = kVideoARGB;
  bool answered = false;
  EXPECT_TRUE(enc.NegotiateColorFormat(kVideoI420, preferred, answered));
  EXPECT_TRUE(answered);
  EXPECT_EQ(kVideoI420, preferred);
  answered = false;
  EXPECT_FALSE(enc.NegotiateColorFormat(kVideoNV12, preferred, answered));
  EXPECT_TRUE(answered);
  EXPECT_EQ(kVideoI420, preferred);
  int32_t on = 1;
  EXPECT_EQ(-1, enc.SetOption(kEncoderOptionPsnr, nullptr));
  EXPECT_EQ(0, enc.SetOption(kEncoderOptionPsnr, &on));
  EXPECT_EQ(0, enc.SetOption(kEncoderOptionDumpYuv, &on));
}

// Returns what the command writes to standard output; callers who want error text add 2>&1. The
// exit status is not passed on. If popen fails, the text returned matches none of the callers'
// expectations, so the test fails visibly.
std::string RunCommand(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return "popen failed";
  char buf[256];
  while (fgets(buf, sizeof(buf), p) != nullptr) out += buf;
  pclose(p);
  return out;
}

// Debian's ffprobe reads what we send as H.264 Constrained Baseline and
// ffmpeg decodes it.
TEST(Openh264StreamTest, FfprobeReadsConstrainedBaseline) {
  // The shell gives a non-zero status if either tool is absent. The test is then skipped, so a
  // machine without them does not report a failure.
  if (system("command -v ffprobe >/dev/null 2>&1 && command -v ffmpeg >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "ffprobe/ffmpeg not installed";
  }
  const struct {
    int w, h;
    ScreenMotion motion;
  } sizes[] = {{1920, 1080, ScreenMotion::kStaticTextBlinkingCaret}, {1280, 720, ScreenMotion::kMovingWindow}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(size.w);
    Openh264EncoderImpl enc;
    RecordingCallback cb;
    VideoCodec s = Settings(size.w, size.h, 18, 1600, 37324);
    ASSERT_EQ(0, enc.InitEncode(&s, 1, 1440));
    ASSERT_EQ(0, enc.RegisterEncodeCompleteCallback(&cb));
    ScreenContent content(size.w, size.h, size.motion);
    I420VideoFrame frame;
    for (int i = 0; i < 5; ++i) {
      content.Fill(i, &frame);
      ASSERT_EQ(0, enc.Encode(frame, nullptr, nullptr));
    }
    // A writable array and not a string literal, because mkstemp replaces the X's in place with
    // the name it chose.
    char path[] = "/tmp/openh264_probe_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // mkstemp has already created the file, which reserves the name. The descriptor is not needed,
    // as the stream below opens the file by its path.
    close(fd);
    {
      // The enclosing block ends the stream's life, which flushes and closes the file before
      // ffprobe opens it. The units can be written back to back because each brings its own start
      // codes.
      std::ofstream out(path, std::ios::binary);
      for (const AccessUnit& au : cb.units) out.write(reinterpret_cast<const char*>(au.bytes.data()), au.bytes.size());
    }
    const std::string cmd = std::string("ffprobe -v error -f h264 -select_streams v:0 -count_frames ") +
                            "-show_entries stream=codec_name,profile,width,height,nb_read_frames -of compact " + path;
    const std::string result = RunCommand(cmd);
    // ffmpeg decodes the whole stream without complaint.
    const std::string decode_errors =
        RunCommand(std::string("ffmpeg -nostdin -v error -f h264 -i ") + path + " -f null - 2>&1");
    // Removed before the expectations, when both tools have finished, so the file does not stay
    // behind if one of them fails.
    std::remove(path);
    // With -v error ffmpeg prints nothing unless something is wrong, and 2>&1 brings that output
    // into the result, so an empty string means a clean decode.
    EXPECT_EQ("", decode_errors);
    EXPECT_NE(std::string::npos, result.find("codec_name=h264")) << result;
    EXPECT_NE(std::string::npos, result.find("profile=Constrained Baseline")) << result;
    EXPECT_NE(std::string::npos, result.find("width=" + std::to_string(size.w))) << result;
    EXPECT_NE(std::string::npos, result.find("height=" + std::to_string(size.h))) << result;
    // ffprobe's frame count must equal the units delivered and not the five pictures offered,
    // since a skipped picture never reaches the file.
    EXPECT_NE(std::string::npos, result.find("nb_read_frames=" + std::to_string(cb.units.size()))) << result;
  }
}

}  // namespace
}  // namespace webrtc
