// A component library for tests: every Lib entry point, answering from the script and
// logging each call (script.h). Commands:
//   prop ID STATUS VALUE   LibProperty with a NULL record answers record ID so
//   propresult N           LibProperty and LibPropertySet answer N
//   cmdtable VALUE RESULT  LibCommandTable stores VALUE and answers RESULT
//   cmdrelease RESULT      LibCommandTableRelease answers RESULT
//   result ENTRY N         entry point ENTRY (LibActivate, LibMessage, ...) answers N
//   pump ENTRY CODE        inside ENTRY, the component sends CODE through its service
//                          procedure first (as a component pumping messages would let the
//                          host call back)
//   nostamp                property 30 stays unknown to the component
// Built three ways: with all 24 entry points (TESTCOMP), with the twelve required only
// (TESTREQ), and without LibClose (TESTBAD).
//
// Its pictures are texts, read at activation mode 1 through the stream services and written
// back by LibDuplicate mode 1:
//   size W H                       the picture's extent (logical units)
//   rect L T R B RRGGBB            a filled rectangle
//   ellipse L T R B RRGGBB         a filled ellipse
//   many N                         N small rectangles in a grid over the picture
// LibData w 1 replaces the text by the one p points to (the data change: stamp and
// fingerprint grow), w 2 changes only the fingerprint. Property 23 is the fingerprint,
// property 30 the stamp.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "script.h"
#include "velk/toolclass.h"
#include "win/gdi.h"

using namespace velktest;

namespace {

using Service = VLONG (*)(VLONG, SHORT, VLONG, VLONG);

constexpr size_t kDataMax = 4096;

// The component's whole state, kept in a block from the host's alloc service and addressed by
// handle. It is cleared with memset and copied with memcpy, so its members must stay plain data; a
// std::string here would break both.
struct Record {
    VLONG context;
    Service service;
    FARPROC slots[12];  // services 1-12
    LONG stamp;
    LONG fingerprint;
    // Zero-terminated picture text, at most kDataMax - 1 characters; parse, strlen and strcpy rely
    // on the zero.
    char data[kDataMax];
};

template <typename F>
F slot(const Record* r, WORD id) {
    // Service ids start at 1 and the array at 0. F must be the true signature of service `id`,
    // since nothing checks the cast.
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(r->slots[id - 1]));
}

Record* rec(void* record) { return static_cast<Record*>(record); }

// Logs the call, lets the host in when scripted, and answers the scripted result (else
// `fallback`); `scripted` tells whether a result was scripted.
WORD enter(const char* name, void* record, const std::string& args, WORD fallback, bool* scripted = nullptr) {
    // Logged before the host is called back, so whatever the callback logs comes after this line.
    Log(std::string(name) + args);
    // Pumping needs a record, because the service procedure and its context are stored there.
    for (const auto& a : LookupAll("pump"))
        if (a.size() >= 2 && a[0] == name && record)
            rec(record)->service(rec(record)->context, static_cast<SHORT>(Number(a[1])), 0, 0);
    // Every matching line overwrites the one before, so the last one decides.
    for (const auto& a : LookupAll("result"))
        if (a.size() >= 2 && a[0] == name) fallback = static_cast<WORD>(Number(a[1]));
    if (scripted) {
        *scripted = false;
        // Kept apart from the value because a scripted result may equal the fallback: "result
        // LibSize 0" must still make LibSize return at once without filling the extent.
        for (const auto& a : LookupAll("result")) *scripted = *scripted || (a.size() >= 2 && a[0] == name);
    }
    return fallback;
}

// For commands that are not tied to an entry point; takes the first argument of the last matching
// line.
WORD scripted(const char* command, WORD fallback) {
    auto a = Lookup(command);
    return a.empty() ? fallback : static_cast<WORD>(Number(a[0]));
}

// Property lists end at an entry with id 0; a null list gives an empty string.
std::string ids(const VelkProperty* p) {
    std::string s;
    for (; p && p->id; ++p) s += " " + std::to_string(p->id);
    return s;
}

// ---- The picture ----
struct Shape {
    // Corners are in the picture's logical units; draw scales them to the paint area.
    std::string kind;
    long l, t, r, b;
    COLORREF color;
};

// Reads the picture text line by line and succeeds only if a valid size line is present. An
// unknown word or an incomplete shape rejects the whole text, while blank lines are skipped. With
// `shapes` null it only checks the text and reports extent and count, as LibActivate and LibSize
// need.
bool parse(const char* text, long* w, long* h, std::vector<Shape>* shapes, long* many) {
    std::istringstream in(text);
    std::string line;
    bool sized = false;
    *many = 0;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind;
        if (!(words >> kind)) continue;
        // Both extents must be positive because draw divides by them. If there are several size
        // lines, the last one decides.
        if (kind == "size") sized = static_cast<bool>(words >> *w >> *h) && *w > 0 && *h > 0;
        else if (kind == "many") words >> *many;
        else if (kind == "rect" || kind == "ellipse") {
            Shape s{kind, 0, 0, 0, 0, 0};
            std::string rgb;
            if (!(words >> s.l >> s.t >> s.r >> s.b >> rgb)) return false;
            // The colour is six hex digits with red first: FF8000 becomes RGB(255, 128, 0).
            unsigned long v = strtoul(rgb.c_str(), nullptr, 16);
            s.color = RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
            if (shapes) shapes->push_back(s);
        } else
            return false;
    }
    return sized;
}

void draw(HDC dc, const RECT& area, const char* text) {
    long w = 0, h = 0, many = 0;
    std::vector<Shape> shapes;
    // Text that does not parse draws nothing, and no GDI object has been selected yet at this
    // point.
    if (!parse(text, &w, &h, &shapes, &many)) return;
    long aw = area.right - area.left, ah = area.bottom - area.top;
    // Multiplies before dividing to keep precision: with area.left 10, a 200 wide area and a
    // picture 100 wide, 25 maps to 10 + 25 * 200 / 100 = 60.
    auto x = [&](long v) { return static_cast<int>(area.left + v * aw / w); };
    auto y = [&](long v) { return static_cast<int>(area.top + v * ah / h); };
    // No outline is drawn. With a null pen GDI fills one pixel less in width and height, which the
    // + 1 on the right and bottom edges of the shapes makes up for.
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
    for (const Shape& s : shapes) {
        HBRUSH brush = CreateSolidBrush(s.color);
        HGDIOBJ old = SelectObject(dc, brush);
        if (s.kind == "rect") Rectangle(dc, x(s.l), y(s.t), x(s.r) + 1, y(s.b) + 1);
        else Ellipse(dc, x(s.l), y(s.t), x(s.r) + 1, y(s.b) + 1);
        // The old brush goes back first, since a brush must not be deleted while it is selected
        // into a device context.
        SelectObject(dc, old);
        DeleteObject(brush);
    }
    if (many > 0) {
        // The grid is square, with the root rounded up: 10 rectangles get 4 columns and cells a
        // quarter of the picture high, so they fill two rows, put two in the third and leave the
        // fourth empty.
        long cols = static_cast<long>(std::ceil(std::sqrt(static_cast<double>(many))));
        for (long k = 0; k < many; ++k) {
            long cx = k % cols, cy = k / cols;
            // The colour depends only on k, so repeated paints look the same; k = 1 gives RGB(7,
            // 13, 29).
            HBRUSH brush = CreateSolidBrush(RGB(k * 7 % 256, k * 13 % 256, k * 29 % 256));
            HGDIOBJ old = SelectObject(dc, brush);
            Rectangle(dc, x(cx * w / cols), y(cy * h / cols), x((cx + 1) * w / cols), y((cy + 1) * h / cols));
            SelectObject(dc, old);
            DeleteObject(brush);
        }
    }
    // Hands the device context back with the pen the caller had selected.
    SelectObject(dc, oldPen);
}

// ---- Entry points ----
VLONG LibCreate(VLONG start, VLONG context, FARPROC serviceProc) {
    // Makes a new record, or takes over the one whose handle is in `start`, and returns the
    // handle. Returns 0 when the services are not granted, when a block passed in is too small, or
    // when allocating or locking fails.
    Log("LibCreate" + std::string(start ? " copy" : ""));
    auto service = reinterpret_cast<Service>(reinterpret_cast<void (*)()>(serviceProc));
    // A zero-terminated list of the ids 1 to 12. The service procedure fills `slots` in the same
    // order, which is why service n is found at slots[n - 1].
    WORD idList[13];
    for (WORD i = 0; i < 12; ++i) idList[i] = static_cast<WORD>(i + 1);
    idList[12] = 0;
    FARPROC slots[12] = {};
    if (!service || service(context, VHC_GETSERVICES, reinterpret_cast<VLONG>(idList), reinterpret_cast<VLONG>(slots)) != 1)
        return 0;
    // The slot helper needs a record, and there is none yet, so these four come from the local
    // array.
    auto alloc = reinterpret_cast<VsvAllocProc>(reinterpret_cast<void (*)()>(slots[VSV_ALLOC - 1]));
    auto lock = reinterpret_cast<VsvLockProc>(reinterpret_cast<void (*)()>(slots[VSV_LOCK - 1]));
    auto unlock = reinterpret_cast<VsvUnlockProc>(reinterpret_cast<void (*)()>(slots[VSV_UNLOCK - 1]));
    auto size = reinterpret_cast<VsvSizeProc>(reinterpret_cast<void (*)()>(slots[VSV_SIZE - 1]));
    // A record handed back must be one of ours: at least a whole record.
    if (start && size(context, start) < static_cast<LONG>(sizeof(Record))) return 0;
    VLONG h = start ? start : alloc(context, sizeof(Record));
    if (!h) return 0;
    auto* r = static_cast<Record*>(lock(context, h));
    if (!r) return 0;
    // Only a new record is cleared and given the default picture; one handed in keeps its text,
    // stamp and fingerprint.
    if (!start) {
        memset(r, 0, sizeof *r);
        r->stamp = r->fingerprint = 1;
        strcpy(r->data, "size 100 100\n");
    }
    r->context = context;  // a copy came from another instance
    r->service = service;
    memcpy(r->slots, slots, sizeof slots);
    // The lock is released before returning, because the caller receives the handle and not the
    // pointer.
    unlock(context, h, 1);
    return h;
}

WORD LibDestroy(void* r) { return enter("LibDestroy", r, "", 0); }

// In read mode, loads the picture text from the input stream. Answers 8 if the stream does not
// open, 5 if reading fails and 11 if the text does not parse; in these cases the record keeps its
// old picture. Other modes are logged and answer 0.
WORD LibActivate(void* record, WORD mode) {
    bool fixed = false;
    WORD result = enter("LibActivate", record, " " + std::to_string(mode), 0, &fixed);
    if (fixed) return result;
    Record* r = rec(record);
    if (mode != VAM_READ) return 0;
    if (slot<VsvOpenInputProc>(r, VSV_OPENINPUT)(r->context) < 0) return 8;
    char buffer[kDataMax] = {0};
    // One byte is held back for the terminating zero, so at most 4095 bytes are read, in a single
    // call.
    LONG got = slot<VsvReadProc>(r, VSV_READ)(r->context, VSH_INPUT, buffer, kDataMax - 1);
    // Closed before the result is looked at, so a failed read does not leave the stream open.
    slot<VsvCloseStreamProc>(r, VSV_CLOSESTREAM)(r->context, VSH_INPUT);
    if (got < 0) return 5;
    buffer[got] = 0;
    long w, h, many;
    if (!parse(buffer, &w, &h, nullptr, &many)) return 11;
    // Fits, since buffer and data have the same size, and runs only after the text has parsed.
    strcpy(r->data, buffer);
    return 0;
}

// Takes the extent from the current text on each call, so a picture replaced through LibData shows
// its new size at once.
WORD LibSize(void* record, VelkDeviceInfo*, RECT* extent, LONG*) {
    bool fixed = false;
    WORD result = enter("LibSize", record, "", 0, &fixed);
    if (fixed) return result;
    long w = 0, h = 0, many;
    if (!parse(rec(record)->data, &w, &h, nullptr, &many)) return 11;
    *extent = RECT{0, 0, static_cast<int>(w), static_cast<int>(h)};
    return 0;
}

WORD LibPaint(void* record, VelkDeviceInfo* device, VelkViewInfo* view, WORD phase) {
    bool fixed = false;
    WORD result = enter("LibPaint", record, " " + std::to_string(phase), 0, &fixed);
    if (fixed) return result;
    // Phases other than 1 are logged but draw nothing.
    if (phase == 1) draw(device->hdcPaint, view->area, rec(record)->data);
    return 0;
}

// Either copies the record into a new block, whose handle goes to `out`, or writes the picture
// text to the output stream. Other modes answer 1.
WORD LibDuplicate(void* record, VLONG* out, WORD mode) {
    bool fixed = false;
    WORD result = enter("LibDuplicate", record, " " + std::to_string(mode), 0, &fixed);
    if (fixed) return result;
    Record* r = rec(record);
    if (mode == VDM_COPYRECORD) {
        VLONG h = slot<VsvAllocProc>(r, VSV_ALLOC)(r->context, sizeof(Record));
        if (!h) return 4;
        void* p = slot<VsvLockProc>(r, VSV_LOCK)(r->context, h);
        // The copy still carries this instance's context, service and slots; LibCreate replaces
        // them when it is given the handle as `start`.
        memcpy(p, r, sizeof(Record));
        slot<VsvUnlockProc>(r, VSV_UNLOCK)(r->context, h, 1);
        if (out) *out = h;
        return 0;
    }
    if (mode != VDM_SAVEDATA) return 1;
    if (slot<VsvOpenOutputProc>(r, VSV_OPENOUTPUT)(r->context) < 0) return 9;
    // The text is written without its zero; LibActivate adds one again after reading.
    LONG n = static_cast<LONG>(strlen(r->data));
    LONG wrote = slot<VsvWriteProc>(r, VSV_WRITE)(r->context, VSH_OUTPUT, r->data, n);
    slot<VsvCloseStreamProc>(r, VSV_CLOSESTREAM)(r->context, VSH_OUTPUT);
    // A short write counts as a failure, like an error result.
    return wrote == n ? 0 : 6;
}

WORD LibOpen(void* r, VelkWindowInfo*, VelkDeviceInfo*, VelkViewInfo*, WORD flag) {
    return enter("LibOpen", r, " " + std::to_string(flag), 0);
}
WORD LibTerminate(void* r) { return enter("LibTerminate", r, "", 0); }

// Does not go through enter, so "pump" and "result" lines have no effect here; only "propresult"
// sets the answer.
WORD LibProperty(void* record, VelkProperty* p) {
    Log(std::string("LibProperty") + (record ? "" : " class") + ids(p));
    if (!record) {
        // Lines are applied in script order, so a later line for the same id replaces the earlier
        // answer. Ids that no line names keep the status the caller gave them.
        for (const auto& a : LookupAll("prop")) {
            if (a.size() < 3) continue;
            for (VelkProperty* q = p; q && q->id; ++q)
                if (q->id == Number(a[0])) {
                    q->status = static_cast<WORD>(Number(a[1]));
                    q->value = Number(a[2]);
                    q->type = VPT_LONG;
                }
        }
    } else {
        // Any "nostamp" line for this module is enough; its arguments are ignored.
        bool noStamp = !LookupAll("nostamp").empty();
        for (VelkProperty* q = p; q && q->id; ++q) {
            if (q->id == 23) q->value = rec(record)->fingerprint;
            else if (q->id == 30 && !noStamp) q->value = rec(record)->stamp;
            else continue;
            q->status = VPS_ANSWERED;
            q->type = VPT_LONG;
        }
    }
    return scripted("propresult", 0);
}

WORD LibPropertySet(void* record, VelkProperty* p) {
    Log(std::string("LibPropertySet") + (record ? "" : " class") + ids(p));
    // Marks every property as answered, but the values are not stored, so a later LibProperty does
    // not return them.
    for (VelkProperty* q = p; q && q->id; ++q) q->status = VPS_ANSWERED;
    return scripted("propresult", 0);
}

WORD LibMessage(void* r, VelkMessageInfo* m, VelkDeviceInfo*, VelkViewInfo*) {
    // The message number goes into the log line, so `m` must not be null.
    return enter("LibMessage", r, " " + std::to_string(m->message), 0);
}

#ifndef VELKTEST_NO_CLOSE
WORD LibClose(void* r, VelkWindowInfo*, VelkDeviceInfo*, VelkViewInfo*) { return enter("LibClose", r, "", 0); }
#endif

#ifndef VELKTEST_REQUIRED_ONLY
// Stands for an edit from outside. The new text is not parsed here: a bad one shows later, when
// LibSize answers 11 and LibPaint draws nothing.
WORD LibData(void* record, VLONG p, WORD w) {
    bool fixed = false;
    WORD result = enter("LibData", record, " " + std::to_string(w), 0, &fixed);
    if (fixed) return result;
    Record* r = rec(record);
    if (w == 1 && p) {
        // strncpy adds no zero when the source fills the limit. The last byte of data is never
        // written here and stays 0 from LibCreate's memset, which ends the text.
        strncpy(r->data, reinterpret_cast<const char*>(p), kDataMax - 1);
        ++r->stamp;
        ++r->fingerprint;
    } else if (w == 2) {
        ++r->fingerprint;
    }
    return 0;
}
// Defines an entry point that only logs its argument and answers 0 or the scripted result. #name
// makes the function's own name the one used in the log and in "pump" and "result" lines.
#define VELKTEST_RECORD_LONG(name) \
    WORD name(void* r, VLONG p) { return enter(#name, r, " " + std::to_string(p), 0); }
VELKTEST_RECORD_LONG(LibUndo)
VELKTEST_RECORD_LONG(LibFreeUndo)
VELKTEST_RECORD_LONG(LibExecute)
VELKTEST_RECORD_LONG(LibItem)
VELKTEST_RECORD_LONG(LibItemInfo)
VELKTEST_RECORD_LONG(LibItemEvents)
VELKTEST_RECORD_LONG(LibItemRelease)
VELKTEST_RECORD_LONG(LibItemEnum)
WORD LibImplements(void* r, VLONG p, WORD w) {
    return enter("LibImplements", r, " " + std::to_string(p) + " " + std::to_string(w), 0);
}
WORD LibCommandTable(VLONG* table) {
    // Logs the value passed in before it is overwritten, so `table` must point to a readable
    // VLONG.
    Log("LibCommandTable " + std::to_string(*table));
    auto a = Lookup("cmdtable");
    // A "cmdtable" line with fewer than two arguments is ignored, and the default table value and
    // result 0 apply.
    if (a.size() >= 2) {
        *table = Number(a[0]);
        return static_cast<WORD>(Number(a[1]));
    }
    *table = 0x7AB1E;
    return 0;
}
WORD LibCommandTableRelease(VLONG table) {
    Log("LibCommandTableRelease " + std::to_string(table));
    return scripted("cmdrelease", 0);
}
#endif

// Each row must stand under the same #ifndef as its function; otherwise a reduced build would name
// a function it does not define.
const WinExport kExports[] = {
    {0, "LibCreate", WIN_PROC(LibCreate)},
    {0, "LibDestroy", WIN_PROC(LibDestroy)},
    {0, "LibActivate", WIN_PROC(LibActivate)},
    {0, "LibSize", WIN_PROC(LibSize)},
    {0, "LibPaint", WIN_PROC(LibPaint)},
    {0, "LibDuplicate", WIN_PROC(LibDuplicate)},
    {0, "LibOpen", WIN_PROC(LibOpen)},
    {0, "LibTerminate", WIN_PROC(LibTerminate)},
    {0, "LibProperty", WIN_PROC(LibProperty)},
    {0, "LibPropertySet", WIN_PROC(LibPropertySet)},
    {0, "LibMessage", WIN_PROC(LibMessage)},
#ifndef VELKTEST_NO_CLOSE
    {0, "LibClose", WIN_PROC(LibClose)},
#endif
#ifndef VELKTEST_REQUIRED_ONLY
    {0, "LibData", WIN_PROC(LibData)},
    {0, "LibUndo", WIN_PROC(LibUndo)},
    {0, "LibFreeUndo", WIN_PROC(LibFreeUndo)},
    {0, "LibExecute", WIN_PROC(LibExecute)},
    {0, "LibImplements", WIN_PROC(LibImplements)},
    {0, "LibItem", WIN_PROC(LibItem)},
    {0, "LibItemInfo", WIN_PROC(LibItemInfo)},
    {0, "LibItemEvents", WIN_PROC(LibItemEvents)},
    {0, "LibItemRelease", WIN_PROC(LibItemRelease)},
    {0, "LibItemEnum", WIN_PROC(LibItemEnum)},
    {0, "LibCommandTable", WIN_PROC(LibCommandTable)},
    {0, "LibCommandTableRelease", WIN_PROC(LibCommandTableRelease)},
#endif
};

}  // namespace

// LibMain and Wep come from script.cpp. The name used in the log and for script lines is taken
// from the loaded file, not from the "TESTCOMP" given here.
WIN_MODULE(kModule, "TESTCOMP", kExports, WIN_NONE, WIN_NONE, LibMain, Wep);
