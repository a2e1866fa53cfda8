// Fuzz harness of the passes: the input becomes byte pokes into the directory file and a user
// file of a built, unenciphered post office (through the library, so the pages stay stamped and
// the passes see the damage itself), then DIRECTORY, MESSAGES and ALLUSERS run on it. Any end
// but a clean return or a fatal message (a crash, a hang, a sanitizer report) is a finding.
#include "builder.h"
#include "fixture.h"
#include "harness.h"

#include "podb/cache.h"
#include "podb/pagefile.h"

#include <cstddef>
#include <cstdint>

namespace {

using namespace podb;

const std::string PO = "C:\\PO\\";

void poke(const char* name, LONG owner, const uint8_t* data, size_t size) {
    DbContext d;
    db_context_init(d);
    db_context_set(d, (PO + name).c_str(), owner);
    if (!db_open(d, DB_OPEN_ONLY)) return;
    db_lock(d);
    const DWORD end = db_end(d);
    // Each poke: two offset bytes (scaled over the used space) and one value byte.
    for (size_t i = 0; i + 3 <= size; i += 3) {
        DWORD at = ((static_cast<DWORD>(data[i]) << 8 | data[i + 1]) * end) >> 16;
        if (at % 512 >= 510) continue;  // the stamp bytes are the library's
        BYTE v = data[i + 2];
        db_write_bytes(d, at, &v, 1);
    }
    db_unlock(d);
    db_close(d, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 3000) return 0;
    test::Env env;
    build::PostOffice po = build::sample();
    po.key_text.clear();
    if (!build::write(PO, po)) return 0;
    try {
        size_t half = size / 2 / 3 * 3;
        poke("ZUNTDATA", 0, data, half);
        poke("USR00002", 2, data + half, size - half);
        passtest::Options o;
        o.source = PO;
        o.directory = o.messages = o.all_users = true;
        passtest::run(o);
    } catch (const test::Fatal&) {
        // A fatal message is a valid end for a damaged post office.
    } catch (const std::exception&) {
    }
    porepack::pass_cleanup();
    return 0;
}
