// The status-line strings, in id order.
#pragma once

#include "win/windows.h"

namespace qvhints {
extern const WinStringEntry kStrings[];
extern const size_t kStringCount;
}  // namespace qvhints
