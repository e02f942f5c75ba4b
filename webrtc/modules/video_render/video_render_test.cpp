/*
 * Checks render snapshots from end to end: frames of known colours go into a stream, the module
 * writes a file, and the test reads that file back and compares it with the planes or pixels
 * expected. The fixture gives each test a fresh module holding one stream, and file names of its
 * own. A stream keeps frames only while running, so a test starts it before delivering any. PNG
 * pixels are compared exactly with a formula, while JPEG, being lossy, is held to a
 * signal-to-noise limit.
 */
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "webrtc/modules/video_processing/video_processing.h"
#include "webrtc/modules/video_render/video_render_impl.h"

namespace webrtc {
namespace {

struct Yuv {
  uint8_t y, u, v;
};
constexpr Yuv kRed = {82, 90, 240};  // BT.601 studio range of pure red, green, blue
constexpr Yuv kGreen = {145, 54, 34};
constexpr Yuv kBlue = {41, 240, 110};

// The render side's fixed-point YUV to RGB formula, for the expected pixels.
std::vector<uint8_t> FormulaRgb(const Yuv& c) {
  // The factors are 1.402, 0.344, 0.714 and 1.772 times 256. For kRed u is -38 and v is 112: red
  // is 82 + 157 = 239, green 82 + 14 - 80 = 16, blue 82 - 68 = 14. The shift rounds negative
  // products down (-3344 >> 8 is -14, not -13), which an exact comparison depends on.
  auto clamp = [](int x) { return static_cast<uint8_t>(x < 0 ? 0 : x > 255 ? 255 : x); };
  const int u = c.u - 128, v = c.v - 128;
  return {clamp(c.y + ((359 * v) >> 8)), clamp(c.y - ((88 * u) >> 8) - ((183 * v) >> 8)),
          clamp(c.y + ((454 * u) >> 8))};
}

// `top` in the upper half, `bottom` in the lower half.
std::unique_ptr<I420VideoFrame> Frame(int width, int height, Yuv top, Yuv bottom) {
  auto frame = std::make_unique<I420VideoFrame>();
  I420VideoFrame& f = *frame;
  // The luma stride equals the width and the chroma strides equal the chroma width, so each plane
  // is one gapless block; several tests index or copy planes on that basis.
  EXPECT_EQ(0, f.CreateEmptyFrame(width, height, width, (width + 1) / 2, (width + 1) / 2));
  for (int row = 0; row < height; ++row) {
    const Yuv& c = row < height / 2 ? top : bottom;
    std::memset(f.buffer(kYPlane) + row * f.stride(kYPlane), c.y, width);
    // Each chroma row serves two luma rows and is filled on the even one. With height 17, row 16
    // fills chroma row 8, so the last, unpaired row gets its colour too.
    if (row % 2 == 0) {
      std::memset(f.buffer(kUPlane) + row / 2 * f.stride(kUPlane), c.u, (width + 1) / 2);
      std::memset(f.buffer(kVPlane) + row / 2 * f.stride(kVPlane), c.v, (width + 1) / 2);
    }
  }
  return frame;
}

// A file that cannot be opened reads as an empty vector, which the failure test uses to see that
// nothing was written.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class RenderSnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep test processes running side by side from overwriting
    // each other's files.
    dir_ = ::testing::TempDir() + "render_snapshot_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    stream_ = module_.AddIncomingRenderStream(kStream, 0, 0.f, 0.f, 1.f, 1.f);
    ASSERT_NE(nullptr, stream_);
  }
  void TearDown() override {
    // Covers the extensions the tests use; removing a file that was not written merely fails, and
    // the result is ignored.
    for (const char* ext : {".yuv", ".png", ".jpg", ".bin"}) std::remove(Path(ext).c_str());
  }
  std::string Path(const char* ext) const { return dir_ + ext; }

  static constexpr uint32_t kStream = 7;
  ModuleVideoRenderImpl module_{1, nullptr};
  // Owned by module_; it has to be fetched again whenever a test deletes and re-adds the stream.
  IncomingVideoStream* stream_ = nullptr;
  std::string dir_;
};

// Each case breaks one precondition and leaves the others met, so the -1 can be put down to that
// one alone. With the unknown id 99, for example, stream 7 is running and has a frame.
TEST_F(RenderSnapshotTest, FailuresWriteNothing) {
  // Not a value that a measurement returns, so any write to the output by a failing call would
  // show.
  int brightness = -5;
  struct Case {
    const char* name;
    uint32_t stream;
    bool start;
    bool frame;
    int type;
  } cases[] = {
      {"unknown stream id", 99, true, true, kSnapshotRawI420},
      {"not running", kStream, false, true, kSnapshotRawI420},
      {"no frame yet", kStream, true, false, kSnapshotRawI420},
      {"type above 2", kStream, true, true, 3},
      {"negative type", kStream, true, true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new stream under the same id drops the frame and the running state left by the case
    // before.
    ASSERT_EQ(0, module_.DeleteIncomingRenderStream(kStream));
    stream_ = module_.AddIncomingRenderStream(kStream, 0, 0.f, 0.f, 1.f, 1.f);
    if (c.start) {
      ASSERT_EQ(0, module_.StartRender(kStream));
    }
    if (c.frame) {
      // Frames are dropped while stopped, so the "not running" case has to start the stream,
      // deliver and stop it again. It then holds a frame and fails only for being stopped.
      ASSERT_EQ(0, module_.StartRender(kStream));
      ASSERT_EQ(0, stream_->RenderFrame(kStream, *Frame(64, 48, kRed, kRed)));
      if (!c.start) {
        ASSERT_EQ(0, module_.StopRender(kStream));
      }
    }
    EXPECT_EQ(-1, module_.getRenderSnapshot(c.stream, c.type, Path(".bin").c_str(), brightness));
    EXPECT_TRUE(ReadFile(Path(".bin")).empty());
    EXPECT_EQ(-5, brightness);
  }
  EXPECT_EQ(-1, module_.StartRender(99));
  EXPECT_EQ(-1, module_.DeleteIncomingRenderStream(99));
  // The loop leaves stream 7 in the table, so adding the id again has to be refused.
  EXPECT_EQ(nullptr, module_.AddIncomingRenderStream(kStream, 0, 0.f, 0.f, 1.f, 1.f));
}

TEST_F(RenderSnapshotTest, RawSnapshotIsTheNewestFramesPlanes) {
  ASSERT_EQ(0, module_.StartRender(kStream));
  // An older frame in another colour: a snapshot that picked it instead of the newest would differ
  // in all three planes.
  ASSERT_EQ(0, stream_->RenderFrame(kStream, *Frame(64, 48, kBlue, kBlue)));
  std::unique_ptr<I420VideoFrame> made = Frame(64, 48, kRed, kGreen);
  I420VideoFrame& newest = *made;
  ASSERT_EQ(0, stream_->RenderFrame(kStream, newest));
  int brightness = -1;
  ASSERT_EQ(0, module_.getRenderSnapshot(kStream, kSnapshotRawI420, Path(".yuv").c_str(), brightness));
  const std::vector<uint8_t> file = ReadFile(Path(".yuv"));
  ASSERT_EQ(4608u, file.size());  // 64 x 48 x 1.5
  std::vector<uint8_t> planes;
  // The expected file is Y, then U, then V without gaps: 3072 + 768 + 768 = 4608 bytes.
  planes.insert(planes.end(), newest.buffer(kYPlane), newest.buffer(kYPlane) + 64 * 48);
  planes.insert(planes.end(), newest.buffer(kUPlane), newest.buffer(kUPlane) + 32 * 24);
  planes.insert(planes.end(), newest.buffer(kVPlane), newest.buffer(kVPlane) + 32 * 24);
  EXPECT_EQ(planes, file);
  EXPECT_EQ(VideoProcessingModule::kNoWarning, brightness);
  EXPECT_EQ(0, module_.StopRender(kStream));
  // The stream still received frames earlier; being stopped is enough to refuse the snapshot.
  EXPECT_EQ(-1, module_.getRenderSnapshot(kStream, kSnapshotRawI420, Path(".yuv").c_str(), brightness));
}

// PNG read back by libpng's reader: the formula's pixels, top row first, RGB
// order (pure red is (239, 16, 14)).
TEST_F(RenderSnapshotTest, PngHoldsTheFormulasPixelsTopRowFirst) {
  // Pins the reference formula to known numbers before the pictures are judged by it.
  EXPECT_EQ((std::vector<uint8_t>{239, 16, 14}), FormulaRgb(kRed));
  ASSERT_EQ(0, module_.StartRender(kStream));
  struct Case {
    const char* name;
    Yuv top, bottom;
  } cases[] = {{"red over blue", kRed, kBlue}, {"green over red", kGreen, kRed}, {"blue over green", kBlue, kGreen}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(0, stream_->RenderFrame(kStream, *Frame(64, 48, c.top, c.bottom)));
    int brightness = -1;
    ASSERT_EQ(0, module_.getRenderSnapshot(kStream, kSnapshotPng, Path(".png").c_str(), brightness));
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_NE(0, png_image_begin_read_from_file(&image, Path(".png").c_str()));
    ASSERT_EQ(64u, image.width);
    ASSERT_EQ(48u, image.height);
    // Set between the two read calls: the first fills in the file's own format, and the second
    // converts to the one found here. The buffer size below depends on it as well.
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_NE(0, png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
    const std::vector<uint8_t> top = FormulaRgb(c.top), bottom = FormulaRgb(c.bottom);
    // Rows 23 and 24 lie on either side of the colour edge, 0 and 47 at the ends, so a flipped or
    // shifted picture fails; swapped red and blue channels fail on the colours.
    for (int row : {0, 23, 24, 47}) {
      for (int col : {0, 63}) {
        SCOPED_TRACE(testing::Message() << "row " << row << " col " << col);
        const uint8_t* p = rgb.data() + (row * 64 + col) * 3;
        EXPECT_EQ(row < 24 ? top : bottom, std::vector<uint8_t>(p, p + 3));
      }
    }
  }
}

// Odd sizes: chroma rows of the packed picture are one sample longer than the
// converter's, so a picture whose colour changes across its width must keep
// each colour in place on every row (the last column, which has no chroma
// sample of its own in the converter's layout, is left out).
TEST_F(RenderSnapshotTest, PngOfAnOddSizeKeepsColoursInPlace) {
  // Gives 17 chroma columns and 9 chroma rows.
  const int w = 33, h = 17;
  std::unique_ptr<I420VideoFrame> made = Frame(w, h, kRed, kRed);
  I420VideoFrame& frame = *made;
  for (int row = 0; row < h; ++row) {  // blue from column 16 on
    std::memset(frame.buffer(kYPlane) + row * frame.stride(kYPlane) + 16, kBlue.y, w - 16);
  }
  for (int row = 0; row < (h + 1) / 2; ++row) {
    // Chroma column 8 covers luma columns 16 and 17, so the colour edge falls between chroma
    // samples and no pixel mixes the two colours. The remaining 17 - 8 = 9 samples turn blue.
    std::memset(frame.buffer(kUPlane) + row * frame.stride(kUPlane) + 8, kBlue.u, (w + 1) / 2 - 8);
    std::memset(frame.buffer(kVPlane) + row * frame.stride(kVPlane) + 8, kBlue.v, (w + 1) / 2 - 8);
  }
  ASSERT_EQ(0, module_.StartRender(kStream));
  ASSERT_EQ(0, stream_->RenderFrame(kStream, frame));
  int brightness = -1;
  ASSERT_EQ(0, module_.getRenderSnapshot(kStream, kSnapshotPng, Path(".png").c_str(), brightness));
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_NE(0, png_image_begin_read_from_file(&image, Path(".png").c_str()));
  ASSERT_EQ(static_cast<png_uint_32>(w), image.width);
  ASSERT_EQ(static_cast<png_uint_32>(h), image.height);
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  ASSERT_NE(0, png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
  // Row 16 uses chroma row 8, where a slip of one sample per chroma row would have grown to 8
  // samples, or 16 pixels. Columns 15 and 16 sit right at the edge.
  for (int row : {0, 8, 15, 16}) {
    for (int col : {0, 4, 12, 15, 16, 24, 31}) {
      SCOPED_TRACE(testing::Message() << "row " << row << " col " << col);
      const uint8_t* p = rgb.data() + (row * w + col) * 3;
      EXPECT_EQ(FormulaRgb(col < 16 ? kRed : kBlue), std::vector<uint8_t>(p, p + 3));
    }
  }
}

// Peak signal-to-noise ratio in dB for 8-bit samples. Equal inputs would divide by zero, so they
// give 99. The limit of 35 dB used below allows a mean squared error of about 20.6.
double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double sse = 0;
  for (size_t i = 0; i < n; ++i) sse += (a[i] - b[i]) * (a[i] - b[i]);
  return sse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * n / sse);
}

TEST_F(RenderSnapshotTest, JpegDecodesAtTheSameSizeAbove35Db) {
  const int w = 64, h = 48;
  std::unique_ptr<I420VideoFrame> made = Frame(w, h, kRed, kBlue);
  I420VideoFrame& frame = *made;
  for (int row = 0; row < h; ++row) {  // a luma ramp on top of the colours
    // Runs from 40 to 40 + 126 + 47 = 213, so the cast to a byte does not wrap.
    for (int col = 0; col < w; ++col) frame.buffer(kYPlane)[row * w + col] = static_cast<uint8_t>(40 + 2 * col + row);
  }
  ASSERT_EQ(0, module_.StartRender(kStream));
  ASSERT_EQ(0, stream_->RenderFrame(kStream, frame));
  int brightness = -1;
  ASSERT_EQ(0, module_.getRenderSnapshot(kStream, kSnapshotJpeg, Path(".jpg").c_str(), brightness));

  FILE* file = std::fopen(Path(".jpg").c_str(), "rb");
  ASSERT_NE(nullptr, file);
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, file);
  ASSERT_EQ(JPEG_HEADER_OK, jpeg_read_header(&cinfo, TRUE));
  // Set after the header is read, because reading it installs default output settings.
  cinfo.out_color_space = JCS_YCbCr;  // the planes as they went in
  // Each stored chroma sample then fills a 2x2 block of pixels unchanged, so the loops below can
  // recover the chroma planes by taking the top left pixel of each block.
  cinfo.do_fancy_upsampling = FALSE;  // chroma repeated, not interpolated
  jpeg_start_decompress(&cinfo);
  ASSERT_EQ(static_cast<JDIMENSION>(w), cinfo.output_width);
  ASSERT_EQ(static_cast<JDIMENSION>(h), cinfo.output_height);
  std::vector<uint8_t> ycc(static_cast<size_t>(w) * h * 3);
  // Reading a row advances output_scanline, which both selects the target row and ends the loop.
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = ycc.data() + cinfo.output_scanline * w * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  std::fclose(file);
  std::vector<uint8_t> y(static_cast<size_t>(w) * h), u, v;
  for (size_t i = 0; i < y.size(); ++i) y[i] = ycc[3 * i];
  // Yields 32 x 24 = 768 samples per plane, the size of the frame's own chroma planes.
  for (int row = 0; row < h; row += 2) {
    for (int col = 0; col < w; col += 2) {
      u.push_back(ycc[3 * (row * w + col) + 1]);
      v.push_back(ycc[3 * (row * w + col) + 2]);
    }
  }
  EXPECT_GT(Psnr(frame.buffer(kYPlane), y.data(), y.size()), 35.0);
  EXPECT_GT(Psnr(frame.buffer(kUPlane), u.data(), u.size()), 35.0);
  EXPECT_GT(Psnr(frame.buffer(kVPlane), v.data(), v.size()), 35.0);
}

// The snapshot's brightness is the engine's brightness detection: a frame is
// dark or bright only when 3/4 of its samples are, whatever its mean.
TEST_F(RenderSnapshotTest, BrightnessIsTheEnginesDetection) {
  ASSERT_EQ(0, module_.StartRender(kStream));
  // A case paints top_rows rows with top_luma and the rest with bottom_luma. 36 rows are 2304 of
  // 3072 samples, exactly 3/4, and that already counts. 30 rows are 5/8 with a mean of 20 x 5/8 +
  // 60 x 3/8 = 35, dark on average and still reported as normal.
  struct Case {
    const char* name;
    uint8_t top_luma, bottom_luma;
    int top_rows;  // of 48
    int level;
  } cases[] = {
      {"dark", 16, 16, 48, VideoProcessingModule::kDarkWarning},
      {"bright", 235, 235, 48, VideoProcessingModule::kBrightWarning},
      {"mid", 128, 128, 48, VideoProcessingModule::kNoWarning},
      {"half black, half white", 16, 235, 24, VideoProcessingModule::kNoWarning},
      {"3/4 dark", 20, 60, 36, VideoProcessingModule::kDarkWarning},
      // Mostly dark with a dark mean, yet short of 3/4: normal.
      {"5/8 dark", 20, 60, 30, VideoProcessingModule::kNoWarning},
      {"at 220, not above", 220, 220, 48, VideoProcessingModule::kNoWarning},
      {"3/4 above 220", 221, 128, 36, VideoProcessingModule::kBrightWarning},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<I420VideoFrame> frame = Frame(64, 48, kRed, kRed);
    // Only luma changes between cases; the chroma stays that of red.
    for (int row = 0; row < 48; ++row) {
      std::memset(frame->buffer(kYPlane) + row * frame->stride(kYPlane), row < c.top_rows ? c.top_luma : c.bottom_luma,
                  64);
    }
    ASSERT_EQ(0, stream_->RenderFrame(kStream, *frame));
    int brightness = -1;
    ASSERT_EQ(0, module_.getRenderSnapshot(kStream, kSnapshotRawI420, Path(".yuv").c_str(), brightness));
    EXPECT_EQ(c.level, brightness);
  }
}

// An independent reader: ffmpeg decodes both files to the expected size and,
// for the PNG, to the formula's pixels.
TEST_F(RenderSnapshotTest, FfmpegReadsTheSnapshots) {
  // The shell returns a nonzero status when the program is not found, and the test is then skipped
  // rather than failed.
  if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg";
  ASSERT_EQ(0, module_.StartRender(kStream));
  ASSERT_EQ(0, stream_->RenderFrame(kStream, *Frame(64, 48, kGreen, kRed)));
  int brightness = -1;
  ASSERT_EQ(0, module_.getRenderSnapshot(kStream, kSnapshotPng, Path(".png").c_str(), brightness));
  ASSERT_EQ(0, module_.getRenderSnapshot(kStream, kSnapshotJpeg, Path(".jpg").c_str(), brightness));
  const std::string rgb = Path(".bin");
  for (const char* ext : {".png", ".jpg"}) {
    SCOPED_TRACE(ext);
    // The -y lets the second round overwrite the raw file of the first without a prompt, and the
    // quotes keep a path with spaces in one piece.
    const std::string cmd = "ffmpeg -v error -y -i '" + Path(ext) + "' -f rawvideo -pix_fmt rgb24 '" + rgb + "'";
    ASSERT_EQ(0, std::system(cmd.c_str()));
    const std::vector<uint8_t> pixels = ReadFile(rgb);
    ASSERT_EQ(64u * 48u * 3u, pixels.size());
    // The JPEG is checked for size only: it is lossy, and ffmpeg does its own colour conversion.
    // For the PNG, the first pixel belongs to the green upper half and the last to the red lower
    // half.
    if (std::string(ext) == ".png") {
      EXPECT_EQ(FormulaRgb(kGreen), std::vector<uint8_t>(pixels.begin(), pixels.begin() + 3));
      EXPECT_EQ(FormulaRgb(kRed), std::vector<uint8_t>(pixels.end() - 3, pixels.end()));
    }
  }
}

TEST_F(RenderSnapshotTest, UnwritablePathFails) {
  ASSERT_EQ(0, module_.StartRender(kStream));
  ASSERT_EQ(0, stream_->RenderFrame(kStream, *Frame(64, 48, kRed, kRed)));
  int brightness = -1;
  // dir_ is only a prefix for file names and no directory of that name is created, so opening a
  // file below it fails.
  const std::string bad = dir_ + "/missing/dir/file";
  // Runs once per format, since the open failure has to be reported for each of them.
  for (int type : {kSnapshotRawI420, kSnapshotPng, kSnapshotJpeg}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(-1, module_.getRenderSnapshot(kStream, type, bad.c_str(), brightness));
  }
  EXPECT_EQ(-1, module_.getRenderSnapshot(kStream, kSnapshotRawI420, nullptr, brightness));
  // None of the failed calls may have touched the output.
  EXPECT_EQ(-1, brightness);
}

}  // namespace
}  // namespace webrtc
