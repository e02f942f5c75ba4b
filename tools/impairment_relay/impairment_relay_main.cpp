// Command-line form of the impairment relay, for tests driven from scripts:
//
//   impairment_relay --forward 11111 [--listen 0] [--loss 10] [--burst 1]
//                    [--delay 0] [--jitter 0] [--reorder 0] [--seconds 60]
//                    [--seed 1]
//
// Prints "listening <port>" once bound, runs for the given time (at most one
// hour), then prints one line of counters. Loopback only.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "tools/impairment_relay/impairment_relay.h"

namespace {

// The handler does no more than set this flag, because little else is allowed inside a signal
// handler. The wait loop in main polls it, so stopping the relay and printing the counters happen
// in normal context.
volatile sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

// A whole number in [lo, hi], else false.
bool ParseNumber(const char* text, double lo, double hi, double* out) {
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  // An empty or non-numeric text leaves end at its start, and trailing characters, as in "10x",
  // leave end before the terminator. Fractions pass: "2.5" stays 2.5 for --loss but is cut to 2 by
  // the cast for --burst.
  if (end == text || *end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

int Usage() {
  std::fprintf(stderr,
               "usage: impairment_relay --forward PORT [--listen PORT] [--loss PCT] [--burst N] [--delay MS] "
               "[--jitter MS] [--reorder PCT] [--seconds S] [--seed N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  impairment::Settings settings;
  // The -1 marks --forward as not given, since ParseNumber accepts only 1 or more for it. A double
  // holds every port and every 32-bit seed exactly.
  double forward = -1, listen = 0, seconds = 60, seed = 1;
  for (int i = 1; i < argc; ++i) {
    // Each flag takes a value, so a flag left alone at the end is a usage error.
    if (i + 1 >= argc) return Usage();
    const std::string flag = argv[i];
    const char* value = argv[++i];
    double v = 0;
    bool ok = true;
    if (flag == "--forward") {
      ok = ParseNumber(value, 1, 65535, &forward);
    } else if (flag == "--listen") {
      ok = ParseNumber(value, 0, 65535, &listen);
    } else if (flag == "--loss") {
      ok = ParseNumber(value, 0, 100, &settings.loss_percent);
    } else if (flag == "--burst") {
      ok = ParseNumber(value, 1, 100, &v);
      settings.burst_length = static_cast<int>(v);
    } else if (flag == "--delay") {
      ok = ParseNumber(value, 0, 10000, &v);
      settings.delay_ms = static_cast<int>(v);
    } else if (flag == "--jitter") {
      ok = ParseNumber(value, 0, 1000, &v);
      settings.jitter_ms = static_cast<int>(v);
    } else if (flag == "--reorder") {
      ok = ParseNumber(value, 0, 100, &settings.reorder_percent);
    } else if (flag == "--seconds") {
      ok = ParseNumber(value, 0, 3600, &seconds);
    } else if (flag == "--seed") {
      ok = ParseNumber(value, 0, 4294967295.0, &seed);
    } else {
      ok = false;
    }
    if (!ok) return Usage();
  }
  if (forward < 1) return Usage();
  impairment::ImpairmentRelay relay(settings, static_cast<uint16_t>(forward), static_cast<uint16_t>(listen),
                                    static_cast<uint32_t>(seed));
  if (!relay.Start()) {
    std::fprintf(stderr, "cannot bind 127.0.0.1:%d\n", static_cast<int>(listen));
    return 1;
  }
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  // With --listen 0 the port is known only after Start, so a script has to read it from this line.
  // The flush is needed because stdout into a pipe is block-buffered, and the script would
  // otherwise wait until exit.
  std::printf("listening %u\n", relay.port());
  std::fflush(stdout);
  // The steady clock keeps the run time independent of changes to the wall clock. A value of 0.5
  // seconds gives 500 ms, and 0 ends the loop at once.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
  while (!g_stop && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  relay.Stop();
  std::printf("forwarded %llu lost %llu returned %llu\n", static_cast<unsigned long long>(relay.forwarded()),
              static_cast<unsigned long long>(relay.lost()), static_cast<unsigned long long>(relay.returned()));
  return 0;
}
