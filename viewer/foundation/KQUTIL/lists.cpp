// Persistent lists and the user directory.
//
// List file: 28-byte file header (FF "KQV", 12 reserved, words 1, 0, 0x0304, 0x0102,
// 4 reserved), the 18-byte list header (list id, count, capacity, changed, element size,
// little-endian), then count × element size bytes of elements.
#include <dlfcn.h>

#include <cstring>
#include <string>
#include <vector>

#include "bytes/le.h"
#include "host.h"
#include "kq/kqlocal.h"
#include "kq/kqutil.h"
#include "profile.h"
#include "win/windows.h"

namespace {

constexpr DWORD kGrowBy = 10;
constexpr size_t kFileHeader = 28;
constexpr size_t kListHeader = 18;

// The list block: the header, then capacity × element size bytes of elements.
struct ListBlock {
    LSLISTHEADER h;
    BYTE elements[1];
};

size_t blockBytes(DWORD capacity, DWORD elementSize) {
    return offsetof(ListBlock, elements) + size_t(capacity) * elementSize + 1;
}

// Holds the list block locked for one operation.
struct Locked {
    HGLOBAL handle;
    ListBlock* b;
    explicit Locked(HGLOBAL h) : handle(h), b(static_cast<ListBlock*>(GlobalLock(h))) {}
    ~Locked() {
        if (b) GlobalUnlock(handle);
    }
    ListBlock* operator->() const { return b; }
};

HGLOBAL allocList(DWORD capacity, DWORD elementSize) {
    return GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE | GMEM_ZEROINIT,
                       static_cast<DWORD>(blockBytes(capacity, elementSize)));
}

using le::get16;
using le::get32;
using le::put16;
using le::put32;

void encodeFileHeader(BYTE* p) {
    std::memset(p, 0, kFileHeader);
    p[0] = 0xFF;
    p[1] = 'K';
    p[2] = 'Q';
    p[3] = 'V';
    put16(p + 16, 1);
    put16(p + 18, 0);
    put16(p + 20, 0x0304);
    put16(p + 22, 0x0102);
}

bool fileHeaderValid(const BYTE* p) {
    return p[0] == 0xFF && p[1] == 'K' && p[2] == 'Q' && p[3] == 'V' && get16(p + 16) == 1 && get16(p + 18) == 0;
}

void encodeListHeader(const LSLISTHEADER& h, BYTE* p) {
    put32(p, h.listId);
    put32(p + 4, h.count);
    put32(p + 8, h.capacity);
    put16(p + 12, h.changed);
    put32(p + 14, h.elementSize);
}

LSLISTHEADER decodeListHeader(const BYTE* p) {
    return {get32(p), get32(p + 4), get32(p + 8), get16(p + 12), get32(p + 14)};
}

// The module's own directory, with a trailing separator.
std::string libraryDirectory() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&libraryDirectory), &info) && info.dli_fname) {
        std::string path = info.dli_fname;
        size_t cut = path.find_last_of("\\/:");
        if (cut != std::string::npos) return path.substr(0, cut + 1);
    }
    return "./";
}

void addSeparator(std::string& dir) {
    if (dir.empty()) return;
    char last = dir.back();
    if (last != '\\' && last != '/') dir += dir.find('/') != std::string::npos ? '/' : '\\';
}

std::string loString(WORD id) {
    char buf[256];
    LOGETSTRING(MAKELONG(id, LOID_STRING), buf, sizeof buf, 0);
    return buf;
}

// A directory is usable when a new file can be made in it. The probe is created
// exclusively and never through a link, so a name planted in a shared directory cannot
// make it touch another file; one left behind by an earlier run is removed first.
bool probe(const std::string& dir) {
    std::string test = dir + "KQVTEST.TMP";
    if (test.size() >= IOPATHMAX) return false;
    std::string path = kqutil::host::hostPath(test.c_str());
    int fd = kqutil::host::createNewFile(path);
    if (fd < 0 && kqutil::host::removeFile(path)) fd = kqutil::host::createNewFile(path);
    if (fd < 0) return false;
    kqutil::host::closeFile(fd);
    kqutil::host::removeFile(path);
    return true;
}

std::string userDirectory() {
    std::string lib = libraryDirectory();
    std::string dir = kqutil::profileString(loString(110).c_str(), loString(111).c_str(), loString(112).c_str(),
                                            lib.c_str(), 255);
    addSeparator(dir);
    if (probe(dir)) return dir;
    if (probe(lib)) return lib;
    std::string win = kqutil::windowsDirectory();
    addSeparator(win);
    return win;
}

// Full path of the file a LOID names in the user directory; false when it does not fit.
bool storagePath(DWORD loid, char* out) {
    char name[41];
    LOGETSTRING(loid, name, sizeof name, 0);
    std::string path = userDirectory() + name;
    if (path.size() >= IOPATHMAX) return false;
    std::strcpy(out, path.c_str());
    return true;
}

}  // namespace

void UTGetUserDirectory(char* out, size_t size) {
    std::string dir = userDirectory();
    size_t n = dir.size() < size ? dir.size() : size - 1;
    std::memcpy(out, dir.data(), n);
    out[n] = 0;
}

extern "C" {

SHORT UTOPENSTORAGE(IOFILE* out, DWORD loid) {
    char path[IOPATHMAX];
    *out = nullptr;
    if (!storagePath(loid, path)) return -2;
    return IOOPEN(out, IOTYPE_ANSIPATH, path, IOF_READ | IOF_WRITE) == 0 ? 0 : -2;
}

SHORT UTCREATESTORAGE(IOFILE* out, DWORD loid) {
    char path[IOPATHMAX];
    *out = nullptr;
    if (!storagePath(loid, path)) return -1;
    return IOCREATE(out, IOTYPE_ANSIPATH, path, IOF_READ | IOF_WRITE) == 0 ? 0 : -1;
}

SHORT LSCREATELIST(DWORD listId, DWORD, DWORD elementSize, HGLOBAL* out) {
    *out = nullptr;
    if (elementSize > LSMAXELEMENTSIZE) return LSERR_NOMEMORY;
    HGLOBAL h = allocList(kGrowBy, elementSize);
    if (!h) return LSERR_NOMEMORY;
    Locked(h)->h = {listId, 0, kGrowBy, 0, elementSize};
    *out = h;
    return 0;
}

SHORT LSOPENLIST(DWORD listId, DWORD, HGLOBAL* out) {
    *out = nullptr;
    if (!(HIWORD(listId) & LOID_LISTFILE)) return LSERR_NOTLISTFILE;
    IOFILE f = nullptr;
    if (UTOPENSTORAGE(&f, listId) != 0) return LSERR_NOFILE;
    SHORT result = 0;
    BYTE head[kFileHeader + kListHeader];
    DWORD done = 0;
    LSLISTHEADER h{};
    HGLOBAL list = nullptr;
    if (f->Seek(f, 0, 0) != 0) {
        result = LSERR_SEEK;
    } else if (f->Read(f, head, kFileHeader, &done) != 0 || done != kFileHeader) {
        result = LSERR_READ;
    } else if (!fileHeaderValid(head)) {
        result = LSERR_BADHEADER;
    } else if (f->Read(f, head + kFileHeader, kListHeader, &done) != 0 || done != kListHeader) {
        result = LSERR_READ;
    } else {
        h = decodeListHeader(head + kFileHeader);
        // Sizes that cannot be a list of this viewer are refused before any allocation.
        if (h.elementSize == 0 || h.elementSize > LSMAXELEMENTSIZE ||
            uint64_t(h.count) * h.elementSize > LSMAXBYTES) {
            result = LSERR_BADHEADER;
        } else if (!(list = allocList(h.count, h.elementSize))) {
            result = LSERR_NOMEMORY;
        } else {
            Locked b(list);
            DWORD bytes = h.count * h.elementSize;
            if (f->Seek(f, 0, kFileHeader + kListHeader) != 0) {
                result = LSERR_SEEK;
            } else if (bytes && (f->Read(f, b->elements, bytes, &done) != 0 || done != bytes)) {
                result = LSERR_READ;
            } else {
                b->h = h;
                b->h.capacity = h.count;
            }
        }
    }
    f->Close(f);
    if (result) {
        if (list) GlobalFree(list);
        return result;
    }
    *out = list;
    return 0;
}

SHORT LSWRITELIST(HGLOBAL list) {
    Locked b(list);
    if (!b.b) return LSERR_WRITE;
    if (!b->h.changed) return 0;
    // The whole file is made beside the old one and takes its name at once: a link at the
    // name is replaced, not followed, and a failed write leaves the old list as it was.
    char path[IOPATHMAX];
    if (!storagePath(b->h.listId, path)) return LSERR_WRITE;
    DWORD bytes = b->h.count * b->h.elementSize;
    std::vector<BYTE> file(kFileHeader + kListHeader + size_t(bytes));
    encodeFileHeader(file.data());
    encodeListHeader(b->h, file.data() + kFileHeader);
    if (bytes) std::memcpy(file.data() + kFileHeader + kListHeader, b->elements, bytes);
    return kqutil::host::replaceFile(kqutil::host::hostPath(path), file.data(), file.size()) ? 0 : LSERR_WRITE;
}

SHORT LSCLOSELIST(HGLOBAL list, WORD write) {
    if (!list) return 0;
    if (write) LSWRITELIST(list);
    GlobalFree(list);
    return 0;
}

SHORT LSADDELEMENT(HGLOBAL* list, LPVOID element) {
    LSLISTHEADER h;
    {
        Locked b(*list);
        if (!b.b) return LSERR_NOMEMORY;
        h = b->h;
    }
    if (h.count >= h.capacity) {
        DWORD capacity = h.capacity + kGrowBy;
        if (uint64_t(capacity) * h.elementSize > LSMAXBYTES) return LSERR_NOMEMORY;
        HGLOBAL grown = GlobalReAlloc(*list, static_cast<DWORD>(blockBytes(capacity, h.elementSize)),
                                      GMEM_MOVEABLE | GMEM_ZEROINIT);
        if (!grown) return LSERR_NOMEMORY;  // the list stays as it was
        *list = grown;
        Locked(*list)->h.capacity = capacity;
    }
    Locked b(*list);
    std::memcpy(b->elements + size_t(b->h.count) * b->h.elementSize, element, b->h.elementSize);
    ++b->h.count;
    b->h.changed = 1;
    return 0;
}

SHORT LSCLEARLIST(HGLOBAL list) {
    Locked b(list);
    if (b.b) b->h.count = 0, b->h.changed = 1;
    return 0;
}

SHORT LSGETLISTCOUNT(HGLOBAL list, DWORD* count) {
    Locked b(list);
    *count = b.b ? b->h.count : 0;
    return 0;
}

SHORT LSGETLISTELEMENTSIZE(HGLOBAL list, DWORD* size) {
    Locked b(list);
    *size = b.b ? b->h.elementSize : 0;
    return 0;
}

SHORT LSGETELEMENTBYINDEX(HGLOBAL list, DWORD index, LPVOID out) {
    Locked b(list);
    if (!b.b || index >= b->h.count) return LSERR_RANGE;
    std::memcpy(out, b->elements + size_t(index) * b->h.elementSize, b->h.elementSize);
    return 0;
}

SHORT LSLOCKELEMENTBYINDEX(HGLOBAL list, DWORD index, LPVOID* out) {
    auto* b = static_cast<ListBlock*>(GlobalLock(list));
    if (!b) return LSERR_RANGE;
    if (index >= b->h.count) {
        GlobalUnlock(list);
        return LSERR_RANGE;
    }
    *out = b->elements + size_t(index) * b->h.elementSize;  // stays locked until the unlock
    return 0;
}

SHORT LSUNLOCKELEMENTBYINDEX(HGLOBAL list, DWORD index) {
    {
        Locked b(list);
        if (!b.b || index >= b->h.count) return LSERR_RANGE;
    }
    GlobalUnlock(list);
    return 0;
}

}  // extern "C"
