// The coding module's receive side: packets of a real OpenH264 stream in,
// decoded pictures out; the NACK-list job; the outside frame source.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "webrtc/common_video/i420_video_frame.h"
#include "webrtc/modules/video_coding/codec_database.h"
#include "webrtc/modules/video_coding/codecs/interface/video_codec_interface.h"
#include "webrtc/modules/video_coding/packetization_callback.h"
#include "webrtc/modules/video_coding/vcm/video_coding_impl.h"
#include "webrtc/system_wrappers/clock.h"
#include "webrtc/system_wrappers/cpu_sampler.h"

namespace webrtc {
namespace {

class IdleCpu : public CpuSampler {
 public:
  int Init() override { return 0; }
  float GetSystemLoad() override { return 0.0f; }
  int GetMaxCpus() override { return 1; }
};

struct Picture {
  FrameType type;
  std::vector<uint8_t> bytes;
};

class PictureRecorder : public VCMPacketizationCallback {
 public:
  int32_t SendData(FrameType frame_type, uint8_t, uint32_t, int64_t, const uint8_t* data, uint32_t size,
                   const RTPFragmentationHeader*, const RTPVideoHeader*) override {
    pictures.push_back({frame_type, std::vector<uint8_t>(data, data + size)});
    return 0;
  }
  std::vector<Picture> pictures;
};

class Pictures : public VCMReceiveCallback {
 public:
  int32_t FrameToRender(I420VideoFrame& frame) override {
    sizes.emplace_back(frame.width(), frame.height());
    timestamps.push_back(frame.timestamp());
    first_luma.push_back(frame.buffer(kYPlane)[0]);
    return 0;
  }
  std::vector<std::pair<int, int>> sizes;
  std::vector<uint32_t> timestamps;
  std::vector<uint8_t> first_luma;
};

class NackRecorder : public VCMPacketRequestCallback {
 public:
  int32_t ResendPackets(const uint16_t* seqs, uint16_t length) override {
    lists.emplace_back(seqs, seqs + length);
    return result;
  }
  std::vector<std::vector<uint16_t>> lists;
  int32_t result = 0;  // what the resend request answers
};

class KeyRequests : public VCMFrameTypeCallback {
 public:
  int32_t RequestKeyFrame() override { return ++count, 0; }
  int count = 0;
};

// The luma of source picture `i` at row `y`.
uint8_t SourceLuma(int i, int y) { return static_cast<uint8_t>((y + i * 7) & 0xFF); }

// `count` encoded 320x180 pictures, the first a key frame.
std::vector<Picture> EncodedStream(int count = 8) {
  SimulatedClock clock(1000 * 1000);
  VideoCodingModuleImpl vcm(1, &clock, std::make_unique<IdleCpu>());
  VideoCodec codec;
  EXPECT_TRUE(VCMCodecDataBase::Codec(kVideoCodecOpenH264, &codec));
  codec.width = 320;
  codec.height = 180;
  codec.maxFramerate = 15;
  codec.startBitrate = 600;
  codec.minBitrate = 100;
  codec.maxBitrate = 1000;
  codec.numberOfSimulcastStreams = 1;
  codec.mode = kScreensharing;
  EXPECT_EQ(0, vcm.RegisterSendCodec(&codec, 1, 1200));
  PictureRecorder recorder;
  EXPECT_EQ(0, vcm.RegisterTransportCallback(&recorder));
  I420VideoFrame frame;
  EXPECT_EQ(0, frame.CreateEmptyFrame(320, 180, 320, 160, 160));
  for (int i = 0; i < count; ++i) {
    for (int y = 0; y < 180; ++y) memset(frame.buffer(kYPlane) + y * 320, SourceLuma(i, y), 320);
    memset(frame.buffer(kUPlane), 128, 160 * 90);
    memset(frame.buffer(kVPlane), 128, 160 * 90);
    clock.AdvanceTimeMilliseconds(66);
    frame.set_timestamp(static_cast<uint32_t>(clock.TimeInMilliseconds() * 90));
    EXPECT_EQ(0, vcm.AddVideoFrame(frame, nullptr, nullptr));
  }
  return recorder.pictures;
}

class VcmReceiveTest : public ::testing::Test {
 protected:
  VcmReceiveTest() : clock_(1000 * 1000), vcm_(2, &clock_, std::make_unique<IdleCpu>()) {
    EXPECT_EQ(0, vcm_.InitializeReceiver());
    VideoCodec codec;
    EXPECT_TRUE(VCMCodecDataBase::Codec(kVideoCodecOpenH264, &codec));
    EXPECT_EQ(0, vcm_.RegisterReceiveCodec(&codec, 1, true));
    EXPECT_EQ(0, vcm_.RegisterReceiveCallback(&pictures_));
    EXPECT_EQ(0, vcm_.RegisterPacketRequestCallback(&nacks_));
    EXPECT_EQ(0, vcm_.RegisterFrameTypeCallback(&keys_));
    EXPECT_EQ(0, vcm_.SetVideoProtection(kProtectionNackFEC, true));
  }

  // Cuts picture `index` into 200-byte packets and inserts all but `lost`.
  std::vector<VCMPacket> Packetise(const Picture& p, uint32_t ts) {
    std::vector<VCMPacket> out;
    for (size_t off = 0; off < p.bytes.size(); off += 200) {
      VCMPacket pk;
      pk.seqNum = seq_++;
      pk.timestamp = ts;
      pk.isFirstPacket = off == 0;
      pk.markerBit = off + 200 >= p.bytes.size();
      pk.frameType = p.type;
      pk.data.assign(p.bytes.begin() + off, p.bytes.begin() + std::min(p.bytes.size(), off + 200));
      out.push_back(pk);
    }
    return out;
  }

  SimulatedClock clock_;
  VideoCodingModuleImpl vcm_;
  Pictures pictures_;
  NackRecorder nacks_;
  KeyRequests keys_;
  uint16_t seq_ = 65530;  // the stream crosses the wrap
};

TEST_F(VcmReceiveTest, PacketsInPicturesOutWithOneLossAskedForAndResent) {
  const std::vector<Picture> stream = EncodedStream();
  ASSERT_EQ(8u, stream.size());
  ASSERT_EQ(kVideoFrameKey, stream[0].type);
  EXPECT_GT(vcm_.TimeUntilNextProcess(), 20);  // nothing received: no NACK job
  VCMPacket lost;
  bool have_lost = false;
  for (size_t i = 0; i < stream.size(); ++i) {
    auto packets = Packetise(stream[i], static_cast<uint32_t>(i * 90 * 66));
    for (size_t k = 0; k < packets.size(); ++k) {
      if (i == 2 && k == 0) {
        lost = packets[k];
        have_lost = true;
        continue;
      }
      ASSERT_EQ(0, vcm_.IncomingPacket(packets[k]));
    }
    clock_.AdvanceTimeMilliseconds(66);
  }
  ASSERT_TRUE(have_lost);
  while (vcm_.Decode(0) == 0 && pictures_.sizes.size() < 2) {
  }
  ASSERT_EQ(2u, pictures_.sizes.size());
  EXPECT_EQ(std::make_pair(320, 180), pictures_.sizes[0]);
  EXPECT_EQ(0, vcm_.Decode(0));  // picture 2 waits for its first packet
  EXPECT_EQ(2u, pictures_.sizes.size());

  // The NACK job (every 20 ms) asks for it: the buffer is 330 ms deep.
  EXPECT_LE(vcm_.TimeUntilNextProcess(), 20);
  clock_.AdvanceTimeMilliseconds(20);
  EXPECT_EQ(0, vcm_.Process());
  ASSERT_EQ(1u, nacks_.lists.size());
  EXPECT_EQ(std::vector<uint16_t>{lost.seqNum}, nacks_.lists[0]);
  ASSERT_EQ(0, vcm_.IncomingPacket(lost));
  for (int i = 0; i < 6; ++i) EXPECT_EQ(0, vcm_.Decode(0));
  EXPECT_EQ(8u, pictures_.sizes.size());
  EXPECT_EQ(0, keys_.count);
}

// The outside frame source, one behaviour per call.
std::vector<uint8_t>* g_source = nullptr;
int g_source_result = 0;
int g_source_length = -1;  // -1: the source's real length
int FrameSource(uint8_t* buffer, int* length, int* is_delta) {
  EXPECT_EQ(VideoCodingModuleImpl::kFrameForDecodingBufferSize, *length);
  if (g_source_result != 0) return g_source_result;
  const int n = static_cast<int>(g_source->size());
  std::memcpy(buffer, g_source->data(), g_source->size());
  *length = g_source_length >= 0 ? g_source_length : n;
  *is_delta = 0;
  return 0;
}

TEST_F(VcmReceiveTest, OutsideFrameSourceReplacesTheJitterBuffer) {
  std::vector<Picture> stream = EncodedStream();
  g_source = &stream[0].bytes;
  ASSERT_EQ(0, vcm_.SetFrameForDecodingCallback(&FrameSource));
  struct Case {
    const char* name;
    int result, length;
    int32_t decode;
    size_t pictures;
  } cases[] = {
      {"source fails", -5, -1, -1, 0},
      {"too long", 0, VideoCodingModuleImpl::kFrameForDecodingBufferSize + 1, -1, 0},
      {"nothing now", 0, 0, 0, 0},
      {"a key frame", 0, -1, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_source_result = c.result;
    g_source_length = c.length;
    EXPECT_EQ(c.decode, vcm_.Decode(0));
    EXPECT_EQ(c.pictures, pictures_.sizes.size());
  }
  ASSERT_EQ(0, vcm_.SetFrameForDecodingCallback(nullptr));
  g_source = nullptr;
}

// Whole coded pictures decoded at once, outside the jitter buffer: the
// pictures reach the receive callback, bad input is refused, and a failed
// picture asks nobody for a key frame.
TEST_F(VcmReceiveTest, DecodeFromStorage) {
  const std::vector<Picture> stream = EncodedStream();
  ASSERT_GE(stream.size(), 2u);
  VideoCodec codec;
  ASSERT_TRUE(VCMCodecDataBase::Codec(kVideoCodecOpenH264, &codec));
  struct Case {
    const char* name;
    const std::vector<uint8_t>* bytes;
    uint8_t payload_type;
    FrameType type;
    int32_t result;
    size_t pictures;
  } cases[] = {
      {"empty", nullptr, codec.plType, kVideoFrameKey, VCM_PARAMETER_ERROR, 0},
      {"no receive codec of that type", &stream[0].bytes, 99, kVideoFrameKey, VCM_NO_CODEC_REGISTERED, 0},
      {"key frame", &stream[0].bytes, codec.plType, kVideoFrameKey, VCM_OK, 1},
      {"delta frame", &stream[1].bytes, codec.plType, kVideoFrameDelta, VCM_OK, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EncodedVideoData data;
    data.payloadType = c.payload_type;
    data.frameType = c.type;
    data.timeStamp = 90 * 1000;
    if (c.bytes != nullptr) {
      data.payloadData = c.bytes->data();
      data.payloadSize = c.bytes->size();
    }
    EXPECT_EQ(c.result, vcm_.DecodeFromStorage(data));
    ASSERT_EQ(c.pictures, pictures_.sizes.size());
    if (c.pictures > 0) {
      EXPECT_EQ(std::make_pair(320, 180), pictures_.sizes.back());
    }
  }
  EXPECT_EQ(0, keys_.count);
}

TEST(VcmReceiveStateTest, UninitialisedAndNoCodec) {
  SimulatedClock clock(1000);
  VideoCodingModuleImpl vcm(3, &clock, std::make_unique<IdleCpu>());
  EXPECT_EQ(VCM_UNINITIALIZED, vcm.Decode(0));
  ASSERT_EQ(0, vcm.InitializeReceiver());
  EXPECT_EQ(VCM_NO_CODEC_REGISTERED, vcm.Decode(0));
}

// Receive-side rules that do not depend on the codec, over the raw I420
// coder (16x16 pictures, one 384-byte frame in two packets).
class VcmRawReceiveTest : public ::testing::Test {
 protected:
  VcmRawReceiveTest() : clock_(1000 * 1000), vcm_(4, &clock_, std::make_unique<IdleCpu>()) {
    Reinitialize();
    EXPECT_EQ(0, vcm_.RegisterReceiveCallback(&pictures_));
    EXPECT_EQ(0, vcm_.RegisterFrameTypeCallback(&keys_));
    EXPECT_EQ(0, vcm_.RegisterPacketRequestCallback(&nacks_));
  }

  // A fresh receiver (which forgets the receive codec) with the codec again.
  void Reinitialize() {
    EXPECT_EQ(0, vcm_.InitializeReceiver());
    VideoCodec codec;
    EXPECT_TRUE(VCMCodecDataBase::Codec(kVideoCodecI420, &codec));
    codec.width = 16;
    codec.height = 16;
    EXPECT_EQ(0, vcm_.RegisterReceiveCodec(&codec, 1, true));
  }

  // Frame `index` (timestamp index x 3000, packets 2 x index and the next),
  // without the packets in `lost` (0 first, 1 last).
  void Insert(int index, bool key, std::vector<int> lost = {}) {
    for (int k = 0; k < 2; ++k) {
      if (std::find(lost.begin(), lost.end(), k) != lost.end()) continue;
      VCMPacket p;
      p.seqNum = static_cast<uint16_t>(2 * index + k);
      p.timestamp = static_cast<uint32_t>(index * 3000);
      p.isFirstPacket = k == 0;
      p.markerBit = k == 1;
      p.frameType = key ? kVideoFrameKey : kVideoFrameDelta;
      p.data.assign(192, static_cast<uint8_t>(index));
      ASSERT_EQ(0, vcm_.IncomingPacket(p));
    }
  }
  size_t DecodeAll() {
    const size_t before = pictures_.sizes.size();
    for (int i = 0; i < 20; ++i) EXPECT_EQ(0, vcm_.Decode(0));
    return pictures_.sizes.size() - before;
  }

  SimulatedClock clock_;
  VideoCodingModuleImpl vcm_;
  Pictures pictures_;
  KeyRequests keys_;
  NackRecorder nacks_;
};

// Which lost frames bring a key-frame request, by mode.
TEST_F(VcmRawReceiveTest, KeyFrameRequestsOnLossByMode) {
  enum Mode { kOff, kOnLoss, kOnKeyLoss };
  enum Loss { kDeltaLostBeforeDelta, kDeltaLostBeforeKey, kKeyDroppedUnfinished };
  struct Case {
    const char* name;
    Mode mode;
    Loss loss;
    int requests;
  } cases[] = {
      {"off, a delta frame after a lost one", kOff, kDeltaLostBeforeDelta, 0},
      {"on loss, a delta frame after a lost one", kOnLoss, kDeltaLostBeforeDelta, 1},
      {"on loss, a key frame after a lost one", kOnLoss, kDeltaLostBeforeKey, 0},
      {"on key loss, a delta frame lost", kOnKeyLoss, kDeltaLostBeforeDelta, 0},
      {"on key loss, a key frame dropped unfinished", kOnKeyLoss, kKeyDroppedUnfinished, 1},
      {"on loss, a key frame dropped unfinished", kOnLoss, kKeyDroppedUnfinished, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(0, vcm_.SetVideoProtection(kProtectionKeyOnLoss, c.mode == kOnLoss));
    ASSERT_EQ(0, vcm_.SetVideoProtection(kProtectionKeyOnKeyLoss, c.mode == kOnKeyLoss));
    Reinitialize();
    ASSERT_EQ(0, vcm_.SetVideoProtection(kProtectionNackReceiver, c.loss == kKeyDroppedUnfinished));
    clock_.AdvanceTimeMilliseconds(1000);  // past the request throttle
    keys_.count = 0;
    Insert(0, true);
    EXPECT_EQ(1u, DecodeAll());
    switch (c.loss) {
      case kDeltaLostBeforeDelta:
        Insert(2, false);  // frame 1 never came
        break;
      case kDeltaLostBeforeKey:
        Insert(2, true);
        break;
      case kKeyDroppedUnfinished:
        // The NACK rules give up the unfinished key frame 1 once the buffer
        // is deeper than the incomplete limit, and go on at key frame 40.
        Insert(1, true, {1});
        Insert(20, false);
        Insert(40, true);
        clock_.AdvanceTimeMilliseconds(20);
        ASSERT_EQ(0, vcm_.Process());
        break;
    }
    EXPECT_GE(DecodeAll(), 1u);
    EXPECT_EQ(c.requests, keys_.count);
  }
  // Switching the other mode off leaves this one in force.
  ASSERT_EQ(0, vcm_.SetVideoProtection(kProtectionKeyOnLoss, true));
  ASSERT_EQ(0, vcm_.SetVideoProtection(kProtectionKeyOnKeyLoss, false));
  Reinitialize();
  ASSERT_EQ(0, vcm_.SetVideoProtection(kProtectionNackReceiver, false));
  clock_.AdvanceTimeMilliseconds(1000);
  keys_.count = 0;
  Insert(0, true);
  Insert(2, false);
  DecodeAll();
  EXPECT_EQ(1, keys_.count);
}

// Process hands back the first non-zero status of its NACK-list and
// key-request jobs, a positive one included.
TEST_F(VcmRawReceiveTest, ProcessReturnsTheNackJobsStatus) {
  for (int32_t answer : {5, -2, 0}) {
    SCOPED_TRACE(answer);
    Reinitialize();
    ASSERT_EQ(0, vcm_.SetVideoProtection(kProtectionNackReceiver, true));
    nacks_.lists.clear();
    nacks_.result = answer;
    Insert(0, true);
    Insert(1, false, {0});  // packet 2 lost (and frames 2 to 7)
    Insert(8, false);       // 264 ms deep
    clock_.AdvanceTimeMilliseconds(20);
    EXPECT_EQ(answer, vcm_.Process());
    ASSERT_EQ(1u, nacks_.lists.size());
    EXPECT_EQ(2, nacks_.lists[0].front());
  }
}

TEST_F(VcmRawReceiveTest, RobustnessModesAndTheFirstKeyFrame) {
  EXPECT_EQ(VCM_NOT_IMPLEMENTED, vcm_.SetReceiverRobustnessMode(kRobustnessSoftNack, kNoErrors));
  EXPECT_EQ(VCM_NOT_IMPLEMENTED, vcm_.SetReceiverRobustnessMode(kRobustnessReferenceSelection, kNoErrors));
  EXPECT_EQ(VCM_OK, vcm_.SetReceiverRobustnessMode(kRobustnessDualDecoder, kNoErrors));
  EXPECT_EQ(VCM_OK, vcm_.SetVideoProtection(kProtectionDualDecoder, true));
  EXPECT_EQ(VCM_OK, vcm_.SetVideoProtection(kProtectionDualDecoder, false));
  struct Case {
    VCMDecodeErrorMode mode;
    size_t decoded;  // of a delta frame, then a key frame
  } cases[] = {{kNoErrors, 1}, {kWithErrors, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Reinitialize();
    ASSERT_EQ(0, vcm_.SetReceiverRobustnessMode(kRobustnessNone, c.mode));
    Insert(0, false);
    Insert(1, true);
    EXPECT_EQ(c.decoded, DecodeAll());
  }
}

TEST_F(VcmRawReceiveTest, DelayAndReceiveStatistics) {
  class Rates : public VCMReceiveStatisticsCallback {
   public:
    int32_t ReceiveStatistics(uint32_t bit_rate, uint32_t frame_rate) override {
      reports.emplace_back(bit_rate, frame_rate);
      return 0;
    }
    std::vector<std::pair<uint32_t, uint32_t>> reports;
  } rates;
  class Depth : public VCMRenderBufferSizeCallback {
   public:
    void RenderBufferSizeMs(int ms) override { sizes.push_back(ms); }
    std::vector<int> sizes;
  } depth;
  EXPECT_EQ(10, vcm_.Delay());  // empty buffer: the render delay
  ASSERT_EQ(0, vcm_.SetRenderDelay(20));
  ASSERT_EQ(0, vcm_.SetMinimumPlayoutDelay(100));
  EXPECT_EQ(120, vcm_.Delay());
  Insert(0, true, {1});  // held: it cannot complete
  Insert(3, false);
  Insert(9, false);      // 9 x 3000 ticks = 300 ms after the first
  EXPECT_EQ(320, vcm_.Delay());

  ASSERT_EQ(0, vcm_.RegisterReceiveStatisticsCallback(&rates));
  ASSERT_EQ(0, vcm_.RegisterRenderBufferSizeCallback(&depth));
  clock_.AdvanceTimeMilliseconds(1000);
  ASSERT_EQ(0, vcm_.Process());  // starts the count
  for (int i = 10; i < 20; ++i) Insert(i, false);  // 10 frames, 3,840 bytes
  clock_.AdvanceTimeMilliseconds(1000);
  ASSERT_EQ(0, vcm_.Process());
  ASSERT_EQ(2u, rates.reports.size());
  EXPECT_EQ(std::make_pair(30720u, 10u), rates.reports[1]);
  // The buffer holds frames 0 to 19 (the first never completes): 633 ms.
  EXPECT_EQ((std::vector<int>{300, 633}), depth.sizes);
}

TEST_F(VcmRawReceiveTest, NackSettingsBoundTheListAndTheIncompleteTime) {
  struct Bad {
    size_t list;
    int incomplete;
  } bad[] = {{0, 300}, {VCMJitterBuffer::kMaxNackListSize + 1, 300}};
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.list);
    EXPECT_EQ(VCM_PARAMETER_ERROR, vcm_.SetNackSettings(b.list, b.incomplete));
  }
  ASSERT_EQ(0, vcm_.SetVideoProtection(kProtectionNackReceiver, true));
  struct Case {
    const char* name;
    size_t list;
    int incomplete;
    size_t decoded;  // after the NACK job: the key frame at 20 or nothing
  } cases[] = {
      {"defaults: 666 ms is within the second", VCMJitterBuffer::kMaxNackListSize, 0, 0},
      {"past a 300 ms limit", VCMJitterBuffer::kMaxNackListSize, 300, 1},
      {"35 missing past a list of two", 2, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reinitialize();
    ASSERT_EQ(0, vcm_.SetNackSettings(c.list, c.incomplete));
    Insert(0, true);
    EXPECT_EQ(1u, DecodeAll());
    Insert(1, false, {1});  // frames 2 and 3 never came
    Insert(4, false);
    Insert(20, true);  // the buffer is then 666 ms deep
    Insert(21, false);
    clock_.AdvanceTimeMilliseconds(20);
    ASSERT_EQ(0, vcm_.Process());
    EXPECT_EQ(c.decoded, DecodeAll() > 0 ? 1u : 0u);
  }
}

TEST_F(VcmRawReceiveTest, MinimumReceiverDelayIsBounded) {
  EXPECT_EQ(VCM_PARAMETER_ERROR, vcm_.SetMinReceiverDelay(-1));
  EXPECT_EQ(VCM_PARAMETER_ERROR, vcm_.SetMinReceiverDelay(10001));
  EXPECT_EQ(10, vcm_.Delay());
  ASSERT_EQ(0, vcm_.SetMinReceiverDelay(10000));
  EXPECT_EQ(10010, vcm_.Delay());
}

TEST_F(VcmRawReceiveTest, ExternalDecoderResetAndTheReceiveCodecType) {
  class CountingDecoder : public VideoDecoder {
   public:
    int32_t InitDecode(const VideoCodec*, int32_t) override { return ++inits, 0; }
    int32_t Decode(const EncodedImage&, bool, const RTPFragmentationHeader*, const CodecSpecificInfo*,
                   int64_t) override {
      return ++decodes, 0;
    }
    int32_t RegisterDecodeCompleteCallback(DecodedImageCallback*) override { return 0; }
    int32_t RegisterVideoSizeChangeCallback(VideoSizeChangeCallback*) override { return 0; }
    int32_t Release() override { return 0; }
    int32_t Reset() override { return 0; }
    int inits = 0, decodes = 0;
  } external;
  EXPECT_EQ(kVideoCodecUnknown, vcm_.ReceiveCodec());
  EXPECT_EQ(0, vcm_.ResetDecoder());  // none yet
  Insert(0, true);
  EXPECT_EQ(1u, DecodeAll());
  EXPECT_EQ(kVideoCodecI420, vcm_.ReceiveCodec());

  EXPECT_EQ(VCM_PARAMETER_ERROR, vcm_.RegisterExternalDecoder(nullptr, 124, false));  // none to remove
  ASSERT_EQ(0, vcm_.RegisterExternalDecoder(&external, 124, false));
  ASSERT_EQ(0, vcm_.ResetDecoder());
  Insert(1, false);
  Insert(2, false);
  DecodeAll();
  EXPECT_EQ(1, external.inits);
  EXPECT_EQ(2, external.decodes);
  EXPECT_EQ(1u, pictures_.sizes.size());  // the external one rendered nothing

  ASSERT_EQ(0, vcm_.RegisterExternalDecoder(nullptr, 124, false));
  Insert(3, false);
  EXPECT_EQ(1u, DecodeAll());  // the raw coder again
  EXPECT_EQ(2, external.decodes);
}

// A decoder with a reference chain, as a real one has: a delta frame whose
// predecessor it did not decode comes out broken (luma 0) and so does every
// frame after it until a key frame; intact pictures have luma 200. The
// frame's first byte is its index; frames 2 and 3 come out 32 wide.
class ChainDecoder : public VideoDecoder {
 public:
  explicit ChainDecoder(bool copyable) : copyable_(copyable) {}
  int32_t InitDecode(const VideoCodec*, int32_t) override { return 0; }
  int32_t Decode(const EncodedImage& image, bool, const RTPFragmentationHeader*, const CodecSpecificInfo*,
                 int64_t) override {
    const int index = image._buffer[0];
    if (image._frameType == kKeyFrame) {
      broken_ = false;
    } else if (!have_last_ || index != last_ + 1) {
      broken_ = true;
    }
    have_last_ = true;
    last_ = index;
    I420VideoFrame picture;
    const int width = index == 2 || index == 3 ? 32 : 16;
    picture.CreateEmptyFrame(width, 16, width, width / 2, width / 2);
    memset(picture.buffer(kYPlane), broken_ ? 0 : 200, picture.allocated_size(kYPlane));
    picture.set_timestamp(image._timeStamp);
    return callback_ != nullptr ? callback_->Decoded(picture) : 0;
  }
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) override {
    callback_ = callback;
    return 0;
  }
  int32_t RegisterVideoSizeChangeCallback(VideoSizeChangeCallback*) override { return 0; }
  int32_t Release() override { return 0; }
  int32_t Reset() override { return 0; }
  VideoDecoder* Copy() override {
    if (!copyable_) return nullptr;
    ChainDecoder* copy = new ChainDecoder(true);
    copy->have_last_ = have_last_;
    copy->last_ = last_;
    copy->broken_ = broken_;
    return copy;
  }

 private:
  const bool copyable_;
  DecodedImageCallback* callback_ = nullptr;
  bool have_last_ = false;
  int last_ = 0;
  bool broken_ = false;
};

// Dual decoding over a decoder that can be copied: the main decoder goes on
// past a lost packet (broken pictures), the dual receiver asks for it,
// decodes the repaired frames up to the main decoder's last one and takes
// its place, so the pictures after that are intact again. A decoder that
// cannot be copied, with no frames kept to rebuild it, leaves nothing to
// recover with: no NACK, a key-frame request, the chain broken until then.
TEST_F(VcmRawReceiveTest, DualDecoderRepairsTheChainAfterALoss) {
  const struct {
    const char* name;
    bool copyable;
  } cases[] = {{"copyable decoder", true}, {"decoder that cannot be copied", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChainDecoder external(c.copyable);
    Reinitialize();
    pictures_ = Pictures();
    nacks_.lists.clear();
    clock_.AdvanceTimeMilliseconds(1000);  // past the key-request throttle
    keys_.count = 0;
    ASSERT_EQ(0, vcm_.RegisterExternalDecoder(&external, 124, false));
    ASSERT_EQ(0, vcm_.SetReceiverRobustnessMode(kRobustnessDualDecoder, kNoErrors));
    for (int i = 0; i < 3; ++i) Insert(i, i == 0);
    ASSERT_EQ(3u, DecodeAll());
    Insert(3, false, {0});  // its first packet lost
    for (int i = 4; i < 11; ++i) Insert(i, false);
    ASSERT_EQ(7u, DecodeAll()) << "the main receiver does not wait for the loss";
    for (size_t k = 3; k < 10; ++k) EXPECT_EQ(0, pictures_.first_luma[k]) << "picture " << k + 1 << " is broken";
    EXPECT_EQ(c.copyable ? 0 : 1, keys_.count);

    clock_.AdvanceTimeMilliseconds(20);
    ASSERT_EQ(0, vcm_.Process());
    if (c.copyable) {
      ASSERT_FALSE(nacks_.lists.empty());
      EXPECT_EQ(std::vector<uint16_t>{6}, nacks_.lists.back()) << "the dual receiver asks for the lost packet";
    } else {
      EXPECT_TRUE(nacks_.lists.empty());
    }
    VCMPacket resent;
    resent.seqNum = 6;
    resent.timestamp = 3 * 3000;
    resent.isFirstPacket = true;
    resent.frameType = kVideoFrameDelta;
    resent.data.assign(192, 3);
    ASSERT_EQ(0, vcm_.IncomingPacket(resent));
    for (int i = 0; i < 10; ++i) EXPECT_EQ(0, vcm_.DecodeDualFrame(0));
    EXPECT_EQ(10u, pictures_.sizes.size()) << "the dual decoder's pictures are not shown";

    Insert(11, false);
    ASSERT_EQ(1u, DecodeAll());
    EXPECT_EQ(c.copyable ? 200 : 0, pictures_.first_luma.back());
    ASSERT_EQ(0, vcm_.SetReceiverRobustnessMode(kRobustnessNone, kNoErrors));
    ASSERT_EQ(0, vcm_.RegisterExternalDecoder(nullptr, 124, false));
  }
}

// A dual decode waiting for a repaired frame is woken by StopReceiver like a
// waiting Decode, and a later one returns at once: a stop never waits out
// the decode thread's wait.
TEST_F(VcmRawReceiveTest, StopReceiverAlsoStopsTheDualReceiversWait) {
  ChainDecoder external(true);
  ASSERT_EQ(0, vcm_.RegisterExternalDecoder(&external, 124, false));
  ASSERT_EQ(0, vcm_.SetReceiverRobustnessMode(kRobustnessDualDecoder, kNoErrors));
  for (int i = 0; i < 3; ++i) Insert(i, i == 0);
  ASSERT_EQ(3u, DecodeAll());
  Insert(3, false, {0});  // its first packet lost: the dual receiver waits for it
  Insert(4, false);
  ASSERT_EQ(1u, DecodeAll()) << "the main receiver went on past the loss";
  vcm_.StopReceiver();
  EXPECT_EQ(0, vcm_.DecodeDualFrame(60000));  // the simulated clock never reaches the deadline
  ASSERT_EQ(0, vcm_.SetReceiverRobustnessMode(kRobustnessNone, kNoErrors));
  ASSERT_EQ(0, vcm_.RegisterExternalDecoder(nullptr, 124, false));
}

// The same with the OpenH264 decoder, which cannot be copied: a fresh one
// fed the frames since the last key frame stands for the copy, and takes
// the main decoder's place once it has caught up.
TEST_F(VcmReceiveTest, DualDecoderOfAFreshOpenH264DecoderRepairsTheChain) {
  class Luma : public VCMReceiveCallback {
   public:
    int32_t FrameToRender(I420VideoFrame& frame) override {
      // The mean distance of the first column from source picture `index`.
      int distance = 0;
      for (int y = 0; y < 180; ++y) distance += std::abs(frame.buffer(kYPlane)[y * frame.stride(kYPlane)] - SourceLuma(index, y));
      distances.push_back({frame.timestamp(), distance / 180});
      return 0;
    }
    int index = 0;
    std::vector<std::pair<uint32_t, int>> distances;
  } luma;
  ASSERT_EQ(0, vcm_.RegisterReceiveCallback(&luma));
  ASSERT_EQ(0, vcm_.SetReceiverRobustnessMode(kRobustnessDualDecoder, kNoErrors));
  const std::vector<Picture> stream = EncodedStream(14);
  ASSERT_EQ(14u, stream.size());
  VCMPacket lost;
  auto insert = [&](size_t i, bool lose_first) {
    auto packets = Packetise(stream[i], static_cast<uint32_t>(i * 90 * 66));
    for (size_t k = 0; k < packets.size(); ++k) {
      if (lose_first && k == 0) {
        lost = packets[k];
        continue;
      }
      ASSERT_EQ(0, vcm_.IncomingPacket(packets[k]));
    }
    clock_.AdvanceTimeMilliseconds(66);
  };
  for (size_t i = 0; i < 11; ++i) insert(i, i == 3);
  for (int i = 0; i < 3; ++i) {
    luma.index = i;
    ASSERT_EQ(0, vcm_.Decode(0));
  }
  ASSERT_EQ(3u, luma.distances.size());
  for (int i = 0; i < 8; ++i) vcm_.Decode(0);  // on past the loss, whatever comes out

  clock_.AdvanceTimeMilliseconds(20);
  ASSERT_EQ(0, vcm_.Process());
  ASSERT_FALSE(nacks_.lists.empty());
  EXPECT_EQ(std::vector<uint16_t>{lost.seqNum}, nacks_.lists.back());
  ASSERT_EQ(0, vcm_.IncomingPacket(lost));
  for (int i = 0; i < 10; ++i) ASSERT_EQ(0, vcm_.DecodeDualFrame(0));

  const size_t before = luma.distances.size();
  for (size_t i = 11; i < 14; ++i) {
    insert(i, false);
    luma.index = static_cast<int>(i);
    ASSERT_EQ(0, vcm_.Decode(0));
  }
  ASSERT_EQ(before + 3, luma.distances.size()) << "pictures after the recovery are decoded";
  for (size_t k = before; k < luma.distances.size(); ++k) EXPECT_LE(luma.distances[k].second, 3) << k;
}

// Each frame going to the decoder reaches the frame storage, and the size
// callback hears of the first picture's size and of every change.
TEST_F(VcmRawReceiveTest, FrameStorageAndSizeChangeCallbacks) {
  class Storage : public VCMFrameStorageCallback {
   public:
    int32_t StoreReceivedFrame(const EncodedVideoData& frame) override {
      frames.push_back(frame);
      first_bytes.push_back(frame.payloadData[0]);
      return 0;
    }
    std::vector<EncodedVideoData> frames;
    std::vector<uint8_t> first_bytes;
  } storage;
  class Sizes : public VideoSizeChangeCallback {
   public:
    void OnVideoSizeChanged(int width, int height) override { sizes.emplace_back(width, height); }
    std::vector<std::pair<int, int>> sizes;
  } sizes;
  ChainDecoder external(false);
  ASSERT_EQ(0, vcm_.RegisterExternalDecoder(&external, 124, false));
  ASSERT_EQ(0, vcm_.RegisterFrameStorageCallback(&storage));
  ASSERT_EQ(0, vcm_.RegisterVideoSizeChangeCallback(&sizes));
  for (int i = 0; i < 5; ++i) Insert(i, i == 0);
  ASSERT_EQ(5u, DecodeAll());
  ASSERT_EQ(5u, storage.frames.size());
  EXPECT_EQ((std::vector<uint8_t>{0, 1, 2, 3, 4}), storage.first_bytes);
  EXPECT_EQ(124, storage.frames[0].payloadType);
  EXPECT_EQ(kVideoFrameKey, storage.frames[0].frameType);
  EXPECT_EQ(kVideoFrameDelta, storage.frames[1].frameType);
  EXPECT_EQ(6000u, storage.frames[2].timeStamp);
  EXPECT_EQ(384u, storage.frames[2].payloadSize);
  EXPECT_EQ((std::vector<std::pair<int, int>>{{16, 16}, {32, 16}, {16, 16}}), sizes.sizes);

  ASSERT_EQ(0, vcm_.RegisterFrameStorageCallback(nullptr));
  ASSERT_EQ(0, vcm_.RegisterVideoSizeChangeCallback(nullptr));
  Insert(5, false);
  ASSERT_EQ(1u, DecodeAll());
  EXPECT_EQ(5u, storage.frames.size());
  ASSERT_EQ(0, vcm_.RegisterExternalDecoder(nullptr, 124, false));
}

// The receive side's round trip paces the NACK asking and the key-frame
// requests while the RTP module measures none.
TEST_F(VcmRawReceiveTest, ReceiveChannelRttPacesNacksAndKeyRequests) {
  ASSERT_EQ(0, vcm_.SetVideoProtection(kProtectionNackReceiver, true));
  const struct {
    const char* name;
    uint32_t rtt_ms;
    int64_t asked_again_after_ms;  // the NACK job runs every 20 ms
  } cases[] = {{"unknown: 70 ms", 0, 80}, {"250 ms", 250, 260}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reinitialize();
    nacks_.lists.clear();
    ASSERT_EQ(0, vcm_.SetReceiveChannelParameters(c.rtt_ms));
    Insert(0, true);
    ASSERT_EQ(1u, DecodeAll());
    Insert(1, false, {1});
    for (int i = 2; i < 10; ++i) Insert(i, false);  // 300 ms deep
    int64_t waited = 0;
    for (int job = 0; nacks_.lists.size() < 2 && job < 50; ++job) {
      clock_.AdvanceTimeMilliseconds(20);
      if (!nacks_.lists.empty()) waited += 20;
      ASSERT_EQ(0, vcm_.Process());
    }
    ASSERT_EQ(2u, nacks_.lists.size());
    EXPECT_EQ(c.asked_again_after_ms, waited);
  }
  // Key-frame requests: the second within the round trip is dropped.
  ASSERT_EQ(0, vcm_.SetReceiveChannelParameters(400));
  clock_.AdvanceTimeMilliseconds(1000);
  keys_.count = 0;
  EXPECT_EQ(0, vcm_.RequestKeyFrame());
  clock_.AdvanceTimeMilliseconds(300);
  EXPECT_EQ(0, vcm_.RequestKeyFrame());
  EXPECT_EQ(1, keys_.count);
  clock_.AdvanceTimeMilliseconds(100);
  EXPECT_EQ(0, vcm_.RequestKeyFrame());
  EXPECT_EQ(2, keys_.count);
}

TEST(VcmSenderModesTest, KeptAsSetAndReported) {
  SimulatedClock clock(1000);
  VideoCodingModuleImpl vcm(5, &clock, std::make_unique<IdleCpu>());
  VCMSenderModes modes = vcm.SenderModes();
  EXPECT_EQ(kNackNone, modes.nack_mode);
  EXPECT_FALSE(modes.reference_selection || modes.fec);
  EXPECT_EQ(0, modes.key_frame_period_ms);
  ASSERT_EQ(0, vcm.SetSenderNackMode(kNackSelective));
  ASSERT_EQ(0, vcm.SetSenderReferenceSelection(true));
  ASSERT_EQ(0, vcm.SetSenderFEC(true));
  ASSERT_EQ(0, vcm.SetSenderKeyFramePeriod(3000));
  EXPECT_EQ(VCM_PARAMETER_ERROR, vcm.SetSenderNackMode(static_cast<VCMSenderNackMode>(7)));
  EXPECT_EQ(VCM_PARAMETER_ERROR, vcm.SetSenderKeyFramePeriod(-1));
  modes = vcm.SenderModes();
  EXPECT_EQ(kNackSelective, modes.nack_mode);
  EXPECT_TRUE(modes.reference_selection);
  EXPECT_TRUE(modes.fec);
  EXPECT_EQ(3000, modes.key_frame_period_ms);
  ASSERT_EQ(0, vcm.SetSenderKeyFramePeriod(0));
  EXPECT_EQ(0, vcm.SenderModes().key_frame_period_ms);
}

}  // namespace
}  // namespace webrtc
