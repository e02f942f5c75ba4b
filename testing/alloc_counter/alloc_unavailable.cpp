#include "testing/alloc_counter/alloc_counter.h"

namespace testing_alloc {

bool Available() { return false; }

}  // namespace testing_alloc
