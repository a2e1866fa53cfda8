// The compound-document reader over arbitrary bytes: open the root, walk the directory,
// open every storage and stream it names and read the streams to their end.
#include <cstdint>
#include <string>
#include <vector>

#include "kq/iofile.h"
#include "memfile.h"

namespace {

std::string nameOf(const BYTE* e) {
    std::string n;
    // Only the low byte of each 16-bit unit is kept, and the first zero low byte or the 32nd unit
    // ends the name.
    for (int i = 0; i < 32 && e[2 * i]; ++i) n += char(e[2 * i]);
    return n;
}

// Each level scans the same root directory, entries 1 to 23, and changes only the parent to open
// from. A storage may thus be met again below itself, and the depth limit ends the recursion.
void walk(IOFILE root, IOFILE parent, int depth) {
    if (depth > 3) return;
    BYTE e[128];
    for (DWORD n = 1; n < 24; ++n) {
        if (IOOLE2ROOTSTGGETDIRENTRY(root, n, e) != 0) break;
        IOSUBSPEC spec{};
        spec.other = parent;
        std::string name = nameOf(e);
        std::memcpy(spec.name, name.c_str(), name.size());
        IOFILE child = nullptr;
        if (IOOPEN(&child, IOTYPE_STREAM, &spec, IOF_READ) == 0) {
            std::vector<BYTE> buf(4099);
            DWORD done = 0;
            // The count bounds the loop even if reads at the end keep returning 0.
            for (int k = 0; k < 64 && child->Read(child, buf.data(), DWORD(buf.size()), &done) == 0; ++k) {
            }
            child->Seek(child, 2, 0);
            child->Seek(child, 0, 3);
            child->Read(child, buf.data(), 10, &done);
            child->Close(child);
        }
        // The entry's type is not consulted: its name is tried as a stream and then as a storage.
        if (IOOPEN(&child, IOTYPE_STORAGE, &spec, IOF_READ) == 0) {
            walk(root, child, depth + 1);
            child->Close(child);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MemFile mem(data, size, "DOC.OLE");
    IOFILE f = nullptr;
    if (IOOPEN(&f, IOTYPE_REDIRECT, &mem.h, IOF_READ) != 0) return 0;
    if (f->GetInfo(f, IOINFO_ISROOTSTORAGE, nullptr) == 0) {
        walk(f, f, 0);
        BYTE buf[4096];
        IOOLE2ROOTSTGREADCONSECUTIVEMINISECTOR(f, 0, 8, buf);
    }
    f->Close(f);
    return 0;
}
