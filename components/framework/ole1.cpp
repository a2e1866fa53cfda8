// OLE 1 classes, the OLE 1 tool object, its waits and statuses, the OLE 1 callbacks, the
// registration database scan and client documents.
#include "ole1.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <strings.h>

#include "astring.h"
#include "cache.h"
#include "properties.h"
#include "registry.h"
#include "services.h"
#include "stream.h"
#include "win/kernel.h"
#include "win/module.h"
#include "win/shell.h"
#include "win/user.h"

namespace {

// OLECLI, bound by name: the one the program has loaded, else found as a library. Without
// it every OLE 1 call fails (OLE_ERROR_GENERIC).
HINSTANCE oleLibrary() {
    // The lookup runs once, on first use, and its result is kept even when it is NULL: a library
    // that appears later is not noticed.
    static HINSTANCE library = [] {
        HINSTANCE h = GetModuleHandle("OLECLI");
        if (!h) {
            h = LoadLibrary("OLECLI");
            if (WinLoadFailed(h)) h = nullptr;
        }
        return h;
    }();
    return library;
}

template <typename F>
struct Unbound;
template <typename... A>
struct Unbound<OLESTATUS (*)(A...)> {
    static OLESTATUS Call(A...) { return OLE_ERROR_GENERIC; }
};

template <typename F>
F bound(const char* name) {
    HINSTANCE h = oleLibrary();
    FARPROC p = h ? GetProcAddress(h, name) : nullptr;
    return p ? WinProcAs<F>(p) : &Unbound<F>::Call;
}
// The header's declaration supplies the type and the same word supplies the exported name, so the
// two cannot disagree.
#define OLE(name) bound<decltype(&::name)>(#name)

constexpr char kStdFileEditing[] = "StdFileEditing";
constexpr char kStatic[] = "Static";
constexpr char kLinkPrefix[] = "LinkPrfx";
constexpr char kUnlinkPrefix[] = "UnlinkPrfx";
constexpr char kServerKey[] = "\\protocol\\StdFileEditing\\server";
constexpr LONG kRegistryNameSize = 256;
constexpr size_t kExtensionMax = 4;  // ".ext" with its dot

// The session's procedure tables for OLECLI, from the session heap.
struct OleTables {
    OLECLIENTVTBL client;
    OLESTREAMVTBL stream;
};

// An OLE stream record for one call.
struct VelkOleStream {
    // Must stay the first member: OLECLI sees the record as an OLESTREAM, which begins with its
    // table pointer. The procedures cast back to reach `stream`.
    OLESTREAMVTBL* vtbl;
    AStream* stream;
};

OleTables* tablesOf(ASession* s) { return static_cast<OleTables*>(s->ole1Tables); }

// A second call reuses the tables already allocated. When the allocation fails, ole1Tables stays
// NULL, which streamOver and AOle1Tool::Activate turn into VERR_FAILED later.
void installProcedures(ASession* s) {
    if (!s->ole1Tables) {
        auto* t = static_cast<OleTables*>(Allocate(s, sizeof(OleTables)));
        if (!t) return;
        t->client.CallBack = &VelkOleClientCallBack;
        t->stream.Get = &VelkOleStreamGet;
        t->stream.Put = &VelkOleStreamPut;
        s->ole1Tables = t;
    }
    s->ole1Client[0] = reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&VelkOleClientCallBack));
    s->ole1Client[1] = reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&VelkOleStreamGet));
    s->ole1Client[2] = reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&VelkOleStreamPut));
}

// The stream record over `stream`; the session's tables must be installed.
VelkOleStream streamOver(ASession* s, AStream* stream) {
    OleTables* t = tablesOf(s);
    if (!t) Raise(s, VERR_FAILED);
    // When Raise returns, the record carries a NULL table.
    return VelkOleStream{t ? &t->stream : nullptr, stream};
}

LPOLESTREAM asOleStream(VelkOleStream* r) { return reinterpret_cast<LPOLESTREAM>(r); }

// Case is ignored and the first match in registry order wins.
ARegistryEntry* entryNamed(ASession* s, LPCSTR name) {
    for (ARegistryEntry* e = NextEntry(s, nullptr); e; e = NextEntry(s, e))
        if (strcasecmp(e->Name(), name) == 0) return e;
    return nullptr;
}

VLONG host(AInstance* i, SHORT code, VLONG p1, VLONG p2) {
    ASession* s = i->Session();
    return CallOut<VLONG>(0, [&] { return s->hostProc(i->Context(), code, p1, p2); });
}

bool empty(const AString& s) { return !s.Text() || !*s.Text(); }

}  // namespace

// ---- Statuses ---------------------------------------------------------------------------------
WORD OleStatusError(OLESTATUS st) {
    switch (st) {
    case 0:
    case 1:
    // These three pass as success. A status that is not listed ends in VERR_FAILED, so an unknown
    // one counts as an error: 5 gives VERR_OPEN, 6 gives VERR_FAILED.
    case 1000: return VERR_NONE;
    case 2: return VERR_REENTERED;
    case 4:
    case 16:
    case 18: return VERR_NOMEMORY;
    case 5:
    case 27:
    case 28:
    case 30: return VERR_OPEN;
    case 8:
    case 9:
    case 26:
    case 45:
    case 46: return VERR_OLE11;
    case 10: return VERR_FILTER9;
    case 12:
    case 13:
    case 22:
    case 42:
    case 54:
    case 55: return VERR_BADDATA;
    case 15:
    case 34: return VERR_STATE;
    case 20: return VERR_NOCLASS;
    default: return VERR_FAILED;
    }
}

// Only translates and raises; it does not wait for an unfinished call as WaitForOle does. The
// status comes back unchanged so that callers can still tell the successes apart.
OLESTATUS CheckOleStatus(OLESTATUS st, ATool* tool) {
    WORD e = OleStatusError(st);
    if (e != VERR_NONE) Raise(tool->Session(), e);
    return st;
}

OLESTATUS WaitForOle(OLESTATUS st, bool raise, AInstance* i, LPOLEOBJECT object) {
    ASession* s = i->Session();
    // Only this status means that the server is still working. Any other one is already final and
    // goes straight to the check at the end.
    if (st == OLE_WAIT_FOR_RELEASE) {
        host(i, VHC_BEGINWAIT, 0, 0);
        bool quit = false;
        // Without a dispatch service no messages could be handled during the wait, so the loop
        // below then gives up at the first busy answer.
        auto dispatch = s->Service<LONG (*)(VLONG)>(VSV_DISPATCH);
        // The server's replies arrive as messages, so each busy answer is followed by a round of
        // dispatching. Every poll overwrites st: what is checked afterwards is the last release
        // status, not OLE_WAIT_FOR_RELEASE.
        while ((st = OLE(OleQueryReleaseStatus)(object)) == OLE_BUSY) {
            if (!dispatch || CallOut<LONG>(1, [&] { return dispatch(i->Context()); }) == 0) {
                quit = true;
                break;
            }
        }
        // Sent after a quit as well, so that the host's wait state ends before the raise.
        host(i, VHC_ENDWAIT, 0, 0);
        if (quit) {
            // The host's own loop still has to see the quit message.
            PostQuitMessage(static_cast<int>(LastQuitCode()));
            // A quit raises even when `raise` is false, so callers that ignore statuses must still
            // be ready for an unwind here.
            Raise(s, VERR_FAILED);
            return st;
        }
    }
    if (raise) {
        WORD e = OleStatusError(st);
        if (e != VERR_NONE) Raise(s, e);
    }
    return st;
}

// NULL and unknown names fall back to the metafile format; case is ignored.
OLECLIPFORMAT RenderFormatOfName(LPCSTR name) {
    if (name && strcasecmp(name, "CF_BITMAP") == 0) return CF_BITMAP;
    if (name && strcasecmp(name, "CF_DIB") == 0) return CF_DIB;
    return CF_METAFILEPICT;
}

// ---- AOle1Class -------------------------------------------------------------------------------
AOle1Class::AOle1Class(ASession* session, LPCSTR n, LPCSTR d, LPCSTR f, bool pseudo)
    : AToolClass(session), pseudo_(pseudo) {
    name.Assign(n);
    description.Assign(d);
    formats.Assign(f);
}

WORD AOle1Class::ClipboardTest(LPCSTR first, LPCSTR second, WORD mode) {
    // Only the pseudo class answers for the clipboard; classes made from server entries answer 0.
    if (!pseudo_) return 0;
    if (first && *first && !ListHasToken(ClipboardReadFormats(), first)) return 0;
    OLEOPT_RENDER render = olerender_draw;
    OLECLIPFORMAT format = 0;
    // A second format name asks for rendering in that format; without one the library chooses how
    // to draw.
    if (second && *second) {
        render = olerender_format;
        format = RenderFormatOfName(second);
    }
    if (mode == VCT_CLIPBOARD) return OLE(OleQueryCreateFromClip)(kStdFileEditing, render, format) == OLE_OK;
    if (mode == VCT_LINK) return OLE(OleQueryLinkFromClip)(kStdFileEditing, render, format) == OLE_OK;
    return 0;
}

ATool* AOle1Class::CreateTool(AInstance* instance) {
    // Without an instance there is nothing to attach a tool to.
    if (!instance) return nullptr;
    return New<AOle1Tool>(session_, instance);
}

void AOle1Class::PropertyGet(VelkProperty* p) {
    // The array ends at the first record with id 0, and a NULL array is accepted.
    for (; p && p->id; ++p) p->status = VPS_UNKNOWN;
}

void AOle1Class::PropertySet(VelkProperty* p) {
    for (; p && p->id; ++p) p->status = VPS_UNKNOWN;
}

void AOle1Class::CommandTable(WORD, VelkCommandTableRecord*) { Raise(session_, VERR_FAILED); }

// ---- AOle1Tool --------------------------------------------------------------------------------
AOle1Tool::~AOle1Tool() {
    // An object that a failed activation left behind goes with the tool.
    if (object_) OLE(OleRelease)(object_);
    // Freed after the object, because the object was created with a pointer to this block.
    Free(client_);
}

// Callers pass the OLE call itself as the argument, so it has run, and filled object_ through
// &object_, before object_ is read here.
OLESTATUS AOle1Tool::Wait(OLESTATUS st, bool raise) { return WaitForOle(st, raise, instance_, object_); }

// Never NULL, so the text can go straight to the OLE calls.
LPCSTR AOle1Tool::ObjectName() const { return instance_->title.Text() ? instance_->title.Text() : ""; }

// The instance's stringsValue holds the document handle under which the objects are created.
LHCLIENTDOC AOle1Tool::Document() const { return static_cast<LHCLIENTDOC>(instance_->stringsValue); }

// Prepares the client block that the OLE calls take; the object itself appears in Activate. A
// repeated call keeps the block and refreshes its contents.
void AOle1Tool::Create(VLONG) {
    if (!client_) {
        client_ = static_cast<VelkOleClient*>(Allocate(session_, sizeof(VelkOleClient)));
        if (!client_) return;
    }
    OleTables* t = tablesOf(session_);
    // With no tables the pointer is NULL, and Activate refuses to run.
    client_->vtbl = t ? &t->client : nullptr;
    client_->instance = instance_;
    instance_->state = VIS_LOADED;
}

void AOle1Tool::SetHostNames() {
    if (empty(instance_->string1) && empty(instance_->string2)) return;
    LONG type = 0;
    // Host names concern embedded objects, so links, static pictures and failed queries end here
    // quietly.
    if (OLE(OleQueryType)(object_, &type) != OLE_OK || type != OT_EMBEDDED) return;
    // string2 goes first and string1 second. Failure statuses are ignored, since the object is
    // usable without the names.
    Wait(OLE(OleSetHostNames)(object_, instance_->string2.Text(), instance_->string1.Text()), false);
}

// Each mode brings object_ into being in its own way; the common tail then checks what kind of
// object came out and moves the instance to the pseudo class.
void AOle1Tool::Activate() {
    AInstance* i = instance_;
    if (!client_ || !client_->vtbl) {
        Raise(session_, VERR_FAILED);
        return;
    }
    auto* client = reinterpret_cast<LPOLECLIENT>(client_);
    LHCLIENTDOC doc = Document();
    LPCSTR name = ObjectName();
    // Read before the tail replaces i->toolClass: creating an object needs the server's class
    // name, not the pseudo class's.
    LPCSTR className = i->toolClass ? i->toolClass->Name() : "";
    switch (i->mode) {
    case VCM_NEW:
        Wait(OLE(OleCreate)(kStdFileEditing, client, className, doc, name, &object_, olerender_draw, 0), true);
        break;
    case VCM_FILE: {
        LPCSTR file = i->input ? i->input->GetName() : nullptr;
        Wait(OLE(OleCreateFromFile)(kStdFileEditing, client, className, file, doc, name, &object_, olerender_draw, 0),
             true);
        break;
    }
    case VCM_CONTAINER:
    case VCM_HOSTSTREAM: {
        AStream* in = i->input;
        if (!in) {
            Raise(session_, VERR_READ);
            return;
        }
        VelkOleStream record = streamOver(session_, in);
        // Opened before the try, so the handler closes only a stream whose Open came back.
        in->Open(VSM_READ);
        try {
            OLESTATUS st = OLE(OleLoadFromStream)(asOleStream(&record), kStdFileEditing, client, doc, name, &object_);
            if (st == OLE_ERROR_PROTOCOL) {
                // A picture only: it loads as a static object.
                in->Close();
                // The failed attempt may have consumed bytes, so the stream is closed and opened
                // again before the second load.
                in->Open(VSM_READ);
                st = OLE(OleLoadFromStream)(asOleStream(&record), kStatic, client, doc, name, &object_);
            }
            // The wait lies inside the try: the stream stays open until the load is settled, and
            // is closed if the wait raises.
            Wait(st, true);
        } catch (...) {
            in->Close();
            throw;
        }
        in->Close();
        break;
    }
    case VCM_CLIPBOARD: {
        Wait(OLE(OleCreateFromClip)(kStdFileEditing, client, doc, name, &object_, olerender_draw, 0), true);
        LONG type = 0;
        // The clipboard may hold either an embedded object or a link, so the kind is known only
        // after asking.
        CheckOleStatus(OLE(OleQueryType)(object_, &type), this);
        if (type == OT_LINK) {
            // A pasted link is kept as an embedded copy of what it links to.
            AString linkName(session_, kLinkPrefix, name);
            // Renaming the link first frees `name`, under which the copy is then made in the same
            // document.
            Wait(OLE(OleRename)(object_, linkName.Text()), true);
            LPOLEOBJECT copy = nullptr;
            OLESTATUS st = OLE(OleCopyFromLink)(object_, kStdFileEditing, client, doc, name, &copy);
            // Waits on the copy when the call delivered one, else on the link it was taken from.
            WaitForOle(st, true, i, copy ? copy : object_);
            LPOLEOBJECT link = object_;
            // The tool takes over the copy before the link is released, so a failure in the
            // release cannot cost it the new object.
            object_ = copy;
            InFrame<bool>(session_, false, [&] {
                ReleaseObject(link);
                return true;
            });
            // ReleaseObject clears `link` once it has called OleRelease. It is still set here only
            // if a raise came earlier, while the link was being closed, and then it is released
            // directly.
            if (link) OLE(OleRelease)(link);
        }
        break;
    }
    case VCM_CLIPBOARDLINK: {
        LPCSTR second = i->clipName2.Text();
        // An empty second format counts as none, and the library then chooses how to draw.
        bool byFormat = second && *second;
        Wait(OLE(OleCreateLinkFromClip)(kStdFileEditing, client, doc, name, &object_,
                                   byFormat ? olerender_format : olerender_draw,
                                   byFormat ? RenderFormatOfName(second) : 0),
             true);
        break;
    }
    case VCM_NEWLINK: {
        LPCSTR format = i->linkFormat.Text();
        bool byFormat = format && *format;
        Wait(OLE(OleCreateLinkFromFile)(kStdFileEditing, client, i->linkClass.Text(), i->linkFile.Text(),
                                   i->linkItem.Text(), doc, name, &object_,
                                   byFormat ? olerender_format : olerender_draw,
                                   byFormat ? RenderFormatOfName(format) : 0),
             true);
        // The link exists by now; this connects it to its server if that one is running.
        Wait(OLE(OleReconnect)(object_), true);
        RECT bounds;
        // Only the status matters here; the bounds are not used. A blank object is accepted, and
        // any other failure raises.
        OLESTATUS st = OLE(OleQueryBounds)(object_, &bounds);
        if (st != OLE_ERROR_BLANK) Wait(st, true);
        break;
    }
    default: Raise(session_, VERR_FAILED); return;
    }
    LONG type = 0;
    CheckOleStatus(OLE(OleQueryType)(object_, &type), this);
    // The two link modes promise a link, so an embedded object is refused. A static one passes.
    if ((i->mode == VCM_CLIPBOARDLINK || i->mode == VCM_NEWLINK) && type == OT_EMBEDDED) {
        Raise(session_, VERR_FAILED);
        return;
    }
    if (type == OT_EMBEDDED) SetHostNames();
    ARegistryEntry* pseudo = entryNamed(session_, kOle1PseudoClass);
    // The kind is checked because the cast below is unchecked, and an entry of another kind could
    // carry the same name.
    if (!pseudo || pseudo->Kind() != kKindToolClass) {
        Raise(session_, VERR_NOCLASS);
        return;
    }
    // From here on the instance's class is the shared pseudo class, whichever server class it
    // started with.
    i->toolClass = static_cast<AToolClass*>(pseudo);
}

void AOle1Tool::Size(int* width, int* height) {
    RECT b{0, 0, 0, 0};
    OLESTATUS st = OLE(OleQueryBounds)(object_, &b);
    // Used when the object is blank: 4320 twips are 3 inches, at 1440 to the inch.
    int w = 4320, h = 4320;
    if (st != OLE_ERROR_BLANK) {
        Wait(st, true);
        // bounds are in 0.01 mm; the product needs more than 32 bits past about 1.5 million
        auto twips = [](LONG a, LONG b) {
            // One inch is 2540 units of 0.01 mm or 1440 twips: left 0 and right 5080 give 2880.
            // The absolute value is needed because top may lie above bottom in value: 0 and -5080
            // also give 2880.
            int64_t t = std::abs(int64_t(b) - a) * 1440 / 2540;
            return static_cast<int>(std::min<int64_t>(t, INT32_MAX));
        };
        w = twips(b.left, b.right);
        h = twips(b.top, b.bottom);
    }
    if (width) *width = w;
    if (height) *height = h;
}

void AOle1Tool::Paint(const RECT*, WORD phase) {
    // Painting happens in phase 1 alone; other phases do nothing.
    if (phase != 1) return;
    AInstance* i = instance_;
    // The object is scaled to this rectangle, while the clip region is narrowed to i->rect, so a
    // picture larger than its frame is cut off.
    RECT picture = i->PictureRect();
    HDC dc = i->dcPaint;
    int saved = SaveDC(dc);
    if (!saved) {
        Raise(session_, VERR_NOMEMORY);
        return;
    }
    try {
        if (IntersectClipRect(dc, i->rect.left, i->rect.top, i->rect.right, i->rect.bottom) == ERROR) {
            Raise(session_, VERR_NOMEMORY);
            return;
        }
        // busy covers the wait as well as the draw, because messages are dispatched while waiting.
        // The handler clears it too.
        i->busy = 1;
        OLESTATUS st = OLE(OleDraw)(object_, dc, &picture, nullptr, i->dcThird);
        // A blank object simply paints nothing.
        if (st != OLE_ERROR_BLANK) Wait(st, true);
        i->busy = 0;
    } catch (...) {
        i->busy = 0;
        RestoreDC(dc, saved);
        throw;
    }
    RestoreDC(dc, saved);
}

void AOle1Tool::Duplicate(VLONG* out, WORD mode) {
    // Cleared first, so the caller finds 0 whatever happens below.
    if (out) *out = 0;
    // Modes 1 and 2 are treated alike: both write the object to the output stream.
    if (mode != 1 && mode != 2) return;
    AStream* target = instance_->output;
    if (!target) {
        Raise(session_, VERR_WRITE);
        return;
    }
    VelkOleStream record = streamOver(session_, target);
    target->Open(VSM_CREATE);
    OLESTATUS st;
    try {
        st = OLE(OleSaveToStream)(object_, asOleStream(&record));
    } catch (...) {
        target->Close();
        throw;
    }
    target->Close();
    // Checked only after the stream is closed, so a failed save does not leave it open.
    CheckOleStatus(st, this);
}

void AOle1Tool::Property(VelkProperty* p) {
    for (; p && p->id; ++p) {
        // The change count is the one property the tool answers itself; the OLE callback advances
        // it through Changed.
        if (p->id == VIP_CHANGECOUNT) {
            p->value = changes_;
            p->type = VPT_LONG;
            p->status = VPS_ANSWERED;
        } else {
            p->status = VPS_UNKNOWN;
        }
    }
}

void AOle1Tool::PropertySet(VelkProperty* p) {
    for (; p && p->id; ++p) p->status = VPS_UNKNOWN;
}

void AOle1Tool::FrameworkProperty(VelkProperty* p, WORD op) {
    if (p->id == VIP_LINKUPDATE) {
        p->status = VPS_ANSWERED;
        p->type = VPT_LONG;
        if (op == VPO_GET) {
            OLEOPT_UPDATE option = 0;
            // A tool without an object, or a failed query, leaves the property unknown instead of
            // raising.
            if (!object_ || Wait(OLE(OleGetLinkUpdateOptions)(object_, &option), false) != OLE_OK) {
                p->status = VPS_UNKNOWN;
                return;
            }
            // The values run 2 for always, 1 for on save and 0 for on call; an option outside
            // these reads as 2.
            p->value = option == oleupdate_always ? 2 : option == oleupdate_onsave ? 1 : option == oleupdate_oncall ? 0 : 2;
            return;
        }
        OLEOPT_UPDATE option;
        switch (p->value) {
        case 2: option = oleupdate_always; break;
        case 1: option = oleupdate_onsave; break;
        case 0: option = oleupdate_oncall; break;
        // Other values leave before the call, as `option` has not been set.
        default: p->status = 5; return;
        }
        if (!object_ || Wait(OLE(OleSetLinkUpdateOptions)(object_, option), false) != OLE_OK) p->status = VPS_UNKNOWN;
        return;
    }
    instance_->InstanceProperty(p, op);
    if (p->id == VIP_STRINGS && op == VPO_SET && object_) {
        LONG type = 0;
        // The instance has stored the new strings by now, so an existing embedded object is told
        // its names again.
        if (OLE(OleQueryType)(object_, &type) == OLE_OK && type == OT_EMBEDDED) SetHostNames();
    }
}

void AOle1Tool::Open(WORD flag, WORD verb) {
    // A nonzero flag makes the call do nothing.
    if (flag) return;
    RECT picture = instance_->PictureRect();
    Wait(OLE(OleActivate)(object_, verb, TRUE, TRUE, instance_->window, &picture), true);
}

void AOle1Tool::Close() {
    // Closing applies only while the server has the object open; otherwise this does nothing.
    if (OLE(OleQueryOpen)(object_) == OLE_OK) Wait(OLE(OleClose)(object_), true);
}

// Takes the handle by reference so that the caller's variable shows how far the release got: it is
// NULL as soon as OleRelease has been called, even if the wait afterwards raises.
void AOle1Tool::ReleaseObject(LPOLEOBJECT& object) {
    if (!object) return;
    if (OLE(OleQueryOpen)(object) == OLE_OK) {
        OLESTATUS st = OLE(OleClose)(object);
        // Failure statuses from closing are ignored, as the object is released next in either
        // case. A quit during this wait still raises and leaves `object` set.
        if (st != OLE_BUSY) WaitForOle(st, false, instance_, object);
    }
    OLESTATUS st = OLE(OleRelease)(object);
    // A copy of the handle is needed for polling, because the caller's variable is cleared before
    // the wait.
    LPOLEOBJECT released = object;
    object = nullptr;
    if (st == OLE_BUSY) return;
    WaitForOle(st, true, instance_, released);
}

void AOle1Tool::Terminate() { ReleaseObject(object_); }

void AOle1Tool::Destroy() {
    Free(client_);
    // Cleared so that the destructor does not free the block a second time; Activate also refuses
    // to run until Create makes a new one.
    client_ = nullptr;
}

void AOle1Tool::Update() { Wait(OLE(OleUpdate)(object_), true); }

void AOle1Tool::Unlink() {
    // Activation creates the object if the instance has not been activated yet; the test below
    // covers the case that it raised without unwinding.
    if (!object_) instance_->Activate();
    if (!object_) return;
    AString unlinkName(session_, kUnlinkPrefix, ObjectName());
    // Frees the object's name for the static copy made next, as for a pasted link in Activate.
    Wait(OLE(OleRename)(object_, unlinkName.Text()), true);
    LPOLEOBJECT converted = nullptr;
    OLESTATUS st = OLE(OleObjectConvert)(object_, kStatic, reinterpret_cast<LPOLECLIENT>(client_), Document(),
                                    ObjectName(), &converted);
    CheckOleStatus(st, this);
    LPOLEOBJECT old = object_;
    // The static picture replaces the old object before that one is released, so a failed release
    // still leaves the tool with the picture.
    object_ = converted;
    InFrame<bool>(session_, false, [&] {
        ReleaseObject(old);
        return true;
    });
    // `old` is still set only if closing it raised before OleRelease was reached.
    if (old) OLE(OleRelease)(old);
}

void AOle1Tool::CopyToClipboard() { Wait(OLE(OleCopyToClipboard)(object_), true); }

ATool* AOle1Tool::Clone(AInstance* copy) {
    AOle1Tool* t = New<AOle1Tool>(session_, copy);
    // Only the change count is carried over here; the OLE object is not shared with the copy.
    if (t) t->changes_ = changes_;
    return t;
}

VLONG AOle1Tool::SaveData(AStream* stream) {
    // Activated first, because the data is asked from object_.
    instance_->Activate();
    UINT native = RegisterClipboardFormat("Native");
    if (!native) {
        Raise(session_, VERR_NOMEMORY);
        return 0;
    }
    HANDLE data = nullptr;
    OLESTATUS st = OLE(OleGetData)(object_, native, &data);
    CheckOleStatus(st, this);
    if (!data) {
        Raise(session_, VERR_FAILED);
        return 0;
    }
    // The block goes back on every path.
    struct Release {
        // The status tells who owns the block: with OLE_WARN_DELETE_DATA it has to be freed here,
        // otherwise it remains the library's and is only unlocked.
        HGLOBAL h;
        bool free;
        void* locked = nullptr;
        ~Release() {
            // Unlocked before it is freed, and only if the lock succeeded.
            if (locked) GlobalUnlock(h);
            if (free) GlobalFree(h);
        }
    } release{static_cast<HGLOBAL>(data), st == OLE_WARN_DELETE_DATA};
    stream->Open(VSM_CREATE);
    try {
        release.locked = GlobalLock(release.h);
        // The size written is that of the memory block, which can be somewhat larger than the data
        // the server put in it.
        if (!release.locked) Raise(session_, VERR_NOMEMORY);
        else stream->WriteBuffer(release.locked, static_cast<LONG>(GlobalSize(release.h)));
    } catch (...) {
        stream->Close();
        throw;
    }
    stream->Close();
    return instance_->DataStamp();
}

void AOle1Tool::Data(WORD, VLONG) { Raise(session_, VERR_FAILED); }
void AOle1Tool::Undo(WORD, VLONG) { Raise(session_, VERR_FAILED); }
void AOle1Tool::Item(WORD, VLONG, WORD) { Raise(session_, VERR_FAILED); }

// ---- Callbacks --------------------------------------------------------------------------------
int VelkOleClientCallBack(LPOLECLIENT client, OLE_NOTIFICATION notification, LPOLEOBJECT) {
    // OLECLI hands back the pointer it was given at creation, which is the tool's own client
    // block, so the cast recovers the instance.
    auto* block = reinterpret_cast<VelkOleClient*>(client);
    AInstance* i = block ? block->instance : nullptr;
    if (!i) return 1;
    ASession* s = i->Session();
    // The callback can arrive in the middle of another operation. The session's error is saved
    // here and put back at the end, so that a failure in the callback does not replace that
    // operation's result.
    WORD error = s->error;
    // The frame keeps a raise from unwinding through OLECLI, which called this function.
    InFrame<bool>(s, false, [&] {
        // NULL when the instance has no tool or one of another type; the host is then still told,
        // but no change is counted.
        auto* tool = dynamic_cast<AOle1Tool*>(i->Tool());
        switch (notification) {
        case OLE_CHANGED:
        case OLE_SAVED:
        case OLE_RENAMED: {
            if (tool) tool->Changed();
            RECT picture = i->PictureRect();
            host(i, VHC_INVALIDATE, 0, reinterpret_cast<VLONG>(&picture));
            break;
        }
        case OLE_CLOSED:
            // An object made new whose change count is exactly 1 is dropped with VHC_DELETE. With
            // a count of 0 or 2, or in another mode, it is kept and the host gets VHC_CLOSE.
            if (i->mode != VCM_NEW || (tool && tool->ChangeCount() != 1)) {
                i->state = VIS_ACTIVE;
                host(i, VHC_CLOSE, 0, 0);
            } else {
                host(i, VHC_DELETE, 0, 0);
            }
            break;
        default: break;
        }
        return true;
    });
    s->error = error;
    return 1;
}

DWORD VelkOleStreamGet(LPOLESTREAM stream, void* buffer, DWORD count) {
    auto* r = reinterpret_cast<VelkOleStream*>(stream);
    if (!r || !r->stream) return static_cast<DWORD>(-1);
    ASession* s = r->stream->Session();
    // A raise while reading comes out as -1, which keeps it apart from a read that merely ended
    // early.
    LONG got = InFrame<LONG>(s, -1, [&]() -> LONG {
        LONG done = 0;
        r->stream->ReadBuffer(buffer, static_cast<LONG>(count), &done);
        return done;
    });
    if (got < 0) return static_cast<DWORD>(-1);
    // A short read counts as the end of the data: with 100 bytes asked and 60 read the answer is
    // 0, not 60.
    return static_cast<DWORD>(got) == count ? count : 0;
}

DWORD VelkOleStreamPut(LPOLESTREAM stream, const void* buffer, DWORD count) {
    auto* r = reinterpret_cast<VelkOleStream*>(stream);
    if (!r || !r->stream) return 0;
    ASession* s = r->stream->Session();
    // All or nothing: the full count when the write did not raise, else 0.
    return InFrame<bool>(s, false, [&] {
               r->stream->WriteBuffer(buffer, static_cast<LONG>(count));
               return true;
           })
               ? count
               : 0;
}

// ---- Registration database --------------------------------------------------------------------
void AddOle1Servers(ASession* s) {
    // Done before the scan and regardless of its result, since the tools need the tables even if
    // no server is registered.
    installProcedures(s);
    HKEY root = nullptr;
    auto append = [&](ARegistryEntry* e) {
        // A NULL entry comes from a failed allocation and is passed over, so the scan goes on.
        if (e) e->InsertBefore(s->registry);
    };
    auto isServer = [&](const char* className) {
        // For a class Foo the key is "Foo\protocol\StdFileEditing\server". That it can be opened
        // is enough; its value is not read.
        std::string path = std::string(className) + kServerKey;
        HKEY k = nullptr;
        if (RegOpenKey(root, path.c_str(), &k) != ERROR_SUCCESS) return false;
        RegCloseKey(k);
        return true;
    };
    if (RegOpenKey(HKEY_CLASSES_ROOT, nullptr, &root) == ERROR_SUCCESS) {
        char name[kRegistryNameSize];
        char value[kRegistryNameSize];
        // Servers come first and extensions in a second pass, because an extension is attached by
        // looking up its class among the entries already added.
        for (DWORD index = 0; RegEnumKey(root, index, name, sizeof name) == ERROR_SUCCESS; ++index) {
            if (name[0] == '.' || !isServer(name)) continue;
            // Set again on every round, as RegQueryValue overwrites it with the length it
            // returned.
            LONG size = sizeof value;
            if (RegQueryValue(root, name, value, &size) != ERROR_SUCCESS) continue;
            append(New<AOle1Class>(s, name, value, "", false));
        }
        // Extensions: names of four characters at most with the dot; longer ones are passed over.
        for (DWORD index = 0; RegEnumKey(root, index, name, sizeof name) == ERROR_SUCCESS; ++index) {
            // ".doc" has four characters and passes; ".html" has five and does not.
            if (name[0] != '.' || strlen(name) > kExtensionMax) continue;
            LONG size = sizeof value;
            // The value of an extension's key is the name of its class, which must itself be a
            // server.
            if (RegQueryValue(root, name, value, &size) != ERROR_SUCCESS || !isServer(value)) continue;
            if (ARegistryEntry* e = entryNamed(s, value)) e->AddFormat(name);
        }
        RegCloseKey(root);
    }
    // Added even when the database could not be opened: Activate looks this entry up by name and
    // raises VERR_NOCLASS without it.
    append(New<AOle1Class>(s, kOle1PseudoClass, "OLE 1", ".ole", true));
}

// ---- Client documents -------------------------------------------------------------------------
LHCLIENTDOC OleDocOpen(ASession* s, LPCSTR className, LPCSTR docName) {
    LHCLIENTDOC doc = 0;
    if (OLE(OleRegisterClientDoc)(className, docName, 0, &doc) != OLE_OK) Raise(s, VERR_FAILED);
    // Still 0 when the registration failed and Raise returned.
    return doc;
}

namespace {
// Stricter than CheckOleStatus: anything but OLE_OK raises VERR_FAILED, with no translation and no
// waiting.
void docStatus(ASession* s, OLESTATUS st) {
    if (st != OLE_OK) Raise(s, VERR_FAILED);
}
}  // namespace

void OleDocRevert(ASession* s, LHCLIENTDOC doc) { docStatus(s, OLE(OleRevertClientDoc)(doc)); }
void OleDocSaved(ASession* s, LHCLIENTDOC doc) { docStatus(s, OLE(OleSavedClientDoc)(doc)); }
void OleDocRename(ASession* s, LHCLIENTDOC doc, LPCSTR newName) { docStatus(s, OLE(OleRenameClientDoc)(doc, newName)); }
void OleDocClose(ASession* s, LHCLIENTDOC doc) { docStatus(s, OLE(OleRevokeClientDoc)(doc)); }
