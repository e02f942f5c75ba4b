// Records passed from the coding module to the RTP module with each encoded
// picture. Plain values owned by whoever fills them; the RTP module reads them
// during the call only.
#ifndef WEBRTC_MODULES_INTERFACE_MODULE_COMMON_TYPES_H_
#define WEBRTC_MODULES_INTERFACE_MODULE_COMMON_TYPES_H_

#include <cstring>
#include <vector>

#include "webrtc/common_types.h"

namespace webrtc {

// Codec of the RTP video header (what the encoder callback fills in).
enum RTPVideoHeaderCodec {
  kRTPVideoHeaderNone = 0,
  kRTPVideoHeaderVP8 = 8,
  kRTPVideoHeaderH264 = 13
};

struct RTPVideoHeaderVP8 {
  bool nonReference;
  int16_t pictureId;  // -1: none
  int16_t tl0PicIdx;  // -1: none
  int8_t temporalIdx;  // -1: none
  bool layerSync;
  int keyIdx;  // -1: none
  int partitionId;
  bool beginningOfPartition;
};

struct RTPVideoHeader {
  uint16_t width;  // picture size; the H.264 path fills it for the
  uint16_t height;  // video-frame-property header extension
  bool isFirstPacket;
  uint8_t simulcastIdx;
  RTPVideoHeaderCodec codec;
  RTPVideoHeaderVP8 vp8;  // codec kRTPVideoHeaderVP8 only
};

// Where the parts (partitions, NAL units) of an encoded picture lie. The
// H.264 encoder gives none.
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

}  // namespace webrtc

#endif  // WEBRTC_MODULES_INTERFACE_MODULE_COMMON_TYPES_H_
