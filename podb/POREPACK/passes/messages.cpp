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
#include <cstdio>
#include <string>
#include <vector>

namespace porepack {

using namespace detail;
using podb::DbContext;

namespace {

constexpr DWORD COPY_BUFFER = 20480;
constexpr DWORD MSG_HEAD = 32;
constexpr DWORD DAMAGED = 0xFFFFFFFFu;

DbContext g_own_target;

// The target's message bitmap, read once: bit n (from 1) of the copy made by step 11.
std::vector<uint32_t> read_bitmap(DbContext& t) {
    std::vector<uint32_t> bits;
    for (podb::IndexWalk w(t, hdr::MSG_BITMAP, 4); w.next();)
        for (int k = 0; k < 16; ++k) bits.push_back(w.leaf() ? podb::db_get_dword(t, w.entry(k)) : 0);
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

void pass_cleanup() { close_source_store(); }

podb::DbContext& target_of(PassRun& run) { return run.target ? *run.target : g_own_target; }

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

bool reference_kept(const PassRun& run, DWORD number, DWORD& id, int version) {
    if (!run.source || number < 1 || number > 0x7FFFFFFFu) return false;
    podb::DbContext& dir = *run.source;
    const DWORD slot = podb::db_index_lookup(dir, hdr::MSG_INDEX, 4, static_cast<LONG>(number));
    const DWORD offset = slot ? podb::db_get_dword(dir, slot) : 0;
    if (offset == 0 && !podb::db_bit_test(dir, hdr::MSG_BITMAP, static_cast<LONG>(number)))
        return false;  // never stored
    const WORD store = source_store(run.source_dir);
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

namespace {

// The columns of a message's diagnostic line, under the heading of the same widths.
constexpr char LINE_HEADING[] = "Msg #   Indadr   Oldoff   Length  UseCnt  Type   Newoff";
enum Column { NUMBER, INDEX_ADDRESS, OLD_OFFSET, LENGTH, USE_COUNT, TYPE, NEW_OFFSET, COLUMNS };
constexpr int COLUMN_WIDTH[COLUMNS] = {5, 9, 9, 9, 8, 6, 9};

// The diagnostic line of one message, printed as its columns become known. With DIAGNOSTICS
// every message has its line under the one heading of the table; in a normal run only a
// message in trouble gets one, with the heading of the columns known.
class MsgLine {
public:
    MsgLine(int level, DWORD n, DWORD address, DWORD old_offset) : level_(level) {
        value_[NUMBER] = n;
        value_[INDEX_ADDRESS] = address;
        value_[OLD_OFFSET] = old_offset;
        if (level_ >= 1) print(text(NUMBER, LENGTH));
    }
    void head(uint64_t rounded, WORD uses, char type) {
        value_[LENGTH] = rounded;
        value_[USE_COUNT] = uses;
        value_[TYPE] = static_cast<BYTE>(type);
        known_ = NEW_OFFSET;
        if (level_ >= 1) print(text(LENGTH, NEW_OFFSET));
    }
    void placed(DWORD new_offset) {
        value_[NEW_OFFSET] = new_offset;
        known_ = COLUMNS;
        if (level_ >= 1) print(text(NEW_OFFSET, COLUMNS) + "\n");
    }
    // A message the copy leaves out: its line ends, and the error follows.
    void damaged() {
        if (level_ >= 1) say("\n");
        else alone();
        say("Error in message data format.\n");
    }
    // A copy that failed: the line of a normal run, before the fatal message.
    void not_copied() {
        if (level_ == 0) alone();
    }

private:
    static int width(int from, int to) {
        int w = 0;
        for (int c = from; c < to; ++c) w += COLUMN_WIDTH[c];
        return w;
    }
    std::string text(int from, int to) const {
        std::string s;
        char cell[24];
        for (int c = from; c < to; ++c) {
            const int n = c == TYPE ? std::snprintf(cell, sizeof cell, "     %1c", static_cast<char>(value_[c]))
                          : c == USE_COUNT ? std::snprintf(cell, sizeof cell, "%8x", static_cast<unsigned>(value_[c]))
                                           : std::snprintf(cell, sizeof cell, "%*lx", COLUMN_WIDTH[c], static_cast<unsigned long>(value_[c]));
            s.append(cell, static_cast<size_t>(n));
        }
        return s;
    }
    // One print each: a type character 0 ends what is printed of it.
    static void print(const std::string& s) { say("%s", s.c_str()); }
    void alone() const {
        print("\n" + std::string(LINE_HEADING, static_cast<size_t>(width(NUMBER, known_))) + "\n" +
              text(NUMBER, known_) + "\n");
    }

    int level_;
    int known_ = LENGTH;  // columns known so far
    uint64_t value_[COLUMNS] = {};
};

// Message store compaction's run: the stores, the target's message bitmap and what was copied.
class Compaction {
public:
    Compaction(PassRun& run, DbContext& t, WORD in, WORD out, DWORD src_bytes)
        : run_(run), t_(t), in_(in), out_(out), level_(run.diagnostics),
          in_size_(podb::db_file_size(in)), src_end_(podb::db_get_dword(*run.source, hdr::STORE_END)),
          divisor_((src_bytes + 100) / 100), bits_(read_bitmap(t)), buf_(COPY_BUFFER) {}

    // Every message of the target's index, in number order; Esc checked before each leaf.
    void run() {
        for (podb::IndexWalk w(t_, hdr::MSG_INDEX, 4); w.next();) {
            if (w.leaf() == 0) continue;
            if (stop_requested(run_)) {
                close_source_store();
                abandon_directory(run_, t_, out_);
            }
            for (int k = 0; k < 16; ++k) message(static_cast<DWORD>(w.first() + k), w.entry(k));
        }
    }
    DWORD count() const { return count_; }
    DWORD total() const { return total_; }

private:
    // Message n, whose index entry is at `a`: copied to the end of the new store, or marked
    // damaged.
    void message(DWORD n, DWORD a) {
        const DWORD o = podb::db_get_dword(t_, a);
        if (!bit(bits_, n)) {
            if (o != 0 && o != DAMAGED) podb::db_put_dword(t_, a, DAMAGED);
            return;
        }
        MsgLine line(level_, n, a, o);
        if (static_cast<LONG>(o) < 0) {
            line.damaged();
            podb::db_put_dword(t_, a, DAMAGED);
            return;
        }
        podb::MsgHead head;
        const MsgState state = message_state(in_, in_size_, src_end_, o, head);
        const DWORD length = head.total;
        const uint64_t rounded = (static_cast<uint64_t>(length) + 511) & ~uint64_t{511};
        line.head(rounded, head.use_count, static_cast<char>(head.type & 0xFF));
        // A head beyond the store's end, or one whose message the store cuts short, is damage
        // (the check before the passes reported it), not a full disk.
        if (state != MsgState::sound) {
            line.damaged();
            podb::db_put_dword(t_, a, DAMAGED);
            return;
        }
        const DWORD at = podb::db_get_dword(t_, hdr::STORE_END);
        podb::db_put_dword(t_, a, at);
        line.placed(at);
        if (!copy(o, at, static_cast<DWORD>(rounded), length)) {
            line.not_copied();
            podb::db_fatal("Insufficient disk space for message.");
        }
        ++count_;
        total_ += static_cast<DWORD>(rounded);
        podb::db_put_dword(t_, hdr::STORE_END, at + static_cast<DWORD>(rounded));
        if (level_ == 0 && count_ % 25 == 0) say("\b\b\b\b%3ld%%", static_cast<long>((at + rounded) / divisor_));
        if (count_ % 64 == 0) point("messages.copy");
    }

    // Whole pages, deciphered and enciphered again but left scrambled: the scramble does not
    // depend on the offset, the cipher does. False on a short read or write.
    bool copy(DWORD o, DWORD at, DWORD rounded, DWORD length) {
        bool short_io = false;
        podb::db_file_seek(in_, o);
        podb::db_file_seek(out_, at);
        DWORD left = rounded, used = 0, done = 0;
        while (left > 0 && !short_io) {
            DWORD piece = std::min(left, COPY_BUFFER - used);
            // A store cut inside the message's last page lacks only zero bytes there.
            const uint64_t from_here = static_cast<uint64_t>(o) + done;
            const DWORD there = from_here >= in_size_ ? 0 : static_cast<DWORD>(std::min<uint64_t>(piece, in_size_ - from_here));
            if (there > 0 && podb::crypt_read(in_, static_cast<WORD>(there), buf_.data() + used) != there)
                short_io = true;
            if (done + piece > length) {
                const DWORD from = done >= length ? 0 : length - done;
                std::fill(buf_.begin() + used + from, buf_.begin() + used + piece, BYTE{0});
            }
            done += piece;
            used += piece;
            left -= piece;
            if (used == COPY_BUFFER || (left == 0 && used > 0)) {
                if (!short_io && podb::crypt_write(out_, static_cast<WORD>(used), buf_.data()) != used)
                    short_io = true;
                used = 0;
            }
        }
        return !short_io;
    }

    PassRun& run_;
    DbContext& t_;
    const WORD in_, out_;
    const int level_;
    const DWORD in_size_, src_end_, divisor_;
    const std::vector<uint32_t> bits_;
    std::vector<BYTE> buf_;
    DWORD count_ = 0, total_ = 0;
};

}  // namespace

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
    if (level >= 1) say("\n%s\n\n", LINE_HEADING);

    Compaction copied(run, t, in, out, src_bytes);
    copied.run();
    const DWORD count = copied.count(), total = copied.total();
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
