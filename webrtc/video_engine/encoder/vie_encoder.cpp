/*
 * Encoder hub of one video channel. DeliverFrame gates and stamps a picture, runs the effect
 * filter, the recorder and the preprocessor, and gives it to the coding module, which hands the
 * encoded bytes to SendData for the observer and the RTP module. Network reports arrive in
 * OnNetworkChanged, which sets the rates of coder, pacer and RTP module. Init comes first, and
 * SetEncoder then starts RTP sending. Separate locks guard the frame state, the callbacks, the
 * adaptation and the simulator; observer and filter are called outside the callback lock and
 * counted, so that their removal can wait for them.
 */
#include "webrtc/video_engine/encoder/vie_encoder.h"

#include <algorithm>
#include <vector>

#include "webrtc/modules/video_coding/codec_database.h"
#include "webrtc/modules/video_coding/codecs/interface/video_codec_interface.h"
#include "webrtc/modules/video_coding/main/video_experience_tables.h"
#include "webrtc/modules/video_coding/vcm/video_coding_impl.h"
#include "webrtc/system_wrappers/cpu_sampler.h"
#include "webrtc/system_wrappers/tick_util.h"
#include "webrtc/system_wrappers/trace.h"
#include "webrtc/video_engine/vie_defines.h"
#include "webrtc/video_engine/vie_effect_filter_call.h"
#include "webrtc/video_engine/vp8/vp8_encoder.h"

namespace webrtc {
namespace {

// The pacer runs at this rate until SetEncoder or OnNetworkChanged gives it another.
constexpr int kPacerInitialKbps = 512;
constexpr float kPaceMultiplier = 2.5f;
constexpr int64_t kMinKeyFrameRequestIntervalMs = 300;

// The hubs whose DeliverFrame this thread is inside, innermost last.
thread_local std::vector<const ViEEncoder*> t_frame_paths;

// Marks a hub as being inside DeliverFrame on this thread for the life of the object, whichever
// return ends the call. Scopes nest, so the entry popped is the one this object pushed.
class FramePath {
 public:
  explicit FramePath(const ViEEncoder* hub) { t_frame_paths.push_back(hub); }
  ~FramePath() { t_frame_paths.pop_back(); }
  FramePath(const FramePath&) = delete;
  FramePath& operator=(const FramePath&) = delete;
};

// The pace rate for a start rate in kbit/s: 1.1 times it (single precision,
// integer part), rounded up to a multiple of 8.
// (64-bit arithmetic, clamped to 32 bits.)
uint32_t PaceKbps(uint32_t start_kbps) {
  const double pace = static_cast<double>(static_cast<float>(start_kbps) * 1.1f);
  if (pace >= 4294967288.0) return 4294967288u;  // the largest multiple of 8
  // A start rate of 500 gives 550, and (550 + 7) / 8 * 8 = 552; a multiple of 8 stays as it is.
  return static_cast<uint32_t>((static_cast<uint64_t>(pace) + 7) / 8 * 8);
}

// Twice a rate in kbit/s, in bit/s (clamped).
uint32_t TwiceKbpsToBps(uint32_t kbps) {
  // Widened before multiplying: from 2147484 kbit/s on, the product no longer fits 32 bits and is
  // clamped instead of wrapping.
  const uint64_t bps = static_cast<uint64_t>(kbps) * 2000u;
  return bps > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(bps);
}

}  // namespace

// The coding module's key-frame throttle reads the RTP module through this.
class ViEEncoder::RttSource : public VCMRttSource {
 public:
  explicit RttSource(ModuleRtpRtcpImpl* rtp) : rtp_(rtp) {}
  uint32_t RemoteSSRC() const override { return rtp_->RemoteSSRC(); }
  int32_t RTT(uint32_t remote_ssrc, uint16_t* rtt, uint16_t* avg_rtt, uint16_t* min_rtt,
              uint16_t* max_rtt) const override {
    return rtp_->RTT(remote_ssrc, rtt, avg_rtt, min_rtt, max_rtt);
  }

 private:
  ModuleRtpRtcpImpl* const rtp_;
};

void ViEBitrateObserver::OnNetworkChanged(uint32_t bitrate_bps, uint8_t fraction_lost, uint32_t rtt_ms) {
  owner_->OnNetworkChanged(bitrate_bps, fraction_lost, rtt_ms);
}

bool ViEPacedSenderCallback::TimeToSendPacket(uint32_t ssrc, uint16_t sequence_number, int64_t capture_time_ms) {
  return owner_->TimeToSendPacket(ssrc, sequence_number, capture_time_ms);
}

// Without a clock the hub runs on the real-time clock and the coding module comes from its
// factory; a given clock is passed to the coding module too, so both follow the same time. Without
// a keep-alive from the owner the hub uses its own. Nothing is registered with the process thread
// here; that is left to Init.
ViEEncoder::ViEEncoder(int32_t engine_id, int32_t channel_id, uint32_t number_of_cores,
                       ProcessThread& module_thread, Transport* transport, Clock* clock,
                       RtcpFeedback* rtcp_feedback, ViEKeepAlive* keep_alive)
    : engine_id_(engine_id),
      channel_id_(channel_id),
      number_of_cores_(number_of_cores),
      module_process_thread_(module_thread),
      clock_(clock != nullptr ? clock : Clock::GetRealTimeClock()),
      keep_alive_(keep_alive != nullptr ? *keep_alive : own_keep_alive_),
      vcm_(clock != nullptr ? new VideoCodingModuleImpl(ViEId(engine_id, channel_id), clock)
                            : VideoCodingModule::Create(ViEId(engine_id, channel_id))),
      vpm_(VideoProcessingModule::Create(ViEId(engine_id, channel_id), clock_)),
      vp8_encoder_(Vp8Encoder::Create()),
      callback_cs_(CriticalSectionWrapper::CreateCriticalSection()),
      data_cs_(CriticalSectionWrapper::CreateCriticalSection()),
      adaptation_cs_(CriticalSectionWrapper::CreateCriticalSection()),
      simulator_cs_(CriticalSectionWrapper::CreateCriticalSection()),
      file_recorder_(ViEId(engine_id, channel_id)),
      adaptation_(clock_, ViEId(engine_id, channel_id)),
      simulator_(clock_, this, ViEId(engine_id, channel_id)) {
  WEBRTC_TRACE(kTraceMemory, kTraceVideo, ViEId(engine_id, channel_id), "%s(engine_id: %d) 0x%p - Constructor",
               "ViEEncoder", engine_id, static_cast<void*>(this));
  // The order follows the raw pointers: the pacer takes the callback, the RTP module takes the
  // pacer, and the RTT source takes the RTP module, so each must exist before the next is built.
  pacing_callback_.reset(new ViEPacedSenderCallback(this));
  paced_sender_.reset(new PacedSender(clock_, pacing_callback_.get(), kPacerInitialKbps, kPaceMultiplier));
  bitrate_observer_.reset(new ViEBitrateObserver(this));
  RtpRtcpConfiguration config;
  config.id = ViEId(engine_id, channel_id);
  config.clock = clock_;
  config.outgoing_transport = transport;
  config.paced_sender = paced_sender_.get();
  config.intra_frame_callback = this;
  config.bandwidth_callback = &bitrate_controller_;
  config.rtcp_feedback = rtcp_feedback;
  default_rtp_rtcp_.reset(new ModuleRtpRtcpImpl(config));
  rtt_source_.reset(new RttSource(default_rtp_rtcp_.get()));
  // The process thread is given these wrappers instead of the modules themselves; they tie its
  // calls to the same keep-alive that DeliverFrame and OnNetworkChanged enter.
  held_vcm_.reset(new ViEHeldModule(*vcm_, keep_alive_));
  held_rtp_rtcp_.reset(new ViEHeldModule(*default_rtp_rtcp_, keep_alive_));
  held_pacer_.reset(new ViEHeldModule(*paced_sender_, keep_alive_));
}

// Cuts off the callers before the modules go: first the bitrate observer, then the simulator,
// whose thread calls OnNetworkChanged, then the process thread. Only after that are the coding and
// processing modules destroyed; done earlier, one of these threads could still be running in them.
// Both came from factories and are held by plain pointers, so they are destroyed by hand.
ViEEncoder::~ViEEncoder() {
  WEBRTC_TRACE(kTraceMemory, kTraceVideo, ViEId(engine_id_, channel_id_), "ViEEncoder Destructor 0x%p, engine_id: %d",
               static_cast<void*>(this), engine_id_);
  bitrate_controller_.RemoveBitrateObserver();
  SetNetworkConditionSimulator(false);
  module_process_thread_.DeRegisterModule(held_vcm_.get());
  module_process_thread_.DeRegisterModule(held_rtp_rtcp_.get());
  module_process_thread_.DeRegisterModule(held_pacer_.get());
  VideoCodingModule::Destroy(vcm_);
  VideoProcessingModule::Destroy(vpm_);
}

VCMRttSource* ViEEncoder::RttSourceOfRtpModule() { return rtt_source_.get(); }

// Sets up the default VP8 sender and connects the coding module's callbacks to this hub. A false
// return undoes nothing: modules registered before the failure stay registered until the
// destructor takes them out.
bool ViEEncoder::Init() {
  const int id = ViEId(engine_id_, channel_id_);
  if (vcm_->InitializeSender() != 0) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, id, "%s InitializeSender failure", "Init");
    return false;
  }
  vpm_->EnableTemporalDecimation(true);
  bool temporal = false;
  bool spatial = false;
  {
    // The flags are copied under the lock and applied after it, so a choice made through
    // SetAllowContentAnalysis before Init still counts.
    CriticalSectionScoped cs(data_cs_.get());
    temporal = content_analysis_[0];
    spatial = content_analysis_[1];
  }
  vpm_->EnableContentAnalysis(temporal, spatial);
  if (module_process_thread_.RegisterModule(held_vcm_.get()) != 0 ||
      module_process_thread_.RegisterModule(held_rtp_rtcp_.get()) != 0 ||
      module_process_thread_.RegisterModule(held_pacer_.get()) != 0) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, id, "%s RegisterModule failure", "Init");
    return false;
  }
  VideoCodec codec;
  ClearVideoCodec(&codec);
  if (!VCMCodecDataBase::Codec(kVideoCodecVP8, &codec)) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, id, "%s Codec failure", "Init");
    return false;
  }
  // The codec database builds no VP8 coder of its own: ours stands in.
  vcm_->RegisterExternalEncoder(vp8_encoder_.get(), codec.plType, false);
  if (vcm_->RegisterSendCodec(&codec, number_of_cores_, default_rtp_rtcp_->MaxDataPayloadLength()) != 0) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, id, "%s RegisterSendCodec failure", "Init");
    return false;
  }
  if (default_rtp_rtcp_->RegisterSendPayload(codec.plName, static_cast<int8_t>(codec.plType)) != 0) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, id, "%s RegisterSendPayload failure", "Init");
    return false;
  }
  configured_width_ = codec.width;
  configured_height_ = codec.height;
  configured_max_frame_rate_ = codec.maxFramerate;
  if (vcm_->RegisterTransportCallback(this) != 0) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, id, "ViEEncoder: VCM::RegisterTransportCallback failure");
    return false;
  }
  if (vcm_->RegisterSendStatisticsCallback(this) != 0) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, id, "ViEEncoder: VCM::RegisterSendStatisticsCallback failure");
    return false;
  }
  if (vcm_->RegisterVideoQMCallback(this) != 0) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, id, "VCM::RegisterQMCallback failure");
    return false;
  }
  vcm_->SetRtpRtcpModule(rtt_source_.get());
  {
    CriticalSectionScoped cs(adaptation_cs_.get());
    adaptation_.Init();
    simulator_.Init();
  }
  return true;
}

// Searches the whole stack, not just its last entry: when hub A's delivery leads into hub B's on
// the same thread, A is still in its frame path.
bool ViEEncoder::InsideFramePath() const {
  return std::find(t_frame_paths.begin(), t_frame_paths.end(), this) != t_frame_paths.end();
}

// Applies a codec to the RTP module, the pacer, the coding module, the preprocessor and the
// adaptation, in that order, and ends by starting the bitrate observer. It is refused when called
// from a callback under this hub's own DeliverFrame on the same thread, where the encode in
// progress still uses the present codec. A -1 leaves the steps before the failure in effect, so
// the caller should set a complete codec again.
int32_t ViEEncoder::SetEncoder(const VideoCodec& video_codec) {
  const int id = ViEId(engine_id_, channel_id_);
  if (InsideFramePath()) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, id, "%s: refused inside the frame path", "SetEncoder");
    return kRefusedInsideEncode;
  }
  WEBRTC_TRACE(kTraceInfo, kTraceVideo, id, "ViEEncoder::%s: CodecType: %d, width: %u, height: %u this %p",
               "SetEncoder", static_cast<int>(video_codec.codecType), video_codec.width, video_codec.height,
               static_cast<const void*>(this));
  if (default_rtp_rtcp_->RegisterSendPayload(video_codec.plName, static_cast<int8_t>(video_codec.plType)) != 0) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, id, "Could register RTP module video payload");
    return -1;
  }
  default_rtp_rtcp_->SetTargetSendBitrate(KbpsToBps(video_codec.startBitrate));
  const uint32_t pace_kbps = PaceKbps(video_codec.startBitrate);
  paced_sender_->UpdateBitrate(static_cast<int>(pace_kbps));
  if (vcm_->RegisterSendCodec(&video_codec, number_of_cores_, default_rtp_rtcp_->MaxDataPayloadLength()) != 0) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, id, "Could not register send codec");
    return -1;
  }
  if (vpm_->SetTargetResolution(video_codec.width, video_codec.height, video_codec.maxFramerate) != 0) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, id, "Could not set VPM target dimensions");
    return -1;
  }
  {
    CriticalSectionScoped cs(adaptation_cs_.get());
    adaptation_.SetEncoder(pace_kbps, video_codec.minBitrate, video_codec.maxBitrate);
    // The mirror is written under the adaptation lock but read without it, by SetVideoQMSettings
    // and the trace in OnNetworkChanged. Each change of the adaptation's target must be copied
    // here, or the experience index is worked out from an old rate.
    send_target_mirror_ = adaptation_.send_target();
  }
  configured_width_ = video_codec.width;
  configured_height_ = video_codec.height;
  configured_max_frame_rate_ = video_codec.maxFramerate;
  if (!default_rtp_rtcp_->Sending() && default_rtp_rtcp_->SetSendingStatus(true) != 0) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, id, "Could start RTP module sending");
    return -1;
  }
  // The upper limit given to the controller is twice the codec's: a maximum of 1000 kbit/s becomes
  // 2,000,000 bit/s.
  bitrate_controller_.SetBitrateObserver(bitrate_observer_.get(), KbpsToBps(video_codec.startBitrate),
                                         KbpsToBps(video_codec.minBitrate), TwiceKbpsToBps(video_codec.maxBitrate));
  return 0;
}

int32_t ViEEncoder::GetEncoder(VideoCodec* video_codec) {
  return vcm_->SendCodec(video_codec) == 0 ? 0 : -1;
}

int32_t ViEEncoder::EnableCrop(int mode) {
  if (vpm_->EnableCrop(mode) != 0) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, ViEId(engine_id_, channel_id_), "Could not set VPM crop mode");
    return -1;
  }
  return 0;
}

int32_t ViEEncoder::EnableDenoising(VideoCodecDenoiseType type) {
  if (vpm_->EnableDenoising(type) != 0) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, ViEId(engine_id_, channel_id_), "Could not set VPM denoiseType");
    return -1;
  }
  return 0;
}

int32_t ViEEncoder::SetAllowAdjustVideoExperience(bool allow, bool second) {
  return vcm_->SetAllowAdjustVideoExperience(allow, second);
}

int32_t ViEEncoder::SetAllowContentAnalysis(bool temporal, bool spatial) {
  {
    CriticalSectionScoped cs(data_cs_.get());
    content_analysis_[0] = temporal;
    content_analysis_[1] = spatial;
  }
  vpm_->EnableContentAnalysis(temporal, spatial);
  vcm_->SetAllowContentAnalysis(temporal, spatial);
  return 0;
}

int32_t ViEEncoder::setEnableOsd(bool enable) {
  vpm_->EnableOsd(enable);
  return 0;
}

int32_t ViEEncoder::setOsdChlTxt(const char* text) {
  vpm_->setOsdChlTxt(text);
  return 0;
}

int32_t ViEEncoder::SetVideoAdjustStrategy(int strategy) { return vcm_->SetVideoAdjustStrategy(strategy); }
int32_t ViEEncoder::SetPeriodForceKeyFrame(int period) { return vcm_->SetPeriodForceKeyFrame(period); }
int32_t ViEEncoder::EnablePSNRCalc(bool on) { return vcm_->EnablePSNRCalc(on); }
int32_t ViEEncoder::EnableDumpYUV(bool on, const char* path) { return vcm_->EnableDumpYUV(on, path); }
int32_t ViEEncoder::EnableDumpBitstream(bool on, const char* path) { return vcm_->EnableDumpBitstream(on, path); }
int32_t ViEEncoder::SetSendVideoWithStartCode(bool enable) {
  return default_rtp_rtcp_->SetSendVideoWithStartCode(enable);
}

// The simulator's own lock puts starts and stops from different threads in sequence.
int ViEEncoder::SetNetworkConditionSimulator(bool on) {
  // Not under the adaptation lock: stopping joins a thread that may be
  // waiting for it inside OnNetworkChanged.
  CriticalSectionScoped cs(simulator_cs_.get());
  return simulator_.SetNetworkConditionSimulator(on);
}

// With a positive delay, pictures are held back by queue length instead of being thinned out: the
// coding module's frame dropper and the preprocessor's decimation are both turned off, and
// DeliverFrame then judges by the pacer's queue. Zero or less restores both and the pacer's
// default limit.
void ViEEncoder::SetSenderBufferingMode(int target_delay_ms) {
  {
    CriticalSectionScoped cs(data_cs_.get());
    target_delay_ms_ = target_delay_ms;
  }
  const bool buffering = target_delay_ms > 0;
  vcm_->EnableFrameDropper(!buffering);
  vpm_->EnableTemporalDecimation(!buffering);
  paced_sender_->set_max_queue_length_ms(buffering ? -1 : PacedSender::kDefaultMaxQueueLengthMs);
}

// Counts the users of the option, so it stays on until each enable has been matched by a disable.
// A disable at zero returns -1 and changes nothing.
int32_t ViEEncoder::DropDeltaAfterKey(bool enable) {
  CriticalSectionScoped cs(data_cs_.get());
  if (enable) {
    ++channels_dropping_delta_frames_;
  } else if (channels_dropping_delta_frames_ > 0) {
    --channels_dropping_delta_frames_;
  } else {
    return -1;
  }
  return 0;
}

int32_t ViEEncoder::SetRemoteVideoSurface(void* surface, void* vm) {
  return vcm_->SetRemoteVideoSurface(channel_id_, surface, vm);
}
int32_t ViEEncoder::UpdatePackageName(const char* name) { return vcm_->UpdatePackageName(channel_id_, name); }

void ViEEncoder::Pause() {
  CriticalSectionScoped cs(data_cs_.get());
  encoder_paused_ = true;
}

void ViEEncoder::Restart() {
  CriticalSectionScoped cs(data_cs_.get());
  encoder_paused_ = false;
}

// The flag makes DeliverFrame drop new pictures, unless buffering mode is on; the pacer is paused
// or resumed as well, for packets already queued.
void ViEEncoder::SetNetworkTransmissionState(bool is_transmitting) {
  {
    CriticalSectionScoped cs(data_cs_.get());
    network_is_transmitting_ = is_transmitting;
  }
  if (is_transmitting) {
    paced_sender_->Resume();
  } else {
    paced_sender_->Pause();
  }
}

// Reached from the pacer through ViEPacedSenderCallback. The RTP module's answer goes back to the
// pacer unchanged.
bool ViEEncoder::TimeToSendPacket(uint32_t ssrc, uint16_t sequence_number, int64_t capture_time_ms) {
  return default_rtp_rtcp_->TimeToSendPacket(ssrc, sequence_number, capture_time_ms);
}

int32_t ViEEncoder::SendKeyFrame() { return vcm_->IntraFrameRequest(0); }

// Unchanged settings return at once. Both together use the one combined method; otherwise that is
// turned off first and the two single methods are set on their own. With FEC alone this gives
// combined off, FEC on, NACK off. The hub is the protection callback only while FEC is on. The
// flags are stored before the modules are called, so a repeated call does not try again after a
// failure.
int32_t ViEEncoder::UpdateProtectionMethod(bool nack, bool fec) {
  {
    CriticalSectionScoped cs(data_cs_.get());
    if (fec_enabled_ == fec && nack_enabled_ == nack) return 0;
    fec_enabled_ = fec;
    nack_enabled_ = nack;
  }
  if (fec && nack) {
    vcm_->SetVideoProtection(kProtectionNackFEC, true);
  } else {
    vcm_->SetVideoProtection(kProtectionNackFEC, false);
    vcm_->SetVideoProtection(kProtectionFEC, fec);
    vcm_->SetVideoProtection(kProtectionNackSender, nack);
  }
  return vcm_->RegisterProtectionCallback(fec ? this : nullptr);
}

int32_t ViEEncoder::RegisterExternalEncoder(VideoEncoder* encoder, uint8_t pl_type, bool internal_source) {
  return vcm_->RegisterExternalEncoder(encoder, pl_type, internal_source);
}

int32_t ViEEncoder::DeRegisterExternalEncoder(uint8_t pl_type) {
  // Registering null for the payload type is how the coding module is told to forget the encoder.
  return vcm_->RegisterExternalEncoder(nullptr, pl_type, false);
}

int32_t ViEEncoder::NumberOfCodecs() { return VCMCodecDataBase::NumberOfCodecs(); }

int32_t ViEEncoder::GetCodec(uint8_t list_index, VideoCodec* video_codec) {
  if (video_codec == nullptr) return -1;
  return VCMCodecDataBase::Codec(static_cast<int>(list_index), video_codec) ? 0 : -1;
}

int32_t ViEEncoder::GetCodecConfigParameters(uint8_t* config_parameters, int32_t size) {
  if (config_parameters == nullptr || size <= 0) return -1;
  const int32_t written = vcm_->CodecConfigParameters(config_parameters, size);
  // Zero bytes written also counts as failure, so a caller never gets 0 from here.
  return written > 0 ? written : -1;
}

int32_t ViEEncoder::ScaleInputImage(bool enable) {
  vpm_->SetInputFrameResampleMode(enable ? kFastRescaling : kNoRescaling);
  return 0;
}

int32_t ViEEncoder::SendCodecStatistics(uint32_t* num_key_frames, uint32_t* num_delta_frames) {
  if (num_key_frames == nullptr || num_delta_frames == nullptr) return -1;
  VCMFrameCount count;
  if (vcm_->SentFrameCount(count) != 0) return -1;
  *num_key_frames = count.numKeyFrames;
  *num_delta_frames = count.numDeltaFrames;
  return 0;
}

int32_t ViEEncoder::EstimatedSendBandwidth(uint32_t* available_bandwidth) const {
  if (available_bandwidth == nullptr) return -1;
  return bitrate_controller_.AvailableBandwidth(available_bandwidth) ? 0 : -1;
}

int32_t ViEEncoder::StartDebugRecording(const char* file_name_utf8) {
  return vcm_->StartDebugRecording(file_name_utf8) == 0 ? 0 : -1;
}

int32_t ViEEncoder::StopDebugRecording() { return vcm_->StopDebugRecording() == 0 ? 0 : -1; }

// A second observer is refused until the first has been removed with null. Removal also closes the
// key-frame gate of SendData, so the next observer again starts at a key frame. It then waits,
// outside the lock, for calls that other threads have already begun; after that they no longer use
// the old observer.
int32_t ViEEncoder::RegisterCodecObserver(ViEEncoderObserver* observer) {
  {
    CriticalSectionScoped cs(callback_cs_.get());
    if (observer != nullptr && codec_observer_ != nullptr) return -1;  // one at a time
    codec_observer_ = observer;
    if (observer != nullptr) return 0;
    key_frame_seen_ = false;
    key_frame_requested_ = false;
  }
  observer_calls_.WaitForOtherThreads();
  return 0;
}

// Same rule as for the observer: one filter at a time, and removal waits for the calls that
// DeliverFrame has begun on other threads.
int32_t ViEEncoder::RegisterEffectFilter(ViEEffectFilter* effect_filter) {
  {
    CriticalSectionScoped cs(callback_cs_.get());
    if (effect_filter != nullptr && effect_filter_ != nullptr) return -1;
    effect_filter_ = effect_filter;
    if (effect_filter != nullptr) return 0;
  }
  filter_calls_.WaitForOtherThreads();
  return 0;
}

int32_t ViEEncoder::CodecTargetBitrate(uint32_t* bitrate) const {
  unsigned int b = 0;
  if (vcm_->Bitrate(&b) != 0) return -1;
  *bitrate = b;
  return 0;
}

// Limits key-frame requests for each SSRC to one in 300 ms. After a request at 1000 one at 1299 is
// ignored and one at 1300 passes. An ignored request does not move the stored time, so a steady
// stream of requests cannot hold the next key frame off. The coding module is called after the
// lock is released.
void ViEEncoder::OnReceivedIntraFrameRequest(uint32_t ssrc) {
  const int64_t now = clock_->TimeInMilliseconds();
  {
    CriticalSectionScoped cs(data_cs_.get());
    auto it = time_last_intra_request_ms_.find(ssrc);
    if (it != time_last_intra_request_ms_.end() && now < it->second + kMinKeyFrameRequestIntervalMs) return;
    time_last_intra_request_ms_[ssrc] = now;
  }
  vcm_->IntraFrameRequest(0);
}

// Just the latest report is kept; a second one before the next VP8 picture replaces the first.
// DeliverFrame passes it on once and clears the flag. OnReceivedRPSI works the same way.
void ViEEncoder::OnReceivedSLI(uint32_t ssrc, uint8_t picture_id) {
  CriticalSectionScoped cs(data_cs_.get());
  picture_id_sli_ = picture_id;
  has_received_sli_ = true;
}

void ViEEncoder::OnReceivedRPSI(uint32_t ssrc, uint64_t picture_id) {
  CriticalSectionScoped cs(data_cs_.get());
  picture_id_rpsi_ = picture_id;
  has_received_rpsi_ = true;
}

// Moves the stream index and the time of the last key-frame request to the new SSRC, so changing
// it does not restart the 300 ms limit. An unknown old SSRC is ignored. The values are read before
// each erase, which invalidates the iterator.
void ViEEncoder::OnLocalSsrcChanged(uint32_t old_ssrc, uint32_t new_ssrc) {
  CriticalSectionScoped cs(data_cs_.get());
  auto stream = ssrc_streams_.find(old_ssrc);
  if (stream == ssrc_streams_.end()) return;
  const int index = stream->second;
  ssrc_streams_.erase(stream);
  ssrc_streams_[new_ssrc] = index;
  auto request = time_last_intra_request_ms_.find(old_ssrc);
  if (request != time_last_intra_request_ms_.end()) {
    const int64_t last_ms = request->second;
    time_last_intra_request_ms_.erase(request);
    time_last_intra_request_ms_[new_ssrc] = last_ms;
  }
}

// An SSRC's stream index is its place in the list. A repeated one keeps its last place: 10, 20, 10
// gives 20 index 1 and 10 index 2. An empty list is refused and leaves the present streams alone.
bool ViEEncoder::SetSsrcs(const std::vector<uint32_t>& ssrcs) {
  if (ssrcs.empty()) return false;
  CriticalSectionScoped cs(data_cs_.get());
  ssrc_streams_.clear();
  time_last_intra_request_ms_.clear();
  int index = 0;
  for (uint32_t ssrc : ssrcs) ssrc_streams_[ssrc] = index++;
  return true;
}

// Asks the adaptation whether a network report calls for new rates and, if so, applies them to the
// coder first and then to the pacer and the RTP module. The adaptation lock covers just the
// decision and the mirror; the modules are called after it is released.
void ViEEncoder::OnNetworkChanged(uint32_t bitrate_bps, uint8_t fraction_lost, uint32_t rtt_ms) {
  // The simulator's thread calls in here too.
  ViEKeepAlive::Scope scope(keep_alive_);
  if (!scope) return;
  WEBRTC_TRACE(kTraceInfo, kTraceVideo, ViEId(engine_id_, channel_id_),
               "%s(bitrate_bps: %u, fraction_lost: %u, rtt_ms: %u, target_bitrate_bps_ %u", "OnNetworkChanged",
               bitrate_bps, fraction_lost, rtt_ms, send_target_mirror_.load());
  uint32_t rate = bitrate_bps;
  uint8_t loss = fraction_lost;
  uint32_t rtt = rtt_ms;
  VideoCodec codec;
  ClearVideoCodec(&codec);  // a failed read leaves mode 0
  vcm_->SendCodec(&codec);
  {
    CriticalSectionScoped cs(adaptation_cs_.get());
    const bool decided = adaptation_.NeedResponseNetworkChange(rate, loss, rtt, static_cast<int>(codec.mode));
    send_target_mirror_ = adaptation_.send_target();
    if (!decided) return;
  }
  // If the coding module refuses the rates, the pacer and the RTP module keep theirs, so they do
  // not run ahead of the coder. Otherwise 1,000,000 bit/s gives a pace of 1,100,000: 1100 kbit/s
  // for the pacer and the full figure for the RTP module.
  if (vcm_->SetChannelParameters(rate, loss, rtt) != 0) return;
  const uint32_t pace = static_cast<uint32_t>(static_cast<float>(rate) * 1.1f);
  paced_sender_->UpdateBitrate(static_cast<int>(pace / 1000));
  default_rtp_rtcp_->SetTargetSendBitrate(pace);
}

// Takes one picture through the whole send path on the caller's thread. The cheap refusals come
// first, so a picture that will not be sent costs no filtering or preprocessing. There is no
// result: a dropped picture and a failed encode look the same to the caller.
void ViEEncoder::DeliverFrame(int id, IRawVideoFrame* video_frame, int num_csrcs, const uint32_t* csrcs) {
  // A deletion of the channel from inside (an observer, a transport) frees
  // nothing this thread still runs.
  ViEKeepAlive::Scope scope(keep_alive_);
  if (!scope) return;
  FramePath inside(this);
  const int trace_id = ViEId(engine_id_, channel_id_);
  WEBRTC_TRACE(kTraceStream, kTraceVideo, trace_id, "%s", "DeliverFrame");
  {
    CriticalSectionScoped cs(data_cs_.get());
    if (!default_rtp_rtcp_->SendingMedia()) return;
    bool paused = encoder_paused_;
    if (!paused) {
      // In buffering mode the pacer's queue decides, with a floor of 200 ms: a target of 150 stops
      // new pictures at 300 ms of queue, a target of 50 at 200. Otherwise the network state
      // decides. An explicit Pause wins over both.
      if (target_delay_ms_ > 0) {
        paused = paced_sender_->QueueInMs() >= std::max(200, static_cast<int>(2.0 * target_delay_ms_));
      } else {
        paused = !network_is_transmitting_;
      }
    }
    if (paused) {
      encoder_paused_and_dropped_frame_ = true;
      return;
    }
    encoder_paused_and_dropped_frame_ = false;
    // Set by SendData after a key frame and used up by one picture. The pause test comes before
    // it, so pictures dropped during a pause leave the flag standing.
    if (drop_next_frame_) {
      WEBRTC_TRACE(kTraceStream, kTraceVideo, trace_id, "%s: Dropping frame %llu after a key fame", "DeliverFrame",
                   static_cast<unsigned long long>(video_frame->timestamp()));
      drop_next_frame_ = false;
      return;
    }
  }
  // RTP video time runs at 90 kHz, so 1000 ms becomes 90000. The product wraps at 32 bits, as RTP
  // timestamps do: 47,721,859 ms gives 14. Unsigned arithmetic keeps the wrap well defined.
  const uint32_t timestamp = static_cast<uint32_t>(90u * static_cast<uint32_t>(video_frame->render_time_ms()));
  video_frame->set_timestamp(timestamp);

  ViEEffectFilter* filter;
  {
    CriticalSectionScoped cs(callback_cs_.get());
    filter = keep_alive_.Closed() ? nullptr : effect_filter_;
    // Counted while the lock is still held. Otherwise RegisterEffectFilter(nullptr) could slip in
    // between reading the pointer and counting, find no call to wait for, and return while the
    // filter is about to be used.
    if (filter != nullptr) filter_calls_.Begin();
  }
  if (filter != nullptr) {
    CallEffectFilter(filter, *video_frame, timestamp);
    filter_calls_.End();
  }

  file_recorder_.RecordVideoFrame(*video_frame);

  if (num_csrcs > 0 && csrcs != nullptr) {
    // RTP's CSRC count has four bits, hence at most 15 entries; further ones are left out. An
    // entry of 1 stands for this sender: with an own SSRC of 900, the list 1, 500 is sent as 900,
    // 500.
    uint32_t list[15];
    const int count = std::min(num_csrcs, 15);
    const uint32_t own_ssrc = default_rtp_rtcp_->SSRC();
    for (int i = 0; i < count; ++i) list[i] = csrcs[i] == 1 ? own_ssrc : csrcs[i];
    default_rtp_rtcp_->SetCSRCs(list, static_cast<uint8_t>(count));
  }

  IRawVideoFrame* processed = nullptr;
  const int32_t pre = vpm_->PreprocessFrame(*video_frame, &processed);
  // A result of 1 means the preprocessor dropped the picture, which is no error. On success a null
  // output means the picture needed no change, and the input itself is encoded.
  if (pre == 1) return;
  if (pre != 0) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, trace_id, "%s: Error preprocessing frame %u", "DeliverFrame", timestamp);
    return;
  }
  const IRawVideoFrame& to_encode = processed != nullptr ? *processed : *video_frame;

  CodecSpecificInfo info;
  const CodecSpecificInfo* info_ptr = nullptr;
  const VideoCodecType type = vcm_->SendCodec();
  // VP8 takes the stored SLI and RPSI feedback, and the flags are cleared so that a report reaches
  // one picture only. The lock ends with this block, before AddVideoFrame leads to SendData, which
  // takes it again. The two H.264 types pass just their type, other codecs no information at all.
  if (type == kVideoCodecVP8) {
    info.codecType = kVideoCodecVP8;
    CodecSpecificInfoVP8& vp8 = info.codecSpecific.VP8;
    CriticalSectionScoped cs(data_cs_.get());
    vp8.hasReceivedSLI = has_received_sli_;
    vp8.pictureIdSLI = picture_id_sli_;
    vp8.hasReceivedRPSI = has_received_rpsi_;
    vp8.pictureIdRPSI = picture_id_rpsi_;
    has_received_sli_ = false;
    has_received_rpsi_ = false;
    info_ptr = &info;
  } else if (type == kVideoCodecH264 || type == kVideoCodecOpenH264) {
    info.codecType = type;
    info_ptr = &info;
  }
  if (vcm_->AddVideoFrame(to_encode, vpm_->ContentMetrics(), info_ptr) != 0) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, trace_id, "%s: Error encoding frame %u", "DeliverFrame", timestamp);
  }
}

int ViEEncoder::GetCurrentEncodingFrameRate() {
  WEBRTC_TRACE(kTraceInfo, kTraceVideo, ViEId(engine_id_, channel_id_), "%s", "GetCurrentEncodingFrameRate");
  return vcm_->GetCurrentEncodingFrameRate();
}

int ViEEncoder::GetPreferedFrameSettings(int* width, int* height, int* frame_rate) {
  VideoCodec codec;
  ClearVideoCodec(&codec);
  if (vcm_->SendCodec(&codec) != 0) return -1;
  *width = codec.width;
  *height = codec.height;
  *frame_rate = codec.maxFramerate;
  return 0;
}

bool ViEEncoder::OnNegotiateColorFormatWithEncoder(int id, RawVideoType offered, RawVideoType& preferred,
                                                   bool& answered) {
  WEBRTC_TRACE(kTraceInfo, kTraceVideo, ViEId(engine_id_, channel_id_), "%s rawType %d",
               "OnNegotiateColorFormatWithEncoder", static_cast<int>(offered));
  return vcm_->OnNegotiateColorFormatWithEncoder(offered, preferred, answered);
}

// The limits themselves belong to the lower level: a magnitude of 0.05 or exactly 0.075 gives 1,
// exactly 0.02 gives 0. Missing metrics count as no motion.
uint8_t ViEEncoder::MotionLevel(const VideoContentMetrics* metrics) {
  if (metrics == nullptr) return 0;
  if (metrics->motion_magnitude > 0.075f) return 2;
  if (metrics->motion_magnitude > 0.02f) return 1;
  return 0;
}

// Receives each encoded frame, reports it to the observer and sends it. The observer's stream has
// to begin with a key frame: delta frames before it are not reported, and the first of them asks
// for a key frame, once. The RTP module gets the frame either way.
int32_t ViEEncoder::SendData(FrameType frame_type, uint8_t payload_type, uint32_t timestamp, int64_t capture_time_ms,
                             const uint8_t* payload_data, uint32_t payload_size,
                             const RTPFragmentationHeader* fragmentation, const RTPVideoHeader* rtp_video_header) {
  ViEEncoderObserver* report_to = nullptr;
  bool request_key_frame = false;
  {
    CriticalSectionScoped cs(callback_cs_.get());
    if (codec_observer_ != nullptr && !keep_alive_.Closed()) {
      if (!key_frame_seen_) {
        if (frame_type == kVideoFrameKey) {
          key_frame_seen_ = true;
          report_to = codec_observer_;
        } else if (!key_frame_requested_) {
          key_frame_requested_ = true;
          request_key_frame = true;
        }
      } else {
        report_to = codec_observer_;
      }
      // Counted under the lock for the same reason as the effect filter, so that removal of the
      // observer waits for this report.
      if (report_to != nullptr) observer_calls_.Begin();
    }
  }
  if (request_key_frame) {
    // Inside the encode: the coding module keeps a request made now for the next frame.
    WEBRTC_TRACE(kTraceInfo, kTraceVideo, ViEId(engine_id_, channel_id_), "%s", "SendKeyFrame");
    vcm_->IntraFrameRequest(0);
  }
  if (report_to != nullptr) {
    const VideoContentMetrics* metrics = vpm_->ContentMetrics();
    const uint8_t level = MotionLevel(metrics);
    WEBRTC_TRACE(kTraceDebug, kTraceVideo, ViEId(engine_id_, channel_id_),
                 "SendData, keyframe:%d, capture_time_ms:%lld, motionlevel:%d, motion_magnitude:%f",
                 frame_type == kVideoFrameKey ? 1 : 0, static_cast<long long>(capture_time_ms), level,
                 metrics != nullptr ? static_cast<double>(metrics->motion_magnitude) : 0.0);
    report_to->OnEncodedFrame(payload_data, payload_size, frame_type == kVideoFrameKey, level, capture_time_ms,
                              TickTime::MillisecondTimestamp());
    observer_calls_.End();
  }
  RTPVideoHeader header;
  if (rtp_video_header != nullptr) header = *rtp_video_header;
  // If either dimension is missing, both are replaced by the size last set in Init or SetEncoder,
  // so width and height come from the same source.
  if (header.width == 0 || header.height == 0) {
    header.width = static_cast<uint16_t>(configured_width_.load());
    header.height = static_cast<uint16_t>(configured_height_.load());
  }
  header.isFirstPacket = true;
  // The packetiser builds later packets inside the buffer it is given.
  send_buffer_.assign(payload_data, payload_data + payload_size);
  {
    CriticalSectionScoped cs(data_cs_.get());
    // The next picture, not this frame, is the one dropped, in DeliverFrame.
    if (frame_type == kVideoFrameKey && channels_dropping_delta_frames_ != 0) {
      WEBRTC_TRACE(kTraceStream, kTraceVideo, ViEId(engine_id_, channel_id_),
                   "%s: Sending key frame, drop next frame", "SendData");
      drop_next_frame_ = true;
    }
  }
  // Without the data lock: the transports are called inside, and one may
  // stop or delete a channel whose delivery another thread is in, while
  // that thread waits for this lock (a StopSend of this channel).
  return default_rtp_rtcp_->SendOutgoingData(frame_type, static_cast<int8_t>(payload_type), timestamp,
                                             capture_time_ms, send_buffer_.data(), payload_size, fragmentation,
                                             &header);
}

int ViEEncoder::ProtectionRequest(const FecProtectionParams* delta_params, const FecProtectionParams* key_params,
                                  uint32_t* sent_video_rate_bps, uint32_t* sent_nack_rate_bps,
                                  uint32_t* sent_fec_rate_bps) {
  if (delta_params != nullptr && key_params != nullptr) {
    default_rtp_rtcp_->SetFecParameters(key_params, delta_params);
  }
  default_rtp_rtcp_->BitrateSent(nullptr, sent_video_rate_bps, sent_fec_rate_bps, sent_nack_rate_bps);
  return 0;
}

// The rates go to the observer alone; without one, or once the keep-alive is closed, they are
// discarded with 0.
int32_t ViEEncoder::SendStatistics(uint32_t bit_rate, uint32_t frame_rate) {
  ViEEncoderObserver* observer;
  {
    CriticalSectionScoped cs(callback_cs_.get());
    observer = keep_alive_.Closed() ? nullptr : codec_observer_;
    if (observer == nullptr) return 0;
    observer_calls_.Begin();
  }
  observer->OnSendRates(channel_id_, frame_rate, bit_rate);
  observer_calls_.End();
  return 0;
}

// The preprocessor gets the new size and rate whether or not anyone observes. The index is worked
// out only for an observer, from the mirrored target, so the adaptation lock is not needed here.
int32_t ViEEncoder::SetVideoQMSettings(uint32_t frame_rate, uint32_t width, uint32_t height) {
  vpm_->SetTargetResolution(width, height, frame_rate);
  ViEEncoderObserver* observer;
  {
    CriticalSectionScoped cs(callback_cs_.get());
    observer = keep_alive_.Closed() ? nullptr : codec_observer_;
    if (observer == nullptr) return 0;
    observer_calls_.Begin();
  }
  const uint32_t target = send_target_mirror_.load();
  const int index = ProcessVideoExperienceIndex(target, width, height, frame_rate);
  WEBRTC_TRACE(kTraceInfo, kTraceVideo, ViEId(engine_id_, channel_id_), "%s: target %ubps %ux%u@%uHz experience_index %d",
               "SetVideoQMSettings", target, width, height, frame_rate, index);
  observer->OnExperienceIndex(channel_id_, index, target, width, height, frame_rate);
  observer_calls_.End();
  return 0;
}

// Rates the picture from 1 to 9 by comparing the target rate with table rows for its size. Frame
// rates up to 5 can reach 1 to 3, higher ones 4 to 9, so a smoother picture ranks above a slower
// one whatever its rate. A size without a table row and a frame rate of 0 give 1.
int ViEEncoder::ProcessVideoExperienceIndex(uint32_t target_bps, uint32_t width, uint32_t height,
                                            uint32_t frame_rate) const {
  // 16:9 sizes read the 16:9 table, 4:3 and 11:9 sizes the 4:3 table.
  auto row_of = [](uint32_t w, uint32_t h, const VideoCodingParameter** params) {
    const int aspect = GetRatio(static_cast<int>(w), static_cast<int>(h));
    const int row = GetResolutionIndex(aspect, static_cast<int>(w), static_cast<int>(h));
    if (row < 0) return false;
    *params = GetVideoCodingParameters(aspect == kAspect16To9 ? kAspect16To9 : kAspect4To3, row);
    return *params != nullptr;
  };
  const VideoCodingParameter* row = nullptr;
  if (!row_of(width, height, &row)) return 1;
  if (frame_rate == 0) return 1;
  const float target = static_cast<float>(target_bps);
  if (frame_rate <= 5) {
    const float low = static_cast<float>(row[0].low_kbps) * 1000.0f;
    const float high = static_cast<float>(row[0].high_kbps) * 1000.0f;
    if (target <= low) return 1;
    if (target >= high) return 3;
    // The returns above leave low < target < high, so the divisor is above zero. If the row had
    // 100 and 300 kbit/s, a target of 200 would give 1 + int(2 * 0.5) = 2.
    return std::min(3, 1 + static_cast<int>(2.0f * (target - low) / (high - low)));
  }
  // The configured size's row (the new size's when the configured one has
  // none) at the configured maximum rate's level, clamped to the table.
  const VideoCodingParameter* top_row = nullptr;
  if (!row_of(configured_width_, configured_height_, &top_row)) top_row = row;
  // Levels go in steps of 5 frames per second, rounded up: 11 to 15 give 2 before the clamp. A
  // maximum of 0 gives -1, which the clamp raises to 0.
  int level = (static_cast<int>(configured_max_frame_rate_.load()) + 4) / 5 - 1;
  level = std::max(0, std::min(kNumFrameRateLevels - 1, level));
  const float top = static_cast<float>(top_row[level].high_kbps) * 1000.0f;
  const float base = static_cast<float>(row[0].high_kbps) * 1000.0f;
  if (target >= top) return 9;
  if (target <= base) return 4;
  // Here base < target < top for the same reason. With a base of 300 and a top of 1300 kbit/s, a
  // target of 800 gives 4 + int(2.5) = 6.
  return std::min(9, 4 + static_cast<int>(5.0f * (target - base) / (top - base)));
}

}  // namespace webrtc
