/*
 * Connects a channel to the application's packet transport: registration passes the transport to
 * the channel, and received packets go to the channel as pointer and length. Each call runs
 * through CallOnChannel, so its result is the channel's own, or -1 when the engine is not
 * initialised or the channel is unknown.
 */
#include "webrtc/voice_engine/voe_network_impl.h"

#include "common/logging/message_logger.h"

namespace webrtc {

int VoENetworkImpl::RegisterExternalTransport(int channel, Transport& transport) {
  VKX_LOGGER("kzpc_rte").debug("RegisterExternalTransport(channel=%d, transport=%p)", channel,
                               static_cast<void*>(&transport));
  return shared_->CallOnChannel(channel, "VoENetworkImpl::RegisterExternalTransport",
                                [&](VOE::Channel& c) { return c.RegisterExternalTransport(transport); });
}

int VoENetworkImpl::DeRegisterExternalTransport(int channel) {
  VKX_LOGGER("kzpc_rte").debug("DeRegisterExternalTransport(channel=%d)", channel);
  return shared_->CallOnChannel(channel, "VoENetworkImpl::DeRegisterExternalTransport",
                                [](VOE::Channel& c) { return c.DeRegisterExternalTransport(); });
}

int VoENetworkImpl::ReceivedRTPPacket(int channel, const void* data, size_t length) {
  // Runs once per incoming packet, so a debug line here would flood the log.
  VKX_LOGGER("kzpc_rte").verbose("ReceivedRTPPacket(channel=%d, length=%zu)", channel, length);
  return shared_->CallOnChannel(channel, "VoENetworkImpl::ReceivedRTPPacket",
                                [&](VOE::Channel& c) { return c.ReceivedRTPPacket(data, length); });
}

}  // namespace webrtc
