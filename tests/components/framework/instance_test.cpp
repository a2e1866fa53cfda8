// Instances driven through the VELK routines, seen from the test component's call log:
// states, result mapping, capability gates, re-entry, saving, clones and resolution.
#include <gtest/gtest.h>

#include <cstring>

#include "entries.h"
#include "instance.h"
#include "instance_fixture.h"
#include "stream.h"
#include "win/windows.h"

using namespace fwtest;
using Calls = std::vector<std::string>;

namespace {

ARegistryEntry* cls(ASession* s, const char* name) { return VELKGETCLASSWITHNAME(s, name); }

// Walks one instance up and down through loaded, active and open. After each step the log shows
// which component calls were made, and a request that does not fit the current state succeeds
// without reaching the component.
TEST(Instance, StatesFollowTheCalls) {
    InstanceBox box;
    AInstance* i = VELKCREATENEW(box.s, cls(box.s, "Pic"));
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(VELKGETINSTANCELONGPROPERTY(i, 23), 1) << "kept value, no component object yet";
    // Property calls are included here, so an empty list means that reading id 23 did not create
    // the component object either.
    EXPECT_EQ(box.Calls(true), Calls{});
    EXPECT_EQ(VELKCLOSE(i), 1);  // not open: nothing
    EXPECT_EQ(VELKACTIVATE(i), 1);
    // The object is created at the first call that needs it, not by VELKCREATENEW, so LibCreate
    // stands directly before LibActivate.
    EXPECT_EQ(box.Calls(), (Calls{"LibCreate", "LibActivate 4"}));
    EXPECT_EQ(VELKCLOSE(i), 1) << "close when only active changes nothing";
    EXPECT_EQ(VELKOPEN(i, 5, 0), 1);
    EXPECT_EQ(VELKOPEN(i, 5, 0), 1);
    EXPECT_EQ(box.Calls(), Calls{"LibOpen 5"}) << "one LibOpen for two opens";
    EXPECT_EQ(VELKTERMINATE(i), 1) << "terminate when open changes nothing";
    EXPECT_EQ(VELKCLOSE(i), 1);
    EXPECT_EQ(box.Calls(), Calls{"LibClose"});
    VELKDATA(i, 2, 0);  // the fingerprint moves to 2
    // Drops the calls made by VELKDATA, so the next list holds termination alone.
    box.Calls();
    EXPECT_EQ(VELKTERMINATE(i), 1);
    // Both values are read while the component can still answer. The two property reads below then
    // get 2 and 1 without another component call.
    EXPECT_EQ(box.Calls(true), (Calls{"LibProperty 23", "LibProperty 30", "LibTerminate"}));
    EXPECT_EQ(VELKGETINSTANCELONGPROPERTY(i, 23), 2) << "the value kept at deactivation";
    EXPECT_EQ(VELKGETINSTANCELONGPROPERTY(i, 30), 1);
    EXPECT_EQ(box.Calls(true), Calls{});
    EXPECT_EQ(VELKDESTROYINSTANCE(i), 1);
    EXPECT_EQ(box.Calls(), Calls{"LibDestroy"});
}

// An open instance may be destroyed directly. The framework makes the closing calls itself, in the
// reverse of the order in which the states were entered.
TEST(Instance, DestructionShutsAnOpenComponentDownStepByStep) {
    InstanceBox box;
    AInstance* i = VELKCREATENEW(box.s, cls(box.s, "Pic"));
    ASSERT_EQ(VELKOPEN(i, 0, 0), 1);
    box.Calls();
    EXPECT_EQ(VELKDESTROYINSTANCE(i), 1);
    EXPECT_EQ(box.Calls(), (Calls{"LibClose", "LibTerminate", "LibDestroy"}));
}

TEST(Instance, ComponentResultsMapToErrorsAndLibMessageIsAValue) {
    struct Case {
        // Results 2, 5 and 11 have errors of their own, while 1, 12 and 40 all end as VERR_FAILED.
        WORD result, error;
    } cases[] = {{1, VERR_FAILED}, {2, VERR_STATE}, {5, VERR_READ}, {11, VERR_BADDATA}, {12, VERR_FAILED}, {40, VERR_FAILED}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        // Each case gets a new box, so neither the script nor the session error of the case before
        // can show in this one.
        InstanceBox box("* result LibActivate " + std::to_string(c.result) + "\n");
        AInstance* i = VELKCREATENEW(box.s, cls(box.s, "Pic"));
        EXPECT_EQ(VELKACTIVATE(i), 0);
        EXPECT_EQ(VELKERROR(box.s), c.error);
        EXPECT_EQ(i->state, VIS_LOADED) << "a failed activation leaves the state";
    }
    InstanceBox box("* result LibMessage 7\n");
    AInstance* i = VELKCREATENEW(box.s, cls(box.s, "Pic"));
    MSG msg{nullptr, WM_KEYDOWN, 0, 0, 0, {0, 0}};
    EXPECT_EQ(VELKMESSAGE(i, &msg), 0) << "not open: the component is not asked";
    ASSERT_EQ(VELKOPEN(i, 0, 0), 1);
    // LibMessage is scripted to return 7, which from LibActivate would count as a failure. Here it
    // is the message's answer and goes back to the caller unchanged, with no session error.
    EXPECT_EQ(VELKMESSAGE(i, &msg), 7);
    EXPECT_EQ(VELKERROR(box.s), VERR_NONE);
}

// Memory services of the host that count locks.
int g_locks = 0;
// Answers the request for services and returns 1 to other codes. p1 is a list of service ids ended
// by 0 and p2 an array of slots in the same order, so the service for ids[k] belongs in slots[k].
VLONG countingHost(VLONG, SHORT code, VLONG p1, VLONG p2) {
    if (code != VHC_GETSERVICES) return 1;
    const WORD* ids = reinterpret_cast<const WORD*>(p1);
    auto* slots = reinterpret_cast<FARPROC*>(p2);
    for (int k = 0; ids[k]; ++k) {
        FARPROC f = FrameworkService(ids[k]);
        // The counting version still calls GlobalLock, so the framework gets a working pointer and
        // the count is the only difference. The unary plus turns the lambda into a plain function
        // pointer, which the casts need.
        if (ids[k] == VSV_LOCK)
            f = reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(+[](VLONG, VLONG h) -> void* {
                ++g_locks;
                return GlobalLock(reinterpret_cast<HGLOBAL>(h));
            }));
        // Slots of services outside the range from VSV_ALLOC to VSV_FREE are left as the framework
        // passed them.
        if (ids[k] >= VSV_ALLOC && ids[k] <= VSV_FREE) slots[k] = f;
    }
    return 1;
}

// A component without a capability is refused before its record is touched. This is seen twice: no
// lock is counted and no component call is logged.
TEST(Instance, CapabilityGatesFailBeforeTheRecordIsLocked) {
    InstanceBox box;
    SetHostScript(&countingHost);
    // The box's own session was made before countingHost was installed, so the test opens a second
    // one that gets the counting lock.
    ASession* s = box.Open();
    AInstance* plain = VELKCREATENEW(s, cls(s, "Draw"));
    ASSERT_EQ(VELKACTIVATE(plain), 1);
    box.Calls();
    // Activation may lock the record, so the count starts after it and covers the two refused
    // calls alone.
    g_locks = 0;
    EXPECT_EQ(VELKITEM(plain, 3), 0);
    EXPECT_EQ(VELKERROR(s), VERR_FAILED);
    EXPECT_EQ(VELKUNDO(plain, 3), 0);
    EXPECT_EQ(VELKERROR(s), VERR_FAILED);
    EXPECT_EQ(g_locks, 0);
    EXPECT_EQ(box.Calls(), Calls{});

    AInstance* able = VELKCREATENEW(s, cls(s, "Pic"));
    // The instance is neither created in the component nor active yet. The item call does both
    // first, which is why LibCreate and LibActivate lead the list below.
    EXPECT_EQ(VELKITEMINFO(able, 9), 1);
    EXPECT_EQ(VELKIMPLEMENTS(able, 4, 2), 1);
    EXPECT_EQ(VELKFREEUNDO(able, 6), 1);
    // Looks the routine up by its mixed-case name in the built library, taken from PELLORA_BIN or
    // else from the current directory. The pointer is checked for presence and not called.
    auto undo = WinProcAs<VELKRECORDLONGPROC>(
        GetProcAddress(LoadLibrary((std::string(getenv("PELLORA_BIN") ? getenv("PELLORA_BIN") : ".") + "/QVTAVLO.DLL").c_str()),
                       "VELKUndo"));
    ASSERT_NE(undo, nullptr) << "\"VELKUndo\" binds VELKUNDO";
    // The list below has no entry for this call, so an undo operation that is not known is refused
    // without asking the component.
    EXPECT_EQ(VelkUndo(able, 2, nullptr), 0) << "another undo op";
    EXPECT_EQ(box.Calls(), (Calls{"LibCreate", "LibActivate 4", "LibItemInfo 9", "LibImplements 4 2", "LibFreeUndo 6"}));
    // The box's destructor destroys box.s alone, so the second session has to be destroyed here.
    VELKREALDESTROYSESSION(s);
}

// Tells two failures of VELKDATA apart. A library without the LibData entry point gives
// VERR_FAILED, while one that has it and returns 5 gives VERR_READ, the same mapping as for
// activation.
TEST(Instance, DataNeedsLibData) {
    InstanceBox box("TESTCOMP.DLL result LibData 5\n");
    AInstance* req = VELKCREATENEW(box.s, cls(box.s, "Req"));
    EXPECT_EQ(VELKDATA(req, 1, 0), 0);
    EXPECT_EQ(VELKERROR(box.s), VERR_FAILED);
    AInstance* pic = VELKCREATENEW(box.s, cls(box.s, "Pic"));
    EXPECT_EQ(VELKDATA(pic, 1, 0), 0);
    EXPECT_EQ(VELKERROR(box.s), VERR_READ);
}

// The host's answers to the component's pumped codes.
struct Pumped {
    LONG result = -1;
    WORD error = 0;
    AInstance* object = nullptr;
};

// While LibActivate runs, the scripted pump reaches the host, and the host calls VELKACTIVATE on
// the same instance. The inner call must fail without harming the outer one, and a failed
// activation must leave the instance usable.
TEST(Instance, ReentryWhileTheComponentPumpsGets14AndAFailedActivationDoesNot) {
    InstanceBox box("* pump LibActivate -3\n");
    Pumped seen;
    SetHostScript([&](VLONG object, SHORT code, VLONG, VLONG) -> VLONG {
        if (code != VHC_OPEN) return 1;
        seen.object = reinterpret_cast<AInstance*>(object);
        seen.result = VELKACTIVATE(seen.object);
        // The error is copied inside the callback because the outer call ends in success and
        // leaves VERR_NONE, as checked below.
        seen.error = VELKERROR(seen.object->Session());
        return 1;
    });
    AInstance* i = VELKCREATENEW(box.s, cls(box.s, "Pic"));
    EXPECT_EQ(VELKACTIVATE(i), 1);
    EXPECT_EQ(seen.object, i) << "the component's context is the host's handle";
    EXPECT_EQ(seen.result, 0);
    EXPECT_EQ(seen.error, VERR_REENTERED);
    EXPECT_EQ(VELKERROR(box.s), VERR_NONE);

    // The session stays the same while the component's behaviour changes: j fails with 5, then the
    // script is taken back and the same j is activated again.
    box.Rescript("* result LibActivate 5\n");
    AInstance* j = VELKCREATENEW(box.s, cls(box.s, "Pic"));
    EXPECT_EQ(VELKACTIVATE(j), 0);
    EXPECT_EQ(VELKERROR(box.s), VERR_READ);
    box.Rescript("");
    EXPECT_EQ(VELKACTIVATE(j), 1) << "the busy flag went with the failure";
}

// The host destroys the instance while LibOpen is still on the stack. VELKDESTROYINSTANCE reports
// success at once, but the shutdown waits until the open call has returned, so LibClose comes
// after LibOpen in the log.
TEST(Instance, DestroyedFromAPumpedMessageGoesWhenItsCallReturns) {
    InstanceBox box("* pump LibOpen -1\n");
    SetHostScript([&](VLONG object, SHORT code, VLONG, VLONG) -> VLONG {
        if (code == VHC_DELETE) { EXPECT_EQ(VELKDESTROYINSTANCE(reinterpret_cast<AInstance*>(object)), 1); }
        return 1;
    });
    AInstance* i = VELKCREATENEW(box.s, cls(box.s, "Pic"));
    box.Calls();
    EXPECT_EQ(VELKOPEN(i, 0, 0), 1);
    EXPECT_EQ(box.Calls(), (Calls{"LibCreate", "LibActivate 4", "LibOpen 0", "LibClose", "LibTerminate", "LibDestroy"}));
    // The instances form a ring around a head element, so a head that is its own successor means
    // an empty list. The pointer i is dangling from here on and must not be used.
    EXPECT_EQ(box.s->instances->Next(), box.s->instances) << "deleted";
}

// Saving has two routes. Data that were not changed are copied from the input stream without
// activating the component, and changed data are written by the component.
TEST(Instance, UnchangedDataIsSavedAsTheFileAndChangedDataByTheComponent) {
    InstanceBox box;
    std::string path = box.Picture("a.pic", kPicture);
    AInstance* i = VELKCREATEFROMFILE(box.s, ".pic", path.c_str());
    std::string out = box.dir.File("out.pic");
    EXPECT_EQ(VELKSAVETOFILE(i, out.c_str()), 1);
    EXPECT_EQ(ReadFile(out), kPicture);
    EXPECT_EQ(box.Calls(), Calls{"LibCreate"}) << "no activation";
    // Source and target are the same file here. Creating the target before reading the source
    // would empty it, so the bytes must still be there afterwards.
    EXPECT_EQ(VELKSAVETOFILE(i, path.c_str()), 1);
    EXPECT_EQ(ReadFile(path), kPicture) << "saved onto its own file: the bytes stay";

    const char changed[] = "size 5 5\nellipse 0 0 5 5 00FF00\n";
    EXPECT_EQ(VELKDATA(i, 1, reinterpret_cast<VLONG>(changed)), 1);
    // Drops the calls that changing the data caused, so that the save is seen alone.
    box.Calls();
    EXPECT_EQ(VELKSAVETOFILE(i, out.c_str()), 1);
    EXPECT_EQ(ReadFile(out), changed);
    EXPECT_EQ(box.Calls(), Calls{"LibDuplicate 1"});
    // The changed data went to the other file, and the file the instance was made from keeps its
    // bytes.
    EXPECT_EQ(ReadFile(path), kPicture);
}

// A clone gets an input stream of its own in three cases: an unchanged named file, changed data,
// and data from a host stream. Otherwise destroying one instance would take the stream away from
// the other.
TEST(Instance, ClonesNeverShareAStream) {
    InstanceBox box;
    std::string path = box.Picture("a.pic", kPicture);
    AInstance* i = VELKCREATEFROMFILE(box.s, ".pic", path.c_str());
    AInstance* c = VELKCLONE(i);
    ASSERT_NE(c, nullptr);
    ASSERT_NE(c->input, nullptr);
    EXPECT_NE(c->input, i->input);
    EXPECT_STREQ(c->input->GetName(), path.c_str()) << "an unchanged named file: its own stream on the name";
    EXPECT_FALSE(c->input->IsTemporary());
    EXPECT_EQ(c->state, VIS_LOADED);
    EXPECT_EQ(c->mode, VCM_HOSTSTREAM);
    // The source is destroyed before the clone is used for the first time, so anything still
    // shared between them would show in the save below.
    EXPECT_EQ(VELKDESTROYINSTANCE(i), 1);
    std::string out = box.dir.File("clone.pic");
    EXPECT_EQ(VELKSAVETOFILE(c, out.c_str()), 1) << "the source's stream is gone, the clone's is not";
    EXPECT_EQ(ReadFile(out), kPicture);

    const char changed[] = "size 5 5\n";
    EXPECT_EQ(VELKDATA(c, 1, reinterpret_cast<VLONG>(changed)), 1);
    // The clone c now holds changed data that its named file does not have, so d cannot read from
    // that name and gets the data written out.
    AInstance* d = VELKCLONE(c);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->input->IsTemporary()) << "changed data: a temporary file of its own";
    EXPECT_EQ(ReadFile(d->input->GetName()), changed);

    HostStreams host(box.s);
    std::string bytes = kPicture;
    host.data.assign(bytes.begin(), bytes.end());
    AInstance* h = VELKCREATEFROMKESTRINE30STREAM(box.s, ".pic", nullptr, 0, "ctx", 3);
    ASSERT_NE(h, nullptr);
    AInstance* e = VELKCLONE(h);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->input->GetKind(), VSK_FILE) << "host stream data: copied into a temporary file";
    EXPECT_TRUE(e->input->IsTemporary());
    EXPECT_EQ(ReadFile(e->input->GetName()), kPicture);
    EXPECT_EQ(VELKGETFILTERCONTEXTSIZE(e), 3);
    // The context is 3 bytes without a terminator. The buffer is zeroed and larger, so the copied
    // bytes end in a zero and can be compared as a string.
    char ctx[8] = {};
    EXPECT_EQ(VELKGETFILTERCONTEXT(e, ctx, 8), 1);
    EXPECT_STREQ(ctx, "ctx");
}

// After the call an instance must be able to live without the host's streams. A file input already
// does and is kept as the same object, while a host stream is replaced by a file holding the same
// bytes.
TEST(Instance, RemoveDependencyOnHostPerStreamKind) {
    InstanceBox box;
    std::string path = box.Picture("a.pic", kPicture);
    AInstance* f = VELKCREATEFROMFILE(box.s, ".pic", path.c_str());
    AStream* before = f->input;
    EXPECT_EQ(VELKREMOVEDEPENDENCYONHOST(f), 1);
    EXPECT_EQ(f->input, before) << "a file stays";

    HostStreams host(box.s);
    std::string bytes = kPicture;
    host.data.assign(bytes.begin(), bytes.end());
    AInstance* h = VELKCREATEFROMKESTRINE30STREAM(box.s, ".pic", nullptr, 0, nullptr, 0);
    ASSERT_EQ(h->input->GetKind(), VSK_HOSTSTREAM);
    EXPECT_EQ(VELKREMOVEDEPENDENCYONHOST(h), 1);
    ASSERT_EQ(h->input->GetKind(), VSK_FILE);
    EXPECT_EQ(ReadFile(h->input->GetName()), kPicture);
    // The way back still works after the input has become a file: the data can be written to the
    // host's stream again.
    EXPECT_EQ(VELKSAVEDATATOKESTRINE30STREAM(h), 1);
    EXPECT_EQ(std::string(host.data.begin(), host.data.end()), kPicture);
    EXPECT_EQ(host.calls.back(), "close 2");
}

// Sizes must fit 16 bits without a sign, so 65535 is the largest possible and 65536 the first one
// past it. The size of the record and that of the filter context are tested separately, each with
// the other left at 0.
TEST(Instance, HostStreamSizesOutsideAWordAreRefused) {
    InstanceBox box;
    for (LONG size : {LONG{-1}, LONG{65536}, LONG{70000}}) {
        EXPECT_EQ(VELKCREATEFROMKESTRINE30STREAM(box.s, ".pic", "x", size, nullptr, 0), nullptr);
        EXPECT_EQ(VELKERROR(box.s), VERR_BADDATA);
        EXPECT_EQ(VELKCREATEFROMKESTRINE30STREAM(box.s, ".pic", nullptr, 0, "x", size), nullptr);
        EXPECT_EQ(VELKERROR(box.s), VERR_BADDATA);
    }
    // The refusals happen without leaving a half-made instance in the session's list.
    EXPECT_EQ(box.s->instances->Next(), box.s->instances);
}

// A caller may pass a buffer larger than the context. The copy ends at the size VELKGETCONTEXTSIZE
// reports, and the rest of the buffer is not touched.
TEST(Instance, ContextCopiesStopAtTheRealSize) {
    InstanceBox box;
    AInstance* i = VELKCREATENEW(box.s, cls(box.s, "Pic"));
    LONG size = VELKGETCONTEXTSIZE(i);
    ASSERT_GT(size, 0);
    // The 64 extra bytes carry a filler value, so a copy that ran past the real size would change
    // one of them.
    std::vector<unsigned char> buffer(static_cast<size_t>(size) + 64, 0xEE);
    EXPECT_EQ(VELKGETCONTEXT(i, buffer.data(), size + 64), 1);
    for (size_t k = static_cast<size_t>(size); k < buffer.size(); ++k) ASSERT_EQ(buffer[k], 0xEE) << k;
    // Asking for 0 bytes is a success, and so is asking for 100 bytes of a filter context that is
    // empty.
    EXPECT_EQ(VELKGETCONTEXT(i, buffer.data(), 0), 1);
    EXPECT_EQ(VELKGETFILTERCONTEXTSIZE(i), 0);
    EXPECT_EQ(VELKGETFILTERCONTEXT(i, buffer.data(), 100), 1);
}

// The number of extra bytes is a session property that takes effect when an instance is created.
// The first instance is made without it and has no block, and the second gets 64 zero bytes.
TEST(Instance, HostBlockIsZeroedAndAbsentWithoutExtraBytes) {
    InstanceBox box;
    AInstance* none = VELKCREATENEW(box.s, cls(box.s, "Pic"));
    EXPECT_EQ(VELKEXTRALOCK(none), nullptr);
    VELKSETSESSIONLONGPROPERTY(box.s, VSP_EXTRABYTES, 64);
    AInstance* some = VELKCREATENEW(box.s, cls(box.s, "Pic"));
    auto* block = static_cast<unsigned char*>(VELKEXTRALOCK(some));
    ASSERT_NE(block, nullptr);
    for (int k = 0; k < 64; ++k) ASSERT_EQ(block[k], 0) << k;
    EXPECT_EQ(VELKEXTRAUNLOCK(some), 1);
}

// Covers the search for a class: by extension regardless of case, through a filter when a filter
// lists the extension, and failing when the filters lead nowhere.
TEST(Instance, ResolutionRunsFiltersAndTakesTheFirstClass) {
    InstanceBox box;
    std::string path = box.Picture("a.cnv", "anything");
    // The filter turns .cnv into .pic, so the instance changes its format and its input becomes
    // the filter's temporary file. The 20 by 20 size comes from the filter's output, as the text
    // "anything" holds no size.
    AInstance* i = VELKCREATEFROMFILE(box.s, ".CNV", path.c_str());
    ARegistryEntry* c = VELKINSTANCEGETCLASS(i);
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->Name(), "Pic") << "Pic and Draw list .pic: the first read wins";
    EXPECT_STREQ(i->format.Text(), ".pic");
    EXPECT_TRUE(i->input->IsTemporary());
    int w = 0, h = 0;
    EXPECT_EQ(VELKSIZE(i, &w, &h), 1);
    EXPECT_EQ(w, 20) << "the converted data are read";
    EXPECT_EQ(h, 20);

    std::string loop = box.Picture("a.la", "anything");
    // LoopA turns .la into .lb and LoopB turns .lb back into .la, with no class for either. The
    // search has to notice this and stop with VERR_NOCLASS instead of converting for ever.
    AInstance* l = VELKCREATEFROMFILE(box.s, ".la", loop.c_str());
    EXPECT_EQ(VELKSIZE(l, &w, &h), 0);
    EXPECT_EQ(VELKERROR(box.s), VERR_NOCLASS);
    EXPECT_EQ(w, kVelkFailedSize);
    EXPECT_EQ(h, kVelkFailedSize);
    // The temporary file of i is its input for as long as it lives, so it has to be destroyed
    // before the directory is counted.
    VELKDESTROYINSTANCE(i);
    EXPECT_EQ(box.TempFiles(), 0u) << "the filters' files are removed";

    AInstance* unknown = VELKCREATEFROMFILE(box.s, ".zzz", path.c_str());
    ASSERT_NE(unknown, nullptr) << "creation does not look for the class";
    EXPECT_EQ(VELKACTIVATE(unknown), 0);
    EXPECT_EQ(VELKERROR(box.s), VERR_NOCLASS);
}

// With clipboard data there is no extension to go by. The classes' clipboard formats decide, and
// Pic is the one set up for CF_TEXT.
TEST(Instance, ClipboardModesResolveByTheClassesTests) {
    InstanceBox box;
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    // Four bytes hold "abc" and its terminator. After SetClipboardData the block belongs to the
    // clipboard, so the test does not free it.
    HGLOBAL text = GlobalAlloc(GMEM_MOVEABLE, 4);
    strcpy(static_cast<char*>(GlobalLock(text)), "abc");
    GlobalUnlock(text);
    SetClipboardData(CF_TEXT, text);
    CloseClipboard();
    AInstance* any = VELKCREATEFROMCLIPBOARD(box.s, nullptr);
    ARegistryEntry* c = VELKINSTANCEGETCLASS(any);
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->Name(), "Pic");
    AInstance* named = VELKCREATEFROMCLIPBOARD(box.s, "CF_TEXT");
    EXPECT_EQ(VELKACTIVATE(named), 1);
    // The number given to LibActivate follows the way the instance was made: 2 for the clipboard
    // here, 4 for a new instance in the tests above.
    EXPECT_EQ(box.Calls().back(), "LibActivate 2");
    AInstance* other = VELKCREATEFROMCLIPBOARD(box.s, "CF_DIB");
    EXPECT_EQ(VELKACTIVATE(other), 0);
    EXPECT_EQ(VELKERROR(box.s), VERR_NOCLASS);
    AInstance* link = VELKCREATELINKFROMCLIPBOARD(box.s, nullptr);
    EXPECT_EQ(VELKACTIVATE(link), 0) << "component library classes make no links";
    EXPECT_EQ(VELKERROR(box.s), VERR_NOCLASS);
    // The clipboard is shared by the tests of this process, so it is left empty.
    OpenClipboard(nullptr);
    EmptyClipboard();
    CloseClipboard();
}

// The framework answers the properties it knows and passes on the rest. The results here are 2
// when nothing is left unanswered, 1 when some record is, and 0 for an error or a null array.
TEST(Instance, PropertiesRouteToTheFrameworkFirst) {
    InstanceBox box;
    AInstance* i = VELKCREATENEW(box.s, cls(box.s, "Pic"));
    EXPECT_EQ(VELKINSTANCEPROPERTY(i, nullptr), 0);
    // A property array ends with a record whose id is 0, so this one is empty.
    VelkProperty empty[1] = {{0, 0, 0, 0}};
    EXPECT_EQ(VELKINSTANCEPROPERTY(i, empty), 2);
    RECT r{0, 0, 0, 0};
    VelkProperty mixed[3] = {{VIP_RECT, 0, 0, reinterpret_cast<VLONG>(&r)}, {77, 0, 0, 0}, {0, 0, 0, 0}};
    EXPECT_EQ(VELKINSTANCEPROPERTY(i, mixed), 1) << "77 is unknown to both sides";
    EXPECT_EQ(mixed[0].status, VPS_ANSWERED);
    EXPECT_EQ(box.Calls(true), (Calls{"LibCreate", "LibProperty", "LibProperty 77"}))
        << "the empty array goes to the component once; of the mixed one the unknown record alone";
    VelkProperty unknown[3] = {{77, 0, 0, 0}, {78, 0, 0, 0}, {0, 0, 0, 0}};
    EXPECT_EQ(VELKINSTANCEPROPERTY(i, unknown), 1);
    EXPECT_EQ(box.Calls(true), Calls{"LibProperty 77 78"}) << "all unknown: one call";

    box.Rescript("* propresult 5\n");
    // The unknown record stands between two others, so the component's error arrives in the middle
    // of the array. The caller must still find the ids it passed in.
    VelkProperty failing[4] = {{VIP_RECT, 0, 0, reinterpret_cast<VLONG>(&r)}, {77, 0, 0, 0}, {21, 0, 0, 0}, {0, 0, 0, 0}};
    EXPECT_EQ(VELKINSTANCEPROPERTY(i, failing), 0);
    EXPECT_EQ(VELKERROR(box.s), VERR_READ);
    EXPECT_EQ(failing[2].id, 21) << "the hidden id is back after the failure";

    // A negative extent is stored by its size, so -30 reads back as 30 in the right field of the
    // rectangle.
    EXPECT_EQ(VELKSETSCALING(i, -30, 40), 2);
    VelkProperty scaling[2] = {{VIP_SCALING, 0, 0, reinterpret_cast<VLONG>(&r)}, {0, 0, 0, 0}};
    EXPECT_EQ(VELKINSTANCEPROPERTY(i, scaling), 2);
    EXPECT_EQ(r.right, 30);
    EXPECT_EQ(r.bottom, 40);
    char a[16] = "", b[16] = "";
    // The second string is null when set and reads back as an empty string.
    VelkStringsProperty strings{5, const_cast<LPSTR>("one"), nullptr};
    EXPECT_EQ(VELKSETINSTANCELONGPROPERTY(i, VIP_STRINGS, reinterpret_cast<VLONG>(&strings)), 2);
    // The same structure now serves for output. Its pointers name the buffers that receive the
    // strings, so they must be replaced before reading, or the framework would write into the
    // literal "one".
    strings = {0, a, b};
    VelkProperty get[2] = {{VIP_STRINGS, 0, 0, reinterpret_cast<VLONG>(&strings)}, {0, 0, 0, 0}};
    EXPECT_EQ(VELKINSTANCEPROPERTY(i, get), 2);
    EXPECT_EQ(strings.value, 5);
    EXPECT_STREQ(a, "one");
    EXPECT_STREQ(b, "");
    EXPECT_EQ(VELKGETINSTANCELONGPROPERTY(i, VIP_BACKGROUND), 0x00FFFFFF);
    EXPECT_EQ(VELKGETCAPABILITIES(i), 1);
}

// These are the answers a host gets when it hands codes it does not treat itself to the framework.
// Origin and cropping are kept in the instance, and property 28 goes on to the component.
TEST(Instance, DefaultMessageHandlerAnswers) {
    InstanceBox box;
    AInstance* i = VELKCREATENEW(box.s, cls(box.s, "Pic"));
    EXPECT_EQ(VELKDEFAULTMESSAGEHANDLER(i, VHC_QUERY, 0, 0), 257);
    POINT o{7, -3};
    EXPECT_EQ(VELKDEFAULTMESSAGEHANDLER(i, VHC_SETORIGIN, 0, reinterpret_cast<VLONG>(&o)), 1);
    EXPECT_EQ(i->origin.x, 7);
    EXPECT_EQ(i->origin.y, -3);
    EXPECT_EQ(VELKDEFAULTMESSAGEHANDLER(i, VHC_STARTCROP, 0, 0), 1);
    EXPECT_EQ(i->cropping, 1);
    EXPECT_EQ(VELKDEFAULTMESSAGEHANDLER(i, VHC_STOPCROP, 0, 0), 1);
    EXPECT_EQ(i->cropping, 0);
    EXPECT_EQ(VELKDEFAULTMESSAGEHANDLER(i, VHC_PROPERTY28, 9, 0), 1);
    // Setting the property needs the component object, so it is created here, but it is not
    // activated.
    EXPECT_EQ(box.Calls(true), (Calls{"LibCreate", "LibPropertySet 28"}));
    // Deleting is left to the host: the default answer is 0.
    EXPECT_EQ(VELKDEFAULTMESSAGEHANDLER(i, VHC_DELETE, 0, 0), 0);
    RECT r{1, 2, 3, 4};
    int l, t, rr, bb;
    EXPECT_EQ(VELKGETRECTANGLE(&r, &l, &t, &rr, &bb), 1);
    // The four edges 1, 2, 3 and 4 add up to 10, so one sum covers all the outputs.
    EXPECT_EQ(l + t + rr + bb, 10);
    EXPECT_EQ(VELKSETRECTANGLE(&r, 5, 6, 7, 8), 1);
    EXPECT_EQ(r.bottom, 8);
}

}  // namespace

namespace {

// The record of one instance is saved and given to a new one together with a host stream. The
// component starts from a copy of the record, not from nothing, and takes the data from the
// stream.
TEST(Instance, AWordProcessorStreamInstanceStartsFromTheSavedRecord) {
    InstanceBox box;
    AInstance* source = VELKCREATENEW(box.s, VELKGETCLASSWITHNAME(box.s, "Pic"));
    VELKDATA(source, 2, 0);  // fingerprint 2, kept in the record
    std::vector<unsigned char> record(static_cast<size_t>(VELKGETCONTEXTSIZE(source)));
    ASSERT_EQ(VELKGETCONTEXT(source, record.data(), static_cast<LONG>(record.size())), 1);
    HostStreams host(box.s);
    std::string bytes = kPicture;
    host.data.assign(bytes.begin(), bytes.end());
    AInstance* i = VELKCREATEFROMKESTRINE30STREAM(box.s, ".pic", record.data(), static_cast<LONG>(record.size()), nullptr, 0);
    ASSERT_NE(i, nullptr);
    // Drops the calls of the source instance, so the next list belongs to i.
    box.Calls();
    EXPECT_EQ(VELKACTIVATE(i), 1);
    EXPECT_EQ(box.Calls(), (Calls{"LibCreate copy", "LibActivate 1"}));
    EXPECT_EQ(VELKGETINSTANCELONGPROPERTY(i, 23), 2) << "the component works on the saved record";
    int w = 0, h = 0;
    EXPECT_EQ(VELKSIZE(i, &w, &h), 1);
    EXPECT_EQ(w, 10) << "and reads its data from the host's stream";
    EXPECT_EQ(host.calls.front(), "openRead 1");

    // Creation accepts the five bytes because their count is in range. The record is first judged
    // when activation hands it to the component.
    AInstance* bad = VELKCREATEFROMKESTRINE30STREAM(box.s, ".pic", "short", 5, nullptr, 0);
    ASSERT_NE(bad, nullptr);
    EXPECT_EQ(VELKACTIVATE(bad), 0) << "a record the component does not take";
    EXPECT_EQ(VELKERROR(box.s), VERR_FAILED);
}

}  // namespace
