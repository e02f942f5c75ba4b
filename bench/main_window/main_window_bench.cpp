// The main window's start flow, offscreen, through the real session against
// the simulated box on loopback (recording stand-in for the video path):
//   BM_StartToDisconnect  time from pressing start to the "Disconnect" state
//                         with a box that answers at once;
//   BM_NoAnswerWait       the up-to-4 s wait for a silent box, with the UI
//                         thread's CPU time as a counter;
//   BM_WindowUp/<history> the window's construction (the session's start and
//                         the history's read included) over no history (0),
//                         40,000 codes (1), or those codes followed by a
//                         128 MiB line of NUL bytes, a sparse file (2); the
//                         counter is the process's peak memory so far.
#include "app/brightcast_qt_win/brightcast_qt_win.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <memory>

#include "app/app_images/app_images.h"
#include "kzpc/kzpc_utils/verf_code.h"
#include "testing/loopback/loopback_net.h"
#include "testing/sim_box/sim_box_process.h"

namespace {

class NullCapture : public DesktopCapture {
 public:
  int startDesktopCapture(const std::string*, int, int, int, const char*) override { return 0; }
  int stopDesktopCapture() override { return 0; }
};

double ThreadCpuMs() {
  rusage r{};
  getrusage(RUSAGE_THREAD, &r);
  return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000.0 + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1000.0;
}

struct Rig {
  explicit Rig(const std::vector<std::string>& box_args) {
    box_ip = net.Address(2);  // a net of this run's own: tests may run meanwhile
    box.reset(new SimBoxProcess(box_ip + ":11222", box_args));
    box->WaitReady();
    qputenv("BEAMORA_SHARED_DIR", dir.path().toUtf8());
    BrightcastDialogOptions options;
    options.history_file = dir.filePath("history.log");
    options.session.local_ip = [] { return std::string("127.9.9.9"); };
    options.session.capture_factory = [] { return std::unique_ptr<DesktopCapture>(new NullCapture); };
    window.reset(new BrightcastDialog(options, nullptr));
    char code[6] = {0};
    kzpc_utils::get_verf_code_from_ip(box_ip.c_str(), code);
    window->findChild<QLineEdit*>("leLinkCode_0")->setText(code);
    button = window->findChild<QPushButton*>("btnNormalProjection_");
  }
  ~Rig() {
    window.reset();
    box.reset();
  }
  QTemporaryDir dir;
  testing_loopback::LoopbackNet net;
  std::string box_ip;
  std::unique_ptr<SimBoxProcess> box;
  std::unique_ptr<BrightcastDialog> window;
  QPushButton* button = nullptr;
};

void BM_StartToDisconnect(benchmark::State& state) {
  Rig rig({});
  for (auto _ : state) {
    rig.button->click();
    if (rig.window->uiState() != Pc_State_Server_Accept_Projection) {
      state.SkipWithError("the box did not accept");
      break;
    }
    state.PauseTiming();
    rig.button->click();  // Disconnect
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StartToDisconnect)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

void BM_NoAnswerWait(benchmark::State& state) {
  Rig rig({"--answer", "silence"});
  double cpu_ms = 0;
  for (auto _ : state) {
    double before = ThreadCpuMs();
    rig.button->click();
    cpu_ms += ThreadCpuMs() - before;
  }
  state.counters["ui_thread_cpu_ms"] = benchmark::Counter(cpu_ms, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_NoAnswerWait)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void WriteHistory(const QString& path, int kind) {
  QFile f(path);
  f.open(QIODevice::WriteOnly | QIODevice::Truncate);
  if (kind == 0) return;
  static const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  QByteArray codes;
  for (int n = 0; n < 40000; ++n) {
    char code[6] = {0, 0, 0, 0, 0, '\n'};
    for (int i = 4, m = n; i >= 0; --i, m /= 62) code[i] = kDigits[m % 62];
    codes.append(code, 6);
  }
  f.write(codes);
  if (kind == 2) f.resize(128 << 20);
}

void BM_WindowUp(benchmark::State& state) {
  QTemporaryDir dir;
  qputenv("BEAMORA_SHARED_DIR", dir.path().toUtf8());
  BrightcastDialogOptions options;
  options.history_file = dir.filePath("history.log");
  options.session.local_ip = [] { return std::string("127.9.9.9"); };
  options.session.capture_factory = [] { return std::unique_ptr<DesktopCapture>(new NullCapture); };
  for (auto _ : state) {
    state.PauseTiming();
    WriteHistory(options.history_file, static_cast<int>(state.range(0)));
    state.ResumeTiming();
    std::unique_ptr<BrightcastDialog> window(new BrightcastDialog(options, nullptr));
    state.PauseTiming();
    window.reset();  // writes the history back
    state.ResumeTiming();
  }
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  state.counters["peak_rss_kb"] = static_cast<double>(r.ru_maxrss);
}
BENCHMARK(BM_WindowUp)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  InitAppImagesResources();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
