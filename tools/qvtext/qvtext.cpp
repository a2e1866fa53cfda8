// qvtext FILE [--filter] [--size WxH] [--thumb N | --end] [--png OUT] [--print] [--window]:
// shows a copy of FILE in a text view of the given client size (default 640x400) at a scroll
// position, writes the view as a PNG and, with --print, prints the file through QVVPRINTFILE
// on the client's printer (its settings, PRINTERS.INI: PDF or PNG output). With --filter the
// copy is converted to text by FILTERFILE first. With --window the view is then shown on the
// X display until it is closed. The file itself is never changed or deleted.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qvutil/qvutil.h"
#include "qvview/qvview.h"
#include "win/screen.h"

int main(int argc, char** argv) {
    const char* file = nullptr;
    const char* png = nullptr;
    bool filter = false, print = false, end = false, window = false;
    int width = 640, height = 400, thumb = -1;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--filter")) filter = true;
        else if (!strcmp(argv[i], "--print")) print = true;
        else if (!strcmp(argv[i], "--end")) end = true;
        else if (!strcmp(argv[i], "--window")) window = true;
        else if (!strcmp(argv[i], "--size") && i + 1 < argc) sscanf(argv[++i], "%dx%d", &width, &height);
        else if (!strcmp(argv[i], "--thumb") && i + 1 < argc) thumb = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--png") && i + 1 < argc) png = argv[++i];
        else if (!file && argv[i][0] != '-') file = argv[i];
        else file = nullptr, i = argc;
    }
    if (!file || width < 1 || height < 1) {
        fprintf(stderr, "usage: qvtext FILE [--filter] [--size WxH] [--thumb N | --end] [--png OUT] [--print] [--window]\n");
        return 2;
    }
    HINSTANCE util = LoadLibrary("QVUTIL.DLL");
    HINSTANCE lib = LoadLibrary("QVVIEW.DLL");
    if (WinLoadFailed(util) || WinLoadFailed(lib)) {
        fprintf(stderr, "qvtext: QVVIEW.DLL or QVUTIL.DLL not found\n");
        return 1;
    }
    auto at = [&](WORD o) { return GetProcAddress(lib, MAKEINTRESOURCE(o)); };
    // The view deletes what it shows when it is a temporary file: it gets a temporary copy.
    char copy[QVUTIL_MAXPATH] = "";
    auto removeTemp = WinProcAs<UTILDELETEFILEPROC>(GetProcAddress(util, MAKEINTRESOURCE(QVUTIL_DELETEFILE)));
    WinProcAs<UTILMAKETEMPNAMEPROC>(GetProcAddress(util, MAKEINTRESOURCE(QVUTIL_MAKETEMPNAME)))(copy, "QVT", "TXT");
    if (!copy[0] || !WinProcAs<UTILCOPYFILEPROC>(GetProcAddress(util, MAKEINTRESOURCE(QVUTIL_COPYFILE)))(copy, file, 0x1001, 0)) {
        fprintf(stderr, "qvtext: cannot read %s\n", file);
        if (copy[0]) removeTemp(copy);
        return 1;
    }
    if (filter && WinProcAs<FILTERFILEPROC>(at(QVVIEW_FILTERFILE))(nullptr, copy) != 0)
        fprintf(stderr, "qvtext: the file was not converted; its message is shown\n");
    std::string printed = copy;
    if (print) {
        // A copy of its own for the printer: the view may delete the one it shows.
        char p[QVUTIL_MAXPATH] = "";
        WinProcAs<UTILMAKETEMPNAMEPROC>(GetProcAddress(util, MAKEINTRESOURCE(QVUTIL_MAKETEMPNAME)))(p, "QVP", "TXT");
        WinProcAs<UTILCOPYFILEPROC>(GetProcAddress(util, MAKEINTRESOURCE(QVUTIL_COPYFILE)))(p, copy, 0x1001, 0);
        printed = p;
    }
    WinProcAs<REGISTERVIEWTEXTPROC>(at(QVVIEW_REGISTERVIEWTEXT))(lib);
    RECT rc{0, 0, width, height};
    AdjustWindowRect(&rc, WS_OVERLAPPEDWINDOW | WS_VSCROLL, FALSE);
    HWND view = CreateWindow(QVVIEW_CLASS, file, WS_OVERLAPPEDWINDOW | WS_VSCROLL | WS_VISIBLE, 0, 0,
                             rc.right - rc.left, rc.bottom - rc.top, nullptr, nullptr, lib, nullptr);
    if (!view || WinProcAs<SETVTFILEPROC>(at(QVVIEW_SETVTFILE))(view, copy) != 0) {
        fprintf(stderr, "qvtext: cannot show %s\n", file);
        removeTemp(copy);
        if (print) removeTemp(printed.c_str());
        return 1;
    }
    if (end) SendMessage(view, WM_KEYDOWN, VK_END, 0);
    else if (thumb >= 0) SendMessage(view, WM_VSCROLL, SB_THUMBPOSITION, MAKELPARAM(thumb, 0));
    UpdateWindow(view);
    QVVIEWSTATE s{};
    WinProcAs<QVVIEWHOSTSTATEPROC>(GetProcAddress(lib, "QVVIEWHOSTSTATE"))(view, &s);
    printf("%lu bytes, %u rows of %u columns, first line at %lu, scroll %u of %u\n", (unsigned long)s.fileSize,
           s.rows, s.columns, (unsigned long)s.first, s.position, s.range);
    int rcode = 0;
    if (png && !WinSaveWindowPNG(view, png)) {
        fprintf(stderr, "qvtext: cannot write %s\n", png);
        rcode = 1;
    }
    if (print) {
        WORD r = WinProcAs<QVVPRINTFILEPROC>(at(QVVIEW_QVVPRINTFILE))(view, printed.c_str(), file);
        if (r) fprintf(stderr, "qvtext: the print stopped or did not start\n");
        else printf("print: printed\n");
        remove(printed.c_str());
        if (r) rcode = 1;
    }
    if (window) {
        if (!WinShowDisplay(TRUE)) {
            fprintf(stderr, "qvtext: no display to show the view on\n");
            rcode = 1;
        } else {
            fflush(stdout);
            SetFocus(view);
            MSG m;
            while (IsWindow(view) && GetMessage(&m, nullptr, 0, 0) > 0) {
                TranslateMessage(&m);
                DispatchMessage(&m);
            }
        }
    }
    if (IsWindow(view)) SendMessage(view, WM_CLOSE, 0, 0);
    return rcode;
}
