// The engine receives what it sends: a sending channel (1080p synthetic
// screen pictures, H.264 in RED with ULPFEC, frame property id 4, NACK
// history) sends through the impairment relay to a receiving channel on
// loopback, whose NACK and PLI go back through the relay and whose retired
// notices come from the sender. Every picture carries its index in a small
// bar code, so each decoded picture is compared with its source by PSNR.
// The Python reference receiver decodes the datagrams that reached ours; it
// may complete only access units that we decoded too or that our receiver
// gave up by its rules (up to a key frame where it went on), and what both
// decode is compared. The sender's CPU rule reads a fixed, idle load.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "testing/cpu_load/fixed_cpu_load.h"
#include "testing/receive_path/receive_path_harness.h"
#include "testing/video/screen_content.h"
#include "webrtc/common_video/i420_video_frame.h"
#include "webrtc/common_video/webrtc_libyuv.h"

namespace webrtc {
namespace {

constexpr int kWidth = 1920, kHeight = 1080;
// A starved receiver paces the sender (the harness holds a picture while the
// decoded ones are further behind): half a second of stream, well inside the
// sender's NACK history and half the receiver's one second for an
// incomplete picture, past which it would drop what its decoder is behind on
// (however busy the machine, the buffer stays below that), and far beyond
// what an idle machine lags.
constexpr int kMaxDecodeLagMs = 500;
constexpr int kBits = 16, kBlock = 32;
constexpr auto kMotion = testing_video::ScreenMotion::kMovingWindow;

// The picture index as a row of black and white blocks at the top left.
void StampIndex(I420VideoFrame* frame, int index) {
  for (int b = 0; b < kBits; ++b) {
    const uint8_t v = ((index >> b) & 1) ? 235 : 16;
    for (int y = 0; y < kBlock; ++y) {
      memset(frame->buffer(kYPlane) + y * frame->stride(kYPlane) + b * kBlock, v, kBlock);
    }
  }
}

int ReadIndex(const I420VideoFrame& frame) {
  int index = 0;
  for (int b = 0; b < kBits; ++b) {
    int sum = 0;
    for (int y = 8; y < 24; ++y) {
      for (int x = 8; x < 24; ++x) sum += frame.buffer(kYPlane)[y * frame.stride(kYPlane) + b * kBlock + x];
    }
    if (sum / 256 > 126) index |= 1 << b;
  }
  return index;
}

void Source(int index, I420VideoFrame* frame) {
  testing_video::ScreenContent content(kWidth, kHeight, kMotion);
  content.Fill(index, frame);
  StampIndex(frame, index);
}

// Every fourth luma sample of every fourth row.
std::vector<uint8_t> Thumbnail(const uint8_t* y, int stride) {
  std::vector<uint8_t> t;
  t.reserve((kWidth / 4) * (kHeight / 4));
  for (int r = 0; r < kHeight; r += 4) {
    for (int x = 0; x < kWidth; x += 4) t.push_back(y[r * stride + x]);
  }
  return t;
}

double ThumbnailPsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sse = 0;
  for (size_t i = 0; i < a.size(); ++i) sse += (a[i] - b[i]) * (a[i] - b[i]);
  if (sse == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / sse);
}

// Compares every decoded picture with its source and keeps a thumbnail of it.
class PictureCheck : public VCMReceiveCallback {
 public:
  int32_t FrameToRender(I420VideoFrame& frame) override {
    I420VideoFrame source;
    const int index = ReadIndex(frame);
    Source(index, &source);
    const bool full = frame.width() == kWidth && frame.height() == kHeight;
    const double psnr = full ? I420PSNR(&source, &frame) : 0;
    std::lock_guard<std::mutex> lock(mutex);
    timestamps.insert(frame.timestamp());
    psnrs.push_back(psnr);
    if (full) thumbnails[index] = Thumbnail(frame.buffer(kYPlane), frame.stride(kYPlane));
    return 0;
  }
  std::mutex mutex;
  std::set<uint32_t> timestamps;
  std::vector<double> psnrs;
  std::map<int, std::vector<uint8_t>> thumbnails;
};

// The sent units in stream order (RTP timestamps may wrap once in a run).
std::vector<uint32_t> StreamOrder(const std::set<uint32_t>& sent) {
  std::vector<uint32_t> order(sent.begin(), sent.end());
  if (!order.empty() && order.back() - order.front() > 0x80000000u) {
    auto wrap = std::find_if(order.begin(), order.end(), [](uint32_t ts) { return ts >= 0x80000000u; });
    std::rotate(order.begin(), wrap, order.end());
  }
  return order;
}

// The receiver asks for a loss only while it holds three pictures spanning
// 200 ms; a loss in the stream's last pictures is never asked for. Index of
// the first unit of that tail.
size_t TailStart(const std::vector<uint32_t>& order) {
  constexpr uint32_t kNackDepthTicks = 200 * 90;
  size_t tail = order.size();
  while (tail > 0 && (order.size() - tail < 2 || order.back() - order[tail - 1] < kNackDepthTicks)) --tail;
  return tail;
}

struct LossRun {
  const char* name;
  double loss_percent;  // of datagrams, in bursts of two
  uint16_t start_sequence_number;
  int slow_start_ms = 0;  // the first two pictures this far apart
};

// Test output names the run instead of printing its bytes.
void PrintTo(const LossRun& run, std::ostream* os) { *os << run.name; }

class ReceivePathTest : public ::testing::TestWithParam<LossRun> {
 protected:
  testing_cpu::FixedCpuLoad idle_;
};

TEST_P(ReceivePathTest, DecodedPicturesMatchTheirSources) {
  const LossRun run = GetParam();
  testing_receive_path::Options options;
  options.loss_percent = run.loss_percent;
  options.start_sequence_number = run.start_sequence_number;
  // Three seconds of pictures, pushed on until 60 units have left the
  // sender: each one a busy machine encodes and decodes slowly.
  options.pictures = 75;
  options.min_sent_units = 60;
  options.slow_start_ms = run.slow_start_ms;
  options.max_decode_lag_ms = kMaxDecodeLagMs;
  PictureCheck pictures;
  testing_receive_path::Result result;
  std::string error;
  ASSERT_TRUE(testing_receive_path::Run(options, &Source, &pictures, &result, &error)) << error;

  const std::set<uint32_t>& sent = result.sent_units;
  const std::set<uint32_t>& decoded = result.decoded_units;
  std::vector<double> psnrs;
  {
    std::lock_guard<std::mutex> lock(pictures.mutex);
    psnrs = pictures.psnrs;
  }
  const RtpStreamReceiverStats& stats = result.stats;
  const double min_psnr = psnrs.empty() ? 0 : *std::min_element(psnrs.begin(), psnrs.end());
  std::printf("[%s] sent %zu units, decoded %zu, relay lost %llu of %llu, FEC recovered %llu, "
              "duplicates %llu, feedback %llu, lowest PSNR %.1f dB\n",
              run.name, sent.size(), decoded.size(), static_cast<unsigned long long>(result.relay_lost),
              static_cast<unsigned long long>(result.relay_total), static_cast<unsigned long long>(stats.recovered),
              static_cast<unsigned long long>(stats.duplicates),
              static_cast<unsigned long long>(result.feedback_packets), min_psnr);
  ASSERT_GT(sent.size(), 40u);
  const std::vector<uint32_t> sent_in_order = StreamOrder(sent);
  // Without loss every unit is decoded, the last ones too.
  const size_t tail = run.loss_percent > 0 ? TailStart(sent_in_order) : sent_in_order.size();
  {
    std::string missing;
    for (size_t k = 0; k < sent_in_order.size(); ++k) {
      if (decoded.count(sent_in_order[k]) == 0) missing += std::to_string(k) + " ";
    }
    std::printf("[%s] not decoded (order in the stream): %s; the last %zu may wait unasked\n", run.name,
                missing.c_str(), sent_in_order.size() - tail);
  }
  if (run.loss_percent > 0) {
    EXPECT_GT(result.relay_lost, 0u);
  }
  ASSERT_GT(tail, 40u);
  // What the receiver decodes under loss depends on when the resends come,
  // which a busy machine decides: no share of the units is asked for. It
  // must decode, and (below) never give up a unit without going on at a
  // key frame, and decode the units the reference receiver completes as
  // ffmpeg does. Without loss nothing is given up.
  size_t decoded_before_tail = 0;
  for (size_t k = 0; k < tail; ++k) decoded_before_tail += decoded.count(sent_in_order[k]);
  EXPECT_GT(decoded_before_tail, 0u);
  if (run.loss_percent == 0) {
    EXPECT_EQ(tail, decoded_before_tail);
  }
  // Against the source the encoder's own loss shows (25 to 45 dB for this
  // content); a picture decoded from a broken chain falls far below.
  for (double p : psnrs) EXPECT_GE(p, 20.0);
  if (run.start_sequence_number > 65000) {
    EXPECT_TRUE(result.crossed_wrap);
  }

  // The reference receiver completes only access units that we decoded.
  if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) return;
  const std::string dump = ::testing::TempDir() + "receive_path_" + run.name + "_" + std::to_string(getpid()) + ".bin";
  {
    FILE* f = fopen(dump.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    ASSERT_EQ(result.datagrams.size(), fwrite(result.datagrams.data(), 1, result.datagrams.size(), f));
    ASSERT_EQ(0, fclose(f));
  }
  const std::string yuv = ::testing::TempDir() + "receive_path_" + run.name + "_" + std::to_string(getpid()) + ".yuv";
  const std::string cmd = std::string("python3 ") + KZP_SOURCE_DIR + "/tools/ref_receiver/ref_receiver.py --dump " +
                          dump + " --units --yuv-out " + yuv + " --yuv-from-key";
  FILE* ref = popen(cmd.c_str(), "r");
  ASSERT_NE(nullptr, ref);
  std::string out;
  char chunk[4096];
  while (fgets(chunk, sizeof(chunk), ref) != nullptr) out += chunk;
  pclose(ref);
  std::remove(dump.c_str());
  std::vector<uint32_t> units;
  std::set<uint32_t> key_units;
  size_t pos = 0;
  while ((pos = out.find("\"timestamp\": ", pos)) != std::string::npos) {
    const size_t object = out.rfind('{', pos);
    const size_t key = out.find("\"key\": true", object);
    pos += 13;
    units.push_back(static_cast<uint32_t>(std::stoul(out.substr(pos, 12))));
    if (key < pos) key_units.insert(units.back());
  }
  ASSERT_GT(units.size(), 0u) << out.substr(0, 400);

  // A picture the receiver could not complete within its limits (its loss
  // not recovered in time, which on a busy machine may be a resend that came
  // late, or a buffer deeper than a second) is given up with the pictures
  // behind it up to a key frame, where it goes on; one behind a loss at the
  // very end of the stream waits in its jitter buffer. The reference
  // receiver, which has all the time it needs, may complete those. Every
  // other unit it completes is one we decoded: what both could decode is
  // compared.
  std::set<uint32_t> skipped;
  {
    std::vector<uint32_t> run_of_missing;
    for (size_t k = 0; k < sent_in_order.size(); ++k) {
      const uint32_t ts = sent_in_order[k];
      if (k >= tail || decoded.count(ts) == 0) {
        run_of_missing.push_back(ts);
        continue;
      }
      if (!run_of_missing.empty() && key_units.count(ts) != 0) {
        skipped.insert(run_of_missing.begin(), run_of_missing.end());
      }
      run_of_missing.clear();
    }
    skipped.insert(run_of_missing.begin(), run_of_missing.end());  // the tail
  }
  std::printf("[%s] given up up to a key frame or waiting at the end: %zu units\n", run.name, skipped.size());
  for (uint32_t ts : units) {
    if (skipped.count(ts) == 0) {
      EXPECT_EQ(1u, decoded.count(ts)) << "the reference receiver completed " << ts;
    }
  }

  // ffmpeg decodes the reference receiver's stream from the first key frame
  // it completed: the stream's first one, or the one our receiver asked for
  // when the first could not be completed (a slow sender leaves too few
  // pictures in the jitter buffer to ask for its loss in time). While the
  // reference receiver has every unit from there, ffmpeg decodes the same
  // pictures as we do.
  const size_t from_key = out.find("\"yuv_from\": ");
  ASSERT_NE(std::string::npos, from_key) << out.substr(0, 400);
  ASSERT_TRUE(std::isdigit(static_cast<unsigned char>(out[from_key + 12])))
      << "the reference receiver completed no key frame";
  const uint32_t first_key = static_cast<uint32_t>(std::stoul(out.substr(from_key + 12, 12)));
  const size_t first_unit = static_cast<size_t>(std::find(units.begin(), units.end(), first_key) - units.begin());
  const size_t first_sent =
      static_cast<size_t>(std::find(sent_in_order.begin(), sent_in_order.end(), first_key) - sent_in_order.begin());
  ASSERT_LT(first_unit, units.size());
  ASSERT_LT(first_sent, sent_in_order.size());
  if (run.slow_start_ms > 0) {
    // Three pictures span more than a second before the receiver may ask
    // for the first key frame's loss: both chains start at the one it asked for.
    EXPECT_GT(first_sent, 0u);
  }
  size_t clean = 0;
  while (first_unit + clean < units.size() && first_sent + clean < sent_in_order.size() &&
         units[first_unit + clean] == sent_in_order[first_sent + clean]) {
    ++clean;
  }
  FILE* frames = fopen(yuv.c_str(), "rb");
  ASSERT_NE(nullptr, frames);
  std::vector<uint8_t> picture(kWidth * kHeight * 3 / 2);
  size_t compared = 0;
  std::map<int, std::vector<uint8_t>> ours;
  {
    std::lock_guard<std::mutex> lock(pictures.mutex);
    ours = pictures.thumbnails;
  }
  for (size_t k = 0; k < clean && fread(picture.data(), 1, picture.size(), frames) == picture.size(); ++k) {
    I420VideoFrame frame;
    ASSERT_EQ(0, frame.CreateFrame(kWidth * kHeight, picture.data(), kWidth * kHeight / 4, picture.data() + kWidth * kHeight,
                                   kWidth * kHeight / 4, picture.data() + kWidth * kHeight * 5 / 4, kWidth, kHeight,
                                   kWidth, kWidth / 2, kWidth / 2));
    const int index = ReadIndex(frame);
    auto it = ours.find(index);
    if (it == ours.end()) continue;
    EXPECT_GE(ThumbnailPsnr(it->second, Thumbnail(picture.data(), kWidth)), 40.0) << "picture " << index;
    ++compared;
  }
  fclose(frames);
  std::remove(yuv.c_str());
  std::printf("[%s] reference receiver: %zu units, %zu in order from its first key frame (unit %zu of the stream), "
              "%zu compared with ffmpeg\n",
              run.name, units.size(), clean, first_sent, compared);
  size_t both = 0;  // units of that run we decoded too
  for (size_t k = 0; k < clean; ++k) both += decoded.count(sent_in_order[first_sent + k]);
  if (both > 0) {
    EXPECT_GT(compared, 0u);
  }
}

// The receiving channel's decoder observer hears the stream's codec and
// size once and its rates while it flows.
TEST(ReceivePathObserverTest, DecoderObserverHearsTheSizeOnceAndTheRates) {
  testing_cpu::FixedCpuLoad idle;
  class Observer : public ViEDecoderObserver {
   public:
    void IncomingCodecChanged(const int, const VideoCodec& codec) override {
      std::lock_guard<std::mutex> lock(mutex);
      sizes.emplace_back(codec.width, codec.height);
      names.push_back(codec.plName);
    }
    void IncomingRate(const int, const unsigned int framerate, const unsigned int bitrate) override {
      std::lock_guard<std::mutex> lock(mutex);
      if (framerate > 0 && bitrate > 0) ++flowing_reports;
    }
    void RequestNewKeyFrame(const int) override {}
    std::mutex mutex;
    std::vector<std::pair<int, int>> sizes;
    std::vector<std::string> names;
    int flowing_reports = 0;
  } observer;
  testing_receive_path::Options options;
  options.pictures = 60;
  options.max_decode_lag_ms = kMaxDecodeLagMs;
  options.decoder_observer = &observer;
  PictureCheck pictures;
  testing_receive_path::Result result;
  std::string error;
  ASSERT_TRUE(testing_receive_path::Run(options, &Source, &pictures, &result, &error)) << error;
  std::lock_guard<std::mutex> lock(observer.mutex);
  EXPECT_EQ((std::vector<std::pair<int, int>>{{kWidth, kHeight}}), observer.sizes);
  EXPECT_EQ(std::vector<std::string>{"OPENH264"}, observer.names);
  // 60 pictures 40 ms apart: the once-a-second report sees them at least once.
  EXPECT_GE(observer.flowing_reports, 1);
}

INSTANTIATE_TEST_SUITE_P(Loss, ReceivePathTest,
                         ::testing::Values(LossRun{"NoLoss", 0, 1000}, LossRun{"Loss5", 5, 1000},
                                           LossRun{"Loss10", 10, 1000}, LossRun{"Loss5AcrossTheWrap", 5, 65400},
                                           LossRun{"Loss5SlowStart", 5, 1000, 650}),
                         [](const ::testing::TestParamInfo<LossRun>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace webrtc
