#include "webrtc/video_engine/engine/vie_channel.h"

#include "webrtc/modules/rtp_rtcp/wire/byte_io.h"
#include "webrtc/system_wrappers/trace.h"
#include "webrtc/video_engine/vie_defines.h"

namespace webrtc {

ViEChannel::ViEChannel(int32_t engine_id, int32_t channel_id, uint32_t number_of_cores, ProcessThread& module_thread,
                       Clock* clock)
    : module_id_(ViEId(engine_id, channel_id)),
      channel_id_(channel_id),
      sender_(channel_id, clock, &transport_calls_),
      encoder_(
          new ViEEncoder(engine_id, channel_id, number_of_cores, module_thread, &sender_, clock, this, &keep_alive_)),
      receiver_(new ViEReceiver(module_id_, clock, module_thread, &sender_, &keep_alive_)),
      callback_cs_(CriticalSectionWrapper::CreateCriticalSection()) {
  receiver_->SetRttSource(encoder_->RttSourceOfRtpModule());
}

ViEChannel::~ViEChannel() {
  receiver_.reset();  // joins the decode thread
  // The hub's RTP module sends a BYE through the sender when it stops.
  encoder_.reset();
}

bool ViEChannel::Init() { return encoder_->Init(); }

void ViEChannel::BindKeepAlive(const std::shared_ptr<ViEChannel>& self) { keep_alive_.Bind(self); }

void ViEChannel::Close() {
  // Deleted while a call on another thread may still run (from inside a
  // call, or past a cycle of waits): the channel is destroyed elsewhere,
  // later, and must not send through transports the caller may free
  // meanwhile. A send running on another thread calls no further
  // transport; it is not waited for (that thread may be waiting for this one).
  if (!keep_alive_.Close()) (void)sender_.DeregisterSendTransport();  // -1: none left
}

int32_t ViEChannel::SetSSRC(uint32_t ssrc) {
  if (encoder_->SendRtpRtcpModule().SetSSRC(ssrc) != 0) return -1;
  receiver_->SetLocalSSRC(ssrc);
  return encoder_->SetSsrcs({ssrc}) ? 0 : -1;
}

int32_t ViEChannel::SetStartSequenceNumber(uint16_t sequence_number) {
  if (sending_) return -1;
  return encoder_->SendRtpRtcpModule().SetSequenceNumber(sequence_number);
}

uint32_t ViEChannel::SSRC() const { return encoder_->SendRtpRtcpModule().SSRC(); }

int32_t ViEChannel::SetHybridNACKFECStatus(bool enable, uint8_t red_payload_type, uint8_t fec_payload_type) {
  ModuleRtpRtcpImpl& rtp = encoder_->SendRtpRtcpModule();
  rtp.SetStorePacketsStatus(enable, kNackHistorySize);
  if (rtp.SetGenericFECStatus(enable, red_payload_type, fec_payload_type) != 0) return -1;
  if (receiver_->SetNackFecStatus(enable, red_payload_type, fec_payload_type) != 0) return -1;
  return encoder_->UpdateProtectionMethod(enable, enable) == 0 ? 0 : -1;
}

int32_t ViEChannel::SetRembStatus(bool sender, bool receiver) {
  // The bitrate controller always takes the box's REMB; the switch is kept.
  remb_sender_ = sender;
  return 0;
}

int32_t ViEChannel::SetKeyFrameRequestMethod(int method) {
  if (method < 0 || method > 3) return -1;
  key_frame_request_method_ = method;
  return 0;
}

int32_t ViEChannel::SetSendVideoFramePropertyStatus(bool enable, int id) {
  // A new id replaces the old one: packets carry the element once. The old
  // registration goes first, so an id the registration refuses (outside
  // 1..14) leaves the element off, not going out under the old id.
  ModuleRtpRtcpImpl& rtp = encoder_->SendRtpRtcpModule();
  (void)rtp.DeregisterSendRtpHeaderExtension(kRtpExtensionVideoFrameProperty);  // -1 only when none was registered
  if (!enable) return 0;
  if (id < 1 || id > 14) return -1;  // refused before the narrowing to 8 bits
  return rtp.RegisterSendRtpHeaderExtension(kRtpExtensionVideoFrameProperty, static_cast<uint8_t>(id));
}

int32_t ViEChannel::SetReceiveVideoFramePropertyStatus(bool enable, int id) {
  return receiver_->SetReceiveVideoFramePropertyStatus(enable, id) == 0 ? 0 : -1;
}

int32_t ViEChannel::ReceivedRTPPacket(const void* data, int length) {
  if (!receiving_) return -1;
  return receiver_->ReceivedRTPPacket(data, length);
}

int32_t ViEChannel::SetReceiveCodec(const VideoCodec& codec) { return receiver_->SetReceiveCodec(codec); }

bool ViEChannel::SendCodecChangeRefused() const {
  return encoder_->InsideFramePath() || sender_.InsideSendOnThisThread();
}

int32_t ViEChannel::SetFrameForDecodingCallback(FrameForDecodingCallback callback) {
  return receiver_->SetFrameForDecodingCallback(callback);
}

int ViEChannel::GetDecodingFps() const { return receiver_->GetDecodingFps(); }

int ViEChannel::ReceiveDelay() const { return receiver_->ReceiveDelay(); }

int32_t ViEChannel::RegisterCodecObserver(ViEDecoderObserver* observer) {
  return receiver_->RegisterCodecObserver(observer);
}

int32_t ViEChannel::SetKeyFrameRequestCallbackStatus(bool enable) {
  return receiver_->SetKeyFrameRequestCallbackStatus(enable);
}

int32_t ViEChannel::SetSignalPacketLossStatus(bool enable, bool only_key_frames) {
  return receiver_->SetSignalPacketLossStatus(enable, only_key_frames);
}

int32_t ViEChannel::WaitForKeyFrame(bool wait) { return receiver_->WaitForKeyFrame(wait); }

int32_t ViEChannel::RegisterRtcpObserver(ViERTCPObserver* observer) {
  {
    CriticalSectionScoped cs(callback_cs_.get());
    if ((observer != nullptr) == (rtcp_observer_ != nullptr)) {
      WEBRTC_TRACE(kTraceError, kTraceVideo, channel_id_, "%s: %s", "RegisterRtcpObserver",
                   observer != nullptr ? "observer already registered" : "no observer registered");
      return -1;
    }
    rtcp_observer_ = observer;
    if (observer != nullptr) return 0;
  }
  // A call of the old observer on another thread ends first.
  rtcp_observer_calls_.WaitForOtherThreads();
  return 0;
}

void ViEChannel::OnApplicationDataReceived(int32_t id, uint8_t sub_type, uint32_t name, uint16_t length,
                                           const uint8_t* data) {
  if (id != module_id_) {
    WEBRTC_TRACE(kTraceStream, kTraceVideo, channel_id_, "%s, incorrect id", "OnApplicationDataReceived");
    return;
  }
  ViERTCPObserver* observer = nullptr;
  {
    CriticalSectionScoped cs(callback_cs_.get());
    // Checked before each APP block of a compound packet: once the channel
    // is deleted no further block reaches the observer.
    if (!Closed()) observer = rtcp_observer_;
    if (observer != nullptr) rtcp_observer_calls_.Begin();
  }
  if (observer != nullptr) {
    observer->OnApplicationDataReceived(channel_id_, sub_type, name, reinterpret_cast<const char*>(data), length);
    rtcp_observer_calls_.End();
  }
  // The retired-NACK notice: subtype 1, our SSRC, the retired number. The
  // name is not examined.
  if (sub_type != 1 || data == nullptr || length < 6) return;
  if (ReadBE32(data) != SSRC()) return;
  receiver_->OnReceiveNackPacketRetired(ReadBE32(data), ReadBE16(data + 4));
}

int32_t ViEChannel::RegisterSendTransport(Transport* transport) {
  if (sending_) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, channel_id_, "%s: Sending", "RegisterSendTransport");
    return -1;
  }
  if (transport == nullptr) return -1;
  return sender_.RegisterSendTransport(transport);
}

int32_t ViEChannel::DeregisterSendTransport() {
  if (sending_) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, channel_id_, "%s: Sending", "DeregisterSendTransport");
    return -1;
  }
  if (sender_.DeregisterSendTransport() != 0) return -1;
  // A transport call on another thread ends first.
  transport_calls_.calls.WaitForOtherThreads();
  return 0;
}

int32_t ViEChannel::ReceivedRTCPPacket(const void* data, int length) {
  if (data == nullptr || length <= 0 || length > 0xFFFF) return -1;
  return encoder_->SendRtpRtcpModule().IncomingRtcpPacket(static_cast<const uint8_t*>(data),
                                                          static_cast<uint16_t>(length));
}

int32_t ViEChannel::StartSend() {
  if (receive_only) return -1;
  ModuleRtpRtcpImpl& rtp = encoder_->SendRtpRtcpModule();
  if (!rtp.Sending() && rtp.SetSendingStatus(true) != 0) return -1;
  encoder_->Restart();
  sending_ = true;
  return 0;
}

int32_t ViEChannel::StopSend() {
  sending_ = false;
  encoder_->Pause();
  return encoder_->SendRtpRtcpModule().SetSendingStatus(false);
}

int32_t ViEChannel::StartReceive() {
  const int32_t ret = receiver_->Start();
  if (ret != 0) return ret;
  receiving_ = true;
  return 0;
}

int32_t ViEChannel::StopReceive() {
  receiving_ = false;
  return receiver_->Stop();
}

bool ViEChannel::Sending() const { return sending_; }

}  // namespace webrtc
