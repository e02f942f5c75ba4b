/*
 * Joins the channel's RTP/RTCP module, pacer and bitrate controller in one Impl, which is also the
 * object they call back. RTCP goes in through IncomingRtcpPacket to the module, which has the
 * controller as its bandwidth callback; the controller's reports return through Impl to the hooks,
 * once SetBitrateObserver has been called. A picture goes in through SendOutgoingData, and a
 * packet the pacer releases comes back to the module through TimeToSendPacket. Most other methods
 * pass straight on to the module or the pacer.
 */
#include "webrtc/video_engine/encoder/vie_rtp_link.h"

#include <atomic>
#include <vector>

#include "webrtc/modules/bitrate_controller/bitrate_controller.h"
#include "webrtc/modules/pacing/paced_sender.h"
#include "webrtc/modules/rtp_rtcp/rtp_rtcp_impl.h"

namespace webrtc {

struct ViERtpLink::Impl : public RtcpIntraFrameObserver, public BitrateObserver, public PacedSender::Callback {
  Impl(int32_t id, Clock* clock, Transport* transport, ViERtpHooks* hooks, int pacer_kbps)
      : hooks(hooks), pacer(clock, this, pacer_kbps) {
    RtpRtcpConfiguration config;
    config.id = id;
    config.clock = clock;
    config.outgoing_transport = transport;
    config.paced_sender = &pacer;
    config.intra_frame_callback = this;
    config.bandwidth_callback = &controller;
    // Made in the body, after the pacer and controller whose addresses it is given. The pacer
    // already holds this object as its callback, and TimeToSendPacket uses `module` unchecked, so
    // the pacer must not be run before this line is done.
    module.reset(new ModuleRtpRtcpImpl(config));
  }

  void OnReceivedIntraFrameRequest(uint32_t ssrc) override { hooks->OnReceivedIntraFrameRequest(ssrc); }
  void OnNetworkChanged(uint32_t bps, uint8_t loss, uint32_t rtt) override { hooks->OnNetworkChanged(bps, loss, rtt); }
  bool TimeToSendPacket(uint32_t ssrc, uint16_t seq, int64_t capture_time_ms) override {
    return module->TimeToSendPacket(ssrc, seq, capture_time_ms);
  }

  ViERtpHooks* const hooks;
  PacedSender pacer;
  BitrateController controller;
  // Declared after the pacer and the controller so that it is destroyed before them; it holds
  // pointers to both.
  std::unique_ptr<ModuleRtpRtcpImpl> module;
  // A copy of the last target, atomic so that it can be read on another thread without asking the
  // module.
  std::atomic<uint32_t> target_bps{0};
  std::vector<uint8_t> scratch;  // encoding thread only
};

ViERtpLink::ViERtpLink(int32_t id, Clock* clock, Transport* transport, ViERtpHooks* hooks, int pacer_kbps)
    : impl_(new Impl(id, clock, transport, hooks, pacer_kbps)) {}

// The controller holds a plain pointer to Impl as its observer, so it is taken off while Impl is
// still whole. The destructor has to be defined here, where Impl is a complete type, for
// unique_ptr to delete it.
ViERtpLink::~ViERtpLink() {
  impl_->controller.RemoveBitrateObserver();
}

// Impl keeps ownership of the module and the pacer, so whoever runs them periodically has to let
// go before the link is destroyed.
Module* ViERtpLink::RtpModule() { return impl_->module.get(); }
Module* ViERtpLink::Pacer() { return &impl_->pacer; }

void ViERtpLink::SetSSRC(uint32_t ssrc) { impl_->module->SetSSRC(ssrc); }
uint32_t ViERtpLink::SSRC() const { return impl_->module->SSRC(); }
uint32_t ViERtpLink::RemoteSSRC() const { return impl_->module->RemoteSSRC(); }

int32_t ViERtpLink::RTT(uint32_t remote_ssrc, uint16_t* rtt, uint16_t* avg_rtt, uint16_t* min_rtt,
                        uint16_t* max_rtt) const {
  return impl_->module->RTT(remote_ssrc, rtt, avg_rtt, min_rtt, max_rtt);
}

int32_t ViERtpLink::RegisterSendPayload(const char* name, int8_t payload_type) {
  return impl_->module->RegisterSendPayload(name, payload_type);
}

int32_t ViERtpLink::SetSendingStatus(bool sending) { return impl_->module->SetSendingStatus(sending); }
bool ViERtpLink::Sending() const { return impl_->module->Sending(); }
bool ViERtpLink::SendingMedia() const {
  return impl_->module->Sending() && impl_->module->RtpSenderForTesting().SendingMedia();
}

void ViERtpLink::SetTargetSendBitrate(uint32_t bitrate_bps) {
  impl_->target_bps = bitrate_bps;
  impl_->module->SetTargetSendBitrate(bitrate_bps);
}
uint32_t ViERtpLink::TargetSendBitrate() const { return impl_->target_bps; }

uint16_t ViERtpLink::MaxDataPayloadLength() const {
  return impl_->module->RtpSenderForTesting().MaxDataPayloadLength();
}

void ViERtpLink::SetCSRCs(const uint32_t* csrcs, uint8_t count) {
  impl_->module->RtpSenderForTesting().SetCSRCs(csrcs, count);
}

void ViERtpLink::SetStorePacketsStatus(bool enable, uint16_t number_to_store) {
  impl_->module->SetStorePacketsStatus(enable, number_to_store);
}

int32_t ViERtpLink::SetGenericFECStatus(bool enable, uint8_t red_payload_type, uint8_t fec_payload_type) {
  return impl_->module->SetGenericFECStatus(enable, red_payload_type, fec_payload_type);
}

int32_t ViERtpLink::SetFecParameters(const ViEFecParams& key, const ViEFecParams& delta) {
  // The records have like fields but unrelated types, so they are copied one by one; a new field
  // needs a line for both key and delta frames. The copies live only until this call returns.
  FecProtectionParams k;
  k.fec_rate = key.fec_rate;
  k.use_uep_protection = key.use_uep_protection;
  k.max_fec_frames = key.max_fec_frames;
  FecProtectionParams d;
  d.fec_rate = delta.fec_rate;
  d.use_uep_protection = delta.use_uep_protection;
  d.max_fec_frames = delta.max_fec_frames;
  return impl_->module->SetFecParameters(&k, &d);
}

int32_t ViERtpLink::SetVideoFramePropertyExtension(bool enable, uint8_t id) {
  // `id` plays no part in switching off.
  if (!enable) return impl_->module->DeregisterSendRtpHeaderExtension(kRtpExtensionVideoFrameProperty);
  return impl_->module->RegisterSendRtpHeaderExtension(kRtpExtensionVideoFrameProperty, id);
}

int32_t ViERtpLink::SetSendVideoWithStartCode(bool enable) { return impl_->module->SetSendVideoWithStartCode(enable); }

int32_t ViERtpLink::SendOutgoingData(FrameType frame_type, int8_t payload_type, uint32_t rtp_timestamp,
                                     int64_t capture_time_ms, const uint8_t* payload, uint32_t size,
                                     uint16_t width, uint16_t height) {
  // The buffer keeps its capacity between pictures, so memory is allocated only when a picture
  // outgrows it. Being shared by all calls, it allows one sender at a time.
  std::vector<uint8_t>& copy = impl_->scratch;
  copy.assign(payload, payload + size);
  RTPVideoHeader header;
  header.width = width;
  header.height = height;
  header.isFirstPacket = true;
  return impl_->module->SendOutgoingData(frame_type, payload_type, rtp_timestamp, capture_time_ms, copy.data(),
                                         size, nullptr, &header);
}

int32_t ViERtpLink::IncomingRtcpPacket(const uint8_t* data, uint16_t length) {
  return impl_->module->IncomingRtcpPacket(data, length);
}

bool ViERtpLink::TimeToSendPacket(uint32_t ssrc, uint16_t sequence_number, int64_t capture_time_ms) {
  return impl_->module->TimeToSendPacket(ssrc, sequence_number, capture_time_ms);
}

void ViERtpLink::SentRates(uint32_t* video_bps, uint32_t* nack_bps) const {
  const RTPSender& sender = impl_->module->RtpSenderForTesting();
  // Either pointer may be null when the caller does not want that rate.
  if (video_bps != nullptr) *video_bps = sender.BitrateSent();
  if (nack_bps != nullptr) *nack_bps = sender.NackOverheadRate();
}

void ViERtpLink::PacerUpdateBitrate(int kbps) { impl_->pacer.UpdateBitrate(kbps); }
int ViERtpLink::PacerQueueInMs() const { return impl_->pacer.QueueInMs(); }

void ViERtpLink::SetBitrateObserver(uint32_t start_bps, uint32_t min_bps, uint32_t max_bps) {
  // The registered observer is Impl, which hands the reports on to the hooks.
  impl_->controller.SetBitrateObserver(impl_.get(), start_bps, min_bps, max_bps);
}

void ViERtpLink::RemoveBitrateObserver() { impl_->controller.RemoveBitrateObserver(); }

}  // namespace webrtc
