// The VELK programming interface of QVTAVLO.DLL: what a host sees of the component
// framework.
//
// Hosts bind the routines by name (GetProcAddress on the library's export table); every
// routine has a ...PROC type here for that. Handles are pointers to framework objects, opaque
// to the host. Every routine runs in an error frame of its session: on failure it returns 0
// (NULL, an empty buffer) and the session keeps the error code for VELKERROR until a later
// call succeeds; no failure ever leaves a routine as anything but its result.
//
// Widths: WORD and SHORT are 16 bits as in the 16-bit interface; a LONG that carries a
// handle or a pointer (property values, host procedure arguments, tool records, contexts,
// containers, values, documents) is VLONG, pointer-sized.
#pragma once

#include "win/types.h"

// A LONG of the 16-bit interface that may carry a handle or a pointer.
using VLONG = intptr_t;

// Framework objects behind the handles (incomplete for hosts).
class ASession;
class AInstance;
class ARegistryEntry;  // a class (kind 0) or a graphic filter (kind 1)

// ---- Error codes (VELKERROR) --------------------------------------------------------------
constexpr WORD VERR_NONE = 0;
constexpr WORD VERR_STATE = 1;        // call in the wrong state (component result 2)
constexpr WORD VERR_TOOL3 = 2;        // component result 3
constexpr WORD VERR_NOMEMORY = 3;     // heap, memory service, GDI object, buffer, format registration
constexpr WORD VERR_READ = 4;         // a read failed or was short
constexpr WORD VERR_WRITE = 5;        // a write failed or was short
constexpr WORD VERR_SEEK = 6;         // seek or tell failed
constexpr WORD VERR_OPEN = 7;         // a file or host stream does not open
constexpr WORD VERR_CREATE = 8;       // a file cannot be created
constexpr WORD VERR_TOOL10 = 9;       // component result 10
constexpr WORD VERR_BADDATA = 10;     // bad data or version
constexpr WORD VERR_OLE11 = 11;       // OLE 1 statuses only
constexpr WORD VERR_FAILED = 12;      // general failure
constexpr WORD VERR_FILTER9 = 13;     // graphic filter result 9
constexpr WORD VERR_REENTERED = 14;   // an instance activated during its own activation
constexpr WORD VERR_NOCLASS = 15;     // no class accepts the data
constexpr WORD VERR_GDISELECT = 101;  // the presentation cache cannot select its bitmap

// ---- Properties ---------------------------------------------------------------------------
// One property; arrays end with a record whose id is 0.
struct VelkProperty {
    WORD id;
    WORD type;    // VPT_LONG; set by the answering side
    WORD status;  // VPS_ANSWERED, VPS_UNKNOWN, or a component's own value
    VLONG value;  // the value, or a pointer to the caller's buffer or record
};
constexpr WORD VPT_LONG = 2;
constexpr WORD VPS_UNKNOWN = 1;   // the id is unknown to the side that saw it
constexpr WORD VPS_ANSWERED = 2;

// Session property ids.
constexpr WORD VSP_ACCEPTED1 = 1;     // accepted, no effect
constexpr WORD VSP_EXTRABYTES = 2;    // low word: bytes of host data every new instance carries
constexpr WORD VSP_ACCEPTED3 = 3;     // accepted, no effect
constexpr WORD VSP_HOSTSTREAMS = 4;   // pointer to a VelkHostStreamTable, copied into the session

// ---- Host procedures ----------------------------------------------------------------------
// The host procedure and the service procedure share this signature: (object, code, p1, p2).
// The codes (VHC_...) are in velk/toolclass.h.
using VelkHostProc = VLONG (*)(VLONG object, SHORT code, VLONG p1, VLONG p2);

// The host's own document streams, handed over with session property 4. `owner` is the
// instance the stream belongs to; `handle` what the open procedure answered (0 = failure).
struct VelkHostStreamTable {
    VLONG (*openRead)(VLONG owner, WORD selector);
    VLONG (*openWrite)(VLONG owner, WORD selector);
    LONG (*read)(VLONG owner, VLONG handle, void* buffer, LONG count);         // -1 = failure
    LONG (*write)(VLONG owner, VLONG handle, const void* buffer, LONG count);  // count = success
    LONG (*seek)(VLONG owner, VLONG handle, LONG offset, WORD origin);         // -1 = failure
    void (*close)(VLONG owner, VLONG handle, WORD selector);
};

// ---- Sessions -----------------------------------------------------------------------------
// Flags of VELKREALCREATESESSION.
constexpr WORD VSF_REGISTRY = 0x0001;      // load the registry from qvfilter.ini and its cache
constexpr WORD VSF_OLE1SERVERS = 0x0002;   // add the OLE 1 servers of the registration database

ASession* VELKREALCREATESESSION(VelkHostProc host, LPCSTR section, LPCSTR cacheFile, WORD flags);
LONG VELKREALDESTROYSESSION(ASession* session);  // NULL allowed; 1
LONG VELKSESSIONPROPERTYSET(ASession* session, VelkProperty* properties);
LONG VELKSETSESSIONLONGPROPERTY(ASession* session, WORD id, VLONG value);
WORD VELKERROR(ASession* session);  // changes nothing

using VELKREALCREATESESSIONPROC = ASession* (*)(VelkHostProc, LPCSTR, LPCSTR, WORD);
using VELKREALDESTROYSESSIONPROC = LONG (*)(ASession*);
using VELKSESSIONPROPERTYSETPROC = LONG (*)(ASession*, VelkProperty*);
using VELKSETSESSIONLONGPROPERTYPROC = LONG (*)(ASession*, WORD, VLONG);
using VELKERRORPROC = WORD (*)(ASession*);

// ---- Default menu handling ----------------------------------------------------------------
struct VelkMenuRequest;
// Carries out a VHC_MENU request on the host's menu bar (velk/toolclass.h has the request);
// an inserted popup is answered by its handle.
// `mustBeZero` other than 0, or an operation outside 1-7, gives 0. `insert` is called as
// WORD (WORD kind, LPSTR text, uintptr_t id) and `remove` as WORD (WORD kind, uintptr_t id)
// for request kinds the framework does not know; NULL procedures give 0.
VLONG VELKDEFAULTMENUMESSAGEHANDLER(AInstance* instance, WORD mustBeZero, WORD operation,
                                   VelkMenuRequest* request, HWND window, HMENU menuBar,
                                   HMENU before, FARPROC insert, FARPROC remove, WORD, WORD);
using VELKDEFAULTMENUMESSAGEHANDLERPROC = VLONG (*)(AInstance*, WORD, WORD, VelkMenuRequest*, HWND,
                                                    HMENU, HMENU, FARPROC, FARPROC, WORD, WORD);
using VelkMenuInsertProc = WORD (*)(WORD kind, LPSTR text, uintptr_t id);
using VelkMenuRemoveProc = WORD (*)(WORD kind, uintptr_t id);

// ---- Registry entries: classes and filters --------------------------------------------------
// Names, formats, menu texts and descriptions copied into a caller's buffer stop at
// kVelkTextMax characters and the terminator: hosts pass buffers of kVelkTextMax + 1 bytes.
constexpr int kVelkTextMax = 80;

// Enumerations: *iterator NULL starts, the routine stores the entry it answers; at the end
// it answers 0 and stores NULL.
LONG VELKENUMCLASSES(ASession* session, ARegistryEntry** iterator);
LONG VELKENUMFILTERS(ASession* session, ARegistryEntry** iterator);
LONG VELKENUMMENUCHOICES(ASession* session, ARegistryEntry** iterator);
LONG VELKCLASSNAME(ARegistryEntry* entry, LPSTR buffer);
LONG VELKFILTERNAME(ARegistryEntry* entry, LPSTR buffer);
LPCSTR VELKCLASSDESCRIPTION(ARegistryEntry* entry);  // owned by the framework
LPCSTR VELKFILTERDESCRIPTION(ARegistryEntry* entry);
LPCSTR VELKCLASSFORMAT(ARegistryEntry* entry);
LPCSTR VELKFILTERFORMAT(ARegistryEntry* entry);
LONG VELKCLASSMENUTEXT(ARegistryEntry* entry, LPSTR buffer);
// The first entry of either kind with the name (case-insensitive); NULL with error 0 when none.
ARegistryEntry* VELKGETCLASSWITHNAME(ASession* session, LPCSTR name);
ARegistryEntry* VELKGETFILTERWITHNAME(ASession* session, LPCSTR name);

// Class properties answered by the framework (get only): 2-9 the capability word ANDed with
// bit (id - 2), 0xF016 1 for an OLE 1 class. The others go to the class.
constexpr WORD VCP_ISOLE1 = 0xF016;
// The combined status of the array (2 when every record was answered).
WORD VELKCLASSPROPERTY(ARegistryEntry* entry, VelkProperty* properties);
WORD VELKCLASSPROPERTYSET(ARegistryEntry* entry, VelkProperty* properties);
VLONG VELKGETCLASSLONGPROPERTY(ARegistryEntry* entry, WORD id);  // -1 when not answered
WORD VELKSETCLASSLONGPROPERTY(ARegistryEntry* entry, WORD id, VLONG value);

// The host's command table record: the framework uses only `table` (bytes 4-7 of the 16-bit
// record), the rest is between host and component.
struct VelkCommandTableRecord {
    DWORD head;
    VLONG table;
};
// Need capability 0x40: op get sets record->table to 0 and lets LibCommandTable fill it, the
// release passes it to LibCommandTableRelease.
LONG VELKCOMMANDTABLE(ARegistryEntry* entry, VelkCommandTableRecord* record);
LONG VELKCOMMANDTABLERELEASE(ARegistryEntry* entry, VelkCommandTableRecord* record);

// ---- File formats ---------------------------------------------------------------------------
// `buffer` holds the previous format (empty to start): 1 and the next distinct format of the
// registry, 0 and an empty buffer at the end. ".ole" is passed over.
LONG VELKENUMFILEFORMATS(ASession* session, LPSTR buffer);
// The description of the first entry listing the format; 0 and an empty buffer when none.
LONG VELKFILEFORMATDESCRIPTION(ASession* session, LPCSTR format, LPSTR buffer);
LONG VELKFILEFORMATFILEEXTENSION(ASession* session, LPCSTR format, LPSTR buffer);  // the format

// ---- Clipboard queries ----------------------------------------------------------------------
LONG VELKISCLIPFORMAT(ASession* session, LPCSTR name);  // some entry reads that format
LONG VELKISCLIPAVAILABLE(ASession* session);            // some entry takes the clipboard
LONG VELKISLINKAVAILABLE(ASession* session);            // some entry makes a link of it

using VELKENUMPROC = LONG (*)(ASession*, ARegistryEntry**);
using VELKENTRYTEXTPROC = LONG (*)(ARegistryEntry*, LPSTR);
using VELKENTRYSTRINGPROC = LPCSTR (*)(ARegistryEntry*);
using VELKGETENTRYWITHNAMEPROC = ARegistryEntry* (*)(ASession*, LPCSTR);
using VELKCLASSPROPERTYPROC = WORD (*)(ARegistryEntry*, VelkProperty*);
using VELKGETCLASSLONGPROPERTYPROC = VLONG (*)(ARegistryEntry*, WORD);
using VELKSETCLASSLONGPROPERTYPROC = WORD (*)(ARegistryEntry*, WORD, VLONG);
using VELKCOMMANDTABLEPROC = LONG (*)(ARegistryEntry*, VelkCommandTableRecord*);
using VELKENUMFILEFORMATSPROC = LONG (*)(ASession*, LPSTR);
using VELKFILEFORMATTEXTPROC = LONG (*)(ASession*, LPCSTR, LPSTR);
using VELKISCLIPFORMATPROC = LONG (*)(ASession*, LPCSTR);
using VELKISCLIPAVAILABLEPROC = LONG (*)(ASession*);

// ---- OLE 1 client documents -----------------------------------------------------------------
// The host's document as the OLE 1 client library knows it; the handle goes to instances as
// the value of property 0xF011. A failure of the library is VERR_FAILED.
VLONG VELKDOCOPEN(ASession* session, LPCSTR className, LPCSTR docName);  // 0 on failure
LONG VELKDOCREVERT(ASession* session, VLONG doc);
LONG VELKDOCSAVE(ASession* session, VLONG doc);
LONG VELKDOCRENAME(ASession* session, VLONG doc, LPCSTR newName);
LONG VELKDOCCLOSE(ASession* session, VLONG doc);

using VELKDOCOPENPROC = VLONG (*)(ASession*, LPCSTR, LPCSTR);
using VELKDOCPROC = LONG (*)(ASession*, VLONG);
using VELKDOCRENAMEPROC = LONG (*)(ASession*, VLONG, LPCSTR);
