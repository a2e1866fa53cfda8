// Identification: the signature programs run entry by entry against one buffered reader.
#include <cstring>

#include "checkers.h"
#include "kq/fiformat.h"
#include "kq/fireader.h"
#include "signatures.h"
#include "win/windows.h"

namespace kqfileid {
namespace {

struct Context {
    FIREADER reader;
    BYTE extension[8];  // three characters, upper-cased, then zeros
    bool hasClassId;
    BYTE classId[16];
};

LONG operandLong(const BYTE* p) {
    return static_cast<LONG>(DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24);
}

// Runs one entry's program; its format id, or 0 when it does not match.
WORD runEntry(const BYTE* p, Context& c) {
    FIREADER r = c.reader;
    size_t extPos = 0;
    for (;;) {
        BYTE b = *p++;
        if (b != 0xFF) {
            if (FIRDGETC(r) != b) return 0;
            continue;
        }
        switch (BYTE op = *p++) {
        case FIOP_LITERALFF:
            if (FIRDGETC(r) != 0xFF) return 0;
            break;
        case FIOP_SEEK:
            if (FIRDSEEK(r, operandLong(p), 0) != 0) return 0;
            p += 4;
            break;
        case FIOP_SEEKFROMEND:
            if (FIRDSEEK(r, operandLong(p), 2) != 0) return 0;
            p += 4;
            break;
        case FIOP_REWIND:
            if (FIRDSEEK(r, 0, 0) != 0) return 0;
            break;
        case FIOP_NOTBYTE: {
            int v = FIRDGETC(r);
            if (v < 0 || v == *p++) return 0;
            break;
        }
        case FIOP_BYTERANGE: {
            BYTE n = p[0], lo = p[1], hi = p[2];
            p += 3;
            for (BYTE i = 0; i < n; ++i) {
                int v = FIRDGETC(r);
                if (v < lo || v > hi) return 0;
            }
            break;
        }
        case FIOP_WORDNOTINRANGE: {
            BYTE n = p[0];
            WORD lo = WORD(p[1] | p[2] << 8), hi = WORD(p[3] | p[4] << 8);
            p += 5;
            for (BYTE i = 0; i < n; ++i) {
                int a = FIRDGETC(r), h = FIRDGETC(r);
                if (a < 0 || h < 0) return 0;
                WORD w = WORD(a | h << 8);
                if (w == 0xFFFF || (w >= lo && w <= hi)) return 0;
            }
            break;
        }
        case FIOP_SKIP: {
            BYTE n = *p++;
            for (BYTE i = 0; i < n; ++i)
                if (FIRDGETC(r) < 0) return 0;
            break;
        }
        case FIOP_EITHERBYTE: {
            int v = FIRDGETC(r);
            if (v < 0 || (v != p[0] && v != p[1])) return 0;
            p += 2;
            break;
        }
        case FIOP_EXTENSION: {
            BYTE n = *p++;
            for (BYTE i = 0; i < n; ++i, ++extPos) {
                BYTE have = extPos < 3 ? c.extension[extPos] : 0;
                if (have != p[i]) return 0;
            }
            p += n;
            break;
        }
        case FIOP_CLASSID:
            if (!c.hasClassId || std::memcmp(c.classId, p, 16) != 0) return 0;
            p += 16;
            break;
        case FIOP_MATCH:
            return WORD(p[0] | p[1] << 8);
        case FIOP_CHECK:
            return runChecker(WORD(p[0] | p[1] << 8), r);
        case FIOP_NEXTENTRY:
        case FIOP_ENDTABLE:
            return 0;
        default:
            (void)op;  // unknown operations are skipped
            break;
        }
    }
}

// The extension of a file name: up to three characters after the last '.', upper-cased.
void extensionOf(const char* name, BYTE* ext) {
    std::memset(ext, 0, 8);
    const char* dot = std::strrchr(name, '.');
    if (!dot) return;
    for (int i = 0; i < 3 && dot[1 + i]; ++i) {
        char ch = dot[1 + i];
        ext[i] = BYTE(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
    }
}

}  // namespace

// Identification over an open reader; exposed for the tests and the fuzz harness.
WORD identify(IOFILE file) {
    Context c{};
    if (file->GetInfo(file, IOINFO_ISSTORAGE, nullptr) == 0 && file->GetInfo(file, IOINFO_CLASSID, c.classId) == 0)
        c.hasClassId = true;
    char name[IOPATHMAX] = {};
    if (file->GetInfo(file, IOINFO_FILENAME, name) != 0) name[0] = 0;
    name[IOPATHMAX - 1] = 0;
    extensionOf(name, c.extension);
    c.reader = FIRDCREATE(file);
    if (!c.reader) return FIFORMAT_UNKNOWN;
    WORD id = FIFORMAT_UNKNOWN;
    const BYTE* entry = FISIGNATURES;
    const BYTE* end = FISIGNATURES + FISIGNATURESSIZE;
    for (;;) {
        WORD result = runEntry(entry, c);
        if (result) {
            id = result;
            break;
        }
        const BYTE* p = entry;
        while (p + 1 < end && !(p[0] == 0xFF && (p[1] == FIOP_NEXTENTRY || p[1] == FIOP_ENDTABLE))) ++p;
        if (p + 1 >= end || p[1] == FIOP_ENDTABLE) break;
        entry = p + 2;
        if (entry[0] == 0xFF && entry[1] == FIOP_ENDTABLE) break;
    }
    FIRDDESTROY(c.reader);
    file->Seek(file, 0, 0);
    return id;
}

}  // namespace kqfileid

extern "C" {

WORD _FIIDHANDLE(IOFILE file, WORD* formatId) {
    *formatId = file ? kqfileid::identify(file) : FIFORMAT_UNKNOWN;
    return 0;
}

WORD _FIIDFILE(DWORD specType, LPVOID spec, DWORD flags, WORD* formatId) {
    *formatId = 0;
    IOFILE f = nullptr;
    if (IOOPEN(&f, specType, spec, flags) != 0 || !f) return WORD(-1);
    _FIIDHANDLE(f, formatId);
    f->Close(f);
    return 0;
}

}  // extern "C"
