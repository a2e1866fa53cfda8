/*
 * Creates the files of a new post office and tests the directories and the network path they
 * depend on. po_create makes the files, proves that data written there reads back, and fills
 * ZUNTDATA with its header, indexes and profile. The import runs next, and po_finish then writes
 * VANDRY.INI last. Existing files are looked for before a name is noted as created, because a
 * failed run removes what was noted.
 */
#include "newpo.h"

#include <cstdio>
#include <cstring>

#include "console.h"
#include "pagefile.h"
#include "podb/crypt.h"
#include "podb/fault.h"
#include "podb/sys.h"
#include "store.h"

namespace mbx {

namespace {

// Line speeds in bits per second, indexed by comm[6].
constexpr uint32_t kSpeeds[9] = {300, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

}  // namespace

std::string with_separator(const std::string& path) {
    // An empty path stays empty and so keeps meaning the current directory; a separator would turn
    // it into the root.
    if (path.empty()) return path;
    char last = path.back();
    if (last == ':' || last == '\\' || last == '/') return path;
    return path + "\\";
}

// Returns 1 if the file already exists (it is left untouched), 0 if it could not be written, 2
// once written. comm[5] is the port counted from 0, comm[6] the speed index, and comm[7] is 1 for
// a direct line: port 0 with speed 4 gives SerialPort=1 and Speed=9600.
int vandry_ini_write(const std::string& dir, const uint8_t comm[8]) {
    std::string path = dir + "VANDRY.INI";
    if (file_exists(path)) return 1;
    uint16_t fd = file_create(path);
    if (!fd) return 0;
    uint8_t speed = comm[6];
    // A speed index outside the table writes the first speed rather than reading beyond it.
    uint32_t bps = speed < 9 ? kSpeeds[speed] : kSpeeds[0];
    bool direct = comm[7] == 1;
    std::string t;
    t += "[qv:Vandry]\r\nDefaultCommMethodKey=CommMethodKey1\r\n\r\n";
    t += "[qv:Communications]\r\nCommMethodKey1=Default Method\r\n\r\n";
    t += "[CommMethodKey1]\r\n";
    t += "SerialPort=" + std::to_string(comm[5] + 1) + "\r\n";
    t += "Speed=" + std::to_string(bps) + "\r\n";
    t += "CommType=" + std::to_string(direct ? 1 : 5) + "\r\n";
    t += "TimeOut=30\r\nErrorCorrection=1\r\nSpeakerVolume=3\r\n";
    if (!direct) t += "AsciiMode=0\r\nParity=1\r\n";
    bool ok = write_at(fd, 0, t.data(), t.size());
    // The close stands first in the expression so that it runs even after a failed write.
    ok = podb::db_file_close(fd) == 1 && ok;
    return ok ? 2 : 0;
}

// Returns 0 when a page can be created, written, closed and deleted. The file is gone afterwards,
// so the name must not be one already in use; po_create checks for VANDRY.INI before trying that
// name.
int dir_write_test(const std::string& dir, const char* name) {
    std::string path = dir + name;
    uint16_t fd = file_create(path);
    if (!fd) return 1;
    uint8_t buf[PAGE] = {};
    bool ok = write_at(fd, 0, buf, PAGE);
    ok = podb::db_file_close(fd) == 1 && ok;
    ok = file_delete(path) && ok;
    return ok ? 0 : 1;
}

// Creates a file in the current directory and looks for it through dir, which finds a match
// however the path is spelled. dir must end in a separator or be empty.
bool same_directory(const std::string& dir) {
    static const char* kProbe = "MBXPROBE.$$$";
    uint16_t fd = file_create(kProbe);
    if (!fd) return false;
    file_close(fd);
    bool same = file_exists(dir + kProbe);
    file_delete(kProbe);
    return same;
}

int net_check(const std::string& dir) {
    uint8_t probe[PAGE];
    podb::db_random_bytes(probe, PAGE);
    std::string path = dir + "HXDCHECK";
    uint16_t fd = file_open(path, 0x42);
    // A check file that cannot be opened counts as passed.
    if (!fd) return 1;
    podb::db_region_lock(fd, 0);
    bool ok = false;
    int tries = 0;
    while (tries < 20 && !ok) {
        if (tries++) podb::db_wait_tenth();
        uint8_t out[PAGE], back[PAGE];
        // Copied anew for each try, so that probe stays as the plain text to compare with,
        // whatever the write does to its buffer.
        std::memcpy(out, probe, PAGE);
        podb::db_file_seek(fd, 0);
        if (podb::crypt_write(fd, PAGE, out) != PAGE) continue;
        // Dropped so that the read back comes from the file and not from memory.
        podb::crypt_cache_drop();
        podb::db_file_seek(fd, 0);
        ok = podb::crypt_read(fd, PAGE, back) == PAGE && std::memcmp(back, probe, PAGE) == 0;
    }
    podb::db_region_unlock(fd, 0);
    file_close(fd);
    // Success after a retry is logged too, as a warning: a match on try 3 logs 3 tries and still
    // returns 1.
    if (!ok || tries > 1)
        podb::db_fault_log_path(path.c_str(), 0, ok ? podb::FAULT_WARNING : podb::FAULT_ERROR, podb::FAULT_WRITING, tries);
    return ok ? 1 : 0;
}

namespace {

void touch(const std::string& dir, const char* name) {
    // Opened first, so that an existing file keeps its content and is not noted for removal.
    uint16_t fd = file_open(dir + name, 0x42);
    if (!fd) {
        created_note(dir + name);
        if (!(fd = file_create(dir + name))) created_forget(dir + name);
    }
    file_close(fd);
}

// The directory file header and its indexes, sized for t entries.
void po_header_write(PageFile& z, const std::string& password, uint32_t t) {
    z.lock();
    z.put32(podb::hdr::END, 128);
    z.put16(podb::hdr::VERSION, 7);
    // The key page comes first, so that the file can be opened again: every record then lies
    // from 1024 on, clear of it.
    if (podb::crypt_key_page_from_text(z.context(), password.c_str()) != 1) fatal(1, con_error_line("Encryption key failure."));
    uint32_t ext = z.alloc(podb::hdr::EXTENSION, 128);
    for (uint32_t field : {podb::hdr::USER_BITMAP, podb::hdr::USER_INDEX, podb::hdr::MSG_BITMAP, podb::hdr::MSG_INDEX, podb::hdr::FREE_TABLE})
        z.alloc(field, 68);
    z.put16(podb::hdr::NAME_LEN, 8);
    z.put32(podb::hdr::NAME, z.alloc_string("LocalPO", 8));
    uint8_t sealed[64] = {};
    // At most 63 characters, which leaves room for a NUL in the 64 bytes. The stored length counts
    // that NUL: 10 characters give 11.
    size_t plen = password.size() < 63 ? password.size() : 63;
    std::memcpy(sealed, password.data(), plen);
    podb::crypt_password_seal(z.context(), sealed, static_cast<int>(plen + 1));
    z.put16(podb::hdr::PASSWORD_LEN, static_cast<uint32_t>(plen + 1));
    z.put32(podb::hdr::PASSWORD, z.alloc_string(sealed, 64));
    // The buffer held the password before it was sealed.
    std::memset(sealed, 0, sizeof sealed);
    // Locator: the root and one second-level table under each of its 27 slots.
    uint32_t root = z.alloc(podb::hdr::LOCATOR, 216);
    // 27 slots of 8 bytes fill the root's 216 bytes.
    for (uint32_t s = 0; s < 27; ++s) z.alloc(root + s * 8, 216);
    // Buckets are a power of two, at least 16: 5000 entries give 5000 / 256 = 19, rounded up to
    // 32.
    uint32_t need = t < 4096 ? 4096 : t;
    uint32_t buckets = 1;
    while (buckets < need / 256) buckets <<= 1;
    z.put16(podb::hdr::BUCKETS, buckets);
    for (uint32_t b = 1; b <= buckets; ++b) {
        uint32_t head = z.index_slot(podb::hdr::HASH_INDEX, 8, b);
        // Asking for slots 1, 17, 33 and so on to 241 touches each group of 16 once, which covers
        // 256 slots per bucket.
        for (uint32_t leaf = 1; leaf <= 16; ++leaf) z.index_slot(head, 6, (leaf - 1) * 16 + 1);
    }
    // Provisional; the import replaces it with the owner's real number.
    z.put32(podb::hdr::OWNER_USER, 1);
    // Room for t user numbers in the bitmap and t entries in the number index.
    for (uint32_t leaf = 0; leaf < (t + 511) / 512; ++leaf) z.index_slot(podb::hdr::USER_BITMAP, 4, leaf * 16 + 1);
    z.index_reserve(podb::hdr::USER_INDEX, (t + 255) / 256);
    z.alloc(ext + 24, 68);
    z.alloc(ext + 32, 68);
    z.put16(ext + 46, 17);
    // archive_import later writes the owner's number into this record.
    z.alloc(ext + 86, 128);
    z.unlock();
}

}  // namespace

void po_create(const std::string& new_path, const std::string& password, uint32_t entries, const uint8_t comm[8]) {
    if (dir_write_test("", "SEG00000") != 0) fatal(1, "Current directory is write protected \n");
    std::string dir = with_separator(new_path);
    // VANDRY.INI is what makes the post office usable for the remote client: here it is only
    // checked and tried; it is written once the import has succeeded (po_finish), so that a
    // failed run never leaves a post office that looks complete.
    if (file_exists(dir + "VANDRY.INI")) fatal(1, "ERROR: VANDRY.INI already exists.\n");
    created_note(dir + "VANDRY.INI");
    if (dir_write_test(dir, "VANDRY.INI") != 0) fatal(1, "ERROR: VANDRY.INI could not be created.\n");
    PageFile z;
    if (file_exists(dir + "ZUNTDATA")) fatal(1, "ERROR: ZUNTDATA already exists.\n");
    // Noted before the file is created, so that a run stopped in between still removes it.
    created_note(dir + "ZUNTDATA");
    int r = z.open(dir + "ZUNTDATA", PageFile::CreateIfMissing);
    // 2 means the file was made here; with any other result the note is withdrawn, so that cleanup
    // cannot delete a file that was already there.
    if (r != 2) created_forget(dir + "ZUNTDATA");
    if (r == 0) fatal(1, "ERROR: ZUNTDATA could not be created.\n");
    if (r == 1) fatal(1, "ERROR: ZUNTDATA already exists.\n");
    if (file_exists(dir + "MLANDATA")) fatal(1, "ERROR: MLANDATA already exists.\n");
    created_note(dir + "MLANDATA");
    uint16_t fd = file_create(dir + "MLANDATA");
    if (!fd) {
        created_forget(dir + "MLANDATA");
        fatal(1, "ERROR: MLANDATA could not be created.\n");
    }
    file_close(fd);
    touch(dir, "HXDERROR.LOG");
    // Must come before net_check, which opens this file but does not create it.
    touch(dir, "HXDCHECK");
    podb::db_fault_set_name("LocalPO");
    if (!net_check(dir)) fatal(1, "");
    po_header_write(z, password, entries);
    z.lock();
    uint32_t head = z.alloc(podb::hdr::PROFILE, 64);
    uint8_t base[54] = {};
    base[0] = 10;
    base[1] = 'E';
    // The same three settings that vandry_ini_write turns into port, speed and type.
    base[5] = comm[5];
    base[6] = comm[6];
    base[7] = comm[7];
    z.write(head, base, 54);
    // The length of the profile data, kept in the last two bytes of its 64-byte record.
    z.put16(head + 62, 54);
    z.unlock();
    z.close();
}

// Call it after the import has succeeded; a VANDRY.INI that has appeared since po_create is an
// error and is not overwritten.
void po_finish(const std::string& new_path, const uint8_t comm[8]) {
    int v = vandry_ini_write(with_separator(new_path), comm);
    if (v == 1) fatal(1, "ERROR: VANDRY.INI already exists.\n");
    if (v == 0) fatal(1, "ERROR: VANDRY.INI could not be created.\n");
}

}  // namespace mbx
