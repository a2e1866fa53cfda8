// Directory reorganisation: ZUNTDATA rebuilt into ZUNTTEMP from what its header reaches, every
// index regenerated from the directory list, sealed texts sealed again under the target key.
#include "internal.h"
#include "layout.h"
#include "pass_util.h"

#include "podb/crc.h"
#include "podb/crypt.h"
#include "podb/dirfmt.h"
#include "podb/index.h"
#include "podb/le.h"
#include "podb/sys.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace porepack {

using namespace detail;
using podb::DbContext;

namespace {

struct Entry {
    DWORD src;
    DWORD dst;
    DWORD number;
    WORD flags;
    std::string name;  // name record: last name, NUL, first name
};

class Progress {
public:
    // `check` runs before every step: the stop check.
    Progress(DbContext& target, int& level, std::function<void()> check)
        : t_(target), level_(level), check_(std::move(check)) {}
    void step(int figure, const char* title) {
        check_();
        if (level_ == 0) {
            show(figure);
        } else {
            size_line();
            say("%s", title);
        }
    }
    void show(int figure) {
        say(shown_ ? "\b\b\b\b%3d%%" : "%3d%%", figure);
        shown_ = true;
    }
    void size_line() { say("File size: %8lx\n", static_cast<unsigned long>(podb::db_end(t_))); }
    // Figure at level 0, the size line at levels 1 and 2.
    void after(int figure) {
        if (level_ == 0) show(figure);
        else size_line();
    }
    void erase() {
        if (shown_) say("\b\b\b\b    \b\b\b\b");
        shown_ = false;
    }

private:
    DbContext& t_;
    int& level_;
    std::function<void()> check_;
    bool shown_ = false;
};

bool same_dir(const char* a, const char* b) {
    std::string x(a), y(b);
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i) {
        char c = upper(x[i]), d = upper(y[i]);
        if (c == '/') c = '\\';
        if (d == '/') d = '\\';
        if (c != d) return false;
    }
    return true;
}

// ---- Step 1 and 2: entries and address records -----------------------------------------------

std::vector<Entry> copy_entries(Source& src, DbContext& t, int& level) {
    std::vector<Entry> out;
    DWORD link = hdr::DIR_FIRST, prev = hdr::DIR_FIRST;
    DWORD p = src.dword(hdr::DIR_FIRST);
    while (p != 0 && src.take(p, ENT_SIZE)) {
        BYTE r[ENT_SIZE];
        src.read(p, r, sizeof r);
        DWORD at = p;
        p = le::get32(r + ENT_NEXT);
        DWORD number = le::get32(r + ENT_NUMBER);
        WORD name_len = le::get16(r + ENT_NAME_LEN);
        DWORD name_ptr = le::get32(r + ENT_NAME);
        // An entry without a valid number, or whose name cannot be read, is damaged: it is
        // left out and the rest of the run repairs at level 2.
        if (number < 1 || number > static_cast<DWORD>(MAX_NUMBER) || name_len == 0 ||
            name_len > podb::PAGE_SIZE - 2 || !src.valid(name_ptr, (name_len + 1u) & ~1u)) {
            level = 2;
            continue;
        }
        Entry e{at, 0, number, le::get16(r + ENT_FLAGS), std::string(name_len, '\0')};
        src.read(name_ptr, e.name.data(), name_len);
        e.dst = podb::db_alloc(t, link, ENT_SIZE);
        le::put32(r + ENT_NAME, podb::db_alloc_string(t, name_len, e.name.data()));
        DWORD text = copy_string(src, t, le::get32(r + ENT_TEXT2), le::get16(r + ENT_TEXT2_LEN));
        le::put32(r + ENT_TEXT2, text);
        if (text == 0) le::put16(r + ENT_TEXT2_LEN, 0);
        le::put32(r + ENT_NEXT, 0);
        le::put32(r + ENT_ADDRESS, 0);
        le::put32(r + ENT_PREV, prev);
        podb::db_write_bytes(t, e.dst, r, sizeof r);
        prev = link = e.dst;
        out.push_back(std::move(e));
    }
    DWORD ext = podb::db_get_dword(t, hdr::EXTENSION);
    if (ext && !out.empty()) podb::db_put_dword(t, ext + EXT_LAST_ENTRY, out.back().dst);
    // The split counters follow the list that was kept (dropped entries are no longer counted).
    if (ext) {
        LONG nonlocal = 0, post_offices = 0;
        for (const Entry& e : out) {
            if (e.flags & FLAG_REMOTE) ++nonlocal;
            if (e.flags & podb::DIRF_PO) ++post_offices;
        }
        // The post office count (header +88) too; 0xFFFF is as high as it goes.
        const WORD po_count = static_cast<WORD>(std::min<LONG>(post_offices, 0xFFFF));
        if (podb::db_get_word(t, podb::hdr::PO_COUNT) != po_count) podb::db_put_word(t, podb::hdr::PO_COUNT, po_count);
        if (podb::db_dir_total(t) != static_cast<LONG>(out.size()))
            podb::db_counter_store(t, hdr::DIR_COUNT, EXT_ENTRIES, static_cast<LONG>(out.size()));
        if (podb::db_entry_total(t) != nonlocal)
            podb::db_counter_store(t, podb::hdr::NONLOCAL_COUNT, podb::ext::NONLOCAL_HIGH, nonlocal);
    }
    return out;
}

void copy_addresses(Source& src, DbContext& t, const std::vector<Entry>& entries) {
    for (const Entry& e : entries) {
        DWORD a = src.dword(e.src + ENT_ADDRESS);
        if (a == 0 || !src.take(a, ADR_SIZE)) continue;
        BYTE r[ADR_SIZE];
        src.read(a, r, sizeof r);
        DWORD na = podb::db_alloc(t, e.dst + ENT_ADDRESS, ADR_SIZE);
        DWORD text = copy_string(src, t, le::get32(r + ADR_TEXT), le::get16(r + ADR_TEXT_LEN));
        le::put32(r + ADR_TEXT, text);
        if (text == 0) le::put16(r + ADR_TEXT_LEN, 0);
        podb::db_write_bytes(t, na, r, sizeof r);
    }
}

// ---- Step 3: user bitmap ---------------------------------------------------------------------

void copy_user_bitmap(Source& src, DbContext& t, LONG presize) {
    if (presize > 0) {
        DWORD n = static_cast<DWORD>(presize);
        if (n / 512 >= 1) podb::db_level_slot(t, hdr::USER_BITMAP, 4, n / 512);
        IndexCursor bits(t, hdr::USER_BITMAP, 4);
        for (DWORD d = 1; d <= n / 32; d += 16) bits.slot(d);
    }
    copy_index(src, t, hdr::USER_BITMAP, hdr::USER_BITMAP, 4);
}

// ---- Step 4: user-number index ---------------------------------------------------------------

// Bits of the target's user bitmap read once, changed through the library.
class Bitmap {
public:
    Bitmap(DbContext& t, DWORD field) : t_(t), field_(field) {}
    bool test(DWORD n) { return podb::db_bit_test(t_, field_, n) != 0; }
    void set(DWORD n) { podb::db_bit_set(t_, field_, n); }
    void clear(DWORD n) { podb::db_bit_clear(t_, field_, n); }
    DWORD alloc() { return podb::db_bit_alloc(t_, field_); }

private:
    DbContext& t_;
    DWORD field_;
};

// Calls visit(n) for every set bit n of the target's user bitmap, in ascending order, until
// visit returns false. Each dword is read once, before its bits are visited.
template <class Visit>
void for_each_user_bit(DbContext& t, Visit visit) {
    // The target's chain is the copy's; it may reach beyond the largest number.
    for (podb::IndexWalk w(t, hdr::USER_BITMAP, 4); w.next();) {
        for (int k = 0; k < 16; ++k) {
            const DWORD word = static_cast<DWORD>(w.first() - 1 + k);  // dwords of 32 numbers, from 0
            const DWORD set = w.leaf() ? podb::db_get_dword(t, w.entry(k)) : 0;
            for (DWORD b = 0; set != 0 && b < 32; ++b)
                if ((set >> b & 1u) && !visit(word * 32 + b + 1)) return;
        }
    }
}

// True when the target's user bitmap holds exactly the numbers of the entries. The bitmap is
// read once, in order, not looked up entry by entry.
bool bitmap_agrees(DbContext& t, const std::vector<Entry>& entries) {
    std::vector<bool> has(static_cast<size_t>(MAX_NUMBER) + 1), set(static_cast<size_t>(MAX_NUMBER) + 1);
    for (const Entry& e : entries) has[e.number] = true;
    bool agrees = true;
    for_each_user_bit(t, [&](DWORD n) {
        agrees = n <= static_cast<DWORD>(MAX_NUMBER) && has[n];
        if (agrees) set[n] = true;
        return agrees;
    });
    for (size_t i = 0; agrees && i < entries.size(); ++i) agrees = set[entries[i].number];
    return agrees;
}

void build_user_index(Source& src, DbContext& t, std::vector<Entry>& entries, int& level,
                      LONG presize) {
    Bitmap bits(t, hdr::USER_BITMAP);
    // A bitmap that disagrees with the entries is damage, repaired as at level 2.
    if (level < 2 && !bitmap_agrees(t, entries)) level = 2;
    if (level == 2) {
        for (const Entry& e : entries) {
            if (!bits.test(e.number)) {
                say("Allocation bit set for user %05ld\n", static_cast<long>(e.number));
                bits.set(e.number);
            }
        }
    }
    if (presize > 0) {
        if (presize / 16 >= 1) podb::db_level_slot(t, hdr::USER_INDEX, 4, static_cast<DWORD>(presize / 16));
    } else {
        DWORD blocks = count_blocks(src, hdr::USER_INDEX);
        if (blocks) podb::db_level_slot(t, hdr::USER_INDEX, 4, 16 * blocks);
    }

    // The entries of each batch of 10240 numbers, in list order. Filled in one pass instead of
    // one walk of the list per batch; an entry renumbered into a later batch joins it there.
    std::vector<std::vector<int>> by_batch;
    auto add = [&](int idx) {
        DWORD b = (entries[idx].number - 1) / BATCH;
        if (b >= by_batch.size()) by_batch.resize(b + 1);
        auto& v = by_batch[b];
        v.insert(std::upper_bound(v.begin(), v.end(), idx), idx);
    };
    for (int i = 0; i < static_cast<int>(entries.size()); ++i) {
        DWORD b = (entries[i].number - 1) / BATCH;
        if (b >= by_batch.size()) by_batch.resize(b + 1);
        by_batch[b].push_back(i);
    }

    IndexCursor index(t, hdr::USER_INDEX, 4);
    std::vector<int> table(BATCH);
    for (DWORD b = 0; b == 0 || b < by_batch.size(); ++b) {
        const DWORD base = b * BATCH;  // numbers base + 1 .. base + BATCH
        std::fill(table.begin(), table.end(), -1);
        if (b < by_batch.size()) {
            std::vector<int> batch = by_batch[b];  // a copy: renumbering may add to later batches
            for (int idx : batch) {
                Entry& e = entries[idx];
                if (e.number <= base || e.number > base + BATCH) continue;  // moved on since
                int& slot = table[e.number - base - 1];
                if (slot < 0) {
                    slot = idx;
                    continue;
                }
                if (level < 2) continue;  // the later entry stays out of the index
                DWORD old = e.number;
                DWORD fresh = bits.alloc();
                say("Duplicate user number %05ld changed to %05ld\n", static_cast<long>(old),
                    static_cast<long>(fresh));
                int moved = idx;
                Entry& held = entries[slot];
                bool hand_clear = (e.flags & FLAG_NO_USER_FILE) == 0;
                bool held_clear = (held.flags & FLAG_NO_USER_FILE) == 0;
                if (hand_clear && !held_clear) {
                    moved = slot;  // the entry placed first takes the new number
                    slot = idx;
                } else if (hand_clear && held_clear) {
                    say("  Copy file USR%05ld to USR%05ld\n", static_cast<long>(old),
                        static_cast<long>(fresh));
                }
                Entry& m = entries[moved];
                m.number = fresh;
                podb::db_put_dword(t, m.dst + ENT_NUMBER, fresh);
                if (fresh > base && fresh <= base + BATCH) {
                    table[fresh - base - 1] = moved;
                } else {
                    podb::db_put_dword(t, podb::db_index_slot(t, hdr::USER_INDEX, 4, fresh), m.dst);
                    if (fresh > base + BATCH) add(moved);
                }
            }
        }
        for (DWORD i = 0; i < BATCH; ++i)
            if (table[i] >= 0) podb::db_put_dword(t, index.slot(base + i + 1), entries[table[i]].dst);
    }

    if (level == 2) {
        // Every set bit of the bitmap, also beyond the index's last block: a bit whose index
        // slot is empty (or whose leaf is missing) is freed.
        IndexCursor slots(t, hdr::USER_INDEX, 4);
        for_each_user_bit(t, [&](DWORD n) {
            const DWORD slot = n <= static_cast<DWORD>(MAX_NUMBER) ? slots.lookup(n) : 0;
            if (slot == 0 || podb::db_get_dword(t, slot) == 0) {
                say("Allocation bit freed for user %05ld\n", static_cast<long>(n));
                bits.clear(n);
            }
            return true;
        });
    }
}

// ---- Steps 5 and 13: fast indexes ------------------------------------------------------------

void build_fast_index(DbContext& t, DWORD index_field, DWORD count_off, DWORD root_off) {
    DWORD ext = podb::db_get_dword(t, hdr::EXTENSION);
    IndexCursor fast(t, ext + root_off, 4);
    DWORD k = 0;
    for (DWORD block = podb::db_get_dword(t, index_field); block != 0;
         block = podb::db_get_dword(t, block)) {
        ++k;
        podb::db_put_dword(t, fast.slot(k), block);
    }
    podb::db_put_dword(t, ext + count_off, 256 * k);
}

// ---- Step 6: hash index ----------------------------------------------------------------------

void build_hash(DbContext& t, const std::vector<Entry>& entries, DWORD total, LONG presize) {
    DWORD n = std::max<DWORD>(total, presize > 0 ? static_cast<DWORD>(presize) : 0);
    DWORD buckets = 1;
    while (buckets < n / 256 && buckets < 256) buckets *= 2;
    podb::db_put_word(t, hdr::BUCKETS, static_cast<WORD>(buckets));
    if (presize > 0) {
        for (DWORD i = 1; i <= buckets; ++i) {
            DWORD head = podb::db_index_slot(t, hdr::HASH_INDEX, 8, i);
            for (DWORD k = 1; k <= 256; k += 16) podb::db_index_slot(t, head, 6, k);
        }
    }
    std::vector<WORD> hash(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
        hash[i] = podb::db_name_hash(
            podb::dir_name_record_natural(entries[i].name.data(), entries[i].name.size()).c_str());

    // Each batch's entries grouped by bucket (list order kept), then appended bucket by bucket.
    std::vector<DWORD> start(buckets + 1);
    std::vector<DWORD> order;
    for (size_t from = 0; from < entries.size(); from += BATCH) {
        size_t to = std::min(entries.size(), from + BATCH);
        std::fill(start.begin(), start.end(), 0);
        for (size_t i = from; i < to; ++i) ++start[hash[i] % buckets + 1];
        for (DWORD i = 1; i <= buckets; ++i) start[i] += start[i - 1];
        order.assign(to - from, 0);
        std::vector<DWORD> fill(start.begin(), start.end() - 1);
        for (size_t i = from; i < to; ++i) order[fill[hash[i] % buckets]++] = static_cast<DWORD>(i);
        for (DWORD bucket = 0; bucket < buckets; ++bucket) {
            DWORD head = podb::db_index_slot(t, hdr::HASH_INDEX, 8, bucket + 1);
            DWORD count = podb::db_get_dword(t, head + 4);
            DWORD slot = 0;
            for (DWORD j = start[bucket]; j < start[bucket + 1]; ++j) {
                DWORD pos = count + 1;
                if (slot == 0 || (pos - 1) % 16 == 0) slot = podb::db_index_slot(t, head, 6, pos);
                else slot += 6;
                BYTE rec[6];
                le::put16(rec, hash[order[j]]);
                le::put32(rec + 2, entries[order[j]].dst);
                podb::db_write_bytes(t, slot, rec, sizeof rec);
                ++count;
            }
            podb::db_put_dword(t, head + 4, count);
        }
    }
}

// ---- Step 7: locator -------------------------------------------------------------------------

void build_locator(DbContext& t, const std::vector<Entry>& entries, DWORD field, size_t from,
                   DWORD count, DWORD depth) {
    DWORD block = podb::db_alloc(t, field, LOCATOR_SIZE);
    DWORD counts[26] = {};
    long first[27];
    std::fill(std::begin(first), std::end(first), -1);
    size_t end = std::min(entries.size(), from + count);
    for (size_t i = from; i < end; ++i) {
        const std::string& name = entries[i].name;
        if (name.size() <= depth) continue;
        unsigned char c = static_cast<unsigned char>(upper(name[depth]));
        if (c < 'A' || c >= 0x80) continue;
        int slot = c <= 'Z' ? c - 'A' : 26;
        if (slot < 26) ++counts[slot];
        if (first[slot] < 0) {
            first[slot] = static_cast<long>(i);
            podb::db_put_dword(t, block + 8 * slot + 4, entries[i].dst);
        }
    }
    for (int l = 0; l < 26; ++l)
        if (counts[l] > 24)
            build_locator(t, entries, block + 8 * l, static_cast<size_t>(first[l]), counts[l], depth + 1);
}

// ---- Steps 8 to 10: lists, members, boards, call list --------------------------------------

void copy_members_and_boards(Source& src, DbContext& t, const std::vector<ListPair>& lists,
                             const std::vector<ListPair>& boards) {
    for (const ListPair& l : lists) copy_members(src, t, l, 7, nullptr);
    for (const ListPair& b : boards) {
        copy_members(src, t, b, 7, nullptr);
        copy_index(src, t, b.src + LST_MESSAGES, b.dst + LST_MESSAGES, 8);
        copy_index(src, t, b.src + LST_BOARD_WORDS, b.dst + LST_BOARD_WORDS, 2);
    }
}

void copy_call_list(Source& src, DbContext& t) {
    DWORD link = hdr::CALL_LIST, prev = hdr::CALL_LIST;
    DWORD p = src.dword(hdr::CALL_LIST);
    while (p != 0 && src.take(p, CALL_SIZE)) {
        BYTE r[CALL_SIZE];
        src.read(p, r, sizeof r);
        p = le::get32(r + CALL_NEXT);
        DWORD nr = podb::db_alloc(t, link, CALL_SIZE);
        le::put32(r + CALL_NEXT, 0);
        le::put32(r + CALL_PREV, prev);
        podb::db_write_bytes(t, nr, r, sizeof r);
        prev = link = nr;
    }
    DWORD ext = podb::db_get_dword(t, hdr::EXTENSION);
    if (ext) podb::db_put_dword(t, ext + EXT_CALL_TAIL, prev == hdr::CALL_LIST ? 0 : prev);
}

}  // namespace

// ---- The pass --------------------------------------------------------------------------------

void pass_directory(PassRun& run) {
    DbContext& sctx = *run.source;
    int& level = run.diagnostics;
    Source src(sctx);

    podb::db_handle_open(sctx);
    say("Reorganizing file: %s (%ld).\n", "ZUNTDATA",
        static_cast<long>(podb::db_file_size(sctx.handle)));

    std::string temp = std::string(run.target_dir) + "ZUNTTEMP";
    DbContext& t = target_of(run);
    podb::db_context_init(t);
    podb::db_context_set(t, temp.c_str(), podb::TARGET_OWNER);
    if (!podb::db_open(t, podb::DB_ALWAYS_CREATE)) podb::db_fatal("New database file cannot be created.");
    building_begin(temp, &t, 0);
    podb::db_lock(t);
    point("directory.created");

    db_header_copy(src, t, CopyMode::directory, run.key, level);
    if (run.messages) {
        podb::db_put_dword(t, hdr::STORE_END, 0);
        podb::db_put_dword(t, hdr::FREE_COUNT, 0);
        podb::db_put_dword(t, hdr::FREE_TABLE, 0);
    }
    DWORD text2 = src.dword(hdr::TEXT2);
    if (text2 != 0) podb::db_put_dword(t, hdr::TEXT2, reseal(src, t, text2, src.word(hdr::TEXT2_LEN)));
    podb::db_put_word(t, hdr::TEXT2_LEN, podb::db_get_dword(t, hdr::TEXT2)
                                            ? std::min<WORD>(src.word(hdr::TEXT2_LEN), podb::WORD{64}) : 0);
    point("directory.header");

    Progress progress(t, level, [&] {
        if (stop_requested(run)) abandon_directory(run, t, 0);
    });
    progress.step(5, "Reclaiming directory entries.\n");
    std::vector<Entry> entries = copy_entries(src, t, level);
    // The hash and the locator count the entries of the list: a header count the list
    // contradicts would leave entries out of the locator.
    const DWORD total = static_cast<DWORD>(entries.size());
    point("directory.entries");

    progress.step(10, "Reclaiming directory extension blocks.\n");
    copy_addresses(src, t, entries);

    progress.step(15, "Reclaiming directory allocation table.\n");
    copy_user_bitmap(src, t, run.presize);

    progress.step(20, "Creating directory index.\n");
    build_user_index(src, t, entries, level, run.presize);
    point("directory.index");

    progress.step(25, "Creating fast directory index.\n");
    build_fast_index(t, hdr::USER_INDEX, EXT_FAST_USER_COUNT, EXT_FAST_USER_ROOT);

    progress.step(30, "Creating directory hash table.\n");
    build_hash(t, entries, total, run.presize);
    point("directory.hash");

    progress.step(60, "Creating directory locator.\n");
    build_locator(t, entries, hdr::LOCATOR, 0, total, 0);

    progress.step(64, "Reclaiming mailing lists and bboards.\n");
    std::vector<ListPair> lists = copy_list_chain(src, t, 2);
    std::vector<ListPair> boards = copy_list_chain(src, t, 3);
    point("directory.lists");

    progress.step(68, "Reclaiming names and messages.\n");
    copy_members_and_boards(src, t, lists, boards);

    progress.step(72, "Reclaiming call list.\n");
    copy_call_list(src, t);

    progress.step(76, "Reclaiming message allocation table.\n");
    copy_index(src, t, hdr::MSG_BITMAP, hdr::MSG_BITMAP, 4);

    progress.step(80, "Reclaiming message index.\n");
    copy_index(src, t, hdr::MSG_INDEX, hdr::MSG_INDEX, 4);
    if (level == 0) progress.show(84);

    progress.step(88, "Creating fast message index.\n");
    build_fast_index(t, hdr::MSG_INDEX, EXT_FAST_MSG_COUNT, EXT_FAST_MSG_ROOT);
    progress.after(92);
    point("directory.fast");

    if (run.messages) {
        progress.erase();
        podb::db_level_slot(t, hdr::FREE_TABLE, 4, src.dword(hdr::FREE_COUNT) / 16 + 1);
        compact_messages(run, t);
        return;
    }

    progress.step(96, "Reclaiming free space table.\n");
    copy_index(src, t, hdr::FREE_TABLE, hdr::FREE_TABLE, 8);
    progress.after(100);
    progress.erase();

    finish_directory(run, t, nullptr);
}

namespace {

// RENAMEFIRST's copy ZUNTORIG, when the pass read from it: closed and deleted.
void drop_source_copy(PassRun& run) {
    const std::string source_path = run.source->path;
    podb::db_close(*run.source, true);
    const std::string data = std::string(run.target_dir) + "ZUNTDATA";
    if (same_dir(run.source_dir, run.target_dir) && !same_dir(source_path.c_str(), data.c_str()))
        podb::db_file_delete(source_path.c_str());
}

}  // namespace

void abandon_directory(PassRun& run, DbContext& t, WORD store) {
    // What the pass wrote goes; the post office keeps its files as they were.
    if (t.lock) podb::db_unlock(t);
    podb::db_close(t, true);
    podb::db_file_delete((std::string(run.target_dir) + "ZUNTTEMP").c_str());
    if (store) {
        podb::db_file_close(store);
        podb::db_file_delete((std::string(run.target_dir) + "MLANTEMP").c_str());
    }
    drop_source_copy(run);
    end_stopped();
}

void finish_directory(PassRun& run, DbContext& t, const char* store_temp) {
    std::string source_path = run.source->path;
    bool closed = podb::db_close(*run.source, true) != 0;
    podb::db_unlock(t);
    closed = podb::db_close(t, true) != 0 && closed;
    if (!closed) podb::db_fatal("Database file cannot be renamed.");
    point("directory.closed");
    // The last moment a stop leaves the post office as it was.
    if (stop_requested(run)) {
        podb::db_file_delete((std::string(run.target_dir) + "ZUNTTEMP").c_str());
        if (store_temp) podb::db_file_delete(store_temp);
        drop_source_copy(run);
        end_stopped();
    }

    std::string temp = std::string(run.target_dir) + "ZUNTTEMP";
    std::string data = std::string(run.target_dir) + "ZUNTDATA";
    // RENAMEFIRST read from ZUNTORIG, a copy of the old file: it goes as the source's delete
    // would have taken it, before anything is put in place, so that a ZUNTORIG left by a
    // stopped run is always a copy of the ZUNTDATA beside it.
    if (same_dir(run.source_dir, run.target_dir) && !same_dir(source_path.c_str(), data.c_str()) &&
        !podb::db_file_delete(source_path.c_str()))
        podb::db_fatal("Database file cannot be renamed.");
    // One rename over the old name; the old file is never deleted first. The directory file
    // goes first: from then on the store rename is completed by pass_recover if this run stops.
    if (!replace_file(temp.c_str(), data.c_str())) podb::db_fatal("Database file cannot be renamed.");
    building_end(temp);
    if (store_temp) building_end(store_temp);  // indexed by the directory file now in place
    point("directory.renamed");
    if (store_temp) {
        std::string store_data = std::string(run.target_dir) + "MLANDATA";
        if (!replace_file(store_temp, store_data.c_str())) podb::db_fatal("Database file cannot be renamed.");
        point("messages.renamed");
    }
}

}  // namespace porepack
