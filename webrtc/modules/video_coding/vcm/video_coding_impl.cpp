/*
 * Runs the sending half of a video channel and the periodic work of both halves. RegisterSendCodec
 * has the codec database set up an encoder and keeps a plain pointer to it; AddVideoFrame then
 * encodes each picture through that pointer, with the frame types that IntraFrameRequest has
 * marked. Network updates pass through media_opt_, which settles the rate, and on to the encoder.
 * Process is driven by timers and sends out statistics, NACK lists, pending key-frame requests and
 * the CPU-load cut. send_crit_ guards the encoder, codec database and media_opt_ on the sending
 * paths, receive_crit_ the receive-side callbacks and decoding state.
 */
#include "webrtc/modules/video_coding/vcm/video_coding_impl.h"

#include <algorithm>

#include "common/logging/message_logger.h"
#include "webrtc/common_video/webrtc_libyuv.h"
#include "webrtc/system_wrappers/clock.h"
#include "webrtc/system_wrappers/cpu_sampler.h"
#include "webrtc/system_wrappers/critical_section_wrapper.h"
#include "webrtc/system_wrappers/trace.h"

namespace webrtc {
namespace {

// Used by RequestKeyFrame as the least gap between two requests when neither the RTP module nor
// SetReceiveChannelParameters has supplied a round-trip time.
constexpr int64_t kDefaultRttMs = 100;

}  // namespace

// The caller owns the result and gives it back through Destroy. No sampler is passed, so the
// constructor makes its own.
VideoCodingModule* VideoCodingModule::Create(int32_t id) {
  return new VideoCodingModuleImpl(id, Clock::GetRealTimeClock());
}

void VideoCodingModule::Destroy(VideoCodingModule* module) { delete module; }

VideoCodingModuleImpl::VideoCodingModuleImpl(int32_t id, Clock* clock,
                                             std::unique_ptr<CpuSampler> cpu_sampler)
    : id_(id),
      clock_(clock),
      send_crit_(CriticalSectionWrapper::CreateCriticalSection()),
      receive_crit_(CriticalSectionWrapper::CreateCriticalSection()),
      codec_db_(id),
      media_opt_(id, clock),
      next_frame_types_(1, kVideoFrameDelta),
      receive_stats_timer_(kStatisticsPeriodMs, clock),
      send_stats_timer_(kStatisticsPeriodMs, clock),
      retransmission_timer_(kNackListPeriodMs, clock),
      key_request_timer_(kKeyRequestPeriodMs, clock),
      cpu_load_timer_(kCpuLoadPeriodMs, clock),
      decoding_state_timer_(kDecodingStatePeriodMs, clock),
      cpu_sampler_(cpu_sampler ? std::move(cpu_sampler) : std::make_unique<CpuSampler>()),
      decoding_state_(clock),
      receiver_(clock),
      dual_receiver_(clock) {
  // NACK starts switched off for the main receiver until SetVideoProtection or another mode setter
  // turns it on. The dual receiver is the one that asks for lost packets, so its NACK mode is on
  // from the start, but it begins passive.
  receiver_.SetNackMode(kNoNack);
  dual_receiver_.SetNackMode(kNack);
  dual_receiver_.SetPassive(true);
}

// A recording that StopDebugRecording has not ended is closed here, so its buffered data still
// reaches the file.
VideoCodingModuleImpl::~VideoCodingModuleImpl() {
  if (debug_file_ != nullptr) fclose(debug_file_);
}

int32_t VideoCodingModuleImpl::ChangeUniqueId(const int32_t id) {
  // Code under either lock reads id_ for its traces, so a change takes both. Another place that
  // needs both must take them in this order too, or two threads could end up waiting for each
  // other.
  CriticalSectionScoped send(send_crit_.get());
  CriticalSectionScoped receive(receive_crit_.get());
  id_ = id;
  return VCM_OK;
}

// Gives the shortest wait among the timers looked at here. With 700 and 400 ms left on the
// statistics timers, 250 on the key-request timer and 12 on the NACK timer, the result is 12 while
// NACK is on and frames are held, else 250.
int32_t VideoCodingModuleImpl::TimeUntilNextProcess() {
  int64_t wait_ms = std::min(receive_stats_timer_.TimeUntilProcess(),
                             send_stats_timer_.TimeUntilProcess());
  // The 20 ms NACK timer counts only while the receiver asks for NACK lists
  // and holds frames: a channel that receives nothing is not woken for it.
  if (receiver_.NackMode() == kNack && receiver_.jitter_buffer().NumberOfFrames() > 0) {
    wait_ms = std::min(wait_ms, retransmission_timer_.TimeUntilProcess());
  }
  wait_ms = std::min(wait_ms, key_request_timer_.TimeUntilProcess());
  return static_cast<int32_t>(wait_ms);
}

int32_t VideoCodingModuleImpl::Process() {
  // Holds the first error met. A failing step does not end the pass: the later timers are still
  // served, and a later error does not replace the first.
  int32_t status = VCM_OK;

  if (receive_stats_timer_.TimeUntilProcess() == 0) {
    receive_stats_timer_.Processed();
    VCMReceiveStatisticsCallback* callback;
    VCMRenderBufferSizeCallback* buffer_callback;
    {
      // The pointers are copied under the lock and called after it is released, so a callback may
      // call back into the module without this thread holding receive_crit_.
      CriticalSectionScoped cs(receive_crit_.get());
      callback = receive_stats_callback_;
      buffer_callback = render_buffer_callback_;
    }
    if (callback != nullptr) {
      uint32_t bit_rate = 0, frame_rate = 0;
      receiver_.ReceiveStatistics(&bit_rate, &frame_rate);
      (void)callback->ReceiveStatistics(bit_rate, frame_rate);  // a report, nothing to undo
    }
    if (buffer_callback != nullptr) buffer_callback->RenderBufferSizeMs(receiver_.jitter_buffer().GetJbDepthMs());
  }

  if (send_stats_timer_.TimeUntilProcess() == 0) {
    send_stats_timer_.Processed();
    VCMSendStatisticsCallback* callback;
    uint32_t bit_rate = 0;
    uint32_t frame_rate = 0;
    {
      CriticalSectionScoped cs(send_crit_.get());
      callback = send_stats_callback_;
      // The figures are read in the same locked stretch as the pointer, because media_opt_ is
      // guarded by send_crit_; they are not gathered when nobody listens.
      if (callback != nullptr) {
        bit_rate = media_opt_.SentBitRate();
        frame_rate = media_opt_.SentFrameRate();
      }
    }
    // Outside the send lock, as the receive report: the report may call
    // back into the engine (delete the channel, which waits for a delivery
    // whose encode takes that lock).
    if (callback != nullptr) (void)callback->SendStatistics(bit_rate, frame_rate);
  }

  if (retransmission_timer_.TimeUntilProcess() == 0) {
    retransmission_timer_.Processed();
    const int32_t ret = ProcessNackList();
    if (ret != 0 && status == VCM_OK) status = ret;
  }

  if (key_request_timer_.TimeUntilProcess() == 0) {
    key_request_timer_.Processed();
    bool have_callback;
    {
      CriticalSectionScoped cs(receive_crit_.get());
      have_callback = frame_type_callback_ != nullptr;
    }
    // The flag stays set when RequestKeyFrame throttles or fails a request, so the request is
    // tried again at the next tick of this timer. RequestKeyFrame clears it once a request has
    // gone out. It takes the receive lock itself, which is why only the test for a callback is
    // locked here.
    if (key_frame_pending_ && have_callback) {
      const int32_t ret = RequestKeyFrame();
      if (ret != 0 && status == VCM_OK) status = ret;
    }
  }

  {
    CriticalSectionScoped cs(send_crit_.get());
    // Filled in by codec_db_.SendCodec below, so that call must stay first in the condition:
    // without a send codec the test stops there and codec.mode is not read.
    VideoCodec codec;
    // The CPU timer only runs while a screen-sharing codec is registered.
    if (codec_db_.SendCodec(&codec) && codec.mode == kScreensharing &&
        cpu_load_timer_.TimeUntilProcess() == 0) {
      cpu_load_timer_.Processed();
      ApplyCpuLoadRule();
    }
  }

  if (decoding_state_timer_.TimeUntilProcess() == 0) {
    decoding_state_timer_.Processed();
    // OnFrameDecoded updates the same watch from the decoding side under this lock.
    CriticalSectionScoped cs(receive_crit_.get());
    decoding_state_.Process();
  }
  return status;
}

// Lowers the encoder's frame rate when the machine is overloaded. The caller must hold send_crit_,
// since encoder_ and media_opt_ are used here without locking. Each run starts from the encoder's
// current rate, so cuts add up while the load stays high and nothing else sets the rate.
void VideoCodingModuleImpl::ApplyCpuLoadRule() {
  if (encoder_ == nullptr) return;
  const int cpus = cpu_sampler_->GetMaxCpus();
  if (cpus <= 0) return;  // sampler not initialised
  // The load is taken per processor: a system load of 3.6 on 4 processors gives 0.9. The same
  // fraction serves as the threshold and as the factor for the new frame rate.
  const float load = cpu_sampler_->GetSystemLoad() / static_cast<float>(cpus);
  if (load < kCpuOverloadFraction) return;
  // Never below 1 fps: a rate of 0 would stall the encoder's rate control.
  const int new_rate =
      std::max(static_cast<int>(encoder_->FrameRate() * kCpuOverloadFraction), 1);
  // The bit rate is passed back unchanged, so only the frame rate falls; media_opt_ is told the
  // same new rate so that both work from one figure.
  encoder_->SetRates(encoder_->BitRate(), static_cast<uint32_t>(new_rate));
  media_opt_.UpdateFramerateFromCpuload(new_rate);
  WEBRTC_TRACE(kTraceWarning, kTraceVideoCoding, id_, "cpu_load=%f,reduce encoder frameRate to %d",
               load, new_rate);
}

namespace {
// Both fields are needed to tell calls apart: a callback may run inside one module and call
// another, and being inside an encode must not block changes to the same module's decoder.
struct InsideCoder {
  const VideoCodingModuleImpl* module;
  bool encode;
};
// The encodes and decodes this thread is inside, innermost last.
thread_local std::vector<InsideCoder> t_inside_coders;

// Searches the whole stack, not only its last entry, because a callback of an outer call may have
// started an inner one. Only the calling thread's own entries are seen; other threads are held
// back by the locks instead.
bool ThisThreadInside(const VideoCodingModuleImpl* module, bool encode) {
  for (const InsideCoder& call : t_inside_coders) {
    if (call.module == module && call.encode == encode) return true;
  }
  return false;
}
}  // namespace

// Marks the calling thread as inside an encode or decode for as long as the object lives. The
// locks cannot do this job: they are re-entrant, so a callback on the same thread passes straight
// through them.
VideoCodingModuleImpl::CoderCall::CoderCall(const VideoCodingModuleImpl* module, bool encode) {
  t_inside_coders.push_back({module, encode});
}

// Removes the last entry without looking at it, so these objects must be scoped, end in reverse
// order of creation and be destroyed on the thread that made them.
VideoCodingModuleImpl::CoderCall::~CoderCall() { t_inside_coders.pop_back(); }

bool VideoCodingModuleImpl::InsideEncode() const { return ThisThreadInside(this, true); }
bool VideoCodingModuleImpl::InsideDecode() const { return ThisThreadInside(this, false); }

int32_t VideoCodingModuleImpl::InitializeSender() {
  CriticalSectionScoped cs(send_crit_.get());
  if (InsideEncode()) return VCM_CODER_IN_USE;
  // encoder_ points at what the database holds, so the two are cleared together under one lock; a
  // pointer kept past this call could refer to an encoder that has been let go.
  codec_db_.ResetSender();
  encoder_ = nullptr;
  send_codec_type_ = kVideoCodecUnknown;
  // The transport is forgotten as well: RegisterTransportCallback has to be called again before
  // encoded pictures can reach one.
  encoded_frame_callback_.SetTransportCallback(nullptr);
  media_opt_.SetEncodingData(kVideoCodecUnknown, kRealtimeVideo, 0, 0, 0, 0, 0, 0, 0);
  media_opt_.Reset();
  return VCM_OK;
}

// Replaces the encoder and brings everything that depends on it into line: the pointer, the codec
// type, the frame dropper, the list of frame types and the settings of media_opt_. It all happens
// under send_crit_, so AddVideoFrame cannot meet a new encoder with old settings.
int32_t VideoCodingModuleImpl::RegisterSendCodec(const VideoCodec* codec, uint32_t number_of_cores,
                                                 uint32_t max_payload_size) {
  CriticalSectionScoped cs(send_crit_.get());
  if (codec == nullptr) return VCM_PARAMETER_ERROR;
  if (InsideEncode()) return VCM_CODER_IN_USE;
  // The database writes back the size the encoder settled on.
  VideoCodec settings = *codec;
  if (!codec_db_.SetSendCodec(&settings, static_cast<int>(number_of_cores),
                              static_cast<int>(max_payload_size), &encoded_frame_callback_)) {
    WEBRTC_TRACE(kTraceError, kTraceVideoCoding, id_, "Failed to initialize encoder");
    // The database may have let the old encoder go: keep only what it holds.
    encoder_ = codec_db_.GetEncoder();
    if (encoder_ == nullptr) send_codec_type_ = kVideoCodecUnknown;
    return VCM_CODEC_ERROR;
  }
  encoder_ = codec_db_.GetEncoder();
  send_codec_type_ = settings.codecType;

  // Codecs other than these two count as having a single layer.
  int layers = 1;
  if (settings.codecType == kVideoCodecOpenH264) {
    layers = settings.codecSpecific.OpenH264.numberOfTemporalLayers;
  } else if (settings.codecType == kVideoCodecVP8) {
    layers = settings.codecSpecific.VP8.numberOfTemporalLayers;
  }
  // Screen sharing with several temporal layers runs without the frame dropper, whatever
  // EnableFrameDropper asked for. The other branch brings it back for a later codec: after 2
  // layers in screen sharing, a 1-layer codec has it on again if it was wanted.
  if (layers > 1 && settings.mode == kScreensharing) {
    media_opt_.EnableFrameDropper(false);
  } else if (frame_dropper_enabled_) {
    media_opt_.EnableFrameDropper(true);
  }

  // One entry per simulcast stream and at least one, as AddVideoFrame reads entry 0 unchecked: 0
  // streams give 1 entry, 3 give 3. Key-frame requests still waiting from before are dropped here.
  next_frame_types_.assign(std::max<int>(settings.numberOfSimulcastStreams, 1), kVideoFrameDelta);
  media_opt_.SetEncodingData(settings.codecType, settings.mode,
                             KbpsToBpsInt32(settings.minBitrate), KbpsToBpsInt32(settings.maxBitrate),
                             settings.maxFramerate * 1000u, KbpsToBps(settings.startBitrate), settings.width,
                             settings.height, layers);
  media_opt_.SetMtu(static_cast<int32_t>(max_payload_size));
  // The sampler is needed only for the CPU-load rule, which Process applies to screen sharing
  // alone. Until it is initialised, ApplyCpuLoadRule sees no processors and does nothing.
  if (settings.mode == kScreensharing) cpu_sampler_->Init();
  return VCM_OK;
}

int32_t VideoCodingModuleImpl::SendCodec(VideoCodec* codec) const {
  CriticalSectionScoped cs(send_crit_.get());
  if (codec == nullptr) return VCM_PARAMETER_ERROR;
  return codec_db_.SendCodec(codec) ? VCM_OK : VCM_UNINITIALIZED;
}

VideoCodecType VideoCodingModuleImpl::SendCodec() const {
  CriticalSectionScoped cs(send_crit_.get());
  return codec_db_.SendCodec();
}

// A null encoder means removal. Only removal is refused inside an encode, because it can take away
// the encoder that is running.
int32_t VideoCodingModuleImpl::RegisterExternalEncoder(VideoEncoder* encoder, uint8_t payload_type,
                                                       bool internal_source) {
  CriticalSectionScoped cs(send_crit_.get());
  if (encoder == nullptr) {
    if (InsideEncode()) return VCM_CODER_IN_USE;
    bool was_send_codec = false;
    if (!codec_db_.DeregisterExternalEncoder(payload_type, &was_send_codec)) {
      return VCM_PARAMETER_ERROR;
    }
    // Once removed, the encoder may be deleted by its owner, so the pointer must go if it was the
    // one in use. Encoder calls then give VCM_UNINITIALIZED until RegisterSendCodec succeeds.
    if (was_send_codec) encoder_ = nullptr;
    return VCM_OK;
  }
  // This does not touch encoder_: the current encoder goes on until RegisterSendCodec fetches one
  // from the database.
  codec_db_.RegisterExternalEncoder(encoder, payload_type, internal_source);
  return VCM_OK;
}

int32_t VideoCodingModuleImpl::CodecConfigParameters(uint8_t* buffer, int32_t size) {
  CriticalSectionScoped cs(send_crit_.get());
  if (encoder_ == nullptr) return VCM_UNINITIALIZED;
  return encoder_->CodecConfigParameters(buffer, size);
}

int VideoCodingModuleImpl::Bitrate(unsigned int* bitrate) const {
  CriticalSectionScoped cs(send_crit_.get());
  if (encoder_ == nullptr) return VCM_UNINITIALIZED;
  *bitrate = encoder_->BitRate();
  return VCM_OK;
}

int VideoCodingModuleImpl::FrameRate(unsigned int* framerate) const {
  CriticalSectionScoped cs(send_crit_.get());
  if (encoder_ == nullptr) return VCM_UNINITIALIZED;
  *framerate = encoder_->FrameRate();
  return VCM_OK;
}

int32_t VideoCodingModuleImpl::SetChannelParameters(uint32_t& target_bitrate_bps, uint8_t loss_rate,
                                                    uint32_t rtt_ms) {
  CriticalSectionScoped cs(send_crit_.get());
  // Done before the encoder check, so media_opt_ learns of the network and the caller gets the
  // settled rate back even when the result is VCM_UNINITIALIZED.
  const uint32_t target_rate = media_opt_.SetTargetRates(target_bitrate_bps, loss_rate, rtt_ms);
  target_bitrate_bps = target_rate;
  if (encoder_ == nullptr) return VCM_UNINITIALIZED;
  // Loss and round-trip time go to the encoder before the new rates; if it refuses them with a
  // negative result, the rates are not set.
  int32_t ret = encoder_->SetChannelParameters(loss_rate, static_cast<int>(rtt_ms));
  if (ret < 0) return ret;
  ret = encoder_->SetRates(target_rate, media_opt_.InputFrameRate());
  return ret < 0 ? ret : VCM_OK;
}

// Both receivers and the key-frame throttle get the same value, so NACK timing and request spacing
// rest on one round-trip time. No module lock is taken.
int32_t VideoCodingModuleImpl::SetReceiveChannelParameters(uint32_t rtt_ms) {
  receive_rtt_ms_ = rtt_ms;
  receiver_.SetFallbackRttMs(rtt_ms);
  dual_receiver_.SetFallbackRttMs(rtt_ms);
  return VCM_OK;
}

int32_t VideoCodingModuleImpl::RegisterTransportCallback(VCMPacketizationCallback* transport) {
  CriticalSectionScoped cs(send_crit_.get());
  encoded_frame_callback_.SetMediaOpt(&media_opt_);
  encoded_frame_callback_.SetTransportCallback(transport);
  return VCM_OK;
}

int32_t VideoCodingModuleImpl::RegisterSendStatisticsCallback(VCMSendStatisticsCallback* callback) {
  return StoreCallback(send_crit_.get(), &send_stats_callback_, callback);
}

int32_t VideoCodingModuleImpl::RegisterVideoQMCallback(VCMQMSettingsCallback* callback) {
  CriticalSectionScoped cs(send_crit_.get());
  media_opt_.RegisterVideoQMCallback(callback);
  return VCM_OK;
}

int32_t VideoCodingModuleImpl::RegisterProtectionCallback(VCMProtectionCallback* callback) {
  CriticalSectionScoped cs(send_crit_.get());
  media_opt_.RegisterProtectionCallback(callback);
  return VCM_OK;
}

// Serves both directions. The receiver's NACK mode is set first; the switch then handles the
// sending side. kProtectionNack and kProtectionNackFEC act on both, kProtectionNackReceiver only
// on the first and kProtectionNackSender only on the second.
int32_t VideoCodingModuleImpl::SetVideoProtection(VCMVideoProtection protection, bool enable) {
  // The receiver asks for lost packets under NACK and hybrid NACK+FEC.
  if (protection == kProtectionNack || protection == kProtectionNackReceiver ||
      protection == kProtectionNackFEC) {
    receiver_.SetNackMode(enable ? kNack : kNoNack);
  }
  if (protection == kProtectionDualDecoder) {
    // Dual decoding concerns the receivers alone, so this returns without taking the send lock.
    SetDualMode(enable);
    return VCM_OK;
  }
  CriticalSectionScoped cs(send_crit_.get());
  switch (protection) {
    case kProtectionNack:
    case kProtectionNackSender:
      // Retransmissions alone need no FEC method.
      media_opt_.EnableProtectionMethod(enable, media_optimization::kNack);
      break;
    case kProtectionFEC:
      media_opt_.EnableProtectionMethod(enable, media_optimization::kFec);
      break;
    case kProtectionNackFEC:
      media_opt_.EnableProtectionMethod(enable, media_optimization::kNackFec);
      break;
    case kProtectionPeriodicKeyFrames:
      return codec_db_.SetPeriodicKeyFrames(enable) ? VCM_OK : VCM_GENERAL_ERROR;
    case kProtectionKeyOnLoss:
    case kProtectionKeyOnKeyLoss: {
      // Switching one off leaves the other in force.
      const KeyRequestMode mode = protection == kProtectionKeyOnLoss ? kKeyOnLoss : kKeyOnKeyLoss;
      // A separate variable because compare_exchange_strong overwrites it when the comparison
      // fails.
      int expected = mode;
      if (enable) {
        key_request_mode_ = mode;
      } else {
        // Resets only if this very mode is in force. With kKeyOnLoss active, switching off
        // kProtectionKeyOnKeyLoss compares unequal and changes nothing, while switching off
        // kProtectionKeyOnLoss goes back to kKeyOnError.
        key_request_mode_.compare_exchange_strong(expected, kKeyOnError);
      }
      break;
    }
    default:
      // Receive-side modes: nothing to do on the send side.
      break;
  }
  return VCM_OK;
}

int32_t VideoCodingModuleImpl::AddVideoFrame(const IRawVideoFrame& frame,
                                             const VideoContentMetrics* content_metrics,
                                             const CodecSpecificInfo* codec_specific_info) {
  // Read once, then tested for being positive as well as enabled: SetPeriodForceKeyFrame stores
  // the two values separately, so this thread may see a period of 0 while the flag is still set,
  // and the modulo below must not divide by zero.
  const int period = force_key_period_.load();
  if (period_force_key_enabled_.load() && period > 0) {
    // The counter is not restarted when the period changes. At a count of 100 a new period of 30
    // gives the next forced key frame at 120, after 20 frames. Frames that arrive without an
    // encoder are counted too.
    ++force_key_counter_;
    if (force_key_counter_ % static_cast<uint32_t>(period) == 0) {
      WEBRTC_TRACE(kTraceError, kTraceVideoCoding, id_,
                   "IntraFrameRequest due force key period(%d) eslaped(%d)", period,
                   static_cast<int>(force_key_counter_));
      // Marks stream 0 before the types are copied below, so the forced key frame is this very
      // picture. The call takes send_crit_ itself.
      IntraFrameRequest(0);
    }
  }

  CriticalSectionScoped cs(send_crit_.get());
  if (encoder_ == nullptr) return VCM_UNINITIALIZED;
  // An empty type for stream 0 means this picture is to be skipped: it succeeds without being
  // encoded or counted in the incoming frame rate.
  if (next_frame_types_[0] == kFrameEmpty) return VCM_OK;
  media_opt_.UpdateIncomingFrameRate();
  media_opt_.DropFrame();  // keeps its bucket current; never drops
  media_opt_.UpdateContentData(content_metrics);
  // A key-frame request made while this frame is encoded (the lock is
  // re-entrant) must survive: only the types used for this frame are spent.
  const std::vector<FrameType> used = next_frame_types_;
  int32_t ret;
  {
    // The callbacks inside (the encoded picture, the transport) may not
    // delete this encoder.
    CoderCall inside(this, true);
    ret = encoder_->Encode(frame, codec_specific_info, used);
  }
  // Records the input picture, not the coded one, and does so before the encoder's result is
  // looked at, so pictures that failed to encode are in the recording too.
  if (debug_file_ != nullptr && PrintI420VideoFrame(frame, debug_file_) < 0) return -1;
  // Leaving here keeps the frame types as they were, so a key frame that could not be encoded is
  // asked for again with the next picture.
  if (ret < 0) {
    WEBRTC_TRACE(kTraceError, kTraceVideoCoding, id_, "Encode error: %d", ret);
    return ret;
  }
  // An entry that differs from the copy was changed during the encode. If a delta frame was
  // encoded and a callback asked for a key frame, the copy holds delta and the entry key, so the
  // request stays for the next picture. The size checks cover a list that changed length
  // meanwhile.
  for (size_t i = 0; i < next_frame_types_.size() && i < used.size(); ++i) {
    if (next_frame_types_[i] == used[i]) next_frame_types_[i] = kVideoFrameDelta;
  }
  return VCM_OK;
}

bool VideoCodingModuleImpl::OnNegotiateColorFormatWithEncoder(RawVideoType raw_type,
                                                              RawVideoType& preferred_type,
                                                              bool& answered) {
  CriticalSectionScoped cs(send_crit_.get());
  WEBRTC_TRACE(kTraceDebug, kTraceVideoCoding, id_,
               "OnNegotiateColorFormatWithEncoder(rawType 0x%x) _encoder %p",
               static_cast<unsigned>(raw_type), static_cast<void*>(encoder_));
  if (encoder_ != nullptr) {
    return encoder_->OnNegotiateColorFormatWithEncoder(raw_type, preferred_type, answered);
  }
  // Tells the caller that no encoder has replied, as opposed to one that refused; preferred_type
  // is left untouched.
  answered = false;
  WEBRTC_TRACE(kTraceWarning, kTraceVideoCoding, id_,
               "OnNegotiateColorFormatWithEncoder(), _encoder not ready yet");
  return false;
}

// Marks one stream so that its next encoded picture is a key frame. Valid indexes follow the list
// sized by RegisterSendCodec: 0 to 2 for three streams, and just 0 before a codec is registered.
// Repeated requests before the next picture merge into one.
int32_t VideoCodingModuleImpl::IntraFrameRequest(int stream_index) {
  CriticalSectionScoped cs(send_crit_.get());
  if (stream_index < 0 || static_cast<size_t>(stream_index) >= next_frame_types_.size()) {
    return VCM_PARAMETER_ERROR;
  }
  next_frame_types_[stream_index] = kVideoFrameKey;
  if (encoder_ != nullptr && encoder_->InternalSource()) {
    // An encoder with its own source encodes the key frame at once.
    if (encoder_->RequestFrame(next_frame_types_) == WEBRTC_VIDEO_CODEC_OK) {
      // The request has been met, so the mark is taken back; if the encoder fails, the mark stays
      // for a later try.
      next_frame_types_[stream_index] = kVideoFrameDelta;
    }
  }
  return VCM_OK;
}

int32_t VideoCodingModuleImpl::EnableFrameDropper(bool enable) {
  CriticalSectionScoped cs(send_crit_.get());
  // Remembered as well as applied, because RegisterSendCodec consults it when it sets the dropper
  // for a new codec.
  frame_dropper_enabled_ = enable;
  media_opt_.EnableFrameDropper(enable);
  return VCM_OK;
}

int32_t VideoCodingModuleImpl::SentFrameCount(VCMFrameCount& frame_count) const {
  CriticalSectionScoped cs(send_crit_.get());
  return media_opt_.SentFrameCount(frame_count);
}

int32_t VideoCodingModuleImpl::RegisterDecodingStateCallback(VCMDecodingStateCallback* callback) {
  CriticalSectionScoped cs(receive_crit_.get());
  decoding_state_.SetCallback(callback);
  return VCM_OK;
}

int32_t VideoCodingModuleImpl::RegisterFrameTypeCallback(VCMFrameTypeCallback* callback) {
  return StoreCallback(receive_crit_.get(), &frame_type_callback_, callback);
}

int32_t VideoCodingModuleImpl::SetSenderNackMode(VCMSenderNackMode mode) {
  // An enum with an int base can carry values outside its list, such as a cast 3, so each valid
  // mode is compared; a bad value leaves the stored mode alone.
  if (mode != kNackNone && mode != kNackAll && mode != kNackSelective) return VCM_PARAMETER_ERROR;
  CriticalSectionScoped cs(send_crit_.get());
  sender_modes_.nack_mode = mode;
  WEBRTC_TRACE(kTraceStateInfo, kTraceVideoCoding, id_, "SetSenderNackMode(%d)", static_cast<int>(mode));
  return VCM_OK;
}

int32_t VideoCodingModuleImpl::SetSenderReferenceSelection(bool enable) {
  CriticalSectionScoped cs(send_crit_.get());
  sender_modes_.reference_selection = enable;
  WEBRTC_TRACE(kTraceStateInfo, kTraceVideoCoding, id_, "SetSenderReferenceSelection(%d)", enable ? 1 : 0);
  return VCM_OK;
}

int32_t VideoCodingModuleImpl::SetSenderFEC(bool enable) {
  CriticalSectionScoped cs(send_crit_.get());
  sender_modes_.fec = enable;
  WEBRTC_TRACE(kTraceStateInfo, kTraceVideoCoding, id_, "SetSenderFEC(%d)", enable ? 1 : 0);
  return VCM_OK;
}

int32_t VideoCodingModuleImpl::SetSenderKeyFramePeriod(int period_ms) {
  if (period_ms < 0) return VCM_PARAMETER_ERROR;
  CriticalSectionScoped cs(send_crit_.get());
  sender_modes_.key_frame_period_ms = period_ms;
  WEBRTC_TRACE(kTraceStateInfo, kTraceVideoCoding, id_, "SetSenderKeyFramePeriod(%d)", period_ms);
  return VCM_OK;
}

// Returns a copy made under the lock, so the four settings belong together even if a setter runs
// at the same time.
VCMSenderModes VideoCodingModuleImpl::SenderModes() const {
  CriticalSectionScoped cs(send_crit_.get());
  return sender_modes_;
}

// Starts recording the pictures given to AddVideoFrame. A recording already running is closed
// first, and an existing file of that name is emptied by the "wb" mode. If the file cannot be
// opened, the pointer is null and recording is off.
int32_t VideoCodingModuleImpl::StartDebugRecording(const char* file_name_utf8) {
  CriticalSectionScoped cs(send_crit_.get());
  if (file_name_utf8 == nullptr) return VCM_PARAMETER_ERROR;
  if (debug_file_ != nullptr) fclose(debug_file_);
  debug_file_ = fopen(file_name_utf8, "wb");
  return debug_file_ != nullptr ? VCM_OK : VCM_GENERAL_ERROR;
}

int32_t VideoCodingModuleImpl::StopDebugRecording() {
  CriticalSectionScoped cs(send_crit_.get());
  if (debug_file_ != nullptr) {
    fclose(debug_file_);
    debug_file_ = nullptr;
  }
  return VCM_OK;
}

// The channel number is used for the log line only; the surface goes to the codec database for the
// whole module.
int32_t VideoCodingModuleImpl::SetRemoteVideoSurface(int video_channel, void* surface, void* vm) {
  CriticalSectionScoped cs(receive_crit_.get());
  VKX_LOGGER("kzpc_rte").info(
      "VideoCodingModuleImpl::SetRemoteVideoSurface() video_channel  %d  surface  %p ",
      video_channel, surface);
  codec_db_.SetRemoteVideoSurface(surface, vm);
  return VCM_OK;
}

int32_t VideoCodingModuleImpl::UpdatePackageName(int /*video_channel*/, const char* name) {
  CriticalSectionScoped cs(receive_crit_.get());
  codec_db_.UpdatePackageName(name);
  return VCM_OK;
}

int32_t VideoCodingModuleImpl::SetAllowAdjustVideoExperience(bool temporal, bool spatial) {
  CriticalSectionScoped cs(send_crit_.get());
  media_opt_.EnableTemporalAdjustment(temporal);
  media_opt_.EnableSpatialAdjustment(spatial);
  return VCM_OK;
}

int32_t VideoCodingModuleImpl::SetAllowContentAnalysis(bool a, bool b) {
  CriticalSectionScoped cs(send_crit_.get());
  media_opt_.EnableContentAnalysis(a, b);
  return VCM_OK;
}

int VideoCodingModuleImpl::GetCurrentEncodingFrameRate() {
  CriticalSectionScoped cs(send_crit_.get());
  // 0 (unknown) until a send codec is registered: the capture path then
  // drops nothing.
  return encoder_ != nullptr ? static_cast<int>(encoder_->FrameRate()) : 0;
}

int32_t VideoCodingModuleImpl::SetPeriodForceKeyFrame(int period) {
  // Zero and negative periods both switch the feature off: -5 is stored as 0 with the flag false,
  // 300 as 300 with the flag true. AddVideoFrame reads both values without the send lock.
  force_key_period_ = std::max(period, 0);
  period_force_key_enabled_ = period > 0;
  WEBRTC_TRACE(kTraceDebug, kTraceVideoCoding, id_,
               "%s() force_key_period_ %d  period_force_key_enabled_ %d", "SetPeriodForceKeyFrame",
               force_key_period_.load(), period_force_key_enabled_.load() ? 1 : 0);
  return VCM_OK;
}

int32_t VideoCodingModuleImpl::SetVideoAdjustStrategy(int strategy) {
  CriticalSectionScoped cs(send_crit_.get());
  return media_opt_.SetVideoAdjustStrategy(strategy);
}

// Applies the option to the current encoder and does not store it, so it has to be set again after
// RegisterSendCodec brings a new one.
int32_t VideoCodingModuleImpl::SetEncoderOption(EncoderOption option, bool on) {
  CriticalSectionScoped cs(send_crit_.get());
  if (encoder_ == nullptr) return VCM_UNINITIALIZED;
  // SetOption takes the value by address, hence the local integer in place of the bool.
  int32_t value = on ? 1 : 0;
  return encoder_->SetOption(option, &value);
}

int32_t VideoCodingModuleImpl::EnablePSNRCalc(bool on) {
  return SetEncoderOption(kEncoderOptionPsnr, on);
}

int32_t VideoCodingModuleImpl::EnableDumpYUV(bool on, const char* /*path*/) {
  return SetEncoderOption(kEncoderOptionDumpYuv, on);
}

int32_t VideoCodingModuleImpl::EnableDumpBitstream(bool on, const char* /*path*/) {
  return SetEncoderOption(kEncoderOptionDumpBitstream, on);
}

// Asks the remote side for a key frame, at most once per round-trip time. The time comes from the
// RTP module, else from SetReceiveChannelParameters, else from the default; 0 at any stage counts
// as unknown. Returns 1 when no callback is registered.
int32_t VideoCodingModuleImpl::RequestKeyFrame() {
  CriticalSectionScoped cs(receive_crit_.get());
  if (frame_type_callback_ == nullptr) {
    WEBRTC_TRACE(kTraceWarning, kTraceVideoCoding, id_, "No frame type request callback registered");
    return 1;
  }
  int64_t rtt_ms = 0;
  if (rtp_module_ != nullptr) {
    uint16_t rtt = 0;
    if (rtp_module_->RTT(rtp_module_->RemoteSSRC(), &rtt, nullptr, nullptr, nullptr) == 0) {
      rtt_ms = rtt;
    }
  }
  if (rtt_ms == 0) rtt_ms = receive_rtt_ms_.load();
  if (rtt_ms == 0) rtt_ms = kDefaultRttMs;
  const int64_t now_ms = clock_->TimeInMilliseconds();
  // With the default of 100 ms and a request sent at 1000, one at 1060 is dropped and one at 1100
  // goes out. A dropped request still returns VCM_OK and leaves key_frame_pending_ as it was, so
  // Process can send it later.
  if (now_ms - last_key_request_ms_ < rtt_ms) {
    WEBRTC_TRACE(kTraceWarning, kTraceVideoCoding, id_,
                 "request key frame too often, drop request! current rtt:%d",
                 static_cast<int>(rtt_ms));
    return VCM_OK;
  }
  const int32_t ret = frame_type_callback_->RequestKeyFrame();
  if (ret < 0) {
    WEBRTC_TRACE(kTraceError, kTraceVideoCoding, id_, "Failed to request key frame");
    return ret;
  }
  // Reached only after a successful request: a failed one neither clears the pending flag nor
  // starts a new waiting time, so it can be repeated at once.
  key_frame_pending_ = false;
  last_key_request_ms_ = now_ms;
  return VCM_OK;
}

// Takes the receive lock because Process checks the same decoding state from its own thread.
void VideoCodingModuleImpl::OnFrameDecoded() {
  CriticalSectionScoped cs(receive_crit_.get());
  decoding_state_.OnFrameDecoded();
}

}  // namespace webrtc
