// Records passed between the engine's modules with each encoded picture: the
// coding module fills them, the encoder hub passes them on, the RTP module
// reads them during the call only. Plain values owned by whoever fills them.
// This is the one definition of each; every module includes it from here.
#ifndef WEBRTC_MODULES_INTERFACE_MODULE_COMMON_TYPES_H_
#define WEBRTC_MODULES_INTERFACE_MODULE_COMMON_TYPES_H_

#include <cstring>
#include <vector>

#include "webrtc/common_types.h"
#include "webrtc/modules/rtp_rtcp/wire/rtp_header.h"

namespace webrtc {

// RTP-level video codec of a payload and of an RTP video header.
enum RtpVideoCodecTypes {
  kRtpVideoGeneric = 0,
  kRtpVideoFec = 10,
  kRtpVideoVp8 = 11,
  kRtpVideoH264 = 12,
};

struct RTPVideoHeaderVP8 {
  bool nonReference = false;
  int16_t pictureId = -1;  // -1: none
  int16_t tl0PicIdx = -1;  // -1: none
  int8_t temporalIdx = -1;  // -1: none
  bool layerSync = false;
  int keyIdx = -1;  // -1: none
  int partitionId = 0;
  bool beginningOfPartition = false;
};

struct RTPVideoHeader {
  uint16_t width = 0;  // picture size; the H.264 path fills it for the
  uint16_t height = 0;  // video-frame-property header extension
  bool isFirstPacket = false;
  uint8_t simulcastIdx = 0;
  RtpVideoCodecTypes codec = kRtpVideoGeneric;
  RTPVideoHeaderVP8 vp8;  // codec kRtpVideoVp8 only
};

// Where the parts (partitions, NAL units) of an encoded picture lie. The
// H.264 encoder gives none; the VP8 sender cuts at these offsets.
class RTPFragmentationHeader {
 public:
  uint16_t fragmentationVectorSize = 0;
  std::vector<uint32_t> fragmentationOffset;
  std::vector<uint32_t> fragmentationLength;
  std::vector<uint16_t> fragmentationTimeDiff;
  std::vector<uint8_t> fragmentationPlType;

  void VerifyAndAllocateFragmentationHeader(uint16_t size) {
    fragmentationVectorSize = size;
    fragmentationOffset.assign(size, 0);
    fragmentationLength.assign(size, 0);
    fragmentationTimeDiff.assign(size, 0);
    fragmentationPlType.assign(size, 0);
  }
};

// One received media packet as the coding modules see it: the parsed RTP
// header, and for video the frame type and the receive-side video header.
struct WebRtcRTPHeader {
  RTPHeader header;
  FrameType frameType = kFrameEmpty;  // key (3) or delta (4)
  struct {
    uint16_t width = 0;
    uint16_t height = 0;
    bool isFirstPacket = false;
    int codec = 0;  // VideoHeaderCodec
  } type;
};

enum FecMaskType { kFecMaskRandom = 0, kFecMaskBursty = 1 };

// FEC settings for one kind of frame: chosen by media optimisation, applied
// by the RTP module's FEC producer.
struct FecProtectionParams {
  int fec_rate = 0;  // 0..255 = 0..100 % of the media packets
  bool use_uep_protection = false;
  int max_fec_frames = 1;
  FecMaskType fec_mask_type = kFecMaskRandom;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_INTERFACE_MODULE_COMMON_TYPES_H_
