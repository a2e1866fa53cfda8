// Libraries the framework loads: component libraries (a tool class's 24 Lib entry points)
// and graphic filters (MainRoutine at ordinal 1).
//
// Every library loads from the framework's own directory, the directory of the module that
// holds this code, whatever the name asks for: a name that is absolute, names a drive or
// climbs with ".." fails like a missing file. A subdirectory of the framework's directory
// is allowed. A library that does not load raises VERR_FAILED; deleting a library frees its
// module.
#pragma once

#include <string>

#include "session.h"
#include "velk/toolclass.h"
#include "win/module.h"

// The framework's directory with its trailing separator (the module path cut after its last
// '/' or '\').
std::string FrameworkDirectory();
// Test hook: libraries and the settings file are looked for in `directory` (with or without a
// trailing separator) instead; NULL returns to the module's directory. Answers the previous
// setting (empty for the module's directory).
std::string SetFrameworkDirectory(LPCSTR directory);
// True when `name` stays inside the framework's directory: not empty, no drive, not absolute,
// no ".." component.
bool IsLocalLibraryName(LPCSTR name);

class ALibrary : public ASessionObject {
public:
    // Loads `name` from the framework's directory; raises VERR_FAILED when it does not load.
    ALibrary(ASession* session, LPCSTR name);
    ~ALibrary() override;
    HINSTANCE Module() const { return module_; }
    // By name when `ordinal` is -1, else by ordinal; NULL when missing, and then VERR_FAILED
    // is raised when `required`.
    FARPROC GetEntry(LPCSTR name, int ordinal, bool required);

private:
    HINSTANCE module_ = nullptr;
};

// A component library with its entry points bound by name in the tool-class order; a missing
// required entry point raises VERR_FAILED, a missing optional one stays NULL.
class AToolLibrary : public ALibrary {
public:
    AToolLibrary(ASession* session, LPCSTR name);
    FARPROC Entry(int index) const { return entries_[index]; }
    // The entry point as its type; a missing one raises VERR_FAILED (and answers NULL when no
    // frame catches).
    template <typename F>
    F Need(int index) {
        if (!entries_[index]) Raise(session_, VERR_FAILED);
        return WinProcAs<F>(entries_[index]);
    }

private:
    FARPROC entries_[kLibEntryCount]{};
};

// Indexes of the entry points in binding order.
enum LibEntry {
    kLibCreate, kLibDestroy, kLibActivate, kLibSize, kLibPaint, kLibDuplicate, kLibOpen,
    kLibTerminate, kLibProperty, kLibPropertySet, kLibMessage, kLibClose, kLibData, kLibUndo,
    kLibFreeUndo, kLibExecute, kLibImplements, kLibItem, kLibItemInfo, kLibItemEvents,
    kLibItemRelease, kLibItemEnum, kLibCommandTable, kLibCommandTableRelease,
};

// A graphic filter library: MainRoutine by ordinal 1, NULL when missing (no raise).
class AGraphicFilterLibrary : public ALibrary {
public:
    AGraphicFilterLibrary(ASession* session, LPCSTR name);
    FARPROC MainRoutine() const { return main_; }

private:
    FARPROC main_ = nullptr;
};
