/*
 * Fans each outgoing packet out to the registered transports and optionally records it. Both send
 * operations end in Send, which checks the list and writes the dump under the lock, then calls the
 * transports one by one with the lock released. A counter moved by each deregistration tells a
 * running Send that its list is gone. A per-thread stack records which senders are in the middle
 * of a send.
 */
#include "webrtc/video_engine/vie_sender/vie_sender.h"

#include <vector>

#include "webrtc/system_wrappers/trace.h"

namespace webrtc {

ViESender::ViESender(int channel_id, Clock* clock, CallTracker* tracker)
    : channel_id_(channel_id),
      clock_(clock != nullptr ? clock : Clock::GetRealTimeClock()),
      tracker_(tracker),
      lock_(CriticalSectionWrapper::CreateCriticalSection()) {}

ViESender::~ViESender() {
  if (rtp_dump_) rtp_dump_->Stop();
}

int ViESender::RegisterSendTransport(Transport* transport) {
  CriticalSectionScoped cs(lock_.get());
  if (transport_count_ == kMaxTransports) return -1;
  // A null transport is accepted and uses up a slot; Send skips it.
  transports_[transport_count_++] = transport;
  return 0;
}

int ViESender::DeregisterSendTransport() {
  CriticalSectionScoped cs(lock_.get());
  if (transport_count_ == 0) return -1;
  for (Transport*& t : transports_) t = nullptr;
  transport_count_ = 0;
  // The count alone would not show a running Send that the list was emptied and filled again: one
  // transport replaced by another leaves it at 1, while this number has moved.
  ++deregistrations_;
  return 0;
}

int ViESender::RegisterExternalEncryption(Encryption*) { return -1; }
int ViESender::DeregisterExternalEncryption() { return -1; }

int ViESender::StartRTPDump(const char* file_name) {
  CriticalSectionScoped cs(lock_.get());
  if (rtp_dump_) {
    rtp_dump_->Stop();
  } else {
    rtp_dump_.reset(new RtpDump(clock_));
  }
  if (rtp_dump_->Start(file_name) != 0) {
    // A failed restart leaves no dump at all, since the previous one was already stopped;
    // StopRTPDump then returns -1.
    rtp_dump_.reset();
    WEBRTC_TRACE(kTraceError, kTraceVideo, channel_id_, "StartRTPDump: Failed to start RTP dump");
    return -1;
  }
  return 0;
}

int ViESender::StopRTPDump() {
  CriticalSectionScoped cs(lock_.get());
  if (!rtp_dump_) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, channel_id_, "StopRTPDump: RTP dump not started");
    return -1;
  }
  if (rtp_dump_->IsActive()) {
    rtp_dump_->Stop();
  } else {
    WEBRTC_TRACE(kTraceError, kTraceVideo, channel_id_, "StopRTPDump: Dump not active");
  }
  rtp_dump_.reset();
  return 0;
}

int ViESender::SendPacket(int, const void* data, int length) { return Send(false, data, length); }

int ViESender::SendRTCPPacket(int, const void* data, int length) {
  return Send(true, data, length);
}

namespace {
// The senders whose transports this thread is calling, innermost last.
thread_local std::vector<const ViESender*> t_sending;
}  // namespace

// Searches the whole stack because sends nest: when a transport of sender A sends through B, the
// stack is A, B and both answer true.
bool ViESender::InsideSendOnThisThread() const {
  for (const ViESender* sender : t_sending) {
    if (sender == this) return true;
  }
  return false;
}

int ViESender::Send(bool rtcp, const void* data, int length) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  int count;
  uint64_t deregistrations;
  {
    CriticalSectionScoped cs(lock_.get());
    if (transport_count_ == 0) return -1;
    // Recorded once per send, whatever the number of transports and whether or not they succeed.
    if (rtp_dump_) rtp_dump_->DumpPacket(bytes, static_cast<uint16_t>(length));
    // A transport registered while this send runs lies beyond this count and first gets the next
    // packet.
    count = transport_count_;
    deregistrations = deregistrations_;
  }
  struct Sending {
    explicit Sending(const ViESender* s) { t_sending.push_back(s); }
    ~Sending() { t_sending.pop_back(); }
  } sending(this);
  int result = 0;
  for (int i = 0; i < count; ++i) {
    // The transport is read and its call begun under the lock, and called
    // without it: a deregistration meanwhile stops the loop here.
    Transport* t;
    {
      CriticalSectionScoped cs(lock_.get());
      if (deregistrations_ != deregistrations) break;
      t = transports_[i];
      if (t == nullptr) continue;
      // Begun before the lock is released, so once a deregistration has returned, each call it did
      // not prevent is already known to the tracker.
      if (tracker_ != nullptr) tracker_->Begin();
    }
    const int sent = rtcp ? t->SendRTCPPacket(channel_id_, data, length)
                          : t->SendPacket(channel_id_, data, length);
    if (tracker_ != nullptr) tracker_->End();
    if (sent == length) {
      result = length;
      continue;
    }
    // A failure does not end the loop, and a later transport overwrites it: -1 followed by a full
    // send returns the length.
    result = sent;
    if (rtcp) {
      WEBRTC_TRACE(kTraceWarning, kTraceVideo, channel_id_,
                   "ViESender::SendRTCPPacket - Transport failed to send RTCP packet (%d vs %d)",
                   sent, length);
    } else {
      // The RTP sequence number is big-endian in bytes 2 and 3: 01 02 gives 258. A packet too
      // short to hold it is logged as -1.
      const int seq = length >= 4 ? (bytes[2] << 8 | bytes[3]) : -1;
      WEBRTC_TRACE(kTraceWarning, kTraceVideo, channel_id_,
                   "ViESender::SendPacket - Transport failed to send RTP packet, seq_num:%d", seq);
    }
  }
  return result;
}

}  // namespace webrtc
