// KQVSQPW2: Quattro Pro for Windows notebooks. Open scan, sheet sections, the cell loop
// and its positioning, cells, values and styles. Graph sections are in qpwgraph.cpp.
#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "bytes/le.h"
#include "qpw.h"

namespace qpw {

struct StyleRecord {
    bool present;  // the place of the style number holds a record 206
    BYTE format, alignment, font;
};

// Style records as read, by style number (12 bits): a styled cell costs no jump in the file.
struct StyleCache {
    bool read[4096] = {};
    StyleRecord record[4096];
};

// The cells of a sheet are stored column by column and handed over row by row, so each
// cell lies in another part of the file than the one before. Every column keeps a window of
// the file bytes at its next cells; a cell is read from there without a jump of the reader.
constexpr DWORD kWindow = 4096;
struct ColumnWindows {
    struct Window {
        DWORD start = 0;
        bool filled = false;
        BYTE data[kWindow];
    };
    Window* column[256] = {};
    std::vector<BYTE> spill;  // a record larger than a window
    ~ColumnWindows() {
        for (Window* w : column) delete w;
    }
};

// Places to start looking for a cell deep in a column. A column's run is the chain of
// records the cell search walks from the column's first cell: records of that column whose
// length lets them be passed over. A mark is a record of the run whose row is above every
// row before it, so a search for a row at or after it finds the same record from the mark
// as from the column's start.
struct ColumnMarks {
    struct Mark {
        WORD row;
        DWORD position;
    };
    std::vector<Mark> column[256];
    void clear() {
        for (auto& c : column) c.clear();
    }
    // The last mark at or before `row`, or null.
    const Mark* before(int col, WORD row) const {
        const auto& v = column[col];
        auto it = std::upper_bound(v.begin(), v.end(), row, [](WORD r, const Mark& m) { return r < m.row; });
        return it == v.begin() ? nullptr : &*(it - 1);
    }
};

namespace {

const VWFILETYPE kFormats[] = {
    {1420, 'y', "Quattro Pro for Windows"},
    {1429, 'y', "Quattro Pro 6.0 for Windows"},
};

// Arms the floating-point state for one call: bad values in a file only ever give NaNs or
// infinities, and the caller's state is put back on the way out.
struct FloatGuard {
    std::fenv_t saved;
    FloatGuard() { std::feholdexcept(&saved); }
    ~FloatGuard() { std::fesetenv(&saved); }
};

// Spreadsheet letter name of a column or sheet number: 0 "A", 25 "Z", 26 "AA".
void LetterName(int number, char* out) {
    char tmp[8];
    int n = 0;
    while (number >= 0 && n < 7) {
        tmp[n++] = char('A' + number % 26);
        number = number / 26 - 1;
    }
    for (int i = 0; i < n; ++i) out[i] = tmp[n - 1 - i];
    out[n] = 0;
}

bool AddGraph(State* s, DWORD position) {
    if (s->save.graphCount >= s->graphCapacity) {
        if (s->graphCapacity > 0xFFFF - 128) return true;  // table full: later graphs are not shown
        auto* grown = static_cast<DWORD*>(std::realloc(s->graphTable, (s->graphCapacity + 128u) * sizeof(DWORD)));
        if (!grown) return false;
        s->graphTable = grown;
        s->graphCapacity = WORD(s->graphCapacity + 128);
    }
    s->graphTable[s->save.graphCount++] = position;
    return true;
}

void FreeAll(State* s) {
    std::free(s->graphTable);
    s->graphTable = nullptr;
    s->graphCapacity = 0;
    GraphFree(s);
    delete s->marks;
    s->marks = nullptr;
    delete s->styles;
    s->styles = nullptr;
    delete s->windows;
    s->windows = nullptr;
}

// Record 799: a byte scan for "$" marks, then a word telling what to skip.
void ScanGroup799(State* s, FIREADER r) {
    for (;;) {
        BYTE mark = 0, last = 0;
        for (;;) {
            if (PastEnd(s, r)) return;
            BYTE b = Get8(r);
            if (b == '$') {
                mark = Get8(r);
                last = mark;
                if (mark == 3) break;
                continue;
            }
            last = b;
            if (mark == 0xFF && last == 0xFF) break;
        }
        if (PastEnd(s, r)) return;
        WORD w = Get16(r);
        if (w == 0 || w == 16 || w == 32) {
            Skip(r, w);
            return;
        }
    }
}

// ---- The notebook's header records ------------------------------------------------------

// Context of the scan at open, from the file's start to its first sheet.
struct OpenScan {
    State* s;
    FIREADER r;
    DWORD at = 0;  // header position of the record
    WORD type = 0;
    WORD len = 0;
    DWORD end = 0;
    SHORT result = 0;
};

Next OpenFails(OpenScan& c, SHORT error) {
    FreeAll(c.s);
    c.result = error;
    return Next::Stop;
}

const RecordHandler<OpenScan> kOpenRecords[] = {
    {kRecPassword, [](OpenScan& c) { return OpenFails(c, VWERR_PROTECTED); }},
    {kRecSheetBegin,
     [](OpenScan& c) {
         Seek(c.r, c.at);
         return Next::Stop;
     }},
    {kRecStyle,
     [](OpenScan& c) {
         // The run's stride is its first record's own length: real 1420 notebooks carry
         // 12-byte bodies as 1429 ones do, older ones 8.
         if (c.s->styleBase == kNone) c.s->styleBase = c.at, c.s->styleStride = 4 + DWORD(c.len);
         return Next::Skip;
     }},
    {kRecFont,
     [](OpenScan& c) {
         State* s = c.s;
         Get16(c.r);
         if (c.len >= 3 && s->fontCount < kMaxFonts) {
             BYTE f = Get8(c.r);
             s->fontAttributes[s->fontCount++] =
                 WORD((f & 1 ? 1 : 0) | (f & 2 ? 2 : 0) | (f & 4 ? 4 : 0) | (f & 0x20 ? 8 : 0));
         }
         return Next::Skip;
     }},
    {kRecUserFormat,
     [](OpenScan& c) {
         State* s = c.s;
         if (s->userFormatCount < kMaxUserFormats && c.len >= 2) {
             WORD number = Get16(c.r);
             WORD n = WORD(c.len - 2 < 128 ? c.len - 2 : 128);
             for (WORD i = 0; i < n; ++i) s->text[i] = char(Get8(c.r));
             UserFormat& u = s->userFormats[s->userFormatCount++];
             u.number = number;
             u.format = ParseUserFormat(s->text, n);
         }
         return Next::Skip;
     }},
    {kRecGraphName,
     [](OpenScan& c) {
         static const char kActive[15] = "<Active Graph>";
         bool active = c.len == 15;
         for (WORD i = 0; i < c.len && active; ++i) active = Get8(c.r) == BYTE(kActive[i]);
         if (!active && !AddGraph(c.s, c.at)) return OpenFails(c, VWERR_NOMEMORY);
         return Next::Skip;
     }},
    {kRecGraphEnd,
     [](OpenScan& c) {
         Seek(c.r, c.at + 4);
         ScanGroup799(c.s, c.r);
         return Next::Stay;
     }},
    {kRecFixedLength,
     [](OpenScan& c) {
         c.end = c.at + 4 + kFixedLength;
         return Next::Skip;
     }},
};

Next OpenOther(OpenScan& c) { return EndsSheets(c.type) ? OpenFails(c, VWERR_NODATA) : Next::Skip; }

}  // namespace

// ---- Styles ------------------------------------------------------------------------------

namespace {

StyleRecord ReadStyle(State* s, FIREADER r, WORD style) {
    DWORD back = Tell(r);
    DWORD size = s->styleStride >= 9 ? s->styleStride : s->formatId == 1429 ? 16 : 12;
    Seek(r, s->styleBase + DWORD(style - 1) * size);
    WORD type = Get16(r);
    Get16(r);
    StyleRecord rec;
    rec.present = type == kRecStyle;
    rec.format = Get8(r);
    rec.alignment = Get8(r);
    Get16(r);
    rec.font = Get8(r);
    Seek(r, back);
    return rec;
}

}  // namespace

void ApplyStyle(State* s, FIREADER r, WORD style, CellStyle* cell) {
    style &= 0x0FFF;
    if (style == 0 || s->styleBase == kNone) return;
    if (!s->styles) s->styles = new (std::nothrow) StyleCache;
    StyleRecord rec;
    if (s->styles && s->styles->read[style]) {
        rec = s->styles->record[style];
    } else {
        rec = ReadStyle(s, r, style);
        if (s->styles) {
            s->styles->read[style] = true;
            s->styles->record[style] = rec;
        }
    }
    if (!rec.present) return;
    ApplyFormatByte(rec.format, s->userFormats, s->userFormatCount, &cell->format);
    switch (rec.alignment & 7) {
        case 1: cell->alignment = 0; break;
        case 2: case 6: cell->alignment = 2; break;
        case 3: cell->alignment = 1; break;
        default: break;
    }
    if (rec.font >= 1 && rec.font <= kMaxFonts)
        cell->attributes = rec.font <= s->fontCount ? s->fontAttributes[rec.font - 1] : 0;
}

namespace {

// Bytes at..at+n of the file (0xFF past its end) through the window of column `col`; null
// only when memory runs out.
const BYTE* Fetch(State* s, FIREADER r, int col, DWORD at, DWORD n) {
    if (!s->windows) s->windows = new (std::nothrow) ColumnWindows;
    ColumnWindows* w = s->windows;
    if (!w) return nullptr;
    auto read = [&](BYTE* out, DWORD count) {
        Seek(r, at);
        DWORD inFile = at < s->fileSize ? std::min(count, s->fileSize - at) : 0;
        for (DWORD i = 0; i < inFile; ++i) out[i] = Get8(r);
        std::memset(out + inFile, 0xFF, count - inFile);
    };
    if (n > kWindow) {
        try {
            w->spill.resize(n);
        } catch (...) {
            return nullptr;
        }
        read(w->spill.data(), n);
        return w->spill.data();
    }
    ColumnWindows::Window*& win = w->column[col & 0xFF];
    if (!win) win = new (std::nothrow) ColumnWindows::Window;
    if (!win) return nullptr;
    if (!win->filled || at < win->start || at + n > win->start + kWindow) {
        read(win->data, kWindow);
        win->start = at;
        win->filled = true;
    }
    return win->data + (at - win->start);
}

// ---- Cells -------------------------------------------------------------------------------

void EmitData(State* s, VWBLOCK block, WORD valueType, const CellStyle& c, const BYTE value[8]) {
    BYTE* d = s->dataCell;
    std::memset(d, 0, sizeof s->dataCell);
    Put16(d + 0, 26);
    Put16(d + 2, valueType);
    Put16(d + 4, c.format.kind);
    Put32(d + 6, c.format.flags);
    Put16(d + 10, c.format.detail);
    Put16(d + 12, c.alignment);
    Put16(d + 14, c.attributes);
    if (value) std::memcpy(d + 16, value, 8);
    VWOut<SORTN_PUTDATACELL>(block, static_cast<const BYTE*>(d));
}

void EmitEmpty(State* s, VWBLOCK block) {
    CellStyle c{};
    EmitData(s, block, 9, c, nullptr);
}

void EmitInteger(State* s, FIREADER r, VWBLOCK block, SHORT v, WORD style) {
    CellStyle c{{}, 1, 0};
    ApplyStyle(s, r, style, &c);
    BYTE value[8] = {};
    Put32(value, DWORD(LONG(v)));
    EmitData(s, block, 0, c, value);
}

// A float as a data cell (types 14 and 16): a time shows only its fraction.
void BuildFloat(State* s, FIREADER r, WORD style, BYTE raw[8], CellStyle* c) {
    *c = CellStyle{{}, 1, 0};
    ApplyStyle(s, r, style, c);
    if (c->format.kind == kKindTime && !SpecialCoded(raw)) {
        double v;
        std::memcpy(&v, raw, 8);
        if (v > 0.99999) {
            v -= std::trunc(v);
            std::memcpy(raw, &v, 8);
        }
    }
}

// A label: `body` holds its prefix, text and NUL; `length` is the record's.
void EmitLabel(State* s, FIREADER r, VWBLOCK block, const BYTE* body, WORD length, WORD style) {
    BYTE prefix = body[0];
    WORD alignment = 0;
    if (prefix == '^') alignment = 2;
    else if (prefix == '"') alignment = 1;
    else if (prefix == 0 && style == 0) style = 1;
    CellStyle c{{}, alignment, 0};
    if (style) ApplyStyle(s, r, style, &c);
    Put16(s->textAttributes + 0, 6);
    Put16(s->textAttributes + 2, c.alignment);
    Put16(s->textAttributes + 4, c.attributes);
    const BYTE* text = body + 1;
    LONG room = LONG(length) - 7;
    bool first = true;
    for (;;) {
        WORD n = 0;
        bool atNul = false;
        while (n < 128 && room > 0) {
            BYTE b = *text++;
            --room;
            if (b == 0 || (!first && b == 0xFF)) {
                atNul = true;
                break;
            }
            s->text[n++] = char(b);
        }
        bool more = !atNul && room > 0;
        if (first) VWOut<SORTN_PUTTEXTCELL>(block, static_cast<const BYTE*>(s->textAttributes), n,
                                            static_cast<const char*>(s->text), WORD(more));
        else VWOut<SORTN_PUTMORETEXT>(block, n, static_cast<const char*>(s->text), WORD(more));
        first = false;
        if (!more) break;
    }
}

// Emits the cell record of `type` and `length` at `at`, a cell of column `col`.
void EmitCell(State* s, FIREADER r, VWBLOCK block, int col, DWORD at, WORD type, WORD length) {
    const BYTE* rec = Fetch(s, r, col, at, 4u + length);
    if (!rec || length < 6) return EmitEmpty(s, block);
    const BYTE* body = rec + 4;
    WORD style = WORD(le::get16(body + 4) >> 3 & 0x0FFF);
    BYTE raw[8];
    switch (type) {
        case kRecInteger:
            if (length < 8) return EmitEmpty(s, block);
            return EmitInteger(s, r, block, le::gets16(body + 6), style);
        case kRecFloat: case kRecFormula: {
            if (length < 14) return EmitEmpty(s, block);
            std::memcpy(raw, body + 6, 8);
            CellStyle c;
            BuildFloat(s, r, style, raw, &c);
            if (type == kRecFloat || !SpecialCoded(raw)) return EmitData(s, block, 4, c, raw);
            // a special-coded formula value: its text result follows, or it is an integer
            DWORD next = at + 4 + length;
            const BYTE* h = Fetch(s, r, col, next, 4);
            if (h && le::get16(h) == kRecFormulaText) {
                WORD len = le::get16(h + 2);
                const BYTE* result = len >= 7 ? Fetch(s, r, col, next, 4u + len) : nullptr;
                if (!result) return EmitEmpty(s, block);
                return EmitLabel(s, r, block, result + 4 + 6, len, 0);
            }
            return EmitInteger(s, r, block, le::gets16(raw), style);
        }
        case kRecLabel:
            if (length < 7) return EmitEmpty(s, block);
            return EmitLabel(s, r, block, body + 6, length, style);
        default:
            return EmitEmpty(s, block);
    }
}

// ---- Sheets ------------------------------------------------------------------------------

// Column index of the current sheet: first cell record of each column, and the sheet's end.
void BuildIndex(State* s, FIREADER r) {
    for (int c = 0; c <= s->save.highestColumn && c < 256; ++c) {
        s->columnFirst[c] = 0;
        s->cache[c] = CacheEntry{};
    }
    if (!s->marks) s->marks = new (std::nothrow) ColumnMarks;
    if (s->marks) s->marks->clear();
    struct Run {
        bool active = false;
        int column = -1;
        int highest = -1;
        DWORD count = 0;
    } run;
    Seek(r, s->save.firstCell);
    DWORD at = s->save.firstCell;
    for (;;) {
        at = Tell(r);
        if (at >= s->fileSize) break;
        WORD type = Get16(r);
        WORD len = Get16(r);
        if (type == kRecSheetEnd || type == kRecPastEnd) break;
        BYTE col = Get8(r);
        Get8(r);
        WORD row = Get16(r);
        if (IsCell(type) && col > s->save.highestColumn) break;
        if (run.active && col == run.column) {
            if (row > run.highest) {
                if (run.count % 32 == 0 && s->marks) s->marks->column[col].push_back({row, at});
                run.highest = row;
            }
            ++run.count;
            if (len <= 4) run.active = false;  // the search stops at such a record
        } else {
            run.active = false;
            if (IsCell(type) && s->columnFirst[col] == 0) {
                s->columnFirst[col] = at;
                run = Run{len > 4, col, row, 1};
            }
        }
        Seek(r, at + 4 + len);
    }
    s->save.sheetEnd = at;
    s->indexSheet = s->save.sheet;
    s->indexFirst = s->save.firstCell;
}

// Context of the scan of a sheet's header records, up to its column index.
struct SheetScan {
    State* s;
    FIREADER r;
    DWORD at = 0;
    WORD len = 0;
    DWORD end = 0;
    LONG defaultWidth = 9;
    DWORD widthRecord = 0;  // the first column width record
    char name[20] = "A";
    SHORT result = 0;
};

const RecordHandler<SheetScan> kSheetRecords[] = {
    {kRecPastEnd,
     [](SheetScan& c) {
         c.result = -1;
         return Next::Stop;
     }},
    {kRecColumnIndex,
     [](SheetScan& c) {
         SaveData& v = c.s->save;
         DWORD rows = v.rowCount;
         // only whole entries inside both the record and the file
         DWORD inFile = c.s->fileSize > c.at + 4 ? c.s->fileSize - (c.at + 4) : 0;
         DWORD entries = (c.len < inFile ? c.len : inFile) / 6;
         for (DWORD e = 0; e < entries; ++e) {
             WORD col = Get16(c.r);
             Get16(c.r);
             WORD last = Get16(c.r);
             if (col > 255) continue;  // no such column
             if (col > v.highestColumn) v.highestColumn = col;
             if (DWORD(last) + 1 > rows) rows = DWORD(last) + 1;
         }
         v.rowCount = WORD(rows > 0xFFFF ? 0xFFFF : rows);
         Seek(c.r, c.end);
         return Next::Stop;
     }},
    {kRecSheetBegin,
     [](SheetScan& c) {
         c.s->save.sheet = Get8(c.r);
         LetterName(c.s->save.sheet, c.name);
         return Next::Skip;
     }},
    {kRecSheetName,
     [](SheetScan& c) {
         if (c.len) GetText(c.r, c.len, 19, c.name);
         return Next::Skip;
     }},
    {kRecDefaultWidth,
     [](SheetScan& c) {
         if (c.len >= 2) c.defaultWidth = (SHORT(Get16(c.r)) + 72) / 144;
         return Next::Skip;
     }},
    {kRecColumnWidth,
     [](SheetScan& c) {
         if (!c.widthRecord) c.widthRecord = c.at;
         return Next::Skip;
     }},
    {kRecLongBlock,
     [](SheetScan& c) {
         Seek(c.r, c.end);
         WORD w = Get16(c.r);
         // the record that must follow may lie further on, in 64K steps
         while (w != kRecLongBlockEnd && Tell(c.r) < c.s->fileSize) {
             Skip(c.r, 65534);
             w = Get16(c.r);
         }
         Skip(c.r, -2);
         return Next::Stay;
     }},
};

SHORT SheetStart(State* s, FIREADER r, VWBLOCK block) {
    VWOut<SORTN_PUTSECTIONTYPE>(block, SOSECTION_SPREADSHEET);
    SaveData& v = s->save;
    v.row = v.column = v.highestColumn = v.rowCount = 0;
    // a sheet whose header runs into the end of the file has no cells: reading it ends the file
    v.sheetEnd = s->fileSize;
    SheetScan c{s, r};
    for (;;) {
        c.at = Tell(r);
        if (c.at >= s->fileSize) return -1;
        WORD type = Get16(r);
        c.len = Get16(r);
        c.end = c.at + 4 + c.len;
        if (!Dispatch(kSheetRecords, type, c)) break;
    }
    if (c.result) return c.result;
    LONG defaultWidth = c.defaultWidth;
    DWORD widthRecord = c.widthRecord;
    const char* name = c.name;
    DWORD afterIndex = Tell(r);
    VWOut<SORTN_PUTSECTIONNAME>(block, static_cast<const char*>(name));
    VWOut<SORTN_STARTCELLINFO>(block);

    // first cell record of the sheet
    v.firstCell = afterIndex;
    for (;;) {
        DWORD at = Tell(r);
        if (at >= s->fileSize) break;
        WORD type = Get16(r);
        WORD len = Get16(r);
        if (IsCell(type)) {
            v.firstCell = at;
            break;
        }
        if (type == kRecEndOfFile || type == kRecSheetEnd || type == kRecSheetBegin || type == kRecPastEnd) break;
        Seek(r, at + 4 + len);
    }
    s->sheetFirst[v.sheet] = v.firstCell;

    // columns and their widths
    bool pending = widthRecord != 0;
    WORD pendingColumn = 0;
    if (pending) {
        Seek(r, widthRecord + 4);
        pendingColumn = Get16(r);
        Seek(r, widthRecord);
    }
    for (int c = 0; c <= v.highestColumn; ++c) {
        LONG width = defaultWidth;
        if (pending && c == pendingColumn) {
            DWORD at = Tell(r);
            Get16(r);
            WORD len = Get16(r);
            Get16(r);
            width = ((Get16(r) & 0x3FFF) + 72) / 144;
            Seek(r, at + 4 + len);
            WORD type = Get16(r);
            Get16(r);
            WORD col = Get16(r);
            if (type == kRecColumnWidth) {
                pendingColumn = col;
                Skip(r, -6);
            } else {
                pending = false;
            }
        }
        BYTE info[46] = {};
        Put16(info, 46);
        Put32(info + 2, DWORD(width));
        LetterName(c, reinterpret_cast<char*>(info + 6));
        VWOut<SORTN_PUTCOLUMNINFO>(block, static_cast<const BYTE*>(info));
        s->columnFirst[c] = 0;
        s->cache[c] = CacheEntry{};
    }
    VWOut<SORTN_ENDCELLINFO>(block);
    BuildIndex(s, r);
    Seek(r, v.firstCell);
    VWOut<SORTN_SETDATEBASE>(block, DWORD(0x24D9AB), WORD(0));
    return 0;
}

// Moves on from the sheet's end to what follows it.
void SheetEnd(State* s, FIREADER r, VWBLOCK block) {
    Seek(r, s->save.sheetEnd);
    for (;;) {
        DWORD at = Tell(r);
        WORD type = at >= s->fileSize ? WORD(kRecPastEnd) : Get16(r);
        WORD len = Get16(r);
        if (type == kRecSheetBegin) {
            Seek(r, at);
            s->pendingType = SOSECTION_SPREADSHEET;
            VWOut<SORTN_PUTBREAK>(block, SOBREAK_SECTION, DWORD(0));
            return;
        }
        if (EndsSheets(type)) {
            if (s->save.graphCount > s->save.nextGraph) {
                s->pendingType = SOSECTION_VECTOR;
                VWOut<SORTN_PUTBREAK>(block, SOBREAK_SECTION, DWORD(0));
            } else {
                VWOut<SORTN_PUTBREAK>(block, SOBREAK_EOF, DWORD(0));
            }
            return;
        }
        Seek(r, at + 4 + len);
    }
}

// Finds the record of (column, row) in the current column; answers its header position or 0.
DWORD Locate(State* s, FIREADER r, WORD col, WORD row) {
    CacheEntry& c = s->cache[col];
    bool cached = c.position && c.row <= row;
    DWORD at = cached ? c.position : s->columnFirst[col];
    if (const ColumnMarks::Mark* m = s->marks ? s->marks->before(col, row) : nullptr)
        if (!cached || m->position > c.position) at = m->position;
    for (;;) {
        if (at >= s->fileSize) return 0;
        const BYTE* h = Fetch(s, r, col, at, 8);
        if (!h) return 0;
        WORD len = le::get16(h + 2);
        BYTE rc = h[4];
        WORD rr = le::get16(h + 6);
        if (rc == col && rr < row && len > 4) {
            at += 4 + len;
            continue;
        }
        if (rc == col && rr == row) {
            c.position = at + 4 + len;
            c.row = WORD(row + 1);
            return at;
        }
        return 0;
    }
}

void SheetRead(State* s, FIREADER r, VWBLOCK block) {
    SaveData& v = s->save;
    if (v.row >= v.rowCount) return SheetEnd(s, r, block);
    WORD want[2] = {0, 255};
    VWOut<SORTN_GETINFO>(block, WORD(1), static_cast<void*>(want));
    WORD first = want[0] > 255 ? 255 : want[0];
    WORD last = want[1] > 255 ? 255 : want[1];
    s->wantFirst = first;
    s->wantLast = last;
    s->lastRead = last < v.highestColumn ? last : v.highestColumn;
    if (first > last) {
        VWOut<SORTN_PUTBREAK>(block, SOBREAK_EOF, DWORD(0));
        return;
    }
    if (v.column < first) v.column = first;
    for (;;) {
        DWORD at = v.column < 256 && s->columnFirst[v.column] ? Locate(s, r, v.column, v.row) : 0;
        const BYTE* h = at ? Fetch(s, r, v.column, at, 4) : nullptr;
        if (h) {
            WORD type = le::get16(h);
            WORD len = le::get16(h + 2);
            if (HasValue(type)) EmitCell(s, r, block, v.column, at, type, len);
            else EmitEmpty(s, block);
        } else {
            EmitEmpty(s, block);
        }
        bool done = false;
        if (++v.column > s->lastRead) {
            v.column = first;
            if (++v.row >= v.rowCount) done = true;
        }
        if (VWOut<SORTN_PUTBREAK>(block, SOBREAK_CELL, DWORD(0))) return;
        if (done) return SheetEnd(s, r, block);
    }
}

// ---- Reader routines ---------------------------------------------------------------------

extern "C" {

SHORT Open(FIREADER r, WORD formatId, LPCSTR, VWOPENINFO* info, VWBLOCK block) {
    State* s = StateOf(block);
    info->fileKind = 121;
    info->charSet = SOCHARSET_ANSI;
    std::strcpy(info->formatName, kFormats[0].name);
    std::memset(static_cast<void*>(s), 0, sizeof(State));
    s->formatId = formatId;
    s->reader = r;
    s->section.sectionType = SOSECTION_SPREADSHEET;
    s->styleBase = kNone;
    s->indexSheet = kNoSheet;
    FIRDSEEK(r, 0, 2);
    s->fileSize = Tell(r);
    Seek(r, 0);
    Get16(r);
    Get16(r);
    WORD version = Get16(r);
    if (formatId == 1429 && version != 0x1002) return VWERR_BADFILE;
    for (;;) {
        OpenScan c{s, r};
        c.at = Tell(r);
        c.type = c.at >= s->fileSize ? WORD(kRecPastEnd) : Get16(r);
        c.len = Get16(r);
        c.end = c.at + 4 + c.len;
        if (!Dispatch(kOpenRecords, c.type, c, OpenOther)) return c.result;
    }
}

SHORT Section(FIREADER r, VWBLOCK block) {
    State* s = StateOf(block);
    FloatGuard guard;
    s->reader = r;
    if (s->pendingType) s->section.sectionType = s->pendingType;
    s->pendingType = 0;
    if (s->section.sectionType == SOSECTION_VECTOR) {
        GraphSectionStart(s, r, block);
        return 0;
    }
    return SheetStart(s, r, block);
}

SHORT Read(FIREADER r, VWBLOCK block) {
    State* s = StateOf(block);
    FloatGuard guard;
    s->reader = r;
    if (s->section.sectionType == SOSECTION_VECTOR) GraphRead(s, r, block);
    else SheetRead(s, r, block);
    return 0;
}

SHORT SeekTo(FIREADER r, VWBLOCK block) {
    State* s = StateOf(block);
    s->reader = r;
    if (s->section.sectionType == SOSECTION_SPREADSHEET &&
        (s->save.sheet != s->indexSheet || s->save.firstCell != s->indexFirst))
        BuildIndex(s, r);
    Seek(r, s->save.position);
    return 0;
}

void Close(FIREADER, VWBLOCK block) { FreeAll(StateOf(block)); }

}  // extern "C"

}  // namespace

}  // namespace qpw

const VWREADER g_vwReader = {
    qpw::kSaveSize, qpw::kStateSize, qpw::kSectionSize, qpw::kSaveSize, 0, 63, "Mar  9 1995", "11:15:05",
    qpw::kFormats, 2, qpw::Open, qpw::Section, qpw::Read, nullptr, qpw::SeekTo, qpw::Close, nullptr,
};

VW_FILTER_MODULE("KQVSQPW2");
