#include "pagefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "console.h"

namespace mbx {

int g_page_tries = 20;

// ---- CRC-16

namespace {
struct Crc16Table {
    uint16_t t[256];
    constexpr Crc16Table() : t() {
        for (int i = 0; i < 256; ++i) {
            uint16_t r = static_cast<uint16_t>(i << 8);
            for (int b = 0; b < 8; ++b) r = (r & 0x8000) ? static_cast<uint16_t>((r << 1) ^ 0x1021) : static_cast<uint16_t>(r << 1);
            t[i] = r;
        }
    }
};
constexpr Crc16Table kCrc16;
}  // namespace

uint16_t crc16(const uint8_t* data, size_t n, uint16_t reg) {
    for (size_t i = 0; i < n; ++i) reg = static_cast<uint16_t>((reg << 8) ^ kCrc16.t[((reg >> 8) ^ data[i]) & 0xFF]);
    return reg;
}

uint16_t name_hash(const uint8_t* text, size_t n) {
    uint16_t reg = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        uint8_t c = text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 32);
        reg = crc16(&c, 1, reg);
    }
    return reg;
}

bool page_check(const uint8_t* page) { return crc16(page, PAGE) == 0x1D0F; }

void page_stamp(uint8_t* page) {
    uint16_t c = static_cast<uint16_t>(~crc16(page, PAGE - 2));
    page[510] = static_cast<uint8_t>(c >> 8);
    page[511] = static_cast<uint8_t>(c);
}

// ---- Page scramble

namespace {
// Order in which the 17 columns are written.
constexpr uint8_t kColumnOrder[17] = {3, 14, 7, 0, 11, 16, 5, 9, 1, 13, 6, 15, 2, 10, 8, 12, 4};
}  // namespace

void page_scramble(const uint8_t* src, uint8_t* dst, size_t n) {
    uint8_t tmp[PAGE];
    if (n > PAGE) n = PAGE;
    size_t k = 0;
    for (uint8_t c : kColumnOrder)
        for (size_t off = c; off < n; off += 17) tmp[k++] = src[off];
    std::memcpy(dst, tmp, n);
}

void page_unscramble(const uint8_t* src, uint8_t* dst, size_t n) {
    uint8_t tmp[PAGE];
    if (n > PAGE) n = PAGE;
    size_t k = 0;
    for (uint8_t c : kColumnOrder)
        for (size_t off = c; off < n; off += 17) tmp[off] = src[k++];
    std::memcpy(dst, tmp, n);
}

void part_scramble(uint8_t* data, size_t n, bool forward) {
    for (size_t at = 0; at < n; at += PAGE) {
        size_t piece = n - at < PAGE ? n - at : PAGE;
        if (forward)
            page_scramble(data + at, data + at, piece);
        else
            page_unscramble(data + at, data + at, piece);
    }
}

// ---- Fatal exit

void fatal(int code, const std::string& message) {
    if (!message.empty()) con_print("%s", message.c_str());
    throw Fatal{code};
}

// ---- Paths

std::string host_path(const std::string& p) {
    std::string s = p;
    for (char& c : s)
        if (c == '\\') c = '/';
    if (s.size() >= 2 && s[1] == ':' && std::isalpha(static_cast<unsigned char>(s[0]))) {
        std::string var = "DOSDRIVE_";
        var += static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
        const char* root = std::getenv(var.c_str());
        if (!root) return std::string();  // invalid drive
        std::string rest = s.substr(2);
        std::string r = root;
        if (!rest.empty() && rest[0] != '/') r += '/';
        return r + rest;
    }
    return s;
}

bool file_exists(const std::string& dos_path) {
    std::string h = host_path(dos_path);
    struct stat st;
    return !h.empty() && ::stat(h.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// ---- PageFile

PageFile::~PageFile() {
    if (fd_ >= 0) ::close(fd_);
}

int PageFile::open(const std::string& dos_path, Mode mode) {
    close();
    path_ = dos_path;
    std::string h = host_path(dos_path);
    if (h.empty()) return 0;
    int result = 1;
    if (mode != AlwaysCreate) fd_ = ::open(h.c_str(), O_RDWR);
    if (fd_ < 0) {
        if (mode == OpenOnly) return 0;
        fd_ = ::open(h.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        if (fd_ < 0) return 0;
        result = 2;
    }
    locked_ = false;
    pages_.clear();
    chains_.clear();
    crc = true;
    if (result == 1) {
        crc = false;
        uint8_t head[PAGE] = {};
        if (::pread(fd_, head, PAGE, 0) == static_cast<ssize_t>(PAGE)) page_unscramble(head, head, PAGE);
        crc = rd16(head + 118) > 2;
    }
    return result;
}

void PageFile::close() {
    if (fd_ < 0) return;
    if (locked_) unlock();
    ::close(fd_);
    fd_ = -1;
    pages_.clear();
    chains_.clear();
}

void PageFile::lock() {
    if (locked_) fatal(1, "Database file " + path_ + " already locked.\n");
    pages_.clear();
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = PAGE;
    for (int tries = 0;; ++tries) {
        if (::fcntl(fd_, F_OFD_SETLK, &fl) == 0) break;
        if (tries >= 200) fatal(1, "Database file cannot be locked.\nMake sure SHARE.EXE is loaded.\n");
        ::usleep(100000);
    }
    locked_ = true;
}

void PageFile::unlock() {
    if (!locked_) fatal(1, "Database file " + path_ + " already unlocked.\n");
    flush();
    locked_ = false;
    struct flock fl = {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = PAGE;
    if (::fcntl(fd_, F_OFD_SETLK, &fl) != 0) fatal(1, "Database file cannot be unlocked.\n");
}

bool PageFile::load(uint32_t no, Page& p) {
    p.data.assign(PAGE, 0);
    for (int t = 0; t < g_page_tries; ++t) {
        if (t) ::usleep(100000);
        uint8_t raw[PAGE];
        ssize_t got = ::pread(fd_, raw, PAGE, static_cast<off_t>(no) * PAGE);
        if (got < static_cast<ssize_t>(PAGE)) {
            struct stat st;
            if (::fstat(fd_, &st) == 0 && st.st_size > static_cast<off_t>(no) * PAGE) continue;
            return true;  // at or beyond the end: reads as zeros
        }
        page_unscramble(raw, p.data.data(), PAGE);
        if (!crc || page_check(p.data.data())) return true;
    }
    return false;
}

PageFile::Page& PageFile::page(uint32_t no) {
    auto it = pages_.find(no);
    if (it != pages_.end()) return it->second;
    Page p;
    if (!load(no, p)) fatal(1, "HXD ERROR: Reading post office database.\n");
    return pages_.emplace(no, std::move(p)).first->second;
}

void PageFile::store(uint32_t no, Page& p) {
    if (crc) page_stamp(p.data.data());
    uint8_t raw[PAGE];
    page_scramble(p.data.data(), raw, PAGE);
    for (int t = 0; t < 20; ++t) {
        if (t) ::usleep(100000);
        if (::pwrite(fd_, raw, PAGE, static_cast<off_t>(no) * PAGE) != static_cast<ssize_t>(PAGE)) continue;
        uint8_t back[PAGE];
        if (::pread(fd_, back, PAGE, static_cast<off_t>(no) * PAGE) != static_cast<ssize_t>(PAGE)) continue;
        if (std::memcmp(back, raw, PAGE) == 0) {
            p.dirty = false;
            return;
        }
    }
    fatal(1, "HXD ERROR: Verifying post office database.\n");
}

void PageFile::flush() {
    for (auto& [no, p] : pages_)
        if (p.dirty) store(no, p);
}

void PageFile::drop() {
    pages_.clear();
    chains_.clear();
}

uint32_t PageFile::limit() {
    if (bound_by_size) {
        struct stat st;
        if (::fstat(fd_, &st) != 0) return 0;
        return st.st_size > 0x7FFFFFFF ? 0x7FFFFFFFu : static_cast<uint32_t>(st.st_size);
    }
    const uint8_t* h = page(0).data.data();
    uint32_t e = rd32(h);
    return e > 0x7FFFFFFF ? 0x7FFFFFFFu : e;
}

bool PageFile::read(uint32_t off, void* buf, size_t n) {
    if (fd_ < 0) return false;
    if (n == 0) return true;
    uint64_t last = static_cast<uint64_t>(off) + n;
    // The header itself is always readable.
    if (last > PAGE && last > limit()) return false;
    uint8_t* out = static_cast<uint8_t*>(buf);
    while (n) {
        uint32_t no = off / PAGE, at = off % PAGE;
        size_t piece = PAGE - at < n ? PAGE - at : n;
        std::memcpy(out, page(no).data.data() + at, piece);
        out += piece;
        off += static_cast<uint32_t>(piece);
        n -= piece;
    }
    return true;
}

uint16_t PageFile::get16(uint32_t off) {
    uint8_t b[2];
    if (!read(off, b, 2)) fatal(1, "Database pointer in file " + path_ + " out of range.\n");
    return rd16(b);
}

uint32_t PageFile::get32(uint32_t off) {
    uint8_t b[4];
    if (!read(off, b, 4)) fatal(1, "Database pointer in file " + path_ + " out of range.\n");
    return rd32(b);
}

void PageFile::write(uint32_t off, const void* buf, size_t n) {
    if (!locked_) fatal(1, "Database pointer in file " + path_ + " out of range.\n");
    const uint8_t* in = static_cast<const uint8_t*>(buf);
    while (n) {
        uint32_t no = off / PAGE, at = off % PAGE;
        size_t piece = PAGE - at < n ? PAGE - at : n;
        Page& p = page(no);
        std::memcpy(p.data.data() + at, in, piece);
        p.dirty = true;
        in += piece;
        off += static_cast<uint32_t>(piece);
        n -= piece;
    }
}

void PageFile::put16(uint32_t off, uint32_t v) {
    uint8_t b[2];
    wr16(b, v);
    write(off, b, 2);
}

void PageFile::put32(uint32_t off, uint32_t v) {
    uint8_t b[4];
    wr32(b, v);
    write(off, b, 4);
}

uint32_t PageFile::alloc(uint32_t field, uint32_t size) {
    size = (size + 1) & ~1u;
    for (;;) {
        uint32_t e = get32(0);
        uint64_t to = static_cast<uint64_t>(e) + size;
        if (to > 0x7FFFFFFF) fatal(1, "Database file " + path_ + " too large.\n");
        if (to % PAGE < size) {
            put32(0, static_cast<uint32_t>(to / PAGE * PAGE));
            continue;
        }
        put32(0, static_cast<uint32_t>(to));
        std::vector<uint8_t> zero(size, 0);
        write(e, zero.data(), size);
        if (field) put32(field, e);
        return e;
    }
}

uint32_t PageFile::alloc_string(const void* text, uint32_t len) {
    uint32_t at = alloc(0, len);
    write(at, text, len);
    return at;
}

// ---- Index chains

uint32_t PageFile::level_slot(uint32_t field, unsigned s, uint32_t n) {
    if (n < 1) fatal(1, "Database index in file " + path_ + " out of range.\n");
    for (uint32_t steps = 0;; ++steps) {
        uint32_t block = get32(field);
        if (block == 0) block = alloc(field, 4 + 16 * s);
        if (n <= 16) return block + 4 + (n - 1) * s;
        if (steps > 0x7FFFFFFF / PAGE) fatal(1, "Database index in file " + path_ + " out of range.\n");
        field = block;
        n -= 16;
    }
}

uint32_t PageFile::level_lookup(uint32_t field, unsigned s, uint32_t n) {
    if (n < 1) fatal(1, "Database index in file " + path_ + " out of range.\n");
    // A chain is bounded by the blocks that fit in the file.
    uint32_t max_steps = limit() / (4 + 16 * s) + 1;
    for (uint32_t steps = 0;; ++steps) {
        uint8_t b[4];
        if (!read(field, b, 4)) return 0;
        uint32_t block = rd32(b);
        if (block == 0 || steps > max_steps) return 0;
        if (n <= 16) return block + 4 + (n - 1) * s;
        field = block;
        n -= 16;
    }
}

// Offset of the k-th (from 0) pointer block of the chain rooted at `field`, 0 when missing.
// Remembers the blocks it has passed; a remembered block is trusted only while its
// predecessor still links to it.
uint32_t PageFile::pointer_block(uint32_t field, uint32_t k, bool create) {
    auto& memo = chains_[field];
    uint32_t have = static_cast<uint32_t>(memo.size());
    if (have > k) {
        uint32_t prev_field = k == 0 ? field : memo[k - 1];
        uint8_t b[4];
        if (read(prev_field, b, 4) && rd32(b) == memo[k]) return memo[k];
        memo.clear();
        have = 0;
    }
    uint32_t link = have == 0 ? field : memo[have - 1];
    uint32_t max_steps = limit() / 68 + 1;
    for (uint32_t i = have; i <= k; ++i) {
        uint8_t b[4];
        if (!read(link, b, 4)) return 0;
        uint32_t block = rd32(b);
        if (block == 0) {
            if (!create) return 0;
            block = alloc(link, 68);
        }
        if (i > max_steps && !create) return 0;
        memo.push_back(block);
        link = block;
    }
    return memo[k];
}

uint32_t PageFile::index_slot(uint32_t field, unsigned s, uint32_t n) {
    if (n < 1) fatal(1, "Database index in file " + path_ + " out of range.\n");
    uint32_t t = (n - 1) / 16;  // leaf number from 0
    uint32_t pb = pointer_block(field, t / 16, true);
    uint32_t slot = pb + 4 + (t % 16) * 4;
    return level_slot(slot, s, (n - 1) % 16 + 1);
}

uint32_t PageFile::index_lookup(uint32_t field, unsigned s, uint32_t n) {
    if (n < 1) fatal(1, "Database index in file " + path_ + " out of range.\n");
    uint32_t t = (n - 1) / 16;
    uint32_t pb = pointer_block(field, t / 16, false);
    if (!pb) return 0;
    return level_lookup(pb + 4 + (t % 16) * 4, s, (n - 1) % 16 + 1);
}

bool PageFile::bit_test(uint32_t field, uint32_t n) {
    uint32_t at = index_lookup(field, 4, (n - 1) / 32 + 1);
    if (!at) return false;
    return (get32(at) >> ((n - 1) % 32)) & 1;
}

void PageFile::bit_set(uint32_t field, uint32_t n) {
    uint32_t at = index_slot(field, 4, (n - 1) / 32 + 1);
    put32(at, get32(at) | (1u << ((n - 1) % 32)));
}

void PageFile::bit_clear(uint32_t field, uint32_t n) {
    uint32_t at = index_lookup(field, 4, (n - 1) / 32 + 1);
    if (at) put32(at, get32(at) & ~(1u << ((n - 1) % 32)));
}

uint32_t PageFile::bit_alloc(uint32_t field, uint32_t start) {
    for (uint32_t n = start + 1;; n = (n - 1) / 32 * 32 + 33) {
        if (n > 493214 * 4u) fatal(1, "Database index in file " + path_ + " out of range.\n");
        uint32_t at = index_slot(field, 4, (n - 1) / 32 + 1);
        uint32_t word = get32(at);
        if (word == 0xFFFFFFFFu) continue;
        for (uint32_t b = (n - 1) % 32; b < 32; ++b)
            if (!(word & (1u << b))) {
                put32(at, word | (1u << b));
                return (n - 1) / 32 * 32 + b + 1;
            }
    }
}

}  // namespace mbx
