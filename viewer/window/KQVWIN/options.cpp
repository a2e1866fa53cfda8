// Options: the option record of each view and the task's defaults, their ids and storage, the
// change queue and its application, the option file and the international settings.
#include <cstdio>
#include <cstring>
#include <string>

#include "bytes/same_file.h"
#include "kq/kqlocal.h"
#include "kq/kqutil.h"
#include "kq/vwfont.h"
#include "vwin.h"

namespace vw {
namespace {

// Keeps each set of options as one packed byte record: one per view, plus the task's defaults,
// which are loaded from a file and refreshed from the Windows profile. Options are reached by id
// through a table of offsets and widths. Setting one stores the bytes and queues the id in the
// same record; applyOptions then empties the queue and tells the menu, the display code and the
// parent window. Dialogs work on a copy of the record, so their queued changes take effect only
// when the copy is put back.
constexpr WORD W_STRING = 0xFFFF;  // the job name: a string of up to 128 bytes

// `width` is the number of bytes copied to or from the caller, except for W_STRING, which marks
// the terminated job name.
struct OptionDef {
    WORD id, offset, width;
};
// Several offsets, such as 390 and 418, are not multiples of four, so fields are read and written
// bytewise or by memcpy, never through a typed pointer. The offsets are also the layout of the
// option file: moving one makes saved files wrong.
constexpr OptionDef kOptions[] = {
    {VWOPT_DISPLAYFONT, 344, 46},   {VWOPT_PRINTHEADER, 104, 2},     {VWOPT_PRINTMARGINS, 88, 16},
    {VWOPT_PRINTFONT, 152, 46},     {VWOPT_HEADERFONT, 106, 46},     {VWOPT_UNKNOWNVIEWAS, 390, 4},
    {VWOPT_PRINTJOBNAME, 216, W_STRING}, {VWOPT_PRINTRANGE, 198, 4}, {VWOPT_PRINTFROMPAGE, 202, 4},
    {VWOPT_PRINTTOPAGE, 206, 4},    {VWOPT_PRINTCOLLATE, 210, 2},    {VWOPT_PRINTCOPIES, 212, 4},
    {VWOPT_HASSELECTION, 394, 2},   {VWOPT_DOCDISPLAYMODE, 418, 4},  {VWOPT_BMPROTATION, 456, 4},
    {VWOPT_BMPPRINTASPECT, 464, 4}, {VWOPT_BMPPRINTBORDER, 468, 2},  {VWOPT_BMPDITHER, 460, 2},
    {VWOPT_BMPSIZEMODE, 436, 4},    {VWOPT_BMPSCALE, 440, 16},       {VWOPT_BMPFULLSCREEN, 470, 2},
    {VWOPT_BMPZOOM, 472, 4},        {VWOPT_BMPCANDITHER, 462, 2},    {VWOPT_VECPRINTASPECT, 496, 4},
    {VWOPT_VECPRINTBORDER, 500, 2}, {VWOPT_VECSIZEMODE, 476, 4},     {VWOPT_VECSCALE, 480, 16},
    {VWOPT_VECFULLSCREEN, 502, 2},  {VWOPT_VECZOOM, 504, 4},         {VWOPT_SSGRIDLINES, 426, 2},
    {VWOPT_SSPRINTGRID, 428, 2},    {VWOPT_SSPRINTHEADINGS, 432, 2}, {VWOPT_SSCOPYMODE, 422, 4},
    {VWOPT_DBGRIDLINES, 512, 2},    {VWOPT_DBPRINTGRID, 514, 2},     {VWOPT_DBPRINTHEADINGS, 518, 2},
    {VWOPT_DBCOPYMODE, 508, 4},     {VWOPT_DBCOPYFIELDNAMES, 520, 2}, {VWOPT_CLIPFORMATS, 530, 4},
    {VWOPT_CLIPFONT, 534, 46},      {VWOPT_UIFLAGS, 580, 4},         {VWOPT_VIEWFLAGS, 584, 4},
    {VWOPT_MEASURE, 588, 4},        {VWOPT_ARCSAVE, 522, 4},         {VWOPT_ARCSORT, 526, 4},
    {VWOPT_INTL, 604, 32},          {VWOPT_DAYNAMES, 636, 224},      {VWOPT_MONTHNAMES, 860, 416},
};
// The field runs from 216 to 344, where the display font begins.
constexpr WORD JOBNAME_SIZE = 128;

const OptionDef* find(DWORD option) {
    // The high word must carry the option class, so an id of another kind with the same low word
    // is not mistaken for an option. Null means unknown.
    if (HIWORD(option) != VWOPT_CLASS) return nullptr;
    for (const OptionDef& d : kOptions)
        if (d.id == LOWORD(option)) return &d;
    return nullptr;
}

BYTE g_defaults[VWOPTIONS_SIZE] = {};

void put16(BYTE* p, WORD v) {
    // Low byte first, whatever the alignment: 0x0783 is stored as 83 07.
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
}
void put32(BYTE* p, DWORD v) {
    put16(p, LOWORD(v));
    put16(p + 2, HIWORD(v));
}

void putFont(BYTE* p) {
    std::memset(p, 0, sizeof(VWFONTSPEC));
    // No terminator is copied because the memset has already put zeros behind the name.
    std::memcpy(p, "Arial", 5);
    put16(p + 40, 20);
}

// Bounded NUL-terminated string fields of the record: offset, field width, count.
struct TextField {
    WORD offset, width, count;
};
// Fields repeat at their own width: 608 with width 8 and count 3 covers 608, 616 and 624.
// validOptions checks each one, so a new string field belongs here too.
constexpr TextField kTextFields[] = {
    {106, 40, 1}, {152, 40, 1}, {344, 40, 1}, {534, 40, 1},  // font faces
    {216, JOBNAME_SIZE, 1},                                   // job name
    {608, 8, 3},                                              // currency, morning, afternoon
    {636, 16, 14}, {860, 16, 26},                             // day and month names
};

bool terminated(const BYTE* p, size_t width) { return std::memchr(p, 0, width) != nullptr; }

DWORD measure() { return GetProfileInt("intl", "iMeasure", 1); }

void setMargins(BYTE* rec) {
    // 1440 twips make an inch. An iMeasure of 0 means metric and takes the slightly smaller
    // margin; a missing entry counts as 1.
    DWORD twips = measure() == 0 ? 1418 : 1440;
    for (int i = 0; i < 4; ++i) put32(rec + 88 + 4 * i, twips);
}

void profileChar(const char* key, const char* fallback, BYTE* out) {
    char buf[8] = {};
    // Only the first character is kept, so the fallback "//" yields a single slash. An entry that
    // is present but empty yields 0.
    GetProfileString("intl", key, fallback, buf, sizeof buf);
    *out = static_cast<BYTE>(buf[0]);
}

void profileString(const char* key, const char* fallback, BYTE* out) {
    char buf[8] = {};
    GetProfileString("intl", key, fallback, buf, sizeof buf);  // seven characters at most
    std::memset(out, 0, 8);
    std::memcpy(out, buf, std::strlen(buf));
}

// Fills `slots` fields of 16 bytes from consecutive string ids. Slots from `count` on take the
// fallback string: with 12 names and 13 slots, the last one does.
void nameStrings(BYTE* out, WORD first, int count, int slots) {
    for (int i = 0; i < slots; ++i) {
        char buf[64] = {};
        LOGETSTRING(MAKELOID(i < count ? static_cast<WORD>(first + i) : LOSTR_FALLBACK, LOID_STRING), buf, sizeof buf, 0);
        std::memset(out + 16 * i, 0, 16);
        // At most 15 bytes are copied into the zeroed field, so a longer name is cut and still
        // ends in a zero.
        std::memcpy(out + 16 * i, buf, std::min<size_t>(std::strlen(buf), 15));
    }
}

}  // namespace

// The international record and the unit from the "intl" section of the profile.
void refreshIntl(BYTE* rec) {
    put32(rec + 588, measure());
    BYTE* intl = rec + 604;
    profileChar("sDecimal", ".", intl + 0);
    profileChar("sThousand", ",", intl + 1);
    profileChar("sDate", "//", intl + 2);
    profileChar("sTime", ":", intl + 3);
    profileString("sCurrency", "$", intl + 4);
    profileString("s1159", "AM", intl + 12);
    profileString("s2359", "PM", intl + 20);
    // Maps the profile's iCurrency to the record's own numbering: 0 becomes 1, 1 becomes 0, 2
    // becomes 3 and 3 becomes 2.
    static constexpr WORD kCurrency[4] = {1, 0, 3, 2};
    UINT c = GetProfileInt("intl", "iCurrency", 0);
    // A value out of range leaves what the record held before. The unsigned type makes a negative
    // entry large, so it is ignored as well.
    if (c < 4) put16(intl + 28, kCurrency[c]);
    UINT d = GetProfileInt("intl", "iDate", 0);
    if (d < 3) put16(intl + 30, static_cast<WORD>(d));
}

void buildDefaults(BYTE* rec) {
    // Zeroing comes first: it empties the change queue, ends every string and sets to 0 the
    // options not named below.
    std::memset(rec, 0, VWOPTIONS_SIZE);
    // The record starts with its own size, which validOptions compares when the file is read back.
    put16(rec, VWOPTIONS_SIZE);
    setMargins(rec);
    putFont(rec + 344);
    put16(rec + 104, 1);
    putFont(rec + 152);
    putFont(rec + 106);
    put32(rec + 390, 4002);
    std::memcpy(rec + 216, "%F", 2);
    put32(rec + 198, 1);
    put32(rec + 212, 1);
    put32(rec + 418, 2);
    put32(rec + 464, 1);
    put32(rec + 436, 2);
    for (int i = 0; i < 4; ++i) put32(rec + 440 + 4 * i, 1), put32(rec + 480 + 4 * i, 1);
    put32(rec + 496, 1);
    put32(rec + 476, 2);
    // Offsets 430 and 516 have no entry in kOptions, so they can't be reached by an option id.
    for (WORD at : {426, 428, 430, 432, 512, 514, 516, 518, 520}) put16(rec + at, 1);
    put32(rec + 530, 0x783);
    putFont(rec + 534);
    put32(rec + 526, 1);
    // International defaults, before the profile's values.
    BYTE* intl = rec + 604;
    intl[0] = '.', intl[1] = ',', intl[2] = '/', intl[3] = ':';
    std::memcpy(intl + 4, "$", 1);
    std::memcpy(intl + 12, "AM", 2);
    std::memcpy(intl + 20, "PM", 2);
    nameStrings(rec + 636, 200, 14, 14);
    nameStrings(rec + 860, 220, 12, 13);
    // The second set of 13 names starts right after the first, at 860 + 208 = 1068, and ends with
    // the record's name area at 1276.
    nameStrings(rec + 860 + 13 * 16, 240, 12, 13);
}

// A record read from a file is taken only when its head, queue and every string field are
// sound.
bool validOptions(const BYTE* rec) {
    if (get16(rec) != VWOPTIONS_SIZE || get16(rec + 2) != 0) return false;
    // The count serves as an index into the queue, so a damaged one must not get in from a file.
    if (get32(rec + VWOPT_QUEUECOUNT_AT) > VWOPTIONS_QUEUEMAX) return false;
    for (const TextField& f : kTextFields)
        for (int i = 0; i < f.count; ++i)
            if (!terminated(rec + f.offset + f.width * i, f.width)) return false;
    return true;
}

// Hands out the live record, not a copy; a write through the pointer changes the defaults at once.
BYTE* defaultOptions() { return g_defaults; }

std::string optionFilePath() {
    char dir[300] = {}, name[64] = {};
    UTGetUserDirectory(dir, sizeof dir);
    LOGETSTRING(MAKELOID(LOSTR_OPTIONFILE, LOID_STRING), name, sizeof name, 0);
    // The name is appended as it is, so the directory has to end in its separator.
    return std::string(dir) + name;
}

void loadDefaults() {
    IOFILE f = nullptr;
    bool ok = false;
    if (UTOPENSTORAGE(&f, MAKELOID(LOSTR_OPTIONFILE, LOID_STRING)) == 0 && f) {
        BYTE rec[VWOPTIONS_SIZE] = {};
        DWORD got = 0;
        // A short file, a read error or an unsound record all count as having no file, and the
        // built-in defaults are used whole instead of mixing the two.
        if (f->Seek(f, 0, 0) == 0 && f->Read(f, rec, VWOPTIONS_SIZE, &got) == 0 && got == VWOPTIONS_SIZE &&
            validOptions(rec)) {
            std::memcpy(g_defaults, rec, VWOPTIONS_SIZE);
            // Margins saved in the file are replaced by those of the current measuring system.
            setMargins(g_defaults);
            ok = true;
        }
        f->Close(f);
    }
    if (!ok) buildDefaults(g_defaults);
    // Runs in both cases, so the profile's current separators, currency and date order win over
    // those saved in the file.
    refreshIntl(g_defaults);
}

// Written beside the old file and renamed over it, so a failed save keeps the old options;
// a file that holds them already stays.
bool saveDefaults() {
    std::string path = optionFilePath(), temp = path + ".new";
    if (bytes::FileHolds(path.c_str(), g_defaults, VWOPTIONS_SIZE)) return true;
    IOFILE f = nullptr;
    if (IOCREATE(&f, IOTYPE_ANSIPATH, const_cast<char*>(temp.c_str()), IOF_READ | IOF_WRITE) != 0 || !f) return false;
    DWORD done = 0;
    bool ok = f->Seek(f, 0, 0) == 0 && f->Write(f, g_defaults, VWOPTIONS_SIZE, &done) == 0 && done == VWOPTIONS_SIZE;
    // Close stands first so that it runs even after a failed write, and its own failure counts,
    // since buffered data may only be written then.
    ok = f->Close(f) == 0 && ok;
    if (ok) ok = std::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) std::remove(temp.c_str());
    return ok;
}

// Queues a change once. A full queue gives up its oldest change for the newest.
void queueChange(BYTE* rec, DWORD option) {
    DWORD count = get32(rec + VWOPT_QUEUECOUNT_AT);
    if (count > VWOPTIONS_QUEUEMAX) count = VWOPTIONS_QUEUEMAX;
    // A change already waiting keeps its place, so setting an option twice before it is applied
    // causes one notification.
    for (DWORD i = count; i-- > 0;)
        if (get32(rec + VWOPT_QUEUE_AT + 4 * i) == option) return;
    if (count == VWOPTIONS_QUEUEMAX) {
        // The oldest change is in entry 0. Moving the others down by one frees the last entry for
        // the new change.
        std::memmove(rec + VWOPT_QUEUE_AT, rec + VWOPT_QUEUE_AT + 4, 4 * (VWOPTIONS_QUEUEMAX - 1));
        --count;
    }
    put32(rec + VWOPT_QUEUE_AT + 4 * count, option);
    put32(rec + VWOPT_QUEUECOUNT_AT, count + 1);
}

bool takeChange(BYTE* rec, DWORD* option) {
    // Takes the newest change first. Setting the print margins queues VWOPT_PRINTERCHANGE and then
    // the margins, so the margins come out first.
    DWORD count = get32(rec + VWOPT_QUEUECOUNT_AT);
    if (count == 0) return false;
    if (count > VWOPTIONS_QUEUEMAX) count = VWOPTIONS_QUEUEMAX;
    *option = get32(rec + VWOPT_QUEUE_AT + 4 * (count - 1));
    put32(rec + VWOPT_QUEUECOUNT_AT, count - 1);
    return true;
}

DWORD optionDword(const BYTE* rec, WORD id) {
    const OptionDef* d = find(MAKELONG(id, VWOPT_CLASS));
    if (!d || d->width == W_STRING) return 0;
    // Fields of two bytes are widened. For a field longer than four bytes, only its first four are
    // returned.
    return d->width >= 4 ? get32(rec + d->offset) : get16(rec + d->offset);
}

}  // namespace vw

using namespace vw;

WORD VWGETOPTION(LPVOID options, DWORD option, DWORD, LPVOID value) {
    const OptionDef* d = find(option);
    if (!d || !options || !value) return 0;
    const BYTE* rec = static_cast<const BYTE*>(options);
    if (d->width == W_STRING) {
        // `value` must have room for the whole field: up to 128 bytes for the job name, 127
        // characters and the zero, and `width` bytes for anything else.
        size_t n = strnlen(reinterpret_cast<const char*>(rec + d->offset), JOBNAME_SIZE - 1);
        std::memcpy(value, rec + d->offset, n);
        static_cast<char*>(value)[n] = 0;
    } else {
        std::memcpy(value, rec + d->offset, d->width);
    }
    return 1;
}

WORD VWSETOPTION(LPVOID options, DWORD option, DWORD, LPVOID value) {
    const OptionDef* d = find(option);
    if (!d || !options || !value) return 0;
    BYTE* rec = static_cast<BYTE*>(options);
    // Choosing the same type again reports 0 and queues nothing, which spares the view a needless
    // second look at an unknown file.
    if (d->id == VWOPT_UNKNOWNVIEWAS && get32(rec + d->offset) == *static_cast<const DWORD*>(value)) return 0;
    if (d->width == W_STRING) {
        size_t n = strnlen(static_cast<const char*>(value), JOBNAME_SIZE - 1);
        // The whole field is cleared first, so no tail of a longer old name stays in the record or
        // reaches the file.
        std::memset(rec + d->offset, 0, JOBNAME_SIZE);
        std::memcpy(rec + d->offset, value, n);
    } else {
        std::memcpy(rec + d->offset, value, d->width);
        if (d->width == sizeof(VWFONTSPEC)) rec[d->offset + 39] = 0;  // the face stays terminated
    }
    // These three also affect the printed page, so a printer change is queued along with them.
    if (d->id == VWOPT_PRINTHEADER || d->id == VWOPT_PRINTMARGINS || d->id == VWOPT_HEADERFONT)
        queueChange(rec, MAKELONG(VWOPT_PRINTERCHANGE, VWOPT_CLASS));
    queueChange(rec, option);
    return 1;
}

namespace vw {

void applyOptions(View& v) {
    DWORD option = 0;
    // Each change leaves the queue before it is handled, so a handler that sets options or comes
    // back here does not see it again. Changes queued meanwhile are picked up by the same loop.
    while (takeChange(v.options, &option)) {
        WORD id = LOWORD(option);
        // A new type for unknown files matters only while such a file is open and no pass is
        // running on it.
        if (id == VWOPT_UNKNOWNVIEWAS && (v.flags & VF_UNKNOWN) && (v.flags & VF_FILEOPEN) && v.passes == 0)
            reviewUnknown(v, LOWORD(optionDword(v.options, VWOPT_UNKNOWNVIEWAS)));
        if (id == VWOPT_PRINTERCHANGE) printerChanged(v);
        if (v.menu && (v.flags2 & VF2_MENU)) LOFIXUPMENU(option, v.menu, v.options, v.menuBase);
        if ((v.flags & VF_BOUND) && v.proc && v.de) v.proc(DEM_OPTIONCHANGE, 0, static_cast<LPARAM>(option), v.de);
        notify(v, VWN_OPTIONCHANGE, static_cast<LPARAM>(option));
    }
}

// Gives the parent window the first chance to block input itself. The result must be handed to
// endModal, which needs it to decide whether the top window is to be enabled.
bool beginModal(View& v) {
    v.flags |= VF_MODAL;
    HWND parent = GetParent(v.hwnd);
    bool handled = parent && SendMessage(parent, VWN_MODAL, reinterpret_cast<WPARAM>(v.hwnd), 0) == VWR_HANDLED;
    if (!handled) EnableWindow(UTGETTOPPARENT(v.hwnd), FALSE);
    return handled;
}

void endModal(View& v, bool handled) {
    v.flags &= ~VF_MODAL;
    HWND parent = GetParent(v.hwnd);
    bool again = parent && SendMessage(parent, VWN_MODAL, reinterpret_cast<WPARAM>(v.hwnd), 1) == VWR_HANDLED;
    // Enabled unless the parent took both the start and the end. A parent that handled only one of
    // them could otherwise leave the window disabled.
    if (!handled || !again) EnableWindow(UTGETTOPPARENT(v.hwnd), TRUE);
}

namespace {

// The record passed with VWM_GETOPTION and VWM_SETOPTION. `id` and `cls` join into the option
// number. In `flags`, 2 means the view's options and 1 the defaults.
struct OptionRec {
    WORD size, zero;
    WORD id, cls;
    DWORD flags;
    LPVOID value;
};

// An option dialog on a copy of the view's options; OK copies it back and applies it.
LRESULT optionsDialog(View& v, WORD dialog) {
    BYTE copy[VWOPTIONS_SIZE];
    std::memcpy(copy, v.options, VWOPTIONS_SIZE);
    LPVOID param = copy;
    LOPRINTPARAM print{};
    if (dialog == LODLG_PRINTOPTIONS) {
        // Without a default printer the dialog is not shown, and 0 is returned just as after OK.
        if (!hasDefaultPrinter()) return 0;
        // The printer information is the view's own, while the options beside it are the copy.
        print.printInfo = &v.printInfo;
        print.context = copy;
        print.recalc = VWCALCPRINTERINFO;
        param = &print;
    }
    bool handled = beginModal(v);
    WORD r = LODODIALOG(MAKELOID(dialog, LOID_DIALOG), v.hwnd, param);
    // Input is restored before the result is looked at, so a cancelled or failed dialog can't
    // leave the window blocked.
    endModal(v, handled);
    if (r == LORET_OK) {
        // The queue is part of the record, so changes queued on the copy come across with it and
        // applyOptions finds them.
        std::memcpy(v.options, copy, VWOPTIONS_SIZE);
        applyOptions(v);
        return 0;
    }
    return r == LORET_CANCELLED ? 20 : 18;
}

}  // namespace

// The high word must mark a dialog id; anything else, or a dialog not listed here, is answered
// with VWR_BADRECORD.
LRESULT runOptionsDialog(View& v, DWORD loid) {
    if (HIWORD(loid) != LOID_DIALOG) return VWR_BADRECORD;
    switch (LOWORD(loid)) {
        case LODLG_PRINTOPTIONS:
        case LODLG_DISPLAYOPTIONS:
        case LODLG_CLIPBOARDOPTIONS:
            return optionsDialog(v, LOWORD(loid));
        case LODLG_PRINTSETUP:
            return printSetup(v);
        case LODLG_FIND:
            return searchDialog(v, nullptr);
        default:
            return VWR_BADRECORD;
    }
}

LRESULT searchDialog(View& v, VWSEARCHREC* caller) {
    // Works on a local record, so a caller's record stays as it was unless the user confirms.
    // Without a caller, the search starts from the values set below.
    VWSEARCHREC rec{};
    if (caller) {
        rec = *caller;
    } else {
        rec.size = sizeof rec;
        rec.length = 0, rec.matchCase = 2, rec.start = 4, rec.direction = 1;
    }
    bool handled = beginModal(v);
    WORD r = LODODIALOG(MAKELOID(LODLG_FIND, LOID_DIALOG), v.hwnd, &rec);
    endModal(v, handled);
    if (r != LORET_OK) return -1;
    // SendMessage returns only after the search has run, so a pointer to the local record is good
    // for the whole call. The outcome is 0 when the search returns 0, otherwise 1; -1 is kept for
    // a dialog not confirmed.
    LRESULT found = SendMessage(v.hwnd, VWM_SEARCH, 0, reinterpret_cast<LPARAM>(&rec));
    if (caller) *caller = rec;
    return found == 0 ? 0 : 1;
}

// True means the message was one of these and *result holds the answer, even when that is an
// error. False leaves *result untouched for another handler.
bool optionMessage(View& v, UINT msg, WPARAM, LPARAM lParam, LRESULT* result) {
    switch (msg) {
        case VWM_GETOPTION:
        case VWM_SETOPTION: {
            auto* r = reinterpret_cast<OptionRec*>(lParam);
            // The size and the zero word are checked before the other fields are used, so a record
            // of a different layout is refused.
            if (!r || r->size != sizeof(OptionRec) || r->zero != 0) {
                *result = VWR_BADRECORD;
                return true;
            }
            DWORD option = MAKELONG(r->id, r->cls);
            if (msg == VWM_GETOPTION) {
                // The view's options win if both bits are set. With neither bit the answer is 0
                // and nothing is written to the caller's buffer.
                BYTE* rec = (r->flags & 2) ? v.options : (r->flags & 1) ? defaultOptions() : nullptr;
                *result = !rec ? 0 : VWGETOPTION(rec, option, 0, r->value) ? 0 : VWR_BADRECORD;
                return true;
            }
            *result = 0;
            if (r->flags & 2) {
                // Asked separately because VWSETOPTION also returns 0 for an unchanged value,
                // which is no error.
                if (!find(option)) {
                    *result = VWR_BADRECORD;
                    return true;
                }
                VWSETOPTION(v.options, option, 0, r->value);
                applyOptions(v);
            }
            // The comma drops VWSETOPTION's result for the same reason: a known option gives 0.
            // With both bits set, the view is changed first and the defaults after it.
            if (r->flags & 1) *result = find(option) ? (VWSETOPTION(defaultOptions(), option, 0, r->value), 0) : VWR_BADRECORD;
            return true;
        }
        case VWM_SAVEASDEFAULTOPTIONS:
            // Changes the defaults in memory only; saveDefaults is what writes them to the file.
            std::memcpy(defaultOptions(), v.options, VWOPTIONS_SIZE);
            *result = 0;
            return true;
        case VWM_OPTIONSDIALOG:
            *result = runOptionsDialog(v, static_cast<DWORD>(lParam));
            return true;
        case VWM_PRINTSETUP:
            *result = printSetup(v);
            return true;
        case VWM_SEARCHDIALOG:
            *result = searchDialog(v, reinterpret_cast<VWSEARCHREC*>(lParam));
            return true;
        default:
            return false;
    }
}

}  // namespace vw
