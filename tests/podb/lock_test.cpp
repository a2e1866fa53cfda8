// Several processes write one file through the header-page lock, on the DOS stand-in.
#include "podb/cache.h"
#include "podb/crypt.h"
#include "podb/dirfmt.h"
#include "podb/fault.h"
#include "podb/pagefile.h"
#include "podb/sys.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace podb;

namespace {

// Forks real processes that share one temporary directory as drive T:, then lets the parent read
// the files and count what arrived; a lost update or a torn log line shows as a wrong total.
// RealDos has to outlive the children, because its destructor deletes the directory. The children
// therefore leave through _exit, in their fatal handler too, so that neither that destructor nor
// the rest of the test run happens in them. The parent's handler throws instead, which gtest
// records as a failure.
[[noreturn]] void child_fatal(int, const char* text) {
    std::fprintf(stderr, "child: %s\n", text);
    _exit(1);
}
[[noreturn]] void parent_fatal(int, const char* text) { throw std::runtime_error(text); }

struct RealDos {
    std::string dir;
    RealDos() {
        char tmpl[] = "/tmp/podbXXXXXX";
        dir = mkdtemp(tmpl);
        // The last argument replaces the value an earlier RealDos left behind, since the
        // destructor does not unset it.
        setenv("DOSDRIVE_T", dir.c_str(), 1);
        sys_set_backend(nullptr);
        db_set_fatal_handler(parent_fatal);
        db_cache_init();
        crypt_unbind_all();
    }
    ~RealDos() {
        db_set_fatal_handler(nullptr);
        std::system(("rm -rf " + dir).c_str());
    }
};

void open_db(DbContext& ctx, int mode) {
    db_context_init(ctx);
    db_context_set(ctx, "T:\\ZUNTDATA", 0);
    // A failed ASSERT leaves only this helper; the calling test runs on.
    ASSERT_NE(db_open(ctx, mode), 0);
}

}  // namespace

TEST(Lock, ProcessesWritingThroughTheHeaderLockLoseNoUpdate) {
    RealDos env;
    DbContext ctx;
    open_db(ctx, DB_ALWAYS_CREATE);
    crypt_slot_plain(ctx.handle);
    db_lock(ctx);
    // The used end has to cover both counters before they are touched: 2048 lies beyond the dwords
    // at 1024 and 1536.
    db_put_dword(ctx, hdr::END, 2048);
    db_put_word(ctx, hdr::VERSION, 7);
    db_unlock(ctx);
    // Closed before the fork, so that each child opens the file itself instead of sharing an
    // inherited handle.
    db_close(ctx, true);

    constexpr int kChildren = 3, kRounds = 40;
    pid_t pids[kChildren];
    for (int c = 0; c < kChildren; ++c) {
        pids[c] = fork();
        ASSERT_GE(pids[c], 0);
        if (pids[c] == 0) {
            db_set_fatal_handler(child_fatal);
            // fork copied the parent's cache and key bindings; the child resets both before it
            // opens its own context.
            db_cache_init();
            crypt_unbind_all();
            sys_share_retry(true);
            DbContext mine;
            db_context_init(mine);
            db_context_set(mine, "T:\\ZUNTDATA", 0);
            if (!db_open(mine, DB_OPEN_ONLY)) _exit(2);
            for (int r = 0; r < kRounds; ++r) {
                db_lock(mine);
                // Two counters a page apart, read and written back under one lock.
                DWORD a = db_get_dword(mine, 1024), b = db_get_dword(mine, 1536);
                // The pause widens the gap between reading and writing. Without the lock, two
                // children could both read 7 and both write 8, losing one update.
                usleep(200);
                db_put_dword(mine, 1024, a + 1);
                db_put_dword(mine, 1536, b + 1);
                db_unlock(mine);
            }
            db_close(mine, true);
            _exit(0);
        }
    }
    for (pid_t p : pids) {
        int status = 0;
        waitpid(p, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    open_db(ctx, DB_OPEN_ONLY);
    // Three children with 40 rounds each must leave 120 in both counters.
    EXPECT_EQ(db_get_dword(ctx, 1024), static_cast<DWORD>(kChildren * kRounds));
    EXPECT_EQ(db_get_dword(ctx, 1536), static_cast<DWORD>(kChildren * kRounds));
    db_close(ctx, true);
}

TEST(Lock, EncipheredFileOnDiskAndFaultLogAppends) {
    RealDos env;
    std::ofstream(env.dir + "/HXDERROR.LOG").close();
    DbContext ctx;
    open_db(ctx, DB_ALWAYS_CREATE);
    db_lock(ctx);
    db_put_dword(ctx, hdr::END, 128);
    db_put_word(ctx, hdr::VERSION, 7);
    // The key page is made while just the 128 header bytes are in use. The end then moves to 1100,
    // which admits the dword at 1024.
    ASSERT_EQ(crypt_key_page_new(ctx, crypt_default_key().key(), false), 1);
    db_put_dword(ctx, hdr::END, 1100);
    db_put_dword(ctx, 1024, 0x600DF00D);
    db_unlock(ctx);
    db_close(ctx, true);
    open_db(ctx, DB_OPEN_ONLY);
    // No key call follows the reopening, so db_open itself has to find the key and set up the
    // slot.
    EXPECT_EQ(crypt_slot_of(ctx.handle)->type, KEY_STREAM);
    EXPECT_EQ(db_get_dword(ctx, 1024), 0x600DF00Du);
    db_fault_log(ctx, 1024, FAULT_WARNING, FAULT_READING, 2);
    db_fault_log(ctx, 1536, FAULT_WARNING, FAULT_WRITING, 3);
    db_close(ctx, true);
    std::ifstream in(env.dir + "/HXDERROR.LOG", std::ios::binary);
    std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Offsets are logged in hexadecimal, 1024 as 400 and 1536 as 600, and the file is named
    // without its path.
    EXPECT_NE(log.find("HXD WARNING: Reading ZUNTDATA offset 400 tried 2\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("HXD WARNING: Writing ZUNTDATA offset 600 tried 3\r\n"), std::string::npos) << log;
}

TEST(Lock, TwoProcessesAppendWholeFaultLogLines) {
    RealDos env;
    std::ofstream(env.dir + "/HXDERROR.LOG").close();
    constexpr int kLines = 30;
    pid_t pids[2];
    for (int c = 0; c < 2; ++c) {
        pids[c] = fork();
        ASSERT_GE(pids[c], 0);
        if (pids[c] == 0) {
            db_set_fatal_handler(child_fatal);
            sys_share_retry(true);
            const char* path = c ? "T:\\USR00002" : "T:\\ZUNTDATA";
            // Each child has its own file name and try count, 2 or 3, so a line mixed from both
            // matches neither pattern below.
            for (int k = 0; k < kLines; ++k) db_fault_log_path(path, 512u * k, FAULT_WARNING, FAULT_READING, 2 + c);
            _exit(0);
        }
    }
    for (pid_t p : pids) {
        int status = 0;
        waitpid(p, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::ifstream in(env.dir + "/HXDERROR.LOG", std::ios::binary);
    std::string line;
    int counts[2] = {};
    while (std::getline(in, line)) {
        ASSERT_FALSE(line.empty());
        // getline removes the line feed, which leaves the carriage return last. The test for an
        // empty line comes first because back() needs a character.
        ASSERT_EQ(line.back(), '\r');
        if (line.find("HXD WARNING: Reading ZUNTDATA offset ") != std::string::npos && line.find(" tried 2\r") != std::string::npos)
            ++counts[0];
        else if (line.find("HXD WARNING: Reading USR00002 offset ") != std::string::npos && line.find(" tried 3\r") != std::string::npos)
            ++counts[1];
        else
            ADD_FAILURE() << line;
    }
    EXPECT_EQ(counts[0], kLines);
    EXPECT_EQ(counts[1], kLines);
}
