// Page throughput of the database library in memory: read + decipher + unscramble + CRC check,
// and stamp + scramble + encipher + write + read-back verification, for the keystream (type 1)
// and the block cipher with keystream (type 2). Bytes per second are 512 per page.
#include "podb/cache.h"
#include "podb/cipher.h"
#include "podb/crc.h"
#include "podb/crypt.h"
#include "podb/faultio.h"
#include "podb/pagefile.h"
#include "podb/sys.h"

#include <benchmark/benchmark.h>

#include <cstring>

using namespace podb;

namespace {

constexpr DWORD kPages = 7;  // one file's slots 1..7: every page stays in the cache while dirty

[[noreturn]] void bench_fatal(int, const char* text) {
    std::fprintf(stderr, "%s", text);
    std::abort();
}

struct File {
    MemDos dos;
    DbContext ctx;
    explicit File(BYTE type) {
        sys_set_backend(&dos);
        db_set_fatal_handler(bench_fatal);
        db_cache_init();
        crypt_unbind_all();
        db_context_init(ctx);
        db_context_set(ctx, "C:\\BENCH", 0);
        db_open(ctx, DB_ALWAYS_CREATE);
        // Type 2: the store's cipher (keyed from the directory slot) on the same file.
        if (type == KEY_BLOCK) crypt_msg_attach(ctx.handle, 0);
        db_lock(ctx);
        db_put_dword(ctx, 0, 128);
        db_put_word(ctx, 118, 7);
        if (type == KEY_STREAM) crypt_key_page_new(ctx, crypt_default_key().key(), false);
        db_put_dword(ctx, 0, (kPages + 2) * 512);
        for (DWORD p = 2; p < kPages + 2; ++p) db_put_dword(ctx, p * 512, p);
        db_unlock(ctx);
    }
    ~File() {
        db_close(ctx, true);
        sys_set_backend(nullptr);
    }
};

void BM_ReadPages(benchmark::State& state) {
    File f(static_cast<BYTE>(state.range(0)));
    for (auto _ : state) {
        db_drop_pages(f.ctx);
        for (DWORD p = 2; p < kPages + 2; ++p) benchmark::DoNotOptimize(db_read_ptr(f.ctx, p * 512));
    }
    state.SetItemsProcessed(state.iterations() * kPages);
    state.SetBytesProcessed(state.iterations() * kPages * 512);
}

void BM_WritePages(benchmark::State& state) {
    File f(static_cast<BYTE>(state.range(0)));
    db_lock(f.ctx);
    DWORD v = 0;
    for (auto _ : state) {
        for (DWORD p = 2; p < kPages + 2; ++p) db_put_dword(f.ctx, p * 512 + 4, ++v);
        for (int s = 1; s < CONTEXT_SLOTS; ++s) db_flush_slot(f.ctx, s, false);
    }
    db_unlock(f.ctx);
    state.SetItemsProcessed(state.iterations() * kPages);
    state.SetBytesProcessed(state.iterations() * kPages * 512);
}

// The transforms alone, without the file layer.
void BM_PageTransform(benchmark::State& state) {
    KeySlot slot;
    crypt_key_schedule(slot, crypt_default_key());
    slot.type = static_cast<BYTE>(state.range(0));
    BYTE page[512], raw[512];
    for (int k = 0; k < 512; ++k) page[k] = static_cast<BYTE>(k);
    db_page_stamp(page);
    DWORD off = 1024;
    for (auto _ : state) {
        page_scramble(page, raw, 512);
        slot.position = off;
        crypt_transform(slot, raw, 512, true);
        slot.position = off;
        crypt_transform(slot, raw, 512, false);
        page_unscramble(raw, page, 512);
        benchmark::DoNotOptimize(db_page_check(page));
    }
    state.SetBytesProcessed(state.iterations() * 512);
}

}  // namespace

BENCHMARK(BM_ReadPages)->Arg(KEY_STREAM)->Arg(KEY_BLOCK);
BENCHMARK(BM_WritePages)->Arg(KEY_STREAM)->Arg(KEY_BLOCK);
BENCHMARK(BM_PageTransform)->Arg(KEY_STREAM)->Arg(KEY_BLOCK);
BENCHMARK_MAIN();
