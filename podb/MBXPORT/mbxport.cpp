#include "mbxport.h"

#include <string>
#include <vector>

#include "archive.h"
#include "console.h"
#include "handlers.h"
#include "import.h"
#include "newpo.h"
#include "oldmbox.h"
#include "pagefile.h"
#include "runmark.h"
#include "settings.h"
#include "codepage/codepage.h"
#include "podb/cache.h"
#include "podb/crypt.h"
#include "podb/fault.h"
#include "podb/sys.h"

namespace mbx {

namespace {

constexpr const char* kUsage =
    "Usage:\n   MBXPORT \"[user name]\" [user password] [existing mailbox path]\n           [new mailbox path]\n";

bool is_rooted(const std::string& p) {
    return !p.empty() && (p[0] == '\\' || p[0] == '/' || (p.size() > 1 && p[1] == ':'));
}

// Wipes a text that held a password.
void wipe(std::string& s) {
    volatile char* p = s.data();
    for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}

// The new mailbox directory must take files, and must not be where the program runs.
void check_new_dir(const std::string& new_path) {
    std::string dir = with_separator(new_path);
    if (dir_write_test(dir, "SEG00000") != 0) fatal(5, "Post office cannot be accessed.\n");
    if (same_directory(dir)) fatal(5, "Program cannot be run from database directory.\n");
}

}  // namespace

void library_setup() {
    podb::db_set_fatal_handler([](int code, const char* text) {
        if (text && *text) con_print("%s", text);
        throw Fatal{code};
    });
    podb::db_set_print_handler([](const char* text) { con_print("%s", text); });
    podb::db_cache_init();
    podb::crypt_unbind_all();
    podb::db_fault_set_name("error prior to logon");
}

namespace {

// argv: the program's four arguments in OEM text, argv[0] unused.
int run(std::vector<std::string>& argv) {
    handlers_install();
    library_setup();
    if (!default_key_apply()) fatal(1, con_error_line("Encryption key failure."));
    std::string mbox_path = argv[3];
    std::string dir;
    if (is_rooted(mbox_path)) {
        if (mbox_path.size() > 67) fatal(1, "Database drive/directory name too long.\n");
        dir = with_separator(mbox_path);
    }
    std::string fold_dir = dir;
    if (!is_rooted(mbox_path)) {
        // Run from drive A: the mailbox is on the floppies, FOLDDATA on B:.
        podb::Regs in, out;
        in.ax = 0x1900;
        podb::sys_int(0x21, in, out);
        if (out.al() == 0) {
            dir = "A:";
            fold_dir = "B:";
        }
    }
    OldMailbox mb;
    mb.msg_prefix = dir;
    switch (mailbox_open(mb, dir, fold_dir)) {
        case OpenResult::Ok: break;
        case OpenResult::Incompatible: fatal(1, "Incompatible database.\n");
        default: fatal(1, "Mailbox cannot be accessed.\n");
    }

    std::string password = argv[2];
    wipe(argv[2]);
    bool ok = false;
    try {
        for (int attempt = 1; attempt <= 3; ++attempt) {
            if (attempt > 1) {
                if (con_read_line(password, 10, 10, true, "Password: ") == -2) break;
            }
            if (mailbox_password_match(mb, password)) {
                ok = true;
                break;
            }
            con_print("Mail password not correct.\n");
        }
    } catch (const Damaged&) {
        wipe(password);
        fatal(1, "Mailbox cannot be accessed.\n");
    }
    if (!ok) {
        wipe(password);
        throw Fatal{4};
    }

    try {
        if (!mailbox_find_name(mb, name_normalise(argv[1]))) {
            wipe(password);
            fatal(6, "Name not in mail directory.\n");
        }
        mailbox_scan(mb);
        mailbox_validate(mb);
    } catch (const Damaged&) {
        wipe(password);
        fatal(1, "Mailbox cannot be accessed.\n");
    }

    try {
        check_new_dir(argv[4]);
        run_marker_start(with_separator(argv[4]));
        po_create(argv[4], password, mb.entry_count, mb.comm);
    } catch (...) {
        wipe(password);
        throw;
    }
    wipe(password);
    int r = archive_export(mb, "MBXPORT.EXP");
    if (r) throw Fatal{r};
    imp_run(argv[4], "MBXPORT.EXP", mb.entry_count, mb.comm);
    po_finish(argv[4], mb.comm);
    return 0;
}

}  // namespace

int mbxport_main(int argc, char** argv) {
    struct RunOutput {
        RunOutput() { con_run_begin(); }
        ~RunOutput() { con_run_end(); }
    } output;
    con_print("\nMBXPORT Release 1.10\n\n");
    bool usage = argc != 5;
    for (int i = 1; i < argc && !usage; ++i)
        if (argv[i][0] == '?') usage = true;
    if (usage) {
        con_print("%s", kUsage);
        if (argc > 5) con_print("\nBe sure the user name is enclosed in double quotes.\n");
        return 0;
    }
    // Arguments arrive as UTF-8; the program and its files work in OEM text.
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(codepage::utf8_to_oem(argv[i]));
    // The typed password no longer shows in the process list once it has been taken.
    for (char* p = argv[2]; *p; ++p) *p = '*';
    int code;
    try {
        code = run(args);
    } catch (const Fatal& f) {
        code = f.code;
    }
    wipe(args[2]);
    // The exit routine: the databases are closed by their owners' scopes by now. A run that
    // did not finish takes away what it made; its marker goes last.
    if (code != 0) created_remove();
    run_marker_end();
    handlers_restore();
    con_print(code ? "\nDatabase translation failed.\n" : "\nDatabase translation successful.\n");
    return code;
}

}  // namespace mbx
