/*
 * Joins one send stream's RTP sender, RTCP sender and RTCP receiver behind a single module.
 * Encoded pictures go down through SendOutgoingData to the video sender, which needs a registered
 * payload type and sending switched on first. Received RTCP is parsed into one result and then
 * fanned out to resends and to the configured observers. A periodic Process call refreshes the
 * bitrate figures and sends due reports. lock_ guards the sending flag, the payload table, the
 * remote SSRC override and the notice ring, and is released before calls into the three parts or
 * the observers.
 */
#include "webrtc/modules/rtp_rtcp/rtp_rtcp_impl.h"

#include <algorithm>

#include "webrtc/modules/rtp_rtcp/wire/byte_io.h"
#include "webrtc/system_wrappers/trace.h"

namespace webrtc {
namespace {
// config_ keeps the caller's pointer, which may be null, so code in this class reads clock_
// instead.
Clock* ClockOf(const RtpRtcpConfiguration& c) {
  return c.clock != nullptr ? c.clock : Clock::GetRealTimeClock();
}
}  // namespace

// Members are built in the order the class declares them: rtcp_sender_ is given a pointer to
// rtp_sender_, and rtcp_receiver_ one to rtcp_sender_. Keep that declaration order, so that each
// part is built before, and destroyed after, the part pointing at it.
ModuleRtpRtcpImpl::ModuleRtpRtcpImpl(const RtpRtcpConfiguration& config)
    : id_(config.id),
      clock_(ClockOf(config)),
      config_(config),
      rtp_sender_(config.id, ClockOf(config), config.outgoing_transport, config.paced_sender),
      rtcp_sender_(config.id, ClockOf(config), config.outgoing_transport, &rtp_sender_),
      rtcp_receiver_(config.id, ClockOf(config), &rtcp_sender_),
      lock_(CriticalSectionWrapper::CreateCriticalSection()),
      last_bitrate_process_ms_(clock_->TimeInMilliseconds()) {
  // The RTP sender's initial SSRC is copied to both RTCP parts, so the three agree even if SetSSRC
  // is never called.
  rtcp_sender_.SetSSRC(rtp_sender_.SSRC());
  rtcp_receiver_.SetSSRC(rtp_sender_.SSRC());
}

ModuleRtpRtcpImpl::~ModuleRtpRtcpImpl() = default;

int32_t ModuleRtpRtcpImpl::TimeUntilNextProcess() {
  const int64_t now = clock_->TimeInMilliseconds();
  // The next bitrate update or report, whichever comes first; the report time
  // only ever moves later, so the process thread may sleep until then.
  const int64_t wait = std::min<int64_t>(1000 - (now - last_bitrate_process_ms_), rtcp_sender_.TimeUntilRTCPReport());
  // An overdue job gives a negative wait, reported as 0. For example, an update done 400 ms ago
  // leaves 600 ms, and a report due in 250 ms makes the result 250.
  return wait < 0 ? 0 : static_cast<int32_t>(wait);
}

int32_t ModuleRtpRtcpImpl::Process() {
  const int64_t now = clock_->TimeInMilliseconds();
  if (now - last_bitrate_process_ms_ >= 1000) {
    rtp_sender_.ProcessBitrate();
    // Set to now rather than moved on by 1000, so a call that comes 2500 ms late does one update
    // and starts a full new interval instead of catching up.
    last_bitrate_process_ms_ = now;
  }
  if (rtcp_sender_.TimeToSendRTCPReport()) rtcp_sender_.SendRTCP(kRtcpReport);
  return 0;
}

int32_t ModuleRtpRtcpImpl::SetSSRC(uint32_t ssrc) {
  const uint32_t old_ssrc = rtp_sender_.SSRC();
  rtp_sender_.SetSSRC(ssrc);
  rtcp_sender_.SetSSRC(ssrc);
  rtcp_receiver_.SetSSRC(ssrc);
  // Told last, once all three parts carry the new SSRC, so an observer that calls SSRC() from the
  // callback reads the new value. Setting the same SSRC again is not reported.
  if (old_ssrc != ssrc && config_.intra_frame_callback != nullptr) {
    config_.intra_frame_callback->OnLocalSsrcChanged(old_ssrc, ssrc);
  }
  return 0;
}
uint32_t ModuleRtpRtcpImpl::SSRC() const { return rtp_sender_.SSRC(); }

void ModuleRtpRtcpImpl::SetRemoteSSRC(uint32_t ssrc) {
  CriticalSectionScoped cs(lock_.get());
  remote_ssrc_set_ = ssrc;
}

uint32_t ModuleRtpRtcpImpl::RemoteSSRC() const {
  {
    CriticalSectionScoped cs(lock_.get());
    // 0 stands for not set, so SetRemoteSSRC(0) goes back to the SSRC learned by the receiver.
    if (remote_ssrc_set_ != 0) return remote_ssrc_set_;
  }
  return rtcp_receiver_.RemoteSSRC();
}

int32_t ModuleRtpRtcpImpl::SetSequenceNumber(uint16_t seq) {
  rtp_sender_.SetSequenceNumber(seq);
  return 0;
}

int32_t ModuleRtpRtcpImpl::SetCNAME(const char* cname) {
  if (cname == nullptr) return -1;
  rtcp_sender_.SetCNAME(cname);
  return 0;
}

int32_t ModuleRtpRtcpImpl::SetMaxTransferUnit(uint16_t mtu) {
  // The sender's limit leaves out 28 bytes of the MTU: 1500 becomes 1472.
  return rtp_sender_.SetMaxPayloadLength(static_cast<uint16_t>(mtu - 28), 28);
}

int32_t ModuleRtpRtcpImpl::RegisterSendPayload(const char* name, int8_t payload_type,
                                               uint32_t max_rate) {
  // Refusing negative values leaves 0 to 127, which is exactly the range of payload_types_.
  if (payload_type < 0) return -1;
  Payload* payload = nullptr;
  if (rtp_sender_.Video()->RegisterVideoPayload(name, payload_type, max_rate, payload) != 0) {
    return -1;
  }
  CriticalSectionScoped cs(lock_.get());
  // Stored with 1 added so that a codec whose enum value is 0 still differs from an unregistered,
  // zeroed entry. SendOutgoingData takes the 1 off again.
  payload_types_[payload_type] = static_cast<int8_t>(1 + payload->videoCodecType);
  return 0;
}

int32_t ModuleRtpRtcpImpl::SetSendingStatus(bool sending) {
  bool was;
  {
    CriticalSectionScoped cs(lock_.get());
    // Old value and new value are exchanged under one lock, so when two threads stop the stream at
    // once only one of them sees true and sends the BYE.
    was = sending_;
    sending_ = sending;
  }
  rtcp_sender_.SetSending(sending);
  // Only the change from sending to stopped sends a BYE; repeated stops do not.
  if (was && !sending) rtcp_sender_.SendRTCP(kRtcpBye);
  return 0;
}

bool ModuleRtpRtcpImpl::Sending() const {
  CriticalSectionScoped cs(lock_.get());
  return sending_;
}

void ModuleRtpRtcpImpl::SetSendingMediaStatus(bool sending) { rtp_sender_.SetSendingMediaStatus(sending); }

bool ModuleRtpRtcpImpl::SendingMedia() const { return Sending() && rtp_sender_.SendingMedia(); }

uint16_t ModuleRtpRtcpImpl::MaxPayloadLength() const { return rtp_sender_.MaxPayloadLength(); }

uint16_t ModuleRtpRtcpImpl::MaxDataPayloadLength() const { return rtp_sender_.MaxDataPayloadLength(); }

void ModuleRtpRtcpImpl::SetCSRCs(const uint32_t* csrcs, uint8_t count) { rtp_sender_.SetCSRCs(csrcs, count); }

void ModuleRtpRtcpImpl::BitrateSent(uint32_t* total_bps, uint32_t* video_bps, uint32_t* fec_bps,
                                    uint32_t* nack_bps) const {
  const uint32_t total = rtp_sender_.BitrateSent();
  const uint32_t fec = rtp_sender_.FecOverheadRate();
  const uint32_t nack = rtp_sender_.NackOverheadRate();
  // Summed in 64 bits, since two 32-bit rates can overflow 32.
  const uint64_t protection = uint64_t{fec} + nack;
  if (total_bps != nullptr) *total_bps = total;
  // The rates are read one after another and may not match, so protection can exceed the total;
  // the result is then 0 instead of wrapping. Normally 1,000,000 total with 150,000 FEC and 50,000
  // NACK gives 800,000.
  if (video_bps != nullptr) *video_bps = total > protection ? static_cast<uint32_t>(total - protection) : 0;
  if (fec_bps != nullptr) *fec_bps = fec;
  if (nack_bps != nullptr) *nack_bps = nack;
}

int32_t ModuleRtpRtcpImpl::SetStorePacketsStatus(bool enable, uint16_t number_to_store) {
  rtp_sender_.SetStorePacketsStatus(enable, number_to_store);
  return 0;
}

int32_t ModuleRtpRtcpImpl::SetGenericFECStatus(bool enable, uint8_t red_payload_type,
                                               uint8_t fec_payload_type) {
  return rtp_sender_.Video()->SetGenericFECStatus(enable, red_payload_type, fec_payload_type);
}

int32_t ModuleRtpRtcpImpl::SetFecParameters(const FecProtectionParams* key,
                                            const FecProtectionParams* delta) {
  if (key == nullptr || delta == nullptr) return -1;
  return rtp_sender_.Video()->SetFecParameters(*key, *delta);
}

int32_t ModuleRtpRtcpImpl::RegisterSendRtpHeaderExtension(RTPExtensionType type, uint8_t id) {
  return rtp_sender_.RegisterRtpHeaderExtension(type, id);
}

int32_t ModuleRtpRtcpImpl::DeregisterSendRtpHeaderExtension(RTPExtensionType type) {
  return rtp_sender_.DeregisterRtpHeaderExtension(type);
}

int32_t ModuleRtpRtcpImpl::SetSendVideoWithStartCode(bool enable) {
  WEBRTC_TRACE(kTraceModuleCall, kTraceRtpRtcp, id_, "SetSendVideoWithStartCode (enable:%d)",
               enable ? 1 : 0);
  return rtp_sender_.SetSendVideoWithStartCode(enable);
}

int32_t ModuleRtpRtcpImpl::SendOutgoingData(FrameType frame_type, int8_t payload_type,
                                            uint32_t time_stamp, int64_t capture_time_ms,
                                            uint8_t* payload, uint32_t size,
                                            const RTPFragmentationHeader* fragmentation,
                                            const RTPVideoHeader* rtp_video_header) {
  int8_t codec;
  {
    CriticalSectionScoped cs(lock_.get());
    if (!sending_ || payload_type < 0) return -1;
    // Copied out under the lock so that sending the picture does not hold up other users of lock_.
    codec = payload_types_[payload_type];
  }
  if (codec == 0) return -1;
  return rtp_sender_.Video()->SendVideo(static_cast<RtpVideoCodecTypes>(codec - 1), frame_type,
                                        payload_type, time_stamp, capture_time_ms, payload, size,
                                        fragmentation, rtp_video_header);
}

bool ModuleRtpRtcpImpl::TimeToSendPacket(uint32_t ssrc, uint16_t sequence_number,
                                         int64_t capture_time_ms) {
  // A packet queued under another SSRC, for instance before SetSSRC changed ours, is answered with
  // true and never reaches the RTP sender.
  if (ssrc != SSRC()) return true;
  return rtp_sender_.TimeToSendPacket(sequence_number, capture_time_ms);
}

int32_t ModuleRtpRtcpImpl::IncomingRtcpPacket(const uint8_t* data, uint16_t length) {
  RTCPPacketInformation info;
  uint16_t rtt = 0;
  // Parsing finishes before anything is acted on, so a malformed datagram triggers no resend and
  // no observer call here.
  if (!rtcp_receiver_.IncomingRTCPPacket(data, length, &info, &rtt)) {
    WEBRTC_TRACE(kTraceWarning, kTraceRtpRtcp, id_, "Incoming RTCP packet is invalid");
    return -1;
  }
  // Read once, so every block of this datagram is compared with the same SSRC even if SetSSRC runs
  // meanwhile.
  const uint32_t ours = SSRC();
  for (const RTCPNack& nack : info.nacks) {
    if (nack.media_ssrc != ours || nack.sequence_numbers.empty()) continue;
    OnReceivedNACK(std::list<uint16_t>(nack.sequence_numbers.begin(), nack.sequence_numbers.end()));
  }
  // PLI and FIR are merged: a datagram with several of either still makes one key-frame request.
  bool key_frame_asked = false;
  for (uint32_t media : info.pli_media_ssrcs) key_frame_asked |= media == ours;
  for (const RTCPFirEntry& fir : info.fir_entries) key_frame_asked |= fir.ssrc == ours;
  if (config_.intra_frame_callback != nullptr) {
    if (key_frame_asked) config_.intra_frame_callback->OnReceivedIntraFrameRequest(ours);
    for (const RTCPSli& sli : info.slis) {
      if (sli.media_ssrc == ours) config_.intra_frame_callback->OnReceivedSLI(ours, sli.picture_id);
    }
    for (const RTCPRpsi& rpsi : info.rpsis) {
      if (rpsi.media_ssrc == ours) config_.intra_frame_callback->OnReceivedRPSI(ours, rpsi.picture_id);
    }
  }
  if (config_.bandwidth_callback != nullptr) {
    if (info.has_remb) {
      // REMB is passed on without an SSRC check. Values over 32 bits are capped, so 5,000,000,000
      // is reported as 4,294,967,295 instead of wrapping to a small rate.
      const uint64_t bps = info.remb_bitrate_bps > 0xFFFFFFFFu ? 0xFFFFFFFFu : info.remb_bitrate_bps;
      config_.bandwidth_callback->OnReceivedEstimatedBitrate(static_cast<uint32_t>(bps));
    }
    std::vector<RTCPReportBlock> ours_blocks;
    for (const RTCPReportBlock& b : info.report_blocks) {
      if (b.source_ssrc == ours) ours_blocks.push_back(b);
    }
    // Blocks about other streams are dropped, and the observer is never called with an empty list.
    if (!ours_blocks.empty()) {
      config_.bandwidth_callback->OnReceivedRtcpReceiverReport(ours_blocks, rtt,
                                                               clock_->TimeInMilliseconds());
    }
  }
  if (config_.rtcp_feedback != nullptr) {
    // APP packets are forwarded whatever SSRC they carry. The data pointer belongs to the local
    // info and is valid only during the call.
    for (const RTCPApp& app : info.apps) {
      config_.rtcp_feedback->OnApplicationDataReceived(id_, app.sub_type, app.name,
                                                       static_cast<uint16_t>(app.data.size()),
                                                       app.data.data());
    }
  }
  return 0;
}

void ModuleRtpRtcpImpl::OnReceivedNACK(const std::list<uint16_t>& nack_sequence_numbers) {
  if (!rtp_sender_.StorePackets() || nack_sequence_numbers.empty()) {
    WEBRTC_TRACE(kTraceError, kTraceRtpRtcp, id_,
                 "%s !rtp_sender_.StorePackets() ||nack_sequence_numbers.size() (%d) == 0 ",
                 "OnReceivedNACK", static_cast<int>(nack_sequence_numbers.size()));
    return;
  }
  const uint32_t remote_ssrc = RemoteSSRC();
  uint16_t avg_rtt = 0;
  // An unknown round-trip time is passed on as 0.
  if (rtcp_receiver_.RTT(remote_ssrc, nullptr, &avg_rtt, nullptr, nullptr) != 0) avg_rtt = 0;
  bool any_retired = false;
  // The separate flag is needed because 0 is a valid sequence number, so the returned number alone
  // cannot say that nothing was retired.
  const uint16_t retired = rtp_sender_.OnReceivedNACK(nack_sequence_numbers, avg_rtt, &any_retired);
  if (!any_retired) return;
  {
    // A notice for every list would let a flood of stale NACKs turn the
    // client into an RTCP reflector; the box learns the newest retired number
    // from the next notice anyway.
    CriticalSectionScoped cs(lock_.get());
    const int64_t now = clock_->TimeInMilliseconds();
    // Once 50 notices have gone out, the next slot of the ring holds the oldest of the last 50. At
    // time 10000 a slot holding 9200 suppresses the notice, while one holding 9000 lets it
    // through.
    int64_t& oldest = notice_times_ms_[notices_sent_ % kMaxNackNoticesPerSecond];
    // The count check keeps unused slots, still 0, from passing for recent sends when the clock
    // itself reads under 1000.
    if (notices_sent_ >= kMaxNackNoticesPerSecond && oldest > now - 1000) {
      ++notices_suppressed_;
      return;
    }
    // The slot is claimed only by a notice that will be sent; suppressed ones leave the ring
    // untouched and do not prolong the limit.
    oldest = now;
    ++notices_sent_;
  }
  // Remote SSRC in bytes 0 to 3, retired number in 4 and 5, both big-endian. The last two stay 0
  // and fill the data up to whole 32-bit words, as RTCP APP data requires.
  uint8_t data[8] = {};
  WriteBE32(data, remote_ssrc);
  WriteBE16(data + 4, retired);
  rtcp_sender_.SetApplicationSpecificData(1, kNackRetiredName, data, sizeof(data));
  rtcp_sender_.SendRTCP(kRtcpApp);
  WEBRTC_TRACE(kTraceError, kTraceRtpRtcp, id_, "%s sending NACK retired RTCP-App, retired #%u remote_ssrc %u",
               "OnReceivedNACK", retired, remote_ssrc);
}

uint32_t ModuleRtpRtcpImpl::NackNoticesSuppressed() const {
  CriticalSectionScoped cs(lock_.get());
  return notices_suppressed_;
}

void ModuleRtpRtcpImpl::SetTargetSendBitrate(uint32_t bitrate_bps) { rtp_sender_.SetTargetSendBitrate(bitrate_bps); }

uint32_t ModuleRtpRtcpImpl::NackRequestsDropped() const { return rtp_sender_.NackRequestsDropped(); }

// The retired-NACK notice uses the same pair of steps: hand over the data first, then call
// SendRTCP with kRtcpApp.
int32_t ModuleRtpRtcpImpl::SetRTCPApplicationSpecificData(uint8_t sub_type, uint32_t name,
                                                          const uint8_t* data, uint16_t length) {
  return rtcp_sender_.SetApplicationSpecificData(sub_type, name, data, length);
}

int32_t ModuleRtpRtcpImpl::SendRTCP(uint32_t rtcp_packet_type) {
  return rtcp_sender_.SendRTCP(rtcp_packet_type);
}

// Check the result before using the outputs; OnReceivedNACK treats nonzero as no round-trip time
// known, and passes null for the values it does not want.
int32_t ModuleRtpRtcpImpl::RTT(uint32_t remote_ssrc, uint16_t* rtt, uint16_t* avg_rtt,
                               uint16_t* min_rtt, uint16_t* max_rtt) const {
  return rtcp_receiver_.RTT(remote_ssrc, rtt, avg_rtt, min_rtt, max_rtt);
}

}  // namespace webrtc
