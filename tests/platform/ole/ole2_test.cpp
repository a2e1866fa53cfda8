// OLE2: the routine tables' slot order, temporary roots, storages read through a caller's
// lock bytes (and refused when damaged), the OLE 1 stream conversion, loading and drawing,
// and verbs that need a scripted server.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "cfbwriter.h"
#include "ole/ole1stream.h"
#include "ole/ole2.h"
#include "ole/ole2script.h"
#include "ole/presentation.h"
#include "win/windows.h"

namespace {

// Drives the OLE2 routines as a C client does, through tables of function pointers whose slot
// numbers are first checked at compile time. The tests' own lock bytes and sinks begin with a
// pointer to such a table and are cast to the interface type; their counters show what the library
// did with them. Picture data runs from an ObjectForm through EncodeObject and a MemStream into a
// storage, and from there through OleLoad to an object that is drawn or activated. The Ole2
// fixture starts and stops the library around each test and checks that nothing stays open.
constexpr size_t kSlot = sizeof(void*);
// A caller built elsewhere finds a method by its position alone, so a slot moved, added or dropped
// would make it call a different function. The offsets catch a shift in the middle, the sizes one
// after the last offset checked.
static_assert(offsetof(IUnknownVtbl, Release) == 2 * kSlot);
static_assert(offsetof(ILockBytesVtbl, ReadAt) == 3 * kSlot && offsetof(ILockBytesVtbl, WriteAt) == 4 * kSlot &&
              offsetof(ILockBytesVtbl, Stat) == 9 * kSlot && sizeof(ILockBytesVtbl) == 10 * kSlot);
static_assert(offsetof(IStorageVtbl, CreateStorage) == 5 * kSlot && offsetof(IStorageVtbl, OpenStorage) == 6 * kSlot &&
              offsetof(IStorageVtbl, CopyTo) == 7 * kSlot && offsetof(IStorageVtbl, Commit) == 9 * kSlot &&
              sizeof(IStorageVtbl) == 18 * kSlot);
static_assert(offsetof(IAdviseSinkVtbl, OnClose) == 7 * kSlot && sizeof(IAdviseSinkVtbl) == 8 * kSlot);
static_assert(offsetof(IOleClientSiteVtbl, RequestNewObjectLayout) == 8 * kSlot && sizeof(IOleClientSiteVtbl) == 9 * kSlot);
static_assert(offsetof(IViewObjectVtbl, Draw) == 3 * kSlot && offsetof(IViewObjectVtbl, SetAdvise) == 7 * kSlot &&
              sizeof(IViewObjectVtbl) == 9 * kSlot);
static_assert(offsetof(IOleObjectVtbl, Close) == 6 * kSlot && offsetof(IOleObjectVtbl, DoVerb) == 11 * kSlot &&
              offsetof(IOleObjectVtbl, Advise) == 19 * kSlot && sizeof(IOleObjectVtbl) == 24 * kSlot);

using Bytes = std::vector<uint8_t>;

// Lock bytes over memory that, like the view window's, report no size.
struct MemLockBytes {
    // Must stay the first member: bytesOf casts the struct to ILockBytes, and callers take the
    // table pointer from its first bytes.
    const ILockBytesVtbl* table;
    // Starts at 1 for the test's own reference, so 2 means that a storage holds the bytes and 1
    // that it let go. Nothing is freed at 0; the struct lives on the test's stack.
    ULONG refs = 1;
    Bytes data;
    // Counts attempts, which also fail, so a test can show that reading and copying did not try to
    // write.
    int writes = 0;
};
MemLockBytes* mem(ILockBytes* s) { return reinterpret_cast<MemLockBytes*>(s); }
HRESULT mlQuery(ILockBytes*, REFIID, void** out) {
    *out = nullptr;
    return E_NOINTERFACE;
}
ULONG mlAddRef(ILockBytes* s) { return ++mem(s)->refs; }
ULONG mlRelease(ILockBytes* s) { return --mem(s)->refs; }
// Reading at or past the end is a success with a count of 0, and a read across the end is cut:
// with 120 bytes, 512 asked for at offset 100 give 20. The offset is compared first because the
// unsigned subtraction would wrap around for one past the end.
HRESULT mlReadAt(ILockBytes* s, ULARGE_INTEGER at, void* buf, ULONG n, ULONG* got) {
    const Bytes& d = mem(s)->data;
    ULONG k = at.QuadPart >= d.size() ? 0 : static_cast<ULONG>(std::min<uint64_t>(n, d.size() - at.QuadPart));
    if (k) std::memcpy(buf, d.data() + at.QuadPart, k);
    if (got) *got = k;
    return S_OK;
}
HRESULT mlWriteAt(ILockBytes* s, ULARGE_INTEGER, const void*, ULONG, ULONG*) {
    ++mem(s)->writes;
    return E_FAIL;
}
HRESULT mlNothing(ILockBytes*) { return S_OK; }
HRESULT mlSetSize(ILockBytes*, ULARGE_INTEGER) { return S_OK; }
HRESULT mlRegion(ILockBytes*, ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return S_OK; }
// The cleared STATSTG leaves cbSize at 0, so a reader that took it for the length would see an
// empty file.
HRESULT mlStat(ILockBytes*, STATSTG* st, DWORD) {
    *st = STATSTG{};
    st->type = STGTY_LOCKBYTES;
    return S_OK;
}
// Filled by position, so the order must be that of ILockBytesVtbl. mlRegion stands twice because
// locking and unlocking a region have the same signature and both do nothing.
const ILockBytesVtbl kMemTable = {mlQuery, mlAddRef, mlRelease, mlReadAt, mlWriteAt, mlNothing, mlSetSize, mlRegion, mlRegion, mlStat};
// Sets the table at the moment of the cast. The result points into m itself, so m must neither
// move nor go away while a storage may still hold it.
ILockBytes* bytesOf(MemLockBytes& m) {
    m.table = &kMemTable;
    return reinterpret_cast<ILockBytes*>(&m);
}

// An OLE 1 stream over memory.
struct MemStream : OLESTREAM {
    Bytes bytes;
    // Moves forward with each read and isn't set back, so one MemStream serves one conversion.
    size_t at = 0;
};
// Hands out what is left when more is asked for; the short count is how the reader learns that the
// stream ended. As at grows by no more than what is left, the subtraction can't wrap while bytes
// keeps its size.
DWORD memGet(LPOLESTREAM s, void* p, DWORD n) {
    auto* m = static_cast<MemStream*>(s);
    DWORD k = static_cast<DWORD>(std::min<size_t>(n, m->bytes.size() - m->at));
    std::memcpy(p, m->bytes.data() + m->at, k);
    m->at += k;
    return k;
}
DWORD memPut(LPOLESTREAM, const void*, DWORD) { return 0; }
OLESTREAMVTBL g_streamTable{&memGet, &memPut};

// A 2 x 2 DIB of one colour (blue, green, red).
Bytes solid(uint8_t b, uint8_t g, uint8_t r) {
    // A 40-byte header and two rows. Two pixels of 3 bytes make 6, padded to a multiple of 4 that
    // is 8, so the pixels take 16 bytes and the whole 56, the size that the presentation headers
    // below carry.
    Bytes d(40 + 16, 0);
    // Low bytes of little-endian fields, the rest being zero already: header size 40, width 2,
    // height 2, one plane, 24 bits a pixel.
    d[0] = 40, d[4] = 2, d[8] = 2, d[12] = 1, d[14] = 24;
    for (int row = 0; row < 2; ++row)
        for (int x = 0; x < 2; ++x) d[40 + 8 * row + 3 * x] = b, d[41 + 8 * row + 3 * x] = g, d[42 + 8 * row + 3 * x] = r;
    return d;
}

Bytes le(std::initializer_list<uint32_t> words) {
    Bytes b;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(w >> (8 * i)));
    return b;
}

struct Ole2 : ::testing::Test {
    void SetUp() override {
        Ole2Reset();
        ASSERT_GE(OleInitialize(nullptr), 0);
    }
    // Undoes the one OleInitialize of SetUp, so a test that starts or stops the library itself has
    // to leave the count at 1. The census is taken before the reset, so it shows what the test
    // left behind.
    void TearDown() override {
        OleUninitialize();
        Ole2Census c = Ole2Count();
        EXPECT_EQ(c.storages, 0);
        EXPECT_EQ(c.objects, 0);
        EXPECT_EQ(c.readers, 0);
        EXPECT_EQ(c.initialized, 0);
        Ole2Reset();
    }
    // The caller owns the returned reference and must release it, or the storage count in TearDown
    // isn't 0. A null name and the bit 0x04000000 are both required;
    // TemporaryRootHoldsStoragesUntilReleased shows the refusals without them.
    static IStorage* temporary() {
        IStorage* root = nullptr;
        EXPECT_EQ(StgCreateDocfile(nullptr, 0x04001012, 0, &root), S_OK);
        return root;
    }
};

TEST_F(Ole2, IdentifiersAreThePublishedOnes) {
    EXPECT_EQ(IID_IOleObject.Data1, 0x00000112u);
    EXPECT_EQ(IID_IViewObject.Data1, 0x0000010Du);
    EXPECT_EQ(IID_ILockBytes.Data4[0], 0xC0);
    EXPECT_EQ(IID_ILockBytes.Data4[7], 0x46);
    EXPECT_TRUE(IsEqualGUID(IID_IUnknown, IID_IUnknown));
    // Both identifiers begin with zeros and differ near the end, so a comparison of the first
    // field alone would wrongly call them equal.
    EXPECT_FALSE(IsEqualGUID(IID_IUnknown, CLSID_NULL));
    EXPECT_FALSE(IsEqualGUID(IID_IAdviseSink, IID_IOleClientSite));
}

TEST_F(Ole2, StartingCountsAndRefusesAnAllocator) {
    int dummy = 0;
    EXPECT_EQ(OleInitialize(&dummy), E_INVALIDARG);
    // S_FALSE is a success and counts like S_OK: the count goes to 2 and needs its own
    // OleUninitialize.
    EXPECT_EQ(OleInitialize(nullptr), S_FALSE);  // already started by the fixture
    EXPECT_EQ(Ole2Count().initialized, 2);
    OleUninitialize();
    Ole2Script s;
    s.initialize = E_OUTOFMEMORY;
    Ole2SetScript(s);
    EXPECT_EQ(OleInitialize(nullptr), E_OUTOFMEMORY);
    // A failed start adds nothing, so the 1 left is the fixture's and TearDown brings it to 0.
    EXPECT_EQ(Ole2Count().initialized, 1);
}

TEST_F(Ole2, TemporaryRootHoldsStoragesUntilReleased) {
    IStorage* root = nullptr;
    EXPECT_EQ(StgCreateDocfile("C:\\A.STG", 0x04001012, 0, &root), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(StgCreateDocfile(nullptr, 0x00001012, 0, &root), STG_E_INVALIDFLAG);
    EXPECT_EQ(root, nullptr);
    root = temporary();
    IStorage *a = nullptr, *again = nullptr, *missing = nullptr;
    ASSERT_EQ(root->lpVtbl->CreateStorage(root, "KQVVWObject7", 0x00011012, 0, 0, &a), S_OK);
    // Unlike the call before, this mode lacks the bit 0x1000, and the existing name is an error
    // instead of being replaced.
    EXPECT_EQ(root->lpVtbl->CreateStorage(root, "KQVVWObject7", 0x00010012, 0, 0, &again), STG_E_FILEALREADYEXISTS);
    EXPECT_EQ(root->lpVtbl->OpenStorage(root, "KQVVWObject8", nullptr, 0x00010012, nullptr, 0, &missing), STG_E_FILENOTFOUND);
    EXPECT_EQ(missing, nullptr);
    ASSERT_EQ(root->lpVtbl->OpenStorage(root, "KQVVWObject7", nullptr, 0x00010012, nullptr, 0, &again), S_OK);
    EXPECT_EQ(Ole2Elements(root), std::vector<std::string>{"KQVVWObject7\\"});
    EXPECT_EQ(a->lpVtbl->Commit(a, STGC_OVERWRITE), S_OK);
    // The root, a and again: opening KQVVWObject7 a second time gives a storage of its own in the
    // count, though the root lists one element.
    EXPECT_EQ(Ole2Count().storages, 3);
    a->lpVtbl->Release(a);
    again->lpVtbl->Release(again);
    EXPECT_EQ(root->lpVtbl->Release(root), 0u);
}

// A compound file: storage Obj holding a presentation (mini stream) and 5000 bytes of data
// (regular sectors), and a stream beside it.
testcfb::Layout sample() {
    // Ten numbers make the 40-byte header of the presentation stream, the last being the 56 bytes
    // of the DIB that follow. The conversion test expects the same layout from the library.
    Bytes pres = le({0xFFFFFFFF, CF_DIB, 4, 1, 0xFFFFFFFF, 0, 0, 100, 100, 56});
    Bytes dib = solid(0, 0, 0);
    pres.insert(pres.end(), dib.begin(), dib.end());
    Bytes data(5000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    // Each node gives its name, 1 for a storage or 2 for a stream, the index of its parent (-1 for
    // the top) and its data. The order matters: DamagedStoragesAreRefused finds Obj as node 0 and
    // data as node 2.
    return testcfb::write({{"Obj", 1, -1, {}}, {olepres::kPresentationStream, 2, 0, pres}, {"data", 2, 0, data}, {"Beside", 2, -1, {1, 2}}});
}

TEST_F(Ole2, StorageOverLockBytesReadAndCopied) {
    testcfb::Layout l = sample();
    MemLockBytes m;
    m.data = l.bytes;
    ILockBytes* lb = bytesOf(m);
    IStorage* file = nullptr;
    EXPECT_EQ(StgOpenStorageOnILockBytes(lb, nullptr, STGM_READWRITE, nullptr, 0, &file), STG_E_ACCESSDENIED);
    ASSERT_EQ(StgOpenStorageOnILockBytes(lb, nullptr, 0x20, nullptr, 0, &file), S_OK);
    // One for the test and one for the open file; the refused read-write attempt before it must
    // have kept none.
    EXPECT_EQ(m.refs, 2u);
    EXPECT_EQ(Ole2Elements(file), (std::vector<std::string>{"Beside", "Obj\\"}));
    IStorage *obj = nullptr, *none = nullptr;
    // Beside exists, but as a stream, so looking for a storage of that name finds nothing.
    EXPECT_EQ(file->lpVtbl->OpenStorage(file, "Beside", nullptr, 0x10, nullptr, 0, &none), STG_E_FILENOTFOUND);
    EXPECT_EQ(file->lpVtbl->CreateStorage(file, "New", 0x11012, 0, 0, &none), STG_E_ACCESSDENIED);
    ASSERT_EQ(file->lpVtbl->OpenStorage(file, "Obj", nullptr, 0x10, nullptr, 0, &obj), S_OK);
    file->lpVtbl->Release(file);  // the sub-storage keeps the file open
    IStorage* root = temporary();
    IStorage* to = nullptr;
    ASSERT_EQ(root->lpVtbl->CreateStorage(root, "KQVVWObject1", 0x11012, 0, 0, &to), S_OK);
    EXPECT_EQ(obj->lpVtbl->CopyTo(obj, 0, nullptr, nullptr, to), S_OK);
    EXPECT_EQ(Ole2Elements(to), (std::vector<std::string>{olepres::kPresentationStream, "data"}));
    Bytes got;
    ASSERT_TRUE(Ole2ReadStream(to, "data", &got));
    Bytes want(5000);
    for (size_t i = 0; i < want.size(); ++i) want[i] = static_cast<uint8_t>(i * 7);
    EXPECT_EQ(got, want);
    obj->lpVtbl->Release(obj);
    // obj was the last storage on the file, so its release gives the lock bytes back.
    EXPECT_EQ(m.refs, 1u);
    EXPECT_EQ(m.writes, 0);
    // what was copied stays with the copy
    ASSERT_TRUE(Ole2ReadStream(to, "data", &got));
    EXPECT_EQ(got, want);
    to->lpVtbl->Release(to);
    root->lpVtbl->Release(root);
}

TEST_F(Ole2, DamagedStoragesAreRefused) {
    testcfb::Layout good = sample();
    // Offset of a node's directory entry. The header takes the first 512 bytes, so sector n starts
    // at 512 * (1 + n), and entries are 128 bytes: directory sector 2 and entry 1 give 1536 + 128
    // = 1664. Past the fourth entry this relies on directory sectors that follow one another.
    auto entry = [&](int node) { return 512u * (1 + good.firstDirSector) + 128u * good.entryOfNode[size_t(node)]; };
    struct Case {
        const char* what;
        Bytes bytes;
        // Expected results of the open and of the later CopyTo; copy isn't looked at when the open
        // fails.
        HRESULT open, copy;
    };
    Bytes cycle = good.bytes;  // Obj's first child is Obj itself
    // Following the children without a check for repeats would not come to an end here.
    testcfb::put32(cycle, entry(0) + 76, good.entryOfNode[0]);
    Bytes outside = good.bytes;  // data starts far past the end
    // Sector 5000 would start at 512 * 5001 = 2560512, well beyond this small file.
    testcfb::put32(outside, entry(2) + 116, 5000);
    Bytes cut(good.bytes.begin(), good.bytes.end() - 100);  // the last sector (the FAT) short
    Bytes plain = {'n', 'o', 't', ' ', 'a', ' ', 'c', 'f', 'b'};
    const Case kCases[] = {
        {"cycle", cycle, S_OK, STG_E_READFAULT},
        {"sector outside", outside, S_OK, STG_E_READFAULT},
        {"short sector", cut, STG_E_INVALIDHEADER, 0},
        {"no compound file", plain, STG_E_INVALIDHEADER, 0},
    };
    for (const Case& c : kCases) {
        MemLockBytes m;
        m.data = c.bytes;
        IStorage* file = nullptr;
        EXPECT_EQ(StgOpenStorageOnILockBytes(bytesOf(m), nullptr, 0x20, nullptr, 0, &file), c.open) << c.what;
        // Damage below the top level doesn't stop the file or Obj from opening; it comes to light
        // when CopyTo reads the children and their data.
        if (file) {
            IStorage *obj = nullptr, *root = temporary(), *to = nullptr;
            ASSERT_EQ(file->lpVtbl->OpenStorage(file, "Obj", nullptr, 0x10, nullptr, 0, &obj), S_OK) << c.what;
            ASSERT_EQ(root->lpVtbl->CreateStorage(root, "KQVVWObject1", 0x11012, 0, 0, &to), S_OK);
            EXPECT_EQ(obj->lpVtbl->CopyTo(obj, 0, nullptr, nullptr, to), c.copy) << c.what;
            EXPECT_TRUE(Ole2Elements(to).empty()) << c.what;  // nothing half copied
            for (IStorage* s : {obj, file, to, root}) s->lpVtbl->Release(s);
        }
        // Holds on both paths: a failed open must give back any reference it took, just as the
        // releases above do.
        EXPECT_EQ(m.refs, 1u) << c.what;
        EXPECT_EQ(Ole2Count().readers, 0) << c.what;
    }
}

MemStream streamOf(const ole1::ObjectForm& o) {
    MemStream s;
    s.lpstbl = &g_streamTable;
    s.bytes = ole1::EncodeObject(o);
    return s;
}

TEST_F(Ole2, OleStreamConvertedLoadedAndDrawn) {
    ole1::ObjectForm o;
    o.className = "PBrush";
    o.native = {1, 2, 3};
    o.presentation = ole1::DibPresentation(solid(255, 0, 0), 100, 100);
    MemStream s = streamOf(o);
    IStorage* root = temporary();
    IStorage* to = nullptr;
    ASSERT_EQ(root->lpVtbl->CreateStorage(root, "KQVVWObject1", 0x11012, 0, 0, &to), S_OK);
    ASSERT_EQ(OleConvertOLESTREAMToIStorage(&s, to, nullptr), S_OK);
    Bytes pres, native;
    ASSERT_TRUE(Ole2ReadStream(to, olepres::kPresentationStream, &pres));
    // The storage form has its own header: the extents 100 and 100 and the size 56 come from the
    // OLE 1 presentation, the rest is added by the conversion.
    Bytes head = le({0xFFFFFFFF, CF_DIB, 4, DVASPECT_CONTENT, 0xFFFFFFFF, 0, 0, 100, 100, 56});
    EXPECT_EQ(Bytes(pres.begin(), pres.begin() + 40), head);
    EXPECT_EQ(Bytes(pres.begin() + 40, pres.end()), solid(255, 0, 0));
    ASSERT_TRUE(Ole2ReadStream(to, "\x01Ole10Native", &native));
    // The native data is stored behind its length, 3 as four bytes with the low byte first.
    EXPECT_EQ(native, (Bytes{3, 0, 0, 0, 1, 2, 3}));

    IUnknown* u = nullptr;
    ASSERT_EQ(OleLoad(to, IID_IUnknown, nullptr, reinterpret_cast<void**>(&u)), S_OK);
    IViewObject* view = nullptr;
    ASSERT_EQ(u->lpVtbl->QueryInterface(u, IID_IViewObject, reinterpret_cast<void**>(&view)), S_OK);
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    // Made from the screen and not from dc: a new memory DC holds a monochrome bitmap, and one
    // compatible with it would lose the colour.
    HBITMAP bm = CreateCompatibleBitmap(screen, 20, 20);
    HGDIOBJ old = SelectObject(dc, bm);
    RECT all{0, 0, 20, 20};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    // Covers the upper left quarter of the white bitmap, so pixel (5, 5) must take the picture's
    // colour and (15, 15) must stay white.
    RECTL bounds{0, 0, 10, 10};
    EXPECT_EQ(view->lpVtbl->Draw(view, 2, -1, nullptr, nullptr, nullptr, dc, &bounds, nullptr, nullptr, 0),
              static_cast<HRESULT>(0x8004006B));
    EXPECT_EQ(view->lpVtbl->Draw(view, DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc, &bounds, nullptr, nullptr, 0), S_OK);
    // solid takes blue first and RGB takes it last, so solid(255, 0, 0) and RGB(0, 0, 255) are the
    // same colour.
    EXPECT_EQ(GetPixel(dc, 5, 5), RGB(0, 0, 255));
    EXPECT_EQ(GetPixel(dc, 15, 15), RGB(255, 255, 255));
    // A bitmap can't be deleted while it is selected, so the old one goes back first.
    SelectObject(dc, old);
    DeleteObject(bm);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    view->lpVtbl->Release(view);
    EXPECT_EQ(OleSetContainedObject(u, TRUE), S_OK);
    // The view is a reference to the same object and was released above, so this one is the last
    // and returns 0.
    EXPECT_EQ(u->lpVtbl->Release(u), 0u);

    // A metafile picture keeps its bits alone in the stream.
    Bytes bits = {1, 0, 9, 0, 0, 3, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0};
    o.presentation = ole1::MetafilePresentation(bits, 50, 60);
    MemStream ms = streamOf(o);
    IStorage* meta = nullptr;
    ASSERT_EQ(root->lpVtbl->CreateStorage(root, "KQVVWObject2", 0x11012, 0, 0, &meta), S_OK);
    ASSERT_EQ(OleConvertOLESTREAMToIStorage(&ms, meta, nullptr), S_OK);
    ASSERT_TRUE(Ole2ReadStream(meta, olepres::kPresentationStream, &pres));
    // The size is 24, the bits alone: the 8 bytes that the OLE 1 form puts before them are dropped
    // by the conversion.
    head = le({0xFFFFFFFF, CF_METAFILEPICT, 4, DVASPECT_CONTENT, 0xFFFFFFFF, 0, 0, 50, 60, 24});
    EXPECT_EQ(Bytes(pres.begin(), pres.begin() + 40), head);
    EXPECT_EQ(Bytes(pres.begin() + 40, pres.end()), bits);

    // A damaged stream stores nothing, and nothing loads from it.
    MemStream cut = streamOf(o);
    cut.bytes.resize(cut.bytes.size() / 2);
    IStorage* empty = nullptr;
    ASSERT_EQ(root->lpVtbl->CreateStorage(root, "KQVVWObject3", 0x11012, 0, 0, &empty), S_OK);
    EXPECT_EQ(OleConvertOLESTREAMToIStorage(&cut, empty, nullptr), CONVERT10_E_OLESTREAM_GET);
    EXPECT_TRUE(Ole2Elements(empty).empty());
    EXPECT_EQ(OleLoad(empty, IID_IUnknown, nullptr, reinterpret_cast<void**>(&u)), OLE_E_BLANK);
    // u still held the pointer of the object released earlier, so the failed load must have
    // cleared it.
    EXPECT_EQ(u, nullptr);
    for (IStorage* st : {to, meta, empty, root}) st->lpVtbl->Release(st);
    OleUninitialize();
    EXPECT_EQ(OleLoad(to, IID_IUnknown, nullptr, reinterpret_cast<void**>(&u)), CO_E_NOTINITIALIZED);
    // Starts the library again so that the OleUninitialize in TearDown has a start to undo.
    OleInitialize(nullptr);
}

// A sink that counts OnClose.
struct Sink {
    const IAdviseSinkVtbl* table;
    // Starts at 0, unlike the lock bytes, because the test keeps no counted reference; what it
    // shows is the object's share alone.
    ULONG refs = 0;
    int closes = 0;
};
Sink* sinkOf(IAdviseSink* s) { return reinterpret_cast<Sink*>(s); }
HRESULT skQuery(IAdviseSink*, REFIID, void** out) {
    *out = nullptr;
    return E_NOINTERFACE;
}
ULONG skAddRef(IAdviseSink* s) { return ++sinkOf(s)->refs; }
ULONG skRelease(IAdviseSink* s) { return --sinkOf(s)->refs; }
void skData(IAdviseSink*, FORMATETC*, STGMEDIUM*) {}
void skView(IAdviseSink*, DWORD, LONG) {}
void skRename(IAdviseSink*, IMoniker*) {}
void skSave(IAdviseSink*) {}
void skClose(IAdviseSink* s) { ++sinkOf(s)->closes; }
// Filled by position in the order of IAdviseSinkVtbl, where OnClose is slot 7, the last.
const IAdviseSinkVtbl kSinkTable = {skQuery, skAddRef, skRelease, skData, skView, skRename, skSave, skClose};

TEST_F(Ole2, VerbsNeedAScriptedServer) {
    ole1::ObjectForm o;
    o.className = "PBrush";
    o.presentation = ole1::DibPresentation(solid(0, 0, 0), 100, 100);
    MemStream s = streamOf(o);
    IStorage* root = temporary();
    IStorage* to = nullptr;
    ASSERT_EQ(root->lpVtbl->CreateStorage(root, "KQVVWObject1", 0x11012, 0, 0, &to), S_OK);
    ASSERT_EQ(OleConvertOLESTREAMToIStorage(&s, to, nullptr), S_OK);
    IOleObject* ole = nullptr;
    ASSERT_EQ(OleLoad(to, IID_IOleObject, nullptr, reinterpret_cast<void**>(&ole)), S_OK);
    Sink sink{&kSinkTable};
    DWORD connection = 0;
    ASSERT_EQ(ole->lpVtbl->Advise(ole, reinterpret_cast<IAdviseSink*>(&sink), &connection), S_OK);
    EXPECT_EQ(sink.refs, 1u);
    IUnknown* u = nullptr;
    ASSERT_EQ(ole->lpVtbl->QueryInterface(ole, IID_IUnknown, reinterpret_cast<void**>(&u)), S_OK);
    // no server: the verb fails and nothing runs
    EXPECT_EQ(ole->lpVtbl->DoVerb(ole, 0, nullptr, nullptr, 0, nullptr, nullptr), static_cast<HRESULT>(0x800401F5));
    EXPECT_FALSE(Ole2ServerClose(u));
    // Closing an object that doesn't run succeeds but sends no OnClose, as the count of 0 below
    // shows.
    EXPECT_EQ(ole->lpVtbl->Close(ole, OLECLOSE_NOSAVE), S_OK);
    EXPECT_EQ(sink.closes, 0);
    // a scripted server runs it, closes it on its own, and when told to
    Ole2Script script;
    // Accepts verb 0 alone; the result stands for the server's own answer to DoVerb.
    script.doVerb = [](LONG verb, IOleClientSite*) { return verb == 0 ? S_OK : E_FAIL; };
    Ole2SetScript(script);
    EXPECT_EQ(ole->lpVtbl->DoVerb(ole, 0, nullptr, nullptr, 0, nullptr, nullptr), S_OK);
    EXPECT_TRUE(Ole2ServerClose(u));
    EXPECT_EQ(sink.closes, 1);
    EXPECT_FALSE(Ole2ServerClose(u));
    // The server has closed, so the object must run again before Close has something to end and
    // report.
    EXPECT_EQ(ole->lpVtbl->DoVerb(ole, 0, nullptr, nullptr, 0, nullptr, nullptr), S_OK);
    EXPECT_EQ(ole->lpVtbl->Close(ole, OLECLOSE_NOSAVE), S_OK);
    EXPECT_EQ(sink.closes, 2);
    u->lpVtbl->Release(u);
    ole->lpVtbl->Release(ole);
    // There is no Unadvise: the last release of the object drops the connection. The sink is on
    // the stack, so it must outlive the object.
    EXPECT_EQ(sink.refs, 0u);
    to->lpVtbl->Release(to);
    root->lpVtbl->Release(root);
    std::vector<std::string> log = Ole2CallLog();
    // The log also holds the verb that failed for lack of a server: 1 + 2 = 3. The two Close
    // entries are the calls made here; the server closing by itself adds none.
    EXPECT_EQ(std::count(log.begin(), log.end(), "DoVerb 0"), 3);
    EXPECT_EQ(std::count(log.begin(), log.end(), "Close 1"), 2);
}

}  // namespace
