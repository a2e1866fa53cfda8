// End-to-end runs of the passes on post offices written by the builder, in the in-memory DOS:
// each run is followed by the checker and by a comparison of the logical content.
#include "builder.h"
#include "fixture.h"
#include "harness.h"
#include "layout.h"
#include "run_checked.h"

#include "podb/cache.h"
#include "podb/dirfmt.h"
#include "podb/index.h"
#include "podb/pagefile.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace podb;
using namespace porepack::detail;
using passtest::Options;

const std::string PO = "C:\\PO\\";
const std::string NEW = "C:\\NEW\\";

// Each entry ends with a newline and an empty list gives an empty string, so comparing with ""
// both tests for no findings and prints the findings when there are some.
std::string lines(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& l : v) s += l + "\n";
    return s;
}

// A macro rather than a function, so that a failure is reported at the line of the test that used
// it.
#define EXPECT_CLEAN(dir) EXPECT_EQ(lines(passtest::check(dir)), "") << "checker on " << (dir)

class Passes : public ::testing::Test {
protected:
    void SetUp() override {
        // The old environment is destroyed before the next one is built. Assignment alone would
        // construct the new one while the old is still alive and run the old destructor last.
        env_.reset();
        env_ = std::make_unique<test::Env>();
    }
    // The ASSERT macros return from this helper only, not from the calling test: after a failed
    // write the failure is recorded but the test body goes on.
    void write(const build::PostOffice& po, const std::string& dir = PO) {
        ASSERT_TRUE(build::write(dir, po));
        ASSERT_EQ(lines(passtest::check(dir)), "") << "the builder's post office";
    }
    // Runs, checks clean, and returns the printed text.
    std::string pass(const Options& o) { return passtest::run_checked(*env_, o, PO); }
    std::unique_ptr<test::Env> env_;
};

// Each set of options runs twice on a fresh sample. The first run must keep the logical content
// and the second must change nothing more.
TEST_F(Passes, EveryPassKeepsTheContentAndASecondRunGivesTheSame) {
    struct Case {
        const char* name;
        Options o;
    };
    Options dir;
    dir.directory = true;
    Options msg;
    msg.messages = true;
    Options all;
    all.all_users = true;
    Options one;
    one.user = 2;
    Options first;
    first.directory = first.messages = first.rename_first = true;
    Options everything;
    everything.directory = everything.messages = everything.all_users = true;
    const Case cases[] = {{"DIRECTORY", dir},     {"MESSAGES", msg},        {"ALLUSERS", all},
                          {"USR", one},           {"RENAMEFIRST", first},   {"all three", everything}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Called by hand because the framework calls it once per test, not per case; without it a
        // case would start from the files the previous one rebuilt.
        SetUp();
        write(build::sample());
        const std::string before = passtest::snapshot(PO);
        pass(c.o);
        EXPECT_CLEAN(PO);
        const std::string after = passtest::snapshot(PO);
        EXPECT_EQ(after, before);
        pass(c.o);
        EXPECT_CLEAN(PO);
        // Compared with the first run's result, not with the original, so a first run that loses
        // content does not hide whether the second is stable.
        EXPECT_EQ(passtest::snapshot(PO), after);
        EXPECT_FALSE(env_->dos.exists(PO + "ZUNTTEMP"));
        EXPECT_FALSE(env_->dos.exists(PO + "MLANTEMP"));
        EXPECT_FALSE(env_->dos.exists(PO + "USRTEMP"));
        EXPECT_FALSE(env_->dos.exists(PO + "ZUNTORIG"));
    }
}

TEST_F(Passes, NewTargetAndNewKeyLeaveTheSourceAsItWas) {
    write(build::sample());
    const std::string before = passtest::snapshot(PO);
    // A copy of the bytes, taken before the run, so the later comparison does not look at the live
    // file.
    std::vector<BYTE> zunt = *env_->dos.file(PO + "ZUNTDATA");
    Options o;
    o.directory = o.messages = o.all_users = true;
    o.target = NEW;
    o.ekey = "ANOTHERKEY";
    pass(o);
    // Byte for byte, which is stricter than comparing snapshots: even a rewrite with equal content
    // would fail here.
    EXPECT_EQ(*env_->dos.file(PO + "ZUNTDATA"), zunt);
    EXPECT_CLEAN(NEW);
    EXPECT_EQ(passtest::snapshot(NEW), before);
    // The new key page differs from the old one.
    std::vector<BYTE> a(env_->dos.file(PO + "ZUNTDATA")->begin() + 512, env_->dos.file(PO + "ZUNTDATA")->begin() + 1024);
    // Bytes 512 to 1023, the second 512-byte page of each file.
    std::vector<BYTE> b(env_->dos.file(NEW + "ZUNTDATA")->begin() + 512, env_->dos.file(NEW + "ZUNTDATA")->begin() + 1024);
    EXPECT_NE(a, b);
    // A second run from the new post office into itself gives the same content.
    Options again;
    // No target or key is set here, so the new post office is rebuilt in place.
    again.source = NEW;
    again.directory = again.messages = again.all_users = true;
    pass(again);
    EXPECT_CLEAN(NEW);
    EXPECT_EQ(passtest::snapshot(NEW), before);
}

TEST_F(Passes, ProgressFiguresAtLevelZeroAndTitlesAtLevelOne) {
    write(build::sample());
    Options o;
    o.directory = true;
    std::string out = pass(o);
    EXPECT_NE(out.find("Reorganizing file: ZUNTDATA ("), std::string::npos);
    // Each figure is four characters wide, padded on the left, so four backspaces bring the cursor
    // back for the next: "  5%", back four, " 10%".
    EXPECT_NE(out.find("  5%\b\b\b\b 10%"), std::string::npos) << out;
    // After 100% the figure is wiped: back four, four spaces over it, back four again, leaving the
    // cursor where the figures began.
    EXPECT_NE(out.find("\b\b\b\b 96%\b\b\b\b100%\b\b\b\b    \b\b\b\b"), std::string::npos) << out;
    o.level = 1;
    out = pass(o);
    EXPECT_NE(out.find("File size: "), std::string::npos);
    EXPECT_NE(out.find("Creating directory hash table.\n"), std::string::npos);
    EXPECT_NE(out.find("Reclaiming free space table.\n"), std::string::npos);
    // At level one the titles replace the figures, so no percent sign may appear anywhere in the
    // text.
    EXPECT_EQ(out.find("%"), std::string::npos) << out;
}

}  // namespace

namespace {
TEST_F(Passes, SealedPasswordsSurviveTheRebuildUnderANewKey) {
    write(build::sample());
    Options o;
    o.directory = o.all_users = true;
    o.target = NEW;
    o.ekey = "OTHER";
    pass(o);
    const std::string s = passtest::snapshot(NEW);
    EXPECT_NE(s.find("po LocalPO| version 7 password-SECRET 1"), std::string::npos) << s;
    EXPECT_NE(s.find("user ADMIN#1 flags 256 password ADMIN"), std::string::npos) << s;
    EXPECT_NE(s.find("user John Smith#2 flags 0 password john"), std::string::npos) << s;
    // 100001 does not fit in 16 bits and would be cut to 34465, so this line also fails if the
    // rebuild truncates a user number.
    EXPECT_NE(s.find("user Number Big#100001 flags 0 password big"), std::string::npos) << s;
}
TEST_F(Passes, TheNewStoreIsOnTheDiskBeforeTheDirectoryFileThatIndexesIt) {
    write(build::sample());
    // Wraps the backend in use and is installed after the sample is written, so the log holds the
    // calls of the pass alone.
    passtest::CallLog log(sys_backend());
    sys_set_backend(&log);
    Options o;
    o.messages = true;
    pass(o);
    // The log is a local object, so the environment's backend goes back in before it is destroyed.
    sys_set_backend(&env_->faults);
    bool written = false, committed = false, renamed = false;
    for (const passtest::CallLog::Call& c : log.calls) {
        if (passtest::ends_with(c.path, "MLANTEMP")) {
            // A write after a commit makes the store uncommitted again: write, commit, write,
            // rename fails, while write, write, commit, rename passes.
            if (c.what == 'w') written = true, committed = false;
            if (c.what == 'c') committed = true;
        }
        if (c.what == 'r' && passtest::ends_with(c.path, "ZUNTDATA")) {
            EXPECT_TRUE(written && committed) << "ZUNTDATA put in place before its store is committed";
            renamed = true;
        }
    }
    // Without this, a log holding no rename of ZUNTDATA would pass, since the check in the loop
    // would never run.
    EXPECT_TRUE(renamed);
}

TEST_F(Passes, WhatAStoppedRunLeftIsToldAndPutAway) {
    write(build::sample());
    const std::vector<BYTE> zunt = *env_->dos.file(PO + "ZUNTDATA");
    const std::vector<BYTE> store = *env_->dos.file(PO + "MLANDATA");
    std::vector<BYTE> other = zunt;
    // One flipped bit, with the size unchanged, is enough to make this copy differ from the
    // current directory file.
    other[200] ^= 1;
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, std::vector<BYTE>>> files;
        // Compared as vectors, so the order counts: it is the order of the report, not that in
        // which the files are put down.
        std::vector<std::string> unfinished, leftovers;
        std::vector<const char*> stay;  // still there after the recovery
    } cases[] = {
        {"nothing", {}, {}, {}, {}},
        {"new files not yet in place", {{"ZUNTTEMP", {1}}, {"MLANTEMP", {2}}}, {}, {"MLANTEMP", "ZUNTTEMP"}, {}},
        {"new store not yet in place", {{"MLANTEMP", store}}, {"MLANTEMP"}, {}, {}},
        {"unused copies", {{"USRTEMP", {3}}, {"ZUNTORIG.TMP", {4}}, {"COPYTEMP", {5}}, {"RENUMBER.TMP", {6}}},
         {}, {"RENUMBER.TMP", "USRTEMP", "ZUNTORIG.TMP", "COPYTEMP"}, {}},
        {"a journal cut short", {{"RENUMBER.JNL", {'X', ' ', '1'}}}, {}, {"RENUMBER.JNL"}, {}},
        {"RENAMEFIRST's copy", {{"ZUNTORIG", zunt}}, {}, {"ZUNTORIG"}, {}},
        {"a ZUNTORIG of someone else's", {{"ZUNTORIG", other}}, {}, {}, {"ZUNTORIG"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [name, bytes] : c.files) env_->dos.put_file(PO + name, bytes);
        // Asked before the recovery, which removes the files this report names.
        const porepack::StoppedRun r = porepack::pass_stopped_run(PO.c_str());
        EXPECT_EQ(r.unfinished, c.unfinished);
        EXPECT_EQ(r.leftovers, c.leftovers);
        EXPECT_GE(porepack::pass_recover(PO.c_str()), 0);
        for (const auto& file : c.files) {
            const char* name = file.first;
            // Compared as strings, because == on two const char* would compare addresses.
            const bool stays = std::find_if(c.stay.begin(), c.stay.end(), [&](const char* n) {
                return std::string(n) == name;
            }) != c.stay.end();
            EXPECT_EQ(env_->dos.exists(PO + name), stays) << name;
        }
        EXPECT_TRUE(*env_->dos.file(PO + "ZUNTDATA") == zunt);
        // The lone MLANTEMP case holds a copy of the store, so this holds there even if the
        // recovery moves that file into place.
        EXPECT_TRUE(*env_->dos.file(PO + "MLANDATA") == store);
        EXPECT_CLEAN(PO);
        // The cases share one post office, with no SetUp between them, so a file that stays would
        // show up in the next case's report.
        for (const char* n : c.stay) db_file_delete((PO + n).c_str());  // for the next case
    }
}

}  // namespace
