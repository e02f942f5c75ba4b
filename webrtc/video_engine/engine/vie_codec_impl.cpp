/*
 * Implements the codec part of the video engine's API as a thin layer over its channels. A call
 * looks up its channel through one of four helpers, which differ in whether a receive-only channel
 * is accepted and in what a failed lookup reports, and then forwards to the channel, its encoder
 * or its receiver. Failures come back as -1, in many methods with a code left in the engine's
 * shared last error; success does not clear that code here, so it is meaningful only right after a
 * failure. Codec settings pass a static validity check before a channel is looked up.
 */
#include <strings.h>

#include <cstring>

#include "common/logging/message_logger.h"
#include "webrtc/modules/video_coding/codec_database.h"
#include "webrtc/system_wrappers/trace.h"
#include "webrtc/video_engine/engine/video_engine_impl.h"
#include "webrtc/video_engine/vie_defines.h"

namespace webrtc {
namespace {

int ChannelTraceId(int engine_id, int channel) { return ViEId(engine_id, channel); }

}  // namespace

// Hands out the engine object itself, seen as its codec interface, so nothing is allocated. The
// downcast requires that the pointer really is a VideoEngineImpl. A successful call takes one
// reference, which the caller gives back with Release() before deleting the engine; a null engine
// yields null and takes none.
ViECodec* ViECodec::GetInterface(VideoEngine* video_engine) {
  if (video_engine == nullptr) return nullptr;
  ViECodecImpl* impl = static_cast<VideoEngineImpl*>(video_engine);
  impl->refs.AddRef();
  return impl;
}

// Checks a codec record in a fixed order: name against type, payload type, size, then bitrates,
// stopping at the first failure. It is static and knows no engine, so it traces with id -1 and
// leaves the last error alone; SetSendCodec and SetReceiveCodec turn a false into
// kViECodecInvalidCodec.
bool ViECodec::CodecValid(const VideoCodec& c) {
  bool name_ok;
  switch (c.codecType) {
    case kVideoCodecVP8:
      // Four bytes take in the terminating NUL, so only exactly "VP8" matches and "VP8X" fails.
      // The names below are compared without their NUL and therefore match as prefixes: "H264" and
      // "H264-x" both pass.
      name_ok = std::memcmp(c.plName, "VP8", 4) == 0;
      break;
    case kVideoCodecI420:
      name_ok = std::strncmp(c.plName, "I420", 4) == 0;
      break;
    case kVideoCodecH264:
      name_ok = std::strncmp(c.plName, "H264", 4) == 0;
      break;
    case kVideoCodecOpenH264:
      name_ok = std::strncmp(c.plName, "OPENH264", 8) == 0;
      break;
    // RED and ULPFEC records need only their name.
    case kVideoCodecRED:
      // Compared without regard to case, so "RED" and "red" both match. A match returns at once
      // and skips the payload type, size and bitrate checks below; a mismatch falls through to the
      // shared name error.
      name_ok = strncasecmp(c.plName, "red", 3) == 0;
      if (name_ok) return true;
      break;
    case kVideoCodecULPFEC:
      name_ok = strncasecmp(c.plName, "ULPFEC", 6) == 0;
      if (name_ok) return true;
      break;
    case kVideoCodecGeneric:
      // A generic codec may carry any name, but it still has to pass the numeric checks.
      name_ok = true;
      break;
    default:
      return false;
  }
  if (!name_ok) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, -1, "Codec type doesn't match pl_name");
    return false;
  }
  // The accepted range is 1 to 127, which fits the seven-bit payload type field of an RTP header:
  // 96 passes, 0 and 128 are refused.
  if (c.plType == 0 || c.plType > 127) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, -1, "Invalid codec payload type: %d", c.plType);
    return false;
  }
  // The limits are inclusive and apply to each side separately: 4096 x 3072 passes, while 3072 x
  // 4096 fails on its height.
  if (c.width > 4096 || c.height > 3072) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, -1, "Invalid codec size: %u x %u", c.width, c.height);
    return false;
  }
  // 16 is the lowest accepted value here and for the minimum bitrate below; 15 is refused. The two
  // are not compared with each other.
  if (c.startBitrate < 16) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, -1, "Invalid start_bitrate: %u", c.startBitrate);
    return false;
  }
  if (c.minBitrate < 16) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, -1, "Invalid min_bitrate: %u", c.minBitrate);
    return false;
  }
  return true;
}

// Lookup for calls that need a channel able to send. A missing channel and a receive-only one get
// separate traces and error codes, and both give an empty reference, so callers just return -1
// without setting an error of their own. The function argument only labels the trace.
ViEChannelRef ViECodecImpl::Checked(int video_channel, const char* function) const {
  ViEChannelRef channel = shared_.channel_manager().Channel(video_channel);
  if (!channel) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, ChannelTraceId(shared_.instance_id(), video_channel), "%s: No channel %d",
                 function, video_channel);
    shared_.SetLastError(kViECodecInvalidChannelId);
    return ViEChannelRef();
  }
  // Must follow the empty test above, since it dereferences the channel.
  if (channel->receive_only) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, ChannelTraceId(shared_.instance_id(), video_channel),
                 "%s: Receive only channel %d", function, video_channel);
    shared_.SetLastError(kViECodecReceiveOnlyChannel);
    return ViEChannelRef();
  }
  return channel;
}

// Accepts the same channels as Checked, but reports a missing channel and a receive-only one
// alike, as kViECodecReceiveOnlyChannel. A caller of these methods cannot tell the two apart from
// the last error.
ViEChannelRef ViECodecImpl::WithEncoder(int video_channel, const char* function) const {
  ViEChannelRef channel = shared_.channel_manager().Channel(video_channel);
  // The order inside the condition matters: the flag is read only once the reference is known to
  // be non-empty.
  if (!channel || channel->receive_only) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, ChannelTraceId(shared_.instance_id(), video_channel),
                 "%s: Receive only channel %d", function, video_channel);
    shared_.SetLastError(kViECodecReceiveOnlyChannel);
    return ViEChannelRef();
  }
  return channel;
}

// Accepts the same channels as Checked and WithEncoder, but a failure leaves no trace and no new
// last error. After a -1 from its callers, the last error may therefore still belong to an earlier
// call.
ViEChannelRef ViECodecImpl::Quiet(int video_channel) const {
  ViEChannelRef channel = shared_.channel_manager().Channel(video_channel);
  // A receive channel's hub is not an encoder of its own.
  if (channel && channel->receive_only) return ViEChannelRef();
  return channel;
}

// Lookup for the receive side: receive-only channels are accepted and only a missing one is an
// error. The empty reference is returned through the same final line as a found channel, so
// callers must test it before use.
ViEChannelRef ViECodecImpl::Existing(int video_channel, const char* function) const {
  ViEChannelRef channel = shared_.channel_manager().Channel(video_channel);
  if (!channel) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, ChannelTraceId(shared_.instance_id(), video_channel),
                 "%s: Not existing channel %d", function, video_channel);
    shared_.SetLastError(kViECodecInvalidChannelId);
  }
  return channel;
}

int ViECodecImpl::NumberOfCodecs() const { return VCMCodecDataBase::NumberOfCodecs(); }

// Looks a codec up by its position in the database; NumberOfCodecs gives the count to iterate
// over. A position the database refuses leaves kViECodecInvalidArgument.
int ViECodecImpl::GetCodec(const unsigned char list_number, VideoCodec& video_codec) const {
  if (!VCMCodecDataBase::Codec(static_cast<int>(list_number), &video_codec)) {
    shared_.SetLastError(kViECodecInvalidArgument);
    return -1;
  }
  return 0;
}

int ViECodecImpl::GetCodec(VideoCodecType type, VideoCodec& video_codec) const {
  WEBRTC_TRACE(kTraceApiCall, kTraceVideo, ViEId(shared_.instance_id()), "%s(codecType: %d, codec_type: %d)",
               "GetCodec", static_cast<int>(type), static_cast<int>(video_codec.codecType));
  if (!VCMCodecDataBase::Codec(type, &video_codec)) {
    WEBRTC_TRACE(kTraceApiCall, kTraceVideo, ViEId(shared_.instance_id()), "%s: Could not get codec for codecType: %u",
                 "GetCodec", static_cast<unsigned>(type));
    shared_.SetLastError(kViECodecInvalidArgument);
    return -1;
  }
  return 0;
}

// Changes the encoder of a sending channel. The record is validated first, so a bad codec on a
// missing channel reports kViECodecInvalidCodec, not the channel error. A call made from inside
// the channel's own encode, for example from OnEncodedFrame or SendPacket, is refused with
// kViECodecInUse and the running encoder carries on.
int ViECodecImpl::SetSendCodec(const int video_channel, const VideoCodec& video_codec) {
  if (!CodecValid(video_codec)) {
    shared_.SetLastError(kViECodecInvalidCodec);
    return -1;
  }
  ViEChannelRef channel = Checked(video_channel, "SetSendCodec");
  if (!channel) return -1;
  // The channel is asked first, and when it refuses, SetEncoder is not called at all. SetEncoder
  // can return the same refusal itself, so both routes end in the one branch below.
  const int32_t ret = channel->SendCodecChangeRefused() ? ViEEncoder::kRefusedInsideEncode
                                                        : channel->Encoder().SetEncoder(video_codec);
  // Handled before the general failure test so that the caller learns the codec is in use instead
  // of getting kViECodecUnknownError.
  if (ret == ViEEncoder::kRefusedInsideEncode) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, ChannelTraceId(shared_.instance_id(), video_channel),
                 "%s: the encoder of channel %d is running on this thread", "SetSendCodec", video_channel);
    shared_.SetLastError(kViECodecInUse);
    return -1;
  }
  if (ret != 0) {
    shared_.SetLastError(kViECodecUnknownError);
    return -1;
  }
  return 0;
}

int ViECodecImpl::EnableDenoising(const int video_channel, VideoCodecDenoiseType denoise_type) {
  ViEChannelRef channel = Checked(video_channel, "EnableDenoising");
  if (!channel) return -1;
  // The encoder's result goes back unchanged and no last error is set here, unlike a failed
  // lookup. EnableCrop and GetSendCodec work the same way.
  return channel->Encoder().EnableDenoising(denoise_type);
}

int ViECodecImpl::EnableCrop(const int video_channel, int crop_mode) {
  ViEChannelRef channel = Checked(video_channel, "EnableCrop");
  if (!channel) return -1;
  return channel->Encoder().EnableCrop(crop_mode);
}

int ViECodecImpl::GetSendCodec(const int video_channel, VideoCodec& video_codec) const {
  ViEChannelRef channel = Checked(video_channel, "GetSendCodec");
  if (!channel) return -1;
  return channel->Encoder().GetEncoder(&video_codec);
}

// Receive-side counterpart of SetSendCodec, open to receive-only channels. Called from inside the
// channel's own decode, for example from IncomingCodecChanged, it is refused with kViECodecInUse,
// because the decoder to be replaced is running on that very thread.
int ViECodecImpl::SetReceiveCodec(const int video_channel, const VideoCodec& video_codec) {
  if (!CodecValid(video_codec)) {
    shared_.SetLastError(kViECodecInvalidCodec);
    return -1;
  }
  ViEChannelRef channel = Existing(video_channel, "SetReceiveCodec");
  if (!channel) return -1;
  const int32_t ret = channel->SetReceiveCodec(video_codec);
  if (ret == ViEReceiver::kRefusedInsideDecode) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, ChannelTraceId(shared_.instance_id(), video_channel),
                 "%s: the decoder of channel %d is running on this thread", "SetReceiveCodec", video_channel);
    shared_.SetLastError(kViECodecInUse);
    return -1;
  }
  if (ret != 0) {
    shared_.SetLastError(kViECodecUnknownError);
    return -1;
  }
  return 0;
}

int ViECodecImpl::GetReceiveCodec(const int video_channel, VideoCodec& video_codec) const {
  ViEChannelRef channel = Existing(video_channel, "GetReceiveCodec");
  if (!channel) return -1;
  if (channel->Receiver().GetReceiveCodec(&video_codec) != 0) {
    shared_.SetLastError(kViECodecUnknownError);
    return -1;
  }
  return 0;
}

int ViECodecImpl::GetReceiveCodecStastistics(const int video_channel, unsigned int& key_frames,
                                             unsigned int& delta_frames) const {
  ViEChannelRef channel = Existing(video_channel, "GetReceiveCodecStastistics");
  if (!channel) return -1;
  // The counts go into locals first, so the caller's variables keep their old values when the
  // receiver reports a failure.
  uint32_t key = 0, delta = 0;
  if (channel->Receiver().ReceivedFrameCount(&key, &delta) != 0) {
    shared_.SetLastError(kViECodecUnknownError);
    return -1;
  }
  key_frames = key;
  delta_frames = delta;
  return 0;
}

// Returns the count itself, so -1 stands for a missing channel and 0 is a valid answer.
int ViECodecImpl::GetDiscardedPackets(const int video_channel) const {
  ViEChannelRef channel = Existing(video_channel, "GetDiscardedPackets");
  if (!channel) return -1;
  return static_cast<int>(channel->Receiver().DiscardedPackets());
}

int ViECodecImpl::GetReceiveSideDelay(const int video_channel, int* delay_ms) const {
  ViEChannelRef channel = Existing(video_channel, "GetReceiveSideDelay");
  if (!channel) return -1;
  // Tested after the lookup, so a missing channel is reported ahead of a null output pointer.
  if (delay_ms == nullptr) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, ChannelTraceId(shared_.instance_id(), video_channel),
                 "%s: no output for the delay", "GetReceiveSideDelay");
    shared_.SetLastError(kViECodecInvalidArgument);
    return -1;
  }
  const int delay = channel->ReceiveDelay();
  // The delay and the failure share one return value: 0 is a valid delay, and a negative one is an
  // error that leaves *delay_ms untouched.
  if (delay < 0) {
    shared_.SetLastError(kViECodecUnknownError);
    return -1;
  }
  *delay_ms = delay;
  return 0;
}

// Receive-side switches: the channel must exist; its refusal is 12107.
int ViECodecImpl::SetKeyFrameRequestCallbackStatus(const int video_channel, const bool enable) {
  ViEChannelRef channel = Existing(video_channel, "SetKeyFrameRequestCallbackStatus");
  if (!channel) return -1;
  if (channel->SetKeyFrameRequestCallbackStatus(enable) != 0) {
    shared_.SetLastError(kViECodecUnknownError);
    return -1;
  }
  return 0;
}

int ViECodecImpl::SetSignalKeyPacketLossStatus(const int video_channel, const bool enable,
                                               const bool only_key_frames) {
  ViEChannelRef channel = Existing(video_channel, "SetSignalKeyPacketLossStatus");
  if (!channel) return -1;
  if (channel->SetSignalPacketLossStatus(enable, only_key_frames) != 0) {
    shared_.SetLastError(kViECodecUnknownError);
    return -1;
  }
  return 0;
}

int ViECodecImpl::RegisterDecoderObserver(const int video_channel, ViEDecoderObserver& observer) {
  ViEChannelRef channel = Existing(video_channel, "RegisterDecoderObserver");
  if (!channel) return -1;
  // The observer is passed on by address and ownership stays with the caller. Any refusal by the
  // channel is reported as an observer being registered already.
  if (channel->RegisterCodecObserver(&observer) != 0) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, ChannelTraceId(shared_.instance_id(), video_channel),
                 "%s: Could not register codec observer at channel", "RegisterDecoderObserver");
    shared_.SetLastError(kViECodecObserverAlreadyRegistered);
    return -1;
  }
  return 0;
}

int ViECodecImpl::DeregisterDecoderObserver(const int video_channel) {
  ViEChannelRef channel = Existing(video_channel, "DeregisterDecoderObserver");
  if (!channel) return -1;
  // Null through the registration call means removal. A refusal here is reported as no observer
  // being registered.
  if (channel->RegisterCodecObserver(nullptr) != 0) {
    shared_.SetLastError(kViECodecObserverNotRegistered);
    return -1;
  }
  return 0;
}

int ViECodecImpl::WaitForFirstKeyFrame(const int video_channel, const bool wait) {
  ViEChannelRef channel = Existing(video_channel, "WaitForFirstKeyFrame");
  if (!channel) return -1;
  if (channel->WaitForKeyFrame(wait) != 0) {
    shared_.SetLastError(kViECodecUnknownError);
    return -1;
  }
  return 0;
}

// Copies the encoder's configuration bytes into the caller's array and their count into
// config_parameters_size. The encoder is told the array has room for kConfigParameterSize bytes,
// so the caller must supply at least that many; the size argument is output only and is not read
// as a capacity.
int ViECodecImpl::GetCodecConfigParameters(const int video_channel, unsigned char config_parameters[],
                                           unsigned char& config_parameters_size) const {
  ViEChannelRef channel = Checked(video_channel, "GetCodecConfigParameters");
  if (!channel) return -1;
  const int32_t written = channel->Encoder().GetCodecConfigParameters(config_parameters, kConfigParameterSize);
  // The count must fit an unsigned char: 255 is the largest that does, and 256 would be stored as
  // 0. Zero bytes also count as failure, and in each failing case the caller's size is left
  // unchanged.
  if (written <= 0 || written > 255) {
    WEBRTC_TRACE(kTraceError, kTraceVideo, ChannelTraceId(shared_.instance_id(), video_channel),
                 "%s: Could not get config parameters", "GetCodecConfigParameters");
    shared_.SetLastError(kViECodecUnknownError);
    return -1;
  }
  config_parameters_size = static_cast<unsigned char>(written);
  return 0;
}

int ViECodecImpl::SetImageScaleStatus(const int video_channel, const bool enable) {
  ViEChannelRef channel = Checked(video_channel, "SetImageScaleStatus");
  if (!channel) return -1;
  if (channel->Encoder().ScaleInputImage(enable) != 0) {
    shared_.SetLastError(kViECodecUnknownError);
    return -1;
  }
  return 0;
}

int ViECodecImpl::GetSendCodecStastistics(const int video_channel, unsigned int& key_frames,
                                          unsigned int& delta_frames) const {
  ViEChannelRef channel = Checked(video_channel, "GetSendCodecStastistics");
  if (!channel) return -1;
  uint32_t key = 0, delta = 0;
  if (channel->Encoder().SendCodecStatistics(&key, &delta) != 0) {
    shared_.SetLastError(kViECodecUnknownError);
    return -1;
  }
  key_frames = key;
  delta_frames = delta;
  return 0;
}

int ViECodecImpl::GetCodecTargetBitrate(const int video_channel, unsigned int* bitrate) const {
  ViEChannelRef channel = Checked(video_channel, "GetCodecTargetBitrate");
  // A null output pointer and an encoder failure both return -1 without setting an error; only the
  // failed lookup sets one.
  if (!channel || bitrate == nullptr) return -1;
  uint32_t value = 0;
  if (channel->Encoder().CodecTargetBitrate(&value) != 0) return -1;
  *bitrate = value;
  return 0;
}

int ViECodecImpl::RegisterEncoderObserver(const int video_channel, ViEEncoderObserver& observer) {
  ViEChannelRef channel = Checked(video_channel, "RegisterEncoderObserver");
  if (!channel) return -1;
  if (channel->Encoder().RegisterCodecObserver(&observer) != 0) {
    shared_.SetLastError(kViECodecUnknownError);
    return -1;
  }
  return 0;
}

int ViECodecImpl::DeregisterEncoderObserver(const int video_channel) {
  ViEChannelRef channel = Checked(video_channel, "DeregisterEncoderObserver");
  if (!channel) return -1;
  // Null removes the observer. The encoder's result is returned as it is, without the last error
  // that RegisterEncoderObserver sets on failure.
  return channel->Encoder().RegisterCodecObserver(nullptr);
}

int ViECodecImpl::SendKeyFrame(const int video_channel) {
  ViEChannelRef channel = Checked(video_channel, "SendKeyFrame");
  if (!channel) return -1;
  // Folds every non-zero encoder result into -1, so the encoder's own codes do not reach the
  // caller.
  return channel->Encoder().SendKeyFrame() == 0 ? 0 : -1;
}

// Returns nothing, so a missing channel shows only in the trace and the last error. The lookup
// also lets receive-only channels through, as it does in UpdatePackageName.
void ViECodecImpl::SetRemoteVideoSurface(const int video_channel, void* surface, void* vm) {
  ViEChannelRef channel = Existing(video_channel, "SetRemoteVideoSurface");
  if (channel) channel->Encoder().SetRemoteVideoSurface(surface, vm);
}

void ViECodecImpl::UpdatePackageName(const int video_channel, const char* name) {
  ViEChannelRef channel = Existing(video_channel, "UpdatePackageName");
  if (channel) channel->Encoder().UpdatePackageName(name);
}

int ViECodecImpl::SetAllowAdjustVideoExperience(const int video_channel, bool allow, bool second) {
  ViEChannelRef channel = WithEncoder(video_channel, "SetAllowAdjustVideoExperience");
  if (!channel) return -1;
  return channel->Encoder().SetAllowAdjustVideoExperience(allow, second);
}

int ViECodecImpl::SetAllowContentAnalysis(const int video_channel, bool temporal, bool spatial) {
  ViEChannelRef channel = WithEncoder(video_channel, "SetAllowContentAnalysis");
  if (!channel) return -1;
  return channel->Encoder().SetAllowContentAnalysis(temporal, spatial);
}

// Ignores its argument and marks hardware encoding and decoding as unsupported. The flags are
// atomics stored one after another, so each can be read from another thread, but the three do not
// change as a unit.
void ViECodecImpl::InitSupportHWCodec(const char*) {
  hw_encoder_ = false;
  hw_decoder_ = false;
  hw_multi_instance_ = true;
  VKX_LOGGER(Trace::tag).info("InitSupportHWCodec: supportHWEncoder false, supportHWDecoder false");
}

bool ViECodecImpl::CanSupportHWCodec(bool encoder) { return encoder ? hw_encoder_.load() : hw_decoder_.load(); }

bool ViECodecImpl::CanSupportHWCodecMultiInstance(bool encoder) {
  // The multi-instance flag counts only together with support for the requested direction: after
  // InitSupportHWCodec it is true, yet the answer is false for both encoder and decoder.
  return CanSupportHWCodec(encoder) && hw_multi_instance_.load();
}

int ViECodecImpl::setEnableOsd(const int video_channel, bool enable) {
  ViEChannelRef channel = WithEncoder(video_channel, "setEnableOsd");
  if (!channel) return -1;
  return channel->Encoder().setEnableOsd(enable);
}

int ViECodecImpl::setOsdChlTxt(const int video_channel, const char* text) {
  ViEChannelRef channel = WithEncoder(video_channel, "setOsdChlTxt");
  if (!channel) return -1;
  return channel->Encoder().setOsdChlTxt(text);
}

int ViECodecImpl::SetNetworkConditionSimulator(const int video_channel, bool on) {
  // Switching off joins the simulator's thread: no scope is held over it.
  std::shared_ptr<ViEChannel> channel = shared_.channel_manager().ChannelForJoin(video_channel);
  // The plain pointer skips the lookup helpers, so the receive-only test is repeated here. As with
  // Quiet, a refusal leaves no trace or last error.
  if (!channel || channel->receive_only) return -1;
  return channel->Encoder().SetNetworkConditionSimulator(on);
}

int ViECodecImpl::SetPeriodForceKeyFrame(const int video_channel, int period) {
  ViEChannelRef channel = Quiet(video_channel);
  if (!channel) return -1;
  return channel->Encoder().SetPeriodForceKeyFrame(period);
}

int ViECodecImpl::SetVideoAdjustStrategy(const int video_channel, int strategy) {
  ViEChannelRef channel = Quiet(video_channel);
  if (!channel) return -1;
  return channel->Encoder().SetVideoAdjustStrategy(strategy);
}

int ViECodecImpl::SetFrameForDecodingCallback(const int video_channel, FrameForDecodingCallback callback) {
  ViEChannelRef channel = Existing(video_channel, "SetFrameForDecodingCallback");
  if (!channel) return -1;
  // Goes to the channel and not to its encoder, which is why a receive-only channel is accepted.
  // The channel's result is returned unchanged.
  return channel->SetFrameForDecodingCallback(callback);
}

int ViECodecImpl::EnablePSNRCalc(const int video_channel, bool on) {
  ViEChannelRef channel = WithEncoder(video_channel, "EnablePSNRCalc");
  if (!channel) return -1;
  return channel->Encoder().EnablePSNRCalc(on);
}

int ViECodecImpl::EnableDumpYUV(const int video_channel, bool on, const char* file_name) {
  ViEChannelRef channel = WithEncoder(video_channel, "EnableDumpYUV");
  if (!channel) return -1;
  return channel->Encoder().EnableDumpYUV(on, file_name);
}

int ViECodecImpl::EnableDumpBitstream(const int video_channel, bool on, const char* file_name) {
  ViEChannelRef channel = WithEncoder(video_channel, "EnableDumpBitstream");
  if (!channel) return -1;
  return channel->Encoder().EnableDumpBitstream(on, file_name);
}

int ViECodecImpl::GetDecodingFps(const int video_channel) {
  ViEChannelRef channel = Existing(video_channel, "GetDecodingFps");
  if (!channel) return -1;
  // A missing channel gives -1 with the last error set; otherwise the value is whatever the
  // channel reports.
  return channel->GetDecodingFps();
}

}  // namespace webrtc
