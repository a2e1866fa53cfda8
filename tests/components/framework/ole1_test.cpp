// OLE 1 classes and objects through the VELK routines, with scripted OLE 1 servers: the
// registration database scan, activation per creation mode, notifications, waits and the
// status map.
#include <gtest/gtest.h>

#include <cstring>

#include "ole1.h"
#include "ole1_fixture.h"
#include "stream.h"
#include "win/windows.h"

using namespace fwtest;

namespace {

ARegistryEntry* cls(ASession* s, const char* name) { return VELKGETCLASSWITHNAME(s, name); }

// Checks which registry keys become classes, in which order, and what they answer. Sound is
// missing from the list because it has no server for editing.
TEST(Ole1Registry, ServersExtensionsAndThePseudoClassLast) {
    Ole1Box box;
    ASSERT_NE(box.s, nullptr);
    // The classes and filters from the settings come first, then the servers from the database,
    // and the pseudo-class stands after them.
    EXPECT_EQ(RegistrySandbox::Names(box.s),
              (std::vector<std::string>{"c:Pic", "c:Draw", "c:Req", "f:Conv", "f:LoopA", "f:LoopB", "c:Paint",
                                        "c:Sketch", "c:OLE1"}));
    ARegistryEntry* paint = cls(box.s, "paint");
    ASSERT_NE(paint, nullptr);
    EXPECT_STREQ(VELKCLASSDESCRIPTION(paint), "Paint Picture");
    EXPECT_STREQ(VELKCLASSFORMAT(paint), ".pnt") << "the five-character extension is passed over, not the end";
    EXPECT_STREQ(VELKCLASSFORMAT(cls(box.s, "Sketch")), ".skt");
    EXPECT_STREQ(VELKCLASSFORMAT(cls(box.s, "OLE1")), ".ole");
    EXPECT_STREQ(VELKCLASSDESCRIPTION(cls(box.s, "OLE1")), "OLE 1");
    EXPECT_EQ(VELKGETCLASSLONGPROPERTY(paint, VCP_ISOLE1), 1);
    EXPECT_EQ(static_cast<AToolClass*>(paint)->Capabilities(), 0x1D);
    // An extension met again adds nothing.
    AddOle1Servers(box.s);
    EXPECT_STREQ(VELKCLASSFORMAT(paint), ".pnt");
    // The pseudo-class is never enumerated.
    std::vector<std::string> enumerated;
    ARegistryEntry* it = nullptr;
    while (VELKENUMCLASSES(box.s, &it)) enumerated.push_back(it->Name());
    // The names list above does contain OLE1, so it is the enumeration that leaves it out.
    EXPECT_EQ(std::count(enumerated.begin(), enumerated.end(), std::string("OLE1")), 0);
}

// What the host is told when the server closes depends on whether the object ever got content.
// Without a change there is nothing to keep and the host is asked to delete it, and after a change
// it is told to close.
TEST(Ole1Instance, NewObjectClosedUnchangedAsksDeleteAfterAChangeClose) {
    Ole1Box box;
    Ole1RegisterServer("Paint", {});
    for (bool change : {false, true}) {
        AInstance* i = VELKCREATENEW(box.s, cls(box.s, "Paint"));
        ASSERT_EQ(VELKACTIVATE(i), 1) << VELKERROR(box.s);
        LPOLEOBJECT o = Ole1Box::OnlyObject();
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(VELKINSTANCEGETCLASS(i), cls(box.s, "OLE1")) << "an OLE 1 object's class is the pseudo-class";
        // Drops the codes of the activation, so the lists below hold what the server's
        // notifications caused.
        box.codes.clear();
        if (change) Ole1ServerChange(o, {1, 2}, ole1::DibPresentation(SolidDib(0, 0, 255), 2540, 2540));
        Ole1ServerNotify(o, OLE_CLOSED);
        if (change) EXPECT_EQ(box.codes, (std::vector<SHORT>{VHC_INVALIDATE, VHC_CLOSE}));
        else EXPECT_EQ(box.codes, std::vector<SHORT>{VHC_DELETE});
        // The count is 1 for a new object, and the server's one change makes it 2.
        EXPECT_EQ(VELKGETINSTANCELONGPROPERTY(i, 23), change ? 2 : 1) << "the change count";
        EXPECT_EQ(VELKDESTROYINSTANCE(i), 1);
        EXPECT_TRUE(Ole1LiveObjects().empty());
    }
}

// Follows one object from an empty start to a save: its default size, the names given to the
// server, the size from its presentation, and the native data in the file.
TEST(Ole1Instance, SizeHostNamesAndSavedNativeData) {
    Ole1Box box;
    Ole1ServerScript script;
    script.newNative = {'n', 'a', 't'};
    Ole1RegisterServer("Paint", script);
    AInstance* i = VELKCREATENEW(box.s, cls(box.s, "Paint"));
    char first[] = "Object", second[] = "Client";
    VelkStringsProperty strings{0, first, second};
    VELKSETINSTANCELONGPROPERTY(i, VIP_STRINGS, reinterpret_cast<VLONG>(&strings));
    int w = 0, h = 0;
    ASSERT_EQ(VELKSIZE(i, &w, &h), 1);
    EXPECT_EQ(w, 4320) << "no presentation";
    EXPECT_EQ(h, 4320);
    // The server gets the second string first, as the client's name, and the first string as the
    // object's.
    EXPECT_EQ(Ole1HostNames(Ole1Box::OnlyObject()), "Client|Object");
    Ole1ServerChange(Ole1Box::OnlyObject(), {'n', 'e', 'w'}, ole1::DibPresentation(SolidDib(0, 0, 255), 2540, 5080));
    ASSERT_EQ(VELKSIZE(i, &w, &h), 1);
    // Bounds are in hundredths of a millimetre and sizes in 1/1440 inch. 2540 is one inch and
    // gives 1440, and 5080 gives 2880.
    EXPECT_EQ(w, 1440);
    EXPECT_EQ(h, 2880);
    std::string path = box.temp.File("native.bin");
    // The file receives the native data of the change, not the "nat" the server began with.
    ASSERT_EQ(VELKSAVETOFILE(i, path.c_str()), 1) << VELKERROR(box.s);
    EXPECT_EQ(ReadFile(path), "new");
    VELKDESTROYINSTANCE(i);
}

// The conversion multiplies by 1440 before it divides by 2540, and the product passes 32 bits long
// before the result does.
TEST(Ole1Instance, SizeOfBoundsPastAMillionIsNotWrapped) {
    Ole1Box box;
    Ole1ServerScript script;
    script.newNative = {'n'};
    Ole1RegisterServer("Paint", script);
    AInstance* i = VELKCREATENEW(box.s, cls(box.s, "Paint"));
    char first[] = "Object", second[] = "Client";
    VelkStringsProperty strings{0, first, second};
    VELKSETINSTANCELONGPROPERTY(i, VIP_STRINGS, reinterpret_cast<VLONG>(&strings));
    int w = 0, h = 0;
    ASSERT_EQ(VELKSIZE(i, &w, &h), 1);
    const struct {
        LONG width, height;
        int w, h;
    } cases[] = {{2000000, 3000000, 1133858, 1700787}, {0x7FFFFFFF, 1491309, 1217471043, 845466}};
    for (const auto& c : cases) {
        Ole1ServerChange(Ole1Box::OnlyObject(), {'n'}, ole1::DibPresentation(SolidDib(0, 0, 255), c.width, c.height));
        ASSERT_EQ(VELKSIZE(i, &w, &h), 1);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
    }
    VELKDESTROYINSTANCE(i);
}

// A stored picture has no server. Loading it as an ordinary object fails first and a second try
// loads it as a static one, which is why the log holds two OleLoadFromStream calls.
TEST(Ole1Instance, StoredPictureLoadsOnTheStaticRetryAndDrawsItsPresentation) {
    Ole1Box box;
    HostStreams host(box.s);
    ole1::ObjectForm pic;
    pic.type = ole1::kTypeStatic;
    pic.presentation = ole1::DibPresentation(SolidDib(0, 255, 0), 2540, 2540);
    std::vector<uint8_t> bytes = ole1::EncodeObject(pic);
    host.data.assign(bytes.begin(), bytes.end());
    AInstance* i = VELKCREATEFROMKESTRINE30STREAM(box.s, ".ole", nullptr, 0, nullptr, 0);
    ASSERT_EQ(VELKACTIVATE(i), 1) << VELKERROR(box.s);
    std::vector<std::string> log = Ole1CallLog();
    EXPECT_EQ(std::count(log.begin(), log.end(), std::string("OleLoadFromStream")), 2);
    HDC screen = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP bm = CreateCompatibleBitmap(screen, 40, 40);
    HGDIOBJ old = SelectObject(mem, bm);
    // The bitmap starts white, so a pixel outside the picture can be told from the green inside.
    PatBlt(mem, 0, 0, 40, 40, WHITENESS);
    // The rectangle covers 10 to 30 both ways. The pixel at (20, 20) is in its middle and the one
    // at (5, 5) outside it.
    RECT r{10, 10, 30, 30};
    VELKSETINSTANCELONGPROPERTY(i, VIP_RECT, reinterpret_cast<VLONG>(&r));
    VELKSETSCALING(i, 20, 20);
    VELKSETINSTANCELONGPROPERTY(i, VIP_DCPAINT, reinterpret_cast<VLONG>(mem));
    VELKSETINSTANCELONGPROPERTY(i, VIP_DIRECTPAINT, 1);
    ASSERT_EQ(VELKPAINT(i, 1, nullptr), 1) << VELKERROR(box.s);
    EXPECT_EQ(GetPixel(mem, 20, 20), RGB(0, 255, 0));
    EXPECT_EQ(GetPixel(mem, 5, 5), RGB(255, 255, 255));
    // A picture does not open.
    EXPECT_EQ(VELKOPEN(i, 0, 0), 0);
    // A bitmap has to be out of the device context before it can be deleted.
    SelectObject(mem, old);
    DeleteObject(bm);
    DeleteDC(mem);
    DeleteDC(screen);
    VELKDESTROYINSTANCE(i);
}

// The same link on the clipboard is used in two ways. Pasting turns it into an embedded object,
// and asking for a link keeps it as one.
TEST(Ole1Instance, PastedLinkIsKeptAsAnEmbeddedCopyAndALinkFromTheClipboardAsALink) {
    Ole1Box box;
    Ole1ServerScript script;
    // Stands in for the server reading the linked file: the file's name becomes the native data.
    script.openFile = [](const std::string& file, const std::string&, ole1::ObjectForm& f) {
        f.native.assign(file.begin(), file.end());
        return OLE_OK;
    };
    Ole1RegisterServer("Paint", script);
    // A link on the clipboard, made by another client.
    OLECLIENTVTBL vtbl{[](LPOLECLIENT, OLE_NOTIFICATION, LPOLEOBJECT) { return 1; }};
    OLECLIENT other{&vtbl};
    LPOLEOBJECT source = nullptr;
    ASSERT_EQ(OleCreateLinkFromFile("StdFileEditing", &other, "Paint", "/pic.pnt", "", 0, "src", &source,
                                    olerender_draw, 0),
              OLE_OK);
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    OleCopyToClipboard(source);
    CloseClipboard();
    // The clipboard has its own copy. Releasing the source leaves the instance's object as the
    // only live one, which OnlyObject() depends on.
    OleRelease(source);

    AInstance* i = VELKCREATEFROMCLIPBOARD(box.s, nullptr);
    VELKSETINSTANCELONGPROPERTY(i, VIP_TITLE, reinterpret_cast<VLONG>("pasted"));
    ASSERT_TRUE(OpenClipboard(nullptr)) << "the host pastes with the clipboard open";
    ASSERT_EQ(VELKACTIVATE(i), 1) << VELKERROR(box.s);
    CloseClipboard();
    LPOLEOBJECT o = Ole1Box::OnlyObject();
    ASSERT_NE(o, nullptr) << "the link is released";
    EXPECT_EQ(Ole1ObjectForm(o)->type, ole1::kTypeEmbedded);
    EXPECT_EQ(Ole1ObjectName(o), "pasted");
    // The log shows how the embedded object came about: it was copied from the link.
    std::vector<std::string> log = Ole1CallLog();
    EXPECT_NE(std::find(log.begin(), log.end(), "OleCopyFromLink"), log.end());
    // Has to go before the second half, or two objects would be live and OnlyObject() would give
    // NULL.
    VELKDESTROYINSTANCE(i);

    // Linking from the clipboard keeps the link.
    EXPECT_EQ(VELKISLINKAVAILABLE(box.s), 1);
    AInstance* l = VELKCREATELINKFROMCLIPBOARD(box.s, nullptr);
    ASSERT_TRUE(OpenClipboard(nullptr));
    ASSERT_EQ(VELKACTIVATE(l), 1) << VELKERROR(box.s);
    CloseClipboard();
    ASSERT_NE(Ole1Box::OnlyObject(), nullptr);
    EXPECT_EQ(Ole1ObjectForm(Ole1Box::OnlyObject())->type, ole1::kTypeLink);
    // The link still names the file it was made from.
    EXPECT_EQ(Ole1ObjectForm(Ole1Box::OnlyObject())->topic, "/pic.pnt");
    VELKDESTROYINSTANCE(l);
    OpenClipboard(nullptr);
    EmptyClipboard();
    CloseClipboard();
}

// Takes a link through its update options and then cuts it from its source, after which a picture
// is left that no server can open.
TEST(Ole1Instance, NewLinkUpdateOptionsAndUnlinkToAPicture) {
    Ole1Box box;
    Ole1ServerScript script;
    script.openFile = [](const std::string&, const std::string&, ole1::ObjectForm& f) {
        f.presentation = ole1::DibPresentation(SolidDib(255, 0, 0), 2540, 2540);
        return OLE_OK;
    };
    Ole1RegisterServer("Paint", script);
    AInstance* i = VELKCREATENEWLINK(box.s, "Paint", "/pic.pnt", "all", nullptr);
    ASSERT_EQ(VELKACTIVATE(i), 1) << VELKERROR(box.s);
    EXPECT_EQ(VELKGETINSTANCELONGPROPERTY(i, VIP_LINKUPDATE), 2) << "always";
    // 3 is not an update option. Both the result and the record's status are 5, and the stored
    // option stays as it was.
    VelkProperty set[2] = {{VIP_LINKUPDATE, 0, 0, 3}, {0, 0, 0, 0}};
    EXPECT_EQ(VELKINSTANCEPROPERTYSET(i, set), 5);
    EXPECT_EQ(set[0].status, 5);
    EXPECT_EQ(VELKGETINSTANCELONGPROPERTY(i, VIP_LINKUPDATE), 2) << "3 changed nothing";
    // A valid option is reported as 2 and can be read back.
    EXPECT_EQ(VELKSETINSTANCELONGPROPERTY(i, VIP_LINKUPDATE, 0), 2);
    EXPECT_EQ(VELKGETINSTANCELONGPROPERTY(i, VIP_LINKUPDATE), 0);
    EXPECT_EQ(VELKUPDATE(i), 1);
    ASSERT_EQ(VELKUNLINK(i), 1) << VELKERROR(box.s);
    LPOLEOBJECT o = Ole1Box::OnlyObject();
    ASSERT_NE(o, nullptr);
    // Unlinking replaced the linked object by a static one, and it is again the only live object.
    EXPECT_EQ(Ole1ObjectForm(o)->type, ole1::kTypeStatic);
    EXPECT_EQ(VELKOPEN(i, 0, 0), 0) << "no server opens a picture";
    EXPECT_EQ(VELKERROR(box.s), VERR_FAILED);
    // Without the server a new link fails to activate.
    Ole1UnregisterServer("Paint");
    // Creating the link does not contact the server. Its absence is noticed at activation.
    AInstance* j = VELKCREATENEWLINK(box.s, "Paint", "/pic.pnt", nullptr, nullptr);
    EXPECT_EQ(VELKACTIVATE(j), 0);
    EXPECT_EQ(VELKERROR(box.s), VERR_FAILED);
    VELKDESTROYINSTANCE(i);
    VELKDESTROYINSTANCE(j);
}

// While the server is busy the framework runs the host's dispatch service until the object is
// free, and tells the host where the wait begins and ends.
TEST(Ole1Instance, WaitsPumpBetweenTheWaitCodesAndAQuitEndsTheWait) {
    Ole1Box box;
    Ole1ServerScript script;
    script.asyncBusy = 3;
    Ole1RegisterServer("Paint", script);
    AInstance* i = VELKCREATENEW(box.s, cls(box.s, "Paint"));
    box.codes.clear();
    ASSERT_EQ(VELKACTIVATE(i), 1) << VELKERROR(box.s);
    // The script keeps the server busy for three rounds, and each round costs one dispatch.
    EXPECT_EQ(box.dispatches, 3);
    ASSERT_GE(box.codes.size(), 2u);
    EXPECT_EQ(box.codes[0], VHC_BEGINWAIT);
    EXPECT_EQ(box.codes[1], VHC_ENDWAIT);

    // The host's loop ends while the object is busy.
    box.dispatch = [] { return 0L; };
    box.dispatches = 0;
    box.codes.clear();
    EXPECT_EQ(VELKUPDATE(i), 0);
    EXPECT_EQ(VELKERROR(box.s), VERR_FAILED);
    // The first 0 ends the wait, although the server would have stayed busy longer.
    EXPECT_EQ(box.dispatches, 1);
    EXPECT_EQ(box.codes, (std::vector<SHORT>{VHC_INVALIDATE, VHC_BEGINWAIT, VHC_ENDWAIT})) << "the update changed it first";
    MSG msg{};
    // Taking the message out also keeps it from ending a message loop of a later test.
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT)) << "posted again for the host";
    box.dispatch = nullptr;
    VELKDESTROYINSTANCE(i);
}

// The clone is made from the data as the server last changed them, not from what the object
// started with. It becomes an object of its own when it is activated.
TEST(Ole1Instance, CloneCarriesTheObjectInItsOwnStoredData) {
    Ole1Box box;
    Ole1ServerScript script;
    script.newNative = {'o', 'n', 'e'};
    Ole1RegisterServer("Paint", script);
    AInstance* i = VELKCREATENEW(box.s, cls(box.s, "Paint"));
    ASSERT_EQ(VELKACTIVATE(i), 1);
    Ole1ServerChange(Ole1Box::OnlyObject(), {'t', 'w', 'o'}, ole1::DibPresentation(SolidDib(0, 0, 255), 2540, 2540));
    AInstance* copy = VELKCLONE(i);
    ASSERT_NE(copy, nullptr) << VELKERROR(box.s);
    EXPECT_EQ(Ole1LiveObjects().size(), 1u) << "the clone has no object until it is activated";
    ASSERT_EQ(VELKACTIVATE(copy), 1) << VELKERROR(box.s);
    std::vector<LPOLEOBJECT> all = Ole1LiveObjects();
    ASSERT_EQ(all.size(), 2u);
    // Both objects hold the changed bytes "two", so the clone did not fall back to "one".
    for (LPOLEOBJECT o : all) EXPECT_EQ(Ole1ObjectForm(o)->native, (std::vector<uint8_t>{'t', 'w', 'o'}));
    EXPECT_EQ(VELKGETINSTANCELONGPROPERTY(copy, 23), 2) << "the change count travels";
    VELKDESTROYINSTANCE(i);
    VELKDESTROYINSTANCE(copy);
    EXPECT_TRUE(Ole1LiveObjects().empty());
}

// Sketch is in the registration database, so its class exists, but no server was set up for it.
// Activation fails and must not leave a half-made object.
TEST(Ole1Instance, NewObjectWithoutItsServerFailsAndLeavesNothing) {
    Ole1Box box;
    AInstance* i = VELKCREATENEW(box.s, cls(box.s, "Sketch"));
    EXPECT_EQ(VELKACTIVATE(i), 0);
    EXPECT_EQ(VELKERROR(box.s), VERR_FAILED);
    EXPECT_TRUE(Ole1LiveObjects().empty());
    VELKDESTROYINSTANCE(i);
}

TEST(Ole1Status, MapsToSessionErrors) {
    // Each pair is an OLE status and the session error it becomes. 0, 1 and 1000 count as no
    // error, and values outside the known statuses, such as -1 and 999, end as 12.
    const std::pair<int, WORD> cases[] = {
        {0, 0},   {1, 0},   {1000, 0}, {2, 14},  {4, 3},   {16, 3},  {18, 3},  {5, 7},   {27, 7},
        {28, 7},  {30, 7},  {8, 11},   {9, 11},  {26, 11}, {45, 11}, {46, 11}, {10, 13}, {12, 10},
        {13, 10}, {22, 10}, {42, 10},  {54, 10}, {55, 10}, {15, 1},  {34, 1},  {20, 15}, {3, 12},
        {35, 12}, {-1, 12}, {999, 12},
    };
    for (auto [status, error] : cases) EXPECT_EQ(OleStatusError(status), error) << status;
}

// The stream callbacks count in full requests: a read that cannot be filled gives 0, not the
// number of bytes that were left.
TEST(Ole1Stream, GetAtTheEndGivesZeroAndPutWrites) {
    Ole1Box box;
    std::string path = box.temp.File("s.bin");
    WriteFile(path, "abc");
    AFileStream* f = New<AFileStream>(box.s, path.c_str());
    f->Open(VSM_READ);
    struct {
        OLESTREAMVTBL* vtbl;
        AStream* stream;
    } record{nullptr, f};
    auto* os = reinterpret_cast<LPOLESTREAM>(&record);
    char buf[8];
    EXPECT_EQ(VelkOleStreamGet(os, buf, 2), 2u);
    // One byte, "c", is left of the three, and the request for two fails as a whole.
    EXPECT_EQ(VelkOleStreamGet(os, buf, 2), 0u) << "short";
    EXPECT_EQ(VelkOleStreamGet(os, buf, 2), 0u) << "at the end";
    f->Close();
    // The record still points to f, so the same stream can be opened again for writing. It is
    // closed before the file is read back.
    f->Open(VSM_CREATE);
    EXPECT_EQ(VelkOleStreamPut(os, "xyz", 3), 3u);
    f->Close();
    delete f;
    EXPECT_EQ(ReadFile(path), "xyz");
}

// Takes one document handle through its life. Closing ends it, so a second close is refused with
// an error.
TEST(Ole1Documents, OpenRenameSaveRevertClose) {
    Ole1Box box;
    VLONG doc = VELKDOCOPEN(box.s, "Client", "letter.doc");
    ASSERT_NE(doc, 0);
    EXPECT_EQ(VELKDOCRENAME(box.s, doc, "memo.doc"), 1);
    EXPECT_EQ(VELKDOCSAVE(box.s, doc), 1);
    EXPECT_EQ(VELKDOCREVERT(box.s, doc), 1);
    EXPECT_EQ(VELKDOCCLOSE(box.s, doc), 1);
    EXPECT_EQ(VELKDOCCLOSE(box.s, doc), 0);
    EXPECT_EQ(VELKERROR(box.s), VERR_FAILED);
    // A document needs a name, and an empty one gives no handle.
    EXPECT_EQ(VELKDOCOPEN(box.s, "Client", ""), 0);
}

}  // namespace
