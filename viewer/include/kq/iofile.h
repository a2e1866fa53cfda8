// File objects: the one way the viewer reaches bytes.
//
// An IOFILE points at a block that begins with twelve routine slots; the first seven are
// used (Close, Read, Write, Seek, Tell, GetInfo, Open) and the rest are null. Code that
// holds an IOFILE calls through the slots and never needs to know the kind behind it:
// a native file, the caller's own object, a byte range of another object, a sibling file
// in the same directory, or a storage or stream inside a compound document.
//
// Every result crosses as a signed word: 0 for success or an IOERR_* code. Close frees
// the object; objects opened inside another one are closed before it.
#pragma once

#include "kq/kqexport.h"
#include "win/types.h"

struct IOFILEHEADER;
using IOFILE = IOFILEHEADER*;
using IORESULT = SHORT;  // 0 or IOERR_*

extern "C" {
using IOCLOSEPROC = IORESULT (*)(IOFILE file);
using IOREADPROC = IORESULT (*)(IOFILE file, BYTE* buffer, DWORD count, DWORD* done);
using IOWRITEPROC = IORESULT (*)(IOFILE file, const BYTE* buffer, DWORD count, DWORD* done);
using IOSEEKPROC = IORESULT (*)(IOFILE file, WORD origin, LONG offset);
using IOTELLPROC = IORESULT (*)(IOFILE file, DWORD* position);
using IOGETINFOPROC = IORESULT (*)(IOFILE file, DWORD id, LPVOID out);
using IOOPENPROC = IORESULT (*)(IOFILE* out, DWORD specType, LPVOID spec, DWORD flags);
}

// The common head of every kind. A caller's own object (IOTYPE_REDIRECT) needs only the
// first six slots.
struct IOFILEHEADER {
    IOCLOSEPROC Close;
    IOREADPROC Read;
    IOWRITEPROC Write;
    IOSEEKPROC Seek;
    IOTELLPROC Tell;
    IOGETINFOPROC GetInfo;
    IOOPENPROC Open;  // always IOOPEN
    void* unused[5];
};

// ---- Result codes --------------------------------------------------------------------
constexpr IORESULT IOERR_OK = 0;
constexpr IORESULT IOERR_FAILED = -1;       // read, seek or tell failed; bad structure
constexpr IORESULT IOERR_BADSPEC = -2;      // spec type not usable, path too long
constexpr IORESULT IOERR_NOMEMORY = -3;
constexpr IORESULT IOERR_BADFLAGS = -4;     // neither IOF_READ nor IOF_WRITE
constexpr IORESULT IOERR_OPEN = -5;         // the system refused to open
constexpr IORESULT IOERR_CREATE = -6;       // the system refused to create
constexpr IORESULT IOERR_BADINFO = -7;      // information id unknown to the kind
constexpr IORESULT IOERR_RANGE = -8;        // range Seek outside the range
constexpr IORESULT IOERR_EOF = -9;          // stream Read at or past its end
constexpr IORESULT IOERR_UNSUPPORTED = -10; // not a compound document; not available

// ---- Spec types ----------------------------------------------------------------------
constexpr DWORD IOTYPE_OEMPATH = 1;      // NUL-terminated OEM path
constexpr DWORD IOTYPE_ANSIPATH = 2;     // NUL-terminated ANSI path
constexpr DWORD IOTYPE_COLONPATH = 3;    // ':'-separated path, not openable
constexpr DWORD IOTYPE_EMPTY = 4;        // no data, not openable
constexpr DWORD IOTYPE_NAMEDRECORD = 6;  // IONAMEDRECORD, not openable
constexpr DWORD IOTYPE_TEMPFILE = 7;     // IOTEMPSPEC, IOCREATE only
constexpr DWORD IOTYPE_RANGE = 8;        // IORANGESPEC
constexpr DWORD IOTYPE_SIBLING = 9;      // IOSUBSPEC: a file beside another object's file
constexpr DWORD IOTYPE_STREAM = 11;      // IOSUBSPEC: a stream of an open storage
constexpr DWORD IOTYPE_STORAGE = 12;     // IOSUBSPEC: a sub-storage of an open storage
constexpr DWORD IOTYPE_REDIRECT = 13;    // the caller's own object (IOFILE)
constexpr DWORD IOTYPE_HOSTPATH = 14;    // NUL-terminated path as the host names it, used byte
                                         // for byte (a name a Linux program was given)

constexpr size_t IOPATHMAX = 256;  // a path text must be shorter than this

struct IONAMEDRECORD {  // 262 bytes; the name text begins at byte 6
    BYTE bytes[262];
};
struct IOTEMPSPEC {  // prefix text of a temporary file name
    char prefix[4];
};
struct IORANGESPEC {
    IOFILE base;
    DWORD first;  // first offset of the range
    DWORD last;   // last offset, inclusive
};
struct IOSUBSPEC {  // sibling, stream and storage specs
    IOFILE other;   // the object the name is relative to
    char name[256];
};

// The IOSPEC block kept by an object: the type, then the file spec data as given.
struct IOSPEC {
    DWORD type;
    union {
        char path[IOPATHMAX];
        IONAMEDRECORD record;
        IOTEMPSPEC temp;
        IORANGESPEC range;
        IOSUBSPEC sub;
    } data;
};

// ---- Open flags ----------------------------------------------------------------------
constexpr DWORD IOF_READ = 1;
constexpr DWORD IOF_WRITE = 2;
constexpr DWORD IOF_DELETEONCLOSE = 4;  // honoured only for IOTYPE_TEMPFILE creations
constexpr DWORD IOF_NOSHARE = 8;        // a read-only probe: no share mode taken or checked
// A read-only probe reads this much of the file's head once, at open, and serves reads
// inside it from memory.
constexpr DWORD IOPROBEHEAD = 8192;

// ---- Information ids -----------------------------------------------------------------
constexpr DWORD IOINFO_DOSHANDLE = 1;      // WORD handle
constexpr DWORD IOINFO_SPEC = 2;           // HGLOBAL of the IOSPEC block
constexpr DWORD IOINFO_FILENAME = 3;       // name part of the path, into a 256-byte buffer
constexpr DWORD IOINFO_ISSTORAGE = 4;      // 0 for a root or sub-storage
constexpr DWORD IOINFO_CLASSID = 5;        // 16 bytes
constexpr DWORD IOINFO_PATH = 6;           // whole path, into a 256-byte buffer
constexpr DWORD IOINFO_ISROOTSTORAGE = 7;  // 0 only for a root storage
constexpr DWORD IOINFO_ISSUBSTORAGE = 8;   // 0 only for a sub-storage
constexpr DWORD IOINFO_ISSTREAM = 9;       // 0 only for a stream
constexpr DWORD IOINFO_PARENTFILE = 10;    // IOFILE below
constexpr DWORD IOINFO_SIZE = 11;          // DWORD
constexpr DWORD IOINFO_READONLY = 12;      // 0 when read-only, -10 otherwise
constexpr DWORD IOINFO_TIME = 13;          // DWORD seconds since 1970, local, no zone

extern "C" {

// ---- Open and create -----------------------------------------------------------------
KQ_EXPORT IORESULT IOOPEN(IOFILE* out, DWORD specType, LPVOID spec, DWORD flags);
KQ_EXPORT IORESULT IOCREATE(IOFILE* out, DWORD specType, LPVOID spec, DWORD flags);
// Removes a temporary file IOCREATE made in this process (IOTYPE_TEMPFILE, kept at close);
// any other path is refused with IOERR_BADSPEC and left alone.
KQ_EXPORT IORESULT IOREMOVETEMPFILE(LPCSTR path);
// Marks a temporary file viewer code made itself (ANSI path) as one IOREMOVETEMPFILE removes.
KQ_EXPORT IORESULT IOADOPTTEMPFILE(LPCSTR path);

// ---- Slot routines of each kind, exported so other libraries can be handed them -------
KQ_EXPORT IORESULT IOCLOSENP(IOFILE f);
KQ_EXPORT IORESULT IOREADNP(IOFILE f, BYTE* buf, DWORD count, DWORD* done);
KQ_EXPORT IORESULT IOWRITENP(IOFILE f, const BYTE* buf, DWORD count, DWORD* done);
KQ_EXPORT IORESULT IOSEEKNP(IOFILE f, WORD origin, LONG offset);
KQ_EXPORT IORESULT IOTELLNP(IOFILE f, DWORD* pos);
KQ_EXPORT IORESULT IOGETINFONP(IOFILE f, DWORD id, LPVOID out);

KQ_EXPORT IORESULT IOREDIRCLOSE(IOFILE f);
KQ_EXPORT IORESULT IOREDIRREAD(IOFILE f, BYTE* buf, DWORD count, DWORD* done);
KQ_EXPORT IORESULT IOREDIRWRITE(IOFILE f, const BYTE* buf, DWORD count, DWORD* done);
KQ_EXPORT IORESULT IOREDIRSEEK(IOFILE f, WORD origin, LONG offset);
KQ_EXPORT IORESULT IOREDIRTELL(IOFILE f, DWORD* pos);
KQ_EXPORT IORESULT IOREDIRGETINFO(IOFILE f, DWORD id, LPVOID out);

KQ_EXPORT IORESULT IORANGECLOSE(IOFILE f);
KQ_EXPORT IORESULT IORANGEREAD(IOFILE f, BYTE* buf, DWORD count, DWORD* done);
KQ_EXPORT IORESULT IORANGEWRITE(IOFILE f, const BYTE* buf, DWORD count, DWORD* done);
KQ_EXPORT IORESULT IORANGESEEK(IOFILE f, WORD origin, LONG offset);
KQ_EXPORT IORESULT IORANGETELL(IOFILE f, DWORD* pos);
KQ_EXPORT IORESULT IORANGEGETINFO(IOFILE f, DWORD id, LPVOID out);

// ---- Compound documents (read-only) --------------------------------------------------
KQ_EXPORT IORESULT IOROOTSTGCLOSE(IOFILE f);
KQ_EXPORT IORESULT IOROOTSTGREAD(IOFILE f, BYTE* buf, DWORD count, DWORD* done);
KQ_EXPORT IORESULT IOROOTSTGWRITE(IOFILE f, const BYTE* buf, DWORD count, DWORD* done);
KQ_EXPORT IORESULT IOROOTSTGSEEK(IOFILE f, WORD origin, LONG offset);
KQ_EXPORT IORESULT IOROOTSTGTELL(IOFILE f, DWORD* pos);
KQ_EXPORT IORESULT IOROOTSTGGETINFO(IOFILE f, DWORD id, LPVOID out);

KQ_EXPORT IORESULT IOSUBSTGCLOSE(IOFILE f);
KQ_EXPORT IORESULT IOSUBSTGREAD(IOFILE f, BYTE* buf, DWORD count, DWORD* done);
KQ_EXPORT IORESULT IOSUBSTGWRITE(IOFILE f, const BYTE* buf, DWORD count, DWORD* done);
KQ_EXPORT IORESULT IOSUBSTGSEEK(IOFILE f, WORD origin, LONG offset);
KQ_EXPORT IORESULT IOSUBSTGTELL(IOFILE f, DWORD* pos);
KQ_EXPORT IORESULT IOSUBSTGGETINFO(IOFILE f, DWORD id, LPVOID out);

KQ_EXPORT IORESULT IOSUBSTRCLOSE(IOFILE f);
KQ_EXPORT IORESULT IOSUBSTRREAD(IOFILE f, BYTE* buf, DWORD count, DWORD* done);
KQ_EXPORT IORESULT IOSUBSTRWRITE(IOFILE f, const BYTE* buf, DWORD count, DWORD* done);
KQ_EXPORT IORESULT IOSUBSTRSEEK(IOFILE f, WORD origin, LONG offset);
KQ_EXPORT IORESULT IOSUBSTRTELL(IOFILE f, DWORD* pos);
KQ_EXPORT IORESULT IOSUBSTRGETINFO(IOFILE f, DWORD id, LPVOID out);

// Sector services of an open root storage; each answers 0 or -1.
KQ_EXPORT IORESULT IOOLE2ROOTSTGREADSECTOR(IOFILE root, DWORD sector, BYTE* buf);
KQ_EXPORT IORESULT IOOLE2ROOTSTGREADCONSECUTIVESECTOR(IOFILE root, DWORD first, DWORD count, BYTE* buf);
KQ_EXPORT IORESULT IOOLE2ROOTSTGREADMINISECTOR(IOFILE root, DWORD mini, BYTE* buf);
KQ_EXPORT IORESULT IOOLE2ROOTSTGREADCONSECUTIVEMINISECTOR(IOFILE root, DWORD first, DWORD count, BYTE* buf);
KQ_EXPORT IORESULT IOOLE2ROOTSTGGETDIRENTRY(IOFILE root, DWORD entry, BYTE* out128);

}  // extern "C"

// DOS date and time words as seconds since 1 January 1970 00:00, taken as they stand
// (no time-zone conversion).
KQ_EXPORT DWORD IODosTimeToSeconds(WORD date, WORD time);
