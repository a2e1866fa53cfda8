// Damaged post offices: a built sample post office (not enciphered) gets the input's pokes
// into its directory file and a user file, as the library sees the pages, with the stamps
// renewed (or, by the first input byte, left broken). The checker and the directory lookups
// then walk everything: they must end with a report or the library's fatal exit, never crash
// or hang.
//
// Input: one flag byte, then records of 4 bytes: offset (3 bytes, little-endian, taken modulo
// the file's size; bit 23 picks the user file), new byte value.
#include "builder.h"
#include "checker.h"
#include "podb/cache.h"
#include "podb/cipher.h"
#include "podb/crc.h"
#include "podb/crypt.h"
#include "podb/dirfmt.h"
#include "podb/faultio.h"
#include "podb/sys.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace podb;

namespace {

struct Stop {};
[[noreturn]] void stop(int, const char*) { throw Stop{}; }
void quiet(const char*) {}

const char* kFiles[2] = {"C:\\PO\\ZUNTDATA", "C:\\PO\\USR00002"};

// The sample's files as stored (scrambled, stamped).
const std::map<std::string, std::vector<BYTE>>& base() {
    static std::map<std::string, std::vector<BYTE>> files = [] {
        MemDos dos;
        SysBackend* old = sys_set_backend(&dos);
        db_set_fatal_handler(stop);
        db_set_print_handler(quiet);
        db_cache_init();
        crypt_unbind_all();
        build::PostOffice po = build::sample();
        po.key_text.clear();
        build::write("C:\\PO\\", po);
        std::map<std::string, std::vector<BYTE>> out;
        for (const std::string& n : dos.names()) out[n] = *dos.file(n);
        sys_set_backend(old);
        return out;
    }();
    return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    MemDos dos;
    for (auto& [n, bytes] : base()) dos.put_file(n, bytes);
    bool restamp = !(data[0] & 1);
    for (size_t k = 1; k + 4 <= size; k += 4) {
        uint32_t off = data[k] | (data[k + 1] << 8) | ((data[k + 2] & 0x7F) << 16);
        auto* f = dos.file(kFiles[(data[k + 2] >> 7) & 1]);
        if (!f || f->empty()) continue;
        off %= static_cast<uint32_t>(f->size());
        BYTE page[512];
        size_t at = off / 512 * 512;
        if (at + 512 > f->size()) continue;
        page_unscramble(f->data() + at, page, 512);
        page[off % 512] = data[k + 3];
        if (restamp) db_page_stamp(page);
        page_scramble(page, f->data() + at, 512);
    }
    SysBackend* old = sys_set_backend(&dos);
    db_set_fatal_handler(stop);
    db_set_print_handler(quiet);
    db_cache_init();
    crypt_unbind_all();
    try {
        check::post_office("C:\\PO\\");
        DbContext ctx;
        db_context_init(ctx);
        db_context_set(ctx, kFiles[0], 0);
        if (db_open(ctx, DB_OPEN_ONLY)) {
            dir_find_by_name(ctx, "Smith\0John", 10);
            dir_po_password_match(ctx, "secret");
            for (LONG n : {1, 2, 7, 100001}) {
                DWORD e = dir_entry_by_number(ctx, n);
                if (e && db_ptr_valid(ctx, e, DIR_ENTRY_SIZE)) {
                    dir_name_show(ctx, e);
                    dir_alias_target(ctx, e);
                }
            }
            db_close(ctx, true);
        }
    } catch (const Stop&) {
    }
    sys_set_backend(old);
    return 0;
}
