// Interruption: a driver process runs a pass on a copy of a post office on disk (through the
// DOS stand-in) and is killed with SIGKILL at the n-th file write, rename or delete. After each
// kill the post office is opened again as a run would (pass_recover), must check clean, and
// must hold either its old or its new content.
#include "builder.h"
#include "harness.h"

#include "podb/cache.h"
#include "podb/crypt.h"
#include "podb/index.h"
#include "podb/sys.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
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

// The program itself on a post office on disk: the administrator's default passes, then the
// same post office checked and compared; and the program killed at points of its run.
class Program : public Interrupted {
protected:
    int porepack(const std::vector<std::string>& args, int kill_after_ms = -1) {
        const char* bin = std::getenv("PELLORA_BIN");
        if (!bin) return -2;
        std::string exe = std::string(bin) + "/POREPACK";
        pid_t pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            std::vector<char*> argv{const_cast<char*>(exe.c_str())};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        if (kill_after_ms >= 0) {
            usleep(static_cast<useconds_t>(kill_after_ms) * 1000);
            kill(pid, SIGKILL);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::vector<std::string> admin(const std::string& d) {
        std::string source = d.substr(0, d.size() - 1);
        return {"-BATCH", "-NAME=LocalPO", "-PASSWORD=SECRET", "-SOURCE=" + source};
    }
};

TEST_F(Program, AdministratorsDefaultRunKeepsEverything) {
    if (!std::getenv("PELLORA_BIN")) GTEST_SKIP() << "PELLORA_BIN not set";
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

TEST_F(Program, KilledAtAnyMomentTheNextRunFindsAWholePostOffice) {
    if (!std::getenv("PELLORA_BIN")) GTEST_SKIP() << "PELLORA_BIN not set";
    build(damaged_sample());
    fresh("WORK");
    const std::string old_state = passtest::snapshot(dir("WORK"));
    ASSERT_EQ(porepack(admin(dir("WORK"))), 0);
    library_reset();
    const std::string new_state = passtest::snapshot(dir("WORK"));
    for (int ms : {0, 1, 2, 3, 5, 8, 12, 20, 30, 45}) {
        SCOPED_TRACE("killed after " + std::to_string(ms) + " ms");
        fresh("WORK");
        porepack(admin(dir("WORK")), ms);
        // The next run repairs what the killed one left and completes.
        fs::remove(dir("WORK") + "QVPODOWN");
        library_reset();
        porepack::pass_recover(dir("WORK").c_str());
        std::vector<std::string> p = passtest::check(dir("WORK"));
        EXPECT_TRUE(p.empty()) << p.front();
        std::string now = passtest::snapshot(dir("WORK"));
        EXPECT_TRUE(now == old_state || now == new_state) << now;
        ASSERT_EQ(porepack(admin(dir("WORK"))), 0);
        library_reset();
        EXPECT_EQ(passtest::snapshot(dir("WORK")), new_state);
    }
}

}  // namespace
