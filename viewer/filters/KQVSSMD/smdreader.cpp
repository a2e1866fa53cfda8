// KQVSSMD: the Smart DataBase reader.
//
// A file header with the record count, the first record and the field descriptors, then
// a chain of records: a 4-byte header (flags, body length), one status byte per field,
// the field values. The save data (18 bytes) is the restart position, the field base,
// the records read, the next record and the current record.
#include <cstdlib>
#include <cstring>

#include "bytes/le.h"
#include "vwshell.h"

namespace {

constexpr DWORD kRecordCount = 0x810;
constexpr DWORD kFirstRecord = 0x814;
constexpr DWORD kFieldCount = 0x820;
constexpr DWORD kFixedWidth = 0x822;
constexpr DWORD kDescriptors = 0x838;
constexpr DWORD kDescriptorSize = 28;
constexpr WORD kMaxFields = 255;  // what the state's field table holds
constexpr WORD kTextMost = 1024;
constexpr LONG kNone = -1;        // current record: the chain has ended

struct SmdField {
    BYTE kind;
    WORD length;
    WORD noValue;
};

#pragma pack(push, 1)

struct SmdSave {
    // ---- save data (18 bytes)
    DWORD position;     // restart position
    DWORD fieldBase;    // first field value of the current record
    WORD recordsRead;
    DWORD nextRecord;   // header of the next record
    LONG current;       // body of the current record, kNone past the chain's end
};
#pragma pack(pop)

// The state: the save data, then what belongs to the open file.
struct SmdState : SmdSave {
    FIREADER reader;
    WORD recordCount;
    SHORT firstRecord;
    WORD fieldCount;
    BYTE fixedWidth;
    WORD reading;
    WORD fieldIndex;
    WORD breakAnswer;
    SmdField fields[kMaxFields];
    char* text;         // one text value, room for the longest field and its NUL
};

static_assert(sizeof(SmdSave) == 18);

const VWFILETYPE kFormats[] = {{1200, 'z', "Smart DataBase"}};

SmdState* stateOf(VWBLOCK b) { return static_cast<SmdState*>(b); }

// The one way bytes are taken: -1 at the end.
int nextByte(SmdState* s) { return FIRDGETC(s->reader); }

WORD wordAt(SmdState* s, DWORD offset) {
    if (FIRDSEEK(s->reader, LONG(offset), 0) != 0) return 0;
    int lo = nextByte(s), hi = nextByte(s);
    return lo < 0 || hi < 0 ? 0 : WORD(lo | hi << 8);
}

// Reads the record header at `at`; answers false at the end of the data. The chain only
// runs forward: a header whose next record is not beyond it ends the chain too.
bool header(SmdState* s, DWORD at, BYTE& flags, DWORD& next) {
    if (FIRDSEEK(s->reader, LONG(at), 0) != 0) return false;
    int b0 = nextByte(s), f = nextByte(s), lo = nextByte(s), hi = nextByte(s);
    if (b0 < 0 || f < 0 || lo < 0 || hi < 0) return false;
    flags = BYTE(f);
    int64_t n = int64_t(at) + 4 + SHORT(lo | hi << 8);
    if (n <= int64_t(at) || n > 0x7FFFFFFF) return false;
    next = DWORD(n);
    return true;
}

bool skipped(BYTE flags) { return flags == 0x80 || flags == 0x40; }

// From the header at `at` past skipped records: sets the next record and answers the
// body of the record found, or kNone at the end of the data.
LONG findRecord(SmdState* s, DWORD at) {
    BYTE flags = 0;
    DWORD next = 0;
    if (!header(s, at, flags, next)) return kNone;
    while (skipped(flags)) {
        DWORD here = next;
        if (!header(s, here, flags, next)) return kNone;
        at = here;
    }
    s->nextRecord = next;
    return LONG(at + 4);
}

void fieldTable(VWBLOCK b, SmdState* s) {
    DWORD back = FIRDTELL(s->reader);
    VWOut<SORTN_STARTFIELDINFO>(b);
    BYTE info[58] = {};
    for (WORD i = 0; i < s->fieldCount; ++i) {
        BYTE d[kDescriptorSize];
        FIRDSEEK(s->reader, LONG(kDescriptors + kDescriptorSize * i), 0);
        for (BYTE& c : d) {
            int v = nextByte(s);
            c = BYTE(v < 0 ? 0 : v);
        }
        WORD length = le::get16(d);
        BYTE kind = d[4];
        s->fields[i].kind = kind;
        s->fields[i].length = length;
        auto put16 = [&](size_t at, WORD v) {
            info[at] = BYTE(v);
            info[at + 1] = BYTE(v >> 8);
        };
        DWORD width = kind == 6 && length < 8 ? 8 : kind == 5 && length < 10 ? 10 : kind == 2 && length > 73 ? 73 : length;
        put16(0, 58);
        put16(2, WORD(width));
        put16(4, WORD(width >> 16));
        std::memset(info + 6, 0, 40);
        std::memcpy(info + 6, d + 6, 22);  // up to 22 characters, NUL-ended unless full
        auto format = [&](WORD type, WORD a, WORD b2, WORD c, WORD detail, WORD align) {
            put16(46, type);
            put16(48, a);
            put16(50, b2);
            put16(52, c);
            put16(54, detail);
            put16(56, align);
        };
        switch (kind) {
            case 1:
            case 2:
                put16(46, 11);
                put16(54, length);
                put16(56, 0);
                break;
            case 3:
            case 4: format(4, 0, 0, 0, 2, 1); break;
            case 5: format(4, 6, 0xC100, 0x20, 1672, 1); break;
            case 6: format(4, 7, 0, 4, 4096, 1); break;
            default: break;
        }
        VWOut<SORTN_PUTFIELDINFO>(b, static_cast<const BYTE*>(info));
    }
    VWOut<SORTN_ENDFIELDINFO>(b);
    FIRDSEEK(s->reader, LONG(back), 0);
}

WORD endOfFile(VWBLOCK b, SmdState* s) {
    s->current = kNone;
    return VWOut<SORTN_PUTBREAK>(b, SOBREAK_EOF, DWORD(0));
}

// ---- Reader routines --------------------------------------------------------------------

extern "C" {

SHORT readRecord(FIREADER reader, DWORD position, VWBLOCK b);

SHORT open(FIREADER reader, WORD, LPCSTR, VWOPENINFO* info, VWBLOCK block) {
    SmdState* s = stateOf(block);
    info->charSet = SOCHARSET_OEM;
    std::free(s->text);
    std::memset(s, 0, sizeof *s);
    s->reader = reader;
    s->recordCount = wordAt(s, kRecordCount);
    s->firstRecord = SHORT(wordAt(s, kFirstRecord));
    s->fieldCount = wordAt(s, kFieldCount);
    FIRDSEEK(reader, LONG(kFixedWidth), 0);
    int fixed = nextByte(s);
    s->fixedWidth = BYTE(fixed < 0 ? 0 : fixed);
    if (s->fieldCount > kMaxFields) return VWERR_BADFILE;
    s->position = DWORD(LONG(s->firstRecord));
    s->current = s->firstRecord < 0 ? kNone : findRecord(s, DWORD(s->firstRecord));
    if (s->current == kNone) {
        endOfFile(block, s);
        return VWERR_NODATA;
    }
    WORD longest = kTextMost;
    for (WORD i = 0; i < s->fieldCount; ++i) {
        FIRDSEEK(reader, LONG(kDescriptors + kDescriptorSize * i), 0);
        int lo = nextByte(s), hi = nextByte(s);
        WORD length = WORD((lo < 0 ? 0 : lo) | (hi < 0 ? 0 : hi) << 8);
        if (length > longest) longest = length;
    }
    s->text = static_cast<char*>(std::calloc(size_t(longest) + 1, 1));
    if (!s->text) return VWERR_NOMEMORY;
    FIRDSEEK(reader, s->current, 0);
    return 0;
}

SHORT section(FIREADER, VWBLOCK b) {
    SmdState* s = stateOf(b);
    VWOut<SORTN_PUTSECTIONTYPE>(b, SOSECTION_DATABASE);
    fieldTable(b, s);
    VWOut<SORTN_SETDATEBASE>(b, DWORD(0x24D9AC), WORD(0));
    return 0;
}

SHORT readRecord(FIREADER reader, DWORD position, VWBLOCK b) {
    SmdState* s = stateOf(b);
    s->reader = reader;
    if (!s->reading) FIRDSEEK(reader, LONG(position), 0);
    for (WORD i = 0; i < s->fieldCount; ++i) {
        int c = nextByte(s);
        s->fields[i].noValue = c == 9 || c == 3;
    }
    s->fieldBase = FIRDTELL(reader);
    DWORD sum = 0;
    for (; s->fieldIndex < s->fieldCount; ++s->fieldIndex) {
        SmdField& f = s->fields[s->fieldIndex];
        if (f.kind == 1 || f.kind == 2) {
            if (f.noValue) {
                VWOut<SORTN_PUTFIELD>(b, static_cast<const void*>(nullptr));
                nextByte(s);
            } else {
                WORD most = f.length < kTextMost ? f.length : kTextMost;
                WORD n = 0;
                bool ended = false;
                for (; n < most; ++n) {
                    int c = nextByte(s);
                    if (c == 0) {
                        ended = true;
                        break;
                    }
                    s->text[n] = c == '~' ? ' ' : char(c < 0 ? 0xFF : c);
                }
                std::memset(s->text + n, 0, size_t(f.length > n ? f.length - n : 0) + 1);
                VWOut<SORTN_PUTFIELD>(b, static_cast<const void*>(s->text));
                if (!s->fixedWidth && !ended && n == f.length) nextByte(s);
            }
        } else if (f.kind >= 3 && f.kind <= 6) {
            if (f.noValue) {
                FIRDSEEK(reader, LONG(f.length), 1);
                VWOut<SORTN_PUTFIELD>(b, static_cast<const void*>(nullptr));
            } else {
                BYTE value[8];
                for (BYTE& v : value) {
                    int c = nextByte(s);
                    v = BYTE(c < 0 ? 0xFF : c);
                }
                VWOut<SORTN_PUTFIELD>(b, static_cast<const void*>(value));
            }
        } else {
            // A kind we do not read was still announced in the field table: it gets an
            // empty value, so the field positions of the chunker and text access keep step.
            VWOut<SORTN_PUTFIELD>(b, static_cast<const void*>(nullptr));
        }
        sum += f.length;
        if (s->fixedWidth) FIRDSEEK(reader, LONG(s->fieldBase + sum), 0);
    }
    s->fieldIndex = 0;  // the next record, read on from here or directly, starts at its first field
    if (s->reading) {
        s->current = findRecord(s, s->nextRecord);
        if (s->current == kNone) {
            s->reading = 0;
            return SHORT(s->breakAnswer = endOfFile(b, s));
        }
    }
    ++s->recordsRead;
    s->breakAnswer = VWOut<SORTN_PUTBREAK>(b, SOBREAK_RECORD, position);
    return SHORT(s->breakAnswer);
}

SHORT read(FIREADER reader, VWBLOCK b) {
    SmdState* s = stateOf(b);
    s->reader = reader;
    s->reading = 1;
    for (;;) {
        if (s->current == kNone || s->current < LONG(s->firstRecord) || s->recordsRead >= s->recordCount) {
            endOfFile(b, s);
            break;
        }
        s->fieldIndex = 0;
        DWORD at = DWORD(s->current);
        if (readRecord(reader, at, b) || s->current == kNone) break;
    }
    s->reading = 0;
    return 0;
}

void close(FIREADER, VWBLOCK b) {
    SmdState* s = stateOf(b);
    std::free(s->text);
    s->text = nullptr;
}

}  // extern "C"

}  // namespace

const VWREADER g_vwReader = {
    18, WORD(sizeof(SmdState)), 0, 0, 0, 0, "Dec 20 1994", "11:18:32",
    kFormats, 1, open, section, read, nullptr, nullptr, close, readRecord,
};

VW_FILTER_MODULE("KQVSSMD");
