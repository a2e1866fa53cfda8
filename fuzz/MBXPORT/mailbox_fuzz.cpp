// Fuzzes the readers of outside bytes: the old mailbox (MBOXDATA and FOLDDATA, split from the
// input at a length given by its first two bytes) with the name lookup, password check and
// every walk the export makes, and the export archive with the import's record reads.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "archive.h"
#include "oldmbox.h"
#include "pagefile.h"

namespace {

std::string dir() {
    static std::string d = [] {
        char t[] = "/tmp/MBXXXXXX";
        const char* made = mkdtemp(t);
        std::string path = made ? std::string(made) + "/" : std::string("./");
        static std::string keep = path;
        std::atexit([] { std::filesystem::remove_all(keep); });
        return path;
    }();
    return d;
}

// Stamps and scrambles every whole page so that the readers get past the page check.
void save(const std::string& path, const uint8_t* data, size_t n) {
    std::string b(reinterpret_cast<const char*>(data), n);
    b.resize((n + 511) / 512 * 512, '\0');
    for (size_t off = 0; off < b.size(); off += 512) {
        auto* p = reinterpret_cast<uint8_t*>(b.data() + off);
        mbx::page_stamp(p);
        mbx::page_scramble(p, p, 512);
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(b.data(), static_cast<std::streamsize>(b.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    mbx::g_page_tries = 1;
    static const bool quiet = [] {
        FILE* null = std::fopen("/dev/null", "w");
        if (null) dup2(fileno(null), 1);
        return true;
    }();
    (void)quiet;
    if (size < 3) return 0;
    size_t split = (data[0] | (data[1] << 8)) % size;
    const uint8_t* body = data + 2;
    size -= 2;
    if (split > size) split = size;
    const std::string d = dir();
    save(d + "MBOXDATA", body, split);
    save(d + "FOLDDATA", body + split, size - split);

    mbx::OldMailbox mb;
    mb.msg_prefix = d;
    if (mbx::mailbox_open(mb, d, d) == mbx::OpenResult::Ok) {
        try {
            mbx::mailbox_password_match(mb, "SECRET");
            mbx::mailbox_find_name(mb, mbx::name_normalise("Owner, Olga"));
            mbx::mailbox_scan(mb);
            mbx::mailbox_validate(mb);
            uint32_t exported, unreadable;
            mbx::archive_write(mb, d + "MBXPORT.EXP", exported, unreadable);
        } catch (const mbx::Damaged&) {
        }
    }

    // The same bytes as an archive.
    save(d + "ARCH.EXP", body, size);
    mbx::ArchiveReader ar;
    bool missing;
    if (ar.open(d + "ARCH.EXP", missing)) {
        uint32_t off = ar.first_record();
        for (int i = 0; i < 64; ++i) {
            mbx::Message m;
            if (!ar.read_record(off, m)) break;
            off += m.total();
        }
        try {
            const mbx::Image& img = ar.image();
            uint32_t limit = img.max_chain(mbx::OldEntry::SIZE), n = 0;
            for (uint32_t e = img.d(mbx::archdr::FIRST_ENTRY); e && ++n <= limit; e = mbx::OldEntry::decode(img, e).next) {
                mbx::OldEntry en = mbx::OldEntry::decode(img, e);
                img.text(en.name_ptr, en.name_len);
            }
        } catch (const mbx::Damaged&) {
        }
    }
    return 0;
}
