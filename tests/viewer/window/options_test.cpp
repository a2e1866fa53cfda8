// Options through the view window's messages: the option file's bytes, the change queue, the
// international profile, hostile option files and re-viewing a file of unknown type.
#include <sys/stat.h>

#include <cstring>

#include "kq/kqlocal.h"
#include "kq/vwfont.h"
#include "viewhost.h"

namespace {

// A file that cannot be opened gives an empty vector, which is why tests assert the size before
// they index into the bytes.
std::vector<BYTE> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
}
// Low byte first: FC 04 reads as 0x04FC, which is 1276. Bounds are not checked, so the caller must
// know that the bytes are there.
WORD w16(const std::vector<BYTE>& b, size_t at) { return static_cast<WORD>(b[at] | b[at + 1] << 8); }
DWORD w32(const std::vector<BYTE>& b, size_t at) { return w16(b, at) | DWORD(w16(b, at + 2)) << 16; }

// Keeps the order of arrival and leaves g_notes as it is; a test that wants only the changes of
// one step clears g_notes before it.
std::vector<DWORD> optionChanges() {
    std::vector<DWORD> out;
    for (auto& n : g_notes)
        if (n.first == VWN_OPTIONCHANGE) out.push_back(static_cast<DWORD>(n.second));
    return out;
}

// Adds the path of the saved option file and a writer for the international profile. Each call to
// intl replaces the whole WIN.INI, and the tests make it before they open a view.
struct Options : Viewer {
    std::string optionFile = user + "/KQSCPRF.BIN";
    void intl(const std::string& body) const { std::ofstream(file("WIN.INI")) << "[intl]\n" << body; }
};

TEST(Options, DefaultFileBytes) {
    Options env;
    env.intl("iMeasure=1\niCurrency=2\nsCurrency=EUR\nsDecimal=,\niDate=1\n");
    // Opening and closing the only view is enough to have the defaults written.
    DestroyWindow(env.view());
    std::vector<BYTE> b = readFile(env.optionFile);
    ASSERT_EQ(b.size(), 1276u);
    // The record opens with its own length, so this word has to agree with the file size asserted
    // above.
    EXPECT_EQ(w16(b, 0), 1276);
    EXPECT_EQ(w16(b, 2), 0);
    EXPECT_EQ(w32(b, 4), 0u);  // no changes queued
    // Four margins of four bytes each, at 88, 92, 96 and 100.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(w32(b, 88 + 4 * i), 1440u);
    // The same font layout at four places: the face name first, then words 40 and 42 bytes on, so
    // the font at 106 has them at 146 and 148.
    for (size_t font : {106, 152, 344, 534}) {
        // Six bytes take in the terminator, so a longer name that merely starts with Arial would
        // fail.
        EXPECT_EQ(std::memcmp(&b[font], "Arial\0", 6), 0) << font;
        EXPECT_EQ(w16(b, font + 40), 20) << font;
        EXPECT_EQ(w16(b, font + 42), 0) << font;
    }
    EXPECT_EQ(w16(b, 104), 1);
    EXPECT_EQ(w32(b, 390), 4002u);
    EXPECT_EQ(std::memcmp(&b[216], "%F\0", 3), 0);
    EXPECT_EQ(w32(b, 198), 1u);
    EXPECT_EQ(w32(b, 212), 1u);
    EXPECT_EQ(w32(b, 418), 2u);
    EXPECT_EQ(w32(b, 530), 0x783u);
    for (size_t at : {426, 428, 430, 432, 512, 514, 516, 518, 520}) EXPECT_EQ(w16(b, at), 1) << at;
    for (size_t at : {440, 444, 448, 452, 480, 484, 488, 492}) EXPECT_EQ(w32(b, at), 1u) << at;
    EXPECT_EQ(w32(b, 526), 1u);
    EXPECT_EQ(w32(b, 588), 1u);  // inches
    // The international record from the profile: iCurrency 2 is stored as 3.
    EXPECT_EQ(b[604], ',');
    EXPECT_EQ(b[605], ',');
    EXPECT_EQ(b[606], '/');
    EXPECT_EQ(b[607], ':');
    EXPECT_EQ(std::memcmp(&b[608], "EUR\0", 4), 0);
    EXPECT_EQ(std::memcmp(&b[616], "AM\0", 3), 0);
    EXPECT_EQ(w16(b, 632), 3);
    EXPECT_EQ(w16(b, 634), 1);
    EXPECT_STRNE(reinterpret_cast<const char*>(&b[636]), "");   // the first day name
    // Month names lie in slots of 16 bytes from 860, which puts the thirteenth at 1052.
    EXPECT_STRNE(reinterpret_cast<const char*>(&b[860 + 12 * 16]), "");  // the 13th month: the fallback text
}

TEST(Options, CurrencyPositionMapping) {
    struct Case {
        // The stored value swaps within the pairs 0 and 1, 2 and 3, so it is not the profile's
        // number.
        const char* value;
        WORD stored;
    } cases[] = {{"0", 1}, {"1", 0}, {"2", 3}, {"3", 2}};
    for (const Case& c : cases) {
        Options env;
        env.intl(std::string("iCurrency=") + c.value + "\n");
        HWND v = env.view();
        VWINTL intl{};
        ASSERT_EQ(getOption(v, VWOPT_INTL, VWOR_VIEW, &intl), 0);
        EXPECT_EQ(intl.currencyPosition, c.stored) << c.value;
        DestroyWindow(v);
    }
}

TEST(Options, MetricMarginsOverrideTheFile) {
    Options env;
    env.intl("iMeasure=0\n");
    HWND v = env.view();
    DWORD margins[4] = {2000, 2000, 2000, 2000};
    // Set for the view and the defaults alike; the check of offset 88 below then proves that 2000
    // really reached the file.
    setOption(v, VWOPT_PRINTMARGINS, VWOR_VIEW | VWOR_DEFAULTS, margins);
    DestroyWindow(v);
    EXPECT_EQ(w32(readFile(env.optionFile), 88), 2000u);
    v = env.view();
    ASSERT_EQ(getOption(v, VWOPT_PRINTMARGINS, VWOR_VIEW, margins), 0);
    // The file still says 2000, but with iMeasure=0 the new view starts from 1418 instead.
    EXPECT_EQ(margins[0], 1418u);
    EXPECT_EQ(margins[3], 1418u);
    DestroyWindow(v);
}

TEST(Options, QueueOrderAndOneChangeEach) {
    Options env;
    env.addEngine("KQDEFAKE.DLL");
    HWND v = env.view();
    ASSERT_EQ(Viewer::viewFile(v, env.write("doc.dat", "KQVSTEST\nbegin\ntype 0\nbody\ntext hi ; para\neof\n"), kTestFormat), 0);
    g_notes.clear();
    // Taken after the file is open, so that only notices caused by the margins are counted below.
    int told = env.count(DEM_OPTIONCHANGE);
    // Differs from the default of 1440, so the call is a real change.
    DWORD margins[4] = {720, 720, 720, 720};
    EXPECT_EQ(setOption(v, VWOPT_PRINTMARGINS, VWOR_VIEW, margins), 0);
    // Newest first: the margins, then the printer change queued before them.
    EXPECT_EQ(optionChanges(), (std::vector<DWORD>{MAKELONG(10102, 5), MAKELONG(10106, 5)}));
    EXPECT_EQ(env.count(DEM_OPTIONCHANGE) - told, 2);
    // The engine's own setting queues it once however often it is set before applying.
    WORD grid = 0;
    // A bare option record built by hand, to call the engine's functions without a view: all zero
    // but for the size word, 0x04FC or 1276.
    BYTE opts[1276];
    std::memset(opts, 0, sizeof opts);
    opts[0] = 0xFC, opts[1] = 0x04;
    EXPECT_EQ(VWSETOPTION(opts, MAKELONG(VWOPT_SSGRIDLINES, 5), 0, &grid), 1);
    EXPECT_EQ(VWSETOPTION(opts, MAKELONG(VWOPT_SSGRIDLINES, 5), 0, &grid), 1);
    // Byte 4 starts the count of queued changes. Both calls above report success, yet the second
    // adds no entry.
    EXPECT_EQ(opts[4], 1);
    EXPECT_EQ(VWSETOPTION(opts, MAKELONG(VWOPT_SSGRIDLINES, 6), 0, &grid), 0);  // another class
    EXPECT_EQ(VWGETOPTION(opts, MAKELONG(VWOPT_PRINTERCHANGE, 5), 0, &grid), 0);  // never stored
    // A full queue keeps its newest twenty.
    for (WORD id = 0; id < 25; ++id) {
        DWORD value = id;
        VWSETOPTION(opts, MAKELONG(VWOPT_PRINTFROMPAGE, 5), 0, &value);
        VWSETOPTION(opts, MAKELONG(static_cast<WORD>(VWOPT_DOCDISPLAYMODE), 5), 0, &value);
    }
    EXPECT_LE(opts[4], 20);
    DestroyWindow(v);
}

TEST(Options, MessagesRefuseAndLeaveAlone) {
    Options env;
    HWND v = env.view();
    // The odd start value of untouched shows whether a call wrote to it: with no flags, getOption
    // returns 0 and must leave it alone.
    DWORD value = 7, untouched = 0xAAAA;
    EXPECT_EQ(setOption(v, 9999, VWOR_VIEW | VWOR_DEFAULTS, &value), VWR_BADRECORD);
    EXPECT_EQ(getOption(v, VWOPT_PRINTCOPIES, 0, &untouched), 0);
    EXPECT_EQ(untouched, 0xAAAAu);
    EXPECT_EQ(getOption(v, 9999, VWOR_VIEW, &untouched), VWR_BADRECORD);
    // One byte short in its size and otherwise a valid request, so the size alone must cause the
    // refusal.
    VWOPTIONREC bad{sizeof(VWOPTIONREC) - 1, 0, VWOPT_PRINTCOPIES, VWOPT_CLASS, VWOR_VIEW, &value};
    EXPECT_EQ(SendMessage(v, VWM_SETOPTION, 0, reinterpret_cast<LPARAM>(&bad)), VWR_BADRECORD);
    // The view's options become the defaults on request.
    value = 3;
    setOption(v, VWOPT_PRINTCOPIES, VWOR_VIEW, &value);
    DWORD def = 0;
    getOption(v, VWOPT_PRINTCOPIES, VWOR_DEFAULTS, &def);
    // Setting the view's option did not touch the defaults; they follow only after the save
    // message below.
    EXPECT_EQ(def, 1u);
    SendMessage(v, VWM_SAVEASDEFAULTOPTIONS, 0, 0);
    getOption(v, VWOPT_PRINTCOPIES, VWOR_DEFAULTS, &def);
    EXPECT_EQ(def, 3u);
    // A view that keeps its options to itself leaves the defaults alone.
    HWND w = env.view();
    // The flag goes in before the copies are changed and the view closed; otherwise closing could
    // carry the 5 into the defaults.
    DWORD own = VWVF_NODEFAULTS, five = 5;
    setOption(w, VWOPT_VIEWFLAGS, VWOR_VIEW, &own);
    setOption(w, VWOPT_PRINTCOPIES, VWOR_VIEW, &five);
    DestroyWindow(w);
    getOption(v, VWOPT_PRINTCOPIES, VWOR_DEFAULTS, &def);
    EXPECT_EQ(def, 3u);
    DestroyWindow(v);
}

TEST(Options, HostileOptionFilesGiveTheDefaults) {
    // Makes a valid file holding 9 copies. As the default is 1, the number read back later tells
    // whether a file was accepted.
    auto good = [] {
        Options env;
        DWORD copies = 9;
        HWND v = env.view();
        setOption(v, VWOPT_PRINTCOPIES, VWOR_VIEW, &copies);
        DestroyWindow(v);
        return readFile(env.optionFile);
    }();
    ASSERT_EQ(good.size(), 1276u);
    struct Case {
        const char* name;
        // Offset and value both zero mean that no single byte is changed; such a case does its
        // damage by name or by length below.
        size_t at;
        BYTE value;
        size_t keep;  // bytes written
    } cases[] = {
        {"second word", 2, 1, 1276}, {"size word", 0, 0xFB, 1276}, {"queue of 21", 4, 21, 1276},
        {"face unterminated", 0, 0, 1276}, {"job name unterminated", 0, 0, 1276}, {"short", 0, 0, 1000},
        {"day name unterminated", 0, 0, 1276},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Options env;
        std::vector<BYTE> b = good;
        if (c.at || c.value) b[c.at] = c.value;
        // Each fill covers a whole text field and leaves no terminator in it: 40 bytes of face,
        // 128 of job name, and 16 for the second day name at 652.
        if (std::string(c.name) == "face unterminated") std::memset(&b[344], 'A', 40);
        if (std::string(c.name) == "job name unterminated") std::memset(&b[216], 'J', 128);
        if (std::string(c.name) == "day name unterminated") std::memset(&b[636 + 16], 'D', 16);
        b.resize(c.keep);
        std::ofstream(env.optionFile, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
        HWND v = env.view();
        DWORD copies = 0;
        getOption(v, VWOPT_PRINTCOPIES, VWOR_VIEW, &copies);
        // The copies field itself was never damaged, so reading 1 and not 9 shows that one bad
        // field rejects the whole file.
        EXPECT_EQ(copies, 1u);
        DestroyWindow(v);
    }
    // The good file is taken as written.
    Options env;
    std::ofstream(env.optionFile, std::ios::binary).write(reinterpret_cast<const char*>(good.data()), good.size());
    HWND v = env.view();
    DWORD copies = 0;
    getOption(v, VWOPT_PRINTCOPIES, VWOR_VIEW, &copies);
    EXPECT_EQ(copies, 9u);
    DestroyWindow(v);
}

TEST(Options, FailedSaveKeepsTheOldFile) {
    Options env;
    HWND v = env.view();
    DestroyWindow(v);
    std::vector<BYTE> before = readFile(env.optionFile);
    // A directory already holding the temporary's name makes its creation fail.
    std::filesystem::create_directory(env.optionFile + ".new");  // the temporary cannot be made
    v = env.view();
    // A changed value is needed here, since options equal to those in the file would not be saved
    // at all.
    DWORD copies = 4;
    setOption(v, VWOPT_PRINTCOPIES, VWOR_VIEW, &copies);
    DestroyWindow(v);
    EXPECT_EQ(readFile(env.optionFile), before);
}

// The last view saves the defaults; a file holding them already is left as it is.
TEST(Options, SavingTheOptionsTheFileHoldsLeavesIt) {
    Options env;
    DestroyWindow(env.view());
    // Tells a replaced file from an untouched one: equal bytes alone could not show that a save
    // was skipped.
    auto inode = [&] {
        struct stat st {};
        stat(env.optionFile.c_str(), &st);
        return st.st_ino;
    };
    std::vector<BYTE> before = readFile(env.optionFile);
    ASSERT_EQ(before.size(), 1276u);
    ino_t was = inode();
    DestroyWindow(env.view());
    EXPECT_EQ(inode(), was);
    EXPECT_EQ(readFile(env.optionFile), before);
    HWND v = env.view();
    DWORD copies = 4;
    setOption(v, VWOPT_PRINTCOPIES, VWOR_VIEW, &copies);
    SendMessage(v, VWM_SAVEASDEFAULTOPTIONS, 0, 0);
    DestroyWindow(v);
    // The save puts a new file in place of the old one, so the inode changes along with the
    // contents.
    EXPECT_NE(inode(), was);
    EXPECT_NE(readFile(env.optionFile), before);
}

TEST(Options, UnknownViewAsReviewsAnUnknownFile) {
    Options env;
    env.addEngine("KQDEHEX.DLL", KQDEHEX_PATH);
    HWND v = env.view();
    unknownInHex(v);
    // The length is given because the data starts with a zero byte, which would end a plain C
    // string at once.
    ASSERT_EQ(Viewer::viewFile(v, env.write("blob.bin", std::string("\x00\x01\x02", 3)), 0), 0);
    EXPECT_EQ(displayKind(v), VWDK_HEX);
    g_notes.clear();
    DWORD same = 4001;
    EXPECT_EQ(setOption(v, VWOPT_UNKNOWNVIEWAS, VWOR_VIEW, &same), 0);
    EXPECT_TRUE(optionChanges().empty());  // its present value: nothing queued, no re-view
    DWORD none = 0;
    // Unlike the repeated 4001, this is a new value, so the file already open is viewed again at
    // once and goes from hex to the sorry status.
    setOption(v, VWOPT_UNKNOWNVIEWAS, VWOR_VIEW, &none);
    EXPECT_EQ(displayKind(v), VWDK_NONE);
    EXPECT_EQ(status(v), std::make_pair(LOSTR_SORRY, LOSTR_UNKNOWNNOTVIEWED));
    DestroyWindow(v);
}

}  // namespace

TEST(Options, EnginesReadTheViewsOptionsThroughTheHeader) {
    Options env;
    env.addEngine("KQDEFAKE.DLL");
    HWND v = env.view();
    // Set before the file is opened, so that the engine finds it when it reads its options.
    DWORD mode = 3;
    ASSERT_EQ(setOption(v, VWOPT_DOCDISPLAYMODE, VWOR_VIEW, &mode), 0);
    ASSERT_EQ(Viewer::viewFile(v, env.write("doc.dat", "KQVSTEST\nbegin\ntype 0\nbody\ntext hi ; para\neof\n"), kTestFormat), 0);
    std::vector<std::string> reads;
    // Log lines begin with a number, and stoi stops at the first blank, so "1503 1 3" is kept for
    // its 1503. A line without a leading number would make it throw.
    for (const std::string& l : env.log())
        if (std::stoi(l) == 1503) reads.push_back(l);
    ASSERT_FALSE(reads.empty());
    // The closing 3 is the mode set above, so the engine saw the view's value.
    EXPECT_EQ(reads.back(), "1503 1 3");
    DestroyWindow(v);
}
