// Above report.
#include "common/report/low.h"
