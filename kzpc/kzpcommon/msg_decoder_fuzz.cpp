// Decodes arbitrary bytes as a frame, and again behind a well-formed head of
// a type the decoder knows, so the body parsers and the dump see them.
#include <cstdint>
#include <string>

#include "common/logging/message_logger.h"
#include "kzpc/kzpcommon/msg_codec.h"

namespace {

const int kTypes[] = {0,    2,    16,   20,   36,   256,  262,  263,  1024, 1041, 1057, 1280, 1301, 1536, 1537,
                      1542, 1557, 1568, 1574, 1798, 2304, 2320, 2321, 2322, 2323, 2325, 2326, 2328, 2336, 2337};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VKX::MessageLogger::setMaxEnabled(VKX::VkCriticalMsg);  // no per-input lines
  {
    MsgDecoder raw(reinterpret_cast<const char*>(data), size);
    if (raw.result() == ME_OK && raw.body() != nullptr) kzpmsgdump(raw.head(), raw.body());
  }
  if (size == 0) return 0;
  int type = kTypes[data[0] % (sizeof(kTypes) / sizeof(kTypes[0]))];
  std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  kzp::KzpHead head;
  head.set_msg_type(static_cast<uint32_t>(type));
  head.set_msg_size(static_cast<uint32_t>(body.size()));
  std::string frame = head.SerializeAsString() + body;
  MsgDecoder framed(frame.data(), frame.size());
  if (framed.result() == ME_OK) {
    // Whatever decodes goes through the encoder too (it must not abort).
    MsgEncoder again(type, framed.body());
  }
  return 0;
}
