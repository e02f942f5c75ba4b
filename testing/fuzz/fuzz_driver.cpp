// Bounded fuzz driver: runs LLVMFuzzerTestOneInput over generated inputs.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<uint8_t> ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The block is freed here after each call, so the target must not keep the pointer. An empty input
// still gets one byte of memory, and size 0 tells the target not to read it.
void RunOne(const std::vector<uint8_t>& input) {
  // Copy into an exactly sized heap block so AddressSanitizer sees overreads.
  uint8_t* copy = static_cast<uint8_t*>(std::malloc(input.empty() ? 1 : input.size()));
  if (!input.empty()) std::memcpy(copy, input.data(), input.size());
  LLVMFuzzerTestOneInput(copy, input.size());
  std::free(copy);
}

}  // namespace

int main(int argc, char** argv) {
  long runs = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 10000;
  std::vector<std::vector<uint8_t>> pool;
  for (int i = 2; i < argc; ++i) {
    pool.push_back(ReadFile(argv[i]));
    // Seed files run unchanged before they serve as material for edits.
    RunOne(pool.back());
  }
  // The fixed seed makes a run repeatable: the same build, count and files give the same inputs.
  std::mt19937_64 rng(0x6b7a70u);
  for (long r = 0; r < runs; ++r) {
    std::vector<uint8_t> input;
    if (!pool.empty() && (rng() & 1)) {
      input = pool[rng() % pool.size()];
      size_t edits = 1 + rng() % 8;
      for (size_t e = 0; e < edits; ++e) {
        switch (rng() % 4) {
          case 0:
            if (!input.empty()) input[rng() % input.size()] = static_cast<uint8_t>(rng());
            break;
          case 1:
            // The new length is below the old one and may be 0, hence the empty checks in the
            // other cases.
            if (!input.empty()) input.resize(rng() % input.size());
            break;
          case 2:
            input.insert(input.begin() + (input.empty() ? 0 : rng() % input.size()),
                         static_cast<uint8_t>(rng()));
            break;
          default:
            if (!input.empty()) input[rng() % input.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        }
      }
    } else {
      // One in four is up to 2047 bytes long, the rest up to 63.
      size_t len = (rng() % 4 == 0) ? rng() % 2048 : rng() % 64;
      input.resize(len);
      for (auto& b : input) b = static_cast<uint8_t>(rng());
    }
    RunOne(input);
    // Some generated inputs join the pool, so edits can build on earlier edits; growth stops at
    // 64.
    if (input.size() > 0 && pool.size() < 64 && rng() % 16 == 0) pool.push_back(input);
  }
  std::printf("fuzz driver: %ld generated inputs, %d files: ok\n", runs, argc > 2 ? argc - 2 : 0);
  return 0;
}
