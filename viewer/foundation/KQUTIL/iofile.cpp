// Opening and creating file objects; the native, redirected and byte-range kinds.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "objects.h"
#include "win/windows.h"

namespace kqutil {

// The slots are assigned from parameters in the order close, read, write, seek, tell, info. Open
// is not a parameter because every kind of file object shares IOOPEN.
void fillSlots(IOFILEHEADER& h, IOCLOSEPROC c, IOREADPROC r, IOWRITEPROC w, IOSEEKPROC s, IOTELLPROC t,
               IOGETINFOPROC g) {
    h.Close = c;
    h.Read = r;
    h.Write = w;
    h.Seek = s;
    h.Tell = t;
    h.GetInfo = g;
    h.Open = IOOPEN;
}

// Copies at most size - 1 characters and always ends the text, so with size 4 "ABCDE" becomes
// "ABC". `size` must be at least 1, since size - 1 is unsigned.
void copyText(char* out, const char* in, size_t size) {
    size_t n = strnlen(in, size - 1);
    std::memcpy(out, in, n);
    out[n] = 0;
}

// Returns a pointer into `path`, or null when nothing separates. For "C:\DOC\A.TXT" it is the
// backslash before "A.TXT"; with `colonOnly` it is the colon after the drive letter.
const char* lastSeparator(const char* path, bool colonOnly) {
    const char* sep = nullptr;
    for (const char* p = path; *p; ++p)
        if (*p == ':' || (!colonOnly && (*p == '\\' || *p == '/'))) sep = p;
    return sep;
}

// Checks the caller's spec and copies it into a fresh block, so the caller's memory need not
// outlive the call. On success the block belongs to the caller, who releases it with freeSpec or
// hands it to a file object; on failure `*out` stays null.
IORESULT buildSpec(DWORD type, const void* spec, IOSPEC** out) {
    *out = nullptr;
    // Redirections and ranges are refused because they never become an IOSPEC: IOOPEN passes their
    // arguments straight to openRedirect and openRange.
    if (type == 0 || type > IOTYPE_HOSTPATH || type == 5 || type == 10 || type == IOTYPE_REDIRECT ||
        type == IOTYPE_RANGE)
        return IOERR_BADSPEC;
    if (!spec && type != IOTYPE_EMPTY) return IOERR_BADSPEC;
    auto* s = static_cast<IOSPEC*>(host::alloc(sizeof(IOSPEC)));
    if (!s) return IOERR_NOMEMORY;
    s->type = type;
    switch (type) {
    case IOTYPE_OEMPATH:
    case IOTYPE_ANSIPATH:
    case IOTYPE_COLONPATH:
    case IOTYPE_HOSTPATH: {
        auto* text = static_cast<const char*>(spec);
        // The path must end within IOPATHMAX bytes, terminator included. This bound is what lets
        // nativePath and openSibling copy a stored path into buffers of that size without checking
        // again.
        if (strnlen(text, IOPATHMAX) >= IOPATHMAX) {
            host::release(s);
            return IOERR_BADSPEC;
        }
        std::strcpy(s->data.path, text);
        break;
    }
    case IOTYPE_EMPTY:
        break;
    case IOTYPE_NAMEDRECORD:
        std::memcpy(&s->data.record, spec, sizeof(IONAMEDRECORD));
        // The text of a record starts at byte 6 and is read as a C string later, so the last byte
        // is forced to zero whatever the caller supplied.
        s->data.record.bytes[sizeof(IONAMEDRECORD) - 1] = 0;
        break;
    case IOTYPE_TEMPFILE:
        std::memcpy(&s->data.temp, spec, sizeof(IOTEMPSPEC));
        // At most three characters of the prefix count.
        s->data.temp.prefix[3] = 0;
        break;
    default: {  // sibling, stream, storage
        auto* sub = static_cast<const IOSUBSPEC*>(spec);
        s->data.sub.other = sub->other;
        // A name that is too long is cut here, not refused, unlike the paths above.
        copyText(s->data.sub.name, sub->name, sizeof(s->data.sub.name));
        break;
    }
    }
    *out = s;
    return IOERR_OK;
}

void freeSpec(IOSPEC* spec) { host::release(spec); }

// Tests the first eight bytes of any kind of file object through its own slots. A failed seek, a
// failed read or a file shorter than eight bytes counts as no signature.
static bool hasCompoundSignature(IOFILE f) {
    static const BYTE kSig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    BYTE head[8];
    DWORD done = 0;
    if (f->Seek(f, 0, 0) != 0) return false;
    IORESULT r = f->Read(f, head, 8, &done);
    // Rewinds even after a failed read, so whoever uses the file next, plain or as a storage,
    // starts at offset 0.
    f->Seek(f, 0, 0);
    return r == 0 && done == 8 && std::memcmp(head, kSig, 8) == 0;
}

// Wraps `*out` in a root storage when it is a compound document; keeps it plain when the
// structure cannot be read.
static void compoundTest(IOFILE* out, IOSPEC* spec, DWORD flags) {
    if (!hasCompoundSignature(*out)) return;
    IOFILE root = nullptr;
    if (openRootStorage(*out, spec, flags, &root) == 0) *out = root;
}

// With neither flag set the answer is read; openNative and IOCREATE refuse that combination before
// they get here.
static host::Access accessOf(DWORD flags) {
    bool r = flags & IOF_READ, w = flags & IOF_WRITE;
    return r && w ? host::Access::readWrite : w ? host::Access::write : host::Access::read;
}

// Takes over `fd` in every case and closes it when memory runs out. `spec` passes to the new
// object only on success; after a failure the caller still has to free it.
static IORESULT makeNative(IOSPEC* spec, DWORD flags, int fd, bool deleteOnClose, IOFILE* out) {
    auto* n = static_cast<NativeFile*>(host::alloc(sizeof(NativeFile)));
    if (!n) {
        host::closeFile(fd);
        return IOERR_NOMEMORY;
    }
    // The block arrives zeroed, so `head` is null and `infoFlags` is 0 without being set: no probe
    // head and no cached file information yet.
    fillSlots(n->h, IOCLOSENP, IOREADNP, IOWRITENP, IOSEEKNP, IOTELLNP, IOGETINFONP);
    n->flags = flags;
    n->self = n;
    n->spec = spec;
    n->fd = fd;
    n->position = 0;
    n->deleteOnClose = deleteOnClose;
    *out = &n->h;
    return IOERR_OK;
}

static bool isPathType(DWORD type) {
    return type == IOTYPE_OEMPATH || type == IOTYPE_ANSIPATH || type == IOTYPE_HOSTPATH;
}

// The host path of a native spec; false for types without one. A host path is taken as
// it stands; OEM and ANSI paths are converted (empty when a character has no host form).
static bool nativePath(const IOSPEC* spec, std::string& out) {
    if (!isPathType(spec->type)) return false;
    if (spec->type == IOTYPE_HOSTPATH) {
        out = spec->data.path;
        return true;
    }
    // The conversion works in place, so it runs on a copy and the spec keeps the path as it was
    // given, which is what IOGETINFONP reports.
    char ansi[IOPATHMAX];
    std::strcpy(ansi, spec->data.path);
    if (spec->type == IOTYPE_OEMPATH) host::oemToAnsi(ansi);
    out = host::hostPath(ansi);
    return true;
}

// A read-only probe reads the file's head once: the compound test and the prober's own
// reads of the first bytes are then served from memory. A failed read keeps no head, so
// every read of the probe meets the failure itself.
static void readProbeHead(NativeFile* n, long long size) {
    // The head is optional: without memory for it the probe still works and reads from the file.
    // It comes from malloc, so IOCLOSENP frees it apart from the object's own block.
    auto* head = static_cast<BYTE*>(std::malloc(IOPROBEHEAD));
    if (!head) return;
    long got = host::readFileAt(n->fd, head, IOPROBEHEAD, 0);
    if (got < 0) {
        std::free(head);
        return;
    }
    n->head = head;
    n->headLength = static_cast<DWORD>(got);
    n->probeSize = size;
}

// Opens a spec that has a path; colon paths, named records and empty specs end in IOERR_BADSPEC at
// the first check. On success the object owns `spec`, on failure it stays with the caller.
// `documentName` marks a name taken from a document, for which a symbolic link as the last
// component is refused.
IORESULT openNative(IOSPEC* spec, DWORD flags, bool documentName, IOFILE* out) {
    std::string path;
    if (!nativePath(spec, path)) return IOERR_BADSPEC;
    if (!(flags & (IOF_READ | IOF_WRITE))) return IOERR_BADFLAGS;
    bool r = flags & IOF_READ, w = flags & IOF_WRITE;
    // IOF_NOSHARE has an effect only without IOF_WRITE. Such a probe takes no share mode and gets
    // a head in memory, which could go stale if the same object were able to write.
    bool probe = !w && (flags & IOF_NOSHARE);
    long long size = 0;
    int fd = host::openFile(path, accessOf(flags), r && !w, documentName, !probe, &size);
    if (fd < 0) return IOERR_OPEN;
    IORESULT result = makeNative(spec, flags, fd, false, out);
    if (result == 0 && probe) readProbeHead(reinterpret_cast<NativeFile*>(*out), size);
    return result;
}

// A sibling's name must name a file of the same directory, nothing else.
static bool plainName(const char* name) {
    if (!*name || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
    return !std::strpbrk(name, "\\/:");
}

// Opens a file in the same directory as an already open one, by swapping the last component of
// that file's path. It frees `first` on every path, so IOOPEN must not free it again.
static IORESULT openSibling(IOSPEC* first, DWORD flags, IOFILE* out) {
    IOFILE other = first->data.sub.other;
    const char* name = first->data.sub.name;
    HGLOBAL otherSpec = nullptr;
    IORESULT result = IOERR_OPEN;
    IOSPEC* spec = nullptr;
    // The other file has to describe itself by a spec; until it does, the result stays IOERR_OPEN.
    if (!other || other->GetInfo(other, IOINFO_SPEC, &otherSpec) != 0 || !otherSpec) goto done;
    result = IOERR_BADSPEC;
    if (!plainName(name)) goto done;
    {
        auto* os = static_cast<const IOSPEC*>(GlobalLock(otherSpec));
        if (!os) goto done;
        spec = static_cast<IOSPEC*>(host::alloc(sizeof(IOSPEC)));
        if (!spec) {
            GlobalUnlock(otherSpec);
            result = IOERR_NOMEMORY;
            goto done;
        }
        // The handle refers to the other file's own spec. Working on a copy lets the lock be
        // dropped at once, so the later exits need no unlock.
        IOSPEC copy = *os;
        GlobalUnlock(otherSpec);
        os = &copy;
        spec->type = os->type;
        if (os->type == IOTYPE_OEMPATH || os->type == IOTYPE_ANSIPATH || os->type == IOTYPE_COLONPATH ||
            os->type == IOTYPE_HOSTPATH) {
            bool hostName = os->type == IOTYPE_HOSTPATH;
            const char* sep = hostName ? std::strrchr(os->data.path, '/')
                                       : lastSeparator(os->data.path, os->type == IOTYPE_COLONPATH);
            // Keeps the directory with its separator: for "C:\DOC\A.TXT" keep is 7, and the name
            // "B.BMP" gives "C:\DOC\B.BMP". Without a separator keep is 0 and the bare name is
            // used.
            size_t keep = sep ? static_cast<size_t>(sep - os->data.path) + 1 : 0;
            // the name a document gives is ANSI text, whatever the document's own path is
            std::string added = hostName ? host::hostPath(name) : std::string(name);
            // An empty name means the text has no host form. Using >= leaves room for the
            // terminator.
            if (added.empty() || keep + added.size() >= IOPATHMAX) goto done;
            std::memcpy(spec->data.path, os->data.path, keep);
            std::strcpy(spec->data.path + keep, added.c_str());
        } else if (os->type == IOTYPE_NAMEDRECORD) {
            spec->data.record = os->data.record;
            copyText(reinterpret_cast<char*>(spec->data.record.bytes + 6), name, sizeof(IONAMEDRECORD) - 6);
        } else {
            goto done;
        }
        result = openNative(spec, flags, true, out);
        if (result == 0) spec = nullptr;  // the object owns it now
    }
done:
    // `spec` is null here when it was never built or when the new file owns it, so only an unused
    // spec is really released.
    freeSpec(spec);
    freeSpec(first);
    return result;
}

// The range borrows its base: it moves the base's position but never closes it, so the base must
// stay open for as long as the range is used.
static IORESULT openRange(const IORANGESPEC* rs, IOFILE* out) {
    if (!rs || !rs->base) return IOERR_BADSPEC;
    auto* r = static_cast<RangeFile*>(host::alloc(sizeof(RangeFile)));
    if (!r) return IOERR_NOMEMORY;
    fillSlots(r->h, IORANGECLOSE, IORANGEREAD, IORANGEWRITE, IORANGESEEK, IORANGETELL, IORANGEGETINFO);
    r->base = rs->base;
    r->self = r;
    r->first = rs->first;
    r->last = rs->last;
    // Remembers where the base stood so that IORANGECLOSE can put it back, then moves to the first
    // byte of the range.
    r->base->Tell(r->base, &r->savedPosition);
    r->base->Seek(r->base, 0, static_cast<LONG>(rs->first));
    *out = &r->h;
    return IOERR_OK;
}

// The redirection takes over the caller's file object on success, and IOREDIRCLOSE closes it. On
// failure it is left untouched.
static IORESULT openRedirect(IOFILE caller, IOFILE* out) {
    if (!caller) return IOERR_BADSPEC;
    auto* r = static_cast<RedirectFile*>(host::alloc(sizeof(RedirectFile)));
    if (!r) return IOERR_NOMEMORY;
    fillSlots(r->h, IOREDIRCLOSE, IOREDIRREAD, IOREDIRWRITE, IOREDIRSEEK, IOREDIRTELL, IOREDIRGETINFO);
    r->caller = caller;
    r->self = r;
    *out = &r->h;
    return IOERR_OK;
}

// Reads in pieces that end on 32 KB boundaries of the buffer; a short piece ends the call.
template <typename ReadPiece>
static IORESULT readPieces(BYTE* buf, DWORD count, DWORD* done, ReadPiece piece) {
    *done = 0;
    while (count) {
        // The first piece only reaches the next boundary: a buffer address ending in 0x7F00 leaves
        // room for 0x100 bytes, and later pieces are up to 0x8000.
        DWORD room = 0x8000 - static_cast<DWORD>(reinterpret_cast<uintptr_t>(buf) & 0x7FFF);
        DWORD want = count < room ? count : room;
        DWORD got = 0;
        // `*done` keeps the bytes of the pieces before the failed one. A piece must not report
        // more than it was asked for, or `count` would wrap below zero.
        if (!piece(buf, want, &got)) return IOERR_FAILED;
        *done += got;
        if (got < want) break;
        buf += got;
        count -= got;
    }
    return IOERR_OK;
}

// Writes in pieces of at most 0x4000 bytes, so 0xA000 bytes go out as 0x4000, 0x4000 and 0x2000. A
// short piece ends the call with success, so callers have to compare `*done` with `count`.
template <typename WritePiece>
static IORESULT writePieces(const BYTE* buf, DWORD count, DWORD* done, WritePiece piece) {
    *done = 0;
    while (count) {
        DWORD want = count < 0x4000 ? count : 0x4000;
        DWORD put = 0;
        if (!piece(buf, want, &put)) return IOERR_FAILED;
        *done += put;
        if (put < want) break;
        buf += put;
        count -= put;
    }
    return IOERR_OK;
}

}  // namespace kqutil

using namespace kqutil;

// Turns DOS date and time words into seconds since 1970 with no time zone applied. The date word
// 0x0021 is 1980-01-01: day 3652, which at midnight gives 315532800.
DWORD IODosTimeToSeconds(WORD date, WORD time) {
    int year = 1980 + (date >> 9);
    unsigned month = (date >> 5) & 0x0F, day = date & 0x1F;
    // A zero date word has month 0; clamping keeps the month arithmetic below in range.
    if (month < 1) month = 1;
    if (month > 12) month = 12;
    // Days from the civil date (proleptic Gregorian), 1970-01-01 being day 0.
    int y = year - (month <= 2);
    // Years are counted from March, so January and February belong to the year before and the leap
    // day falls at the end. For 1980-01-01, y is 1979, era 4, yoe 379 and doy 306.
    int era = y / 400;
    unsigned yoe = static_cast<unsigned>(y - era * 400);
    unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    long days = era * 146097L + static_cast<long>(doe) - 719468L;
    long secs = days * 86400L + (time >> 11) * 3600L + ((time >> 5) & 0x3F) * 60L + (time & 0x1F) * 2L;
    return static_cast<DWORD>(secs);
}

extern "C" {

// Opens an object of any supported kind and leaves `*out` null on failure. Path files and
// redirections are also tested for a compound document and may come back as a root storage;
// siblings and ranges are returned as they are.
IORESULT IOOPEN(IOFILE* out, DWORD specType, LPVOID spec, DWORD flags) {
    if (!out) return IOERR_BADSPEC;
    *out = nullptr;
    if (specType >> 16) return IOERR_BADSPEC;
    // Deleting on close is kept for the temporary files made by IOCREATE.
    flags &= ~IOF_DELETEONCLOSE;
    switch (specType) {
    case IOTYPE_OEMPATH:
    case IOTYPE_ANSIPATH:
    case IOTYPE_HOSTPATH:
    case IOTYPE_COLONPATH:
    case IOTYPE_EMPTY:
    case IOTYPE_NAMEDRECORD: {
        IOSPEC* s = nullptr;
        IORESULT r = buildSpec(specType, spec, &s);
        if (r) return r;
        r = openNative(s, flags, false, out);
        if (r) {
            freeSpec(s);
            return r;
        }
        // The file already owns `s` here, so it must not be freed on this path.
        compoundTest(out, s, flags);
        return IOERR_OK;
    }
    case IOTYPE_RANGE:
        return openRange(static_cast<const IORANGESPEC*>(spec), out);
    case IOTYPE_SIBLING: {
        IOSPEC* s = nullptr;
        IORESULT r = buildSpec(specType, spec, &s);
        if (r) return r;
        return openSibling(s, flags, out);
    }
    case IOTYPE_STREAM:
    case IOTYPE_STORAGE: {
        IOSPEC* s = nullptr;
        IORESULT r = buildSpec(specType, spec, &s);
        if (r) return r;
        r = openSubObject(s, flags, out);
        // openSubObject keeps the spec only when it succeeds.
        if (r) freeSpec(s);
        return r;
    }
    case IOTYPE_REDIRECT: {
        IORESULT r = openRedirect(static_cast<IOFILE>(spec), out);
        if (r) return r;
        // There is no spec to pass on, because a redirection has none of its own.
        compoundTest(out, nullptr, flags);
        return IOERR_OK;
    }
    default:
        return IOERR_BADSPEC;
    }
}

// Temporary files this process made and has not removed: the only files IOREMOVETEMPFILE
// removes, whatever a record asks.
struct MadeTemp {
    MadeTemp* next;
    char path[IOPATHMAX];
};
static MadeTemp* g_madeTemps = nullptr;

// Adds the name at the front of the list. It does not look for the file or for an equal name, so a
// name added twice has to be forgotten twice.
static bool rememberTemp(const char* path) {
    if (!path || !*path || std::strlen(path) >= IOPATHMAX) return false;
    auto* t = static_cast<MadeTemp*>(host::alloc(sizeof(MadeTemp)));
    if (!t) return false;
    std::strcpy(t->path, path);
    t->next = g_madeTemps;
    g_madeTemps = t;
    return true;
}

// Walks the links rather than the nodes, so the first entry is unlinked the same way as the
// others. The comparison is exact: the same file under another spelling is not found.
static bool forgetTemp(const char* path) {
    for (MadeTemp** at = &g_madeTemps; *at; at = &(*at)->next) {
        if (std::strcmp((*at)->path, path) != 0) continue;
        MadeTemp* t = *at;
        *at = t->next;
        host::release(t);
        return true;
    }
    return false;
}

// Puts a name on the list without touching the file, so that IOREMOVETEMPFILE will accept it. Lack
// of memory is reported as IOERR_BADSPEC too.
IORESULT IOADOPTTEMPFILE(LPCSTR path) { return rememberTemp(path) ? IOERR_OK : IOERR_BADSPEC; }

IORESULT IOREMOVETEMPFILE(LPCSTR path) {
    // The name leaves the list before the file is removed, so after a failed removal a second call
    // returns IOERR_BADSPEC.
    if (!path || !forgetTemp(path)) return IOERR_BADSPEC;
    IOSPEC spec{};
    spec.type = IOTYPE_ANSIPATH;
    copyText(spec.data.path, path, IOPATHMAX);
    std::string native;
    return nativePath(&spec, native) && host::removeFile(native) ? IOERR_OK : IOERR_FAILED;
}

// Creates a file from a path or under a fresh temporary name. Unlike IOOPEN it never tests for a
// compound document.
IORESULT IOCREATE(IOFILE* out, DWORD specType, LPVOID spec, DWORD flags) {
    if (!out) return IOERR_BADSPEC;
    *out = nullptr;
    if (specType >> 16) return IOERR_BADSPEC;
    if (!isPathType(specType) && specType != IOTYPE_TEMPFILE) return IOERR_BADSPEC;
    IOSPEC* s = nullptr;
    IORESULT r = buildSpec(specType, spec, &s);
    if (r) return r;
    if (!(flags & (IOF_READ | IOF_WRITE))) {
        freeSpec(s);
        return IOERR_BADFLAGS;
    }
    int fd;
    bool deleteOnClose = false;
    if (specType == IOTYPE_TEMPFILE) {
        char name[IOPATHMAX];
        fd = host::createTempFile(s->data.temp.prefix, name);
        if (fd < 0) {
            freeSpec(s);
            return IOERR_CREATE;
        }
        // From here on the spec describes the file really made, so deletion on close and
        // IOGETINFONP see its name and not the prefix.
        s->type = IOTYPE_ANSIPATH;
        std::strcpy(s->data.path, name);
        deleteOnClose = flags & IOF_DELETEONCLOSE;
        // A file that outlives its object goes on the list, which is what later allows
        // IOREMOVETEMPFILE to remove it.
        if (!deleteOnClose) rememberTemp(name);
    } else {
        std::string path;
        nativePath(s, path);
        fd = host::createFile(path, accessOf(flags));
        if (fd < 0) {
            freeSpec(s);
            return IOERR_CREATE;
        }
    }
    // Only temporary files may keep the flag; for a named file it is dropped.
    if (!deleteOnClose) flags &= ~IOF_DELETEONCLOSE;
    r = makeNative(s, flags, fd, deleteOnClose, out);
    if (r) freeSpec(s);
    return r;
}

// ---- Native files --------------------------------------------------------------------

IORESULT IOCLOSENP(IOFILE f) {
    auto* n = reinterpret_cast<NativeFile*>(f);
    host::closeFile(n->fd);
    std::free(n->head);
    // The deletion comes after the descriptor is closed and before the spec is freed, since the
    // spec holds the path.
    if (n->deleteOnClose) {
        std::string path;
        if (nativePath(n->spec, path)) host::removeFile(path);
    }
    freeSpec(n->spec);
    host::release(n);
    return IOERR_OK;
}

// Reads from the object's own position, first from the probe head if there is one, then from the
// file. One piece may take its start from the head and its rest from the file.
IORESULT IOREADNP(IOFILE f, BYTE* buf, DWORD count, DWORD* done) {
    auto* n = reinterpret_cast<NativeFile*>(f);
    DWORD dummy;
    if (!done) done = &dummy;
    return readPieces(buf, count, done, [n](BYTE* p, DWORD want, DWORD* got) {
        *got = 0;
        if (n->head && n->position < n->headLength) {
            DWORD k = static_cast<DWORD>(n->headLength - n->position);
            if (k > want) k = want;
            std::memcpy(p, n->head + n->position, k);
            n->position += k;
            *got = k;
            // a short head was the whole file
            if (k == want || n->headLength < IOPROBEHEAD) return true;
            p += k;
            want -= k;
        }
        long r = host::readFileAt(n->fd, p, want, n->position);
        if (r < 0) return false;
        *got += static_cast<DWORD>(r);
        n->position += r;
        return true;
    });
}

// Writes at the object's own position, not the descriptor's, and advances it by what was really
// written.
IORESULT IOWRITENP(IOFILE f, const BYTE* buf, DWORD count, DWORD* done) {
    auto* n = reinterpret_cast<NativeFile*>(f);
    DWORD dummy;
    if (!done) done = &dummy;
    return writePieces(buf, count, done, [n](const BYTE* p, DWORD want, DWORD* put) {
        long r = host::writeFileAt(n->fd, p, want, n->position);
        if (r < 0) return false;
        *put = static_cast<DWORD>(r);
        n->position += r;
        return true;
    });
}

// Only the stored position changes; reads and writes pass it along explicitly. A position beyond
// the end of the file is accepted.
IORESULT IOSEEKNP(IOFILE f, WORD origin, LONG offset) {
    auto* n = reinterpret_cast<NativeFile*>(f);
    long long r;
    if (origin == 0) r = offset;
    else if (origin == 1) r = n->position + offset;
    else if (origin == 2 && n->head) r = n->probeSize + offset;  // the end as the probe found it
    else if (origin == 2) r = host::seekFile(n->fd, offset, 2);  // the end as the file has it now
    else return IOERR_FAILED;
    // IOTELLNP reports the position as a DWORD, so anything that would not fit, or lies before the
    // start, is refused and the old position stays.
    if (r < 0 || r > 0xFFFFFFFFLL) return IOERR_FAILED;
    n->position = r;
    return IOERR_OK;
}

IORESULT IOTELLNP(IOFILE f, DWORD* pos) {
    *pos = static_cast<DWORD>(reinterpret_cast<NativeFile*>(f)->position);
    return IOERR_OK;
}

// Paths are answered from the spec as given, not from the host name. Size, time and the read-only
// attribute come from the file system.
IORESULT IOGETINFONP(IOFILE f, DWORD id, LPVOID out) {
    auto* n = reinterpret_cast<NativeFile*>(f);
    const IOSPEC* s = n->spec;
    switch (id) {
    case IOINFO_DOSHANDLE:
        *static_cast<WORD*>(out) = static_cast<WORD>(n->fd);
        return IOERR_OK;
    case IOINFO_SPEC:
        *static_cast<HGLOBAL*>(out) = GlobalHandle(s);
        return IOERR_OK;
    case IOINFO_FILENAME:
    case IOINFO_PATH: {
        auto* text = static_cast<char*>(out);
        const char* whole = s->type == IOTYPE_NAMEDRECORD ? reinterpret_cast<const char*>(s->data.record.bytes + 6)
                                                          : s->data.path;
        if (id == IOINFO_FILENAME && s->type != IOTYPE_NAMEDRECORD) {
            const char* sep = s->type == IOTYPE_HOSTPATH ? std::strrchr(whole, '/')
                                                         : lastSeparator(whole, s->type == IOTYPE_COLONPATH);
            if (sep) whole = sep + 1;
        }
        copyText(text, whole, IOPATHMAX);
        return IOERR_OK;
    }
    case IOINFO_ISSTORAGE:
        return IOERR_UNSUPPORTED;
    case IOINFO_SIZE:
    case IOINFO_READONLY:
    case IOINFO_TIME: {
        // Bit 0 of infoFlags says the values are cached and bit 1 that the file is read-only. The
        // first question fetches all three, and later answers repeat them as they were then.
        if (!(n->infoFlags & 1)) {
            std::string path;
            DWORD size;
            bool ro;
            WORD date, time;
            if (!nativePath(s, path) || !host::statFile(path, &size, &ro, &date, &time)) return IOERR_FAILED;
            n->size = size;
            n->time = IODosTimeToSeconds(date, time);
            n->infoFlags = static_cast<BYTE>(1 | (ro ? 2 : 0));
        }
        if (id == IOINFO_SIZE) *static_cast<DWORD*>(out) = n->size;
        if (id == IOINFO_TIME) *static_cast<DWORD*>(out) = n->time;
        // The answer is the result code itself: IOERR_OK means read-only, and `out` is not
        // written.
        if (id == IOINFO_READONLY) return (n->infoFlags & 2) ? IOERR_OK : IOERR_UNSUPPORTED;
        return IOERR_OK;
    }
    default:
        return IOERR_BADINFO;
    }
}

// ---- Redirected files ----------------------------------------------------------------

IORESULT IOREDIRCLOSE(IOFILE f) {
    auto* r = reinterpret_cast<RedirectFile*>(f);
    r->caller->Close(r->caller);
    host::release(r);
    return IOERR_OK;
}

IORESULT IOREDIRREAD(IOFILE f, BYTE* buf, DWORD count, DWORD* done) {
    IOFILE c = reinterpret_cast<RedirectFile*>(f)->caller;
    DWORD dummy;
    if (!done) done = &dummy;
    return readPieces(buf, count, done, [c](BYTE* p, DWORD want, DWORD* got) {
        *got = 0;
        if (c->Read(c, p, want, got) != 0) return false;
        // The count comes from the redirected object, and readPieces relies on it being no more
        // than `want`, so a larger one is cut.
        if (*got > want) *got = want;
        return true;
    });
}

IORESULT IOREDIRWRITE(IOFILE f, const BYTE* buf, DWORD count, DWORD* done) {
    IOFILE c = reinterpret_cast<RedirectFile*>(f)->caller;
    DWORD dummy;
    if (!done) done = &dummy;
    return writePieces(buf, count, done, [c](const BYTE* p, DWORD want, DWORD* put) {
        *put = 0;
        if (c->Write(c, p, want, put) != 0) return false;
        if (*put > want) *put = want;
        return true;
    });
}

IORESULT IOREDIRSEEK(IOFILE f, WORD origin, LONG offset) {
    IOFILE c = reinterpret_cast<RedirectFile*>(f)->caller;
    // Position, range checks and meaning of `origin` are all the caller object's; the redirection
    // keeps no position of its own.
    return c->Seek(c, origin, offset);
}

IORESULT IOREDIRTELL(IOFILE f, DWORD* pos) {
    IOFILE c = reinterpret_cast<RedirectFile*>(f)->caller;
    return c->Tell(c, pos);
}

IORESULT IOREDIRGETINFO(IOFILE f, DWORD id, LPVOID out) {
    IOFILE c = reinterpret_cast<RedirectFile*>(f)->caller;
    return c->GetInfo(c, id, out);
}

// ---- Byte ranges ---------------------------------------------------------------------

IORESULT IORANGECLOSE(IOFILE f) {
    auto* r = reinterpret_cast<RangeFile*>(f);
    // Gives the base back at the position it had before the range was opened. The base stays open.
    r->base->Seek(r->base, 0, static_cast<LONG>(r->savedPosition));
    host::release(r);
    return IOERR_OK;
}

// The range has no position of its own and reads wherever the base stands, so moving the base
// directly moves the range too.
IORESULT IORANGEREAD(IOFILE f, BYTE* buf, DWORD count, DWORD* done) {
    auto* r = reinterpret_cast<RangeFile*>(f);
    DWORD pos = 0;
    if (r->base->Tell(r->base, &pos) != 0) return IOERR_FAILED;
    // Computed in 64 bits, because a last byte of 0xFFFFFFFF plus one would wrap to 0 in a DWORD.
    uint64_t end = uint64_t(r->last) + 1;
    // `last` is inclusive. For bytes 100 to 199 with the base at 190, a request for 20 is cut to
    // 10; at 200 it becomes 0.
    if (pos >= r->first && pos <= end && pos + uint64_t(count) > end) count = static_cast<DWORD>(end - pos);
    return r->base->Read(r->base, buf, count, done);
}

IORESULT IORANGEWRITE(IOFILE, const BYTE*, DWORD, DWORD* done) {
    // A range is a read-only view: refusing the write keeps callers from believing it.
    if (done) *done = 0;
    return IOERR_FAILED;
}

// Turns a position within the range into one of the base. For bytes 100 to 199, offset 10 from the
// start is base position 110.
IORESULT IORANGESEEK(IOFILE f, WORD origin, LONG offset) {
    auto* r = reinterpret_cast<RangeFile*>(f);
    int64_t pos;
    uint64_t end = uint64_t(r->last) + 1;
    if (origin == 0) {
        pos = int64_t(r->first) + offset;
    } else if (origin == 1) {
        DWORD cur = 0;
        if (r->base->Tell(r->base, &cur) != 0) return IOERR_FAILED;
        pos = int64_t(cur) + offset;
    } else if (origin == 2) {
        // From the end, a positive offset counts backwards: with end 200, offset 10 gives 190.
        // IOSEEKNP adds the offset instead.
        pos = int64_t(end) - offset;
    } else {
        return IOERR_FAILED;
    }
    // The position just past the last byte is allowed, as the end of the range. The upper limit
    // exists because the base is given a signed 32-bit offset.
    if (pos < int64_t(r->first) || pos > int64_t(end) || pos > 0x7FFFFFFF) return IOERR_RANGE;
    return r->base->Seek(r->base, 0, static_cast<LONG>(pos));
}

IORESULT IORANGETELL(IOFILE f, DWORD* pos) {
    auto* r = reinterpret_cast<RangeFile*>(f);
    DWORD cur = 0;
    if (r->base->Tell(r->base, &cur) != 0) return IOERR_FAILED;
    *pos = cur - r->first;
    return IOERR_OK;
}

// Answers describe the base as a whole: the size is that of the base, not of the range.
IORESULT IORANGEGETINFO(IOFILE f, DWORD id, LPVOID out) {
    auto* r = reinterpret_cast<RangeFile*>(f);
    return r->base->GetInfo(r->base, id, out);
}

}  // extern "C"
