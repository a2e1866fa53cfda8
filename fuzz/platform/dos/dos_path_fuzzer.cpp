// Random DOS paths through open, create/delete and find first/next on a drive M: in a
// private directory, and random bytes through the code page conversions, which must keep
// every OEM byte through UTF-8.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "codepage/codepage.h"
#include "dos/dos.h"

namespace {

// Kept at file scope because the exit handler is a lambda without captures, as atexit takes a
// plain function pointer.
std::string g_root;

// Runs once per process, so all inputs share one directory and see what earlier ones left in it.
void setup() {
    static bool done = false;
    if (done) return;
    done = true;
    std::string tmpl = (std::filesystem::temp_directory_path() / "dosfuzz.XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    std::filesystem::create_directory(tmpl + "/QVDATA");
    for (const char* f : {"QVDATA/ZUNTDATA", "QVDATA/#00001.MSG", "QVDATA/usr00001", "HXDCHECK"})
        std::ofstream(tmpl + "/" + f) << f;
    setenv("DOSDRIVE_M", tmpl.c_str(), 1);
    g_root = tmpl;
    std::atexit([] {
        // With an error code, remove_all reports failure instead of throwing during exit.
        std::error_code ec;
        std::filesystem::remove_all(g_root, ec);
    });
}

// Returns 0 when DOS sets the carry flag, otherwise AX. A success with AX 0 becomes 1, so callers
// can test the result as a condition.
dos::WORD call(dos::WORD ax, const char* path, dos::WORD cx = 0) {
    dos::Regs r;
    r.ax = ax;
    r.cx = cx;
    r.dsdx = const_cast<char*>(path);
    dos::WORD flags = dos::sys_int(0x21, r, r);
    return flags & dos::FLAG_CARRY ? 0 : (r.ax ? r.ax : 1);
}

void close_handle(dos::WORD h) {
    dos::Regs r;
    r.ax = 0x3E00;
    r.bx = h;
    dos::sys_int(0x21, r, r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    setup();
    if (size == 0) return 0;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

    // Code pages: OEM survives UTF-8 both ways; any UTF-8 gives one OEM byte per character.
    for (int cp : {437, 850}) {
        // The code page is global state, so it is put back to 437 before the path calls below.
        codepage::set_oem_codepage(cp);
        if (codepage::utf8_to_oem(codepage::oem_to_utf8(text)) != text) std::abort();
        std::string oem = codepage::utf8_to_oem(text);
        // Each UTF-8 character takes at least one byte, so one OEM byte per character can't make
        // the text longer.
        if (oem.size() > text.size()) std::abort();
        codepage::utf8_to_ansi(text);
        codepage::oem_to_ansi(text);
    }
    codepage::set_oem_codepage(437);

    // Bit 0 picks a path from the root or from the drive's current directory, and bits 1 and 2
    // pick the operation. A first byte of 3 searches from the root.
    std::string path = (data[0] & 1 ? "M:\\" : "M:") + text.substr(0, text.find('\0'));
    switch (data[0] >> 1 & 3) {
        case 0:
            if (dos::WORD h = call(0x3D40, path.c_str())) close_handle(h);
            break;
        case 1: {
            // Find first and find next put their results in this buffer, so its address is set
            // before the search starts.
            dos::BYTE dta[dos::DTA_SIZE];
            dos::Regs r;
            r.ax = 0x1A00;
            r.dsdx = dta;
            dos::sys_int(0x21, r, r);
            int n = 0;
            for (bool ok = call(0x4E00, path.c_str(), 0x16); ok && n < 100; ++n) {
                if (std::memchr(dta + dos::DTA_NAME, 0, 13) == nullptr) std::abort();
                // AX is loaded again each time because the call returns its result there. The
                // search state is in the DTA, so no path is needed.
                r.ax = 0x4F00;
                ok = !(dos::sys_int(0x21, r, r) & dos::FLAG_CARRY);
            }
            break;
        }
        case 2:
            // The delete runs only after a successful create, once the handle is closed.
            if (dos::WORD h = call(0x3C00, path.c_str())) {
                close_handle(h);
                call(0x4100, path.c_str());
            }
            break;
        default: break;
    }
    return 0;
}
