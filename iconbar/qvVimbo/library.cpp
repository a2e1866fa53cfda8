// Icon libraries: a library file whose RCDATA tables n and n + 1 list its icons as 6-byte
// records {command id, description string id, bitmap id}, ending at an all-zero record or
// the end of the resource.
#include <cstring>
#include <vector>

#include "icons.h"

namespace vimbo {

namespace {
WORD get16(const BYTE* p) { return static_cast<WORD>(p[0] | p[1] << 8); }

bool hasTable(HINSTANCE lib, WORD id) {
    HRSRC res = FindResource(lib, MAKEINTRESOURCE(id), RT_RCDATA);
    HGLOBAL loaded = res ? LoadResource(lib, res) : nullptr;
    bool ok = loaded && LockResource(loaded);
    if (loaded) FreeResource(loaded);
    return ok;
}
}  // namespace

bool IconCatalogue::readTable(HINSTANCE lib, std::vector<BuiltinIcon*>& stale, WORD id, bool palette) {
    HRSRC res = FindResource(lib, MAKEINTRESOURCE(id), RT_RCDATA);
    HGLOBAL loaded = res ? LoadResource(lib, res) : nullptr;
    const BYTE* bytes = loaded ? static_cast<const BYTE*>(LockResource(loaded)) : nullptr;
    if (!bytes) return false;
    DWORD records = SizeofResource(lib, res) / 6;
    for (DWORD r = 0; r < records; ++r) {
        const BYTE* rec = bytes + 6 * r;
        WORD command = get16(rec), text = get16(rec + 2), bitmapId = get16(rec + 4);
        if (!command && !text && !bitmapId) break;
        // an icon of the old library with this id moves to the new one
        BuiltinIcon* icon = nullptr;
        for (auto it = stale.begin(); it != stale.end(); ++it) {
            if ((*it)->commandId == command) {
                icon = *it;
                stale.erase(it);
                break;
            }
        }
        if (icon) {
            icon->DropBitmap();
            icon->library = lib;
            icon->bitmapId = bitmapId;
        } else {
            icon = BuiltinIcon::Make(this, lib, bitmapId, command);
            if (!icon) break;
            InsertBuiltin(icon);
        }
        char buffer[128] = {};
        LoadString(lib, text, buffer, sizeof buffer);
        icon->SetDescription(buffer);
        if (palette) icon->state &= ~kIconHidden;
        else icon->state |= kIconHidden;
    }
    FreeResource(loaded);
    return true;
}

bool IconCatalogue::LoadLibrary(const char* path, WORD firstTable) {
    // the path is used as given: lower-casing it would name another file where names are
    // case-sensitive
    WinFileStatus st{};
    if (!path || !WinGetFileStatus(path, &st) || st.directory) return false;
    HINSTANCE lib = ::LoadLibrary(path);
    if (WinLoadFailed(lib)) return false;
    // both tables are there before anything changes: a refused library leaves the
    // catalogue as it was, so no icon is left naming a library that was freed
    if (!hasTable(lib, firstTable) || !hasTable(lib, static_cast<WORD>(firstTable + 1))) {
        FreeLibrary(lib);
        return false;
    }
    HINSTANCE old = library;
    if (old && libraryOwned) FreeLibrary(old);
    library = nullptr;
    libraryOwned = false;
    DropBuiltinBitmaps();
    std::vector<BuiltinIcon*> stale;
    for (IconItem* i = Next(nullptr, IconFilter::Builtin); old && i; i = Next(i, IconFilter::Builtin))
        if (static_cast<BuiltinIcon*>(i)->library == old) stale.push_back(static_cast<BuiltinIcon*>(i));
    if (!readTable(lib, stale, firstTable, true) || !readTable(lib, stale, static_cast<WORD>(firstTable + 1), false)) {
        FreeLibrary(lib);
        return false;
    }
    // icons the new tables do not list go, with their slots
    for (BuiltinIcon* i : stale) delete i;
    library = lib;
    libraryOwned = true;
    return true;
}

}  // namespace vimbo
