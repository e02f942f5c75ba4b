// One engine channel: its encoder hub (coding, pre-processing and RTP/RTCP
// modules), its receiver (ViEReceiver: RTP in, decoding on its own thread
// between StartReceive and StopReceive, NACK and PLI out) and its outgoing
// transport (ViESender: every registered transport gets every packet). RTCP
// from the box enters through ReceivedRTCPPacket; every APP packet goes to
// the registered RTCP observer, and one of subtype 1 naming this channel's
// SSRC (the retired-NACK notice) reaches the receiver.
//
// Threads: settings from the API threads, frames on "ViECaptureThread"
// (through the hub), RTCP on the UDP receive thread. The channel's only lock
// is its callback lock (the RTCP observer, the start of a call of it); the
// observer is called without it, and RegisterRtcpObserver(nullptr) waits for
// a call of the old one on another thread, but not for its own thread's nor
// where waiting would close a cycle of waits (ViEObserverCalls). The hub and
// sender guard themselves.
// The channel's, its hub's and its sender's own locks are not held while a
// transport or an observer is called (the coding module's send lock is,
// over an encode).
// Engine threads: "ViECaptureThread" (through the hub's DeliverFrame),
// "ProcessThread" (the hub's and the receiver's modules), "ViEDecodeThread"
// and the hub's simulator thread call into the channel inside scopes of its
// keep-alive (vie_keep_alive.h), and so does every API call that holds it:
// each holds the channel over its call, so a deletion from inside one of
// its callbacks (an observer, a transport) frees nothing that thread still
// runs. Close() is the deletion: no call into the channel, and no call of
// its observers and transports, starts afterwards (a call running on
// another thread checks before each one it would begin); from outside the
// engine's calls those of other threads are waited for; from inside one
// nothing is waited for and the transports are let go at once. The channel
// goes with its last holder (vie_channel_manager.h).
// Ownership: the channel manager holds channels by shared pointer; the
// channel owns its hub and sender, never the transports.
#ifndef WEBRTC_VIDEO_ENGINE_ENGINE_VIE_CHANNEL_H_
#define WEBRTC_VIDEO_ENGINE_ENGINE_VIE_CHANNEL_H_

#include <atomic>
#include <cstdint>
#include <memory>

#include "webrtc/modules/rtp_rtcp/rtp_rtcp_defines.h"
#include "webrtc/system_wrappers/critical_section_wrapper.h"
#include "webrtc/video_engine/encoder/vie_encoder.h"
#include "webrtc/video_engine/include/vie_rtp_rtcp.h"
#include "webrtc/video_engine/vie_keep_alive.h"
#include "webrtc/video_engine/vie_observer_calls.h"
#include "webrtc/video_engine/vie_receiver/vie_receiver.h"
#include "webrtc/video_engine/vie_sender/vie_sender.h"

namespace webrtc {

class ViEChannel : public RtcpFeedback {
 public:
  // Packet history kept for NACK answers while retransmission is on.
  static constexpr uint16_t kNackHistorySize = 600;

  ViEChannel(int32_t engine_id, int32_t channel_id, uint32_t number_of_cores, ProcessThread& module_thread,
             Clock* clock = nullptr);
  ~ViEChannel() override;

  bool Init();
  // Once, by the owner of `self` (this channel), before the channel runs.
  void BindKeepAlive(const std::shared_ptr<ViEChannel>& self);
  ViEKeepAlive& KeepAlive() { return keep_alive_; }
  // The channel's deletion (see above). Without a lock its callbacks take.
  void Close();
  // Whether the channel is deleted: no observer or transport call of it
  // starts any more (each checks this just before it begins).
  bool Closed() const { return keep_alive_.Closed(); }
  int32_t Id() const { return channel_id_; }
  ViEEncoder& Encoder() { return *encoder_; }
  ViEReceiver& Receiver() { return *receiver_; }

  int32_t SetSSRC(uint32_t ssrc);
  uint32_t SSRC() const;
  int32_t SetStartSequenceNumber(uint16_t sequence_number);  // -1 while sending
  int32_t SetHybridNACKFECStatus(bool enable, uint8_t red_payload_type, uint8_t fec_payload_type);
  int32_t SetRembStatus(bool sender, bool receiver);
  int32_t SetKeyFrameRequestMethod(int method);
  // Deregisters the frame-property element, then (enable) registers it with
  // `id`; -1 for an id outside 1..14, which leaves it off.
  int32_t SetSendVideoFramePropertyStatus(bool enable, int id);
  int32_t SetReceiveVideoFramePropertyStatus(bool enable, int id);

  // Both refused (-1) between StartSend and StopSend. The deregistration
  // waits for the transport calls running on other threads (not one whose
  // wait would close a cycle of waits, ViEObserverCalls).
  int32_t RegisterSendTransport(Transport* transport);
  int32_t DeregisterSendTransport();
  int32_t ReceivedRTCPPacket(const void* data, int length);
  // Dropped (-1) while not receiving.
  int32_t ReceivedRTPPacket(const void* data, int length);
  // -2 from inside a decode of the channel's decoder on this thread.
  int32_t SetReceiveCodec(const VideoCodec& codec);
  // Whether a send-codec change on this thread would replace the encoder
  // under its running call (inside the hub's frame path or a transport's
  // send of this channel; from a send on another engine thread it would
  // wait for the encode that waits for that send).
  bool SendCodecChangeRefused() const;
  int32_t SetFrameForDecodingCallback(FrameForDecodingCallback callback);
  int GetDecodingFps() const;
  // The receive side's delay in ms.
  int ReceiveDelay() const;
  // The receive side's observer; -1 when one is set already (or, for null,
  // none is).
  int32_t RegisterCodecObserver(ViEDecoderObserver* observer);
  int32_t SetKeyFrameRequestCallbackStatus(bool enable);
  int32_t SetSignalPacketLossStatus(bool enable, bool only_key_frames);
  int32_t WaitForKeyFrame(bool wait);

  // The RTCP observer (null removes it): -1 when one is set already, or,
  // for null, when none is.
  int32_t RegisterRtcpObserver(ViERTCPObserver* observer);
  // RtcpFeedback (the UDP receive thread).
  void OnApplicationDataReceived(int32_t id, uint8_t sub_type, uint32_t name, uint16_t length,
                                 const uint8_t* data) override;

  int32_t StartSend();
  int32_t StopSend();
  // StartReceive gives -2 from inside a decode on the channel's decode
  // thread; StopReceive there ends the thread once that call returns.
  int32_t StartReceive();
  int32_t StopReceive();
  // Between StartSend and StopSend (the RTP module itself already sends once
  // a send codec is set).
  bool Sending() const;

  // Under the channel manager's configuration lock: the capture device that
  // has claimed this channel (-1 when none); a count bumped by every claim
  // and every detach, so that a connect sees, once it has registered,
  // whether its claim still stands; and whether the standing claim's
  // connect is still between its claim and its check (a detach then leaves
  // the registration to that connect, which undoes it).
  int connected_capture_id = -1;
  uint64_t capture_claims = 0;
  bool capture_claim_registering = false;
  // Made by CreateReceiveChannel: it receives beside another channel, whose
  // encoder it would share; its own hub never sends and the codec interface
  // refuses it (12106). Set before the channel is published.
  std::atomic<bool> receive_only{false};

 private:
  // The sender's transport calls, for a deregistration that waits for them.
  class TransportCalls : public ViESender::CallTracker {
   public:
    void Begin() override { calls.Begin(); }
    void End() override { calls.End(); }
    ViEObserverCalls calls;
  };

  // First in, last out: the hub's and the receiver's threads use it to the end.
  ViEKeepAlive keep_alive_;
  const int32_t module_id_;
  const int32_t channel_id_;
  TransportCalls transport_calls_;
  ViESender sender_;
  std::unique_ptr<ViEEncoder> encoder_;
  std::unique_ptr<ViEReceiver> receiver_;
  std::atomic<bool> sending_{false};
  std::atomic<bool> receiving_{false};
  std::atomic<bool> remb_sender_{false};
  std::atomic<int> key_frame_request_method_{0};
  std::unique_ptr<CriticalSectionWrapper> callback_cs_;
  ViERTCPObserver* rtcp_observer_ = nullptr;  // under callback_cs_
  ViEObserverCalls rtcp_observer_calls_;
};

}  // namespace webrtc

#endif  // WEBRTC_VIDEO_ENGINE_ENGINE_VIE_CHANNEL_H_
