// The rule list: environment, rule store summaries, totals and the automatic rule list.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core.h"
#include "bytes/le.h"
#include "rulestore.h"

namespace qvrules {

using le::get16;
using le::get32;
using le::put16;
using le::put32;

namespace {

// Keeps the environment, the rule store and the cached list of automatic rules in one shared
// state. SetEnvironment must come first, as it sets the store's path. RuleListEntry hands out file
// names by number; asking for entry 1 refreshes the list from the ini section and the store, and
// later numbers are served from that copy. A refresh may first rebuild the store's summaries and
// totals from the rule files, and loadList then picks the enabled rules of the automatic kind.
struct ListHead {
    WORD count, capacity, enabled;
};
struct ListEntry {  // RULELISTENTRY
    DWORD id;
    WORD enable;
    char fileName[100];
};
constexpr WORD kListStart = 20, kListGrowth = 10;
// The entries follow the head, aligned for their DWORD.
constexpr size_t kEntriesAt = (sizeof(ListHead) + alignof(ListEntry) - 1) / alignof(ListEntry) * alignof(ListEntry);
// A head of three WORDs takes 6 bytes, so with 4-byte alignment the entries start at byte 8.
ListEntry* entries(ListHead* head) { return reinterpret_cast<ListEntry*>(reinterpret_cast<BYTE*>(head) + kEntriesAt); }

struct State {
    RULEENVBLOCK env{};
    bool haveEnv = false;
    rulestore::Store store{nullptr};  // silent
    HGLOBAL list = nullptr;
};

State& state() {
    // The object is never deleted, so no destructor runs at exit; Cleanup releases what it holds.
    static auto* s = new State;
    return *s;
}

void freeList() {
    if (state().list) GlobalFree(state().list);
    state().list = nullptr;
}

std::string storePath() {
    std::string p = UserPath(state().env.userDirectory, "qvrule.cfg");
    return p.empty() ? rulestore::FallbackPath() : p;
}

std::string ruleKey(UINT i) {
    // kKeyRule is a printf pattern that takes the rule number as an int.
    char key[32];
    snprintf(key, sizeof key, kKeyRule, static_cast<int>(i));
    return key;
}

// A "name,id" entry: the file name up to the first comma and the id after it.
void splitEntry(const std::string& value, std::string& name, long& id) {
    // "a.rul,12" gives "a.rul" and 12. Without a comma the whole text is the name and the id is 0,
    // which loadList skips.
    std::string v = value.substr(0, 100);
    size_t comma = v.find(',');
    name = v.substr(0, comma);
    id = comma == std::string::npos ? 0 : strtol(v.c_str() + comma + 1, nullptr, 10);
}

// Reads a store record of exactly `size` bytes.
bool readRecord(DWORD key, WORD size, BYTE* out) {
    HGLOBAL h = nullptr;
    WORD got = 0;
    // A successful read hands over a global block, which has to be freed here even when its size
    // is wrong.
    if (!state().store.Read(key, &h, &got)) return false;
    bool ok = got == size;
    if (ok) memcpy(out, GlobalLock(h), size);
    GlobalUnlock(h);
    GlobalFree(h);
    return ok;
}

bool isSummaryOf(const BYTE* record, long id) { return get32(record + kSId) == static_cast<DWORD>(id); }

// The store has no record at the rule's key, or that record is the rule's own summary.
bool keyIsFreeFor(long id) {
    HGLOBAL h = nullptr;
    WORD size = 0;
    // A failed read counts as a free key.
    if (!state().store.Read(static_cast<DWORD>(id), &h, &size)) return true;
    bool ours = size == kSummarySize && isSummaryOf(static_cast<const BYTE*>(GlobalLock(h)), id);
    GlobalUnlock(h);
    GlobalFree(h);
    return ours;
}

// Rewrites every summary and the totals from the list and the rule files, in place.
void rebuildSummaries(const RuleSection& section) {
    const char* ini = state().env.iniFile;
    UINT maxRule = section.Int(kKeyMaxRule, 0);
    DWORD lastRuleId = section.Int(kKeyLastRuleId, 0);
    WORD kinds[6] = {}, written = 0;
    // The second bound matters because the count comes from the ini file, where -1 would read as
    // 4294967295.
    for (UINT i = 1; i <= maxRule && i <= 0xFFFF; ++i) {
        std::string key = ruleKey(i), value = section.String(key.c_str()), name;
        if (value.empty()) continue;
        long id;
        splitEntry(value, name, id);
        BYTE summary[kSummarySize] = {};
        put32(summary + kSId, static_cast<DWORD>(id));
        RuleImage image;
        RuleSummaryInfo info;
        if (LoadRuleFile(UserPath(state().env.userDirectory, name), image, true)) {
            bool ok;
            // An older file is converted in memory just to be summarized; the file on disk is left
            // alone.
            if (get16(image.data() + kFVersion) == kVersionOld) {
                std::vector<BYTE> converted = ConvertOldImage(image.data(), image.length());
                ok = !converted.empty() && SummaryOf(converted.data(), static_cast<DWORD>(converted.size()), info);
            } else {
                ok = SummaryOf(image.data(), image.length(), info);
            }
            if (ok) {
                put16(summary + kSKindAt, info.kind);
                put16(summary + kSEnableAt, info.enable);
                memcpy(summary + kSRuleName, info.name, sizeof info.name);
            }
        }
        // This also runs when the file did not load. The rule then still gets a summary with its
        // id and file name but with enable 0, so loadList passes over it.
        memcpy(summary + kSFileName, name.data(), std::min(name.size(), kSFileNameSize - 1));
        // Kinds 2 to 7 are counted in slots 0 to 5.
        if (info.kind >= 2 && info.kind <= 7) ++kinds[info.kind - 2];
        ++written;
        // Ids 1-4095 have keys of their own; a record there that is not this rule's summary
        // belongs to the client and is kept.
        if (id >= 1 && id <= 0xFFF && keyIsFreeFor(id)) state().store.Write(static_cast<DWORD>(id), summary, kSummarySize);
        char text[160];
        snprintf(text, sizeof text, "%s,%ld", name.c_str(), id);
        // The entry is written back only if its normal form differs, as when "a.rul, 7" becomes
        // "a.rul,7".
        if (value != text) WritePrivateProfileString(kRuleSection, key.c_str(), text, ini);
    }
    // Record 0 holds the totals, which is why rule ids start at 1.
    BYTE totals[kTotalsSize] = {};
    put16(totals + kTCount, written);
    for (int k = 0; k < 6; ++k) put16(totals + kTKinds + 2 * k, kinds[k]);
    put32(totals + kTNextId, lastRuleId + 1);
    put16(totals + kTAuto, section.Int(kKeyAutoRule, 1) ? kAutoOn : 0);
    state().store.Write(0, totals, kTotalsSize);
    char number[16];
    // Both numbers are stored back in plain decimal if their text differs: "007" becomes "7" and a
    // missing key becomes "0".
    for (auto [key, v] : {std::pair<const char*, DWORD>{kKeyMaxRule, maxRule}, {kKeyLastRuleId, lastRuleId}}) {
        snprintf(number, sizeof number, "%lu", static_cast<unsigned long>(v));
        if (section.String(key) != number) WritePrivateProfileString(kRuleSection, key, number, ini);
    }
}

// False means that there is no list to walk: the totals are missing, automatic rules are off, or
// memory ran out. The list handle is then null.
bool loadList(const RuleSection& section) {
    freeList();
    BYTE totals[kTotalsSize];
    if (!readRecord(0, kTotalsSize, totals)) return false;
    // The ini setting decides; the flag in the totals is only its fallback.
    if (!section.Int(kKeyAutoRule, get16(totals + kTAuto) == kAutoOn ? 1 : 0)) return false;
    // GHND zeroes the block, so count and enabled start at 0.
    HGLOBAL h = GlobalAlloc(GHND, kEntriesAt + kListStart * sizeof(ListEntry));
    if (!h) return false;
    auto* head = static_cast<ListHead*>(GlobalLock(h));
    head->capacity = kListStart;
    UINT maxRule = section.Int(kKeyMaxRule, 0);
    bool batch = state().store.BeginReadBatch();
    for (UINT i = 1; i <= maxRule && i <= 0xFFFF; ++i) {
        std::string name;
        long id;
        // Only the id is used from the ini entry; the file name comes from the stored summary
        // below.
        splitEntry(section.String(ruleKey(i).c_str()), name, id);
        BYTE summary[kSummarySize];
        if (id < 1 || id > 0xFFF || !readRecord(static_cast<DWORD>(id), kSummarySize, summary) ||
            !isSummaryOf(summary, id))
            continue;
        WORD enable = get16(summary + kSEnableAt);
        if (get16(summary + kSKindAt) != kAutoKind || enable == 0) continue;
        if (head->count == head->capacity) {
            // Above 65525 not even ten more entries would fit the WORD capacity.
            if (head->capacity > 0xFFFF - kListGrowth) break;
            // At least 10 more, and half as many again for a long list: appending stays linear.
            WORD capacity = static_cast<WORD>(std::min<UINT>(0xFFFF, head->capacity + std::max<UINT>(kListGrowth, head->capacity / 2)));
            // The block may move when it grows, so it is unlocked first and head is fetched again
            // afterwards.
            GlobalUnlock(h);
            HGLOBAL grown = GlobalReAlloc(h, kEntriesAt + capacity * sizeof(ListEntry), GMEM_MOVEABLE | GMEM_ZEROINIT);
            // A failed growth leaves the old block valid, and the list goes on with the entries
            // gathered so far.
            if (!grown) {
                head = static_cast<ListHead*>(GlobalLock(h));
                break;
            }
            h = grown;
            head = static_cast<ListHead*>(GlobalLock(h));
            head->capacity = capacity;
        }
        auto* entry = entries(head) + head->count++;
        entry->id = static_cast<DWORD>(id);
        entry->enable = enable;
        memcpy(entry->fileName, summary + kSFileName, sizeof entry->fileName);
        entry->fileName[sizeof entry->fileName - 1] = 0;
        ++head->enabled;
    }
    // The batch is closed only if it was opened, and each way out of the loop passes here.
    if (batch) state().store.EndBatch();
    GlobalUnlock(h);
    state().list = h;
    return true;
}

// Refreshes the list at the start of a walk.
bool refreshList() {
    // One snapshot of the section serves both the rebuild and the load, so entries rewritten by
    // the rebuild are not seen again in this pass.
    RuleSection section(state().env.iniFile);
    // While a window of class kxFrame exists, the store is used as it stands and is not rebuilt.
    if (!FindWindow("kxFrame", nullptr)) {
        auto& store = state().store;
        if (!store.Exists() || !store.IsCorrectVersion()) rebuildSummaries(section);
        BYTE totals[kTotalsSize];
        if (!readRecord(0, kTotalsSize, totals)) return false;
        // The stored count is a WORD, so the ini value is cut to 16 bits before comparing.
        if (get16(totals + kTCount) != static_cast<WORD>(section.Int(kKeyMaxRule, 0))) rebuildSummaries(section);
    }
    return loadList(section);
}

}  // namespace

void SetEnvironment(const RULEENVBLOCK& env) {
    // The old list belongs to the previous environment; dropping it makes the next walk load a new
    // one.
    freeList();
    state().env = env;
    state().haveEnv = true;
    // storePath reads the user directory from the state, so the new environment must already be in
    // place.
    state().store.SetPath(storePath());
}

bool HaveEnvironment() { return state().haveEnv; }
const RULEENVBLOCK& Environment() { return state().env; }

bool RuleListEntry(WORD n, std::string& fileName) {
    // Number 0 stands for ruquick.rul, which is not in the list.
    if (n == 0) return false;
    // Refreshing at 1 lets each walk see the current rules, while higher numbers stay consistent
    // with the list that walk began with.
    if (n == 1 || !state().list) {
        if (!refreshList()) {
            freeList();
            return false;
        }
    }
    auto* head = static_cast<ListHead*>(GlobalLock(state().list));
    // A number past the end returns false, which is how the caller learns that the walk is over.
    bool found = n <= head->count;
    if (found) fileName = entries(head)[n - 1].fileName;
    GlobalUnlock(state().list);
    return found;
}

// The environment stays set, so a later walk simply loads the list again.
void Cleanup() {
    freeList();
    state().store.Cleanup();
}

}  // namespace qvrules
