// Fuzz target: outside bytes through every decoder, whole and in pieces.
// Checks that decoded text re-encodes to UTF-8 that decodes to itself, that
// valid input decodes the same whole and in pieces through one state (invalid
// input may differ: a broken carried sequence is one replacement), that no
// decoder writes more units than it may, and that the number parsers return
// 0 whenever they fail.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/text/text_codec.h"
#include "common/text/text_converter.h"

namespace {

void check(bool condition) {
  if (!condition) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using VKX::ssize;
  using State = VKX::TextConverter::ConverterState;
  const char* chars = reinterpret_cast<const char*>(data);
  const ssize len = static_cast<ssize>(size);

  const VKX::String whole = VKX::Utf8::convertToUnicode(chars, len, nullptr);
  State st;
  VKX::String pieces;
  const ssize step = size ? 1 + data[0] % 5 : 1;
  for (ssize i = 0; i < len; i += step) pieces.append(VKX::Utf8::convertToUnicode(chars + i, std::min(step, len - i), &st));
  pieces.append(VKX::Utf8::convertToUnicode(chars, 0, &st));  // flush

  const VKX::ByteArray again = VKX::Utf8::convertFromUnicode(whole.unicode(), whole.size());
  const std::string input(chars, size);
  const std::string encoded(again.constData(), static_cast<size_t>(again.size()));
  // A leading U+FEFF (behind a byte order mark of the input) re-encodes to
  // what the decoder takes for a byte order mark: the round trip puts one in
  // front of its own.
  const std::string marked = "\xEF\xBB\xBF" + encoded;
  check(VKX::Utf8::convertToUnicode(marked.data(), static_cast<ssize>(marked.size()), nullptr) == whole);
  if (input == encoded || input == "\xEF\xBB\xBF" + encoded) {
    check(pieces == whole);
    check(st.invalidCount == 0);
  }
  check(VKX::Utf8::convertToUnicode(chars, len).size() <= len);

  for (VKX::DataEndianness e : {VKX::DetectEndianness, VKX::BigEndianness, VKX::LittleEndianness}) {
    const VKX::String u16 = VKX::Utf16::convertToUnicode(chars, len, nullptr, e);
    const VKX::String u32 = VKX::Utf32::convertToUnicode(chars, len, nullptr, e);
    check(u16.size() <= len / 2);
    check(u32.size() <= len / 2);
  }

  const std::string text(chars, size);
  bool ok = false;
  const double d = VKX::TextConverter::bytearrayToDouble(text.c_str(), &ok);
  check(ok || d == 0.0);
  const int64_t l = VKX::TextConverter::bytearrayToLongLong(text.c_str(), 0, &ok);
  check(ok || l == 0);
  return 0;
}
