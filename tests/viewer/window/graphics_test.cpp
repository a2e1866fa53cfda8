// Pictures embedded in documents: the nested pipeline through the graphic engine, the cache
// of five, the placeholder, names a document gives confined to its directory, placement, the
// page device, and activation handing the host a file.
#include <unistd.h>

#include <cstring>

#include "cfbwriter.h"
#include "ole/ole1stream.h"
#include "ole/presentation.h"
#include "viewhost.h"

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
