// Servers of the OLE 1 stand-in: in-process objects registered by class name, scripted by
// the host that registers them (tests). A server is needed to make a new object, to read a
// file into one, to make or update a link and to open an object for editing; loading,
// saving, drawing and the clipboard need none.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ole/ole1.h"
#include "ole/ole1stream.h"

struct Ole1ServerScript {
    // What a new object (OleCreate) holds at first.
    std::vector<uint8_t> newNative;
    ole1::Presentation newPresentation;
    // Fills the Native data and presentation of the object in `file` (OleCreateFromFile) or
    // of `item` in it (links); another status than OLE_OK fails the call with it. Unset: the
    // file's bytes are the Native data and there is no presentation.
    std::function<OLESTATUS(const std::string& file, const std::string& item, ole1::ObjectForm& form)> openFile;
    // The final status of each server operation, by the routine's name ("OleCreate",
    // "OleActivate", ...); unset: OLE_OK.
    std::function<OLESTATUS(const std::string& routine)> status;
    // With a count of 0 or more every server operation answers OLE_WAIT_FOR_RELEASE, and
    // OleQueryReleaseStatus answers OLE_BUSY that many times before the final status.
    int asyncBusy = -1;
    // Called when an object is opened for editing.
    std::function<void(LPOLEOBJECT object, UINT verb)> onActivate;
};

OLE_EXPORT void Ole1RegisterServer(const std::string& className, const Ole1ServerScript& script);
OLE_EXPORT void Ole1UnregisterServer(const std::string& className);
// Forgets every server and the call log.
OLE_EXPORT void Ole1ResetServers();

// What a server does on its own: the client's callback gets the notification. A change
// replaces the object's Native data and presentation (OLE_CHANGED); OLE_CLOSED also ends the
// editing. False for an object that is not live.
OLE_EXPORT bool Ole1ServerChange(LPOLEOBJECT object, const std::vector<uint8_t>& native,
                                 const ole1::Presentation& presentation);
OLE_EXPORT bool Ole1ServerNotify(LPOLEOBJECT object, OLE_NOTIFICATION notification);

// Looking on.
OLE_EXPORT std::vector<LPOLEOBJECT> Ole1LiveObjects();
// NULL for an object that is not live.
OLE_EXPORT const ole1::ObjectForm* Ole1ObjectForm(LPOLEOBJECT object);
OLE_EXPORT std::string Ole1ObjectName(LPOLEOBJECT object);
// Client name and client object name of OleSetHostNames, joined by '|'.
OLE_EXPORT std::string Ole1HostNames(LPOLEOBJECT object);
// The routines called since the last reset, in order.
OLE_EXPORT std::vector<std::string> Ole1CallLog();
