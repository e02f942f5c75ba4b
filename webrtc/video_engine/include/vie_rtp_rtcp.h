// ViERTP_RTCP: RTP/RTCP settings of a channel, with this client's frame-
// property extension and start-code switches, and the RTCP APP observer. Results: 0 or -1, the error
// code in ViEBase::LastError() (12600 no such channel, 12606 failed inside
// the channel).
#ifndef WEBRTC_VIDEO_ENGINE_INCLUDE_VIE_RTP_RTCP_H_
#define WEBRTC_VIDEO_ENGINE_INCLUDE_VIE_RTP_RTCP_H_

#include <cstdint>

#include "webrtc/video_engine/include/video_engine.h"

namespace webrtc {

enum StreamType { kViEStreamTypeNormal = 0, kViEStreamTypeRtx = 1 };

enum ViEKeyFrameRequestMethod {
  kViEKeyFrameRequestNone = 0,
  kViEKeyFrameRequestPliRtcp = 1,
  kViEKeyFrameRequestFirRtp = 2,
  kViEKeyFrameRequestFirRtcp = 3
};

// Receives the RTCP APP packets that arrive on a channel, on the thread that
// delivers the channel's RTCP (the UDP receive thread), with no lock of the
// channel held. The observer may deregister itself or another from inside a
// call; once DeregisterRTCPObserver returns it is not being called and will
// not be (a call on another thread is waited for, unless waiting would close
// a cycle of waits: that thread is itself waiting, directly or through other
// deregistrations, for this one).
class ViERTCPObserver {
 public:
  virtual void OnApplicationDataReceived(const int video_channel, const unsigned char sub_type,
                                         const unsigned int name, const char* data,
                                         const unsigned short data_length_in_bytes) = 0;

 protected:
  virtual ~ViERTCPObserver() = default;
};

class ViERTP_RTCP {
 public:
  static ViERTP_RTCP* GetInterface(VideoEngine* video_engine);
  virtual int Release() = 0;

  virtual int SetLocalSSRC(const int video_channel, const unsigned int ssrc,
                           const StreamType usage = kViEStreamTypeNormal, const unsigned char simulcast_idx = 0) = 0;
  virtual int GetLocalSSRC(const int video_channel, unsigned int& ssrc) const = 0;
  // First RTP sequence number; refused while the channel sends.
  virtual int SetStartSequenceNumber(const int video_channel, unsigned short sequence_number) = 0;
  // Retransmissions (packet history) plus RED/ULPFEC with these payload types.
  virtual int SetHybridNACKFECStatus(const int video_channel, const bool enable,
                                     const unsigned char payload_type_red, const unsigned char payload_type_fec) = 0;
  virtual int SetRembStatus(int video_channel, bool sender, bool receiver) = 0;
  virtual int SetKeyFrameRequestMethod(const int video_channel, const ViEKeyFrameRequestMethod method) = 0;
  virtual int SetSendVideoFramePropertyStatus(int video_channel, bool enable, int id) = 0;
  virtual int SetReceiveVideoFramePropertyStatus(int video_channel, bool enable, int id) = 0;
  virtual int SetSendVideoWithStartCode(int video_channel, bool enable) = 0;
  // One observer per channel; -1 (12606) when one is set already, or, for
  // the deregistration, when none is. `observer` must outlive its
  // registration.
  virtual int RegisterRTCPObserver(const int video_channel, ViERTCPObserver& observer) = 0;
  virtual int DeregisterRTCPObserver(const int video_channel) = 0;

 protected:
  virtual ~ViERTP_RTCP() = default;
};

}  // namespace webrtc

#endif  // WEBRTC_VIDEO_ENGINE_INCLUDE_VIE_RTP_RTCP_H_
