/*
 * Feeds H.264 access units to an OpenH264 decoder and delivers each finished picture as a copied
 * I420 frame. InitDecode and a registered callback must both come before Decode. Decode checks the
 * sync state, restarts the library decoder on a size change, decodes, copies the picture through
 * TakePicture and calls back. A decoding failure sets key_frame_required_, and delta pictures are
 * then turned away until a key frame decodes. The methods ending in Locked expect the caller to
 * hold lock_.
 */
#include "webrtc/modules/video_coding/codecs/openh264/openh264_decoder.h"

#include <wels/codec_api.h>

#include <cstring>

#include "webrtc/system_wrappers/trace.h"

namespace webrtc {

namespace {
// Library results that mean the stream can no longer be followed.
const int kBrokenStreamBits = 0x3E;
}  // namespace

Openh264Decoder* Openh264Decoder::Create() { return new Openh264DecoderImpl(); }

Openh264DecoderImpl::Openh264DecoderImpl() : lock_(CriticalSectionWrapper::CreateCriticalSection()) {
  ClearVideoCodec(&codec_);
}

// The scoped lock is a local, so it is let go at the end of this body, before the member lock_
// itself is destroyed.
Openh264DecoderImpl::~Openh264DecoderImpl() {
  CriticalSectionScoped hold(lock_.get());
  ReleaseLocked();
}

int32_t Openh264DecoderImpl::InitDecode(const VideoCodec* settings, int32_t) {
  if (settings == nullptr) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  CriticalSectionScoped hold(lock_.get());
  return InitDecodeLocked(settings);
}

// Starts from a fresh library decoder when one was already running. If an earlier attempt failed
// after creation, decoder_ is still set while initialized_ is false, and that same instance is
// initialised again.
int32_t Openh264DecoderImpl::InitDecodeLocked(const VideoCodec* settings) {
  const VideoCodec copy = *settings;  // `settings` may be our own record
  if (initialized_) ReleaseLocked();
  if (decoder_ == nullptr) {
    if (WelsCreateDecoder(&decoder_) != 0 || decoder_ == nullptr) {
      decoder_ = nullptr;
      return WEBRTC_VIDEO_CODEC_ERROR;
    }
  }
  const bool concealment = copy.codecSpecific.OpenH264.errorConcealmentOn;
  SDecodingParam param;
  memset(&param, 0, sizeof(param));
  // This release always decodes to I420 and has no output-format field.
  param.uiCpuLoad = 0;
  param.uiTargetDqLayer = 255;
  param.eEcActiveIdc = concealment ? ERROR_CON_SLICE_COPY : ERROR_CON_DISABLE;
  param.sVideoProperty.size = sizeof(param.sVideoProperty);
  param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_SVC;
  if (decoder_->Initialize(&param) != 0) return WEBRTC_VIDEO_CODEC_ERROR;
  int ec_method = concealment ? ERROR_CON_SLICE_COPY : ERROR_CON_DISABLE;
  if (decoder_->SetOption(DECODER_OPTION_ERROR_CON_IDC, &ec_method) != 0) return WEBRTC_VIDEO_CODEC_ERROR;
  codec_ = copy;
  // Zero means that no picture size is known yet. Decode skips its size comparison until the first
  // delivered picture fills these in, so the size in the settings never triggers a restart.
  codec_.width = 0;
  codec_.height = 0;
  propagation_cnt_ = 0;
  key_frame_required_ = true;
  initialized_ = true;
  return WEBRTC_VIDEO_CODEC_OK;
}

// A null callback is accepted and stops decoding: Decode then returns -7 before it touches the
// library.
int32_t Openh264DecoderImpl::RegisterDecodeCompleteCallback(DecodedImageCallback* callback) {
  CriticalSectionScoped hold(lock_.get());
  callback_ = callback;
  return WEBRTC_VIDEO_CODEC_OK;
}

// The copy keeps the library's luma stride but derives its own chroma stride, which may differ
// from stride_uv, so planes are copied row by row. Only the visible width of a row is read, not
// its padding.
bool Openh264DecoderImpl::TakePicture(unsigned char* const planes[3], int width, int height, int stride_y,
                                      int stride_uv) {
  // Rounded up so that odd sizes keep their last chroma column and row: 7 x 5 gives 4 x 3.
  const int half_w = (width + 1) / 2, half_h = (height + 1) / 2;
  if (width < 1 || height < 1 || stride_y < width || stride_uv < half_w || planes[0] == nullptr ||
      planes[1] == nullptr || planes[2] == nullptr) {
    return false;
  }
  // As stride_y is at least width, this is at least half_w, so each chroma row fits. A stride of
  // 704 gives 352.
  const int out_uv_stride = (stride_y + 1) / 2;
  if (decoded_image_.CreateEmptyFrame(width, height, stride_y, out_uv_stride, out_uv_stride) < 0) return false;
  for (int r = 0; r < height; ++r) {
    memcpy(decoded_image_.buffer(kYPlane) + static_cast<size_t>(r) * stride_y,
           planes[0] + static_cast<size_t>(r) * stride_y, width);
  }
  for (int r = 0; r < half_h; ++r) {
    memcpy(decoded_image_.buffer(kUPlane) + static_cast<size_t>(r) * out_uv_stride,
           planes[1] + static_cast<size_t>(r) * stride_uv, half_w);
    memcpy(decoded_image_.buffer(kVPlane) + static_cast<size_t>(r) * out_uv_stride,
           planes[2] + static_cast<size_t>(r) * stride_uv, half_w);
  }
  return true;
}

// Returns 0 only when this call delivered a picture. Errors found before the library call leave
// the library decoder as it was, except for the restart on a new size.
int32_t Openh264DecoderImpl::Decode(const EncodedImage& input_image, bool missing_frames,
                                    const RTPFragmentationHeader*, const CodecSpecificInfo*, int64_t) {
  CriticalSectionScoped hold(lock_.get());
  if (!initialized_ || callback_ == nullptr) return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  // A null buffer with length 0 gets past this check and reaches the library as an empty input.
  if (input_image._buffer == nullptr && input_image._length > 0) {
    propagation_cnt_ = 0;
    return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  }
  const bool key = input_image._frameType == kKeyFrame;
  if (key_frame_required_ && !key) {
    WEBRTC_TRACE(kTraceWarning, kTraceVideoCoding, -1, "Need key frame to sync while receiving non-key!");
    return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  }
  if (key && input_image._completeFrame) propagation_cnt_ = 0;
  // Only logged: a damaged unit is still decoded, and the library's result decides what follows.
  if (!input_image._completeFrame || missing_frames) {
    WEBRTC_TRACE(kTraceWarning, kTraceVideoCoding, -1,
                 "Decode(), input bitstream is broken or missing something. video frame: ts= %u len= %u key= %d",
                 input_image._timeStamp, input_image._length, key ? 1 : 0);
  }
  // A unit announcing another size than the last delivered picture, say 1280 x 720 after 640 x
  // 480, gets a new library decoder. Units that carry no size (0) skip this. The restart also sets
  // key_frame_required_ again and clears the stored size.
  if (codec_.width != 0 && codec_.height != 0 && input_image._encodedWidth != 0 && input_image._encodedHeight != 0 &&
      (input_image._encodedWidth != codec_.width || input_image._encodedHeight != codec_.height)) {
    // InitDecodeLocked rewrites codec_, so it works from a separate record.
    const VideoCodec settings = codec_;
    const int32_t rc = InitDecodeLocked(&settings);
    if (rc != WEBRTC_VIDEO_CODEC_OK) return rc;
  }

  unsigned char* planes[3] = {nullptr, nullptr, nullptr};
  SBufferInfo info;
  memset(&info, 0, sizeof(info));
  DECODING_STATE state =
      decoder_->DecodeFrame2(input_image._buffer, static_cast<int>(input_image._length), planes, &info);
  if (state == dsErrorFree && info.iBufferStatus != 1) {
    // Flush: a picture held back inside the library comes out now.
    memset(&info, 0, sizeof(info));
    state = decoder_->DecodeFrame2(nullptr, 0, planes, &info);
  }
  const int state_bits = static_cast<int>(state);
  // No error but also no picture, even after the flush, counts as a failure too.
  if (state != dsErrorFree || info.iBufferStatus != 1) {
    WEBRTC_TRACE(kTraceError, kTraceVideoCoding, -1, "dec failed with %d", state_bits);
    ++propagation_cnt_;
    // Returning here leaves the count raised; a key frame marked complete clears it.
    if (state_bits & kBrokenStreamBits) {
      key_frame_required_ = true;
      return WEBRTC_VIDEO_CODEC_ERROR;
    }
  } else {
    const SSysMEMBuffer& mem = info.UsrData.sSystemBuffer;
    if (TakePicture(planes, mem.iWidth, mem.iHeight, mem.iStride[0], mem.iStride[1])) {
      decoded_image_.set_timestamp(input_image._timeStamp);
      // A delta picture that decodes does not end the wait for a key frame.
      if (key) key_frame_required_ = false;
      codec_.width = static_cast<unsigned short>(mem.iWidth);
      codec_.height = static_cast<unsigned short>(mem.iHeight);
      // The same decoded_image_ is filled again for the next picture, so a receiver that wants to
      // keep it must copy it.
      callback_->Decoded(decoded_image_);
      WEBRTC_TRACE(kTraceDebug, kTraceVideoCoding, -1, "dec success w:%d,h:%d, stride:%d", mem.iWidth,
                   mem.iHeight, mem.iStride[0]);
    } else {
      ++propagation_cnt_;
    }
  }
  // A single failure is enough: the next unit must be a key frame, and the error tells the caller
  // so.
  if (propagation_cnt_ >= 1) {
    key_frame_required_ = true;
    WEBRTC_TRACE(kTraceDebug, kTraceVideoCoding, -1, "dec propagation_cnt_(%d)!", propagation_cnt_);
    propagation_cnt_ = 0;
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  return WEBRTC_VIDEO_CODEC_OK;
}

// Drops only the sync state. The library decoder and the known picture size stay, so decoding
// resumes with the next key frame without another InitDecode.
int32_t Openh264DecoderImpl::Reset() {
  CriticalSectionScoped hold(lock_.get());
  if (!initialized_) return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  key_frame_required_ = true;
  propagation_cnt_ = 0;
  return WEBRTC_VIDEO_CODEC_OK;
}

// May be called repeatedly, as a null decoder_ is skipped. callback_ is kept, so a later
// InitDecode needs no new registration.
void Openh264DecoderImpl::ReleaseLocked() {
  if (decoder_ != nullptr) {
    int end_of_stream = 1;
    decoder_->SetOption(DECODER_OPTION_END_OF_STREAM, &end_of_stream);
    decoder_->Uninitialize();
    WelsDestroyDecoder(decoder_);
    decoder_ = nullptr;
  }
  initialized_ = false;
}

int32_t Openh264DecoderImpl::Release() {
  CriticalSectionScoped hold(lock_.get());
  ReleaseLocked();
  return WEBRTC_VIDEO_CODEC_OK;
}

}  // namespace webrtc
