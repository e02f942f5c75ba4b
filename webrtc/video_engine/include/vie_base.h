// ViEBase: engine start-up and channels. One channel is one encoder hub with
// its own coding, pre-processing and RTP/RTCP modules. Results: 0 or -1, the
// error code in LastError().
#ifndef WEBRTC_VIDEO_ENGINE_INCLUDE_VIE_BASE_H_
#define WEBRTC_VIDEO_ENGINE_INCLUDE_VIE_BASE_H_

#include "webrtc/video_engine/include/video_engine.h"

namespace webrtc {

class ViEBase {
 public:
  // Null for a null engine; otherwise adds a reference.
  static ViEBase* GetInterface(VideoEngine* video_engine);
  // References still held on this interface after this one, or -1.
  virtual int Release() = 0;

  // Starts the engine's "ProcessThread"; again: 0.
  virtual int Init() = 0;
  virtual int CreateChannel(int& video_channel) = 0;
  // A channel that receives beside `original_channel` (which must exist,
  // else 12002); it sends nothing and the codec interface refuses it (12106).
  virtual int CreateReceiveChannel(int& video_channel, int original_channel) = 0;
  // Any thread, also from inside a callback of this or another channel on
  // one of the engine's threads (an encoder or decoder observer, a
  // transport's SendPacket or SendRTCPPacket, the RTCP observer). Once it
  // returns, from inside a callback or not, the channel id is gone, and no
  // call into the channel and no call of its observers or transports starts
  // on any thread. From outside the engine's calls it waits for the calls
  // into the channel on other threads (a wait that would close a cycle of
  // waits is skipped, ViEObserverCalls) and destroys the channel before it
  // returns. From inside one it waits for nothing (the thread may hold a
  // lock those calls need): a call already running on another thread goes
  // on, but checks before each observer or transport call it would make
  // (the second APP block of a compound RTCP packet, the next transport of
  // a packet) and makes none; the application may free an observer or
  // transport once the calls of it that were running have returned. The
  // transports are let go at once (no RTCP BYE), and the channel is
  // destroyed on the engine's clean-up thread once the last call into it
  // has returned. 12002 for an unknown channel.
  virtual int DeleteChannel(const int video_channel) = 0;
  virtual int StartSend(const int video_channel) = 0;
  virtual int StopSend(const int video_channel) = 0;
  // Start and stop the channel's decode thread ("ViEDecodeThread"); calls
  // from several threads at once are serialised. From inside a decoded-picture
  // call on that thread, StopReceive returns 0 and the thread ends once the
  // call returns, and StartReceive is refused with 12004
  // (kViEBaseReceiveInUse) unless the channel still receives.
  virtual int StartReceive(const int video_channel) = 0;
  virtual int StopReceive(const int video_channel) = 0;
  // The code of the last failed operation (0 when none failed).
  virtual int LastError() = 0;

 protected:
  virtual ~ViEBase() = default;
};

}  // namespace webrtc

#endif  // WEBRTC_VIDEO_ENGINE_INCLUDE_VIE_BASE_H_
