// Any bytes through one stream filter (FUZZ_FILTER, format FUZZ_FORMAT): open, section,
// reads with a restart point at every break and a restart from a saved point now and then.
// Built once per filter.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "memfile.h"
#include "kq/vwrtns.h"
#include "win/windows.h"

namespace {

struct Run {
    VWRTNS rtns{};
    VWBLOCK block = nullptr;
    FIREADER reader = nullptr;
    WORD saveSize = 0;
    std::vector<BYTE> save;
    unsigned breaks = 0;
    bool eof = false;
};
Run g_run;

WORD onBreak(WORD type, DWORD, SOUSER, SOUSER) {
    Run& r = g_run;
    if (type == 2) {
        r.eof = true;
        return 1;
    }
    r.rtns.StreamTell(r.reader, r.block);
    if (++r.breaks % 7 == 1) r.rtns.GetData(r.save.data(), r.block);
    return r.breaks % 5 == 0;
}

WORD onGetInfo(WORD item, void* out, SOUSER, SOUSER) {
    if (item == 1) {
        auto* p = static_cast<BYTE*>(out);
        p[0] = p[1] = 0;
        p[2] = 20;
        p[3] = 0;
    }
    return 0;
}

bool load() {
    static bool done = false, ok = false;
    if (done) return ok;
    done = true;
    const char* bin = std::getenv("PELLORA_BIN");
    std::string path = std::string(bin ? bin : PELLORA_BIN_DIR) + "/" FUZZ_FILTER ".DLL";
    HINSTANCE h = LoadLibrary(path.c_str());
    if (WinLoadFailed(h)) return false;
    auto get = WinProcAs<VWGETRTNSPROC>(GetProcAddress(h, MAKEINTRESOURCE(VWGETRTNS_ORDINAL)));
    if (!get) return false;
    get(&g_run.rtns, VWRTNS_COUNT);
    g_run.rtns.GetInfo(&g_run.saveSize, VWINFO_SAVESIZE, nullptr);
    g_run.save.assign(g_run.saveSize, 0);
    ok = true;
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!load()) std::abort();
    Run& r = g_run;
    MemFile file(data, size, "FUZZ.BIN");
    r.block = r.rtns.AllocProc();
    r.rtns.LocalUp(&file.h, &r.reader, r.block);
    r.rtns.SetSortN(13, SOAsProc<13>(onBreak), r.block);
    r.rtns.SetSortN(32, SOAsProc<32>(onGetInfo), r.block);
    VWOPENINFO info{};
    r.breaks = 0;
    r.eof = false;
    if (r.rtns.StreamOpen(r.reader, FUZZ_FORMAT, "FUZZ.BIN", &info, r.block) >= 0) {
        r.rtns.StreamSection(r.reader, r.block);
        r.rtns.GetData(r.save.data(), r.block);
        for (int reads = 0; reads < 20000 && r.breaks < 20000 && !r.eof; ++reads) {
            unsigned before = r.breaks;
            if (reads % 3 == 2) {
                r.rtns.SetData(r.save.data(), r.block);
                r.rtns.StreamSeek(r.reader, r.block);
            }
            r.rtns.StreamRead(r.reader, r.block);
            if (r.breaks == before && !r.eof) break;  // a read that ends without a break
        }
        r.rtns.StreamClose(r.reader, r.block);
    }
    IOFILE f = nullptr;
    r.rtns.LocalDown(r.reader, &f, r.block);
    r.rtns.FreeProc(r.block);
    return 0;
}
