// Decodes arbitrary bytes as a frame, and again with the head's body length
// made right, so that a changed body is still read as a body of the head's
// type (the seeds, one well-formed frame per type the decoder builds, come
// from tools/msg_decoder_seeds).
#include <cstdint>
#include <string>

#include "common/logging/message_logger.h"
#include "kzpc/kzpcommon/frame_head.h"
#include "kzpc/kzpcommon/msg_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VKX::MessageLogger::setMaxEnabled(VKX::VkCriticalMsg);  // no per-input lines
  {
    MsgDecoder raw(reinterpret_cast<const char*>(data), size);
    if (raw.result() == ME_OK && raw.body() != nullptr) kzpmsgdump(raw.head(), raw.body());
  }
  if (size < static_cast<size_t>(kKzpHeadLen)) return 0;
  const uint32_t type = KzpHeadMsgType(data);
  std::string body(reinterpret_cast<const char*>(data + kKzpHeadLen), size - kKzpHeadLen);
  kzp::KzpHead head;
  head.set_msg_type(type);
  head.set_msg_size(static_cast<uint32_t>(body.size()));
  std::string frame = head.SerializeAsString() + body;
  MsgDecoder framed(frame.data(), frame.size());
  if (framed.result() == ME_OK) {
    // Whatever decodes goes through the encoder too (it must not abort).
    MsgEncoder again(static_cast<int>(type), framed.body());
  }
  return 0;
}
