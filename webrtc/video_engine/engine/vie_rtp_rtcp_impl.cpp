/*
 * Carries out RTP/RTCP settings by finding a channel by its id and passing the call on to it. Most
 * methods go through Lookup, and many turn a non-zero channel result into -1 with a code in the
 * engine's shared last-error slot. The reference a method holds keeps the channel alive until it
 * returns, even if another thread deletes the channel meanwhile, so the channel may be destroyed
 * as the method returns.
 */
#include "webrtc/system_wrappers/trace.h"
#include "webrtc/video_engine/engine/video_engine_impl.h"
#include "webrtc/video_engine/vie_defines.h"

namespace webrtc {

ViERTP_RTCP* ViERTP_RTCP::GetInterface(VideoEngine* video_engine) {
  if (video_engine == nullptr) return nullptr;
  // The engine object itself implements this interface, so the result is the same object seen
  // through another base and must not be deleted by the caller.
  ViERTP_RTCPImpl* impl = static_cast<VideoEngineImpl*>(video_engine);
  // This reference makes VideoEngine::Delete refuse until it is given back with Release.
  impl->refs.AddRef();
  return impl;
}

// Finds the channel for the methods below. For an unknown id it traces the failure under the name
// in `function`, sets 12600 and returns an empty reference, so callers just return -1 and set no
// code of their own.
ViEChannelRef ViERTP_RTCPImpl::Lookup(int video_channel, const char* function) const {
  ViEChannelRef channel = shared_.channel_manager().Channel(video_channel);
  if (!channel) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, ViEId(shared_.instance_id(), video_channel), "%s: Channel %d doesn't exist",
                 function, video_channel);
    shared_.SetLastError(kViERtpRtcpInvalidChannelId);
  }
  return channel;
}

int ViERTP_RTCPImpl::SetLocalSSRC(const int video_channel, const unsigned int ssrc, const StreamType usage,
                                  const unsigned char simulcast_idx) {
  ViEChannelRef channel = Lookup(video_channel, "SetLocalSSRC");
  if (!channel) return -1;
  // The tests run left to right, so the channel's SSRC is touched only for the normal stream with
  // index 0. Index 1, for example, fails with 12606 and changes nothing.
  if (usage != kViEStreamTypeNormal || simulcast_idx != 0 || channel->SetSSRC(ssrc) != 0) {
    shared_.SetLastError(kViERtpRtcpUnknownError);
    return -1;
  }
  return 0;
}

int ViERTP_RTCPImpl::GetLocalSSRC(const int video_channel, unsigned int& ssrc) const {
  ViEChannelRef channel = Lookup(video_channel, "GetLocalSSRC");
  if (!channel) return -1;
  // Written only when the channel exists; after a -1 the caller's variable keeps its old value.
  ssrc = channel->SSRC();
  return 0;
}

int ViERTP_RTCPImpl::SetStartSequenceNumber(const int video_channel, unsigned short sequence_number) {
  ViEChannelRef channel = Lookup(video_channel, "SetStartSequenceNumber");
  if (!channel) return -1;
  if (channel->SetStartSequenceNumber(sequence_number) != 0) {
    shared_.SetLastError(kViERtpRtcpUnknownError);
    return -1;
  }
  return 0;
}

int ViERTP_RTCPImpl::SetHybridNACKFECStatus(const int video_channel, const bool enable,
                                            const unsigned char payload_type_red,
                                            const unsigned char payload_type_fec) {
  ViEChannelRef channel = Lookup(video_channel, "SetHybridNACKFECStatus");
  if (!channel) return -1;
  // This may wait for an encode in progress on the channel, so the caller must not hold a lock
  // that an engine callback takes.
  if (channel->SetHybridNACKFECStatus(enable, payload_type_red, payload_type_fec) != 0) {
    shared_.SetLastError(kViERtpRtcpUnknownError);
    return -1;
  }
  return 0;
}

int ViERTP_RTCPImpl::SetRembStatus(int video_channel, bool sender, bool receiver) {
  ViEChannelRef channel = Lookup(video_channel, "SetRembStatus");
  if (!channel) return -1;
  // The channel's result goes back unchanged, and no last-error code is set here.
  return channel->SetRembStatus(sender, receiver);
}

int ViERTP_RTCPImpl::SetKeyFrameRequestMethod(const int video_channel, const ViEKeyFrameRequestMethod method) {
  ViEChannelRef channel = Lookup(video_channel, "SetKeyFrameRequestMethod");
  if (!channel) return -1;
  // The channel takes the method as a plain int; one it refuses is reported as 12606.
  if (channel->SetKeyFrameRequestMethod(static_cast<int>(method)) != 0) {
    shared_.SetLastError(kViERtpRtcpUnknownError);
    return -1;
  }
  return 0;
}

int ViERTP_RTCPImpl::SetSendVideoFramePropertyStatus(int video_channel, bool enable, int id) {
  // Traced before the lookup, so a call that names an unknown channel is recorded too.
  WEBRTC_TRACE(kTraceApiCall, kTraceVideo, ViEId(shared_.instance_id(), video_channel),
               "ViERTP_RTCPImpl::SetSendVideoFramePropertyStatus(%d, %d, %d)", video_channel, enable ? 1 : 0, id);
  ViEChannelRef channel = Lookup(video_channel, "SetSendVideoFramePropertyStatus");
  if (!channel) return -1;
  if (channel->SetSendVideoFramePropertyStatus(enable, id) != 0) {
    shared_.SetLastError(kViERtpRtcpUnknownError);
    return -1;
  }
  return 0;
}

int ViERTP_RTCPImpl::SetReceiveVideoFramePropertyStatus(int video_channel, bool enable, int id) {
  WEBRTC_TRACE(kTraceApiCall, kTraceVideo, ViEId(shared_.instance_id(), video_channel),
               "ViERTP_RTCPImpl::SetReceiveVideoFramePropertyStatus(%d, %d, %d)", video_channel, enable ? 1 : 0, id);
  ViEChannelRef channel = Lookup(video_channel, "SetReceiveVideoFramePropertyStatus");
  if (!channel) return -1;
  // An unknown channel has already failed with 12600, so 12606 here means that the channel itself
  // refused the setting.
  if (channel->SetReceiveVideoFramePropertyStatus(enable, id) != 0) {
    shared_.SetLastError(kViERtpRtcpUnknownError);
    return -1;
  }
  return 0;
}

int ViERTP_RTCPImpl::SetSendVideoWithStartCode(int video_channel, bool enable) {
  // Lookup is not used because two cases share one answer: a missing channel and a receive-only
  // one both give 12600. The emptiness test comes first, so `receive_only` is never read through
  // an empty reference.
  ViEChannelRef channel = shared_.channel_manager().Channel(video_channel);
  // A receive channel has no encoder of its own.
  if (!channel || channel->receive_only) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, ViEId(shared_.instance_id(), video_channel),
                 "%s: Could not get encoder for channel %d", "SetSendVideoWithStartCode", video_channel);
    shared_.SetLastError(kViERtpRtcpInvalidChannelId);
    return -1;
  }
  // The setting belongs to the channel's encoder, whose result is returned as it is.
  return channel->Encoder().SetSendVideoWithStartCode(enable);
}

int ViERTP_RTCPImpl::RegisterRTCPObserver(const int video_channel, ViERTCPObserver& observer) {
  WEBRTC_TRACE(kTraceApiCall, kTraceVideo, ViEId(shared_.instance_id(), video_channel), "%s(channel: %d)",
               "RegisterRTCPObserver", video_channel);
  ViEChannelRef channel = Lookup(video_channel, "RegisterRTCPObserver");
  if (!channel) return -1;
  // Only the observer's address is handed on, not a copy, so the caller keeps ownership of the
  // object.
  if (channel->RegisterRtcpObserver(&observer) != 0) {
    shared_.SetLastError(kViERtpRtcpUnknownError);
    return -1;
  }
  return 0;
}

int ViERTP_RTCPImpl::DeregisterRTCPObserver(const int video_channel) {
  WEBRTC_TRACE(kTraceApiCall, kTraceVideo, ViEId(shared_.instance_id(), video_channel), "%s(channel: %d)",
               "DeregisterRTCPObserver", video_channel);
  ViEChannelRef channel = Lookup(video_channel, "DeregisterRTCPObserver");
  if (!channel) return -1;
  // Deregistering uses the same channel method as registering, with null standing for no observer.
  if (channel->RegisterRtcpObserver(nullptr) != 0) {
    shared_.SetLastError(kViERtpRtcpUnknownError);
    return -1;
  }
  return 0;
}

}  // namespace webrtc
