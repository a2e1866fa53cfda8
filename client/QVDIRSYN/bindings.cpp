/*
 * Resolves the engine and address routines into two tables of function pointers, each filled on
 * the first call of its accessor and fixed from then on. A library that could not be loaded at
 * that moment therefore stays absent for the life of the process, and callers ask complete()
 * before relying on a table.
 */
#include "bindings.h"

namespace qvdirsyn {

namespace {

// A copy already loaded is found by module name; otherwise the file is loaded. Failure codes
// become null, the one value bind tests for.
HINSTANCE module(const char* name, const char* file) {
    HINSTANCE m = GetModuleHandle(name);
    if (!m) m = LoadLibrary(file);
    return WinLoadFailed(m) ? nullptr : m;
}

// The pointer type is taken from the field, so nothing checks that ordinal and field belong
// together.
template <typename F>
void bind(HINSTANCE m, WORD ordinal, F& out) {
    out = m ? WinProcAs<F>(GetProcAddress(m, MAKEINTRESOURCE(ordinal))) : nullptr;
}

}  // namespace

// A routine added to the struct must be added here too, or its absence goes unnoticed.
bool EngineRoutines::complete() const {
    return openList && firstItem && nextItem && closeHandle && getField && setField && findEntry && addEntry &&
           deleteEntry && getPoName && getPoDirectory && openText && readText && closeText;
}

bool AddressRoutines::complete() const {
    return open && close && add && checkType && hasExtended && multipleString && zapAll;
}

const EngineRoutines& Engine() {
    static const EngineRoutines e = [] {
        EngineRoutines r{};
        HINSTANCE m = module("QVENGINE", "QVENGINE.DLL");
        bind(m, QVENGINE_OPENLIST, r.openList);
        bind(m, QVENGINE_FIRSTITEM, r.firstItem);
        bind(m, QVENGINE_NEXTITEM, r.nextItem);
        bind(m, QVENGINE_CLOSEHANDLE, r.closeHandle);
        bind(m, QVENGINE_GETFIELD, r.getField);
        bind(m, QVENGINE_SETFIELD, r.setField);
        bind(m, QVENGINE_FINDENTRY, r.findEntry);
        bind(m, QVENGINE_ADDENTRY, r.addEntry);
        bind(m, QVENGINE_DELETEENTRY, r.deleteEntry);
        bind(m, QVENGINE_GETPONAME, r.getPoName);
        bind(m, QVENGINE_GETPODIRECTORY, r.getPoDirectory);
        bind(m, QVENGINE_OPENTEXT, r.openText);
        bind(m, QVENGINE_READTEXT, r.readText);
        bind(m, QVENGINE_CLOSETEXT, r.closeText);
        return r;
    }();
    return e;
}

const AddressRoutines& Addresses() {
    static const AddressRoutines a = [] {
        AddressRoutines r{};
        HINSTANCE m = module("QVADDR", "QVADDR.DLL");
        bind(m, QVADDR_OPENADDRESS, r.open);
        bind(m, QVADDR_CLOSEADDRESS, r.close);
        bind(m, QVADDR_ADDADDRESS, r.add);
        bind(m, QVADDR_CHECKADDRESSTYPE, r.checkType);
        bind(m, QVADDR_HASEXTENDEDADDRESS, r.hasExtended);
        bind(m, QVADDR_MULTIPLEADDRESSSTRING, r.multipleString);
        bind(m, QVADDR_ZAPALL, r.zapAll);
        return r;
    }();
    return a;
}

}  // namespace qvdirsyn
