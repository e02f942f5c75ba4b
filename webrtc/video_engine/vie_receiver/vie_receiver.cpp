#include "webrtc/video_engine/vie_receiver/vie_receiver.h"

#include <vector>

#include "webrtc/modules/rtp_rtcp/wire/rtcp_packet.h"
#include "webrtc/modules/video_coding/receiver/jitter_buffer.h"
#include "webrtc/modules/video_coding/vcm/video_coding_impl.h"
#include "webrtc/system_wrappers/cpu_sampler.h"
#include "webrtc/system_wrappers/trace.h"

namespace webrtc {

namespace {
constexpr uint8_t kMediaPayloadType = 125;
constexpr unsigned long kSourcePollMs = 5;
// The receiver whose decode thread this is (null on other threads).
thread_local const ViEReceiver* t_decoding_receiver = nullptr;
}  // namespace

ViEReceiver::ViEReceiver(int32_t id, Clock* clock, ProcessThread& module_thread,
                         Transport* feedback_transport, ViEKeepAlive* keep_alive)
    : clock_(clock != nullptr ? clock : Clock::GetRealTimeClock()),
      module_thread_(module_thread),
      feedback_transport_(feedback_transport),
      keep_alive_(keep_alive != nullptr ? *keep_alive : own_keep_alive_),
      vcm_(new VideoCodingModuleImpl(id, clock_)),
      held_vcm_(new ViEHeldModule(*vcm_, keep_alive_)),
      stream_(this, kMediaPayloadType, 0, 0),
      wake_event_(EventWrapper::Create()),
      video_channel_(id & 0xFFFF) {
  (void)vcm_->InitializeReceiver();  // 0: it only resets state
  vcm_->RegisterPacketRequestCallback(this);
  vcm_->RegisterFrameTypeCallback(this);
  vcm_->RegisterReceiveStatisticsCallback(this);
  vcm_->RegisterReceiveCallback(this);
  vcm_->RegisterDecodingStateCallback(this);
  module_thread_.RegisterModule(held_vcm_.get());
}

ViEReceiver::~ViEReceiver() {
  Stop();
  module_thread_.DeRegisterModule(held_vcm_.get());
}

bool ViEReceiver::OnDecodeThread() const { return t_decoding_receiver == this; }

void ViEReceiver::SetLocalSSRC(uint32_t ssrc) { local_ssrc_ = ssrc; }

void ViEReceiver::SetRttSource(VCMRttSource* rtt) { vcm_->SetRtpRtcpModule(rtt); }

int32_t ViEReceiver::SetReceiveCodec(const VideoCodec& codec) {
  const int32_t ret = vcm_->RegisterReceiveCodec(&codec, 1, true);
  if (ret == VCM_CODER_IN_USE) return kRefusedInsideDecode;
  if (ret != 0) return -1;
  {
    std::lock_guard<std::mutex> lock(codec_mutex_);
    codec_ = codec;
  }
  have_codec_ = true;
  wake_event_->Set();
  return 0;
}

int32_t ViEReceiver::SetNackFecStatus(bool enable, uint8_t red_payload_type, uint8_t fec_payload_type) {
  stream_.SetRedFecPayloadTypes(enable ? red_payload_type : 0, enable ? fec_payload_type : 0);
  nack_enabled_ = enable;
  return vcm_->SetVideoProtection(kProtectionNackReceiver, enable) == 0 ? 0 : -1;
}

int32_t ViEReceiver::SetReceiveVideoFramePropertyStatus(bool enable, int id) {
  return stream_.SetVideoFramePropertyStatus(enable, id);
}

int32_t ViEReceiver::SetFrameForDecodingCallback(FrameForDecodingCallback callback) {
  const int32_t ret = vcm_->SetFrameForDecodingCallback(callback);
  have_source_ = callback != nullptr;
  wake_event_->Set();
  return ret;
}

void ViEReceiver::RegisterDecodedFrameCallback(VCMReceiveCallback* callback) {
  {
    std::lock_guard<std::mutex> lock(observer_mutex_);
    const bool replaced = render_callback_ != nullptr && render_callback_ != callback;
    render_callback_ = callback;
    if (!replaced) return;
  }
  // A picture in the old callback on the decode thread ends first.
  render_calls_.WaitForOtherThreads();
}

int32_t ViEReceiver::RegisterCodecObserver(ViEDecoderObserver* observer) {
  {
    std::lock_guard<std::mutex> lock(observer_mutex_);
    if ((observer != nullptr) == (observer_ != nullptr)) return -1;
    observer_ = observer;
    if (observer == nullptr) key_frame_request_callback_ = false;
    // A new observer hears the current size at the next picture.
    have_reported_size_ = false;
    if (observer != nullptr) return 0;
  }
  // A call of the old observer on another thread ends first.
  observer_calls_.WaitForOtherThreads();
  return 0;
}

int32_t ViEReceiver::SetKeyFrameRequestCallbackStatus(bool enable) {
  std::lock_guard<std::mutex> lock(observer_mutex_);
  if (enable && observer_ == nullptr) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, video_channel_, "%s: No ViEDecoderObserver set",
                 "SetKeyFrameRequestCallbackStatus");
    return -1;
  }
  key_frame_request_callback_ = enable;
  return 0;
}

int32_t ViEReceiver::SetSignalPacketLossStatus(bool enable, bool only_key_frames) {
  if (!enable) {
    const int32_t a = vcm_->SetVideoProtection(kProtectionKeyOnLoss, false);
    const int32_t b = vcm_->SetVideoProtection(kProtectionKeyOnKeyLoss, false);
    return a == 0 && b == 0 ? 0 : -1;
  }
  const VCMVideoProtection off = only_key_frames ? kProtectionKeyOnLoss : kProtectionKeyOnKeyLoss;
  const VCMVideoProtection on = only_key_frames ? kProtectionKeyOnKeyLoss : kProtectionKeyOnLoss;
  if (vcm_->SetVideoProtection(off, false) != 0) return -1;
  return vcm_->SetVideoProtection(on, true) == 0 ? 0 : -1;
}

int32_t ViEReceiver::WaitForKeyFrame(bool wait) {
  const VCMReceiverRobustness robustness = nack_enabled_.load() ? kRobustnessHardNack : kRobustnessNone;
  if (vcm_->SetReceiverRobustnessMode(robustness, wait ? kNoErrors : kWithErrors) != 0) return -1;
  wait_for_key_frame_ = wait;
  return 0;
}

ViEDecoderObserver* ViEReceiver::BeginObserverCall(bool wanted) {
  // No call starts once the channel is deleted.
  if (!wanted || observer_ == nullptr || keep_alive_.Closed()) return nullptr;
  observer_calls_.Begin();
  return observer_;
}

int32_t ViEReceiver::ReceiveStatistics(uint32_t bit_rate, uint32_t frame_rate) {
  ViEDecoderObserver* observer = nullptr;
  {
    std::lock_guard<std::mutex> lock(observer_mutex_);
    observer = BeginObserverCall(true);
  }
  if (observer == nullptr) return 0;
  observer->IncomingRate(video_channel_, frame_rate, bit_rate);
  observer_calls_.End();
  return 0;
}

void ViEReceiver::DecodeingTimeout(int elapsed_ms) {
  WEBRTC_TRACE(kTraceWarning, kTraceVideo, video_channel_, "no picture decoded for %d ms", elapsed_ms);
}

void ViEReceiver::DecodingRecover() {
  WEBRTC_TRACE(kTraceInfo, kTraceVideo, video_channel_, "decoding resumed");
}

int32_t ViEReceiver::FrameToRender(I420VideoFrame& frame) {
  ViEDecoderObserver* observer = nullptr;
  VCMReceiveCallback* render = nullptr;
  VideoCodec codec;
  // The render callback, once no size report comes first.
  auto begin_render = [this, &render] {
    render = keep_alive_.Closed() ? nullptr : render_callback_;
    if (render != nullptr) render_calls_.Begin();
  };
  {
    std::lock_guard<std::mutex> lock(observer_mutex_);
    observer = BeginObserverCall(!have_reported_size_ || frame.width() != reported_width_ ||
                                 frame.height() != reported_height_);
    if (observer != nullptr) {
      {
        std::lock_guard<std::mutex> codec_lock(codec_mutex_);
        codec = codec_;
      }
      codec.width = static_cast<uint16_t>(frame.width());
      codec.height = static_cast<uint16_t>(frame.height());
      have_reported_size_ = true;
      reported_width_ = frame.width();
      reported_height_ = frame.height();
    } else {
      begin_render();
    }
  }
  if (observer != nullptr) {
    observer->IncomingCodecChanged(video_channel_, codec);
    observer_calls_.End();
    // Read after the report: the observer may have replaced the callback.
    std::lock_guard<std::mutex> lock(observer_mutex_);
    begin_render();
  }
  if (render == nullptr) return 0;
  const int32_t result = render->FrameToRender(frame);
  render_calls_.End();
  return result;
}

int32_t ViEReceiver::ReceivedRTPPacket(const void* data, int length) {
  if (data == nullptr || length <= 0) return -1;
  return stream_.IncomingPacket(static_cast<const uint8_t*>(data), static_cast<size_t>(length)) ? 0 : -1;
}

void ViEReceiver::OnReceiveNackPacketRetired(uint32_t ssrc, uint16_t sequence_number) {
  vcm_->OnReceiveNackPacketRetired(ssrc, sequence_number);
}

int32_t ViEReceiver::OnReceivedPayloadData(const uint8_t* payload, uint16_t length,
                                           const WebRtcRTPHeader* header) {
  return vcm_->IncomingPacket(VCMPacket(payload, length, *header));
}

int32_t ViEReceiver::SendFeedback(bool pli, const uint16_t* sequence_numbers, uint16_t length) {
  if (feedback_transport_ == nullptr) return -1;
  const uint32_t ssrc = local_ssrc_.load();
  const uint32_t media_ssrc = stream_.RemoteSSRC();
  std::vector<uint8_t> packet;
  rtcp::BuildReceiverReport(&packet, ssrc, {});
  if (pli) {
    rtcp::BuildPli(&packet, ssrc, media_ssrc);
  } else {
    rtcp::BuildNack(&packet, ssrc, media_ssrc,
                    std::vector<uint16_t>(sequence_numbers, sequence_numbers + length));
  }
  const int sent = feedback_transport_->SendRTCPPacket(0, packet.data(), static_cast<int>(packet.size()));
  if (sent < 0) return -1;
  ++feedback_sent_;
  return 0;
}

int32_t ViEReceiver::ResendPackets(const uint16_t* sequence_numbers, uint16_t length) {
  // One generic NACK holds at most 253 PID/BLP fields; the list is at most 250.
  return SendFeedback(false, sequence_numbers, length);
}

int32_t ViEReceiver::RequestKeyFrame() {
  ViEDecoderObserver* observer = nullptr;
  {
    std::lock_guard<std::mutex> lock(observer_mutex_);
    observer = BeginObserverCall(key_frame_request_callback_);
  }
  if (observer != nullptr) {
    observer->RequestNewKeyFrame(video_channel_);
    observer_calls_.End();
  }
  return SendFeedback(true, nullptr, 0);
}

int32_t ViEReceiver::Start() {
  // From inside a decode the receiver cannot be renewed under the decoder.
  if (OnDecodeThread()) return running_.load() ? 0 : kRefusedInsideDecode;
  std::lock_guard<std::mutex> serial(start_stop_mutex_);
  if (running_.load()) return 0;
  if (decode_thread_) {
    // Stopped from inside its own call: it ends once that call returns.
    decode_thread_->Stop();
    decode_thread_.reset();
  }
  running_ = true;
  // A fresh receiver; the codec stays.
  (void)vcm_->InitializeReceiver();
  (void)WaitForKeyFrame(wait_for_key_frame_.load());  // kNone/kHardNack: always accepted
  if (have_codec_.load()) {
    VideoCodec codec;
    {
      // Not held into the module: its receive lock comes before this one.
      std::lock_guard<std::mutex> lock(codec_mutex_);
      codec = codec_;
    }
    (void)vcm_->RegisterReceiveCodec(&codec, 1, true);  // accepted before
  }
  decode_thread_.reset(ThreadWrapper::CreateThread(&DecodeThreadFunction, this, kHighPriority, "ViEDecodeThread"));
  unsigned int thread_id = 0;
  if (!decode_thread_->Start(thread_id)) {
    decode_thread_.reset();
    running_ = false;
    return -1;
  }
  return 0;
}

int32_t ViEReceiver::Stop() {
  if (OnDecodeThread()) {
    // The thread ends after the call it is in; whoever starts or stops next,
    // or the destructor, joins it.
    if (running_.exchange(false)) {
      vcm_->StopReceiver();
      wake_event_->Set();
    }
    return 0;
  }
  std::lock_guard<std::mutex> serial(start_stop_mutex_);
  if (running_.exchange(false)) {
    vcm_->StopReceiver();
    wake_event_->Set();
  }
  if (decode_thread_) {
    decode_thread_->Stop();
    decode_thread_.reset();
  }
  return 0;
}

int ViEReceiver::GetDecodingFps() const { return vcm_->DecodingFps(); }

int32_t ViEReceiver::ReceivedFrameCount(uint32_t* key_frames, uint32_t* delta_frames) const {
  VCMFrameCount count;
  const int32_t ret = vcm_->ReceivedFrameCount(count);
  *key_frames = count.numKeyFrames;
  *delta_frames = count.numDeltaFrames;
  return ret;
}

bool ViEReceiver::DecodeThreadFunction(ThreadObj obj) {
  ViEReceiver* receiver = static_cast<ViEReceiver*>(obj);
  t_decoding_receiver = receiver;
  return receiver->DecodeProcess();
}

bool ViEReceiver::DecodeProcess() {
  if (!running_.load()) return false;
  if (!have_codec_.load()) {
    // Nothing to decode with: sleep until a codec, a source or Stop.
    wake_event_->Wait(WEBRTC_EVENT_INFINITE);
    return running_.load();
  }
  // A deletion of the channel from inside a decoded-picture call frees
  // nothing this thread still runs; a deleted channel decodes no more.
  ViEKeepAlive::Scope scope(keep_alive_);
  if (!scope) return false;
  if (have_source_.load()) {
    // An outside source is asked, not waited on: give it a short rest.
    (void)vcm_->Decode(0);
    wake_event_->Wait(kSourcePollMs);
    return running_.load();
  }
  // Sleeps on the jitter buffer's event until a frame completes. A failed
  // frame has been answered inside (key-frame request).
  const int32_t ret = vcm_->Decode(kMaxDecodeWaitMs);
  if (ret == VCM_UNINITIALIZED || ret == VCM_NO_CODEC_REGISTERED) wake_event_->Wait(kMaxDecodeWaitMs);
  return running_.load();
}

}  // namespace webrtc
