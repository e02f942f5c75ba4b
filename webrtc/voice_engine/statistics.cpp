/*
 * Stores the last-error code, replacing the previous one; a null message skips only the log line.
 */
#include "webrtc/voice_engine/statistics.h"

#include "common/logging/message_logger.h"

namespace webrtc {
namespace VOE {

int32_t Statistics::SetLastError(int32_t error, const char* message) const {
  last_error_.store(error);
  if (message != nullptr) VKX_LOGGER("kzpc_rte").error("%s", message);
  return 0;
}

}  // namespace VOE
}  // namespace webrtc
