// OLE2, the OLE 2 libraries of the Windows 3.x stand-in (OLE2.DLL): structured storage, the
// loading of stored objects and their drawing.
//
// Interfaces are routine tables in the published slot order; an interface pointer points at
// an object whose first field is its table. What the stand-in makes:
//   - storages in memory: a temporary root (StgCreateDocfile with no name), its sub-storages
//     and streams; they vanish with their last release;
//   - read-only storages over a caller's lock bytes (StgOpenStorageOnILockBytes), read with
//     the viewer foundation's compound-document reader;
//   - objects loaded from a storage (OleLoad): the default handler of an object whose server
//     is absent, drawing the first presentation stream stored with it ("\2OlePres000": a
//     metafile picture, a DIB or a device bitmap).
// No object server is ever started: DoVerb answers OLE_E_NOTRUNNING unless a host (a test)
// scripts the object (ole/ole2script.h).
//
// Bad arguments are answered with failure results, never faults.
#pragma once

#include <cstdint>

#include "ole/ole1.h"
#include "win/windows.h"

using HRESULT = LONG;
using ULONG = DWORD;
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80000001);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x80000002);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80000003);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80000004);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80000005);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80000008);
constexpr HRESULT STG_E_INVALIDFUNCTION = static_cast<HRESULT>(0x80030001);
constexpr HRESULT STG_E_FILENOTFOUND = static_cast<HRESULT>(0x80030002);
constexpr HRESULT STG_E_ACCESSDENIED = static_cast<HRESULT>(0x80030005);
constexpr HRESULT STG_E_INVALIDPOINTER = static_cast<HRESULT>(0x80030009);
constexpr HRESULT STG_E_READFAULT = static_cast<HRESULT>(0x8003001E);
constexpr HRESULT STG_E_FILEALREADYEXISTS = static_cast<HRESULT>(0x80030050);
constexpr HRESULT STG_E_INVALIDFLAG = static_cast<HRESULT>(0x800300FF);
constexpr HRESULT STG_E_INVALIDHEADER = static_cast<HRESULT>(0x800300FB);
constexpr HRESULT OLE_E_NOTRUNNING = static_cast<HRESULT>(0x80040005);
constexpr HRESULT OLE_E_BLANK = static_cast<HRESULT>(0x80040007);
constexpr HRESULT CONVERT10_E_OLESTREAM_GET = static_cast<HRESULT>(0x800401C0);
constexpr HRESULT CONVERT10_E_OLESTREAM_FMT = static_cast<HRESULT>(0x800401C2);
constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0);
inline bool FAILED(HRESULT r) { return r < 0; }
inline bool SUCCEEDED(HRESULT r) { return r >= 0; }

struct GUID {
    DWORD Data1;
    WORD Data2, Data3;
    BYTE Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

// The published identifiers.
constexpr IID IID_IUnknown = {0x00000000, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID IID_ILockBytes = {0x0000000A, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID IID_IStorage = {0x0000000B, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID IID_IViewObject = {0x0000010D, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID IID_IAdviseSink = {0x0000010F, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID IID_IOleObject = {0x00000112, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID IID_IOleClientSite = {0x00000118, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr CLSID CLSID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

struct ULARGE_INTEGER {
    uint64_t QuadPart;
};
struct FILETIME {
    DWORD dwLowDateTime, dwHighDateTime;
};
struct RECTL {
    LONG left, top, right, bottom;
};
struct SIZEL {
    LONG cx, cy;
};

// Storage modes.
constexpr DWORD STGM_READ = 0x00000000;
constexpr DWORD STGM_WRITE = 0x00000001;
constexpr DWORD STGM_READWRITE = 0x00000002;
constexpr DWORD STGM_SHARE_DENY_NONE = 0x00000040;
constexpr DWORD STGM_SHARE_DENY_READ = 0x00000030;
constexpr DWORD STGM_SHARE_DENY_WRITE = 0x00000020;
constexpr DWORD STGM_SHARE_EXCLUSIVE = 0x00000010;
constexpr DWORD STGM_TRANSACTED = 0x00010000;
constexpr DWORD STGM_CREATE = 0x00001000;
constexpr DWORD STGM_DELETEONRELEASE = 0x04000000;
constexpr DWORD STGC_DEFAULT = 0;
constexpr DWORD STGC_OVERWRITE = 1;
// Element types of STATSTG.
constexpr DWORD STGTY_STORAGE = 1;
constexpr DWORD STGTY_STREAM = 2;
constexpr DWORD STGTY_LOCKBYTES = 3;
constexpr DWORD STATFLAG_NONAME = 1;

constexpr DWORD DVASPECT_CONTENT = 1;
constexpr DWORD OLECLOSE_SAVEIFDIRTY = 0;
constexpr DWORD OLECLOSE_NOSAVE = 1;
constexpr LONG OLEIVERB_PRIMARY = 0;

struct STATSTG {
    char* pwcsName;  // null with STATFLAG_NONAME
    DWORD type;
    ULARGE_INTEGER cbSize;
    FILETIME mtime, ctime, atime;
    DWORD grfMode;
    DWORD grfLocksSupported;
    CLSID clsid;
    DWORD grfStateBits;
    DWORD reserved;
};

// Interfaces the routines name but the stand-in never makes.
struct IStream;
struct IMoniker;
struct IOleContainer;
struct IDataObject;
struct IEnumSTATSTG;
struct IEnumOLEVERB;
struct IEnumSTATDATA;
struct FORMATETC;
struct STGMEDIUM;
struct DVTARGETDEVICE;
struct LOGPALETTE;
using SNB = char**;

struct IUnknown;
struct IUnknownVtbl {
    HRESULT (*QueryInterface)(IUnknown* self, REFIID iid, void** out);
    ULONG (*AddRef)(IUnknown* self);
    ULONG (*Release)(IUnknown* self);
};
struct IUnknown {
    const IUnknownVtbl* lpVtbl;
};

struct ILockBytes;
struct ILockBytesVtbl {
    HRESULT (*QueryInterface)(ILockBytes* self, REFIID iid, void** out);
    ULONG (*AddRef)(ILockBytes* self);
    ULONG (*Release)(ILockBytes* self);
    HRESULT (*ReadAt)(ILockBytes* self, ULARGE_INTEGER offset, void* buffer, ULONG count, ULONG* read);
    HRESULT (*WriteAt)(ILockBytes* self, ULARGE_INTEGER offset, const void* buffer, ULONG count, ULONG* written);
    HRESULT (*Flush)(ILockBytes* self);
    HRESULT (*SetSize)(ILockBytes* self, ULARGE_INTEGER size);
    HRESULT (*LockRegion)(ILockBytes* self, ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD type);
    HRESULT (*UnlockRegion)(ILockBytes* self, ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD type);
    HRESULT (*Stat)(ILockBytes* self, STATSTG* out, DWORD flag);
};
struct ILockBytes {
    const ILockBytesVtbl* lpVtbl;
};

struct IStorage;
struct IStorageVtbl {
    HRESULT (*QueryInterface)(IStorage* self, REFIID iid, void** out);
    ULONG (*AddRef)(IStorage* self);
    ULONG (*Release)(IStorage* self);
    HRESULT (*CreateStream)(IStorage* self, const char* name, DWORD mode, DWORD reserved1, DWORD reserved2, IStream** out);
    HRESULT (*OpenStream)(IStorage* self, const char* name, void* reserved1, DWORD mode, DWORD reserved2, IStream** out);
    HRESULT (*CreateStorage)(IStorage* self, const char* name, DWORD mode, DWORD reserved1, DWORD reserved2,
                             IStorage** out);
    HRESULT (*OpenStorage)(IStorage* self, const char* name, IStorage* priority, DWORD mode, SNB exclude,
                           DWORD reserved, IStorage** out);
    HRESULT (*CopyTo)(IStorage* self, DWORD excludeCount, const IID* excludeIids, SNB excludeNames, IStorage* dest);
    HRESULT (*MoveElementTo)(IStorage* self, const char* name, IStorage* dest, const char* newName, DWORD flags);
    HRESULT (*Commit)(IStorage* self, DWORD flags);
    HRESULT (*Revert)(IStorage* self);
    HRESULT (*EnumElements)(IStorage* self, DWORD reserved1, void* reserved2, DWORD reserved3, IEnumSTATSTG** out);
    HRESULT (*DestroyElement)(IStorage* self, const char* name);
    HRESULT (*RenameElement)(IStorage* self, const char* oldName, const char* newName);
    HRESULT (*SetElementTimes)(IStorage* self, const char* name, const FILETIME* created, const FILETIME* accessed,
                               const FILETIME* modified);
    HRESULT (*SetClass)(IStorage* self, REFCLSID clsid);
    HRESULT (*SetStateBits)(IStorage* self, DWORD bits, DWORD mask);
    HRESULT (*Stat)(IStorage* self, STATSTG* out, DWORD flag);
};
struct IStorage {
    const IStorageVtbl* lpVtbl;
};

struct IAdviseSink;
struct IAdviseSinkVtbl {
    HRESULT (*QueryInterface)(IAdviseSink* self, REFIID iid, void** out);
    ULONG (*AddRef)(IAdviseSink* self);
    ULONG (*Release)(IAdviseSink* self);
    void (*OnDataChange)(IAdviseSink* self, FORMATETC* format, STGMEDIUM* medium);
    void (*OnViewChange)(IAdviseSink* self, DWORD aspect, LONG index);
    void (*OnRename)(IAdviseSink* self, IMoniker* moniker);
    void (*OnSave)(IAdviseSink* self);
    void (*OnClose)(IAdviseSink* self);
};
struct IAdviseSink {
    const IAdviseSinkVtbl* lpVtbl;
};

struct IOleClientSite;
struct IOleClientSiteVtbl {
    HRESULT (*QueryInterface)(IOleClientSite* self, REFIID iid, void** out);
    ULONG (*AddRef)(IOleClientSite* self);
    ULONG (*Release)(IOleClientSite* self);
    HRESULT (*SaveObject)(IOleClientSite* self);
    HRESULT (*GetMoniker)(IOleClientSite* self, DWORD assign, DWORD which, IMoniker** out);
    HRESULT (*GetContainer)(IOleClientSite* self, IOleContainer** out);
    HRESULT (*ShowObject)(IOleClientSite* self);
    HRESULT (*OnShowWindow)(IOleClientSite* self, BOOL show);
    HRESULT (*RequestNewObjectLayout)(IOleClientSite* self);
};
struct IOleClientSite {
    const IOleClientSiteVtbl* lpVtbl;
};

using CONTINUEPROC = BOOL (*)(DWORD);
struct IViewObject;
struct IViewObjectVtbl {
    HRESULT (*QueryInterface)(IViewObject* self, REFIID iid, void** out);
    ULONG (*AddRef)(IViewObject* self);
    ULONG (*Release)(IViewObject* self);
    HRESULT (*Draw)(IViewObject* self, DWORD aspect, LONG index, void* aspectInfo, DVTARGETDEVICE* target,
                    HDC targetInfo, HDC dc, const RECTL* bounds, const RECTL* metafileBounds, CONTINUEPROC proceed,
                    DWORD proceedArg);
    HRESULT (*GetColorSet)(IViewObject* self, DWORD aspect, LONG index, void* aspectInfo, DVTARGETDEVICE* target,
                           HDC targetInfo, LOGPALETTE** out);
    HRESULT (*Freeze)(IViewObject* self, DWORD aspect, LONG index, void* aspectInfo, DWORD* freeze);
    HRESULT (*Unfreeze)(IViewObject* self, DWORD freeze);
    HRESULT (*SetAdvise)(IViewObject* self, DWORD aspects, DWORD flags, IAdviseSink* sink);
    HRESULT (*GetAdvise)(IViewObject* self, DWORD* aspects, DWORD* flags, IAdviseSink** sink);
};
struct IViewObject {
    const IViewObjectVtbl* lpVtbl;
};

struct IOleObject;
struct IOleObjectVtbl {
    HRESULT (*QueryInterface)(IOleObject* self, REFIID iid, void** out);
    ULONG (*AddRef)(IOleObject* self);
    ULONG (*Release)(IOleObject* self);
    HRESULT (*SetClientSite)(IOleObject* self, IOleClientSite* site);
    HRESULT (*GetClientSite)(IOleObject* self, IOleClientSite** out);
    HRESULT (*SetHostNames)(IOleObject* self, const char* app, const char* object);
    HRESULT (*Close)(IOleObject* self, DWORD saveOption);
    HRESULT (*SetMoniker)(IOleObject* self, DWORD which, IMoniker* moniker);
    HRESULT (*GetMoniker)(IOleObject* self, DWORD assign, DWORD which, IMoniker** out);
    HRESULT (*InitFromData)(IOleObject* self, IDataObject* data, BOOL creation, DWORD reserved);
    HRESULT (*GetClipboardData)(IOleObject* self, DWORD reserved, IDataObject** out);
    HRESULT (*DoVerb)(IOleObject* self, LONG verb, MSG* msg, IOleClientSite* activeSite, LONG index, HWND parent,
                      const RECT* position);
    HRESULT (*EnumVerbs)(IOleObject* self, IEnumOLEVERB** out);
    HRESULT (*Update)(IOleObject* self);
    HRESULT (*IsUpToDate)(IOleObject* self);
    HRESULT (*GetUserClassID)(IOleObject* self, CLSID* out);
    HRESULT (*GetUserType)(IOleObject* self, DWORD form, char** out);
    HRESULT (*SetExtent)(IOleObject* self, DWORD aspect, SIZEL* size);
    HRESULT (*GetExtent)(IOleObject* self, DWORD aspect, SIZEL* size);
    HRESULT (*Advise)(IOleObject* self, IAdviseSink* sink, DWORD* connection);
    HRESULT (*Unadvise)(IOleObject* self, DWORD connection);
    HRESULT (*EnumAdvise)(IOleObject* self, IEnumSTATDATA** out);
    HRESULT (*GetMiscStatus)(IOleObject* self, DWORD aspect, DWORD* status);
    HRESULT (*SetColorScheme)(IOleObject* self, LOGPALETTE* palette);
};
struct IOleObject {
    const IOleObjectVtbl* lpVtbl;
};

// ---- Libraries ----------------------------------------------------------------------------------
// Counted per process: each successful OleInitialize needs its OleUninitialize. `allocator`
// must be null (the stand-in has only its own). S_FALSE when already started.
OLE_EXPORT HRESULT OleInitialize(void* allocator);
OLE_EXPORT void OleUninitialize();
OLE_EXPORT BOOL IsEqualGUID(REFIID a, REFIID b);

// ---- Storage ------------------------------------------------------------------------------------
// Only a temporary root: no name, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE |
// STGM_DELETEONRELEASE (and optionally STGM_TRANSACTED); kept in memory, gone at its release.
OLE_EXPORT HRESULT StgCreateDocfile(const char* name, DWORD mode, DWORD reserved, IStorage** out);
// A read-only root (STGM_READ with any sharing) over `bytes`, which it holds (AddRef) until
// its release. STG_E_INVALIDHEADER when the bytes are no compound document.
OLE_EXPORT HRESULT StgOpenStorageOnILockBytes(ILockBytes* bytes, IStorage* priority, DWORD mode, SNB exclude,
                                              DWORD reserved, IStorage** out);

// ---- Objects ------------------------------------------------------------------------------------
// Reads an OLE 1 object stream through `stream`'s Get and stores it in `storage`: its
// presentation as "\2OlePres000" and the Native data of an embedded object as
// "\1Ole10Native" (DWORD size, the bytes). Nothing is stored when the stream is damaged.
OLE_EXPORT HRESULT OleConvertOLESTREAMToIStorage(LPOLESTREAM stream, IStorage* storage,
                                                 const DVTARGETDEVICE* target);
// Loads the object of `storage` (which it holds until the object's last release) with `site`
// as its client site, and answers the interface `iid` of it. OLE_E_BLANK when the storage has
// no presentation it can read.
OLE_EXPORT HRESULT OleLoad(IStorage* storage, REFIID iid, IOleClientSite* site, void** out);
OLE_EXPORT HRESULT OleSetContainedObject(IUnknown* object, BOOL contained);
