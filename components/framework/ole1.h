// OLE 1 objects in the framework (OLECLI bound by name at the first OLE 1 call): the classes of the registration database's OLE 1 servers,
// the pseudo-class "OLE1" (objects from the clipboard, stored data and new links), and the
// tool object that carries one OLE 1 object and maps the tool operations onto OLECLI.
//
// Every OLE 1 status goes through WaitForOle: an asynchronous one (OLE_WAIT_FOR_RELEASE) is
// waited for between VHC_BEGINWAIT and VHC_ENDWAIT, pumping the session's dispatch service
// while the object is busy; a quit message met there ends the wait, is posted again for the
// host's loop and fails the call (VERR_FAILED). Statuses become session errors through
// CheckOleStatus.
#pragma once

#include "entries.h"
#include "instance.h"
#include "ole/ole1.h"

constexpr char kOle1PseudoClass[] = "OLE1";
constexpr WORD kOle1Capabilities = 0x1D;
constexpr WORD VIP_LINKUPDATE = 0xF010;
constexpr WORD VIP_CHANGECOUNT = 23;

class AOle1Class : public AToolClass {
public:
    // `pseudo`: the class "OLE1", the only one that takes clipboard data.
    AOle1Class(ASession* session, LPCSTR name, LPCSTR description, LPCSTR formats, bool pseudo);
    LPCSTR ClipboardReadFormats() const override { return "Native,OwnerLink,ObjectLink"; }
    WORD ClipboardTest(LPCSTR name, LPCSTR second, WORD mode) override;
    ATool* CreateTool(AInstance* instance) override;
    void PropertyGet(VelkProperty* properties) override;
    void PropertySet(VelkProperty* properties) override;
    void CommandTable(WORD op, VelkCommandTableRecord* record) override;
    WORD IsOle1() const override { return 1; }
    WORD Capabilities() const override { return kOle1Capabilities; }

private:
    bool pseudo_;
};

// The client block handed to OLECLI for one object.
struct VelkOleClient {
    OLECLIENTVTBL* vtbl;
    AInstance* instance;
};

class AOle1Tool : public ATool {
public:
    AOle1Tool(ASession* session, AInstance* instance) : ATool(session, instance) {}
    ~AOle1Tool() override;

    void Create(VLONG startRecord) override;
    void Activate() override;
    void Size(int* width, int* height) override;
    void Paint(const RECT* rect, WORD phase) override;
    void Duplicate(VLONG* out, WORD mode) override;
    void Property(VelkProperty* properties) override;
    void PropertySet(VelkProperty* properties) override;
    void FrameworkProperty(VelkProperty* p, WORD op) override;
    void Open(WORD flag, WORD verb) override;
    WORD Message(const MSG*) override { return 0; }
    void Close() override;
    void Terminate() override;
    void Destroy() override;
    void Update() override;
    void Unlink() override;
    void CopyToClipboard() override;
    ATool* Clone(AInstance* copy) override;
    VLONG SaveData(AStream* stream) override;
    void Data(WORD, VLONG) override;
    void Undo(WORD, VLONG) override;
    void Item(WORD, VLONG, WORD) override;

    LPOLEOBJECT Object() const { return object_; }
    LONG ChangeCount() const { return changes_; }
    void Changed() { ++changes_; }

private:
    OLESTATUS Wait(OLESTATUS status, bool raise);
    // Closes and releases `object` as Terminate does; answers false when the release was
    // still busy.
    void ReleaseObject(LPOLEOBJECT& object);
    void SetHostNames();
    LPCSTR ObjectName() const;
    LHCLIENTDOC Document() const;

    LPOLEOBJECT object_ = nullptr;
    VelkOleClient* client_ = nullptr;
    LONG changes_ = 1;
};

// The session error of an OLE 1 status (VERR_NONE for the statuses that are no error).
WORD OleStatusError(OLESTATUS status);
// Raises the mapped error; answers the status when it is none.
OLESTATUS CheckOleStatus(OLESTATUS status, ATool* tool);
// Waits for an asynchronous status of `object`; raises through CheckOleStatus when `raise`.
OLESTATUS WaitForOle(OLESTATUS status, bool raise, AInstance* instance, LPOLEOBJECT object);

// The procedures OLECLI calls back.
int VelkOleClientCallBack(LPOLECLIENT client, OLE_NOTIFICATION notification, LPOLEOBJECT object);
DWORD VelkOleStreamGet(LPOLESTREAM stream, void* buffer, DWORD count);
DWORD VelkOleStreamPut(LPOLESTREAM stream, const void* buffer, DWORD count);

// Appends the classes of the registration database's OLE 1 servers, with their file
// extensions, and the pseudo-class "OLE1" last; installs the session's OLE 1 procedures.
void AddOle1Servers(ASession* session);

// The format number of a clipboard name for rendering: "CF_BITMAP" 2, "CF_DIB" 8, any other 3.
OLECLIPFORMAT RenderFormatOfName(LPCSTR name);

// Client documents; any failure raises VERR_FAILED.
LHCLIENTDOC OleDocOpen(ASession* session, LPCSTR className, LPCSTR docName);
void OleDocRevert(ASession* session, LHCLIENTDOC doc);
void OleDocSaved(ASession* session, LHCLIENTDOC doc);
void OleDocRename(ASession* session, LHCLIENTDOC doc, LPCSTR newName);
void OleDocClose(ASession* session, LHCLIENTDOC doc);
