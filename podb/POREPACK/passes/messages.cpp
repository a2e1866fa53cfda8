// Message store compaction: every sound message of MLANDATA copied, in message number order and
// without gaps, into MLANTEMP; the new directory file's message index pointed at the copies.
#include "internal.h"
#include "layout.h"
#include "pass_util.h"

#include "podb/crypt.h"
#include "podb/index.h"
#include "podb/le.h"
#include "podb/msgfmt.h"
#include "podb/sys.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace porepack {

using namespace detail;
namespace le = podb::le;
using podb::DbContext;

namespace {

constexpr DWORD COPY_BUFFER = 20480;
constexpr DWORD MSG_HEAD = 32;
constexpr DWORD DAMAGED = 0xFFFFFFFFu;

// Source directory file and store for message ids of old user files.
DbContext* g_id_dir = nullptr;
const char* g_id_dir_path = nullptr;

DbContext g_own_target;

// The target's message bitmap, read once: bit n (from 1) of the copy made by step 11.
std::vector<uint32_t> read_bitmap(DbContext& t) {
    std::vector<uint32_t> bits;
    DWORD block = podb::db_get_dword(t, hdr::MSG_BITMAP);
    for (DWORD guard = 0; block != 0 && guard < (1u << 20); ++guard) {
        for (int i = 0; i < 16; ++i) {
            DWORD leaf = podb::db_get_dword(t, block + 4 + 4 * i);
            for (int k = 0; k < 16; ++k) bits.push_back(leaf ? podb::db_get_dword(t, leaf + 4 + 4 * k) : 0);
        }
        block = podb::db_get_dword(t, block);
    }
    return bits;
}

bool bit(const std::vector<uint32_t>& bits, DWORD n) {
    DWORD d = (n - 1) / 32;
    return d < bits.size() && (bits[d] >> ((n - 1) % 32) & 1u);
}

}  // namespace

WORD source_store(const char* dir) { return podb::msg_store_open(dir); }

void close_source_store() {
    if (WORD h = podb::msg_store_handle()) podb::db_file_close(h);
    podb::msg_store_forget();
}

void pass_cleanup() {
    close_source_store();
    set_message_source(nullptr, nullptr);
}

podb::DbContext& target_of(PassRun& run) { return run.target ? *run.target : g_own_target; }

void set_message_source(DbContext* dir, const char* dir_path) {
    g_id_dir = dir;
    g_id_dir_path = dir_path;
}

namespace detail {
MsgState message_state(WORD handle, DWORD store_size, DWORD store_end, DWORD offset, podb::MsgHead& head) {
    if (offset % podb::PAGE_SIZE != 0 || static_cast<LONG>(offset) < 0) return MsgState::damaged;
    // Beyond the end of used space the store never held a message: a wrong pointer.
    if (offset >= store_end) return MsgState::damaged;
    if (offset >= store_size) return MsgState::cut;
    podb::db_file_seek(handle, offset);
    BYTE raw[MSG_HEAD] = {};
    const WORD got = podb::db_read_span(handle, MSG_HEAD, raw);
    head = podb::MsgHead::decode(raw);
    if (got < MSG_HEAD) return offset + MSG_HEAD > store_size ? MsgState::cut : MsgState::damaged;
    if (static_cast<LONG>(head.total) <= 0 || !podb::msg_head_valid(head, got)) return MsgState::damaged;
    // Enciphered pages decipher in blocks of 8 bytes: the block holding the last byte must be
    // there too. The zero bytes that fill the last page may be missing.
    const uint64_t last = static_cast<uint64_t>(offset) + ((head.total + 7u) & ~7u);
    return last <= store_size ? MsgState::sound : MsgState::cut;
}

bool reference_kept(DWORD number, DWORD& id, int version) {
    if (!g_id_dir || number < 1 || number > 0x7FFFFFFFu) return false;
    podb::DbContext& dir = *g_id_dir;
    const DWORD slot = podb::db_index_lookup(dir, hdr::MSG_INDEX, 4, static_cast<LONG>(number));
    const DWORD offset = slot ? podb::db_get_dword(dir, slot) : 0;
    if (offset == 0 && !podb::db_bit_test(dir, hdr::MSG_BITMAP, static_cast<LONG>(number)))
        return false;  // never stored
    const WORD store = source_store(g_id_dir_path);
    podb::MsgHead head;
    const bool bit = podb::db_bit_test(dir, hdr::MSG_BITMAP, static_cast<LONG>(number)) != 0;
    const bool sound = offset != DAMAGED && bit &&
                       message_state(store, podb::db_file_size(store), podb::db_get_dword(dir, hdr::STORE_END), offset, head) == MsgState::sound;
    if (version < 2) {
        id = sound ? head.id : DAMAGED;
        return true;
    }
    // A reference to a damaged message stays: the message index marks the message damaged.
    return !sound || head.id == id;
}
}  // namespace detail

void compact_messages(PassRun& run, DbContext& t) {
    DbContext& sctx = *run.source;
    const int level = run.diagnostics;
    const DWORD src_bytes = podb::db_get_dword(sctx, hdr::MSG_BYTES);
    say("Reorganizing file: %s (%ld).\n", "MLANDATA", static_cast<long>(src_bytes));

    WORD in = source_store(run.source_dir);
    std::string temp = std::string(run.target_dir) + "MLANTEMP";
    WORD out = podb::db_file_create(temp.c_str());
    if (out == 0) podb::db_fatal("New message database file cannot be created.");
    building_begin(temp, nullptr, out);
    podb::crypt_msg_attach(out, 1);
    point("messages.created");
    if (level >= 1) say("\nMsg #   Indadr   Oldoff   Length  UseCnt  Type   Newoff\n\n");

    const DWORD in_size = podb::db_file_size(in);
    const DWORD src_end = podb::db_get_dword(sctx, hdr::STORE_END);
    const DWORD divisor = (src_bytes + 100) / 100;
    std::vector<uint32_t> bits = read_bitmap(t);
    std::vector<BYTE> buf(COPY_BUFFER);
    DWORD count = 0, total = 0;
    DWORD n = 0;

    DWORD block = podb::db_get_dword(t, hdr::MSG_INDEX);
    for (DWORD guard = 0; block != 0 && guard < (1u << 20); ++guard) {
        for (int i = 0; i < 16; ++i) {
            DWORD leaf = podb::db_get_dword(t, block + 4 + 4 * i);
            if (leaf == 0) {
                n += 16;
                continue;
            }
            if (stop_requested(run)) {
                close_source_store();
                abandon_directory(run, t, out);
            }
            for (int k = 0; k < 16; ++k) {
                ++n;
                const DWORD a = leaf + 4 + 4 * k;
                const DWORD o = podb::db_get_dword(t, a);
                if (!bit(bits, n)) {
                    if (o != 0 && o != DAMAGED) podb::db_put_dword(t, a, DAMAGED);
                    continue;
                }
                if (level >= 1) say("%5lx%9lx%9lx", (unsigned long)n, (unsigned long)a, (unsigned long)o);
                if (static_cast<LONG>(o) < 0) {
                    if (level >= 1) say("\n");
                    else say("\nMsg #   Indadr   Oldoff\n%5lx%9lx%9lx\n", (unsigned long)n,
                             (unsigned long)a, (unsigned long)o);
                    say("Error in message data format.\n");
                    podb::db_put_dword(t, a, DAMAGED);
                    continue;
                }
                podb::MsgHead head;
                const MsgState state = message_state(in, in_size, src_end, o, head);
                const DWORD length = head.total;
                const WORD uses = head.use_count;
                const WORD type = head.type;
                const uint64_t rounded = (static_cast<uint64_t>(length) + 511) & ~uint64_t{511};
                // A head beyond the store's end, or one whose message the store cuts short, is
                // damage (the check before the passes reported it), not a full disk.
                const bool sound = state == MsgState::sound;
                const char type_char = static_cast<char>(type & 0xFF);
                if (level >= 1) say("%9lx%8x     %1c", (unsigned long)rounded, uses, type_char);
                if (!sound) {
                    if (level >= 1) say("\n");
                    else say("\nMsg #   Indadr   Oldoff   Length  UseCnt  Type\n"
                             "%5lx%9lx%9lx%9lx%8x     %1c\n", (unsigned long)n, (unsigned long)a,
                             (unsigned long)o, (unsigned long)rounded, uses, type_char);
                    say("Error in message data format.\n");
                    podb::db_put_dword(t, a, DAMAGED);
                    continue;
                }
                const DWORD at = podb::db_get_dword(t, hdr::STORE_END);
                podb::db_put_dword(t, a, at);
                if (level >= 1) say("%9lx\n", (unsigned long)at);

                // Whole pages, deciphered and enciphered again but left scrambled: the scramble
                // does not depend on the offset, the cipher does.
                bool short_io = false;
                podb::db_file_seek(in, o);
                podb::db_file_seek(out, at);
                DWORD left = static_cast<DWORD>(rounded), used = 0, done = 0;
                while (left > 0 && !short_io) {
                    DWORD piece = std::min(left, COPY_BUFFER - used);
                    // A store cut inside the message's last page lacks only zero bytes there.
                    const uint64_t from_here = static_cast<uint64_t>(o) + done;
                    const DWORD there = from_here >= in_size ? 0 : static_cast<DWORD>(std::min<uint64_t>(piece, in_size - from_here));
                    if (there > 0 && podb::crypt_read(in, static_cast<WORD>(there), buf.data() + used) != there)
                        short_io = true;
                    if (done + piece > length) {
                        const DWORD from = done >= length ? 0 : length - done;
                        std::fill(buf.begin() + used + from, buf.begin() + used + piece, BYTE{0});
                    }
                    done += piece;
                    used += piece;
                    left -= piece;
                    if (used == COPY_BUFFER || (left == 0 && used > 0)) {
                        if (!short_io && podb::crypt_write(out, static_cast<WORD>(used), buf.data()) != used)
                            short_io = true;
                        used = 0;
                    }
                }
                if (short_io) {
                    if (level == 0)
                        say("\nMsg #   Indadr   Oldoff   Length  UseCnt  Type   Newoff\n"
                            "%5lx%9lx%9lx%9lx%8x     %1c%9lx\n", (unsigned long)n, (unsigned long)a,
                            (unsigned long)o, (unsigned long)rounded, uses, type_char, (unsigned long)at);
                    podb::db_fatal("Insufficient disk space for message.");
                }
                ++count;
                total += static_cast<DWORD>(rounded);
                podb::db_put_dword(t, hdr::STORE_END, at + static_cast<DWORD>(rounded));
                if (level == 0 && count % 25 == 0)
                    say("\b\b\b\b%3ld%%", static_cast<long>((at + rounded) / divisor));
                if (count % 64 == 0) point("messages.copy");
            }
        }
        block = podb::db_get_dword(t, block);
    }
    point("messages.copied");

    if (level == 0) say("\b\b\b\b    \b\b\b\b");
    if (podb::db_get_dword(t, hdr::MSG_COUNT) != count) say("Resetting number of messages.\n");
    if (podb::db_get_dword(t, hdr::MSG_BYTES) != total) say("Resetting number of bytes in messages.\n");
    podb::db_put_dword(t, hdr::MSG_COUNT, count);
    podb::db_put_dword(t, hdr::MSG_BYTES, total);

    // The new store reaches the disk before the directory file that indexes it is put in place.
    bool closed = podb::db_file_commit(out) != 0;
    closed = podb::db_file_close(out) != 0 && closed;
    building_end(temp);
    building_begin(temp, nullptr, 0);  // closed, and still to be put in place
    closed = podb::db_file_close(in) != 0 && closed;
    podb::msg_store_forget();
    if (!closed) podb::db_fatal("Database file cannot be closed.");
    finish_directory(run, t, temp.c_str());
}

}  // namespace porepack
