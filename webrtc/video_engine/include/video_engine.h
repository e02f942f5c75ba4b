// The video engine instance and the error codes its interfaces leave in the
// last-error slot (ViEBase::LastError).
//
// Create() makes an engine; its interfaces (ViEBase, ViECapture, ViECodec,
// ViENetwork, ViERender, ViERTP_RTCP) are obtained with GetInterface, which adds a
// reference, and given back with Release, which reports the references
// still held on that interface. The interfaces stay usable until Delete,
// which refuses (false) while any reference is held, or when called from
// inside a call of the engine's threads into a channel (a callback), and
// otherwise tears down every channel and capture device. Any thread may call
// the interfaces.
#ifndef WEBRTC_VIDEO_ENGINE_INCLUDE_VIDEO_ENGINE_H_
#define WEBRTC_VIDEO_ENGINE_INCLUDE_VIDEO_ENGINE_H_

namespace webrtc {

enum ViEErrors {
  kViENotInitialized = 12000,
  kViEBaseChannelCreationFailed = 12001,
  kViEBaseInvalidChannelId = 12002,
  kViEBaseUnknownError = 12003,
  // StartReceive from inside a decoded-picture call on the channel's own
  // decode thread (after StopReceive there): the receiver cannot be renewed
  // under its running decoder.
  kViEBaseReceiveInUse = 12004,
  kViECodecInvalidArgument = 12100,
  kViECodecInvalidCodec = 12101,
  kViECodecObserverAlreadyRegistered = 12102,
  kViECodecObserverNotRegistered = 12103,
  kViECodecInvalidChannelId = 12104,
  kViECodecReceiveOnlyChannel = 12106,
  kViECodecUnknownError = 12107,
  // SetSendCodec (SetReceiveCodec) from inside a call of the channel's
  // running encoder (decoder) on the same thread: an encoded-picture report,
  // a transport's send, a decoded-picture report. The running coder stays.
  kViECodecInUse = 12108,
  kViERenderInvalidRenderId = 12200,
  kViERenderAlreadyExists = 12201,
  kViERenderUnknownError = 12203,
  kViECaptureDeviceDoesNotExist = 12300,
  kViECaptureDeviceAlreadyConnected = 12301,
  kViECaptureDeviceNotConnected = 12302,
  kViECaptureDeviceUnknownError = 12303,
  kViENetworkInvalidChannelId = 12400,
  kViENetworkTransportFailed = 12401,
  kViENetworkAlreadySending = 12402,
  kViERtpRtcpInvalidChannelId = 12600,
  kViERtpRtcpUnknownError = 12606,
};

class VideoEngine {
 public:
  static VideoEngine* Create();
  // False (and nothing deleted) while an interface is still referenced;
  // true after the engine is gone and the pointer is cleared.
  static bool Delete(VideoEngine*& video_engine);

 protected:
  VideoEngine() = default;
  virtual ~VideoEngine() = default;
};

}  // namespace webrtc

#endif  // WEBRTC_VIDEO_ENGINE_INCLUDE_VIDEO_ENGINE_H_
