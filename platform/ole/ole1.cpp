// OLECLI: objects, servers, the clipboard, the release status and client documents.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <strings.h>

#include "ole/ole1.h"
#include "ole/ole1server.h"
#include "ole/presentation.h"
#include "win/kernel.h"
#include "win/user.h"

// Carries out the OLE 1 client calls on objects held in memory. A creation call gathers an
// ObjectForm from a server script, a file, the clipboard, a stream or another object, wraps it in
// an OLEOBJECT and enters that in the live set; later calls look the pointer up there before they
// use it. Server operations take their status from serverAnswer, which may park it on the object,
// and the client then polls OleQueryReleaseStatus until it comes out. Servers, live objects, the
// call log and client documents share one State, reached without any locking.
struct OLEOBJECT {
    ole1::ObjectForm form;
    // Borrowed: dropObject deletes the object and leaves the client alone. Notifications go
    // through this pointer, so the client has to outlive the object.
    LPOLECLIENT client = nullptr;
    // Kept as the caller passed it; it is not checked against the registered documents, and
    // revoking a document leaves its objects live.
    LHCLIENTDOC doc = 0;
    std::string name, hostClient, hostObject;
    // Set by OleCreate and OleActivate, cleared by OleClose, OleRelease and an OLE_CLOSED
    // notification. OleRelease consults a server only while this is true.
    bool open = false;
    int busyLeft = -1;             // OLE_BUSY answers still to come; -1 nothing pending
    OLESTATUS settled = OLE_OK;    // what the pending operation settles to
    // Set when OleRelease has to wait. OleQueryReleaseStatus then deletes the object in the same
    // call that hands out the final status.
    bool releaseWhenSettled = false;
};

namespace {

// Protocol names are compared by exact case, unlike class names, which are looked up without
// regard to case.
constexpr char kStdFileEditing[] = "StdFileEditing";
constexpr char kStatic[] = "Static";

struct State {
    // Ordered without regard to case, so "Paint" and "PAINT" are one key: registering the second
    // replaces the script of the first.
    std::map<std::string, Ole1ServerScript, bool (*)(const std::string&, const std::string&)> servers{
        [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; }};
    // The objects that may be dereferenced. newObject enters an object and dropObject takes it out
    // just before deleting it, so the set and the allocations stay in step.
    std::set<LPOLEOBJECT> live;
    std::vector<std::string> log;
    std::map<LHCLIENTDOC, std::string> docs;
    // Starts at 1, so the first handles given out differ from 0, the value an OLEOBJECT has before
    // a document is set. Revoking does not hand a number back.
    LHCLIENTDOC nextDoc = 1;
};

State& state() {
    // Made at the first use and not deleted, so it stays usable for code that runs while other
    // static objects are being destroyed.
    static State* s = new State;
    return *s;
}

// The client routines call this before they check their arguments, so the log also holds calls
// that failed.
void note(const char* routine) { state().log.emplace_back(routine); }

// Compares the pointer value only and does not read through it, so a pointer to an object already
// released can be asked about.
bool isLive(LPOLEOBJECT o) { return o && state().live.count(o); }

// The pointer leads into the map. Registering other classes leaves it valid, but unregistering
// this class or resetting the servers ends it, so it is looked up anew in each call and not
// stored.
const Ole1ServerScript* serverOf(const std::string& className) {
    auto it = state().servers.find(className);
    return it == state().servers.end() ? nullptr : &it->second;
}

bool protocolIs(LPCSTR protocol, const char* name) { return protocol && strcmp(protocol, name) == 0; }

// The server's answer to `routine` on `o`: the final status now, or OLE_WAIT_FOR_RELEASE with
// the final status pending on the object.
OLESTATUS serverAnswer(const Ole1ServerScript* server, LPOLEOBJECT o, const char* routine) {
    // The script is asked once, when the operation starts. What it answers here is what comes out
    // later, even if the script is replaced while the client is still polling.
    OLESTATUS st = server->status ? server->status(routine) : OLE_OK;
    if (server->asyncBusy < 0 || !o) return st;
    // With asyncBusy 2 the caller gets OLE_WAIT_FOR_RELEASE now, then OleQueryReleaseStatus
    // answers OLE_BUSY twice (2 to 1, 1 to 0) and the third poll gives the settled status. An
    // object has room for one pending operation: a new one overwrites the count and status of the
    // last.
    o->busyLeft = server->asyncBusy;
    o->settled = st;
    return OLE_WAIT_FOR_RELEASE;
}

// The object is live from here on, so a caller that fails afterwards has to take it back with
// dropObject, as created does. The other failure checks therefore come before this call.
LPOLEOBJECT newObject(LPOLECLIENT client, LHCLIENTDOC doc, LPCSTR name) {
    auto* o = new OLEOBJECT;
    o->client = client;
    o->doc = doc;
    o->name = name ? name : "";
    state().live.insert(o);
    return o;
}

void dropObject(LPOLEOBJECT o) {
    // Leaves the set before the memory goes, so isLive is already false for this pointer when it
    // becomes invalid.
    state().live.erase(o);
    delete o;
}

// The callback is client code and may call back into these routines, even to release the object.
// Callers make this their last use of the object.
void notify(LPOLEOBJECT o, OLE_NOTIFICATION n) {
    if (o->client && o->client->lpvtbl && o->client->lpvtbl->CallBack) o->client->lpvtbl->CallBack(o->client, n, o);
}

// A status for a finished creation: a failure takes the new object away again.
OLESTATUS created(LPOLEOBJECT o, OLESTATUS st, LPOLEOBJECT* out) {
    // Waiting counts as success at this point: the object goes to the caller although its final
    // status may yet be a failure. Such a failure comes out of OleQueryReleaseStatus and leaves
    // the object live, for the client to release.
    if (st != OLE_OK && st != OLE_WAIT_FOR_RELEASE) {
        dropObject(o);
        return st;
    }
    *out = o;
    return st;
}

// ---- Clipboard ------------------------------------------------------------------------------
UINT formatNative() { return RegisterClipboardFormat("Native"); }
UINT formatOwnerLink() { return RegisterClipboardFormat("OwnerLink"); }
UINT formatObjectLink() { return RegisterClipboardFormat("ObjectLink"); }

// Copies the bytes into a new movable block that the caller owns until it passes it on. Null means
// that allocation or locking failed.
HGLOBAL blockOf(const void* bytes, size_t n) {
    // At least one byte is asked for, so empty data still gives a real block and is not mistaken
    // for a failure.
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, static_cast<DWORD>(std::max<size_t>(n, 1)));
    if (!h) return nullptr;
    void* p = GlobalLock(h);
    if (!p) {
        GlobalFree(h);
        return nullptr;
    }
    if (n) memcpy(p, bytes, n);
    GlobalUnlock(h);
    return h;
}

std::vector<uint8_t> bytesOf(HANDLE h) {
    std::vector<uint8_t> out;
    auto g = static_cast<HGLOBAL>(h);
    // The length is the size of the block, as the clipboard carries no count beside it. A null
    // handle or a block of size 0 gives an empty vector.
    DWORD n = g ? GlobalSize(g) : 0;
    const void* p = n ? GlobalLock(g) : nullptr;
    if (p) {
        out.assign(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
        GlobalUnlock(g);
    }
    return out;
}

// "class\0document\0item\0\0"
std::vector<uint8_t> linkText(const ole1::ObjectForm& f) {
    std::vector<uint8_t> out;
    for (const std::string* s : {&f.className, &f.topic, &f.item}) {
        out.insert(out.end(), s->begin(), s->end());
        out.push_back(0);
    }
    // The list ends with a zero of its own after the one that closes the item, so an empty item
    // still leaves the three strings countable.
    out.push_back(0);
    return out;
}

// Reads what linkText writes. From "Paint\0a.bmp\0\0\0" the strings end at offsets 5, 11 and 12,
// giving class "Paint", document "a.bmp" and an empty item. Bytes after the third zero are not
// looked at. The form is written only when all has been read, so a failure leaves it as it was.
bool parseLinkText(const std::vector<uint8_t>& b, ole1::ObjectForm* f) {
    std::string parts[3];
    size_t at = 0;
    for (std::string& s : parts) {
        size_t end = at;
        while (end < b.size() && b[end]) ++end;
        // A string that runs to the end of the block without a zero is refused, which keeps the
        // scan inside the buffer.
        if (end >= b.size()) return false;
        s.assign(reinterpret_cast<const char*>(b.data()) + at, end - at);
        at = end + 1;
    }
    // The class name is what finds the server later, so it may not be empty; document and item
    // may.
    if (parts[0].empty()) return false;
    f->className = parts[0];
    f->topic = parts[1];
    f->item = parts[2];
    return true;
}

// Turns a stored picture into a clipboard block and names its format. The kind "BITMAP" has no
// branch here and gives null, as does a metafile shorter than its header.
HANDLE pictureBlock(const ole1::Presentation& p, UINT* format) {
    if (p.kind == "DIB") {
        *format = CF_DIB;
        return blockOf(p.data.data(), p.data.size());
    }
    if (p.kind == "METAFILEPICT" && p.data.size() >= 8) {
        // The stored data begins with four WORDs, 8 bytes, that are not part of the metafile: 108
        // bytes of data hold 100 bytes of bits. The extents come from the presentation's own width
        // and height, not from that header.
        HMETAFILE mf = SetMetaFileBitsEx(static_cast<UINT>(p.data.size() - 8), p.data.data() + 8);
        if (!mf) return nullptr;
        HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, sizeof(METAFILEPICT));
        auto* mp = h ? static_cast<METAFILEPICT*>(GlobalLock(h)) : nullptr;
        if (!mp) {
            if (h) GlobalFree(h);
            // The metafile is a separate handle that freeing the block would not remove, so it has
            // to be deleted by itself on this path.
            DeleteMetaFile(mf);
            return nullptr;
        }
        *mp = METAFILEPICT{MM_ANISOTROPIC, p.width, p.height, mf};
        GlobalUnlock(h);
        *format = CF_METAFILEPICT;
        return h;
    }
    return nullptr;
}

// The picture on the clipboard: a metafile picture first, else a DIB.
bool clipPicture(ole1::Presentation* p) {
    if (IsClipboardFormatAvailable(CF_METAFILEPICT)) {
        auto h = static_cast<HGLOBAL>(GetClipboardData(CF_METAFILEPICT));
        auto* mp = h ? static_cast<METAFILEPICT*>(GlobalLock(h)) : nullptr;
        if (mp) {
            // The first call, without a buffer, only asks for the size; the second fetches the
            // bits. A size of 0 falls through to the DIB below.
            UINT n = GetMetaFileBitsEx(mp->hMF, 0, nullptr);
            std::vector<uint8_t> bits(n);
            if (n) GetMetaFileBitsEx(mp->hMF, n, bits.data());
            int w = mp->xExt, hgt = mp->yExt;
            GlobalUnlock(h);
            if (n) {
                *p = ole1::MetafilePresentation(bits, w, hgt);
                return true;
            }
        }
    }
    if (IsClipboardFormatAvailable(CF_DIB)) {
        std::vector<uint8_t> dib = bytesOf(GetClipboardData(CF_DIB));
        // Anything shorter than the header cannot give a size, so it counts as no picture.
        if (dib.size() >= sizeof(BITMAPINFOHEADER)) {
            BITMAPINFOHEADER bh;
            // The height is taken without its sign, since a top-down DIB stores it as negative. A
            // picture of 192 by -96 pixels becomes 192 * 2540 / 96 = 5080 by 2540 HIMETRIC.
            memcpy(&bh, dib.data(), sizeof bh);
            // pixels at 96 per inch in HIMETRIC
            *p = ole1::DibPresentation(dib, bh.biWidth * 2540 / 96, std::abs(bh.biHeight) * 2540 / 96);
            return true;
        }
    }
    return false;
}

// Both formats are needed: Native holds the data, and OwnerLink names the class that can edit it.
bool clipHasEmbedded() {
    return IsClipboardFormatAvailable(formatNative()) && IsClipboardFormatAvailable(formatOwnerLink());
}
bool clipHasLink() { return IsClipboardFormatAvailable(formatObjectLink()); }
bool clipHasPicture() { return IsClipboardFormatAvailable(CF_METAFILEPICT) || IsClipboardFormatAvailable(CF_DIB); }

// ---- Streams --------------------------------------------------------------------------------
ole1::GetBytes streamGet(LPOLESTREAM s) {
    // The lambda keeps the raw stream pointer, so it may be used only while the caller's stream
    // exists.
    return [s](void* p, size_t n) {
        auto* b = static_cast<uint8_t*>(p);
        while (n) {
            // One Get moves at most 0x7FFFFFFF bytes; a longer request is split. A piece that
            // comes back short fails the whole read, while a request for 0 bytes succeeds without
            // calling the stream.
            DWORD piece = static_cast<DWORD>(std::min<size_t>(n, 0x7FFFFFFF));
            if (s->lpstbl->Get(s, b, piece) != piece) return false;
            b += piece;
            n -= piece;
        }
        return true;
    };
}

ole1::PutBytes streamPut(LPOLESTREAM s) {
    return [s](const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        while (n) {
            DWORD piece = static_cast<DWORD>(std::min<size_t>(n, 0x7FFFFFFF));
            // A short Put is a failure and is not retried. What was written before it stays in the
            // stream.
            if (s->lpstbl->Put(s, b, piece) != piece) return false;
            b += piece;
            n -= piece;
        }
        return true;
    };
}

// A link's data from its server.
OLESTATUS refreshLink(const Ole1ServerScript* server, ole1::ObjectForm& form) {
    if (!server->openFile) return OLE_OK;
    // The script works on a copy, so a failure leaves the caller's form untouched. On success only
    // the Native data and the presentation are taken over: a script cannot change the class,
    // document or item of a link.
    ole1::ObjectForm copy = form;
    OLESTATUS st = server->openFile(form.topic, form.item, copy);
    if (st == OLE_OK) {
        form.native = std::move(copy.native);
        form.presentation = std::move(copy.presentation);
    }
    return st;
}

OLESTATUS makeLink(LPOLECLIENT client, LHCLIENTDOC doc, LPCSTR name, ole1::ObjectForm form, LPOLEOBJECT* out,
                   const char* routine) {
    const Ole1ServerScript* server = serverOf(form.className);
    // A link cannot be made without its server, unlike links that are loaded or pasted, which need
    // none until they are updated.
    if (!server) return OLE_ERROR_LAUNCH;
    form.type = ole1::kTypeLink;
    OLESTATUS st = refreshLink(server, form);
    // No object exists yet, so there is nothing to take back here.
    if (st != OLE_OK) return st;
    LPOLEOBJECT o = newObject(client, doc, name);
    o->form = std::move(form);
    // refreshLink may have fetched Native data along with the picture. A link keeps only the
    // picture; OleCopyFromLink fetches the data again when it makes an embedded object.
    o->form.native.clear();
    return created(o, serverAnswer(server, o, routine), out);
}

}  // namespace

// ---- Creation ---------------------------------------------------------------------------------
OLESTATUS OleCreate(LPCSTR protocol, LPOLECLIENT client, LPCSTR className, LHCLIENTDOC doc, LPCSTR objectName,
                    LPOLEOBJECT* out, OLEOPT_RENDER, OLECLIPFORMAT) {
    note("OleCreate");
    if (!out || !client) return OLE_ERROR_ADDRESS;
    if (!protocolIs(protocol, kStdFileEditing)) return OLE_ERROR_PROTOCOL;
    if (!className || !*className) return OLE_ERROR_CLASS;
    const Ole1ServerScript* server = serverOf(className);
    if (!server) return OLE_ERROR_LAUNCH;
    LPOLEOBJECT o = newObject(client, doc, objectName);
    o->form.type = ole1::kTypeEmbedded;
    o->form.className = className;
    o->form.native = server->newNative;
    o->form.presentation = server->newPresentation;
    // A new object starts out open in its server, so OleQueryOpen succeeds at once and OleRelease
    // will ask the server. Objects made from a file, the clipboard or a stream start closed.
    o->open = true;
    return created(o, serverAnswer(server, o, "OleCreate"), out);
}

OLESTATUS OleCreateFromFile(LPCSTR protocol, LPOLECLIENT client, LPCSTR className, LPCSTR file, LHCLIENTDOC doc,
                            LPCSTR objectName, LPOLEOBJECT* out, OLEOPT_RENDER, OLECLIPFORMAT) {
    note("OleCreateFromFile");
    if (!out || !client || !file) return OLE_ERROR_ADDRESS;
    if (!protocolIs(protocol, kStdFileEditing)) return OLE_ERROR_PROTOCOL;
    if (!className || !*className) return OLE_ERROR_CLASS;
    const Ole1ServerScript* server = serverOf(className);
    if (!server) return OLE_ERROR_LAUNCH;
    ole1::ObjectForm form;
    form.type = ole1::kTypeEmbedded;
    form.className = className;
    // The file's name stays with the embedded object as its document name and goes out again in
    // linkText and when the object is saved.
    form.topic = file;
    if (server->openFile) {
        OLESTATUS st = server->openFile(file, "", form);
        if (st != OLE_OK) return st;
    } else {
        HFILE f = _lopen(file, OF_READ);
        if (f == HFILE_ERROR) return OLE_ERROR_OPEN;
        uint8_t buf[4096];
        // _lread gives 0 at the end of the file and HFILE_ERROR on failure, and either ends the
        // loop; the second has to be tested because as a UINT it is above 0. A file of 10000 bytes
        // arrives as 4096, 4096 and 1808.
        for (UINT n; (n = _lread(f, buf, sizeof buf)) > 0 && n != static_cast<UINT>(HFILE_ERROR);)
            form.native.insert(form.native.end(), buf, buf + n);
        _lclose(f);
    }
    // Set again because openFile had the whole form to write to and may have changed the type.
    form.type = ole1::kTypeEmbedded;
    LPOLEOBJECT o = newObject(client, doc, objectName);
    o->form = std::move(form);
    return created(o, serverAnswer(server, o, "OleCreateFromFile"), out);
}

OLESTATUS OleCreateLinkFromFile(LPCSTR protocol, LPOLECLIENT client, LPCSTR className, LPCSTR file, LPCSTR item,
                                LHCLIENTDOC doc, LPCSTR objectName, LPOLEOBJECT* out, OLEOPT_RENDER, OLECLIPFORMAT) {
    note("OleCreateLinkFromFile");
    if (!out || !client || !file) return OLE_ERROR_ADDRESS;
    if (!protocolIs(protocol, kStdFileEditing)) return OLE_ERROR_PROTOCOL;
    if (!className || !*className) return OLE_ERROR_CLASS;
    ole1::ObjectForm form;
    form.className = className;
    form.topic = file;
    form.item = item ? item : "";
    // A link made from a file begins with automatic updating; OleSetLinkUpdateOptions can change
    // that afterwards.
    form.updateOption = oleupdate_always;
    return makeLink(client, doc, objectName, std::move(form), out, "OleCreateLinkFromFile");
}

OLESTATUS OleCreateFromClip(LPCSTR protocol, LPOLECLIENT client, LHCLIENTDOC doc, LPCSTR objectName,
                            LPOLEOBJECT* out, OLEOPT_RENDER, OLECLIPFORMAT) {
    note("OleCreateFromClip");
    if (!out || !client) return OLE_ERROR_ADDRESS;
    ole1::ObjectForm form;
    if (protocolIs(protocol, kStatic)) {
        form.type = ole1::kTypeStatic;
        if (!clipPicture(&form.presentation)) return OLE_ERROR_CLIPBOARD;
    } else if (!protocolIs(protocol, kStdFileEditing)) {
        return OLE_ERROR_PROTOCOL;
    } else if (clipHasEmbedded()) {
        // Embedded data wins over a link when the clipboard offers both. No server is looked up,
        // so an object of an unregistered class can be pasted.
        form.type = ole1::kTypeEmbedded;
        if (!parseLinkText(bytesOf(GetClipboardData(formatOwnerLink())), &form)) return OLE_ERROR_CLIPBOARD;
        form.native = bytesOf(GetClipboardData(formatNative()));
        // The picture is optional here: without one the object is still made, and drawing it
        // answers OLE_ERROR_BLANK. For a static object above, the picture is all there is, so its
        // absence fails the call.
        clipPicture(&form.presentation);
    } else if (clipHasLink()) {
        // Only a link source on the clipboard: the object made is a link.
        if (!parseLinkText(bytesOf(GetClipboardData(formatObjectLink())), &form)) return OLE_ERROR_CLIPBOARD;
        form.type = ole1::kTypeLink;
        clipPicture(&form.presentation);
    } else {
        return OLE_ERROR_CLIPBOARD;
    }
    LPOLEOBJECT o = newObject(client, doc, objectName);
    o->form = std::move(form);
    *out = o;
    return OLE_OK;
}

OLESTATUS OleCreateLinkFromClip(LPCSTR protocol, LPOLECLIENT client, LHCLIENTDOC doc, LPCSTR objectName,
                                LPOLEOBJECT* out, OLEOPT_RENDER, OLECLIPFORMAT) {
    note("OleCreateLinkFromClip");
    if (!out || !client) return OLE_ERROR_ADDRESS;
    if (!protocolIs(protocol, kStdFileEditing)) return OLE_ERROR_PROTOCOL;
    ole1::ObjectForm form;
    // ObjectLink is preferred; OwnerLink serves when it is missing, as both have the layout that
    // parseLinkText reads.
    UINT source = clipHasLink() ? formatObjectLink() : formatOwnerLink();
    if (!IsClipboardFormatAvailable(source) || !parseLinkText(bytesOf(GetClipboardData(source)), &form))
        return OLE_ERROR_CLIPBOARD;
    form.type = ole1::kTypeLink;
    clipPicture(&form.presentation);
    LPOLEOBJECT o = newObject(client, doc, objectName);
    o->form = std::move(form);
    *out = o;
    return OLE_OK;
}

OLESTATUS OleQueryCreateFromClip(LPCSTR protocol, OLEOPT_RENDER, OLECLIPFORMAT) {
    note("OleQueryCreateFromClip");
    if (protocolIs(protocol, kStatic)) return clipHasPicture() ? OLE_OK : OLE_ERROR_FORMAT;
    if (!protocolIs(protocol, kStdFileEditing)) return OLE_ERROR_PROTOCOL;
    return clipHasEmbedded() || clipHasLink() ? OLE_OK : OLE_ERROR_FORMAT;
}

OLESTATUS OleQueryLinkFromClip(LPCSTR protocol, OLEOPT_RENDER, OLECLIPFORMAT) {
    note("OleQueryLinkFromClip");
    if (!protocolIs(protocol, kStdFileEditing)) return OLE_ERROR_PROTOCOL;
    return clipHasLink() || IsClipboardFormatAvailable(formatOwnerLink()) ? OLE_OK : OLE_ERROR_FORMAT;
}

OLESTATUS OleLoadFromStream(LPOLESTREAM stream, LPCSTR protocol, LPOLECLIENT client, LHCLIENTDOC doc,
                            LPCSTR objectName, LPOLEOBJECT* out) {
    note("OleLoadFromStream");
    if (!out || !client || !stream || !stream->lpstbl || !stream->lpstbl->Get) return OLE_ERROR_ADDRESS;
    bool asStatic = protocolIs(protocol, kStatic);
    if (!asStatic && !protocolIs(protocol, kStdFileEditing)) return OLE_ERROR_PROTOCOL;
    ole1::ObjectForm form;
    ole1::FormStatus fs = ole1::ReadObject(streamGet(stream), &form);
    // Only a stream that ran out is reported as a stream error. Wrong types, strings,
    // presentations or sizes are format errors.
    if (fs == ole1::FormStatus::Short) return OLE_ERROR_STREAM;
    if (fs != ole1::FormStatus::Ok) return OLE_ERROR_FORMAT;
    // The object has been read by now, so the stream stands behind it although the call fails.
    if (form.type == ole1::kTypeStatic && !asStatic) return OLE_ERROR_PROTOCOL;
    // Loading an embedded or linked object as "Static" keeps its picture and drops class, names
    // and Native data. Without a picture nothing would be left, hence OLE_ERROR_BLANK.
    if (asStatic && form.type != ole1::kTypeStatic) {
        if (!form.presentation.Present()) return OLE_ERROR_BLANK;
        ole1::ObjectForm picture;
        picture.type = ole1::kTypeStatic;
        picture.presentation = std::move(form.presentation);
        form = std::move(picture);
    }
    LPOLEOBJECT o = newObject(client, doc, objectName);
    o->form = std::move(form);
    *out = o;
    return OLE_OK;
}

OLESTATUS OleSaveToStream(LPOLEOBJECT object, LPOLESTREAM stream) {
    note("OleSaveToStream");
    if (!isLive(object)) return OLE_ERROR_OBJECT;
    if (!stream || !stream->lpstbl || !stream->lpstbl->Put) return OLE_ERROR_ADDRESS;
    ole1::FormStatus fs = ole1::WriteObject(streamPut(stream), object->form);
    if (fs == ole1::FormStatus::Ok) return OLE_OK;
    // WriteFailed means that the stream did not take the bytes; another failure means that the
    // object's form cannot be stored.
    return fs == ole1::FormStatus::WriteFailed ? OLE_ERROR_STREAM : OLE_ERROR_FORMAT;
}

OLESTATUS OleCopyFromLink(LPOLEOBJECT link, LPCSTR protocol, LPOLECLIENT client, LHCLIENTDOC doc, LPCSTR objectName,
                          LPOLEOBJECT* out) {
    note("OleCopyFromLink");
    if (!isLive(link)) return OLE_ERROR_OBJECT;
    if (!out || !client) return OLE_ERROR_ADDRESS;
    if (link->form.type != ole1::kTypeLink) return OLE_ERROR_NOT_LINK;
    if (!protocolIs(protocol, kStdFileEditing)) return OLE_ERROR_PROTOCOL;
    const Ole1ServerScript* server = serverOf(link->form.className);
    if (!server) return OLE_ERROR_LAUNCH;
    // Works on a copy: the link keeps its type, its picture and its place in the live set, and the
    // fresh data goes only to the new object.
    ole1::ObjectForm form = link->form;
    OLESTATUS st = refreshLink(server, form);
    if (st != OLE_OK) return st;
    form.type = ole1::kTypeEmbedded;
    // The network name and the update option belong to links, so the embedded copy does not carry
    // them.
    form.network.clear();
    form.updateOption = 0;
    LPOLEOBJECT o = newObject(client, doc, objectName);
    o->form = std::move(form);
    return created(o, serverAnswer(server, o, "OleCopyFromLink"), out);
}

OLESTATUS OleObjectConvert(LPOLEOBJECT object, LPCSTR protocol, LPOLECLIENT client, LHCLIENTDOC doc,
                           LPCSTR objectName, LPOLEOBJECT* out) {
    note("OleObjectConvert");
    if (!isLive(object)) return OLE_ERROR_OBJECT;
    if (!out || !client) return OLE_ERROR_ADDRESS;
    if (!protocolIs(protocol, kStatic)) return OLE_ERROR_PROTOCOL;
    if (object->form.type == ole1::kTypeStatic) return OLE_ERROR_STATIC;
    if (!object->form.presentation.Present()) return OLE_ERROR_BLANK;
    LPOLEOBJECT o = newObject(client, doc, objectName);
    o->form.type = ole1::kTypeStatic;
    // The picture is copied, and the original object stays live beside the new one; the client
    // releases each by itself.
    o->form.presentation = object->form.presentation;
    *out = o;
    return OLE_OK;
}

// ---- Objects ----------------------------------------------------------------------------------
OLESTATUS OleRename(LPOLEOBJECT object, LPCSTR newName) {
    note("OleRename");
    if (!isLive(object)) return OLE_ERROR_OBJECT;
    if (!newName) return OLE_ERROR_NAME;
    object->name = newName;
    return OLE_OK;
}

OLESTATUS OleQueryType(LPOLEOBJECT object, LONG* type) {
    note("OleQueryType");
    if (!isLive(object)) return OLE_ERROR_OBJECT;
    if (!type) return OLE_ERROR_ADDRESS;
    *type = static_cast<LONG>(object->form.type);
    return OLE_OK;
}

OLESTATUS OleSetHostNames(LPOLEOBJECT object, LPCSTR client, LPCSTR clientObject) {
    note("OleSetHostNames");
    if (!isLive(object)) return OLE_ERROR_OBJECT;
    // Only an embedded object takes host names; a link or static object gets the same status as a
    // pointer that is not live.
    if (object->form.type != ole1::kTypeEmbedded) return OLE_ERROR_OBJECT;
    object->hostClient = client ? client : "";
    object->hostObject = clientObject ? clientObject : "";
    return OLE_OK;
}

OLESTATUS OleQueryBounds(LPOLEOBJECT object, RECT* bounds) {
    note("OleQueryBounds");
    if (!isLive(object)) return OLE_ERROR_OBJECT;
    if (!bounds) return OLE_ERROR_ADDRESS;
    const ole1::Presentation& p = object->form.presentation;
    if (!p.Present()) return OLE_ERROR_BLANK;
    *bounds = RECT{0, 0, p.width, p.height};
    return OLE_OK;
}

OLESTATUS OleDraw(LPOLEOBJECT object, HDC hdc, const RECT* bounds, const RECT*, HDC) {
    note("OleDraw");
    if (!isLive(object)) return OLE_ERROR_OBJECT;
    if (!hdc || !bounds) return OLE_ERROR_ADDRESS;
    const ole1::Presentation& p = object->form.presentation;
    if (!p.Present()) return OLE_ERROR_BLANK;
    if (olepres::Draw(hdc, p, *bounds)) return OLE_OK;
    // The drawing routine only says that it failed, so the kind of picture decides which error the
    // client sees.
    return p.kind == "METAFILEPICT" ? OLE_ERROR_METAFILE : OLE_ERROR_DRAW;
}

OLESTATUS OleQueryOpen(LPOLEOBJECT object) {
    note("OleQueryOpen");
    if (!isLive(object)) return OLE_ERROR_OBJECT;
    return object->open ? OLE_OK : OLE_ERROR_NOT_OPEN;
}

OLESTATUS OleActivate(LPOLEOBJECT object, UINT verb, BOOL, BOOL, HWND, const RECT*) {
    note("OleActivate");
    if (!isLive(object)) return OLE_ERROR_OBJECT;
    if (object->form.type == ole1::kTypeStatic) return OLE_ERROR_STATIC;
    const Ole1ServerScript* server = serverOf(object->form.className);
    if (!server) return OLE_ERROR_LAUNCH;
    OLESTATUS st = serverAnswer(server, object, "OleActivate");
    if (st == OLE_OK || st == OLE_WAIT_FOR_RELEASE) {
        // Opened before the hook runs, so onActivate finds the object open and may close it again.
        // It runs also while the status is pending, and the object is not used after it.
        object->open = true;
        if (server->onActivate) server->onActivate(object, verb);
    }
    return st;
}

OLESTATUS OleUpdate(LPOLEOBJECT object) {
    note("OleUpdate");
    if (!isLive(object)) return OLE_ERROR_OBJECT;
    if (object->form.type == ole1::kTypeStatic) return OLE_ERROR_STATIC;
    const Ole1ServerScript* server = serverOf(object->form.className);
    if (!server) return OLE_ERROR_LAUNCH;
    if (object->form.type == ole1::kTypeLink) {
        // Only a link has a source to fetch from. If that fails, the object keeps its old data and
        // the client gets no notification.
        OLESTATUS st = refreshLink(server, object->form);
        if (st != OLE_OK) return st;
    }
    OLESTATUS st = serverAnswer(server, object, "OleUpdate");
    // The new picture is in place before the client hears of it. With a pending status OLE_CHANGED
    // arrives ahead of the final status.
    if (st == OLE_OK || st == OLE_WAIT_FOR_RELEASE) notify(object, OLE_CHANGED);
    return st;
}

OLESTATUS OleReconnect(LPOLEOBJECT object) {
    note("OleReconnect");
    if (!isLive(object)) return OLE_ERROR_OBJECT;
    if (object->form.type != ole1::kTypeLink) return OLE_ERROR_NOT_LINK;
    const Ole1ServerScript* server = serverOf(object->form.className);
    if (!server) return OLE_OK;  // no server running: nothing to connect to
    return serverAnswer(server, object, "OleReconnect");
}

OLESTATUS OleGetLinkUpdateOptions(LPOLEOBJECT object, OLEOPT_UPDATE* option) {
    note("OleGetLinkUpdateOptions");
    if (!isLive(object)) return OLE_ERROR_OBJECT;
    if (!option) return OLE_ERROR_ADDRESS;
    if (object->form.type != ole1::kTypeLink) return OLE_ERROR_OBJECT;
    *option = static_cast<OLEOPT_UPDATE>(object->form.updateOption);
    return OLE_OK;
}

OLESTATUS OleSetLinkUpdateOptions(LPOLEOBJECT object, OLEOPT_UPDATE option) {
    note("OleSetLinkUpdateOptions");
    if (!isLive(object)) return OLE_ERROR_OBJECT;
    if (object->form.type != ole1::kTypeLink) return OLE_ERROR_OBJECT;
    // A range check that relies on the options being numbered in a row from oleupdate_always to
    // oleupdate_onclose.
    if (option < oleupdate_always || option > oleupdate_onclose) return OLE_ERROR_OPTION;
    // Stored before the server is asked, so the option stays changed whatever status the server
    // gives. Without a server it is simply stored.
    object->form.updateOption = static_cast<uint32_t>(option);
    const Ole1ServerScript* server = serverOf(object->form.className);
    return server ? serverAnswer(server, object, "OleSetLinkUpdateOptions") : OLE_OK;
}

OLESTATUS OleClose(LPOLEOBJECT object) {
    note("OleClose");
    if (!isLive(object)) return OLE_ERROR_OBJECT;
    if (!object->open) return OLE_ERROR_NOT_OPEN;
    // Cleared first, so the object counts as closed even if the server answers with a failure. A
    // server unregistered in the meantime does not keep it from closing.
    object->open = false;
    const Ole1ServerScript* server = serverOf(object->form.className);
    return server ? serverAnswer(server, object, "OleClose") : OLE_OK;
}

OLESTATUS OleRelease(LPOLEOBJECT object) {
    note("OleRelease");
    if (!isLive(object)) return OLE_ERROR_OBJECT;
    // Looked up before the flag is cleared: a closed object has no server to wait for and is
    // dropped at once, along with any status still pending on it.
    const Ole1ServerScript* server = object->open ? serverOf(object->form.className) : nullptr;
    object->open = false;
    if (server) {
        OLESTATUS st = serverAnswer(server, object, "OleRelease");
        if (st == OLE_WAIT_FOR_RELEASE) {
            // The object has to stay live so that the client can poll it. After the poll that
            // gives the final status the pointer is no longer valid.
            object->releaseWhenSettled = true;
            return st;
        }
        // The object goes even when the server answers with a failure, so the client must not
        // release it a second time.
        dropObject(object);
        return st;
    }
    dropObject(object);
    return OLE_OK;
}

OLESTATUS OleGetData(LPOLEOBJECT object, OLECLIPFORMAT format, HANDLE* data) {
    note("OleGetData");
    if (!isLive(object)) return OLE_ERROR_OBJECT;
    if (!data) return OLE_ERROR_ADDRESS;
    *data = nullptr;
    if (format == formatNative()) {
        if (object->form.type != ole1::kTypeEmbedded) return OLE_ERROR_FORMAT;
        *data = blockOf(object->form.native.data(), object->form.native.size());
        // OLE_WARN_DELETE_DATA is the success status here: it tells the caller that the block is a
        // copy which it has to free.
        return *data ? OLE_WARN_DELETE_DATA : OLE_ERROR_MEMORY;
    }
    if (format == formatOwnerLink() || format == formatObjectLink()) {
        if (object->form.type == ole1::kTypeStatic) return OLE_ERROR_FORMAT;
        std::vector<uint8_t> t = linkText(object->form);
        *data = blockOf(t.data(), t.size());
        return *data ? OLE_WARN_DELETE_DATA : OLE_ERROR_MEMORY;
    }
    UINT got = 0;
    const ole1::Presentation& p = object->form.presentation;
    // The picture is handed out only in the kind it is stored in; a DIB is not turned into a
    // metafile or the reverse. Another format gives OLE_ERROR_FORMAT when there is a picture and
    // OLE_ERROR_BLANK when there is none.
    if ((format == CF_DIB && p.kind == "DIB") || (format == CF_METAFILEPICT && p.kind == "METAFILEPICT")) {
        *data = pictureBlock(p, &got);
        return *data ? OLE_WARN_DELETE_DATA : OLE_ERROR_MEMORY;
    }
    return p.Present() ? OLE_ERROR_FORMAT : OLE_ERROR_BLANK;
}

// Puts the object on the clipboard in the formats that the creation calls above read back; a
// static object goes as its picture alone. SetClipboardData takes over a block it accepts, so
// those are not freed here. The caller has to have the clipboard open.
OLESTATUS OleCopyToClipboard(LPOLEOBJECT object) {
    note("OleCopyToClipboard");
    if (!isLive(object)) return OLE_ERROR_OBJECT;
    const ole1::ObjectForm& f = object->form;
    if (f.type == ole1::kTypeEmbedded) {
        HGLOBAL n = blockOf(f.native.data(), f.native.size());
        std::vector<uint8_t> t = linkText(f);
        HGLOBAL l = blockOf(t.data(), t.size());
        if (!n || !l || !SetClipboardData(formatNative(), n) || !SetClipboardData(formatOwnerLink(), l))
            return OLE_ERROR_CLIPBOARD;
    } else if (f.type == ole1::kTypeLink) {
        std::vector<uint8_t> t = linkText(f);
        HGLOBAL l = blockOf(t.data(), t.size());
        if (!l || !SetClipboardData(formatObjectLink(), l)) return OLE_ERROR_CLIPBOARD;
    }
    if (f.presentation.Present()) {
        UINT format = 0;
        HANDLE pic = pictureBlock(f.presentation, &format);
        if (!pic || !SetClipboardData(format, pic)) return OLE_ERROR_CLIPBOARD;
    }
    return OLE_OK;
}

OLESTATUS OleQueryReleaseStatus(LPOLEOBJECT object) {
    note("OleQueryReleaseStatus");
    if (!isLive(object)) return OLE_ERROR_OBJECT;
    // Nothing is pending, so a client may poll at any time without harm.
    if (object->busyLeft < 0) return OLE_OK;
    if (object->busyLeft > 0) {
        --object->busyLeft;
        return OLE_BUSY;
    }
    object->busyLeft = -1;
    // Read out before the object can be dropped below, since the status is stored in it. Resetting
    // it makes the next poll answer OLE_OK.
    OLESTATUS st = object->settled;
    object->settled = OLE_OK;
    if (object->releaseWhenSettled) dropObject(object);
    return st;
}

// ---- Client documents ---------------------------------------------------------------------------
OLESTATUS OleRegisterClientDoc(LPCSTR className, LPCSTR docName, LONG, LHCLIENTDOC* doc) {
    note("OleRegisterClientDoc");
    if (!doc) return OLE_ERROR_ADDRESS;
    // The class name is only checked; what is kept under the handle is the document name.
    if (!className || !*className || !docName || !*docName) return OLE_ERROR_NAME;
    State& s = state();
    *doc = s.nextDoc++;
    s.docs[*doc] = docName;
    return OLE_OK;
}

OLESTATUS OleRevokeClientDoc(LHCLIENTDOC doc) {
    note("OleRevokeClientDoc");
    // erase gives the number of entries removed, so an unknown handle or a second revoke yields
    // OLE_ERROR_HANDLE.
    return state().docs.erase(doc) ? OLE_OK : OLE_ERROR_HANDLE;
}

OLESTATUS OleRenameClientDoc(LHCLIENTDOC doc, LPCSTR newName) {
    note("OleRenameClientDoc");
    auto it = state().docs.find(doc);
    if (it == state().docs.end()) return OLE_ERROR_HANDLE;
    if (!newName || !*newName) return OLE_ERROR_NAME;
    it->second = newName;
    return OLE_OK;
}

OLESTATUS OleRevertClientDoc(LHCLIENTDOC doc) {
    note("OleRevertClientDoc");
    // Nothing is rolled back in the objects; the call only confirms that the handle is registered.
    // OleSavedClientDoc works the same way.
    return state().docs.count(doc) ? OLE_OK : OLE_ERROR_HANDLE;
}

OLESTATUS OleSavedClientDoc(LHCLIENTDOC doc) {
    note("OleSavedClientDoc");
    return state().docs.count(doc) ? OLE_OK : OLE_ERROR_HANDLE;
}

// ---- Servers ------------------------------------------------------------------------------------
void Ole1RegisterServer(const std::string& className, const Ole1ServerScript& script) {
    state().servers[className] = script;
}

void Ole1UnregisterServer(const std::string& className) { state().servers.erase(className); }

// Live objects and client documents stay. Such objects can still be drawn and saved, but
// activating one answers OLE_ERROR_LAUNCH until its class is registered again.
void Ole1ResetServers() {
    state().servers.clear();
    state().log.clear();
}

bool Ole1ServerChange(LPOLEOBJECT object, const std::vector<uint8_t>& native, const ole1::Presentation& presentation) {
    if (!isLive(object)) return false;
    // For a link or static object the Native data passed in is ignored and only the picture
    // changes.
    if (object->form.type == ole1::kTypeEmbedded) object->form.native = native;
    object->form.presentation = presentation;
    notify(object, OLE_CHANGED);
    return true;
}

bool Ole1ServerNotify(LPOLEOBJECT object, OLE_NOTIFICATION notification) {
    if (!isLive(object)) return false;
    // Cleared before the callback, so a client that asks OleQueryOpen from inside it already sees
    // the object closed.
    if (notification == OLE_CLOSED) object->open = false;
    notify(object, notification);
    return true;
}

// A snapshot in the order of the pointer values, not of creation. It does not follow later
// changes.
std::vector<LPOLEOBJECT> Ole1LiveObjects() { return {state().live.begin(), state().live.end()}; }

// Points into the live object, so it shows later changes and becomes invalid when the object is
// dropped.
const ole1::ObjectForm* Ole1ObjectForm(LPOLEOBJECT object) { return isLive(object) ? &object->form : nullptr; }

std::string Ole1ObjectName(LPOLEOBJECT object) { return isLive(object) ? object->name : std::string(); }

std::string Ole1HostNames(LPOLEOBJECT object) {
    // A live object without host names gives "|", which tells it apart from the empty string for
    // one that is not live.
    return isLive(object) ? object->hostClient + "|" + object->hostObject : std::string();
}

std::vector<std::string> Ole1CallLog() { return state().log; }
