// Interruption. In process: a driver process runs a pass on a copy of a post office on disk
// (through the DOS stand-in) and is killed with SIGKILL at the n-th file write, rename or
// delete; after each kill the post office is opened again as a run would (pass_recover), must
// check clean, and must hold either its old or its new content. The program: POREPACK itself
// killed, stopped by SIGTERM or SIGINT, or failed at chosen calls of every kind of run; after
// each, pocheck finds the post office clean or reports the change the next run completes, and
// the next run leaves exactly what an uninterrupted run leaves.
#include "builder.h"
#include "harness.h"

#include "podb/cache.h"
#include "podb/crypt.h"
#include "podb/index.h"
#include "podb/sys.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <random>
#include <set>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using passtest::Options;

struct Failed {
    int code;
    std::string text;
};

[[noreturn]] void throw_fatal(int code, const char* text) { throw Failed{code, text ? text : ""}; }
void quiet(const char*) {}

// Counts the calls that change files and kills the process at the chosen one.
class KillAt final : public podb::SysBackend {
public:
    KillAt(podb::SysBackend* inner, long at) : inner_(inner), at_(at) {}
    podb::WORD call(int intno, const podb::Regs& in, podb::Regs& out) override {
        if (intno == 0x21) {
            podb::BYTE ah = in.ah();
            if (ah == 0x40 || ah == 0x41 || ah == 0x56 || ah == 0x3C) {
                ++count_;
                if (count_ == at_) raise(SIGKILL);  // before the call: it never happens
            }
        }
        podb::WORD flags = inner_->call(intno, in, out);
        return flags;
    }
    long count() const { return count_; }

private:
    podb::SysBackend* inner_;
    long at_;
    long count_ = 0;
};

void library_reset() {
    podb::sys_set_backend(nullptr);
    podb::db_set_fatal_handler(throw_fatal);
    podb::db_set_print_handler(quiet);
    podb::db_cache_init();
    podb::crypt_unbind_all();
    porepack::pass_cleanup();
}

class Interrupted : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/PKXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        library_reset();
    }
    void TearDown() override {
        library_reset();
        fs::remove_all(root_);
    }
    std::string dir(const char* name) { return root_ + "/" + name + "/"; }

    void build(const podb::build::PostOffice& po) {
        fs::create_directories(dir("PRISTINE"));
        ASSERT_TRUE(podb::build::write(dir("PRISTINE"), po));
        porepack::pass_cleanup();
        podb::db_cache_init();
        // Message 7 deleted the way a client leaves it: bit and index entry cleared, its pages
        // left in the store. The compaction drops its pages, so old and new content differ.
        passtest::edit(dir("PRISTINE"), [](podb::DbContext& d) {
            podb::db_bit_clear(d, 34, 7);
            podb::db_put_dword(d, podb::db_index_lookup(d, 42, 4, 7), 0);
            podb::db_put_dword(d, 46, podb::db_get_dword(d, 46) - 1);
            podb::db_put_dword(d, 50, podb::db_get_dword(d, 50) - 512);
        });
        ASSERT_TRUE(passtest::check(dir("PRISTINE")).empty()) << passtest::check(dir("PRISTINE")).front();
    }
    void fresh(const char* name) {
        fs::remove_all(dir(name));
        fs::copy(dir("PRISTINE"), dir(name), fs::copy_options::recursive);
    }

    // Runs the pass in a child; kill_at 0 lets it finish and returns the number of calls.
    long child(const Options& o, long kill_at) {
        pid_t pid = fork();
        if (pid == 0) {
            library_reset();
            KillAt killer(podb::sys_dos_backend(), kill_at);
            podb::sys_set_backend(&killer);
            int code = 0;
            try {
                passtest::run(o);
            } catch (const Failed& f) {
                code = 10 + f.code;
            } catch (...) {
                code = 9;
            }
            if (code == 0) {
                // Tell the parent how many calls a whole run makes.
                FILE* f = fopen((root_ + "/calls").c_str(), "w");
                if (f) {
                    fprintf(f, "%ld\n", killer.count());
                    fclose(f);
                }
            }
            _exit(code);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (kill_at == 0) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
            long n = 0;
            FILE* f = fopen((root_ + "/calls").c_str(), "r");
            if (f) {
                if (fscanf(f, "%ld", &n) != 1) n = 0;
                fclose(f);
            }
            return n;
        }
        // Killed, or finished early when the kill point lay beyond its calls.
        EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
            << "status " << status << " at " << kill_at;
        return 0;
    }

    // The whole test for one pass: old and new content, then a kill at many points.
    // `numbers` false compares content without user numbers (a renumbering moves them, and
    // every state between two of its exchanges is a whole post office).
    void kill_everywhere(Options o, bool to_new_target = false, bool numbers = true) {
        fresh("DONE");
        const std::string old_state = passtest::snapshot(dir("PRISTINE"), numbers);
        o.source = dir("DONE");
        if (to_new_target) {
            fs::create_directories(dir("NEWDONE"));
            o.target = dir("NEWDONE");
        }
        const long calls = child(o, 0);
        ASSERT_GT(calls, 0);
        const std::string new_dir = to_new_target ? dir("NEWDONE") : dir("DONE");
        library_reset();
        const std::string new_state = passtest::snapshot(new_dir, numbers);
        ASSERT_TRUE(passtest::check(new_dir).empty());

        // Every call for small runs, else an even spread with the last 40 calls (the renames)
        // all taken.
        std::set<long> points;
        const long spread = 60;
        for (long i = 1; i <= calls; i += std::max(1L, calls / spread)) points.insert(i);
        for (long i = std::max(1L, calls - 40); i <= calls; ++i) points.insert(i);
        int old_seen = 0, new_seen = 0;
        for (long at : points) {
            SCOPED_TRACE("killed at call " + std::to_string(at) + " of " + std::to_string(calls));
            fresh("WORK");
            Options w = o;
            w.source = dir("WORK");
            if (to_new_target) {
                fs::remove_all(dir("NEWWORK"));
                fs::create_directories(dir("NEWWORK"));
                w.target = dir("NEWWORK");
            }
            child(w, at);
            library_reset();
            // What the next run does first, then the post office as any program sees it.
            porepack::pass_recover(dir("WORK").c_str());
            if (to_new_target) porepack::pass_recover(dir("NEWWORK").c_str());
            std::vector<std::string> problems = passtest::check(dir("WORK"));
            EXPECT_TRUE(problems.empty()) << problems.front();
            std::string now = passtest::snapshot(dir("WORK"), numbers);
            EXPECT_FALSE(fs::exists(dir("WORK") + "RENUMBER.JNL"));
            if (to_new_target) {
                EXPECT_EQ(now, old_state);  // the source is never touched
                // A target that has its directory file is a whole new post office.
                if (fs::exists(dir("NEWWORK") + "ZUNTDATA")) {
                    std::vector<std::string> p2 = passtest::check(dir("NEWWORK"));
                    EXPECT_TRUE(p2.empty()) << p2.front();
                    EXPECT_EQ(passtest::snapshot(dir("NEWWORK")), new_state);
                    ++new_seen;
                } else {
                    ++old_seen;
                }
                continue;
            }
            if (now == old_state) ++old_seen;
            else if (now == new_state) ++new_seen;
            else ADD_FAILURE() << "neither the old nor the new content:\n" << now;
            EXPECT_FALSE(fs::exists(dir("WORK") + "ZUNTTEMP"));
            EXPECT_FALSE(fs::exists(dir("WORK") + "MLANTEMP"));
        }
        RecordProperty("kill_points", static_cast<int>(points.size()));
        printf("  %ld calls, %zu kill points: %d old, %d new\n", calls, points.size(), old_seen, new_seen);
        if (old_state != new_state || to_new_target) {
            EXPECT_GT(old_seen, 0);
            EXPECT_GT(new_seen, 0);
        }
    }

    std::string root_;
};

podb::build::PostOffice damaged_sample() {
    // Enough messages that the store copy takes many writes, and something to compact.
    podb::build::PostOffice po = podb::build::sample();
    for (podb::LONG n = 5; n <= 60; ++n)
        po.messages.push_back({n, static_cast<podb::DWORD>(100 + 300 * (n % 7)), 1});
    return po;
}

TEST_F(Interrupted, DirectoryPass) {
    build(damaged_sample());
    Options o;
    o.directory = true;
    o.level = 2;
    kill_everywhere(o);
}

TEST_F(Interrupted, MessagesPass) {
    build(damaged_sample());
    Options o;
    o.messages = true;
    kill_everywhere(o);
}

TEST_F(Interrupted, RenameFirstDirectoryAndMessages) {
    build(damaged_sample());
    Options o;
    o.directory = o.messages = o.rename_first = true;
    kill_everywhere(o);
}

TEST_F(Interrupted, AllUserFiles) {
    build(damaged_sample());
    Options o;
    o.all_users = true;
    kill_everywhere(o);
}

TEST_F(Interrupted, Renumbering) {
    podb::build::PostOffice po = damaged_sample();
    // Local users above remote ones and above free numbers, in lists, boards and calls.
    for (auto& e : po.entries)
        if (e.number == 3) e.number = 31;
    po.entries.push_back({.last = "Late", .first = "Lou", .number = 40, .password = "lou"});
    po.lists.push_back({.name = "Late ones", .members = {40, 31, 5}});
    po.boards.push_back({.name = "Board2", .members = {40}, .messages = {2}});
    po.calls.push_back({.key = 3, .key2 = 0, .number = 40, .cls = 0});
    build(po);
    Options o;
    o.renumber = true;
    kill_everywhere(o, false, false);
    // The uninterrupted run did move users: with numbers the content differs.
    EXPECT_NE(passtest::snapshot(dir("DONE"), true), passtest::snapshot(dir("PRISTINE"), true));
    EXPECT_TRUE(fs::exists(dir("DONE") + "USR00003"));  // user 100001 moved into the free number 3
    EXPECT_FALSE(fs::exists(dir("DONE") + "USRA0001"));
}

TEST_F(Interrupted, NewTargetWithNewKey) {
    build(damaged_sample());
    Options o;
    o.directory = o.messages = o.all_users = true;
    o.ekey = "FRESHKEY";
    kill_everywhere(o, true);
}

}  // namespace

namespace {

// One kind of run: its options (source and target added by the test) and where it writes.
struct Kind {
    const char* name;
    std::vector<std::string> options;
    bool to_target = false;
};

// The program itself on a post office on disk, through its own command line. A library
// preloaded into it (tests/support/callshim) counts the calls that change files and, at a
// chosen one, kills the program (SIGKILL), raises SIGTERM or SIGINT, or fails the call.
class Program : public Interrupted {
protected:
    struct Outcome {
        int code = -1;  // exit code; -SIG when a signal ended it
        std::string output;
    };
    static Outcome spawn(const std::string& exe, const std::vector<std::string>& args,
                         const std::vector<std::string>& env, bool capture) {
        int pipefd[2] = {-1, -1};
        if (capture && pipe(pipefd) != 0) return {};
        pid_t pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(capture ? pipefd[1] : null, 1);
            dup2(capture ? pipefd[1] : null, 2);
            for (const std::string& e : env) putenv(strdup(e.c_str()));
            std::vector<char*> argv{const_cast<char*>(exe.c_str())};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        Outcome o;
        if (capture) {
            close(pipefd[1]);
            char buf[4096];
            for (ssize_t n; (n = read(pipefd[0], buf, sizeof buf)) > 0;) o.output.append(buf, static_cast<size_t>(n));
            close(pipefd[0]);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        o.code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        return o;
    }
    static std::string bin(const char* name) { return std::string(std::getenv("PELLORA_BIN")) + "/" + name; }

    // POREPACK with the call counter preloaded; `act` "kill", "term", "int" or "fail" at call
    // `at` of the kinds `kinds`; at 0 it only counts (the count is returned through `calls`).
    int porepack(const std::vector<std::string>& args, long at = 0, const char* act = "kill",
                 const char* kinds = "wctru", long* calls = nullptr) {
        std::vector<std::string> env = {"LD_PRELOAD=" CALLSHIM_PATH, "QVCONFIG=/nonexistent/PELLORA.INI",
                                        "ASAN_OPTIONS=verify_asan_link_order=0",
                                        "PELLORA_CALLS_AT=" + std::to_string(at),
                                        std::string("PELLORA_CALLS_DO=") + act,
                                        std::string("PELLORA_CALLS_KINDS=") + kinds};
        const std::string count = root_ + "/count";
        if (calls) env.push_back("PELLORA_CALLS_COUNT=" + count);
        const int code = spawn(bin("POREPACK"), args, env, false).code;
        if (calls) {
            *calls = 0;
            if (FILE* f = fopen(count.c_str(), "r")) {
                if (fscanf(f, "%ld", calls) != 1) *calls = 0;
                fclose(f);
            }
        }
        return code;
    }
    // The checker program: 0 clean, 1 damage, 2 a change of a stopped run still to complete.
    Outcome pocheck(const std::string& d) { return spawn(bin("pocheck"), {d}, {}, true); }

    static std::string no_slash(const std::string& d) { return d.substr(0, d.size() - 1); }
    static std::vector<std::string> admin(const std::string& d, std::vector<std::string> more = {}) {
        std::vector<std::string> a = {"-BATCH", "-NAME=LocalPO", "-PASSWORD=SECRET", "-SOURCE=" + no_slash(d)};
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }

    std::vector<std::string> args_of(const Kind& k, const std::string& src, const std::string& tgt) {
        std::vector<std::string> more = k.options;
        if (k.to_target) more.push_back("-TARGET=" + no_slash(tgt));
        return admin(src, more);
    }

    // The files besides the database files that a run to a new target copies.
    static std::vector<std::string> other_files(const std::string& d) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(d)) {
            std::string n = e.path().filename().string();
            if (n[0] == '#' || n == "QVZSTAT" || n == "HXDERROR.LOG" || n == "HXDCHECK") names.push_back(n);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    static std::string bytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // A target's copy of another file is the whole file or not there.
    void expect_whole_copies(const std::string& src, const std::string& tgt) {
        for (const std::string& n : other_files(src))
            if (fs::exists(tgt + n)) {
                EXPECT_TRUE(bytes(tgt + n) == bytes(src + n)) << n << " copied only in part";
            }
    }
    void expect_no_temporaries(const std::string& d) {
        for (const char* n : {"ZUNTTEMP", "MLANTEMP", "USRTEMP", "RENUMBER.JNL", "RENUMBER.TMP", "ZUNTORIG",
                              "ZUNTORIG.TMP", "COPYTEMP"})
            EXPECT_FALSE(fs::exists(d + n)) << n << " left in " << d;
    }
    // The checker after an interrupted run: clean, or the change still to complete reported as
    // such (and then the post office still marked down, when the run changed it in place).
    void expect_clean_or_unfinished(const std::string& d, bool in_place) {
        const Outcome c = pocheck(d);
        if (c.code == 2) {
            EXPECT_NE(c.output.find("the next POREPACK run completes"), std::string::npos) << c.output;
            if (in_place) {
                EXPECT_TRUE(fs::exists(d + "QVPODOWN"));
            }
        } else {
            EXPECT_EQ(c.code, 0) << c.output;
        }
    }
    void expect_clean(const std::string& d) {
        const Outcome c = pocheck(d);
        EXPECT_EQ(c.code, 0) << c.output;
        EXPECT_EQ(c.output.find("stopped POREPACK run"), std::string::npos) << c.output;
    }

    // The run uninterrupted: its result and its number of calls of `kinds`.
    std::string uninterrupted(const Kind& k, const char* kinds, long& calls) {
        fresh("DONE");
        fs::remove_all(dir("NEWDONE"));
        fs::create_directories(dir("NEWDONE"));
        EXPECT_EQ(porepack(args_of(k, dir("DONE"), dir("NEWDONE")), 0, "kill", kinds, &calls), 0);
        const std::string out = k.to_target ? dir("NEWDONE") : dir("DONE");
        expect_clean(out);
        library_reset();
        return passtest::snapshot(out);
    }
    void fresh_work() {
        fresh("WORK");
        fs::remove_all(dir("NEWWORK"));
        fs::create_directories(dir("NEWWORK"));
    }
    // The administrator's next run, uninterrupted, leaves the uninterrupted run's result.
    void next_run_completes(const Kind& k, const std::string& result) {
        ASSERT_EQ(porepack(args_of(k, dir("WORK"), dir("NEWWORK"))), 0);
        const std::string out = k.to_target ? dir("NEWWORK") : dir("WORK");
        expect_clean(out);
        expect_no_temporaries(out);
        library_reset();
        EXPECT_EQ(passtest::snapshot(out), result);
        if (k.to_target) {
            for (const std::string& n : other_files(dir("WORK")))
                EXPECT_TRUE(bytes(out + n) == bytes(dir("WORK") + n)) << n << " differs from its source";
        }
    }
    static std::vector<long> spread(long calls, long count, long tail) {
        std::set<long> points;
        for (long i = 1; i <= calls; i += std::max(1L, calls / count)) points.insert(i);
        for (long i = std::max(1L, calls - tail + 1); i <= calls; ++i) points.insert(i);
        return {points.begin(), points.end()};
    }

    // Killed at many calls, and before renames (the last ones all): after each kill the
    // checker, then the next run.
    void kill_everywhere(const Kind& k, long count = 40) {
        SCOPED_TRACE(k.name);
        long calls = 0, renames = 0;
        const std::string result = uninterrupted(k, "wctru", calls);
        ASSERT_GT(calls, 0);
        uninterrupted(k, "r", renames);
        library_reset();
        const std::string pristine = passtest::snapshot(dir("PRISTINE"));
        int unfinished = 0, kills = 0;
        auto kill_at = [&](long at, const char* kinds) {
            SCOPED_TRACE(std::string("killed at call ") + std::to_string(at) + " of the kinds " + kinds);
            fresh_work();
            const int code = porepack(args_of(k, dir("WORK"), dir("NEWWORK")), at, "kill", kinds);
            EXPECT_TRUE(code == -SIGKILL || code == 0) << code;
            ++kills;
            if (k.to_target) {
                expect_clean(dir("WORK"));
                library_reset();
                EXPECT_EQ(passtest::snapshot(dir("WORK")), pristine);  // the source is never touched
                expect_whole_copies(dir("WORK"), dir("NEWWORK"));
                if (fs::exists(dir("NEWWORK") + "ZUNTDATA")) expect_clean_or_unfinished(dir("NEWWORK"), false);
            } else {
                expect_clean_or_unfinished(dir("WORK"), true);
            }
            if (pocheck(k.to_target ? dir("NEWWORK") : dir("WORK")).code == 2) ++unfinished;
            next_run_completes(k, result);
        };
        for (long at : spread(calls, count, 12)) {
            kill_at(at, "wctru");
            if (HasFailure()) return;
        }
        for (long at : spread(renames, 8, 6)) {
            kill_at(at, "r");
            if (HasFailure()) return;
        }
        printf("  %ld calls, %ld renames, %d kills: %d left a change for the next run to complete\n", calls,
               renames, kills, unfinished);
    }

    // SIGTERM and SIGINT (by turns) at many writes: code 2, the post office checks clean, QVPODOWN
    // is gone, and the next run completes the work.
    void stop_everywhere(const Kind& k, long count = 12) {
        SCOPED_TRACE(k.name);
        long writes = 0;
        const std::string result = uninterrupted(k, "w", writes);
        ASSERT_GT(writes, 0);
        int n = 0;
        for (long at : spread(writes, count, 2)) {
            const char* sig = n++ % 2 ? "int" : "term";
            SCOPED_TRACE(std::string("SIG") + sig + " at write " + std::to_string(at) + " of " + std::to_string(writes));
            fresh_work();
            EXPECT_EQ(porepack(args_of(k, dir("WORK"), dir("NEWWORK")), at, sig, "w"), 2);
            expect_clean(dir("WORK"));
            expect_no_temporaries(dir("WORK"));
            EXPECT_FALSE(fs::exists(dir("WORK") + "QVPODOWN"));
            if (k.to_target) {
                expect_whole_copies(dir("WORK"), dir("NEWWORK"));
                expect_no_temporaries(dir("NEWWORK"));
                if (fs::exists(dir("NEWWORK") + "ZUNTDATA")) expect_clean(dir("NEWWORK"));
            }
            next_run_completes(k, result);
            if (HasFailure()) return;
        }
    }

    // A failure (EIO) of each rename in turn: the run ends with its error, the post office
    // checks clean or as a change still to complete, and is marked down as long as it is.
    void fail_every_rename(const Kind& k) {
        SCOPED_TRACE(k.name);
        long renames = 0;
        const std::string result = uninterrupted(k, "r", renames);
        ASSERT_GT(renames, 0);
        int unfinished = 0;
        for (long at = 1; at <= renames; ++at) {
            SCOPED_TRACE("rename " + std::to_string(at) + " of " + std::to_string(renames) + " failed");
            fresh_work();
            EXPECT_EQ(porepack(args_of(k, dir("WORK"), dir("NEWWORK")), at, "fail", "r"), 1);
            expect_clean_or_unfinished(dir("WORK"), true);
            if (pocheck(dir("WORK")).code == 2) ++unfinished;
            else EXPECT_FALSE(fs::exists(dir("WORK") + "QVPODOWN"));
            next_run_completes(k, result);
            if (HasFailure()) return;
        }
        EXPECT_GT(unfinished, 0);
    }

    void SetUp() override {
        Interrupted::SetUp();
        if (!std::getenv("PELLORA_BIN")) GTEST_SKIP() << "PELLORA_BIN not set";
    }
};

// A post office with every kind of record and enough of them that each pass spans many calls:
// index blocks and hash buckets beyond the first, a page cache that must write back in the
// middle of a pass, a store copied through its buffer many times, local users above free
// numbers and above remote users. Seeded: the same post office every time.
podb::build::PostOffice sized_sample(int locals, int remotes, int messages, unsigned seed = 45) {
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    podb::build::PostOffice po = damaged_sample();
    const podb::LONG first_message = 61;
    for (int i = 0; i < messages; ++i)
        po.messages.push_back({first_message + i, static_cast<podb::DWORD>(pick(60, 2100)), static_cast<podb::WORD>(pick(1, 3))});
    std::vector<podb::LONG> numbers;
    for (podb::LONG n = 12; n < 12 + 3 * (locals + remotes); ++n) numbers.push_back(n);
    std::shuffle(numbers.begin(), numbers.end(), rng);
    size_t next = 0;
    for (int i = 0; i < remotes; ++i) {
        const std::string name = "R" + std::to_string(i);
        po.entries.push_back({.last = "Far" + name, .first = "Remote", .number = numbers[next++], .kind = 'R',
                              .address = "HQ:" + name, .file_version = 0});
    }
    std::vector<podb::LONG> local_numbers;
    for (int i = 0; i < locals; ++i) {
        podb::build::Entry e{.last = "User" + std::to_string(i), .first = "Local", .number = numbers[next++]};
        e.password = "pw" + std::to_string(i);
        for (int r = pick(0, 3); r > 0; --r) e.inbox.push_back(pick(1, 4));
        if (pick(0, 2) == 0) e.folder.push_back(first_message + pick(0, messages - 1));
        local_numbers.push_back(e.number);
        po.entries.push_back(e);
    }
    for (int i = 0; i < locals / 10; ++i)
        po.entries.push_back({.last = "Alias" + std::to_string(i), .number = numbers[next++], .kind = 'a',
                              .alias_of = local_numbers[static_cast<size_t>(pick(0, locals - 1))], .file_version = 0});
    po.lists.push_back({.name = "Everyone", .members = local_numbers});
    po.boards.push_back({.name = "Board2", .members = {local_numbers.begin(), local_numbers.begin() + locals / 2},
                         .messages = {first_message, first_message + 1}});
    for (int i = 0; i < locals / 4; ++i)
        po.calls.push_back({.key = static_cast<podb::DWORD>(10 + i), .key2 = 0,
                            .number = local_numbers[static_cast<size_t>(pick(0, locals - 1))], .cls = 1});
    return po;
}

TEST_F(Program, AdministratorsDefaultRunKeepsEverything) {
    build(damaged_sample());
    fresh("WORK");
    const std::string before = passtest::snapshot(dir("WORK"));
    ASSERT_EQ(porepack(admin(dir("WORK"))), 0);
    library_reset();
    std::vector<std::string> p = passtest::check(dir("WORK"));
    EXPECT_TRUE(p.empty()) << p.front();
    const std::string after = passtest::snapshot(dir("WORK"));
    EXPECT_NE(after, before);  // message 7's pages compacted away, the counts changed
    ASSERT_EQ(porepack(admin(dir("WORK"))), 0);
    library_reset();
    EXPECT_EQ(passtest::snapshot(dir("WORK")), after);
    EXPECT_FALSE(fs::exists(dir("WORK") + "QVPODOWN"));
}

// Other files a run to a new target copies: one of several copy blocks.
void write_other_files(const std::string& d) {
    std::mt19937 rng(7);
    std::string big(150000, '\0');
    for (char& c : big) c = static_cast<char>(rng());
    std::ofstream(d + "QVZSTAT", std::ios::binary) << big;
    std::ofstream(d + "#NOTES.TXT", std::ios::binary) << "notes\n";
}

const Kind kDirectory{"Directory", {"-DIRECTORY", "-DIAGNOSTICS/A"}};
const Kind kMessages{"Messages", {"-MESSAGES"}};
const Kind kAllUsers{"AllUsers", {"-ALLUSERS"}};
const Kind kOneUser{"OneUser", {"-USR/2"}};
const Kind kRenumber{"Renumber", {"-RENUMBER"}};
const Kind kRenameFirst{"RenameFirst", {"-RENAMEFIRST", "-RENUMBER", "-DIRECTORY", "-MESSAGES"}};
const Kind kInPlace{"InPlace", {}};
const Kind kToTarget{"ToTarget", {}, true};
const Kind kNewKey{"NewKey", {"-EKEY=FRESHKEY"}, true};

TEST_F(Program, KilledDuringTheDirectoryPass) {
    build(sized_sample(120, 40, 60));
    kill_everywhere(kDirectory);
}
TEST_F(Program, KilledDuringTheMessageStoreCompaction) {
    build(sized_sample(60, 20, 220));
    kill_everywhere(kMessages);
}
TEST_F(Program, KilledDuringTheUserFileRebuilds) {
    build(sized_sample(60, 20, 40));
    kill_everywhere(kAllUsers);
    kill_everywhere(kOneUser, 12);
}
TEST_F(Program, KilledDuringTheRenumbering) {
    build(sized_sample(24, 12, 20));
    kill_everywhere(kRenumber, 60);
}
TEST_F(Program, KilledDuringARenameFirstRun) {
    build(sized_sample(24, 12, 60));
    kill_everywhere(kRenameFirst, 60);
}
TEST_F(Program, KilledDuringTheDefaultRunInPlace) {
    build(sized_sample(60, 20, 120));
    kill_everywhere(kInPlace);
}
TEST_F(Program, KilledDuringARunToANewTarget) {
    build(sized_sample(40, 20, 80));
    write_other_files(dir("PRISTINE"));
    kill_everywhere(kToTarget);
}
TEST_F(Program, KilledDuringARunToANewTargetWithANewKey) {
    build(sized_sample(40, 20, 80));
    write_other_files(dir("PRISTINE"));
    kill_everywhere(kNewKey);
}

TEST_F(Program, StopSignalsEndEveryPassInOrder) {
    build(sized_sample(24, 12, 60));
    write_other_files(dir("PRISTINE"));
    for (const Kind* k : {&kDirectory, &kMessages, &kAllUsers, &kOneUser, &kRenumber, &kRenameFirst, &kToTarget})
        stop_everywhere(*k);
}

TEST_F(Program, AFailureBetweenTwoRenamesKeepsThePostOfficeMarkedDown) {
    build(sized_sample(12, 6, 30));
    fail_every_rename(kMessages);
    fail_every_rename(kRenumber);
}

TEST_F(Program, AUserRunLeavesAHalfMadeExchangeToTheAdministrator) {
    build(sized_sample(12, 6, 20));
    // Remote Rita (5), once local, kept her user file: her exchange with a local user of a
    // higher number moves one file aside as USRTEMP.
    fs::copy_file(dir("PRISTINE") + "USR00002", dir("PRISTINE") + "USR00005", fs::copy_options::overwrite_existing);
    long calls = 0;
    const std::string result = uninterrupted(kRenumber, "r", calls);
    // Killed at each rename until one leaves an exchange half made: a user file moved aside.
    bool half_made = false;
    for (long at = 1; at <= calls && !half_made; ++at) {
        fresh_work();
        porepack(args_of(kRenumber, dir("WORK"), dir("NEWWORK")), at, "kill", "r");
        half_made = pocheck(dir("WORK")).code == 2 && fs::exists(dir("WORK") + "USRTEMP");
    }
    ASSERT_TRUE(half_made);
    const std::string usrtemp = bytes(dir("WORK") + "USRTEMP");
    // John Smith (user 2) rebuilding his own file is refused and touches nothing.
    EXPECT_EQ(porepack({"-BATCH", "-NAME=John Smith", "-PASSWORD=john", "-SOURCE=" + no_slash(dir("WORK"))}), 1);
    EXPECT_TRUE(bytes(dir("WORK") + "USRTEMP") == usrtemp) << "the moved-aside user file was written over";
    EXPECT_EQ(pocheck(dir("WORK")).code, 2);
    next_run_completes(kRenumber, result);
}

}  // namespace
