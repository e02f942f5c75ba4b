// The whole desktop path (DesktopCaptureProxy: X11 capture, I420, engine,
// OpenH264, RTP) beside a GStreamer pipeline doing the same job
// (ximagesrc ! videoconvert ! openh264enc ! rtph264pay ! udpsink) on the same
// Xvfb screen with the same moving content, at 720p and 1080p.
//
// The content is drawn by a child process, in one of three kinds: light (a
// square sweeping the screen), full motion (a high-detail pattern twice the
// screen's width scrolled across the whole screen) and static (drawn once).
// Light and full motion also draw, in one atomic copy, a strip of 24 black or white blocks that
// spell the monotonic clock in milliseconds at the moment of drawing (every
// 4 ms). The receiver keeps the arrival time of each frame's last packet;
// after the run the frames are decoded with ffmpeg and the strip read back, so
// latency = last packet - drawing of the captured content (the capture itself
// happens up to one drawing period later, the same for both).
// CPU: the sender's process CPU over the measured window (the receiving
// thread's own CPU subtracted), X server CPU beside it.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kzpc/virtual_camera/desktop_capture_proxy.h"
#include "testing/xvfb/xvfb_process.h"
#include "testing/loopback/loopback_net.h"
#include "testing/loopback/port_block.h"
#include "testing/loopback/udp_socket.h"

namespace {

constexpr int kBits = 24;
constexpr int kBlock = 32;  // stamp block size in pixels
constexpr int kWarmupMs = 2000;
constexpr int kMeasureMs = 8000;
constexpr int kStaticMeasureMs = 10000;
// Full-screen redraws cost the X server far more than the light sweep: one
// every 10 ms keeps the content changing faster than any capture rate.
constexpr int kFullMotionPeriodMs = 10;

enum class Content { kLight, kFullMotion, kStatic };

// Context switches (voluntary and not) of every thread of `pid`, by thread
// name: each one is a wake-up of that thread. `skip_main` leaves out the main
// thread (in this process it is the benchmark's own, waiting). Threads left
// unnamed carry the process's name; they are told apart by creation order
// ("<name>#1", "<name>#2", ...: in our path the capture loop, then the
// cursor poll).
std::map<std::string, long long> ThreadSwitches(pid_t pid, bool skip_main) {
  std::map<std::string, long long> out;
  const std::string base = "/proc/" + std::to_string(pid) + "/task";
  auto read_comm = [](const std::string& path) {
    std::ifstream file(path + "/comm");
    std::string name;
    std::getline(file, name);
    return name;
  };
  const std::string process_name = read_comm(base + "/" + std::to_string(pid));
  std::vector<pid_t> tids;
  DIR* dir = opendir(base.c_str());
  if (dir == nullptr) return out;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] != '.') tids.push_back(static_cast<pid_t>(atoi(e->d_name)));
  }
  closedir(dir);
  std::sort(tids.begin(), tids.end());
  int unnamed = 0;
  for (pid_t tid : tids) {
    if (skip_main && tid == pid) continue;
    const std::string task = base + "/" + std::to_string(tid);
    std::string name = read_comm(task);
    if (tid != pid && name == process_name) name += "#" + std::to_string(++unnamed);
    std::ifstream status(task + "/status");
    std::string line;
    long long switches = 0;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        switches += std::atoll(line.substr(line.find(':') + 1).c_str());
      }
    }
    out[name] += switches;
  }
  return out;
}

double NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

double ProcessCpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

// utime + stime of another process, in ms.
double PidCpuMs(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close_paren = text.rfind(')');
  if (close_paren == std::string::npos) return 0;
  std::istringstream fields(text.substr(close_paren + 2));
  std::string f;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::stoull(f);
    if (i == 15) stime = std::stoull(f);
  }
  return (utime + stime) * 1000.0 / sysconf(_SC_CLK_TCK);
}

// The Xvfb child of this process.
pid_t FindXvfb() {
  DIR* dir = opendir("/proc");
  pid_t found = -1;
  while (dirent* e = readdir(dir)) {
    pid_t pid = atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    size_t close_paren = line.rfind(')');
    if (close_paren == std::string::npos || line.find("(Xvfb)") == std::string::npos) continue;
    std::istringstream fields(line.substr(close_paren + 2));
    std::string state;
    pid_t ppid = 0;
    fields >> state >> ppid;
    if (ppid == getpid()) found = pid;
  }
  closedir(dir);
  return found;
}

// A high-detail picture: fine noise over gradients and a grid of small
// shapes, so that every macroblock carries texture.
void FillDetail(XImage* image, int width, int height) {
  uint32_t seed = 12345;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const uint32_t noise = seed >> 24;
      const uint32_t r = (x * 255 / width + noise / 2) & 0xFF;
      const uint32_t g = (y * 255 / height + ((x / 7 + y / 5) % 3) * 60) & 0xFF;
      const uint32_t b = (((x / 16 + y / 16) & 1) ? 200 : 40) ^ (noise & 0x3F);
      XPutPixel(image, x, y, (r << 16) | (g << 8) | b);
    }
  }
}

// Child process drawing the content until killed.
pid_t StartMover(const std::string& display_name, int width, int height, Content content) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  Display* d = XOpenDisplay(display_name.c_str());
  if (d == nullptr) _exit(1);
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  attrs.background_pixel = 0x303030;
  Window w = XCreateWindow(d, DefaultRootWindow(d), 0, 0, width, height, 0, CopyFromParent, InputOutput,
                           CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
  XMapRaised(d, w);
  Pixmap strip = XCreatePixmap(d, w, kBits * kBlock, kBlock, DefaultDepth(d, DefaultScreen(d)));
  GC gc = XCreateGC(d, w, 0, nullptr);
  XSync(d, False);
  if (content == Content::kStatic) {
    XSetForeground(d, gc, 0x4080C0);
    XFillRectangle(d, w, gc, width / 3, height / 3, height / 4, height / 4);
    XSync(d, False);
    for (;;) pause();
  }
  Pixmap detail = 0;
  if (content == Content::kFullMotion) {
    const int depth = DefaultDepth(d, DefaultScreen(d));
    detail = XCreatePixmap(d, w, 2 * width, height, depth);
    XImage* image = XCreateImage(d, DefaultVisual(d, DefaultScreen(d)), depth, ZPixmap, 0, nullptr, 2 * width, height,
                                 32, 0);
    image->data = static_cast<char*>(malloc(static_cast<size_t>(image->bytes_per_line) * height));
    FillDetail(image, 2 * width, height);
    XPutImage(d, detail, gc, image, 0, 0, 0, 0, 2 * width, height);
    XDestroyImage(image);
    XSync(d, False);
  }
  int x = 0, step = 0;
  const int square = height / 4;
  for (;;) {
    const uint32_t stamp = static_cast<uint32_t>(NowMs()) & ((1u << kBits) - 1);
    for (int b = 0; b < kBits; ++b) {
      XSetForeground(d, gc, (stamp >> (kBits - 1 - b)) & 1 ? 0xFFFFFF : 0x000000);
      XFillRectangle(d, strip, gc, b * kBlock, 0, kBlock, kBlock);
    }
    if (content == Content::kFullMotion) {
      // The whole screen changes every drawing period, except the stamp's
      // strip, which only the stamp copy below writes.
      const int strip_width = kBits * kBlock;
      XCopyArea(d, detail, w, gc, x, kBlock, width, height - kBlock, 0, kBlock);
      XCopyArea(d, detail, w, gc, x + strip_width, 0, width - strip_width, kBlock, strip_width, 0);
      x = (x + 7) % width;
      XCopyArea(d, strip, w, gc, 0, 0, kBits * kBlock, kBlock, 0, 0);
      XSync(d, False);
      usleep(kFullMotionPeriodMs * 1000);
      continue;
    }
    // Sweep: clear the old square, draw the new one in a changing colour.
    XSetForeground(d, gc, 0x303030);
    XFillRectangle(d, w, gc, x, height / 3, square, square);
    x = (x + 6) % (width - square);
    XSetForeground(d, gc, 0x4080C0 + (step++ % 64) * 0x010101);
    XFillRectangle(d, w, gc, x, height / 3, square, square);
    XCopyArea(d, strip, w, gc, 0, 0, kBits * kBlock, kBlock, 0, 0);  // the stamp in one request
    XSync(d, False);
    usleep(4000);
  }
}

struct Packet {
  std::vector<uint8_t> bytes;
  double arrival_ms;
};

// Receives RTP on ip:port on its own thread, timing each datagram.
class Receiver {
 public:
  Receiver(const std::string& ip, int port)
      : fd_(testing_loopback::BindUdpSocket(ip, port, 16 << 20)), bound_(fd_ >= 0) {
    thread_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "rtp-receiver");
      Run();
    });
  }
  ~Receiver() {
    Stop();
    close(fd_);
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool bound() const { return bound_; }
  // CPU time of the receiving thread so far.
  double CpuMs() {
    clockid_t id;
    timespec ts{};
    if (pthread_getcpuclockid(thread_.native_handle(), &id) != 0 || clock_gettime(id, &ts) != 0) return 0;
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
  }
  std::vector<Packet> packets;

 private:
  void Run() {
    std::vector<uint8_t> buf(65536);
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      ssize_t n = recv(fd_, buf.data(), buf.size(), 0);
      if (n <= 0) continue;
      packets.push_back({std::vector<uint8_t>(buf.begin(), buf.begin() + n), NowMs()});
    }
  }
  int fd_ = -1;
  bool bound_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// One access unit: Annex-B bytes and the arrival of its last packet.
struct Unit {
  std::string annexb;
  double last_ms;
};

// Media payload of an RTP packet (RED unwrapped), or false for FEC/other.
bool MediaPayload(const std::vector<uint8_t>& p, const uint8_t** data, size_t* len, bool* marker) {
  if (p.size() < 12 || p[0] >> 6 != 2) return false;
  size_t pos = 12 + 4 * (p[0] & 0x0F);
  if (p[0] & 0x10) {
    if (pos + 4 > p.size()) return false;
    pos += 4 + 4 * ((p[pos + 2] << 8) | p[pos + 3]);
  }
  size_t end = p.size();
  if (p[0] & 0x20) end -= p.back();
  if (pos >= end) return false;
  int pt = p[1] & 0x7F;
  *marker = p[1] & 0x80;
  if (pt == 96) {  // RED, primary block only
    if (p[pos] & 0x80) return false;
    pt = p[pos] & 0x7F;
    ++pos;
  }
  if (pt == 97) return false;  // ULPFEC
  *data = &p[pos];
  *len = end - pos;
  return true;
}

bool HasPicture(const std::string& annexb) {
  for (size_t i = annexb.find(std::string("\0\0\1", 3)); i != std::string::npos && i + 3 < annexb.size();
       i = annexb.find(std::string("\0\0\1", 3), i + 3)) {
    const int type = annexb[i + 3] & 0x1F;
    if (type == 1 || type == 5) return true;
  }
  return false;
}

// Our stream: payloads are Annex-B pieces. The GStreamer stream: RFC 6184
// (single NAL, STAP-A, FU-A).
std::vector<Unit> Reassemble(const std::vector<Packet>& packets, bool rfc6184) {
  std::vector<Unit> units;
  Unit current;
  static const char kStart[] = {0, 0, 0, 1};
  for (const Packet& pk : packets) {
    const uint8_t* d;
    size_t n;
    bool marker;
    if (!MediaPayload(pk.bytes, &d, &n, &marker)) continue;
    if (!rfc6184) {
      current.annexb.append(reinterpret_cast<const char*>(d), n);
    } else {
      int type = d[0] & 0x1F;
      if (type >= 1 && type <= 23) {
        current.annexb.append(kStart, 4).append(reinterpret_cast<const char*>(d), n);
      } else if (type == 24) {
        for (size_t i = 1; i + 2 <= n;) {
          size_t size = (d[i] << 8) | d[i + 1];
          if (i + 2 + size > n) break;
          current.annexb.append(kStart, 4).append(reinterpret_cast<const char*>(d + i + 2), size);
          i += 2 + size;
        }
      } else if (type == 28 && n > 2) {
        if (d[1] & 0x80) current.annexb.append(kStart, 4).push_back(static_cast<char>((d[0] & 0xE0) | (d[1] & 0x1F)));
        current.annexb.append(reinterpret_cast<const char*>(d + 2), n - 2);
      }
    }
    // A parameter-set-only unit belongs to the picture that follows it.
    if (marker && HasPicture(current.annexb)) {
      current.last_ms = pk.arrival_ms;
      units.push_back(std::move(current));
      current = Unit();
    }
  }
  return units;
}

// Decodes the units with ffmpeg and reads the stamp of each picture.
std::vector<uint32_t> ReadStamps(const std::vector<Unit>& units) {
  char path[] = "/tmp/desktop_path_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return {};
  for (const Unit& u : units) {
    if (write(fd, u.annexb.data(), u.annexb.size()) != static_cast<ssize_t>(u.annexb.size())) break;
  }
  close(fd);
  const int w = kBits * kBlock, h = kBlock;
  std::string cmd = std::string("ffmpeg -hide_banner -nostdin -v error -f h264 -i ") + path +
                    " -vf crop=" + std::to_string(w) + ":" + std::to_string(h) +
                    ":0:0 -f rawvideo -pix_fmt gray -";
  FILE* pipe = popen(cmd.c_str(), "r");
  std::vector<uint32_t> stamps;
  std::vector<uint8_t> frame(static_cast<size_t>(w) * h);
  while (pipe != nullptr && fread(frame.data(), 1, frame.size(), pipe) == frame.size()) {
    uint32_t v = 0;
    for (int b = 0; b < kBits; ++b) v = (v << 1) | (frame[(h / 2) * w + b * kBlock + kBlock / 2] > 128 ? 1 : 0);
    stamps.push_back(v);
  }
  if (pipe != nullptr) pclose(pipe);
  unlink(path);
  return stamps;
}

// kGStreamerFrameSkip: the same pipeline with the encoder's frame skipping on,
// as ours has it, so both keep to the bit rate by leaving pictures out.
enum class Peer { kDesktopPath, kGStreamer, kGStreamerFrameSkip };

void BM_DesktopPath(benchmark::State& state, Peer peer, int width, int height, Content content) {
  const int measure_ms = content == Content::kStatic ? kStaticMeasureMs : kMeasureMs;
  const int quality = height == 720 ? 1 : 0;
  const int fps = quality == 1 ? 20 : 18;             // the proxy's codec settings
  const int start_kbps = quality == 1 ? 1200 : 1600;
  const int max_kbps = 4000;
  const int gop = fps * 2;                           // keyFrameInterval 2
  // The box address in a net of this run's own: the proxy sends to the fixed
  // cursor port there, where a test running meanwhile may listen.
  testing_loopback::LoopbackNet net;
  if (!net.ok()) {
    state.SkipWithError("no free loopback net");
    return;
  }
  const std::string ip = net.Address(1);
  testing_loopback::PortBlock ports;  // the proxy binds port + 8 and + 9 on the wildcard address
  if (!ports.ok()) {
    state.SkipWithError("no free ports");
    return;
  }
  const int port = ports.base();

  for (auto _ : state) {
    XvfbProcess xvfb(std::to_string(width) + "x" + std::to_string(height) + "x24");
    if (!xvfb.ok()) {
      state.SkipWithError("no Xvfb");
      return;
    }
    const pid_t xvfb_pid = FindXvfb();
    const pid_t mover = StartMover(xvfb.display(), width, height, content);
    usleep(300 * 1000);
    setenv("DISPLAY", xvfb.display().c_str(), 1);

    Receiver rx(ip, port);
    if (!rx.bound()) {
      state.SkipWithError("cannot bind the receiver");
      return;
    }
    std::unique_ptr<DesktopCaptureProxy> proxy;
    pid_t gst = -1;
    if (peer == Peer::kDesktopPath) {
      proxy.reset(new DesktopCaptureProxy);
      std::string ips[1] = {ip};
      if (proxy->startDesktopCapture(ips, 1, port, quality, "1.0.9.20160101") != 0) {
        state.SkipWithError("start failed");
        return;
      }
    } else {
      // One slice: with more, this element's stream does not decode (ffmpeg
      // reports corrupt pictures), whatever the thread setting.
      const std::string pipeline =
          "ximagesrc use-damage=false show-pointer=false ! video/x-raw,framerate=" + std::to_string(fps) +
          "/1 ! videoconvert ! video/x-raw,format=I420 ! openh264enc usage-type=camera rate-control=bitrate "
          "complexity=medium " + std::string(peer == Peer::kGStreamerFrameSkip ? "enable-frame-skip=true " : "") +
          "slice-mode=n-slices num-slices=1 multi-thread=0 bitrate=" + std::to_string(start_kbps * 1000) +
          " max-bitrate=" + std::to_string(max_kbps * 1000) + " gop-size=" + std::to_string(gop) +
          " ! rtph264pay pt=125 mtu=1200 config-interval=-1 ! udpsink host=" + ip + " port=" +
          std::to_string(port) + " sync=false async=false";
      gst = fork();
      if (gst == 0) {
        execl("/bin/sh", "sh", "-c", ("exec gst-launch-1.0 -q " + pipeline).c_str(), nullptr);
        _exit(127);
      }
    }
    usleep(kWarmupMs * 1000);
    const double window_start = NowMs();
    const double cpu0 = peer == Peer::kDesktopPath ? ProcessCpuMs() : PidCpuMs(gst);
    const double x0 = xvfb_pid > 0 ? PidCpuMs(xvfb_pid) : 0;
    const double rx0 = rx.CpuMs();
    const pid_t sender = peer == Peer::kDesktopPath ? getpid() : gst;
    const std::map<std::string, long long> switches0 = ThreadSwitches(sender, peer == Peer::kDesktopPath);
    usleep(measure_ms * 1000);
    const std::map<std::string, long long> switches1 = ThreadSwitches(sender, peer == Peer::kDesktopPath);
    const double window_end = NowMs();
    const double cpu1 = peer == Peer::kDesktopPath ? ProcessCpuMs() : PidCpuMs(gst);
    const double x1 = xvfb_pid > 0 ? PidCpuMs(xvfb_pid) : 0;
    const double rx_cpu = rx.CpuMs() - rx0;
    if (proxy) {
      proxy->stopDesktopCapture();
    } else {
      kill(gst, SIGINT);
      usleep(300 * 1000);
      kill(gst, SIGKILL);
      waitpid(gst, nullptr, 0);
    }
    rx.Stop();
    kill(mover, SIGKILL);
    waitpid(mover, nullptr, 0);
    unsetenv("DISPLAY");

    // The receiving thread runs in this process: its CPU is not the sender's.
    std::vector<Unit> units = Reassemble(rx.packets, peer != Peer::kDesktopPath);
    double sender_cpu = cpu1 - cpu0;
    if (peer == Peer::kDesktopPath) sender_cpu -= rx_cpu;

    std::vector<uint32_t> stamps = ReadStamps(units);
    std::vector<double> latency;
    int delivered = 0;
    for (size_t i = 0; i < units.size(); ++i) {
      if (units[i].last_ms < window_start || units[i].last_ms > window_end) continue;
      ++delivered;
      if (i >= stamps.size()) continue;
      const uint32_t now = static_cast<uint32_t>(units[i].last_ms) & ((1u << kBits) - 1);
      const uint32_t age = (now - stamps[i]) & ((1u << kBits) - 1);
      if (age < 5000) latency.push_back(age + (units[i].last_ms - static_cast<uint32_t>(units[i].last_ms)));
    }
    std::sort(latency.begin(), latency.end());
    auto pct = [&](double q) {
      return latency.empty() ? -1.0 : latency[std::min(latency.size() - 1, static_cast<size_t>(q * latency.size()))];
    };
    state.counters["frames"] = delivered;
    state.counters["fps"] = delivered * 1000.0 / measure_ms;
    state.counters["cpu_ms_per_frame"] = delivered ? sender_cpu / delivered : -1;
    state.counters["cpu_ms_per_s"] = sender_cpu * 1000.0 / measure_ms;
    // Wake-ups per second of each sender thread (by name; the receiving
    // thread of this benchmark is "rtp-receiver").
    for (const auto& entry : switches1) {
      auto before = switches0.find(entry.first);
      const long long was = before == switches0.end() ? 0 : before->second;
      state.counters["wakeups_per_s/" + entry.first] = (entry.second - was) * 1000.0 / measure_ms;
    }
    state.counters["xserver_cpu_ms_per_frame"] = delivered ? (x1 - x0) / delivered : -1;
    state.counters["latency_p50_ms"] = pct(0.5);
    state.counters["latency_p95_ms"] = pct(0.95);
    state.counters["stamped"] = static_cast<double>(latency.size());
    state.counters["kbps"] = [&] {
      double bytes = 0;
      for (const Packet& p : rx.packets) {
        if (p.arrival_ms >= window_start && p.arrival_ms <= window_end) bytes += p.bytes.size();
      }
      return bytes * 8 / measure_ms;
    }();
  }
}

#define KZP_DESKTOP_CASE(name, peer, w, h, content) \
  BENCHMARK_CAPTURE(BM_DesktopPath, name, peer, w, h, content)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime()

KZP_DESKTOP_CASE(desktop_path_720p, Peer::kDesktopPath, 1280, 720, Content::kLight);
KZP_DESKTOP_CASE(gstreamer_720p, Peer::kGStreamer, 1280, 720, Content::kLight);
KZP_DESKTOP_CASE(desktop_path_1080p, Peer::kDesktopPath, 1920, 1080, Content::kLight);
KZP_DESKTOP_CASE(gstreamer_1080p, Peer::kGStreamer, 1920, 1080, Content::kLight);
KZP_DESKTOP_CASE(desktop_path_720p_full_motion, Peer::kDesktopPath, 1280, 720, Content::kFullMotion);
KZP_DESKTOP_CASE(gstreamer_720p_full_motion, Peer::kGStreamer, 1280, 720, Content::kFullMotion);
KZP_DESKTOP_CASE(desktop_path_1080p_full_motion, Peer::kDesktopPath, 1920, 1080, Content::kFullMotion);
KZP_DESKTOP_CASE(gstreamer_1080p_full_motion, Peer::kGStreamer, 1920, 1080, Content::kFullMotion);
KZP_DESKTOP_CASE(gstreamer_720p_full_motion_frame_skip, Peer::kGStreamerFrameSkip, 1280, 720, Content::kFullMotion);
KZP_DESKTOP_CASE(gstreamer_1080p_full_motion_frame_skip, Peer::kGStreamerFrameSkip, 1920, 1080, Content::kFullMotion);
KZP_DESKTOP_CASE(desktop_path_1080p_static, Peer::kDesktopPath, 1920, 1080, Content::kStatic);
KZP_DESKTOP_CASE(gstreamer_1080p_static, Peer::kGStreamer, 1920, 1080, Content::kStatic);

}  // namespace

BENCHMARK_MAIN();
