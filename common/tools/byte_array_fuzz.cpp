// Fuzz target: outside bytes through the byte-array decoders and searches.
// Checks that every decoder's output re-encodes and decodes to itself, that
// percent decoding never grows its input, and that the search paths (matcher,
// rolling hash, backward hash) agree with a plain search.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/tools/byte_array.h"
#include "common/tools/byte_array_matcher.h"

namespace {

// abort is used because it works in builds where assert is compiled out, and the fuzzer records it
// as a crash.
void check(bool condition) {
  if (!condition) abort();
}

// Reference for the forward searches. A negative start counts from the end and is then held at 0:
// with 6 bytes, -3 means 3 and -8 means 0.
VKX::ssize plainFind(const std::string& h, const std::string& n, VKX::ssize from) {
  if (from < 0) from = std::max<VKX::ssize>(0, from + static_cast<VKX::ssize>(h.size()));
  if (static_cast<size_t>(from) > h.size()) return -1;
  size_t at = h.find(n, static_cast<size_t>(from));
  return at == std::string::npos ? -1 : static_cast<VKX::ssize>(at);
}

// Reference for the backward search. Here a negative start means the last possible one, not an
// offset from the end. A start between delta and the haystack's size is lowered to delta, but one
// past the size finds nothing.
VKX::ssize plainLastFind(const std::string& h, const std::string& n, VKX::ssize from) {
  VKX::ssize delta = static_cast<VKX::ssize>(h.size()) - static_cast<VKX::ssize>(n.size());
  if (from < 0) from = delta;
  if (from < 0 || from > static_cast<VKX::ssize>(h.size())) return -1;
  from = std::min(from, delta);
  size_t at = h.rfind(n, static_cast<size_t>(from));
  return at == std::string::npos ? -1 : static_cast<VKX::ssize>(at);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using VKX::ByteArray;
  using VKX::ssize;
  const char* chars = reinterpret_cast<const char*>(data);
  const ByteArray input(chars, static_cast<ssize>(size));

  for (ByteArray::Base64Options options : {ByteArray::Base64Options(), ByteArray::Base64Options(ByteArray::UrlAlphabet)}) {
    const ByteArray decoded = ByteArray::fromBase64(input, options);
    // Four characters carry at most three bytes; the added 1 covers the rounding of the division.
    check(decoded.size() <= input.size() * 3 / 4 + 1);
    // The comparison is with the decoded bytes, not with the input, since the input may hold
    // skipped characters or odd padding that encoding does not bring back.
    check(ByteArray::fromBase64(decoded.toBase64(options), options) == decoded);
  }
  const ByteArray hex = ByteArray::fromHex(input);
  check(ByteArray::fromHex(hex.toHex()) == hex);
  const ByteArray unescaped = ByteArray::fromPercentEncoding(input);
  check(unescaped.size() <= input.size());
  check(ByteArray::fromPercentEncoding(unescaped.toPercentEncoding()) == unescaped);

  // Two bytes are needed as parameters for the searches below; the decoders above take input of
  // any size.
  if (size < 2) return 0;
  // First byte: needle length; second: start position; the rest splits into
  // needle and haystack.
  const size_t needleLength = std::min<size_t>(data[0] % 48, size - 2);
  // Gives starts from -64 to 191, so both negative starts and starts past a short haystack occur.
  const ssize from = static_cast<ssize>(data[1]) - 64;
  const std::string needle(chars + 2, needleLength);
  // The haystack is then doubled to at least 520 bytes, which passes the 500-byte limit above
  // which findWith can choose the matcher. For example, 100 bytes grow to 800. An empty haystack
  // stays empty.
  std::string haystack(chars + 2 + needleLength, size - 2 - needleLength);
  while (haystack.size() < 520 && !haystack.empty() && haystack.size() * 2 < 4096) haystack += haystack;
  const ssize hn = static_cast<ssize>(haystack.size());
  const ssize nn = static_cast<ssize>(needle.size());
  const ssize expected = plainFind(haystack, needle, from);
  check(VKX::findByteArray(haystack.data(), hn, from, needle.data(), nn) == expected);
  check(VKX::findByteArrayWithMatcherForTesting(haystack.data(), hn, from, needle.data(), nn) == expected);
  check(VKX::findByteArrayWithHashForTesting(haystack.data(), hn, from, needle.data(), nn) == expected);
  check(VKX::lastIndexOfHelper(haystack.data(), hn, needle.data(), nn, from) == plainLastFind(haystack, needle, from));

  // An empty needle is left out because the loop below would find it at the same position for
  // ever.
  if (!needle.empty()) {
    ByteArray replaced(haystack.data(), hn);
    replaced.replace(ByteArray(needle.data(), nn), ByteArray("<>"));
    std::string model;
    size_t pos = 0;
    // Matches are taken from left to right and do not overlap: with the needle "aa", "aaa" becomes
    // "<>a". The search resumes behind the match, so inserted text is not searched.
    for (size_t at; (at = haystack.find(needle, pos)) != std::string::npos; pos = at + needle.size()) {
      model.append(haystack, pos, at - pos);
      model += "<>";
    }
    model.append(haystack, pos, std::string::npos);
    check(replaced == ByteArray(model.data(), static_cast<ssize>(model.size())));
  }
  return 0;
}
