// Scripting and looking on for the OLE 2 stand-in: what an object server would do, for hosts
// that need it (tests), and the state of what the stand-in made.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ole/ole2.h"

struct Ole2Script {
    // Answers DoVerb of every object; a success result makes the object running. Unset:
    // CO_E_APPNOTFOUND (no server).
    std::function<HRESULT(LONG verb, IOleClientSite* activeSite)> doVerb;
    // When negative, OleInitialize answers it and starts nothing.
    HRESULT initialize = S_OK;
    // Called with the caller's lock bytes when StgOpenStorageOnILockBytes begins.
    std::function<void(ILockBytes* bytes)> onLockBytes;
};

OLE_EXPORT void Ole2SetScript(const Ole2Script& script);
// Forgets the script and the call log.
OLE_EXPORT void Ole2Reset();

// The server of a running object closes it: the object stops running and every advise sink of
// it gets OnClose. False for an object that is not live or not running.
OLE_EXPORT bool Ole2ServerClose(IUnknown* object);

struct Ole2Census {
    int initialized;  // OleInitialize calls not yet matched by OleUninitialize
    int storages;     // storage objects not yet released
    int readers;      // roots over lock bytes still holding their lock bytes
    int objects;      // loaded objects not yet released
};
OLE_EXPORT Ole2Census Ole2Count();
// Loaded objects, in load order.
OLE_EXPORT std::vector<IUnknown*> Ole2LiveObjects();
// The library routines and interface routines called since the last reset, in order, each
// with its main argument: "OleLoad", "DoVerb 0", "Close 1", "SetAdvise 1", "CopyTo", ...
OLE_EXPORT std::vector<std::string> Ole2CallLog();
// The names in a storage of the stand-in: streams as they are, sub-storages with a trailing
// '\', sorted; empty for another storage.
OLE_EXPORT std::vector<std::string> Ole2Elements(IStorage* storage);
// The bytes of stream `name` of a storage of the stand-in; false when there is none.
OLE_EXPORT bool Ole2ReadStream(IStorage* storage, const char* name, std::vector<uint8_t>* out);
