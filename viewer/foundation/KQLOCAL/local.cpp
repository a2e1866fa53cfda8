// KQLOCAL: strings, menu commands and units.
#include <cstdio>
#include <cstring>

#include "kq/kqlocal.h"
#include "local.h"
#include "win/windows.h"

namespace kqlocal {

// Holds the library's shared state and the routines that act on it: string lookup, menu commands,
// length formatting, start and stop. LOINIT stores the host's callbacks here, and getOption and
// setOption are the way to them for both the menu code and LODOMENUITEM, which looks a command up
// in kCommands and either changes an option itself or tells the caller which dialog or command to
// run. Calls to LOINIT and LODEINIT are counted and must be paired; the last LODEINIT drops the
// callbacks, after which options read as 0 and settings are ignored.
State g_state;

HINSTANCE instance() {
    // Looks the module up by an address inside it, which gives this library's own handle rather
    // than the program's; LoadString needs that one to find the strings. The result is kept after
    // the first call.
    static HINSTANCE h = WinModuleOfAddress(reinterpret_cast<const void*>(&instance));
    return h;
}

// Answers 0 when no callback is set. Options that are a WORD are masked to their low half by the
// callers.
DWORD getOption(LPVOID context, WORD id) {
    DWORD value = 0;
    if (g_state.callbacks.getOption) g_state.callbacks.getOption(context, MAKELOID(id, LOID_OPTION), 0, &value);
    return value;
}

// The callback gets only a pointer, so value must point to the width the option expects, a DWORD
// or a WORD.
void setOption(LPVOID context, WORD id, LPVOID value) {
    if (g_state.callbacks.setOption) g_state.callbacks.setOption(context, MAKELOID(id, LOID_OPTION), 0, value);
}

namespace {

enum class Effect { setDword, setWordOne, toggleWord, zoom, dialog, command };

// The meaning of value depends on effect: the number to store for setDword, the low word for zoom.
// The other effects do not read it.
struct Command {
    WORD offset;
    Effect effect;
    WORD id;  // option, dialog or command id
    DWORD value;
};

// What a context-menu command does; the item's command is base + offset.
constexpr Command kCommands[] = {
    {1, Effect::setDword, VWOPT_DOCDISPLAYMODE, 1},
    {2, Effect::setDword, VWOPT_DOCDISPLAYMODE, 2},
    {3, Effect::setDword, VWOPT_DOCDISPLAYMODE, 3},
    {32, Effect::setWordOne, VWOPT_VECFULLSCREEN, 1},
    {34, Effect::setDword, VWOPT_VECSIZEMODE, 1},
    {35, Effect::setDword, VWOPT_VECSIZEMODE, 2},
    {36, Effect::setDword, VWOPT_VECSIZEMODE, 4},
    {37, Effect::setDword, VWOPT_VECSIZEMODE, 3},
    {38, Effect::setDword, VWOPT_VECSIZEMODE, 5},
    {39, Effect::zoom, VWOPT_VECZOOM, 1},
    {40, Effect::zoom, VWOPT_VECZOOM, 2},
    {41, Effect::zoom, VWOPT_VECZOOM, 3},
    {42, Effect::zoom, VWOPT_VECZOOM, 4},
    {64, Effect::setWordOne, VWOPT_BMPFULLSCREEN, 1},
    {66, Effect::setDword, VWOPT_BMPSIZEMODE, 1},
    {67, Effect::setDword, VWOPT_BMPSIZEMODE, 2},
    {68, Effect::setDword, VWOPT_BMPSIZEMODE, 4},
    {69, Effect::setDword, VWOPT_BMPSIZEMODE, 3},
    {70, Effect::zoom, VWOPT_BMPZOOM, 1},
    {71, Effect::zoom, VWOPT_BMPZOOM, 2},
    {72, Effect::zoom, VWOPT_BMPZOOM, 3},
    {73, Effect::zoom, VWOPT_BMPZOOM, 4},
    {82, Effect::setDword, VWOPT_BMPROTATION, 0},
    {83, Effect::setDword, VWOPT_BMPROTATION, 90},
    {84, Effect::setDword, VWOPT_BMPROTATION, 180},
    {85, Effect::setDword, VWOPT_BMPROTATION, 270},
    {86, Effect::toggleWord, VWOPT_BMPDITHER, 0},
    {96, Effect::setDword, VWOPT_ARCSAVE, 1},
    {97, Effect::setDword, VWOPT_ARCSAVE, 2},
    {112, Effect::toggleWord, VWOPT_SSGRIDLINES, 0},
    {113, Effect::toggleWord, VWOPT_DBGRIDLINES, 0},
    {129, Effect::dialog, LODLG_DISPLAYOPTIONS, 0},
    {130, Effect::dialog, LODLG_PRINTOPTIONS, 0},
    {131, Effect::dialog, LODLG_CLIPBOARDOPTIONS, 0},
    {145, Effect::command, LOCMD_COPY, 0},
    {146, Effect::command, LOCMD_PRINT, 0},
};

}  // namespace

// The three-dimensional dialog library, when it is installed and complete.
void loadCtl3d() {
    OFSTRUCT ofs{};
    // Ends early when the library is not installed, before any attempt to load it.
    if (OpenFile("CTL3DV2.DLL", &ofs, OF_EXIST) == HFILE_ERROR) return;
    HINSTANCE lib = LoadLibrary("CTL3DV2.DLL");
    if (WinLoadFailed(lib)) return;
    auto reg = WinProcAs<Ctl3dProc>(GetProcAddress(lib, "Ctl3dRegister"));
    auto unreg = WinProcAs<Ctl3dProc>(GetProcAddress(lib, "Ctl3dUnregister"));
    auto sub = WinProcAs<Ctl3dSubclassProc>(GetProcAddress(lib, "Ctl3dSubclassDlgEx"));
    if (!reg || !unreg || !sub) {
        FreeLibrary(lib);
        return;
    }
    // Set only once all three routines are found, so LODEINIT may call ctl3dUnregister whenever
    // ctl3d is not null.
    g_state.ctl3d = lib;
    g_state.ctl3dUnregister = unreg;
    g_state.ctl3dSubclass = sub;
    reg(instance());
}

}  // namespace kqlocal

using namespace kqlocal;

extern "C" {

WORD LOGETSTRING(DWORD loid, LPSTR buffer, DWORD size, DWORD) {
    if (!buffer || size == 0) return LORET_NOTMINE;
    int limit = size > 0x7FFF ? 0x7FFF : static_cast<int>(size);
    WORD result = LORET_OK;
    // Id 0 is accepted even if nothing loads for it; another id without text answers
    // LORET_MISSING. Both failures still put the fallback string in the buffer, so callers can
    // show it without testing the result.
    if (!(HIWORD(loid) & LOID_STRING)) {
        result = LORET_NOTMINE;
    } else if (LoadString(instance(), LOWORD(loid), buffer, limit) == 0 && LOWORD(loid) != 0) {
        result = LORET_MISSING;
    }
    if (result != LORET_OK) LoadString(instance(), LOSTR_FALLBACK, buffer, limit);
    return result;
}

WORD LODOMENUITEM(DWORD command, LPVOID context, DWORD* out, WORD base) {
    DWORD offset = command - base;
    // The subtraction is unsigned and wraps for a command below base, so that case is tested
    // separately. With base 1000, command 1083 gives offset 83, which sets the rotation to 90.
    if (command < base || offset > 0xFFFF) return LORET_NOTMINE;
    for (const Command& c : kCommands) {
        if (c.offset != offset) continue;
        switch (c.effect) {
        case Effect::dialog:
            if (out) *out = MAKELOID(c.id, LOID_DIALOG);
            return LORET_DIALOG;
        case Effect::command:
            if (out) *out = MAKELOID(c.id, LOID_COMMAND);
            return LORET_COMMAND;
        case Effect::setDword: {
            DWORD v = c.value;
            setOption(context, c.id, &v);
            return LORET_OK;
        }
        case Effect::setWordOne: {
            WORD v = 1;
            setOption(context, c.id, &v);
            return LORET_OK;
        }
        case Effect::toggleWord: {
            WORD v = getOption(context, c.id) & 0xFFFF ? 0 : 1;
            setOption(context, c.id, &v);
            return LORET_OK;
        }
        case Effect::zoom: {
            // Only the low word is replaced: 0x00640000 with value 3 becomes 0x00640003.
            DWORD v = (getOption(context, c.id) & 0xFFFF0000u) | c.value;
            setOption(context, c.id, &v);
            return LORET_OK;
        }
        }
    }
    return LORET_NOTMINE;
}

void LOFORMATTWIPS(DWORD twips, WORD inches, LPSTR out) {
    if (inches) {
        // An inch is 1440 twips. Hundredths are cut off, not rounded: 2000 twips leave 560, and
        // 56000 / 1440 gives 38, so the text is "1.38in".
        unsigned long whole = twips / 1440, hundredths = (twips % 1440) * 100ul / 1440;
        std::sprintf(out, "%lu.%2.2luin", whole, hundredths);
    } else {
        unsigned long whole = twips / 567, tenths = ((twips % 567) * 100ul / 567 + 5) / 10;
        // Rounding can reach ten tenths: 1130 twips are 1 and 563 left over, 99 hundredths, which
        // round to 10 and carry to "2.0cm".
        if (tenths >= 10) {
            ++whole;
            tenths -= 10;
        }
        std::sprintf(out, "%lu.%1.1lucm", whole, tenths);
    }
}

WORD LOINIT(LOCALLBACKS* callbacks) {
    // Only the first call takes the callbacks and sets things up; later ones just raise the count.
    if (g_state.uses++ == 0) {
        if (callbacks) g_state.callbacks = *callbacks;
        registerSpinClass();
        loadCtl3d();
    }
    return 0;
}

WORD LODEINIT() {
    // The test for a positive count keeps an extra call from driving it below zero.
    if (g_state.uses > 0 && --g_state.uses == 0) {
        if (g_state.ctl3d) {
            // Must run before FreeLibrary, since the routine lives in the library being freed.
            g_state.ctl3dUnregister(instance());
            FreeLibrary(g_state.ctl3d);
        }
        g_state.ctl3d = nullptr;
        g_state.callbacks = {};
    }
    return 0;
}

}  // extern "C"
