/*
 * Unit tests for the UTF-8, UTF-16 and UTF-32 codecs and for Latin-1 encoding, with expected
 * results spelled out byte by byte or unit by unit. The small helpers turn literals into codec
 * input and results into std::string, so that embedded zeros and unpaired surrogates can be
 * compared. Stateful cases pass one State through successive calls, and the order of those calls
 * matters: each expectation depends on what the previous call left carried. Table tests run every
 * row under a trace that names it. The last test checks the UTF-8 codec against iconv on
 * pseudo-random valid text.
 */
#include "common/text/text_codec.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "testing/vkx/string_helpers.h"

namespace VKX {
namespace {

using State = TextConverter::ConverterState;

// The explicit length keeps zero bytes, which UTF-16 and UTF-32 output is full of.
std::string bytes(const ByteArray& b) { return std::string(b.constData(), static_cast<size_t>(b.size())); }
String fromUnits(std::initializer_list<unsigned short> units) {
  std::vector<unsigned short> v(units);
  return String(reinterpret_cast<const UnicodeChar*>(v.data()), static_cast<ssize>(v.size()));
}
// Uses the overload without a state; utf8State goes through the other one, also with a null state,
// so the two entry points can be compared.
String utf8(const std::string& s) { return Utf8::convertToUnicode(s.data(), static_cast<ssize>(s.size())); }
String utf8State(const std::string& s, State* st) {
  return Utf8::convertToUnicode(s.data(), static_cast<ssize>(s.size()), st);
}

TEST(Utf8Test, EncodeSurrogatesAndCarry) {
  const String smile = fromUnits({0xD83D, 0xDE00});
  EXPECT_EQ(bytes(Utf8::convertFromUnicode(smile.unicode(), 2)), "\xF0\x9F\x98\x80");
  const String lowAlone = fromUnits({0xDC00});
  EXPECT_EQ(bytes(Utf8::convertFromUnicode(lowAlone.unicode(), 1)), "?");
  const String highLast = fromUnits({0x41, 0xD800});
  EXPECT_EQ(bytes(Utf8::convertFromUnicode(highLast.unicode(), 2)), "A?");
  EXPECT_EQ(bytes(Utf8::convertFromUnicode(highLast.unicode(), 2, nullptr)), "A?");

  // HeaderDone is set beforehand so that no byte-order mark appears in the expected bytes.
  State st;
  st.flags = State::HeaderDone;
  // With a state the trailing 0xD800 is held back rather than written as '?', since its other half
  // may open the next call.
  EXPECT_EQ(bytes(Utf8::convertFromUnicode(highLast.unicode(), 2, &st)), "A");
  EXPECT_EQ(st.remainingCount, 1);
  const String low = fromUnits({0xDE00, 0x42});
  // The carried 0xD800 joins 0xDE00: 0x10000 + (0 << 10) + 0x200 = U+10200, which is F0 90 88 80.
  // The literal is split because "\x80B" would read as one hex escape.
  EXPECT_EQ(bytes(Utf8::convertFromUnicode(low.unicode(), 2, &st)), "\xF0\x90\x88\x80" "B");
  EXPECT_EQ(st.remainingCount, 0);
  EXPECT_EQ(st.invalidCount, 0);

  // A carried high surrogate followed by something else: replacement, then the input.
  EXPECT_EQ(bytes(Utf8::convertFromUnicode(highLast.unicode(), 2, &st)), "A");
  // Length 1 passes only 'A'. The 0xD800 still held from the call above cannot pair with it, so
  // '?' comes first and is counted as invalid.
  EXPECT_EQ(bytes(Utf8::convertFromUnicode(highLast.unicode(), 1, &st)), "?A");
  EXPECT_EQ(st.invalidCount, 1);

  // InvalidToNull replaces an unpaired surrogate with a zero byte instead of '?'. The expected
  // string needs its length, or it would end at that zero.
  State nulls;
  nulls.flags = State::HeaderDone | State::InvalidToNull;
  const String lowThenX = fromUnits({0xDC00, 'x'});
  EXPECT_EQ(bytes(Utf8::convertFromUnicode(lowThenX.unicode(), 2, &nulls)), std::string("\0x", 2));
}

TEST(Utf8Test, LargeTextsAreSizedExactly) {
  // From 16,384 units on, the result is counted before it is written.
  String text;
  // 6000 rounds of three units, one each of 1, 2 and 3 bytes in UTF-8, give 18,000 units and so
  // pass the 16,384 threshold.
  for (int i = 0; i < 6000; ++i) text.append(u(u"a\u00E9\u20AC"));
  // Puts the special cases at the end: a valid pair, a lone low surrogate, and a high surrogate
  // with nothing after it. A count that disagreed with the writer on one of them would show in the
  // size.
  text.append(fromUnits({0xD83D, 0xDE00, 0xDC00, 'z', 0xD800}));
  const ByteArray whole = Utf8::convertFromUnicode(text.unicode(), text.size());
  const ByteArray viaNullState = Utf8::convertFromUnicode(text.unicode(), text.size(), nullptr);
  std::string want;
  for (int i = 0; i < 6000; ++i) want += "a\xC3\xA9\xE2\x82\xAC";
  want += "\xF0\x9F\x98\x80?z?";
  EXPECT_EQ(bytes(whole), want);
  EXPECT_EQ(bytes(viaNullState), want);
  // Capacity equal to size shows that the buffer was allocated at the counted length, not at the
  // worst case and then cut.
  EXPECT_EQ(whole.capacity(), whole.size());
  // Past the 8,192 vector steps after which the counts are summed.
  const String accents(70001, UnicodeChar(0xE9));
  // Each U+00E9 takes two bytes, so 70,001 units give 140,002. The odd count leaves a unit over
  // for any even step width.
  const ByteArray many = Utf8::convertFromUnicode(accents.unicode(), accents.size());
  ASSERT_EQ(many.size(), 140002);
  EXPECT_EQ(many.capacity(), 140002);
  EXPECT_EQ(bytes(many).find_first_not_of("\xC3\xA9"), std::string::npos);
}

// A zeroed state makes the first call write EF BB BF and set HeaderDone; the second call sees the
// flag and writes text only.
TEST(Utf8Test, EncoderWritesByteOrderMarkOnce) {
  const String a = u(u"a\u00E9\u20AC");
  State st;
  EXPECT_EQ(bytes(Utf8::convertFromUnicode(a.unicode(), a.size(), &st)), "\xEF\xBB\xBF" "a\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(bytes(Utf8::convertFromUnicode(a.unicode(), 1, &st)), "a");
  EXPECT_TRUE(st.flags & State::HeaderDone);
}

TEST(Utf8Test, DecodeInvalidSequences) {
  // In a whole text each byte that belongs to no valid sequence gives its own U+FFFD. Overlong C0
  // 80 gives 2, the encoded surrogate ED A0 80 gives 3, F4 90 80 80 (above U+10FFFF) gives 4 and
  // the cut-off E2 82 gives 2, which makes the 11 of the combined row.
  struct Case {
    std::string in;
    std::vector<unsigned short> out;
  } cases[] = {
      {"\xC0\x80", {0xFFFD, 0xFFFD}},
      {"\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},
      {"\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
      {"\xE2\x82", {0xFFFD, 0xFFFD}},
      {std::string("\xC0\x80\xED\xA0\x80\xF4\x90\x80\x80\xE2\x82"), std::vector<unsigned short>(11, 0xFFFD)},
      {"\xE2\x82" "A", {0xFFFD, 0xFFFD, 'A'}},
      {"\x80" "A\xFF", {0xFFFD, 'A', 0xFFFD}},
      {"\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},
      {"\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}},
      {"\xEF\xBB\xBF" "A", {'A'}},
      {"A\xEF\xBB\xBF", {'A', 0xFEFF}},
      {"\xEF\xBB", {0xFFFD, 0xFFFD}},
  };
  for (const Case& c : cases) {
    // The row index comes from pointer subtraction, so c must stay a reference into cases; a copy
    // would have an unrelated address.
    SCOPED_TRACE(&c - cases);
    const String want(reinterpret_cast<const UnicodeChar*>(c.out.data()), static_cast<ssize>(c.out.size()));
    EXPECT_EQ(utf8(c.in), want);
    EXPECT_EQ(utf8State(c.in, nullptr), want);
  }
  // Empty input gives an empty string that is not null; null is kept for a call that only extended
  // a carried sequence.
  EXPECT_FALSE(utf8("").isNull());
  EXPECT_FALSE(utf8State("", nullptr).isNull());
}

TEST(Utf8Test, StatefulDecoderCarriesSequences) {
  State st;
  String r = utf8State("\xE2", &st);
  // The lead byte is stored and nothing is decoded yet: empty, but not null.
  EXPECT_TRUE(r.isEmpty());
  EXPECT_FALSE(r.isNull());
  EXPECT_EQ(st.remainingCount, 1);
  r = utf8State("\x82", &st);
  // The second byte only lengthens the stored sequence, which is the one case that returns the
  // null string.
  EXPECT_TRUE(r.isNull());
  EXPECT_EQ(st.remainingCount, 2);
  // E2 82 AC is now complete: (0x2 << 12) + (0x02 << 6) + 0x2C = U+20AC. Decoding then goes on
  // with 'x' in the same call.
  EXPECT_EQ(utf8State("\xAC" "x", &st), u(u"\u20ACx"));
  EXPECT_EQ(st.remainingCount, 0);

  State flush;
  EXPECT_TRUE(utf8State("\xE2", &flush).isEmpty());
  // For UTF-8 an empty call with a state is a flush: the carried byte becomes one replacement. The
  // UTF-16 and UTF-32 decoders instead keep their carried bytes through empty chunks, as
  // CarriedBytesSurviveEmptyChunks checks.
  EXPECT_EQ(utf8State("", &flush), u(u"\uFFFD"));
  EXPECT_EQ(flush.invalidCount, 1);

  // A carried lead byte that the next input cannot continue: one replacement,
  // then the new input from its first byte.
  State broken;
  utf8State("a\xE2", &broken);
  EXPECT_EQ(utf8State("bc", &broken), u(u"\uFFFDbc"));
  EXPECT_EQ(broken.invalidCount, 1);

  // The byte-order mark is dropped only as the first decoded character, also
  // when it arrives in pieces or after replacements.
  State bom;
  EXPECT_TRUE(utf8State("\xEF\xBB", &bom).isEmpty());
  // BF completes the mark begun in the previous call, and it is dropped. The second EF BB BF
  // follows 'A' and so stays as U+FEFF.
  EXPECT_EQ(utf8State("\xBF" "A\xEF\xBB\xBF", &bom), u(u"A\uFEFF"));
  State afterBad;
  EXPECT_EQ(utf8State("\x80\xEF\xBB\xBF" "B", &afterBad), u(u"\uFFFDB"));

  State nulls;
  nulls.flags = State::InvalidToNull;
  const String z = utf8State("\xFF", &nulls);
  ASSERT_EQ(z.size(), 1);
  EXPECT_EQ(z.at(0).ucs, 0);
}

TEST(Utf16Test, DecodeByteOrder) {
  // Rows without a mark under DetectEndianness expect little endian. An odd last byte is dropped
  // when there is no state. A leading mark in the stated order is skipped even when the order is
  // given, while a later one stays as U+FEFF.
  struct Case {
    std::string in;
    DataEndianness endian;
    const char16_t* out;
  } cases[] = {
      {std::string("\xFF\xFE" "A\0", 4), DetectEndianness, u"A"},
      {std::string("\xFE\xFF\0A", 4), DetectEndianness, u"A"},
      {std::string("A\0", 2), DetectEndianness, u"A"},
      {std::string("A\0B", 3), DetectEndianness, u"A"},
      {std::string("\0A\xFE\xFF", 4), BigEndianness, u"A\uFEFF"},
      {std::string("\xFE\xFF\0A", 4), BigEndianness, u"A"},
      {std::string("\xFF\xFE" "A\0", 4), LittleEndianness, u"A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(&c - cases);
    EXPECT_EQ(Utf16::convertToUnicode(c.in.data(), static_cast<ssize>(c.in.size()), nullptr, c.endian), u(c.out));
  }
  // Fed byte by byte through one state.
  State st;
  // One byte per call splits the mark and every unit, so both the half unit and the detected order
  // have to survive in the state.
  const std::string be("\xFE\xFF\0A\0B", 6);
  String all;
  for (char b : be) all.append(Utf16::convertToUnicode(&b, 1, &st));
  EXPECT_EQ(all, u(u"AB"));
  EXPECT_EQ(st.stateData[0], static_cast<uint32_t>(BigEndianness));
}

TEST(StatefulDecodersTest, CarriedBytesSurviveEmptyChunks) {
  using Decode = String (*)(const char*, ssize, State*, DataEndianness);
  // Both decoders share one signature and can sit in one table. A function pointer carries no
  // default arguments, so the call below passes DetectEndianness itself.
  struct Case {
    const char* name;
    Decode decode;
    std::vector<std::string> chunks;
    const char16_t* out;
  } cases[] = {
      {"utf-16 odd byte", &Utf16::convertToUnicode,
       {std::string("\xFF\xFE" "A", 3), "", "", std::string("\0", 1)}, u"A"},
      {"utf-16 before the mark", &Utf16::convertToUnicode, {"\xFE", "", "\xFF", std::string("\0A", 2)}, u"A"},
      {"utf-32 tuple", &Utf32::convertToUnicode,
       {std::string("A\0", 2), "", std::string("\0", 1), "", std::string("\0", 1)}, u"A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    State st;
    String all;
    for (const std::string& chunk : c.chunks) {
      all.append(c.decode(chunk.data(), static_cast<ssize>(chunk.size()), &st, DetectEndianness));
    }
    EXPECT_EQ(all, u(c.out));
    // Nothing may stay carried once the last chunk has completed its unit or tuple.
    EXPECT_EQ(0, st.remainingCount);
  }
}

TEST(Utf16Test, EncodeWithMark) {
  const String s = u(u"A\u20AC");
  EXPECT_EQ(bytes(Utf16::convertFromUnicode(s.unicode(), 2, nullptr, BigEndianness)),
            std::string("\xFE\xFF\0A\x20\xAC", 6));
  EXPECT_EQ(bytes(Utf16::convertFromUnicode(s.unicode(), 2, nullptr, DetectEndianness)),
            std::string("\xFF\xFE" "A\0\xAC\x20", 6));
  State st;
  Utf16::convertFromUnicode(s.unicode(), 2, &st, LittleEndianness);
  // The first call wrote the mark and recorded that in the state, so this one yields just the two
  // bytes of 'A'.
  EXPECT_EQ(bytes(Utf16::convertFromUnicode(s.unicode(), 1, &st, LittleEndianness)), std::string("A\0", 2));
}

TEST(Utf32Test, DecodeAndEncode) {
  const std::string twoMarks("\xFF\xFE\0\0" "A\0\0\0" "\xFF\xFE\0\0", 12);
  // Only the leading mark is consumed; the same four bytes after 'A' decode to U+FEFF.
  EXPECT_EQ(Utf32::convertToUnicode(twoMarks.data(), 12, nullptr), u(u"A\uFEFF"));
  const std::string big("\0\0\xFE\xFF\0\x01\xF6\x00", 8);
  EXPECT_EQ(Utf32::convertToUnicode(big.data(), 8, nullptr), u(u"\U0001F600"));
  // Values no UTF-16 text can hold become replacements, not broken surrogates.
  const std::string bad("\x00\xD8\0\0" "\x00\x00\x11\x00" "\xFF\xFF\x10\x00", 12);
  // Read as little endian, the tuples are 0xD800 (a surrogate), 0x110000 (one past the limit) and
  // 0x10FFFF (the highest valid value).
  EXPECT_EQ(Utf32::convertToUnicode(bad.data(), 12, nullptr, LittleEndianness), u(u"\uFFFD\uFFFD\U0010FFFF"));
  // Pieces through one state; an incomplete tuple without state is dropped.
  State st;
  String all;
  for (char b : std::string("\0\0\xFE\xFF\0\0\0A", 8)) all.append(Utf32::convertToUnicode(&b, 1, &st));
  EXPECT_EQ(all, u(u"A"));
  EXPECT_EQ(Utf32::convertToUnicode("A\0\0", 3, nullptr, LittleEndianness), String(u(u"")));

  // The pair is joined into the single tuple 0x0001F600. The unpaired 0xDC00 comes out as U+FFFD
  // here, where the UTF-8 encoder writes '?'.
  const String s = fromUnits({0x41, 0xD83D, 0xDE00, 0xDC00});
  EXPECT_EQ(bytes(Utf32::convertFromUnicode(s.unicode(), 4, nullptr, BigEndianness)),
            std::string("\0\0\xFE\xFF\0\0\0A\0\x01\xF6\x00\0\0\xFF\xFD", 16));
}

// Empty input may come as a null pointer with length 0 (an empty vector's
// data()): every codec gives its empty result (a mark where one is written)
// without reading through the pointer; the sanitizer build checks the
// library calls made with it.
TEST(CodecsTest, NullPointerWithZeroLengthIsEmptyInput) {
  const UnicodeChar* noUnits = nullptr;
  const char* noBytes = nullptr;
  State headerDone;
  headerDone.flags = State::HeaderDone;
  // The lambdas delay each call until the loop has set its trace, and let codecs with different
  // parameters share a table. They capture locals by reference, so they must run inside this test.
  struct Encode {
    const char* name;
    std::function<ByteArray()> run;
    std::string want;
  };
  const Encode encoders[] = {
      {"utf8", [&] { return Utf8::convertFromUnicode(noUnits, 0); }, ""},
      {"utf8 null state", [&] { return Utf8::convertFromUnicode(noUnits, 0, nullptr); }, ""},
      {"utf8 fresh state", [&] { State st; return Utf8::convertFromUnicode(noUnits, 0, &st); }, "\xEF\xBB\xBF"},
      {"utf16 little", [&] { return Utf16::convertFromUnicode(noUnits, 0, nullptr, LittleEndianness); },
       "\xFF\xFE"},
      {"utf16 big", [&] { return Utf16::convertFromUnicode(noUnits, 0, nullptr, BigEndianness); }, "\xFE\xFF"},
      {"utf16 header done", [&] { return Utf16::convertFromUnicode(noUnits, 0, &headerDone, LittleEndianness); },
       ""},
      {"utf32 little", [&] { return Utf32::convertFromUnicode(noUnits, 0, nullptr, LittleEndianness); },
       std::string("\xFF\xFE\0\0", 4)},
      {"utf32 header done", [&] { return Utf32::convertFromUnicode(noUnits, 0, &headerDone, BigEndianness); }, ""},
      {"latin1 helper", [&] { return String::toLatin1_helper(noUnits, 0); }, ""},
      {"local 8-bit helper", [&] { return String::toLocal8Bit_helper(noUnits, 0); }, ""},
  };
  for (const Encode& c : encoders) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bytes(c.run()), c.want);
  }
  struct Decode {
    const char* name;
    std::function<String()> run;
  };
  const Decode decoders[] = {
      {"utf8", [&] { return Utf8::convertToUnicode(noBytes, 0); }},
      {"utf8 null state", [&] { return Utf8::convertToUnicode(noBytes, 0, nullptr); }},
      {"utf8 fresh state", [&] { State st; return Utf8::convertToUnicode(noBytes, 0, &st); }},
      {"utf16", [&] { return Utf16::convertToUnicode(noBytes, 0, nullptr, DetectEndianness); }},
      {"utf16 fresh state", [&] { State st; return Utf16::convertToUnicode(noBytes, 0, &st, BigEndianness); }},
      {"utf32", [&] { return Utf32::convertToUnicode(noBytes, 0, nullptr, DetectEndianness); }},
      {"utf32 fresh state", [&] { State st; return Utf32::convertToUnicode(noBytes, 0, &st, LittleEndianness); }},
  };
  for (const Decode& c : decoders) {
    SCOPED_TRACE(c.name);
    const String s = c.run();
    EXPECT_TRUE(s.isEmpty());
    EXPECT_FALSE(s.isNull());
  }
}

TEST(Latin1Test, ToLatin1) {
  EXPECT_EQ(bytes(fromUnits({0xE9, 0x20AC}).toLatin1()), "\xE9?");
  EXPECT_TRUE(String().toLatin1().isNull());
  String longText;
  // The product wraps at 0x10000: i = 65 gives 65,585 - 65,536 = 49, which is '1'. Only i = 0 and
  // i = 65 give units that fit in Latin-1; the others expect '?'.
  for (int i = 0; i < 70; ++i) longText.append(UnicodeChar(static_cast<unsigned short>(i * 0x3F1 % 0x10000)));
  const std::string out = bytes(longText.toLatin1());
  ASSERT_EQ(out.size(), 70u);
  for (int i = 0; i < 70; ++i) {
    const unsigned short unit = static_cast<unsigned short>(i * 0x3F1 % 0x10000);
    EXPECT_EQ(static_cast<unsigned char>(out[static_cast<size_t>(i)]), unit > 0xFF ? '?' : unit) << i;
  }
}

// Valid text of every length class round-trips and agrees with iconv.
std::string iconvConvert(const char* to, const char* from, const std::string& in) {
  // The checks are EXPECT rather than ASSERT because a fatal assertion returns without a value and
  // so needs a void function.
  iconv_t cd = iconv_open(to, from);
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  // Room for the worst case: two UTF-16 bytes become at most three in UTF-8.
  std::string out(in.size() * 4 + 16, '\0');
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char* dst = &out[0];
  size_t dstLeft = out.size();
  EXPECT_NE(iconv(cd, &src, &srcLeft, &dst, &dstLeft), static_cast<size_t>(-1));
  iconv_close(cd);
  // iconv lowers dstLeft by what it writes, so the difference is the length of the result.
  out.resize(out.size() - dstLeft);
  return out;
}

TEST(Utf8Test, AgreesWithIconvOnValidText) {
  // The fixed seed produces the same texts on every run, so a reported round can be repeated.
  std::mt19937 rng(7);
  // Covers UTF-8 lengths 1 to 4; the three-byte range is split in two to leave out the surrogates
  // D800 to DFFF.
  const unsigned int ranges[][2] = {{0x20, 0x7E}, {0xA0, 0x7FF}, {0x800, 0xD7FF}, {0xE000, 0xFFFD}, {0x10000, 0x10FFFF}};
  for (int round = 0; round < 200; ++round) {
    std::u16string text;
    const int n = static_cast<int>(rng() % 300);
    for (int i = 0; i < n; ++i) {
      const auto& r = ranges[rng() % 5];
      const unsigned int cp = r[0] + rng() % (r[1] - r[0] + 1);
      if (cp >= 0x10000) {
        text.push_back(static_cast<char16_t>(UnicodeChar::highSurrogate(cp)));
        text.push_back(static_cast<char16_t>(UnicodeChar::lowSurrogate(cp)));
      } else {
        text.push_back(static_cast<char16_t>(cp));
      }
    }
    // Hands over the units as they lie in memory, which matches "UTF-16LE" on a little-endian
    // host.
    const std::string utf16le(reinterpret_cast<const char*>(text.data()), text.size() * 2);
    const std::string want = iconvConvert("UTF-8", "UTF-16LE", utf16le);
    const String s(reinterpret_cast<const UnicodeChar*>(text.data()), static_cast<ssize>(text.size()));
    ASSERT_EQ(bytes(Utf8::convertFromUnicode(s.unicode(), s.size())), want) << round;
    ASSERT_EQ(utf8(want), s) << round;
    State st;
    String pieces;
    // Steps of three bytes cut many sequences across calls. No flush is needed at the end, because
    // valid text leaves nothing carried.
    for (size_t i = 0; i < want.size(); i += 3) pieces.append(utf8State(want.substr(i, 3), &st));
    ASSERT_EQ(pieces, s) << round;
  }
}

}  // namespace
}  // namespace VKX
