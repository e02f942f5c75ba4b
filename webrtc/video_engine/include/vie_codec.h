// ViECodec: the codec list, a channel's send codec and this client's encoder
// switches (video-experience adjustment and strategy, crop, denoising,
// content analysis, on-screen text, simulator, forced key-frame period,
// PSNR, dumps). Results: 0 or -1, the error code in ViEBase::LastError()
// (12100 invalid argument, 12104 no such channel, 12106 a receive channel
// made by ViEBase::CreateReceiveChannel, which has no encoder of its own;
// the receive-side operations serve such channels too).
#ifndef WEBRTC_VIDEO_ENGINE_INCLUDE_VIE_CODEC_H_
#define WEBRTC_VIDEO_ENGINE_INCLUDE_VIE_CODEC_H_

#include <cstdint>

#include "webrtc/common_types.h"
#include "webrtc/video_engine/include/video_engine.h"

namespace webrtc {

// What a channel's encoder hub reports: the outgoing rates, each experience
// decision of the video-experience controller, and every encoded picture
// (from the first key frame on; the hub asks for one when an observer comes
// before it). Called on the encoding thread ("ViECaptureThread"), the
// process thread (OnSendRates) or the thread that delivers network reports,
// without the hub's locks held. Any call of the engine's interfaces may come
// from inside these calls, save those vie_base.h names as waiting for an
// encode where it does not allow them; ViEBase::DeleteChannel of this very
// channel too (it returns 0; the channel outlives the call).
class ViEEncoderObserver {
 public:
  virtual void OnSendRates(int channel, uint32_t frame_rate, uint32_t bitrate) = 0;
  virtual void SuspendChange(int channel, bool suspended) {}  // never called by the hub
  virtual void OnExperienceIndex(int channel, int index, uint32_t target_bps, uint32_t width, uint32_t height,
                                 uint32_t frame_rate) = 0;
  // `motion_level` 0, 1 or 2; times in ms.
  virtual void OnEncodedFrame(const uint8_t* data, uint32_t length, bool key_frame, uint8_t motion_level,
                              int64_t capture_time_ms, int64_t now_ms) = 0;

 protected:
  virtual ~ViEEncoderObserver() = default;
};

// What a channel's receive side reports to the application: the codec and
// size of the decoded stream when it changes, the received rates about once
// a second, and (when switched on) each key-frame request it sends. Called
// on the decode, network and process threads with no lock of the receiver
// held; IncomingCodecChanged and RequestNewKeyFrame come from inside the
// receiver's coding module, which holds its receive lock meanwhile. An
// observer may deregister itself, or register and deregister another, from
// inside a call: once DeregisterDecoderObserver returns the observer is not
// being called and will not be (a call on another thread is waited for,
// unless waiting would close a cycle of waits: that thread is itself
// waiting, directly or through other deregistrations, for this one). Do not
// deregister while holding a lock the observer takes in its calls. From
// inside these calls ViEBase::DeleteChannel of this very channel returns 0
// (the channel outlives the call), StopReceive ends the decode
// thread after the call, and StartReceive (12004) and SetReceiveCodec
// (12108) are refused on the decode thread.
class ViEDecoderObserver {
 public:
  virtual void IncomingCodecChanged(const int video_channel, const VideoCodec& video_codec) = 0;
  virtual void IncomingRate(const int video_channel, const unsigned int framerate,
                            const unsigned int bitrate) = 0;
  virtual void RequestNewKeyFrame(const int video_channel) = 0;

 protected:
  virtual ~ViEDecoderObserver() = default;
};

class ViECodec {
 public:
  static constexpr int kConfigParameterSize = 128;

  static ViECodec* GetInterface(VideoEngine* video_engine);
  virtual int Release() = 0;

  virtual int NumberOfCodecs() const = 0;
  virtual int GetCodec(const unsigned char list_number, VideoCodec& video_codec) const = 0;
  virtual int GetCodec(VideoCodecType type, VideoCodec& video_codec) const = 0;
  // Refuses a record that fails the codec check (12101), and, with 12108
  // (kViECodecInUse) and nothing changed, a call on a thread inside the
  // channel's running encode or send: its encoder observer's OnEncodedFrame,
  // its effect filter, one of its transports' SendPacket or SendRTCPPacket
  // (the encoder would be replaced under the running encode). From other
  // threads it waits for the encode in progress.
  virtual int SetSendCodec(const int video_channel, const VideoCodec& video_codec) = 0;
  virtual int EnableDenoising(const int video_channel, VideoCodecDenoiseType denoise_type) = 0;
  virtual int EnableCrop(const int video_channel, int crop_mode) = 0;
  virtual int GetSendCodec(const int video_channel, VideoCodec& video_codec) const = 0;
  // The codec the channel decodes with; refuses a record that fails the
  // check (12101), and, with 12108 (kViECodecInUse), a call from inside the
  // channel's running decode (IncomingCodecChanged on its decode thread):
  // the running decoder stays.
  virtual int SetReceiveCodec(const int video_channel, const VideoCodec& video_codec) = 0;
  // The codec of the channel's current decoder (one exists once a frame was decoded).
  virtual int GetReceiveCodec(const int video_channel, VideoCodec& video_codec) const = 0;
  // The send encoder's configuration bytes (at most kConfigParameterSize)
  // and their count, or -1 (12107 when the encoder has none: OpenH264).
  virtual int GetCodecConfigParameters(const int video_channel, unsigned char config_parameters[],
                                       unsigned char& config_parameters_size) const = 0;
  // Pictures of another size are rescaled to the send size (true) or kept.
  virtual int SetImageScaleStatus(const int video_channel, const bool enable) = 0;
  virtual int GetSendCodecStastistics(const int video_channel, unsigned int& key_frames,
                                      unsigned int& delta_frames) const = 0;
  // Frames that completed in the channel's jitter buffer, by type.
  virtual int GetReceiveCodecStastistics(const int video_channel, unsigned int& key_frames,
                                         unsigned int& delta_frames) const = 0;
  // The receive side's delay in ms (jitter buffer depth and render delay);
  // 12100 for a null `delay_ms`.
  virtual int GetReceiveSideDelay(const int video_channel, int* delay_ms) const = 0;
  virtual int GetCodecTargetBitrate(const int video_channel, unsigned int* bitrate) const = 0;
  // Received packets the channel's jitter buffer refused or dropped unused, or -1.
  virtual int GetDiscardedPackets(const int video_channel) const = 0;
  // Key-frame requests the receive side sends are also told to the decoder
  // observer's RequestNewKeyFrame; switching it on without an observer fails
  // (12107).
  virtual int SetKeyFrameRequestCallbackStatus(const int video_channel, const bool enable) = 0;
  // The receive side asks for a key frame when a frame is lost before a
  // delta frame, or (`only_key_frames`) when a key frame is lost.
  virtual int SetSignalKeyPacketLossStatus(const int video_channel, const bool enable,
                                           const bool only_key_frames = false) = 0;
  // One encoder observer per channel. Once DeregisterEncoderObserver returns
  // the observer is not being called and will not be (a report in progress
  // on another thread is waited for, unless waiting would close a cycle of
  // waits: that thread is itself waiting, directly or through other
  // deregistrations, for this one), so it may be deleted; an observer may
  // deregister from inside its own report. Do not deregister while holding
  // a lock the observer takes in a report.
  virtual int RegisterEncoderObserver(const int video_channel, ViEEncoderObserver& observer) = 0;
  virtual int DeregisterEncoderObserver(const int video_channel) = 0;
  // One observer per channel: 12102 when one is registered, 12103 when
  // deregistering none.
  virtual int RegisterDecoderObserver(const int video_channel, ViEDecoderObserver& observer) = 0;
  virtual int DeregisterDecoderObserver(const int video_channel) = 0;
  virtual int SendKeyFrame(const int video_channel) = 0;
  // Whether decoding starts only with a key frame (true, the default) or
  // also decodes complete delta frames that come before it.
  virtual int WaitForFirstKeyFrame(const int video_channel, const bool wait) = 0;
  virtual void SetRemoteVideoSurface(const int video_channel, void* surface, void* vm) = 0;
  virtual void UpdatePackageName(const int video_channel, const char* name) = 0;
  // SetAllowAdjustVideoExperience, SetAllowContentAnalysis, setEnableOsd,
  // setOsdChlTxt, EnablePSNRCalc, EnableDumpYUV and EnableDumpBitstream check
  // only for an encoder of the channel's own: a missing channel fails as a
  // receive channel does, with 12106.
  virtual int SetAllowAdjustVideoExperience(const int video_channel, bool allow, bool second) = 0;
  virtual int SetAllowContentAnalysis(const int video_channel, bool temporal, bool spatial) = 0;
  virtual void InitSupportHWCodec(const char* text) = 0;
  virtual bool CanSupportHWCodec(bool encoder) = 0;
  virtual bool CanSupportHWCodecMultiInstance(bool encoder) = 0;
  virtual int setEnableOsd(const int video_channel, bool enable) = 0;
  virtual int setOsdChlTxt(const int video_channel, const char* text) = 0;
  virtual int SetNetworkConditionSimulator(const int video_channel, bool on) = 0;
  virtual int SetPeriodForceKeyFrame(const int video_channel, int period) = 0;
  virtual int SetVideoAdjustStrategy(const int video_channel, int strategy) = 0;
  virtual int SetFrameForDecodingCallback(const int video_channel, FrameForDecodingCallback callback) = 0;
  virtual int EnablePSNRCalc(const int video_channel, bool on) = 0;
  virtual int EnableDumpYUV(const int video_channel, bool on, const char* file_name) = 0;
  virtual int EnableDumpBitstream(const int video_channel, bool on, const char* file_name) = 0;
  // The channel's decoding frame rate, as measured about once a second.
  virtual int GetDecodingFps(const int video_channel) = 0;

  // The engine's codec check (payload name by type, payload type 1..127,
  // size at most 4096 x 3072, start and minimum rate at least 16 kbit/s).
  static bool CodecValid(const VideoCodec& video_codec);

 protected:
  virtual ~ViECodec() = default;
};

}  // namespace webrtc

#endif  // WEBRTC_VIDEO_ENGINE_INCLUDE_VIE_CODEC_H_
