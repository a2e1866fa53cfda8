// qvfax PO ITEM [--folder A,B] [--zoom N] [--turn] [--size WxH] [--png OUT] [--print]
//       [--window]: shows fax item number ITEM (from 1) of folder (A, B) (default 1,1) of the
// post office directory PO in a fax view at zoom N (1-4, default 3), turned upside down or
// not, writes the view as a PNG and, with --print, prints the page on the client's printer
// (PDF or PNG output, as its settings say). With --window the view, in a window of its own,
// is shown on the X display until it is closed (keys 1-4 zoom, F turns the page).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qvengine/qvengine.h"
#include "qvfax/qvfax.h"
#include "qvprint/qvprint.h"
#include "win/screen.h"

int main(int argc, char** argv) {
    const char* po = nullptr;
    const char* png = nullptr;
    int item = 0, zoom = 3, width = 640, height = 480, a = 1, b = 1;
    bool turn = false, print = false, window = false;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--turn")) turn = true;
        else if (!strcmp(argv[i], "--print")) print = true;
        else if (!strcmp(argv[i], "--window")) window = true;
        else if (!strcmp(argv[i], "--zoom") && i + 1 < argc) zoom = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--size") && i + 1 < argc) sscanf(argv[++i], "%dx%d", &width, &height);
        else if (!strcmp(argv[i], "--folder") && i + 1 < argc) sscanf(argv[++i], "%d,%d", &a, &b);
        else if (!strcmp(argv[i], "--png") && i + 1 < argc) png = argv[++i];
        else if (!po && argv[i][0] != '-') po = argv[i];
        else if (!item && argv[i][0] != '-') item = atoi(argv[i]);
        else po = nullptr, i = argc;
    }
    if (!po || item < 1 || zoom < 1 || zoom > 4 || width < 1 || height < 1) {
        fprintf(stderr, "usage: qvfax PO ITEM [--folder A,B] [--zoom N] [--turn] [--size WxH] [--png OUT] [--print] [--window]\n");
        return 2;
    }
    HINSTANCE engine = LoadLibrary("QVENGINE.DLL");
    HINSTANCE lib = LoadLibrary("QVFAX.DLL");
    HINSTANCE prn = LoadLibrary("QVPRINT.DLL");
    if (WinLoadFailed(engine) || WinLoadFailed(lib) || WinLoadFailed(prn)) {
        fprintf(stderr, "qvfax: QVFAX.DLL, QVENGINE.DLL or QVPRINT.DLL not found\n");
        return 1;
    }
    auto e = [&](WORD o) { return GetProcAddress(engine, MAKEINTRESOURCE(o)); };
    DWORD session = WinProcAs<MEOPENSESSIONPROC>(e(QVENGINE_OPENSESSION))(po, "qvfax", 0, 0);
    if (!session) {
        fprintf(stderr, "qvfax: cannot open the post office %s\n", po);
        return 1;
    }
    DWORD list = WinProcAs<MEOPENLISTPROC>(e(QVENGINE_OPENLIST))(session, WORD(a), WORD(b), ME_LIST_FOLDER);
    DWORD at = list ? WinProcAs<MEFIRSTITEMPROC>(e(QVENGINE_FIRSTITEM))(list) : 0;
    for (int n = 1; at && n < item; ++n) at = WinProcAs<MENEXTITEMPROC>(e(QVENGINE_NEXTITEM))(list);
    DWORD ref = 0;
    if (!at || WinProcAs<MEGETFIELDPROC>(e(QVENGINE_GETFIELD))(at, ME_CLASS_DWORD, ME_FIELD_ID, &ref) != ME_OK) {
        fprintf(stderr, "qvfax: item %d of folder %d,%d has no fax page\n", item, a, b);
        return 1;
    }
    WinProcAs<FAXREGISTERCLASSPROC>(GetProcAddress(lib, MAKEINTRESOURCE(QVFAX_FAXREGISTERCLASS)))(lib);
    auto state = WinProcAs<QVFAXHOSTSTATEPROC>(GetProcAddress(lib, "QVFAXHOSTSTATE"));
    FAXCREATE rec{nullptr, ref};
    DWORD style = (window ? WS_OVERLAPPEDWINDOW : WS_POPUP) | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL;
    HWND w = CreateWindow(QVFAX_CLASS, "Fax", style, 0, 0, width, height, nullptr, nullptr, lib, &rec);
    if (!w) {
        fprintf(stderr, "qvfax: the page cannot be shown\n");
        return 1;
    }
    SendMessage(w, WM_KEYDOWN, '0' + zoom, 0);
    if (turn) SendMessage(w, WM_CHAR, 'f', 0);
    UpdateWindow(w);
    QVFAXSTATE s{};
    state(w, &s);
    printf("%lu x %lu pixels%s, zoom %u%s, %u horizontal pages\n", (unsigned long)s.width, (unsigned long)s.rows,
           s.lineDoubling ? " (line doubling)" : "", s.zoom, s.turned ? ", turned" : "", s.pages);
    int rcode = 0;
    if (png && !WinSaveWindowPNG(w, png)) {
        fprintf(stderr, "qvfax: cannot write %s\n", png);
        rcode = 1;
    }
    if (window) {
        if (!WinShowDisplay(TRUE)) {
            fprintf(stderr, "qvfax: no display to show the page on\n");
            rcode = 1;
        } else {
            fflush(stdout);
            SetFocus(w);
            MSG m;
            while (IsWindow(w) && GetMessage(&m, nullptr, 0, 0) > 0) {
                TranslateMessage(&m);
                DispatchMessage(&m);
            }
        }
    }
    if (IsWindow(w)) DestroyWindow(w);
    if (print) {
        HDC dc = WinProcAs<PRNPRINTERDCPROC>(GetProcAddress(prn, MAKEINTRESOURCE(QVPRINT_PRINTERDC)))(nullptr);
        FAXPRINT fp{0, dc};
        FAXCREATE pr{&fp, ref};
        HWND p = dc ? CreateWindow(QVFAX_CLASS, "Fax", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, lib, &pr) : nullptr;
        if (p) {
            state(p, &s);
            printf("print: %lu pieces\n", (unsigned long)s.printedPieces);
            DestroyWindow(p);
        } else {
            fprintf(stderr, "qvfax: the print stopped or did not start\n");
            rcode = 1;
        }
        if (dc) DeleteDC(dc);
    }
    WinProcAs<MECLOSEHANDLEPROC>(e(QVENGINE_CLOSEHANDLE))(list);
    WinProcAs<MECLOSESESSIONPROC>(e(QVENGINE_CLOSESESSION))(session);
    return rcode;
}
