#include <string>

#include "qvcommon/qvutil_import.h"
#include "view.h"

namespace qvview {

namespace {

HINSTANCE module(const char* name, const char* file) {
    HINSTANCE m = GetModuleHandle(name);
    if (!m) m = LoadLibrary(file);
    return WinLoadFailed(m) ? nullptr : m;
}

template <typename F>
void bind(HINSTANCE m, WORD ordinal, F& out) {
    out = m ? WinProcAs<F>(GetProcAddress(m, MAKEINTRESOURCE(ordinal))) : nullptr;
}

}  // namespace

const Bound& Libraries() {
    static const Bound b = [] {
        Bound r{};
        HINSTANCE p = module("QVPRINT", "QVPRINT.DLL");
        bind(p, QVPRINT_PRINTERDC, r.printerDC);
        bind(p, QVPRINT_PRINTPROC, r.printProc);
        bind(p, QVPRINT_ISPRINTABORTED, r.aborted);
        bind(p, QVPRINT_ISPROGRESSRUNNING, r.running);
        bind(p, QVPRINT_PROGRESSUPDATE, r.update);
        bind(p, QVPRINT_PROGRESSEND, r.end);
        bind(p, QVPRINT_STARTPAGE, r.startPage);
        bind(p, QVPRINT_ENDPAGE, r.endPage);
        bind(p, QVPRINT_STARTDOC, r.startDoc);
        bind(p, QVPRINT_ENDDOC, r.endDoc);
        bind(p, QVPRINT_ISPRINTDCOPEN, r.dcOpen);
        HINSTANCE f = module("QVFILTER", "QVFILTER.DLL");
        bind(f, QVFILTER_IMPORTTEXTFILE, r.importText);
        HINSTANCE n = module("QVFONT", "QVFONT.DLL");
        bind(n, QVFONT_LISTGETLOGFONT, r.getLogFont);
        bind(n, QVFONT_HEIGHTTOPOINT, r.heightToPoint);
        bind(n, QVFONT_POINTTOHEIGHT, r.pointToHeight);
        return r;
    }();
    return b;
}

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
