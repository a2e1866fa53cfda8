/*
 * Looks up routines of the printing, filter and font libraries once and keeps them in one shared
 * table, and wraps a few calls into the utility library. An entry of the table can be null, so
 * callers test it before use. The wrappers make that test themselves and then answer false, do
 * nothing or return empty text.
 */
#include <string>

#include "qvcommon/bind.h"
#include "qvcommon/qvutil_import.h"
#include "view.h"

namespace qvview {

// The lambda runs on the first call only; later calls return the same table, so a failed lookup is
// not tried again.
const Bound& Libraries() {
    static const Bound b = [] {
        Bound r{};
        HINSTANCE p = qvcommon::QvModule("QVPRINT", "QVPRINT.DLL");
        qvcommon::QvBind(p, QVPRINT_PRINTERDC, r.printerDC);
        qvcommon::QvBind(p, QVPRINT_PRINTPROC, r.printProc);
        qvcommon::QvBind(p, QVPRINT_ISPRINTABORTED, r.aborted);
        qvcommon::QvBind(p, QVPRINT_ISPROGRESSRUNNING, r.running);
        qvcommon::QvBind(p, QVPRINT_PROGRESSUPDATE, r.update);
        qvcommon::QvBind(p, QVPRINT_PROGRESSEND, r.end);
        qvcommon::QvBind(p, QVPRINT_STARTPAGE, r.startPage);
        qvcommon::QvBind(p, QVPRINT_ENDPAGE, r.endPage);
        qvcommon::QvBind(p, QVPRINT_STARTDOC, r.startDoc);
        qvcommon::QvBind(p, QVPRINT_ENDDOC, r.endDoc);
        qvcommon::QvBind(p, QVPRINT_ISPRINTDCOPEN, r.dcOpen);
        HINSTANCE f = qvcommon::QvModule("QVFILTER", "QVFILTER.DLL");
        qvcommon::QvBind(f, QVFILTER_IMPORTTEXTFILE, r.importText);
        HINSTANCE n = qvcommon::QvModule("QVFONT", "QVFONT.DLL");
        qvcommon::QvBind(n, QVFONT_LISTGETLOGFONT, r.getLogFont);
        qvcommon::QvBind(n, QVFONT_HEIGHTTOPOINT, r.heightToPoint);
        qvcommon::QvBind(n, QVFONT_POINTTOHEIGHT, r.pointToHeight);
        return r;
    }();
    return b;
}

// GetModuleHandle finds a library only if it is already loaded and does not load it. Without it,
// no path counts as temporary and nothing gets deleted.
bool IsTemporary(LPCSTR path) {
    if (!path || !*path) return false;
    HINSTANCE u = GetModuleHandle("QVUTIL");
    auto is = u ? WinProcAs<UTILISTEMPFILEPROC>(GetProcAddress(u, "UTILISTEMPFILE")) : nullptr;
    return is && is(path) != 0;
}

void DeleteIfTemporary(LPCSTR path) {
    if (!IsTemporary(path)) return;
    if (auto del = qvcommon::QvUtil<UTILDELETEFILEPROC>(QVUTIL_DELETEFILE)) del(path);
}

std::string ClientString(WORD id) {
    auto get = qvcommon::QvUtil<UTILGETSTRINGPROC>(QVUTIL_GETSTRING);
    LPCSTR s = get ? get(id) : nullptr;
    return s ? s : "";
}

}  // namespace qvview
