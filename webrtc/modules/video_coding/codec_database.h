// The video coding module's codec list and coder factory: built-in default
// settings per codec, validation and registration of the send codec (and when
// the encoder must be re-created), creation of the encoder (OpenH264 for
// codec type 3) and, on the receive side, the receive codecs and their
// decoders. No lock of its own: the coding module calls it under its send
// lock (send side) or receive lock (receive side). It owns the current
// generic encoder and every coder it created; external coders stay their
// registrant's.
#ifndef WEBRTC_MODULES_VIDEO_CODING_CODEC_DATABASE_H_
#define WEBRTC_MODULES_VIDEO_CODING_CODEC_DATABASE_H_

#include <map>
#include <memory>

#include "webrtc/modules/video_coding/generic_encoder.h"

namespace webrtc {

class VCMCodecDataBase {
 public:
  explicit VCMCodecDataBase(int32_t id);
  ~VCMCodecDataBase();

  // Send side.
  static int NumberOfCodecs();  // 4
  // Default record of list entry 0..3; false for null or a bad index.
  static bool Codec(int list_id, VideoCodec* settings);
  // First list entry of `codec_type`; false when none (the record then holds
  // the last entry).
  static bool Codec(VideoCodecType codec_type, VideoCodec* settings);

  void ResetSender();
  // Validates and registers the send codec, re-creating the encoder when
  // needed; writes the registered width and height back into `send_codec`.
  // `callback` must outlive the encoder.
  bool SetSendCodec(VideoCodec* send_codec, int number_of_cores, int max_payload_size,
                    VCMEncodedFrameCallback* callback);
  bool SendCodec(VideoCodec* current_send_codec) const;  // false without encoder
  VideoCodecType SendCodec() const;                      // unknown without encoder
  // `encoder` must outlive its registration.
  void RegisterExternalEncoder(VideoEncoder* encoder, uint8_t payload_type, bool internal_source);
  bool DeregisterExternalEncoder(uint8_t payload_type, bool* was_send_codec);
  VCMGenericEncoder* GetEncoder() { return encoder_.get(); }
  bool SetPeriodicKeyFrames(bool enable);

  // Receive side.
  bool RegisterReceiveCodec(const VideoCodec* receive_codec, int number_of_cores, bool require_render_timing);
  bool DeregisterReceiveCodec(uint8_t payload_type);
  // `decoder` must outlive its registration.
  bool RegisterExternalDecoder(VideoDecoder* decoder, uint8_t payload_type, bool internal_render_timing);
  bool DeregisterExternalDecoder(uint8_t payload_type);
  bool DecoderRegistered() const { return !receive_codecs_.empty(); }
  bool ReceiveCodec(VideoCodec* current_receive_codec) const;
  VideoCodecType ReceiveCodec() const;
  // The decoder for `payload_type`, created and initialised on first use;
  // null when the payload type is unknown or the decoder fails. `callback`
  // must outlive the decoder.
  VideoDecoder* GetDecoder(uint8_t payload_type, DecodedImageCallback* callback);
  void ReleaseDecoder();
  // A decoder in the current decoder's state (the caller owns it), or null
  // when there is none or it cannot be copied (OpenH264 cannot).
  VideoDecoder* CreateDecoderCopy() const;
  // Replaces the current decoder with a copy of `decoder`, which keeps the
  // current payload type and decoded-picture callback; nothing changes when
  // `decoder` cannot be copied.
  void CopyDecoder(VideoDecoder& decoder);
  // The same with `decoder` itself, which the database then owns.
  void ReplaceDecoder(std::unique_ptr<VideoDecoder> decoder);
  // A new decoder of the current decoder's codec, initialised as it was and
  // delivering to `callback`, in its first state (the caller owns it); null
  // without a current decoder the database made itself.
  VideoDecoder* CreateFreshDecoder(DecodedImageCallback* callback) const;
  bool SupportsRenderScheduling() const;
  void ResetReceiver();
  // Stores the pair the first time; hands it to a decoder when one exists.
  void SetRemoteVideoSurface(void* surface, void* vm);

  // Process-wide package name printed by the coder traces.
  static void UpdatePackageName(const char* name);

  // Factories by codec type (null for types without a coder); the caller owns.
  static VideoEncoder* CreateEncoder(VideoCodecType type);
  static VideoDecoder* CreateDecoder(VideoCodecType type);

 private:
  struct ReceiveItem {
    VideoCodec settings;
    int number_of_cores;
    bool require_render_timing;
  };
  struct ExternalDecoderItem {
    VideoDecoder* decoder;
    bool internal_render_timing;
  };

  bool RequiresEncoderReset(const VideoCodec& new_send_codec) const;
  void DeleteEncoder();

  const int32_t id_;
  int number_of_cores_ = 0;
  int max_payload_size_ = 1440;
  int32_t encoder_impl_type_ = kVideoCodecImplUnset;
  int32_t decoder_impl_type_ = kVideoCodecImplUnset;
  bool periodic_key_frames_ = false;
  bool pending_encoder_reset_ = true;
  bool current_enc_is_external_ = false;
  VideoCodec send_codec_;
  VideoEncoder* external_encoder_ = nullptr;
  uint8_t external_payload_type_ = 0;
  bool internal_source_ = false;
  std::unique_ptr<VideoEncoder> owned_coder_;
  std::unique_ptr<VCMGenericEncoder> encoder_;

  VideoCodec receive_codec_;
  std::unique_ptr<VideoDecoder> owned_decoder_;
  VideoDecoder* decoder_ = nullptr;  // owned_decoder_ or an external one
  uint8_t decoder_payload_type_ = 0;
  DecodedImageCallback* decoded_callback_ = nullptr;  // of decoder_
  std::map<uint8_t, ReceiveItem> receive_codecs_;
  std::map<uint8_t, ExternalDecoderItem> external_decoders_;
  void* remote_surface_ = nullptr;
  void* remote_vm_ = nullptr;
  bool surface_handed_ = false;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_CODING_CODEC_DATABASE_H_
