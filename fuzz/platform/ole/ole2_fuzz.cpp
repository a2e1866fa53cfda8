// OLE2: the input read as a compound file through lock bytes (every storage of the root opened
// and copied, the copies loaded and drawn) and as an OLE 1 object stream (converted, loaded
// and drawn). A damaged input is refused and leaves nothing held.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ole/ole2.h"
#include "ole/ole2script.h"
#include "win/windows.h"

namespace {

// Lock bytes over the fuzzer's input, kept on the harness's stack. The table pointer comes first
// so that the object's address can be handed out as an ILockBytes pointer, and of() casts it back.
// Releasing only lowers refs and frees nothing, so the count can still be read after the file is
// closed.
struct Bytes {
    const ILockBytesVtbl* table;
    ULONG refs;
    const uint8_t* data;
    size_t size;
};
Bytes* of(ILockBytes* s) { return reinterpret_cast<Bytes*>(s); }
HRESULT bQuery(ILockBytes*, REFIID, void** out) {
    *out = nullptr;
    return E_NOINTERFACE;
}
ULONG bAddRef(ILockBytes* s) { return ++of(s)->refs; }
ULONG bRelease(ILockBytes* s) { return --of(s)->refs; }
HRESULT bReadAt(ILockBytes* s, ULARGE_INTEGER at, void* buf, ULONG n, ULONG* got) {
    Bytes* b = of(s);
    // A read at or past the end gives 0 bytes and one across it comes back short, both with S_OK:
    // with 600 bytes, 512 asked for at 512 give 88. The comparison comes first because the
    // unsigned subtraction would otherwise wrap.
    ULONG k = at.QuadPart >= b->size ? 0 : static_cast<ULONG>(std::min<uint64_t>(n, b->size - at.QuadPart));
    if (k) std::memcpy(buf, b->data + at.QuadPart, k);
    if (got) *got = k;
    return S_OK;
}
HRESULT bWriteAt(ILockBytes*, ULARGE_INTEGER, const void*, ULONG, ULONG*) { return E_FAIL; }
HRESULT bNothing(ILockBytes*) { return S_OK; }
HRESULT bSetSize(ILockBytes*, ULARGE_INTEGER) { return S_OK; }
HRESULT bRegion(ILockBytes*, ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return S_OK; }
HRESULT bStat(ILockBytes*, STATSTG* st, DWORD) {
    *st = STATSTG{};
    return S_OK;
}
const ILockBytesVtbl kTable = {bQuery, bAddRef, bRelease, bReadAt, bWriteAt, bNothing, bSetSize, bRegion, bRegion, bStat};

struct Stream : OLESTREAM {
    const uint8_t* data;
    size_t size, at;
};
DWORD sGet(LPOLESTREAM s, void* p, DWORD n) {
    auto* m = static_cast<Stream*>(s);
    // k is at most what remains, so at never passes size and this subtraction cannot wrap; at the
    // end the result is 0.
    DWORD k = static_cast<DWORD>(std::min<size_t>(n, m->size - m->at));
    std::memcpy(p, m->data + m->at, k);
    m->at += k;
    return k;
}
DWORD sPut(LPOLESTREAM, const void*, DWORD) { return 0; }
OLESTREAMVTBL g_stream{sGet, sPut};

void loadAndDraw(HDC dc, IStorage* s) {
    IViewObject* view = nullptr;
    // Damaged contents that do not load are an ordinary outcome here, not a failure of the run.
    if (OleLoad(s, IID_IViewObject, nullptr, reinterpret_cast<void**>(&view)) != S_OK) return;
    RECTL r{4, 4, 60, 60};
    view->lpVtbl->Draw(view, DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc, &r, nullptr, nullptr, 0);
    view->lpVtbl->Release(view);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Set up by the first input and then shared: the context and its bitmap live as long as the
    // process.
    static HDC mem = [] {
        WinInitModules();
        OleInitialize(nullptr);
        HDC dc = CreateCompatibleDC(nullptr);
        SelectObject(dc, CreateCompatibleBitmap(GetDC(nullptr), 64, 64));
        return dc;
    }();
    IStorage* root = nullptr;
    if (StgCreateDocfile(nullptr, 0x04001012, 0, &root) != S_OK) return 0;
    // refs starts at 1 for the harness's own hold, so it must be back at exactly 1 once the file
    // is released.
    Bytes b{&kTable, 1, data, size};
    IStorage* file = nullptr;
    if (StgOpenStorageOnILockBytes(reinterpret_cast<ILockBytes*>(&b), nullptr, 0x20, nullptr, 0, &file) == S_OK) {
        int n = 0;
        for (const std::string& e : Ole2Elements(file)) {
            // Names ending in a backslash are taken as storages. ++n runs only for those, so n
            // counts storages and stops the work after eight. The copies are numbered 1 to 8,
            // which leaves 0 for the converted object below.
            if (e.empty() || e.back() != '\\' || ++n > 8) continue;
            IStorage *sub = nullptr, *to = nullptr;
            std::string name = e.substr(0, e.size() - 1), copy = "KQVVWObject" + std::to_string(n);
            if (file->lpVtbl->OpenStorage(file, name.c_str(), nullptr, 0x10, nullptr, 0, &sub) == S_OK &&
                root->lpVtbl->CreateStorage(root, copy.c_str(), 0x11012, 0, 0, &to) == S_OK) {
                // The result is not looked at: a copy that broke off halfway is still loaded and
                // drawn.
                sub->lpVtbl->CopyTo(sub, 0, nullptr, nullptr, to);
                loadAndDraw(mem, to);
            }
            if (to) to->lpVtbl->Release(to);
            if (sub) sub->lpVtbl->Release(sub);
        }
        file->lpVtbl->Release(file);
    }
    if (b.refs != 1) std::abort();  // the lock bytes were not let go
    Stream s;
    s.lpstbl = &g_stream, s.data = data, s.size = size, s.at = 0;
    IStorage* converted = nullptr;
    if (root->lpVtbl->CreateStorage(root, "KQVVWObject0", 0x11012, 0, 0, &converted) == S_OK) {
        OleConvertOLESTREAMToIStorage(&s, converted, nullptr);
        loadAndDraw(mem, converted);
        converted->lpVtbl->Release(converted);
    }
    root->lpVtbl->Release(root);
    // Counted only after the root, the last storage held here, is released; earlier the harness's
    // own references would show up.
    Ole2Census c = Ole2Count();
    if (c.storages || c.objects || c.readers) std::abort();  // something still held
    return 0;
}
