// The receive side of VideoCodingModuleImpl: packets into the receiver, the
// NACK-list job, and the decode step with its optional outside frame source.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <utility>

#include "common/logging/message_logger.h"
#include "webrtc/common_video/i420_video_frame.h"
#include "webrtc/modules/video_coding/codecs/interface/video_codec_interface.h"
#include "webrtc/modules/video_coding/vcm/video_coding_impl.h"
#include "webrtc/system_wrappers/critical_section_wrapper.h"
#include "webrtc/system_wrappers/trace.h"

namespace webrtc {

namespace {
constexpr uint8_t kFrameSourcePayloadType = 125;

}  // namespace

int32_t VideoCodingModuleImpl::DecodedFrameAdapter::Decoded(I420VideoFrame& decoded_image) {
  // Called from inside Decode, under the receive lock.
  vcm_->decoding_state_.OnFrameDecoded();
  if (vcm_->receive_callback_ != nullptr) return vcm_->receive_callback_->FrameToRender(decoded_image);
  return 0;
}

int32_t VideoCodingModuleImpl::InitializeReceiver() {
  receiver_.Flush();
  receiver_.Start();
  CriticalSectionScoped cs(receive_crit_.get());
  codec_db_.ResetReceiver();
  receiver_initialized_ = true;
  return VCM_OK;
}

int32_t VideoCodingModuleImpl::RegisterReceiveCodec(const VideoCodec* codec, int32_t number_of_cores,
                                                    bool require_render_timing) {
  if (codec == nullptr) return VCM_PARAMETER_ERROR;
  CriticalSectionScoped cs(receive_crit_.get());
  if (!codec_db_.RegisterReceiveCodec(codec, number_of_cores, require_render_timing)) {
    return VCM_CODEC_ERROR;
  }
  receive_payload_type_ = codec->plType;
  return VCM_OK;
}

int32_t VideoCodingModuleImpl::RegisterReceiveCallback(VCMReceiveCallback* callback) {
  CriticalSectionScoped cs(receive_crit_.get());
  receive_callback_ = callback;
  return VCM_OK;
}

int32_t VideoCodingModuleImpl::RegisterPacketRequestCallback(VCMPacketRequestCallback* callback) {
  CriticalSectionScoped cs(receive_crit_.get());
  packet_request_callback_ = callback;
  return VCM_OK;
}

int32_t VideoCodingModuleImpl::IncomingPacket(VCMPacket packet) {
  // A refused packet (late, duplicate) is not an error of the stream.
  (void)receiver_.InsertPacket(std::move(packet));
  return VCM_OK;
}

int32_t VideoCodingModuleImpl::RegisterReceiveStatisticsCallback(VCMReceiveStatisticsCallback* callback) {
  CriticalSectionScoped cs(receive_crit_.get());
  receive_stats_callback_ = callback;
  return VCM_OK;
}

int32_t VideoCodingModuleImpl::RegisterRenderBufferSizeCallback(VCMRenderBufferSizeCallback* callback) {
  CriticalSectionScoped cs(receive_crit_.get());
  render_buffer_callback_ = callback;
  return VCM_OK;
}

int32_t VideoCodingModuleImpl::SetMinimumPlayoutDelay(uint32_t min_playout_delay_ms) {
  CriticalSectionScoped cs(receive_crit_.get());
  min_playout_delay_ms_ = min_playout_delay_ms;
  return VCM_OK;
}

int32_t VideoCodingModuleImpl::SetRenderDelay(uint32_t time_ms) {
  CriticalSectionScoped cs(receive_crit_.get());
  render_delay_ms_ = time_ms;
  return VCM_OK;
}

int32_t VideoCodingModuleImpl::Delay() const {
  const int64_t depth = receiver_.jitter_buffer().GetJbDepthMs();
  CriticalSectionScoped cs(receive_crit_.get());
  const int64_t delay = std::max<int64_t>(depth, min_playout_delay_ms_) + render_delay_ms_;
  return static_cast<int32_t>(std::min<int64_t>(delay, INT32_MAX));
}

int32_t VideoCodingModuleImpl::SetReceiverRobustnessMode(VCMReceiverRobustness robustness,
                                                         VCMDecodeErrorMode error_mode) {
  switch (robustness) {
    case kRobustnessNone:
      receiver_.SetNackMode(kNoNack);
      break;
    case kRobustnessHardNack:
      receiver_.SetNackMode(kNack);
      break;
    default:
      return VCM_NOT_IMPLEMENTED;
  }
  receiver_.SetWaitForFirstKeyFrame(error_mode == kNoErrors);
  return VCM_OK;
}

int32_t VideoCodingModuleImpl::SetNackSettings(size_t max_nack_list_size, int max_incomplete_time_ms) {
  return receiver_.SetNackSettings(max_nack_list_size, max_incomplete_time_ms) ? VCM_OK : VCM_PARAMETER_ERROR;
}

int32_t VideoCodingModuleImpl::SetMinReceiverDelay(int desired_delay_ms) {
  if (desired_delay_ms < 0 || desired_delay_ms > kMaxReceiverDelayMs) return VCM_PARAMETER_ERROR;
  return SetMinimumPlayoutDelay(static_cast<uint32_t>(desired_delay_ms));
}

int32_t VideoCodingModuleImpl::RegisterExternalDecoder(VideoDecoder* decoder, uint8_t payload_type,
                                                       bool internal_render_timing) {
  CriticalSectionScoped cs(receive_crit_.get());
  if (decoder == nullptr) {
    return codec_db_.DeregisterExternalDecoder(payload_type) ? VCM_OK : VCM_PARAMETER_ERROR;
  }
  return codec_db_.RegisterExternalDecoder(decoder, payload_type, internal_render_timing) ? VCM_OK
                                                                                        : VCM_PARAMETER_ERROR;
}

int32_t VideoCodingModuleImpl::ResetDecoder() {
  CriticalSectionScoped cs(receive_crit_.get());
  codec_db_.ReleaseDecoder();
  return VCM_OK;
}

VideoCodecType VideoCodingModuleImpl::ReceiveCodec() const {
  CriticalSectionScoped cs(receive_crit_.get());
  return codec_db_.ReceiveCodec();
}

void VideoCodingModuleImpl::StopReceiver() { receiver_.Stop(); }

int VideoCodingModuleImpl::DecodingFps() const {
  CriticalSectionScoped cs(receive_crit_.get());
  return decoding_state_.LastFps();
}

int32_t VideoCodingModuleImpl::ReceiveCodec(VideoCodec* codec) const {
  if (codec == nullptr) return VCM_PARAMETER_ERROR;
  CriticalSectionScoped cs(receive_crit_.get());
  return codec_db_.ReceiveCodec(codec) ? VCM_OK : VCM_UNINITIALIZED;
}

int32_t VideoCodingModuleImpl::ReceivedFrameCount(VCMFrameCount& frame_count) const {
  receiver_.jitter_buffer().ReceivedFrameCount(&frame_count.numKeyFrames, &frame_count.numDeltaFrames);
  return VCM_OK;
}

uint32_t VideoCodingModuleImpl::DiscardedPackets() const { return receiver_.jitter_buffer().DiscardedPackets(); }

int32_t VideoCodingModuleImpl::DecodeFromStorage(const EncodedVideoData& frame) {
  if (frame.payloadData == nullptr || frame.payloadSize == 0 || frame.payloadSize > UINT32_MAX) {
    return VCM_PARAMETER_ERROR;
  }
  CriticalSectionScoped cs(receive_crit_.get());
  VideoDecoder* decoder = codec_db_.GetDecoder(frame.payloadType, &decoded_adapter_);
  if (decoder == nullptr) return VCM_NO_CODEC_REGISTERED;
  EncodedImage image(const_cast<uint8_t*>(frame.payloadData), static_cast<uint32_t>(frame.payloadSize),
                     static_cast<uint32_t>(frame.payloadSize));
  image._encodedWidth = frame.encodedWidth;
  image._encodedHeight = frame.encodedHeight;
  image._frameType = frame.frameType == kVideoFrameKey ? kKeyFrame : kDeltaFrame;
  image._timeStamp = frame.timeStamp;
  image.capture_time_ms_ = frame.renderTimeMs;
  image._completeFrame = true;
  CodecSpecificInfo info;
  VideoCodec codec;
  info.codecType = codec_db_.ReceiveCodec(&codec) ? codec.codecType : kVideoCodecUnknown;
  return decoder->Decode(image, false, nullptr, &info, frame.renderTimeMs) < 0 ? VCM_GENERAL_ERROR : VCM_OK;
}

int32_t VideoCodingModuleImpl::OnReceiveNackPacketRetired(uint32_t /*ssrc*/, uint16_t seq) {
  // No dual receiver in this module: the main one takes it while it NACKs.
  if (receiver_.NackMode() != kNoNack) receiver_.OnReceiveNackPacketRetired(seq);
  return VCM_OK;
}

int32_t VideoCodingModuleImpl::SetFrameForDecodingCallback(FrameForDecodingCallback callback) {
  CriticalSectionScoped cs(receive_crit_.get());
  VKX_LOGGER("kzpc_rte").info("SetFrameForDecodingCallback: %p ", reinterpret_cast<void*>(callback));
  frame_for_decoding_ = callback;
  if (callback != nullptr && !frame_for_decoding_buffer_) {
    frame_for_decoding_buffer_ = std::make_unique<uint8_t[]>(kFrameForDecodingBufferSize);
  }
  return VCM_OK;
}

int32_t VideoCodingModuleImpl::SetRtpRtcpModule(VCMRttSource* module) {
  CriticalSectionScoped cs(receive_crit_.get());
  rtp_module_ = module;
  receiver_.SetRtpRtcpModule(module);
  return VCM_OK;
}

int32_t VideoCodingModuleImpl::ProcessNackList() {
  VCMPacketRequestCallback* callback;
  {
    CriticalSectionScoped cs(receive_crit_.get());
    callback = packet_request_callback_;
  }
  if (callback == nullptr) return VCM_OK;
  uint16_t size = 0;
  bool request_key_frame = false;
  const uint16_t* list = receiver_.NackList(&size, &request_key_frame);
  std::vector<uint16_t> copy(list, list + (list != nullptr ? size : 0));
  if (request_key_frame) {
    key_frame_pending_ = true;
    const int32_t ret = RequestKeyFrame();
    if (ret < 0) return ret;
  }
  if (!copy.empty()) return callback->ResendPackets(copy.data(), static_cast<uint16_t>(copy.size()));
  return VCM_OK;
}

int32_t VideoCodingModuleImpl::DecodeFrame(const uint8_t* data, size_t length, FrameType type,
                                           uint32_t timestamp, uint8_t payload_type) {
  VideoDecoder* decoder = codec_db_.GetDecoder(payload_type, &decoded_adapter_);
  if (decoder == nullptr) return VCM_CODEC_ERROR;
  EncodedImage image(const_cast<uint8_t*>(data), static_cast<uint32_t>(length),
                     static_cast<uint32_t>(length));
  image._frameType = type == kVideoFrameKey ? kKeyFrame : kDeltaFrame;
  image._timeStamp = timestamp;
  image._completeFrame = true;
  CodecSpecificInfo info;
  info.codecType = kVideoCodecH264;
  const int32_t ret = decoder->Decode(image, false, nullptr, &info);
  if (ret < 0) {
    // The picture chain is broken: ask the sender for a key frame.
    key_frame_pending_ = true;
    (void)RequestKeyFrame();  // throttled; the 500 ms job retries
    return VCM_GENERAL_ERROR;
  }
  return VCM_OK;
}

int32_t VideoCodingModuleImpl::Decode(uint16_t max_wait_ms) {
  {
    CriticalSectionScoped cs(receive_crit_.get());
    if (!receiver_initialized_) return VCM_UNINITIALIZED;
    if (!codec_db_.DecoderRegistered()) return VCM_NO_CODEC_REGISTERED;
    if (frame_for_decoding_ != nullptr) {
      uint8_t* buffer = frame_for_decoding_buffer_.get();
      std::memset(buffer, 0, kFrameForDecodingBufferSize);
      int length = kFrameForDecodingBufferSize;
      int is_delta = 0;
      if (frame_for_decoding_(buffer, &length, &is_delta) != 0) {
        VKX_LOGGER("kzpc_rte").error("frameForDecodingCallback failed!");
        return VCM_GENERAL_ERROR;
      }
      if (length > kFrameForDecodingBufferSize || length < 0) {
        VKX_LOGGER("kzpc_rte").error("frameLen=%d > MAX_ENCODED_FRAME_LEN:%d, reallocate buffer",
                                     length, kFrameForDecodingBufferSize);
        return VCM_GENERAL_ERROR;
      }
      if (length == 0) return VCM_OK;
      return DecodeFrame(buffer, static_cast<size_t>(length),
                         is_delta != 0 ? kVideoFrameDelta : kVideoFrameKey, 0,
                         kFrameSourcePayloadType);
    }
  }
  // The wait happens without the receive lock: the process thread needs it.
  VCMEncodedFrame frame;
  if (!receiver_.FrameForDecoding(max_wait_ms, &frame)) return VCM_OK;
  // A frame lost before this one: under the key-on-loss modes the sender is
  // asked for a key frame (throttled; the 500 ms job retries a dropped one).
  const int mode = key_request_mode_.load();
  if ((mode == kKeyOnLoss && frame.missingFrame && frame.frameType != kVideoFrameKey) ||
      (mode == kKeyOnKeyLoss && frame.keyFrameLost)) {
    key_frame_pending_ = true;
    const int32_t ret = RequestKeyFrame();
    if (ret < 0) {
      WEBRTC_TRACE(kTraceWarning, kTraceVideoCoding, id_, "key frame request after a lost frame failed: %d", ret);
    }
  }
  CriticalSectionScoped cs(receive_crit_.get());
  return DecodeFrame(frame.data.data(), frame.data.size(), frame.frameType, frame.timestamp,
                     receive_payload_type_);
}

}  // namespace webrtc
