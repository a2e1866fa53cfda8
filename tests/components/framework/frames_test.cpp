// Error frames: chain order, the used flag, owner frames, Raise/Throw/Rethrow, the export frame.
#include <gtest/gtest.h>

#include "fixture.h"

using namespace fwtest;

namespace {

struct Tracked : ASessionObject {
    Tracked(ASession* s, int* deaths) : ASessionObject(s), deaths_(deaths) {}
    ~Tracked() override { ++*deaths_; }
    int* deaths_;
};

TEST(Frames, InnermostCatchFrameTakesTheThrowAndTheChainUnwindsToIt) {
    SessionHolder h;
    ASession* s = h.s;
    bool outerCarriedOn = false;
    int r = InFrame<int>(s, -1, [&] {
        AFrame* outer = s->frames;
        int inner = InFrame<int>(s, -2, [&] {
            EXPECT_EQ(s->frames->Older(), outer);
            Raise(s, VERR_SEEK);
            ADD_FAILURE() << "Raise returned under a catch frame";
            return 0;
        });
        EXPECT_EQ(inner, -2);
        EXPECT_EQ(s->frames, outer);  // the inner frame is gone, the outer one unused
        EXPECT_EQ(static_cast<AErrorFrame*>(outer)->used, 0);
        outerCarriedOn = true;
        return 7;
    });
    EXPECT_EQ(r, 7);
    EXPECT_TRUE(outerCarriedOn);
    EXPECT_EQ(s->frames, nullptr);
    EXPECT_EQ(s->error, VERR_SEEK);  // only a successful export clears it
    EXPECT_EQ(PendingCode(s), VERR_SEEK);
}

TEST(Frames, OwnerFramesDeleteWhatTheyStillOwn) {
    SessionHolder h;
    ASession* s = h.s;
    int ownedDeaths = 0, disownedDeaths = 0;
    Tracked* kept = nullptr;
    InFrame<int>(s, 0, [&] {
        Tracked* a = New<Tracked>(s, &ownedDeaths);
        kept = New<Tracked>(s, &disownedDeaths);
        AOwnerFrame ownA(s, a);
        AOwnerFrame ownB(s, kept);
        ownB.Disown();  // handed on
        Raise(s, VERR_WRITE);
        return 1;
    });
    EXPECT_EQ(ownedDeaths, 1);
    EXPECT_EQ(disownedDeaths, 0);
    delete kept;
    EXPECT_EQ(disownedDeaths, 1);

    // A routine that ends normally deletes its temporary object too.
    int normal = 0;
    {
        AOwnerFrame own(s, New<Tracked>(s, &normal));
    }
    EXPECT_EQ(normal, 1);
    EXPECT_EQ(s->frames, nullptr);
}

TEST(Frames, CatchRepairRethrowReachesTheExportWithTheRaisedCode) {
    SessionHolder h;
    ASession* s = h.s;
    bool repaired = false;
    int r = InExportFrame<int>(s, 0, [&] {
        bool ok = InFrame<bool>(s, false, [&] {
            Raise(s, VERR_BADDATA);
            return true;
        });
        if (!ok) {
            repaired = true;
            s->error = VERR_NONE;  // repairing may touch anything but the pending error
            Rethrow(s);
        }
        ADD_FAILURE() << "Rethrow returned";
        return 1;
    });
    EXPECT_EQ(r, 0);
    EXPECT_TRUE(repaired);
    EXPECT_EQ(PendingCode(s), VERR_BADDATA);
    EXPECT_EQ(s->frames, nullptr);
}

TEST(Frames, RethrowWithNothingPendingRaisesFailed) {
    SessionHolder h;
    ASession* s = h.s;
    ASSERT_EQ(s->pending, nullptr);
    int r = InExportFrame<int>(s, 0, [&] {
        Rethrow(s);
        return 1;
    });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(s->error, VERR_FAILED);
    EXPECT_EQ(PendingCode(s), VERR_FAILED);
}

TEST(Frames, RaiseOutsideAnyFrameSetsTheCodeAndReturns) {
    SessionHolder h;
    ASession* s = h.s;
    Raise(s, VERR_OPEN);
    EXPECT_EQ(s->error, VERR_OPEN);
    EXPECT_EQ(PendingCode(s), VERR_OPEN);
    // Owner frames with no catch frame above them keep their objects: the caller goes on.
    int deaths = 0;
    {
        Tracked* t = New<Tracked>(s, &deaths);
        AOwnerFrame own(s, t);
        Raise(s, VERR_READ);
        EXPECT_EQ(deaths, 0);
        EXPECT_EQ(s->frames, &own);
    }
    EXPECT_EQ(deaths, 1);
    // A failing heap with no frame answers NULL after raising.
    SetHeapFailure(1);
    EXPECT_EQ(Allocate(s, 16), nullptr);
    EXPECT_EQ(s->error, VERR_NOMEMORY);
}

TEST(Frames, ExportFrameClearsTheErrorOnlyOnSuccess) {
    SessionHolder h;
    ASession* s = h.s;
    EXPECT_EQ(InExportFrame<int>(s, 0, [&] {
                  Raise(s, VERR_CREATE);
                  return 1;
              }),
              0);
    EXPECT_EQ(s->error, VERR_CREATE);
    EXPECT_EQ(InExportFrame<int>(s, 0, [] { return 5; }), 5);
    EXPECT_EQ(s->error, VERR_NONE);
    EXPECT_EQ(PendingCode(s), VERR_CREATE);  // the pending error stays until the next raise
    // A failure of the language's own allocations stays inside the frame too.
    EXPECT_EQ(InExportFrame<int>(s, 0, []() -> int { throw std::bad_alloc(); }), 0);
    EXPECT_EQ(s->error, VERR_NOMEMORY);
}

}  // namespace
