// Renumbering of local users: the Part's examples, with every record and file that holds a
// user number following the exchange.
#include "builder.h"
#include "fixture.h"
#include "harness.h"
#include "layout.h"
#include "run_checked.h"

#include "podb/dirfmt.h"
#include "podb/index.h"
#include "podb/pagefile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

namespace {

using namespace podb;
using namespace porepack::detail;
using passtest::Options;

// Each test writes a small post office, runs the renumbering over it and then looks at the result
// from several sides: who holds a number, which user files exist, and whether a snapshot from
// before the run still matches. Local users are expected to end up on the lowest numbers, by
// moving to free ones or by changing places with remote users. The fixture supplies the
// environment, the run and the lookups, and the tests supply the data. The snapshot must be taken
// after the write and before the run. One test also records the system calls, to check their order
// around the journal.
const std::string PO = "C:\\PO\\";

build::Entry user(const char* last, LONG n, char kind = 'L') {
    build::Entry e;
    e.last = last;
    e.number = n;
    e.kind = kind;
    // A remote entry gets an address such as HQ:Remote1 and file version 0, so no user file
    // belongs to it. The tests therefore expect USR files for local users only.
    if (kind != 'L') {
        e.file_version = 0;
        e.address = std::string("HQ:") + last;
    }
    return e;
}

class Renumber : public ::testing::Test {
protected:
    std::string renumber() {
        Options o;
        o.renumber = true;
        return passtest::run_checked(env, o, PO);
    }
    // Opens the database anew on each call, so it reads what the run left behind. It finds the
    // entry through the number index and then compares the number stored in the entry itself. If
    // the index leads from 1 to Aaron but his entry still says 3, the added text makes the
    // comparison with the plain name fail. An unused number gives "-".
    std::string name_of(LONG n) {
        DbContext d;
        db_context_init(d);
        db_context_set(d, (PO + "ZUNTDATA").c_str(), 0);
        EXPECT_TRUE(db_open(d, DB_OPEN_ONLY));
        DWORD e = dir_entry_by_number(d, n);
        std::string s = e ? dir_name_natural(d, e) + (dir_entry_number(d, e) == n ? "" : " (number field differs)") : "-";
        db_close(d, true);
        return s;
    }
    std::vector<std::string> problems() { return passtest::check(PO); }
    // A new fixture object is made for each test, so no files or printed text carry over from one
    // test to the next.
    test::Env env;
};

TEST_F(Renumber, LocalUsersThreeAndSevenMoveToOneAndTwo) {
    build::PostOffice po;
    po.entries = {user("Aaron", 3), user("Zoe", 7)};
    po.lists.clear();
    po.boards.clear();
    ASSERT_TRUE(build::write(PO, po));
    // With false the snapshot has to come out equal although 3 becomes 1 and 7 becomes 2, so it
    // shows that contents stayed with their users, not which numbers they have. The name_of checks
    // cover the numbers.
    const std::string before = passtest::snapshot(PO, false);
    std::string out = renumber();
    EXPECT_NE(out.find("Counting all aliases.\n"), std::string::npos);
    EXPECT_NE(out.find("\nRenumbering of 2 local users in progress.\n"), std::string::npos) << out;
    EXPECT_NE(out.find("     2 local users processed.\n"), std::string::npos) << out;
    EXPECT_EQ(name_of(1), "Aaron");
    EXPECT_EQ(name_of(2), "Zoe");
    EXPECT_EQ(name_of(3), "-");
    EXPECT_EQ(name_of(7), "-");
    EXPECT_TRUE(env.dos.exists(PO + "USR00001"));
    EXPECT_TRUE(env.dos.exists(PO + "USR00002"));
    EXPECT_FALSE(env.dos.exists(PO + "USR00003"));
    EXPECT_FALSE(env.dos.exists(PO + "USR00007"));
    EXPECT_EQ(passtest::snapshot(PO, false), before);
    auto p = problems();
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(p.empty()) << p.front();
}

TEST_F(Renumber, LocalUserSwapsWithTheLowestRemoteUser) {
    build::PostOffice po;
    po.entries = {user("Remote1", 1, 'R'), user("Remote2", 2, 'R'), user("Local", 3)};
    po.lists = {{.name = "Team", .members = {3, 1}}};
    // After the swap, 3 belongs to Remote1. A board or call record still holding 3 would name
    // Remote1 instead of Local, and the snapshots would differ.
    po.boards = {{.name = "News", .members = {3}, .messages = {1}}};
    po.calls = {{.key = 1, .key2 = 0, .number = 3, .cls = 0}};
    ASSERT_TRUE(build::write(PO, po));
    const std::string before = passtest::snapshot(PO, false);
    std::string out = renumber();
    // Numbers 1 and 2 are both taken, so there is no free number below 3 to move to, and the run
    // has to report a swap.
    EXPECT_NE(out.find("\nSwapping of 1 local users in progress.\n"), std::string::npos) << out;
    EXPECT_EQ(name_of(1), "Local");
    EXPECT_EQ(name_of(3), "Remote1");
    EXPECT_EQ(name_of(2), "Remote2");
    EXPECT_TRUE(env.dos.exists(PO + "USR00001"));
    EXPECT_FALSE(env.dos.exists(PO + "USR00003"));
    // Lists, boards and the call list follow their users by name.
    EXPECT_EQ(passtest::snapshot(PO, false), before);
    auto p = problems();
    EXPECT_TRUE(p.empty()) << p.front();
}

TEST_F(Renumber, AnExchangeWithoutUserFilesStillUpdatesEveryRecord) {
    build::PostOffice po;
    build::Entry a = user("Filebare", 5);
    a.file_version = 0;  // no user file
    po.entries = {user("Admin", 1), a};
    po.lists = {{.name = "Team", .members = {5}}};
    ASSERT_TRUE(build::write(PO, po));
    const std::string before = passtest::snapshot(PO, false);
    renumber();
    // Admin is local and already holds 1, so the lowest number left for Filebare is 2. The list
    // member 5 has to become 2 as well, though there is no file to rename.
    EXPECT_EQ(name_of(2), "Filebare");
    EXPECT_FALSE(env.dos.exists(PO + "USR00002"));
    EXPECT_FALSE(env.dos.exists(PO + "USR00005"));
    EXPECT_EQ(passtest::snapshot(PO, false), before);
}

TEST_F(Renumber, SampleRunTwiceIsStable) {
    ASSERT_TRUE(build::write(PO, build::sample()));
    const std::string before = passtest::snapshot(PO, false);
    renumber();
    auto p = problems();
    EXPECT_TRUE(p.empty()) << p.front();
    // The second run is compared using true, because the false form also matches when numbers have
    // changed and could not show that users moved again.
    const std::string after = passtest::snapshot(PO, true);
    EXPECT_EQ(passtest::snapshot(PO, false), before);
    renumber();
    EXPECT_EQ(passtest::snapshot(PO, true), after);
}

}  // namespace

TEST_F(Renumber, TheJournalOutlastsEveryChangeItDescribesOnTheDisk) {
    // Local users above free numbers and above a remote user: exchanges in both phases, with
    // user files renamed and rewritten.
    build::PostOffice po;
    po.entries = {user("Rem", 1, 'R'), user("Aaron", 4), user("Zoe", 7)};
    po.lists = {{.name = "Both", .members = {4, 7}}};
    ASSERT_TRUE(build::write(PO, po));
    passtest::CallLog log(sys_backend());
    sys_set_backend(&log);
    renumber();
    // The log is a local object, so the backend must be switched back before it goes out of scope.
    // Doing it here also keeps the calls made by problems() out of the log.
    sys_set_backend(&env.faults);
    EXPECT_TRUE(problems().empty());

    // Between the journal's arrival and its removal: every file written is committed after its
    // last write and before the removal, and nothing is renamed or written before the journal
    // is in place.
    int exchanges = 0;
    bool journal = false;
    std::map<std::string, bool> dirty;  // file -> written since its last commit
    for (const passtest::CallLog::Call& c : log.calls) {
        const bool is_journal = passtest::ends_with(c.path, "RENUMBER.JNL");
        if (c.what == 'r' && is_journal) {
            journal = true;
            // Entries left from the former exchange are dropped, since a file already reported as
            // not committed would otherwise be reported again at the next removal.
            dirty.clear();
        } else if (c.what == 'd' && is_journal) {
            ++exchanges;
            for (const auto& [file, unsaved] : dirty) EXPECT_FALSE(unsaved) << file << " not committed";
            journal = false;
        } else if (c.what == 'w' && journal) {
            // A later write marks the file again, so write, commit, write leaves it true and fails
            // at the journal's removal, while write, write, commit passes.
            dirty[c.path] = true;
        } else if (c.what == 'c') {
            dirty[c.path] = false;
        } else if (c.what == 'r' && !passtest::ends_with(c.path, "USRTEMP") && c.path.find("USR") != std::string::npos) {
            EXPECT_TRUE(journal) << "user file " << c.path << " renamed without a journal";
        }
    }
    EXPECT_GE(exchanges, 2);
}

namespace {

// A user bitmap whose bits for taken numbers were cleared: the renumbering finds the numbers
// the entries hold for itself, so no number ends up twice and every record follows its user.
TEST_F(Renumber, ADamagedUserBitmapIsNotTrusted) {
    struct Case {
        const char* name;
        bool directory;
    };
    for (const Case c : {Case{"RENUMBER", false}, Case{"RENUMBER DIRECTORY", true}}) {
        SCOPED_TRACE(c.name);
        // Each case gets its own environment and newly written files, so the second does not start
        // from data the first has already renumbered.
        test::Env fresh;
        build::PostOffice po;
        po.entries = {user("Rem", 1, 'R'), user("Rem2", 2, 'R'), user("Aaron", 4), user("Zoe", 7), user("Mia", 9)};
        po.lists = {{.name = "All", .members = {4, 7, 9, 1}}};
        po.messages = {{1, 100}, {2, 700}};
        // The index is the position in entries, not the user number: entries[2] is Aaron with
        // number 4, entries[3] is Zoe with number 7.
        po.entries[2].inbox = {1};
        po.entries[3].inbox = {2};
        ASSERT_TRUE(build::write(PO, po));
        const std::string before = passtest::snapshot(PO, false);
        passtest::edit(PO, [](DbContext& d) {
            // Only user 9's bit is left: numbers 1, 2, 4 and 7 look free.
            db_put_dword(d, db_index_lookup(d, hdr::USER_BITMAP, 4, 1), 1u << 8);
        });
        Options o;
        o.renumber = true;
        o.directory = c.directory;
        fresh.printed.clear();
        passtest::run_checked(fresh, o, PO);
        auto p = passtest::check(PO);
        EXPECT_TRUE(p.empty()) << p.front();
        EXPECT_EQ(passtest::snapshot(PO, false), before);
        // Three local users must fill 1 to 3, which pushes both remote users out of that range.
        // Which local user gets which number is left open here.
        for (const char* f : {"USR00001", "USR00002", "USR00003"}) EXPECT_TRUE(fresh.dos.exists(PO + f)) << f;
    }
}

}  // namespace
