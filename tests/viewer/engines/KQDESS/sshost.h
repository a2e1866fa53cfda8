// A grid display driven the way the view window drives it: the document engine tests' host
// over a whole scripted sheet or database section, with the grid engine's DEPROC (the test
// links KQDESS, whose entry has the same name).
#pragma once

#include "../KQDEDOC/dochost.h"
#include "kq/kqdess.h"

namespace sshost {

using dochost::TextCall;

struct Host : dochost::Host {
    explicit Host(const std::string& section, int width = 300, int height = 200, int steps = -1)
        : dochost::Host(section, width, height, steps, true) {}
};

}  // namespace sshost
