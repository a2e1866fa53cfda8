/*
 * Reports a failed or doubtful page access of the database. One text line is built from the date,
 * time, program name, operation and path, and is appended to HXDERROR.LOG in the database's own
 * directory. Errors, but not warnings, also bring a console message. The name and the date and
 * clock style are shared globals, so a program should set them before the first report.
 */
#include "podb/fault.h"

#include "podb/crypt.h"
#include "podb/sys.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace podb {
namespace {

std::string g_name = MBXPORT_BUILD ? "error prior to logon" : "";
int g_date_format = 0;
bool g_clock12 = true;
bool g_country_known = false;  // until the program sets it, DOS is asked once

void load_country() {
    if (g_country_known) return;
    // Set before the call, so a failed query is not repeated and the defaults stay: month first,
    // 12-hour clock.
    g_country_known = true;
    DosCountry c;
    if (!sys_country(c)) return;
    // A format outside 0 to 2 falls back to month first.
    g_date_format = c.date_format <= 2 ? c.date_format : 0;
    g_clock12 = (c.time_format & 1) == 0;
}

const char* op_word(FaultOp op) {
    switch (op) {
    case FAULT_WRITING: return "Writing ";
    case FAULT_READING: return "Reading ";
    default: return "Verifying ";
    }
}

// Counts up to and including the last separator: "C:\DATA\X.DB" gives 8, and a bare file name
// gives 0.
size_t dir_length(const char* path) {
    size_t n = 0;
    for (size_t k = 0; path[k]; ++k)
        if (path[k] == '\\' || path[k] == ':' || path[k] == '/') n = k + 1;
    return n;
}

}  // namespace

void db_fault_set_name(const char* name) { g_name = name ? name : ""; }
void db_fault_set_country(int date_format, bool clock12) {
    g_date_format = date_format;
    g_clock12 = clock12;
    g_country_known = true;
}

std::string db_fault_line(const char* path, DWORD page_offset, FaultLevel level, FaultOp op, int tries) {
    load_country();
    DosDate d = sys_date();
    DosTime t = sys_time();
    // The console's date form: two digits of the year (year - 1900 would print 2026 as 126).
    int y = d.year % 100;
    char date[40], time[24];
    // For 7 March 2026, format 1 gives 7/3/26, format 2 gives 26/3/7 and the rest give 3/7/26.
    if (g_date_format == 1)
        std::snprintf(date, sizeof date, "%d/%d/%02d", d.day, d.month, y);
    else if (g_date_format == 2)
        std::snprintf(date, sizeof date, "%02d/%d/%d", y, d.month, d.day);
    else
        std::snprintf(date, sizeof date, "%d/%d/%02d", d.month, d.day, y);
    if (g_clock12) {
        int h = t.hour % 12;
        // Hours 0 and 12 both show as 12: 0:05 is 12:05AM and 13:05 is 1:05PM.
        std::snprintf(time, sizeof time, "%d:%02d%s", h == 0 ? 12 : h, t.minute, t.hour >= 12 ? "PM" : "AM");
    } else {
        std::snprintf(time, sizeof time, "%d:%02d", t.hour, t.minute);
    }
    size_t len = std::strlen(path);
    // Just the last eight characters of the path are shown.
    const char* tail = path + (len > 8 ? len - 8 : 0);
    char rest[96];
    std::snprintf(rest, sizeof rest, " offset %X tried %d\r\n", page_offset, tries);
    std::string line = std::string(date) + " " + time + " " + g_name +
                       (MBXPORT_BUILD ? ", MBXPORT " : ", POREPACK Ver 2.10 ") +
                       (level == FAULT_ERROR ? "HXD ERROR: " : "HXD WARNING: ") + op_word(op) + tail + rest;
    return line;
}

void db_fault_log_path(const char* path, DWORD page_offset, FaultLevel level, FaultOp op, int tries) {
    std::string line = db_fault_line(path, page_offset, level, op, tries);
    std::string log(path, dir_length(path));
    log += "HXDERROR.LOG";
    WORD h = db_file_open(log.c_str(), OPEN_SHARED_RW);
    // Without a handle the line is dropped, but the console message below still appears.
    if (h != 0) {
        db_region_lock(h, 0);
        // The end is looked up after the lock call, so that another station's line is not
        // overwritten.
        DWORD end = db_file_size(h);
        db_file_seek(h, end);
        crypt_write(h, static_cast<WORD>(line.size()), line.data());
        db_region_unlock(h, 0);
        db_file_close(h);
    }
    if (level == FAULT_ERROR) {
        std::string msg = MBXPORT_BUILD ? std::string("HXD ERROR: ") + op_word(op) + "post office database.\n"
                                        : std::string("Pellora HXD ERR: ") + op_word(op) + "post office database.\n";
        db_print(msg.c_str());
    }
}

void db_fault_log(DbContext& ctx, DWORD page_offset, FaultLevel level, FaultOp op, int tries) {
    db_fault_log_path(ctx.path, page_offset, level, op, tries);
}

}  // namespace podb
