// The service procedure as a component calls it, over a test context with two streams.
#include <gtest/gtest.h>

#include "fixture.h"
#include "win/user.h"

using namespace fwtest;

namespace {

// Asks the framework's service procedure for its services and calls them as a component does. The
// id list goes in, procedure pointers come back in matching slots, and the tests cast a slot to
// its real type and call it with the context value. The fixture supplies a session, an input file
// and an output file; the host's side is a script that a test installs and TearDown clears.
// Markers are made-up addresses that the tests compare but do not call. The dispatch test needs no
// streams, so it takes its service straight from a session.
FARPROC marker(int n) { return reinterpret_cast<FARPROC>(static_cast<uintptr_t>(0x2000 + n)); }

struct Services {
    // Starts as all nulls, so a service nobody filled can be told from one that was.
    FARPROC slot[VSV_COUNT] = {};
    // Ids start at 1 and slots at 0, so id 7 is read from slot[6]. The cast checks nothing: F must
    // be the type that belongs to the id.
    template <typename F>
    F As(WORD id) const { return reinterpret_cast<F>(reinterpret_cast<void (*)()>(slot[id - 1])); }
};

// What a component does at creation: asks for ids 1-14 through the service procedure.
Services askServices(VLONG context, VLONG* answer = nullptr) {
    WORD ids[VSV_COUNT];
    for (WORD i = 0; i < 14; ++i) ids[i] = static_cast<WORD>(i + 1);
    // The zero ends the list. The array is not initialised, so without it a reader walking to the
    // first zero would run past id 14.
    ids[14] = 0;
    Services s;
    VLONG r = VelkServiceProc(context, VHC_GETSERVICES, reinterpret_cast<VLONG>(ids), reinterpret_cast<VLONG>(s.slot));
    if (answer) *answer = r;
    return s;
}

struct ServiceFixture : ::testing::Test {
    void SetUp() override {
        // Ten bytes; the seek and read results in the handle test depend on this length.
        WriteFile(dir.File("IN"), "input data");
        in = New<AFileStream>(h.s, dir.File("IN").c_str());
        out = New<AFileStream>(h.s, dir.File("OUT").c_str());
    }
    void TearDown() override {
        // TearDown runs before the fixture's members are destroyed, so the session is still alive
        // while its streams are deleted.
        delete in;
        delete out;
        // Scripts capture locals of the test body by reference, and those are gone by now.
        SetHostScript(nullptr);
    }
    SessionHolder h;
    TempDir dir;
    AStream* in = nullptr;
    AStream* out = nullptr;
};

TEST_F(ServiceFixture, GetServicesAlwaysAnswersOneWithTheFrameworksSlots) {
    TestContext ctx(h.s, in, out);
    for (VLONG hostAnswer : {VLONG{0}, VLONG{1}, VLONG{-5}}) {
        SetHostScript([&](VLONG object, SHORT code, VLONG p1, VLONG p2) -> VLONG {
            EXPECT_EQ(object, ctx.Value());
            EXPECT_EQ(code, VHC_GETSERVICES);
            auto ids = reinterpret_cast<const WORD*>(p1);
            auto slots = reinterpret_cast<FARPROC*>(p2);
            // The host fills all the slots, even those of the framework's own ids, so a marker
            // that survives shows a slot the framework left alone.
            for (int i = 0; ids[i]; ++i) slots[i] = marker(ids[i]);
            return hostAnswer;
        });
        VLONG answer = 0;
        Services s = askServices(ctx.Value(), &answer);
        EXPECT_EQ(answer, 1);
        for (WORD id = 1; id <= 6; ++id) EXPECT_EQ(s.slot[id - 1], FrameworkService(id)) << id;
        for (WORD id = 7; id <= 12; ++id) EXPECT_EQ(s.slot[id - 1], h.s->services[id - 1]) << id;
        EXPECT_EQ(s.slot[12], marker(13));  // the host's answers for other ids stay
        EXPECT_EQ(s.slot[13], marker(14));
    }
    // An id list in another order gets each id's service in its own slot.
    WORD ids[] = {14, 3, 9, 0};
    // Results go by position in the list: id 14 to slot 0, id 3 to slot 1, id 9 to slot 2, which
    // is the session's services[8]. With no script, nothing fills id 14 and its slot stays null.
    FARPROC slots[3] = {};
    SetHostScript(nullptr);
    EXPECT_EQ(VelkServiceProc(ctx.Value(), VHC_GETSERVICES, reinterpret_cast<VLONG>(ids), reinterpret_cast<VLONG>(slots)), 1);
    EXPECT_EQ(slots[0], nullptr);
    EXPECT_EQ(slots[1], FrameworkService(3));
    EXPECT_EQ(slots[2], h.s->services[8]);
}

TEST_F(ServiceFixture, OtherCodesGoToTheHostUnchanged) {
    TestContext ctx(h.s, in, out);
    std::vector<std::tuple<VLONG, SHORT, VLONG, VLONG>> seen;
    SetHostScript([&](VLONG o, SHORT c, VLONG p1, VLONG p2) -> VLONG {
        seen.emplace_back(o, c, p1, p2);
        // 257 does not fit in a byte, so an answer cut to 8 bits would come back as 1 and fail the
        // test.
        return 257;
    });
    EXPECT_EQ(VelkServiceProc(ctx.Value(), VHC_QUERY, 5, 6), 257);
    EXPECT_EQ(VelkServiceProc(ctx.Value(), VHC_MENU, 1, 0x1234), 257);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1], std::make_tuple(ctx.Value(), VHC_MENU, VLONG{1}, VLONG{0x1234}));
}

TEST_F(ServiceFixture, StreamServicesByHandle) {
    TestContext ctx(h.s, in, out);
    Services s = askServices(ctx.Value());
    VLONG c = ctx.Value();
    auto openIn = s.As<VsvOpenInputProc>(VSV_OPENINPUT);
    auto openOut = s.As<VsvOpenOutputProc>(VSV_OPENOUTPUT);
    auto read = s.As<VsvReadProc>(VSV_READ);
    auto write = s.As<VsvWriteProc>(VSV_WRITE);
    auto seek = s.As<VsvSeekProc>(VSV_SEEK);
    auto close = s.As<VsvCloseStreamProc>(VSV_CLOSESTREAM);
    // Zero-filled so that the check of b[0] can show that a refused read wrote nothing.
    char b[32] = {};
    EXPECT_EQ(openIn(c), 1);
    EXPECT_EQ(read(c, 2, b, 4), -1);  // the output handle is not read
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(read(c, 1, b, -1), -1);
    EXPECT_EQ(read(c, 1, b, 5), 5);
    EXPECT_EQ(std::string(b, 5), "input");
    // The read left the position at 5. The seeks then give 6 from the start, 6 - 2 = 4 from the
    // current position and 10 from the end. The two refused seeks leave it at 10, which is why the
    // next read answers 0 and not -1.
    EXPECT_EQ(seek(c, 1, 6, 0), 6);
    EXPECT_EQ(seek(c, 1, -2, 1), 4);
    EXPECT_EQ(seek(c, 1, 0, 2), 10);
    EXPECT_EQ(seek(c, 1, 0, 3), -1);
    EXPECT_EQ(seek(c, 3, 0, 0), -1);
    EXPECT_EQ(read(c, 1, b, 32), 0);  // at the end
    EXPECT_EQ(write(c, 1, "x", 1), -1);
    EXPECT_EQ(openOut(c), 2);
    EXPECT_EQ(write(c, 2, "written", 7), 7);
    EXPECT_EQ(write(c, 2, "x", -3), -1);
    EXPECT_EQ(close(c, 3), 0);
    EXPECT_EQ(close(c, 2), 1);
    EXPECT_EQ(close(c, 1), 1);
    EXPECT_EQ(ReadFile(dir.File("OUT")), "written");

    // A context without an output stream.
    TestContext inputOnly(h.s, in, nullptr);
    EXPECT_EQ(openOut(inputOnly.Value()), -1);
    EXPECT_EQ(write(inputOnly.Value(), 2, "x", 1), -1);
    EXPECT_EQ(seek(inputOnly.Value(), 2, 0, 0), -1);
    EXPECT_EQ(close(inputOnly.Value(), 2), 0);
    // The failures above must not leave a catch frame linked to the session.
    EXPECT_EQ(h.s->frames, nullptr);
}

TEST_F(ServiceFixture, AStreamFailureIsMinusOneAndItsCodeStaysUntilTheCallEnds) {
    // Declared before the stream so that it is destroyed after it: a host stream that is still
    // open calls the host's close from its destructor.
    HostStreams hs(h.s);
    AHostStream hostIn(h.s, 1, 0);
    TestContext ctx(h.s, &hostIn, out);
    Services s = askServices(ctx.Value());
    VLONG c = ctx.Value();
    // Stands for the export call that surrounds a component. Inside it the read's code survives a
    // later successful seek; when the work returns normally the code is cleared. The open that
    // fails further down runs outside such a frame, so its code remains to be seen.
    int r = InExportFrame<int>(h.s, 0, [&] {
        hs.failRead = true;
        EXPECT_EQ(s.As<VsvOpenInputProc>(VSV_OPENINPUT)(c), 1);
        char b[4];
        EXPECT_EQ(s.As<VsvReadProc>(VSV_READ)(c, 1, b, 4), -1);
        EXPECT_EQ(h.s->error, VERR_READ);
        EXPECT_EQ(s.As<VsvSeekProc>(VSV_SEEK)(c, 1, 0, 0), 0);  // a later service that works
        EXPECT_EQ(h.s->error, VERR_READ);
        return 1;
    });
    EXPECT_EQ(r, 1);
    EXPECT_EQ(h.s->error, VERR_NONE);
    hs.openHandle = 0;
    hostIn.Close();
    EXPECT_EQ(s.As<VsvOpenInputProc>(VSV_OPENINPUT)(c), -1);
    EXPECT_EQ(h.s->error, VERR_OPEN);
}

TEST_F(ServiceFixture, MemoryServicesAreTheSessionsSlots) {
    TestContext ctx(h.s, in, out);
    Services s = askServices(ctx.Value());
    VLONG c = ctx.Value();
    VLONG m = s.As<VsvAllocProc>(VSV_ALLOC)(c, 64);
    // Stops the test here on failure, since the remaining calls need a real handle.
    ASSERT_NE(m, 0);
    EXPECT_NE(s.As<VsvLockProc>(VSV_LOCK)(c, m), nullptr);
    EXPECT_EQ(s.As<VsvUnlockProc>(VSV_UNLOCK)(c, m, 1), 1);
    EXPECT_EQ(s.As<VsvSizeProc>(VSV_SIZE)(c, m), 64);
    EXPECT_EQ(s.As<VsvFreeProc>(VSV_FREE)(c, m), 1);
}

// A global because a window procedure is a plain function and cannot capture a test's locals. Only
// WM_USER is counted, so messages sent while the window is created do not disturb the number.
int g_userMessages = 0;
LRESULT countingProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_USER) ++g_userMessages;
    return DefWindowProc(h, m, w, l);
}

TEST(DefaultDispatch, OnePassOfTheMessageLoopAndZeroOnQuit) {
    SessionHolder h;
    WNDCLASS wc{};
    wc.lpfnWndProc = &countingProc;
    wc.lpszClassName = "QvtavloDispatchTest";
    RegisterClass(&wc);
    HWND w = CreateWindow("QvtavloDispatchTest", "", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    auto dispatch = h.s->Service<VsvDispatchProc>(VSV_DISPATCH);
    ASSERT_EQ(reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(dispatch)), FrameworkService(VSV_DISPATCH));
    PostMessage(w, WM_USER, 0, 0);
    // The message is already queued, so the call has something to take and does not wait. One call
    // must deliver it to countingProc and answer nonzero.
    EXPECT_NE(dispatch(0), 0);
    EXPECT_EQ(g_userMessages, 1);
    PostQuitMessage(0);
    EXPECT_EQ(dispatch(0), 0);
    DestroyWindow(w);
}

}  // namespace
