// Upload of a 15 MiB document to the file-storage stand-in on loopback:
// VdxClientProxy (multipart body streamed from disk) beside curl uploading the
// same file to the same stand-in. Reports the time per upload and the peak
// resident memory growth during an upload (ours: this process, reset before
// each upload through /proc/self/clear_refs; curl: its whole maximum RSS).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/vdx_client_proxy/vdx_client_proxy.h"
#include "testing/doc_services/doc_services_process.h"

namespace {

const qint64 kFileBytes = 15 * 1024 * 1024;

struct World {
  DocServicesKeys keys;
  std::unique_ptr<DocServicesProcess> services;
  QTemporaryDir dir;
  QByteArray path;
  DocServiceSettings settings;
};
// Points at a local of main, which outlives the benchmark run; it is null until main sets it.
World* g_world = nullptr;

long StatusKib(const char* field) {
  FILE* f = fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long value = -1;
  size_t n = strlen(field);
  while (fgets(line, sizeof(line), f)) {
    // Skips the field name and its colon, and atol then passes over the padding: for "VmRSS" n is
    // 5, so parsing starts at offset 6. The kernel gives these values in KiB; a missing field
    // leaves -1.
    if (strncmp(line, field, n) == 0) value = atol(line + n + 1);
  }
  fclose(f);
  return value;
}

void ResetPeakRss() {
  int fd = open("/proc/self/clear_refs", O_WRONLY);
  if (fd < 0) return;
  // Writing 5 sets VmHWM back to the current resident size, so the next reading shows the peak
  // since this point.
  ssize_t ignored = write(fd, "5", 1);
  (void)ignored;
  close(fd);
}

void BM_UploadVdxClient(benchmark::State& state) {
  VdxClientProxy client(g_world->settings);
  QByteArray token = client.getTokenFromCoffer();
  if (token.isEmpty()) {
    state.SkipWithError("no token from the stand-in");
    return;
  }
  long worst_growth = 0;
  for (auto _ : state) {
    // Reading and resetting the memory figures goes through /proc, so it is kept out of the upload
    // time.
    state.PauseTiming();
    long before = StatusKib("VmRSS");
    ResetPeakRss();
    state.ResumeTiming();
    QByteArray id = client.getFileIdFromCoffer(token, g_world->path);
    state.PauseTiming();
    if (id.isEmpty()) {
      state.SkipWithError("upload failed");
      break;
    }
    worst_growth = std::max(worst_growth, StatusKib("VmHWM") - before);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * kFileBytes);
  state.counters["peak_rss_growth_kib"] = static_cast<double>(worst_growth);
  state.counters["file_kib"] = static_cast<double>(kFileBytes / 1024);
}

void BM_UploadCurl(benchmark::State& state) {
  VdxClientProxy client(g_world->settings);
  std::string token = client.getTokenFromCoffer().toStdString();
  if (token.empty()) {
    state.SkipWithError("no token from the stand-in");
    return;
  }
  std::vector<std::string> argv = {"/usr/bin/curl", "-s", "-f", "-o", "/dev/null", "-F", "token=" + token,
                                   "-F", "file=@" + g_world->path.toStdString(),
                                   g_world->settings.coffer_file_api.toStdString()};
  long max_rss = 0;
  for (auto _ : state) {
    pid_t pid = fork();
    if (pid == 0) {
      std::vector<char*> raw;
      // execv needs a null-terminated array of mutable pointers; these point into the child's own
      // copy of argv, which stays alive until the exec.
      for (std::string& a : argv) raw.push_back(&a[0]);
      raw.push_back(nullptr);
      execv(raw[0], raw.data());
      _exit(127);
    }
    int status = 0;
    struct rusage usage = {};
    // wait4 returns the usage of this one child, with ru_maxrss in KiB on Linux.
    wait4(pid, &status, 0, &usage);
    // Because of -f, curl exits non-zero on an HTTP error status, so a refused upload ends up
    // here, as does the 127 from a failed exec.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("curl failed");
      break;
    }
    max_rss = std::max(max_rss, usage.ru_maxrss);
  }
  state.SetBytesProcessed(state.iterations() * kFileBytes);
  state.counters["curl_max_rss_kib"] = static_cast<double>(max_rss);
}

BENCHMARK(BM_UploadVdxClient)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_UploadCurl)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  World world;
  g_world = &world;
  world.services.reset(new DocServicesProcess(world.keys, 5.0));
  if (world.services->port() == 0) {
    fprintf(stderr, "document-service stand-ins did not start\n");
    return 1;
  }
  world.path = QFile::encodeName(world.dir.path() + "/deck.pptx");
  {
    // The inner scope closes the file, and so flushes it, before an upload reads it.
    QFile f(QString::fromUtf8(world.path));
    if (!f.open(QIODevice::WriteOnly)) return 1;
    QByteArray chunk(1024 * 1024, '\0');
    // The unsigned product wraps at 32 bits and its top byte is kept, giving varied but repeatable
    // content: i = 0, 1, 2 yield 0x00, 0x9E, 0x3C.
    for (int i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((i * 2654435761u) >> 24);
    for (qint64 done = 0; done < kFileBytes; done += chunk.size()) f.write(chunk);
  }
  QString base = QString::fromStdString(world.services->base_url());
  world.settings.coffer_token_api = base + "/rest/1.0/token?";
  world.settings.coffer_file_api = base + "/rest/1.0/file";
  world.settings.coffer_app_key = QString::fromStdString(world.keys.coffer_app_key);
  world.settings.coffer_app_secret = QString::fromStdString(world.keys.coffer_app_secret);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
