// KQVSQPW2 in the recording host, read as the chunker reads it: reads stop at every break but
// a cell's, every break keeps its restart state, and every column is wanted.
#pragma once

#include <string>

#include "filterhost.h"
#include "qpwwriter.h"

namespace qpwtest {

struct Driver : FilterHost {
    explicit Driver(const std::string& path = "KQVSQPW2") : FilterHost(path) {
        stopAtBreaks = true;
        record = true;
        lastWanted = 255;
    }
    SHORT open(const Bytes& bytes, WORD formatId = 1420) { return openBytes(bytes, formatId); }
    int readAll(int limit = 1000) { return readSections(limit); }
    const VWOPENINFO& info() const { return openInfo(); }
};

}  // namespace qpwtest
