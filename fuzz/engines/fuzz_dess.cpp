// Outside bytes that reach the grid engine: a file viewed as a Quattro Pro for Windows
// notebook or a Smart DataBase file through the view window (first byte even), or the bytes
// of a damaged cell chunk painted, walked, selected, queried and copied (first byte odd):
// they replace the first chunk of a chunked notebook (bit 0x02 clear) or database, whose grid
// is then also copied in every format, searched, printed and drawn as a band. A viewed file's
// first page is printed through the PostScript driver.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "chunkedfile.h"
#include "enginehost.h"
#include "kq/vwopt.h"
#include "qpwwriter.h"
#include "smdwriter.h"

namespace {

constexpr WORD kQpw = 1420, kSmd = 1200;

std::vector<uint8_t> notebook() {
    qpwtest::Notebook nb;
    qpwtest::Sheet& a = nb.sheet(0);
    a.name = "S";
    for (uint16_t r = 0; r < 30; ++r) {
        a.label(0, r, "'row label");
        a.integer(1, r, int16_t(r * 7));
        a.real(2, r, r * 1.25);
    }
    return nb.build();
}

std::vector<uint8_t> database() {
    smd::Writer w;
    w.fields = {{1, 8, "Name"}, {3, 8, "N"}, {2, 30, "Notes"}};
    const uint8_t one[8] = {0, 0, 0, 0, 0, 0, 0xF0, 0x3F};
    for (int i = 0; i < 20; ++i) {
        smd::Record r;
        r.body = smd::Writer::text("abc", 8) + smd::Writer::value(one) + smd::Writer::text("notes", 30);
        w.records.push_back(r);
    }
    return w.data();
}

struct World : enginehost::Host {
    std::string sheet = box.file("sheet.wb1"), db = box.file("people.db");
    std::string jobs = box.file("jobs");  // where print jobs land (TMPDIR)
    World() : Host("kqdessfuzz", "KQDESS.DLL", {"KQVSQPW2.DLL", "KQVSSMD.DLL"}) {
        std::filesystem::create_directories(jobs);
        setenv("TMPDIR", jobs.c_str(), 1);
        auto nb = notebook(), base = database();
        std::ofstream(sheet, std::ios::binary).write(reinterpret_cast<const char*>(nb.data()), std::streamsize(nb.size()));
        std::ofstream(db, std::ios::binary).write(reinterpret_cast<const char*>(base.data()), std::streamsize(base.size()));
    }
};

void viewFile(World& w, const uint8_t* data, size_t size) {
    std::string path = w.box.file("file.bin");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data + 1), std::streamsize(size - 1));
    HWND v = w.view(path, (data[0] & 2) ? kSmd : kQpw);
    if (!v) return;
    // the first page printed through the default printer's driver
    VWPRINTREC r{};
    r.size = sizeof r;
    r.flags = VWPF_NAMES | VWPF_HEADER;
    if (WinDefaultPrinter(r.device, r.driver, r.port, sizeof r.device)) {
        DWORD range = 3, one = 1;
        for (auto [id, value] : {std::pair<WORD, DWORD*>{VWOPT_PRINTRANGE, &range}, {VWOPT_PRINTFROMPAGE, &one},
                                 {VWOPT_PRINTTOPAGE, &one}}) {
            VWOPTIONREC o{sizeof(VWOPTIONREC), 0, id, VWOPT_CLASS, VWOR_VIEW, value};
            SendMessage(v, VWM_SETOPTION, 0, reinterpret_cast<LPARAM>(&o));
        }
        SendMessage(v, VWM_PRINTEX, 0, reinterpret_cast<LPARAM>(&r));
        std::error_code ec;
        for (auto& e : std::filesystem::directory_iterator(w.jobs, ec)) std::filesystem::remove_all(e.path(), ec);
    }
    DestroyWindow(v);
}

void damagedChunk(World& w, const uint8_t* data, size_t size) {
    LPDEPROC DEPROC = w.proc;
    if (!DEPROC) return;
    bool database = data[0] & 2;
    ChunkedFile f(database ? w.db : w.sheet, database ? kSmd : kQpw);
    if (!f.ready) return;
    f.readAhead();
    CHSECTIONINFO* si = _CHLOCKSECTIONINFO(f.fa, 0);
    if (!si) return;
    HGLOBAL chunk = _CHGETCHUNK(0, 0, f.fa);
    BYTE* bytes = chunk ? static_cast<BYTE*>(GlobalLock(chunk)) : nullptr;
    size_t room = chunk ? GlobalSize(chunk) : 0;
    if (bytes) {
        // the fuzz bytes overwrite the chunk from its end, where the offset table is
        size_t n = std::min(size - 1, room);
        std::memcpy(bytes + room - n, data + 1, n);
        GlobalUnlock(chunk);
    }
    _CHUNLOCKSECTIONINFO();

    static std::vector<BYTE> block;
    DEDRAWINFO draw;
    DEHEADER* de = w.displayFor(block, draw, f.fa);
    DEPROC(DEM_OPEN, 0, 0, de);
    RECT rc{0, 0, 300, 180};
    enginehost::paint(de, rc);
    DEPROC(WM_KEYDOWN, VK_RIGHT, 1, de);
    DEPROC(WM_KEYDOWN, VK_DOWN, 1, de);
    DEPROC(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 40), de);
    DEPROC(WM_LBUTTONUP, 0, MAKELPARAM(5, 40), de);
    DEPROC(VWM_SELECTALL, 0, 0, de);
    for (DWORD format : {VWCF_TEXT, VWCF_RTF, VWCF_IVRTEXT, VWCF_IVRTEXT2, VWCF_PROWRITE, VWCF_WSWIN}) {
        DERENDERREC render{sizeof(DERENDERREC), format, nullptr, 0, 0xFFFFFFFF};
        if (DEPROC(DEM_RENDERFORMAT, 0, reinterpret_cast<LPARAM>(&render), de) && render.data) GlobalFree(render.data);
    }
    VWSEARCHREC find{sizeof(VWSEARCHREC), 0, "row", 3, 2, 0, 1};
    DEPROC(VWM_SEARCH, 0, reinterpret_cast<LPARAM>(&find), de);
    DEPROC(VWM_SEARCHNEXT, 2, 0, de);
    // one printed page into a metafile, and a band of the grid
    HDC mf = CreateMetaFile(nullptr);
    HDC saved = draw.outputDC;
    draw.outputDC = mf;
    BYTE passBlock[16] = {};
    DEPASSREC pass{};
    pass.whole = 1;
    pass.bodyBottom = 1000, pass.bodyRight = 800, pass.dpi = 96;
    pass.passBlock = passBlock;
    if (DEPROC(DEM_PASSBEGIN, 0, reinterpret_cast<LPARAM>(&pass), de) == 1) DEPROC(DEM_DRAWPAGE, 0, reinterpret_cast<LPARAM>(&pass), de);
    DWORD band[4] = {0, 200, 300, 0};
    DEPROC(DEM_DRAWBAND, 0, reinterpret_cast<LPARAM>(band), de);
    draw.outputDC = saved;
    DeleteMetaFile(CloseMetaFile(mf));
    BYTE q[16] = {16, 0};
    DWORD pos = 0;
    for (DWORD type : {1u, 4u, 12u, 2u, 3u, 11u}) {
        std::memcpy(q + 4, &type, 4);
        std::memcpy(q + 8, &pos, 4);
        if (DEPROC(VWM_QUERYPOSITION, 0, reinterpret_cast<LPARAM>(q), de) == 0) std::memcpy(&pos, q + 12, 4);
    }
    DEPROC(WM_VSCROLL, SB_PAGEDOWN, 0, de);
    enginehost::paint(de, rc);
    DEPROC(DEM_CLOSE, 0, 0, de);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World w;
    if (size < 2) return 0;
    if (data[0] & 1) damagedChunk(w, data, size);
    else viewFile(w, data, size);
    return 0;
}
