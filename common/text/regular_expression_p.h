// The private parts of VKX::RegularExpression and its results, for the
// library's string and list members that compile and run an expression
// directly.
//
// RegularExpressionPrivate: compilePattern() and optimizePattern() run under
// its mutex (a clean or studied private is seen without it); doMatch() reads the compiled pattern and the study data without
// it (the study data is published atomically), so one private may be matched
// from several threads. A RegularExpressionMatchPrivate is never changed
// after doMatch() has filled it.
#ifndef COMMON_TEXT_REGULAR_EXPRESSION_P_H_
#define COMMON_TEXT_REGULAR_EXPRESSION_P_H_

#include <atomic>

#include "common/text/regular_expression.h"
#include "common/text/regular_expression_match.h"
#include "common/threads/mutex.h"
#include "common/tools/shared_data_pointer.h"
#include "common/tools/vector.h"
#include "common/tools/vkpcre16.h"

namespace VKX {

class RegularExpressionMatchPrivate : public SharedData {
 public:
  // n > 0: room for n offset pairs (n * 3 ints, as PCRE wants).
  RegularExpressionMatchPrivate(const RegularExpression& re, const String& subject,
                                RegularExpression::MatchType matchType,
                                RegularExpression::MatchOptions matchOptions, int n);

  // The next run of a global match over the same subject: from this
  // result's end, with this result as the previous one (the iterator decides
  // where the walk ends).
  RegularExpressionMatch nextMatch() const;

  RegularExpression regularExpression;
  String subject;
  Vector<int> capturedOffsets;  // start, end pairs; -1, -1 for an unset group
  RegularExpression::MatchType matchType;
  RegularExpression::MatchOptions matchOptions;
  int capturedCount = 0;
  bool hasMatch = false;
  bool hasPartialMatch = false;
  bool isValid = false;
};

class RegularExpressionMatchIteratorPrivate : public SharedData {
 public:
  RegularExpressionMatchIteratorPrivate(const RegularExpression& re, RegularExpression::MatchType matchType,
                                        RegularExpression::MatchOptions matchOptions,
                                        const RegularExpressionMatch& next)
      : next(next), regularExpression(re), matchType(matchType), matchOptions(matchOptions) {}

  // A result the walk has given: its pair 0 and whether it was partial.
  struct Given {
    static Given of(const RegularExpressionMatchPrivate& m) {
      return Given{m.capturedOffsets.at(0), m.capturedOffsets.at(1), m.hasPartialMatch};
    }
    bool operator==(const Given& other) const {
      return start == other.start && end == other.end && partial == other.partial;
    }
    int start;
    int end;
    bool partial;
  };

  RegularExpressionMatch next;
  RegularExpression regularExpression;
  RegularExpression::MatchType matchType;
  RegularExpression::MatchOptions matchOptions;
  // The results given since the end of the last one moved on. No run ends
  // before its offset, so only these can come back (see next()).
  Vector<Given> givenAtEnd;
};

class RegularExpressionPrivate : public SharedData {
 public:
  RegularExpressionPrivate() = default;
  // A detached copy: pattern and options only, not compiled.
  RegularExpressionPrivate(const RegularExpressionPrivate& other);
  ~RegularExpressionPrivate();
  RegularExpressionPrivate& operator=(const RegularExpressionPrivate&) = delete;

  void compilePattern();
  void cleanCompiledPattern();
  // Counts a run; the tenth studies the pattern.
  void optimizePattern();
  // -1 when not compiled or unknown.
  int captureIndexForName(const String& name) const;
  // One run; the caller has compiled the pattern. Returns a new record (count 0).
  RegularExpressionMatchPrivate* doMatch(const String& subject, int offset, RegularExpression::MatchType matchType,
                                         RegularExpression::MatchOptions matchOptions, bool checkSubject,
                                         const RegularExpressionMatchPrivate* previous = nullptr);

  RegularExpression::PatternOptions patternOptions;
  String pattern;
  Mutex mutex;
  pcre16* compiledPattern = nullptr;
  std::atomic<pcre16_extra*> studyData{nullptr};
  const char* errorString = nullptr;
  int errorOffset = -1;
  int capturingCount = 0;
  unsigned int usedCount = 0;
  bool usingCrLfNewlines = false;
  std::atomic<bool> isDirty{true};  // cleared (release) once compiled

 private:
  void getPatternInfo();
};

// One PCRE run; when the default JIT stack runs out, the calling thread gets
// a stack of its own (32 KiB growing to 512 KiB) and the run is tried once
// more. Runs without the JIT get a recursion limit from the stack the calling
// thread has left.
int pcre16SafeExec(const pcre16* code, const pcre16_extra* extra, PCRE_SPTR16 subject, int length,
                   int startOffset, int options, int* ovector, int ovecsize);
// PCRE's JIT stack callback: the calling thread's stack, or null.
pcre16_jit_stack* jpcreCallback(void*);

namespace privt {
// VKX_ENABLE_REGEXP_JIT: null, empty or not a 32-bit number enables; a
// number enables when it is not 0.
bool regexpJitEnabledByValue(const char* value);
// Whether the calling thread holds a JIT stack of its own.
bool threadHasRegexpJitStackForTesting();
}  // namespace privt

}  // namespace VKX

#endif  // COMMON_TEXT_REGULAR_EXPRESSION_P_H_
