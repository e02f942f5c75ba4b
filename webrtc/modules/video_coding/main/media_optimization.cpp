/*
 * Works out how much of the network's rate the encoder may use for video. SetEncodingData()
 * supplies the codec settings, raw frames drive UpdateIncomingFrameRate(), and encoded output
 * enters through UpdateWithEncodedData(), which feeds the sample queue, the frame dropper and the
 * packet averages. SetTargetRates() draws on these: it refreshes the loss logic, runs the
 * protection method, subtracts the NACK and FEC share and lets the experience controller adjust
 * the result. The private helpers on the sample queue expect samples_lock_ to be held, while
 * SentFrameRate() and SentBitRate() take it themselves.
 */
#include "webrtc/modules/video_coding/main/media_optimization.h"

#include <algorithm>

#include "common/logging/message_logger.h"
#include "webrtc/system_wrappers/clock.h"
#include "webrtc/system_wrappers/critical_section_wrapper.h"
#include "webrtc/system_wrappers/trace.h"

namespace webrtc {
namespace media_optimization {

// The clock is read during construction, so it must not be null.
VCMMediaOptimization::VCMMediaOptimization(int32_t id, Clock* clock)
    : id_(id),
      clock_(clock),
      loss_protection_(clock->TimeInMilliseconds()),
      samples_lock_(CriticalSectionWrapper::CreateCriticalSection()),
      last_change_time_ms_(clock->TimeInMilliseconds()),
      video_experience_(id, clock) {
  // The array has no initializer of its own. A time of -1 marks an empty slot, at which
  // ProcessIncomingFrameRate() stops counting.
  std::fill(std::begin(incoming_frame_times_), std::end(incoming_frame_times_), -1);
}

// Defined here because the header only forward-declares CriticalSectionWrapper, and destroying the
// unique_ptr needs the complete type.
VCMMediaOptimization::~VCMMediaOptimization() = default;

// Clears measurements but keeps the codec settings, the rate cap, the payload size and the
// callbacks. The selected protection method goes with the loss logic's reset, so
// EnableProtectionMethod() has to be called again.
void VCMMediaOptimization::Reset() {
  std::fill(std::begin(incoming_frame_times_), std::end(incoming_frame_times_), -1);
  incoming_frame_rate_ = 0.0f;
  frame_dropper_.Reset();
  loss_protection_.Reset(clock_->TimeInMilliseconds());
  content_.Reset();
  video_experience_.Reset();
  fraction_lost_ = 0;
  target_bit_rate_ = 0;
  key_frame_count_ = 0;
  delta_frame_count_ = 0;
  {
    CriticalSectionScoped lock(samples_lock_.get());
    encoded_frame_samples_.clear();
    avg_sent_bit_rate_bps_ = 0;
    avg_sent_framerate_ = 0;
  }
}

void VCMMediaOptimization::SetEncodingData(VideoCodecType codecType, VideoCodecMode mode,
                                           int32_t minBitrate_bps, int32_t maxBitrate_bps,
                                           uint32_t frameRate, uint32_t bitRate_bps, uint16_t width,
                                           uint16_t height, int numLayers) {
  last_change_time_ms_ = clock_->TimeInMilliseconds();
  content_.Reset();
  content_.UpdateFrameRate(static_cast<float>(frameRate));

  // A negative maximum becomes 0, which SetTargetRates() treats as no cap.
  max_bit_rate_ = static_cast<uint32_t>(std::max(maxBitrate_bps, 0));
  send_codec_type_ = codecType;
  target_bit_rate_ = bitRate_bps;

  const float bitrate_kbps = static_cast<float>(bitRate_bps) / 1000.0f;
  loss_protection_.UpdateBitRate(bitrate_kbps);
  loss_protection_.UpdateFrameRate(static_cast<float>(frameRate));
  loss_protection_.UpdateFrameSize(width, height);
  loss_protection_.UpdateNumLayers(numLayers);
  // The reset must come first, since it also zeroes the rates set on the next line.
  frame_dropper_.Reset();
  frame_dropper_.SetRates(bitrate_kbps, static_cast<float>(frameRate));

  // Integer division drops any fraction: 30000 gives 30.
  user_frame_rate_ = frameRate / 1000;
  codec_width_ = width;
  codec_height_ = height;
  num_layers_ = std::max(numLayers, 1);

  // 1 (unsupported aspect) only means no real-time table walk.
  (void)video_experience_.Initialize(codecType, mode, minBitrate_bps / 1000, maxBitrate_bps / 1000,
                                     static_cast<uint32_t>(bitRate_bps / 1000.0 + 0.5),
                                     user_frame_rate_, width, height);
}

// The order matters: rate, round-trip time, frame rate and loss are stored first, then the method
// runs on them, and then its factors are read. The sent frame rate is fetched through
// SentFrameRate(), which takes samples_lock_, so the lock must not be held here.
uint32_t VCMMediaOptimization::SetTargetRates(uint32_t target_bps, uint8_t& fraction_lost,
                                              int64_t rtt_ms) {
  WEBRTC_TRACE(kTraceStateInfo, kTraceVideoCoding, id_, "%s entry. targetBR %u fractionLost %u rtt %u",
               "SetTargetRates", target_bps, fraction_lost, static_cast<uint32_t>(rtt_ms));
  if (max_bit_rate_ > 0 && target_bps > max_bit_rate_) target_bps = max_bit_rate_;

  const int64_t now_ms = clock_->TimeInMilliseconds();
  loss_protection_.UpdateBitRate(static_cast<float>(target_bps) / 1000.0f);
  loss_protection_.UpdateRtt(static_cast<int>(rtt_ms));
  loss_protection_.UpdateResidualPacketLoss(static_cast<float>(fraction_lost));
  // Too few frames make a poor estimate of packets per second; assume 5.
  const float sent_frame_rate = std::max(static_cast<float>(SentFrameRate()), 5.0f);
  loss_protection_.UpdateFrameRate(sent_frame_rate);
  fraction_lost_ = fraction_lost;
  loss_protection_.UpdateFilteredLossPr(
      loss_protection_.FilteredLoss(now_ms, kMaxFilter, fraction_lost));

  uint32_t overhead_bps = 0;
  int sent_video_kbps = 0;
  VCMProtectionMethod* method = loss_protection_.SelectedMethod();
  if (method != nullptr) {
    loss_protection_.UpdateContentMetrics(content_.ShortTermAvgData());
    // Must run before the factors below are read, or they would describe the previous rate and
    // loss.
    loss_protection_.UpdateMethod();
    if (protection_callback_ != nullptr) {
      FecProtectionParams delta_params;
      delta_params.fec_rate = method->RequiredProtectionFactorD();
      delta_params.use_uep_protection = method->RequiredUepProtectionD();
      delta_params.max_fec_frames = method->MaxFramesFec();
      delta_params.fec_mask_type = kFecMaskRandom;
      FecProtectionParams key_params;
      key_params.fec_rate = method->RequiredProtectionFactorK();
      key_params.use_uep_protection = method->RequiredUepProtectionK();
      key_params.max_fec_frames = method->MaxFramesFec();
      key_params.fec_mask_type = kFecMaskRandom;
      uint32_t sent_video_bps = 0;
      uint32_t sent_nack_bps = 0;
      uint32_t sent_fec_bps = 0;
      // The callback receives the new factors and reports what was actually sent through the three
      // output arguments. They start at zero, so a callback that leaves them alone yields no
      // overhead.
      protection_callback_->ProtectionRequest(&delta_params, &key_params, &sent_video_bps,
                                              &sent_nack_bps, &sent_fec_bps);
      // Summed in 64 bits, as two 32-bit rates can exceed the 32-bit range.
      const uint64_t protection_bps = uint64_t{sent_nack_bps} + sent_fec_bps;
      const uint64_t sum_bps = protection_bps + sent_video_bps;
      // Nothing sent yet means no measured share, and the test also prevents a division by zero.
      if (sum_bps > 0) {
        // The target is split in the proportion last measured. With a target of 1000000, 800000 of
        // video, 50000 of NACK and 150000 of FEC, protection took 20 %, so 200000 is set aside and
        // 800000 is left for video.
        overhead_bps = static_cast<uint32_t>(
            static_cast<double>(target_bps) * static_cast<double>(protection_bps) / sum_bps + 0.5);
        // Never spend more than half the rate on protection.
        overhead_bps = std::min(overhead_bps, target_bps / 2);
      }
      WEBRTC_TRACE(kTraceStateInfo, kTraceVideoCoding, id_,
                   "%s(targetBR %u fractionLost %u rtt %u), Sent video %u bps, nack %u bps, fec %u "
                   "bps(k: %d, d: %d), actural framerate %.2f fps",
                   "SetTargetRates", target_bps, fraction_lost, static_cast<uint32_t>(rtt_ms),
                   sent_video_bps, sent_nack_bps, sent_fec_bps, key_params.fec_rate,
                   delta_params.fec_rate, sent_frame_rate);
      sent_video_kbps = static_cast<int>(sent_video_bps / 1000.0 + 0.5);
    }
  }

  // Cannot wrap below zero, because the overhead is at most half the target.
  target_bit_rate_ = target_bps - overhead_bps;
  frame_dropper_.SetRates(static_cast<float>(target_bit_rate_) / 1000.0f, incoming_frame_rate_);

  if (enable_qm_) {
    VideoExperienceData data;
    // Short-circuit order matters: a decision is applied only if the controller made one, and its
    // bit rate replaces the target only if the frame rate or resolution changed. The sent video
    // rate passed in is 0 when no method or protection callback is set.
    if (video_experience_.SelectVideoExperience(
            &data, static_cast<int>(target_bit_rate_ / 1000.0 + 0.5), sent_video_kbps,
            static_cast<int>(incoming_frame_rate_ + 0.5f), fraction_lost_,
            static_cast<int>(SentFrameRate())) &&
        VideoExperienceUpdate(data)) {
      target_bit_rate_ = KbpsToBps(static_cast<uint32_t>(std::max(data.bitrate, 0)));
    }
  }
  return target_bit_rate_;
}

bool VCMMediaOptimization::VideoExperienceUpdate(const VideoExperienceData& data) {
  if (!data.frameRateChanged && !data.resolutionChanged) return false;
  const uint16_t old_width = codec_width_;
  const uint16_t old_height = codec_height_;
  const uint32_t old_frame_rate = user_frame_rate_;
  if (data.frameRateChanged) {
    user_frame_rate_ = static_cast<uint32_t>(std::max(data.frameRate, 0));
    // The new rate stands in for a measurement until fresh arrivals are counted. The history is
    // emptied because arrivals at the old rate would distort the next estimate.
    incoming_frame_rate_ = static_cast<float>(user_frame_rate_);
    std::fill(std::begin(incoming_frame_times_), std::end(incoming_frame_times_), -1);
  }
  if (data.resolutionChanged) {
    codec_width_ = data.width;
    codec_height_ = data.height;
  }
  VKX_LOGGER("kzpc_rte").info(
      "VideoExperienceUpdate () Update VideoExperience, change from ( %u x %u @ %u Hz) to ( %u x "
      "%u @ %d Hz) ",
      old_width, old_height, old_frame_rate, data.width, data.height, data.frameRate);
  if (qm_settings_callback_ != nullptr) {
    // The frame rate comes from the decision even when just the resolution changed, so the
    // controller must fill it in both cases. The size comes from the members, which still hold the
    // old one if the resolution did not change.
    qm_settings_callback_->SetVideoQMSettings(static_cast<uint32_t>(std::max(data.frameRate, 0)),
                                              codec_width_, codec_height_);
  }
  content_.UpdateFrameRate(static_cast<float>(data.frameRate));
  return true;
}

void VCMMediaOptimization::RegisterVideoQMCallback(VCMQMSettingsCallback* callback) {
  // Passing null unregisters the callback and also stops SetTargetRates() from consulting the
  // controller.
  qm_settings_callback_ = callback;
  enable_qm_ = callback != nullptr;
}

void VCMMediaOptimization::EnableProtectionMethod(bool enable, VCMProtectionMethodEnum method) {
  if (enable) {
    loss_protection_.SetMethod(method);
    // Runs the new method on the values already stored, so its factors do not have to wait for the
    // next rate update.
    loss_protection_.UpdateMethod();
  } else {
    // Does nothing when a different method is selected.
    loss_protection_.RemoveMethod(method);
  }
}

void VCMMediaOptimization::EnableContentAnalysis(bool a, bool b) {
  content_analysis_a_ = a;
  content_analysis_b_ = b;
}

void VCMMediaOptimization::UpdateContentData(const VideoContentMetrics* metrics) {
  content_.UpdateContentData(metrics);
}

// Updates the sent rates under samples_lock_, then the dropper and loss statistics outside it,
// which rely on the caller's serialization.
int32_t VCMMediaOptimization::UpdateWithEncodedData(int32_t bytes, uint32_t timestamp,
                                                    FrameType frame_type) {
  const int64_t now_ms = clock_->TimeInMilliseconds();
  {
    CriticalSectionScoped lock(samples_lock_.get());
    PurgeOldSamples(now_ms);
    // Compares with the newest sample alone, so the pieces of one picture must arrive without
    // another picture in between.
    if (!encoded_frame_samples_.empty() && encoded_frame_samples_.back().timestamp == timestamp) {
      // More of the same picture.
      encoded_frame_samples_.back().bytes += bytes;
      // Moving the newest sample's time forward keeps the queue in time order, which
      // PurgeOldSamples() relies on.
      encoded_frame_samples_.back().time_complete_ms = now_ms;
    } else {
      encoded_frame_samples_.push_back({bytes, timestamp, now_ms});
    }
    UpdateSentBitrate(now_ms);
    UpdateSentFramerate(now_ms);
  }
  if (bytes > 0) {
    // Golden frames count as key frames, so their bits are spread over several leaks and stay out
    // of the delta packet average.
    const bool key_frame = frame_type == kVideoFrameKey || frame_type == kVideoFrameGolden;
    frame_dropper_.Fill(static_cast<size_t>(bytes), !key_frame);
    if (max_payload_size_ > 0) {
      // Rounds up to whole packets: 3000 bytes at 1460 per packet give 4459 / 1460 = 3. The 64-bit
      // sum cannot overflow for large frames.
      const float packets =
          static_cast<float>((static_cast<int64_t>(bytes) + max_payload_size_ - 1) / max_payload_size_);
      if (key_frame) {
        loss_protection_.UpdatePacketsPerFrameKey(packets, now_ms);
      } else {
        loss_protection_.UpdatePacketsPerFrame(packets, now_ms);
      }
    }
    if (key_frame) {
      loss_protection_.UpdateKeyFrameSize(static_cast<float>(bytes));
      ++key_frame_count_;
    } else {
      ++delta_frame_count_;
    }
  }
  return 0;
}

void VCMMediaOptimization::PurgeOldSamples(int64_t now_ms) {
  // Samples are in time order, so the loop can stop at the first recent one. A sample exactly 1000
  // ms old is kept.
  while (!encoded_frame_samples_.empty() &&
         now_ms - encoded_frame_samples_.front().time_complete_ms > kBitrateAverageWindowMs) {
    encoded_frame_samples_.pop_front();
  }
}

// Divides the bytes in the window by the time since its oldest sample. 10000 bytes over 500 ms
// give 10000 * 8000 / 500 = 160000 bps.
void VCMMediaOptimization::UpdateSentBitrate(int64_t now_ms) {
  if (encoded_frame_samples_.empty()) {
    avg_sent_bit_rate_bps_ = 0;
    return;
  }
  int64_t total_bytes = 0;
  for (const EncodedFrameSample& sample : encoded_frame_samples_) total_bytes += sample.bytes;
  const int64_t span_ms = now_ms - encoded_frame_samples_.front().time_complete_ms;
  if (span_ms > 0) {
    avg_sent_bit_rate_bps_ = static_cast<uint32_t>(total_bytes * 8000.0 / span_ms + 0.5);
  } else {
    // With no elapsed time to divide by, the bits are counted as if they took one second.
    avg_sent_bit_rate_bps_ = static_cast<uint32_t>(total_bytes * 8);
  }
}

void VCMMediaOptimization::UpdateSentFramerate(int64_t now_ms) {
  const size_t frames = encoded_frame_samples_.size();
  if (frames <= 1) {
    avg_sent_framerate_ = static_cast<uint32_t>(frames);
    return;
  }
  const int64_t span_ms = now_ms - encoded_frame_samples_.front().time_complete_ms;
  // Too short a span would divide by zero or give an absurdly high rate, so the frame count is
  // used instead.
  if (span_ms < 2) {
    avg_sent_framerate_ = static_cast<uint32_t>(frames);
    return;
  }
  // N samples enclose N - 1 intervals: 31 samples over 1000 ms give 30. The span runs to now
  // rather than to the last sample, so the rate falls while the encoder is silent.
  avg_sent_framerate_ = static_cast<uint32_t>((frames - 1) * 1000.0 / span_ms + 0.5);
}

// Recomputed on each call instead of returning the stored value, so an encoder that has been
// silent for more than a second reads as 0.
uint32_t VCMMediaOptimization::SentFrameRate() {
  CriticalSectionScoped lock(samples_lock_.get());
  const int64_t now_ms = clock_->TimeInMilliseconds();
  PurgeOldSamples(now_ms);
  UpdateSentFramerate(now_ms);
  return avg_sent_framerate_;
}

uint32_t VCMMediaOptimization::SentBitRate() {
  CriticalSectionScoped lock(samples_lock_.get());
  const int64_t now_ms = clock_->TimeInMilliseconds();
  PurgeOldSamples(now_ms);
  UpdateSentBitrate(now_ms);
  return avg_sent_bit_rate_bps_;
}

// The counts run from construction or the last Reset(); SetEncodingData() leaves them alone.
int32_t VCMMediaOptimization::SentFrameCount(VCMFrameCount& count) const {
  count.numKeyFrames = key_frame_count_;
  count.numDeltaFrames = delta_frame_count_;
  return 0;
}

bool VCMMediaOptimization::DropFrame() {
  // The bucket drains with every incoming frame so its state stays true, but
  // frames are never dropped for rate reasons.
  frame_dropper_.Leak(incoming_frame_rate_);
  return false;
}

void VCMMediaOptimization::UpdateIncomingFrameRate() {
  const int64_t now_ms = clock_->TimeInMilliseconds();
  // Shifts from the end so that no entry is overwritten before it is copied; slot 0 is the newest
  // arrival.
  for (int i = kFrameCountHistorySize - 1; i > 0; --i) {
    incoming_frame_times_[i] = incoming_frame_times_[i - 1];
  }
  incoming_frame_times_[0] = now_ms;
  ProcessIncomingFrameRate(now_ms);
}

void VCMMediaOptimization::ProcessIncomingFrameRate(int64_t now_ms) {
  int count = 0;
  // Slot 0 is the current frame, so count is the number of intervals. At high rates the 90 slots
  // fill before the two-second window does: at 60 fps they span about 1.5 seconds.
  for (int i = 1; i < kFrameCountHistorySize; ++i) {
    if (incoming_frame_times_[i] < 0 || now_ms - incoming_frame_times_[i] > kFrameHistoryWindowMs) {
      break;
    }
    ++count;
  }
  // A first frame, or one after a long pause, has no interval to measure, so the previous rate is
  // kept.
  if (count == 0) return;
  const int64_t span_ms = now_ms - incoming_frame_times_[count];
  // Ten arrivals 100 ms apart give 9 * 1000 / 900 = 10 fps. If all of them share one millisecond,
  // 1.0 avoids a division by zero.
  incoming_frame_rate_ = span_ms > 0 ? count * 1000.0f / static_cast<float>(span_ms) : 1.0f;
}

}  // namespace media_optimization
}  // namespace webrtc
