// Finishing or undoing a replacement that an earlier run did not complete.
//
// The passes write only temporary files until the end, then rename ZUNTTEMP over ZUNTDATA and
// after it MLANTEMP over MLANDATA. So:
// - ZUNTTEMP present: the run stopped before anything was put in place; the temporary files
//   are incomplete and go;
// - ZUNTTEMP gone but MLANTEMP present: the new directory file is in place and indexes the new
//   store; the store rename is completed.
// A renumbering journal is replayed first (exchange.h); it knows what USRTEMP holds. A USRTEMP
// without a journal is an unused copy of a stopped user file rebuild that the next one
// overwrites.
#include "exchange.h"
#include "internal.h"
#include "pass_util.h"

#include "podb/sys.h"

#include <string>

namespace porepack {

using namespace detail;

int pass_recover(const char* dir) {
    const std::string d = dir;
    const std::string zt = d + "ZUNTTEMP", mt = d + "MLANTEMP";
    int repaired = 0;
    int replayed = exchange_recover(d);
    if (replayed < 0) return -1;
    if (replayed > 0) repaired = 1;
    if (file_exists(zt.c_str())) {
        if (!podb::db_file_delete(zt.c_str())) return -1;
        if (file_exists(mt.c_str()) && !podb::db_file_delete(mt.c_str())) return -1;
        repaired = 1;
    } else if (file_exists(mt.c_str())) {
        const std::string data = d + "MLANDATA";
        if (!replace_file(mt.c_str(), data.c_str())) return -1;
        repaired = 1;
    }
    return repaired;
}

int pass_rename_first(const char* dir) {
    // ZUNTORIG takes the old file's bytes under a second name by copy-then-rename, so that
    // ZUNTDATA itself stays in place until the new one replaces it.
    const std::string d = dir;
    const std::string data = d + "ZUNTDATA", orig = d + "ZUNTORIG", part = d + "ZUNTORIG.TMP";
    if (file_exists(orig.c_str())) return 0;  // refused as the rename to an existing name is
    WORD in = podb::db_file_open(data.c_str(), 0x40);
    if (in == 0) return 0;
    WORD out = podb::db_file_create(part.c_str());
    if (out == 0) {
        podb::db_file_close(in);
        return 0;
    }
    static BYTE buf[20480];
    bool ok = true;
    for (;;) {
        WORD got = podb::db_file_read(in, sizeof buf, buf);
        if (got == 0) break;
        if (podb::db_file_write(out, got, buf) != got) {
            ok = false;
            break;
        }
    }
    podb::db_file_close(in);
    ok = podb::db_file_close(out) && ok;
    ok = ok && replace_file(part.c_str(), orig.c_str());
    if (!ok) podb::db_file_delete(part.c_str());
    return ok ? 1 : 0;
}

}  // namespace porepack
