// OLECLI, the OLE 1 client library of the Windows 3.x stand-in (OLECLI.DLL).
//
// Objects are embedded, linked or static. Each holds its class, its Native data (embedded
// objects) or its link source (class, document, item), and a presentation that OleDraw plays
// (a DIB or a metafile picture). Objects move in and out of a client's document through the
// client's stream procedures in the OLE 1 object stream form (ole/ole1stream.h), and through
// the clipboard as "Native", "OwnerLink" and "ObjectLink" with a picture format.
//
// No program is ever started: servers are in-process objects that a host (a test) registers
// by class name (ole/ole1server.h). What needs a server without one fails with
// OLE_ERROR_LAUNCH. A server may make an operation asynchronous: it then answers
// OLE_WAIT_FOR_RELEASE, and OleQueryReleaseStatus answers OLE_BUSY until it settles and then
// the operation's final status, once.
//
// Bad handles and bad arguments are answered with statuses, never faults.
#pragma once

#include "win/gdi.h"
#include "win/types.h"

#define OLE_EXPORT __attribute__((visibility("default")))

using OLESTATUS = int;
constexpr OLESTATUS OLE_OK = 0;
constexpr OLESTATUS OLE_WAIT_FOR_RELEASE = 1;
constexpr OLESTATUS OLE_BUSY = 2;
constexpr OLESTATUS OLE_ERROR_PROTECT_ONLY = 3;
constexpr OLESTATUS OLE_ERROR_MEMORY = 4;
constexpr OLESTATUS OLE_ERROR_STREAM = 5;
constexpr OLESTATUS OLE_ERROR_STATIC = 6;
constexpr OLESTATUS OLE_ERROR_BLANK = 7;
constexpr OLESTATUS OLE_ERROR_DRAW = 8;
constexpr OLESTATUS OLE_ERROR_METAFILE = 9;
constexpr OLESTATUS OLE_ERROR_ABORT = 10;
constexpr OLESTATUS OLE_ERROR_CLIPBOARD = 11;
constexpr OLESTATUS OLE_ERROR_FORMAT = 12;
constexpr OLESTATUS OLE_ERROR_OBJECT = 13;
constexpr OLESTATUS OLE_ERROR_OPTION = 14;
constexpr OLESTATUS OLE_ERROR_PROTOCOL = 15;
constexpr OLESTATUS OLE_ERROR_ADDRESS = 16;
constexpr OLESTATUS OLE_ERROR_NOT_EQUAL = 17;
constexpr OLESTATUS OLE_ERROR_HANDLE = 18;
constexpr OLESTATUS OLE_ERROR_GENERIC = 19;
constexpr OLESTATUS OLE_ERROR_CLASS = 20;
constexpr OLESTATUS OLE_ERROR_SYNTAX = 21;
constexpr OLESTATUS OLE_ERROR_DATATYPE = 22;
constexpr OLESTATUS OLE_ERROR_NOT_LINK = 24;
constexpr OLESTATUS OLE_ERROR_DRIVE = 27;
constexpr OLESTATUS OLE_ERROR_NAME = 29;
constexpr OLESTATUS OLE_ERROR_OPEN = 33;
constexpr OLESTATUS OLE_ERROR_NOT_OPEN = 34;
constexpr OLESTATUS OLE_ERROR_LAUNCH = 35;
constexpr OLESTATUS OLE_ERROR_COMM = 36;
constexpr OLESTATUS OLE_WARN_DELETE_DATA = 1000;

// Notifications to the client callback.
using OLE_NOTIFICATION = int;
constexpr OLE_NOTIFICATION OLE_CHANGED = 0;
constexpr OLE_NOTIFICATION OLE_SAVED = 1;
constexpr OLE_NOTIFICATION OLE_CLOSED = 2;
constexpr OLE_NOTIFICATION OLE_RENAMED = 3;
constexpr OLE_NOTIFICATION OLE_RELEASE = 5;

using OLEOPT_RENDER = int;
constexpr OLEOPT_RENDER olerender_none = 0;
constexpr OLEOPT_RENDER olerender_draw = 1;
constexpr OLEOPT_RENDER olerender_format = 2;

using OLEOPT_UPDATE = int;
constexpr OLEOPT_UPDATE oleupdate_always = 0;
constexpr OLEOPT_UPDATE oleupdate_onsave = 1;
constexpr OLEOPT_UPDATE oleupdate_oncall = 2;
constexpr OLEOPT_UPDATE oleupdate_onclose = 3;

// Object types (OleQueryType), also the type words of the stream form.
constexpr LONG OT_LINK = 1;
constexpr LONG OT_EMBEDDED = 2;
constexpr LONG OT_STATIC = 3;

using OLECLIPFORMAT = UINT;
using LHCLIENTDOC = LONG;

struct OLEOBJECT;  // the library's own
using LPOLEOBJECT = OLEOBJECT*;

struct OLECLIENT;
using LPOLECLIENT = OLECLIENT*;
struct OLECLIENTVTBL {
    int (*CallBack)(LPOLECLIENT client, OLE_NOTIFICATION notification, LPOLEOBJECT object);
};
// The client's record: the vtable first; a client may keep more of its own behind it.
struct OLECLIENT {
    OLECLIENTVTBL* lpvtbl;
};

struct OLESTREAM;
using LPOLESTREAM = OLESTREAM*;
// Get answers the count when it moved all of it, else less (0 at the end of the data);
// Put the count when it wrote all of it.
struct OLESTREAMVTBL {
    DWORD (*Get)(LPOLESTREAM stream, void* buffer, DWORD count);
    DWORD (*Put)(LPOLESTREAM stream, const void* buffer, DWORD count);
};
struct OLESTREAM {
    OLESTREAMVTBL* lpstbl;
};

// ---- Creation ---------------------------------------------------------------------------------
// Protocols: "StdFileEditing" (embedded and linked objects) and "Static" (pictures only).
OLE_EXPORT OLESTATUS OleCreate(LPCSTR protocol, LPOLECLIENT client, LPCSTR className, LHCLIENTDOC doc,
                               LPCSTR objectName, LPOLEOBJECT* out, OLEOPT_RENDER render, OLECLIPFORMAT format);
OLE_EXPORT OLESTATUS OleCreateFromClip(LPCSTR protocol, LPOLECLIENT client, LHCLIENTDOC doc, LPCSTR objectName,
                                       LPOLEOBJECT* out, OLEOPT_RENDER render, OLECLIPFORMAT format);
OLE_EXPORT OLESTATUS OleCreateLinkFromClip(LPCSTR protocol, LPOLECLIENT client, LHCLIENTDOC doc,
                                           LPCSTR objectName, LPOLEOBJECT* out, OLEOPT_RENDER render,
                                           OLECLIPFORMAT format);
OLE_EXPORT OLESTATUS OleCreateFromFile(LPCSTR protocol, LPOLECLIENT client, LPCSTR className, LPCSTR file,
                                       LHCLIENTDOC doc, LPCSTR objectName, LPOLEOBJECT* out,
                                       OLEOPT_RENDER render, OLECLIPFORMAT format);
OLE_EXPORT OLESTATUS OleCreateLinkFromFile(LPCSTR protocol, LPOLECLIENT client, LPCSTR className, LPCSTR file,
                                           LPCSTR item, LHCLIENTDOC doc, LPCSTR objectName, LPOLEOBJECT* out,
                                           OLEOPT_RENDER render, OLECLIPFORMAT format);
// A stream holding a static object loads only with "Static" (OLE_ERROR_PROTOCOL otherwise);
// "Static" makes a static object of any stored object's presentation.
OLE_EXPORT OLESTATUS OleLoadFromStream(LPOLESTREAM stream, LPCSTR protocol, LPOLECLIENT client, LHCLIENTDOC doc,
                                       LPCSTR objectName, LPOLEOBJECT* out);
OLE_EXPORT OLESTATUS OleSaveToStream(LPOLEOBJECT object, LPOLESTREAM stream);
OLE_EXPORT OLESTATUS OleCopyFromLink(LPOLEOBJECT link, LPCSTR protocol, LPOLECLIENT client, LHCLIENTDOC doc,
                                     LPCSTR objectName, LPOLEOBJECT* out);
// Only to "Static".
OLE_EXPORT OLESTATUS OleObjectConvert(LPOLEOBJECT object, LPCSTR protocol, LPOLECLIENT client, LHCLIENTDOC doc,
                                      LPCSTR objectName, LPOLEOBJECT* out);

// ---- Objects ----------------------------------------------------------------------------------
OLE_EXPORT OLESTATUS OleRename(LPOLEOBJECT object, LPCSTR newName);
OLE_EXPORT OLESTATUS OleQueryType(LPOLEOBJECT object, LONG* type);
OLE_EXPORT OLESTATUS OleSetHostNames(LPOLEOBJECT object, LPCSTR client, LPCSTR clientObject);
// The presentation's size in HIMETRIC: (0, 0, width, height); OLE_ERROR_BLANK without one.
OLE_EXPORT OLESTATUS OleQueryBounds(LPOLEOBJECT object, RECT* bounds);
OLE_EXPORT OLESTATUS OleDraw(LPOLEOBJECT object, HDC hdc, const RECT* bounds, const RECT* windowBounds,
                             HDC formatDC);
// OLE_OK while a server has the object open, OLE_ERROR_NOT_OPEN otherwise.
OLE_EXPORT OLESTATUS OleQueryOpen(LPOLEOBJECT object);
OLE_EXPORT OLESTATUS OleActivate(LPOLEOBJECT object, UINT verb, BOOL show, BOOL takeFocus, HWND window,
                                 const RECT* bounds);
OLE_EXPORT OLESTATUS OleUpdate(LPOLEOBJECT object);
OLE_EXPORT OLESTATUS OleReconnect(LPOLEOBJECT object);
OLE_EXPORT OLESTATUS OleGetLinkUpdateOptions(LPOLEOBJECT object, OLEOPT_UPDATE* option);
OLE_EXPORT OLESTATUS OleSetLinkUpdateOptions(LPOLEOBJECT object, OLEOPT_UPDATE option);
OLE_EXPORT OLESTATUS OleClose(LPOLEOBJECT object);
OLE_EXPORT OLESTATUS OleRelease(LPOLEOBJECT object);
// "Native" (embedded objects), CF_DIB or CF_METAFILEPICT (by the presentation): a new global
// block with OLE_WARN_DELETE_DATA, the caller frees it (CF_METAFILEPICT: the metafile too).
OLE_EXPORT OLESTATUS OleGetData(LPOLEOBJECT object, OLECLIPFORMAT format, HANDLE* data);
// The caller has opened and emptied the clipboard.
OLE_EXPORT OLESTATUS OleCopyToClipboard(LPOLEOBJECT object);
OLE_EXPORT OLESTATUS OleQueryCreateFromClip(LPCSTR protocol, OLEOPT_RENDER render, OLECLIPFORMAT format);
OLE_EXPORT OLESTATUS OleQueryLinkFromClip(LPCSTR protocol, OLEOPT_RENDER render, OLECLIPFORMAT format);
OLE_EXPORT OLESTATUS OleQueryReleaseStatus(LPOLEOBJECT object);

// ---- Client documents ---------------------------------------------------------------------------
OLE_EXPORT OLESTATUS OleRegisterClientDoc(LPCSTR className, LPCSTR docName, LONG reserved, LHCLIENTDOC* doc);
OLE_EXPORT OLESTATUS OleRevokeClientDoc(LHCLIENTDOC doc);
OLE_EXPORT OLESTATUS OleRenameClientDoc(LHCLIENTDOC doc, LPCSTR newName);
OLE_EXPORT OLESTATUS OleRevertClientDoc(LHCLIENTDOC doc);
OLE_EXPORT OLESTATUS OleSavedClientDoc(LHCLIENTDOC doc);
