// Pictures embedded in documents: the nested pipeline through the graphic engine, the cache
// of five, the placeholder, names a document gives confined to its directory, placement, the
// page device, and activation handing the host a file.
#include <unistd.h>

#include <cstring>

#include "cfbwriter.h"
#include "ole/ole1stream.h"
#include "ole/ole2script.h"
#include "ole/presentation.h"
#include "viewhost.h"
#include "vwin.h"

namespace {

const std::string kDoc = "KQVSTEST\nbegin\ntype 0\nbody\ntext page ; para\neof\n";
const std::string kVector = "KQVSTEST\nbegin\ntype 6\nbody\neof\n";
constexpr COLORREF kGrey = RGB(192, 192, 192), kBlack = RGB(0, 0, 0), kWhite = RGB(255, 255, 255);

void put16(std::vector<BYTE>& r, size_t at, WORD v) {
    r[at] = static_cast<BYTE>(v);
    r[at + 1] = static_cast<BYTE>(v >> 8);
}
void put32(std::vector<BYTE>& r, size_t at, DWORD v) {
    put16(r, at, static_cast<WORD>(v));
    put16(r, at + 2, static_cast<WORD>(v >> 16));
}

// A picture record: kind 1, the scripted filter's format, frame (10, 10)-(110, 90).
struct Graphic {
    std::vector<BYTE> rec = std::vector<BYTE>(VWGRAPHICREC_SIZE, 0);
    Graphic(DWORD id, const std::string& path) {
        put16(rec, 6, 1);
        put16(rec, 10, kTestFormat);
        put16(rec, 80, 1);
        std::memcpy(rec.data() + 84, path.data(), path.size());
        put32(rec, 1128, id);
        frame(10, 10, 110, 90);
    }
    void frame(SHORT l, SHORT t, SHORT r, SHORT b) {
        SHORT f[4] = {l, t, r, b};
        std::memcpy(rec.data() + 1132, f, sizeof f);
    }
    LPARAM lp() { return reinterpret_cast<LPARAM>(rec.data()); }
};

struct Graphics : Viewer {
    HWND v = nullptr, d = nullptr;
    Graphics() {
        setenv("KQDEFAKE_TYPES", "65536,65540,65542", 1);  // documents, bitmaps, drawings
        setenv("KQDEFAKE_MAPPING", "2", 1);                 // a drawing fills its page black
        addEngine("KQDEFAKE.DLL");
        write("pic.dat", kVector);
        v = view();
        EXPECT_EQ(viewFile(v, write("doc.dat", kDoc), kTestFormat), 0);
        d = displayChild(v);
        UpdateWindow(d);  // a pending paint would keep drawing out
    }
    ~Graphics() { DestroyWindow(v); }
    // Draws `g` and answers the colour at (x, y) of the display.
    COLORREF draw(Graphic& g, int x = 60, int y = 50) const {
        return static_cast<COLORREF>(SendMessage(d, 1506, MAKELONG(x, y), g.lp()));
    }
};

TEST(Graphics, DrawnThroughTheGraphicEngineOnceThenFromTheCache) {
    Graphics env;
    ASSERT_TRUE(env.d);
    Graphic g(1, "pic.dat");
    int passes = env.count(DEM_PASSBEGIN);
    EXPECT_EQ(env.draw(g), kBlack);
    EXPECT_EQ(env.draw(g, 5, 5), kWhite);  // outside the frame
    EXPECT_EQ(env.count(DEM_PASSBEGIN), passes + 1);
    EXPECT_EQ(env.count(DEM_OPEN), 1);  // the document's own display: the picture's is never opened
    EXPECT_EQ(env.draw(g), kBlack);
    EXPECT_EQ(env.count(DEM_PASSBEGIN), passes + 1);
    EXPECT_EQ(env.count(DEM_PASSEND), 1);
}

TEST(Graphics, PlaceholderWhenNothingCanBeDrawn) {
    Graphics env;
    env.write("text.dat", kDoc);
    const char* const kCases[] = {
        "missing.dat",  // neither at its path nor beside the document
        "text.dat",     // a document section is no picture
        "NUL",          // a device name
        "con.dat",
    };
    DWORD id = 10;
    for (const char* name : kCases) {
        Graphic g(id++, name);
        EXPECT_EQ(env.draw(g, 60, 30), kGrey) << name;
        EXPECT_EQ(env.draw(g, 10, 10), kBlack) << name;  // its outline and diagonals
        EXPECT_EQ(env.draw(g, 60, 50), kBlack) << name;
    }
    // A failed picture is not tried again while it stays cached.
    int passes = env.count(DEM_PASSBEGIN);
    Graphic again(10, "pic.dat");
    EXPECT_EQ(env.draw(again, 60, 30), kGrey);
    EXPECT_EQ(env.count(DEM_PASSBEGIN), passes);
}

TEST(Graphics, NamesFromTheDocumentStayInItsDirectory) {
    Graphics env;
    std::string outside = env.file("outside");
    std::filesystem::create_directories(outside);
    std::ofstream(outside + "/far.dat") << kVector;
    std::filesystem::create_symlink(env.file("pic.dat"), env.file("link.dat"));
    struct Case {
        std::string path;
        COLORREF colour;
    };
    const Case kCases[] = {
        {"C:\\PICTURES\\pic.dat", kBlack},           // its name beside the document
        {outside + "/far.dat", kGrey},               // a path elsewhere is not followed
        {"outside/../outside/far.dat", kGrey},
        {"..\\far.dat", kGrey},
        {"\\\\server\\share\\pic.dat", kBlack},      // never the network: the name beside the document
        {"link.dat", kGrey},                         // a link is not followed
    };
    DWORD id = 20;
    for (const Case& c : kCases) {
        Graphic g(id++, c.path);
        EXPECT_EQ(env.draw(g, 60, 30), c.colour) << c.path;
    }
}

TEST(Graphics, SixthPictureEvictsTheLeastRecentlyDrawn) {
    Graphics env;
    std::vector<Graphic> g;
    for (DWORD id = 1; id <= 6; ++id) g.emplace_back(id, "pic.dat");
    int passes = env.count(DEM_PASSBEGIN);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(env.draw(g[i]), kBlack);
    EXPECT_EQ(env.count(DEM_PASSBEGIN), passes + 6);
    for (int i = 1; i < 6; ++i) env.draw(g[i]);  // cached
    EXPECT_EQ(env.count(DEM_PASSBEGIN), passes + 6);
    EXPECT_EQ(env.draw(g[0]), kBlack);  // evicted: drawn anew, evicting the second
    EXPECT_EQ(env.count(DEM_PASSBEGIN), passes + 7);
    env.draw(g[1]);
    EXPECT_EQ(env.count(DEM_PASSBEGIN), passes + 8);
    // A closed file takes its pictures with it.
    ASSERT_EQ(Viewer::viewFile(env.v, env.file("doc.dat"), kTestFormat), 0);
    env.d = displayChild(env.v);
    UpdateWindow(env.d);
    env.draw(g[1]);
    EXPECT_EQ(env.count(DEM_PASSBEGIN), passes + 9);
}

// The drawing's 1000 x 1400 page in the 100 x 80 frame at x 10: stretched, kept in aspect
// (57 wide), centred, and cropped by the picture's own size.
TEST(Graphics, PlacementInTheFrame) {
    Graphics env;
    struct Case {
        BYTE placement;
        DWORD fullW, fullH, cropLeft, cropRight;
        int x;
        COLORREF colour;
    };
    const Case kCases[] = {
        {0, 0, 0, 0, 0, 105, kBlack},     // stretched over the whole frame
        {1, 0, 0, 0, 0, 64, kBlack},      // aspect kept: 57 wide from the left
        {1, 0, 0, 0, 0, 70, kWhite},
        {3, 0, 0, 0, 0, 35, kBlack},      // centred: 31 to 88
        {3, 0, 0, 0, 0, 25, kWhite},
        {3, 0, 0, 0, 0, 95, kWhite},
        {1, 1000, 1400, 500, 0, 15, kBlack},  // the left half cropped: the rest fills the frame's height
    };
    DWORD id = 30;
    for (const Case& c : kCases) {
        Graphic g(id++, "pic.dat");
        g.rec[76] = c.placement;
        put32(g.rec, 12, c.fullH);
        put32(g.rec, 16, c.fullW);
        put32(g.rec, 24, c.cropLeft);
        put32(g.rec, 32, c.cropRight);
        EXPECT_EQ(env.draw(g, c.x, 50), c.colour) << int(c.placement) << " at " << c.x;
    }
}

// A page for the host's own device is drawn afresh at its resolution: the cache is not used.
TEST(Graphics, PagesGetAFreshRendering) {
    Graphics env;
    Graphic g(1, "pic.dat");
    std::string recPath = env.file("graphic.rec");
    std::ofstream(recPath, std::ios::binary).write(reinterpret_cast<const char*>(g.rec.data()), g.rec.size());
    setenv("KQDEFAKE_GRAPHIC", recPath.c_str(), 1);
    setenv("KQDEFAKE_MAPPING", "1", 1);
    HDC mem = CreateCompatibleDC(nullptr);
    HBITMAP bm = CreateCompatibleBitmap(GetDC(nullptr), 200, 260);
    HGDIOBJ old = SelectObject(mem, bm);
    ASSERT_EQ(SendMessage(env.v, VWM_BEGINDRAWPAGES, 0, 0), 0);
    HDC format = CreateCompatibleDC(nullptr);
    int passes = env.count(DEM_PASSBEGIN);
    for (int i = 0; i < 2; ++i) {
        RECT all{0, 0, 200, 260};
        FillRect(mem, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        VWDRAWPAGEREC r{};
        r.size = sizeof r;
        r.dpi = 96, r.width = 816, r.height = 1056;
        r.destBottom = 260, r.destRight = 200;
        r.target = mem;
        r.format = format;
        EXPECT_EQ(SendMessage(env.v, VWM_DRAWPAGE, 0, reinterpret_cast<LPARAM>(&r)), 0);
        // the frame at the page's 816 x 1056 onto 200 x 260: (2, 2) to (27, 22)
        EXPECT_EQ(GetPixel(mem, 15, 15), kBlack);
        EXPECT_EQ(GetPixel(mem, 100, 200), kWhite);
    }
    // the page pass once, the picture at each drawing
    EXPECT_EQ(env.count(DEM_PASSBEGIN), passes + 1 + 2);
    SendMessage(env.v, VWM_ENDDRAWPAGES, 0, 0);
    SelectObject(mem, old);
    DeleteObject(bm);
    DeleteDC(mem);
    DeleteDC(format);
}

TEST(Graphics, ActivationHandsTheHostAFile) {
    Graphics env;
    std::string docPath = env.file("doc.dat");
    struct Seen {
        std::string name, path, bytes;
        WORD temporary = 0, format = 0;
        bool existed = false;
    } seen;
    LRESULT answer = 0;
    g_onNote = [&](UINT msg, LPARAM lp) -> LRESULT {
        if (msg != VWN_VIEWMEMBER) return 0;
        auto* m = reinterpret_cast<VWMEMBERREC*>(lp);
        seen.name = m->file.displayName;
        seen.path = static_cast<const char*>(m->file.spec);
        seen.temporary = m->file.deleteOnClose;
        seen.format = m->file.formatId;
        std::ifstream in(seen.path, std::ios::binary);
        seen.existed = in.good();
        seen.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return answer;
    };
    // Embedded: 11 bytes of the document itself, as a temporary copy.
    Graphic embedded(1, "");
    put16(embedded.rec, 80, 4);
    put32(embedded.rec, 80 + 516, 9);
    put32(embedded.rec, 80 + 520, 11);
    SendMessage(env.d, 1507, 0, embedded.lp());
    EXPECT_EQ(seen.name, "Embedded graphic");
    EXPECT_EQ(seen.bytes, kDoc.substr(9, 11));
    EXPECT_EQ(seen.temporary, 1);
    EXPECT_EQ(seen.format, kTestFormat);
    EXPECT_NE(seen.path.find("GRA"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(seen.path));  // deleted after the host's answer
    answer = VWR_HANDLED;
    SendMessage(env.d, 1507, 0, embedded.lp());
    EXPECT_TRUE(std::filesystem::exists(seen.path));  // the host keeps it
    std::filesystem::remove(seen.path);
    // Linked: the file itself, never deleted.
    answer = 0;
    Graphic linked(2, "C:\\ANY\\pic.dat");
    SendMessage(env.d, 1507, 0, linked.lp());
    EXPECT_EQ(seen.name, "Linked graphic");
    EXPECT_EQ(seen.temporary, 0);
    EXPECT_EQ(seen.bytes, kVector);
    EXPECT_TRUE(std::filesystem::exists(env.file("pic.dat")));
    // A missing picture hands over nothing.
    size_t notes = g_notes.size();
    Graphic missing(3, "missing.dat");
    SendMessage(env.d, 1507, 0, missing.lp());
    EXPECT_EQ(g_notes.size(), notes);
}

// A member record marked temporary removes only a file the viewer made.
TEST(Graphics, TemporaryFlagRemovesOnlyTheViewersOwnFiles) {
    Graphics env;
    std::string user = env.write("user.txt", "keep me");
    VWMEMBERREC m{};
    m.size = sizeof m;
    m.file.size = sizeof m.file;
    m.file.specType = IOTYPE_ANSIPATH;
    m.file.spec = user.data();
    m.file.deleteOnClose = 1;
    SendMessage(env.v, VWN_VIEWMEMBER, 0, reinterpret_cast<LPARAM>(&m));
    EXPECT_TRUE(std::filesystem::exists(user));
    EXPECT_EQ(IOREMOVETEMPFILE(user.c_str()), IOERR_BADSPEC);
    // One IOCREATE made is removed, once.
    IOFILE t = nullptr;
    IOTEMPSPEC prefix{{'T', 'S', 'T', 0}};
    ASSERT_EQ(IOCREATE(&t, IOTYPE_TEMPFILE, &prefix, IOF_READ | IOF_WRITE), 0);
    char path[IOPATHMAX] = {};
    t->GetInfo(t, IOINFO_PATH, path);
    t->Close(t);
    m.file.spec = path;
    SendMessage(env.v, VWN_VIEWMEMBER, 0, reinterpret_cast<LPARAM>(&m));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(IOREMOVETEMPFILE(path), IOERR_BADSPEC);
}

// A packed 24-bit DIB of 4 x 4 pixels, all of one colour.
std::vector<uint8_t> solidDib(uint8_t grey) {
    std::vector<uint8_t> d(40 + 4 * 12, grey);
    std::memset(d.data(), 0, 40);
    d[0] = 40;
    d[4] = 4, d[8] = 4, d[12] = 1, d[14] = 24;
    return d;
}

// The object record of kind `kind`, framed (10, 10)-(210, 110), 400 x 400 units, placement 3.
Graphic objectRecord(DWORD id, WORD kind) {
    Graphic g(id, "");
    put16(g.rec, 6, kind);
    put16(g.rec, 80, 0);
    put32(g.rec, 12, 400);
    put32(g.rec, 16, 400);
    g.rec[76] = 3;
    g.frame(10, 10, 210, 110);
    return g;
}

// OLE 1 objects stored in the document's bytes are drawn from their presentation, placed by
// the record: 400 x 400 in a 200 x 100 frame, kept square and centred, is 100 x 100 from x 60.
TEST(Objects, StoredObjectStreamDrawnFromItsPresentation) {
    Graphics env;
    ole1::ObjectForm o;
    o.className = "PBrush";
    o.native = {1, 2, 3};
    o.presentation = ole1::DibPresentation(solidDib(0), 100, 100);
    std::vector<uint8_t> object = ole1::EncodeObject(o);
    std::string doc = kDoc + std::string(object.begin(), object.end());
    ASSERT_EQ(Viewer::viewFile(env.v, env.write("withobject.dat", doc), kTestFormat), 0);
    env.d = displayChild(env.v);
    UpdateWindow(env.d);
    Graphic g = objectRecord(7, 2);
    put32(g.rec, 1120, static_cast<DWORD>(kDoc.size()));
    put32(g.rec, 1124, static_cast<DWORD>(object.size()));
    struct Probe {
        int x;
        COLORREF colour;
    };
    for (Probe p : {Probe{100, kBlack}, Probe{65, kBlack}, Probe{155, kBlack}, Probe{40, kWhite}, Probe{180, kWhite}})
        EXPECT_EQ(env.draw(g, p.x, 60), p.colour) << p.x;
    // Once brought in, the object is not read again: its bytes spoilt, its cache entry reused
    // by five other pictures, it still draws.
    {
        std::fstream f(env.file("withobject.dat"), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(kDoc.size()));
        f << std::string(object.size(), 'x');
    }
    for (DWORD id = 100; id < 105; ++id) {
        Graphic other(id, "pic.dat");
        env.draw(other);
    }
    EXPECT_EQ(env.draw(g, 100, 60), kBlack);
    // Hostile streams and presentations give the placeholder.
    std::vector<uint8_t> huge = solidDib(0);
    put32(*reinterpret_cast<std::vector<BYTE>*>(&huge), 4, 100000);
    ole1::ObjectForm bad = o;
    bad.presentation = ole1::DibPresentation(huge, 100, 100);
    std::vector<uint8_t> hostile = ole1::EncodeObject(bad);
    std::vector<uint8_t> truncated(object.begin(), object.begin() + static_cast<long>(object.size() / 2));
    struct Case {
        std::vector<uint8_t> bytes;
        DWORD claimed;
    };
    const Case kCases[] = {{hostile, 0}, {truncated, 0}, {object, 0x7FFFFFFF}, {{}, 0}};
    DWORD id = 200;
    for (const Case& c : kCases) {
        std::string file = kDoc + std::string(c.bytes.begin(), c.bytes.end());
        ASSERT_EQ(Viewer::viewFile(env.v, env.write("hostile.dat", file), kTestFormat), 0);
        env.d = displayChild(env.v);
        UpdateWindow(env.d);
        Graphic h = objectRecord(id++, 2);
        put32(h.rec, 1120, static_cast<DWORD>(kDoc.size()));
        put32(h.rec, 1124, c.claimed ? c.claimed : static_cast<DWORD>(c.bytes.size()));
        EXPECT_EQ(env.draw(h, 100, 40), kGrey) << id;
    }
}

// A named storage in another compound file, found beside the document; its presentation
// stream is drawn. A path of twelve names is walked for its first nine.
TEST(Objects, NamedStorageDrawnFromItsPresentationStream) {
    Graphics env;
    std::vector<uint8_t> pres;
    auto put = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) pres.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    std::vector<uint8_t> dib = solidDib(0);
    put(0xFFFFFFFF), put(CF_DIB), put(4), put(1), put(0xFFFFFFFF), put(0), put(0), put(100), put(100);
    put(static_cast<uint32_t>(dib.size()));
    pres.insert(pres.end(), dib.begin(), dib.end());
    std::vector<testcfb::Node> nodes;
    int parent = -1;
    std::string path;
    for (int i = 1; i <= 9; ++i) {
        nodes.push_back({"S" + std::to_string(i), 1, parent, {}});
        parent = static_cast<int>(nodes.size()) - 1;
        path += (i > 1 ? "\\" : "") + std::string("S") + std::to_string(i);
    }
    nodes.push_back({olepres::kPresentationStream, 2, parent, pres});
    testcfb::Layout l = testcfb::write(nodes);
    std::ofstream(env.file("objects.cfb"), std::ios::binary).write(reinterpret_cast<const char*>(l.bytes.data()), l.bytes.size());
    for (const char* more : {"", "\\S10\\S11\\S12"}) {
        Graphic g = objectRecord(more[0] ? 2 : 1, 4);
        put16(g.rec, 604, 3);
        std::string file = "D:\\ELSEWHERE\\objects.cfb";
        std::memcpy(g.rec.data() + 604 + 4, file.data(), file.size());
        std::string names = path + more;
        std::memcpy(g.rec.data() + 604 + 260, names.data(), names.size());
        EXPECT_EQ(env.draw(g, 100, 60), kBlack) << names;
        EXPECT_EQ(env.draw(g, 40, 60), kWhite) << names;
    }
    // A storage that is not there, and a stream that is no presentation.
    Graphic missing = objectRecord(3, 4);
    put16(missing.rec, 604, 3);
    std::memcpy(missing.rec.data() + 604 + 4, "objects.cfb", 11);
    std::memcpy(missing.rec.data() + 604 + 260, "S1\\S9", 6);
    EXPECT_EQ(env.draw(missing, 100, 40), kGrey);
}

// Bounds of an object in its 200 x 100 frame at (10, 10): a 2 x 1 picture, black then green.
TEST(Objects, BoundsByCropProportionAndCentre) {
    Graphics env;
    std::vector<uint8_t> dib(40 + 8, 0);
    dib[0] = 40, dib[4] = 2, dib[8] = 1, dib[12] = 1, dib[14] = 24;
    dib[44] = 255;  // the second pixel green (blue, green, red)
    ole1::ObjectForm o;
    o.className = "PBrush";
    o.presentation = ole1::DibPresentation(dib, 100, 100);
    std::vector<uint8_t> object = ole1::EncodeObject(o);
    ASSERT_EQ(Viewer::viewFile(env.v, env.write("o.dat", kDoc + std::string(object.begin(), object.end())), kTestFormat), 0);
    env.d = displayChild(env.v);
    UpdateWindow(env.d);
    constexpr COLORREF kGreen = RGB(0, 255, 0);
    struct Case {
        DWORD fullW, fullH, cropLeft;
        BYTE placement;
        int x;
        COLORREF colour;
    };
    const Case kCases[] = {
        {400, 200, 0, 0, 60, kBlack}, {400, 200, 0, 0, 160, kGreen},  // stretched over the frame
        {400, 200, 200, 0, 60, kGreen},                              // the cropped half falls outside
        {400, 400, 0, 1, 35, kBlack},  {400, 400, 0, 1, 85, kGreen},  // square: 100 wide from the left
        {400, 400, 0, 1, 160, kWhite},
        {400, 400, 0, 3, 85, kBlack},  {400, 400, 0, 3, 135, kGreen}, // centred: from 60
        {400, 400, 0, 3, 35, kWhite},
    };
    DWORD id = 1;
    for (const Case& c : kCases) {
        Graphic g(id++, "");
        put16(g.rec, 6, 2);
        put16(g.rec, 80, 0);
        put32(g.rec, 12, c.fullH);
        put32(g.rec, 16, c.fullW);
        put32(g.rec, 24, c.cropLeft);
        g.rec[76] = c.placement;
        g.frame(10, 10, 210, 110);
        put32(g.rec, 1120, static_cast<DWORD>(kDoc.size()));
        put32(g.rec, 1124, static_cast<DWORD>(object.size()));
        HDC dc = GetDC(env.d);  // the last case's drawing wiped
        RECT all{0, 0, 300, 200};
        FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        ReleaseDC(env.d, dc);
        EXPECT_EQ(env.draw(g, c.x, 60), c.colour) << c.fullW << "x" << c.fullH << " crop " << c.cropLeft << " flags "
                                                  << int(c.placement) << " at " << c.x;
    }
}

// A presentation stream of `format` holding `data`, sized 100 x 100 HIMETRIC.
std::vector<uint8_t> presentationStream(uint32_t format, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> pres;
    auto put = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) pres.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    put(0xFFFFFFFF), put(format), put(4), put(1), put(0xFFFFFFFF), put(0), put(0), put(100), put(100);
    put(static_cast<uint32_t>(data.size()));
    pres.insert(pres.end(), data.begin(), data.end());
    return pres;
}

// Each kind of stored presentation side by side, kept as a picture: a DIB in an OLE 1 object
// stream, a metafile in a named storage's presentation stream, a device bitmap in an OLE 1
// stream, and a damaged presentation (the placeholder).
TEST(Objects, EachKindOfPresentationAsAPicture) {
    Graphics env;
    // the metafile: a red ellipse on a yellow square, in a 100 x 100 window
    HDC rec = CreateMetaFile(nullptr);
    SetWindowOrg(rec, 0, 0);
    SetWindowExt(rec, 100, 100);
    HBRUSH yellow = CreateSolidBrush(RGB(255, 220, 0)), red = CreateSolidBrush(RGB(220, 0, 0));
    SelectObject(rec, yellow);
    Rectangle(rec, 0, 0, 100, 100);
    SelectObject(rec, red);
    Ellipse(rec, 15, 15, 85, 85);
    HMETAFILE mf = CloseMetaFile(rec);
    std::vector<uint8_t> bits(GetMetaFileBitsEx(mf, 0, nullptr));
    GetMetaFileBitsEx(mf, UINT(bits.size()), bits.data());
    DeleteMetaFile(mf);
    DeleteObject(yellow);
    DeleteObject(red);
    testcfb::Layout l = testcfb::write({{"Pool", 1, -1, {}}, {olepres::kPresentationStream, 2, 0, presentationStream(CF_METAFILEPICT, bits)}});
    std::ofstream(env.file("meta.cfb"), std::ios::binary).write(reinterpret_cast<const char*>(l.bytes.data()), l.bytes.size());
    // the DIB: blue; the device bitmap: 8 x 8 mono checks
    ole1::ObjectForm dib;
    dib.className = "PBrush";
    std::vector<uint8_t> blue = solidDib(0);
    for (size_t i = 40; i < blue.size(); i += 3) blue[i] = 255;
    dib.presentation = ole1::DibPresentation(blue, 100, 100);
    ole1::ObjectForm bitmap = dib;
    bitmap.presentation.kind = "BITMAP";
    bitmap.presentation.data = {0, 0, 8, 0, 8, 0, 2, 0, 1, 1, 0, 0, 0, 0};
    for (int r = 0; r < 8; ++r) bitmap.presentation.data.insert(bitmap.presentation.data.end(), {uint8_t(r % 2 ? 0xAA : 0x55), 0});
    ole1::ObjectForm damaged = dib;
    damaged.presentation.data.resize(30);
    std::string doc = kDoc;
    std::vector<std::pair<DWORD, DWORD>> ranges;
    for (const ole1::ObjectForm* o : {&dib, &bitmap, &damaged}) {
        std::vector<uint8_t> b = ole1::EncodeObject(*o);
        ranges.push_back({static_cast<DWORD>(doc.size()), static_cast<DWORD>(b.size())});
        doc += std::string(b.begin(), b.end());
    }
    ASSERT_EQ(Viewer::viewFile(env.v, env.write("objects.dat", doc), kTestFormat), 0);
    env.d = displayChild(env.v);
    UpdateWindow(env.d);
    auto at = [](Graphic& g, SHORT i) { g.frame(SHORT(10 + 90 * i), 10, SHORT(90 + 90 * i), 90); };
    Graphic a = objectRecord(1, 2), m = objectRecord(2, 4), b = objectRecord(3, 2), x = objectRecord(4, 2);
    put32(a.rec, 1120, ranges[0].first), put32(a.rec, 1124, ranges[0].second);
    put32(b.rec, 1120, ranges[1].first), put32(b.rec, 1124, ranges[1].second);
    put32(x.rec, 1120, ranges[2].first), put32(x.rec, 1124, ranges[2].second);
    put16(m.rec, 604, 3);
    std::memcpy(m.rec.data() + 604 + 4, "meta.cfb", 8);
    std::memcpy(m.rec.data() + 604 + 260, "Pool", 4);
    at(a, 0), at(m, 1), at(b, 2), at(x, 3);
    EXPECT_EQ(env.draw(a, 50, 50), RGB(0, 0, 255));
    EXPECT_EQ(env.draw(m, 140, 50), RGB(220, 0, 0));       // the ellipse's middle
    EXPECT_EQ(env.draw(m, 102, 12), RGB(255, 220, 0));     // the square's corner
    COLORREF c1 = env.draw(b, 195, 15), c2 = env.draw(b, 195, 25);
    EXPECT_NE(c1, c2);                                     // the checks
    EXPECT_EQ(env.draw(x, 320, 30), kGrey);
    std::filesystem::create_directories(KQVWIN_PICTURES);
    EXPECT_TRUE(WinSaveWindowPNG(env.d, (std::string(KQVWIN_PICTURES) + "/kqvwin-objects.png").c_str()));
}

// A document laid out by the document engine places its picture on a line of its own and
// has the view window draw it through the graphic engine: the logging engine's black page, a
// drawing through the vector engine and a picture through the bitmap engine. (This program links the hex
// engine: each engine still binds its own entry.)
struct PictureCase {
    const char* engine;
    const char* path;
    std::string picture;
};

// A 16 x 16 picture at 24 bits, black with a green right half, top line first.
std::string bitmapScript() {
    std::string s = "KQVSTEST\nbegin\ntype 4\nbmheader 16 16 16 1 24 0\nbody\n";
    for (int y = 0; y < 16; ++y) {
        s += "line ";
        for (int x = 0; x < 16; ++x) s += x < 8 ? "000000" : "00FF00";
        s += "\n";
    }
    return s + "eof\n";
}

TEST(Graphics, DocumentEngineDrawsItsPictures) {
    const PictureCase kCases[] = {
        {"KQDEFAKE.DLL", KQDEFAKE_PATH, kVector},
        {"KQDEVEC.DLL", KQDEVEC_PATH,
         "KQVSTEST\nbegin\ntype 6\nvheader 0000 0000 E803 E803 6400 6400 0000 FFFF FF00\nbody\n"
         "vobj 0x102 0000 00000000 0000 ; vobj 0x309 0000 0000 E803 E803 ; "
         "vobj 0x102 0000 00C0FF00 0000 ; vobj 0x303 C800 C800 2003 2003 ;\neof\n"},
        {"KQDEBMP.DLL", KQDEBMP_PATH, bitmapScript()},
    };
    for (const PictureCase& c : kCases) {
        Viewer env;
        setenv("KQDEFAKE_TYPES", "65542", 1);  // the logging engine: drawings only
        setenv("KQDEFAKE_MAPPING", "2", 1);
        env.addEngine(c.engine, c.path);
        env.addEngine("KQDEDOC.DLL", KQDEDOC_PATH);
        env.write("pic.dat", c.picture);
        Graphic g(0, "pic.dat");
        put32(g.rec, 12, 1440);  // an inch square
        put32(g.rec, 16, 1440);
        std::string hex;
        char two[3];
        for (size_t i = 0; i < 1128; ++i) {
            std::snprintf(two, sizeof two, "%02x", g.rec[i]);
            hex += two;
        }
        std::string doc = "KQVSTEST\nbegin\ntype 0\nbody\ntext Before ; para\ngraphicrec " + hex +
                          " ; para\ntext After ; para\neof\n";
        HWND v = env.view(400, 300);
        ASSERT_EQ(Viewer::viewFile(v, env.write("doc.dat", doc), kTestFormat), 0) << c.engine;
        HWND d = displayChild(v);
        UpdateWindow(d);
        // A solid run of black, far wider than any letter.
        HDC dc = GetDC(d);
        RECT rc;
        GetClientRect(d, &rc);
        int best = 0;
        for (int y = 0; y < rc.bottom; y += 4) {
            int run = 0;
            for (int x = 0; x < rc.right; ++x) {
                run = GetPixel(dc, x, y) == kBlack ? run + 1 : 0;
                best = std::max(best, run);
            }
        }
        ReleaseDC(d, dc);
        EXPECT_GT(best, 40) << c.engine;
        std::filesystem::create_directories(KQVWIN_PICTURES);
        WinSaveWindowPNG(d, (std::string(KQVWIN_PICTURES) + "/kqvwin-graphic-" + c.engine + ".png").c_str());
        DestroyWindow(v);
    }
}

}  // namespace

// ---- Objects through the OLE 2 libraries ----------------------------------------------------------

// A routine of the view window's export table.
template <typename T>
T exported(const char* name) {
    return reinterpret_cast<T>(reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandle("KQVWIN"), name)));
}
bool sameRoutine(const void* slot, const char* name) {
    return slot && slot == reinterpret_cast<const void*>(GetProcAddress(GetModuleHandle("KQVWIN"), name));
}
int calls(const std::string& call) {
    std::vector<std::string> log = Ole2CallLog();
    return static_cast<int>(std::count(log.begin(), log.end(), call));
}
// The calls since the last reset that begin with one of `prefixes`, in order.
std::vector<std::string> callsOf(std::initializer_list<const char*> prefixes) {
    std::vector<std::string> out;
    for (const std::string& c : Ole2CallLog())
        for (const char* p : prefixes)
            if (c.rfind(p, 0) == 0) out.push_back(c);
    return out;
}
// The stand-in holds nothing any more: the view let go of every object, storage and reader.
void expectNothingHeld() {
    Ole2Census c = Ole2Count();
    EXPECT_EQ(c.objects, 0);
    EXPECT_EQ(c.storages, 0);
    EXPECT_EQ(c.readers, 0);
    EXPECT_EQ(c.initialized, 0);
}

struct OleObjects : Graphics {
    OleObjects() { Ole2Reset(); }
    ~OleObjects() { Ole2Reset(); }
    // Views `doc` (the test filter's script, objects after it).
    void viewDoc(const std::string& name, const std::string& doc) {
        ASSERT_EQ(Viewer::viewFile(v, write(name, doc), kTestFormat), 0);
        d = displayChild(v);
        UpdateWindow(d);
    }
    void closeFile() { ASSERT_EQ(Viewer::viewFile(v, write("after.dat", kDoc), kTestFormat), 0); }
};

std::vector<uint8_t> oleStream(uint8_t grey) {
    ole1::ObjectForm o;
    o.className = "PBrush";
    o.native = {1, 2, 3};
    o.presentation = ole1::DibPresentation(solidDib(grey), 100, 100);
    return ole1::EncodeObject(o);
}

// An OLE 1 object stream in the document: converted once into its storage in the temporary
// root, loaded with the view's site, drawn through IViewObject; after its cache entry was
// reused, the storage is opened again and nothing is converted again. Closing the file lets
// go of everything.
TEST(Objects, StreamObjectBroughtInOnceAndDrawnThroughTheLibraries) {
    OleObjects env;
    std::vector<uint8_t> object = oleStream(0);
    env.viewDoc("withobject.dat", kDoc + std::string(object.begin(), object.end()));
    Graphic g = objectRecord(7, 2);
    put32(g.rec, 1120, static_cast<DWORD>(kDoc.size()));
    put32(g.rec, 1124, static_cast<DWORD>(object.size()));
    EXPECT_EQ(env.draw(g, 100, 60), kBlack);
    EXPECT_EQ(env.draw(g, 40, 60), kWhite);
    const std::vector<std::string> kLoad = {"OleInitialize",         "StgCreateDocfile",  "OpenStorage KQVVWObject7",
                                            "CreateStorage KQVVWObject7", "OleConvertOLESTREAMToIStorage", "OleLoad",
                                            "SetAdvise 1",           "Advise",            "OleSetContainedObject 1",
                                            "Draw 1",                "Draw 1"};
    EXPECT_EQ(callsOf({"Ole", "Stg", "OpenStorage", "CreateStorage", "SetAdvise", "Advise", "Draw"}), kLoad);
    for (DWORD id = 100; id < 105; ++id) {
        Graphic other(id, "pic.dat");
        env.draw(other);
    }
    EXPECT_EQ(Ole2Count().objects, 0);  // its entry was reused: the object let go
    EXPECT_EQ(env.draw(g, 100, 60), kBlack);
    EXPECT_EQ(calls("OpenStorage KQVVWObject7"), 2);
    EXPECT_EQ(calls("CreateStorage KQVVWObject7"), 1);
    EXPECT_EQ(calls("OleConvertOLESTREAMToIStorage"), 1);
    EXPECT_EQ(calls("OleInitialize"), 1);
    EXPECT_EQ(Ole2Count().objects, 1);
    env.closeFile();
    EXPECT_EQ(calls("OleUninitialize"), 1);
    expectNothingHeld();
}

// The loaded object's client site is the view's: its three parts answer with the exported
// routines in their tables' slot order and as the interfaces say.
TEST(Objects, SiteRoutinesInTheirTables) {
    OleObjects env;
    std::vector<uint8_t> object = oleStream(0);
    env.viewDoc("withobject.dat", kDoc + std::string(object.begin(), object.end()));
    Graphic g = objectRecord(7, 2);
    put32(g.rec, 1120, static_cast<DWORD>(kDoc.size()));
    put32(g.rec, 1124, static_cast<DWORD>(object.size()));
    ASSERT_EQ(env.draw(g, 100, 60), kBlack);
    ASSERT_EQ(Ole2LiveObjects().size(), 1u);
    IUnknown* u = Ole2LiveObjects()[0];
    IOleObject* ole = nullptr;
    ASSERT_EQ(u->lpVtbl->QueryInterface(u, IID_IOleObject, reinterpret_cast<void**>(&ole)), S_OK);
    IOleClientSite* site = nullptr;
    ASSERT_EQ(ole->lpVtbl->GetClientSite(ole, &site), S_OK);
    ole->lpVtbl->Release(ole);
    ASSERT_NE(site, nullptr);
    const IOleClientSiteVtbl* t = site->lpVtbl;
    const void* siteSlots[] = {reinterpret_cast<const void*>(t->QueryInterface), reinterpret_cast<const void*>(t->AddRef),
                               reinterpret_cast<const void*>(t->Release), reinterpret_cast<const void*>(t->SaveObject),
                               reinterpret_cast<const void*>(t->GetMoniker), reinterpret_cast<const void*>(t->GetContainer),
                               reinterpret_cast<const void*>(t->ShowObject), reinterpret_cast<const void*>(t->OnShowWindow),
                               reinterpret_cast<const void*>(t->RequestNewObjectLayout)};
    const char* siteNames[] = {"_OCSQUERYINTERFACE", "_OCSADDREF",     "_OCSRELEASE",     "_OCSSAVEOBJECT",
                               "_OCSGETMONIKER",     "_OCSGETCONTAINER", "_OCSSHOWOBJECT", "_OCSONSHOWWINDOW",
                               "_OCSREQUESTNEWOBJECTLAYOUT"};
    for (int i = 0; i < 9; ++i) EXPECT_TRUE(sameRoutine(siteSlots[i], siteNames[i])) << siteNames[i];
    // The count: the object holds the site, GetClientSite gave the test a hold.
    EXPECT_EQ(t->AddRef(site), 3u);
    EXPECT_EQ(t->Release(site), 2u);
    IAdviseSink* sink = nullptr;
    ASSERT_EQ(t->QueryInterface(site, IID_IAdviseSink, reinterpret_cast<void**>(&sink)), S_OK);
    const IAdviseSinkVtbl* a = sink->lpVtbl;
    const void* sinkSlots[] = {reinterpret_cast<const void*>(a->QueryInterface), reinterpret_cast<const void*>(a->AddRef),
                               reinterpret_cast<const void*>(a->Release), reinterpret_cast<const void*>(a->OnDataChange),
                               reinterpret_cast<const void*>(a->OnViewChange), reinterpret_cast<const void*>(a->OnRename),
                               reinterpret_cast<const void*>(a->OnSave), reinterpret_cast<const void*>(a->OnClose)};
    const char* sinkNames[] = {"_ASQUERYINTERFACE", "_ASADDREF", "_ASRELEASE", "_ASONDATACHANGE",
                               "_ASONVIEWCHANGE",   "_ASONRENAME", "_ASONSAVE", "_ASONCLOSE"};
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(sameRoutine(sinkSlots[i], sinkNames[i])) << sinkNames[i];
    // the sink part is held by the object twice (SetAdvise and Advise) and once by the query
    EXPECT_EQ(a->Release(sink), 2u);
    IUnknown* unknown = nullptr;
    ASSERT_EQ(a->QueryInterface(sink, IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    EXPECT_TRUE(sameRoutine(reinterpret_cast<const void*>(unknown->lpVtbl->QueryInterface), "_UQUERYINTERFACE"));
    EXPECT_TRUE(sameRoutine(reinterpret_cast<const void*>(unknown->lpVtbl->AddRef), "_UADDREF"));
    EXPECT_TRUE(sameRoutine(reinterpret_cast<const void*>(unknown->lpVtbl->Release), "_URELEASE"));
    IOleClientSite* back = nullptr;
    EXPECT_EQ(unknown->lpVtbl->QueryInterface(unknown, IID_IOleClientSite, reinterpret_cast<void**>(&back)), S_OK);
    EXPECT_EQ(back, site);
    t->Release(site);
    EXPECT_EQ(unknown->lpVtbl->Release(unknown), 0u);
    // Answers: another interface, monikers and containers, layouts.
    void* out = &out;
    EXPECT_EQ(t->QueryInterface(site, IID_IOleObject, &out), static_cast<HRESULT>(0x80000004));
    EXPECT_EQ(out, nullptr);
    IMoniker* moniker = reinterpret_cast<IMoniker*>(&out);
    EXPECT_EQ(t->GetMoniker(site, 1, 1, &moniker), static_cast<HRESULT>(0x80000001));
    EXPECT_EQ(moniker, nullptr);
    IOleContainer* container = reinterpret_cast<IOleContainer*>(&out);
    EXPECT_EQ(t->GetContainer(site, &container), static_cast<HRESULT>(0x80000001));
    EXPECT_EQ(container, nullptr);
    EXPECT_EQ(t->RequestNewObjectLayout(site), static_cast<HRESULT>(0x80000001));
    EXPECT_EQ(t->SaveObject(site), S_OK);
    EXPECT_EQ(t->ShowObject(site), S_OK);
    EXPECT_EQ(t->OnShowWindow(site, TRUE), S_OK);
    a->OnDataChange(sink, nullptr, nullptr);
    a->OnViewChange(sink, DVASPECT_CONTENT, -1);
    a->OnRename(sink, nullptr);
    a->OnSave(sink);
    EXPECT_EQ(exported<ULONG (*)(IUnknown*)>("_UADDREF")(nullptr), 0u);
    EXPECT_EQ(exported<ULONG (*)(IUnknown*)>("_URELEASE")(nullptr), 0u);
    EXPECT_EQ(t->Release(site), 1u);  // the object's own hold stays
    EXPECT_EQ(env.draw(g, 100, 60), kBlack);  // the notifications changed nothing
    env.closeFile();
    expectNothingHeld();
}

// A compound file whose storage Pool holds a DIB presentation of `grey`.
testcfb::Layout poolFile(uint8_t grey) {
    return testcfb::write({{"Pool", 1, -1, {}}, {olepres::kPresentationStream, 2, 0, presentationStream(CF_DIB, solidDib(grey))}});
}
void save(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
Graphic storageRecord(DWORD id, WORD flags, const char* file, const char* path) {
    Graphic g = objectRecord(id, 4);
    put16(g.rec, 604, flags);
    std::memcpy(g.rec.data() + 604 + 4, file, std::strlen(file));
    std::memcpy(g.rec.data() + 604 + 260, path, std::strlen(path));
    return g;
}

// A named storage in a file beside the document, read through the view's lock bytes: every
// routine of their table, reads of the file's own bytes, every write refused, the file
// untouched. A path of twelve names is walked for its first nine.
TEST(Objects, SiblingStorageReadThroughTheLockBytes) {
    OleObjects env;
    std::vector<testcfb::Node> nodes;
    int parent = -1;
    std::string path;
    for (int i = 1; i <= 9; ++i) {
        nodes.push_back({"S" + std::to_string(i), 1, parent, {}});
        parent = static_cast<int>(nodes.size()) - 1;
        path += (i > 1 ? "\\" : "") + std::string("S") + std::to_string(i);
    }
    nodes.push_back({olepres::kPresentationStream, 2, parent, presentationStream(CF_DIB, solidDib(0))});
    testcfb::Layout l = testcfb::write(nodes);
    std::string cfb = env.file("objects.cfb");
    save(cfb, l.bytes);
    std::string before = slurp(cfb);
    int checked = 0;
    Ole2Script script;
    script.onLockBytes = [&](ILockBytes* lb) {
        const ILockBytesVtbl* t = lb->lpVtbl;
        const void* slots[] = {reinterpret_cast<const void*>(t->QueryInterface), reinterpret_cast<const void*>(t->AddRef),
                               reinterpret_cast<const void*>(t->Release),  reinterpret_cast<const void*>(t->ReadAt),
                               reinterpret_cast<const void*>(t->WriteAt),  reinterpret_cast<const void*>(t->Flush),
                               reinterpret_cast<const void*>(t->SetSize),  reinterpret_cast<const void*>(t->LockRegion),
                               reinterpret_cast<const void*>(t->UnlockRegion), reinterpret_cast<const void*>(t->Stat)};
        const char* names[] = {"_LBQUERYINTERFACE", "_LBADDREF", "_LBRELEASE",    "_LBREADAT",       "_LBWRITEAT",
                               "_LBFLUSH",          "_LBSETSIZE", "_LBLOCKREGION", "_LBUNLOCKREGION", "_LBSTAT"};
        for (int i = 0; i < 10; ++i) EXPECT_TRUE(sameRoutine(slots[i], names[i])) << names[i];
        BYTE head[16] = {};
        ULONG got = 99;
        EXPECT_EQ(t->ReadAt(lb, ULARGE_INTEGER{512}, head, 16, &got), S_OK);
        EXPECT_EQ(got, 16u);
        EXPECT_EQ(std::memcmp(head, l.bytes.data() + 512, 16), 0);
        EXPECT_EQ(t->ReadAt(lb, ULARGE_INTEGER{l.bytes.size() + 10}, head, 16, &got) == S_OK ? got : 0u, 0u);
        ULONG written = 99;
        EXPECT_EQ(t->WriteAt(lb, ULARGE_INTEGER{0}, "xxxx", 4, &written), static_cast<HRESULT>(0x80000008));
        EXPECT_EQ(t->Flush(lb), S_OK);
        EXPECT_EQ(t->SetSize(lb, ULARGE_INTEGER{0}), S_OK);
        EXPECT_EQ(t->LockRegion(lb, ULARGE_INTEGER{0}, ULARGE_INTEGER{1}, 1), S_OK);
        EXPECT_EQ(t->UnlockRegion(lb, ULARGE_INTEGER{0}, ULARGE_INTEGER{1}, 1), S_OK);
        STATSTG st;
        std::memset(&st, 0xEE, sizeof st);
        EXPECT_EQ(t->Stat(lb, &st, 0), S_OK);
        EXPECT_EQ(st.pwcsName, nullptr);
        EXPECT_EQ(st.type, 3u);
        EXPECT_EQ(st.cbSize.QuadPart, 0u);
        EXPECT_EQ(st.mtime.dwLowDateTime | st.ctime.dwLowDateTime | st.atime.dwHighDateTime, 0u);
        EXPECT_EQ(st.grfMode, 0x20u);
        EXPECT_EQ(st.grfLocksSupported | st.grfStateBits, 0u);
        EXPECT_TRUE(IsEqualGUID(st.clsid, CLSID_NULL));
        void* same = nullptr;
        EXPECT_EQ(t->QueryInterface(lb, IID_ILockBytes, &same), S_OK);
        EXPECT_EQ(same, lb);
        EXPECT_EQ(t->Release(lb), 1u);  // the view holds it once
        void* other = &other;
        EXPECT_EQ(t->QueryInterface(lb, IID_IStorage, &other), static_cast<HRESULT>(0x80000004));
        EXPECT_EQ(other, nullptr);
        EXPECT_EQ(t->AddRef(lb), 2u);
        EXPECT_EQ(t->Release(lb), 1u);
        ++checked;
    };
    Ole2SetScript(script);
    for (const char* more : {"", "\\S10\\S11\\S12"}) {
        Graphic g = storageRecord(more[0] ? 2 : 1, 3, "D:\\ELSEWHERE\\objects.cfb", (path + more).c_str());
        EXPECT_EQ(env.draw(g, 100, 60), kBlack) << more;
        EXPECT_EQ(env.draw(g, 40, 60), kWhite) << more;
    }
    EXPECT_EQ(checked, 2);
    EXPECT_EQ(calls("OpenStorage S9"), 2);
    EXPECT_EQ(calls("OpenStorage S10"), 0);
    EXPECT_EQ(calls("CopyTo"), 2);
    EXPECT_EQ(Ole2Count().readers, 0);  // the file's root went with the copy
    EXPECT_EQ(slurp(cfb), before);
    env.closeFile();
    expectNothingHeld();
}

// The viewed document's own storages: the view reads the plain file below the viewed one. The
// host hands the view its own file object, whose file below is a compound document.
struct HostFile {
    IOFILEHEADER h;
    IOFILE script;
    IOFILE below;
};
IORESULT hfClose(IOFILE) { return 0; }
IORESULT hfRead(IOFILE f, BYTE* b, DWORD n, DWORD* done) {
    IOFILE s = reinterpret_cast<HostFile*>(f)->script;
    return s->Read(s, b, n, done);
}
IORESULT hfWrite(IOFILE, const BYTE*, DWORD, DWORD* done) {
    if (done) *done = 0;
    return IOERR_FAILED;
}
IORESULT hfSeek(IOFILE f, WORD origin, LONG at) {
    IOFILE s = reinterpret_cast<HostFile*>(f)->script;
    return s->Seek(s, origin, at);
}
IORESULT hfTell(IOFILE f, DWORD* at) {
    IOFILE s = reinterpret_cast<HostFile*>(f)->script;
    return s->Tell(s, at);
}
IORESULT hfInfo(IOFILE f, DWORD id, LPVOID out) {
    auto* h = reinterpret_cast<HostFile*>(f);
    if (id == IOINFO_PARENTFILE) {
        *static_cast<IOFILE*>(out) = h->below;
        return 0;
    }
    return h->script->GetInfo(h->script, id, out);
}

TEST(Objects, StorageInsideTheViewedDocument) {
    OleObjects env;
    std::string cfb = env.file("doc.cfb");
    save(cfb, poolFile(0).bytes);
    IOFILE root = nullptr, script = nullptr;
    ASSERT_EQ(IOOPEN(&root, IOTYPE_HOSTPATH, const_cast<char*>(cfb.c_str()), IOF_READ), 0);
    std::string doc = env.write("host.dat", kDoc);
    ASSERT_EQ(IOOPEN(&script, IOTYPE_HOSTPATH, const_cast<char*>(doc.c_str()), IOF_READ), 0);
    HostFile host{};
    host.h.Close = hfClose, host.h.Read = hfRead, host.h.Write = hfWrite, host.h.Seek = hfSeek, host.h.Tell = hfTell,
    host.h.GetInfo = hfInfo;
    host.script = script;
    ASSERT_EQ(root->GetInfo(root, IOINFO_PARENTFILE, &host.below), 0);
    VWVIEWFILEREC rec{};
    rec.size = sizeof rec;
    rec.specType = IOTYPE_REDIRECT;
    rec.spec = &host.h;
    rec.formatId = kTestFormat;
    ASSERT_EQ(SendMessage(env.v, VWM_VIEWFILE, 0, reinterpret_cast<LPARAM>(&rec)), 0);
    env.d = displayChild(env.v);
    UpdateWindow(env.d);
    Graphic inside = storageRecord(1, 2, "", "Pool");
    EXPECT_EQ(env.draw(inside, 100, 60), kBlack);
    Graphic missing = storageRecord(2, 2, "", "Nothing");
    EXPECT_EQ(env.draw(missing, 100, 40), kGrey);
    env.closeFile();
    expectNothingHeld();
    script->Close(script);
    root->Close(root);
}

// Damaged storages beside the document give the placeholder and hold nothing: a storage that
// is its own child, a file cut short inside its last sector, a file that is no compound file.
TEST(Objects, DamagedStoragesGiveThePlaceholder) {
    OleObjects env;
    testcfb::Layout good = poolFile(0);
    std::vector<uint8_t> cycle = good.bytes;
    testcfb::put32(cycle, 512u * (1 + good.firstDirSector) + 128u * good.entryOfNode[0] + 76, good.entryOfNode[0]);
    std::vector<uint8_t> cut(good.bytes.begin(), good.bytes.end() - 100);
    std::vector<uint8_t> plain = {'p', 'l', 'a', 'i', 'n'};
    DWORD id = 1;
    for (const std::vector<uint8_t>* bytes : {&cycle, &cut, &plain}) {
        std::string name = "bad" + std::to_string(id) + ".cfb";
        save(env.file(name), *bytes);
        Graphic g = storageRecord(id, 3, name.c_str(), "Pool");
        EXPECT_EQ(env.draw(g, 100, 40), kGrey) << name;
        EXPECT_EQ(Ole2Count().readers, 0) << name;
        EXPECT_EQ(Ole2Count().objects, 0) << name;
        ++id;
    }
    save(env.file("good.cfb"), good.bytes);
    Graphic fine = storageRecord(id, 3, "good.cfb", "Pool");
    EXPECT_EQ(env.draw(fine, 100, 40), kBlack);
    env.closeFile();
    expectNothingHeld();
}

// The activation blocks of the view, in chain order: whether each slot is active.
std::vector<bool> activationChain(HWND v) {
    std::vector<bool> out;
    auto* view = reinterpret_cast<vw::View*>(GetWindowLongPtr(v, 0));
    for (vw::ActivationBlock* b = view->activations; b; b = b->next) out.push_back(b->slot.active != 0);
    return out;
}

// A double-click runs the object's primary verb. With no server the verb fails and nothing
// is handed to the host; a scripted server runs it. When the server closes an object its block
// is taken again by the next activation; closing the file closes the running objects unsaved.
TEST(Objects, ActivationRunsThePrimaryVerb) {
    OleObjects env;
    std::string doc = kDoc;
    std::vector<std::pair<DWORD, DWORD>> ranges;
    for (uint8_t grey : {0, 64, 128}) {
        std::vector<uint8_t> o = oleStream(grey);
        ranges.push_back({static_cast<DWORD>(doc.size()), static_cast<DWORD>(o.size())});
        doc += std::string(o.begin(), o.end());
    }
    env.viewDoc("objects.dat", doc);
    std::vector<Graphic> g;
    for (DWORD i = 0; i < 3; ++i) {
        g.push_back(objectRecord(i + 1, 2));
        put32(g[i].rec, 1120, ranges[i].first), put32(g[i].rec, 1124, ranges[i].second);
    }
    int members = 0;
    g_onNote = [&](UINT msg, LPARAM) -> LRESULT {
        if (msg == VWN_VIEWMEMBER) ++members;
        return 0;
    };
    SendMessage(env.d, 1507, 0, g[0].lp());
    EXPECT_EQ(calls("DoVerb 0"), 1);
    EXPECT_EQ(activationChain(env.v), std::vector<bool>{false});
    SendMessage(env.d, 1507, 0, g[0].lp());  // the block that did not run is taken again
    EXPECT_EQ(activationChain(env.v), std::vector<bool>{false});
    EXPECT_EQ(Ole2Count().objects, 1);       // and let go of what it held
    EXPECT_EQ(calls("OleConvertOLESTREAMToIStorage"), 1);
    EXPECT_EQ(members, 0);

    Ole2Script script;
    script.doVerb = [](LONG verb, IOleClientSite* site) { return verb == 0 && site ? S_OK : E_FAIL; };
    Ole2SetScript(script);
    SendMessage(env.d, 1507, 0, g[0].lp());
    SendMessage(env.d, 1507, 0, g[1].lp());
    EXPECT_EQ(activationChain(env.v), (std::vector<bool>{true, true}));
    std::vector<IUnknown*> live = Ole2LiveObjects();
    ASSERT_EQ(live.size(), 2u);
    ASSERT_TRUE(Ole2ServerClose(live[0]));  // _ASONCLOSE: the first block is free again
    EXPECT_EQ(activationChain(env.v), (std::vector<bool>{false, true}));
    EXPECT_EQ(Ole2Count().objects, 1);
    SendMessage(env.d, 1507, 0, g[2].lp());
    EXPECT_EQ(activationChain(env.v), (std::vector<bool>{true, true}));
    EXPECT_EQ(calls("Close 1"), 0);
    env.closeFile();
    EXPECT_EQ(calls("Close 1"), 2);
    EXPECT_EQ(members, 0);
    g_onNote = nullptr;
    expectNothingHeld();
}

// What a crop pushes outside the frame is clipped away; a storage file is looked for only
// beside the viewed file, whatever directory the record names.
TEST(Objects, ClippedToTheFrameAndLookedForOnlyBesideTheDocument) {
    OleObjects env;
    std::vector<uint8_t> object = oleStream(0);
    env.viewDoc("o.dat", kDoc + std::string(object.begin(), object.end()));
    Graphic g = objectRecord(1, 2);
    put32(g.rec, 1120, static_cast<DWORD>(kDoc.size()));
    put32(g.rec, 1124, static_cast<DWORD>(object.size()));
    put32(g.rec, 24, 200);  // half the width cropped at the left: drawn from x -190
    g.rec[76] = 0;
    EXPECT_EQ(env.draw(g, 12, 60), kBlack);
    EXPECT_EQ(env.draw(g, 5, 60), kWhite);
    std::filesystem::create_directories(env.file("other"));
    save(env.file("other/pool.cfb"), poolFile(0).bytes);
    Graphic away = storageRecord(2, 3, (env.file("other") + "/pool.cfb").c_str(), "Pool");
    EXPECT_EQ(env.draw(away, 100, 40), kGrey);
    Graphic relative = storageRecord(3, 3, "other\\pool.cfb", "Pool");
    EXPECT_EQ(env.draw(relative, 100, 40), kGrey);
    save(env.file("pool.cfb"), poolFile(0).bytes);
    Graphic beside = storageRecord(4, 3, "C:\\ANYWHERE\\pool.cfb", "Pool");
    EXPECT_EQ(env.draw(beside, 100, 40), kBlack);
    env.closeFile();
    expectNothingHeld();
}

// OLE that cannot be started leaves the view's state unmarked: the next load starts it. An
// object whose conversion fails still gets a load, which fails: the placeholder. The exports
// are bound by name.
TEST(Objects, FailedStartTriedAgainAndFailedConversionStillLoaded) {
    OleObjects env;
    std::vector<uint8_t> object = oleStream(0);
    std::vector<uint8_t> cut(object.begin(), object.begin() + static_cast<long>(object.size() / 2));
    std::string doc = kDoc + std::string(object.begin(), object.end());
    env.viewDoc("o.dat", doc + std::string(cut.begin(), cut.end()));
    Ole2Script refuse;
    refuse.initialize = E_OUTOFMEMORY;
    Ole2SetScript(refuse);
    Graphic g = objectRecord(1, 2);
    put32(g.rec, 1120, static_cast<DWORD>(kDoc.size()));
    put32(g.rec, 1124, static_cast<DWORD>(object.size()));
    EXPECT_EQ(env.draw(g, 100, 40), kGrey);
    EXPECT_EQ(calls("StgCreateDocfile"), 0);
    Ole2SetScript(Ole2Script{});
    Graphic again = objectRecord(2, 2);
    put32(again.rec, 1120, static_cast<DWORD>(kDoc.size()));
    put32(again.rec, 1124, static_cast<DWORD>(object.size()));
    EXPECT_EQ(env.draw(again, 100, 40), kBlack);
    EXPECT_EQ(calls("OleInitialize"), 2);
    EXPECT_EQ(Ole2Count().initialized, 1);
    Graphic damaged = objectRecord(3, 2);
    put32(damaged.rec, 1120, static_cast<DWORD>(doc.size()));
    put32(damaged.rec, 1124, static_cast<DWORD>(cut.size()));
    EXPECT_EQ(env.draw(damaged, 100, 40), kGrey);
    EXPECT_EQ(callsOf({"OleConvert", "OleLoad"}),
              (std::vector<std::string>{"OleConvertOLESTREAMToIStorage", "OleLoad", "OleConvertOLESTREAMToIStorage", "OleLoad"}));
    for (const char* name : {"VWLOADOLEOBJECTNP", "VWDRAWOLEOBJECTNP", "VWACTIVATEOLEOBJECTNP"})
        EXPECT_EQ((exported<DWORD (*)(void*, BYTE*, void*)>(name)(nullptr, nullptr, nullptr)), 0u) << name;
    EXPECT_EQ(exported<DWORD (*)(void*)>("VWFREEOLEOBJECTNP")(nullptr), 1u);
    EXPECT_EQ(exported<DWORD (*)(void*)>("VWDEINITOLENP")(nullptr), 1u);
    env.closeFile();
    expectNothingHeld();
}
