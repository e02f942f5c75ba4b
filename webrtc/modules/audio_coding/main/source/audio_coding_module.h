// The audio coding module: the send side takes 10 ms blocks at the send
// codec's rate and hands encoded packets to the packetization callback from
// Process(); the receive side registers codecs with its jitter buffer (a
// master, and a slave for stereo), takes incoming RTP payloads and plays out
// 10 ms at a time. No resampling: audio in and out runs at the codec's rate.
//
// Threads: the send side (Add10MsData, Process, send-codec calls) and the
// receive side (IncomingPacket, PlayoutData10Ms, receive-codec calls) may run
// on different threads; each side has its own lock, callbacks run under the
// callback lock with no other lock held. Registered callbacks must outlive
// their registration.
#ifndef WEBRTC_MODULES_AUDIO_CODING_MAIN_SOURCE_AUDIO_CODING_MODULE_H_
#define WEBRTC_MODULES_AUDIO_CODING_MAIN_SOURCE_AUDIO_CODING_MODULE_H_

#include "webrtc/modules/audio_coding/main/source/audio_coding_module_typedefs.h"
#include "webrtc/modules/interface/module_common_types.h"

namespace webrtc {

class AudioPacketizationCallback {
 public:
  virtual int32_t SendData(FrameType frame_type, uint8_t payload_type, uint32_t timestamp,
                           const uint8_t* payload_data, uint16_t payload_len_bytes) = 0;

 protected:
  virtual ~AudioPacketizationCallback() = default;
};

// Receives every AAC frame the send side encodes, as it leaves the encoder
// (before packetisation): frame type, bytes, length and the tick clock's
// time in milliseconds. Called on the encoding thread with the module's send
// and callback locks held: it must not call back into the module.
class AudioEncodedFrameCallback {
 public:
  virtual int32_t EncodedAudioFrame(FrameType frame_type, const uint8_t* payload_data, uint16_t payload_len_bytes,
                                    int64_t timestamp_ms) = 0;

 protected:
  virtual ~AudioEncodedFrameCallback() = default;
};

// What the 10 ms pulls of the receive side produced.
struct AudioDecodingCallStats {
  int calls_to_silence_generator = 0;  // nothing to play yet
  int decoded_normal = 0;
  int decoded_plc = 0;
  int decoded_cng = 0;
};

class AudioCodingModule {
 public:
  static AudioCodingModule* Create(int id);  // the caller owns it
  virtual ~AudioCodingModule() = default;

  static int NumberOfCodecs();
  static int Codec(int list_id, CodecInst* codec);

  // Send side. A comfort-noise row sets the payload type of the DTX SID
  // frames at its rate and leaves the send codec; telephone events and RED
  // are refused (-1): they are only received. Packets carry RTP timestamps
  // on the codec's clock (for G.722 half the sampling rate).
  virtual int32_t RegisterSendCodec(const CodecInst& send_codec) = 0;
  virtual int32_t SendCodec(CodecInst* current_send_codec) const = 0;
  virtual int32_t RegisterTransportCallback(AudioPacketizationCallback* transport) = 0;
  // 0; -1 without send codec, for a block of another rate or length, or
  // when the codec's buffer overflowed (the oldest audio was dropped).
  virtual int32_t Add10MsData(const AudioFrame& audio_frame) = 0;
  // Encodes one packet when one is buffered: its length, 0, or -1.
  virtual int32_t Process() = 0;
  virtual int32_t SetCodecFEC(bool enable_fec) = 0;
  virtual int32_t SetPacketLossRate(int loss_rate) = 0;
  // Generic DTX of the send codec: pauses leave as comfort-noise SID frames
  // (frame type kAudioFrameCN). -1 without a send codec.
  virtual int32_t EnableCodecDtx() = 0;
  virtual int32_t DisableCodecDtx() = 0;

  // Receive side. Comfort noise, telephone events and RED register beside
  // the stream's codec and are played by the jitter buffer.
  virtual int32_t InitializeReceiver() = 0;
  virtual int32_t RegisterReceiveCodec(const CodecInst& receive_codec) = 0;
  virtual int32_t IncomingPacket(const uint8_t* incoming_payload, int32_t payload_length,
                                 const WebRtcRTPHeader& rtp_info) = 0;
  virtual int32_t SetMinimumPlayoutDelay(int time_ms) = 0;
  // 10 ms at the rate of the stream; -1 when that is not `desired_freq_hz`
  // (-1 accepts any rate; before the first packet the silence is at the
  // desired rate, or the last receive codec's).
  virtual int32_t PlayoutData10Ms(int32_t desired_freq_hz, AudioFrame* audio_frame) = 0;
  virtual void GetDecodingCallStatistics(AudioDecodingCallStats* stats) const = 0;

  // The encoded-frame tap (AAC send codec only). Registering again replaces
  // the callback; null clears it. Both return 0.
  virtual int32_t RegisterEncodedFrameCallback(AudioEncodedFrameCallback* encoded_frame) = 0;
  virtual int32_t DeregisterEncodedFrameCallback() = 0;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_AUDIO_CODING_MAIN_SOURCE_AUDIO_CODING_MODULE_H_
