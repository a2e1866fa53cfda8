// The date and time controls: edit fields, separators and one spinner that steps the
// focused field.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>

#include "internal.h"
#include "qvcommon/guarded.h"
#include "qvcommon/qvutil_import.h"
#include "qvcommon/startup.h"

namespace {

// Window slots of both controls (pointer-sized): the three fields (date: month, year, day;
// time: hour, minute, AM/PM), the spinner, the focused field and its id.
enum Slot { kFirst = 0, kSecond = 1, kThird = 2, kSpin = 3, kFocused = 4, kFocusedId = 5, kSlots = 6 };
// Turns a slot into the byte offset that Get/SetWindowLongPtr expect: with 8-byte pointers kSpin
// (3) lies at 24. registerComposite reserves kSlots entries of this same size, so a new slot has
// to go before kSlots in the enum.
int slot(Slot s) { return int(s) * int(sizeof(LONG_PTR)); }

// Null until createFields has filled the slot, and also when that child could not be created, so
// callers test the handle.
HWND word(HWND ctl, Slot s) { return reinterpret_cast<HWND>(GetWindowLongPtr(ctl, slot(s))); }
void setWord(HWND ctl, Slot s, LONG_PTR v) { SetWindowLongPtr(ctl, slot(s), v); }

// The edit class's own procedure, shared by every subclassed field of both controls.
WNDPROC g_editProc = nullptr;

// Falls back to DefWindowProc while g_editProc is still null: the first field is already
// subclassed for a moment before makeChild stores the old procedure.
LRESULT callEdit(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return g_editProc ? CallWindowProc(g_editProc, hwnd, msg, wParam, lParam) : DefWindowProc(hwnd, msg, wParam, lParam);
}

// The high bit of GetKeyState means the key is down; the low bit is only the toggle state and is
// masked out.
bool shiftDown() { return (GetKeyState(VK_SHIFT) & 0x8000) != 0; }

int fieldId(HWND field) { return GetDlgCtrlID(field); }

// At most 15 characters are returned. The zeroed buffer makes a failed or empty read come back as
// "".
std::string textOf(HWND w) {
    char buf[16] = {};
    GetWindowText(w, buf, sizeof buf);
    return buf;
}

// The field's text as an unsigned number; 0 when it does not read as one.
unsigned readUnsigned(HWND field) {
    // Leading blanks are skipped because stepField pads with them: " 7" reads as 7. Reading stops
    // at the first non-digit, and an empty field gives 0, which validate rejects for a day or
    // month but accepts for a year.
    std::string t = textOf(field);
    size_t i = 0;
    while (i < t.size() && t[i] == ' ') ++i;
    unsigned v = 0;
    bool any = false;
    for (; i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])); ++i) v = v * 10 + unsigned(t[i] - '0'), any = true;
    return any ? v : 0;
}

// The format must consume exactly one integer. Widths such as %02d are minimums, so a three-digit
// value is written in full.
void setNumber(HWND field, int n, const char* format) {
    char buf[16];
    std::snprintf(buf, sizeof buf, format, n);
    SetWindowText(field, buf);
}

struct Metrics {
    int cw, ch;
};

// Measures the font the children will use, or the DC's default when the font is null. The old font
// is selected back before the DC is released, and both sizes are at least 1, so the layout keeps
// nonzero cells even if the metrics stay zero.
Metrics fontMetrics(HWND parent, HFONT font) {
    HDC dc = GetDC(parent);
    HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    TEXTMETRIC tm{};
    GetTextMetrics(dc, &tm);
    if (old) SelectObject(dc, old);
    ReleaseDC(parent, dc);
    return Metrics{std::max<int>(1, tm.tmAveCharWidth), std::max<int>(1, tm.tmHeight)};
}

// One child window to create: position and size are pixels in the composite's client area, and the
// style is added to WS_CHILD and WS_VISIBLE.
struct Child {
    const char* cls;
    const char* text;
    int id;
    int x, y, w, h;
    DWORD style;
};

// Creates one child and gives it the font. A subclass procedure is passed for edit fields only,
// which are also limited to two typed characters. Returns null on failure, which createFields
// stores in the slot as it is.
HWND makeChild(HWND parent, const Child& c, HFONT font, WNDPROC subclass) {
    HWND w = qvcommon::GuardedCreateWindow(c.cls, c.text, WS_CHILD | WS_VISIBLE | c.style, c.x, c.y, c.w, c.h, parent,
                                           reinterpret_cast<HMENU>(static_cast<uintptr_t>(c.id)),
                                           qvcommon::QvLibInstance(), nullptr);
    if (!w) return nullptr;
    SendMessage(w, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
    if (subclass) {
        SendMessage(w, EM_LIMITTEXT, 2, 0);
        auto old = reinterpret_cast<WNDPROC>(SetWindowLongPtr(w, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(subclass)));
        // Only the first replaced procedure is kept. All subclassed children are of class EDIT, so
        // one pointer serves them all.
        if (!g_editProc) g_editProc = old;
    }
    return w;
}

// Tells the two composites apart by class name, for stepField, which receives only the window
// handle.
bool isDate(HWND ctl) {
    char cls[32] = {};
    GetClassName(ctl, cls, sizeof cls);
    return lstrcmpi(cls, QVSPIN_DATECLASS) == 0;
}

// A step from the spinner: the focused field moves from its own value when the user typed
// one, else follows the spinner.
void stepField(HWND ctl, WPARAM code, LPARAM lParam) {
    HWND spin = word(ctl, kSpin);
    // The low word of lParam holds the position, so the spinner's handle is taken from word 1.
    // Scroll messages from any other window are ignored.
    if (code == SB_THUMBTRACK || !spin || WinLParamHandle(lParam, 1) != spin) return;
    HWND field = word(ctl, kFocused);
    if (!field) return;
    // Must come before the range is read below: when a number field gains the focus, numberEdit
    // sends the focus command at once and focusCommand gives the spinner that field's range.
    SetFocus(field);
    int id = fieldId(field);
    if (id == TMID_AMPM) {
        // Either direction toggles the half of the day; the spinner's position is not used.
        SetWindowText(field, textOf(field).c_str()[0] == 'P' ? "AM" : "PM");
    } else {
        int p = LOWORD(lParam);
        std::string t = textOf(field);
        int c = std::atoi(t.c_str());
        // Empty or unreadable text counts as 0.
        if (c < 1) c = 0;
        LONG_PTR range = SendMessage(spin, SPM_DWRANGEGET, 0, 0);
        int min = LOWORD(range), max = HIWORD(range);
        // By default the field follows the spinner's position p. It steps from its own value c
        // when c is not where the spinner came from. Stepping down with p = 7 and c = 8 gives 7;
        // had the user typed 5, c differs from p + 1 and the result is 4. At the end of the range
        // the spinner's position is taken.
        int n = p;
        if (code == SB_LINEDOWN && c != p + 1 && c > min) n = c - 1;
        if (code == SB_LINEUP && c != p - 1 && c < max) n = c + 1;
        if (n != c) {
            // Single digits fill two places: 5 becomes "05" in the year and minute but " 5" in the
            // month, day and hour.
            bool zeroPad = id == DTID_YEAR || id == TMID_MINUTE;
            setNumber(field, n, n < 10 && n >= 0 ? (zeroPad ? "0%d" : " %d") : "%d");
        }
        if (n != p && c >= 0 && c <= 0xFFFF) SendMessage(spin, SPM_WCURRENTPOSSET, WPARAM(c), 0);
    }
    // Selects the text again, so that a digit typed next replaces the value.
    SendMessage(field, EM_SETSEL, 0, MAKELONG(0, 0x7FFF));
    // Only the date control has a change notification; the time control defines no such command.
    if (isDate(ctl)) SendMessage(ctl, WM_COMMAND, DTC_NOTIFYPARENT, 0);
}

// Moves the focus one field on or back. The handles must be passed in tab order, matching the
// consecutive ids firstId, firstId + 1 and firstId + 2; any other id is treated as the third. Past
// either end the focus leaves for the dialog's neighbouring tab stop.
void tabFrom(HWND ctl, int id, bool backward, int firstId, HWND first, HWND second, HWND third) {
    HWND dialog = GetParent(ctl);
    HWND to = nullptr;
    if (id == firstId) to = backward ? GetNextDlgTabItem(dialog, ctl, TRUE) : second;
    else if (id == firstId + 1) to = backward ? first : third;
    else to = backward ? second : GetNextDlgTabItem(dialog, ctl, FALSE);
    if (to) SetFocus(to);
}

// Records the field that the next spinner step will act on. The keyboard focus itself is not
// moved.
void focusField(HWND ctl, int id, HWND field) {
    setWord(ctl, kFocused, reinterpret_cast<LONG_PTR>(field));
    setWord(ctl, kFocusedId, id);
}

// The month must be 1 to 12, since it indexes the table. Years arrive as typed, with two digits:
// 92 is a leap year, and 0 is too, because it divides by 400.
int monthLength(unsigned month, unsigned year) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// Checks in an order that protects monthLength from a bad month. Day 0 is reported first, so day 0
// of month 13 gives 2, not 1; 30 February also gives 2.
WORD validate(unsigned day, unsigned month, unsigned year) {
    if (day == 0) return 2;
    if (month == 0 || month > 12) return 1;
    if (day > unsigned(monthLength(month, year))) return 2;
    return 0;
}

bool registerComposite(HINSTANCE instance, LPCSTR name, WNDPROC proc) {
    WNDCLASS wc{};
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = proc;
    // Window extra bytes start at zero, so each slot reads as null until createFields runs.
    wc.cbWndExtra = kSlots * sizeof(LONG_PTR);
    wc.hInstance = instance;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(uintptr_t(COLOR_WINDOW + 1));
    wc.lpszClassName = name;
    return RegisterClass(&wc) != 0;
}

// The field procedures of both controls: digits and backspace only, Tab passed to the
// control, the focus announced.
LRESULT numberEdit(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, bool date) {
    HWND ctl = GetParent(hwnd);
    switch (msg) {
    case WM_GETDLGCODE:
        // Claims all keys, so the dialog manager leaves Tab to the WM_KEYDOWN case below.
        return DLGC_WANTALLKEYS;
    case WM_CHAR:
        if (wParam == 8 || std::isdigit(static_cast<int>(wParam & 0xFF))) {
            LRESULT r = callEdit(hwnd, msg, wParam, lParam);
            // Posted after the edit has taken the digit, so the parent finds the new text when it
            // asks for the date. Backspace does not notify.
            if (date && wParam != 8) PostMessage(ctl, WM_COMMAND, DTC_NOTIFYPARENT, 0);
            return r;
        }
        return 0;
    case WM_SETFOCUS:
        SendMessage(hwnd, EM_SETSEL, 0, MAKELONG(0, 0xFFFF));
        // Sent rather than posted: the spinner has this field's range by the time SetFocus
        // returns, which stepField relies on.
        SendMessage(ctl, WM_COMMAND, date ? DTC_FOCUSFIELD : TMC_FOCUSFIELD, MAKELONG(fieldId(hwnd), 0));
        return callEdit(hwnd, msg, wParam, lParam);
    case WM_KEYDOWN:
        if (wParam == VK_TAB) {
            // Posted, so the focus moves only after this key message is finished. The low word
            // names the field being left, the high word the direction.
            PostMessage(ctl, WM_COMMAND, date ? DTC_TAB : TMC_TAB, MAKELONG(fieldId(hwnd), shiftDown() ? 1 : 0));
            return 0;
        }
        break;
    case WM_KEYUP:
        if (wParam == VK_TAB) return 0;
        break;
    }
    return callEdit(hwnd, msg, wParam, lParam);
}

}  // namespace

LRESULT DATEEDITPROC(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) { return numberEdit(hwnd, msg, wParam, lParam, true); }
LRESULT TIMEEDITPROC(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return numberEdit(hwnd, msg, wParam, lParam, false);
}

// The AM/PM field is never edited by character: A or P in either case replaces the whole text, and
// every other character, backspace included, is swallowed.
LRESULT AMPMEDITPROC(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    HWND ctl = GetParent(hwnd);
    switch (msg) {
    case WM_GETDLGCODE:
        return DLGC_WANTALLKEYS;
    case WM_CHAR:
        if (wParam == 'a' || wParam == 'A') SetWindowText(hwnd, "AM");
        else if (wParam == 'p' || wParam == 'P') SetWindowText(hwnd, "PM");
        return 0;
    case WM_SETFOCUS:
        SendMessage(hwnd, EM_SETSEL, 0, MAKELONG(0, 0xFFFF));
        // Posted, unlike in numberEdit; stepField needs no range for this field.
        PostMessage(ctl, WM_COMMAND, TMC_FOCUSFIELD, MAKELONG(TMID_AMPM, 0));
        return callEdit(hwnd, msg, wParam, lParam);
    case WM_KEYDOWN:
        if (wParam == VK_TAB) {
            PostMessage(ctl, WM_COMMAND, TMC_TAB, MAKELONG(TMID_AMPM, shiftDown() ? 1 : 0));
            return 0;
        }
        break;
    case WM_KEYUP:
        if (wParam == VK_TAB) return 0;
        break;
    }
    return callEdit(hwnd, msg, wParam, lParam);
}

// Yields FALSE when RegisterClass fails, as it does for a class name that the module has already
// registered.
BOOL REGISTERDATE(HINSTANCE instance) { return registerComposite(instance, QVSPIN_DATECLASS, DATEWNDPROC); }
BOOL REGISTERTIME(HINSTANCE instance) { return registerComposite(instance, QVSPIN_TIMECLASS, TIMEWNDPROC); }

namespace {

// With MSS_TEXTHASRANGE the spinner's window text carries its numbers: "1,12,1" and "1,12,12" in
// createFields match the range and starting value of the month and hour.
constexpr DWORD kSpinStyle = MSS_VERTICAL | MSS_TEXTHASRANGE | MSS_INVERTRANGE;

// Builds the children of either composite, then fills the slots. The spinner's class is registered
// first because the last child needs it. Fonts and sizes come from the parent dialog.
void createFields(HWND ctl, bool date) {
    FREGISTERCONTROL(qvcommon::QvLibInstance());
    HFONT font = reinterpret_cast<HFONT>(SendMessage(GetParent(ctl), WM_GETFONT, 0, 0));
    Metrics m = fontMetrics(GetParent(ctl), font);
    // Everything scales with the average character. With cw = 8 the date lies at month 4-28, slash
    // 28-36, day 36-60, slash 60-68, year 68-92 and spinner from 100.
    const int cw = m.cw, ch = m.ch, fh = ch * 3 / 2, fw = cw * 3;
    WNDPROC edit = date ? DATEEDITPROC : TIMEEDITPROC;
    HWND first, second, third, spin;
    if (date) {
        first = makeChild(ctl, {"EDIT", " 1", DTID_MONTH, 4, 3, fw, fh, 0}, font, edit);
        makeChild(ctl, {"STATIC", "/", 504, fw + 4, 3, cw, ch, 0}, font, nullptr);
        // The day is second on screen but goes into kThird, while the year goes into kSecond. Code
        // that walks the fields in tab order has to allow for this.
        third = makeChild(ctl, {"EDIT", " 1", DTID_DAY, (cw + 1) * 4, 3, fw, fh, 0}, font, edit);
        makeChild(ctl, {"STATIC", "/", 505, cw * 7 + 4, 3, cw, ch, 0}, font, nullptr);
        second = makeChild(ctl, {"EDIT", "92", DTID_YEAR, cw * 8 + 4, 3, fw, fh, 0}, font, edit);
        spin = makeChild(ctl, {QVSPIN_CLASS, "1,12,1", DTID_SPIN, cw * 12 + 4, 0, cw * 2 + 1, fh, kSpinStyle}, font, nullptr);
    } else {
        first = makeChild(ctl, {"EDIT", "12", TMID_HOUR, 4, 3, fw, fh, 0}, font, edit);
        makeChild(ctl, {"STATIC", ":", 604, fw + 4, 2, cw, ch, 0}, font, nullptr);
        second = makeChild(ctl, {"EDIT", "00", TMID_MINUTE, (cw + 1) * 4, 3, fw, fh, 0}, font, edit);
        third = makeChild(ctl, {"EDIT", "AM", TMID_AMPM, cw * 8 + 4, 3, cw * 4, fh, 0}, font, AMPMEDITPROC);
        spin = makeChild(ctl, {QVSPIN_CLASS, "1,12,12", TMID_SPIN, cw * 12 + 4, 0, cw * 2 + 1, fh, kSpinStyle}, font,
                         nullptr);
    }
    setWord(ctl, kFirst, reinterpret_cast<LONG_PTR>(first));
    setWord(ctl, kSecond, reinterpret_cast<LONG_PTR>(second));
    setWord(ctl, kThird, reinterpret_cast<LONG_PTR>(third));
    setWord(ctl, kSpin, reinterpret_cast<LONG_PTR>(spin));
    // Makes the first field the spinner's target before any focus message arrives; the spinner's
    // initial range of 1 to 12 already suits it.
    focusField(ctl, date ? DTID_MONTH : TMID_HOUR, first);
}

// With Shift held the focus is taken to come from behind, so it enters at the last field on
// screen: the year, in kSecond, or AM/PM, in kThird.
void setFocusFirstOrLast(HWND ctl, bool date) {
    HWND to = shiftDown() ? word(ctl, date ? kSecond : kThird) : word(ctl, kFirst);
    if (to) SetFocus(to);
}

// The fields of each control with their slots and the spinner's range while focused; the
// first is taken for any other id.
struct Field {
    int id;
    Slot slot;
    WORD min, max;
};
// The day goes up to 31 whatever the month, so stepping can reach a date such as 31 April;
// validate rejects it when the date is read.
const Field kDateFields[3] = {{DTID_MONTH, kFirst, 1, 12}, {DTID_DAY, kThird, 1, 31}, {DTID_YEAR, kSecond, 0, 99}};
// AM/PM has no number. Its range of 1 to 2 only gives the spinner two positions, which stepField
// does not read.
const Field kTimeFields[3] = {{TMID_HOUR, kFirst, 1, 12}, {TMID_MINUTE, kSecond, 0, 59}, {TMID_AMPM, kThird, 1, 2}};

// Handles a field's announcement that it has the focus: it becomes the spinner's target and its
// limits go to the spinner, minimum in the low word. The position is not set here; stepField
// reconciles it with the field's text.
void focusCommand(HWND ctl, int id, const Field (&fields)[3]) {
    const Field* f = &fields[0];
    for (const Field& k : fields)
        if (k.id == id) f = &k;
    focusField(ctl, f->id, word(ctl, f->slot));
    if (HWND spin = word(ctl, kSpin)) SendMessage(spin, SPM_DWRANGESET, 0, MAKELONG(f->min, f->max));
}

// What both controls do alike: the focus to the first field (the last with Shift), the
// spinner enabled with the control, and the spinner's steps.
LRESULT common(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, bool date) {
    if (msg == WM_SETFOCUS) setFocusFirstOrLast(hwnd, date);
    else if (msg == WM_ENABLE) {
        if (HWND spin = word(hwnd, kSpin)) EnableWindow(spin, BOOL(wParam));
    } else if (msg == WM_VSCROLL) {
        stepField(hwnd, LOWORD(wParam), lParam);
    }
    return 0;
}

}  // namespace

// The date control's procedure. Its fields report focus, Tab and typed digits to it as WM_COMMAND,
// and the owner uses the same message to read, set, check or enable the date.
LRESULT DATEWNDPROC(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    HWND month = word(hwnd, kFirst), year = word(hwnd, kSecond), day = word(hwnd, kThird), spin = word(hwnd, kSpin);
    switch (msg) {
    case WM_CREATE: {
        createFields(hwnd, true);
        // The handles read on entry were null, as the children did not exist yet.
        month = word(hwnd, kFirst), year = word(hwnd, kSecond), day = word(hwnd, kThird);
        QVDATE today = 0;
        // Without the date routine today stays 0 and the fields show zeros, which DTC_GETDATE
        // reports as invalid.
        if (auto get = qvcommon::QvUtil<UTILGETDATEPROC>(QVUTIL_GETDATE)) today = get();
        if (day) setNumber(day, int(today & 0xFF), "%02d");
        if (month) setNumber(month, int(today >> 8 & 0xFF), "%02d");
        if (year) setNumber(year, int(today >> 16 & 0xFF), "%u");
        if (month) SetFocus(month);
        return 0;
    }
    case WM_SETFOCUS:
    case WM_ENABLE:
    case WM_VSCROLL:
        return common(hwnd, msg, wParam, lParam, true);
    case WM_COMMAND:
        // Compares the whole wParam. The children's ids start at 500, so their own notifications
        // cannot be mistaken for commands 200 to 206.
        switch (wParam) {
        case DTC_FOCUSFIELD:
            focusCommand(hwnd, LOWORD(lParam), kDateFields);
            return 0;
        case DTC_GETDATE:
        case DTC_VALIDATE: {
            unsigned d = readUnsigned(day), m = readUnsigned(month), y = readUnsigned(year);
            WORD v = validate(d, m, y);
            if (wParam == DTC_VALIDATE) return v;
            // Packs the day, month and year into bytes 0, 1 and 2: 30 November 92 gives
            // 0x005C0B1E. 0 can stand for invalid because a valid day is at least 1.
            return v ? 0 : LRESULT(d | m << 8 | (y & 0xFF) << 16);
        }
        case DTC_NOTIFYPARENT:
            SendMessage(GetParent(hwnd), WM_COMMAND, WPARAM(GetDlgCtrlID(hwnd)), MAKELONG(0, DTN_CHANGE));
            return 0;
        case DTC_TAB:
            // Passed in screen order, month, day, year, which is also the order of the ids but not
            // of the slots.
            tabFrom(hwnd, LOWORD(lParam), HIWORD(lParam) == 1, DTID_MONTH, month, day, year);
            return 0;
        case DTC_SETDATE: {
            // The date is written without validation and without notifying the parent; a null
            // pointer leaves the fields alone.
            auto* d = reinterpret_cast<const QVDATE*>(lParam);
            if (!d) return 0;
            if (day) setNumber(day, int(*d & 0xFF), "%02d");
            if (month) setNumber(month, int(*d >> 8 & 0xFF), "%02d");
            if (year) setNumber(year, int(*d >> 16 & 0xFF), "%02d");
            return 0;
        }
        case DTC_ENABLE:
            for (HWND w : {month, day, year, spin})
                if (w) EnableWindow(w, LOWORD(lParam) != 0);
            return 0;
        }
        break;
    }
    return DefWindowProc(hwnd, msg, wParam, lParam);
}

// The time control's procedure, built like DATEWNDPROC. The fields show a 12-hour clock while the
// commands carry hours 0 to 23, so reading and setting convert between them.
LRESULT TIMEWNDPROC(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    HWND hour = word(hwnd, kFirst), minute = word(hwnd, kSecond), ampm = word(hwnd, kThird);
    switch (msg) {
    case WM_CREATE:
        createFields(hwnd, false);
        if (HWND h = word(hwnd, kFirst)) SetFocus(h);
        return 0;
    case WM_SETFOCUS:
    case WM_ENABLE:
    case WM_VSCROLL:
        return common(hwnd, msg, wParam, lParam, false);
    case WM_COMMAND:
        switch (wParam) {
        case TMC_FOCUSFIELD:
            focusCommand(hwnd, LOWORD(lParam), kTimeFields);
            return 0;
        case TMC_GETTIME: {
            unsigned m = readUnsigned(minute), h = readUnsigned(hour);
            // Failure is -1 because 0 is a real time, midnight. Empty fields read as 0 and pass:
            // an empty hour counts as 0 with AM and 12 with PM.
            if (m > 59 || h > 12) return -1;
            bool pm = ampm && textOf(ampm).c_str()[0] == 'P';
            // 12 is the special case in both halves: 12 AM becomes 0, 12 PM stays 12 and 3 PM
            // becomes 15. With 30 minutes the last gives 0x000F1E00.
            unsigned h24 = pm ? (h == 12 ? 12 : h + 12) : (h == 12 ? 0 : h);
            return LRESULT(m << 8 | h24 << 16);
        }
        case TMC_TAB:
            tabFrom(hwnd, LOWORD(lParam), HIWORD(lParam) == 1, TMID_HOUR, hour, minute, ampm);
            return 0;
        case TMC_SETTIME: {
            auto* t = reinterpret_cast<const QVTIME*>(lParam);
            if (!t) return 0;
            // The reverse conversion: 0x000F1E00 unpacks to 15 and 30 and shows 03, 30 and PM.
            // Hour 0 shows as 12 AM, and 12 stays 12 PM.
            int m = int(*t >> 8 & 0xFF), h = int(*t >> 16 & 0xFF);
            if (minute) setNumber(minute, m, "%02d");
            const char* half = "AM";
            if (h > 11) {
                half = "PM";
                if (h > 12) h -= 12;
            } else if (h == 0) {
                h = 12;
            }
            if (ampm) SetWindowText(ampm, half);
            if (hour) setNumber(hour, h, "%02d");
            return 0;
        }
        }
        break;
    }
    return DefWindowProc(hwnd, msg, wParam, lParam);
}
