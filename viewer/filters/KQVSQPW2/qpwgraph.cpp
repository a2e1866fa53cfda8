// KQVSQPW2 graph sections: the graph group and its description, the data of the series,
// and the drawing as vector records.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bytes/le.h"
#include "qpw.h"

namespace qpw {

// Block of cells with both corners included. It counts as empty until `set` is true or when its
// corners are reversed; `cells` then gives 0.
struct Range {
    bool set = false;
    BYTE firstCol = 0, sheet = 0, lastCol = 0;
    WORD firstRow = 0, lastRow = 0;
    DWORD cells() const {
        if (!set || lastCol < firstCol || lastRow < firstRow) return 0;
        return DWORD(lastCol - firstCol + 1) * DWORD(lastRow - firstRow + 1);
    }
    bool holds(int c, int r) const {
        return set && c >= firstCol && c <= lastCol && r >= firstRow && r <= lastRow;
    }
    // Runs down each column before the next one. For columns 1 to 2 and rows 1 to 3, the cell in
    // column 2, row 1 is number 3. Valid only when `holds` is true.
    DWORD number(int c, int r) const {
        return DWORD(c - firstCol) * DWORD(lastRow - firstRow + 1) + DWORD(r - firstRow);
    }
};

// One data series. Range::number gives the index into `value` and `has`, which hold at most 64
// points.
struct Series {
    Range range;
    DWORD fill = 0;
    WORD pattern = 154, marker = 0;
    bool dataLabel = false;
    char legend[16] = {};
    // `total` sums absolute values, for the pies. The extremes start at 0, so the maximum is never
    // negative and the minimum never positive.
    double total = 0, maximum = 0, minimum = 0;
    double value[64] = {};
    // Tells a cell holding 0 from a missing one; both have value 0.
    bool has[64] = {};
};

// All that is known of one graph. It is kept in State and reused: LoadGraph fills it and the
// drawers read it.
struct Graph {
    // 0xFFFF until LoadGraph sets it; GraphRead compares it to see whether the right graph is
    // held.
    WORD index = 0xFFFF;
    char name[32] = {};
    WORD type = 0, typeOverride = 0;
    WORD count = 0, points = 1, current = 0;
    Series series[16];
    Range xRange, legendRange;
    // Box around the series ranges. It starts inside out, so that ranges can only widen it.
    int firstRow = 32000, firstCol = 255, lastRow = 0, lastCol = 0;
    char xLabels[64][16] = {};
    char legendLabels[16][16] = {};
    BYTE desc[kDescriptionSize] = {};
    size_t longestLegend = 0;
    Scale scale;
    LONG left = 100, top = 100, right = 2400, bottom = 1400;
    // Bounds of the whole picture for the vector header. Widen only enlarges them.
    LONG bl = -500, bt = -500, br = 3000, bb = 2000;
    bool legendShown = false;
    LONG ll = 0, lt = 0, lr = 0, lb = 0;
    LONG legendH = 40;
    LONG titleH = 0, subtitleH = 0, xTitleH = 0, yTitleH = 0;
    char title[40] = {}, subtitle[40] = {}, xTitle[40] = {}, yTitle[40] = {};
    LONG markerSize = 50;
    bool byPercent = true;
};

void GraphFree(State* s) {
    delete s->graph;
    s->graph = nullptr;
}

namespace {

WORD D16(const Graph& g, size_t at) { return le::get16(g.desc + at); }
SHORT S16(const Graph& g, size_t at) { return le::gets16(g.desc + at); }
DWORD D32(const Graph& g, size_t at) { return le::get32(g.desc + at); }
double DDbl(const Graph& g, size_t at) {
    double d;
    std::memcpy(&d, g.desc + at, 8);
    return d;
}
// Takes at most 39 bytes, so the end mark fits even when the field has none.
void DText(const Graph& g, size_t at, char out[40]) {
    size_t n = strnlen(reinterpret_cast<const char*>(g.desc + at), 39);
    std::memcpy(out, g.desc + at, n);
    out[n] = 0;
}

bool ReadRange(FIREADER r, WORD len, Range* out) {
    // The fields read below take exactly 10 bytes. A shorter record leaves both the reader and
    // `out` untouched.
    if (len < 10) return false;
    Get16(r);
    out->firstCol = Get8(r);
    out->sheet = Get8(r);
    out->firstRow = Get16(r);
    out->lastCol = Get8(r);
    // The byte after the last column is passed over, so the range has just the sheet of its first
    // corner.
    Get8(r);
    out->lastRow = Get16(r);
    out->set = true;
    return true;
}

// Must list the same types as the Stacked rows in Classify, because Gather uses it to size the
// axis for the piles.
bool IsStacked(WORD t) { return t == 6 || t == 13 || t == 24 || t == 25 || (t >= 50 && t <= 58); }

// One value of the sheet walk: numeric, label or nothing.
struct CellValue {
    int kind = 0;  // 0 none, 1 number, 2 text
    bool formula = false;  // a formula's own value (not a text result or a special integer)
    int col = 0, row = 0;
    double number = 0;
    WORD style = 0;
    char text[16] = {};
};

// Reads the cell record at the reader (header included) and moves past it and its text
// result. Answers false at the end of the sheet's cells.
bool NextCell(State* s, FIREADER r, CellValue* v, bool stopAtNonCell) {
    // Loops only to pass over records that are not cells. A cell of another type or too short for
    // its value is still returned, with kind 0.
    for (;;) {
        DWORD at = Tell(r);
        if (at >= s->fileSize) return false;
        WORD type = Get16(r);
        WORD len = Get16(r);
        DWORD end = at + 4 + len;
        if (!IsCell(type)) {
            if (stopAtNonCell || type == kRecSheetEnd || type == kRecSheetBegin || type == kRecPastEnd) return false;
            Seek(r, end);
            continue;
        }
        *v = CellValue{};
        v->col = Get8(r);
        Get8(r);
        v->row = Get16(r);
        // The style number is in bits 3 to 14, so 0x0028 means style 5.
        v->style = WORD(Get16(r) >> 3 & 0x0FFF);
        auto label = [&](WORD length) {
            Get8(r);  // prefix
            int n = 0;
            // 7 is the six bytes of cell position and style plus the prefix byte. The text stops
            // at its NUL, at the record's end or after 15 characters.
            LONG room = LONG(length) - 7;
            while (n < 15 && room-- > 0) {
                BYTE b = Get8(r);
                if (!b) break;
                v->text[n++] = char(b);
            }
            v->kind = 2;
        };
        BYTE raw[8];
        if (type == kRecInteger && len >= 8) {
            v->number = SHORT(Get16(r));
            v->kind = 1;
        } else if (type == kRecFloat && len >= 14) {
            v->number = GetDouble(r, raw);
            v->kind = 1;
        } else if (type == kRecLabel && len >= 7) {
            label(len);
        } else if (type == kRecFormula && len >= 14) {
            v->number = GetDouble(r, raw);
            v->kind = 1;
            v->formula = !SpecialCoded(raw);
            // A special value is a coded result and not a plain double. Either the next record
            // holds its text, or the first two bytes hold an integer.
            if (SpecialCoded(raw)) {
                Seek(r, end);
                DWORD next = Tell(r);
                WORD t2 = Get16(r);
                WORD l2 = Get16(r);
                if (t2 == kRecFormulaText) {
                    v->kind = 0;
                    if (l2 >= 7) {
                        Skip(r, 6);
                        label(l2);
                    }
                    // Takes the text record in with its formula, so the next call does not meet
                    // it.
                    end = next + 4 + l2;
                } else {
                    v->number = le::gets16(raw);
                }
            }
        }
        // Realigns on the record's end however much was read above.
        Seek(r, end);
        return true;
    }
}

// Label text of a number by its style's format kind.
void NumberLabel(State* s, FIREADER r, const CellValue& v, char out[16]) {
    CellStyle c{{}, 1, 0};
    ApplyStyle(s, r, v.style, &c);
    // The label shows whole numbers only. Values beyond 2e9 and NaN are set to 0 before the cast,
    // which is undefined for numbers that do not fit.
    double t = std::trunc(v.number);
    long long n = (t > 2e9 || t < -2e9 || t != t) ? 0 : (long long)t;
    out[0] = 0;
    if (c.format.kind == kKindCurrency) std::snprintf(out, 16, "$%lld", n);
    else if (c.format.kind == kKindPercent) std::snprintf(out, 16, "%lld%%", n * 100);
    else if (c.format.kind == kKindDate) {
        char d[9];
        DateText(LONG(n), d);
        std::snprintf(out, 16, "%s", d);
    } else std::snprintf(out, 16, "%lld", n);
}

void ReadLabels(State* s, FIREADER r, const Range& range, char (*table)[16], DWORD entries) {
    DWORD first = s->sheetFirst[range.sheet];
    if (!first) return;
    // The caller is in the middle of a graph's records, so the reader has to be put back
    // afterwards.
    DWORD back = Tell(r);
    Seek(r, first);
    CellValue v;
    for (DWORD guard = 0; guard < 0x1000000 && NextCell(s, r, &v, true); ++guard) {
        if (!range.holds(v.col, v.row)) continue;
        DWORD k = range.number(v.col, v.row);
        // Cells beyond the table all go to its last row, where the last one read stays. `entries`
        // must not be 0.
        if (k >= entries) k = entries - 1;
        if (v.kind == 2) std::memcpy(table[k], v.text, 16);
        else if (v.kind == 1 && !v.formula) NumberLabel(s, r, v, table[k]);
        else table[k][0] = 0;  // a formula's own value gives no label
    }
    Seek(r, back);
}

void Recount(Graph& g) {
    DWORD most = 1;
    for (WORD i = 0; i < 16; ++i) {
        Range& rg = g.series[i].range;
        // Shortens an oversized range to 16 / cols + 1 rows: one column keeps 17 cells, two keep
        // 18. Above 16 columns a single row remains, which can still exceed 64 cells, hence the
        // cap at the end.
        if (rg.cells() > 64) {
            int cols = rg.lastCol - rg.firstCol + 1;
            rg.lastRow = WORD(rg.firstRow + 16 / cols);
        }
        if (rg.cells() > most) most = rg.cells();
    }
    g.points = WORD(most > 64 ? 64 : most);
}

void DecodeDescription(State* s, FIREADER r, Graph& g) {
    WORD type = Get16(r);
    WORD len = Get16(r);
    if (type != kRecDescriptionData) {
        // The record belongs to the scan: step back over its 4-byte header. The description then
        // stays as it was.
        Skip(r, -4);
        return;
    }
    std::vector<BYTE> body(len);
    for (WORD i = 0; i < len; ++i) body[i] = Get8(r);
    (void)s;
    // Zeroed first, so where the packed data ends early the default shows through after the XOR.
    std::vector<BYTE> out(kDescriptionSize, 0), def(kDescriptionSize);
    LzwDecode(body.data(), body.size(), out.data(), out.size());
    BuildDefaultDescription(def.data());
    for (size_t i = 0; i < kDescriptionSize - 1; ++i) out[i] ^= def[i];
    std::memcpy(g.desc, out.data(), kDescriptionSize);
}

// Context of the scan of a graph's group of records.
struct GroupScan {
    State* s;
    FIREADER r;
    Graph& g;
    DWORD at = 0;
    WORD len = 0;
    DWORD end = 0;
};

Next EndGroup(GroupScan&) { return Next::Stop; }

const RecordHandler<GroupScan> kGroupRecords[] = {
    {kRecGraphEnd, EndGroup},
    {kRecPastEnd, EndGroup},
    {kRecGraphName,
     [](GroupScan& c) {
         GetText(c.r, c.len, 31, c.g.name);
         return Next::Skip;
     }},
    {kRecGraphXRange,
     [](GroupScan& c) {
         Graph& g = c.g;
         if (ReadRange(c.r, c.len, &g.xRange)) ReadLabels(c.s, c.r, g.xRange, g.xLabels, 64);
         return Next::Skip;
     }},
    {kRecGraphLegendRange,
     [](GroupScan& c) {
         Graph& g = c.g;
         if (ReadRange(c.r, c.len, &g.legendRange)) ReadLabels(c.s, c.r, g.legendRange, g.legendLabels, 16);
         return Next::Skip;
     }},
    {kRecGraphSeriesCount,
     [](GroupScan& c) {
         if (c.len >= 2) {
             WORD n = Get16(c.r);
             c.g.count = n > 16 ? 16 : n;
         }
         return Next::Skip;
     }},
    {kRecGraphNextSeries,
     [](GroupScan& c) {
         // Later records apply to the next series. Past the sixteenth they keep going to the last
         // slot.
         if (c.g.current < 15) ++c.g.current;
         return Next::Skip;
     }},
    {kRecGraphSeriesRange,
     [](GroupScan& c) {
         Graph& g = c.g;
         Range rg;
         if (!ReadRange(c.r, c.len, &rg)) return Next::Skip;
         // Stored only when it was read whole. Recount may shorten the range, so the box below is
         // taken from the stored one and not from `rg`.
         g.series[g.current].range = rg;
         Recount(g);
         const Range& r = g.series[g.current].range;
         if (r.firstRow < g.firstRow) g.firstRow = r.firstRow;
         if (r.firstCol < g.firstCol) g.firstCol = r.firstCol;
         if (r.lastRow > g.lastRow) g.lastRow = r.lastRow;
         if (r.lastCol > g.lastCol) g.lastCol = r.lastCol;
         return Next::Skip;
     }},
    {kRecGraphSeriesLegend,
     [](GroupScan& c) {
         Graph& g = c.g;
         WORD n = GetText(c.r, c.len, 15, g.series[g.current].legend);
         if (n > g.longestLegend) g.longestLegend = n;
         return Next::Skip;
     }},
    {kRecGraphObject,
     [](GroupScan& c) {
         BYTE rec[2048] = {};
         WORD n = c.len < sizeof rec ? c.len : WORD(sizeof rec);
         for (WORD i = 0; i < n; ++i) rec[i] = Get8(c.r);
         if (n >= 16 && le::get16(rec) == 0) {
             // The word at 14 overrides the graph type only if the word at 10 is kObjGraphType,
             // the one at 12 is at least 12 and the value is not 0.
             WORD st = le::get16(rec + 10), sl = le::get16(rec + 12);
             // read as the description's type word is, by its low 7 bits (0x008A is 10)
             WORD t = WORD(le::get16(rec + 14) & 0x7F);
             if (st == kObjGraphType && sl >= 12 && t) c.g.typeOverride = t;
         }
         return Next::Skip;
     }},
    {kRecGraphDescription,
     [](GroupScan& c) {
         // The packed description is in the record after this one. DecodeDescription moves the
         // reader itself, hence Stay and not Skip.
         Seek(c.r, c.end);
         DecodeDescription(c.s, c.r, c.g);
         return Next::Stay;
     }},
    {kRecFixedLength,
     [](GroupScan& c) {
         // This record's end comes from a constant, not from its length word.
         c.end = c.at + 4 + kFixedLength;
         return Next::Skip;
     }},
};

void ReadGroup(State* s, FIREADER r, Graph& g) {
    // The index must be below graphCount and the table present; LoadGraph checks both.
    Seek(r, s->graphTable[g.index]);
    GroupScan c{s, r, g};
    for (DWORD guard = 0; guard < 0x100000; ++guard) {
        c.at = Tell(r);
        if (c.at >= s->fileSize) break;
        WORD type = Get16(r);
        c.len = Get16(r);
        c.end = c.at + 4 + c.len;
        if (!Dispatch(kGroupRecords, type, c)) break;
    }
}

// Values of the series from their sheet; legend texts from the row above a range.
void Gather(State* s, FIREADER r, Graph& g) {
    // Only the sheet of the first series is read, so the other series take their cells from it
    // too.
    BYTE sheet = g.series[0].range.sheet;
    DWORD first = s->sheetFirst[sheet];
    // Starting from 0 keeps the zero line inside an automatic scale.
    double most = 0, least = 0;
    if (first) {
        Seek(r, first);
        CellValue v;
        for (DWORD guard = 0; guard < 0x1000000 && NextCell(s, r, &v, false); ++guard) {
            for (WORD i = 0; i < g.count; ++i) {
                Series& se = g.series[i];
                // A text just above the range names the series, if no record or legend range has
                // done so already. This comes before the number check, which drops texts.
                if (v.kind == 2 && !se.legend[0] && se.range.set && v.row + 1 == se.range.firstRow &&
                    v.col >= se.range.firstCol && v.col <= se.range.lastCol) {
                    std::memcpy(se.legend, v.text, 16);
                    if (std::strlen(se.legend) > g.longestLegend) g.longestLegend = std::strlen(se.legend);
                }
            }
            if (v.kind != 1 || !std::isfinite(v.number)) continue;
            // The extremes are taken over the whole box around the ranges, so a number between two
            // series also counts.
            if (v.col < g.firstCol || v.col > g.lastCol || v.row < g.firstRow || v.row > g.lastRow) continue;
            most = std::fmax(most, v.number);
            least = std::fmin(least, v.number);
            for (WORD i = 0; i < g.count; ++i) {
                Series& se = g.series[i];
                if (!se.range.holds(v.col, v.row)) continue;
                DWORD k = se.range.number(v.col, v.row);
                if (k >= 64) continue;
                se.value[k] = v.number;
                se.has[k] = true;
                se.total += std::fabs(v.number);
                se.maximum = std::fmax(se.maximum, v.number);
                se.minimum = std::fmin(se.minimum, v.number);
            }
        }
    }
    if (IsStacked(g.type)) {
        // Piles can grow as high as the sum of the series' maxima and as deep as the sum of their
        // minima, even if these occur at different points.
        most = least = 0;
        for (WORD i = 0; i < g.count; ++i) {
            most += g.series[i].maximum;
            least += g.series[i].minimum;
        }
    }
    // Fixed bounds apply when the word at 10 is set and the one at 12 is 0. The default
    // description has it the other way round, which means automatic.
    bool explicitScale = D16(g, 8 + 2) != 0 && D16(g, 8 + 4) == 0;
    g.scale = explicitScale ? ExplicitScale(DDbl(g, 8 + 6), DDbl(g, 8 + 14), DDbl(g, 8 + 22)) : AutoScale(most, least);
}

void Widen(Graph& g, LONG l, LONG t, LONG r, LONG b) {
    g.bl = std::min(g.bl, l);
    g.bt = std::min(g.bt, t);
    g.br = std::max(g.br, r);
    g.bb = std::max(g.bb, b);
}

// Everything a graph section needs, from the file; no output.
void LoadGraph(State* s, FIREADER r, WORD index) {
    // The Graph is allocated once. If that fails the pointer stays null, which both callers test.
    if (!s->graph) s->graph = new (std::nothrow) Graph;
    if (!s->graph) return;
    Graph& g = *s->graph;
    g = Graph{};
    g.index = index;
    // The index is already stored here, so an unknown graph is not loaded again and has no series
    // to draw.
    if (!s->graphTable || index >= s->save.graphCount) return;
    ReadGroup(s, r, g);
    // Legends come in order of rank: the series' own record, then the legend range, and last the
    // text above the data, which Gather adds.
    for (WORD i = 0; i < g.count; ++i)
        if (!g.series[i].legend[0] && g.legendLabels[i][0]) {
            std::memcpy(g.series[i].legend, g.legendLabels[i], 16);
            g.longestLegend = std::max(g.longestLegend, std::strlen(g.series[i].legend));
        }
    // Has to be set before Gather, which sizes the axis by type.
    g.type = g.typeOverride ? g.typeOverride : WORD(D16(g, 2) & 0x7F);
    for (WORD i = 0; i < 16; ++i) {
        Series& se = g.series[i];
        size_t c = 2519 + 20 * i;
        se.fill = D32(g, c + 2);
        WORD w = D16(g, c);
        se.pattern = w == 1 ? 154 : w;
        se.marker = D16(g, 2455 + 4 * i);
        se.dataLabel = g.desc[4567 + 6 * i] != 0;
    }
    g.byPercent = D16(g, 1016 + 16) != 0;
    DText(g, 1054 + 16, g.title);
    DText(g, 1196 + 16, g.subtitle);
    DText(g, 1338 + 16, g.xTitle);
    DText(g, 1622 + 16, g.yTitle);
    // Heights are five times the font size: the default 8 gives 40 units.
    g.titleH = 5 * S16(g, 1054 + 94);
    g.subtitleH = 5 * S16(g, 1196 + 94);
    g.xTitleH = 5 * S16(g, 1338 + 94);
    g.yTitleH = 5 * S16(g, 1622 + 94);
    if (D16(g, 2399)) g.markerSize = 5 * S16(g, 2401);
    // The plot gets its own rectangle only if the first word is set and the second is 0. An empty
    // or reversed one is ignored, so the default 100, 100, 2400, 1400 stays and the plot has a
    // positive size.
    if (D16(g, 1952) && !D16(g, 1954)) {
        SHORT l = S16(g, 1956), t = S16(g, 1958), rr = S16(g, 1960), b = S16(g, 1962);
        if (l < rr && t < b) g.left = l, g.top = t, g.right = rr, g.bottom = b;
    }
    Widen(g, g.left, g.top, g.right, g.bottom);
    g.legendH = 5 * S16(g, 1994 + 14);
    if (g.legendH <= 0) g.legendH = 40;  // a legend of height 0 is drawn at the default height
    LONG H = g.legendH;
    if (D16(g, 1994) && !D16(g, 1996)) {
        SHORT l = S16(g, 1998), t = S16(g, 2000), rr = S16(g, 2002), b = S16(g, 2004);
        if (l < rr && t < b) {
            g.legendShown = true;
            g.ll = l, g.lt = t, g.lr = rr, g.lb = b;
        }
    } else if (D16(g, 1996)) {
        g.legendShown = true;
        // The low bit puts the legend to the right of the plot, otherwise below it. With the
        // default description it runs from 1460 to 1600: 1400 + 3 * 40 / 2, then 7 * 40 / 2 more.
        if (D16(g, 1994 + 62) & 1) {
            g.ll = g.right + g.yTitleH;
            g.lr = g.ll + 3 * H;
            g.lt = g.top;
            g.lb = g.bottom;
        } else {
            g.ll = g.left;
            g.lr = g.right;
            g.lt = g.bottom + 3 * g.xTitleH / 2;
            g.lb = g.lt + 7 * H / 2;
        }
    }
    if (g.legendShown) Widen(g, g.ll, g.lt, g.lr, g.lb);
    // Last, since it needs the type, the description and the legends found so far.
    Gather(s, r, g);
}

// ---- Vector output ---------------------------------------------------------------------

struct Draw {
    VWBLOCK block;
    BYTE buf[1024];  // the largest record: an area of 128 points
    // Bytes collected for the next record. `attr` and `obj` send them and start again at 0.
    size_t n = 0;
    Draw& w(LONG v) {
        if (n + 2 > sizeof buf) return *this;
        Put16(buf + n, WORD(SHORT(std::clamp<LONG>(v, -32768, 32767))));
        n += 2;
        return *this;
    }
    Draw& d(DWORD v) {  // a colour or another dword: not clamped like a coordinate
        if (n + 4 > sizeof buf) return *this;
        Put32(buf + n, v);
        n += 4;
        return *this;
    }
    Draw& bytes(const void* p, size_t k) {
        k = std::min(k, sizeof buf - n);
        std::memcpy(buf + n, p, k);
        n += k;
        return *this;
    }
    void attr(WORD type) {
        VWOut<SORTN_VECTORATTR>(block, type, WORD(n), static_cast<const void*>(buf));
        n = 0;
    }
    void obj(WORD type) {
        VWOut<SORTN_VECTOROBJECT>(block, type, WORD(n), static_cast<const void*>(buf));
        n = 0;
    }
    void font(LONG height, LONG escapement) {
        // The words follow a Windows LOGFONT: height, width, escapement, orientation and weight,
        // then eight single bytes and the face name.
        w(height).w(0).w(escapement).w(escapement).w(400);
        const BYTE b[8] = {0, 0, 0, 0, 0, 0, 0, 16};
        bytes(b, 8);
        char face[32] = "Arial";
        bytes(face, 32);
        attr(256);
    }
    void pen(WORD style, WORD width, DWORD colour) {
        w(style).w(width).w(width).d(colour);
        attr(257);
    }
    void brush(WORD style, DWORD colour, WORD hatch) {
        w(style).d(colour).w(hatch);
        attr(258);
    }
    void background(WORD mode) {
        w(mode);
        attr(263);
    }
    void box(WORD type, LONG a, LONG b, LONG c, LONG e) {
        w(a).w(b).w(c).w(e);
        obj(type);
    }
    void line(LONG a, LONG b, LONG c, LONG e) { box(773, a, b, c, e); }
    void rect(LONG a, LONG b, LONG c, LONG e) { box(777, a, b, c, e); }
    void polygon(const LONG* xy, WORD points) {
        // Three records: one to open with the point count, one with the points, one to close. A
        // point takes 4 bytes, so 128 of them need 512.
        w(2).w(points);
        obj(775);
        for (WORD i = 0; i < points; ++i) w(xy[2 * i]).w(xy[2 * i + 1]);
        obj(787);
        obj(776);
    }
    void text(LONG x, LONG y, WORD align, const char* t) {
        // With its 8 bytes of header a text of 200 still fits the buffer.
        size_t len = std::min<size_t>(std::strlen(t), 200);
        w(x).w(y).w(align).w(LONG(len)).bytes(t, len);
        obj(786);
    }
};

void SeriesBrush(Draw& o, const Series& se) {
    if (se.pattern == 154) {
        o.brush(0, se.fill, 0);
    } else {
        o.background(1);
        o.brush(2, se.fill, WORD(se.pattern % 6));
    }
}

// A marker symbol in a square of side size/2 around (x, y).
void Marker(Draw& o, WORD code, LONG x, LONG y, LONG size) {
    // For size 50 the square is 25 wide and starts 12 left of x. The far sides are counted from
    // the near ones, so rounding does not change the width.
    LONG h = size / 2, q = size / 4;
    LONG l = x - q, t = y - q, rr = l + h, b = t + h;
    switch (code % 16) {
        case 0: case 1: o.rect(l, t, rr, b); break;
        case 2: case 3: {
            const LONG p[6] = {x, t, rr, b, l, b};
            o.polygon(p, 3);
            break;
        }
        case 6: case 7: {
            const LONG p[6] = {x, b, rr, t, l, t};
            o.polygon(p, 3);
            break;
        }
        case 8: case 9:
            o.line(x, t, x, b);
            o.line(l, y, rr, y);
            if (code % 16 == 9) o.rect(l, t, rr, b);
            break;
        case 10: case 11:
            o.line(l, t, rr, b);
            o.line(l, b, rr, t);
            if (code % 16 == 11) o.rect(l, t, rr, b);
            break;
        case 12: case 13: {
            const LONG p[8] = {x, t, rr, y, x, b, l, y};
            o.polygon(p, 4);
            break;
        }
        case 14: o.line(x, t, x, b); break;
        case 15: o.line(l, y, rr, y); break;
        default: o.box(771, l, t, rr, b); break;
    }
}

bool FilledMarker(WORD code) {
    code %= 16;
    return code == 0 || code == 2 || code == 4 || code == 6 || code == 13;
}

// A drawing coordinate or length from a double: NaN as 0, the rest kept in range.
LONG Coordinate(double v) {
    // NaN does not equal itself; clamp would pass it on to the cast.
    if (!(v == v)) return 0;
    return LONG(std::clamp(v, -30000.0, 30000.0));
}
// Scaled value of a double, as the axis integers are.
double Scaled(const Graph& g, double v) {
    // Brings a value into the units of the scale's integers, so it can be divided by the span.
    double x = v * std::pow(10.0, g.scale.exponent);
    return x == x ? x : 0;
}
LONG ScaledInteger(const Graph& g, double v) {
    double x = std::round(Scaled(g, v));
    return x > 2e9 ? 2000000000 : x < -2e9 ? -2000000000 : LONG(x);
}
LONG YOf(const Graph& g, LONG zero, double v) {
    // y grows downwards. With a plot from 100 to 1400, lower 0 and span 50, the value 25 lies at
    // 1400 - 1300 * 25 / 50 = 750.
    return Coordinate(double(zero) - double(g.bottom - g.top) * Scaled(g, v) / double(g.scale.span));
}
LONG ZeroLine(const Graph& g) {
    // For lower -100 and span 400 the zero line is at 1400 - 325 = 1075. The product can need more
    // than 32 bits.
    return LONG(g.bottom + int64_t(g.bottom - g.top) * g.scale.lower / g.scale.span);
}

void Legend(Draw& o, const Graph& g, LONG shift) {
    LONG H = g.legendH;
    LONG l = g.ll + shift, t = g.lt, rr = g.lr + shift, b = g.lb;
    LONG width = rr - l, height = b - t;
    o.font(H, 0);
    LONG rows = std::max<LONG>(height / H - 1, 1);
    LONG count = std::max<WORD>(g.count, 1);
    // Rounded number of columns for the rows that fit: 3 series in 2 rows give (1 + 3) / 2 = 2
    // columns.
    LONG cols = std::max<LONG>((rows / 2 + count) / rows, 1);
    for (WORD k = 0; k < g.count; ++k) {
        const Series& se = g.series[k];
        LONG bx, by, tx, ty;
        WORD align = 24;  // baseline: under the box in a strip taller than wide
        // A strip taller than wide lists its entries one below the other; a wide one fills rows
        // from left to right.
        if (height > width) {
            bx = l + H / 6;
            by = t + k * (height / count) + H / 3;
            tx = l + H / 6;
            ty = by + H;
        } else {
            bx = l + H / 3 + (k % cols) * (width / cols);
            by = t + H / 2 + (k / cols) * 5 * H / 4;
            tx = bx + H / 2 + H / 3;
            ty = by;
            align = 0;  // the text's top at the box's top: beside it, not a line above
        }
        o.pen(0, 1, se.fill);
        SeriesBrush(o, se);
        Marker(o, se.marker, bx + H / 4, by + H / 4, H);
        o.text(tx, ty, align, se.legend);
    }
}

// Frame (first) or titles, axes and legend (second) of bars, lines and areas.
// The main title and the subtitle, centred over the plot; a title wider than the plot is
// drawn smaller.
void Titles(Draw& o, const Graph& g) {
    LONG width = g.right - g.left;
    LONG th = g.titleH, sh = g.subtitleH;
    // Leaves room above the plot for both lines and a gap: with top 100 and both heights 40 the
    // title starts at -86.
    LONG ty = g.top - 4 * th / 3 - 4 * sh / 3 - 80;
    auto title = [&](const char* text, LONG h, LONG y) {
        if (!text[0]) return;
        LONG len = LONG(std::strlen(text));
        // Letters are taken as half as wide as high. A title of 39 letters at height 200 over a
        // width of 2300 shrinks to 2300 / 39 * 2 = 116.
        if (len * h / 2 > width) h = width / len * 2;
        o.font(h, 0);
        o.text((g.left + g.right) / 2, y, 6, text);
    };
    title(g.title, th, ty);
    title(g.subtitle, sh, ty + sh + 5);
}

void FrameAndAxes(Draw& o, const Graph& g, bool second, LONG category, bool bars, bool threeD, bool legend) {
    // Called before and after the data: the first pass draws lines the shapes may cover, the
    // second the texts and the axis marks on top of them.
    LONG W = g.bottom - g.top;
    LONG zero = ZeroLine(g);
    // Depth of the 3D look; Bars and Stacked use the same sixth of a category, and the two must
    // agree.
    LONG d = threeD ? category / 6 : 0;
    LONG l = g.left, t = g.top, rr = g.right, b = g.bottom;
    o.pen(0, 1, 0x02000000);
    o.brush(1, 0, 0);
    if (!second) {
        o.line(l, zero, rr, zero);
        o.line(l, b, rr, b);
        if (!threeD) {
            o.rect(l, t, rr, b);
        } else {
            o.rect(l + d, t - d, rr + d, b - d);
            o.line(l + d, t - d, l, t);
            o.line(l, b, l, t);
            o.line(l, b, l + d, b - d);
            o.line(l, b, rr, b);
            o.line(rr + d, b - d, rr, b);
            // A zero line above the bottom gets its own floor, for bars that hang below it.
            if (zero < b) {
                o.line(l + d, zero - d, rr + d, zero - d);
                o.line(rr, zero, rr + d, zero - d);
                o.line(l, zero, l + d, zero - d);
            }
        }
        if (legend && g.legendShown) o.rect(g.ll + 3 * d, g.lt, g.lr + 3 * d, g.lb);
        return;
    }
    // titles
    if (g.xTitle[0]) {
        o.font(g.xTitleH, 0);
        o.text((l + rr) / 2, b + g.xTitleH, 6, g.xTitle);
    }
    if (g.yTitle[0]) {
        o.font(g.yTitleH, 900);
        o.text(l - 3 * std::max<LONG>(g.yTitleH, 1), (t + b) / 2, 6, g.yTitle);
    }
    Titles(o, g);
    if (legend && g.legendShown) Legend(o, g, 3 * d);
    // value axis
    o.font(3 * g.yTitleH / 4, 0);
    // Span 400 and step 100 give 4 steps and so 5 marks. The limit of 200 keeps a tiny step from
    // flooding the output.
    LONG steps = g.scale.step > 0 ? g.scale.span / g.scale.step : 0;
    if (steps < 0) steps = -steps;
    if (steps > 200) steps = 200;
    for (LONG i = 0; i <= steps; ++i) {
        LONG y = LONG(b - int64_t(W) * g.scale.step * i / g.scale.span);
        o.pen(0, 1, 0x02000000);
        o.line(l, y, l + W / 30, y);
        char text[40];
        ScaledText(g.scale.lower + g.scale.step * i, g.scale.exponent, text, sizeof text);
        o.text(l - W / 30, y + W / 90, 26, text);
    }
    // category axis
    LONG h = std::min<LONG>(3 * g.xTitleH / 4, W / 10);
    if (h <= 0) h = W / 10 > 0 ? W / 10 : 1;
    o.font(h, 0);
    size_t longest = 0;
    for (WORD k = 0; k < g.points; ++k) longest = std::max(longest, std::strlen(g.xLabels[k]));
    // Width of the longest label in categories, a letter being half its height. 12 letters at
    // height 30 over categories of 60 give 3: labels are then staggered over 3 rows. From 4
    // upwards only every ratio-th label is printed.
    LONG ratio = category > 0 ? LONG(longest) * h / (2 * category) : 1;
    LONG rowsUsed = ratio >= 2 && ratio <= 3 ? ratio : 1;
    LONG every = ratio >= 4 ? ratio : 1;
    LONG row = 0;
    for (WORD k = 0; k < g.points; k = WORD(k + every)) {
        if (!g.xLabels[k][0]) continue;
        LONG x = l + k * category + (bars ? category / 2 : 0);
        o.text(x, b + (row % rowsUsed) * h, 6, g.xLabels[k]);
        // Counts printed labels only, so empty ones leave no hole in the staggering.
        ++row;
    }
}

void Bars(Draw& o, Graph& g, bool threeD, bool legend) {
    LONG points = std::max<WORD>(g.points, 1);
    LONG count = std::max<WORD>(g.count, 1);
    LONG b = (g.right - g.left) / points, d = b / 6;
    // The series share two thirds of a category; the rest is the gap. A category of 575 with 2
    // series gives bars of (575 - 191) / 2 = 192.
    LONG w = (b - b / 3) / count;
    LONG spacing = b;
    if (w == 0) {
        // Too narrow for a width of its own: bars become one unit wide and the categories just
        // wide enough for them.
        w = 1;
        spacing = count;
    }
    FrameAndAxes(o, g, false, b, true, threeD, legend);
    if (threeD) {
        // Lowers the plot's top so that the tallest bar's slanted face stays below the former top.
        // ZeroLine and YOf both depend on it, and it is put back before the second pass.
        g.top += d;
        w -= w / (2 * count);
    }
    LONG zero = ZeroLine(g);
    for (LONG k = 0; k < points; ++k) {
        LONG x = g.left + k * spacing + (b - w * count) / 2;
        for (WORD i = 0; i < g.count; ++i, x += w) {
            const Series& se = g.series[i];
            double v = se.value[k];
            LONG y1 = YOf(g, zero, v);
            o.pen(0, 1, 0x02000000);
            SeriesBrush(o, se);
            // Negative values lie below the zero line, so the two ends must be put in order.
            o.rect(x, std::min(zero, y1), x + w, std::max(zero, y1));
            if (threeD) {
                LONG x0 = x, x1 = x + w, y0 = zero;
                if (v >= 0) {
                    const LONG top[8] = {x0, y1, x1, y1, x1 + d, y1 - d, x0 + d, y1 - d};
                    const LONG side[8] = {x1, y0, x1, y1, x1 + d, y1 - d, x1 + d, y0 - d};
                    o.polygon(top, 4);
                    o.polygon(side, 4);
                } else {
                    // Below the line the upper face is at zero, not at the value.
                    const LONG top[8] = {x0, y0, x1, y0, x1 + d, y0 - d, x0 + d, y0 - d};
                    const LONG side[8] = {x1, y1, x1, y0, x1 + d, y0 - d, x1 + d, y1 - d};
                    o.polygon(top, 4);
                    o.polygon(side, 4);
                }
            }
            if (se.dataLabel && se.has[k]) {
                char text[40];
                // Goes through the scaled integer, so the label has the scale's precision: with
                // exponent 0, 12.7 reads 13.
                ScaledText(ScaledInteger(g, v), g.scale.exponent, text, sizeof text);
                o.text(x + w / 2, y1 - d, v >= 0 ? 14 : 6, text);
            }
        }
    }
    if (threeD) g.top -= d;
    FrameAndAxes(o, g, true, b, true, threeD, legend);
}

void Stacked(Draw& o, Graph& g, bool threeD, bool legend) {
    LONG points = std::max<WORD>(g.points, 1);
    LONG count = std::max<WORD>(g.count, 1);
    LONG b = (g.right - g.left) / points, d = b / 6;
    LONG w = b - b / 3;
    FrameAndAxes(o, g, false, b, true, threeD, legend);
    if (threeD) {
        g.top -= d;
        w -= w / (2 * count);
    }
    LONG zero = ZeroLine(g);
    LONG H = g.bottom - g.top;
    for (LONG k = 0; k < points; ++k) {
        LONG x0 = g.left + k * b + (b - w) / 2, x1 = x0 + w;
        // Positive and negative values pile up separately, each from the zero line. 10, -5 and 20
        // reach 30 above and 5 below.
        LONG up = zero, down = zero;
        WORD lastPositive = 0;
        for (WORD i = 0; i < g.count; ++i) {
            const Series& se = g.series[i];
            double v = se.value[k];
            LONG len = std::max<LONG>(Coordinate(double(H) * std::fabs(Scaled(g, v)) / double(g.scale.span)), 0);
            LONG start, end;
            if (v >= 0) {
                start = up;
                end = up - len;
                up = end;
                lastPositive = i;
            } else {
                start = down;
                end = down + len;
                down = end;
            }
            o.pen(0, 1, 0x02000000);
            SeriesBrush(o, se);
            o.rect(x0, std::min(start, end), x1, std::max(start, end));
            if (threeD) {
                const LONG side[8] = {x1, start, x1, end, x1 + d, end - d, x1 + d, start - d};
                o.polygon(side, 4);
            }
            if (se.dataLabel && se.has[k]) {
                char text[40];
                ScaledText(ScaledInteger(g, v), g.scale.exponent, text, sizeof text);
                o.text((x0 + x1) / 2, end - d, 6, text);
            }
        }
        if (threeD && g.count) {
            // The upper face sits on the positive pile in the colour of its last series, or on the
            // zero line if there is none.
            LONG top = std::min(up, zero);
            SeriesBrush(o, g.series[lastPositive]);
            const LONG face[8] = {x0, top, x1, top, x1 + d, top - d, x0 + d, top - d};
            o.polygon(face, 4);
        }
    }
    if (threeD) g.top += d;
    FrameAndAxes(o, g, true, b, true, threeD, legend);
}

// Pen style of a line series: the first word of its 8-byte entry (0 solid, 1 dash, 2 dot,
// 3 dash-dot, 4 dash-dot-dot); anything else draws solid.
WORD LineStyle(const Graph& g, WORD series) {
    WORD style = D16(g, 2839 + 8 * size_t(series));
    return style <= 4 ? style : 0;
}

void Lines(Draw& o, Graph& g, bool markersOnly, bool legend) {
    // At least 2, because the step divides by the number of gaps.
    LONG points = std::max<WORD>(g.points, 2);
    LONG step = (g.right - g.left) / (points - 1);
    FrameAndAxes(o, g, false, step, false, false, legend);
    LONG zero = ZeroLine(g);
    for (WORD i = 0; i < g.count; ++i) {
        const Series& se = g.series[i];
        // The marker of a point is drawn one round late, after the line that leaves it, so it
        // covers both line ends. The last marker follows after the loop.
        LONG px = 0, py = 0;
        for (WORD k = 0; k < g.points; ++k) {
            LONG x = g.left + k * step, y = YOf(g, zero, se.value[k]);
            if (k > 0) {
                if (!markersOnly) {
                    o.pen(LineStyle(g, i), 2, se.fill);
                    o.line(px, py, x, y);
                }
                o.pen(0, 1, se.fill);
                if (FilledMarker(se.marker)) SeriesBrush(o, se);
                else o.brush(1, 0, 0);
                Marker(o, se.marker, px, py, g.markerSize);
            }
            px = x;
            py = y;
        }
        o.pen(0, 1, se.fill);
        if (FilledMarker(se.marker)) SeriesBrush(o, se);
        else o.brush(1, 0, 0);
        Marker(o, se.marker, px, py, g.markerSize);
    }
    FrameAndAxes(o, g, true, step, false, false, legend);
}

void Areas(Draw& o, Graph& g, bool legend) {
    LONG points = std::max<WORD>(g.points, 2);
    LONG step = (g.right - g.left) / (points - 1);
    FrameAndAxes(o, g, false, step, false, false, legend);
    LONG zero = ZeroLine(g);
    std::vector<LONG> below(g.points, zero);
    for (WORD i = 0; i < g.count; ++i) {
        const Series& se = g.series[i];
        std::vector<LONG> xy;
        std::vector<LONG> top(g.points);
        for (WORD k = 0; k < g.points; ++k) {
            top[k] = se.has[k] ? YOf(g, zero, se.value[k]) : zero;
            xy.push_back(g.left + k * step);
            xy.push_back(top[k]);
        }
        // Returns along the lower edge to close the outline. k is signed because the loop ends at
        // -1.
        for (int k = int(g.points) - 1; k >= 0; --k) {
            xy.push_back(g.left + k * step);
            xy.push_back(below[size_t(k)]);
        }
        o.pen(0, 1, 0x02000000);
        SeriesBrush(o, se);
        o.polygon(xy.data(), WORD(xy.size() / 2));
        // Values are not added up: the next area fills the space between this series' line and its
        // own.
        below = top;
    }
    FrameAndAxes(o, g, true, step, false, false, legend);
}

void Pies(Draw& o, Graph& g, bool threeD) {
    // Types 20 and 22 draw a pie for each series, the others just the first series.
    WORD pies = (g.type == 20 || g.type == 22) ? std::min<WORD>(g.count, 49) : WORD(g.count ? 1 : 0);
    LONG width = g.right - g.left, height = g.bottom - g.top;
    // Up to `upTo` pies stand in `cols` columns, with a cell size of the plot's width or height
    // divided by `div`. 5 pies use the row for 6: 3 columns of 2300 / 3 = 766.
    struct Grid { int upTo, cols; bool byWidth; int div; };
    static const Grid kGrid[] = {{1, 1, false, 1}, {2, 2, true, 2},  {4, 2, false, 2}, {6, 3, true, 3},
                                 {9, 3, false, 3}, {12, 4, true, 4}, {16, 4, false, 4}, {20, 5, true, 5},
                                 {25, 5, false, 5}, {30, 6, true, 6}, {36, 6, false, 6}, {42, 7, true, 7},
                                 {49, 7, false, 6}};
    int cols = 1;
    LONG cell = height;
    for (const Grid& e : kGrid)
        if (pies <= e.upTo) {
            cols = e.cols;
            cell = (e.byWidth ? width : height) / e.div;
            break;
        }
    Titles(o, g);
    o.font(std::max<LONG>(3 * g.xTitleH / 4, 40), 0);
    for (WORD p = 0; p < pies; ++p) {
        const Series& se = g.series[p];
        LONG l = g.left + (p % cols) * cell, t = g.top + (p / cols) * cell;
        LONG size = cell * 3 / 4, depth = threeD ? size / 5 : 0;
        l += (cell - size) / 2;
        t += (cell - size - depth) / 2;
        double values[64];
        for (WORD k = 0; k < g.points; ++k) values[k] = se.value[k];
        LONG tenths[64] = {};
        PiePercents(values, g.points, tenths);
        double total = se.total;
        LONG angle = 0;
        for (WORD k = 0; k < g.points; ++k) {
            LONG sweep = total > 0 ? LONG(std::fabs(values[k]) / total * 3600) : 0;
            // Angles are in tenths of a degree. The last slice closes the circle and takes up what
            // truncation lost before it.
            LONG end = (k + 1 == g.points && total > 0) ? 3600 : angle + sweep;
            const Series& colour = g.series[k % 16];
            o.pen(0, 1, 0x02000000);
            SeriesBrush(o, colour);
            if (total > 0 && end > angle) {
                o.w(l).w(t).w(l + size).w(t + size).w(angle).w(end % 3600);
                o.obj(790);
            }
            // label outside the slice, at its middle angle
            LONG mid = (angle + end) / 2;
            double rad = mid * 3.14159265358979 / 1800.0;
            LONG cx = l + size / 2, cy = t + size / 2;
            // 0.6 of the size is just outside the radius of 0.5. The sine is subtracted because y
            // grows downwards.
            LONG lx = cx + LONG(std::cos(rad) * size * 0.6), ly = cy - LONG(std::sin(rad) * size * 0.6);
            WORD align = mid >= 601 && mid <= 1200 ? 14 : mid >= 1201 && mid <= 2400 ? 26 : mid >= 2401 && mid <= 3000 ? 6 : 24;
            char text[64];
            if (g.byPercent) {
                std::snprintf(text, sizeof text, "(%ld.%ld%%)%s", long(tenths[k] / 10), long(std::labs(tenths[k] % 10)),
                              g.xLabels[k]);
            } else {
                char v[40];
                ScaledText(LONG(std::clamp(std::round(values[k]), -2e9, 2e9)), 0, v, sizeof v);
                std::snprintf(text, sizeof text, "%s %s", v, g.xLabels[k]);
            }
            size_t len = std::strlen(text);
            o.w(lx - 1).w(ly - 1).w(lx + 1).w(ly + 1).w(0).w(0).w(align).w(LONG(len)).bytes(text, len);
            o.obj(801);
            angle = end;
        }
        // The thickness is drawn after the slices: the lower half, from 1800 to 3600, once at the
        // pie and once `depth` below.
        if (threeD && total > 0) {
            o.w(l).w(t).w(l + size).w(t + size + depth).w(1800).w(3600);
            o.obj(778);
            o.w(l).w(t).w(l + size).w(t + size).w(1800).w(3600);
            o.obj(788);
            o.w(l).w(t + depth).w(l + size).w(t + size + depth).w(1800).w(3600);
            o.obj(800);
            o.obj(779);
            o.w(3);
            o.obj(781);
        }
    }
}

// Drawer and options by graph type.
enum class Kind { Bars, Stacked, Lines, Areas, Pies, None };
struct TypeRow {
    Kind kind;
    bool threeD, noLegend, markersOnly;
    std::initializer_list<int> types;
};

// The first row that lists the type wins. A type found nowhere is drawn as plain bars with a
// legend.
void Classify(WORD t, Kind* kind, bool* threeD, bool* noLegend, bool* markersOnly) {
    static const TypeRow kRows[] = {
        {Kind::Bars, false, true, false, {7, 21, 36}},
        {Kind::Bars, true, true, false, {11, 16, 23}},
        {Kind::Bars, true, false, false, {18, 26, 43}},
        {Kind::Stacked, false, false, false, {6, 50, 51, 52, 55, 56, 57, 58}},
        {Kind::Stacked, true, false, false, {24, 25, 53, 54}},
        {Kind::Stacked, true, true, false, {13}},
        {Kind::Pies, false, true, false, {2, 20, 40, 59}},
        {Kind::Pies, true, true, false, {15, 22, 42, 60}},
        {Kind::Areas, false, false, false, {3, 4, 14, 34}},
        {Kind::Areas, false, true, false, {17, 29, 38, 39}},
        {Kind::Lines, false, false, false, {5, 27, 33, 61}},
        {Kind::Lines, false, true, false, {12}},
        {Kind::Lines, false, false, true, {0, 19, 37, 44}},
        {Kind::Lines, false, true, true, {63}},
        {Kind::None, false, false, false, {10, 1000}},
    };
    *kind = Kind::Bars;
    *threeD = *noLegend = *markersOnly = false;
    for (const TypeRow& row : kRows)
        for (int v : row.types)
            if (v == t) {
                *kind = row.kind;
                *threeD = row.threeD;
                *noLegend = row.noLegend;
                *markersOnly = row.markersOnly;
                return;
            }
}

}  // namespace

void GraphSectionStart(State* s, FIREADER r, VWBLOCK block) {
    VWOut<SORTN_PUTSECTIONTYPE>(block, SOSECTION_VECTOR);
    s->save.drawn = 0;
    WORD index = s->save.nextGraph;
    // Moved on here, not in GraphRead, which compares it with graphCount to tell whether another
    // section follows.
    if (s->save.nextGraph < s->save.graphCount) ++s->save.nextGraph;
    // Kept so that GraphRead can load the graph again if it is no longer in memory.
    s->section.graphIndex = index;
    LoadGraph(s, r, index);
    static const BYTE kPalette[16][3] = {
        {0, 0, 0},     {255, 255, 255}, {255, 0, 0},   {0, 255, 0},   {0, 0, 255},   {255, 255, 0},
        {255, 0, 255}, {0, 255, 255},   {128, 0, 0},   {0, 128, 0},   {0, 0, 128},   {128, 128, 0},
        {128, 0, 128}, {0, 128, 128},   {128, 128, 128}, {192, 192, 192}};
    VWOut<SORTN_STARTPALETTE>(block);
    for (const auto& p : kPalette) VWOut<SORTN_PUTPALETTEENTRY>(block, WORD(p[0]), WORD(p[1]), WORD(p[2]));
    VWOut<SORTN_ENDPALETTE>(block);
    BYTE header[20];
    const Graph* g = s->graph;
    LONG box[4] = {-500, -500, 3000, 2000};
    if (g) box[0] = g->bl, box[1] = g->bt, box[2] = g->br, box[3] = g->bb;
    // The first word is the header's size, 10 words of 2 bytes.
    const LONG words[10] = {20, box[0], box[1], box[2], box[3], 144, 144, 2, -1, 255};
    for (int i = 0; i < 10; ++i) Put16(header + 2 * i, WORD(SHORT(std::clamp<LONG>(words[i], -32768, 32767))));
    VWOut<SORTN_PUTVECTORHEADER>(block, static_cast<const BYTE*>(header));
    if (g && g->name[0]) VWOut<SORTN_PUTSECTIONNAME>(block, static_cast<const char*>(g->name));
}

void GraphRead(State* s, FIREADER r, VWBLOCK block) {
    WORD ending = s->save.nextGraph < s->save.graphCount ? SOBREAK_SECTION : SOBREAK_EOF;
    // Draws once per section; a later call only sends the closing break.
    if (!s->save.drawn) {
        if (!s->graph || s->graph->index != s->section.graphIndex) LoadGraph(s, r, s->section.graphIndex);
        // Set before drawing, because the return below can leave early and the next call must not
        // draw again.
        s->save.drawn = 1;
        if (s->graph) {
            Graph& g = *s->graph;
            Draw o{block, {}};
            o.font(300, 0);
            Kind kind;
            bool threeD, noLegend, markersOnly;
            Classify(g.type, &kind, &threeD, &noLegend, &markersOnly);
            if (kind != Kind::None) {
                // A graph without series draws nothing but still ends the vector part.
                if (g.count > 0) {
                    switch (kind) {
                        case Kind::Bars: Bars(o, g, threeD, !noLegend); break;
                        case Kind::Stacked: Stacked(o, g, threeD, !noLegend); break;
                        case Kind::Lines: Lines(o, g, markersOnly, !noLegend); break;
                        case Kind::Areas: Areas(o, g, !noLegend); break;
                        case Kind::Pies: Pies(o, g, threeD); break;
                        case Kind::None: break;
                    }
                }
                if (VWOut<SORTN_PUTBREAK>(block, SOBREAK_VECTOREND, DWORD(0))) return;
            }
        }
    }
    VWOut<SORTN_PUTBREAK>(block, ending, DWORD(0));
}

}  // namespace qpw
