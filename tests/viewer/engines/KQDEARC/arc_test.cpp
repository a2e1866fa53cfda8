// The archive engine over real zip files: the list and its orders, clipboard text,
// extraction confined to the chosen directory, overwrite and cancel, viewing a member, and
// a printed list.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archost.h"
#include "tempdir.h"

using namespace archost;

namespace {

// Archive order, name, size and time put these members in different orders, so no sort can pass by
// leaving the list as it was. One lies in a subdirectory, one is long enough to be compressed, and
// the seconds are even because zip stores times in steps of two.
std::vector<File> sample() {
    return {
        {"README.TXT", "read me\n", "2000-01-05 16:00:00"},
        {"big.dat", std::string(5000, 'x'), "1999-06-30 09:30:58"},
        {"docs/a/REPORT.DOC", "report body", "2000-01-05 15:00:00"},
        {"Zeta.txt", "z", "2026-12-27 00:05:10"},
    };
}

// Gets the names as a user would: selects each line alone, copies it and takes the text before the
// first tab. It leaves the last line selected.
std::vector<std::string> names(Host& h) {
    std::vector<std::string> out;
    for (int i = 0; i < h.count(); ++i) {
        h.select({i});
        std::string line = h.copy();
        out.push_back(line.substr(0, line.find('\t')));
    }
    return out;
}

// A file that cannot be opened reads as an empty string.
std::string slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every regular file or link under `dir`, relative.
std::vector<std::string> tree(const std::string& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    // Symbolic links to directories are listed but not entered, the iterator's default, so files
    // reached through a link do not count as lying in the tree. A missing directory gives an empty
    // list, as its error goes to ec.
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec); it != std::filesystem::recursive_directory_iterator(); ++it)
        if (!it->is_directory(ec) || it->is_symlink(ec)) out.push_back(it->path().lexically_relative(dir).string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(Engine, InfoAnswers) {
    EXPECT_EQ(DEPROC(DEM_GETINFO, DEI_INTERFACE, 0, nullptr), 128);
    EXPECT_EQ(DEPROC(DEM_GETINFO, DEI_HEADERSIZE, 0, nullptr), 220);
    EXPECT_EQ(DEPROC(DEM_GETINFO, DEI_STRUCTSIZE, 0, nullptr), 1354);
    EXPECT_EQ(DEPROC(DEM_GETINFO, DEI_SECTIONTYPE, 0, nullptr), MAKELONG(5, 1));
    EXPECT_EQ(DEPROC(DEM_GETINFO, DEI_DISPLAYCLASS, 0, nullptr), MAKELONG(5, 1));
    EXPECT_EQ(DEPROC(DEM_GETINFO, DEI_CAPS, 0, nullptr), 3);
    EXPECT_EQ(DEPROC(DEM_GETINFO, DEI_ITEM7, 0, nullptr), 12);
    EXPECT_EQ(DEPROC(DEM_GETINFO, DEI_PASSSIZE, 0, nullptr), 10);
    EXPECT_EQ(DEPROC(DEM_GETINFO, 5, 0, nullptr), 0);
}

TEST(Engine, ListsMembersInEachOrder) {
    TempDir t("kqdearc");
    Host h(makeZip(t.path, sample()));
    ASSERT_EQ(h.count(), 4);
    EXPECT_EQ(names(h), (std::vector<std::string>{"README.TXT", "big.dat", "REPORT.DOC", "Zeta.txt"}));
    h.sortBy(2);
    std::vector<std::string> byName = {"README.TXT", "big.dat", "REPORT.DOC", "Zeta.txt"};
    // The expected order is worked out with lstrcmp, so the test does not fix how upper and lower
    // case compare.
    std::stable_sort(byName.begin(), byName.end(), [](const std::string& a, const std::string& b) { return lstrcmp(a.c_str(), b.c_str()) < 0; });
    EXPECT_EQ(names(h), byName);
    h.sortBy(3);
    EXPECT_EQ(names(h), (std::vector<std::string>{"Zeta.txt", "README.TXT", "REPORT.DOC", "big.dat"}));
    // By time, oldest first: 1999, then 15:00 and 16:00 on one day of 2000, then 2026.
    h.sortBy(4);
    EXPECT_EQ(names(h), (std::vector<std::string>{"big.dat", "REPORT.DOC", "README.TXT", "Zeta.txt"}));
    // The selection notice follows the list.
    log().notes.clear();
    h.send(VWM_SELECTALL);
    ASSERT_FALSE(log().notes.empty());
    EXPECT_EQ(log().notes.back(), std::make_pair(UINT(VWN_SELECTIONCHANGE), WPARAM(1)));
}

TEST(Engine, MembersArriveWhileTheFileIsRead) {
    TempDir t("kqdearc");
    std::vector<File> files;
    for (int i = 0; i < 300; ++i) files.push_back({"member" + std::to_string(1000 + i) + ".txt", "x"});
    std::reverse(files.begin(), files.end());
    auto zip = makeZip(t.path, files);
    for (DWORD order : {1u, 2u}) {
        Host h(zip, 1, order);
        // The open reads just a part of the archive; readMeAhead brings in the rest until
        // stopReading is set.
        EXPECT_LT(h.count(), 300);
        while (!h.de->stopReading) h.de->readMeAhead(h.de);
        ASSERT_EQ(h.count(), 300);
        // Archive order as read; by name the reverse, the newcomers put in their places.
        for (int i = 0; i < 300; ++i) EXPECT_EQ(h.item(i), DWORD(order == 1 ? i : 299 - i)) << order << " " << i;
    }
}

TEST(Clipboard, SelectedLinesGoldenBytes) {
    TempDir t("kqdearc");
    Host h(makeZip(t.path, sample()));
    EXPECT_EQ(h.copy(), "<none>");  // nothing selected
    h.select({0, 2, 3});
    std::string text = h.copy();
    // The clock has 12 hours, so five past midnight is 12:05:10 AM. A member's directory comes
    // last, with backslashes, and the tab before it is left out when there is none. These short
    // members are stored because deflating would not make them smaller.
    EXPECT_EQ(text,
              "README.TXT\t01/05/00\t04:00:00 PM\t8 Bytes\tStored (no compression)\r\n"
              "REPORT.DOC\t01/05/00\t03:00:00 PM\t11 Bytes\tStored (no compression)\tdocs\\a\r\n"
              "Zeta.txt\t12/27/26\t12:05:10 AM\t1 Bytes\tStored (no compression)\r\n");
    h.select({1});
    EXPECT_EQ(h.copy(), "big.dat\t06/30/99\t09:30:58 AM\t5000 Bytes\tDeflated\r\n");
}

TEST(Clipboard, EmptyWhileAnExtractionRuns) {
    TempDir t("kqdearc");
    std::string out = t.file("out");
    std::filesystem::create_directories(out);
    // The message box of a refused member comes while the extraction runs: copy there.
    static std::string during;
    // Static, because the hook is a lambda without captures and cannot reach plain locals. host
    // must be set before the save starts the extraction.
    static Host* host = nullptr;
    auto zip = makeZip(t.path, {{"ccc.txt", "x"}});
    // CON is a device name, so this member is refused, which raises the message box.
    rename(zip, "ccc.txt", "CON.txt");
    Host h(zip);
    host = &h;
    h.select({0});
    WinSetMessageBoxHook([](HWND, LPCSTR, LPCSTR, UINT) {
        during = host->copy();
        return IDOK;
    });
    h.save(1, out);
    EXPECT_EQ(during, "");
    EXPECT_NE(h.copy(), "");
}

TEST(Extract, SavesSelectedAndAllWithPathsAndTimes) {
    TempDir t("kqdearc");
    Host h(makeZip(t.path, sample()));
    std::string out = t.file("out");
    std::filesystem::create_directories(out);
    h.select({2});
    // 1 saves the selected members, 2 all of them.
    h.save(1, out);
    EXPECT_EQ(tree(out), (std::vector<std::string>{"docs/a/REPORT.DOC"}));
    EXPECT_EQ(slurp(out + "/docs/a/REPORT.DOC"), "report body");
    struct stat st{};
    ASSERT_EQ(stat((out + "/docs/a/REPORT.DOC").c_str(), &st), 0);
    std::tm tm{};
    // Zip times are local times without a zone, so the file time is checked in local time.
    localtime_r(&st.st_mtime, &tm);
    EXPECT_EQ(tm.tm_year + 1900, 2000);
    EXPECT_EQ(tm.tm_hour, 15);
    EXPECT_EQ(log().save, 0u);  // written back
    std::string all = t.file("all");
    std::filesystem::create_directories(all);
    h.save(2, all);
    EXPECT_EQ(tree(all), (std::vector<std::string>{"README.TXT", "Zeta.txt", "big.dat", "docs/a/REPORT.DOC"}));
    EXPECT_EQ(slurp(all + "/big.dat"), std::string(5000, 'x'));
    EXPECT_TRUE(log().boxes.empty());
    // A cancelled chooser saves nothing.
    std::string none = t.file("none");
    std::filesystem::create_directories(none);
    // An empty directory stands for a cancelled chooser. The option is set directly, since h.save
    // takes a directory.
    log().chooseDir = "";
    DWORD two = 2;
    h.de->setOption(h.de, MAKELONG(VWOPT_ARCSAVE, 5), 0, &two);
    EXPECT_TRUE(tree(none).empty());
}

TEST(Extract, HostileArchiveStaysInsideTheTarget) {
    TempDir t("kqdearc");
    std::string out = t.file("target"), outside = t.file("outside");
    std::filesystem::create_directories(out);
    std::filesystem::create_directories(outside);
    // An absolute name pointing at the outside directory, of a length zip can store.
    std::string absolute = outside + "/abs.txt";
    // A replacement is as long as the name it replaces, so this holder is built to the length of
    // the absolute path. Shorter names are filled up with zeros: "../up1.txt" has 10 characters
    // and three zeros bring it to the 13 of "aaaaaaaaa.txt".
    std::string absHolder = std::string(absolute.size() - 4, 'q') + ".txt";
    std::vector<File> files = {
        {"safe.txt", "safe"},
        {"aaaaaaaaa.txt", "dots"},              // -> ../up1.txt
        {"bbbbbb/bbbbbbbbbbbbbb.txt", "deep"},  // -> sub/../../up2.txt
        {absHolder, "abs"},
        {"ccc.txt", "dev"},                     // -> CON.txt
        {"ddddddddddd.txt", "drive"},           // -> C:\drive.txt
        {"a/b/deep.txt", "kept"},
        {"link/planted.txt", "through the link"},
    };
    auto zip = makeZip(t.path, files);
    // The explicit length 13 keeps the zeros; built from the literal alone, the string would stop
    // at the first one.
    rename(zip, "aaaaaaaaa.txt", std::string("../up1.txt\0\0\0", 13));
    rename(zip, "bbbbbb/bbbbbbbbbbbbbb.txt", std::string("sub/../../up2.txt\0\0\0\0\0\0\0\0", 25));
    rename(zip, absHolder, absolute);
    rename(zip, "ccc.txt", "CON.txt");
    rename(zip, "ddddddddddd.txt", std::string("C:\\drive.txt\0\0\0", 15));
    // A link planted in the target where a member's directory would go.
    ASSERT_EQ(symlink(outside.c_str(), (out + "/link").c_str()), 0);
    Host h(zip);
    h.save(2, out);
    EXPECT_TRUE(tree(outside).empty()) << tree(outside).size();
    EXPECT_FALSE(std::filesystem::exists(t.file("up1.txt")));
    EXPECT_FALSE(std::filesystem::exists(t.file("up2.txt")));
    EXPECT_EQ(slurp(out + "/safe.txt"), "safe");
    EXPECT_EQ(slurp(out + "/a/b/deep.txt"), "kept");
    // Two of the eight members are written. The link is listed as itself, still in place with
    // nothing written behind it.
    EXPECT_EQ(tree(out), (std::vector<std::string>{"a/b/deep.txt", "link", "safe.txt"}));
    // Each refused member was reported.
    EXPECT_GE(log().boxes.size(), 5u);
}

TEST(Extract, PlantedLinkAtTheFileNameIsReplacedNotFollowed) {
    TempDir t("kqdearc");
    std::string out = t.file("target"), victim = t.file("victim.txt");
    std::filesystem::create_directories(out);
    std::ofstream(victim) << "untouched";
    ASSERT_EQ(symlink(victim.c_str(), (out + "/safe.txt").c_str()), 0);
    Host h(makeZip(t.path, {{"safe.txt", "new"}}));
    h.save(2, out);  // the overwrite question is answered Yes
    // Writing through the link would have changed the victim, so the link has to go before the new
    // file takes its name.
    EXPECT_EQ(slurp(victim), "untouched");
    EXPECT_FALSE(std::filesystem::is_symlink(out + "/safe.txt"));
    EXPECT_EQ(slurp(out + "/safe.txt"), "new");
}

TEST(Extract, OverwriteNoSkipsCancelStops) {
    TempDir t("kqdearc");
    std::string out = t.file("out");
    std::filesystem::create_directories(out);
    Host h(makeZip(t.path, {{"one.txt", "1"}, {"two.txt", "2"}, {"three.txt", "3"}}));
    std::ofstream(out + "/one.txt") << "old1";
    std::ofstream(out + "/two.txt") << "old2";
    // Answers are used up one per question: No for one.txt, Yes for two.txt. three.txt does not
    // exist yet and raises none.
    log().answers = {IDNO, IDYES};
    h.save(2, out);
    EXPECT_EQ(slurp(out + "/one.txt"), "old1");
    EXPECT_EQ(slurp(out + "/two.txt"), "2");
    EXPECT_EQ(slurp(out + "/three.txt"), "3");
    // With these gone, one.txt is the only file to ask about. Cancel there must also keep the
    // later members from being written.
    std::filesystem::remove(out + "/two.txt");
    std::filesystem::remove(out + "/three.txt");
    log().answers = {IDCANCEL};
    h.save(2, out);
    EXPECT_EQ(slurp(out + "/one.txt"), "old1");
    EXPECT_FALSE(std::filesystem::exists(out + "/two.txt"));  // the save stopped
    EXPECT_EQ(tree(out), (std::vector<std::string>{"one.txt"}));
}

TEST(Extract, CancelDeletesThePartAndKeepsTheOldFile) {
    TempDir t("kqdearc");
    std::string out = t.file("out");
    std::filesystem::create_directories(out);
    // -0 stores the data uncompressed. The old file has to survive a save that breaks off, so the
    // new data must not go into it before it is complete.
    Host h(makeZip(t.path, {{"CANCEL.dat", std::string(4000, 'k')}, {"after.txt", "a"}}, "-0"));
    std::ofstream(out + "/CANCEL.dat") << "previous";
    h.save(2, out);
    EXPECT_EQ(slurp(out + "/CANCEL.dat"), "previous");
    EXPECT_EQ(tree(out), (std::vector<std::string>{"CANCEL.dat"}));  // the save ended
}

TEST(Extract, QuitDuringExtractionIsKeptAndCancels) {
    TempDir t("kqdearc");
    std::string out = t.file("out");
    std::filesystem::create_directories(out);
    Host h(makeZip(t.path, {{"q.txt", "quit"}}));
    // Posted before the save, so the extraction finds the quit while it handles messages.
    PostQuitMessage(3);
    h.save(2, out);
    EXPECT_TRUE(tree(out).empty());
    MSG m{};
    // The quit must still be in the queue for the host's own loop, with its exit code 3. Removing
    // it here also keeps it from reaching later tests.
    ASSERT_TRUE(PeekMessage(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(m.wParam, 3u);
}

TEST(Extract, FilterResultsAreReportedAsWhatTheyAre) {
    TempDir t("kqdearc");
    std::string out = t.file("out");
    std::filesystem::create_directories(out);
    Host h(makeZip(t.path, {{"FULL.txt", "f"}, {"ODD.txt", "o"}, {"locked.txt", "secret"}}));
    // Saved one at a time, so that each box can be matched to its member; locked.txt is never
    // selected.
    h.select({0});
    h.save(1, out);
    h.select({1});
    h.save(1, out);
    ASSERT_EQ(log().boxes.size(), 2u);
    EXPECT_EQ(log().boxes[0], "The disk is full.  Cannot save the file.");
    EXPECT_EQ(log().boxes[1], "This file cannot be saved.");
    EXPECT_TRUE(tree(out).empty());
}

TEST(Extract, EncryptedMemberShowsThePasswordMessage) {
    TempDir t("kqdearc");
    std::string out = t.file("out");
    std::filesystem::create_directories(out);
    Host h(makeZip(t.path, {{"secret.txt", "secret"}}, "-P pw"));
    h.save(2, out);
    ASSERT_EQ(log().boxes.size(), 1u);
    EXPECT_EQ(log().boxes[0], "This File is password encrypted.");
    EXPECT_TRUE(tree(out).empty());
}

TEST(View, MemberGoesToATemporaryFileOfItsOwn) {
    TempDir t("kqdearc");
    // Sends the temporary file into the test's own directory, so its place and its removal can be
    // checked. The variable is unset again for the tests that follow.
    setenv("TMPDIR", t.path.c_str(), 1);
    Host h(makeZip(t.path, sample()));
    SendMessage(h.list(), LB_SETCARETINDEX, 2, 0);
    h.send(KQARC_VIEWCARET);
    unsetenv("TMPDIR");
    ASSERT_EQ(log().records.size(), 1u);
    const VWMEMBERREC& r = log().records[0];
    EXPECT_EQ(log().viewed[0], "report body");
    EXPECT_EQ(r.file.deleteOnClose, 1);
    EXPECT_EQ(r.file.specType, 2u);
    EXPECT_STREQ(r.file.displayName, "REPORT.DOC");
    EXPECT_EQ(r.memberSize, 11u);
    std::string name = std::filesystem::path(log().viewedPaths[0]).filename().string();
    // The temporary name starts with a fixed prefix and keeps the member's extension, here .DOC.
    EXPECT_EQ(name.substr(0, 4), "KQVT");
    EXPECT_EQ(name.substr(name.size() - 4), ".DOC");
    EXPECT_EQ(std::filesystem::path(log().viewedPaths[0]).parent_path().string(), t.path);
    EXPECT_FALSE(std::filesystem::exists(log().viewedPaths[0]));  // removed after the host's answer
    EXPECT_EQ(log().removed, std::vector<IORESULT>{IOERR_OK});
}

TEST(Engine, OtherSectionTypeGivesAnEmptyList) {
    // A display opened on no archive: the list is there and empty.
    TempDir t("kqdearc");
    Host h(makeZip(t.path, {{"x.txt", "x"}}));
    // As long as DEI_STRUCTSIZE says. The header is copied from the open display, then section and
    // display are replaced; the rest stays zero, so none of the other display's state behind the
    // header comes along.
    std::vector<BYTE> block(1354, 0);
    auto* de = reinterpret_cast<DEHEADER*>(block.data());
    *de = *h.de;
    reinterpret_cast<DEHEADER*>(block.data())->section = 7;  // no such section
    // A window of its own, because the engine puts its list box, id 23, into the display window.
    HWND display = CreateWindow("ARCTESTDISPLAY", "", WS_CHILD | WS_VISIBLE, 0, 0, 200, 100, h.parent, nullptr, nullptr, nullptr);
    de->display = display;
    std::memset(block.data() + sizeof(DEHEADER), 0, block.size() - sizeof(DEHEADER));
    DEPROC(DEM_OPEN, 0, 0, de);
    EXPECT_EQ(SendMessage(GetDlgItem(display, 23), LB_GETCOUNT, 0, 0), 0);
    DEPROC(DEM_CLOSE, 0, 0, de);
    DestroyWindow(display);
}

TEST(Print, SelectionAndWholePasses) {
    TempDir t("kqdearc");
    std::vector<File> files;
    files.push_back({"dir/sub/with path.txt", "pp"});
    for (int i = 0; i < 90; ++i) files.push_back({"file" + std::to_string(10 + i) + ".txt", std::string(size_t(i * 37), 'p')});
    Host h(makeZip(t.path, files));
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bm = CreateCompatibleBitmap(screen, 850, 1100);
    ReleaseDC(nullptr, screen);
    // The old bitmap is kept to be put back at the end, as a bitmap cannot be deleted while it is
    // selected into a device context.
    HGDIOBJ old = SelectObject(dc, bm);
    RECT all{0, 0, 850, 1100};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    h.draw.outputDC = dc;
    BYTE passBlock[10] = {};
    DEPASSREC p{};
    p.passBlock = passBlock;
    p.bodyLeft = 60, p.bodyTop = 60, p.bodyRight = 790, p.bodyBottom = 1040;
    // Selection: members 2 and 5 only.
    h.select({2, 5});
    p.whole = 0;
    ASSERT_EQ(h.send(DEM_PASSBEGIN, 0, reinterpret_cast<LPARAM>(&p)), 1);
    EXPECT_EQ(passBlock[0], 1);
    // The pass block holds 16-bit words, low byte first: the word at 4 is the first member to
    // print and the one at 6 the last.
    EXPECT_EQ(passBlock[4], 2);
    EXPECT_EQ(passBlock[6], 5);
    EXPECT_EQ(passBlock[8], 2);
    EXPECT_EQ(h.send(DEM_PAGESETUP, 0, reinterpret_cast<LPARAM>(&p)), 1);
    EXPECT_EQ(p.mapping, DEPM_DEVICE);
    EXPECT_EQ(h.send(DEM_DRAWPAGE, 0, reinterpret_cast<LPARAM>(&p)), 0);
    // Whole list: pages until every member is drawn; the first page is the picture.
    std::memset(passBlock, 0, sizeof passBlock);
    p.whole = 1;
    ASSERT_EQ(h.send(DEM_PASSBEGIN, 0, reinterpret_cast<LPARAM>(&p)), 1);
    // 91 members, counted from 0, so the last is 90.
    EXPECT_EQ(passBlock[6] | passBlock[7] << 8, 90);
    // Cleared so that the saved picture does not show the selection page underneath.
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    LRESULT more = h.send(DEM_DRAWPAGE, 0, reinterpret_cast<LPARAM>(&p));
    std::filesystem::create_directories(KQDEARC_PICTURES);
    EXPECT_TRUE(WinSaveDCPNG(dc, (std::string(KQDEARC_PICTURES) + "/kqdearc-print.png").c_str()));
    int pages = 1;
    // The limit of 20 ends the loop if the engine never reports the last page.
    while (more && pages < 20) {
        more = h.send(DEM_DRAWPAGE, 0, reinterpret_cast<LPARAM>(&p));
        ++pages;
    }
    EXPECT_EQ(more, 0);
    EXPECT_GE(pages, 2);
    // The word at 2 moves on with the pages and ends one past member 90.
    EXPECT_EQ(passBlock[2] | passBlock[3] << 8, 91);  // past the last
    h.draw.outputDC = nullptr;
    SelectObject(dc, old);
    DeleteObject(bm);
    DeleteDC(dc);
}

TEST(List, DrawnLinesScrollingAndKeys) {
    TempDir t("kqdearc");
    std::vector<File> files = sample();
    for (int i = 0; i < 60; ++i) files.push_back({"more/member" + std::to_string(100 + i) + ".bin", std::string(size_t(i), 'm')});
    Host h(makeZip(t.path, files), -1, 1, 640, 300);
    ASSERT_EQ(h.count(), 64);
    EXPECT_TRUE(IsWindowEnabled(h.vs));  // 64 lines do not fit in 300 pixels
    h.select({1, 2});
    ShowWindow(h.parent, SW_SHOW);
    UpdateWindow(h.parent);
    std::filesystem::create_directories(KQDEARC_PICTURES);
    EXPECT_TRUE(WinSaveWindowPNG(h.display, (std::string(KQDEARC_PICTURES) + "/kqdearc-list.png").c_str()));
    // Vertical: the thumb follows the top line; page down moves a window's worth of rows.
    EXPECT_EQ(GetScrollPos(h.vs, SB_CTL), 0);
    h.send(WM_VSCROLL, SB_PAGEDOWN, 0);
    int top = int(SendMessage(h.list(), LB_GETTOPINDEX, 0, 0));
    EXPECT_GT(top, 5);
    int pos = GetScrollPos(h.vs, SB_CTL);
    EXPECT_GT(pos, 0);
    EXPECT_LT(pos, 4096);
    h.send(WM_VSCROLL, SB_BOTTOM, 0);
    // The bar runs from 0 to 4096 whatever the number of lines, so the bottom is 4096 and not a
    // line number.
    EXPECT_EQ(GetScrollPos(h.vs, SB_CTL), 4096);
    h.send(WM_VSCROLL, SB_THUMBPOSITION, 0);
    EXPECT_EQ(SendMessage(h.list(), LB_GETTOPINDEX, 0, 0), 0);
    EXPECT_EQ(GetScrollPos(h.vs, SB_CTL), 0);
    // Horizontal: by pixels, never below 0; keys reach it.
    h.send(WM_HSCROLL, SB_LINELEFT, 0);
    EXPECT_EQ(GetScrollPos(h.hs, SB_CTL), 0);
    // -2 tells the list box that the key has been dealt with; the -1 further down leaves a key to
    // its normal handling.
    EXPECT_EQ(h.send(WM_VKEYTOITEM, VK_RIGHT, WinHandleLParam(h.list(), 0)), -2);
    EXPECT_GT(GetScrollPos(h.hs, SB_CTL), 0);
    // A page is more than the single step taken to the right, so the position would fall below 0
    // and is held there.
    h.send(WM_HSCROLL, SB_PAGELEFT, 0);
    EXPECT_EQ(GetScrollPos(h.hs, SB_CTL), 0);
    EXPECT_EQ(h.send(WM_VKEYTOITEM, 'A', WinHandleLParam(h.list(), 0)), -1);
    EXPECT_EQ(h.send(WM_CHARTOITEM, 'a', WinHandleLParam(h.list(), 0)), -1);
    // Enter views the caret's member; so does a double click.
    TempDir tmp("kqdearcview");
    setenv("TMPDIR", tmp.path.c_str(), 1);
    SendMessage(h.list(), LB_SETCARETINDEX, 0, 0);
    h.send(WM_VKEYTOITEM, VK_RETURN, WinHandleLParam(h.list(), 0));
    h.send(WM_COMMAND, 23, WinHandleLParam(h.list(), LBN_DBLCLK));
    unsetenv("TMPDIR");
    ASSERT_EQ(log().viewed.size(), 2u);
    EXPECT_EQ(log().viewed[0], "read me\n");
    // A draw request for an item past the end draws nothing.
    DRAWITEMSTRUCT di{ODT_LISTBOX, 23, 64, ODA_DRAWENTIRE, 0, h.list(), GetDC(h.list()), {0, 0, 600, 17}, 0};
    // The lines run from 0 to 63, so 64 is the first that does not exist. The answer 1 still
    // counts the message as handled.
    EXPECT_EQ(h.send(WM_DRAWITEM, 23, reinterpret_cast<LPARAM>(&di)), 1);
    ReleaseDC(h.list(), di.hDC);
}

TEST(List, SelectionNoticesAndContextMenu) {
    TempDir t("kqdearc");
    Host h(makeZip(t.path, sample()));
    ASSERT_FALSE(log().notes.empty());
    EXPECT_EQ(log().notes.front(), std::make_pair(UINT(VWN_SELECTIONCHANGE), WPARAM(0)));  // at open
    log().notes.clear();
    // Selecting from code sends no LBN_SELCHANGE, so the test sends it itself, as the list box
    // does for a user's click.
    h.select({1});
    h.send(WM_COMMAND, 23, WinHandleLParam(h.list(), LBN_SELCHANGE));
    h.select({});
    h.send(WM_COMMAND, 23, WinHandleLParam(h.list(), LBN_SELCHANGE));
    // A right button press in the list reaches the display as WM_PARENTNOTIFY, with the event in
    // wParam and the point in lParam.
    h.send(WM_PARENTNOTIFY, WM_RBUTTONDOWN, MAKELONG(5, 5));
    ASSERT_EQ(log().notes.size(), 3u);
    EXPECT_EQ(log().notes[0], std::make_pair(UINT(VWN_SELECTIONCHANGE), WPARAM(1)));
    EXPECT_EQ(log().notes[1], std::make_pair(UINT(VWN_SELECTIONCHANGE), WPARAM(0)));
    EXPECT_EQ(log().notes[2].first, UINT(VWN_CONTEXTMENU));
}
