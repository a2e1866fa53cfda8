// OLECLI: objects of scripted servers, streams, drawing, the clipboard, asynchronous
// statuses and client documents.
#include <gtest/gtest.h>

#include <cstring>

#include "ole/ole1.h"
#include "ole/ole1server.h"
#include "win/windows.h"

namespace {

// Runs the OLECLI routines against servers that are plain scripts, registered by name with
// Ole1RegisterServer. A test creates or loads an object with the fixture's client and stream, lets
// the script change or close it, and then asks the library for its state, data, bounds or pixels.
// Notifications come back through callBack into the client's list, and streams go through memGet
// and memPut. Object, script and clipboard state outlives a single call, so the fixture resets the
// servers before and after each test and releases the objects left over.
struct Client : OLECLIENT {
    std::vector<OLE_NOTIFICATION> seen;
};
// The cast relies on every client in these tests being a Client. Order and repeats are kept, so a
// test can compare the whole list.
int callBack(LPOLECLIENT c, OLE_NOTIFICATION n, LPOLEOBJECT) {
    static_cast<Client*>(c)->seen.push_back(n);
    return 1;
}
OLECLIENTVTBL g_clientVtbl{&callBack};

struct MemStream : OLESTREAM {
    std::vector<uint8_t> bytes;
    size_t at = 0;
    // Largest size the stream may reach; the default sets no bound in practice, and a small value
    // makes a save fail midway.
    size_t putLimit = SIZE_MAX;
};
// Returns fewer bytes than asked for at the end, which is how a cut stream is noticed. The
// position stays where reading stopped, so loading the same stream twice needs at set back to 0.
DWORD memGet(LPOLESTREAM s, void* p, DWORD n) {
    auto* m = static_cast<MemStream*>(s);
    DWORD k = static_cast<DWORD>(std::min<size_t>(n, m->bytes.size() - m->at));
    memcpy(p, m->bytes.data() + m->at, k);
    m->at += k;
    return k;
}
// Writes all or nothing: with 10 bytes held and a limit of 12, a write of 4 stores nothing and
// returns 0, which the saver must take as a failure. Appending doesn't move at, so a saved stream
// can be loaded straight away.
DWORD memPut(LPOLESTREAM s, const void* p, DWORD n) {
    auto* m = static_cast<MemStream*>(s);
    if (m->bytes.size() + n > m->putLimit) return 0;
    m->bytes.insert(m->bytes.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    return n;
}
OLESTREAMVTBL g_streamVtbl{&memGet, &memPut};

// A 2 x 2 red 24-bit DIB.
std::vector<uint8_t> redDib() {
    BITMAPINFOHEADER h{};
    h.biSize = sizeof h;
    h.biWidth = 2;
    h.biHeight = 2;
    h.biPlanes = 1;
    h.biBitCount = 24;
    // Two rows of two 3-byte pixels, each 6 bytes padded to 8, make the 16 bytes after the header.
    std::vector<uint8_t> out(sizeof h + 16, 0);
    memcpy(out.data(), &h, sizeof h);
    // Pixels are stored blue, green, red, so the third byte of each is set; the step of 8 skips
    // the row padding.
    for (int row = 0; row < 2; ++row)
        for (int x = 0; x < 2; ++x) out[sizeof h + row * 8 + x * 3 + 2] = 255;
    return out;
}

class Ole1 : public ::testing::Test {
protected:
    void SetUp() override {
        Ole1ResetServers();
        client.lpvtbl = &g_clientVtbl;
        stream.lpstbl = &g_streamVtbl;
    }
    // Objects still alive are released here, so a test need not do it itself. This runs before the
    // members go, so client still exists when a release notifies it.
    void TearDown() override {
        for (LPOLEOBJECT o : Ole1LiveObjects()) OleRelease(o);
        Ole1ResetServers();
    }
    void Serve(const char* name, Ole1ServerScript s = {}) { Ole1RegisterServer(name, s); }
    Client client;
    MemStream stream;
};

TEST_F(Ole1, WithoutAServerWhatNeedsOneFailsWithTheLaunchStatus) {
    LPOLEOBJECT o = nullptr;
    EXPECT_EQ(OleCreate("StdFileEditing", &client, "Nobody", 0, "o", &o, olerender_draw, 0), OLE_ERROR_LAUNCH);
    EXPECT_EQ(OleCreateFromFile("StdFileEditing", &client, "Nobody", "/x", 0, "o", &o, olerender_draw, 0),
              OLE_ERROR_LAUNCH);
    EXPECT_EQ(OleCreateLinkFromFile("StdFileEditing", &client, "Nobody", "/x", "", 0, "o", &o, olerender_draw, 0),
              OLE_ERROR_LAUNCH);
    // None of the three failed creations may leave a pointer in o or an object in the list of live
    // ones.
    EXPECT_EQ(o, nullptr);
    EXPECT_TRUE(Ole1LiveObjects().empty());
    // A stored object loads, draws and saves without its server, but does not open.
    ole1::ObjectForm f;
    f.className = "Nobody";
    f.native = {1};
    stream.bytes = ole1::EncodeObject(f);
    // No server is registered, so loading must work from the stream alone.
    ASSERT_EQ(OleLoadFromStream(&stream, "StdFileEditing", &client, 0, "o", &o), OLE_OK);
    EXPECT_EQ(OleActivate(o, 0, TRUE, TRUE, nullptr, nullptr), OLE_ERROR_LAUNCH);
    EXPECT_EQ(OleUpdate(o), OLE_ERROR_LAUNCH);
    EXPECT_EQ(OleQueryOpen(o), OLE_ERROR_NOT_OPEN);
    RECT r;
    // The form was stored without a presentation, and bounds come from nowhere else, hence blank
    // and not a launch error.
    EXPECT_EQ(OleQueryBounds(o, &r), OLE_ERROR_BLANK);
    EXPECT_EQ(OleRelease(o), OLE_OK);
    EXPECT_EQ(OleRelease(o), OLE_ERROR_OBJECT) << "a released object is no longer known";
}

TEST_F(Ole1, NewObjectIsOpenAndServerNotificationsReachTheClient) {
    Ole1ServerScript s;
    s.newNative = {4, 5};
    // A value that differs from the verb 3 sent later, so a handler that wasn't called can't pass.
    // The script refers to this variable, so it must live as long as the object is used.
    UINT verbSeen = 99;
    s.onActivate = [&](LPOLEOBJECT, UINT verb) { verbSeen = verb; };
    Serve("Paint", s);
    LPOLEOBJECT o = nullptr;
    ASSERT_EQ(OleCreate("StdFileEditing", &client, "Paint", 0, "obj", &o, olerender_draw, 0), OLE_OK);
    EXPECT_EQ(OleQueryOpen(o), OLE_OK);
    LONG type = 0;
    EXPECT_EQ(OleQueryType(o, &type), OLE_OK);
    EXPECT_EQ(type, OT_EMBEDDED);
    ASSERT_TRUE(Ole1ServerChange(o, {6, 7, 8}, ole1::DibPresentation(redDib(), 2540, 1270)));
    ASSERT_TRUE(Ole1ServerNotify(o, OLE_CLOSED));
    // The exact list also shows that OleCreate itself sent no notification.
    EXPECT_EQ(client.seen, (std::vector<OLE_NOTIFICATION>{OLE_CHANGED, OLE_CLOSED}));
    EXPECT_EQ(OleQueryOpen(o), OLE_ERROR_NOT_OPEN);
    RECT r;
    // The server is closed by now; the bounds are the 2540 by 1270 of the presentation it last
    // sent.
    ASSERT_EQ(OleQueryBounds(o, &r), OLE_OK);
    EXPECT_EQ(r.right, 2540);
    EXPECT_EQ(r.bottom, 1270);
    HANDLE h = nullptr;
    // This warning means that the handle now belongs to the caller, hence the GlobalFree. Its 3
    // bytes are the {6, 7, 8} of the change, not the two the object began with.
    ASSERT_EQ(OleGetData(o, RegisterClipboardFormat("Native"), &h), OLE_WARN_DELETE_DATA);
    ASSERT_EQ(GlobalSize(static_cast<HGLOBAL>(h)), 3u);
    GlobalFree(static_cast<HGLOBAL>(h));
    // Activating starts the closed server again, which is why the first OleClose below succeeds
    // and the second finds nothing open.
    EXPECT_EQ(OleActivate(o, 3, TRUE, TRUE, nullptr, nullptr), OLE_OK);
    EXPECT_EQ(verbSeen, 3u);
    EXPECT_EQ(OleClose(o), OLE_OK);
    EXPECT_EQ(OleClose(o), OLE_ERROR_NOT_OPEN);
    EXPECT_EQ(OleSetHostNames(o, "Host", "Obj"), OLE_OK);
    EXPECT_EQ(Ole1HostNames(o), "Host|Obj");
}

TEST_F(Ole1, StreamsSaveAndLoadAndStaticNeedsItsProtocol) {
    Serve("Paint");
    LPOLEOBJECT o = nullptr, back = nullptr, pic = nullptr;
    ASSERT_EQ(OleCreate("StdFileEditing", &client, "Paint", 0, "obj", &o, olerender_draw, 0), OLE_OK);
    Ole1ServerChange(o, {1, 2, 3}, ole1::DibPresentation(redDib(), 10, 10));
    ASSERT_EQ(OleSaveToStream(o, &stream), OLE_OK);
    EXPECT_EQ(stream.bytes, ole1::EncodeObject(*Ole1ObjectForm(o)));
    ASSERT_EQ(OleLoadFromStream(&stream, "StdFileEditing", &client, 0, "copy", &back), OLE_OK);
    EXPECT_EQ(Ole1ObjectForm(back)->native, (std::vector<uint8_t>{1, 2, 3}));

    // Unlinking to a picture: a static object that no server opens.
    ASSERT_EQ(OleObjectConvert(o, "Static", &client, 0, "pic", &pic), OLE_OK);
    EXPECT_EQ(OleActivate(pic, 0, TRUE, TRUE, nullptr, nullptr), OLE_ERROR_STATIC);
    MemStream still;
    still.lpstbl = &g_streamVtbl;
    ASSERT_EQ(OleSaveToStream(pic, &still), OLE_OK);
    LPOLEOBJECT again = nullptr;
    EXPECT_EQ(OleLoadFromStream(&still, "StdFileEditing", &client, 0, "x", &again), OLE_ERROR_PROTOCOL);
    // The refused load had already read from the stream, so it must be rewound before the second
    // try.
    still.at = 0;
    ASSERT_EQ(OleLoadFromStream(&still, "Static", &client, 0, "x", &again), OLE_OK);
    LONG type = 0;
    OleQueryType(again, &type);
    EXPECT_EQ(type, OT_STATIC);

    // A stream that ends early, or one that refuses writes.
    MemStream cut;
    cut.lpstbl = &g_streamVtbl;
    // Ten bytes hold the version and the type, 4 each, and half of the class name's length, so the
    // load breaks off inside a number.
    cut.bytes.assign(stream.bytes.begin(), stream.bytes.begin() + 10);
    EXPECT_EQ(OleLoadFromStream(&cut, "StdFileEditing", &client, 0, "x", &again), OLE_ERROR_STREAM);
    MemStream full;
    full.lpstbl = &g_streamVtbl;
    // The first 12 bytes fit and a later write is refused, so the save fails after it has begun.
    full.putLimit = 12;
    EXPECT_EQ(OleSaveToStream(o, &full), OLE_ERROR_STREAM);
}

TEST_F(Ole1, DrawsItsDibPresentation) {
    Serve("Paint");
    LPOLEOBJECT o = nullptr;
    ASSERT_EQ(OleCreate("StdFileEditing", &client, "Paint", 0, "obj", &o, olerender_draw, 0), OLE_OK);
    HDC screen = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP bm = CreateCompatibleBitmap(screen, 20, 20);
    HGDIOBJ old = SelectObject(mem, bm);
    PatBlt(mem, 0, 0, 20, 20, WHITENESS);
    RECT where{5, 5, 15, 15};
    // The script set no picture at creation, so there is nothing to draw until Ole1ServerChange
    // supplies one.
    EXPECT_EQ(OleDraw(o, mem, &where, nullptr, nullptr), OLE_ERROR_BLANK);
    Ole1ServerChange(o, {}, ole1::DibPresentation(redDib(), 100, 100));
    EXPECT_EQ(OleDraw(o, mem, &where, nullptr, nullptr), OLE_OK);
    // (10, 10) lies inside the target from 5 to 15 and takes the red; (2, 2) lies outside and must
    // keep the white of PatBlt.
    EXPECT_EQ(GetPixel(mem, 10, 10), RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(mem, 2, 2), RGB(255, 255, 255));
    // A damaged picture is a drawing error, not a fault.
    std::vector<uint8_t> bad = redDib();
    // Leaves 12 of the 16 pixel bytes that the header's size and depth call for.
    bad.resize(bad.size() - 4);
    Ole1ServerChange(o, {}, ole1::DibPresentation(bad, 100, 100));
    EXPECT_EQ(OleDraw(o, mem, &where, nullptr, nullptr), OLE_ERROR_DRAW);
    SelectObject(mem, old);
    DeleteObject(bm);
    DeleteDC(mem);
    DeleteDC(screen);
}

TEST_F(Ole1, ClipboardCarriesEmbeddedObjectsAndLinks) {
    Ole1ServerScript s;
    // Makes the native data out of the file and item names, so a test can read from an object
    // where its data came from. The form is filled even for "/missing"; the returned status
    // decides.
    s.openFile = [](const std::string& file, const std::string& item, ole1::ObjectForm& f) {
        f.native.assign(file.begin(), file.end());
        f.native.insert(f.native.end(), item.begin(), item.end());
        f.presentation = ole1::DibPresentation(redDib(), 50, 50);
        return file == "/missing" ? OLE_ERROR_OPEN : OLE_OK;
    };
    Serve("Paint", s);
    LPOLEOBJECT link = nullptr, emb = nullptr, pasted = nullptr, copy = nullptr;
    EXPECT_EQ(OleCreateLinkFromFile("StdFileEditing", &client, "Paint", "/missing", "", 0, "l", &link,
                                    olerender_draw, 0),
              OLE_ERROR_OPEN);
    ASSERT_EQ(OleCreateLinkFromFile("StdFileEditing", &client, "Paint", "/pic.bmp", "part", 0, "l", &link,
                                    olerender_draw, 0),
              OLE_OK);
    // Not a value the test expects, so the query must have written oleupdate_always itself.
    OLEOPT_UPDATE opt = -1;
    EXPECT_EQ(OleGetLinkUpdateOptions(link, &opt), OLE_OK);
    EXPECT_EQ(opt, oleupdate_always);
    EXPECT_EQ(OleSetLinkUpdateOptions(link, 7), OLE_ERROR_OPTION);
    EXPECT_EQ(OleSetLinkUpdateOptions(link, oleupdate_oncall), OLE_OK);

    ASSERT_TRUE(OpenClipboard(nullptr));
    // The clipboard must be open, and emptied by its owner, before an object is put on it. It is
    // emptied again before the embedded copy, so that the link's formats can't answer the later
    // queries.
    EmptyClipboard();
    EXPECT_EQ(OleQueryCreateFromClip("StdFileEditing", olerender_draw, 0), OLE_ERROR_FORMAT);
    ASSERT_EQ(OleCopyToClipboard(link), OLE_OK);
    EXPECT_EQ(OleQueryLinkFromClip("StdFileEditing", olerender_draw, 0), OLE_OK);
    // A link on the clipboard pastes as a link; its copy is embedded.
    ASSERT_EQ(OleCreateFromClip("StdFileEditing", &client, 0, "p", &pasted, olerender_draw, 0), OLE_OK);
    LONG type = 0;
    OleQueryType(pasted, &type);
    EXPECT_EQ(type, OT_LINK);
    EXPECT_EQ(Ole1ObjectForm(pasted)->item, "part");
    // The copy goes back to the server's openFile with the link's file and item, so its native
    // data reads "/pic.bmp" + "part".
    ASSERT_EQ(OleCopyFromLink(pasted, "StdFileEditing", &client, 0, "c", &copy), OLE_OK);
    OleQueryType(copy, &type);
    EXPECT_EQ(type, OT_EMBEDDED);
    EXPECT_EQ(std::string(Ole1ObjectForm(copy)->native.begin(), Ole1ObjectForm(copy)->native.end()), "/pic.bmppart");

    EmptyClipboard();
    ASSERT_EQ(OleCopyToClipboard(copy), OLE_OK);
    EXPECT_EQ(OleQueryCreateFromClip("StdFileEditing", olerender_draw, 0), OLE_OK);
    ASSERT_EQ(OleCreateFromClip("StdFileEditing", &client, 0, "e", &emb, olerender_draw, 0), OLE_OK);
    OleQueryType(emb, &type);
    EXPECT_EQ(type, OT_EMBEDDED);
    EXPECT_EQ(Ole1ObjectForm(emb)->native, Ole1ObjectForm(copy)->native);
    EXPECT_EQ(Ole1ObjectForm(emb)->presentation.data, redDib());
    EmptyClipboard();
    CloseClipboard();
}

TEST_F(Ole1, AsynchronousOperationsSettleThroughTheReleaseStatus) {
    Ole1ServerScript s;
    // Each operation answers OLE_BUSY to two status queries and gives its result on the third.
    s.asyncBusy = 2;
    // The error chosen by routine name isn't returned by OleActivate, which just says to wait; it
    // appears when the operation settles.
    s.status = [](const std::string& routine) { return routine == "OleActivate" ? OLE_ERROR_COMM : OLE_OK; };
    Serve("Paint", s);
    LPOLEOBJECT o = nullptr;
    // o is already set while the creation is pending, since the status has to be asked of the
    // object.
    ASSERT_EQ(OleCreate("StdFileEditing", &client, "Paint", 0, "obj", &o, olerender_draw, 0), OLE_WAIT_FOR_RELEASE);
    EXPECT_EQ(OleQueryReleaseStatus(o), OLE_BUSY);
    EXPECT_EQ(OleQueryReleaseStatus(o), OLE_BUSY);
    EXPECT_EQ(OleQueryReleaseStatus(o), OLE_OK);
    EXPECT_EQ(OleActivate(o, 0, TRUE, TRUE, nullptr, nullptr), OLE_WAIT_FOR_RELEASE);
    EXPECT_EQ(OleQueryReleaseStatus(o), OLE_BUSY);
    EXPECT_EQ(OleQueryReleaseStatus(o), OLE_BUSY);
    EXPECT_EQ(OleQueryReleaseStatus(o), OLE_ERROR_COMM);
    EXPECT_EQ(OleQueryReleaseStatus(o), OLE_OK) << "settled once";
    // Releasing an open object waits as well and ends the object when it settles.
    ASSERT_EQ(OleRelease(o), OLE_WAIT_FOR_RELEASE);
    EXPECT_EQ(OleQueryReleaseStatus(o), OLE_BUSY);
    EXPECT_EQ(OleQueryReleaseStatus(o), OLE_BUSY);
    EXPECT_EQ(OleQueryReleaseStatus(o), OLE_OK);
    // The third query ended the object, so its pointer is no longer known, as after an immediate
    // release.
    EXPECT_EQ(OleQueryReleaseStatus(o), OLE_ERROR_OBJECT);
}

TEST_F(Ole1, ClientDocuments) {
    LHCLIENTDOC d = 0;
    // An empty document name is refused. The later calls take the handle from the second,
    // successful registration.
    EXPECT_EQ(OleRegisterClientDoc("App", "", 0, &d), OLE_ERROR_NAME);
    ASSERT_EQ(OleRegisterClientDoc("App", "doc.ext", 0, &d), OLE_OK);
    EXPECT_NE(d, 0);
    EXPECT_EQ(OleRenameClientDoc(d, "new.ext"), OLE_OK);
    EXPECT_EQ(OleSavedClientDoc(d), OLE_OK);
    EXPECT_EQ(OleRevertClientDoc(d), OLE_OK);
    EXPECT_EQ(OleRevokeClientDoc(d), OLE_OK);
    // Revoking ends the handle: a second revoke and other calls with it are errors.
    EXPECT_EQ(OleRevokeClientDoc(d), OLE_ERROR_HANDLE);
    EXPECT_EQ(OleSavedClientDoc(d), OLE_ERROR_HANDLE);
}

TEST_F(Ole1, BoundByNameThroughItsExportTable) {
    HINSTANCE h = GetModuleHandle("OLECLI");
    ASSERT_NE(h, nullptr);
    // Adding or removing an export means changing this number as well.
    EXPECT_EQ(WinModuleDefinition(h)->exportCount, 32u);
    // Looking the routine up by name must give the same function that the tests call directly.
    EXPECT_EQ(GetProcAddress(h, "OleQueryReleaseStatus"), WIN_PROC(OleQueryReleaseStatus));
}

}  // namespace
