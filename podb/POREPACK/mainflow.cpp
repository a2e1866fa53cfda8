// POREPACK's main routine: start-up, directories, login, the claim, the passes, the exit.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codepage/codepage.h"
#include "config.h"
#include "console.h"
#include "dos/dos.h"
#include "dosio.h"
#include "login.h"
#include "options.h"
#include "passes.h"
#include "porepack_passes.h"
#include "podb/cache.h"
#include "podb/crypt.h"
#include "podb/dirfmt.h"
#include "podb/fault.h"
#include "podb/index.h"
#include "podb/sys.h"
#include "resource.h"
#include "run.h"
#include "textutil.h"

namespace porepack {

namespace {

RunState g_run;
OptionTable g_options;
bool g_handlers_installed = false;
podb::WORD g_crit_flag = 0;
uint16_t g_claim = 0;  // ZUNTDATA held exclusively for the whole run
uint16_t g_semaphore = 0;  // the QVPODOWN this run made, held open while it runs
bool g_exiting = false;
int g_exit_code = 0;  // the code the exit routine was first called with

constexpr const char* kDefaultSource = "M:\\QVDATA";
constexpr size_t kCopyBlock = 20480;

RunSettings& S() { return g_run.settings; }

void fatal(const std::string& text, int code) {
    con_print_error(text);
    porepack_exit(code);
}

// Removes QVPODOWN when this run created it; safe to call more than once.
void remove_semaphore() {
    if (g_semaphore) io::close(g_semaphore);
    g_semaphore = 0;
    if (S().whole_po && S().semaphore_created) {
        io::remove(S().source + "QVPODOWN");
        S().semaphore_created = false;
    }
}

void db_fatal_handler(int code, const char* text) {
    // A failure while the run already ends with its error adds nothing to that error.
    if (!(g_exiting && g_exit_code != 0)) con_write(text);
    porepack_exit(code);
}
void db_print_handler(const char* text) { con_write(text); }

const OptionValue* value_of(size_t option) { return opt_first_value(g_options[option]); }
bool given(size_t option) { return g_options[option].source != OPT_SOURCE_NONE; }

// Prints a resource string as a line.
void res_line(uint16_t id) { con_printf("%s\n", res_string(id)); }

void print_usage() {
    // The first line takes the program name; the text is ours, but it is still not used as a
    // format: only its first %s is replaced.
    std::string first = res_string(2828);
    if (const size_t at = first.find("%s"); at != std::string::npos) first.replace(at, 2, kProgram);
    con_printf("%s\n", first.c_str());
    for (uint16_t id = 2829; id <= 2847; ++id) {
        if ((id == 2834 || id == 2836 || id == 2841) && S().expert == 0) continue;
        res_line(id);
    }
}

// ---- Start-up ---------------------------------------------------------------------------

std::string program_directory(const char* argv0) {
    std::string path = argv0 ? argv0 : "";
    // The program's own file, so a run through PATH still finds ADMIN.RI beside it.
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) path.assign(buf, static_cast<size_t>(n));
    return path.substr(0, path_dir_length(path));
}

void print_banner() {
    con_printf("%s  %s %s", kProgram, "2.10", "");
    con_printf(" %s %s  %s\n", res_string(6), res_string(7), res_string(8));
    if (std::strcmp(res_string(2), "Gold") != 0)
        con_printf("%s, %s %s\n", res_string(2), res_string(5), "0001");
}

// A user number of USR: decimal, or five hexadecimal digits starting with a letter (less
// 555360). 0 when invalid.
int32_t parse_user_number(std::string v) {
    str_upper(v);
    if (v.empty() || v.size() > 8) return 0;
    bool letter = false;
    for (char c : v) {
        if (c >= 'A' && c <= 'F') letter = true;
        else if (c < '0' || c > '9') return 0;
    }
    const long n = std::strtol(v.c_str(), nullptr, letter ? 16 : 10);
    if (letter) {
        if (v.size() != 5 || v[0] < 'A') return 0;
        return n - 555360 > 0 ? static_cast<int32_t>(n - 555360) : 0;
    }
    return n > 0 && n <= podb::MAX_USER_NUMBER ? static_cast<int32_t>(n) : 0;
}

// Applies the options in table order; false when one of them is in error.
bool apply_options() {
    bool ok = true;
    S().batch = given(OPT_BATCH);
    con_set_batch(S().batch);
    if (given(OPT_EXPERT) && (g_options[OPT_EXPERT].submask & 1) && value_of(OPT_EXPERT)) {
        size_t pos = 0;
        uint32_t level = 0;
        if (parse_decimal(value_of(OPT_EXPERT)->text, pos, level)) S().expert = level;
    }
    if (given(OPT_DIAGNOSTICS)) S().diagnostics = g_options[OPT_DIAGNOSTICS].submask ? 2 : 1;
    if (given(OPT_DIRECTORY)) {
        S().pass_directory = true;
        if (const OptionValue* v = value_of(OPT_DIRECTORY)) {
            size_t pos = 0;
            uint32_t n = 0;
            if ((g_options[OPT_DIRECTORY].submask & 1) && parse_decimal(v->text, pos, n) && n >= 1 &&
                n <= 494) {
                S().directory_size = n * 1000;
            } else {
                con_print_error("Error in DIRECTORY command line parameter.");
                ok = false;
            }
        }
    }
    if (given(OPT_EKEY)) {
        const OptionValue* v = value_of(OPT_EKEY);
        if (v && !v->text.empty()) {
            S().has_ekey = true;
            S().ekey = v->text;
        } else {
            con_print_error("Error in EKEY command line parameter.");
            ok = false;
        }
    }
    S().pass_messages = given(OPT_MESSAGES);
    S().fault_override = given(OPT_FAULTOVERRIDE) && (g_options[OPT_FAULTOVERRIDE].submask & 1);
    S().rename_first = given(OPT_RENAMEFIRST);
    S().pass_renumber = given(OPT_RENUMBER);
    S().pass_allusers = given(OPT_ALLUSERS);
    if (given(OPT_USR)) {
        const OptionValue* v = value_of(OPT_USR);
        const int32_t n = v ? parse_user_number(v->text) : 0;
        if (n > 0) {
            S().pass_user = true;
            S().user_number = n;
        } else {
            con_print_error("Error in USR/nnnnn: nnnnn param. does not contain valid chars.");
            ok = false;
        }
    }
    return ok;
}

// The value of a password option no longer shows in the process list once the program has
// its copy: every character after the option's text is overwritten in place.
void mask_password_arguments(int argc, char** argv, const std::string& option_text) {
    const std::string head = option_text.substr(0, option_text.find('*'));  // "PASSWORD="
    if (head.empty()) return;
    for (int i = 1; i < argc; ++i) {
        char* a = argv[i];
        if (a[0] != '-' && a[0] != '/') continue;
        const char* name = a + 1;
        if (*name == '"') ++name;
        if (std::strlen(name) < head.size() || !str_equal_nocase_n(name, head, head.size())) continue;
        for (char* p = const_cast<char*>(name) + head.size(); *p; ++p) *p = '*';
    }
}

// ---- Source and target ------------------------------------------------------------------

std::string without_separator(std::string dir) {
    if (dir.size() > 1 && (dir.back() == '\\' || dir.back() == '/') && dir[dir.size() - 2] != ':')
        dir.pop_back();
    return dir;
}


bool is_directory_arg(const std::string& a) {
    return a.find(':') != std::string::npos || a.find('\\') != std::string::npos ||
           a.find('/') != std::string::npos;
}

// Reads a directory at a prompt; Esc ends the run, batch mode cannot ask.
std::string ask_directory(const char* prompt) {
    if (S().batch) porepack_exit(3);
    con_printf("%s", prompt);
    std::string answer;
    if (con_read_line(answer, 30, kDirMax) == CON_ESCAPE) porepack_exit(2);
    return answer;
}

// Why the directory file of `dir` cannot be written, "" when it can (or is not there).
std::string unwritable_because(const std::string& dir) {
    switch (io::open_error(dir + "ZUNTDATA", io::OPEN_READWRITE_SHARED)) {
    case dos::ERROR_WRITE_PROTECT: return "it lies on a read-only disk";
    case dos::ERROR_ACCESS_DENIED: return "the file or its directory is read-only, or this user may not write it";
    default: return "";
    }
}

// Why a source directory could not be opened, on a line before the run ends.
void explain_source(const std::string& dir) {
    if (!io::find_files(dir + "ZUNTDATA", 1).empty() &&
        io::open_error(dir + "ZUNTDATA", io::OPEN_READ_SHARED) == dos::ERROR_ACCESS_DENIED)
        con_printf("The directory file ZUNTDATA in %s cannot be read: this user may not read it.\n",
                   without_separator(dir).c_str());
    else if (!io::find_files(dir + "ZUNTDATA", 1).empty())
        con_printf("The post office in %s is in use: another program holds its directory file.\n",
                   without_separator(dir).c_str());
    else
        con_printf("%s holds no post office: its directory file ZUNTDATA is not there.\n",
                   without_separator(dir).c_str());
}

void choose_directories(std::vector<std::string>& pos) {
    const OptionValue* target_opt = value_of(OPT_TARGET);
    const OptionValue* source_opt = value_of(OPT_SOURCE);
    const bool target_given = target_opt != nullptr;
    std::string target = target_given ? target_opt->text : "";
    std::string source;
    bool separate = false;  // the source is not the target's buffer
    bool default_case = false;

    if (pos.empty() || !is_directory_arg(pos.back())) {
        default_case = true;
        const std::string dflt = source_opt ? source_opt->text : kDefaultSource;
        if (target_given) {
            source = dflt;
            separate = true;
        } else {
            target = dflt;
        }
    } else {
        if (!target_given) {
            target = pos.back();
            pos.pop_back();
        }
        if (!pos.empty() && is_directory_arg(pos.back())) {
            source = pos.back();
            pos.pop_back();
            separate = true;
        }
    }

    if (target.size() > kDirMax) {
        const char* which = separate ? "Destination" : "Source";
        con_printf("%s database drive/directory name too long.\n", which);
        target = ask_directory((std::string(which) + " post office directory: ").c_str());
    }
    bool source_too_long = false;
    if (separate && source.size() > kDirMax) {
        con_print_error("Source database drive/directory name too long.");
        source_too_long = true;
    }
    if (separate) path_add_separator(target);

    const int attempts = default_case ? 5 : 3;
    std::string tried;  // the source of the first failed attempt: the one the operator named
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        std::string& src = separate ? source : target;
        const bool asking =
            (default_case ? attempt >= 3 : attempt > 1) || (attempt == 1 && source_too_long);
        if (asking && S().batch) {
            if (!tried.empty()) explain_source(tried);
            porepack_exit(3);
        }
        if (asking) src = ask_directory("Source post office directory: ");
        else if (default_case && attempt == 2) src = src.substr(0, 2);
        path_add_separator(src);
        if (login_open_source(src)) {
            S().source = src;
            S().target = separate ? target : src;
            S().same_dir = str_equal_nocase(S().source, S().target);
            return;
        }
        if (!(default_case && attempt <= 2)) con_print_error("Post office cannot be accessed.");
        if (tried.empty()) tried = src;
    }
    explain_source(tried);
    porepack_exit(3);
}

// ---- Probe and log files ----------------------------------------------------------------

// A post office that cannot be written is only read, into a separate target: a run that
// would change it in place ends before it begins, saying why.
void refuse_unwritable_source() {
    const RunSettings& s = S();
    if (!s.same_dir && !s.pass_renumber) return;
    const std::string why = unwritable_because(s.source);
    if (why.empty()) return;
    con_printf("The post office in %s cannot be changed: its directory file ZUNTDATA cannot be written: %s.\n",
               without_separator(s.source).c_str(), why.c_str());
    porepack_exit(3);
}

void probe_files() {
    for (const char* name : {"HXDERROR.LOG", "HXDCHECK"}) {
        const std::string path = S().source + name;
        uint16_t h = io::open(path, io::OPEN_READWRITE_SHARED);
        if (h == 0) h = io::create(path);
        io::close(h);
    }
    const std::string probe = S().target + "HXDCHECK.TMP";
    const uint16_t h = io::create(probe);
    if (h == 0) {
        con_printf("\nUnable to create files in %s directory.\n", S().target.c_str());
        porepack_exit(1);
    }
    io::close(h);
    io::remove(probe);
}

// ---- Passes -----------------------------------------------------------------------------

void choose_passes(const LoginResult& login) {
    RunSettings& s = S();
    if (login.administrator) {
        if (!s.pass_directory && !s.pass_messages && !s.pass_renumber && !s.pass_allusers &&
            !s.pass_user)
            s.pass_directory = s.pass_messages = s.pass_allusers = true;
        if (s.pass_allusers) s.pass_user = false;
    } else {
        s.pass_directory = s.pass_messages = s.pass_renumber = s.pass_allusers = false;
        s.rename_first = false;
        s.pass_user = true;
        s.user_number = login.user_number;
    }
    if (s.rename_first && !s.pass_directory && !s.pass_messages) s.rename_first = false;
    s.whole_po = s.pass_directory || s.pass_messages || s.pass_renumber || s.pass_allusers;

    if (!s.batch) con_printf("\nPress ESC to terminate %s program.\n", kProgram);
    con_printf("\n");
    con_printf("Source directory: %s.\n", without_separator(s.source).c_str());
    if (!s.same_dir) con_printf("Target directory: %s.\n", without_separator(s.target).c_str());
    con_printf("\n");
}

void missing(const std::string& dir, const std::string& name) {
    con_printf("\nDatabase file: %s%s is missing.\n", dir.c_str(), name.c_str());
    porepack_exit(1);
}

void space_check() {
    const RunSettings& s = S();
    const bool largest = s.same_dir;
    uint64_t needed = 0;
    auto count = [&](uint64_t size) {
        needed = largest ? std::max(needed, size) : needed + size;
        con_abort_on_escape();
    };
    auto count_pattern = [&](const char* pattern) {
        const auto files = io::find_files(s.source + pattern);
        for (const io::FoundFile& f : files) count(f.size);
        return files.size();
    };
    if (s.pass_directory || s.pass_messages) {
        const auto f = io::find_files(s.source + "ZUNTDATA", 1);
        if (f.empty()) missing(s.source, "ZUNTDATA");
        count(f[0].size);
    }
    if (s.pass_messages) count(login_store_size());
    if (s.pass_directory && s.pass_messages && s.pass_allusers) {
        for (const char* name : {"HXDCHECK", "HXDERROR.LOG", "QVZSTAT"}) count_pattern(name);
        count_pattern("#*.*");
    }
    if (s.pass_user) {
        const std::string name = podb::db_user_file_name("", "USR", s.user_number);
        const auto f = io::find_files(s.source + name, 1);
        if (f.empty()) missing(s.source, name);
        count(f[0].size);
    }
    if (s.pass_allusers && count_pattern("USR?????") == 0) missing(s.source, "USR?????");

    const std::string& where = s.same_dir ? s.source : s.target;
    if (needed > io::disk_free(where)) {
        con_printf("\nYou need a minimum of %ld bytes in the directory: %s.\n",
                   static_cast<long>(needed), without_separator(where).c_str());
        porepack_exit(1);
    }
}

void claim_post_office() {
    login_close_source();
    // Compatibility mode keeps every other process out while held; this run's own database
    // opens (sharing bits cleared by the exclusive switch) share it.
    g_claim = io::open(S().source + "ZUNTDATA", 0x02);
    // A source that cannot be written (read into a separate target) is claimed for reading.
    if (g_claim == 0 && !unwritable_because(S().source).empty()) g_claim = io::open(S().source + "ZUNTDATA", 0x00);
    if (g_claim == 0) fatal("You do not have exclusive access to the Pellora database.", 1);
    podb::db_set_exclusive(true);
    const std::string sem = S().source + "QVPODOWN";
    if (io::file_exists(sem)) {
        S().semaphore_existed = true;
        // A run holds the semaphore it made open for its whole run: one that opens freely was
        // left by a run that was stopped. It stays; the administrator is told.
        if (const uint16_t free_sem = io::open(sem, io::OPEN_READWRITE_EXCLUSIVE)) {
            io::close(free_sem);
            con_printf("QVPODOWN in %s is held by no running program: a run that was stopped left it.\n"
                       "Delete it when the post office is not being kept down on purpose.\n",
                       without_separator(S().source).c_str());
        }
        return;
    }
    const uint16_t h = io::create(sem);
    if (h == 0) {
        con_printf("Unable to create the semaphore file\n");
        return;
    }
    io::close(h);
    S().semaphore_created = true;
    g_semaphore = io::open(sem, io::OPEN_READWRITE_EXCLUSIVE);
}

void copy_other_files() {
    std::vector<std::string> names = {"HXDERROR.LOG", "HXDCHECK"};
    for (const io::FoundFile& f : io::find_files(S().source + "#*.*")) names.push_back(f.name);
    names.push_back("QVZSTAT");
    std::vector<char> block(kCopyBlock);
    // Each copy is made under this name and renamed into place once whole, so that a copy cut
    // short never stands under the file's own name.
    const std::string temp = S().target + "COPYTEMP";
    for (const std::string& name : names) {
        con_abort_on_escape();
        const std::string from = S().source + name, to = S().target + name;
        const uint16_t in = io::open(from, io::OPEN_READ_SHARED);
        if (in == 0) continue;  // missing files are passed over
        const uint32_t size = io::file_size(in);
        io::seek(in, 0);
        con_printf("Copying file: %s (%ld).\n", from.c_str(), static_cast<long>(size));
        const uint16_t out = io::create(temp);
        bool ok = out != 0, stopped = false;
        for (uint32_t done = 0; ok && done < size;) {
            if ((stopped = con_escape_pressed())) break;
            const size_t n = io::read(in, block.data(), std::min<size_t>(kCopyBlock, size - done));
            ok = n > 0 && io::write(out, block.data(), n) == n;
            done += static_cast<uint32_t>(n);
        }
        io::close(in);
        ok = io::close(out) && ok;
        ok = ok && !(stopped = stopped || con_escape_pressed());
        ok = ok && io::rename(temp, to, true);
        if (!ok) {
            if (out != 0) io::remove(temp);  // no half-written copy is left behind
            if (stopped) porepack_exit(2);
            con_printf("\nUnable to create files in %s directory.\n", S().target.c_str());
            porepack_exit(1);
        }
    }
}

void run_passes() {
    RunSettings& s = S();
    // A run stopped before its new files were all in place is finished or undone first.
    if (s.whole_po) {
        pass_recover(s.source.c_str());
        if (!s.same_dir) pass_recover(s.target.c_str());
    } else if (!pass_stopped_run(s.source.c_str()).unfinished.empty()) {
        // A change a stopped run left half made (its USRTEMP may hold a user file) is the
        // administrator's next run to complete; a user's own rebuild would write over it.
        fatal("Post office cannot be accessed.", 1);
    }
    if (!login_reopen_source(s.source + g_run.source_dir_name))
        fatal("Post office cannot be accessed.", 1);

    const uint32_t user_entry =
        s.pass_user ? podb::dir_entry_by_number(g_run.source_dir, s.user_number) : 0;
    if (s.pass_user && user_entry == 0) fatal("Post office cannot be accessed.", 1);
    // Nothing is written before every file the passes read is known to be whole.
    pass_verify(g_run, s.pass_allusers, user_entry);

    if (s.pass_renumber) pass_renumber(g_run);
    if (s.pass_user) pass_user_file(g_run, user_entry);
    if (s.pass_allusers) {
        podb::DbContext& dir = g_run.source_dir;
        // A list longer than the file can hold entries is a loop: the walk is bounded.
        const uint32_t limit = podb::db_end(dir) / podb::DIR_ENTRY_SIZE + 1;
        uint32_t entry = podb::db_get_dword(dir, podb::hdr::DIR_FIRST);
        for (uint32_t steps = 0; entry != 0 && steps < limit; ++steps) {
            if (!podb::db_ptr_valid(dir, entry, podb::DIR_ENTRY_SIZE)) break;
            con_abort_on_escape();
            pass_user_file(g_run, entry);
            entry = podb::db_get_dword(dir, entry + podb::dirent::NEXT);
        }
    }
    if (s.pass_directory || s.pass_messages) {
        // ZUNTORIG becomes a copy of ZUNTDATA, which stays in place until its rebuild replaces
        // it. It is made once the passes that change ZUNTDATA in place are done, so that the
        // directory pass reads what they left.
        if (s.rename_first && s.same_dir) {
            login_close_source();
            if (!pass_rename_first(g_run)) fatal("Post office cannot be accessed.", 1);
            g_run.source_dir_name = "ZUNTORIG";
            if (!login_reopen_source(s.source + g_run.source_dir_name))
                fatal("Post office cannot be accessed.", 1);
        }
        pass_directory(g_run);
    }
    if (s.pass_directory && s.pass_messages && s.pass_allusers && !s.same_dir) copy_other_files();
}

}  // namespace

RunState& run_state() { return g_run; }

namespace {

// Thrown by porepack_exit; porepack_main catches it, so that every frame unwinds before the
// exit routine runs.
struct RunEnd {
    int code;
};

// The end of the exit routine: the final line, the handlers, the semaphore.
int end_run(int code) {
    if (code == 0) con_printf("\n%s process successful.\r", kProgram);
    else if (code == 2) con_printf("\n%s process was aborted by operator.\n", kProgram);
    else con_printf("\n%s process ended with error: %d.\n", kProgram, code);

    if (g_handlers_installed) {
        podb::sys_crit_restore();
        podb::sys_break_restore();
        g_handlers_installed = false;
    }
    try {
        // A failure that left a change half made (between two renames of a pass) keeps the
        // post office marked down until the next run completes the change.
        if (S().whole_po && S().semaphore_created &&
            !pass_stopped_run(S().source.c_str()).unfinished.empty())
            S().semaphore_created = false;
    } catch (const RunEnd&) {
    }
    try {
        remove_semaphore();
    } catch (const RunEnd&) {
    }
    try {
        io::close(g_claim);
    } catch (const RunEnd&) {
    }
    g_claim = 0;
    con_flush();
    return code;
}

// The exit routine: closes what the run holds and ends with `code`. A failure inside it skips
// the rest, and the run ends with the first error (or with that one when the run had none).
int exit_routine(int code) {
    g_exiting = true;
    g_exit_code = code;
    try {
        // What a run that does not finish was building goes, unwritten.
        if (code != 0) pass_abandon();
        while (!g_run.cleanups.empty()) {
            auto cleanup = std::move(g_run.cleanups.back());
            g_run.cleanups.pop_back();
            cleanup();
        }
        login_close_all();
        pass_cleanup();
        if (g_run.extra_handle) io::close(g_run.extra_handle);
        g_run.extra_handle = 0;
        for (OptionRecord& o : g_options) {
            for (OptionValue& v : o.values) str_wipe(v.text);
            o.values.clear();
        }
        res_close();
        cfg_close();
    } catch (const RunEnd& again) {
        if (code == 0) code = again.code;
    }
    return end_run(code);
}

int run(int argc, char** argv);

}  // namespace

void porepack_exit(int code) { throw RunEnd{code}; }

int porepack_main(int argc, char** argv) {
    int code = 0;
    try {
        code = run(argc, argv);
    } catch (const RunEnd& end) {
        code = end.code;
    }
    return exit_routine(code);
}

namespace {

int run(int argc, char** argv) {
    podb::sys_break_install();
    podb::sys_crit_install(&g_crit_flag);
    g_handlers_installed = true;
    podb::db_set_fatal_handler(db_fatal_handler);
    podb::db_set_print_handler(db_print_handler);
    podb::db_set_escape_check(con_abort_on_escape);
    con_set_abort(porepack_exit);

    const std::string program_dir = program_directory(argc > 0 ? argv[0] : nullptr);
    std::string cfg_path;
    cfg_open(program_dir, cfg_path);
    std::string ri_path;
    int r = res_locate(ri_path, program_dir, RES_KIND_RESOURCE);
    if (r == RES_OK) r = res_open(ri_path, RES_PROGRAM_POREPACK);
    if (r != RES_OK) fatal(res_error_text(r), 1);

    OptionTexts texts;
    for (size_t i = 0; i < OPT_COUNT; ++i) texts[i] = res_string(kOptionIds[i]);
    texts[OPT_DIAGNOSTICS] = kDiagnosticsText;

    print_banner();

    podb::db_cache_init();
    podb::db_context_init(g_run.source_dir);
    podb::db_context_init(g_run.target_dir);
    podb::crypt_unbind_all();
    const std::string key_setting = cfg_get_expanded("Common Parameters", "Default Key", "", 256);
    if (!key_setting.empty()) {
        podb::KeyRecord rec;
        if (!podb::crypt_default_key_parse(key_setting.c_str(), rec))
            fatal("Encryption key failure.", 1);
        podb::crypt_default_key_set(rec);
    }

    // Arguments arrive as UTF-8; the program and its files work in OEM text.
    // A character the OEM code page does not hold would become a look-alike: a near name
    // that may be another directory, user or password. Such an argument is refused.
    std::vector<std::string> args;
    bool inexact = false;
    for (int i = 0; i < argc; ++i) {
        args.push_back(codepage::utf8_to_oem(argv[i]));
        inexact = inexact || (i > 0 && codepage::oem_to_utf8(args.back()) != argv[i]);
    }
    mask_password_arguments(argc, argv, texts[OPT_PASSWORD]);
    if (inexact) {
        con_printf("The command line holds a character that the DOS code page does not have.\n");
        porepack_exit(3);
    }
    const int parsed = opt_parse_all(args, kProgram, g_options, texts);
    if (parsed != OPT_OK) {
        con_print_error(res_string(opt_error_id(parsed)));
        if (given(OPT_HELP)) print_usage();
        porepack_exit(3);
    }
    const bool options_ok = apply_options();
    if (given(OPT_HELP)) {
        print_usage();
        porepack_exit(options_ok ? 0 : 3);
    }
    if (!options_ok) porepack_exit(3);
    podb::db_set_fault_override(S().fault_override);

    country_load();
    const CountryInfo& c = country();
    podb::db_fault_set_country(c.date_format, c.time_format == 0);
    con_printf("%s run on: %s %s.\n", kProgram, date_text(date_now()).c_str(),
               time_text(time_now()).c_str());

    std::vector<std::string> pos(args.begin() + 1, args.end());
    choose_directories(pos);
    refuse_unwritable_source();
    probe_files();

    LoginRequest req;
    req.positional = pos;
    if (const OptionValue* v = value_of(OPT_NAME)) req.name_option = v->text, req.has_name = true;
    if (const OptionValue* v = value_of(OPT_PASSWORD))
        req.password_option = v->text, req.has_password = true;
    const LoginResult login = login_run(req);
    // Names and a password given as arguments (a line of options has none left) no longer
    // show in the process list once the login has taken them; directories stay readable.
    if (static_cast<int>(args.size()) == argc)
        for (int i = 1; i < argc; ++i)
            if (!is_directory_arg(args[i]))
                for (char* p = argv[i]; *p; ++p) *p = '*';
    for (OptionValue& v : g_options[OPT_PASSWORD].values) str_wipe(v.text);
    for (std::string& a : pos) str_wipe(a);
    for (std::string& a : args) str_wipe(a);

    choose_passes(login);
    space_check();
    if (S().whole_po) claim_post_office();
    else login_close_source();
    run_passes();
    return 0;
}

}  // namespace

}  // namespace porepack
