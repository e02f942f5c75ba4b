/*
 * Holds the checks the sub-APIs run before they touch a channel; a failure leaves its code in the
 * shared statistics, which LastError() later reports.
 */
#include "webrtc/voice_engine/shared_data.h"

#include "common/logging/message_logger.h"
#include "webrtc/voice_engine/voice_engine_defines.h"

namespace webrtc {
namespace VOE {

bool SharedData::CheckInitialized() {
  if (statistics_.Initialized()) return true;
  statistics_.SetLastError(VE_NOT_INITED, "VOE NOT INITIALIZED");
  return false;
}

ChannelOwner SharedData::LocateChannel(int channel, const char* caller) {
  ChannelOwner owner = channel_manager_.GetChannel(channel);
  if (!owner.IsValid()) {
    statistics_.SetLastError(VE_CHANNEL_NOT_VALID);
    VKX_LOGGER("kzpc_rte").error("%s: failed to locate channel#%d", caller, channel);
  }
  // May be invalid, so callers test IsValid() before using channel().
  return owner;
}

}  // namespace VOE
}  // namespace webrtc
