// Outgoing transport of one engine channel that hands every RTP and RTCP
// packet, unchanged and within the same call, to each of up to four
// registered transports in registration order (one per box). It never
// copies or transforms a packet and never deletes a transport.
//
// Threads: the RTP/RTCP module calls the send operations from the encoding
// thread, "ProcessThread" and the UDP receive thread; registration runs on
// the session thread before packets flow. One lock guards the list and the
// dump; no lock of the sender is held while a transport is called (a
// transport may delete the channel, or stop a device whose delivery waits
// for another send of this sender). Before each transport's call the send
// checks, under the lock, that the list it started with still stands: once
// DeregisterSendTransport has returned no further transport call starts,
// while a call already running on another thread ends as it returns (the
// tracker, when given, lets the owner wait for those). Registered transports
// must outlive their registration and its running calls.
#ifndef WEBRTC_VIDEO_ENGINE_VIE_SENDER_VIE_SENDER_H_
#define WEBRTC_VIDEO_ENGINE_VIE_SENDER_VIE_SENDER_H_

#include <cstdint>
#include <memory>

#include "webrtc/system_wrappers/critical_section_wrapper.h"
#include "webrtc/transport.h"
#include "webrtc/video_engine/vie_sender/rtp_dump.h"

namespace webrtc {

class Encryption;

class ViESender : public Transport {
 public:
  enum { kMaxTransports = 4 };

  // Told of each transport call: Begin with the sender's lock held, End once
  // the call has returned, without it. Any thread.
  class CallTracker {
   public:
    virtual void Begin() = 0;
    virtual void End() = 0;

   protected:
    ~CallTracker() = default;
  };

  // `clock` (null: the real-time clock) times the RTP dump; `tracker` (may
  // be null) must outlive the sender.
  explicit ViESender(int channel_id, Clock* clock = nullptr, CallTracker* tracker = nullptr);
  ~ViESender() override;

  int RegisterSendTransport(Transport* transport);  // -1 when four are registered
  // -1 when none is registered. Waits for no running call.
  int DeregisterSendTransport();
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
  CallTracker* const tracker_;
  std::unique_ptr<CriticalSectionWrapper> lock_;
  // Under lock_.
  std::unique_ptr<RtpDump> rtp_dump_;
  int transport_count_ = 0;
  Transport* transports_[kMaxTransports] = {};
  uint64_t deregistrations_ = 0;  // a send stops calling when this moves
};

}  // namespace webrtc

#endif  // WEBRTC_VIDEO_ENGINE_VIE_SENDER_VIE_SENDER_H_
