// ViEReceiver: the receive side of one engine channel. RTP datagrams go
// through the stream receiver (RED, ULPFEC, frame property, payload typing)
// into a video coding module of its own; NACK lists and key-frame requests
// leave as RTCP (receiver report + generic NACK or PLI) through
// `feedback_transport`; one decode thread per receiver sleeps on the jitter
// buffer's event and decodes with the OpenH264 decoder of the codec
// database, or takes frames from an outside source.
//
// Threads: datagrams and RTCP notices from the network thread, the NACK job
// on `module_thread` ("ProcessThread"), decoding on "ViEDecodeThread"
// between Start and Stop (Stop joins, safe twice). Start and Stop may come
// from several threads at once (they are serialised) and from inside a
// decoded-picture call on the decode thread itself: Stop there ends the
// thread once that call returns (the next Start or Stop elsewhere, or the
// destructor, joins it) and returns 0; Start there is refused (-2). A codec
// change from inside a decode (SetReceiveCodec) is refused too (-2): the
// running decoder stays until its call returns. The process and decode
// threads call in inside scopes of the owner's keep-alive
// (vie_keep_alive.h). Decoded pictures reach the
// registered VCMReceiveCallback on the decode thread. The decoder observer
// and the render callback are called without a lock of ours (the coding
// module holds its receive lock while it hands a decoded picture or a
// key-frame request to the receiver): removing the observer, or replacing
// the callback, waits for a call of the old one on another thread, but not
// for its own thread's nor where waiting would close a cycle of waits
// (ViEObserverCalls). `clock`, `module_thread`, `feedback_transport`, the RTT source and the callback must
// outlive it. The receiver is its module's receive, statistics, NACK and
// key-frame callback and hands decoded pictures on to the registered one.
#ifndef WEBRTC_VIDEO_ENGINE_VIE_RECEIVER_VIE_RECEIVER_H_
#define WEBRTC_VIDEO_ENGINE_VIE_RECEIVER_VIE_RECEIVER_H_

#include <atomic>
#include <memory>
#include <mutex>

#include "webrtc/common_types.h"
#include "webrtc/modules/rtp_rtcp/rtp_stream_receiver.h"
#include "webrtc/modules/utility/process_thread.h"
#include "webrtc/modules/video_coding/vcm/video_coding.h"
#include "webrtc/system_wrappers/clock.h"
#include "webrtc/system_wrappers/event_wrapper.h"
#include "webrtc/system_wrappers/thread_wrapper.h"
#include "webrtc/transport.h"
#include "webrtc/video_engine/include/vie_codec.h"
#include "webrtc/video_engine/vie_keep_alive.h"
#include "webrtc/video_engine/vie_observer_calls.h"

namespace webrtc {

class ViEReceiver : public RtpData,
                    public VCMPacketRequestCallback,
                    public VCMFrameTypeCallback,
                    public VCMReceiveStatisticsCallback,
                    public VCMDecodingStateCallback,
                    public VCMReceiveCallback {
 public:
  // How long one decode call waits for a frame before the thread looks at
  // its state again.
  static constexpr uint16_t kMaxDecodeWaitMs = 100;

  // Refusals of a call made from inside a decode on the decode thread.
  static constexpr int32_t kRefusedInsideDecode = -2;

  // `keep_alive`: the owning channel's (null: the receiver stands alone).
  ViEReceiver(int32_t id, Clock* clock, ProcessThread& module_thread, Transport* feedback_transport,
              ViEKeepAlive* keep_alive = nullptr);
  ~ViEReceiver() override;

  void SetLocalSSRC(uint32_t ssrc);
  void SetRttSource(VCMRttSource* rtt);
  // Codec to decode (payload type 125 "OPENH264" in this client); -2 from
  // inside a decode.
  int32_t SetReceiveCodec(const VideoCodec& codec);
  // NACK on the receive side and the RED/ULPFEC payload types.
  int32_t SetNackFecStatus(bool enable, uint8_t red_payload_type, uint8_t fec_payload_type);
  int32_t SetReceiveVideoFramePropertyStatus(bool enable, int id);
  int32_t SetFrameForDecodingCallback(FrameForDecodingCallback callback);
  void RegisterDecodedFrameCallback(VCMReceiveCallback* callback);
  // -1 when registering over another observer, or removing (null) none.
  int32_t RegisterCodecObserver(ViEDecoderObserver* observer);
  // Each key-frame request is also told to the observer; -1 to switch it on
  // without an observer.
  int32_t SetKeyFrameRequestCallbackStatus(bool enable);
  // A key frame is asked for when a frame is lost before a delta frame, or
  // (`only_key_frames`) when a key frame is lost.
  int32_t SetSignalPacketLossStatus(bool enable, bool only_key_frames);
  // Whether decoding starts only with a key frame (the default).
  int32_t WaitForKeyFrame(bool wait);
  // The receive side's delay in ms (jitter buffer and render delay).
  int32_t ReceiveDelay() const { return vcm_->Delay(); }

  // A datagram of the received stream; -1 when it is not one.
  int32_t ReceivedRTPPacket(const void* data, int length);
  // The sender will not resend `sequence_number` any more.
  void OnReceiveNackPacketRetired(uint32_t ssrc, uint16_t sequence_number);

  int32_t Start();
  int32_t Stop();

  int GetDecodingFps() const;
  int32_t GetReceiveCodec(VideoCodec* codec) const { return vcm_->ReceiveCodec(codec); }
  int32_t ReceivedFrameCount(uint32_t* key_frames, uint32_t* delta_frames) const;
  uint32_t DiscardedPackets() const { return vcm_->DiscardedPackets(); }
  RtpStreamReceiverStats Stats() const { return stream_.Stats(); }
  uint32_t RemoteSSRC() const { return stream_.RemoteSSRC(); }
  uint64_t FeedbackPacketsSent() const { return feedback_sent_.load(); }

  // RtpData (network thread).
  int32_t OnReceivedPayloadData(const uint8_t* payload, uint16_t length,
                                const WebRtcRTPHeader* header) override;
  // VCMPacketRequestCallback ("ProcessThread").
  int32_t ResendPackets(const uint16_t* sequence_numbers, uint16_t length) override;
  // VCMFrameTypeCallback: a picture-loss indication.
  int32_t RequestKeyFrame() override;
  // VCMReceiveStatisticsCallback ("ProcessThread").
  int32_t ReceiveStatistics(uint32_t bit_rate, uint32_t frame_rate) override;
  // VCMDecodingStateCallback ("ProcessThread"): a stall of 3 s or more and
  // its end are logged; the rate is read through GetDecodingFps.
  void DecodeingTimeout(int elapsed_ms) override;
  void DecodingRecover() override;
  void DecodingFps(int /*fps*/) override {}
  // VCMReceiveCallback: decoded pictures (decode thread).
  int32_t FrameToRender(I420VideoFrame& frame) override;

 private:
  static bool DecodeThreadFunction(ThreadObj obj);
  // Whether this thread is this receiver's decode thread.
  bool OnDecodeThread() const;
  bool DecodeProcess();
  int32_t SendFeedback(bool pli, const uint16_t* sequence_numbers, uint16_t length);
  // With observer_mutex_ held: the observer, its call begun, when one is
  // registered and `wanted`; else null.
  ViEDecoderObserver* BeginObserverCall(bool wanted);

  Clock* const clock_;
  ProcessThread& module_thread_;
  Transport* const feedback_transport_;
  ViEKeepAlive own_keep_alive_;
  ViEKeepAlive& keep_alive_;
  std::unique_ptr<VideoCodingModule> vcm_;
  std::unique_ptr<ViEHeldModule> held_vcm_;
  RtpStreamReceiver stream_;
  std::unique_ptr<EventWrapper> wake_event_;
  // Serialises Start and Stop of other threads than the decode thread (held
  // while joining it: the decode thread never takes it).
  std::mutex start_stop_mutex_;
  std::unique_ptr<ThreadWrapper> decode_thread_;  // under start_stop_mutex_
  std::atomic<bool> running_{false};
  std::atomic<bool> have_codec_{false};
  std::mutex codec_mutex_;
  VideoCodec codec_{};  // under codec_mutex_
  std::atomic<bool> have_source_{false};
  std::atomic<uint32_t> local_ssrc_{0};
  std::atomic<uint64_t> feedback_sent_{0};
  const int video_channel_;
  std::atomic<bool> nack_enabled_{false};
  std::atomic<bool> wait_for_key_frame_{true};
  // Taken after the module's receive lock and before codec_mutex_, which is
  // never held into the module; a call of the observer or the render
  // callback begins under it and is made without it.
  std::mutex observer_mutex_;
  ViEDecoderObserver* observer_ = nullptr;      // under observer_mutex_
  bool key_frame_request_callback_ = false;     // under observer_mutex_
  bool have_reported_size_ = false;              // under observer_mutex_
  int reported_width_ = 0, reported_height_ = 0;  // under observer_mutex_
  VCMReceiveCallback* render_callback_ = nullptr;  // under observer_mutex_
  ViEObserverCalls observer_calls_;
  ViEObserverCalls render_calls_;
};

}  // namespace webrtc

#endif  // WEBRTC_VIDEO_ENGINE_VIE_RECEIVER_VIE_RECEIVER_H_
