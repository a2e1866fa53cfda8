// OLE2.DLL: storages in memory and over lock bytes, the OLE 1 stream conversion, and objects
// loaded from a storage that draw the presentation stored with them.
#include "ole/ole2.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kq/iofile.h"
#include "ole/ole1stream.h"
#include "ole/ole2script.h"
#include "ole/presentation.h"

namespace {

// The hex escape ends at the O, which is no hex digit. A first letter from A to F would be
// swallowed into the escape and change the name.
constexpr char kNativeStream[] = "\x01Ole10Native";
constexpr DWORD kMaxStream = 64u << 20;      // bytes of one stream read from a file at most
constexpr DWORD kMaxEntries = 65536;         // directory entries one walk visits at most
// STGM_READ is zero and has no bit to test, so a mode counts as writable when it shares a bit with
// this mask. Plain STGM_READWRITE (2) gives 2 & 3 = 2, and STGM_READ gives 0.
constexpr DWORD kWriteModes = STGM_WRITE | STGM_READWRITE;
constexpr HRESULT CO_E_APPNOTFOUND = static_cast<HRESULT>(0x800401F5);
constexpr HRESULT DV_E_DVASPECT = static_cast<HRESULT>(0x8004006B);

struct Object;
struct Storage;

// Everything the functions here share across calls: the script, the call log and the registers of
// what is still alive. Storages and objects enter their register when created and leave it in
// their last release, which is how Ole2Count can show a leaked reference.
struct State {
    int initialized = 0;
    Ole2Script script;
    std::vector<std::string> log;
    std::set<Storage*> storages;
    std::vector<Object*> objects;
    int readers = 0;
};
State& state() {
    static State s;
    return s;
}
// The log grows until Ole2Reset. Many entry points log before they check their other arguments, so
// refused calls can appear in it too.
void note(const std::string& call) { state().log.push_back(call); }
// The call with its number argument.
std::string with(const char* call, long n) {
    // The longest name passed here, OleSetContainedObject, takes 21 characters. With a space, a
    // 64-bit number and the terminator it stays well under 64, and snprintf would cut a longer
    // text instead of overrunning.
    char text[64];
    std::snprintf(text, sizeof text, "%s %ld", call, n);
    return text;
}

// ---- Storages -----------------------------------------------------------------------------------

// A storage kept in memory.
struct Node {
    std::map<std::string, std::shared_ptr<Node>> storages;
    std::map<std::string, std::vector<uint8_t>> streams;
    // Set by SetClass and reported by Stat.
    CLSID clsid = CLSID_NULL;
};

// A compound document read through a caller's lock bytes: the adapter the reader reads, the
// reader's root, and the lock bytes held until the last storage of it is released.
struct LockBytesFile {
    // Must stay the first member: the adapter functions get a pointer to this header and cast it
    // back to the whole struct.
    IOFILEHEADER h;
    ILockBytes* bytes;
    DWORD position;
    DWORD size;
};
// Shared by the root storage and each substorage opened from it, so the file stays readable after
// the root handle is released while a substorage is still held.
struct Reader {
    LockBytesFile file{};
    IOFILE root = nullptr;
    ILockBytes* bytes = nullptr;
    // Closes the root before releasing the lock bytes, because the root reads through them. Both
    // tests matter when opening fails halfway: neither field is set yet, so only the count is
    // taken back.
    ~Reader() {
        if (root) root->Close(root);
        if (bytes) bytes->lpVtbl->Release(bytes);
        --state().readers;
    }
};

// The part of a Storage that callers hold as an IStorage. The table pointer must come first, since
// callers read it through the interface pointer, and the owner behind it leads back to the
// Storage.
struct StorageFace {
    const IStorageVtbl* lpVtbl;
    Storage* owner;
};
// Exactly one of `node` and `reader` is set once a storage has been handed out, and the methods
// choose their path by testing `node`. `mode` is the mode this handle was opened with, so two
// handles on one node can differ in what they may write.
struct Storage {
    StorageFace face;
    ULONG refs = 1;
    DWORD mode = 0;
    std::shared_ptr<Node> node;      // in memory
    std::shared_ptr<Reader> reader;  // over lock bytes: `object` is the reader's storage
    IOFILE object = nullptr;
    DWORD entry = 0;                 // its directory entry
};

// Declared ahead because storageOf compares against the table's address, while the table itself
// needs the methods that call storageOf.
extern const IStorageVtbl kStorageTable;

// Recognises storages made here by the address of their method table. Null and another
// implementation's IStorage both give null, which the callers turn into an error code.
Storage* storageOf(IStorage* s) {
    if (!s || s->lpVtbl != &kStorageTable) return nullptr;
    return reinterpret_cast<StorageFace*>(s)->owner;
}
IStorage* faceOf(Storage* s) { return reinterpret_cast<IStorage*>(&s->face); }

// Starts with one reference, which belongs to the caller. The caller must then set either `node`,
// or `reader` with `object` and `entry`, before the storage is used.
Storage* newStorage(DWORD mode) {
    auto* s = new Storage;
    s->face = {&kStorageTable, s};
    s->mode = mode;
    state().storages.insert(s);
    return s;
}

// ---- The adapter: a file object reading lock bytes.
IORESULT lbClose(IOFILE) { return 0; }  // the reader owns it
// Reads at the adapter's own position, since ReadAt keeps none. A short read moves the position by
// what arrived and reports the end: at position 900 of 1000 bytes, a request for 512 gives 100
// bytes, position 1000 and IOERR_EOF. A failed read leaves the position where it was.
IORESULT lbRead(IOFILE f, BYTE* buf, DWORD count, DWORD* done) {
    auto* l = reinterpret_cast<LockBytesFile*>(f);
    ULONG got = 0;
    HRESULT r = l->bytes->lpVtbl->ReadAt(l->bytes, ULARGE_INTEGER{l->position}, buf, count, &got);
    if (FAILED(r)) got = 0;
    // Keeps a caller's ReadAt that reports more than was asked from moving the position past the
    // bytes requested.
    got = std::min<ULONG>(got, count);
    l->position += got;
    if (done) *done = got;
    if (FAILED(r)) return IOERR_FAILED;
    return got == count ? 0 : IOERR_EOF;
}
IORESULT lbWrite(IOFILE, const BYTE*, DWORD, DWORD* done) {
    if (done) *done = 0;
    return IOERR_FAILED;
}
IORESULT lbSeek(IOFILE f, WORD origin, LONG offset) {
    auto* l = reinterpret_cast<LockBytesFile*>(f);
    // The sum is made in 64 bits so it cannot wrap before the range check. With size 1000, origin
    // 2 and offset -128 the result is 872. A position past the end is accepted, and a later read
    // there reports what ReadAt gives.
    int64_t at = origin == 0 ? offset : origin == 1 ? int64_t(l->position) + offset : int64_t(l->size) + offset;
    if (origin > 2 || at < 0 || at > 0x7FFFFFFF) return IOERR_FAILED;
    l->position = static_cast<DWORD>(at);
    return 0;
}
IORESULT lbTell(IOFILE f, DWORD* at) {
    *at = reinterpret_cast<LockBytesFile*>(f)->position;
    return 0;
}
IORESULT lbInfo(IOFILE, DWORD, LPVOID) { return IOERR_BADINFO; }

// A call that succeeds but delivers no byte counts as past the end, so sizeOf can probe lock bytes
// that report the end either way.
bool readsByte(ILockBytes* b, uint64_t at) {
    BYTE one;
    ULONG got = 0;
    return SUCCEEDED(b->lpVtbl->ReadAt(b, ULARGE_INTEGER{at}, &one, 1, &got)) && got == 1;
}

// The size of what the lock bytes hold: their Stat, or where reading ends.
DWORD sizeOf(ILockBytes* b) {
    STATSTG st{};
    // A size of zero is not taken at its word. It falls through to probing, as a failed Stat does.
    if (SUCCEEDED(b->lpVtbl->Stat(b, &st, STATFLAG_NONAME)) && st.cbSize.QuadPart)
        return static_cast<DWORD>(std::min<uint64_t>(st.cbSize.QuadPart, 0x7FFFFFFF));
    if (!readsByte(b, 0)) return 0;
    // Doubles until a probe fails, then halves the gap. For 5 bytes, low and high go 1,2 then 2,4
    // then 4,8, where byte 7 fails. The middle 6 fails and the middle 5 reads, which leaves low at
    // 5.
    uint64_t low = 1, high = 2;  // the byte before `low` reads; `high` is past the end or the cap
    while (high <= 0x7FFFFFFF && readsByte(b, high - 1)) low = high, high *= 2;
    // The cap is one past the largest size returned, so the halving can reach 0x7FFFFFFF and no
    // further. That is also the highest position lbSeek accepts.
    high = std::min<uint64_t>(high, 0x80000000);
    while (high - low > 1) {
        uint64_t mid = low + (high - low) / 2;
        (readsByte(b, mid - 1) ? low : high) = mid;
    }
    return static_cast<DWORD>(low);
}

DWORD le32(const BYTE* p) { return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24; }

struct Child {
    std::string name;
    BYTE type;
    DWORD entry;
};

// The children of directory entry `parent`, in the tree's order. False for a damaged tree (an
// entry met twice, an entry that cannot be read).
bool children(Reader& r, DWORD parent, std::vector<Child>* out, std::set<DWORD>* seen) {
    // One buffer holds whichever entry was read last. Offset 76 gives the first child's tree, 68
    // the left sibling and 72 the right one, with 0xFFFFFFFF for none.
    BYTE e[128];
    if (IOOLE2ROOTSTGGETDIRENTRY(r.root, parent, e) != 0) return false;
    std::vector<DWORD> stack;
    DWORD n = le32(e + 76);
    // An in-order walk with its own stack, so a long chain of siblings cannot exhaust the call
    // stack. If entry 5 has left 3 and right 8, then 5 and 3 are pushed, 3 is taken, then 5, then
    // 8 is pushed and taken.
    while (n != 0xFFFFFFFF || !stack.empty()) {
        while (n != 0xFFFFFFFF) {
            // An entry is recorded before it is read, so a sibling loop ends here. The caller owns
            // the set, and passing one set through several calls makes the limit and the loop
            // check span all of them.
            if (seen->size() >= kMaxEntries || !seen->insert(n).second) return false;
            stack.push_back(n);
            if (IOOLE2ROOTSTGGETDIRENTRY(r.root, n, e) != 0) return false;
            n = le32(e + 68);
        }
        DWORD at = stack.back();
        stack.pop_back();
        // The way down to the left has overwritten the buffer, so the entry is read again before
        // its name, type and right sibling are used.
        if (IOOLE2ROOTSTGGETDIRENTRY(r.root, at, e) != 0) return false;
        Child c;
        // The stored length is in bytes and the name field has 64, so a larger value is cut to
        // stay out of the fields behind it.
        DWORD bytes = std::min<DWORD>(e[64] | e[65] << 8, 64);
        for (DWORD i = 0; i + 1 < bytes; i += 2) {
            if (!e[i] && !e[i + 1]) break;
            // Names are kept as one byte per character. The pair 41 00 becomes A, while a pair
            // with a nonzero high byte becomes a question mark.
            c.name.push_back(e[i + 1] ? '?' : static_cast<char>(e[i]));
        }
        c.type = e[66];
        c.entry = at;
        // Entries of other types are left out of the list, but their right siblings are still
        // followed.
        if (c.type == STGTY_STORAGE || c.type == STGTY_STREAM) out->push_back(c);
        n = le32(e + 72);
    }
    return true;
}

IOFILE openIn(IOFILE parent, DWORD type, const std::string& name) {
    IOSUBSPEC spec{};
    // The length must be strictly below the field size, so that at least one zero of the cleared
    // struct stays behind the copied name as its terminator.
    if (name.empty() || name.size() >= sizeof spec.name) return nullptr;
    spec.other = parent;
    std::memcpy(spec.name, name.data(), name.size());
    IOFILE f = nullptr;
    return IOOPEN(&f, type, &spec, IOF_READ) == 0 ? f : nullptr;
}

// Reads in blocks of 32768 and trims the buffer to what arrived. A 40000-byte stream takes one
// full block and then 7232 bytes, and that short block ends it whether the result is success or
// IOERR_EOF. On false, `out` may hold a part of the stream.
bool readAll(IOFILE f, std::vector<uint8_t>* out) {
    out->clear();
    for (;;) {
        size_t at = out->size();
        if (at >= kMaxStream) return false;
        out->resize(at + 32768);
        DWORD got = 0;
        IORESULT r = f->Read(f, out->data() + at, 32768, &got);
        out->resize(at + std::min<DWORD>(got, 32768));
        if (r == IOERR_EOF || (r == 0 && got < 32768)) return true;
        if (r != 0) return false;
    }
}

// A stream of a storage of either kind.
bool streamOf(Storage* s, const std::string& name, std::vector<uint8_t>* out) {
    if (s->node) {
        auto it = s->node->streams.find(name);
        if (it == s->node->streams.end()) return false;
        *out = it->second;
        return true;
    }
    IOFILE f = openIn(s->object, IOTYPE_STREAM, name);
    if (!f) return false;
    bool ok = readAll(f, out);
    f->Close(f);
    return ok;
}

// Copies the reader's storage `object` (entry `entry`) into `to`.
bool copyFromReader(Reader& r, IOFILE object, DWORD entry, Node& to, std::set<DWORD>& seen) {
    std::vector<Child> list;
    if (!children(r, entry, &list, &seen)) return false;
    for (const Child& c : list) {
        IOFILE f = openIn(object, c.type == STGTY_STREAM ? IOTYPE_STREAM : IOTYPE_STORAGE, c.name);
        if (!f) return false;
        bool ok;
        if (c.type == STGTY_STREAM) {
            ok = readAll(f, &to.streams[c.name]);
        } else {
            auto sub = std::make_shared<Node>();
            ok = copyFromReader(r, f, c.entry, *sub, seen);
            to.storages[c.name] = sub;
        }
        // Closed before `ok` is tested, so a failure deep in the tree leaves no handle open on the
        // way out.
        f->Close(f);
        if (!ok) return false;
    }
    return true;
}

// Gives the copy nodes of its own all the way down. Sharing the substorages instead would let a
// write through one tree show up in the other.
std::shared_ptr<Node> deepCopy(const Node& n) {
    auto c = std::make_shared<Node>();
    c->streams = n.streams;
    c->clsid = n.clsid;
    for (const auto& [name, sub] : n.storages) c->storages[name] = deepCopy(*sub);
    return c;
}

HRESULT stQueryInterface(IStorage* self, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!storageOf(self)) return E_INVALIDARG;
    if (!IsEqualGUID(iid, IID_IUnknown) && !IsEqualGUID(iid, IID_IStorage)) return E_NOINTERFACE;
    self->lpVtbl->AddRef(self);
    *out = self;
    return S_OK;
}
ULONG stAddRef(IStorage* self) {
    Storage* s = storageOf(self);
    return s ? ++s->refs : 0;
}
ULONG stRelease(IStorage* self) {
    Storage* s = storageOf(self);
    if (!s) return 0;
    if (--s->refs) return s->refs;
    // The root's handle belongs to the Reader and is closed by its destructor. A substorage's own
    // handle must be closed before the delete, which may drop the last hold on the Reader and with
    // it the root.
    if (s->object && s->object != s->reader->root) s->object->Close(s->object);
    state().storages.erase(s);
    delete s;
    return 0;
}
// Streams are not made or opened through the interface. They get into a memory storage by the OLE
// 1 conversion or by CopyTo, and are read through streamOf.
HRESULT stCreateStream(IStorage*, const char*, DWORD, DWORD, DWORD, IStream** out) {
    if (out) *out = nullptr;
    return STG_E_INVALIDFUNCTION;
}
HRESULT stOpenStream(IStorage*, const char*, void*, DWORD, DWORD, IStream** out) {
    if (out) *out = nullptr;
    return STG_E_INVALIDFUNCTION;
}
HRESULT stCreateStorage(IStorage* self, const char* name, DWORD mode, DWORD, DWORD, IStorage** out) {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    Storage* s = storageOf(self);
    if (!s || !name || !*name) return STG_E_INVALIDPOINTER;
    note(std::string("CreateStorage ") + name);
    // What counts is the write mode of this parent handle; `mode` only becomes the mode of the new
    // child.
    if (!s->node || !(s->mode & kWriteModes)) return STG_E_ACCESSDENIED;
    auto& slot = s->node->storages[name];
    if (slot && !(mode & STGM_CREATE)) return STG_E_FILEALREADYEXISTS;
    // With STGM_CREATE an existing storage is replaced by an empty one. Handles already open on
    // the old node keep it and its contents, but it is no longer reachable from the parent.
    slot = std::make_shared<Node>();
    Storage* c = newStorage(mode);
    c->node = slot;
    *out = faceOf(c);
    return S_OK;
}
HRESULT stOpenStorage(IStorage* self, const char* name, IStorage* priority, DWORD mode, SNB exclude, DWORD,
                      IStorage** out) {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    Storage* s = storageOf(self);
    if (!s || !name || !*name) return STG_E_INVALIDPOINTER;
    note(std::string("OpenStorage ") + name);
    if (priority || exclude) return STG_E_INVALIDFUNCTION;
    if (s->node) {
        auto it = s->node->storages.find(name);
        if (it == s->node->storages.end()) return STG_E_FILENOTFOUND;
        Storage* c = newStorage(mode);
        // Shares the stored node instead of copying it, so what is written through this handle is
        // kept by the parent after the handle is released.
        c->node = it->second;
        *out = faceOf(c);
        return S_OK;
    }
    if (mode & kWriteModes) return STG_E_ACCESSDENIED;
    std::vector<Child> list;
    std::set<DWORD> seen;
    // The walk is needed besides opening by name: it yields the directory entry number, without
    // which the new storage could not list its own children. It also tells a missing name from a
    // damaged tree.
    if (!children(*s->reader, s->entry, &list, &seen)) return STG_E_READFAULT;
    auto it = std::find_if(list.begin(), list.end(), [&](const Child& c) { return c.name == name && c.type == STGTY_STORAGE; });
    if (it == list.end()) return STG_E_FILENOTFOUND;
    IOFILE f = openIn(s->object, IOTYPE_STORAGE, name);
    if (!f) return STG_E_READFAULT;
    Storage* c = newStorage(mode);
    // This share keeps the root open and the lock bytes referenced for as long as the substorage
    // lives.
    c->reader = s->reader;
    c->object = f;
    c->entry = it->entry;
    *out = faceOf(c);
    return S_OK;
}
HRESULT stCopyTo(IStorage* self, DWORD excludeCount, const IID*, SNB excludeNames, IStorage* dest) {
    Storage* s = storageOf(self);
    Storage* d = storageOf(dest);
    note("CopyTo");
    if (!s || !d) return STG_E_INVALIDPOINTER;
    if (excludeCount || excludeNames) return STG_E_INVALIDFUNCTION;
    if (!d->node || !(d->mode & kWriteModes)) return STG_E_ACCESSDENIED;
    // Into a copy first, so a damaged source leaves the destination as it was.
    std::shared_ptr<Node> copy;
    if (s->node) {
        // A full snapshot also lets a storage be copied into one of its own substorages, since the
        // tree being read is not the one being changed.
        copy = deepCopy(*s->node);
    } else {
        copy = std::make_shared<Node>();
        std::set<DWORD> seen;
        if (!copyFromReader(*s->reader, s->object, s->entry, *copy, seen)) return STG_E_READFAULT;
    }
    // Elements of the destination that the source does not name stay as they are.
    for (auto& [name, bytes] : copy->streams) d->node->streams[name] = std::move(bytes);
    for (auto& [name, sub] : copy->storages) d->node->storages[name] = sub;
    return S_OK;
}
HRESULT stMoveElementTo(IStorage*, const char*, IStorage*, const char*, DWORD) { return STG_E_INVALIDFUNCTION; }
HRESULT stCommit(IStorage* self, DWORD flags) {
    if (!storageOf(self)) return STG_E_INVALIDPOINTER;
    note(with("Commit", static_cast<long>(flags)));
    return S_OK;  // changes are kept as they are made
}
HRESULT stRevert(IStorage* self) { return storageOf(self) ? S_OK : STG_E_INVALIDPOINTER; }
HRESULT stEnumElements(IStorage*, DWORD, void*, DWORD, IEnumSTATSTG** out) {
    if (out) *out = nullptr;
    return STG_E_INVALIDFUNCTION;
}
HRESULT stDestroyElement(IStorage*, const char*) { return STG_E_INVALIDFUNCTION; }
HRESULT stRenameElement(IStorage*, const char*, const char*) { return STG_E_INVALIDFUNCTION; }
HRESULT stSetElementTimes(IStorage*, const char*, const FILETIME*, const FILETIME*, const FILETIME*) {
    return STG_E_INVALIDFUNCTION;
}
HRESULT stSetClass(IStorage* self, REFCLSID clsid) {
    Storage* s = storageOf(self);
    if (!s) return STG_E_INVALIDPOINTER;
    // A storage read through lock bytes has no node to keep a class in, so the call is refused
    // whatever its mode.
    if (!s->node) return STG_E_ACCESSDENIED;
    s->node->clsid = clsid;
    return S_OK;
}
HRESULT stSetStateBits(IStorage*, DWORD, DWORD) { return STG_E_INVALIDFUNCTION; }
HRESULT stStat(IStorage* self, STATSTG* out, DWORD) {
    Storage* s = storageOf(self);
    if (!s || !out) return STG_E_INVALIDPOINTER;
    *out = STATSTG{};
    out->type = STGTY_STORAGE;
    out->grfMode = s->mode;
    if (s->node) out->clsid = s->node->clsid;
    return S_OK;
}

// Filled by position, so the order must match the members of IStorageVtbl.
const IStorageVtbl kStorageTable = {
    stQueryInterface, stAddRef,       stRelease,   stCreateStream,   stOpenStream,      stCreateStorage,
    stOpenStorage,    stCopyTo,       stMoveElementTo, stCommit,     stRevert,          stEnumElements,
    stDestroyElement, stRenameElement, stSetElementTimes, stSetClass, stSetStateBits,   stStat,
};

// ---- Objects ------------------------------------------------------------------------------------

struct UnknownFace {
    const IUnknownVtbl* lpVtbl;
    Object* owner;
};
struct ViewFace {
    const IViewObjectVtbl* lpVtbl;
    Object* owner;
};
struct OleFace {
    const IOleObjectVtbl* lpVtbl;
    Object* owner;
};
// A loaded object with three interfaces, each a face inside this struct with its own table and a
// pointer back to the owner. The faces share one reference count, so a reference taken through one
// may be released through another. The object owns a reference to its storage, site, view sink and
// each advise sink.
struct Object {
    UnknownFace unknown;
    ViewFace view;
    OleFace ole;
    ULONG refs = 0;
    IStorage* storage = nullptr;
    IOleClientSite* site = nullptr;
    IAdviseSink* viewSink = nullptr;
    std::vector<std::pair<DWORD, IAdviseSink*>> sinks;
    // Counts up and does not reuse numbers after Unadvise, so a stale connection does not hit a
    // newer sink. The first connection is 1.
    DWORD nextConnection = 1;
    ole1::Presentation presentation;
    // `running` is set by a successful DoVerb and cleared when the server closes. It decides
    // whether a close is announced to the sinks.
    bool running = false, contained = false;
};

extern const IUnknownVtbl kUnknownTable;
extern const IViewObjectVtbl kViewTable;
extern const IOleObjectVtbl kOleTable;

bool live(Object* o) {
    auto& all = state().objects;
    return o && std::find(all.begin(), all.end(), o) != all.end();
}
// Callers may pass any of the object's interfaces as an IUnknown, so all three tables are tried.
// Each face begins with its table pointer, which is what makes the comparison possible before the
// type is known.
Object* fromUnknown(IUnknown* u) {
    if (!u) return nullptr;
    Object* o = nullptr;
    if (u->lpVtbl == &kUnknownTable) o = reinterpret_cast<UnknownFace*>(u)->owner;
    else if (reinterpret_cast<IViewObject*>(u)->lpVtbl == &kViewTable) o = reinterpret_cast<ViewFace*>(u)->owner;
    else if (reinterpret_cast<IOleObject*>(u)->lpVtbl == &kOleTable) o = reinterpret_cast<OleFace*>(u)->owner;
    return live(o) ? o : nullptr;
}
Object* fromView(IViewObject* v) { return v && v->lpVtbl == &kViewTable ? reinterpret_cast<ViewFace*>(v)->owner : nullptr; }
Object* fromOle(IOleObject* v) { return v && v->lpVtbl == &kOleTable ? reinterpret_cast<OleFace*>(v)->owner : nullptr; }

HRESULT query(Object* o, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!o) return E_INVALIDARG;
    // IUnknown always answers with the same face, whichever interface was asked, because COM
    // clients compare that pointer to tell whether two interfaces belong to one object.
    if (IsEqualGUID(iid, IID_IUnknown)) *out = &o->unknown;
    else if (IsEqualGUID(iid, IID_IViewObject)) *out = &o->view;
    else if (IsEqualGUID(iid, IID_IOleObject)) *out = &o->ole;
    else return E_NOINTERFACE;
    ++o->refs;
    return S_OK;
}
ULONG addRef(Object* o) { return o ? ++o->refs : 0; }
ULONG release(Object* o) {
    if (!o) return 0;
    if (--o->refs) return o->refs;
    auto& all = state().objects;
    // Taken off the list before the sinks, site and storage are released, since those calls run
    // the callers' code. The object must be on the list by then, because the search result is
    // erased unchecked.
    all.erase(std::find(all.begin(), all.end(), o));
    for (auto& [connection, sink] : o->sinks) sink->lpVtbl->Release(sink);
    if (o->viewSink) o->viewSink->lpVtbl->Release(o->viewSink);
    if (o->site) o->site->lpVtbl->Release(o->site);
    if (o->storage) o->storage->lpVtbl->Release(o->storage);
    delete o;
    return 0;
}

// The server closed the object: it stops running and tells its sinks.
void closed(Object* o) {
    // Cleared before the sinks are told, so a sink that calls Close from its OnClose does not
    // start a second round.
    o->running = false;
    ++o->refs;  // a sink may release the last other reference
    // Works on a copy, because a sink may call Unadvise from OnClose and change the object's list
    // during the loop. The extra reference on each sink keeps it valid until all have been told.
    std::vector<IAdviseSink*> sinks;
    for (auto& [connection, sink] : o->sinks) sinks.push_back(sink);
    for (IAdviseSink* s : sinks) s->lpVtbl->AddRef(s);
    for (IAdviseSink* s : sinks) s->lpVtbl->OnClose(s);
    for (IAdviseSink* s : sinks) s->lpVtbl->Release(s);
    release(o);
}

HRESULT unkQuery(IUnknown* self, REFIID iid, void** out) { return query(fromUnknown(self), iid, out); }
ULONG unkAddRef(IUnknown* self) { return addRef(fromUnknown(self)); }
ULONG unkRelease(IUnknown* self) { return release(fromUnknown(self)); }
const IUnknownVtbl kUnknownTable = {unkQuery, unkAddRef, unkRelease};

HRESULT voQuery(IViewObject* self, REFIID iid, void** out) { return query(fromView(self), iid, out); }
ULONG voAddRef(IViewObject* self) { return addRef(fromView(self)); }
ULONG voRelease(IViewObject* self) { return release(fromView(self)); }
HRESULT voDraw(IViewObject* self, DWORD aspect, LONG, void*, DVTARGETDEVICE*, HDC, HDC dc, const RECTL* bounds,
               const RECTL*, CONTINUEPROC, DWORD) {
    Object* o = fromView(self);
    note(with("Draw", static_cast<long>(aspect)));
    if (!o || !dc || !bounds) return E_INVALIDARG;
    // The stored presentation serves the content aspect alone, so icon, thumbnail and print views
    // are refused here and in GetExtent.
    if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    RECT r{bounds->left, bounds->top, bounds->right, bounds->bottom};
    return olepres::Draw(dc, o->presentation, r) ? S_OK : E_FAIL;
}
HRESULT voGetColorSet(IViewObject*, DWORD, LONG, void*, DVTARGETDEVICE*, HDC, LOGPALETTE** out) {
    if (out) *out = nullptr;
    return S_FALSE;
}
HRESULT voFreeze(IViewObject*, DWORD, LONG, void*, DWORD* freeze) {
    if (freeze) *freeze = 0;
    return E_NOTIMPL;
}
HRESULT voUnfreeze(IViewObject*, DWORD) { return E_NOTIMPL; }
HRESULT voSetAdvise(IViewObject* self, DWORD aspects, DWORD, IAdviseSink* sink) {
    Object* o = fromView(self);
    note(with("SetAdvise", static_cast<long>(aspects)));
    if (!o) return E_INVALIDARG;
    // The new sink gets its reference before the old one loses its own. If both are the same sink
    // holding its last reference, the other order would destroy it. A null sink just ends the
    // connection.
    if (sink) sink->lpVtbl->AddRef(sink);
    if (o->viewSink) o->viewSink->lpVtbl->Release(o->viewSink);
    o->viewSink = sink;
    return S_OK;
}
HRESULT voGetAdvise(IViewObject* self, DWORD* aspects, DWORD* flags, IAdviseSink** sink) {
    Object* o = fromView(self);
    if (!o) return E_INVALIDARG;
    if (aspects) *aspects = DVASPECT_CONTENT;
    if (flags) *flags = 0;
    if (sink) {
        *sink = o->viewSink;
        if (o->viewSink) o->viewSink->lpVtbl->AddRef(o->viewSink);
    }
    return S_OK;
}
const IViewObjectVtbl kViewTable = {voQuery, voAddRef, voRelease, voDraw, voGetColorSet,
                                    voFreeze, voUnfreeze, voSetAdvise, voGetAdvise};

HRESULT ooQuery(IOleObject* self, REFIID iid, void** out) { return query(fromOle(self), iid, out); }
ULONG ooAddRef(IOleObject* self) { return addRef(fromOle(self)); }
ULONG ooRelease(IOleObject* self) { return release(fromOle(self)); }
HRESULT ooSetClientSite(IOleObject* self, IOleClientSite* site) {
    Object* o = fromOle(self);
    if (!o) return E_INVALIDARG;
    // Same order as in SetAdvise, for setting the same site again. OleLoad also calls this, and
    // there a null site is allowed.
    if (site) site->lpVtbl->AddRef(site);
    if (o->site) o->site->lpVtbl->Release(o->site);
    o->site = site;
    return S_OK;
}
HRESULT ooGetClientSite(IOleObject* self, IOleClientSite** out) {
    Object* o = fromOle(self);
    if (!o || !out) return E_INVALIDARG;
    *out = o->site;
    if (o->site) o->site->lpVtbl->AddRef(o->site);
    return S_OK;
}
HRESULT ooSetHostNames(IOleObject* self, const char*, const char*) { return fromOle(self) ? S_OK : E_INVALIDARG; }
HRESULT ooClose(IOleObject* self, DWORD option) {
    Object* o = fromOle(self);
    note(with("Close", static_cast<long>(option)));
    if (!o) return E_INVALIDARG;
    // An object that is not running succeeds without telling its sinks, so a second Close
    // announces nothing. The option is only logged.
    if (o->running) closed(o);
    return S_OK;
}
HRESULT ooSetMoniker(IOleObject*, DWORD, IMoniker*) { return E_NOTIMPL; }
HRESULT ooGetMoniker(IOleObject*, DWORD, DWORD, IMoniker** out) {
    if (out) *out = nullptr;
    return E_NOTIMPL;
}
HRESULT ooInitFromData(IOleObject*, IDataObject*, BOOL, DWORD) { return E_NOTIMPL; }
HRESULT ooGetClipboardData(IOleObject*, DWORD, IDataObject** out) {
    if (out) *out = nullptr;
    return E_NOTIMPL;
}
HRESULT ooDoVerb(IOleObject* self, LONG verb, MSG*, IOleClientSite* activeSite, LONG, HWND, const RECT*) {
    Object* o = fromOle(self);
    note(with("DoVerb", static_cast<long>(verb)));
    if (!o) return E_INVALIDARG;
    // The script plays the server. Without a handler the verb fails as if no server application
    // were installed, and the object does not start running.
    if (!state().script.doVerb) return CO_E_APPNOTFOUND;
    // The handler runs the caller's code and may release the last outside reference. This one
    // keeps the object valid for the write to `running`, and the release afterwards may delete it,
    // so the result is held in a local.
    ++o->refs;
    HRESULT r = state().script.doVerb(verb, activeSite);
    if (SUCCEEDED(r)) o->running = true;
    release(o);
    return r;
}
HRESULT ooEnumVerbs(IOleObject*, IEnumOLEVERB** out) {
    if (out) *out = nullptr;
    return E_NOTIMPL;
}
HRESULT ooUpdate(IOleObject* self) { return fromOle(self) ? S_OK : E_INVALIDARG; }
HRESULT ooIsUpToDate(IOleObject* self) { return fromOle(self) ? S_OK : E_INVALIDARG; }
HRESULT ooGetUserClassID(IOleObject* self, CLSID* out) {
    Object* o = fromOle(self);
    if (!o || !out) return E_INVALIDARG;
    *out = CLSID_NULL;
    return S_OK;
}
HRESULT ooGetUserType(IOleObject*, DWORD, char** out) {
    if (out) *out = nullptr;
    return E_NOTIMPL;
}
HRESULT ooSetExtent(IOleObject*, DWORD, SIZEL*) { return E_NOTIMPL; }
HRESULT ooGetExtent(IOleObject* self, DWORD aspect, SIZEL* size) {
    Object* o = fromOle(self);
    if (!o || !size) return E_INVALIDARG;
    if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    *size = SIZEL{o->presentation.width, o->presentation.height};
    return S_OK;
}
HRESULT ooAdvise(IOleObject* self, IAdviseSink* sink, DWORD* connection) {
    Object* o = fromOle(self);
    note("Advise");
    if (!o || !sink || !connection) return E_INVALIDARG;
    sink->lpVtbl->AddRef(sink);
    *connection = o->nextConnection++;
    o->sinks.push_back({*connection, sink});
    return S_OK;
}
HRESULT ooUnadvise(IOleObject* self, DWORD connection) {
    Object* o = fromOle(self);
    if (!o) return E_INVALIDARG;
    for (auto it = o->sinks.begin(); it != o->sinks.end(); ++it)
        if (it->first == connection) {
            IAdviseSink* s = it->second;
            // Erased before the release, so the list no longer holds the sink if its release calls
            // back. The loop returns at once because erasing invalidates the iterator.
            o->sinks.erase(it);
            s->lpVtbl->Release(s);
            return S_OK;
        }
    return E_INVALIDARG;
}
HRESULT ooEnumAdvise(IOleObject*, IEnumSTATDATA** out) {
    if (out) *out = nullptr;
    return E_NOTIMPL;
}
HRESULT ooGetMiscStatus(IOleObject*, DWORD, DWORD* status) {
    if (status) *status = 0;
    return S_OK;
}
HRESULT ooSetColorScheme(IOleObject*, LOGPALETTE*) { return E_NOTIMPL; }
const IOleObjectVtbl kOleTable = {
    ooQuery,          ooAddRef,       ooRelease,      ooSetClientSite, ooGetClientSite,    ooSetHostNames,
    ooClose,          ooSetMoniker,   ooGetMoniker,   ooInitFromData,  ooGetClipboardData, ooDoVerb,
    ooEnumVerbs,      ooUpdate,       ooIsUpToDate,   ooGetUserClassID, ooGetUserType,     ooSetExtent,
    ooGetExtent,      ooAdvise,       ooUnadvise,     ooEnumAdvise,    ooGetMiscStatus,    ooSetColorScheme,
};

// Low byte first whatever the host's byte order: 0x12345678 is written as 78 56 34 12.
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The presentation stream of a stored picture: no target device, content aspect, index -1.
bool presentationStream(const ole1::Presentation& p, std::vector<uint8_t>* out) {
    uint32_t format;
    const uint8_t* data = p.data.data();
    size_t size = p.data.size();
    if (p.kind == "METAFILEPICT") {
        // Checked before the subtraction, which would otherwise wrap to a huge size.
        if (size < 8) return false;
        format = CF_METAFILEPICT, data += 8, size -= 8;  // the stream holds the bits alone
    } else if (p.kind == "DIB") {
        format = CF_DIB;
    } else if (p.kind == "BITMAP") {
        format = CF_BITMAP;
    } else {
        return false;
    }
    out->clear();
    // The header is ten 32-bit values, 40 bytes, followed by the picture data. A METAFILEPICT of
    // 108 bytes therefore has 100 left after its first 8 are dropped and gives a stream of 140
    // bytes.
    put32(*out, 0xFFFFFFFF), put32(*out, format), put32(*out, 4);
    put32(*out, DVASPECT_CONTENT), put32(*out, 0xFFFFFFFF), put32(*out, 0), put32(*out, 0);
    put32(*out, static_cast<uint32_t>(p.width)), put32(*out, static_cast<uint32_t>(p.height));
    put32(*out, static_cast<uint32_t>(size));
    out->insert(out->end(), data, data + size);
    return true;
}

}  // namespace

// ---- Libraries ----------------------------------------------------------------------------------

HRESULT OleInitialize(void* allocator) {
    note("OleInitialize");
    if (allocator) return E_INVALIDARG;
    // A scripted failure returns before the count changes, so the caller owes no OleUninitialize
    // for it.
    if (FAILED(state().script.initialize)) return state().script.initialize;
    // The first call gives S_OK and later ones S_FALSE. Both raise the count and so both need an
    // OleUninitialize.
    return state().initialized++ ? S_FALSE : S_OK;
}

void OleUninitialize() {
    note("OleUninitialize");
    // Stops at zero, so a surplus call cannot cancel a later OleInitialize.
    if (state().initialized > 0) --state().initialized;
}

// Comparing raw bytes is enough because a GUID's members (4, 2, 2 and 8 bytes) leave no padding
// between them.
BOOL IsEqualGUID(REFIID a, REFIID b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

// ---- Storage ------------------------------------------------------------------------------------

HRESULT StgCreateDocfile(const char* name, DWORD mode, DWORD, IStorage** out) {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    note("StgCreateDocfile");
    if (name) return STG_E_INVALIDFUNCTION;  // only temporary roots
    // Both conditions are needed: the contents exist only in memory and go with their last handle,
    // and a new storage that could not be written would stay empty.
    if (!(mode & STGM_DELETEONRELEASE) || !(mode & kWriteModes)) return STG_E_INVALIDFLAG;
    Storage* s = newStorage(mode);
    s->node = std::make_shared<Node>();
    *out = faceOf(s);
    return S_OK;
}

HRESULT StgOpenStorageOnILockBytes(ILockBytes* bytes, IStorage* priority, DWORD mode, SNB exclude, DWORD,
                                   IStorage** out) {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    note("StgOpenStorageOnILockBytes");
    if (!bytes) return STG_E_INVALIDPOINTER;
    if (priority || exclude) return STG_E_INVALIDFUNCTION;
    if (mode & kWriteModes) return STG_E_ACCESSDENIED;
    // Runs before the size is measured and before anything is read, so the script sees the lock
    // bytes untouched by this call.
    if (state().script.onLockBytes) state().script.onLockBytes(bytes);
    auto reader = std::make_shared<Reader>();
    // Raised by hand to pair with the destructor, which lowers it on the failing returns below as
    // well.
    ++state().readers;
    // The reader is handed the address of this header and keeps using it, so the struct lives
    // inside the shared Reader and must not move or be copied while the root is open.
    LockBytesFile& f = reader->file;
    f.h.Close = lbClose, f.h.Read = lbRead, f.h.Write = lbWrite, f.h.Seek = lbSeek, f.h.Tell = lbTell,
    f.h.GetInfo = lbInfo;
    f.bytes = bytes;
    f.size = sizeOf(bytes);
    IOFILE root = nullptr;
    if (IOOPEN(&root, IOTYPE_REDIRECT, &f.h, IOF_READ) != 0) return STG_E_READFAULT;
    if (root->GetInfo(root, IOINFO_ISROOTSTORAGE, nullptr) != 0) {
        // Closed here because `reader->root` is not set yet, so the destructor would not do it.
        root->Close(root);
        return STG_E_INVALIDHEADER;
    }
    reader->root = root;
    // The reference is taken only once opening has succeeded, and storing the pointer right after
    // it hands the matching release to the Reader's destructor.
    bytes->lpVtbl->AddRef(bytes);
    reader->bytes = bytes;
    Storage* s = newStorage(mode);
    s->reader = reader;
    s->object = root;
    // The root storage is directory entry 0 of a compound file, and listing its children starts
    // there.
    s->entry = 0;
    *out = faceOf(s);
    return S_OK;
}

// ---- Objects ------------------------------------------------------------------------------------

HRESULT OleConvertOLESTREAMToIStorage(LPOLESTREAM stream, IStorage* storage, const DVTARGETDEVICE*) {
    note("OleConvertOLESTREAMToIStorage");
    Storage* s = storageOf(storage);
    if (!stream || !stream->lpstbl || !stream->lpstbl->Get || !s) return E_INVALIDARG;
    if (!s->node || !(s->mode & kWriteModes)) return STG_E_ACCESSDENIED;
    ole1::GetBytes get = [stream](void* buffer, size_t count) {
        // Get takes a 32-bit count, so a larger request is refused instead of being cut. Fewer
        // bytes than asked count as failure, which ends in CONVERT10_E_OLESTREAM_GET.
        return count <= 0xFFFFFFFF && stream->lpstbl->Get(stream, buffer, static_cast<DWORD>(count)) == count;
    };
    ole1::ObjectForm form;
    ole1::FormStatus status = ole1::ReadObject(get, &form);
    if (status == ole1::FormStatus::Short) return CONVERT10_E_OLESTREAM_GET;
    if (status != ole1::FormStatus::Ok) return CONVERT10_E_OLESTREAM_FMT;
    std::vector<uint8_t> pres;
    // A picture of a kind that presentationStream cannot express is left out and the conversion
    // still succeeds. OleLoad finds no new presentation in that case.
    if (form.presentation.Present() && presentationStream(form.presentation, &pres))
        s->node->streams[olepres::kPresentationStream] = std::move(pres);
    if (form.type == ole1::kTypeEmbedded) {
        std::vector<uint8_t> native;
        // The native data follows its own length: 10 bytes give a stream of 14 that begins 0A 00
        // 00 00.
        put32(native, static_cast<uint32_t>(form.native.size()));
        native.insert(native.end(), form.native.begin(), form.native.end());
        s->node->streams[kNativeStream] = std::move(native);
    }
    return S_OK;
}

HRESULT OleLoad(IStorage* storage, REFIID iid, IOleClientSite* site, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    note("OleLoad");
    if (!state().initialized) return CO_E_NOTINITIALIZED;
    Storage* s = storageOf(storage);
    if (!s) return E_INVALIDARG;
    std::vector<uint8_t> bytes;
    ole1::Presentation p;
    // Checked before the object is created, so a storage without a readable presentation needs no
    // clean-up.
    if (!streamOf(s, olepres::kPresentationStream, &bytes) || !olepres::ReadStream(bytes.data(), bytes.size(), &p))
        return OLE_E_BLANK;
    auto* o = new Object;
    o->unknown = {&kUnknownTable, o};
    o->view = {&kViewTable, o};
    o->ole = {&kOleTable, o};
    o->presentation = std::move(p);
    // A reference for the duration of this call. On success query raises it to 2 and the release
    // below brings it back to the caller's 1. For an unsupported interface the release reaches 0
    // and frees the object with its references to the storage and site.
    o->refs = 1;
    storage->lpVtbl->AddRef(storage);
    o->storage = storage;
    // Must come before the release below, which expects to find the object on the list.
    state().objects.push_back(o);
    ooSetClientSite(reinterpret_cast<IOleObject*>(&o->ole), site);
    HRESULT r = query(o, iid, out);
    release(o);
    return r;
}

HRESULT OleSetContainedObject(IUnknown* object, BOOL contained) {
    note(with("OleSetContainedObject", static_cast<long>(contained)));
    Object* o = fromUnknown(object);
    if (!o) return E_INVALIDARG;
    o->contained = contained != 0;
    return S_OK;
}

// ---- Scripting and looking on -------------------------------------------------------------------

void Ole2SetScript(const Ole2Script& script) { state().script = script; }

// Clears the script and the log only. Live storages and objects and the initialize count stay, so
// what a caller still holds remains usable.
void Ole2Reset() {
    state().script = Ole2Script{};
    state().log.clear();
}

// Acts as the server ending by itself, with the same notices to the sinks as a Close by the
// container. False means the pointer is not a live object or no verb has started it since the last
// close.
bool Ole2ServerClose(IUnknown* object) {
    Object* o = fromUnknown(object);
    if (!o || !o->running) return false;
    closed(o);
    return true;
}

// The reader count can be lower than the storage count, since substorages share their root's
// Reader and memory storages have none.
Ole2Census Ole2Count() {
    State& s = state();
    return Ole2Census{s.initialized, static_cast<int>(s.storages.size()), s.readers, static_cast<int>(s.objects.size())};
}

// The pointers carry no reference of their own, so each is good only while someone else keeps the
// object alive.
std::vector<IUnknown*> Ole2LiveObjects() {
    std::vector<IUnknown*> out;
    for (Object* o : state().objects) out.push_back(reinterpret_cast<IUnknown*>(&o->unknown));
    return out;
}

std::vector<std::string> Ole2CallLog() { return state().log; }

// Lists one level, with a backslash behind storage names: a stream A and a storage B give "A" and
// "B\". A damaged directory gives an empty list, not the part that could be read.
std::vector<std::string> Ole2Elements(IStorage* storage) {
    std::vector<std::string> out;
    Storage* s = storageOf(storage);
    if (!s) return out;
    if (s->node) {
        for (const auto& [name, bytes] : s->node->streams) out.push_back(name);
        for (const auto& [name, sub] : s->node->storages) out.push_back(name + "\\");
    } else {
        std::vector<Child> list;
        std::set<DWORD> seen;
        if (children(*s->reader, s->entry, &list, &seen))
            for (const Child& c : list) out.push_back(c.type == STGTY_STORAGE ? c.name + "\\" : c.name);
    }
    // Streams and storages are collected apart and the reader gives its tree's order, so sorting
    // makes both kinds of storage list alike.
    std::sort(out.begin(), out.end());
    return out;
}

bool Ole2ReadStream(IStorage* storage, const char* name, std::vector<uint8_t>* out) {
    Storage* s = storageOf(storage);
    return s && name && out && streamOf(s, name, out);
}
