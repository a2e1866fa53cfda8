// The graphic filter interface: a filter library converts a picture file into a format some
// component class reads. It exports MainRoutine at ordinal 1.
//
// MainRoutine (input file name, output file name: an empty temporary file the framework
// made, a copy of the instance's property 0xF00C, a copy of property 0xF00A (the painting
// device context), a record passed unfilled, a buffer of kVelkFilterFormatSize bytes for the
// format of the converted data, an empty moveable global block the filter may use) -> 0 for
// success, otherwise a filter result (VelkErrorOfFilterResult).
#pragma once

#include "velk/velk.h"

struct VelkFilterRecord {
    BYTE bytes[8];  // passed by value, not filled by the framework
};
constexpr int kVelkFilterFormatSize = 80;

using VelkMainRoutineProc = WORD (*)(LPCSTR input, LPCSTR output, HANDLE* word0xF00C, HDC* word0xF00A,
                                     VelkFilterRecord record, LPSTR format, HGLOBAL scratch);

// The session error of a nonzero filter result.
constexpr WORD VelkErrorOfFilterResult(WORD result) {
    switch (result) {
    case 0: return VERR_NONE;
    case 1: return VERR_NOMEMORY;
    case 2: return VERR_BADDATA;
    case 3: return VERR_OPEN;
    case 4: return VERR_READ;
    case 5: return VERR_OPEN;
    case 6: return VERR_WRITE;
    case 7: return VERR_BADDATA;
    case 9: return VERR_FILTER9;
    default: return VERR_FAILED;  // 8, 10 and above
    }
}
