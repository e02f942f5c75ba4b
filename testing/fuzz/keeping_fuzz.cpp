// A planted fuzz target that keeps every input it is given in a static map,
// as a target that collects state from input to input would. It is no
// parser's target: the CTest case fuzz_leak_guard_check runs it as every
// fuzz target's case runs and must see libFuzzer give up its per-input leak
// check in that run.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::map<size_t, std::string> kept;
  kept.emplace(kept.size(), std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
