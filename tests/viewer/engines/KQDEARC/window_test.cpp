// The archive engine inside the real view window: a save request set on the view runs and
// the engine's reset of it lands in the view's options.
#include "archost.h"
#include "kq/kqvwin.h"
#include "tempdir.h"

using namespace archost;

namespace {

// Messages numbered 2100 to 2199 are answered with 0 and go no further; the rest get the default
// handling.
LRESULT quietHost(HWND h, UINT msg, WPARAM w, LPARAM l) {
    if (msg >= 2100 && msg < 2200) return 0;
    return DefWindowProc(h, msg, w, l);
}

DWORD viewOption(HWND v, WORD id) {
    // Starts at 0xFFFF so that a get which leaves the value untouched cannot pass for the 0 the
    // test expects.
    DWORD value = 0xFFFF;
    VWOPTIONREC r{sizeof(VWOPTIONREC), 0, id, VWOPT_CLASS, VWOR_VIEW, &value};
    EXPECT_EQ(SendMessage(v, VWM_GETOPTION, 0, reinterpret_cast<LPARAM>(&r)), 0);
    return value;
}

TEST(ArcWindow, SaveAllThroughTheViewResetsTheRequest) {
    TempDir t("kqdearcwin");
    ViewerSandbox box{KQVSZIPT_DIR, "kqdearcwin"};
    WinInitModules();
    std::string engines = t.file("engines"), out = t.file("out");
    std::filesystem::create_directories(engines);
    std::filesystem::create_directories(out);
    std::filesystem::copy_file(KQDEARC_PATH, engines + "/KQDEARC.DLL");
    VWSetEngineDirectory(engines.c_str());
    auto zip = makeZip(t.path, {{"ONE.TXT", "first"}, {"two.txt", "second"}});
    std::string path = t.file("archive.zip");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(zip.data()), std::streamsize(zip.size()));
    // The hook has to be in place before the option is set, because the save fills in its dialog
    // through it. OK is posted, not sent, so it is handled only after the hook has returned. The
    // directory is read when the hook runs, so assigning it just below is early enough.
    WinSetDialogHook([](HWND dialog, LPCSTR) {
        SetDlgItemText(dialog, 0x480, (log().chooseDir + "/x").c_str());
        PostMessage(dialog, WM_COMMAND, IDOK, 0);
    });
    log().chooseDir = out;

    WNDCLASS wc{};
    wc.lpfnWndProc = quietHost;
    wc.lpszClassName = "ARCWINHOST";
    RegisterClass(&wc);
    HWND host = CreateWindow("ARCWINHOST", "", WS_POPUP | WS_VISIBLE, 0, 0, 640, 400, nullptr, nullptr, nullptr, nullptr);
    HWND v = CreateWindow("KQVVIEWER90", "", WS_CHILD | WS_VISIBLE, 0, 0, 640, 400, host, nullptr, nullptr, nullptr);
    VWVIEWFILEREC rec{};
    rec.size = sizeof rec;
    rec.specType = IOTYPE_HOSTPATH;
    rec.spec = path.data();
    rec.formatId = kZipFormat;
    ASSERT_EQ(SendMessage(v, VWM_VIEWFILE, 0, reinterpret_cast<LPARAM>(&rec)), 0);
    // The baseline: with no request pending, the set to 2 below is a real change.
    EXPECT_EQ(viewOption(v, VWOPT_ARCSAVE), 0u);

    DWORD all = 2;
    VWOPTIONREC set{sizeof(VWOPTIONREC), 0, VWOPT_ARCSAVE, VWOPT_CLASS, VWOR_VIEW, &all};
    ASSERT_EQ(SendMessage(v, VWM_SETOPTION, 0, reinterpret_cast<LPARAM>(&set)), 0);
    // Empties the queue without blocking, so posted work is done before the files are checked.
    MSG m;
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
    EXPECT_TRUE(std::filesystem::exists(out + "/ONE.TXT"));
    EXPECT_TRUE(std::filesystem::exists(out + "/two.txt"));
    // The engine's reset reached the view: a later save request is a change again.
    EXPECT_EQ(viewOption(v, VWOPT_ARCSAVE), 0u);

    // Destroying the host also destroys its child view, which must happen before the class can be
    // unregistered.
    DestroyWindow(host);
    UnregisterClass("ARCWINHOST", nullptr);
    WinSetDialogHook(nullptr);
    VWSetEngineDirectory(nullptr);
}

}  // namespace
