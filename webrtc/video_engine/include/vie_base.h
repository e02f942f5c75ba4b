// ViEBase: engine start-up and channels. One channel is one encoder hub with
// its own coding, pre-processing and RTP/RTCP modules. Results: 0 or -1, the
// error code in LastError().
//
// The caller's rule, on every thread: no call of the engine's interfaces
// while holding a lock that any of the engine's callbacks takes (an
// observer's, a transport's): the waits named below may wait for them.
//
// Calls that wait for an encode. A channel's coding module holds its send
// lock over each encode, and so over the channel's OnEncodedFrame and the
// SendPacket calls of the encoded picture on "ViECaptureThread"; each pass
// of the engine's "ProcessThread" takes that lock of every channel.
//  - These wait for an encode, in progress on another thread, of the channel
//    they name: ViECodec SetSendCodec, GetSendCodec, SendKeyFrame,
//    GetCodecTargetBitrate, GetSendCodecStastistics,
//    GetCodecConfigParameters, SetAllowAdjustVideoExperience,
//    SetAllowContentAnalysis, SetVideoAdjustStrategy, EnablePSNRCalc,
//    EnableDumpYUV, EnableDumpBitstream; ViERTP_RTCP SetHybridNACKFECStatus;
//    ViENetwork ReceivedRTCPPacket carrying a key-frame request; ViECapture
//    ConnectCaptureDevice once it goes ahead (one refused at once, for a
//    missing channel or device, 12002 or 12300, or for a channel that has a
//    device, 12301, waits for no encode; 12002 and 12300 also end a connect
//    undone after that wait, vie_capture.h).
//  - These wait for "ProcessThread", and so for an encode of any channel:
//    CreateChannel, CreateReceiveChannel, ViECapture
//    AllocateExternalCaptureDevice, DeleteChannel and ReleaseCaptureDevice
//    where they wait (their comments say when), and any call that destroys
//    a channel or a device as its last holder (below) on its own thread.
// DisconnectCaptureDevice, DeleteChannel of a channel with a device, and
// DeregisterEncoderObserver wait too, for the device's delivery or the
// observer's report in progress (and so for that encode), but skip a wait
// that would close a cycle of such waits: they are allowed from inside any
// callback.
// Not allowed, as such a wait never ends: the second group from inside an
// encode (the pass may be waiting for that very encode); and either group
// from inside a callback of one channel (an observer, a transport) while a
// thread inside a callback of a channel they wait for may at the same time
// call into the caller's channel in a way that waits for the caller (a call
// of the lists above on it, DeleteChannel, DisconnectCaptureDevice, the
// deregistration of the observer the caller is in).
//
// Last holders. Every call that names a channel holds the channel it finds
// until it returns, refused or not, and ReleaseCaptureDevice holds the
// channels connected to its device; ConnectCaptureDevice,
// DisconnectCaptureDevice and DeleteChannel hold the channel's device while
// they register or deregister the channel. A channel deleted while such a
// call runs goes with its last holder: on the engine's clean-up thread when
// that is one of the engine's threads or a call made inside a callback,
// else on the thread of that call as it returns, waiting for "ProcessThread"
// and the channel's threads as DeleteChannel does. A device released
// meanwhile goes with its last holder as ReleaseCaptureDevice says
// (vie_capture.h), so a connect, a disconnect or a DeleteChannel from inside
// a callback must not race a release of that device. Apart from this the
// connect refusals named above wait for nothing.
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
  // Any thread, also from inside a callback of this or another channel on one
  // of the engine's threads (an encoder or decoder observer, a transport's
  // SendPacket or SendRTCPPacket, the RTCP observer). Once it returns, from
  // inside a callback or not, the channel id is gone, and no call into the
  // channel and no call of its observers or transports starts on any thread.
  // From outside the engine's calls it waits for the calls into the channel on
  // other threads (a wait that would close a cycle of waits is skipped,
  // ViEObserverCalls), save ConnectCaptureDevice, DisconnectCaptureDevice,
  // StartReceive, StopReceive and SetNetworkConditionSimulator, and destroys
  // the channel before it returns unless a call on another thread still holds
  // it (last holders, above). From inside one it waits only for a delivery of
  // the channel's capture device running on another thread, as
  // DisconnectCaptureDevice does (and so for that thread's encode of the
  // channel, see the top of this file; a wait that would close a cycle of
  // waits is skipped), not for the other calls into the channel (the thread
  // may hold a lock they need): such a call already running on another thread
  // goes on, but checks before each observer or transport call it would make
  // (the second APP block of a compound RTCP packet, the next transport of a
  // packet) and makes none; the application may free an observer or transport
  // once the calls of it that were running have returned. The transports are
  // let go at once (no RTCP BYE), and the channel goes with its last holder.
  // 12002 for an unknown channel.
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
