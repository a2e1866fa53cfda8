// Resources: the string tables and resource tables a module declares in its WinModuleDef.
#include <strings.h>

#include <algorithm>
#include <cstring>

#include "win/kernel.h"

namespace {

// Integer ids equal only the same integer, and names compare without regard to case. The integer
// test must come first, since an integer id is no address that could be read.
bool sameId(LPCSTR a, LPCSTR b) {
    if (IS_INTRESOURCE(a) || IS_INTRESOURCE(b)) return a == b;
    if (b[0] == '#') return false;
    return strcasecmp(a, b) == 0;
}

// "#123" names the integer resource 123.
LPCSTR normalise(LPCSTR id) {
    if (!id || IS_INTRESOURCE(id) || id[0] != '#') return id;
    return MAKEINTRESOURCE(atoi(id + 1));
}

}  // namespace

// `out` is emptied first, so a failed call leaves a valid empty text. A longer text is cut to size
// - 1 characters. 0 is returned both for a missing string and for an empty one.
int LoadString(HINSTANCE hInstance, UINT id, LPSTR out, int size) {
    if (!out || size <= 0) return 0;
    out[0] = 0;
    const WinModuleDef* d = WinModuleDefinition(hInstance);
    if (!d) return 0;
    for (size_t i = 0; i < d->stringCount; ++i) {
        if (d->strings[i].id != id || !d->strings[i].text) continue;
        int n = std::min(static_cast<int>(strlen(d->strings[i].text)), size - 1);
        memcpy(out, d->strings[i].text, n);
        out[n] = 0;
        return n;
    }
    return 0;
}

// The handle is the address of the module's own table entry. The first entry matching both type
// and name wins.
HRSRC FindResource(HINSTANCE hInstance, LPCSTR name, LPCSTR type) {
    const WinModuleDef* d = WinModuleDefinition(hInstance);
    if (!d || !name || !type) return nullptr;
    name = normalise(name);
    type = normalise(type);
    for (size_t i = 0; i < d->resourceCount; ++i) {
        const WinResource& r = d->resources[i];
        if (sameId(r.type, type) && sameId(r.name, name))
            return reinterpret_cast<HRSRC>(const_cast<WinResource*>(&r));
    }
    return nullptr;
}

// Nothing is copied: the same handle serves LockResource, which returns the entry's data pointer,
// and SizeofResource.
HGLOBAL LoadResource(HINSTANCE, HRSRC res) { return res; }

LPVOID LockResource(HGLOBAL res) {
    return res ? const_cast<void*>(static_cast<const WinResource*>(res)->data) : nullptr;
}

// LoadResource allocates nothing, so there is nothing to release.
BOOL FreeResource(HGLOBAL) { return FALSE; }

DWORD SizeofResource(HINSTANCE, HRSRC res) {
    return res ? reinterpret_cast<const WinResource*>(res)->size : 0;
}
