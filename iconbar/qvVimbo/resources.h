// The library's dialog templates and bitmaps.
#pragma once

#include "win/windows.h"

namespace vimbo {

// Control ids of the dialogs.
enum : UINT {
    kIdPalettePlace = 101,
    kIdArrows = 102,
    kIdPreviewPlace = 103,
    // Names a control in two of the dialogs, of a different class in each.
    kIdSets = 104,
    kIdSaveSet = 108,
    kIdDeleteSet = 109,
    kIdIconSize = 110,
    kIdPosition = 111,
    kIdSetName = 112,
    kIdFileName = 113,
    kIdCurrentSets = 114,
    kIdDirectory = 115,
    kIdSmall = 116,
    kIdLarge = 118,
    // Lies between two radio button ids, so a range from kIdSmall to kIdLargeText takes in the
    // preview too.
    kIdSizePreview = 119,
    kIdLargeText = 120,
};

// Template names.
#define DLG_VIMBO MAKEINTRESOURCE(1)
#define DLG_SAVESET MAKEINTRESOURCE(2)
#define DLG_ICONSIZE MAKEINTRESOURCE(3)
#define DLG_DELETESET MAKEINTRESOURCE(4)

extern const char kDialogClass[];

// Points at static storage; the receiver must not free it.
struct ResourceTable {
    const WinResource* items;
    size_t count;
};
ResourceTable Resources();

}  // namespace vimbo
