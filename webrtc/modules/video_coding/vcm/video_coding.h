// VideoCodingModule: the media engine's video coding module with this
// client's additions (CPU-load frame-rate cut, forced key-frame period,
// key-frame request throttle, colour-format negotiation, switches of the
// video-experience controller, encoder debug options, decoding-state watch)
// and its receive side (jitter buffer with this client's NACK rules,
// decoding, dual decoding, an outside frame source).
//
// One instance belongs to each video channel's encoder hub, which creates it
// with Create() and deletes it with Destroy(); a channel's receiver owns
// another for receiving. Threads: the configuring caller, the capture thread
// (AddVideoFrame, OnNegotiateColorFormatWithEncoder,
// GetCurrentEncodingFrameRate), the process thread (Process), the RTCP
// thread (SetChannelParameters, OnReceiveNackPacketRetired), the network
// thread (IncomingPacket) and the decode thread (Decode, DecodeDualFrame). Registered
// callbacks, encoders and modules must outlive the module.
#ifndef WEBRTC_MODULES_VIDEO_CODING_VCM_VIDEO_CODING_H_
#define WEBRTC_MODULES_VIDEO_CODING_VCM_VIDEO_CODING_H_

#include <cstddef>
#include <cstdint>

#include "webrtc/common_types.h"
#include "webrtc/modules/interface/module.h"
#include "webrtc/modules/video_coding/main/video_coding_defines.h"
#include "webrtc/modules/interface/video_content_metrics.h"

namespace webrtc {

class Clock;
class IRawVideoFrame;
class VCMPacketizationCallback;
struct VCMPacket;
class VideoEncoder;
class VideoDecoder;
class VideoSizeChangeCallback;
struct CodecSpecificInfo;

enum VCMVideoProtection {
  kProtectionNone,
  kProtectionNack,          // both sides
  kProtectionNackSender,    // retransmissions only
  kProtectionNackReceiver,  // receive side
  kProtectionDualDecoder,   // receive side
  kProtectionFEC,
  kProtectionNackFEC,  // hybrid NACK and FEC, what the channel uses
  kProtectionKeyOnLoss,
  kProtectionKeyOnKeyLoss,
  kProtectionPeriodicKeyFrames
};

// How the receive side recovers from losses: with NACK (kHardNack) or by
// key frames only (kNone). Other modes of the engine are not offered.
enum VCMReceiverRobustness { kRobustnessNone, kRobustnessHardNack, kRobustnessSoftNack, kRobustnessDualDecoder,
                             kRobustnessReferenceSelection };
// kNoErrors: decoding starts with a key frame; kWithErrors: complete delta
// frames that come before it are decoded too.
enum VCMDecodeErrorMode { kNoErrors, kWithErrors };

// What the sender was told to do about retransmissions, kept as set.
enum VCMSenderNackMode : int { kNackNone, kNackAll, kNackSelective };
struct VCMSenderModes {
  VCMSenderNackMode nack_mode = kNackNone;
  bool reference_selection = false;
  bool fec = false;
  int key_frame_period_ms = 0;  // 0: no periodic key frames
};

// One whole coded picture to decode at once (DecodeFromStorage), outside the
// jitter buffer: a capture device's own coded picture, decoded locally.
struct EncodedVideoData {
  uint8_t payloadType = 0;
  uint32_t timeStamp = 0;  // 90 kHz
  int64_t renderTimeMs = 0;
  uint32_t encodedWidth = 0;  // 0: the receive codec's size
  uint32_t encodedHeight = 0;
  FrameType frameType = kVideoFrameDelta;
  const uint8_t* payloadData = nullptr;  // not owned
  size_t payloadSize = 0;
};

// Receives each frame of the received stream as it goes to the decoder: its
// bytes are valid for the call only. Called on the decode thread under the
// module's receive lock.
class VCMFrameStorageCallback {
 public:
  virtual int32_t StoreReceivedFrame(const EncodedVideoData& frame) = 0;

 protected:
  virtual ~VCMFrameStorageCallback() = default;
};

class VideoCodingModule : public Module {
 public:
  // With the real-time clock and the machine's CPU-load sampler.
  static VideoCodingModule* Create(int32_t id);
  static void Destroy(VideoCodingModule* module);

  // InitializeSender, RegisterSendCodec and the removal of an external
  // encoder give -9 (VCM_CODER_IN_USE) on a thread inside this module's
  // encode (an encoded-picture or transport callback): the running encoder
  // stays. After a failed RegisterSendCodec there is no encoder (the calls
  // that need one give -7) unless the codec was refused before the old one
  // was let go.
  virtual int32_t InitializeSender() = 0;
  virtual int32_t RegisterSendCodec(const VideoCodec* codec, uint32_t number_of_cores,
                                    uint32_t max_payload_size) = 0;
  virtual int32_t SendCodec(VideoCodec* codec) const = 0;
  virtual VideoCodecType SendCodec() const = 0;
  virtual int32_t RegisterExternalEncoder(VideoEncoder* encoder, uint8_t payload_type,
                                          bool internal_source) = 0;
  // The encoder's configuration bytes; -7 without an encoder.
  virtual int32_t CodecConfigParameters(uint8_t* buffer, int32_t size) = 0;
  // The encoder's current bit rate (bps) and frame rate; -7 without an encoder.
  virtual int Bitrate(unsigned int* bitrate) const = 0;
  virtual int FrameRate(unsigned int* framerate) const = 0;
  // Network update: `target_bitrate_bps` comes back as the video rate media
  // optimisation settled on (after protection and the experience controller).
  virtual int32_t SetChannelParameters(uint32_t& target_bitrate_bps, uint8_t loss_rate,
                                       uint32_t rtt_ms) = 0;
  // The receive side's round-trip time (ms), used for the NACK timing and
  // the key-frame request throttle while the RTP module measures none; 0
  // forgets it.
  virtual int32_t SetReceiveChannelParameters(uint32_t rtt_ms) = 0;
  virtual int32_t RegisterTransportCallback(VCMPacketizationCallback* transport) = 0;
  virtual int32_t RegisterSendStatisticsCallback(VCMSendStatisticsCallback* callback) = 0;
  virtual int32_t RegisterVideoQMCallback(VCMQMSettingsCallback* callback) = 0;
  virtual int32_t RegisterProtectionCallback(VCMProtectionCallback* callback) = 0;
  virtual int32_t SetVideoProtection(VCMVideoProtection protection, bool enable) = 0;
  virtual int32_t AddVideoFrame(const IRawVideoFrame& frame,
                                const VideoContentMetrics* content_metrics = nullptr,
                                const CodecSpecificInfo* codec_specific_info = nullptr) = 0;
  virtual bool OnNegotiateColorFormatWithEncoder(RawVideoType raw_type, RawVideoType& preferred_type,
                                                 bool& answered) = 0;
  virtual int32_t IntraFrameRequest(int stream_index) = 0;
  virtual int32_t EnableFrameDropper(bool enable) = 0;
  virtual int32_t SentFrameCount(VCMFrameCount& frame_count) const = 0;
  virtual int32_t RegisterDecodingStateCallback(VCMDecodingStateCallback* callback) = 0;
  virtual int32_t RegisterFrameTypeCallback(VCMFrameTypeCallback* callback) = 0;
  // Every frame of the received stream as it goes to the decoder; null
  // removes it.
  virtual int32_t RegisterFrameStorageCallback(VCMFrameStorageCallback* callback) = 0;
  virtual int32_t StartDebugRecording(const char* file_name_utf8) = 0;
  virtual int32_t StopDebugRecording() = 0;
  virtual int32_t SetRemoteVideoSurface(int video_channel, void* surface, void* vm) = 0;
  virtual int32_t UpdatePackageName(int video_channel, const char* name) = 0;
  virtual int32_t SetAllowAdjustVideoExperience(bool temporal, bool spatial) = 0;
  virtual int32_t SetAllowContentAnalysis(bool a, bool b) = 0;
  virtual int GetCurrentEncodingFrameRate() = 0;
  virtual int32_t SetPeriodForceKeyFrame(int period) = 0;
  virtual int32_t SetVideoAdjustStrategy(int strategy) = 0;
  virtual int32_t EnablePSNRCalc(bool on) = 0;
  virtual int32_t EnableDumpYUV(bool on, const char* path) = 0;
  virtual int32_t EnableDumpBitstream(bool on, const char* path) = 0;
  virtual int32_t OnReceiveNackPacketRetired(uint32_t ssrc, uint16_t seq) = 0;
  virtual int32_t SetFrameForDecodingCallback(FrameForDecodingCallback callback) = 0;
  virtual int32_t SetRtpRtcpModule(VCMRttSource* module) = 0;

  // Receive side (a receiving channel's module): codec, decoded-picture and
  // NACK callbacks, packets from the network thread, Decode on the channel's
  // decode thread. InitializeReceiver also re-opens a stopped receiver.
  // InitializeReceiver, RegisterReceiveCodec, RegisterExternalDecoder and
  // ResetDecoder give -9 (VCM_CODER_IN_USE) on a thread inside this module's
  // decode (a decoded-picture callback): the running decoder stays.
  virtual int32_t InitializeReceiver() = 0;
  virtual int32_t RegisterReceiveCodec(const VideoCodec* codec, int32_t number_of_cores,
                                       bool require_render_timing = true) = 0;
  virtual int32_t RegisterReceiveCallback(VCMReceiveCallback* callback) = 0;
  virtual int32_t RegisterPacketRequestCallback(VCMPacketRequestCallback* callback) = 0;
  // Received bit rate and frame rate, every second from Process.
  virtual int32_t RegisterReceiveStatisticsCallback(VCMReceiveStatisticsCallback* callback) = 0;
  // The jitter buffer's depth, every second from Process.
  virtual int32_t RegisterRenderBufferSizeCallback(VCMRenderBufferSizeCallback* callback) = 0;
  // The size of the decoded pictures, at the first one and at every change,
  // on the decode thread under the receive lock; null removes it.
  virtual int32_t RegisterVideoSizeChangeCallback(VideoSizeChangeCallback* callback) = 0;
  // Dual decoding (kProtectionDualDecoder or kRobustnessDualDecoder): the
  // main receiver decodes on past a loss without waiting for it, while the
  // dual receiver asks for the lost packets and a second decoder (a copy of
  // the main one, or a fresh one fed the frames since the last key frame)
  // decodes the repaired frames here, up to the main receiver's last frame,
  // then takes the main decoder's place. Waits up to `max_wait_ms` for a
  // frame; 0 when there was nothing to do or a frame was decoded, -1 when
  // the dual decoder failed (the recovery is given up).
  virtual int32_t DecodeDualFrame(uint16_t max_wait_ms = 0) = 0;
  // The receive side's delay in ms: the jitter buffer's depth (at least the
  // minimum playout delay) plus the render delay (10 ms by default).
  virtual int32_t SetMinimumPlayoutDelay(uint32_t min_playout_delay_ms) = 0;
  virtual int32_t SetRenderDelay(uint32_t time_ms) = 0;
  virtual int32_t Delay() const = 0;
  // The sender's retransmission, reference-selection, FEC and periodic
  // key-frame modes: kept as set (-4 for a bad value) and reported by
  // SenderModes; the RTP module and the encoder act on their own settings.
  virtual int32_t SetSenderNackMode(VCMSenderNackMode mode) = 0;
  virtual int32_t SetSenderReferenceSelection(bool enable) = 0;
  virtual int32_t SetSenderFEC(bool enable) = 0;
  virtual int32_t SetSenderKeyFramePeriod(int period_ms) = 0;
  virtual VCMSenderModes SenderModes() const = 0;
  // kRobustnessNone switches NACK off, kRobustnessHardNack on,
  // kRobustnessDualDecoder dual decoding (see DecodeDualFrame); the other
  // modes give -20 (not implemented). `error_mode` as VCMDecodeErrorMode.
  virtual int32_t SetReceiverRobustnessMode(VCMReceiverRobustness robustness, VCMDecodeErrorMode error_mode) = 0;
  // NACK-list limits: the size past which frames are dropped up to a key
  // frame (1..250, else -4) and the buffer depth in ms past which the
  // receiver skips to a key frame (0 or less: 1000).
  virtual int32_t SetNackSettings(size_t max_nack_list_size, int max_incomplete_time_ms) = 0;
  // A wanted receive delay, 0..10000 ms (else -4): the least delay Delay()
  // reports, as SetMinimumPlayoutDelay.
  virtual int32_t SetMinReceiverDelay(int desired_delay_ms) = 0;
  // A decoder of the caller's for `payload_type` (null removes it), used in
  // place of one the codec database would make.
  virtual int32_t RegisterExternalDecoder(VideoDecoder* decoder, uint8_t payload_type,
                                          bool internal_render_timing) = 0;
  // Drops the current decoder: the next frame makes a fresh one (0).
  virtual int32_t ResetDecoder() = 0;
  // The codec type of the current decoder (kVideoCodecUnknown while none).
  virtual VideoCodecType ReceiveCodec() const = 0;
  // Taken by value: the payload moves into the jitter buffer.
  virtual int32_t IncomingPacket(VCMPacket packet) = 0;
  // Decodes one frame, waiting up to `max_wait_ms` for it: 0 (also when none
  // came), -1 on a failed frame, -7 before InitializeReceiver, -8 without a
  // receive codec.
  virtual int32_t Decode(uint16_t max_wait_ms = 200) = 0;
  // Wakes a waiting Decode or DecodeDualFrame; later ones return at once
  // until InitializeReceiver.
  virtual void StopReceiver() = 0;
  // Decoded frames per second, as last measured (about once a second).
  virtual int DecodingFps() const = 0;
  // The codec of the current decoder; -7 when none has been made yet.
  virtual int32_t ReceiveCodec(VideoCodec* codec) const = 0;
  // Frames that completed in the jitter buffer, by type.
  virtual int32_t ReceivedFrameCount(VCMFrameCount& frame_count) const = 0;
  // Packets the jitter buffer refused or dropped unused.
  virtual uint32_t DiscardedPackets() const = 0;
  // Decodes `frame` at once on the calling thread with the decoder of its
  // payload type; the picture goes to the receive callback. -4 for an empty
  // frame, -8 without a receive codec of that type, -1 when decoding fails
  // (no key frame is asked for: the picture did not come from the network).
  virtual int32_t DecodeFromStorage(const EncodedVideoData& frame) = 0;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_CODING_VCM_VIDEO_CODING_H_
