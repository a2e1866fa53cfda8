/*
 * Drives a FigMgr window from a test: it creates the window, reads object handles back through
 * messages, builds objects, and saves and loads drawings in memory. A builder gets a handle from
 * FM_CREATEOBJECT, writes the fields at fixed byte offsets of the record, and leaves the closing
 * messages to finish(). Writing and reading share one static stream, which fmWrite and fmRead
 * reset before they send their message.
 */
#include "fmhost.h"

#include <cstring>

void fmRegister() {
    static bool done = false;
    if (done) return;
    WNDCLASS wc{};
    wc.style = 0x4000;
    wc.lpfnWndProc = FIGMGRPROC;
    wc.cbWndExtra = FM_WNDEXTRA;
    wc.lpszClassName = "FigMgr";
    RegisterClass(&wc);
    done = true;
}

FmWindow::FmWindow() {
    fmRegister();
    hwnd = CreateWindow("FigMgr", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
}

FmWindow::~FmWindow() {
    if (hwnd) DestroyWindow(hwnd);
}

FMDRAWING* FmWindow::dr() const {
    // the drawing record is reached the way a host would: through any object's pointer is
    // not possible, so through the drawing handle as an object pointer
    return reinterpret_cast<FMDRAWING*>(send(FM_GETOBJECTPTR, drawing()));
}

// Follows FM_GETNEXTDOWN from the top object until a handle of 0 ends the list. The limit of
// 100000 keeps a test from hanging if the links ever form a loop.
std::vector<WORD> FmWindow::order() const {
    std::vector<WORD> v;
    for (WORD h = WORD(send(FM_GETTOP)); h && v.size() < 100000; h = WORD(send(FM_GETNEXTDOWN, h))) v.push_back(h);
    return v;
}

std::vector<WORD> FmWindow::selection() const {
    std::vector<WORD> v;
    for (WORD h = WORD(send(FM_GETFIRSTSEL)); h && v.size() < 100000; h = WORD(send(FM_GETNEXTSELDOWN, h)))
        v.push_back(h);
    return v;
}

namespace {
// Stores the low 16 bits, low byte first, so -2 becomes FE FF. Going byte by byte also works at
// the odd offsets some records use, such as 39.
void put16(BYTE* p, int v) { p[0] = BYTE(v), p[1] = BYTE(v >> 8); }
void put32(BYTE* p, DWORD v) { put16(p, int(v & 0xFFFF)), put16(p + 2, int(v >> 16)); }
void putPt(BYTE* p, POINT a) { put16(p, a.x), put16(p + 2, a.y); }
void putRect(BYTE* p, RECT r) { put16(p, r.left), put16(p + 2, r.top), put16(p + 4, r.right), put16(p + 6, r.bottom); }
// Fills the 24 bytes that closed shapes share: pen width and style, three colors, fill style and
// an 8-byte pattern. The next field therefore starts at 60 when the block is put at 36, and at 52
// when it is put at 28. pen.ends is not stored.
void putClosed(BYTE* p, FmPen pen, FmFill fill) {
    p[0] = pen.width, p[1] = pen.style;
    put32(p + 2, pen.color), put32(p + 6, fill.color), put32(p + 10, fill.back);
    put16(p + 14, fill.style);
    std::memcpy(p + 16, fill.pattern, 8);
}
}  // namespace

// Gives four Bezier quarters that share their end points, from the middle of the right side over
// the top, left and bottom back to the start. For {0, 0, 200, 100} the first quarter is (200,50),
// (200,23), (155,0), (100,0). Halves are cut to whole units, so an odd width loses one at the
// right.
void fmOvalPoints(RECT r, FMPOINT* out) {
    // kappa ~ 0.5523 in 1/10000
    int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2, rx = (r.right - r.left) / 2, ry = (r.bottom - r.top) / 2;
    int kx = rx * 5523 / 10000, ky = ry * 5523 / 10000;
    POINT p[13] = {{cx + rx, cy},      {cx + rx, cy - ky}, {cx + kx, cy - ry}, {cx, cy - ry},     {cx - kx, cy - ry},
                   {cx - rx, cy - ky}, {cx - rx, cy},      {cx - rx, cy + ky}, {cx - kx, cy + ry}, {cx, cy + ry},
                   {cx + kx, cy + ry}, {cx + rx, cy + ky}, {cx + rx, cy}};
    for (int i = 0; i < 13; ++i) out[i] = FMPOINT{SHORT(p[i].x), SHORT(p[i].y)};
}

// Gives four points for each corner, clockwise from the left side just below the top. cw and ch
// are the full corner ellipse and are halved here: cw 600 gives a radius of 300 and ka 165, so the
// control point lies 135 from the corner.
void fmRoundPoints(RECT r, int cw, int ch, FMPOINT* out) {
    int a = cw / 2, b = ch / 2, ka = a * 5523 / 10000, kb = b * 5523 / 10000;
    POINT p[16] = {
        {r.left, r.top + b}, {r.left, r.top + b - kb}, {r.left + a - ka, r.top}, {r.left + a, r.top},
        {r.right - a, r.top}, {r.right - a + ka, r.top}, {r.right, r.top + b - kb}, {r.right, r.top + b},
        {r.right, r.bottom - b}, {r.right, r.bottom - b + kb}, {r.right - a + ka, r.bottom}, {r.right - a, r.bottom},
        {r.left + a, r.bottom}, {r.left + a - ka, r.bottom}, {r.left, r.bottom - b + kb}, {r.left, r.bottom - b}};
    for (int i = 0; i < 16; ++i) out[i] = FMPOINT{SHORT(p[i].x), SHORT(p[i].y)};
}

WORD FmBuilder::finish(WORD h) const {
    if (!h) return 0;
    // Sent only once the fields are written, and ahead of adding. Without `add` the object is
    // created but not put into the drawing.
    w.send(FM_UPDATEOBJECT, h);
    if (add) w.send(FM_ADDOBJECT, h);
    return h;
}

WORD FmBuilder::line(POINT a, POINT b, FmPen pen, BYTE kind) const {
    WORD h = WORD(w.send(FM_CREATEOBJECT, kind, 0));
    if (!h) return 0;
    BYTE* p = w.ptr(h);
    putPt(p + 28, a), putPt(p + 32, b);
    p[36] = pen.width, p[37] = pen.ends, p[38] = pen.style;
    put32(p + 39, pen.color);
    return finish(h);
}

WORD FmBuilder::polyline(std::initializer_list<POINT> pts, FmPen pen) const {
    // Each point needs 4 bytes beyond the fixed record. Three points ask for 12 and land at 37, 41
    // and 45, after the count at 35.
    WORD h = WORD(w.send(FM_CREATEOBJECT, FMK_POLYLINE, LPARAM(pts.size() * 4)));
    if (!h) return 0;
    BYTE* p = w.ptr(h);
    p[28] = pen.width, p[29] = pen.ends, p[30] = pen.style;
    put32(p + 31, pen.color);
    put16(p + 35, int(pts.size()));
    int i = 0;
    for (POINT q : pts) putPt(p + 37 + 4 * i++, q);
    return finish(h);
}

WORD FmBuilder::polygon(std::initializer_list<POINT> pts, FmPen pen, FmFill fill) const {
    WORD h = WORD(w.send(FM_CREATEOBJECT, FMK_POLYGON, LPARAM(pts.size() * 4)));
    if (!h) return 0;
    BYTE* p = w.ptr(h);
    putClosed(p + 28, pen, fill);
    put16(p + 52, int(pts.size()));
    int i = 0;
    for (POINT q : pts) putPt(p + 54 + 4 * i++, q);
    return finish(h);
}

WORD FmBuilder::rect(RECT r, FmPen pen, FmFill fill, BYTE kind) const {
    WORD h = WORD(w.send(FM_CREATEOBJECT, kind, 0));
    if (!h) return 0;
    BYTE* p = w.ptr(h);
    putRect(p + 28, r);
    putClosed(p + 36, pen, fill);
    // The corners are stored as well as the rectangle, so both must be changed together.
    POINT c[4] = {{r.left, r.top}, {r.right, r.top}, {r.right, r.bottom}, {r.left, r.bottom}};
    for (int i = 0; i < 4; ++i) putPt(p + 60 + 4 * i, c[i]);
    return finish(h);
}

WORD FmBuilder::rndrect(RECT r, int cw, int ch, FmPen pen, FmFill fill) const {
    WORD h = WORD(w.send(FM_CREATEOBJECT, FMK_RNDRECT, 0));
    if (!h) return 0;
    BYTE* p = w.ptr(h);
    putRect(p + 28, r);
    putClosed(p + 36, pen, fill);
    put16(p + 60, cw), put16(p + 62, ch);
    fmRoundPoints(r, cw, ch, reinterpret_cast<FMPOINT*>(p + 64));
    return finish(h);
}

WORD FmBuilder::oval(RECT r, FmPen pen, FmFill fill) const {
    WORD h = WORD(w.send(FM_CREATEOBJECT, FMK_OVAL, 0));
    if (!h) return 0;
    BYTE* p = w.ptr(h);
    putRect(p + 28, r);
    putClosed(p + 36, pen, fill);
    fmOvalPoints(r, reinterpret_cast<FMPOINT*>(p + 60));
    return finish(h);
}

WORD FmBuilder::arc(RECT r, FmPen pen) const {
    WORD h = WORD(w.send(FM_CREATEOBJECT, FMK_ARC, 0));
    if (!h) return 0;
    BYTE* p = w.ptr(h);
    putRect(p + 28, r);
    FMPOINT o[13];
    fmOvalPoints(r, o);
    // The arc is the oval's first quarter, from the right middle to the top: {7200, 1800, 8800,
    // 3400} runs from (8800,2600) to (8000,1800). Its ends are stored here, and all four curve
    // points again at 51.
    putPt(p + 36, POINT{o[0].x, o[0].y}), putPt(p + 40, POINT{o[3].x, o[3].y});
    p[44] = pen.width, p[45] = pen.style;
    put32(p + 46, pen.color);
    p[50] = pen.ends;
    std::memcpy(p + 51, o, 16);
    return finish(h);
}

WORD FmBuilder::text(POINT origin, const std::string& s, int wd, int ht) const {
    WORD h = WORD(w.send(FM_CREATEOBJECT, FMK_TEXT, LPARAM(s.size())));
    if (!h) return 0;
    BYTE* p = w.ptr(h);
    putPt(p + 28, origin);
    put16(p + 32, wd), put16(p + 34, ht);
    std::strcpy(reinterpret_cast<char*>(p + 36), "Arial");
    put16(p + 69, ht);
    // Text gets its rectangle at offset 4 from here, worked out from origin and size, unlike the
    // lines and closed shapes above.
    putRect(p + 4, RECT{origin.x, origin.y, origin.x + wd, origin.y + ht});
    std::memcpy(p + 83, s.c_str(), s.size() + 1);
    return finish(h);
}

WORD FmBuilder::dib(RECT r, int width, int height, const std::vector<COLORREF>& px) const {
    // DIB rows are padded to a multiple of 4 bytes: 5 pixels take 15 bytes and a stride of 16.
    int stride = (width * 3 + 3) / 4 * 4;
    WORD h = WORD(w.send(FM_CREATEOBJECT, FMK_DIB, LPARAM(40 + stride * height)));
    if (!h) return 0;
    BYTE* p = w.ptr(h);
    putRect(p + 4, r);
    BYTE* d = p + 32;
    put32(d, 40), put32(d + 4, DWORD(width)), put32(d + 8, DWORD(height));
    put16(d + 12, 1), put16(d + 14, 24);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // px holds the top row first and a DIB of positive height the bottom row first, so
            // rows are taken in reverse. px must hold width * height entries.
            COLORREF c = px[size_t((height - 1 - y) * width + x)];
            BYTE* q = d + 40 + y * stride + x * 3;
            // A COLORREF has red in its low byte, while a 24-bit DIB stores blue, green, red.
            q[0] = BYTE(c >> 16), q[1] = BYTE(c >> 8), q[2] = BYTE(c);
        }
    return finish(h);
}

WORD FmBuilder::chart(RECT r) const {
    WORD h = WORD(w.send(FM_CREATEOBJECT, FMK_CHART, 0));
    if (!h) return 0;
    putRect(w.ptr(h) + 4, r);
    return finish(h);
}

void fmBuildSampler(const FmWindow& w) {
    FmBuilder b{w};
    b.rect({200, 200, 2000, 1400}, {40, 0, 0, 0x000080}, {1, 0x00C0FF, 0xFFFFFF});
    b.rndrect({2400, 200, 4400, 1400}, 600, 600, {30, 0, 0, 0x006000}, {3, 0x00A000, 0xFFFFFF});
    b.oval({4800, 200, 6800, 1400}, {30, 0, 0, 0x800000}, {8, 0xC00000, 0xFFFFE0});
    FmFill own{12, 0x0000C0, 0xE0E0FF, {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81}};
    b.rect({7200, 200, 8800, 1400}, {20, 1, 0, 0}, own, FMK_SQUARE);
    b.polygon({{300, 2000}, {1900, 2200}, {1500, 3200}, {600, 2900}}, {30, 0, 0, 0x404040}, {5, 0x60C0C0, 0});
    b.line({2400, 2000}, {4200, 3200}, {40, 0, 0x91, 0x0000FF});
    b.line({2400, 3200}, {4200, 3200}, {20, 2, 0x37, 0});
    b.polyline({{4800, 3200}, {5400, 2000}, {6000, 3000}, {6700, 2100}}, {60, 0, 0x52, 0x008000});
    b.arc({7200, 1800, 8800, 3400}, {30, 0, 0x81, 0x800080});
    b.text({300, 3800}, "Text", 1400, 400);
    std::vector<COLORREF> px(16 * 16);
    // Red grows with x, green with y, and blue alternates: x 3, y 2 gives 48, 32, 255.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) px[size_t(y * 16 + x)] = RGB(x * 16, y * 16, ((x ^ y) & 1) * 255);
    b.dib({2400, 3800, 3800, 5200}, 16, 16, px);
    WORD r1 = b.rect({4800, 3800, 5800, 4800}, {20, 0, 0, 0}, {6 + 5, 0x0000FF, 0xFFFFFF});
    WORD r2 = b.oval({5400, 4300, 6800, 5600}, {20, 0, 0, 0}, {6 + 2, 0xFF0000, 0xFFFFFF});
    // FM_GROUP is sent without handles, so both shapes are selected before it.
    w.send(FM_SELECTOBJECT, r1);
    w.send(FM_SELECTOBJECT, r2);
    w.send(FM_GROUP);
    w.send(FM_DESELECTALL);
    w.send(FM_COMMIT);
    b.chart({7200, 3800, 8800, 5200});
}

FmStream& fmStream() {
    static FmStream s;
    return s;
}

namespace {
// A failAfter of 2 lets two calls through and refuses all later ones; a negative value sets no
// limit.
bool allowed(FmStream& s) {
    if (s.failAfter == 0) return false;
    if (s.failAfter > 0) --s.failAfter;
    return true;
}
}  // namespace

BOOL fmStreamWrite(void* buffer, WORD count, WORD advance) {
    FmStream& s = fmStream();
    // Recorded before the check, so refused calls show up too.
    s.calls.push_back({count, advance});
    if (!allowed(s)) return 0;
    const BYTE* b = static_cast<const BYTE*>(buffer);
    s.bytes.insert(s.bytes.end(), b, b + count);
    return 1;
}

BOOL fmStreamRead(void* buffer, WORD count, WORD advance) {
    FmStream& s = fmStream();
    s.calls.push_back({count, advance});
    if (!allowed(s) || s.pos + count > s.bytes.size()) return 0;
    std::memcpy(buffer, s.bytes.data() + s.pos, count);
    // Moves by `advance`, not `count`: with an advance of 0 the next read sees the same bytes
    // again. A read past the end copies nothing and leaves the position alone.
    s.pos += advance;
    return 1;
}

std::vector<BYTE> fmWrite(const FmWindow& w, UINT msg, LRESULT* ok) {
    // The reset also drops a failAfter set earlier, so a test of a refused write has to send the
    // message itself.
    fmStream() = FmStream{};
    LRESULT r = w.send(msg, 0, LPARAM(&fmStreamWrite));
    if (ok) *ok = r;
    return fmStream().bytes;
}

LRESULT fmRead(const FmWindow& w, const std::vector<BYTE>& bytes) {
    fmStream() = FmStream{};
    fmStream().bytes = bytes;
    return w.send(FM_READ, 0, LPARAM(&fmStreamRead));
}

LRESULT fmRead(const FmWindow& w, const std::string& text) { return fmRead(w, std::vector<BYTE>(text.begin(), text.end())); }
