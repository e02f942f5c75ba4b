// The desktop video path checked by what a box sees: a test client draws a
// known pattern on a private 1920x1080 Xvfb screen, the real capture proxy
// streams it to loopback addresses of this test, and the independent
// reference receiver (tools/ref_receiver, ffmpeg) reassembles and decodes it.
// The CPU rule reads a fixed, idle load; each case waits for the pictures it
// needs with a deadline instead of counting what came in a fixed time.
#include "kzpc/virtual_camera/desktop_capture_proxy.h"

// gtest must come before Xlib, whose None macro clashes with it.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <libyuv/compare.h>
#include <libyuv/convert.h>
#include <libyuv/scale.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/cpu_load/fixed_cpu_load.h"
#include "testing/loopback/loopback_net.h"
#include "testing/loopback/port_block.h"
#include "testing/loopback/udp_receiver.h"
#include "testing/temp_dir/temp_dir.h"
#include "testing/xvfb/xvfb_process.h"

namespace {

constexpr int kScreenW = 1920;
constexpr int kScreenH = 1080;
constexpr uint32_t kLocalSsrc = 0x5A5A5A5A;

// Decoded pictures of the pattern score far above this (measured 52 to 70 dB:
// flat blocks code almost losslessly once the stream has settled); the same
// picture scored against the pattern mirrored left to right, which swaps the
// colour of every block, gives about 7 dB. 30 dB leaves room for a different
// scaler filter at block edges and for the encoder's quality limit (qpMax 36
// or 48) while a misplaced, swapped or missing block fails: one block of the
// sixteen off by more than about 32 levels alone brings the score below it.
constexpr double kMinPsnrDb = 30.0;

using Clock = std::chrono::steady_clock;

using Receiver = testing_loopback::UdpReceiver;
using Datagram = Receiver::Datagram;

// Until what must come has come: only a fault waits this long, however busy
// the machine.
constexpr int kMustArriveMs = 60000;

// CPU seconds of this process, and of the calling thread.
double ProcessCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

uint16_t SeqOf(const Datagram& d) { return static_cast<uint16_t>((d.bytes[2] << 8) | d.bytes[3]); }

// Sends, from the box's RTCP socket, 10,000 receiver-report + NACK packets a
// second for `seconds`, each asking for seq_of(i); returns the sending
// thread's CPU seconds.
double FloodNacks(int fd, const std::string& client_ip, int client_rtcp_port, double seconds,
                  const std::function<uint16_t(int)>& seq_of) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(client_rtcp_port));
  inet_pton(AF_INET, client_ip.c_str(), &to.sin_addr);
  const double cpu_start = ThreadCpuSeconds();
  const Clock::time_point start = Clock::now();
  int sent = 0;
  while (true) {
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    if (elapsed >= seconds) break;
    for (; sent < static_cast<int>(elapsed * 10000); ++sent) {
      const uint16_t seq = seq_of(sent);
      const uint8_t nack[] = {0x80, 201, 0x00, 0x01, 0x12, 0x34, 0x56, 0x78,  // RR, no blocks
                              0x81, 205, 0x00, 0x03, 0x12, 0x34, 0x56, 0x78,  // generic NACK
                              static_cast<uint8_t>(kLocalSsrc >> 24), static_cast<uint8_t>(kLocalSsrc >> 16),
                              static_cast<uint8_t>(kLocalSsrc >> 8), static_cast<uint8_t>(kLocalSsrc),
                              static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq), 0, 0};
      sendto(fd, nack, sizeof(nack), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return ThreadCpuSeconds() - cpu_start;
}

// Pictures after which the stream of the pattern has settled.
constexpr size_t kSettledPictures = 20;

// Colour blocks 240 x 540 pixels, two rows of eight; the top right block is
// mid grey, where the pointer sits so that a drawn cursor shows.
constexpr uint32_t kTop[8] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00, 0xFF00FF, 0xFF0000, 0x0000FF, 0x808080};
constexpr uint32_t kBottom[8] = {0x202020, 0x0000C0, 0xC00000, 0xC000C0, 0x00C000, 0x00C0C0, 0xC0C000, 0xC0C0C0};
constexpr int kPointerX = 1800;
constexpr int kPointerY = 270;

uint32_t PatternAt(int x, int y, bool mirrored) {
  int column = x / (kScreenW / 8);
  if (mirrored) column = 7 - column;
  return y < kScreenH / 2 ? kTop[column] : kBottom[column];
}

// The pattern as a full-screen override-redirect window of a test client.
class PatternWindow {
 public:
  explicit PatternWindow(const std::string& display_name) {
    display_ = XOpenDisplay(display_name.c_str());
    if (display_ == nullptr) return;
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.background_pixel = 0;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, kScreenW, kScreenH, 0, CopyFromParent,
                            InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
    XMapRaised(display_, window_);
    GC gc = XCreateGC(display_, window_, 0, nullptr);
    for (int row = 0; row < 2; ++row) {
      for (int column = 0; column < 8; ++column) {
        XSetForeground(display_, gc, row == 0 ? kTop[column] : kBottom[column]);
        XFillRectangle(display_, window_, gc, column * (kScreenW / 8), row * (kScreenH / 2), kScreenW / 8,
                       kScreenH / 2);
      }
    }
    XFreeGC(display_, gc);
    XWarpPointer(display_, 0, DefaultRootWindow(display_), 0, 0, 0, 0, kPointerX, kPointerY);
    XSync(display_, False);
  }
  ~PatternWindow() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }
  void WarpPointer(int x, int y) {
    XWarpPointer(display_, 0, DefaultRootWindow(display_), 0, 0, 0, 0, x, y);
    XSync(display_, False);
  }

 private:
  Display* display_ = nullptr;
  Window window_ = 0;
};

struct I420 {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> data;
  uint8_t* y() { return data.data(); }
  uint8_t* u() { return data.data() + width * height; }
  uint8_t* v() { return u() + (width / 2) * (height / 2); }
};

// The pattern as the path should deliver it: BGRA screen pixels to I420,
// then scaled to the encoded size.
I420 ExpectedPicture(int width, int height, bool mirrored) {
  std::vector<uint8_t> argb(static_cast<size_t>(kScreenW) * kScreenH * 4);
  for (int y = 0; y < kScreenH; ++y) {
    for (int x = 0; x < kScreenW; ++x) {
      uint32_t rgb = PatternAt(x, y, mirrored);
      uint8_t* p = &argb[(static_cast<size_t>(y) * kScreenW + x) * 4];
      p[0] = rgb & 0xFF;
      p[1] = (rgb >> 8) & 0xFF;
      p[2] = (rgb >> 16) & 0xFF;
      p[3] = 0xFF;
    }
  }
  I420 full{kScreenW, kScreenH, std::vector<uint8_t>(kScreenW * kScreenH * 3 / 2)};
  libyuv::ARGBToI420(argb.data(), kScreenW * 4, full.y(), kScreenW, full.u(), kScreenW / 2, full.v(), kScreenW / 2,
                     kScreenW, kScreenH);
  if (width == kScreenW && height == kScreenH) return full;
  I420 out{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3 / 2)};
  libyuv::I420Scale(full.y(), kScreenW, full.u(), kScreenW / 2, full.v(), kScreenW / 2, kScreenW, kScreenH, out.y(),
                    width, out.u(), width / 2, out.v(), width / 2, width, height, libyuv::kFilterBilinear);
  return out;
}

double Psnr(I420& a, I420& b) {
  return libyuv::I420Psnr(a.y(), a.width, a.u(), a.width / 2, a.v(), a.width / 2, b.y(), b.width, b.u(), b.width / 2,
                          b.v(), b.width / 2, a.width, a.height);
}

// Pixels of the Y plane inside the square of `half` pixels around (cx, cy)
// that differ by more than 40 levels: where a drawn cursor shows.
int DifferingPixels(I420& a, I420& b, int cx, int cy, int half) {
  int count = 0;
  for (int y = cy - half; y < cy + half; ++y) {
    for (int x = cx - half; x < cx + half; ++x) {
      int d = a.y()[y * a.width + x] - b.y()[y * b.width + x];
      if (d > 40 || d < -40) ++count;
    }
  }
  return count;
}

// What the reference receiver made of a run of datagrams.
struct Reference {
  std::string json;   // its report: counters, decode result, access units
  I420 last;          // the last decoded picture
  int decoded_width = 0;
  int decoded_height = 0;
};

int JsonInt(const std::string& json, const std::string& name) {
  std::smatch m;
  if (std::regex_search(json, m, std::regex("\"" + name + "\": (-?[0-9]+)"))) return std::stoi(m[1]);
  return -1;
}

Reference RunReferenceReceiver(const std::vector<Datagram>& packets) {
  Reference ref;
  const testing_temp::TempDir dir("desktop_video_");
  if (!dir.ok()) return ref;
  const std::string dump = dir.Join("rtp.bin");
  const std::string yuv = dir.Join("last.yuv");
  {
    std::ofstream out(dump, std::ios::binary);
    for (const Datagram& d : packets) {
      const uint8_t len[2] = {static_cast<uint8_t>(d.bytes.size() >> 8), static_cast<uint8_t>(d.bytes.size())};
      out.write(reinterpret_cast<const char*>(len), 2);
      out.write(reinterpret_cast<const char*>(d.bytes.data()), static_cast<std::streamsize>(d.bytes.size()));
    }
  }
  const std::string command = "/usr/bin/python3 " KZP_SOURCE_DIR "/tools/ref_receiver/ref_receiver.py --dump " +
                              dump + " --ssrc 0x5A5A5A5A --units --yuv-out " + yuv + " --yuv-last";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe != nullptr) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) ref.json.append(buf, n);
    pclose(pipe);
  }
  ref.decoded_width = JsonInt(ref.json, "width");
  ref.decoded_height = JsonInt(ref.json, "height");
  std::ifstream in(yuv, std::ios::binary);
  ref.last.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  ref.last.width = ref.decoded_width;
  ref.last.height = ref.decoded_height;
  return ref;
}

// Access units as the reference receiver listed them.
struct Unit {
  int datagram;
  std::vector<int> nals;
  bool Has(int type) const {
    for (int n : nals) {
      if (n == type) return true;
    }
    return false;
  }
  bool Idr() const { return Has(5); }
};

std::vector<Unit> Units(const std::string& json) {
  std::vector<Unit> units;
  std::regex unit_re("\\{\"datagram\": ([0-9]+), [^}]*\"nals\": \\[([0-9, ]*)\\]\\}");
  for (auto it = std::sregex_iterator(json.begin(), json.end(), unit_re); it != std::sregex_iterator(); ++it) {
    Unit u{std::stoi((*it)[1]), {}};
    std::string list = (*it)[2];
    std::regex num("[0-9]+");
    for (auto n = std::sregex_iterator(list.begin(), list.end(), num); n != std::sregex_iterator(); ++n) {
      u.nals.push_back(std::stoi(n->str()));
    }
    units.push_back(u);
  }
  return units;
}

class DesktopVideoE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    xvfb_.reset(new XvfbProcess("1920x1080x24"));
    ASSERT_TRUE(xvfb_->ok());
    setenv("DISPLAY", xvfb_->display().c_str(), 1);
    // Box addresses of this case alone: the cursor port is fixed.
    ASSERT_TRUE(net_.ok());
    base_ = net_.prefix();
    // The proxy binds port + 8 and + 9 on the wildcard address: ports of this case alone.
    ASSERT_TRUE(ports_.ok());
    port_ = ports_.base();
    pattern_.reset(new PatternWindow(xvfb_->display()));
    ASSERT_TRUE(pattern_->ok());
  }
  void TearDown() override {
    pattern_.reset();
    unsetenv("DISPLAY");
  }

  // First: the engine's threads start inside its namespace.
  testing_cpu::FixedCpuLoad idle_;
  std::unique_ptr<XvfbProcess> xvfb_;
  std::unique_ptr<PatternWindow> pattern_;
  testing_loopback::LoopbackNet net_;
  std::string base_;
  testing_loopback::PortBlock ports_;
  int port_ = 0;
};

// What the box decodes is the pattern, at the size of the chosen quality; with
// the cursor channel the pointer is not drawn into it, for older boxes it is,
// and they get nothing on the cursor port.
TEST_F(DesktopVideoE2eTest, BoxDecodesThePatternWithTheCursorWhereItBelongs) {
  struct Case {
    int quality;
    const char* version;
    int width, height;
    bool cursor_in_picture;
  } cases[] = {
      {1, "1.0.9.20160101", 1280, 720, false},
      {0, "1.0.9.20160101", 1920, 1080, false},
      {1, "1.0.10.1", 1280, 720, true},
      {1, "1.0.8.20150311", 1280, 720, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.quality) + " " + c.version);
    std::string ips[1] = {base_ + std::to_string(1 + n++)};
    Receiver rtp(ips[0], port_, 8 << 20), cursor(ips[0], 37519, 8 << 20);
    ASSERT_TRUE(rtp.bound() && cursor.bound());
    DesktopCaptureProxy proxy;
    ASSERT_EQ(0, proxy.startDesktopCapture(ips, 1, port_, c.quality, c.version));
    // A second's worth of pictures: the stream has settled.
    ASSERT_TRUE(rtp.WaitForPictures(kSettledPictures, kMustArriveMs));
    if (!c.cursor_in_picture) {
      EXPECT_TRUE(cursor.WaitFor(1, kMustArriveMs));
    }
    EXPECT_EQ(0, proxy.stopDesktopCapture());
    cursor.Drain(10);  // what was sent before the stop returned is queued already
    EXPECT_EQ(c.cursor_in_picture, cursor.packets.empty());

    Reference ref = RunReferenceReceiver(rtp.packets);
    ASSERT_NE(std::string::npos, ref.json.find("\"ok\": true")) << ref.json.substr(0, 2000);
    ASSERT_EQ(c.width, ref.decoded_width);
    ASSERT_EQ(c.height, ref.decoded_height);
    ASSERT_EQ(static_cast<size_t>(c.width) * c.height * 3 / 2, ref.last.data.size());

    I420 expected = ExpectedPicture(c.width, c.height, false);
    I420 mirrored = ExpectedPicture(c.width, c.height, true);
    const double psnr = Psnr(ref.last, expected);
    EXPECT_GT(psnr, kMinPsnrDb);
    EXPECT_LT(Psnr(ref.last, mirrored), kMinPsnrDb);  // the threshold tells pictures apart

    // Around the pointer, in a flat grey block: a drawn cursor changes tens of
    // pixels by far more than coding noise does.
    const int cx = kPointerX * c.width / kScreenW, cy = kPointerY * c.height / kScreenH;
    const int changed = DifferingPixels(ref.last, expected, cx, cy, 24);
    std::printf("quality %d version %s: PSNR %.1f dB, mirrored %.1f dB, cursor pixels %d\n", c.quality, c.version,
                psnr, Psnr(ref.last, mirrored), changed);
    if (c.cursor_in_picture) {
      EXPECT_GT(changed, 20);
    } else {
      EXPECT_EQ(0, changed);
    }
  }
}

// A picture loss indication from the first box brings an IDR with SPS and
// PPS within a few frames, long before the periodic one (every 40 frames).
TEST_F(DesktopVideoE2eTest, PictureLossIndicationBringsAnIdr) {
  std::string ips[1] = {base_ + "10"};
  Receiver rtp(ips[0], port_, 8 << 20), rtcp(ips[0], port_ + 1, 8 << 20);
  ASSERT_TRUE(rtp.bound() && rtcp.bound());
  DesktopCaptureProxy proxy;
  ASSERT_EQ(0, proxy.startDesktopCapture(ips, 1, port_, 1, "1.0.9.20160101"));
  // A few pictures after the opening IDR, far fewer than the 40 to the periodic one.
  ASSERT_TRUE(rtp.WaitForPictures(6, kMustArriveMs));
  const size_t before = rtp.packets.size();
  const size_t pictures_before = rtp.Pictures();

  // Receiver report and PLI in one compound packet, from the box's RTCP port
  // to the client's local RTCP port.
  const uint8_t pli[] = {0x80, 201, 0x00, 0x01, 0x12, 0x34, 0x56, 0x78,  // RR, no blocks
                         0x81, 206, 0x00, 0x02, 0x12, 0x34, 0x56, 0x78,  // PSFB FMT 1
                         static_cast<uint8_t>(kLocalSsrc >> 24), static_cast<uint8_t>(kLocalSsrc >> 16),
                         static_cast<uint8_t>(kLocalSsrc >> 8), static_cast<uint8_t>(kLocalSsrc)};
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port_ + 9));
  inet_pton(AF_INET, ips[0].c_str(), &to.sin_addr);
  const Clock::time_point sent = Clock::now();
  ASSERT_EQ(static_cast<ssize_t>(sizeof(pli)),
            sendto(rtcp.fd(), pli, sizeof(pli), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)));
  // Room for the IDR within four access units after the request.
  EXPECT_TRUE(rtp.WaitForPictures(pictures_before + 6, kMustArriveMs));
  EXPECT_EQ(0, proxy.stopDesktopCapture());
  EXPECT_EQ(0, proxy.dropped_rtcp());

  Reference ref = RunReferenceReceiver(rtp.packets);
  std::vector<Unit> units = Units(ref.json);
  ASSERT_GT(units.size(), 5u) << ref.json.substr(0, 2000);
  ASSERT_TRUE(units[0].Idr());
  int idr_before = 0, idr_after = -1, units_until_idr = 0;
  for (size_t i = 1; i < units.size(); ++i) {
    if (static_cast<size_t>(units[i].datagram) < before) {
      idr_before += units[i].Idr();
    } else if (idr_after < 0) {
      ++units_until_idr;
      if (units[i].Idr()) idr_after = static_cast<int>(i);
    }
  }
  EXPECT_EQ(0, idr_before);  // only the opening IDR before the request
  ASSERT_GE(idr_after, 0) << ref.json.substr(0, 2000);
  EXPECT_TRUE(units[idr_after].Has(7) && units[idr_after].Has(8));
  EXPECT_LE(units_until_idr, 4);
  const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(
      rtp.packets[units[idr_after].datagram].arrival - sent);
  std::printf("IDR after the PLI: access unit %d after it, %lld ms\n", units_until_idr,
              static_cast<long long>(delay.count()));
}

// 10,000 NACKs a second from the box's address. For packets just sent, what
// goes out again stays within the target send rate in every second (1,200
// kbit/s at quality 1 here; 4,400 is the most adaptation can set), instead of
// a resend per request. For packets long gone, retired-NACK notices go out at
// most 50 times a second, the log keeps 50 lines a second of each place, and
// the client's extra CPU stays small.
TEST_F(DesktopVideoE2eTest, NackFloodsAreBounded) {
  std::string ips[1] = {base_ + "10"};
  Receiver rtp(ips[0], port_, 8 << 20), rtcp(ips[0], port_ + 1, 8 << 20);
  ASSERT_TRUE(rtp.bound() && rtcp.bound());
  DesktopCaptureProxy proxy;
  ASSERT_EQ(0, proxy.startDesktopCapture(ips, 1, port_, 1, "1.0.9.20160101"));
  ASSERT_TRUE(rtp.WaitFor(10, kMustArriveMs));
  std::vector<uint16_t> recent;
  for (size_t i = rtp.packets.size() - 10; i < rtp.packets.size(); ++i) recent.push_back(SeqOf(rtp.packets[i]));

  // Idle CPU of the client over 2 s, for comparison.
  double cpu0 = ProcessCpuSeconds();
  rtp.Drain(2000);
  const double idle_cpu = (ProcessCpuSeconds() - cpu0) / 2.0;

  // Recent packets.
  const size_t before = rtp.packets.size();
  std::thread flood([&] {
    FloodNacks(rtcp.fd(), ips[0], port_ + 9, 3.0, [&](int i) { return recent[static_cast<size_t>(i) % recent.size()]; });
  });
  rtp.Drain(3500);
  flood.join();
  std::set<uint16_t> seen;
  for (size_t i = 0; i < before; ++i) seen.insert(SeqOf(rtp.packets[i]));
  std::vector<std::pair<Clock::time_point, size_t>> resends;
  size_t media_bytes = 0;
  for (size_t i = before; i < rtp.packets.size(); ++i) {
    if (!seen.insert(SeqOf(rtp.packets[i])).second) {
      resends.emplace_back(rtp.packets[i].arrival, rtp.packets[i].bytes.size());
    } else {
      media_bytes += rtp.packets[i].bytes.size();
    }
  }
  size_t worst_second = 0;
  for (size_t i = 0; i < resends.size(); ++i) {
    size_t bytes = 0;
    for (size_t j = i; j < resends.size() && resends[j].first - resends[i].first < std::chrono::seconds(1); ++j) {
      bytes += resends[j].second;
    }
    worst_second = std::max(worst_second, bytes);
  }
  std::printf("recent-packet flood: %zu resends, worst second %zu bytes (%.0f kbit/s), new media %zu bytes\n",
              resends.size(), worst_second, worst_second * 8 / 1000.0, media_bytes);
  EXPECT_GT(resends.size(), 0u);
  EXPECT_LE(worst_second * 8, 4400000u);

  // Packets long gone: every request is retired.
  const uint16_t newest = SeqOf(rtp.packets.back());
  rtcp.packets.clear();
  testing::internal::CaptureStderr();
  const Clock::time_point captured_from = Clock::now();
  cpu0 = ProcessCpuSeconds();
  double flood_cpu = 0;
  std::thread old_flood([&] {
    flood_cpu = FloodNacks(rtcp.fd(), ips[0], port_ + 9, 3.0,
                           [&](int i) { return static_cast<uint16_t>(newest - 5000 - i % 1000); });
  });
  rtcp.Drain(3000);
  old_flood.join();
  const double client_cpu = (ProcessCpuSeconds() - cpu0 - flood_cpu) / 3.0;
  const std::string log = testing::internal::GetCapturedStderr();
  const double captured_s = std::chrono::duration<double>(Clock::now() - captured_from).count();
  EXPECT_EQ(0, proxy.stopDesktopCapture());
  int notices = 0;
  for (const Datagram& d : rtcp.packets) {
    for (size_t pos = 0; pos + 12 <= d.bytes.size();) {
      if (d.bytes[pos + 1] == 204 && memcmp(&d.bytes[pos + 8], "NKNF", 4) == 0) ++notices;
      pos += 4u * ((d.bytes[pos + 2] << 8 | d.bytes[pos + 3]) + 1u);
    }
  }
  size_t retired_lines = 0;
  for (size_t at = log.find("get retired seqnum"); at != std::string::npos; at = log.find("get retired seqnum", at + 1)) {
    ++retired_lines;
  }
  std::printf("old-packet flood: %d notices, %zu retired lines in %zu log bytes, client CPU %.0f%% (idle %.0f%%)\n",
              notices, retired_lines, log.size(), client_cpu * 100, idle_cpu * 100);
  EXPECT_GT(notices, 0);
  EXPECT_LE(notices, 3 * 50 + 50);  // 50 in any second (the drain runs a little past the flood)
  // 50 lines and a summary in each second of the place's; the captured time
  // (about 3 s, longer when the test thread ran late) meets at most one
  // second more than it lasts.
  EXPECT_LE(retired_lines, 51u * (static_cast<size_t>(std::ceil(captured_s)) + 1)) << captured_s << " s";
  EXPECT_LT(client_cpu - idle_cpu, 0.40);
}

}  // namespace
