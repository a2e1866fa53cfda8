// IVRPAINT.DLL: export table, strings and the hand cursor.
#include "tool.h"
#include "win/module.h"

namespace {
using namespace ivrpaint;
// Keeps the module handle that handCursor later passes to LoadCursor to find the library's own
// cursor. Returning 1 tells Windows that the library is ready; 0 would make the load fail.
int LibMain(HINSTANCE instance, WORD, WORD, LPSTR) {
    g_module = instance;
    return 1;
}
int Wep(int) { return 1; }
const WinExport kExports[] = {
    {0, "LIBCREATE", WIN_PROC(LIBCREATE)},       {0, "LIBDESTROY", WIN_PROC(LIBDESTROY)},
    {0, "LIBACTIVATE", WIN_PROC(LIBACTIVATE)},   {0, "LIBSIZE", WIN_PROC(LIBSIZE)},
    {0, "LIBPAINT", WIN_PROC(LIBPAINT)},         {0, "LIBDUPLICATE", WIN_PROC(LIBDUPLICATE)},
    {0, "LIBOPEN", WIN_PROC(LIBOPEN)},           {0, "LIBTERMINATE", WIN_PROC(LIBTERMINATE)},
    {0, "LIBPROPERTY", WIN_PROC(LIBPROPERTY)},   {0, "LIBPROPERTYSET", WIN_PROC(LIBPROPERTYSET)},
    {0, "LIBMESSAGE", WIN_PROC(LIBMESSAGE)},     {0, "LIBCLOSE", WIN_PROC(LIBCLOSE)},
    {0, "WEP", WIN_PROC(Wep)},
};
// The entries are picked by index, so a string added to kPaintStrings needs a line here too before
// the module's string table holds it.
const WinStringEntry kStrings[] = {
    {kPaintStrings[0].id, kPaintStrings[0].text}, {kPaintStrings[1].id, kPaintStrings[1].text},
    {kPaintStrings[2].id, kPaintStrings[2].text}, {kPaintStrings[3].id, kPaintStrings[3].text},
    {kPaintStrings[4].id, kPaintStrings[4].text},
};
// The hand cursor (the stand-in keeps a cursor's bytes as they are).
const unsigned char kHand[] = {8, 0, 0, 0};
// The name must match the one handCursor asks for; otherwise it falls back to the arrow.
const WinResource kResources[] = {
    {RT_CURSOR, "RS_HANDCUR", kHand, sizeof kHand},
};
}  // namespace

WIN_MODULE(kModule, "IVRPAINT", kExports, kStrings, kResources, LibMain, Wep);
