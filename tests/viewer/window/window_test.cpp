// The view window through its real interface: a host window with a KQVVIEWER90 child, the
// scripted test filter, the logging engine KQDEFAKE and the hex engine.
#include "cfbwriter.h"
#include "kq/kqhex.h"
#include "kq/kqlocal.h"
#include "viewhost.h"

namespace {

const std::string kDoc = "KQVSTEST\nbegin\ntype 0\nbody\ntext hello ; para\neof\n";

TEST(ViewFile, ResultsAndStatusTable) {
    struct Case {
        const char* what;
        const char* body;  // null: the file is missing
        WORD format;
        bool fakeEngine;
        const char* size;
        LRESULT result;
        WORD title, message;
    };
    const Case cases[] = {
        {"missing file", nullptr, 0, false, nullptr, VWR_OPENFAILED, LOSTR_ERROR, LOSTR_CANNOTOPEN},
        {"unknown bytes shown in hex", "\x01\x02\x03 no signature", 0, false, nullptr, VWR_OK, LOSTR_NOERROR, 0},
        {"hex fallback", "\x01\x02\x03", VWVF_FALLBACK | 4001, false, nullptr, VWR_OK, LOSTR_NOERROR, 0},
        {"bad file", "KQVSTEST\nopen -2\nbegin\n", kTestFormat, true, nullptr, VWR_BADFILE, LOSTR_ERROR, LOSTR_BADFILE},
        {"no data", "KQVSTEST\nopen -3\nbegin\n", kTestFormat, true, nullptr, VWR_EMPTY, LOSTR_EMPTY, LOSTR_NODATA},
        {"protected", "KQVSTEST\nopen -4\nbegin\n", kTestFormat, true, nullptr, VWR_PROTECTED, LOSTR_PROTECTED, LOSTR_PASSWORD},
        {"extra files", "KQVSTEST\nopen -5\nbegin\n", kTestFormat, true, nullptr, VWR_EXTRAFILES, LOSTR_EMPTY, LOSTR_EXTRAFILES},
        {"filter memory", "KQVSTEST\nopen -6\nbegin\n", kTestFormat, true, nullptr, VWR_FILTERMEMORY, LOSTR_ERROR, LOSTR_NOMEMORY},
        {"version", "KQVSTEST\nopen -7\nbegin\n", kTestFormat, true, nullptr, VWR_VERSION, LOSTR_ERROR, LOSTR_VERSION},
        {"TO", "KQVSTEST\nopen -9\nbegin\n", kTestFormat, true, nullptr, VWR_DLLS, LOSTR_ERROR, LOSTR_FAULTTO},
        {"other refusal", "KQVSTEST\nopen -8\nbegin\n", kTestFormat, true, nullptr, VWR_DLLS, LOSTR_NOERROR, 0},
        {"no filter", "anything", 1000, true, nullptr, VWR_NOFILTER, LOSTR_SORRY, LOSTR_NOFILTER},
        {"sound has no engine", "anything", 1700, true, nullptr, VWR_NOENGINE, LOSTR_ERROR, LOSTR_NOENGINE},
        {"no document engine", kDoc.c_str(), kTestFormat, false, nullptr, VWR_NOENGINE, LOSTR_ERROR, LOSTR_NOENGINE},
        {"engine size 0", kDoc.c_str(), kTestFormat, true, "0", VWR_NODISPLAY, LOSTR_ERROR, LOSTR_UNKNOWNERROR},
        {"viewed", kDoc.c_str(), kTestFormat, true, nullptr, VWR_OK, LOSTR_NOERROR, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Viewer env;
        env.addEngine("KQDEHEX.DLL", KQDEHEX_PATH);
        if (c.fakeEngine) env.addEngine("KQDEFAKE.DLL");
        if (c.size) setenv("KQDEFAKE_SIZE", c.size, 1);
        std::string path = c.body ? env.write("file.dat", c.body) : env.file("absent.dat");
        HWND v = env.view();
        ASSERT_TRUE(v);
        unknownInHex(v);
        EXPECT_EQ(Viewer::viewFile(v, path, c.format), c.result);
        EXPECT_EQ(status(v), std::make_pair(c.title, c.message));
        VWFILEINFOREC info{};
        info.size = sizeof info;
        LRESULT open = SendMessage(v, VWM_GETFILEINFO, 0, reinterpret_cast<LPARAM>(&info));
        EXPECT_EQ(open, c.result == VWR_OK ? 0 : VWR_NOFILE);
        DestroyWindow(v);
    }
}

// A file viewed without trouble is painted once: the status it leaves ("No Error", as before)
// asks for no second painting of the display.
TEST(ViewFile, ViewedFileIsPaintedOnce) {
    Viewer env;
    env.addEngine("KQDEFAKE.DLL");
    HWND v = env.view();
    ASSERT_TRUE(v);
    UpdateWindow(env.host);
    ASSERT_EQ(Viewer::viewFile(v, env.write("doc.tst", kDoc), kTestFormat), VWR_OK);
    Viewer::pump();
    UpdateWindow(env.host);
    EXPECT_EQ(env.count(DEM_PAINT), 1);
    // viewing it again: closed, opened and painted once more
    ASSERT_EQ(Viewer::viewFile(v, env.file("doc.tst"), kTestFormat), VWR_OK);
    Viewer::pump();
    EXPECT_EQ(env.count(DEM_PAINT), 2);
    DestroyWindow(v);
}

// A compound document that no filter takes is shown in hex with its own bytes, not the
// empty reads of its root storage: a Word document, a workbook and a storage of no known kind.
TEST(ViewFile, CompoundDocumentInHexShowsItsBytes) {
    for (const char* stream : {"WordDocument", "Workbook", "Contents"}) {
        SCOPED_TRACE(stream);
        Viewer env;
        env.addEngine("KQDEHEX.DLL", KQDEHEX_PATH);
        HWND v = env.view(400, 300);
        unknownInHex(v);
        testcfb::Layout l = testcfb::write({{stream, 2, -1, testcfb::Bytes(5000, 0x41)}});
        std::string path = env.write("compound.doc", std::string(l.bytes.begin(), l.bytes.end()));
        ASSERT_EQ(Viewer::viewFile(v, path, VWVF_FALLBACK | 4001), 0);
        ASSERT_EQ(displayKind(v), VWDK_HEX);
        // Hundreds of lines of 16 bytes: the window scrolls through them.
        HWND bar = scrollBar(v, true);
        ASSERT_NE(bar, nullptr);
        EXPECT_TRUE(IsWindowEnabled(bar));
        HWND d = displayChild(v);
        UpdateWindow(d);
        HDC dc = GetDC(d);
        int ink = 0;
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 380; ++x) ink += GetPixel(dc, x, y) == RGB(0, 0, 0);
        ReleaseDC(d, dc);
        EXPECT_GT(ink, 200);  // the first lines: D0 CF 11 E0 A1 B1 1A E1 ...
        std::filesystem::create_directories(KQVWIN_PICTURES);
        WinSaveWindowPNG(v, (std::string(KQVWIN_PICTURES) + "/kqvwin-compound-" + stream + ".png").c_str());
        DestroyWindow(v);
    }
}

TEST(ViewFile, UnknownFileInHexAndRecordHeads) {
    Viewer env;
    env.addEngine("KQDEHEX.DLL", KQDEHEX_PATH);
    HWND v = env.view();
    unknownInHex(v);
    std::string path = env.write("blob.bin", std::string("\x00\x01\x02\x03", 4));
    EXPECT_EQ(displayKind(v), VWDK_NONE);
    EXPECT_EQ(Viewer::viewFile(v, path, 0), 0);
    EXPECT_EQ(displayKind(v), VWDK_HEX);
    VWFILEINFOREC info{};
    info.size = sizeof info;
    EXPECT_EQ(SendMessage(v, VWM_GETFILEINFO, 0, reinterpret_cast<LPARAM>(&info)), 0);
    EXPECT_STREQ(info.displayName, "blob.bin");
    EXPECT_EQ(info.formatId, 4001u);
    // A record whose head is wrong is refused and leaves the file shown.
    VWVIEWFILEREC bad{};
    bad.size = sizeof bad - 1;
    EXPECT_EQ(SendMessage(v, VWM_VIEWFILE, 0, reinterpret_cast<LPARAM>(&bad)), VWR_BADRECORD);
    info.zero = 1;
    EXPECT_EQ(SendMessage(v, VWM_GETFILEINFO, 0, reinterpret_cast<LPARAM>(&info)), VWR_BADRECORD);
    EXPECT_EQ(displayKind(v), VWDK_HEX);
    // A display name of more than 39 characters is cut.
    SendMessage(v, VWM_SETDISPLAYNAME, 0, reinterpret_cast<LPARAM>("0123456789012345678901234567890123456789XYZ"));
    info.zero = 0;
    SendMessage(v, VWM_GETFILEINFO, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_EQ(std::string(info.displayName), "012345678901234567890123456789012345678");
    g_notes.clear();
    SendMessage(v, VWM_CLOSEFILE, 0, 0);
    EXPECT_EQ(displayKind(v), VWDK_NONE);
    ASSERT_EQ(g_notes.size(), 2u);
    EXPECT_EQ(g_notes[0].first, VWN_DISPLAYCHANGE);
    EXPECT_EQ(g_notes[1].first, VWN_FILECHANGE);
    DestroyWindow(v);
}

TEST(ViewFile, DeleteFlagDeletesTheFileAlsoAfterAFailure) {
    Viewer env;
    HWND v = env.view();
    std::string path = env.write("gone.dat", "KQVSTEST\nopen -2\nbegin\n");
    VWVIEWFILEREC rec{};
    rec.size = sizeof rec;
    rec.specType = IOTYPE_HOSTPATH;
    rec.spec = const_cast<char*>(path.c_str());
    rec.formatId = kTestFormat;
    rec.deleteOnClose = 1;
    EXPECT_EQ(SendMessage(v, VWM_VIEWFILE, 0, reinterpret_cast<LPARAM>(&rec)), 9);
    EXPECT_FALSE(std::filesystem::exists(path));
    DestroyWindow(v);
}

// ---- Engine list ------------------------------------------------------------------------------

std::vector<BYTE> readBytes(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
}

TEST(EngineList, ElementBytesAndRebuildRules) {
    Viewer env;
    env.addEngine("KQDEFAKE.DLL");
    setenv("KQDEFAKE_TYPES", "65536,65537", 1);
    DestroyWindow(env.view());
    std::vector<BYTE> first = readBytes(env.user + "/KQSCENG.BIN");
    ASSERT_EQ(first.size(), 46u + 190u);
    const BYTE* e = first.data() + 46;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e)), "KQDEFAKE.DLL");
    EXPECT_EQ(e[16] | e[17] << 8, 0);          // module: run-time only
    EXPECT_EQ(e[22] | e[23] << 8, 0);          // use count
    EXPECT_EQ(e[28] | e[29] << 8, 2);          // two display types
    const BYTE expectTypes[32] = {0, 0, 1, 0, 15, 0, 0, 0, 7, 0, 0, 0, 3, 0, 1, 0,
                                  1, 0, 1, 0, 15, 0, 0, 0, 7, 0, 0, 0, 3, 0, 1, 0};
    EXPECT_EQ(std::vector<BYTE>(e + 30, e + 62), std::vector<BYTE>(expectTypes, expectTypes + 32));

    // Unchanged engines: the list is kept as it is.
    DestroyWindow(env.view());
    std::vector<BYTE> again = readBytes(env.user + "/KQSCENG.BIN");
    for (size_t i = 0; i < again.size() && i < first.size(); ++i)
        if (again[i] != first[i]) ADD_FAILURE() << "byte " << i << ": " << int(again[i]) << " was " << int(first[i]);
    EXPECT_EQ(again.size(), first.size());
    // An added engine, with a type count of 0 (listed with one type) and one of 12 (ten).
    env.addEngine("KQDEFAK2.DLL");
    setenv("KQDEFAKE_TYPECOUNT", "0", 1);
    DestroyWindow(env.view());
    std::vector<BYTE> two = readBytes(env.user + "/KQSCENG.BIN");
    ASSERT_EQ(two.size(), 46u + 2 * 190u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(two.data() + 46)), "KQDEFAK2.DLL");
    EXPECT_EQ(two[46 + 28], 1);
    EXPECT_EQ(two[46 + 190 + 28], 1);
    setenv("KQDEFAKE_TYPECOUNT", "12", 1);
    std::filesystem::remove(env.engines + "/KQDEFAK2.DLL");
    DestroyWindow(env.view());
    std::vector<BYTE> one = readBytes(env.user + "/KQSCENG.BIN");
    ASSERT_EQ(one.size(), 46u + 190u);
    EXPECT_EQ(one[46 + 28], 10);
    // Not an engine: a directory named like one.
    std::filesystem::create_directories(env.engines + "/KQDEDIR.DLL");
    env.addEngine("KQDEHEX.DLL", KQDEHEX_PATH);
    DestroyWindow(env.view());
    std::vector<BYTE> three = readBytes(env.user + "/KQSCENG.BIN");
    ASSERT_EQ(three.size(), 46u + 2 * 190u);
}

TEST(EngineList, LoadedAndUnloadingOnceForThreeViews) {
    Viewer env;
    env.addEngine("KQDEFAKE.DLL");
    std::string doc = env.write("doc.dat", kDoc);
    HWND views[3];
    for (HWND& v : views) {
        v = env.view();
        EXPECT_EQ(Viewer::viewFile(v, doc, kTestFormat), 0);
    }
    EXPECT_EQ(env.count(DEM_LOADED), 1);
    EXPECT_EQ(env.count(DEM_OPEN), 3);
    // Another section of the same engine in the same view keeps it loaded.
    EXPECT_EQ(Viewer::viewFile(views[0], doc, kTestFormat), 0);
    EXPECT_EQ(env.count(DEM_LOADED), 1);
    DestroyWindow(views[0]);
    DestroyWindow(views[1]);
    EXPECT_EQ(env.count(DEM_UNLOADING), 0);
    DestroyWindow(views[2]);
    EXPECT_EQ(env.count(DEM_UNLOADING), 1);
    EXPECT_EQ(env.count(DEM_CLOSE), 4);
}

// ---- Display child ----------------------------------------------------------------------------



TEST(DisplayChild, KeysAndMouseForwarding) {
    Viewer env;
    env.addEngine("KQDEFAKE.DLL");
    HWND v = env.view();
    ASSERT_EQ(Viewer::viewFile(v, env.write("doc.dat", kDoc), kTestFormat), 0);
    HWND d = displayChild(v);
    ASSERT_TRUE(d);
    BYTE keys[256] = {};
    SetKeyboardState(keys);
    SendMessage(d, WM_KEYDOWN, VK_DOWN, 0x1234);
    keys[VK_SHIFT] = keys[VK_CONTROL] = 0x80;
    SetKeyboardState(keys);
    SendMessage(d, WM_KEYDOWN, VK_DOWN, 0);
    SendMessage(d, WM_KEYDOWN, VK_NEXT, 0);  // Ctrl+Page Down: the next section, not the engine
    keys[VK_SHIFT] = keys[VK_CONTROL] = 0;
    SetKeyboardState(keys);
    SendMessage(d, WM_KEYDOWN, VK_TAB, 0);   // Tab: the focus moves on
    g_notes.clear();
    SendMessage(d, WM_RBUTTONDOWN, 0, MAKELPARAM(5, 6));
    Viewer::pump();
    std::vector<std::string> keyLines;
    for (const std::string& l : env.log())
        if (std::stoi(l) == WM_KEYDOWN || std::stoi(l) == WM_RBUTTONDOWN) keyLines.push_back(l);
    // The right button reaches the engine too; this one does not take the mouse, so the
    // context menu follows.
    EXPECT_EQ(keyLines, (std::vector<std::string>{"256 40 0", "256 40 3", "516 0 " + std::to_string(MAKELPARAM(5, 6))}));
    bool menu = false;
    for (auto& n : g_notes)
        if (n.first == VWN_CONTEXTMENU && n.second == MAKELPARAM(5, 6)) menu = true;
    EXPECT_TRUE(menu);
    DestroyWindow(v);
}

// ---- Background reading -----------------------------------------------------------------------

TEST(Background, ReadsToTheEndOnTheTimerWithinTheBudget) {
    Viewer env;
    env.addEngine("KQDEFAKE.DLL");
    WinUseManualClock(1000, 0);
    WinSetManualClockStep(5);  // every clock read costs 5 ms: a 40 ms budget reads a few chunks
    std::string doc = env.write("big.dat",
                                "KQVSTEST\nbegin\ntype 0\nbody\n*3000 text abcdefghijklmnop ; para\nendsection\n"
                                "type 0 ; sname Second\nbody\ntext two ; para\neof\n");
    HWND v = env.view();
    ASSERT_EQ(Viewer::viewFile(v, doc, kTestFormat), 0);
    EXPECT_EQ(SendMessage(v, VWM_SHOWSECTION, 1, 0), VWR_BADRECORD);  // not read yet
    int ticks = 0;
    while (!VWFileCompletelyRead(v) && ticks < 10000) {
        WinAdvanceClock(80);
        Viewer::pump();
        ++ticks;
    }
    EXPECT_TRUE(VWFileCompletelyRead(v));
    EXPECT_GT(ticks, 1);
    EXPECT_LT(ticks, 40);
    EXPECT_GE(env.count(DEM_MOREDATA), 1);
    EXPECT_GE(env.count(DEM_IDLE), ticks - 1);
    // After the end the view still idles; the second section can be shown.
    int idles = env.count(DEM_IDLE);
    WinAdvanceClock(80);
    Viewer::pump();
    EXPECT_EQ(env.count(DEM_IDLE), idles + 1);
    EXPECT_EQ(SendMessage(v, VWM_SHOWSECTION, 1, 0), 0);
    DestroyWindow(v);
}

// The section tab opens the section list on a click; picking a section shows it, and a list
// that loses the focus to a click elsewhere closes without switching.
TEST(SectionList, OpensFromTheTabAndClosesOnFocusLoss) {
    Viewer env;
    env.addEngine("KQDEFAKE.DLL");
    HWND v = env.view(400, 300);
    ASSERT_EQ(Viewer::viewFile(v, env.write("three.dat",
                                           "KQVSTEST\nbegin\ntype 0 ; sname First\nbody\ntext one ; para\nendsection\n"
                                           "type 0 ; sname Second\nbody\ntext two ; para\nendsection\n"
                                           "type 0 ; sname Third\nbody\ntext three ; para\neof\n"),
                               kTestFormat),
              0);
    for (int i = 0; i < 100 && !VWFileCompletelyRead(v); ++i) {
        SendMessage(v, VWM_IDLE, 0, 0);
        Viewer::pump();
    }
    ASSERT_TRUE(VWFileCompletelyRead(v));
    UpdateWindow(v);
    RECT rc;
    GetClientRect(v, &rc);
    // The tab sits at the bottom left, beside the horizontal scroll bar.
    auto click = [](HWND w, int x, int y) {
        POINT p{x, y};
        ClientToScreen(w, &p);
        HWND target = WindowFromPoint(p);
        ScreenToClient(target, &p);
        WinPostMouse(target, WM_LBUTTONDOWN, p.x, p.y);
        WinPostMouse(target, WM_LBUTTONUP, p.x, p.y);
        Viewer::pump();
    };
    click(v, 20, rc.bottom - 4);
    HWND list = FindWindow("KQVSECLIST90", nullptr);
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(IsWindowVisible(list));
    HWND box = GetWindow(list, GW_CHILD);
    EXPECT_EQ(GetFocus(), box);
    EXPECT_EQ(SendMessage(box, LB_GETCOUNT, 0, 0), 3);
    // A click on the third name shows that section and closes the list.
    int opens = env.count(DEM_OPEN);
    RECT item{};
    SendMessage(box, LB_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&item));
    click(box, item.left + 5, (item.top + item.bottom) / 2);
    EXPECT_FALSE(IsWindowVisible(list));
    EXPECT_EQ(env.count(DEM_OPEN), opens + 1);
    EXPECT_EQ(SendMessage(v, VWM_SHOWSECTION, 2, 0), 0);
    EXPECT_EQ(env.count(DEM_OPEN), opens + 1);  // section 2 was already shown
    // Opened again, then the user clicks into the document: the list goes, the section stays.
    click(v, 20, rc.bottom - 4);
    EXPECT_TRUE(IsWindowVisible(list));
    click(displayChild(v), 100, 100);
    EXPECT_FALSE(IsWindowVisible(list));
    EXPECT_NE(GetFocus(), box);
    EXPECT_EQ(env.count(DEM_OPEN), opens + 1);
    DestroyWindow(v);
}

// ---- Recovery ---------------------------------------------------------------------------------

TEST(Recovery, BailOutAtEachStage) {
    struct Case {
        const char* what;
        const char* bailAt;    // engine message that bails, or null
        const char* code;
        bool filterBails;      // the filter bails during background reading
        WORD title, message;
    };
    const Case cases[] = {
        {"engine open, divide fault", "1325", "101", false, LOSTR_WHOOPS, LOSTR_FAULTDZ},
        {"engine paint, code 0", "1376", "0", false, LOSTR_UHOH, LOSTR_UNKNOWNERROR},
        {"engine key", "256", "3", false, LOSTR_UHOH, LOSTR_TEMPFULL},
        {"engine idle", "1378", "4", false, LOSTR_UHOH, LOSTR_FILECHANGED},
        {"filter in background", nullptr, nullptr, true, LOSTR_UHOH, LOSTR_CANNOTVIEW},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Viewer env;
        env.addEngine("KQDEFAKE.DLL");
        WinUseManualClock(1000, 0);
        WinSetManualClockStep(5);
        std::string body = c.filterBails
                               ? "KQVSTEST\nbegin\ntype 0\nbody\n*2000 text abcdefghijklmnop ; para\nbail 1\neof\n"
                               : kDoc;
        HWND v = env.view();
        HWND other = env.view();
        ASSERT_EQ(Viewer::viewFile(other, env.write("other.dat", kDoc), kTestFormat), 0);
        if (c.bailAt) setenv("KQDEFAKE_BAIL", c.bailAt, 1);
        if (c.code) setenv("KQDEFAKE_BAILCODE", c.code, 1);
        Viewer::viewFile(v, env.write("doc.dat", body), kTestFormat);
        UpdateWindow(displayChild(v));
        SendMessage(displayChild(v), WM_KEYDOWN, VK_DOWN, 0);
        for (int i = 0; i < 50 && status(v).first == LOSTR_NOERROR; ++i) {
            WinAdvanceClock(80);
            Viewer::pump();
        }
        EXPECT_EQ(status(v), std::make_pair(c.title, c.message));
        EXPECT_EQ(displayKind(v), VWDK_NONE);
        EXPECT_GE(env.count(DEM_ABORTCLOSE), 1);
        if (c.filterBails) {
            EXPECT_EQ(displayKind(other), VWDK_DOCUMENT);  // the other view is untouched
        }
        // The view can view a file again.
        unsetenv("KQDEFAKE_BAIL");
        EXPECT_EQ(Viewer::viewFile(v, env.write("again.dat", kDoc), kTestFormat), 0);
        DestroyWindow(v);
        DestroyWindow(other);
    }
}

// ---- Hex engine -------------------------------------------------------------------------------

TEST(Hex, GoldenLines) {
    struct Case {
        DWORD offset;
        std::string bytes;
        const char* line;
    };
    const Case cases[] = {
        {0, "ABCDEFGHIJKLMNOP",
         " 0000:   41 42 43 44 45 46 47 48 - 49 4A 4B 4C 4D 4E 4F 50   ABCDEFGHIJKLMNOP"},
        {16, "\x7F", " 0010:   7F                      -                           .               "},
        {0x100000, std::string("\x1F\x20\x7E\x00", 4),
         "100000:   1F 20 7E 00             -                           . ~.            "},
        {0xFFF0, "0123456789",
         " FFF0:   30 31 32 33 34 35 36 37 - 38 39                     0123456789      "},
    };
    for (const Case& c : cases) {
        char out[96];
        HEXFormatLine(out, c.offset, reinterpret_cast<const BYTE*>(c.bytes.data()), static_cast<DWORD>(c.bytes.size()));
        EXPECT_EQ(std::string(out), c.line);
    }
}

TEST(Hex, ScrollsByLineAndPage) {
    Viewer env;
    env.addEngine("KQDEHEX.DLL", KQDEHEX_PATH);
    std::string data(16 * 1000 + 1, 'x');  // 1001 lines
    HWND v = env.view(800, 300);
    ASSERT_EQ(Viewer::viewFile(v, env.write("x.bin", data), VWVF_FALLBACK | 4001), 0);
    HWND vs = scrollBar(v, true), hs = scrollBar(v, false);
    EXPECT_TRUE(IsWindowEnabled(vs));
    EXPECT_FALSE(IsWindowEnabled(hs));  // wider than 80 characters
    EXPECT_EQ(GetScrollPos(vs, SB_CTL), 0);
    HWND d = displayChild(v);
    SendMessage(d, WM_KEYDOWN, VK_END, 0);
    EXPECT_EQ(GetScrollPos(vs, SB_CTL), 1000);
    SendMessage(d, WM_KEYDOWN, VK_HOME, 0);
    EXPECT_EQ(GetScrollPos(vs, SB_CTL), 0);
    SendMessage(v, WM_VSCROLL, SB_PAGEDOWN, 0);
    int afterPage = GetScrollPos(vs, SB_CTL);
    EXPECT_GT(afterPage, 0);
    SendMessage(v, WM_VSCROLL, SB_LINEUP, 0);
    EXPECT_LT(GetScrollPos(vs, SB_CTL), afterPage);
    SendMessage(v, WM_VSCROLL, SB_THUMBPOSITION, 500);
    EXPECT_NEAR(GetScrollPos(vs, SB_CTL), 500, 1);
    DestroyWindow(v);
    // A narrow view scrolls sideways.
    HWND n = env.view(300, 200);
    ASSERT_EQ(Viewer::viewFile(n, env.write("y.bin", "abc"), VWVF_FALLBACK | 4001), 0);
    HWND nhs = scrollBar(n, false);
    EXPECT_TRUE(IsWindowEnabled(nhs));
    EXPECT_FALSE(IsWindowEnabled(scrollBar(n, true)));  // one line fits
    SendMessage(n, WM_HSCROLL, SB_PAGERIGHT, 0);
    EXPECT_EQ(GetScrollPos(nhs, SB_CTL), 16);
    DestroyWindow(n);
}

}  // namespace
