// Bytes as hex text and back, for tests that compare or script wire bytes.
// Test-only; plain functions, any thread.
#ifndef TESTING_HEX_HEX_H_
#define TESTING_HEX_HEX_H_

#include <cstddef>
#include <string>

namespace testing_hex {

enum class HexCase { kLower, kUpper };

// Two hex digits a byte, `separator` between bytes: "0d 15 09" by default.
std::string Hex(const void* data, size_t size, const char* separator = " ", HexCase letters = HexCase::kLower);
std::string Hex(const std::string& bytes, const char* separator = " ", HexCase letters = HexCase::kLower);

// The bytes of hex numbers separated by white space ("0A 01 61"); a word
// that is not a hex byte ends the reading.
std::string Unhex(const std::string& text);

}  // namespace testing_hex

#endif  // TESTING_HEX_HEX_H_
