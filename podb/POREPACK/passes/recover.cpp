// Finishing or undoing a replacement that an earlier run did not complete.
//
// The passes write only temporary files until the end, then rename ZUNTTEMP over ZUNTDATA and
// after it MLANTEMP over MLANDATA. So:
// - ZUNTTEMP present: the run stopped before anything was put in place; the temporary files
//   are incomplete and go;
// - ZUNTTEMP gone but MLANTEMP present: the new directory file is in place and indexes the new
//   store; the store rename is completed.
// A renumbering journal is replayed first (exchange.h); it knows what USRTEMP holds. A USRTEMP
// left after that is an unused copy of a stopped user file rebuild, as are ZUNTORIG.TMP and
// COPYTEMP of the copies; they go. A ZUNTORIG equal to ZUNTDATA is RENAMEFIRST's copy of a
// run that stopped before putting anything in place (it is deleted before the renames).
#include "exchange.h"
#include "internal.h"
#include "pass_util.h"

#include "podb/sys.h"

#include <cstring>
#include <string>

namespace porepack {

using namespace detail;

namespace {

// Byte for byte the same files (both readable).
bool same_content(const std::string& a, const std::string& b) {
    WORD ha = podb::db_file_open(a.c_str(), 0x40);
    if (ha == 0) return false;
    WORD hb = podb::db_file_open(b.c_str(), 0x40);
    if (hb == 0) {
        podb::db_file_close(ha);
        return false;
    }
    static BYTE ba[16384], bb[16384];
    bool same = podb::db_file_size(ha) == podb::db_file_size(hb);
    podb::db_file_seek(ha, 0);
    podb::db_file_seek(hb, 0);
    while (same) {
        WORD na = podb::db_file_read(ha, sizeof ba, ba), nb = podb::db_file_read(hb, sizeof bb, bb);
        same = na == nb && std::memcmp(ba, bb, na) == 0;
        if (na == 0) break;
    }
    podb::db_file_close(ha);
    podb::db_file_close(hb);
    return same;
}

bool remove_if_there(const std::string& path, int& repaired) {
    if (!file_exists(path.c_str())) return true;
    repaired = 1;
    return podb::db_file_delete(path.c_str()) != 0;
}

}  // namespace

StoppedRun pass_stopped_run(const char* dir) {
    const std::string d = dir;
    StoppedRun r;
    auto there = [&](const char* name) { return file_exists((d + name).c_str()); };
    if (journal_pending(d)) r.unfinished.push_back("RENUMBER.JNL");
    else if (there("RENUMBER.JNL")) r.leftovers.push_back("RENUMBER.JNL");
    const bool temp = there("ZUNTTEMP");
    if (there("MLANTEMP")) (temp ? r.leftovers : r.unfinished).push_back("MLANTEMP");
    if (temp) r.leftovers.push_back("ZUNTTEMP");
    for (const char* name : {"RENUMBER.TMP", "USRTEMP", "ZUNTORIG.TMP", "COPYTEMP"})
        if (there(name)) r.leftovers.push_back(name);
    if (there("ZUNTORIG") && same_content(d + "ZUNTORIG", d + "ZUNTDATA")) r.leftovers.push_back("ZUNTORIG");
    return r;
}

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
    // Copies that were never put in place: the files they were made from are whole.
    for (const char* name : {"USRTEMP", "ZUNTORIG.TMP", "COPYTEMP"})
        if (!remove_if_there(d + name, repaired)) return -1;
    // RENAMEFIRST's copy of the directory file; one that differs from ZUNTDATA is not a
    // leftover of this program and stays.
    const std::string orig = d + "ZUNTORIG";
    if (file_exists(orig.c_str()) && same_content(orig, d + "ZUNTDATA")) {
        if (!podb::db_file_delete(orig.c_str())) return -1;
        repaired = 1;
    }
    return repaired;
}

int pass_rename_first(PassRun& run) {
    // ZUNTORIG takes the old file's bytes under a second name by copy-then-rename, so that
    // ZUNTDATA itself stays in place until the new one replaces it.
    const std::string d = run.source_dir;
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
    bool ok = true, stopped = false;
    for (;;) {
        if ((stopped = stop_requested(run))) break;
        WORD got = podb::db_file_read(in, sizeof buf, buf);
        if (got == 0) break;
        if (podb::db_file_write(out, got, buf) != got) {
            ok = false;
            break;
        }
    }
    podb::db_file_close(in);
    ok = podb::db_file_close(out) && ok && !stopped;
    ok = ok && replace_file(part.c_str(), orig.c_str());
    if (!ok) podb::db_file_delete(part.c_str());
    if (stopped) end_stopped();
    return ok ? 1 : 0;
}

}  // namespace porepack
