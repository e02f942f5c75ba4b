// Conversions and comparisons of VKX::String: sub-strings, prefix and suffix
// tests, ordering with case options, 8-bit and UTF-16/UCS-4 encodings,
// numbers to and from text, splitting into a StringList and taking sections.
//
// These are String members (and static members) kept as free functions named
// privt::String_<member>, the string first, until they join the class. All
// are reentrant; results are new values or copies sharing the string's block.
// Number parsers report failure only through the optional ok flag with 0.
#ifndef COMMON_TEXT_STRING_CONVERSION_H_
#define COMMON_TEXT_STRING_CONVERSION_H_

#include "common/global/flags.h"
#include "common/text/string_list.h"
#include "common/text/string_ref.h"
#include "common/tools/byte_array.h"
#include "common/tools/string.h"
#include "common/tools/vector.h"

namespace VKX {

// Options of String_section.
enum SectionFlag {
  SectionDefault = 0x00,
  SectionSkipEmpty = 0x01,             // empty sections are not counted
  SectionIncludeLeadingSep = 0x02,     // keep the separator before the first section taken
  SectionIncludeTrailingSep = 0x04,    // keep the separator after the last section taken
  SectionCaseInsensitiveSeps = 0x08,
};
using SectionFlags = Flags<SectionFlag>;
VKX_DECLARE_OPERATORS_FOR_FLAGS(SectionFlags)

namespace privt {

String String_left(const String& s, ssize n);
String String_right(const String& s, ssize n);
String String_mid(const String& s, ssize position, ssize n = -1);

bool String_startsWith(const String& s, const String& needle, CaseSensitivity cs = CaseSensitive);
bool String_startsWith(const String& s, const StringRef& needle, CaseSensitivity cs = CaseSensitive);
bool String_startsWith(const String& s, Latin1String needle, CaseSensitivity cs = CaseSensitive);
bool String_startsWith(const String& s, UnicodeChar needle, CaseSensitivity cs = CaseSensitive);
bool String_endsWith(const String& s, const String& needle, CaseSensitivity cs = CaseSensitive);
bool String_endsWith(const String& s, const StringRef& needle, CaseSensitivity cs = CaseSensitive);
bool String_endsWith(const String& s, Latin1String needle, CaseSensitivity cs = CaseSensitive);
bool String_endsWith(const String& s, UnicodeChar needle, CaseSensitivity cs = CaseSensitive);

int String_compare(const String& s, const String& other, CaseSensitivity cs = CaseSensitive);
int String_compare(const String& s, Latin1String other, CaseSensitivity cs = CaseSensitive);
int String_compare_helper(const UnicodeChar* a, ssize na, const UnicodeChar* b, ssize nb,
                          CaseSensitivity cs = CaseSensitive);
// b is UTF-8 (nb -1: up to its NUL).
int String_compare_helper(const UnicodeChar* a, ssize na, const char* b, ssize nb, CaseSensitivity cs = CaseSensitive);
// Collation of the current C locale over UTF-8, ties broken by compare().
int String_localeAwareCompare(const String& s, const String& other);
int String_localeAwareCompare_helper(const UnicodeChar* a, ssize na, const UnicodeChar* b, ssize nb);

ByteArray String_toLatin1_helper(const String& s);
ByteArray String_toLatin1_helper(const UnicodeChar* data, ssize n);
ByteArray String_toLatin1_helper_inplace(String& s);
ByteArray String_toLocal8Bit(const String& s);
ByteArray String_toLocal8Bit_helper(const UnicodeChar* data, ssize n);
ByteArray String_toUtf8(const String& s);
ByteArray String_toUtf8_helper(const String& s);
Vector<unsigned int> String_toUcs4(const String& s);

String String_fromLatin1_helper(const char* text, ssize n = -1);
String String_fromAscii_helper(const char* text, ssize n = -1);
String String_fromLocal8Bit_helper(const char* text, ssize n = -1);
String String_fromUtf8_helper(const char* text, ssize n);
String String_fromUtf16(const unsigned short* data, ssize n = -1);
String String_fromUcs4(const unsigned int* data, ssize n = -1);
String& String_setUnicode(String* s, const UnicodeChar* data, ssize n);

long long String_toLongLong(const String& s, bool* ok = nullptr, int base = 10);
unsigned long long String_toULongLong(const String& s, bool* ok = nullptr, int base = 10);
long String_toLong(const String& s, bool* ok = nullptr, int base = 10);
unsigned long String_toULong(const String& s, bool* ok = nullptr, int base = 10);
int String_toInt(const String& s, bool* ok = nullptr, int base = 10);
unsigned int String_toUInt(const String& s, bool* ok = nullptr, int base = 10);
short String_toShort(const String& s, bool* ok = nullptr, int base = 10);
unsigned short String_toUShort(const String& s, bool* ok = nullptr, int base = 10);
double String_toDouble(const String& s, bool* ok = nullptr);
float String_toFloat(const String& s, bool* ok = nullptr);
long long String_toIntegral_helper(const UnicodeChar* data, ssize n, bool* ok, int base);
unsigned long long String_toIntegral_helper(const UnicodeChar* data, size_t n, bool* ok, int base);

String& String_setNum(String* s, long long n, int base = 10);
String& String_setNum(String* s, unsigned long long n, int base = 10);
String& String_setNum(String* s, double n, char format = 'g', int precision = 6);
String String_number(long long n, int base = 10);
String String_number(long n, int base = 10);
String String_number(int n, int base = 10);
String String_number(unsigned long n, int base = 10);
String String_number(unsigned int n, int base = 10);
String String_number(unsigned long long n, int base = 10);
String String_number(double n, char format = 'g', int precision = 6);

StringList String_split(const String& s, UnicodeChar sep, SplitBehavior behavior = KeepEmptyParts,
                        CaseSensitivity cs = CaseSensitive);
// An empty separator splits before every unit (first and last parts empty).
StringList String_split(const String& s, const String& sep, SplitBehavior behavior = KeepEmptyParts,
                        CaseSensitivity cs = CaseSensitive);
// Sections start to end (inclusive; negative counts from the end) of s split
// at sep, joined by sep. Nothing selected: the null string (plus the
// separators the Include flags ask for).
String String_section(const String& s, const String& sep, ssize start, ssize end = -1,
                      SectionFlags flags = SectionDefault);

}  // namespace privt
}  // namespace VKX

#endif  // COMMON_TEXT_STRING_CONVERSION_H_
