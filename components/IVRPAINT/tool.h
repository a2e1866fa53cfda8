// The bitmap picture component's tool record and the per-instance state behind it.
//
// PAINTTOOLDATA is the 84-byte record the host keeps as the object's data (and may store
// with it), laid out as the 16-bit component had it. Its service and handle slots hold no
// native pointer: each service slot holds its service id when the service was bound, the
// handle slots 1 when the instance holds that object, and the host-context slot a token
// naming the instance's state in this library (services, DIB block, palette, temporary
// file). A record that comes back from storage brings back no handle and no file: LibCreate
// always binds it afresh.
#pragma once

#include <cstddef>
#include <cstdint>

#include "velk/toolclass.h"
#include "win/windows.h"

namespace ivrpaint {

#pragma pack(push, 1)
struct PAINTTOOLDATA {
    WORD mode;             // 0: LibActivate's mode
    WORD version;          // 2: 3
    WORD active;           // 4
    WORD open;             // 6
    DWORD streams[6];      // 8: stream services 1-6 (their ids once bound)
    WORD twipsWidth;       // 32
    SHORT twipsHeight;     // 34: negative
    WORD dib;              // 36: header and colour table held (1) or not (0)
    DWORD bitsOffset;      // 38
    SHORT scrollX;         // 42
    SHORT scrollY;         // 44
    WORD palette;          // 46
    WORD rotatedAngle;     // 48
    WORD rotatedName;      // 50
    DWORD context;         // 52: the instance's token
    DWORD serviceProc;     // 56: 1 once bound
    DWORD memory[6];       // 60: services 7, 9, 10, 12, 8, 11
};
#pragma pack(pop)
static_assert(sizeof(PAINTTOOLDATA) == 84, "PAINTTOOLDATA is 84 bytes");
static_assert(offsetof(PAINTTOOLDATA, twipsWidth) == 32 && offsetof(PAINTTOOLDATA, bitsOffset) == 38 &&
                  offsetof(PAINTTOOLDATA, context) == 52 && offsetof(PAINTTOOLDATA, memory) == 60,
              "PAINTTOOLDATA offsets");
constexpr WORD kRecordVersion = 3;

// The library's module (its cursor) and its string table.
extern HINSTANCE g_module;
struct PaintString {
    UINT id;
    LPCSTR text;
};
inline constexpr PaintString kPaintStrings[] = {
    {5, "Unable to complete copy."},
    {6, "Unable to read file."},
    {7, "Kestrine"},
    {8, "Out of system memory.  Reduce memory usage and try later."},
    {9, "PostScript"},
};
LPCSTR PaintStringOf(UINT id);

// ---- Entry points (exported under these names) ----
VLONG LIBCREATE(VLONG start, VLONG context, FARPROC serviceProc);
WORD LIBDESTROY(void* record);
WORD LIBACTIVATE(void* record, WORD mode);
WORD LIBSIZE(void* record, VelkDeviceInfo* device, RECT* extent, LONG* scroll);
WORD LIBPAINT(void* record, VelkDeviceInfo* device, VelkViewInfo* view, WORD phase);
WORD LIBDUPLICATE(void* record, VLONG* out, WORD mode);
WORD LIBOPEN(void* record, VelkWindowInfo* window, VelkDeviceInfo* device, VelkViewInfo* view, WORD flag);
WORD LIBTERMINATE(void* record);
WORD LIBPROPERTY(void* record, VelkProperty* properties);
WORD LIBPROPERTYSET(void* record, VelkProperty* properties);
WORD LIBMESSAGE(void* record, VelkMessageInfo* message, VelkDeviceInfo* device, VelkViewInfo* view);
WORD LIBCLOSE(void* record, VelkWindowInfo* window, VelkDeviceInfo* device, VelkViewInfo* view);

}  // namespace ivrpaint
