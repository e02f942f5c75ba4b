// An upward include on purpose (layering check self-test).
#include "common/logging/high.h"
