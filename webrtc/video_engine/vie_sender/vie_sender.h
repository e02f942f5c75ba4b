// Outgoing transport of one engine channel that hands every RTP and RTCP
// packet, unchanged and within the same call, to each of up to four
// registered transports in registration order (one per box). It never
// copies or transforms a packet and never deletes a transport.
//
// Threads: the RTP/RTCP module calls the send operations from the encoding
// thread, "ProcessThread" and the UDP receive thread; registration runs on
// the session thread before packets flow. One lock covers every operation,
// including the calls into the transports (lock order: this lock, then a
// transport's configuration lock). Registered transports must outlive it.
#ifndef WEBRTC_VIDEO_ENGINE_VIE_SENDER_VIE_SENDER_H_
#define WEBRTC_VIDEO_ENGINE_VIE_SENDER_VIE_SENDER_H_

#include <memory>

#include "webrtc/system_wrappers/critical_section_wrapper.h"
#include "webrtc/transport.h"
#include "webrtc/video_engine/vie_sender/rtp_dump.h"

namespace webrtc {

class Encryption;

class ViESender : public Transport {
 public:
  enum { kMaxTransports = 4 };

  // `clock` (null: the real-time clock) times the RTP dump.
  explicit ViESender(int channel_id, Clock* clock = nullptr);
  ~ViESender() override;

  int RegisterSendTransport(Transport* transport);  // -1 when four are registered
  int DeregisterSendTransport();                    // -1 when none is registered
  int RegisterExternalEncryption(Encryption* encryption);
  int DeregisterExternalEncryption();
  int StartRTPDump(const char* file_name);
  int StopRTPDump();

  // Result of the last transport called: `length` when it sent everything,
  // its own value otherwise; -1 with no transport registered.
  int SendPacket(int channel, const void* data, int length) override;
  int SendRTCPPacket(int channel, const void* data, int length) override;
  // Whether this thread is inside a transport's call of this sender.
  bool InsideSendOnThisThread() const;

 private:
  int Send(bool rtcp, const void* data, int length);

  const int channel_id_;
  Clock* const clock_;
  std::unique_ptr<CriticalSectionWrapper> lock_;
  std::unique_ptr<RtpDump> rtp_dump_;
  int transport_count_ = 0;
  Transport* transports_[kMaxTransports] = {};
};

}  // namespace webrtc

#endif  // WEBRTC_VIDEO_ENGINE_VIE_SENDER_VIE_SENDER_H_
