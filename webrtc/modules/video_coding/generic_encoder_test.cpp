/*
 * Runs the wrapper and its callback against a fake encoder and checks what comes out at each end.
 * A frame goes from encoder_ to fake_, back through callback_ and into packetizer_, which records
 * it for the test to inspect. Tests register the callback themselves where they need this path.
 * Dump files are examined only after the option is switched off, because that closes them and
 * flushes buffered bytes to disk.
 */
#include "webrtc/modules/video_coding/generic_encoder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>

#include "testing/temp_dir/temp_dir.h"
#include "testing/video/fake_encoder.h"
#include "webrtc/common_video/nv21_video_frame.h"
#include "webrtc/common_video/yuy2_video_frame.h"

namespace webrtc {
namespace {

using testing_video::FakeEncoder;

struct SentData {
  FrameType type;
  uint8_t payload_type;
  uint32_t timestamp;
  int64_t capture_ms;
  uint32_t size;
  bool has_header;
  RTPVideoHeader header;
};

// Records each call before returning result, so a picture the test makes it refuse is recorded
// too.
class RecordingPacketizer : public VCMPacketizationCallback {
 public:
  int32_t SendData(FrameType type, uint8_t pt, uint32_t ts, int64_t capture_ms, const uint8_t*, uint32_t size,
                   const RTPFragmentationHeader*, const RTPVideoHeader* header) override {
    SentData d{type, pt, ts, capture_ms, size, header != nullptr, {}};
    // The header is copied because the pointer refers to a local variable of Encoded and is
    // dangling once that call has ended.
    if (header) d.header = *header;
    sent.push_back(d);
    return result;
  }
  std::vector<SentData> sent;
  int32_t result = 0;
};

// Runs each test in a fresh temporary working directory (the dumps are
// written to the working directory).
class GenericEncoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    ASSERT_TRUE(cwd_.ok());
    settings_.codecType = kVideoCodecOpenH264;
    settings_.startBitrate = 800;
    settings_.maxFramerate = 20;
    callback_.SetTransportCallback(&packetizer_);
    callback_.SetPayloadType(125);
  }
  // Returns -1 for a missing file, which keeps it apart from an existing empty one with size 0.
  static long FileSize(const std::string& name) {
    struct stat st;
    return stat(name.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
  }
  // Chroma strides round up, so an odd width still has room for its last column. The frame comes
  // in by pointer because ASSERT macros need a function returning void; a failure here leaves this
  // helper but not the calling test.
  static void MakeFrame(I420VideoFrame* f, int w, int h) {
    ASSERT_EQ(0, f->CreateEmptyFrame(w, h, w, (w + 1) / 2, (w + 1) / 2));
    memset(f->buffer(kYPlane), 1, static_cast<size_t>(f->allocated_size(kYPlane)));
    memset(f->buffer(kUPlane), 2, static_cast<size_t>(f->allocated_size(kUPlane)));
    memset(f->buffer(kVPlane), 3, static_cast<size_t>(f->allocated_size(kVPlane)));
  }

  // The order of these members matters: cwd_ is built from the path of dir_, and encoder_ keeps a
  // reference to fake_. Destruction runs in reverse, so encoder_ is gone before fake_.
  testing_temp::TempDir dir_{"generic_encoder_"};
  testing_temp::ScopedWorkingDir cwd_{dir_.path()};
  FakeEncoder fake_;
  VCMGenericEncoder encoder_{fake_};
  VCMEncodedFrameCallback callback_;
  RecordingPacketizer packetizer_;
  VideoCodec settings_{};
  const std::vector<FrameType> delta_{kVideoFrameDelta};
};

TEST_F(GenericEncoderTest, InitRatesAndRefusedRates) {
  ASSERT_EQ(0, encoder_.InitEncode(&settings_, 1, 1440));
  EXPECT_EQ(800000u, encoder_.BitRate());
  EXPECT_EQ(20u, encoder_.FrameRate());
  EXPECT_EQ(0, encoder_.SetRates(1234567, 15));
  // Rounded to the nearest kilobit, while BitRate() below still gives the exact 1234567.
  EXPECT_EQ(1235u, fake_.last_rate_kbit);
  EXPECT_EQ(15u, encoder_.FrameRate());
  // From here the fake refuses new rates, and the wrapper must keep 15 frames and 1234567 bits
  // from the last accepted call.
  fake_.rates_result = -1;
  EXPECT_EQ(-1, encoder_.SetRates(100000, 5));
  EXPECT_EQ(15u, encoder_.FrameRate());
  EXPECT_EQ(1234567u, encoder_.BitRate());
  EXPECT_EQ(0, encoder_.Release());
  EXPECT_EQ(0u, encoder_.FrameRate());
}

TEST_F(GenericEncoderTest, FrameTypesAreConverted) {
  ASSERT_EQ(0, encoder_.InitEncode(&settings_, 1, 1440));
  ASSERT_EQ(0, encoder_.RegisterEncodeCallback(&callback_));
  I420VideoFrame frame;
  MakeFrame(&frame, 4, 4);
  const std::vector<FrameType> types{kVideoFrameKey, kVideoFrameDelta, kFrameEmpty, kVideoFrameGolden};
  ASSERT_EQ(0, encoder_.Encode(frame, nullptr, types));
  const std::vector<VideoFrameType> want{kKeyFrame, kDeltaFrame, kSkipFrame, kGoldenFrame};
  EXPECT_EQ(want, fake_.last_types);
  RawVideoType preferred = kVideoARGB;
  // Starts as false, so the true expected below can only have been set through the encoder.
  bool answered = false;
  EXPECT_TRUE(encoder_.OnNegotiateColorFormatWithEncoder(kVideoI420, preferred, answered));
  EXPECT_TRUE(answered);
}

TEST_F(GenericEncoderTest, EncodedPicturesCarryTheRightVideoHeader) {
  ASSERT_EQ(0, encoder_.InitEncode(&settings_, 1, 1440));
  ASSERT_EQ(0, encoder_.RegisterEncodeCallback(&callback_));
  I420VideoFrame frame;
  MakeFrame(&frame, 64, 48);
  frame.set_timestamp(9000);
  frame.set_render_time_ms(77);
  // One row for each way a header is chosen: H264 and VP8 get one, another codec does not, and
  // neither does a picture without codec information. In rows without a header the codec value is
  // only a filler and is not compared.
  struct Case {
    bool give_info;
    VideoCodecType info_type;
    bool has_header;
    RtpVideoCodecTypes codec;
  } cases[] = {
      {true, kVideoCodecH264, true, kRtpVideoH264},
      {true, kVideoCodecVP8, true, kRtpVideoVp8},
      {true, kVideoCodecOpenH264, false, kRtpVideoGeneric},
      {false, kVideoCodecH264, false, kRtpVideoGeneric},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.give_info << " " << c.info_type);
    packetizer_.sent.clear();
    fake_.give_info = c.give_info;
    fake_.info_type = c.info_type;
    ASSERT_EQ(0, encoder_.Encode(frame, nullptr, delta_));
    ASSERT_EQ(1u, packetizer_.sent.size());
    const SentData& d = packetizer_.sent[0];
    // The request was for a delta frame, yet a key frame is expected: the type sent on is the one
    // the encoder put on its picture, not the one asked for.
    EXPECT_EQ(kVideoFrameKey, d.type);
    EXPECT_EQ(125, d.payload_type);
    EXPECT_EQ(9000u, d.timestamp);
    EXPECT_EQ(77, d.capture_ms);
    EXPECT_EQ(6u, d.size);
    EXPECT_EQ(c.has_header, d.has_header);
    if (d.has_header) {
      EXPECT_EQ(c.codec, d.header.codec);
    }
    if (c.codec == kRtpVideoH264) {
      EXPECT_EQ(64, d.header.width);
      EXPECT_EQ(48, d.header.height);
    }
  }
  // This is the size of the last picture, not a sum; four pictures of 6 bytes were sent.
  EXPECT_EQ(6u, callback_.EncodedBytes());
}

TEST_F(GenericEncoderTest, CallbackResults) {
  VCMEncodedFrameCallback lonely;
  EncodedImage image;
  // No transport was ever set on this callback, so it answers with VCM_UNINITIALIZED before
  // touching the picture any further.
  EXPECT_EQ(-7, lonely.Encoded(image, nullptr, nullptr));
  packetizer_.result = -3;
  // The transport's own negative code must come back unchanged, and the byte count must stay at
  // its initial 0.
  EXPECT_EQ(-3, callback_.Encoded(image, nullptr, nullptr));
  EXPECT_EQ(0u, callback_.EncodedBytes());
}

TEST_F(GenericEncoderTest, RawDumpWritesI420FramesAndSkipsOtherLayouts) {
  int32_t on = 1, off = 0;
  EXPECT_EQ(-1, encoder_.SetOption(kEncoderOptionDumpYuv, nullptr));
  ASSERT_EQ(0, encoder_.InitEncode(&settings_, 1, 1440));
  ASSERT_EQ(0, encoder_.RegisterEncodeCallback(&callback_));
  ASSERT_EQ(0, encoder_.SetOption(kEncoderOptionDumpYuv, &on));
  I420VideoFrame frame;
  MakeFrame(&frame, 1280, 720);
  ASSERT_EQ(0, encoder_.Encode(frame, nullptr, delta_));
  ASSERT_EQ(0, encoder_.Encode(frame, nullptr, delta_));
  // The I420 file is already open when this frame arrives. Its layout matches neither write
  // branch, so it must add no bytes.
  YUY2VideoFrame yuy2;
  ASSERT_EQ(0, yuy2.CreateEmptyFrame(16, 16));
  encoder_.Encode(yuy2, nullptr, delta_);
  ASSERT_EQ(0, encoder_.SetOption(kEncoderOptionDumpYuv, &off));  // closes the file
  // Each frame takes 1280 * 720 * 3 / 2 = 1382400 bytes, and only the two I420 frames count.
  EXPECT_EQ(2 * 1382400L, FileSize("input_i420_1280x720.yuv"));
  EXPECT_EQ(-1, FileSize("input_i420_16x16.yuv"));
}

TEST_F(GenericEncoderTest, RawDumpOfOddHeightNvFrameStaysInsideItsBuffer) {
  int32_t on = 1, off = 0;
  ASSERT_EQ(0, encoder_.InitEncode(&settings_, 1, 1440));
  ASSERT_EQ(0, encoder_.RegisterEncodeCallback(&callback_));
  ASSERT_EQ(0, encoder_.SetOption(kEncoderOptionDumpYuv, &on));
  NV21VideoFrame nv(16, 0);  // stride 16 for a 10-pixel row: the row-copy path
  ASSERT_EQ(0, nv.CreateEmptyFrame(10, 5));
  memset(nv.buffer(kYPlane), 7, static_cast<size_t>(nv.allocated_size(kYPlane)));
  memset(nv.buffer(kUPlane), 8, static_cast<size_t>(nv.allocated_size(kUPlane)));
  encoder_.Encode(nv, nullptr, delta_);
  ASSERT_EQ(0, encoder_.SetOption(kEncoderOptionDumpYuv, &off));
  // The file gets the full buffer length, 10 * 5 * 3 / 2 = 75, although the two whole chroma rows
  // end at byte 70.
  EXPECT_EQ(75L, FileSize("input_nv21_10x5.yuv"));
}

// An odd width: each chroma row holds one byte more than a luma row (the
// last whole pair). The dump packs w chroma bytes of each row, whatever the
// chroma stride, so the rows do not slide into each other.
TEST_F(GenericEncoderTest, RawDumpOfOddWidthNvFramePacksEachChromaRow) {
  int32_t on = 1, off = 0;
  ASSERT_EQ(0, encoder_.InitEncode(&settings_, 1, 1440));
  ASSERT_EQ(0, encoder_.RegisterEncodeCallback(&callback_));
  ASSERT_EQ(0, encoder_.SetOption(kEncoderOptionDumpYuv, &on));
  NV21VideoFrame nv;
  ASSERT_EQ(0, nv.CreateEmptyFrame(5, 4));
  ASSERT_EQ(5, nv.stride(kYPlane));
  ASSERT_EQ(6, nv.stride(kUPlane));
  memset(nv.buffer(kYPlane), 7, static_cast<size_t>(nv.allocated_size(kYPlane)));
  // Rows start 6 bytes apart but only 5 bytes of each are dumped. The different fill values show
  // whether the second row starts in the right place, and a 99 in the output would mean that the
  // stride was copied instead of the width.
  for (int row = 0; row < 2; ++row) {
    memset(nv.buffer(kUPlane) + row * 6, 10 + row, 5);
    nv.buffer(kUPlane)[row * 6 + 5] = 99;  // the last pair's second byte
  }
  encoder_.Encode(nv, nullptr, delta_);
  ASSERT_EQ(0, encoder_.SetOption(kEncoderOptionDumpYuv, &off));
  std::ifstream file("input_nv21_5x4.yuv", std::ios::binary);
  const std::string dumped((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Expects 5 * 4 = 20 luma bytes, then five bytes from each chroma row, 30 in total.
  EXPECT_EQ(std::string(20, 7) + std::string(5, 10) + std::string(5, 11), dumped);
}

TEST_F(GenericEncoderTest, BitstreamDumpStartsAtAKeyFrameAndRestarts) {
  int32_t on = 1, off = 0;
  EXPECT_EQ(-1, encoder_.SetOption(kEncoderOptionDumpBitstream, nullptr));
  ASSERT_EQ(0, encoder_.InitEncode(&settings_, 1, 1440));
  ASSERT_EQ(0, encoder_.RegisterEncodeCallback(&callback_));
  ASSERT_EQ(0, encoder_.SetOption(kEncoderOptionDumpBitstream, &on));
  I420VideoFrame frame;
  MakeFrame(&frame, 32, 16);
  // The dump is already on, but these two delta frames come before any key frame and must leave
  // the file empty.
  fake_.next_type = kDeltaFrame;
  ASSERT_EQ(0, encoder_.Encode(frame, nullptr, delta_));
  ASSERT_EQ(0, encoder_.Encode(frame, nullptr, delta_));
  fake_.next_type = kKeyFrame;
  ASSERT_EQ(0, encoder_.Encode(frame, nullptr, delta_));
  fake_.next_type = kDeltaFrame;
  ASSERT_EQ(0, encoder_.Encode(frame, nullptr, delta_));
  ASSERT_EQ(0, encoder_.SetOption(kEncoderOptionDumpBitstream, &off));
  // The key frame and the delta frame after it are written, 6 bytes each.
  EXPECT_EQ(12L, FileSize("video_encoded_32x16.bits"));
  // On again: the same name is reopened (truncated) and waits for a key frame.
  ASSERT_EQ(0, encoder_.SetOption(kEncoderOptionDumpBitstream, &on));
  // The fake still produces delta frames, so nothing is written. The size of 0 below also proves
  // that the earlier 12 bytes were cut off on reopening.
  ASSERT_EQ(0, encoder_.Encode(frame, nullptr, delta_));
  ASSERT_EQ(0, encoder_.SetOption(kEncoderOptionDumpBitstream, &off));
  EXPECT_EQ(0L, FileSize("video_encoded_32x16.bits"));
}

TEST_F(GenericEncoderTest, DumpsDoNotFollowSymbolicLinks) {
  { std::ofstream("victim") << "keep"; }
  // The link has exactly the name that the dump of a 32x16 picture will use, so opening the dump
  // meets the link.
  ASSERT_EQ(0, symlink("victim", "video_encoded_32x16.bits"));
  int32_t on = 1, off = 0;
  ASSERT_EQ(0, encoder_.InitEncode(&settings_, 1, 1440));
  ASSERT_EQ(0, encoder_.RegisterEncodeCallback(&callback_));
  ASSERT_EQ(0, encoder_.SetOption(kEncoderOptionDumpBitstream, &on));
  I420VideoFrame frame;
  MakeFrame(&frame, 32, 16);
  ASSERT_EQ(0, encoder_.Encode(frame, nullptr, delta_));  // still delivered
  ASSERT_EQ(0, encoder_.SetOption(kEncoderOptionDumpBitstream, &off));
  // The dump could not be opened, but the picture must still reach the transport.
  EXPECT_EQ(1u, packetizer_.sent.size());
  // Still the four bytes of "keep". Following the link would have truncated the file and written
  // the 6-byte picture into it.
  EXPECT_EQ(4L, FileSize("victim"));
}

TEST_F(GenericEncoderTest, PsnrOptionGoesToTheEncoderOthersAreIgnored) {
  int32_t on = 1;
  EXPECT_EQ(0, encoder_.SetOption(kEncoderOptionPsnr, &on));
  EXPECT_EQ(kEncoderOptionPsnr, fake_.last_option);
  // Puts in a value that no forwarded option here would leave, so finding it unchanged shows that
  // the encoder was not called.
  fake_.last_option = -1;
  EXPECT_EQ(0, encoder_.SetOption(static_cast<EncoderOption>(1), &on));  // unassigned, inside the enum's range
  EXPECT_EQ(-1, fake_.last_option);
}

}  // namespace
}  // namespace webrtc
