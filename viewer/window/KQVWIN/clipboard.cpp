// Copying the engine's selection to the clipboard in every enabled format, and the view's
// knowledge of whether a selection exists.
#include <vector>

#include "kq/kqlocal.h"
#include "vwin.h"

namespace vw {
namespace {

// Renders the engine's selection into each format enabled in the options and puts the results on
// the clipboard, collecting the engine's warnings as it goes. copySelection walks the format bits
// from the lowest, asks the engine for each one and maps the bit to a Windows clipboard format.
// Warnings are shown once the clipboard is closed again. selectionChanged keeps the flag that
// canCopy tests.
UINT formatOf(DWORD bit) {
    switch (bit) {
        case VWCF_TEXT: return CF_TEXT;
        // Registering a name again returns the same number, so nothing has to be cached.
        case VWCF_RTF: return RegisterClipboardFormat("Rich Text Format");
        case VWCF_IVRTEXT: return RegisterClipboardFormat("Ivr Text Format");
        case VWCF_IVRTEXT2: return RegisterClipboardFormat("Ivr\xED Text Format");
        case VWCF_PROWRITE: return RegisterClipboardFormat("ProWrite Plus Text Format");
        case VWCF_WSWIN: return RegisterClipboardFormat("WSWin Text");
        case VWCF_LEGACY: return RegisterClipboardFormat("Legacy Text");
        case VWCF_BITMAP: return CF_BITMAP;
        case VWCF_DIB: return CF_DIB;
        case VWCF_PALETTE: return CF_PALETTE;
        case VWCF_METAFILE: return CF_METAFILEPICT;
        default: return 0;
    }
}

// Closes the clipboard however the copy ends, a bail-out in an engine's writer included.
struct OpenClipboardGuard {
    bool open;
    // Records whether the open worked, so the destructor never closes a clipboard that this guard
    // did not open.
    explicit OpenClipboardGuard(HWND owner) : open(OpenClipboard(owner) != 0) {}
    ~OpenClipboardGuard() {
        if (open) CloseClipboard();
    }
};

}  // namespace

// Returns 1 once any enabled format has been tried, even if the engine rendered nothing for it; 0
// means no engine, no formats or a clipboard that would not open.
LRESULT copySelection(View& v) {
    if (!(v.flags & VF_BOUND) || !v.proc || !v.de) return 0;
    DWORD formats = optionDword(v.options, VWOPT_CLIPFORMATS);
    if (!formats) return 0;
    std::vector<DWORD> warnings;
    LRESULT result = 0;
    {
        OpenClipboardGuard clip(v.hwnd);
        if (!clip.open) return 0;
        // Emptying also makes the view's window the clipboard owner, which has to happen before
        // data is set.
        EmptyClipboard();
        for (int i = 0; i < 32; ++i) {
            DWORD bit = DWORD(1) << i;
            if (!(formats & bit)) continue;
            result = 1;
            DERENDERREC rec{};
            rec.size = sizeof rec;
            rec.format = bit;
            // Marks no warning; the engine overwrites it when it has one.
            rec.warning = 0xFFFFFFFF;
            LRESULT made = v.proc(DEM_RENDERFORMAT, 0, reinterpret_cast<LPARAM>(&rec), v.de);
            UINT format = formatOf(bit);
            // A handle accepted by the clipboard belongs to the system and must not be freed here.
            // One without a usable format number is still ours, so it is freed.
            if (made && format && rec.data) SetClipboardData(format, rec.data);
            else if (made && rec.data) GlobalFree(rec.data);
            if (rec.warning != 0xFFFFFFFF && std::find(warnings.begin(), warnings.end(), rec.warning) == warnings.end())
                warnings.push_back(rec.warning);
        }
    }
    char caption[128] = {};
    bool haveCaption = LOGETSTRING(MAKELOID(60, LOID_STRING), caption, sizeof caption, 0) == LORET_OK;
    // The most recently found warning comes first. Each was stored once however many formats
    // raised it, and its low word is the string number.
    for (auto w = warnings.rbegin(); w != warnings.rend(); ++w) {
        char text[257] = {};
        if (haveCaption && LOGETSTRING(MAKELOID(LOWORD(*w), LOID_STRING), text, sizeof text, 0) == LORET_OK)
            MessageBox(v.hwnd, text, caption, MB_OK | MB_ICONINFORMATION);
    }
    return result;
}

LRESULT canCopy(View& v) {
    DEENGINETYPE t{};
    return (v.flags & VF_BOUND) && engineType(v, &t) && (t.caps & 1) && (v.flags2 & VF2_SELECTION) ? 1 : 0;
}

// The flag and the option are updated before applyOptions runs; the parent's notice is posted, so
// it arrives after this returns.
void selectionChanged(View& v, WPARAM has) {
    if (has) v.flags2 |= VF2_SELECTION;
    else v.flags2 &= ~VF2_SELECTION;
    WORD value = has ? 1 : 0;
    VWSETOPTION(v.options, MAKELONG(VWOPT_HASSELECTION, VWOPT_CLASS), 0, &value);
    applyOptions(v);
    PostMessage(GetParent(v.hwnd), VWN_SELECTIONCHANGE, reinterpret_cast<WPARAM>(v.hwnd), 0);
}

}  // namespace vw
