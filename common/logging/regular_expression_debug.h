// Debug stream writers for regular expressions and their results.
//
//   VKX_LOGGER(nullptr).debug() << re;
//   // RegularExpression(ab, RegularExpression::PatternOptions(CaseInsensitiveOption) )
//
// Strings are written unquoted; each writer turns spacing on again at its end
// (one blank). They run on the thread that owns the Debug.
#ifndef COMMON_LOGGING_REGULAR_EXPRESSION_DEBUG_H_
#define COMMON_LOGGING_REGULAR_EXPRESSION_DEBUG_H_

#include "common/logging/debug.h"
#include "common/text/regular_expression.h"
#include "common/text/regular_expression_match.h"

namespace VKX {

Debug operator<<(Debug debug, RegularExpression::PatternOptions options);
Debug operator<<(Debug debug, const RegularExpression& re);
Debug operator<<(Debug debug, const RegularExpressionMatch& match);

}  // namespace VKX

#endif  // COMMON_LOGGING_REGULAR_EXPRESSION_DEBUG_H_
