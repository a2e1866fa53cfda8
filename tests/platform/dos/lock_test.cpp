// Sharing between processes: the presence-lock protocol of deny-none, deny-all and
// compatibility opens, and region locks against reads, writes and other locks. A peer
// process, forked before anything is opened, runs the calls it is sent through a pipe.
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "dos_support.h"

namespace dostest {
namespace {

using namespace dos;

// Runs DOS calls in two processes in strict turns, so that sharing conflicts arise in a fixed
// order without sleeps. A test calls a Peer method, which sends a Command down one pipe and blocks
// until the child has made the call and sent a Reply up the other. Both structs cross as raw
// bytes, so they must stay plain data, with the path held inside rather than pointed to. A test
// creates its Peer before its first open, because a forked child would inherit the open
// descriptors.
struct Command {
    char op;  // o open, C create, c close, l lock, u unlock, r read, w write, d delete, x exit
    BYTE mode;
    WORD handle;
    DWORD offset, length;
    char path[96];
};
// value is AX: a handle after an open, a byte count after a read or write, and the error code
// again after a failure. A close leaves it 0.
struct Reply {
    WORD error, value;
};

class Peer {
public:
    Peer() {
        int down[2], up[2];
        if (pipe(down) != 0 || pipe(up) != 0) std::abort();
        // The child takes its copy of the environment here, including the DOSDRIVE_M set by SetUp;
        // a later setenv in the test would not reach it.
        pid_ = fork();
        if (pid_ == 0) {
            ::close(down[1]);
            ::close(up[0]);
            serve(down[0], up[1]);
            // _exit skips the exit handlers and static destructors copied from the test process,
            // and keeps the child from returning into the test body.
            _exit(0);
        }
        ::close(down[0]);
        ::close(up[1]);
        to_ = down[1];
        from_ = up[0];
    }
    ~Peer() {
        Command c{};
        // The child leaves its loop on 'x' and exits, which closes whatever it still had open.
        // Waiting for it here means it is gone before TearDown removes the directory.
        c.op = 'x';
        send(c);
        waitpid(pid_, nullptr, 0);
        ::close(to_);
        ::close(from_);
    }

    Reply open(const std::string& path, BYTE mode) { return run('o', path, mode); }
    Reply create(const std::string& path) { return run('C', path); }
    WORD close(WORD h) { return run('c', "", 0, h).error; }
    WORD lock(WORD h, DWORD off, DWORD len, bool on = true) { return run(on ? 'l' : 'u', "", 0, h, off, len).error; }
    Reply read(WORD h, DWORD off, DWORD len) { return run('r', "", 0, h, off, len); }
    Reply write(WORD h, DWORD off, DWORD len) { return run('w', "", 0, h, off, len); }
    WORD remove(const std::string& path) { return run('d', path).error; }

private:
    Reply run(char op, const std::string& path, BYTE mode = 0, WORD h = 0, DWORD off = 0, DWORD len = 0) {
        Command c{};
        c.op = op;
        c.mode = mode;
        c.handle = h;
        c.offset = off;
        c.length = len;
        // c was zeroed, so copying at most 95 characters keeps the terminator; a longer path would
        // arrive cut.
        std::strncpy(c.path, path.c_str(), sizeof c.path - 1);
        send(c);
        Reply r{};
        // A short read means the child has ended. FFFFh then stands in for a DOS error, so a test
        // that expects success or a given code fails instead of hanging.
        if (::read(from_, &r, sizeof r) != sizeof r) r.error = 0xFFFF;
        return r;
    }
    void send(const Command& c) {
        if (::write(to_, &c, sizeof c) != sizeof c) std::abort();
    }

    static void serve(int in, int out) {
        Command c;
        // The loop also ends when the test process dies: the child closed its own copy of the
        // write end, so the read then returns 0.
        while (::read(in, &c, sizeof c) == sizeof c && c.op != 'x') {
            Reply r{};
            Call call;
            char buf[512] = {};
            switch (c.op) {
                case 'o': call = dostest::open(c.path, c.mode); break;
                case 'C': call = dostest::create(c.path); break;
                case 'c': r.error = dostest::close(c.handle); break;
                case 'l':
                case 'u': call = dostest::lock(c.handle, c.offset, c.length, c.op == 'l'); break;
                case 'r':
                case 'w':
                    // DOS reads and writes at the handle's position, so the offset has to be set
                    // first. length must not exceed the 512 bytes of buf, and a 'w' of length 0
                    // would cut the file at offset.
                    seek(c.handle, 0, static_cast<int32_t>(c.offset));
                    call = c.op == 'r' ? dostest::read(c.handle, buf, static_cast<WORD>(c.length))
                                       : dostest::write(c.handle, buf, static_cast<WORD>(c.length));
                    break;
                case 'd': {
                    Regs rg;
                    rg.dsdx = c.path;
                    call = int21(0x4100, rg);
                    break;
                }
            }
            // A close has already put its result in r.error. call is untouched in that case, and
            // its error of 0 would hide a failed close.
            if (c.op != 'c') {
                r.error = call.error();
                r.value = call.out.ax;
            }
            if (::write(out, &r, sizeof r) != sizeof r) _exit(1);
        }
    }

    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
};

class Sharing : public DriveTest {
protected:
    void SetUp() override {
        DriveTest::SetUp();
        // The file reaches well past the ranges the tests lock, so a read beside a lock can return
        // its full count.
        write_file("ZUNTDATA", std::string(4096, 'z'));
    }
    const std::string db = "M:\\ZUNTDATA";
    const BYTE kDenyNone = OPEN_READWRITE | SHARE_DENY_NONE;  // 0x42, how databases open
    const BYTE kDenyAll = OPEN_READWRITE | SHARE_DENY_ALL;    // 0x12, the claim on a post office
    const BYTE kCompat = OPEN_READWRITE;                      // 0x02, exclusive-open switch on
};

TEST_F(Sharing, DenyNoneOpenersCoexistAndKeepExclusiveOpensOut) {
    Peer peer;
    Call mine = open(db.c_str(), kDenyNone);
    ASSERT_TRUE(mine.ok());
    Reply other = peer.open(db, kDenyNone);
    EXPECT_EQ(0, other.error);
    EXPECT_EQ(ERROR_SHARING_VIOLATION, peer.open(db, kDenyAll).error);
    EXPECT_EQ(ERROR_SHARING_VIOLATION, peer.open(db, kCompat).error);
    EXPECT_EQ(ERROR_SHARING_VIOLATION, peer.open(db, OPEN_READ | SHARE_DENY_WRITE).error);
    // A create counts as an exclusive open. The conflict has to be found before the file is
    // truncated, which the size check below confirms.
    EXPECT_EQ(ERROR_SHARING_VIOLATION, peer.create(db).error);
    EXPECT_EQ(4096u, read_file("ZUNTDATA").size()) << "a refused create must not truncate";
    EXPECT_EQ(ERROR_ACCESS_DENIED, peer.remove(db));
    EXPECT_EQ(ERROR_ACCESS_DENIED, rename(db.c_str(), "M:\\ZUNTORIG").error()) << "open elsewhere";

    // With this handle closed, only the peer's deny-none handle is left, and it still refuses the
    // peer's own deny-all open: the conflict is between handles, not just between processes.
    EXPECT_EQ(0, close(mine.out.ax));
    EXPECT_EQ(ERROR_SHARING_VIOLATION, peer.open(db, kDenyAll).error) << "the peer's own handle is open";
    EXPECT_EQ(0, peer.close(other.value));
    Reply claim = peer.open(db, kDenyAll);
    ASSERT_EQ(0, claim.error);
    EXPECT_EQ(0, peer.close(claim.value));
    EXPECT_TRUE(rename(db.c_str(), "M:\\ZUNTORIG").ok());
}

TEST_F(Sharing, ExclusiveOpenBlocksEveryOtherOpenWhileHeld) {
    Peer peer;
    // Compatibility mode must shut others out just as deny-all does. The inner loop includes a
    // read-only deny-none open, the mildest request, and the open after the peer's close shows
    // that the claim ends with its handle.
    for (BYTE exclusive : {kDenyAll, kCompat}) {
        Reply claim = peer.open(db, exclusive);
        ASSERT_EQ(0, claim.error) << int(exclusive);
        for (BYTE mode : {kDenyNone, BYTE(OPEN_READ | SHARE_DENY_NONE), kDenyAll, kCompat}) {
            EXPECT_EQ(ERROR_SHARING_VIOLATION, open(db.c_str(), mode).error()) << int(exclusive) << " " << int(mode);
        }
        EXPECT_EQ(ERROR_SHARING_VIOLATION, create(db.c_str()).error());
        EXPECT_EQ(0, peer.close(claim.value));
        Call now = open(db.c_str(), kDenyNone);
        EXPECT_TRUE(now.ok());
        close(now.out.ax);
    }
}

TEST_F(Sharing, CompatibilityHandlesOfOneProcessShareTheirClaim) {
    Peer peer;
    Call a = open(db.c_str(), kCompat);
    ASSERT_TRUE(a.ok());
    Call b = open(db.c_str(), kCompat);
    ASSERT_TRUE(b.ok()) << "one program may open a file twice in compatibility mode";
    EXPECT_EQ(ERROR_SHARING_VIOLATION, open(db.c_str(), kDenyNone).error());
    EXPECT_EQ(ERROR_SHARING_VIOLATION, peer.open(db, kCompat).error);
    close(a.out.ax);
    // Fails if closing a drops the claim for the whole process, as POSIX record locks do when any
    // descriptor of the file is closed.
    EXPECT_EQ(ERROR_SHARING_VIOLATION, peer.open(db, kDenyNone).error) << "b still holds the claim";
    close(b.out.ax);
    Reply r = peer.open(db, kDenyNone);
    EXPECT_EQ(0, r.error);
    peer.close(r.value);

    Call d = open(db.c_str(), kDenyAll);
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(ERROR_SHARING_VIOLATION, open(db.c_str(), kDenyAll).error()) << "deny-all is per handle";
    close(d.out.ax);
}

TEST_F(Sharing, RegionLocksExcludeOtherHandles) {
    Peer peer;
    Call mine = open(db.c_str(), kDenyNone);
    ASSERT_TRUE(mine.ok());
    WORD h = mine.out.ax;
    Reply other = peer.open(db, kDenyNone);
    ASSERT_EQ(0, other.error);
    WORD p = other.value;

    ASSERT_TRUE(lock(h, 0, 512).ok());
    EXPECT_EQ(ERROR_LOCK_VIOLATION, peer.lock(p, 0, 512));
    // Bytes 0 to 511 are locked, and this asks for 511 to 520, so a single shared byte is enough
    // to refuse it.
    EXPECT_EQ(ERROR_LOCK_VIOLATION, peer.lock(p, 511, 10)) << "overlap";
    EXPECT_EQ(ERROR_ACCESS_DENIED, peer.read(p, 0, 16).error);
    // Bytes 500 to 515 cross the end of the lock. The whole read is refused rather than shortened
    // or started late.
    EXPECT_EQ(ERROR_ACCESS_DENIED, peer.read(p, 500, 16).error);
    EXPECT_EQ(ERROR_ACCESS_DENIED, peer.write(p, 100, 1).error);
    EXPECT_EQ(16, peer.read(p, 512, 16).value) << "outside the locked range";
    EXPECT_EQ(0, peer.lock(p, 512, 512));
    EXPECT_EQ(0, peer.lock(p, 512, 512, false));

    // The owner reads and writes its own range; it may not lock it twice.
    seek(h, 0, 0);
    char buf[16];
    EXPECT_EQ(16, read(h, buf, 16).out.ax);
    EXPECT_EQ(ERROR_LOCK_VIOLATION, lock(h, 100, 10).error());
    EXPECT_EQ(ERROR_LOCK_VIOLATION, lock(h, 0, 256, false).error()) << "unlock must match a locked range";
    EXPECT_EQ(ERROR_LOCK_VIOLATION, peer.lock(p, 0, 512, false)) << "not the peer's lock";

    ASSERT_TRUE(lock(h, 0, 512, false).ok());
    // The roles are now swapped. The peer closes its handle without unlocking, so the last lock
    // here succeeds only if the close released the range.
    EXPECT_EQ(0, peer.lock(p, 0, 512));
    EXPECT_EQ(ERROR_LOCK_VIOLATION, lock(h, 0, 512).error());
    // Closing a handle releases its locks.
    EXPECT_EQ(0, peer.close(p));
    EXPECT_TRUE(lock(h, 0, 512).ok());
    close(h);
}

// A handle whose file no other program has open (held by its claim, or said to be held
// with hold_alone) asks no system lock table, but its own program's other handles still
// keep it out of the ranges they lock.
TEST_F(Sharing, HeldHandlesStillMeetTheirSiblingsLocks) {
    // The two modes reach the held state differently: a compatibility open through its own claim,
    // a deny-none open only once hold_alone is called for b.
    for (BYTE mode : {kCompat, kDenyNone}) {
        Call a = open(db.c_str(), mode);
        Call b = open(db.c_str(), mode);
        ASSERT_TRUE(a.ok() && b.ok()) << int(mode);
        if (mode == kDenyNone) {
            EXPECT_TRUE(hold_alone(b.out.ax));
        }
        ASSERT_TRUE(lock(a.out.ax, 0, 512).ok());
        char buf[16];
        seek(b.out.ax, 0, 0);
        EXPECT_EQ(ERROR_ACCESS_DENIED, read(b.out.ax, buf, 16).error()) << int(mode);
        // Bytes 500 to 515 overlap the lock by 12 bytes, so the write is refused; from 512 on, b
        // is free.
        seek(b.out.ax, 0, 500);
        EXPECT_EQ(ERROR_ACCESS_DENIED, write(b.out.ax, buf, 16).error()) << int(mode);
        seek(b.out.ax, 0, 512);
        EXPECT_EQ(16, read(b.out.ax, buf, 16).out.ax) << "outside the locked range";
        seek(a.out.ax, 0, 0);
        EXPECT_EQ(16, read(a.out.ax, buf, 16).out.ax) << "inside its own lock";
        ASSERT_TRUE(lock(a.out.ax, 0, 512, false).ok());
        seek(b.out.ax, 0, 0);
        EXPECT_EQ(16, read(b.out.ax, buf, 16).out.ax) << "the lock is gone";
        close(a.out.ax);
        close(b.out.ax);
    }
    EXPECT_FALSE(hold_alone(0x7777));
}

// A held handle's region locks stay in its program: the program's other handles meet them
// on reads, writes and locks, and it meets theirs, but the system's lock table never holds
// them (no other program opens a held file).
TEST_F(Sharing, HeldHandlesLocksStayInTheProgram) {
    Peer peer;
    Call a = open(db.c_str(), kDenyNone);
    Call b = open(db.c_str(), kDenyNone);
    ASSERT_TRUE(a.ok() && b.ok());
    // Only b is held. a stays an ordinary handle, so the two kinds of lock can be compared on one
    // file.
    ASSERT_TRUE(hold_alone(b.out.ax));
    ASSERT_TRUE(lock(b.out.ax, 0, 512).ok());
    char buf[16] = {};
    seek(a.out.ax, 0, 100);
    EXPECT_EQ(ERROR_ACCESS_DENIED, read(a.out.ax, buf, 16).error());
    EXPECT_EQ(ERROR_ACCESS_DENIED, write(a.out.ax, buf, 16).error());
    // Bytes 256 to 767 overlap b's range of 0 to 511. The next lock starts at 512, where b's ends,
    // and touching ranges do not conflict.
    EXPECT_EQ(ERROR_LOCK_VIOLATION, lock(a.out.ax, 256, 512).error());
    ASSERT_TRUE(lock(a.out.ax, 512, 16).ok()) << "beside the held lock";
    seek(b.out.ax, 0, 512);
    EXPECT_EQ(ERROR_ACCESS_DENIED, write(b.out.ax, buf, 16).error()) << "the sibling's lock";
    // Bytes 500 to 515 run into b's own lock and into a's at 512 to 527.
    EXPECT_EQ(ERROR_LOCK_VIOLATION, lock(b.out.ax, 500, 16).error());

    Reply p = peer.open(db, kDenyNone);
    ASSERT_EQ(0, p.error);
    // The peer can learn of a lock only through the system. It gets 0 to 511 although b has locked
    // them, and is refused 512 to 527, which a locked as an ordinary handle.
    EXPECT_EQ(0, peer.lock(p.value, 0, 512)) << "the held lock is not in the system's table";
    EXPECT_EQ(ERROR_LOCK_VIOLATION, peer.lock(p.value, 512, 16)) << "the unheld one is";
    EXPECT_EQ(0, peer.lock(p.value, 0, 512, false));
    EXPECT_EQ(0, peer.close(p.value));

    ASSERT_TRUE(lock(b.out.ax, 0, 512, false).ok());
    seek(a.out.ax, 0, 100);
    EXPECT_EQ(16, read(a.out.ax, buf, 16).out.ax) << "the held lock is gone";
    ASSERT_TRUE(lock(a.out.ax, 512, 16, false).ok());
    seek(b.out.ax, 0, 512);
    EXPECT_EQ(16, write(b.out.ax, buf, 16).out.ax);
    close(a.out.ax);
    close(b.out.ax);
}

TEST_F(Sharing, SharingRetryWaitsOutAShortConflict) {
    Peer peer;
    Reply other = peer.open(db, kDenyNone);
    ASSERT_EQ(0, other.error);
    ASSERT_EQ(0, peer.lock(other.value, 0, 512));
    Call mine = open(db.c_str(), kDenyNone);
    ASSERT_TRUE(mine.ok());
    // Set only now, so the opens above still fail at once on a conflict. The peer unlocks only
    // when told to, so the conflict outlasts all 5 retries and the error must still be the lock
    // violation. The next SetUp puts the count back to 0.
    share_retry(5);
    EXPECT_EQ(ERROR_LOCK_VIOLATION, lock(mine.out.ax, 0, 512).error()) << "still held after the retries";
    close(mine.out.ax);
    peer.close(other.value);
}

}  // namespace
}  // namespace dostest
