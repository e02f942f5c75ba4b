/*
 * Hex text is built by looking up each half byte in a digit string, and read back one word at a
 * time through strtoul.
 */
#include "testing/hex/hex.h"

#include <cstdlib>
#include <sstream>

namespace testing_hex {

std::string Hex(const void* data, size_t size, const char* separator, HexCase letters) {
  const char* digits = letters == HexCase::kUpper ? "0123456789ABCDEF" : "0123456789abcdef";
  // Unsigned, so 0xff >> 4 is 15; a negative signed byte would index before the digits.
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    if (i > 0) out += separator;
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 15]);
  }
  return out;
}

std::string Hex(const std::string& bytes, const char* separator, HexCase letters) {
  return Hex(bytes.data(), bytes.size(), separator, letters);
}

std::string Unhex(const std::string& text) {
  std::string out;
  std::istringstream in(text);
  std::string word;
  while (in >> word) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(word.c_str(), &end, 16);
    // Partly read words, three digits such as "100", and "-1", which wraps to a huge value, end
    // the loop; "a" passes as 0x0a.
    if (end != word.c_str() + word.size() || word.size() > 2 || value > 0xFF) break;
    out.push_back(static_cast<char>(value));
  }
  return out;
}

}  // namespace testing_hex
