// Stored bytes read back by the framework: the input is a container value (first byte: the
// read piece size for raw reads) read as counted strings until the value ends or fails, then
// read raw in pieces. Every read must end in text or VERR_READ, never a fault.
#include <cstdint>
#include <cstring>

#include "astring.h"
#include "session.h"
#include "stream.h"

namespace {

const uint8_t* g_data;
size_t g_size;

LONG valueSize(VLONG) { return static_cast<LONG>(g_size); }
LONG valueRead(VLONG, void* buffer, LONG offset, LONG count) {
    if (offset < 0 || static_cast<size_t>(offset) >= g_size || count <= 0) return 0;
    size_t n = std::min(g_size - static_cast<size_t>(offset), static_cast<size_t>(count));
    memcpy(buffer, g_data + offset, n);
    return static_cast<LONG>(n);
}
void valueWrite(VLONG, const void*, LONG, LONG) {}
void valueRelease(VLONG) {}

VLONG host(VLONG, SHORT, VLONG, VLONG) { return 1; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ASession* session = VELKREALCREATESESSION(&host, "Fuzz", "fuzz.tbl", 0);
    if (size == 0) return 0;
    g_data = data + 1;
    g_size = size - 1;
    LONG piece = data[0] * 97 + 1;
    BentoValueRoutines routines{&valueSize, &valueRead, &valueWrite, &valueRelease};
    InFrame<int>(session, 0, [&] {
        ABentoValueStream value(session, routines, 1);
        AString text(session);
        value.Open(0);
        for (int i = 0; i < 1000; ++i) {
            LONG at = value.Tell(nullptr);
            if (static_cast<size_t>(at) >= g_size) break;
            bool ok = InFrame<bool>(session, false, [&] {
                text.ReadCounted(&value);
                return true;
            });
            if (!ok) break;
        }
        value.Seek(0, 0);
        static char buffer[25000];
        LONG done = 0;
        do value.ReadBuffer(buffer, piece, &done);
        while (done == piece);
        return 1;
    });
    return 0;
}
