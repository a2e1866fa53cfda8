// Identification: the signature programs run entry by entry against one buffered reader.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bytes/le.h"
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
    return le::gets32(p);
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
            WORD lo = le::get16(p + 1), hi = le::get16(p + 3);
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
            return le::get16(p);
        case FIOP_CHECK:
            return runChecker(le::get16(p), r);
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
// A longer extension is none of the table's: "notes.comments" is not a .COM program.
void extensionOf(const char* name, BYTE* ext) {
    std::memset(ext, 0, 8);
    const char* dot = std::strrchr(name, '.');
    if (!dot || std::strlen(dot + 1) > 3) return;
    for (int i = 0; i < 3 && dot[1 + i]; ++i) {
        char ch = dot[1 + i];
        ext[i] = BYTE(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
    }
}

// Every entry, in table order: where its program starts and, for a program that begins by
// testing the file's first byte (FF 0A, then a literal), that byte, else -1. An entry ends
// at the first FF E0 or FF E1 after its first byte; FF E1 ends the table. Found once.
struct EntryStart {
    const BYTE* program;
    int firstByte;
};

int leadingByte(const BYTE* p) {
    if (p[0] != 0xFF || p[1] != FIOP_REWIND) return -1;
    if (p[2] != 0xFF) return p[2];
    return p[3] == FIOP_LITERALFF ? 0xFF : -1;
}

const std::vector<EntryStart>& entryStarts() {
    static const std::vector<EntryStart> starts = [] {
        std::vector<EntryStart> v;
        const BYTE* entry = FISIGNATURES;
        const BYTE* end = FISIGNATURES + FISIGNATURESSIZE;
        for (;;) {
            v.push_back({entry, leadingByte(entry)});
            const BYTE* p = entry;
            while (p + 1 < end && !(p[0] == 0xFF && (p[1] == FIOP_NEXTENTRY || p[1] == FIOP_ENDTABLE))) ++p;
            if (p + 1 >= end || p[1] == FIOP_ENDTABLE) break;
            entry = p + 2;
            if (entry[0] == 0xFF && entry[1] == FIOP_ENDTABLE) break;
        }
        return v;
    }();
    return starts;
}

// The file as identification reads it: its head read once, every positioning inside the
// file free, a tail read where it lies. The entries test offsets all over the first
// kilobytes again and again; through this view each file costs one read (two for a tail).
constexpr DWORD kHeadSize = IOPROBEHEAD;  // a probe's object holds as much from its open

struct HeadFile {
    IOFILEHEADER h;  // first: the object is its header
    IOFILE base;
    DWORD position;
    DWORD headLength;
    DWORD size;
    bool sizeKnown;
    bool readError;  // the head could not be read (not merely an empty file)
    BYTE head[kHeadSize];
};

HeadFile* headOf(IOFILE f) { return reinterpret_cast<HeadFile*>(f); }

extern "C" {

IORESULT headClose(IOFILE) { return IOERR_OK; }  // the base file stays with its owner

IORESULT headRead(IOFILE f, BYTE* buf, DWORD count, DWORD* done) {
    HeadFile* hf = headOf(f);
    DWORD got = 0;
    if (hf->position < hf->headLength) {
        got = hf->headLength - hf->position;
        if (got > count) got = count;
        std::memcpy(buf, hf->head + hf->position, got);
    }
    if (got < count && !(hf->sizeKnown && hf->position + got >= hf->size)) {
        IOFILE b = hf->base;
        DWORD more = 0;
        if (b->Seek(b, 0, LONG(hf->position + got)) != 0 || b->Read(b, buf + got, count - got, &more) != 0) more = 0;
        got += more > count - got ? count - got : more;
    }
    hf->position += got;
    if (done) *done = got;
    return IOERR_OK;
}

IORESULT headWrite(IOFILE, const BYTE*, DWORD, DWORD* done) {
    if (done) *done = 0;
    return IOERR_FAILED;
}

IORESULT headSeek(IOFILE f, WORD origin, LONG offset) {
    HeadFile* hf = headOf(f);
    int64_t pos;
    if (origin == 0) {
        pos = offset;
    } else if (origin == 1) {
        pos = int64_t(hf->position) + offset;
    } else if (origin == 2) {
        if (!hf->sizeKnown) {
            IOFILE b = hf->base;
            if (b->Seek(b, 2, 0) != 0 || b->Tell(b, &hf->size) != 0) return IOERR_FAILED;
            hf->sizeKnown = true;
        }
        pos = int64_t(hf->size) + offset;
    } else {
        return IOERR_FAILED;
    }
    if (pos < 0 || pos > 0xFFFFFFFFll) return IOERR_FAILED;
    hf->position = DWORD(pos);
    return IOERR_OK;
}

IORESULT headTell(IOFILE f, DWORD* position) {
    *position = headOf(f)->position;
    return IOERR_OK;
}

IORESULT headGetInfo(IOFILE f, DWORD id, LPVOID out) {
    IOFILE b = headOf(f)->base;
    return b->GetInfo(b, id, out);
}

}  // extern "C"

// Reads the head of `base` into `hf`; a file whose first read fails is marked unreadable.
void openHead(HeadFile* hf, IOFILE base) {
    std::memset(&hf->h, 0, sizeof hf->h);
    hf->h.Close = headClose;
    hf->h.Read = headRead;
    hf->h.Write = headWrite;
    hf->h.Seek = headSeek;
    hf->h.Tell = headTell;
    hf->h.GetInfo = headGetInfo;
    hf->h.Open = base->Open;
    hf->base = base;
    hf->position = hf->headLength = hf->size = 0;
    hf->sizeKnown = hf->readError = false;
    DWORD got = 0;
    if (base->Seek(base, 0, 0) != 0 || base->Read(base, hf->head, kHeadSize, &got) != 0) {
        hf->readError = true;
        got = 0;
    }
    hf->headLength = got > kHeadSize ? kHeadSize : got;
    if (hf->headLength < kHeadSize && !hf->readError) {
        hf->size = hf->headLength;  // a short read is the whole file
        hf->sizeKnown = true;
    }
}

}  // namespace

// Identification over an open file; exposed for the tests and the fuzz harness. Sets
// `readError` when the file's bytes cannot be read at all.
WORD identify(IOFILE file, bool* readError) {
    Context c{};
    bool storage = file->GetInfo(file, IOINFO_ISSTORAGE, nullptr) == 0;
    if (storage && file->GetInfo(file, IOINFO_CLASSID, c.classId) == 0) c.hasClassId = true;
    char name[IOPATHMAX] = {};
    if (file->GetInfo(file, IOINFO_FILENAME, name) != 0) name[0] = 0;
    name[IOPATHMAX - 1] = 0;
    extensionOf(name, c.extension);
    // A storage is identified by its class id, its checkers open its streams: the reader
    // runs on the object itself. Any other file is read through its head.
    HeadFile head;  // on the stack: one allocation less per file
    HeadFile* hf = storage ? nullptr : &head;
    if (hf) {
        openHead(hf, file);
        if (readError) *readError = hf->readError;
    }
    c.reader = FIRDCREATE(hf ? &hf->h : file);
    if (!c.reader) {
        file->Seek(file, 0, 0);
        return FIFORMAT_UNKNOWN;
    }
    WORD id = FIFORMAT_UNKNOWN;
    // An entry whose first test is the file's first byte fails at once on another byte (and
    // on an empty or unreadable file); where the reader stands afterwards matters to no entry,
    // as each one that reads positions the reader first.
    int first = hf ? (hf->headLength ? hf->head[0] : -1) : -2;
    for (const EntryStart& e : entryStarts()) {
        if (e.firstByte >= 0 && first != -2 && e.firstByte != first) continue;
        WORD result = runEntry(e.program, c);
        if (result) {
            id = result;
            break;
        }
    }
    FIRDDESTROY(c.reader);
    file->Seek(file, 0, 0);
    return id;
}

}  // namespace kqfileid

extern "C" {

WORD _FIIDHANDLE(IOFILE file, WORD* formatId) {
    *formatId = file ? kqfileid::identify(file, nullptr) : FIFORMAT_UNKNOWN;
    return 0;
}

// -1: the file cannot be opened; -2: it opens but its bytes cannot be read, which is no
// answer about its format. A read-only probe takes no share mode.
WORD _FIIDFILE(DWORD specType, LPVOID spec, DWORD flags, WORD* formatId) {
    *formatId = 0;
    IOFILE f = nullptr;
    if (flags == IOF_READ) flags |= IOF_NOSHARE;
    if (IOOPEN(&f, specType, spec, flags) != 0 || !f) return WORD(-1);
    bool readError = false;
    *formatId = kqfileid::identify(f, &readError);
    f->Close(f);
    if (readError) {
        *formatId = FIFORMAT_UNKNOWN;
        return WORD(-2);
    }
    return 0;
}

}  // extern "C"
