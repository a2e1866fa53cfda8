// OLE objects embedded in documents, through the OLE 2 libraries: an OLE 1 object stream in a
// byte range of the document, or a named storage (in the document's own compound file or in
// another beside it), brought into a storage of its own inside a temporary root that lives as
// long as the view's graphic cache, loaded there with a minimal container site, drawn through
// IViewObject and run through its primary verb. Nothing is ever written to the viewed file:
// the lock bytes over it refuse every write.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kq/kqutil.h"
#include "vwin.h"

namespace vw {
namespace {

// Storage modes.
constexpr DWORD kRootMode = 0x04001012;        // read-write, exclusive, create, delete on release
constexpr DWORD kObjectOpenMode = 0x00010012;  // transacted, read-write, exclusive
// The open mode with the create bit 0x1000 added. Both modes are transacted, so what is written
// into an object's storage reaches the temporary root only through the Commit in releaseObject.
constexpr DWORD kObjectCreateMode = 0x00011012;
constexpr DWORD kSourceRootMode = 0x00000020;  // read, deny write
constexpr DWORD kSourceSubMode = 0x00000010;   // read, exclusive
constexpr int kMaxStorages = 9;                // below the source root; further names are ignored

// These codes have the high bit set, so FAILED is true for each of them.
constexpr HRESULT kNoInterface = static_cast<HRESULT>(0x80000004);
constexpr HRESULT kNotImpl = static_cast<HRESULT>(0x80000001);
constexpr HRESULT kFail = static_cast<HRESULT>(0x80000008);

// The site's and the lock bytes' routine tables, library-wide.
IUnknownVtbl g_unknownTable;
IAdviseSinkVtbl g_sinkTable;
IOleClientSiteVtbl g_siteTable;
ILockBytesVtbl g_lockBytesTable;
// The lock-bytes table is filled once, at first use, while startOle fills the three site tables
// whenever it starts OLE.
bool g_lockBytesFilled = false;

// The lock-bytes object: reads a file object, never writes.
struct LockBytes {
    // Must stay the first member: OLE takes the address of this struct as an interface pointer and
    // reads the table pointer from its start.
    const ILockBytesVtbl* table;
    DWORD refs;
    // Borrowed: lbRelease frees the struct but does not close the file, so whoever supplied the
    // file must keep it open until the last reference is gone.
    IOFILE file;
    // The block this struct itself lives in, kept so that lbRelease can unlock and free it.
    HGLOBAL handle;
};

// The interface pointer OLE holds is the address of the part itself, so a plain cast is enough to
// get from a call back to its slot.
OleSitePart* partOf(void* self) { return static_cast<OleSitePart*>(self); }
LockBytes* lockBytesOf(ILockBytes* self) { return reinterpret_cast<LockBytes*>(self); }
ULONG addRefPart(void* self) { return self ? ++partOf(self)->refs : 0; }
// The parts live in their slot: nothing is freed.
ULONG releasePart(void* self) { return self ? --partOf(self)->refs : 0; }

// The object and the storage of a slot released; the storage is committed first.
void releaseObject(OleSlot* slot) {
    // The pointer is cleared before Release because releasing can call back into the site. An
    // asOnClose arriving in the middle then finds nothing left to release, and the object is not
    // released twice.
    if (slot->object) {
        IUnknown* o = slot->object;
        slot->object = nullptr;
        o->lpVtbl->Release(o);
    }
    if (slot->storage) {
        IStorage* s = slot->storage;
        slot->storage = nullptr;
        // Without the commit the transacted storage would drop its contents on release, and the
        // next OpenStorage of the same name would not find the converted or copied object.
        s->lpVtbl->Commit(s, STGC_OVERWRITE);
        s->lpVtbl->Release(s);
    }
}

}  // namespace

// ---- The site -----------------------------------------------------------------------------------

HRESULT uQueryInterface(IUnknown* self, REFIID iid, void** out) {
    // The result is nulled first, so a caller that ignores the error code does not go on with a
    // stale pointer.
    if (out) *out = nullptr;
    if (!self || !out) return kNoInterface;
    // Reached from all three parts, since the sink and site versions cast and forward here. Going
    // through the slot gives the same answer whichever part was asked, and IID_IUnknown leads to
    // the one `unknown` part, as COM identity demands.
    OleSlot* slot = partOf(self)->slot;
    OleSitePart* answer = nullptr;
    if (IsEqualGUID(iid, IID_IUnknown)) answer = &slot->unknown;
    else if (IsEqualGUID(iid, IID_IAdviseSink)) answer = &slot->sink;
    else if (IsEqualGUID(iid, IID_IOleClientSite)) answer = &slot->site;
    if (!answer) return kNoInterface;
    // The count goes up on the part handed out, not on the one asked, because the caller will
    // release the part it received.
    ++answer->refs;
    *out = answer;
    return S_OK;
}
ULONG uAddRef(IUnknown* self) { return addRefPart(self); }
ULONG uRelease(IUnknown* self) { return releasePart(self); }

HRESULT asQueryInterface(IAdviseSink* self, REFIID iid, void** out) {
    return uQueryInterface(reinterpret_cast<IUnknown*>(self), iid, out);
}
ULONG asAddRef(IAdviseSink* self) { return addRefPart(self); }
ULONG asRelease(IAdviseSink* self) { return releasePart(self); }
void asOnDataChange(IAdviseSink*, FORMATETC*, STGMEDIUM*) {}
void asOnViewChange(IAdviseSink*, DWORD, LONG) {}
void asOnRename(IAdviseSink*, IMoniker*) {}
void asOnSave(IAdviseSink*) {}

// The server closed the object.
void asOnClose(IAdviseSink* self) {
    // Called by OLE through the advise connection made in loadFromStorage. Clearing `active` makes
    // the slot free for takeActivationSlot again, and the slot's references go at once instead of
    // waiting for the view to end.
    if (!self) return;
    OleSlot* slot = partOf(self)->slot;
    slot->active = 0;
    releaseObject(slot);
}

HRESULT ocsQueryInterface(IOleClientSite* self, REFIID iid, void** out) {
    return uQueryInterface(reinterpret_cast<IUnknown*>(self), iid, out);
}
ULONG ocsAddRef(IOleClientSite* self) { return addRefPart(self); }
ULONG ocsRelease(IOleClientSite* self) { return releasePart(self); }
HRESULT ocsSaveObject(IOleClientSite*) { return S_OK; }  // nothing is saved
// The out pointer is nulled even though the call is refused. This site offers neither a moniker
// nor a container, so an object can't be linked to from outside.
HRESULT ocsGetMoniker(IOleClientSite*, DWORD, DWORD, IMoniker** out) {
    if (out) *out = nullptr;
    return kNotImpl;
}
HRESULT ocsGetContainer(IOleClientSite*, IOleContainer** out) {
    if (out) *out = nullptr;
    return kNotImpl;
}
HRESULT ocsShowObject(IOleClientSite*) { return S_OK; }
HRESULT ocsOnShowWindow(IOleClientSite*, BOOL) { return S_OK; }
HRESULT ocsRequestNewObjectLayout(IOleClientSite*) { return kNotImpl; }

// ---- Lock bytes ---------------------------------------------------------------------------------

HRESULT lbQueryInterface(ILockBytes* self, REFIID iid, void** out) {
    if (out) *out = nullptr;
    if (!self || !out) return kNoInterface;
    // Only the object's own two interfaces are offered, and both are the same pointer.
    if (!IsEqualGUID(iid, IID_IUnknown) && !IsEqualGUID(iid, IID_ILockBytes)) return kNoInterface;
    ++lockBytesOf(self)->refs;
    *out = self;
    return S_OK;
}
ULONG lbAddRef(ILockBytes* self) { return self ? ++lockBytesOf(self)->refs : 0; }
ULONG lbRelease(ILockBytes* self) {
    // The count starts at 1 in makeLockBytes, and the storage opened over the object takes its own
    // references. The block therefore goes when the last of them lets go, in whatever order that
    // happens.
    if (!self) return 0;
    LockBytes* l = lockBytesOf(self);
    ULONG left = --l->refs;
    if (left == 0) {
        // The handle is copied out first because it is stored inside the block being unlocked and
        // freed.
        HGLOBAL h = l->handle;
        GlobalUnlock(h);
        GlobalFree(h);
    }
    return left;
}
HRESULT lbReadAt(ILockBytes* self, ULARGE_INTEGER offset, void* buffer, ULONG count, ULONG* read) {
    if (read) *read = 0;
    if (!self) return kFail;
    IOFILE f = lockBytesOf(self)->file;
    DWORD got = 0;
    // Each read seeks first, since the file object has a single position that other readers may
    // have moved. The seek uses the low 32 bits of the offset.
    IORESULT r = f->Seek(f, 0, static_cast<LONG>(static_cast<DWORD>(offset.QuadPart)));
    if (r == 0) r = f->Read(f, static_cast<BYTE*>(buffer), count, &got);
    // A failed read reports no bytes, even if some arrived. A short read without an error is a
    // success, and the caller learns of it from the count.
    if (r != 0) got = 0;
    if (read) *read = got;
    return r != 0 ? kFail : S_OK;
}
// Reports zero bytes written along with the failure, so a storage opened over the document can't
// take a write for done.
HRESULT lbWriteAt(ILockBytes*, ULARGE_INTEGER, const void*, ULONG, ULONG* written) {
    if (written) *written = 0;
    return kFail;
}
HRESULT lbFlush(ILockBytes*) { return S_OK; }
HRESULT lbSetSize(ILockBytes*, ULARGE_INTEGER) { return S_OK; }
// Region locks are granted without locking anything.
HRESULT lbLockRegion(ILockBytes*, ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return S_OK; }
HRESULT lbUnlockRegion(ILockBytes*, ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return S_OK; }
HRESULT lbStat(ILockBytes*, STATSTG* out, DWORD) {
    if (!out) return kFail;
    *out = STATSTG{};
    out->type = STGTY_LOCKBYTES;
    out->grfMode = STGM_SHARE_DENY_WRITE;
    out->clsid = CLSID_NULL;
    return S_OK;
}

namespace {

// A lock-bytes object over `file`, count 1; null when no memory.
ILockBytes* makeLockBytes(IOFILE file) {
    if (!g_lockBytesFilled) {
        g_lockBytesTable = {lbQueryInterface, lbAddRef, lbRelease, lbReadAt, lbWriteAt,
                            lbFlush, lbSetSize, lbLockRegion, lbUnlockRegion, lbStat};
        g_lockBytesFilled = true;
    }
    // The block stays locked for its whole life because the returned interface pointer is its
    // address; an unlocked moveable block could shift under OLE.
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(LockBytes));
    auto* l = h ? static_cast<LockBytes*>(GlobalLock(h)) : nullptr;
    if (!l) {
        if (h) GlobalFree(h);
        return nullptr;
    }
    l->table = &g_lockBytesTable;
    l->refs = 1;
    l->file = file;
    l->handle = h;
    return reinterpret_cast<ILockBytes*>(l);
}

// ---- The OLE 1 stream object --------------------------------------------------------------------

DWORD streamGet(LPOLESTREAM stream, void* buffer, DWORD count) {
    // OLE calls this during the conversion in convertStream, which is the only time `file` is set.
    // At other times the stream reads as empty. The count returned may be less than asked for,
    // which is how the end of the range shows.
    IOFILE f = reinterpret_cast<OleStreamObject*>(stream)->file;
    if (!f) return 0;
    DWORD got = 0;
    f->Read(f, static_cast<BYTE*>(buffer), count, &got);
    return got;
}
DWORD streamPut(LPOLESTREAM, const void*, DWORD) { return 0; }  // nothing is ever written

// ---- Starting OLE for a view --------------------------------------------------------------------

bool startOle(OleState& s) {
    // Runs once per graphic cache: later loads return here. On failure every step already taken is
    // undone in reverse and `initialised` goes back to 0, so a later load tries again from the
    // start.
    if (s.initialised) return true;
    g_unknownTable = {uQueryInterface, uAddRef, uRelease};
    g_sinkTable = {asQueryInterface, asAddRef, asRelease, asOnDataChange, asOnViewChange, asOnRename, asOnSave, asOnClose};
    g_siteTable = {ocsQueryInterface, ocsAddRef,       ocsRelease,      ocsSaveObject,
                   ocsGetMoniker,     ocsGetContainer, ocsShowObject,   ocsOnShowWindow,
                   ocsRequestNewObjectLayout};
    s.root = nullptr;
    if (FAILED(OleInitialize(nullptr))) return false;
    s.initialised = 1;
    // OLE reads the Get and Put addresses through this table, so the block stays locked until
    // VWDEINITOLENP frees it.
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, sizeof(OLESTREAMVTBL));
    auto* table = h ? static_cast<OLESTREAMVTBL*>(GlobalLock(h)) : nullptr;
    if (!table) {
        if (h) GlobalFree(h);
        OleUninitialize();
        s.initialised = 0;
        return false;
    }
    table->Get = streamGet;
    table->Put = streamPut;
    s.stream = OleStreamObject{table, h, nullptr};
    // With no name given, OLE makes a temporary file, and the root mode deletes it when the root
    // is released.
    if (StgCreateDocfile(nullptr, kRootMode, 0, &s.root) != S_OK) {
        s.root = nullptr;
        GlobalUnlock(h);
        GlobalFree(h);
        s.stream = OleStreamObject{};
        OleUninitialize();
        s.initialised = 0;
        return false;
    }
    return true;
}

// ---- Bringing an object in ----------------------------------------------------------------------

// The bytes of the OLE 1 object stream of `rec`, converted into `to`.
bool convertStream(View& v, OleState& s, const BYTE* rec, IStorage* to) {
    DWORD first = get32(rec + GR_STREAMOFFSET), length = get32(rec + GR_STREAMLENGTH);
    // The range is kept by its last byte, first + length - 1, and the comparison catches 32-bit
    // overflow. With first 0xFFFFFFF0 and length 0x20 the last byte wraps to 0x0F, which is below
    // first, and the record is refused. Testing for length 0 first keeps length - 1 from wrapping.
    if (!v.file || length == 0 || first + (length - 1) < first) return false;
    // a range that runs past the end of the file is damaged
    DWORD size = 0;
    // In a file of 100 bytes, first 90 with length 10 ends at byte 99 and passes, while length 11
    // ends at 100 and is refused. When the size can't be had, this test is skipped.
    if (v.file->GetInfo(v.file, IOINFO_SIZE, &size) == 0 && first + (length - 1) >= size) return false;
    IORANGESPEC r{v.file, first, first + length - 1};
    IOFILE range = nullptr;
    if (IOOPEN(&range, IOTYPE_RANGE, &r, IOF_READ) != 0) return false;
    s.stream.file = range;
    OleConvertOLESTREAMToIStorage(reinterpret_cast<LPOLESTREAM>(&s.stream), to, nullptr);  // a failure shows at OleLoad
    // Cleared before the range is closed, so streamGet can't read through a closed file object.
    s.stream.file = nullptr;
    range->Close(range);
    return true;
}

// The named storage of `rec`'s location copied into `to`.
bool copyStorage(View& v, const BYTE* rec, IStorage* to) {
    const BYTE* loc = rec + GR_OLELOCATION;
    // Bit 1 means another file holds the storage; otherwise it is in the compound file the
    // document was opened from. Bit 2 has already been tested by VWLOADOLEOBJECTNP.
    WORD flags = get16(loc + LOC_FLAGS);
    IOFILE opened = nullptr, source = nullptr;
    if (flags & 1) {
        // only ever beside the viewed file
        opened = openDocumentFile(v, reinterpret_cast<const char*>(loc + LOC_PATH));
        if (!opened) return false;
        source = opened;
        IOFILE below = nullptr;
        // If the file opened as the root of a compound file, the lock bytes need the raw file
        // underneath it, because StgOpenStorageOnILockBytes parses the compound format itself.
        if (opened->GetInfo(opened, IOINFO_ISROOTSTORAGE, nullptr) == 0 &&
            opened->GetInfo(opened, IOINFO_PARENTFILE, &below) == 0 && below)
            source = below;
    } else if (!v.file || v.file->GetInfo(v.file, IOINFO_PARENTFILE, &source) != 0 || !source) {
        return false;
    }
    bool ok = false;
    ILockBytes* bytes = makeLockBytes(source);
    // Entry 0 is the source root and each further entry a storage inside the one before. They are
    // all kept because an inner storage is usable only while its parents stay open.
    IStorage* chain[kMaxStorages + 1] = {};
    int depth = 0;
    if (bytes && StgOpenStorageOnILockBytes(bytes, nullptr, kSourceRootMode, nullptr, 0, &chain[0]) == S_OK) {
        depth = 1;
        ok = true;
        // The name field is read up to 256 bytes, so a name without a terminator can't run on past
        // it.
        std::string names(reinterpret_cast<const char*>(loc + LOC_STORAGE), strnlen(reinterpret_cast<const char*>(loc + LOC_STORAGE), 256));
        // Walks the path one name at a time. For A\B, A opens into chain[1] and B into chain[2],
        // leaving depth at 3, so chain[2] is copied. Depth stops at 10, the size of the array.
        for (size_t at = 0; at < names.size() && depth <= kMaxStorages;) {
            size_t end = names.find('\\', at);
            if (end == std::string::npos) end = names.size();
            // Empty names, from a leading or doubled separator, are skipped. A path without any
            // name leaves depth at 1, and the root itself is copied.
            if (end > at) {
                std::string name = names.substr(at, end - at);
                if (chain[depth - 1]->lpVtbl->OpenStorage(chain[depth - 1], name.c_str(), nullptr, kSourceSubMode, nullptr,
                                                          0, &chain[depth]) != S_OK) {
                    chain[depth] = nullptr;
                    ok = false;
                    break;
                }
                ++depth;
            }
            at = end + 1;
        }
        // The result is not looked at: true from this function means that the path was found, and
        // a poor copy shows when OleLoad fails.
        if (ok) chain[depth - 1]->lpVtbl->CopyTo(chain[depth - 1], 0, nullptr, nullptr, to);
    }
    // Innermost first, then the lock bytes, then the file: each of these still uses the next until
    // it is released.
    for (int i = depth - 1; i >= 0; --i) chain[i]->lpVtbl->Release(chain[i]);
    if (bytes) bytes->lpVtbl->Release(bytes);
    if (opened) opened->Close(opened);
    return ok;
}

// Loads the object of the slot's storage with the slot's site.
HRESULT loadFromStorage(OleSlot* slot) {
    // The counts start at 0 because the slot holds no reference on its own parts. The parts point
    // back to the slot and OLE keeps their addresses, so the slot must not move while an object is
    // loaded.
    slot->unknown = OleSitePart{&g_unknownTable, 0, slot};
    slot->sink = OleSitePart{&g_sinkTable, 0, slot};
    slot->site = OleSitePart{&g_siteTable, 0, slot};
    slot->object = nullptr;
    auto* sink = reinterpret_cast<IAdviseSink*>(&slot->sink);
    HRESULT r = OleLoad(slot->storage, IID_IUnknown, reinterpret_cast<IOleClientSite*>(&slot->site),
                        reinterpret_cast<void**>(&slot->object));
    if (FAILED(r)) {
        slot->object = nullptr;
        return r;
    }
    IViewObject* view = nullptr;
    r = slot->object->lpVtbl->QueryInterface(slot->object, IID_IViewObject, reinterpret_cast<void**>(&view));
    // From here on a failure returns with the object still in the slot. releaseObject drops it
    // when the slot is freed or taken again.
    if (FAILED(r)) return r;
    // Two connections are made to the same sink, one for the view and one for the object. The
    // second is what brings asOnClose; its number is not kept, as nothing here ends it separately.
    view->lpVtbl->SetAdvise(view, DVASPECT_CONTENT, 0, sink);
    view->lpVtbl->Release(view);
    IOleObject* ole = nullptr;
    r = slot->object->lpVtbl->QueryInterface(slot->object, IID_IOleObject, reinterpret_cast<void**>(&ole));
    if (FAILED(r)) return r;
    DWORD connection = 0;
    ole->lpVtbl->Advise(ole, sink, &connection);
    ole->lpVtbl->Release(ole);
    // Marks the object as embedded, so that its container's hold on it does not by itself keep the
    // server running.
    OleSetContainedObject(slot->object, TRUE);
    return S_OK;
}

}  // namespace

void oleBounds(const RECT& frame, LONG fullW, LONG fullH, const LONG crop[4], BYTE placement, RECT* out) {
    RECT b = frame;
    LONG dx = frame.right - frame.left, dy = frame.bottom - frame.top;
    // Crop runs top, left, bottom, right, in the same unit as the full size.
    LONG visW = fullW - crop[1] - crop[3], visH = fullH - crop[0] - crop[2];
    if (visW != 0 && visH != 0) {
        // The frame shows only the uncropped part, so the bounds grow outwards until they hold the
        // whole object at the same scale. With width 1000, left crop 200, right crop 300 and a
        // frame 100 wide, 500 is visible: left moves out by 40 and right by 60, making 200 in all.
        // The product is taken in 64 bits to avoid overflow.
        b.left -= static_cast<LONG>(static_cast<long long>(crop[1]) * dx / visW);
        b.top -= static_cast<LONG>(static_cast<long long>(crop[0]) * dy / visH);
        b.right += static_cast<LONG>(static_cast<long long>(crop[3]) * dx / visW);
        b.bottom += static_cast<LONG>(static_cast<long long>(crop[2]) * dy / visH);
    }
    // The box before the aspect ratio is applied, kept for centring.
    RECT ref = b;
    if ((placement & 1) && fullW > 0 && fullH > 0) {
        // Compares the two shapes by cross products, without dividing. An uncropped 200 by 100
        // object in a 100 by 100 frame gives 10000 < 20000, so the width stays and the height
        // becomes 50. In a 300 by 100 frame the height stays and the width becomes 200.
        if (static_cast<long long>(fullH) * std::abs(dx) < static_cast<long long>(fullW) * std::abs(dy)) {
            LONG h = static_cast<LONG>(static_cast<long long>(b.right - b.left) * fullH / fullW);
            // The sign follows the direction of the axis, since bottom may lie below or above top
            // in the mapping mode used.
            b.bottom = b.top < b.bottom ? b.top + h : b.top - h;
        } else {
            LONG w = static_cast<LONG>(static_cast<long long>(b.bottom - b.top) * fullW / fullH);
            b.right = b.right > b.left ? b.left + w : b.left - w;
        }
        if (placement & 2) {
            // Half of the spare room goes on each side: the 50 high box in the 100 high frame
            // moves down by 25.
            LONG mx = (ref.right - b.right) / 2, my = (ref.bottom - b.bottom) / 2;
            b.left += mx, b.right += mx, b.top += my, b.bottom += my;
        }
    }
    *out = b;
}

DWORD VWLOADOLEOBJECTNP(View* v, BYTE* rec, OleSlot* slot) {
    if (!slot) return 0;
    // A slot taken again (an activation that did not run) lets go of what it held.
    if (!slot->active) releaseObject(slot);
    slot->storage = nullptr;
    slot->object = nullptr;
    slot->active = 0;
    // The graphic cache owns the OLE state, so a view without one can't load objects.
    if (!v || !rec || !v->graphics) return 0;
    OleState& s = v->graphics->ole;
    if (!startOle(s) || !s.initialised) return 0;
    char name[32];
    std::snprintf(name, sizeof name, "KQVVWObject%lu", static_cast<unsigned long>(get32(rec + GR_OBJECTID)));
    IStorage* root = s.root;
    if (root->lpVtbl->OpenStorage(root, name, nullptr, kObjectOpenMode, nullptr, 0, &slot->storage) != S_OK) {
        // not brought in yet
        slot->storage = nullptr;
        if (root->lpVtbl->CreateStorage(root, name, kObjectCreateMode, 0, 0, &slot->storage) != S_OK) {
            slot->storage = nullptr;
            return 0;
        }
        WORD kind = get16(rec + GR_KIND);
        bool filled = false;
        // Kind bit 2 selects an OLE 1 stream and takes precedence over bit 4, a named storage,
        // which also needs bit 2 of the location flags. Any other kind leaves the slot without an
        // object.
        if (kind & 2) filled = convertStream(*v, s, rec, slot->storage);
        else if ((kind & 4) && (get16(rec + GR_OLELOCATION + LOC_FLAGS) & 2)) filled = copyStorage(*v, rec, slot->storage);
        if (!filled) return 0;
    }
    return FAILED(loadFromStorage(slot)) ? 0 : 1;
}

DWORD VWDRAWOLEOBJECTNP(View* v, BYTE* rec, OleSlot* slot) {
    if (!v || !rec || !slot || !v->de || !v->de->drawInfo || !v->de->drawInfo->outputDC || !slot->object) return 0;
    HDC dc = v->de->drawInfo->outputDC;
    // The text alignment and clip region set below are undone by RestoreDC, as is whatever the
    // object's own drawing leaves behind.
    int saved = SaveDC(dc);
    SetTextAlign(dc, 0);
    SHORT f[4];
    std::memcpy(f, rec + GR_FRAME, sizeof f);
    RECT frame{f[0], f[1], f[2], f[3]};
    LONG crop[4];
    for (int i = 0; i < 4; ++i) crop[i] = static_cast<LONG>(get32(rec + GR_CROP + 4 * i));
    RECT b;
    // The record stores the full height before the full width, hence the swapped offsets.
    oleBounds(frame, static_cast<LONG>(get32(rec + GR_FULL + 4)), static_cast<LONG>(get32(rec + GR_FULL)), crop,
              rec[GR_PLACEMENT], &b);
    POINT corners[2] = {{frame.left, frame.top}, {frame.right, frame.bottom}};
    // Clip regions are in device units, while the frame is in logical ones. Clipping to the frame
    // is what hides the cropped margins, because the object is drawn whole into the larger bounds.
    LPtoDP(dc, corners, 2);
    HRGN clip = CreateRectRgn(0, 0, corners[1].x - corners[0].x, corners[1].y - corners[0].y);
    if (clip) {
        OffsetRgn(clip, corners[0].x, corners[0].y);
        SelectClipRgn(dc, clip);
    }
    HRESULT r = kFail;
    IViewObject* view = nullptr;
    if (slot->object->lpVtbl->QueryInterface(slot->object, IID_IViewObject, reinterpret_cast<void**>(&view)) == S_OK) {
        RECTL bounds{b.left, b.top, b.right, b.bottom};
        r = view->lpVtbl->Draw(view, DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc, &bounds, nullptr, nullptr, 0);
        view->lpVtbl->Release(view);
    }
    RestoreDC(dc, saved);
    // The device context works with its own copy of the region, so this one is still ours to
    // delete.
    if (clip) DeleteObject(clip);
    return r == S_OK ? 1 : 0;
}

DWORD VWACTIVATEOLEOBJECTNP(View*, BYTE*, OleSlot* slot) {
    if (!slot || !slot->object) return 0;
    IOleObject* ole = nullptr;
    if (slot->object->lpVtbl->QueryInterface(slot->object, IID_IOleObject, reinterpret_cast<void**>(&ole)) != S_OK)
        return 0;
    HRESULT r = ole->lpVtbl->DoVerb(ole, OLEIVERB_PRIMARY, nullptr, reinterpret_cast<IOleClientSite*>(&slot->site), 0,
                                    nullptr, nullptr);
    ole->lpVtbl->Release(ole);
    // Only a plain S_OK counts as running. Otherwise `active` stays 0, and the slot is given out
    // again by takeActivationSlot, with its old contents released at the next load.
    if (r != S_OK) return 0;
    slot->active = 1;
    return 1;
}

DWORD VWFREEOLEOBJECTNP(OleSlot* slot) {
    if (!slot) return 1;
    // Closing a running object can call asOnClose before Close returns, which already empties the
    // slot. The separate `ole` reference keeps the object alive through that, and releaseObject
    // below then finds nothing to do.
    if (slot->active && slot->object) {
        IOleObject* ole = nullptr;
        if (slot->object->lpVtbl->QueryInterface(slot->object, IID_IOleObject, reinterpret_cast<void**>(&ole)) == S_OK) {
            ole->lpVtbl->Close(ole, OLECLOSE_NOSAVE);
            ole->lpVtbl->Release(ole);
        }
    }
    slot->active = 0;
    releaseObject(slot);
    return 1;
}

DWORD VWDEINITOLENP(GraphicCache* cache) {
    if (!cache || !cache->ole.initialised) return 1;
    OleState& s = cache->ole;
    // Storages must be released before OleUninitialize, so the root goes first, and its temporary
    // file with it.
    if (s.root) {
        IStorage* root = s.root;
        s.root = nullptr;
        root->lpVtbl->Release(root);
    }
    if (s.stream.block) {
        GlobalUnlock(s.stream.block);
        GlobalFree(s.stream.block);
    }
    s.stream = OleStreamObject{};
    OleUninitialize();
    s.initialised = 0;
    return 1;
}

OleSlot* takeActivationSlot(View& v) {
    // `link` follows the place where the next block would hang, so a new block is appended at the
    // end without a special case for an empty list.
    ActivationBlock** link = &v.activations;
    for (ActivationBlock* b = v.activations; b; b = b->next) {
        if (!b->slot.active) return &b->slot;
        link = &b->next;
    }
    // Slots live in blocks that stay locked and in place, because OLE holds pointers to the site
    // parts inside them. The zeroed memory is a valid empty slot.
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(ActivationBlock));
    auto* b = h ? static_cast<ActivationBlock*>(GlobalLock(h)) : nullptr;
    if (!b) {
        if (h) GlobalFree(h);
        return nullptr;
    }
    b->handle = h;
    *link = b;
    return &b->slot;
}

void freeActivations(View& v) {
    for (ActivationBlock* b = v.activations; b;) {
        VWFREEOLEOBJECTNP(&b->slot);
        // Read, like the handle below, while the block still exists.
        ActivationBlock* next = b->next;
        HGLOBAL h = b->handle;
        GlobalUnlock(h);
        GlobalFree(h);
        b = next;
    }
    v.activations = nullptr;
}

}  // namespace vw
