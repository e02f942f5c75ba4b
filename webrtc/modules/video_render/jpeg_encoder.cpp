/*
 * Compresses one I420 frame into a JPEG file by handing libjpeg the planes as raw data. A file
 * name has to be set first; Encode then pads the planes to whole 16x16 blocks, opens the file and
 * feeds libjpeg 16 luma rows with 8 rows of each chroma plane per call. A libjpeg error jumps back
 * into Encode, which releases the compressor, removes the file and returns -1.
 */
#include "webrtc/modules/video_render/jpeg_encoder.h"

#include <cstdio>
#include <vector>

#include <jpeglib.h>

#include <csetjmp>

namespace webrtc {
namespace {

// libjpeg reports errors through a callback that must not return.
struct ErrorManager {
  // Has to stay the first member: libjpeg knows only the address of pub, and OnError casts that
  // address back to the whole struct.
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

void OnError(j_common_ptr info) {
  ErrorManager* err = reinterpret_cast<ErrorManager*>(info->err);
  std::longjmp(err->jump, 1);
}

// One plane padded to whole blocks: libjpeg's raw-data input reads complete
// 8x8 blocks (16x16 for luma), so the last column and row are repeated.
std::vector<uint8_t> PadPlane(const uint8_t* src, int stride, int width, int height, int padded_width,
                              int padded_height) {
  std::vector<uint8_t> out(static_cast<size_t>(padded_width) * padded_height);
  for (int row = 0; row < padded_height; ++row) {
    const uint8_t* line = src + static_cast<size_t>(row < height ? row : height - 1) * stride;
    uint8_t* dst = out.data() + static_cast<size_t>(row) * padded_width;
    for (int col = 0; col < padded_width; ++col) dst[col] = line[col < width ? col : width - 1];
  }
  return out;
}

}  // namespace

int JpegEncoder::SetFileName(const char* file_name) {
  if (file_name == nullptr || file_name[0] == '\0') return -1;
  file_name_ = file_name;
  return 0;
}

int JpegEncoder::Encode(const I420VideoFrame& input_image) {
  if (input_image.IsZeroSize() || file_name_.empty()) return -1;
  const int width = input_image.width();
  const int height = input_image.height();
  const int chroma_width = (width + 1) / 2;
  const int chroma_height = (height + 1) / 2;
  // Rounds up to a multiple of 16: width 33 gives 48 padded luma columns, and its 17 chroma
  // columns become 24.
  const int padded_width = (width + 15) / 16 * 16;
  const int padded_height = (height + 15) / 16 * 16;
  // Built before setjmp, so that a later longjmp skips no destructor and the vectors are freed on
  // either return.
  const std::vector<uint8_t> planes[3] = {
      PadPlane(input_image.buffer(kYPlane), input_image.stride(kYPlane), width, height, padded_width, padded_height),
      PadPlane(input_image.buffer(kUPlane), input_image.stride(kUPlane), chroma_width, chroma_height,
               padded_width / 2, padded_height / 2),
      PadPlane(input_image.buffer(kVPlane), input_image.stride(kVPlane), chroma_width, chroma_height,
               padded_width / 2, padded_height / 2)};

  FILE* file = std::fopen(file_name_.c_str(), "wb");
  if (file == nullptr) return -1;
  jpeg_compress_struct cinfo;
  ErrorManager err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = OnError;
  // Returns 0 when called and 1 when OnError jumps here. file is set before this point and not
  // changed after it, so its value still holds after the jump.
  if (setjmp(err.jump) != 0) {
    jpeg_destroy_compress(&cinfo);
    std::fclose(file);
    std::remove(file_name_.c_str());
    return -1;
  }
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, file);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_YCbCr;
  // Picks its defaults from in_color_space, so that is set first; it also resets raw_data_in and
  // dct_method, so those are set after it.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality_, TRUE);
  cinfo.raw_data_in = TRUE;
  cinfo.dct_method = JDCT_ISLOW;
  cinfo.comp_info[0].h_samp_factor = 2;
  cinfo.comp_info[0].v_samp_factor = 2;
  for (int c = 1; c < 3; ++c) {
    cinfo.comp_info[c].h_samp_factor = 1;
    cinfo.comp_info[c].v_samp_factor = 1;
  }
  jpeg_start_compress(&cinfo, TRUE);
  JSAMPROW y_rows[16], u_rows[8], v_rows[8];
  JSAMPARRAY data[3] = {y_rows, u_rows, v_rows};
  for (int row = 0; row < padded_height; row += 16) {
    for (int i = 0; i < 16; ++i) {
      y_rows[i] = const_cast<JSAMPROW>(planes[0].data() + static_cast<size_t>(row + i) * padded_width);
    }
    for (int i = 0; i < 8; ++i) {
      const size_t offset = static_cast<size_t>(row / 2 + i) * (padded_width / 2);
      u_rows[i] = const_cast<JSAMPROW>(planes[1].data() + offset);
      v_rows[i] = const_cast<JSAMPROW>(planes[2].data() + offset);
    }
    // With luma sampled 2x2, one call takes 16 luma rows and 8 of each chroma plane.
    jpeg_write_raw_data(&cinfo, data, 16);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // Closing flushes buffered bytes, so a full disk may show only here.
  if (std::fclose(file) != 0) {
    std::remove(file_name_.c_str());
    return -1;
  }
  return 0;
}

}  // namespace webrtc
