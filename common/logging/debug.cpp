/*
 * Builds the text of one log message in a reference-counted state that all copies of a Debug
 * share, and hands it to messageOutput when the last copy ends. Numbers become text through
 * TextConverter with the state's base, precision and flags; putString then pads that text to the
 * field width and appends it. The separating blank is added after the padding and does not count
 * towards the width. A setting changed through one copy holds for the others too, but only for
 * items inserted later. The count is a plain int without locking.
 */
#include "common/logging/debug.h"

#include <cstring>

#include "common/text/string_conversion.h"
#include "common/text/text_converter.h"

namespace VKX {
namespace {

const UnicodeChar kZero('0');
const UnicodeChar kGroup(',');
const UnicodeChar kPlus('+');
const UnicodeChar kMinus('-');

// Bit 2, the forced decimal point, is not mapped here because it concerns only doubles; their
// operator adds it.
unsigned NumberOptions(int numFlags) {
  unsigned flags = 0;
  if (numFlags & 1) flags |= TextConverter::PrefixBase;
  if (numFlags & 4) flags |= TextConverter::ForceSign;
  if (numFlags & 8) flags |= TextConverter::UpperCasePrefix;
  if (numFlags & 16) flags |= TextConverter::UpperCase;
  return flags;
}

}  // namespace

Debug::Debug(VkLoggingMessageType type, const MessageLogContext& context) : stream_(new StreamState) {
  stream_->type = type;
  stream_->context.copy(context);
}

Debug& Debug::operator=(const Debug& other) {
  // Comparing the states covers self-assignment and copies that already share one. Otherwise the
  // new state is counted before the old one is released, which may send the old message.
  if (stream_ != other.stream_) {
    ++other.stream_->ref;
    release();
    stream_ = other.stream_;
  }
  return *this;
}

Debug::~Debug() { release(); }

void Debug::release() {
  if (--stream_->ref != 0) return;
  StreamState* s = stream_;
  stream_ = nullptr;
  if (s->messageOutput) {
    // messageOutput may end the process for critical messages; free first
    // what it does not need.
    MessageLogContext context = s->context;
    VkLoggingMessageType type = s->type;
    String text = s->buffer;
    delete s;
    messageOutput(type, context, text);
    return;
  }
  delete s;
}

Debug& Debug::operator<<(const char* s) {
  putString(s ? String::fromUtf8_helper(s, static_cast<ssize>(strlen(s))) : String(), false);
  return autoSpace();
}

Debug& Debug::operator<<(bool b) {
  putString(String::fromLatin1_helper(b ? "true" : "false"), false);
  return autoSpace();
}

void Debug::putNumber(uint64_t magnitude, bool negative) {
  const unsigned flags = NumberOptions(stream_->numFlags);
  String text;
  // Base 10 goes through the signed conversion: for -5 the magnitude is 5, and 0 - 5 wraps to the
  // bits of -5. The lowest 64-bit value works too, as 2^63 negated is itself. Other bases put a
  // minus before the magnitude's digits, so -255 in base 16 is -ff.
  if (negative && stream_->intBase == 10) {
    text = TextConverter::longLongToString(kZero, kGroup, kPlus, kMinus, static_cast<int64_t>(0 - magnitude), -1, 10,
                                           -1, flags);
  } else if (negative) {
    text = TextConverter::unsLongLongToString(kZero, kGroup, kPlus, magnitude, -1, stream_->intBase, -1, flags);
    text.insert(0, String(kMinus));
  } else {
    text = TextConverter::unsLongLongToString(kZero, kGroup, kPlus, magnitude, -1, stream_->intBase, -1, flags);
    // With the base shown, an octal zero reads "00", its prefix and its digit, when the converter
    // gave a bare "0".
    if (magnitude == 0 && stream_->intBase == 8 && (stream_->numFlags & 1) && text.size() == 1 &&
        text.at(0) == kZero) {
      text = String::fromLatin1_helper("00");
    }
  }
  putString(text, true);
}

void Debug::putString(const String& text, bool number) {
  const ssize padSize = stream_->fieldWidth - text.size();
  // Text as wide as the field or wider goes in whole; nothing is cut.
  if (padSize <= 0) {
    stream_->buffer.append(text);
    return;
  }
  const String pad(padSize, stream_->fillChar);
  String out;
  switch (stream_->alignment) {
    case 0:
      out = text;
      out.append(pad);
      break;
    case 1:
      out = pad;
      out.append(text);
      break;
    case 2:
      // An odd rest goes to the right: of 5 pad characters 2 stand before the text and 3 after.
      out = pad.left(padSize / 2);
      out.append(text);
      out.append(pad.mid(padSize / 2));
      break;
    case 3:
      out = pad;
      out.append(text);
      // Swaps the sign with the first pad character. Width 6, fill 0 and -42 give 000-42, then
      // -00-42, then -00042. Other text that begins with a minus is not pulled apart.
      if (number && !text.isEmpty() && (text.at(0) == kMinus || text.at(0) == kPlus)) {
        out.replace(0, 1, text.at(0));
        out.replace(padSize, 1, stream_->fillChar);
      }
      break;
    default:
      out = text;
      break;
  }
  stream_->buffer.append(out);
}

Debug& Debug::operator<<(double x) {
  TextConverter::DoubleForm form = TextConverter::FormDecimal;
  if (stream_->realNotation == 0) form = TextConverter::FormSignificant;
  if (stream_->realNotation == 2) form = TextConverter::FormExponent;
  unsigned flags = NumberOptions(stream_->numFlags);
  if (stream_->numFlags & 2) flags |= TextConverter::AlternateForm;
  String text = TextConverter::doubleToString(kZero, kPlus, kMinus, UnicodeChar('e'), kGroup, UnicodeChar('.'), x,
                                              stream_->realPrecision, form, -1, flags);
  putString(text, true);
  return autoSpace();
}

Debug& Debug::operator<<(number_flag_op op) {
  // Indexed by the values of number_flag_op, so both orders must stay the same. The flags add no
  // text, hence no blank after them.
  static const int kBits[] = {1, 4, 2, 1, 4, 2, 8, 16, 8, 16};
  if (op < 0 || op > 9) return *this;
  if (op <= 2 || op == 6 || op == 7) {
    stream_->numFlags |= kBits[op];
  } else {
    stream_->numFlags &= ~kBits[op];
  }
  return *this;
}

}  // namespace VKX
