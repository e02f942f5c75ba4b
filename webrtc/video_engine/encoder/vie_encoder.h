// The encoder hub (ViEEncoder): the send side of one video channel. It owns
// the channel's coding module, pre-processing module, default RTP/RTCP
// module, pacer, bitrate controller, network adaptation and simulator. Frames
// arrive from the capturer's frame provider on "ViECaptureThread"; the hub
// drops, time-stamps (90 kHz), pre-processes and encodes them, and the coding
// module hands each picture back through SendData, which packetises it on the
// same thread. RTCP arrives on the UDP receive thread: key-frame requests go
// to the coding module, bitrate reports through network adaptation.
//
// Locks: the data lock (pause state, drop flags, SSRC maps, protection and
// content-analysis switches; not held over the RTP send, whose transports
// are the application's) and the callback lock (observer,
// effect filter, key-frame gate, the start of a call of either) are never
// held together and never while calling the coding module, the observer or
// the effect filter; the coding module calls SendData, SendStatistics and
// SetVideoQMSettings with its own lock held, so the order is always coding
// module, then hub. The adaptation lock serialises network reports (RTCP
// thread and simulator) and is held only for the decision.
//
// Observer and effect filter: RegisterCodecObserver(nullptr) and
// RegisterEffectFilter(nullptr) wait for the calls of the old one that other
// threads are making, so once they return none is running or to come and it
// may be deleted. A call from inside the observer's (or filter's) own call
// does not wait for that call, nor for a call on another thread whose wait
// would close a cycle of waits: that thread is itself waiting, directly or
// through other deregistrations, of this hub or of any other engine object,
// for this one (ViEObserverCalls). Two threads each deregistering what the
// other is inside a call of both return, and the calls they are in are the
// only ones left; they end as those threads return from them. A chain of
// waits without a cycle is waited for to its end. Deregister without
// holding a lock that the observer or filter takes in its calls.
//
// Ownership: created and deleted by the channel manager; `module_thread`,
// `transport`, `clock` and registered observers must outlive it.
#ifndef WEBRTC_VIDEO_ENGINE_ENCODER_VIE_ENCODER_H_
#define WEBRTC_VIDEO_ENGINE_ENCODER_VIE_ENCODER_H_

#include <atomic>
#include <map>
#include <memory>
#include <vector>

#include "webrtc/modules/bitrate_controller/bitrate_controller.h"
#include "webrtc/modules/pacing/paced_sender.h"
#include "webrtc/modules/rtp_rtcp/rtp_rtcp_impl.h"
#include "webrtc/modules/utility/process_thread.h"
#include "webrtc/modules/video_coding/packetization_callback.h"
#include "webrtc/modules/video_coding/vcm/video_coding.h"
#include "webrtc/modules/video_processing/video_processing.h"
#include "webrtc/system_wrappers/critical_section_wrapper.h"
#include "webrtc/video_engine/encoder/vie_file_recorder.h"
#include "webrtc/video_engine/encoder/vie_net_simulator.h"
#include "webrtc/video_engine/encoder/vie_network_adaptation.h"
#include "webrtc/video_engine/include/vie_capture.h"
#include "webrtc/video_engine/include/vie_codec.h"
#include "webrtc/video_engine/vie_capturer.h"
#include "webrtc/video_engine/vie_frame_provider_base.h"
#include "webrtc/video_engine/vie_keep_alive.h"
#include "webrtc/video_engine/vie_observer_calls.h"

namespace webrtc {

class ViEEncoder;

// The bitrate controller's reports, handed to the hub (`owner` outlives it).
class ViEBitrateObserver : public BitrateObserver {
 public:
  explicit ViEBitrateObserver(ViEEncoder* owner) : owner_(owner) {}
  void OnNetworkChanged(uint32_t bitrate_bps, uint8_t fraction_lost, uint32_t rtt_ms) override;

 private:
  ViEEncoder* const owner_;
};

// The pacer's turns, handed to the hub, which sends through its RTP module
// (`owner` outlives it).
class ViEPacedSenderCallback : public PacedSender::Callback {
 public:
  explicit ViEPacedSenderCallback(ViEEncoder* owner) : owner_(owner) {}
  bool TimeToSendPacket(uint32_t ssrc, uint16_t sequence_number, int64_t capture_time_ms) override;

 private:
  ViEEncoder* const owner_;
};

class ViEEncoder : public RtcpIntraFrameObserver,
                   public VCMPacketizationCallback,
                   public VCMProtectionCallback,
                   public VCMSendStatisticsCallback,
                   public VCMQMSettingsCallback,
                   public ViEEncodingFrameCallback,
                   public ViENetSimulatorSink {
 public:
  // `transport` receives every RTP/RTCP packet of the channel. `clock` null:
  // the real-time clock (the coding module then uses it too). RTCP APP
  // packets go to `rtcp_feedback` when given (it must outlive the hub).
  // `keep_alive`: the owning channel's; the capture, process and simulator
  // threads call in inside its scopes (see vie_keep_alive.h). Null: the hub
  // stands alone.
  ViEEncoder(int32_t engine_id, int32_t channel_id, uint32_t number_of_cores, ProcessThread& module_thread,
             Transport* transport, Clock* clock = nullptr, RtcpFeedback* rtcp_feedback = nullptr,
             ViEKeepAlive* keep_alive = nullptr);
  ~ViEEncoder() override;

  bool Init();
  int32_t Owner() const { return channel_id_; }
  // The RTP module's round-trip time towards its remote SSRC.
  VCMRttSource* RttSourceOfRtpModule();

  // Send codec and switches. SetEncoder gives kRefusedInsideEncode, with
  // nothing changed, on a thread inside this hub's frame path (DeliverFrame:
  // the effect filter, an encoded-frame report, a transport's send), whose
  // encoder it would replace under the running encode.
  static constexpr int32_t kRefusedInsideEncode = -2;
  int32_t SetEncoder(const VideoCodec& video_codec) override;
  // Whether this thread is inside this hub's DeliverFrame.
  bool InsideFramePath() const;
  int32_t GetEncoder(VideoCodec* video_codec);
  int32_t EnableCrop(int mode);
  int32_t EnableDenoising(VideoCodecDenoiseType type);
  int32_t SetAllowAdjustVideoExperience(bool allow, bool second);
  int32_t SetAllowContentAnalysis(bool temporal, bool spatial);
  int32_t setEnableOsd(bool enable);
  int32_t setOsdChlTxt(const char* text);
  int32_t SetVideoAdjustStrategy(int strategy);
  int32_t SetPeriodForceKeyFrame(int period);
  int32_t EnablePSNRCalc(bool on);
  int32_t EnableDumpYUV(bool on, const char* path);
  int32_t EnableDumpBitstream(bool on, const char* path);
  int32_t SetSendVideoWithStartCode(bool enable);
  int SetNetworkConditionSimulator(bool on);
  int32_t SetRemoteVideoSurface(void* surface, void* vm);
  int32_t UpdatePackageName(const char* name);

  void Pause();
  void Restart();
  void SetNetworkTransmissionState(bool is_transmitting);
  // Target delay above 0: frames wait for the pacer (dropped while its queue
  // holds 200 ms or twice the delay), frame dropper and decimation off.
  void SetSenderBufferingMode(int target_delay_ms);
  // Another channel drops delta frames after a key frame: the frame after
  // each key frame of ours is dropped too. -1 when disabling below zero.
  int32_t DropDeltaAfterKey(bool enable);
  int32_t SendKeyFrame();
  int32_t UpdateProtectionMethod(bool nack, bool fec);
  // An encoder of the caller's for `pl_type` (it must outlive its use).
  int32_t RegisterExternalEncoder(VideoEncoder* encoder, uint8_t pl_type, bool internal_source = false) override;
  int32_t DeRegisterExternalEncoder(uint8_t pl_type) override;
  // The codec list of the coding module.
  static int32_t NumberOfCodecs();
  static int32_t GetCodec(uint8_t list_index, VideoCodec* video_codec);
  // The encoder's configuration bytes (their count), or -1.
  int32_t GetCodecConfigParameters(uint8_t* config_parameters, int32_t size);
  // Frames of another size are rescaled to the send size (true) or kept.
  int32_t ScaleInputImage(bool enable);
  int32_t SendCodecStatistics(uint32_t* num_key_frames, uint32_t* num_delta_frames);
  // The bitrate controller's estimate; -1 before a send codec set its limits.
  int32_t EstimatedSendBandwidth(uint32_t* available_bandwidth) const;
  // The frames handed to the encoder, as raw I420, to a file (the coding
  // module's debug recording).
  int32_t StartDebugRecording(const char* file_name_utf8);
  int32_t StopDebugRecording();
  ViEFileRecorder& GetOutgoingFileRecorder() { return file_recorder_; }
  // One observer at a time (-1 while another is registered); null removes it
  // (see above: waits for its calls on other threads) and clears the
  // key-frame gate of the encoded-frame reports.
  int32_t RegisterCodecObserver(ViEEncoderObserver* observer);
  // The same rules for the effect filter.
  int32_t RegisterEffectFilter(ViEEffectFilter* effect_filter);
  int32_t CodecTargetBitrate(uint32_t* bitrate) const;
  ModuleRtpRtcpImpl& SendRtpRtcpModule() { return *default_rtp_rtcp_; }
  PacedSender& GetPacedSender() { return *paced_sender_; }
  // Pacer callback: a queued packet's turn.
  bool TimeToSendPacket(uint32_t ssrc, uint16_t sequence_number, int64_t capture_time_ms);
  ViENetworkAdaptation& AdaptationForTesting() { return adaptation_; }
  ViENetSimulator& SimulatorForTesting() { return simulator_; }

  // RTCP feedback (UDP receive thread).
  void OnReceivedIntraFrameRequest(uint32_t ssrc) override;
  // Slice loss and reference picture: kept for the next VP8 frame.
  void OnReceivedSLI(uint32_t ssrc, uint8_t picture_id) override;
  void OnReceivedRPSI(uint32_t ssrc, uint64_t picture_id) override;
  // Moves the key-frame request time and the stream index of `old_ssrc`.
  void OnLocalSsrcChanged(uint32_t old_ssrc, uint32_t new_ssrc) override;
  // The send SSRCs and their stream indexes (the RTP module's own SSRC is
  // set on the module). Forgets earlier key-frame request times. False for
  // an empty list.
  bool SetSsrcs(const std::vector<uint32_t>& ssrcs);
  // The bitrate controller's report (bit/s, fraction-lost byte, ms).
  void OnNetworkChanged(uint32_t bitrate_bps, uint8_t fraction_lost, uint32_t rtt_ms) override;

  // ViEFrameCallback ("ViECaptureThread").
  void DeliverFrame(int id, IRawVideoFrame* video_frame, int num_csrcs = 0, const uint32_t* csrcs = nullptr) override;
  void DelayChanged(int id, int frame_delay) override {}
  int GetCurrentEncodingFrameRate() override;
  int GetPreferedFrameSettings(int* width, int* height, int* frame_rate) override;
  void ProviderDestroyed(int id) override {}
  bool OnNegotiateColorFormatWithEncoder(int id, RawVideoType offered, RawVideoType& preferred,
                                         bool& answered) override;

  // Coding module callbacks (its lock held).
  int32_t SendData(FrameType frame_type, uint8_t payload_type, uint32_t timestamp, int64_t capture_time_ms,
                   const uint8_t* payload_data, uint32_t payload_size, const RTPFragmentationHeader* fragmentation,
                   const RTPVideoHeader* rtp_video_header) override;
  int ProtectionRequest(const FecProtectionParams* delta_params, const FecProtectionParams* key_params,
                        uint32_t* sent_video_rate_bps, uint32_t* sent_nack_rate_bps,
                        uint32_t* sent_fec_rate_bps) override;
  int32_t SendStatistics(uint32_t bit_rate, uint32_t frame_rate) override;
  int32_t SetVideoQMSettings(uint32_t frame_rate, uint32_t width, uint32_t height) override;

  // Grade of `target_bps` at the given size and frame rate against the
  // experience tables: 1..3 at 5 fps or less, 4..9 above.
  int ProcessVideoExperienceIndex(uint32_t target_bps, uint32_t width, uint32_t height, uint32_t frame_rate) const;
  // 0, 1 or 2 from the pre-processor's motion magnitude.
  static uint8_t MotionLevel(const VideoContentMetrics* metrics);

 private:
  class RttSource;

  const int32_t engine_id_;
  const int32_t channel_id_;
  const uint32_t number_of_cores_;
  ProcessThread& module_process_thread_;
  Clock* const clock_;
  ViEKeepAlive own_keep_alive_;
  ViEKeepAlive& keep_alive_;
  VideoCodingModule* vcm_;
  VideoProcessingModule* vpm_;
  std::unique_ptr<VideoEncoder> vp8_encoder_;
  std::unique_ptr<CriticalSectionWrapper> callback_cs_;
  std::unique_ptr<CriticalSectionWrapper> data_cs_;
  std::unique_ptr<CriticalSectionWrapper> adaptation_cs_;
  std::unique_ptr<CriticalSectionWrapper> simulator_cs_;
  std::unique_ptr<ViEPacedSenderCallback> pacing_callback_;
  std::unique_ptr<PacedSender> paced_sender_;
  BitrateController bitrate_controller_;
  std::unique_ptr<ViEBitrateObserver> bitrate_observer_;
  std::unique_ptr<ModuleRtpRtcpImpl> default_rtp_rtcp_;
  std::unique_ptr<RttSource> rtt_source_;
  // What "ProcessThread" calls: the coding module, the RTP module and the
  // pacer, each inside a scope of the keep-alive.
  std::unique_ptr<ViEHeldModule> held_vcm_;
  std::unique_ptr<ViEHeldModule> held_rtp_rtcp_;
  std::unique_ptr<ViEHeldModule> held_pacer_;
  // The encoded picture as the packetiser may overwrite it (encoding thread).
  std::vector<uint8_t> send_buffer_;
  ViEFileRecorder file_recorder_;

  // Under data_cs_.
  int target_delay_ms_ = 0;
  bool network_is_transmitting_ = true;
  bool encoder_paused_ = false;
  bool encoder_paused_and_dropped_frame_ = false;
  std::map<uint32_t, int64_t> time_last_intra_request_ms_;
  std::map<uint32_t, int> ssrc_streams_;
  int32_t channels_dropping_delta_frames_ = 0;
  bool drop_next_frame_ = false;
  // The protection and content-analysis switches as last set (the modules
  // are told outside the lock).
  bool fec_enabled_ = false;
  bool nack_enabled_ = false;
  bool content_analysis_[2] = {false, false};

  // Under callback_cs_; a call of the observer or the effect filter begins
  // in its call list under it too, and ends without it.
  ViEEncoderObserver* codec_observer_ = nullptr;
  ViEEffectFilter* effect_filter_ = nullptr;
  bool key_frame_seen_ = false;
  bool key_frame_requested_ = false;
  ViEObserverCalls observer_calls_;
  ViEObserverCalls filter_calls_;

  // Adaptation (under adaptation_cs_); the target is mirrored for readers
  // inside the coding module's callbacks.
  ViENetworkAdaptation adaptation_;
  std::atomic<uint32_t> send_target_mirror_{0};
  ViENetSimulator simulator_;

  std::atomic<uint32_t> configured_width_{0};
  std::atomic<uint32_t> configured_height_{0};
  std::atomic<uint32_t> configured_max_frame_rate_{0};
  std::atomic<uint16_t> current_width_{0};
  std::atomic<uint16_t> current_height_{0};

  // Slice-loss and reference-picture state for the next VP8 frame (data lock).
  bool has_received_sli_ = false;
  uint8_t picture_id_sli_ = 0;
  bool has_received_rpsi_ = false;
  uint64_t picture_id_rpsi_ = 0;
};

}  // namespace webrtc

#endif  // WEBRTC_VIDEO_ENGINE_ENCODER_VIE_ENCODER_H_
