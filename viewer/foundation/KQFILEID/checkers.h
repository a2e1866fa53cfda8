// Format checkers: code for formats a byte pattern cannot settle. Each reads through the
// identification's reader, positions it as it needs, and answers a format id or 0.
#pragma once

#include "kq/fireader.h"
#include "kq/kqexport.h"

namespace kqfileid {

// Runs the checker registered for `id`; 0 when none is registered or the test fails.
WORD runChecker(WORD id, FIREADER reader);
// True when a checker is registered for `id` (exported for the tests).
KQ_EXPORT bool hasChecker(WORD id);

}  // namespace kqfileid
