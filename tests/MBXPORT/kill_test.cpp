// MBXPORT killed (SIGKILL) at any of its file-changing calls: the next run of the same command
// clears what the killed run left and ends as an uninterrupted run does; a post office that
// MBXPORT did not start is still refused. A library preloaded into the program
// (tests/support/callshim) counts its calls that change files and kills it at a chosen one.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "checker.h"
#include "fixture.h"
#include "mbxport.h"
#include "po_reader.h"

using namespace mbxtest;
namespace fs = std::filesystem;

namespace {

std::string slurp(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// What a finished run leaves: the files of the new post office with their sizes, VANDRY.INI,
// everything the directory entries, folders and lists hold, and the working directory.
std::string snapshot(const Tree& t) {
    std::ostringstream s;
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(t.new_dir))
        names.insert(e.path().filename().string() + " " + std::to_string(fs::file_size(e.path())));
    for (const auto& n : names) s << n << "\n";
    for (const auto& e : fs::directory_iterator(t.work)) s << "work: " << e.path().filename().string() << "\n";
    s << slurp(t.new_dir + "VANDRY.INI");
    NewPostOffice po = read_post_office(t.new_dir);
    s << "problem " << po.problem << "\nowner " << po.owner << "\n";
    for (const auto& e : po.entries)
        s << e.name << "|" << e.number << "|" << e.flags << "|" << e.address << "|" << e.address_po << "|" << e.comment
          << "\n";
    auto list = [&](const char* kind, const NewList& l) {
        s << kind << " " << l.name << "\n";
        for (const auto& b : l.bodies) s << " body " << b << "\n";
        for (const auto& m : l.members) s << " member " << m << "\n";
    };
    list("inbox", po.inbox);
    for (const auto& l : po.folders) list("folder", l);
    for (const auto& l : po.lists) list("list", l);
    mbx::library_setup();
    for (const auto& p : podb::check::post_office(t.new_dir)) s << "check: " << p << "\n";
    return s.str();
}

// A run with the call counter: killed at call `at` (0: only counted, the count returned).
RunResult counted_run(Tree& t, long at, long* calls = nullptr) {
    const std::string count = t.root + "count";
    t.env = {"LD_PRELOAD=" CALLSHIM_PATH, "ASAN_OPTIONS=verify_asan_link_order=0",
             "PELLORA_CALLS_AT=" + std::to_string(at), "PELLORA_CALLS_DO=kill"};
    if (calls) t.env.push_back("PELLORA_CALLS_COUNT=" + count);
    RunResult r = t.run(t.args());
    t.env.clear();
    if (calls) {
        *calls = 0;
        if (FILE* f = std::fopen(count.c_str(), "r")) {
            if (std::fscanf(f, "%ld", calls) != 1) *calls = 0;
            std::fclose(f);
        }
    }
    return r;
}

}  // namespace

TEST(Killed, NextRunClearsWhatTheKilledRunLeftAndFinishes) {
    long calls = 0;
    std::string result;
    {
        Tree t;
        write_sample(t);
        RunResult r = counted_run(t, 0, &calls);
        ASSERT_EQ(r.code, 0) << r.out;
        result = snapshot(t);
    }
    ASSERT_GT(calls, 20);
    // Spread over the whole run, every one of the last calls (the end of the import, VANDRY.INI,
    // the marker), and random ones of a seeded draw.
    std::set<long> points;
    for (long i = 1; i <= calls; i += std::max(1L, calls / 30)) points.insert(i);
    for (long i = std::max(1L, calls - 12); i <= calls; ++i) points.insert(i);
    std::mt19937 rng(62);
    for (int i = 0; i < 12; ++i) points.insert(std::uniform_int_distribution<long>(1, calls)(rng));
    int cleared = 0;
    for (long at : points) {
        SCOPED_TRACE("killed at call " + std::to_string(at) + " of " + std::to_string(calls));
        Tree t;
        write_sample(t);
        RunResult killed = counted_run(t, at);
        ASSERT_EQ(killed.code, -SIGKILL) << killed.out;
        RunResult next = t.run(t.args());
        ASSERT_EQ(next.code, 0) << next.out;
        if (next.out.find("Removing the unfinished post office of an earlier run.\n") != std::string::npos) ++cleared;
        EXPECT_EQ(snapshot(t), result);
    }
    EXPECT_GT(cleared, static_cast<int>(points.size()) / 2);
}

// Without MBXPORT's marker, a directory holding post office files is never cleared; a marker
// that is not MBXPORT's is refused too.
TEST(Killed, PostOfficeMbxportDidNotStartIsRefused) {
    struct Case {
        const char* file;
        const char* text;
        const char* message;
    };
    for (const Case& c : {Case{"ZUNTDATA", "not ours", "ERROR: ZUNTDATA already exists.\n"},
                          Case{"VANDRY.INI", "[qv:Vandry]\r\n", "ERROR: VANDRY.INI already exists.\n"},
                          Case{"MBXPORT.$$$", "some other text\r\nN ZUNTDATA\r\n", "ERROR: "},
                          Case{"MBXPORT.$$$", "MBXPORT unfinished post office\r\nN ../old/MBOXDATA\r\n", "ERROR: "}}) {
        SCOPED_TRACE(c.file);
        Tree t;
        write_sample(t);
        std::ofstream(t.new_dir + c.file, std::ios::binary) << c.text;
        std::ofstream(t.new_dir + "MLANDATA", std::ios::binary) << "kept";
        RunResult r = t.run(t.args());
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        EXPECT_EQ(slurp(t.new_dir + c.file), c.text);
        EXPECT_EQ(slurp(t.new_dir + "MLANDATA"), "kept");
        EXPECT_TRUE(fs::exists(t.old_dir + "MBOXDATA"));
    }
}
