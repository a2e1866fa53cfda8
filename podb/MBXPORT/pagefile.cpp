/*
 * Puts the program's file access on top of the database library: plain file helpers, the list of
 * files this run has made, and PageFile, which wraps one library context. PageFile reads are
 * checked against the used end of the file before the library is asked, and get16 and get32 turn a
 * refused read into a fatal end. Fatal errors travel as an exception, so open PageFiles are closed
 * on the way out.
 */
#include "pagefile.h"

#include <cstring>

#include "console.h"
#include "runmark.h"
#include "podb/cache.h"
#include "podb/cipher.h"
#include "podb/crc.h"
#include "podb/sys.h"

namespace mbx {

int g_page_tries = 20;
bool g_hold_files = true;

uint16_t crc16(const uint8_t* data, size_t n, uint16_t reg) { return podb::crc16(data, n, reg); }
uint16_t name_hash(const uint8_t* text, size_t n) { return podb::db_name_hash_n(reinterpret_cast<const char*>(text), n); }
bool page_check(const uint8_t* page) { return podb::db_page_check(page) != 0; }
void page_stamp(uint8_t* page) { podb::db_page_stamp(page); }
// At most 512 bytes are handled; longer data has to go through part_scramble.
void page_scramble(const uint8_t* src, uint8_t* dst, size_t n) { podb::page_scramble(src, dst, n > PAGE ? PAGE : n); }
void page_unscramble(const uint8_t* src, uint8_t* dst, size_t n) { podb::page_unscramble(src, dst, n > PAGE ? PAGE : n); }

// Pieces are counted from the start of the data, so 1200 bytes go as 512, 512 and 176.
// Unscrambling must start at the same byte as scrambling did, or the pieces no longer line up.
void part_scramble(uint8_t* data, size_t n, bool forward) {
    for (size_t at = 0; at < n; at += PAGE) {
        size_t piece = n - at < PAGE ? n - at : PAGE;
        if (forward)
            page_scramble(data + at, data + at, piece);
        else
            page_unscramble(data + at, data + at, piece);
    }
}

void fatal(int code, const std::string& message) {
    // The message goes through "%s" so that a percent sign in a path is not taken as a format.
    if (!message.empty()) con_print("%s", message.c_str());
    throw Fatal{code};
}

// ---- Plain files

uint16_t file_open(const std::string& path, uint8_t mode) { return podb::db_file_open(path.c_str(), mode); }
uint16_t file_create(const std::string& path) { return podb::db_file_create(path.c_str()); }
void file_close(uint16_t h) {
    // Handle 0 means no file, so callers may close without testing.
    if (h) podb::db_file_close(h);
}
bool file_delete(const std::string& path) { return podb::db_file_delete(path.c_str()) != 0; }

namespace {
std::vector<std::string> g_created;
}  // namespace

void created_note(const std::string& path) {
    // The marker line comes first: if it cannot be written the run ends here, before the path is
    // listed or the file created.
    run_marker_note(path);
    g_created.push_back(path);
}

void created_forget(const std::string& path) {
    for (auto it = g_created.begin(); it != g_created.end(); ++it)
        if (*it == path) {
            g_created.erase(it);
            // Appends a line that withdraws the earlier one, since the marker is only ever added
            // to.
            run_marker_note(path, false);
            return;
        }
}

void created_remove() {
    // Newest first. The marker itself is not touched here; run_marker_end deletes it.
    for (auto it = g_created.rbegin(); it != g_created.rend(); ++it) file_delete(*it);
    g_created.clear();
}

bool file_exists(const std::string& path) {
    uint16_t h = podb::db_file_open(path.c_str(), 0x40);
    if (!h) return false;
    podb::db_file_close(h);
    return true;
}

uint32_t file_size(uint16_t h) { return podb::db_file_size(h); }

bool read_at(uint16_t h, uint32_t off, void* buf, size_t n) {
    podb::db_file_seek(h, off);
    uint8_t* p = static_cast<uint8_t*>(buf);
    while (n) {
        // The library's count is 16 bits wide, so large transfers are split: 80000 bytes go as
        // 32768, 32768 and 14464. On false the buffer may already be partly filled.
        uint16_t piece = static_cast<uint16_t>(n > 0x8000 ? 0x8000 : n);
        uint16_t got = podb::db_file_read(h, piece, p);
        if (got != piece) return false;
        p += got;
        n -= got;
    }
    return true;
}

bool write_at(uint16_t h, uint32_t off, const void* buf, size_t n) {
    podb::db_file_seek(h, off);
    const uint8_t* p = static_cast<const uint8_t*>(buf);
    while (n) {
        uint16_t piece = static_cast<uint16_t>(n > 0x8000 ? 0x8000 : n);
        uint16_t put = podb::db_file_write(h, piece, p);
        // Pieces written before a short one stay in the file.
        if (put != piece) return false;
        p += put;
        n -= put;
    }
    return true;
}

// ---- PageFile

PageFile::~PageFile() {
    // Reached while a fatal error unwinds too: a second failure must not escape a destructor.
    try {
        close();
    } catch (const Fatal&) {
    }
}

int PageFile::open(const std::string& dos_path, Mode mode, int32_t owner) {
    close();
    path_ = dos_path;
    // The memo holds pointer blocks of the file opened before, which would mislead index walks in
    // the new one.
    memo_.clear();
    podb::db_context_init(ctx_);
    podb::db_context_set(ctx_, dos_path.c_str(), owner);
    // The context points into this object, which is one reason a PageFile must not be copied.
    ctx_.index_memo = &memo_;
    // Files below the marker's directory are opened as held alone while the marker exists, so the
    // marker has to be started before them.
    ctx_.alone = g_hold_files && run_marker_holds(dos_path) ? 1 : 0;
    return podb::db_open(ctx_, mode);
}

void PageFile::close() {
    // The handle test lets close run again, as it does from open and from the destructor.
    if (ctx_.handle) podb::db_close(ctx_, true);
    memo_.clear();
}

void PageFile::lock() { podb::db_lock(ctx_); }

void PageFile::unlock() { podb::db_unlock(ctx_); }

uint32_t PageFile::limit() {
    uint32_t e = podb::db_end(ctx_);
    return e > 0x7FFFFFFF ? 0x7FFFFFFFu : e;
}

bool PageFile::read(uint32_t off, void* buf, size_t n) {
    if (!ctx_.handle) return false;
    if (n == 0) return true;
    // Summed in 64 bits: offset 0xFFFFFFFE plus 4 gives 0x100000002, where 32 bits would wrap to 2
    // and pass the check.
    uint64_t last = static_cast<uint64_t>(off) + n;
    // A read ending within the first page skips the limit, so the header, which holds the used end
    // at offset 0, can be read whatever that value is.
    if (last > PAGE && last > limit()) return false;
    podb::db_read_bytes(ctx_, off, buf, n);
    return true;
}

uint16_t PageFile::get16(uint32_t off) {
    uint8_t b[2];
    if (!read(off, b, 2)) fatal(1, "Database pointer in file " + path_ + " out of range.\n");
    return le::get16(b);
}

uint32_t PageFile::get32(uint32_t off) {
    uint8_t b[4];
    if (!read(off, b, 4)) fatal(1, "Database pointer in file " + path_ + " out of range.\n");
    return le::get32(b);
}

void PageFile::write(uint32_t off, const void* buf, size_t n) { podb::db_write_bytes(ctx_, off, buf, n); }

void PageFile::put16(uint32_t off, uint32_t v) { podb::db_put_word(ctx_, off, static_cast<uint16_t>(v)); }

void PageFile::put32(uint32_t off, uint32_t v) { podb::db_put_dword(ctx_, off, v); }

uint32_t PageFile::alloc(uint32_t field, uint32_t size) { return podb::db_alloc(ctx_, field, size); }

uint32_t PageFile::alloc_string(const void* text, uint32_t len) { return podb::db_alloc_string(ctx_, len, text); }

}  // namespace mbx
