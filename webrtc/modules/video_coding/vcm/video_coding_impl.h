// VideoCodingModuleImpl: the video coding module (see video_coding.h for the
// contract); the receive side lives in video_coding_receive.cpp.
//
// Locks: the send lock (recursive: a key-frame request re-enters it from
// inside an encode) guards the codec database, the encoder, media
// optimisation and the next frame types; the receive lock guards the
// decoding-state watch, the frame source, the receive codecs, the decoders
// (main and dual) and the frames kept for a fresh dual decoder (Decode and
// DecodeDualFrame hold it while decoding, never while they wait for a
// frame); each receiver has its own lock. The forced-key-frame counter is touched only on
// the capture thread.
#ifndef WEBRTC_MODULES_VIDEO_CODING_VCM_VIDEO_CODING_IMPL_H_
#define WEBRTC_MODULES_VIDEO_CODING_VCM_VIDEO_CODING_IMPL_H_

#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

#include "webrtc/modules/video_coding/codec_database.h"
#include "webrtc/modules/video_coding/generic_encoder.h"
#include "webrtc/modules/video_coding/vcm/decoding_state_watch.h"
#include "webrtc/modules/video_coding/main/media_optimization.h"
#include "webrtc/modules/video_coding/receiver/receiver.h"
#include "webrtc/modules/video_coding/vcm/vcm_process_timer.h"
#include "webrtc/modules/video_coding/vcm/video_coding.h"
#include "webrtc/system_wrappers/critical_section_wrapper.h"

namespace webrtc {

class CpuSampler;

class VideoCodingModuleImpl : public VideoCodingModule {
 public:
  static constexpr int64_t kCpuLoadPeriodMs = 2000;
  static constexpr int64_t kKeyRequestPeriodMs = 500;
  static constexpr int64_t kStatisticsPeriodMs = 1000;
  static constexpr int64_t kNackListPeriodMs = 20;
  static constexpr int64_t kDecodingStatePeriodMs = 100;
  static constexpr float kCpuOverloadFraction = 0.8f;
  static constexpr int kFrameForDecodingBufferSize = 1048576;
  static constexpr uint32_t kDefaultRenderDelayMs = 10;
  static constexpr int kMaxReceiverDelayMs = 10000;
  // Bounds of the frames kept since the last key frame for a fresh dual
  // decoder: past them a recovery waits for the next key frame.
  static constexpr size_t kMaxKeptFrames = 300;
  static constexpr size_t kMaxKeptBytes = 32 * 1024 * 1024;
  // When a decoded frame makes the module ask the sender for a key frame:
  // after a decode error (always), after a lost frame before a delta frame,
  // or after a lost key frame.
  enum KeyRequestMode { kKeyOnError, kKeyOnLoss, kKeyOnKeyLoss };

  // `clock` must outlive the module; a null `cpu_sampler` reads the machine's.
  VideoCodingModuleImpl(int32_t id, Clock* clock, std::unique_ptr<CpuSampler> cpu_sampler = nullptr);
  ~VideoCodingModuleImpl() override;

  // Module.
  int32_t ChangeUniqueId(const int32_t id) override;
  int32_t TimeUntilNextProcess() override;
  // The first non-zero status of the NACK-list job (the resend request's
  // answer) and the key-request job, else 0.
  int32_t Process() override;

  // VideoCodingModule.
  int32_t InitializeSender() override;
  int32_t RegisterSendCodec(const VideoCodec* codec, uint32_t number_of_cores,
                            uint32_t max_payload_size) override;
  int32_t SendCodec(VideoCodec* codec) const override;
  VideoCodecType SendCodec() const override;
  int32_t RegisterExternalEncoder(VideoEncoder* encoder, uint8_t payload_type,
                                  bool internal_source) override;
  int32_t CodecConfigParameters(uint8_t* buffer, int32_t size) override;
  int Bitrate(unsigned int* bitrate) const override;
  int FrameRate(unsigned int* framerate) const override;
  int32_t SetChannelParameters(uint32_t& target_bitrate_bps, uint8_t loss_rate,
                               uint32_t rtt_ms) override;
  int32_t SetReceiveChannelParameters(uint32_t rtt_ms) override;
  int32_t RegisterTransportCallback(VCMPacketizationCallback* transport) override;
  int32_t RegisterSendStatisticsCallback(VCMSendStatisticsCallback* callback) override;
  int32_t RegisterVideoQMCallback(VCMQMSettingsCallback* callback) override;
  int32_t RegisterProtectionCallback(VCMProtectionCallback* callback) override;
  int32_t SetVideoProtection(VCMVideoProtection protection, bool enable) override;
  int32_t AddVideoFrame(const IRawVideoFrame& frame, const VideoContentMetrics* content_metrics,
                        const CodecSpecificInfo* codec_specific_info) override;
  bool OnNegotiateColorFormatWithEncoder(RawVideoType raw_type, RawVideoType& preferred_type,
                                         bool& answered) override;
  int32_t IntraFrameRequest(int stream_index) override;
  int32_t EnableFrameDropper(bool enable) override;
  int32_t SentFrameCount(VCMFrameCount& frame_count) const override;
  int32_t RegisterDecodingStateCallback(VCMDecodingStateCallback* callback) override;
  int32_t RegisterFrameTypeCallback(VCMFrameTypeCallback* callback) override;
  int32_t RegisterFrameStorageCallback(VCMFrameStorageCallback* callback) override;
  int32_t StartDebugRecording(const char* file_name_utf8) override;
  int32_t StopDebugRecording() override;
  int32_t SetRemoteVideoSurface(int video_channel, void* surface, void* vm) override;
  int32_t UpdatePackageName(int video_channel, const char* name) override;
  int32_t SetAllowAdjustVideoExperience(bool temporal, bool spatial) override;
  int32_t SetAllowContentAnalysis(bool a, bool b) override;
  int GetCurrentEncodingFrameRate() override;
  int32_t SetPeriodForceKeyFrame(int period) override;
  int32_t SetVideoAdjustStrategy(int strategy) override;
  int32_t EnablePSNRCalc(bool on) override;
  int32_t EnableDumpYUV(bool on, const char* path) override;
  int32_t EnableDumpBitstream(bool on, const char* path) override;
  int32_t OnReceiveNackPacketRetired(uint32_t ssrc, uint16_t seq) override;
  int32_t SetFrameForDecodingCallback(FrameForDecodingCallback callback) override;
  int32_t SetRtpRtcpModule(VCMRttSource* module) override;
  int32_t InitializeReceiver() override;
  int32_t RegisterReceiveCodec(const VideoCodec* codec, int32_t number_of_cores,
                               bool require_render_timing) override;
  int32_t RegisterReceiveCallback(VCMReceiveCallback* callback) override;
  int32_t RegisterPacketRequestCallback(VCMPacketRequestCallback* callback) override;
  int32_t RegisterReceiveStatisticsCallback(VCMReceiveStatisticsCallback* callback) override;
  int32_t RegisterRenderBufferSizeCallback(VCMRenderBufferSizeCallback* callback) override;
  int32_t RegisterVideoSizeChangeCallback(VideoSizeChangeCallback* callback) override;
  int32_t DecodeDualFrame(uint16_t max_wait_ms) override;
  int32_t SetSenderNackMode(VCMSenderNackMode mode) override;
  int32_t SetSenderReferenceSelection(bool enable) override;
  int32_t SetSenderFEC(bool enable) override;
  int32_t SetSenderKeyFramePeriod(int period_ms) override;
  VCMSenderModes SenderModes() const override;
  int32_t SetMinimumPlayoutDelay(uint32_t min_playout_delay_ms) override;
  int32_t SetRenderDelay(uint32_t time_ms) override;
  int32_t Delay() const override;
  int32_t SetReceiverRobustnessMode(VCMReceiverRobustness robustness, VCMDecodeErrorMode error_mode) override;
  int32_t SetNackSettings(size_t max_nack_list_size, int max_incomplete_time_ms) override;
  int32_t SetMinReceiverDelay(int desired_delay_ms) override;
  int32_t RegisterExternalDecoder(VideoDecoder* decoder, uint8_t payload_type,
                                  bool internal_render_timing) override;
  int32_t ResetDecoder() override;
  VideoCodecType ReceiveCodec() const override;
  int32_t IncomingPacket(VCMPacket packet) override;
  int32_t Decode(uint16_t max_wait_ms) override;
  void StopReceiver() override;
  int DecodingFps() const override;
  int32_t ReceiveCodec(VideoCodec* codec) const override;
  int32_t ReceivedFrameCount(VCMFrameCount& frame_count) const override;
  uint32_t DiscardedPackets() const override;
  int32_t DecodeFromStorage(const EncodedVideoData& frame) override;

  // Asks the sender of the received stream for a key frame, at most once per
  // round-trip time (100 ms while it is unknown). 1 without a frame-type
  // callback; the callback's negative result on failure; else 0.
  int32_t RequestKeyFrame();
  // Marks a key frame as wanted; the 500 ms job then requests it.
  void SetKeyFramePendingForTesting() { key_frame_pending_ = true; }
  const media_optimization::VCMMediaOptimization& MediaOptForTesting() const { return media_opt_; }
  // The decoder path reports each decoded frame here.
  void OnFrameDecoded();

 private:
  // Hands decoded pictures on to the receive callback, and size changes to
  // theirs.
  class DecodedFrameAdapter : public DecodedImageCallback {
   public:
    explicit DecodedFrameAdapter(VideoCodingModuleImpl* vcm) : vcm_(vcm) {}
    int32_t Decoded(I420VideoFrame& decoded_image) override;

   private:
    VideoCodingModuleImpl* const vcm_;
  };
  // The dual decoder's pictures are not shown: it only rebuilds the state.
  class DiscardedPictures : public DecodedImageCallback {
   public:
    int32_t Decoded(I420VideoFrame&) override { return 0; }
  };
  // Frames decoded since the last key frame (the key frame first), from
  // which a fresh decoder rebuilds a decoder's state; `valid` is false while
  // the chain is broken or too long to keep.
  struct KeptFrames {
    struct Frame {
      uint32_t timestamp;
      FrameType type;
      std::vector<uint8_t> data;
    };
    std::vector<Frame> frames;
    size_t bytes = 0;
    bool valid = false;
    // Takes the frame's bytes.
    void Add(VCMEncodedFrame&& frame, bool decoded);
    void Forget();
  };

  // Stores a registered callback (null removes it) under `lock`.
  template <typename Callback>
  int32_t StoreCallback(CriticalSectionWrapper* lock, Callback** slot, Callback* callback) {
    CriticalSectionScoped cs(lock);
    *slot = callback;
    return VCM_OK;
  }
  int32_t SetEncoderOption(EncoderOption option, bool on);
  // Decodes one access unit with the decoder of `payload_type`; under receive_crit_.
  int32_t DecodeFrame(const uint8_t* data, size_t length, FrameType type, uint32_t timestamp,
                      uint8_t payload_type);
  // Under receive_crit_: the dual decoder for the recovery that just began
  // (before the main decoder goes on past the loss), or the recovery ends.
  void StartDualDecoder();
  void StopDualDecoding(const char* why);
  void SetDualMode(bool on);
  int32_t ProcessNackList();
  void ApplyCpuLoadRule();
  // Whether this thread is inside an encode (a decode) of this module; a
  // CoderCall marks one for its life.
  bool InsideEncode() const;
  bool InsideDecode() const;
  class CoderCall {
   public:
    CoderCall(const VideoCodingModuleImpl* module, bool encode);
    ~CoderCall();
    CoderCall(const CoderCall&) = delete;
    CoderCall& operator=(const CoderCall&) = delete;
  };

  int32_t id_;
  Clock* const clock_;
  std::unique_ptr<CriticalSectionWrapper> send_crit_;
  std::unique_ptr<CriticalSectionWrapper> receive_crit_;

  // Under send_crit_.
  VCMCodecDataBase codec_db_;
  VCMGenericEncoder* encoder_ = nullptr;  // owned by codec_db_
  VideoCodecType send_codec_type_ = kVideoCodecUnknown;
  VCMEncodedFrameCallback encoded_frame_callback_;
  media_optimization::VCMMediaOptimization media_opt_;
  std::vector<FrameType> next_frame_types_;
  bool frame_dropper_enabled_ = true;
  VCMSendStatisticsCallback* send_stats_callback_ = nullptr;
  FILE* debug_file_ = nullptr;
  VCMSenderModes sender_modes_;

  // Periodic jobs.
  VCMProcessTimer receive_stats_timer_;
  VCMProcessTimer send_stats_timer_;
  VCMProcessTimer retransmission_timer_;
  VCMProcessTimer key_request_timer_;
  VCMProcessTimer cpu_load_timer_;
  VCMProcessTimer decoding_state_timer_;

  // Forced key frames: period and switch set by the configuring thread, the
  // counter kept by the capture thread.
  std::atomic<int> force_key_period_{0};
  std::atomic<bool> period_force_key_enabled_{false};
  uint32_t force_key_counter_ = 0;

  std::unique_ptr<CpuSampler> cpu_sampler_;

  // Key-frame requests (receive side).
  VCMFrameTypeCallback* frame_type_callback_ = nullptr;
  VCMRttSource* rtp_module_ = nullptr;
  std::atomic<bool> key_frame_pending_{false};
  std::atomic<int> key_request_mode_{kKeyOnError};
  int64_t last_key_request_ms_ = 0;
  std::atomic<uint32_t> receive_rtt_ms_{0};  // SetReceiveChannelParameters

  // Under receive_crit_.
  VCMDecodingStateWatch decoding_state_;
  FrameForDecodingCallback frame_for_decoding_ = nullptr;
  std::unique_ptr<uint8_t[]> frame_for_decoding_buffer_;
  bool receiver_initialized_ = false;
  VCMReceiveCallback* receive_callback_ = nullptr;
  VCMPacketRequestCallback* packet_request_callback_ = nullptr;
  VCMReceiveStatisticsCallback* receive_stats_callback_ = nullptr;
  VCMRenderBufferSizeCallback* render_buffer_callback_ = nullptr;
  uint32_t min_playout_delay_ms_ = 0;
  uint32_t render_delay_ms_ = kDefaultRenderDelayMs;
  uint8_t receive_payload_type_ = 0;
  DecodedFrameAdapter decoded_adapter_{this};
  VCMFrameStorageCallback* frame_storage_callback_ = nullptr;
  VideoSizeChangeCallback* size_change_callback_ = nullptr;
  int decoded_width_ = 0;  // of the last decoded picture, 0 before the first
  int decoded_height_ = 0;
  // Dual decoding: the main decoder's last frame, the frames behind both
  // decoders' states, and the dual decoder while a recovery runs.
  bool have_main_decoded_ = false;
  uint32_t main_decoded_timestamp_ = 0;
  KeptFrames main_kept_;
  KeptFrames dual_kept_;
  std::unique_ptr<VideoDecoder> dual_decoder_;
  DiscardedPictures dual_pictures_;

  std::atomic<bool> dual_mode_{false};
  // Each has its own lock; never waited on under receive_crit_. Lock
  // order: the receiver's, then the dual receiver's.
  VCMReceiver receiver_;
  VCMReceiver dual_receiver_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_CODING_VCM_VIDEO_CODING_IMPL_H_
