/*
 * Adapts libopus to the int16_t calls of the audio coding module. Encoding passes a block straight
 * to libopus, except for 30 ms blocks, which are built from three frames, and then filters
 * repeated 1-byte packets through in_dtx_mode. Decoding goes through the shared helpers Decode,
 * Plc and DecodeFec, which work on whichever of the two decoders they are given; the public calls
 * then pick one channel out of the interleaved result. Master and slave each have their own
 * decoder and DTX flag but share prev_decoded_samples, which only a successful master decode
 * updates, so the master should decode a packet before the slave conceals after it.
 */
#include "webrtc/modules/audio_coding/codecs/opus/opus_interface.h"

#include <opus/opus.h>

#include <cstdlib>
#include <cstring>

struct WebRtcOpusEncInst {
  OpusEncoder* encoder;
  OpusRepacketizer* repacketizer;  // joins the frames of a 30 ms block
  // Needed after creation to recognise a 30 ms block and to split it.
  int32_t sample_rate;
  int channels;
  // 1 once a 1-byte packet has been returned, until a longer packet clears it.
  int in_dtx_mode;
};

struct WebRtcOpusDecInst {
  OpusDecoder* decoder_left;   // master
  OpusDecoder* decoder_right;  // slave
  // Samples per channel of the last successful master decode. It sets the length of concealment
  // for both decoders; FEC and PLC calls leave it as it is.
  int prev_decoded_samples;
  int channels;
  int32_t sample_rate;
  // Tells whether the last packet given to the left decoder had one byte, so that an empty payload
  // after it is still reported as comfort noise. The next-but-one field does the same for the
  // right decoder.
  int in_dtx_mode;
  int in_dtx_mode_slave;
};

namespace {

// One 10 ms frame of libopus at 48 kHz stereo is at most 1275 bytes.
constexpr int kMaxFrameBytes = 1500;

// Encodes three consecutive 10 ms frames and joins them. At 48 kHz stereo ten_ms is 480 and the
// frames start at samples 0, 960 and 1920 of the interleaved input. Returns the packet length, 1
// when all three frames are DTX, or -1.
int EncodeThirtyMs(WebRtcOpusEncInst* inst, const int16_t* audio_in, int16_t max_bytes, uint8_t* encoded) {
  const int ten_ms = inst->sample_rate / 100;
  // One buffer per frame, because the repacketizer keeps pointers to the frames and does not copy
  // them; all must stay unchanged until opus_repacketizer_out has run.
  uint8_t frames[3][kMaxFrameBytes];
  int lengths[3];
  bool all_dtx = true;
  for (int i = 0; i < 3; ++i) {
    lengths[i] = opus_encode(inst->encoder, audio_in + i * ten_ms * inst->channels, ten_ms, frames[i], kMaxFrameBytes);
    if (lengths[i] <= 0) return -1;
    all_dtx = all_dtx && lengths[i] == 1;
  }
  // Three 1-byte frames collapse into one byte, so the caller sees the same DTX signal as for any
  // other block length.
  if (all_dtx) {
    if (max_bytes < 1) return -1;
    encoded[0] = frames[0][0];
    return 1;
  }
  // Clears the frames of the previous block; without it they would still count towards this
  // packet.
  OpusRepacketizer* rp = opus_repacketizer_init(inst->repacketizer);
  for (int i = 0; i < 3; ++i) {
    // Frames of another configuration (a mode switch inside the block) cannot
    // share the packet: the receiver conceals the missing part.
    if (opus_repacketizer_cat(rp, frames[i], lengths[i]) != OPUS_OK) break;
  }
  const int out = opus_repacketizer_out(rp, encoded, max_bytes);
  return out > 0 ? out : -1;
}

// Keeps channel `channel` of `samples` stereo frames, packed to the front.
void KeepChannel(int16_t* decoded, int samples, int channel) {
  // Works in place because the read index 2 * i + channel is never behind the write index i. For
  // channel 1, L0 R0 L1 R1 becomes R0 R1, followed by stale samples.
  for (int i = 0; i < samples; ++i) decoded[i] = decoded[2 * i + channel];
}

// Decodes a packet, or conceals when encoded_bytes is 0, and returns samples per channel or -1. A
// packet sets *dtx before libopus runs, so the flag changes even when the decode then fails.
// Concealment only reads the flag.
int Decode(OpusDecoder* decoder, int* dtx, const uint8_t* encoded, int16_t encoded_bytes, int prev_samples,
           int16_t* decoded, int16_t* audio_type) {
  int result;
  if (encoded_bytes != 0) {
    if (encoded == nullptr || encoded_bytes < 0) return -1;
    *dtx = encoded_bytes == 1 ? 1 : 0;
    *audio_type = encoded_bytes == 1 ? 2 : 0;
    result = opus_decode(decoder, encoded, encoded_bytes, decoded, kWebRtcOpusMaxFrameSamples, 0);
  } else {
    *audio_type = *dtx ? 2 : 0;
    const int n = prev_samples < kWebRtcOpusMaxFrameSamples ? prev_samples : kWebRtcOpusMaxFrameSamples;
    result = opus_decode(decoder, nullptr, 0, decoded, n, 0);
  }
  return result > 0 ? result : -1;
}

// Conceals all lost packets in one libopus call. With 960 samples per packet, 3 lost packets give
// 2880, while 10 would give 9600 and are cut to 5760. A zero or negative loss count returns -1.
int Plc(OpusDecoder* decoder, int prev_samples, int16_t lost_frames, int16_t* decoded) {
  int n = lost_frames * prev_samples;
  if (n > kWebRtcOpusMaxFrameSamples) n = kWebRtcOpusMaxFrameSamples;
  if (n <= 0) return -1;
  const int result = opus_decode(decoder, nullptr, 0, decoded, n, 0);
  return result > 0 ? result : -1;
}

// Recovers the frame before this packet from the packet's FEC data. It has to run before the same
// packet is decoded normally, since decoding moves the decoder's state on.
int DecodeFec(WebRtcOpusDecInst* inst, OpusDecoder* decoder, int* dtx, const uint8_t* encoded,
              int16_t encoded_bytes, int16_t* decoded, int16_t* audio_type) {
  // Also turns away a null or empty payload, so the header read on the next line has a byte to
  // look at.
  if (WebRtcOpus_PacketHasFec(inst->sample_rate, encoded, encoded_bytes) != 1) return 0;
  const int frame = opus_packet_get_samples_per_frame(encoded, inst->sample_rate);
  // The final 1 asks for the FEC data. libopus then expects the frame size to be the length of the
  // missing audio, hence one frame and not the maximum.
  const int result = opus_decode(decoder, encoded, encoded_bytes, decoded, frame, 1);
  if (result <= 0) return -1;
  if (encoded_bytes == 1) {
    *dtx = 1;
    *audio_type = 2;
  } else {
    *dtx = 0;
    *audio_type = 0;
  }
  return result;
}

// Fits the libopus settings that take a single integer. The libopus code is passed on: 0 for
// success, negative for an error such as a value out of range.
int16_t EncoderCtl(OpusEncInst* inst, int request, int32_t value) {
  if (inst == nullptr) return -1;
  return static_cast<int16_t>(opus_encoder_ctl(inst->encoder, request, static_cast<opus_int32>(value)));
}

int16_t ResetDecoder(OpusDecoder* decoder, int* dtx) {
  if (opus_decoder_ctl(decoder, OPUS_RESET_STATE) != OPUS_OK) return -1;
  *dtx = 0;
  return 0;
}

}  // namespace

int16_t WebRtcOpus_EncoderCreate(OpusEncInst** inst, int32_t channels, int32_t sample_rate) {
  if (inst == nullptr) return -1;
  auto* state = static_cast<OpusEncInst*>(calloc(1, sizeof(OpusEncInst)));
  if (state == nullptr) return -1;
  const int application = channels == 1 ? OPUS_APPLICATION_VOIP : OPUS_APPLICATION_AUDIO;
  int error = OPUS_OK;
  state->encoder = opus_encoder_create(sample_rate, channels, application, &error);
  state->repacketizer = opus_repacketizer_create();
  // Either object may exist when the other failed, so each is released on its own before the
  // instance.
  if (state->encoder == nullptr || error != OPUS_OK || state->repacketizer == nullptr) {
    if (state->encoder != nullptr) opus_encoder_destroy(state->encoder);
    if (state->repacketizer != nullptr) opus_repacketizer_destroy(state->repacketizer);
    free(state);
    return -1;
  }
  state->sample_rate = sample_rate;
  state->channels = channels;
  *inst = state;
  return 0;
}

int16_t WebRtcOpus_EncoderFree(OpusEncInst* inst) {
  if (inst == nullptr) return -1;
  opus_encoder_destroy(inst->encoder);
  opus_repacketizer_destroy(inst->repacketizer);
  free(inst);
  return 0;
}

int16_t WebRtcOpus_Encode(OpusEncInst* inst, const int16_t* audio_in, int16_t samples,
                          int16_t length_encoded_buffer, uint8_t* encoded) {
  if (inst == nullptr || audio_in == nullptr || encoded == nullptr) return -1;
  if (samples > kWebRtcOpusMaxEncodeSamples) return -1;
  int result;
  // Cross-multiplied to avoid division: at 48000 Hz, 1440 * 100 equals 48000 * 3.
  if (samples * 100 == inst->sample_rate * 3) {
    result = EncodeThirtyMs(inst, audio_in, length_encoded_buffer, encoded);
  } else {
    result = opus_encode(inst->encoder, audio_in, samples, encoded, length_encoded_buffer);
  }
  // libopus results of 1, 1, 1, 60 are returned as 1, 0, 0, 60, and the 60 rearms the sequence.
  if (result == 1) {
    // Discontinuous transmission: send the first 1-byte packet only.
    if (inst->in_dtx_mode) return 0;
    inst->in_dtx_mode = 1;
    return 1;
  }
  if (result > 1) {
    inst->in_dtx_mode = 0;
    return static_cast<int16_t>(result);
  }
  return -1;
}

int16_t WebRtcOpus_SetBitRate(OpusEncInst* inst, int32_t rate) { return EncoderCtl(inst, OPUS_SET_BITRATE_REQUEST, rate); }

int16_t WebRtcOpus_GetBitRate(OpusEncInst* inst, int32_t* rate) {
  if (inst == nullptr || rate == nullptr) return -1;
  // Stays 0 if the request fails, so *rate is always set to a defined value once the arguments
  // pass.
  opus_int32 value = 0;
  const int result = opus_encoder_ctl(inst->encoder, OPUS_GET_BITRATE(&value));
  *rate = value;
  return static_cast<int16_t>(result);
}

int16_t WebRtcOpus_SetPacketLossRate(OpusEncInst* inst, int32_t loss_rate) {
  return EncoderCtl(inst, OPUS_SET_PACKET_LOSS_PERC_REQUEST, loss_rate);
}

int16_t WebRtcOpus_SetMaxBandwidth(OpusEncInst* inst, int32_t bandwidth) {
  // Must stay in ascending order, since the first limit that is not below the request wins: 14000
  // Hz selects wideband, and anything above 24000 Hz keeps fullband.
  static const struct {
    int32_t up_to_hz;
    int32_t opus_bandwidth;
  } kBands[] = {{8000, OPUS_BANDWIDTH_NARROWBAND},
                {12000, OPUS_BANDWIDTH_MEDIUMBAND},
                {16000, OPUS_BANDWIDTH_WIDEBAND},
                {24000, OPUS_BANDWIDTH_SUPERWIDEBAND}};
  int32_t value = OPUS_BANDWIDTH_FULLBAND;
  for (const auto& band : kBands) {
    if (bandwidth <= band.up_to_hz) {
      value = band.opus_bandwidth;
      break;
    }
  }
  return EncoderCtl(inst, OPUS_SET_MAX_BANDWIDTH_REQUEST, value);
}

int16_t WebRtcOpus_EnableFec(OpusEncInst* inst) { return EncoderCtl(inst, OPUS_SET_INBAND_FEC_REQUEST, 1); }
int16_t WebRtcOpus_DisableFec(OpusEncInst* inst) { return EncoderCtl(inst, OPUS_SET_INBAND_FEC_REQUEST, 0); }
int16_t WebRtcOpus_EnableDtx(OpusEncInst* inst) { return EncoderCtl(inst, OPUS_SET_DTX_REQUEST, 1); }
int16_t WebRtcOpus_DisableDtx(OpusEncInst* inst) { return EncoderCtl(inst, OPUS_SET_DTX_REQUEST, 0); }
int16_t WebRtcOpus_SetComplexity(OpusEncInst* inst, int32_t complexity) {
  return EncoderCtl(inst, OPUS_SET_COMPLEXITY_REQUEST, complexity);
}

int16_t WebRtcOpus_DecoderCreate(OpusDecInst** inst, int channels, int32_t sample_rate) {
  if (inst == nullptr) return -1;
  auto* state = static_cast<OpusDecInst*>(calloc(1, sizeof(OpusDecInst)));
  if (state == nullptr) return -1;
  int error_left = OPUS_OK;
  int error_right = OPUS_OK;
  state->decoder_left = opus_decoder_create(sample_rate, channels, &error_left);
  state->decoder_right = opus_decoder_create(sample_rate, channels, &error_right);
  // Both decoders are required even for mono, so a failure of either one undoes the whole
  // creation.
  if (state->decoder_left == nullptr || state->decoder_right == nullptr || error_left != OPUS_OK ||
      error_right != OPUS_OK) {
    if (state->decoder_left != nullptr) opus_decoder_destroy(state->decoder_left);
    if (state->decoder_right != nullptr) opus_decoder_destroy(state->decoder_right);
    free(state);
    return -1;
  }
  state->channels = channels;
  state->sample_rate = sample_rate;
  // Concealment before the first packet covers 20 ms of this rate.
  state->prev_decoded_samples = sample_rate / 50;
  *inst = state;
  return 0;
}

int16_t WebRtcOpus_DecoderFree(OpusDecInst* inst) {
  if (inst == nullptr) return -1;
  opus_decoder_destroy(inst->decoder_left);
  opus_decoder_destroy(inst->decoder_right);
  free(inst);
  return 0;
}

int WebRtcOpus_DecoderChannels(OpusDecInst* inst) { return inst == nullptr ? -1 : inst->channels; }

// Resets the left decoder only. After a stream change, stereo also needs
// WebRtcOpus_DecoderInitSlave.
int16_t WebRtcOpus_DecoderInitNew(OpusDecInst* inst) {
  return inst == nullptr ? -1 : ResetDecoder(inst->decoder_left, &inst->in_dtx_mode);
}

int16_t WebRtcOpus_DecoderInit(OpusDecInst* inst) { return WebRtcOpus_DecoderInitNew(inst); }

int16_t WebRtcOpus_DecoderInitSlave(OpusDecInst* inst) {
  return inst == nullptr ? -1 : ResetDecoder(inst->decoder_right, &inst->in_dtx_mode_slave);
}

// Decodes with the left decoder and records the length for later concealment. On failure the
// earlier length is kept.
int16_t WebRtcOpus_DecodeNew(OpusDecInst* inst, const uint8_t* encoded, int16_t encoded_bytes, int16_t* decoded,
                             int16_t* audio_type) {
  if (inst == nullptr || decoded == nullptr || audio_type == nullptr) return -1;
  const int n = Decode(inst->decoder_left, &inst->in_dtx_mode, encoded, encoded_bytes, inst->prev_decoded_samples,
                       decoded, audio_type);
  if (n < 0) return -1;
  inst->prev_decoded_samples = n;
  return static_cast<int16_t>(n);
}

int16_t WebRtcOpus_Decode(OpusDecInst* inst, const uint8_t* encoded, int16_t encoded_bytes, int16_t* decoded,
                          int16_t* audio_type) {
  const int n = WebRtcOpus_DecodeNew(inst, encoded, encoded_bytes, decoded, audio_type);
  // A null instance has already given -1, so testing n first keeps inst->channels from being read
  // through a null pointer.
  if (n > 0 && inst->channels == 2) KeepChannel(decoded, n, 0);
  return static_cast<int16_t>(n);
}

// Decodes the full stereo packet again with the right decoder and keeps channel 1. The caller's
// buffer therefore has to hold both channels, although only n samples are meaningful afterwards.
int16_t WebRtcOpus_DecodeSlave(OpusDecInst* inst, const uint8_t* encoded, int16_t encoded_bytes, int16_t* decoded,
                               int16_t* audio_type) {
  if (inst == nullptr || decoded == nullptr || audio_type == nullptr || inst->channels != 2) return -1;
  const int n = Decode(inst->decoder_right, &inst->in_dtx_mode_slave, encoded, encoded_bytes,
                       inst->prev_decoded_samples, decoded, audio_type);
  if (n < 0) return -1;
  KeepChannel(decoded, n, 1);
  return static_cast<int16_t>(n);
}

// Leaves stereo interleaved, unlike the master and slave variants below, and returns the count per
// channel.
int16_t WebRtcOpus_DecodePlc(OpusDecInst* inst, int16_t* decoded, int16_t number_of_lost_frames) {
  if (inst == nullptr || decoded == nullptr) return -1;
  return static_cast<int16_t>(Plc(inst->decoder_left, inst->prev_decoded_samples, number_of_lost_frames, decoded));
}

int16_t WebRtcOpus_DecodePlcMaster(OpusDecInst* inst, int16_t* decoded, int16_t number_of_lost_frames) {
  const int n = WebRtcOpus_DecodePlc(inst, decoded, number_of_lost_frames);
  if (n > 0 && inst->channels == 2) KeepChannel(decoded, n, 0);
  return static_cast<int16_t>(n);
}

int16_t WebRtcOpus_DecodePlcSlave(OpusDecInst* inst, int16_t* decoded, int16_t number_of_lost_frames) {
  if (inst == nullptr || decoded == nullptr || inst->channels != 2) return -1;
  const int n = Plc(inst->decoder_right, inst->prev_decoded_samples, number_of_lost_frames, decoded);
  if (n > 0) KeepChannel(decoded, n, 1);
  return static_cast<int16_t>(n);
}

int16_t WebRtcOpus_DecodeFec(OpusDecInst* inst, const uint8_t* encoded, int16_t encoded_bytes, int16_t* decoded,
                             int16_t* audio_type) {
  if (inst == nullptr || decoded == nullptr || audio_type == nullptr) return -1;
  // Each jitter buffer plays one channel: stereo keeps the left one here as in
  // every other master call (interleaved pairs would play as one garbled
  // channel at half speed).
  const int n = DecodeFec(inst, inst->decoder_left, &inst->in_dtx_mode, encoded, encoded_bytes, decoded, audio_type);
  // Nothing is packed when n is 0 (no FEC in the packet) or -1.
  if (n > 0 && inst->channels == 2) KeepChannel(decoded, n, 0);
  return static_cast<int16_t>(n);
}

int16_t WebRtcOpus_DecodeFecSlave(OpusDecInst* inst, const uint8_t* encoded, int16_t encoded_bytes,
                                  int16_t* decoded, int16_t* audio_type) {
  if (inst == nullptr || decoded == nullptr || audio_type == nullptr || inst->channels != 2) return -1;
  const int n =
      DecodeFec(inst, inst->decoder_right, &inst->in_dtx_mode_slave, encoded, encoded_bytes, decoded, audio_type);
  if (n > 0) KeepChannel(decoded, n, 1);
  return static_cast<int16_t>(n);
}

// Reads the LBRR flags at the start of the first frame without decoding anything; later frames in
// the packet are not examined.
int WebRtcOpus_PacketHasFec(int32_t sample_rate, const uint8_t* payload, int16_t payload_length_bytes) {
  if (payload == nullptr || payload_length_bytes <= 0 || sample_rate <= 0) return 0;
  // CELT-only packets carry no LBRR data.
  if (payload[0] & 0x80) return 0;
  int ms = opus_packet_get_samples_per_frame(payload, sample_rate) * 1000 / sample_rate;
  if (ms < 10) ms = 10;
  int silk_frames;
  // A SILK frame covers at most 20 ms, so longer Opus frames hold two or three of them, each with
  // its own VAD bit ahead of the LBRR flag.
  switch (ms) {
    case 10:
    case 20:
      silk_frames = 1;
      break;
    case 40:
      silk_frames = 2;
      break;
    case 60:
      silk_frames = 3;
      break;
    default:
      return 0;
  }
  // 48 is the most frames an Opus packet can hold (120 ms of 2.5 ms frames), and opus_packet_parse
  // may fill that many entries.
  const unsigned char* frame_data[48];
  opus_int16 frame_sizes[48];
  if (opus_packet_parse(payload, payload_length_bytes, nullptr, frame_data, frame_sizes, nullptr) < 0) return 0;
  // Frames of 0 or 1 byte count as DTX, and an empty one would have no flag byte to read below.
  if (frame_sizes[0] <= 1) return 0;
  const int channels = opus_packet_get_nb_channels(payload);
  for (int c = 0; c < channels; ++c) {
    // RFC 6716 4.2.3: per channel one VAD bit per SILK frame, then the LBRR flag.
    const int bit = (c + 1) * (silk_frames + 1) - 1;
    // Bits count from the top. For 20 ms stereo they are 1 and 3, masks 0x40 and 0x10; for 60 ms
    // stereo 3 and 7, masks 0x10 and 0x01, so the flags always lie in the first byte.
    if (frame_data[0][0] & (0x80 >> bit)) return 1;
  }
  return 0;
}

int WebRtcOpus_DurationEst(OpusDecInst* inst, const uint8_t* payload, int payload_length_bytes) {
  if (inst == nullptr || payload == nullptr || payload_length_bytes <= 0) return 0;
  // Negative for a malformed packet, which is reported as 0. Three 20 ms frames at 48 kHz give 3 *
  // 960 = 2880 samples.
  const int frames = opus_packet_get_nb_frames(payload, payload_length_bytes);
  if (frames < 0) return 0;
  const int samples = frames * opus_packet_get_samples_per_frame(payload, inst->sample_rate);
  if (samples < 120 || samples > kWebRtcOpusMaxFrameSamples) return 0;
  return samples;
}

int WebRtcOpus_FecDurationEst(int32_t sample_rate, const uint8_t* payload, int payload_length_bytes) {
  // Must come before the cast to int16_t, which would turn a length of 65537 into 1.
  if (payload_length_bytes > 0x7fff) return 0;
  if (WebRtcOpus_PacketHasFec(sample_rate, payload, static_cast<int16_t>(payload_length_bytes)) != 1) return 0;
  const int samples = opus_packet_get_samples_per_frame(payload, sample_rate);
  if (samples < 480 || samples > kWebRtcOpusMaxFrameSamples) return 0;
  return samples;
}
