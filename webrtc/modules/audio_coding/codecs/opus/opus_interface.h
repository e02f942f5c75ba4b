// The C layer between the audio coding module's Opus codec and libopus.
//
// Encoder and decoder instances run at the sampling rate they are created
// with (8000, 16000 or 48000 Hz here). A decoder instance holds two libopus
// decoders: the master yields the left channel of a stereo stream, the slave
// the right one, since the jitter buffer plays stereo through a master and a
// slave decoder. Sample counts are per channel. Every call returns -1 for a
// null instance. An instance belongs to one thread at a time; the functions
// keep no other state.
//
// Decoding writes up to 5760 samples per channel: the output buffer must hold
// 5760 x channels samples (libopus writes interleaved channels first).
#ifndef WEBRTC_MODULES_AUDIO_CODING_CODECS_OPUS_OPUS_INTERFACE_H_
#define WEBRTC_MODULES_AUDIO_CODING_CODECS_OPUS_OPUS_INTERFACE_H_

#include "webrtc/typedefs.h"

struct WebRtcOpusEncInst;
struct WebRtcOpusDecInst;
typedef struct WebRtcOpusEncInst OpusEncInst;
typedef struct WebRtcOpusDecInst OpusDecInst;

// libopus encodes packets of up to 120 ms (5760 samples at 48 kHz), so the
// 80 ms packets of the stereo row (3840 samples) go out as one packet.
enum { kWebRtcOpusMaxFrameSamples = 5760, kWebRtcOpusMaxEncodeSamples = 5760 };

// Encoder. Create: 0 and *inst set, or -1 with *inst untouched. One channel
// uses the VoIP application, more the audio application.
int16_t WebRtcOpus_EncoderCreate(OpusEncInst** inst, int32_t channels, int32_t sample_rate);
int16_t WebRtcOpus_EncoderFree(OpusEncInst* inst);
// Encodes `samples` per channel (interleaved) into at most `length_encoded_buffer`
// bytes. More than 5760 samples, or a count that is not a packet length
// libopus knows (2.5 to 120 ms): -1. A 30 ms block, which libopus refuses, is
// encoded as three 10 ms frames joined into one packet. Discontinuous
// transmission: the first 1-byte packet returns 1, the following ones 0 (send
// nothing); a normal packet returns its length. Any failure: -1.
int16_t WebRtcOpus_Encode(OpusEncInst* inst, const int16_t* audio_in, int16_t samples,
                          int16_t length_encoded_buffer, uint8_t* encoded);
int16_t WebRtcOpus_SetBitRate(OpusEncInst* inst, int32_t rate);
int16_t WebRtcOpus_GetBitRate(OpusEncInst* inst, int32_t* rate);
int16_t WebRtcOpus_SetPacketLossRate(OpusEncInst* inst, int32_t loss_rate);  // percent
int16_t WebRtcOpus_SetMaxBandwidth(OpusEncInst* inst, int32_t bandwidth);     // Hz
int16_t WebRtcOpus_EnableFec(OpusEncInst* inst);
int16_t WebRtcOpus_DisableFec(OpusEncInst* inst);
int16_t WebRtcOpus_EnableDtx(OpusEncInst* inst);
int16_t WebRtcOpus_DisableDtx(OpusEncInst* inst);
int16_t WebRtcOpus_SetComplexity(OpusEncInst* inst, int32_t complexity);

// Decoder: master and slave at `channels` and `sample_rate`.
int16_t WebRtcOpus_DecoderCreate(OpusDecInst** inst, int channels, int32_t sample_rate);
int16_t WebRtcOpus_DecoderFree(OpusDecInst* inst);
int WebRtcOpus_DecoderChannels(OpusDecInst* inst);
int16_t WebRtcOpus_DecoderInitNew(OpusDecInst* inst);
int16_t WebRtcOpus_DecoderInit(OpusDecInst* inst);
int16_t WebRtcOpus_DecoderInitSlave(OpusDecInst* inst);

// Decoding: the decoded count per channel, or -1. `audio_type` is 2 (comfort
// noise) for discontinuous transmission, else 0. An empty payload conceals
// one packet of the previous decoded length. DecodeNew keeps all channels
// interleaved; Decode keeps the left channel of stereo, DecodeSlave (stereo
// only) the right one.
int16_t WebRtcOpus_DecodeNew(OpusDecInst* inst, const uint8_t* encoded, int16_t encoded_bytes,
                             int16_t* decoded, int16_t* audio_type);
int16_t WebRtcOpus_Decode(OpusDecInst* inst, const uint8_t* encoded, int16_t encoded_bytes,
                          int16_t* decoded, int16_t* audio_type);
int16_t WebRtcOpus_DecodeSlave(OpusDecInst* inst, const uint8_t* encoded, int16_t encoded_bytes,
                               int16_t* decoded, int16_t* audio_type);
// Loss concealment of `number_of_lost_frames` packets of the previous length.
int16_t WebRtcOpus_DecodePlc(OpusDecInst* inst, int16_t* decoded, int16_t number_of_lost_frames);
int16_t WebRtcOpus_DecodePlcMaster(OpusDecInst* inst, int16_t* decoded, int16_t number_of_lost_frames);
int16_t WebRtcOpus_DecodePlcSlave(OpusDecInst* inst, int16_t* decoded, int16_t number_of_lost_frames);
// The previous packet rebuilt from the in-band FEC of this one; 0 when the
// packet carries none. No channel separation.
int16_t WebRtcOpus_DecodeFec(OpusDecInst* inst, const uint8_t* encoded, int16_t encoded_bytes,
                             int16_t* decoded, int16_t* audio_type);
int16_t WebRtcOpus_DecodeFecSlave(OpusDecInst* inst, const uint8_t* encoded, int16_t encoded_bytes,
                                  int16_t* decoded, int16_t* audio_type);

// Packet inspection (no instance state is used beyond the sampling rate).
// 1 when the packet carries FEC (LBRR) data, else 0.
int WebRtcOpus_PacketHasFec(int32_t sample_rate, const uint8_t* payload, int16_t payload_length_bytes);
// Frames x samples per frame at the instance's rate; 0 outside 120..5760.
int WebRtcOpus_DurationEst(OpusDecInst* inst, const uint8_t* payload, int payload_length_bytes);
// Samples per frame of a packet with FEC, when they lie in 480..5760; else 0.
int WebRtcOpus_FecDurationEst(int32_t sample_rate, const uint8_t* payload, int payload_length_bytes);

#endif  // WEBRTC_MODULES_AUDIO_CODING_CODECS_OPUS_OPUS_INTERFACE_H_
