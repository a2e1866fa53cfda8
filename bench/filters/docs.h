// Large documents for the filter benchmarks, from the fixture writers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "FulText/ftdwriter.h"

namespace benchdocs {

inline std::vector<uint8_t> fulText(size_t size) {
    ftd::Writer w;
    int i = 0;
    while (w.bytes.size() < size) {
        w.seq(i % 2 ? "1" : "0", "m").text("The quick brown fox jumps over the lazy dog, paragraph ");
        w.text(std::to_string(i)).byte(9).text("and a tab stop.").para();
        if (++i % 50 == 0) w.seq("720", "$@").seq("0:1:46", "N");
    }
    return w.data();
}

}  // namespace benchdocs
