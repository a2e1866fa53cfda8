// POREPACK's run: the settings the options and the login give, and the state the passes share.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "podb/cipher.h"
#include "podb/pagefile.h"

namespace porepack {

constexpr const char* kProgram = "POREPACK";
constexpr size_t kDirMax = 67;  // characters of a source or target path

struct RunSettings {
    bool batch = false;
    unsigned expert = 0;
    int diagnostics = 0;           // 0, 1, or 2 with DIAGNOSTICS/A
    uint32_t directory_size = 0;   // entries the new directory is sized for, 0 = as needed
    bool has_ekey = false;
    std::string ekey;              // new key text for the target
    bool fault_override = false;
    bool rename_first = false;
    bool pass_directory = false;
    bool pass_messages = false;
    bool pass_renumber = false;
    bool pass_allusers = false;
    bool pass_user = false;
    int32_t user_number = 0;       // the one user file of pass_user
    bool whole_po = false;         // exclusive access and semaphore needed
    bool semaphore_existed = false;
    bool semaphore_created = false;
    std::string source, target;    // each ends in a separator
    bool same_dir = true;          // source and target are one directory
};

// What the passes get: the settings, the two directory file contexts, and the target's key.
struct RunState {
    RunSettings settings;
    podb::DbContext source_dir;   // the source's ZUNTDATA (or ZUNTORIG after RENAMEFIRST)
    podb::DbContext target_dir;   // for the pass that writes the target's directory file
    std::string source_dir_name = "ZUNTDATA";
    bool po_has_name = false;
    bool have_target_key = false;
    podb::BYTE target_key[podb::KEY_BYTES] = {};
    uint16_t extra_handle = 0;    // a further file a pass has open; closed by the exit routine
    // Run first by the exit routine, last registered first: a pass closes its work files here.
    std::vector<std::function<void()>> cleanups;
};

RunState& run_state();

// Ends the run with `code` from any depth: unwinds to porepack_main, whose exit routine closes
// the files, prints the end line and removes a QVPODOWN this run created.
[[noreturn]] void porepack_exit(int code);

// The program: returns its exit code once the exit routine has run, on every way out.
int porepack_main(int argc, char** argv);

}  // namespace porepack
