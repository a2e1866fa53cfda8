// Streams: the file, host and container value streams, counted strings and CopyStream.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <random>

#include "astring.h"
#include "fixture.h"

using namespace fwtest;

namespace {

// Runs `work` in a catch frame; answers the session error it left (0 when nothing failed).
template <typename F>
WORD failureOf(ASession* s, F&& work) {
    // Clears what earlier work left, so a code reported below belongs to this call.
    s->error = VERR_NONE;
    // A raise inside `work` skips the `return true`, and InFrame then answers the false passed to
    // it.
    bool ok = InFrame<bool>(s, false, [&] {
        work();
        return true;
    });
    return ok ? VERR_NONE : s->error;
}

std::string randomBytes(size_t n, unsigned seed) {
    // The generator's sequence is fixed by the standard, so a seed gives the same bytes on each
    // run and a failure can be repeated.
    std::mt19937 g(seed);
    std::string s(n, 0);
    for (char& c : s) c = static_cast<char>(g());
    return s;
}

// ---- The read loop ----------------------------------------------------------------------------
struct ChunkLog : AStream {
    using AStream::AStream;
    // The count of each piece asked for, with reads and writes in one list, so tests clear it
    // between the two.
    std::vector<LONG> pieces;
    // Bytes left to deliver. The default is far above any count used here; a test lowers it to
    // make the data end early.
    LONG available = 1 << 30;
    // Logs the count asked for, not the count delivered, and leaves the buffer alone: the tests
    // look at the splitting, not at the data.
    void ReadChunk(void*, LONG count, LONG* done) override {
        pieces.push_back(count);
        *done = std::min(count, available);
        available -= *done;
    }
    void WriteChunk(const void*, LONG count) override { pieces.push_back(count); }
    // The operations down to Truncate are not used by the piece tests and exist only to make the
    // class complete.
    void Open(WORD) override {}
    void Close() override {}
    LONG Seek(LONG, WORD) override { return 0; }
    LONG Tell(LONG*) override { return 0; }
    void Remove() override {}
    void GetSize(LONG*) override {}
    void Truncate(LONG) override {}
    // Sends the request through the base class loop, which calls ReadChunk above with at most
    // kStreamChunk bytes at a time.
    void ReadBuffer(void* b, LONG n, LONG* done) override { Read(b, n, done, kStreamChunk); }
    void WriteBuffer(const void* b, LONG n) override { Write(b, n, kStreamChunk); }
    void Flush() override {}
    WORD GetKind() override { return 9; }
};

TEST(Streams, PiecesKeepTheChunkLimitWithoutSegmentCuts) {
    SessionHolder h;
    std::vector<char> buffer(70000);
    ChunkLog log(h.s);
    LONG done = 0;
    log.ReadBuffer(buffer.data(), 70000, &done);  // wherever the buffer starts
    EXPECT_EQ(done, 70000);
    // 70000 = 32768 + 32768 + 4464.
    EXPECT_EQ(log.pieces, (std::vector<LONG>{32768, 32768, 4464}));
    log.pieces.clear();
    log.WriteBuffer(buffer.data(), 70000);
    EXPECT_EQ(log.pieces, (std::vector<LONG>{32768, 32768, 4464}));
    // A short piece is the end of data.
    log.pieces.clear();
    // The first piece is full and the second gets 40000 - 32768 = 7232 of the 32768 it asked for.
    // That ends the loop, so the third piece of 4464 is not requested.
    log.available = 40000;
    log.ReadBuffer(buffer.data(), 70000, &done);
    EXPECT_EQ(done, 40000);
    EXPECT_EQ(log.pieces, (std::vector<LONG>{32768, 32768}));
}

// ---- AFileStream ------------------------------------------------------------------------------
TEST(FileStream, OperationsAndTheirErrors) {
    SessionHolder h;
    ASession* s = h.s;
    TempDir dir;
    std::string path = dir.File("DATA.BIN");
    WriteFile(path, "0123456789");
    AFileStream f(s, path.c_str());
    EXPECT_EQ(f.GetKind(), VSK_FILE);
    EXPECT_EQ(f.IsTemporary(), 0);
    EXPECT_STREQ(f.GetName(), path.c_str());

    // The cases share one stream and depend on their order: the first three need it closed, and
    // "open for reading" leaves it open for the three after it.
    struct Case {
        const char* what;
        std::function<void()> op;
        WORD error;
    } cases[] = {
        {"read while closed", [&] { LONG d; char b[4]; f.ReadBuffer(b, 4, &d); }, VERR_READ},
        {"seek while closed", [&] { f.Seek(0, 0); }, VERR_SEEK},
        {"tell while closed", [&] { f.Tell(nullptr); }, VERR_SEEK},
        {"open a missing file", [&] { AFileStream m(s, dir.File("NONE").c_str()); m.Open(VSM_READ); }, VERR_OPEN},
        {"create in a missing directory",
         [&] { AFileStream m(s, dir.File("no/such/F").c_str()); m.Open(VSM_CREATE); }, VERR_CREATE},
        {"open for reading", [&] { f.Open(VSM_READ); }, VERR_NONE},
        {"write to a stream opened for reading", [&] { f.WriteBuffer("x", 1); }, VERR_WRITE},
        {"seek with a bad origin", [&] { f.Seek(0, 3); }, VERR_SEEK},
        {"seek before the start", [&] { f.Seek(-1, 0); }, VERR_SEEK},
    };
    for (const Case& c : cases) EXPECT_EQ(failureOf(s, c.op), c.error) << c.what;

    // Reads: exact, then short at the end without an error.
    char b[16] = {};
    LONG done = 0;
    // Reads bytes 2 to 5 and leaves the position at 6, so the next read asks for 16 bytes and gets
    // the last 4.
    EXPECT_EQ(failureOf(s, [&] { f.Seek(2, 0); f.ReadBuffer(b, 4, &done); }), VERR_NONE);
    EXPECT_EQ(std::string(b, 4), "2345");
    EXPECT_EQ(failureOf(s, [&] { f.ReadBuffer(b, 16, &done); }), VERR_NONE);
    EXPECT_EQ(done, 4);
    EXPECT_EQ(std::string(b, 4), "6789");
    // GetSize leaves the position where it was.
    LONG size = 0, pos = 0;
    EXPECT_EQ(failureOf(s, [&] { f.Seek(3, 0); f.GetSize(&size); f.Tell(&pos); }), VERR_NONE);
    EXPECT_EQ(size, 10);
    EXPECT_EQ(pos, 3);
    // Seek answers the new position: 10 - 2 = 8 from the end, then 8 + 1 = 9 from there.
    EXPECT_EQ(f.Seek(-2, 2), 8);
    EXPECT_EQ(f.Seek(1, 1), 9);

    // Create: write, truncate to 0 leaves an empty file; Remove deletes it.
    EXPECT_EQ(failureOf(s, [&] { f.Open(VSM_CREATE); f.WriteBuffer("abcdef", 6); }), VERR_NONE);
    EXPECT_EQ(failureOf(s, [&] { f.Truncate(2); }), VERR_NONE);
    // Read while the stream is still open, so the written and truncated contents must have reached
    // the file without a Close.
    EXPECT_EQ(ReadFile(path), "ab");
    EXPECT_EQ(failureOf(s, [&] { f.Truncate(0); }), VERR_NONE);
    EXPECT_EQ(ReadFile(path), "");
    f.Close();
    EXPECT_TRUE(FileExists(path));
    f.Remove();
    EXPECT_FALSE(FileExists(path));
}

TEST(FileStream, NamedFilesStayAndTemporaryFilesGoWithTheStream) {
    SessionHolder h;
    ASession* s = h.s;
    TempDir dir;
    // Sends temporary files into the test's own directory, where the name can be checked.
    setenv("TMPDIR", dir.path.c_str(), 1);
    // Declared outside the block because the file is looked for after the stream is destroyed.
    std::string name;
    {
        AFileStream t(s);
        ASSERT_EQ(t.IsTemporary(), 1);
        name = t.GetName();
        // A search limited to position 0 can only match at the start, so a result of 0 means the
        // name has this prefix.
        EXPECT_EQ(name.rfind(dir.path + "/~tvq", 0), 0u) << name;
        EXPECT_TRUE(FileExists(name));  // made by the platform's exclusive creation
        // Both opens use the file made by the constructor; the second one reads back what the
        // first one wrote.
        EXPECT_EQ(failureOf(s, [&] { t.Open(VSM_CREATE); t.WriteBuffer("data", 4); }), VERR_NONE);
        LONG done = 0;
        char b[8];
        EXPECT_EQ(failureOf(s, [&] { t.Open(VSM_READ); t.ReadBuffer(b, 8, &done); }), VERR_NONE);
        EXPECT_EQ(std::string(b, static_cast<size_t>(done)), "data");
    }
    EXPECT_FALSE(FileExists(name));
    {
        // The counterpart: destroying a stream that was given a name leaves its file in place.
        AFileStream named(s, dir.File("KEEP").c_str());
        EXPECT_EQ(failureOf(s, [&] { named.Open(VSM_CREATE); }), VERR_NONE);
    }
    EXPECT_TRUE(FileExists(dir.File("KEEP")));
    unsetenv("TMPDIR");
}

TEST(FileStream, TemporaryFileIsNeverReopenedThroughALink) {
    SessionHolder h;
    ASession* s = h.s;
    TempDir dir;
    setenv("TMPDIR", dir.path.c_str(), 1);
    std::string victim = dir.File("victim");
    WriteFile(victim, "precious");
    {
        AFileStream t(s);
        std::string name = t.GetName();
        // Replaces the temporary file by a link of the same name. If either step failed, the opens
        // below would prove nothing, so the test stops.
        ASSERT_EQ(unlink(name.c_str()), 0);
        ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0);
        // Creating must fail before it truncates the link's target, and reading must fail as well
        // rather than follow the link.
        EXPECT_EQ(failureOf(s, [&] { t.Open(VSM_CREATE); t.WriteBuffer("x", 1); }), VERR_CREATE);
        EXPECT_EQ(failureOf(s, [&] { t.Open(VSM_READ); }), VERR_OPEN);
    }
    // Checked after the stream is gone, so its destructor is covered too: neither the opens nor
    // the clean-up may change the target.
    EXPECT_EQ(ReadFile(victim), "precious");
    unsetenv("TMPDIR");
}

// ---- AHostStream ------------------------------------------------------------------------------
TEST(HostStream, OperationsOverTheHostTable) {
    SessionHolder h;
    ASession* s = h.s;
    // Connects its callbacks to the session and logs each call. It must outlive the streams, whose
    // destructors can still call close.
    HostStreams hs(s);
    hs.data = {'h', 'o', 's', 't'};
    char b[8] = {};
    LONG done = 0;
    // `setup` changes one setting of the fake host, `op` runs on a new stream, and `calls` is the
    // full log expected. A stream that `op` leaves open ends with a "close 3" from its destructor;
    // one whose open was answered 0 has no close. Tell appears as a seek by 0 from the current
    // position.
    struct Case {
        const char* what;
        std::function<void()> setup;
        std::function<void(AHostStream&)> op;
        WORD error;
        std::vector<std::string> calls;
    } cases[] = {
        {"open for reading", [] {}, [](AHostStream& st) { st.Open(VSM_READ); }, 0, {"openRead 3", "close 3"}},
        {"open for writing", [] {}, [](AHostStream& st) { st.Open(VSM_CREATE); }, 0, {"openWrite 3", "close 3"}},
        {"open answered 0", [&] { hs.openHandle = 0; }, [](AHostStream& st) { st.Open(VSM_READ); }, VERR_OPEN,
         {"openRead 3"}},
        {"read", [] {}, [&](AHostStream& st) { st.Open(0); st.ReadBuffer(b, 8, &done); }, 0,
         {"openRead 3", "read 8", "close 3"}},
        {"read fails", [&] { hs.failRead = true; }, [&](AHostStream& st) { st.Open(0); st.ReadBuffer(b, 8, &done); },
         VERR_READ, {"openRead 3", "read 8", "close 3"}},
        {"read claims more than asked", [&] { hs.overRead = 5; },
         [&](AHostStream& st) { st.Open(0); st.ReadBuffer(b, 8, &done); }, VERR_READ,
         {"openRead 3", "read 8", "close 3"}},
        {"short write", [&] { hs.shortWrite = 1; }, [](AHostStream& st) { st.Open(1); st.WriteBuffer("abc", 3); },
         VERR_WRITE, {"openWrite 3", "write 3", "close 3"}},
        {"seek maps other origins to the end", [] {}, [](AHostStream& st) { st.Open(0); st.Seek(-1, 7); }, 0,
         {"openRead 3", "seek -1 2", "close 3"}},
        {"tell", [] {}, [](AHostStream& st) { st.Open(0); st.Tell(nullptr); }, 0,
         {"openRead 3", "seek 0 1", "close 3"}},
        {"seek fails", [&] { hs.failSeek = true; }, [](AHostStream& st) { st.Open(0); st.Seek(0, 0); }, VERR_SEEK,
         {"openRead 3", "seek 0 0", "close 3"}},
        {"close", [] {}, [](AHostStream& st) { st.Open(0); st.Close(); st.Close(); }, 0, {"openRead 3", "close 3"}},
    };
    for (const Case& c : cases) {
        // Each case starts from a host that works, since the settings of the previous one would
        // otherwise carry over. Here -1 turns the short write off, and the handle must be nonzero
        // because 0 means that the open failed.
        hs.calls.clear();
        hs.openHandle = 0x51;
        hs.failRead = hs.failSeek = false;
        hs.overRead = 0;
        hs.shortWrite = -1;
        hs.data = {'h', 'o', 's', 't'};
        // Has to follow the resets, which would undo it.
        c.setup();
        // Outlives the inner block, so the error and the log can be compared once the stream's
        // destructor has run.
        WORD error;
        {
            AHostStream st(s, 3, 0x99);
            EXPECT_EQ(st.GetKind(), VSK_HOSTSTREAM);
            error = failureOf(s, [&] { c.op(st); });
        }
        EXPECT_EQ(error, c.error) << c.what;
        EXPECT_EQ(hs.calls, c.calls) << c.what;
    }
    // A session without a host table: the stream does not open.
    VELKSETSESSIONLONGPROPERTY(s, VSP_HOSTSTREAMS, 0);
    // Last in the test because the session has lost the table that the cases above need. A stream
    // that did not open also refuses to read.
    AHostStream none(s, 1, 0);
    EXPECT_EQ(failureOf(s, [&] { none.Open(0); }), VERR_OPEN);
    EXPECT_EQ(failureOf(s, [&] { none.ReadBuffer(b, 1, &done); }), VERR_READ);
}

// ---- ABentoValueStream ------------------------------------------------------------------------
TEST(BentoValueStream, OperationsOverAContainerValue) {
    SessionHolder h;
    ASession* s = h.s;
    FakeValue v;
    // The fake finds its value through this static pointer, so it must be set before a stream uses
    // the routines.
    FakeValue::current = &v;
    v.bytes.assign(70000, 'v');
    // The constructor itself raises when the value is 0.
    EXPECT_EQ(failureOf(s, [&] { ABentoValueStream st(s, FakeValue::Routines(), 0); }), VERR_READ);
    std::vector<char> b(80000);
    LONG done = 0;
    {
        ABentoValueStream st(s, FakeValue::Routines(), 0x77);
        EXPECT_EQ(st.GetKind(), VSK_CONTAINERVALUE);
        // Whole value in pieces, then a short read ending exactly at the size is no error.
        EXPECT_EQ(failureOf(s, [&] { st.Open(0); st.ReadBuffer(b.data(), 70000, &done); }), VERR_NONE);
        EXPECT_EQ(v.readCounts, (std::vector<LONG>{32768, 32768, 4464}));
        EXPECT_EQ(done, 70000);
        // Starts at 70000 - 10 = 69990 and gets 10 of the 100 bytes asked for. It stops exactly at
        // the end, so this is a normal short read.
        EXPECT_EQ(failureOf(s, [&] { st.Seek(-10, 2); st.ReadBuffer(b.data(), 100, &done); }), VERR_NONE);
        EXPECT_EQ(done, 10);
        EXPECT_EQ(st.Tell(nullptr), 70000);
        // Short before the end: damage.
        v.shortAt = 100;
        // From 50 the fake delivers only up to 100, far from the size of 70000, so the same kind
        // of short read is an error here.
        EXPECT_EQ(failureOf(s, [&] { st.Seek(50, 0); st.ReadBuffer(b.data(), 100, &done); }), VERR_READ);
        // 100 + 5: the position moved by the 50 bytes that did arrive, although the read failed.
        EXPECT_EQ(st.Seek(5, 1), 105);
        // Writes land at the position.
        EXPECT_EQ(failureOf(s, [&] { st.Open(1); st.WriteBuffer("AB", 2); }), VERR_NONE);
        EXPECT_EQ(v.bytes[0], 'A');
        EXPECT_EQ(v.bytes[1], 'B');
        EXPECT_EQ(st.Tell(nullptr), 2);
        // The value is held while the stream exists, even across a second open, and released by
        // the destructor below.
        EXPECT_FALSE(v.released);
    }
    EXPECT_TRUE(v.released);
    // The value is a local, so the static pointer must not keep its address after the test.
    FakeValue::current = nullptr;
}

// ---- Counted strings --------------------------------------------------------------------------
TEST(CountedString, RoundTripGoldenBytesAndACutShortString) {
    SessionHolder h;
    ASession* s = h.s;
    TempDir dir;
    std::string path = dir.File("STRINGS");
    AFileStream f(s, path.c_str());
    // A null text stays null and differs from an empty one in memory. When parts are joined, a
    // null part is skipped.
    AString abc(s, "abc"), empty(s, ""), null(s, nullptr), joined(s, "ab", nullptr, "cd");
    EXPECT_STREQ(joined.Text(), "abcd");
    EXPECT_EQ(null.Text(), nullptr);
    AString copy(abc);
    EXPECT_STREQ(copy.Text(), "abc");
    // A copy has its own buffer, so neither string depends on the lifetime of the other.
    EXPECT_NE(copy.Text(), abc.Text());
    EXPECT_EQ(failureOf(s, [&] {
                  f.Open(VSM_CREATE);
                  abc.WriteCounted(&f);
                  empty.WriteCounted(&f);
                  null.WriteCounted(&f);
                  f.Close();
              }),
              VERR_NONE);
    // A two-byte count, low byte first, then the text without a terminator: 2 + 3, 2 and 2 bytes
    // make 9. The literal is split because a hex escape would take the "abc" as further digits,
    // and the length is given because the data contains zeros.
    EXPECT_EQ(ReadFile(path), std::string("\x03\x00" "abc" "\x00\x00" "\x00\x00", 9));
    // `b` starts with a text to show that reading a count of 0 replaces it. The null string was
    // written like the empty one, so `c` reads back as "" and not as null.
    AString a(s), b(s, "old"), c(s);
    EXPECT_EQ(failureOf(s, [&] {
                  f.Open(VSM_READ);
                  a.ReadCounted(&f);
                  b.ReadCounted(&f);
                  c.ReadCounted(&f);
              }),
              VERR_NONE);
    EXPECT_STREQ(a.Text(), "abc");
    EXPECT_STREQ(b.Text(), "");
    EXPECT_STREQ(c.Text(), "");
    // The first input promises 5 characters and has 2; the second ends in the middle of the count.
    // In both cases the old text must survive, so the string may change only after the whole read
    // has worked.
    for (std::string cut : {std::string("\x05\x00" "ab", 4), std::string("\x05", 1)}) {
        WriteFile(path, cut);
        AString d(s, "kept");
        EXPECT_EQ(failureOf(s, [&] { f.Open(VSM_READ); d.ReadCounted(&f); }), VERR_READ);
        EXPECT_STREQ(d.Text(), "kept");
    }
}

// ---- CopyStream -------------------------------------------------------------------------------
TEST(CopyStream, SizesAroundTheBufferAndLargeSources) {
    SessionHolder h;
    ASession* s = h.s;
    TempDir dir;
    // The copy buffer holds 30000 bytes, so 29999, 30000 and 30001 fall just below, at and above
    // one full buffer, and 60000 fills it exactly twice. Size 0 must still produce an empty
    // target.
    for (size_t n : {size_t{0}, size_t{1}, size_t{29999}, size_t{30000}, size_t{30001}, size_t{60000},
                     size_t{3 << 20}}) {
        std::string bytes = randomBytes(n, static_cast<unsigned>(n));
        WriteFile(dir.File("SRC"), bytes);
        // Longer than the two smallest sources, so a copy that did not cut the old file would
        // leave some of this behind.
        WriteFile(dir.File("DST"), "old contents");
        AFileStream src(s, dir.File("SRC").c_str()), dst(s, dir.File("DST").c_str());
        // Both streams are passed in closed; CopyStream opens them itself.
        EXPECT_EQ(failureOf(s, [&] { CopyStream(&src, &dst); }), VERR_NONE) << n;
        EXPECT_EQ(ReadFile(dir.File("DST")), bytes) << n;
        // Both are closed again.
        EXPECT_EQ(failureOf(s, [&] { src.Tell(nullptr); }), VERR_SEEK);
        EXPECT_EQ(failureOf(s, [&] { dst.Tell(nullptr); }), VERR_SEEK);
    }
}

TEST(CopyStream, ThroughHostStreamsTheBufferAndItsFallbacks) {
    SessionHolder h;
    ASession* s = h.s;
    HostStreams hs(s);
    TempDir dir;
    std::string bytes = randomBytes(45000, 3);
    WriteFile(dir.File("SRC"), bytes);
    // The buffer sizes tried are 30000, 20000 and 10000, one step down for each failed allocation.
    // For 45000 bytes that gives 30000 + 15000, then 2 x 20000 + 5000, then 4 x 10000 + 5000. The
    // third failure leaves no size to try.
    struct Case {
        int failCount;  // buffer allocations that fail
        std::vector<std::string> calls;
        WORD error;
    } cases[] = {
        {0, {"openWrite 2", "write 30000", "write 15000", "close 2"}, VERR_NONE},
        {1, {"openWrite 2", "write 20000", "write 20000", "write 5000", "close 2"}, VERR_NONE},
        {2, {"openWrite 2", "write 10000", "write 10000", "write 10000", "write 10000", "write 5000", "close 2"},
         VERR_NONE},
        {3, {"openWrite 2"}, VERR_NOMEMORY},  // nothing to copy with: the streams stay open
    };
    for (const Case& c : cases) {
        hs.calls.clear();
        // Both streams are made before the failure is armed, so it falls on what CopyStream
        // allocates.
        AFileStream src(s, dir.File("SRC").c_str());
        AHostStream dst(s, 2, 0);
        // Makes the next `failCount` allocations fail, starting with the first; a first argument
        // of 0 arms nothing.
        SetHeapFailure(c.failCount ? 1 : 0, c.failCount);
        EXPECT_EQ(failureOf(s, [&] { CopyStream(&src, &dst); }), c.error);
        SetHeapFailure(0);
        // Compared while `dst` still exists, so a close made by its destructor cannot hide that
        // the last case left it open.
        EXPECT_EQ(hs.calls, c.calls) << c.failCount;
        if (c.error == VERR_NONE) {
            EXPECT_EQ(std::string(hs.data.begin(), hs.data.end()), bytes);
        }
    }
}

TEST(CopyStream, AFailingWriteClosesBothAndKeepsItsCode) {
    SessionHolder h;
    ASession* s = h.s;
    HostStreams hs(s);
    TempDir dir;
    // More than one buffer, so a copy that went on after the failure would log a second write of
    // 10000.
    WriteFile(dir.File("SRC"), randomBytes(40000, 9));
    AFileStream src(s, dir.File("SRC").c_str());
    AHostStream out(s, 2, 0);
    // The host accepts 7 of the 30000 bytes in the first write, which the stream turns into
    // VERR_WRITE.
    hs.shortWrite = 7;
    EXPECT_EQ(failureOf(s, [&] { CopyStream(&src, &out); }), VERR_WRITE);
    EXPECT_EQ(hs.calls, (std::vector<std::string>{"openWrite 2", "write 30000", "close 2"}));
    // Closing the two streams on the way out must not replace the code of the write.
    EXPECT_EQ(PendingCode(s), VERR_WRITE);
    EXPECT_EQ(failureOf(s, [&] { src.Tell(nullptr); }), VERR_SEEK);  // the source is closed too
}

}  // namespace
