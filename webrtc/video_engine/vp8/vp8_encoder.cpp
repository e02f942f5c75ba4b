/*
 * Drives one libvpx VP8 encoder context for real-time, constant-bitrate coding of I420 pictures.
 * InitEncode builds the configuration and opens the context, and Encode and SetRates refuse to
 * work until it has succeeded. A callback must also be registered before Encode, which hands each
 * picture to libvpx, gathers the output into one reused buffer and delivers it through that
 * callback before returning. Release closes the context, and both InitEncode and the destructor go
 * through it, so a context is destroyed once.
 */
#include "webrtc/video_engine/vp8/vp8_encoder.h"

#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include <cstring>

namespace webrtc {
namespace {

class Vp8EncoderImpl : public Vp8Encoder {
 public:
  ~Vp8EncoderImpl() override { Release(); }

  int32_t InitEncode(const VideoCodec* settings, int32_t number_of_cores, uint32_t max_payload_size) override {
    // Bad settings are refused before Release, so a running encoder survives them. A failure
    // further down leaves the encoder uninitialised, because the old context is gone by then.
    if (settings == nullptr || settings->width < 2 || settings->height < 2 || settings->maxFramerate < 1 ||
        number_of_cores < 1) {
      return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
    }
    Release();
    vpx_codec_enc_cfg_t cfg;
    if (vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &cfg, 0) != VPX_CODEC_OK) return WEBRTC_VIDEO_CODEC_ERROR;
    cfg.g_w = settings->width;
    cfg.g_h = settings->height;
    cfg.g_timebase.num = 1;
    // Time is counted in 1/90000 s, the RTP video clock, so Encode can pass the frame's RTP
    // timestamp as the presentation time without converting it.
    cfg.g_timebase.den = 90000;
    cfg.g_threads = number_of_cores > 4 ? 4 : static_cast<unsigned>(number_of_cores);
    // With no lookahead, libvpx holds no pictures back, so the output of a picture can be
    // collected right after the call that encodes it.
    cfg.g_lag_in_frames = 0;
    cfg.g_error_resilient = VPX_ERROR_RESILIENT_DEFAULT;
    cfg.rc_end_usage = VPX_CBR;
    cfg.rc_target_bitrate = settings->startBitrate > 0 ? settings->startBitrate : 100;
    cfg.kf_mode = VPX_KF_AUTO;
    cfg.kf_max_dist = settings->codecSpecific.VP8.keyFrameInterval > 0
                          ? static_cast<unsigned>(settings->codecSpecific.VP8.keyFrameInterval)
                          : 3000;
    if (vpx_codec_enc_init(&codec_, vpx_codec_vp8_cx(), &cfg, 0) != VPX_CODEC_OK) return WEBRTC_VIDEO_CODEC_ERROR;
    // Controls act on an open context, so this must follow vpx_codec_enc_init. In real-time mode a
    // larger magnitude trades quality for speed.
    vpx_codec_control(&codec_, VP8E_SET_CPUUSED, -6);
    // The whole configuration is kept because vpx_codec_enc_config_set takes a complete one;
    // SetRates changes the bitrate in this copy and submits it again.
    config_ = cfg;
    width_ = settings->width;
    height_ = settings->height;
    initialized_ = true;
    return WEBRTC_VIDEO_CODEC_OK;
  }

  // The preferred format is written even when the offer is refused, so the caller learns what to
  // convert to.
  bool NegotiateColorFormat(RawVideoType offered, RawVideoType& preferred, bool& answered) override {
    preferred = kVideoI420;
    answered = true;
    return offered == kVideoI420;
  }

  int32_t Encode(const IRawVideoFrame& frame, const CodecSpecificInfo*,
                 const std::vector<VideoFrameType>* frame_types) override {
    if (!initialized_) return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
    if (callback_ == nullptr) return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
    if (frame.raw_video_type() != kVideoI420 || frame.width() != static_cast<int>(width_) ||
        frame.height() != static_cast<int>(height_)) {
      return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
    }
    vpx_image_t img;
    // The wrap fills in the format, size and chroma shifts and copies no pixels. It also derives
    // the plane pointers as if the planes lay back to back after Y, so they and the strides are
    // replaced below with the frame's own. The casts are there because vpx_image_t holds non-const
    // pointers.
    if (vpx_img_wrap(&img, VPX_IMG_FMT_I420, width_, height_, 1, const_cast<uint8_t*>(frame.buffer(kYPlane))) ==
        nullptr) {
      return WEBRTC_VIDEO_CODEC_ERROR;
    }
    img.planes[VPX_PLANE_Y] = const_cast<uint8_t*>(frame.buffer(kYPlane));
    img.planes[VPX_PLANE_U] = const_cast<uint8_t*>(frame.buffer(kUPlane));
    img.planes[VPX_PLANE_V] = const_cast<uint8_t*>(frame.buffer(kVPlane));
    img.stride[VPX_PLANE_Y] = frame.stride(kYPlane);
    img.stride[VPX_PLANE_U] = frame.stride(kUPlane);
    img.stride[VPX_PLANE_V] = frame.stride(kVPlane);
    vpx_enc_frame_flags_t flags = 0;
    // Only the first entry counts, as there is a single stream. Asking for a delta frame does not
    // prevent a key frame: the first picture has to be one, and VPX_KF_AUTO lets libvpx place
    // others.
    if (frame_types != nullptr && !frame_types->empty() && (*frame_types)[0] == kKeyFrame) {
      flags |= VPX_EFLAG_FORCE_KF;
    }
    // The duration of 3000 ticks is 1/30 s on the 90 kHz clock.
    if (vpx_codec_encode(&codec_, &img, frame.timestamp(), 3000, flags, VPX_DL_REALTIME) != VPX_CODEC_OK) {
      return WEBRTC_VIDEO_CODEC_ERROR;
    }
    // Clearing keeps the vector's capacity, so later pictures usually need no allocation. It also
    // ends the life of the data delivered for the previous picture.
    out_.clear();
    bool key = false;
    vpx_codec_iter_t iter = nullptr;
    while (const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(&codec_, &iter)) {
      // Packets of other kinds, such as statistics, carry no picture data and must stay out of the
      // bitstream.
      if (pkt->kind != VPX_CODEC_CX_FRAME_PKT) continue;
      const uint8_t* data = static_cast<const uint8_t*>(pkt->data.frame.buf);
      out_.insert(out_.end(), data, data + pkt->data.frame.sz);
      key |= (pkt->data.frame.flags & VPX_FRAME_IS_KEY) != 0;
    }
    if (out_.empty()) return WEBRTC_VIDEO_CODEC_OK;  // the rate control skipped the picture
    EncodedImage image(out_.data(), static_cast<uint32_t>(out_.size()), static_cast<uint32_t>(out_.capacity()));
    image._encodedWidth = width_;
    image._encodedHeight = height_;
    image._timeStamp = frame.timestamp();
    image.capture_time_ms_ = frame.render_time_ms();
    // The type comes from the flags libvpx returned, not from the request, so key frames it chose
    // itself are labelled correctly.
    image._frameType = key ? kKeyFrame : kDeltaFrame;
    image._completeFrame = true;
    CodecSpecificInfo info;
    info.codecType = kVideoCodecVP8;
    CodecSpecificInfoVP8& vp8 = info.codecSpecific.VP8;
    std::memset(&vp8, 0, sizeof(vp8));
    vp8.pictureId = static_cast<int16_t>(picture_id_);
    vp8.tl0PicIdx = -1;
    vp8.keyIdx = -1;
    // Picture ids are 15 bits wide: 32767 is followed by 0. A skipped picture returned earlier and
    // uses up no id, so the ids of delivered pictures have no gaps. The count carries on across
    // Release and InitEncode.
    picture_id_ = (picture_id_ + 1) & 0x7FFF;
    callback_->Encoded(image, &info, nullptr);
    return WEBRTC_VIDEO_CODEC_OK;
  }

  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override {
    callback_ = callback;
    return WEBRTC_VIDEO_CODEC_OK;
  }

  // May be called repeatedly, since the flag guards the destroy. The callback stays registered, so
  // it need not be set again after a new InitEncode.
  int32_t Release() override {
    if (initialized_) vpx_codec_destroy(&codec_);
    initialized_ = false;
    return WEBRTC_VIDEO_CODEC_OK;
  }

  int32_t SetChannelParameters(uint32_t, int) override { return WEBRTC_VIDEO_CODEC_OK; }

  int32_t SetRates(uint32_t new_bitrate_kbit, uint32_t frame_rate) override {
    if (!initialized_) return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
    if (new_bitrate_kbit == 0) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
    config_.rc_target_bitrate = new_bitrate_kbit;
    return vpx_codec_enc_config_set(&codec_, &config_) == VPX_CODEC_OK ? WEBRTC_VIDEO_CODEC_OK
                                                                         : WEBRTC_VIDEO_CODEC_ERROR;
  }

 private:
  vpx_codec_ctx_t codec_{};
  vpx_codec_enc_cfg_t config_{};
  bool initialized_ = false;
  unsigned width_ = 0;
  unsigned height_ = 0;
  int picture_id_ = 0;
  EncodedImageCallback* callback_ = nullptr;
  std::vector<uint8_t> out_;
};

}  // namespace

Vp8Encoder* Vp8Encoder::Create() { return new Vp8EncoderImpl(); }

}  // namespace webrtc
