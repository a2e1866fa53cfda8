// A scripted text import filter for the tests: it answers OpenImportFilter, GetFilterToken
// and CloseImportFilter from a script the test hands it ("SCRIPTEDSETSCRIPT", by name) and
// records what it was given.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "win/windows.h"

struct FilterScript {
    WORD openResult = 0;
    // GetFilterToken's answers in order; with QVFILTER_TOKENS the bytes put into the buffer
    // (the rest of the buffer is zeroed). After the last one: 3.
    struct Answer {
        WORD code;
        std::vector<uint8_t> tokens;
    };
    std::vector<Answer> answers;
    WORD closeResult = 0;
    // Recorded.
    std::vector<uint8_t> options;  // the first 64 bytes of the buffer at open
    std::string source;
    int opens = 0, closes = 0, gets = 0;
};
using SCRIPTEDSETSCRIPTPROC = void (*)(FilterScript* script);
