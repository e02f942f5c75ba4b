/*
 * Compiles, studies and runs patterns through the 16-bit PCRE library. Validity, error and capture
 * queries and match() first call compilePattern(), which compiles once per change under the
 * private object's mutex; doMatch() then fills a match record through pcre16SafeExec().
 * optimizePattern() studies a pattern on its tenth use and publishes the result atomically, since
 * threads may share one private object. The setters detach before they write, so other holders
 * keep their pattern. Stack bounds and JIT stacks belong to single threads.
 */
#include "common/text/regular_expression.h"

#include <pthread.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/report/report.h"
#include "common/text/regular_expression_p.h"
#include "common/text/string_list.h"
#include "common/text/text_converter.h"
#include "common/threads/global_static.h"
#include "common/threads/thread_storage.h"
#include "common/tools/byte_array.h"

// A macro, so that the line and function reported are those of the place that warns.
#define VK_REGEXP_REPORT() ::VKX::Report("../../common/tools/regularexpression", __LINE__, __PRETTY_FUNCTION__)

namespace VKX {

namespace {

// A JIT stack starts at 32 KB and may grow to 512 KB.
constexpr int kJitStackStart = 32 * 1024;
constexpr int kJitStackMax = 512 * 1024;

// A thread's own JIT stack, freed with the holder when the thread ends.
struct PcreJitStackPointer {
  // The allocation may fail and leave `stack` null; pcre16SafeExec() tests for that before it
  // stores the holder.
  PcreJitStackPointer() : stack(vkpcre16_jit_stack_alloc(kJitStackStart, kJitStackMax)) {}
  ~PcreJitStackPointer() {
    if (stack) vkpcre16_jit_stack_free(stack);
  }
  PcreJitStackPointer(const PcreJitStackPointer&) = delete;
  PcreJitStackPointer& operator=(const PcreJitStackPointer&) = delete;
  pcre16_jit_stack* stack;
};

// Each thread's JIT stack, deleted with its holder when the thread ends.
using JitStackStorage = ThreadStorage<PcreJitStackPointer*>;

}  // namespace

VK_GLOBAL_STATIC(JitStackStorage, jitStacks)

namespace {

// Bytes one level of PCRE's recursive matcher takes on the machine stack.
size_t matchFrameSize() {
  // Null arguments with the two -999 values are PCRE's query for its frame size, answered as a
  // negative number: -500 means 500 bytes. The static asks once per process.
  static const size_t size = [] {
    int rc = vkpcre16_exec(nullptr, nullptr, nullptr, -999, -999, 0, nullptr, 0);
    // Older or heap-recursing builds answer differently: assume a large frame.
    return rc < 0 && rc > -65536 ? static_cast<size_t>(-rc) : static_cast<size_t>(1024);
  }();
  return size;
}

// The calling thread's stack: lowest usable address and end (0, 0 when
// unknown). Looked up once per thread (for the main thread the lookup reads
// the process's memory map).
struct StackBounds {
  bool known = false;
  uintptr_t low = 0;
  uintptr_t high = 0;
};

const StackBounds& threadStackBounds() {
  thread_local StackBounds bounds;
  if (!bounds.known) {
    // Set before the lookup, so a failed one is not repeated on each match; the bounds then stay 0
    // and 0.
    bounds.known = true;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* addr = nullptr;
      size_t size = 0;
      size_t guard = 0;
      if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
        // The stack grows downwards, so the guard area is taken off the low end.
        pthread_attr_getguardsize(&attr, &guard);
        bounds.low = reinterpret_cast<uintptr_t>(addr) + guard;
        bounds.high = reinterpret_cast<uintptr_t>(addr) + size;
      }
      pthread_attr_destroy(&attr);
    }
  }
  return bounds;
}

// Recursion levels the interpreter may use on the calling thread: the stack
// left below this frame, less room for what runs on top of the match (signal
// handlers, the callers' own frames once the match returns are not counted),
// divided by a padded frame size.
unsigned long recursionLimitForThisThread() {
  // With 1 MB left and a 400-byte frame, (1048576 - 65536) / 500 gives 1966 levels. Unknown bounds
  // of 0 and 0 fail the range test below and give 1000.
  constexpr uintptr_t kReserve = 64 * 1024;
  const StackBounds& stack = threadStackBounds();
  const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  // Not on the thread's own stack (a signal or user-made stack): a modest depth.
  if (here <= stack.low || here > stack.high) return 1000;
  const uintptr_t left = here - stack.low;
  // Without this test the unsigned subtraction below would wrap round to a huge limit.
  if (left <= kReserve) return 1;
  const size_t frame = matchFrameSize() + matchFrameSize() / 4;
  return static_cast<unsigned long>((left - kReserve) / frame);
}

// The two-character newline is packed into one number: 3338 is 13 * 256 + 10, CR then LF.
struct NewlineEntry {
  int config;
  int option;
};
// PCRE_CONFIG_NEWLINE answers and the pattern option each stands for.
constexpr NewlineEntry kNewlines[] = {
    {10, PCRE_NEWLINE_LF}, {13, PCRE_NEWLINE_CR}, {3338, PCRE_NEWLINE_CRLF},
    {-1, PCRE_NEWLINE_ANY}, {-2, PCRE_NEWLINE_ANYCRLF},
};

struct OptionEntry {
  int option;
  int pcre;
};
constexpr OptionEntry kPatternOptions[] = {
    {RegularExpression::CaseInsensitiveOption, PCRE_CASELESS},
    {RegularExpression::DotMatchesEverythingOption, PCRE_DOTALL},
    {RegularExpression::MultilineOption, PCRE_MULTILINE},
    {RegularExpression::ExtendedPatternSyntaxOption, PCRE_EXTENDED},
    {RegularExpression::InvertedGreedinessOption, PCRE_UNGREEDY},
    {RegularExpression::DontCaptureOption, PCRE_NO_AUTO_CAPTURE},
    {RegularExpression::UseUnicodePropertiesOption, PCRE_UCP},
};

// UTF-16 mode is on for every pattern. Option bits without a row in the table are ignored.
int convertToPcreOptions(RegularExpression::PatternOptions options) {
  int result = PCRE_UTF16;
  for (const OptionEntry& e : kPatternOptions) {
    if (options.toInt() & e.option) result |= e.pcre;
  }
  return result;
}

// errorString keeps only a pointer, so the text needs static storage.
const char kNulInPattern[] = "NUL character in pattern";

}  // namespace

namespace privt {

// JIT is on unless the value reads as the number 0. Null, "", "abc" and numbers outside int all
// leave it on.
bool regexpJitEnabledByValue(const char* value) {
  if (value == nullptr || *value == '\0') return true;
  bool ok = false;
  const int64_t n = TextConverter::bytearrayToLongLong(value, 10, &ok);
  if (!ok || n < INT_MIN || n > INT_MAX) return true;
  return n != 0;
}

bool threadHasRegexpJitStackForTesting() {
  JitStackStorage* storage = jitStacks.exists() ? jitStacks() : nullptr;
  return storage != nullptr && storage->hasLocalData();
}

}  // namespace privt

// PCRE calls this when JIT code starts. On null it falls back to its own small block on the
// machine stack, so a thread gets a separate JIT stack only after a match has run out of room.
pcre16_jit_stack* jpcreCallback(void*) {
  JitStackStorage* storage = jitStacks.exists() ? jitStacks() : nullptr;
  if (storage == nullptr || !storage->hasLocalData()) return nullptr;
  return storage->localData()->stack;
}

// Runs a match with a recursion limit fitted to the calling thread. If JIT code runs out of stack,
// the thread gets a larger one and the match is run once more.
int pcre16SafeExec(const pcre16* code, const pcre16_extra* extra, PCRE_SPTR16 subject, int length, int startOffset,
                   int options, int* ovector, int ovecsize) {
  // The limit goes into a local copy, as the study data is shared by threads whose stacks differ.
  // Without study data the zeroed block carries just the limit.
  pcre16_extra limited{};
  if (extra != nullptr) limited = *extra;
  limited.flags |= PCRE_EXTRA_MATCH_LIMIT_RECURSION;
  limited.match_limit_recursion = recursionLimitForThisThread();
  int rc = vkpcre16_exec(code, &limited, subject, length, startOffset, options, ovector, ovecsize);
  if (rc != PCRE_ERROR_JIT_STACKLIMIT) return rc;
  JitStackStorage* storage = jitStacks();
  // A thread that already has its own stack has used up the 512 KB, so a second run would fail the
  // same way.
  if (storage == nullptr || storage->hasLocalData()) return rc;
  auto* holder = new PcreJitStackPointer;
  if (holder->stack == nullptr) {
    delete holder;
    return rc;
  }
  // Must come before the second run, in which jpcreCallback() looks the stack up.
  storage->setLocalData(holder);
  return vkpcre16_exec(code, &limited, subject, length, startOffset, options, ovector, ovecsize);
}

// --- RegularExpressionPrivate ----------------------------------------------

RegularExpressionPrivate::RegularExpressionPrivate(const RegularExpressionPrivate& other)
    : SharedData(other), patternOptions(other.patternOptions), pattern(other.pattern) {}

// Compiled code and study data are owned here. The copy constructor takes over only pattern and
// options, so no two objects free the same block.
RegularExpressionPrivate::~RegularExpressionPrivate() { cleanCompiledPattern(); }

// Brings back the state before compiling, except for errorString, which compilePattern() resets.
// As usedCount drops to 0, a changed pattern must earn its study again.
void RegularExpressionPrivate::cleanCompiledPattern() {
  if (compiledPattern) vkpcre16_free(compiledPattern);
  pcre16_extra* study = studyData.exchange(nullptr, std::memory_order_acq_rel);
  if (study) vkpcre16_free_study(study);
  compiledPattern = nullptr;
  errorOffset = -1;
  capturingCount = 0;
  usedCount = 0;
  usingCrLfNewlines = false;
}

// The acquire load pairs with the release store in Clean: a thread that sees "not dirty" also sees
// the finished fields and needs no lock.
void RegularExpressionPrivate::compilePattern() {
  if (!isDirty.load(std::memory_order_acquire)) return;
  std::lock_guard<Mutex> lock(mutex);
  // Another thread may have compiled the pattern while this one waited for the mutex.
  if (!isDirty.load(std::memory_order_relaxed)) return;
  cleanCompiledPattern();
  errorString = nullptr;

  // Clean from here on, also when the pattern turns out invalid.
  struct Clean {
    // Declared after the lock and so destroyed before it: the flag is cleared while the mutex is
    // still held, on each way out.
    std::atomic<bool>* dirty;
    ~Clean() { dirty->store(false, std::memory_order_release); }
  } clean{&isDirty};
  const int options = convertToPcreOptions(patternOptions);
  String text = pattern;
  const unsigned short* units = text.utf16();
  // PCRE reads the pattern up to its first NUL: one inside the pattern
  // would cut it silently, so the pattern is invalid there.
  for (ssize i = 0; i < text.size(); ++i) {
    // For "a", NUL, "b" the error offset is 1.
    if (units[i] == 0) {
      errorString = kNulInPattern;
      errorOffset = static_cast<int>(std::min<ssize>(i, INT_MAX));
      return;
    }
  }
  int errorCode = 0;
  // On failure PCRE returns null and fills in the error text and offset, which stay for
  // errorString() and patternErrorOffset().
  compiledPattern = vkpcre16_compile2(units, options, &errorCode, &errorString, &errorOffset, nullptr);
  if (compiledPattern) {
    // -1 stands for "no error", whatever offset the compile call left behind.
    errorOffset = -1;
    getPatternInfo();
  }
}

void RegularExpressionPrivate::getPatternInfo() {
  vkpcre16_fullinfo(compiledPattern, nullptr, PCRE_INFO_CAPTURECOUNT, &capturingCount);

  unsigned long int patternNewline = 0;
  vkpcre16_fullinfo(compiledPattern, nullptr, PCRE_INFO_OPTIONS, &patternNewline);
  // Keeps the newline bits, which a pattern may set itself with a prefix such as (*CRLF). Zero
  // means it uses the library's default, which is then asked for.
  int newline = static_cast<int>(patternNewline & 0x700000);
  if (newline == 0) {
    int config = 0;
    vkpcre16_config(PCRE_CONFIG_NEWLINE, &config);
    bool known = false;
    for (const NewlineEntry& e : kNewlines) {
      if (e.config == config) {
        newline = e.option;
        known = true;
      }
    }
    if (!known) {
      VK_REGEXP_REPORT().warning("RegularExpressionPrivate::compilePattern(): PCRE_CONFIG_NEWLINE returned an unknown newline");
    }
  }
  // Under these settings CR LF can count as one line break, and doMatch() then steps over both
  // units at once.
  usingCrLfNewlines = newline == PCRE_NEWLINE_CRLF || newline == PCRE_NEWLINE_ANY || newline == PCRE_NEWLINE_ANYCRLF;

  // This only warns; the compiled pattern stays in use.
  int hasJOptionChanged = 0;
  vkpcre16_fullinfo(compiledPattern, nullptr, PCRE_INFO_JCHANGED, &hasJOptionChanged);
  if (hasJOptionChanged) {
    VK_REGEXP_REPORT().warning(
        "RegularExpressionPrivate::getPatternInfo(): the pattern '%s'\n    is using the (?J) option; duplicate "
        "capturing group names are not supported",
        pattern.toUtf8().constData());
  }
}

// Studies the pattern on its tenth use, so that patterns used a few times do not pay for it.
// Earlier calls just count.
void RegularExpressionPrivate::optimizePattern() {
  if (studyData.load(std::memory_order_acquire) != nullptr) return;
  std::lock_guard<Mutex> lock(mutex);
  if (studyData.load(std::memory_order_relaxed) != nullptr || compiledPattern == nullptr) return;
  // Equality, not "at least": if the study returns null, the count moves past 10 and the study is
  // not tried again.
  if (++usedCount != 10) return;

  // The environment is read once per process; later changes have no effect.
  static const bool enableJit = privt::regexpJitEnabledByValue(getenv("VKX_ENABLE_REGEXP_JIT"));
  const char* err = nullptr;
  pcre16_extra* study = vkpcre16_study(compiledPattern, enableJit ? PCRE_STUDY_JIT_COMPILE : 0, &err);
  if (study == nullptr && err != nullptr) {
    VK_REGEXP_REPORT().warning("RegularExpressionPrivate::optimizePattern(): pcre_study failed: %s", err);
  }
  // The stack callback must be set before the store below, since from then on other threads run
  // this code without the mutex.
  if (study != nullptr && (study->flags & PCRE_EXTRA_EXECUTABLE_JIT)) {
    vkpcre16_assign_jit_stack(study, jpcreCallback, nullptr);
  }
  studyData.store(study, std::memory_order_release);
}

// Does not compile, so an object not compiled yet gives -1, as does an unknown name.
int RegularExpressionPrivate::captureIndexForName(const String& name) const {
  if (compiledPattern == nullptr) return -1;
  String terminated = name;
  const int index = vkpcre16_get_stringnumber(compiledPattern, terminated.utf16());
  return index >= 0 ? index : -1;
}

// The pattern must be compiled beforehand; this only reads the result. A negative offset counts
// from the end: in 10 units -3 means 7, while -11 is out of range. An offset equal to the size is
// allowed, as an empty match may lie there. Every path returns a new record, which the caller
// takes over.
RegularExpressionMatchPrivate* RegularExpressionPrivate::doMatch(const String& subjectIn, int offsetIn,
                                                                 RegularExpression::MatchType matchType,
                                                                 RegularExpression::MatchOptions matchOptions,
                                                                 bool checkSubject,
                                                                 const RegularExpressionMatchPrivate* previous) {
  const ssize size = subjectIn.size();
  ssize offset = offsetIn;
  if (offset < 0) offset += size;
  auto result = [&](int slots) {
    return new RegularExpressionMatchPrivate(RegularExpression(*this), subjectIn, matchType, matchOptions, slots);
  };

  if (offset < 0 || offset > size) return result(0);
  if (compiledPattern == nullptr) {
    VK_REGEXP_REPORT().warning("RegularExpressionPrivate::doMatch(): called on an invalid RegularExpression object");
    return result(0);
  }
  // Valid but without a match, and PCRE is not run.
  if (matchType == RegularExpression::MatchTypeNone) {
    RegularExpressionMatchPrivate* none = result(0);
    none->isValid = true;
    return none;
  }
  // PCRE takes lengths and offsets as int.
  if (size > INT_MAX) {
    VK_REGEXP_REPORT().warning(
        "RegularExpressionPrivate::doMatch(): the subject is longer than 2147483647 units; it cannot be matched");
    return result(0);
  }

  RegularExpressionMatchPrivate* priv = result(capturingCount + 1);
  // A raw subject becomes owned here (in the record), once for every result
  // of a walk, which shares the record's copy.
  const unsigned short* units = priv->subject.utf16();
  optimizePattern();
  // Null until the pattern has been studied, which pcre16SafeExec() accepts.
  const pcre16_extra* extra = studyData.load(std::memory_order_acquire);

  int pcreOptions = 0;
  if (matchOptions.toInt() & RegularExpression::MatchOptionAnchored) pcreOptions |= PCRE_ANCHORED;
  if (matchType == RegularExpression::MatchTypePartialSoft) pcreOptions |= PCRE_PARTIAL_SOFT;
  if (matchType == RegularExpression::MatchTypePartialHard) pcreOptions |= PCRE_PARTIAL_HARD;
  // Skipping the check is allowed only for a subject already known to be valid UTF-16; PCRE's
  // behaviour is undefined otherwise.
  if (!checkSubject) pcreOptions |= PCRE_NO_UTF16_CHECK;

  const int length = static_cast<int>(size);
  int* ovector = priv->capturedOffsets.data();
  // PCRE wants three ints per group, the last third being its work space: two groups plus the
  // whole match need 9.
  const int ovecsize = (capturingCount + 1) * 3;
  auto run = [&](ssize at, int options) {
    return pcre16SafeExec(compiledPattern, extra, units, length, static_cast<int>(at), options, ovector, ovecsize);
  };

  int rc;
  // After an empty match the same offset would give it again, endlessly. So a non-empty match is
  // tried right there first, and only then does the search move on. With a* on "ba", the empty
  // match at 0 is followed by a failed try at 0 and then by "a" at 1.
  if (previous != nullptr && previous->hasMatch &&
      previous->capturedOffsets.at(0) == previous->capturedOffsets.at(1)) {
    rc = run(offset, pcreOptions | PCRE_NOTEMPTY_ATSTART | PCRE_ANCHORED);
    if (rc == PCRE_ERROR_NOMATCH) {
      ssize next = offset + 1;
      if (next < size) {
        // Steps over CR LF as one line break, and over both halves of a surrogate pair so that the
        // search does not start inside a character.
        if (usingCrLfNewlines && units[offset] == '\r' && units[next] == '\n') {
          next = offset + 2;
        } else if (UnicodeChar::isLowSurrogate(units[next])) {
          next = offset + 2;
        }
      }
      rc = run(next, pcreOptions);
    }
  } else {
    rc = run(offset, pcreOptions);
  }

  if (rc > 0) {
    priv->isValid = true;
    priv->hasMatch = true;
    // rc is the highest group set plus one, so trailing unset groups and the work space are cut
    // off: (a)|(b) on "a" gives 2 and keeps four ints.
    priv->capturedCount = rc;
    priv->capturedOffsets.resize(2 * static_cast<ssize>(rc));
  } else if (rc == PCRE_ERROR_PARTIAL) {
    priv->isValid = true;
    priv->hasPartialMatch = true;
    // A partial match has no groups, just the start and end of the part matched.
    priv->capturedCount = 1;
    priv->capturedOffsets.resize(2);
  } else {
    // "No match" is a valid answer; other errors, such as malformed UTF-16 in the subject, make
    // the result invalid.
    priv->isValid = rc == PCRE_ERROR_NOMATCH;
    priv->capturedOffsets = Vector<int>();
    if (rc == PCRE_ERROR_RECURSIONLIMIT) {
      VK_REGEXP_REPORT().warning(
          "RegularExpressionPrivate::doMatch(): the match needs more stack than this thread has left; "
          "no result for the pattern '%s'",
          pattern.toUtf8().constData());
    }
  }
  return priv;
}

// --- RegularExpression -----------------------------------------------------

RegularExpression::RegularExpression() : d_(new RegularExpressionPrivate) {}

// Nothing is compiled here, so a bad pattern first shows when isValid(), match() or another query
// asks.
RegularExpression::RegularExpression(const String& pattern, PatternOptions options)
    : d_(new RegularExpressionPrivate) {
  d_->pattern = pattern;
  d_->patternOptions = options;
}

RegularExpression::RegularExpression(RegularExpressionPrivate& d) : d_(&d) {}
RegularExpression::RegularExpression(const RegularExpression& other) = default;
RegularExpression& RegularExpression::operator=(const RegularExpression& other) = default;
RegularExpression::~RegularExpression() = default;

void RegularExpression::detach() { d_.detach(); }

String RegularExpression::pattern() const { return d_->pattern; }

// Detaching comes first, so that other holders are not marked dirty. The old compiled code stays
// until the next compilePattern() frees it.
void RegularExpression::setPattern(const String& pattern) {
  detach();
  d_->isDirty.store(true, std::memory_order_relaxed);
  d_->pattern = pattern;
}

RegularExpression::PatternOptions RegularExpression::patternOptions() const { return d_->patternOptions; }

// Options are built into the compiled code, so changing them also calls for a new compile.
void RegularExpression::setPatternOptions(PatternOptions options) {
  detach();
  d_->isDirty.store(true, std::memory_order_relaxed);
  d_->patternOptions = options;
}

bool RegularExpression::isValid() const {
  d_->compilePattern();
  return d_->compiledPattern != nullptr;
}

// Counts the groups without the whole match; -1 means an invalid pattern.
int RegularExpression::captureCount() const {
  d_->compilePattern();
  return d_->compiledPattern ? d_->capturingCount : -1;
}

String RegularExpression::errorString() const {
  d_->compilePattern();
  if (d_->errorString) return String::fromUtf8_helper(d_->errorString, static_cast<ssize>(strlen(d_->errorString)));
  return String::fromLatin1_helper("no error");
}

int RegularExpression::patternErrorOffset() const {
  d_->compilePattern();
  return d_->errorOffset;
}

// The list is indexed by group number, with an empty string for the whole match and for unnamed
// groups: (?<y>a)(b) gives "", "y", "".
StringList RegularExpression::namedCaptureGroups() const {
  d_->compilePattern();
  if (d_->compiledPattern == nullptr) return StringList();
  int count = 0;
  int entrySize = 0;
  PCRE_SPTR16 table = nullptr;
  vkpcre16_fullinfo(d_->compiledPattern, nullptr, PCRE_INFO_NAMECOUNT, &count);
  vkpcre16_fullinfo(d_->compiledPattern, nullptr, PCRE_INFO_NAMEENTRYSIZE, &entrySize);
  vkpcre16_fullinfo(d_->compiledPattern, nullptr, PCRE_INFO_NAMETABLE, &table);
  StringList result;
  for (int i = 0; i <= d_->capturingCount; ++i) result.append(String());
  for (int i = 0; i < count; ++i) {
    // Entries have a fixed width in 16-bit units: the group number, then the name up to a zero,
    // which the length -1 below relies on.
    const PCRE_UCHAR16* entry = table + static_cast<ptrdiff_t>(i) * entrySize;
    const int group = entry[0];
    if (group >= 0 && group <= d_->capturingCount) {
      result[group] = String(reinterpret_cast<const UnicodeChar*>(entry + 1), -1);
    }
  }
  return result;
}

// Compares pattern and options only; whether either side has been compiled does not matter.
bool RegularExpression::operator==(const RegularExpression& other) const {
  return d_ == other.d_ || (d_->pattern == other.d_->pattern && d_->patternOptions == other.d_->patternOptions);
}

// Puts a backslash before all but ASCII letters, digits and '_', so "a.b" becomes "a\.b".
String RegularExpression::escape(const String& text) {
  String result;
  const ssize n = text.size();
  // Reserves two units for each input unit, plus the terminator, to spare regrowing while
  // appending.
  result.reallocData(2 * n + 1, false);
  const unsigned short* u = reinterpret_cast<const unsigned short*>(text.unicode());
  for (ssize i = 0; i < n; ++i) {
    const unsigned short c = u[i];
    if (c == 0) {
      result.append(UnicodeChar('\\'));
      result.append(UnicodeChar('0'));
      // PCRE reads up to two more octal digits after "\0": spell them out so
      // that a digit behind the NUL stays a digit.
      if (i + 1 < n && u[i + 1] >= '0' && u[i + 1] <= '7') {
        result.append(UnicodeChar('0'));
        result.append(UnicodeChar('0'));
      }
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') {
      result.append(UnicodeChar(c));
    } else {
      result.append(UnicodeChar('\\'));
      result.append(UnicodeChar(c));
      // The low half follows at once, because a backslash between the halves would split the
      // character.
      if (UnicodeChar::isHighSurrogate(c) && i < n - 1) result.append(UnicodeChar(u[++i]));
    }
  }
  // Lets the next call give back the spare room reserved above.
  result.data_ptr()->keepCapacity = 0;
  result.reallocData(result.size() + 1, false);
  return result;
}

// Compiling must come first, because doMatch() treats a missing compiled pattern as an invalid
// one. The subject is checked for valid UTF-16 here.
RegularExpressionMatch RegularExpression::match(const String& subject, int offset, MatchType matchType,
                                                MatchOptions matchOptions) const {
  d_->compilePattern();
  return RegularExpressionMatch(*d_->doMatch(subject, offset, matchType, matchOptions, true));
}

// The first match is found right away, with the subject check on, and handed to the iterator as
// its starting point.
RegularExpressionMatchIterator RegularExpression::globalMatch(const String& subject, int offset,
                                                              MatchType matchType,
                                                              MatchOptions matchOptions) const {
  const RegularExpressionMatch first = match(subject, offset, matchType, matchOptions);
  return RegularExpressionMatchIterator(
      *new RegularExpressionMatchIteratorPrivate(*this, matchType, matchOptions, first));
}

}  // namespace VKX
