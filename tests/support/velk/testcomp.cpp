// A component library for tests: every Lib entry point, answering from the script and
// logging each call (script.h). Commands:
//   prop ID STATUS VALUE   LibProperty with a NULL record answers record ID so
//   propresult N           LibProperty and LibPropertySet answer N
//   cmdtable VALUE RESULT  LibCommandTable stores VALUE and answers RESULT
//   cmdrelease RESULT      LibCommandTableRelease answers RESULT
// Built three ways: with all 24 entry points (TESTCOMP), with the twelve required only
// (TESTREQ), and without LibClose (TESTBAD).
#include <string>

#include "script.h"
#include "velk/toolclass.h"

using namespace velktest;

namespace {

WORD scripted(const char* command, WORD fallback) {
    auto a = Lookup(command);
    return a.empty() ? fallback : static_cast<WORD>(Number(a[0]));
}

std::string ids(const VelkProperty* p) {
    std::string s;
    for (; p && p->id; ++p) s += " " + std::to_string(p->id);
    return s;
}

VLONG LibCreate(VLONG, VLONG, FARPROC) {
    Log("LibCreate");
    return 1;
}
WORD LibDestroy(void*) { return 0; }
WORD LibActivate(void*, WORD) { return 0; }
WORD LibSize(void*, VelkDeviceInfo*, RECT*, LONG*) { return 0; }
WORD LibPaint(void*, VelkDeviceInfo*, VelkViewInfo*, WORD) { return 0; }
WORD LibDuplicate(void*, VLONG*, WORD) { return 0; }
WORD LibOpen(void*, VelkWindowInfo*, VelkDeviceInfo*, VelkViewInfo*, WORD) { return 0; }
WORD LibTerminate(void*) { return 0; }
WORD LibProperty(void* record, VelkProperty* p) {
    Log(std::string("LibProperty") + (record ? "" : " class") + ids(p));
    if (!record)
        for (const auto& a : LookupAll("prop")) {
            if (a.size() < 3) continue;
            for (VelkProperty* q = p; q && q->id; ++q)
                if (q->id == Number(a[0])) {
                    q->status = static_cast<WORD>(Number(a[1]));
                    q->value = Number(a[2]);
                    q->type = VPT_LONG;
                }
        }
    return scripted("propresult", 0);
}
WORD LibPropertySet(void* record, VelkProperty* p) {
    Log(std::string("LibPropertySet") + (record ? "" : " class") + ids(p));
    for (VelkProperty* q = p; q && q->id; ++q) q->status = VPS_ANSWERED;
    return scripted("propresult", 0);
}
WORD LibMessage(void*, VelkMessageInfo*, VelkDeviceInfo*, VelkViewInfo*) { return 0; }
#ifndef VELKTEST_NO_CLOSE
WORD LibClose(void*, VelkWindowInfo*, VelkDeviceInfo*, VelkViewInfo*) { return 0; }
#endif
#ifndef VELKTEST_REQUIRED_ONLY
WORD LibData(void*, VLONG, WORD) { return 0; }
WORD LibRecordLong(void*, VLONG) { return 0; }
WORD LibImplements(void*, VLONG, WORD) { return 0; }
WORD LibCommandTable(VLONG* table) {
    Log("LibCommandTable " + std::to_string(*table));
    auto a = Lookup("cmdtable");
    if (a.size() >= 2) {
        *table = Number(a[0]);
        return static_cast<WORD>(Number(a[1]));
    }
    *table = 0x7AB1E;
    return 0;
}
WORD LibCommandTableRelease(VLONG table) {
    Log("LibCommandTableRelease " + std::to_string(table));
    return scripted("cmdrelease", 0);
}
#endif

const WinExport kExports[] = {
    {0, "LibCreate", WIN_PROC(LibCreate)},
    {0, "LibDestroy", WIN_PROC(LibDestroy)},
    {0, "LibActivate", WIN_PROC(LibActivate)},
    {0, "LibSize", WIN_PROC(LibSize)},
    {0, "LibPaint", WIN_PROC(LibPaint)},
    {0, "LibDuplicate", WIN_PROC(LibDuplicate)},
    {0, "LibOpen", WIN_PROC(LibOpen)},
    {0, "LibTerminate", WIN_PROC(LibTerminate)},
    {0, "LibProperty", WIN_PROC(LibProperty)},
    {0, "LibPropertySet", WIN_PROC(LibPropertySet)},
    {0, "LibMessage", WIN_PROC(LibMessage)},
#ifndef VELKTEST_NO_CLOSE
    {0, "LibClose", WIN_PROC(LibClose)},
#endif
#ifndef VELKTEST_REQUIRED_ONLY
    {0, "LibData", WIN_PROC(LibData)},
    {0, "LibUndo", WIN_PROC(LibRecordLong)},
    {0, "LibFreeUndo", WIN_PROC(LibRecordLong)},
    {0, "LibExecute", WIN_PROC(LibRecordLong)},
    {0, "LibImplements", WIN_PROC(LibImplements)},
    {0, "LibItem", WIN_PROC(LibRecordLong)},
    {0, "LibItemInfo", WIN_PROC(LibRecordLong)},
    {0, "LibItemEvents", WIN_PROC(LibRecordLong)},
    {0, "LibItemRelease", WIN_PROC(LibRecordLong)},
    {0, "LibItemEnum", WIN_PROC(LibRecordLong)},
    {0, "LibCommandTable", WIN_PROC(LibCommandTable)},
    {0, "LibCommandTableRelease", WIN_PROC(LibCommandTableRelease)},
#endif
};

}  // namespace

WIN_MODULE(kModule, "TESTCOMP", kExports, WIN_NONE, WIN_NONE, LibMain, Wep);
