/*
 * Sets and reads a channel's SSRCs and reads its last remote RTP timestamp. Outputs are written
 * inside the lambda that CallOnChannel runs, so the caller's variable keeps its value when the
 * engine is not initialised or the channel is unknown.
 */
#include "webrtc/voice_engine/voe_rtp_rtcp_impl.h"

#include "common/logging/message_logger.h"

namespace webrtc {

int VoERTP_RTCPImpl::SetLocalSSRC(int channel, unsigned int ssrc) {
  VKX_LOGGER("kzpc_rte").debug("SetLocalSSRC(channel=%d, ssrc=%u)", channel, ssrc);
  return shared_->CallOnChannel(channel, "VoERTP_RTCPImpl::SetLocalSSRC",
                                [&](VOE::Channel& c) { return c.SetLocalSSRC(ssrc); });
}

int VoERTP_RTCPImpl::GetLocalSSRC(int channel, unsigned int& ssrc) {
  return shared_->CallOnChannel(channel, "VoERTP_RTCPImpl::GetLocalSSRC", [&](VOE::Channel& c) {
    ssrc = c.GetLocalSSRC();
    return 0;
  });
}

int VoERTP_RTCPImpl::GetRemoteSSRC(int channel, unsigned int& ssrc) {
  return shared_->CallOnChannel(channel, "VoERTP_RTCPImpl::GetRemoteSSRC", [&](VOE::Channel& c) {
    ssrc = c.GetRemoteSSRC();
    return 0;
  });
}

int VoERTP_RTCPImpl::GetLastRemoteTimeStamp(int channel, uint32_t* timestamp) {
  VKX_LOGGER("kzpc_rte").debug("GetLastRemoteTimeStamp(channel=%d, timestamp=?)", channel);
  return shared_->CallOnChannel(channel, "VoERTP_RTCPImpl::GetLastRemoteTimeStamp", [&](VOE::Channel& c) {
    // Null gives -1 and leaves the last error as it was; an unknown channel is reported before
    // this test is reached.
    if (timestamp == nullptr) return -1;
    *timestamp = c.GetLastRemoteTimeStamp();
    return 0;
  });
}

}  // namespace webrtc
