// Fuzz harness over the TIFF reader and the interpreter: input = program length (2 bytes,
// little-endian, at most 1024), the program, then the TIFF bytes served as the host stream.
// A program of length 0 just opens the picture. Paths cannot leave the harness's own
// directory, and pictures too large to be worth running are only prepared.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine.h"
#include "ivrimage/ipengine.h"

namespace {

std::vector<uint8_t> g_bytes;
size_t g_pos = 0;
LONG openInput(VLONG) { return 1; }
LONG openOutput(VLONG) { return -1; }
LONG readBytes(VLONG, WORD, void* buf, LONG n) {
    if (n <= 0 || g_pos >= g_bytes.size()) return 0;
    size_t k = std::min<size_t>(size_t(n), g_bytes.size() - g_pos);
    std::memcpy(buf, g_bytes.data() + g_pos, k);
    g_pos += k;
    return LONG(k);
}
LONG writeBytes(VLONG, WORD, const void*, LONG) { return 0; }
LONG seekBytes(VLONG, WORD, LONG off, WORD) {
    if (off < 0) return -1;
    g_pos = size_t(off);
    return off;
}
LONG closeBytes(VLONG, WORD) { return 1; }

int rowsSeen = 0;
int takeRows(WORD rows, WORD, BYTE* first, WORD) {
    volatile BYTE b = first[0];
    (void)b;
    rowsSeen += rows;
    return 1;
}

void setup() {
    static bool done = false;
    if (done) return;
    done = true;
    char tmpl[] = "/tmp/ivrfuzz.XXXXXX";
    if (mkdtemp(tmpl) && chdir(tmpl) == 0) return;
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    setup();
    if (size < 2) return 0;
    size_t len = std::min<size_t>(size_t(data[0] | data[1] << 8) % 1025, size - 2);
    std::string program(reinterpret_cast<const char*>(data + 2), len);
    for (char& c : program)
        if (c == '/' || c == '\\') c = '_';
    if (program.empty()) program = " tiffprocs source ";
    g_bytes.assign(data + 2 + len, data + size);
    g_pos = 0;
    static const IPSTREAMPROCS procs = {openInput, openOutput, readBytes, writeBytes, seekBytes, closeBytes};
    ivr::lib().macros.clear();  // each input starts from a fresh library
    IpCloseSource();
    IpSetStreamProcs(&procs, 0);
    const IPRESULT r = *IpPrepare(program.c_str());
    if (r.error == 0 && uint64_t(r.width) * r.rows <= 4u << 20) {
        DWORD bins[256];
        if (data[0] & 0x80) IpGetHistogram(bins);
        else IpExecute(nullptr, takeRows);
    }
    IpGetImageInfo(0);
    IpShutdown();
    return 0;
}
