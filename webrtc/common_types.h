// Records and enumerations shared by every module of the media engine and by
// its public interfaces: trace levels and modules, frame kinds, raw picture
// layouts, separate I420 planes, the video codec settings record, denoising
// kinds and the outside decoding source. Plain values, copied freely; no
// threading concerns.
#ifndef WEBRTC_COMMON_TYPES_H_
#define WEBRTC_COMMON_TYPES_H_

#include <cstring>

#include "webrtc/typedefs.h"

namespace webrtc {

// Bits of the trace filter (see system_wrappers/trace.h).
enum TraceLevel {
  kTraceNone = 0x0000,
  kTraceStateInfo = 0x0001,
  kTraceWarning = 0x0002,
  kTraceError = 0x0004,
  kTraceCritical = 0x0008,
  kTraceApiCall = 0x0010,
  kTraceDefault = 0x00ff,
  kTraceModuleCall = 0x0020,
  kTraceMemory = 0x0100,
  kTraceTimer = 0x0200,
  kTraceStream = 0x0400,
  kTraceDebug = 0x0800,
  kTraceInfo = 0x1000,
  kTraceTerseInfo = 0x2000,
  kTraceForParse = 0x4000,
  kTraceAll = 0xffff
};

enum TraceModule {
  kTraceUndefined = 0,
  kTraceVoice = 1,
  kTraceVideo = 2,
  kTraceUtility = 3,
  kTraceRtpRtcp = 4,
  kTraceTransport = 5,
  kTraceSrtp = 6,
  kTraceAudioCoding = 7,
  kTraceAudioMixerServer = 8,
  kTraceAudioMixerClient = 9,
  kTraceFile = 10,
  kTraceAudioProcessing = 11,
  kTraceVideoCoding = 16,
  kTraceVideoMixer = 17,
  kTraceAudioDevice = 18,
  kTraceVideoRenderer = 20,
  kTraceVideoCapture = 21,
  kTraceVideoPreocessing = 22,
  kTraceRemoteBitrateEstimator = 23
};

// Frame kinds as the coding module and the RTP module see them.
enum FrameType {
  kFrameEmpty = 0,
  kAudioFrameSpeech = 1,
  kAudioFrameCN = 2,
  kVideoFrameKey = 3,
  kVideoFrameDelta = 4,
  kVideoFrameGolden = 5,
  kVideoFrameAltRef = 6
};

// Picture layouts of raw frames (IRawVideoFrame::raw_video_type). The number
// is what is stored and compared.
enum RawVideoType : int32_t {
  kVideoI420 = 0,
  kVideoYV12 = 1,
  kVideoYUY2 = 2,
  kVideoUYVY = 3,
  kVideoIYUV = 4,
  kVideoARGB = 5,
  kVideoRGB24 = 6,
  kVideoRGB565 = 7,
  kVideoARGB4444 = 8,
  kVideoARGB1555 = 9,
  kVideoMJPEG = 10,
  kVideoNV12 = 11,
  kVideoNV21 = 12,
  kVideoBGRA = 13,
  kVideoABGR = 14
};

// Separate I420 planes, taken by pointer for one call (the engine's second
// external capture entry).
struct VideoFrameI420 {
  uint8_t* y_plane = nullptr;
  uint8_t* u_plane = nullptr;
  uint8_t* v_plane = nullptr;
  int y_pitch = 0;
  int u_pitch = 0;
  int v_pitch = 0;
  unsigned short width = 0;
  unsigned short height = 0;
};

enum { kPayloadNameSize = 32 };
enum { kMaxSimulcastStreams = 4 };

enum VideoCodecType {
  kVideoCodecVP8 = 0,
  kVideoCodecI420 = 1,
  kVideoCodecH264 = 2,      // payload name "H264"; no encoder exists for it
  kVideoCodecOpenH264 = 3,  // payload name "OPENH264", the codec we send
  kVideoCodecRED = 4,
  kVideoCodecULPFEC = 5,
  kVideoCodecGeneric = 6,
  kVideoCodecUnknown = 7
};

enum VideoCodecMode { kRealtimeVideo = 0, kScreensharing = 1 };

// Coder implementation kind. Only carried into the codec database and traced;
// it never changes which coder is made. The desktop projection sets 4.
enum VideoCodecImplType : int32_t {
  kVideoCodecImplDesktop = 4,
  kVideoCodecImplUnset = 15
};

enum VideoCodecComplexity {
  kComplexityNormal = 0,
  kComplexityHigh = 1,
  kComplexityHigher = 2,
  kComplexityMax = 3
};

enum VP8ResilienceMode { kResilienceOff = 0, kResilientStream = 1, kResilientFrames = 2 };

struct VideoCodecVP8 {
  bool pictureLossIndicationOn;
  bool feedbackModeOn;
  VideoCodecComplexity complexity;
  VP8ResilienceMode resilience;
  unsigned char numberOfTemporalLayers;
  bool denoisingOn;
  bool errorConcealmentOn;
  bool automaticResizeOn;
  bool frameDroppingOn;
  int keyFrameInterval;
};

struct VideoCodecOpenH264 {
  unsigned char numberOfTemporalLayers;
  bool reservedFlag1;  // not read; 0 by default
  bool errorConcealmentOn;  // read by the decoder set-up only
  bool reservedFlag2;  // not read; 1 by default
  int keyFrameInterval;  // seconds; intra period = maxFramerate * this
};

// Block of codec type 2. Zero by default except `setting`, which is 2 by
// default and forced to 2 on registration.
struct VideoCodecH264 {
  uint16_t setting;
  uint8_t reserved[30];
};

struct VideoCodecGeneric {
  unsigned char simpleSetting;
};

union VideoCodecUnion {
  VideoCodecVP8 VP8;
  VideoCodecH264 H264;
  VideoCodecOpenH264 OpenH264;
  VideoCodecGeneric Generic;
};

struct SimulcastStream {
  unsigned short width;
  unsigned short height;
  unsigned char numberOfTemporalLayers;
  unsigned int maxBitrate;  // kbit/s
  unsigned int targetBitrate;
  unsigned int minBitrate;
  unsigned int qpMax;
};

// The video codec settings record, copied by value. Bit rates in kbit/s.
// A rate of a VideoCodec (kbit/s) in bit/s, computed in 64 bits and clamped
// to what the receiving type holds: a maximum rate above 4,294,967 kbit/s
// would wrap in 32 bits.
inline uint32_t KbpsToBps(uint32_t kbps) {
  const uint64_t bps = static_cast<uint64_t>(kbps) * 1000u;
  return bps > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(bps);
}
inline int32_t KbpsToBpsInt32(uint32_t kbps) {
  const uint64_t bps = static_cast<uint64_t>(kbps) * 1000u;
  return bps > 0x7FFFFFFFull ? 0x7FFFFFFF : static_cast<int32_t>(bps);
}

struct VideoCodec {
  VideoCodecType codecType;
  char plName[kPayloadNameSize];
  unsigned char plType;  // 0 is invalid

  unsigned short width;
  unsigned short height;

  unsigned int startBitrate;
  unsigned int maxBitrate;  // 0: registration derives it
  unsigned int minBitrate;
  unsigned int targetBitrate;  // the encoder's bit rate in force (its own copy)
  unsigned char maxFramerate;

  VideoCodecUnion codecSpecific;

  unsigned int qpMax;
  unsigned char numberOfSimulcastStreams;
  SimulcastStream simulcastStream[kMaxSimulcastStreams];

  VideoCodecMode mode;
  VideoCodecImplType implType;

  void* extraOptions;  // opaque, always null here; compared on re-registration
};

// All fields zero (the codec type 0 and mode 0 included).
inline void ClearVideoCodec(VideoCodec* codec) { std::memset(codec, 0, sizeof(*codec)); }

// Denoising of the pre-processing module.
enum VideoCodecDenoiseType {
  kDenoiseOff = 0,
  kDenoiseAlways = 1,    // every frame
  kDenoiseDarkOnly = 2,  // brighten and denoise dark frames only
};

// An outside source of encoded frames for decoding, in place of the jitter
// buffer: fills `buffer`, whose capacity comes in `*length`, with one access
// unit, puts its length into `*length` (0: none now) and a non-zero value
// into `*is_delta` for a delta frame; returns 0 on success.
using FrameForDecodingCallback = int (*)(uint8_t* buffer, int* length, int* is_delta);

}  // namespace webrtc

#endif  // WEBRTC_COMMON_TYPES_H_
