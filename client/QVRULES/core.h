// QVRULES inside: rule files, message headers, evaluation and the rule list.
//
// Rule file (QVRULEFILE, little-endian): WORD A at 4 (the rule section), WORD version at 10
// (0x2001; 0x2000 the older layout, read for summaries only), DWORD used length at 14, DWORD
// QVCRC32 at 18 of the first (used & 0xFFFF) bytes with that field 0 (0 = unchecked); at
// A + 4 WORD B (the rule block lies at A + B), A + 10 the enable word, A + 42 the kind.
// Rule block: 98-byte head (WORD length at 4, items count/offset at 14/16, conditions at
// 18/20, actions at 22/24, name at 26), 131-byte items, 137-byte conditions (type 2,
// comparison 4, operand 6..132, join 133), 262-byte actions (code at 2).
// A file is accepted only when every structure it names lies inside its used length and
// every text operand ends inside its 127 bytes.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "qvrules/qvrules.h"

namespace qvrules {

// ---- Layout ------------------------------------------------------------------------------
constexpr DWORD kFileMinimum = 30;
constexpr WORD kVersionCurrent = 0x2001, kVersionOld = 0x2000;
constexpr size_t kFA = 4, kFVersion = 10, kFUsed = 14, kFCrc = 18;
constexpr size_t kSB = 4, kSEnable = 10, kSKind = 42;
constexpr size_t kBlockHead = 98, kBLength = 4, kBItems = 14, kBItemsAt = 16, kBConds = 18, kBCondsAt = 20,
                 kBActions = 22, kBActionsAt = 24, kBName = 26;
constexpr size_t kItemSize = 131, kOldItemSize = 35, kCondSize = 137, kActionSize = 262;
constexpr size_t kCType = 2, kCCompare = 4, kCOperand = 6, kCOperandSize = 127, kCJoin = 133;
constexpr size_t kAType = 2;
constexpr size_t kOldBlockAt = 74;
constexpr WORD kActionFirst = 257, kActionSecond = 258;

// Strings of the library's table.
inline constexpr const char* kKeyMaxRule = "MaxRule";        // 3001
inline constexpr const char* kKeyLastRuleId = "LastRuleID";  // 3002
inline constexpr const char* kKeyAutoRule = "AutoRule";      // 3003
inline constexpr const char* kKeyRule = "Rule#%d";           // 3004
inline constexpr const char* kUpdateName = "qvzupdat";       // 101
inline constexpr const char* kRuleSection = "qv:Rule";

// ---- Rule files ----------------------------------------------------------------------------
// A rule file read whole into a zero-filled movable block, locked while this object lives.
class RuleImage {
public:
    RuleImage() = default;
    ~RuleImage() { Free(); }
    RuleImage(const RuleImage&) = delete;
    RuleImage& operator=(const RuleImage&) = delete;
    bool Allocate(DWORD length);
    void Free();
    BYTE* data() const { return data_; }
    DWORD length() const { return length_; }

private:
    HGLOBAL handle_ = nullptr;
    BYTE* data_ = nullptr;
    DWORD length_ = 0;
};

// Reads and checks a rule file; `allowOld` also accepts version 0x2000 (whose block must
// lie at 74).
bool LoadRuleFile(const std::string& path, RuleImage& out, bool allowOld);
// The checks of LoadRuleFile over bytes in memory.
bool CheckRuleImage(const BYTE* p, DWORD length, bool allowOld);
// A checked 0x2000 image in the 0x2001 layout (the CRC field as it was); empty when the
// larger items would push an offset past 65535.
std::vector<BYTE> ConvertOldImage(const BYTE* p, DWORD length);

struct RuleSummaryInfo {
    WORD kind = 0, enable = 0;
    char name[64] = {};
};
// Kind, enable word and rule name of a checked 0x2001 image.
bool SummaryOf(const BYTE* p, DWORD length, RuleSummaryInfo& out);

// ---- Messages and evaluation ---------------------------------------------------------------
struct HeaderItem {
    BYTE tag;
    BYTE length;
    const BYTE* data;
};

struct MessageHeader {
    const BYTE* bytes = nullptr;
    WORD length = 0;
    std::vector<HeaderItem> items;  // in order, each wholly inside the length
    bool HasField(size_t offset, size_t width) const { return offset + width <= length; }
};
MessageHeader ParseHeader(const BYTE* bytes, WORD length);

// Day number of (day, month 1-12, year since 1900 or two digits); 1 January 1978 is 0.
// -1 for a month out of range.
long DayNumber(int day, int month, int year);

struct Evaluation {
    const MessageHeader* header;
    DWORD value;     // the DWORD given to FILTERWITHRULES
    long today;      // day number of today
};
// 0 when the rule is skipped or its conditions are false, else RULE_RESULT_FIRST or _SECOND;
// -1 when no memory is left for the evaluation context (which ends the walk).
// Lower-cases the rule's text operands in place.
int EvaluateRule(BYTE* image, DWORD length, const Evaluation& e);

// ---- Environment, paths and the rule list --------------------------------------------------
// Path type 1: the user directory, a backslash unless it ends in one, and the name; empty for
// a name longer than 12 characters, one that is not a plain file name, or no directory.
std::string UserPath(const char* userDirectory, const std::string& name);
// The [qv:Rule] section read once: values by key, case-insensitive, first one counts.
class RuleSection {
public:
    explicit RuleSection(const char* iniFile);
    bool Has(const char* key) const;
    std::string String(const char* key, const char* fallback = "") const;
    UINT Int(const char* key, int fallback) const;

private:
    struct Value {
        std::string text;
    };
    std::unordered_map<std::string, Value> values_;  // by lower-cased key
};

}  // namespace qvrules

namespace qvrules {

// ---- The library's state -------------------------------------------------------------------
// Rule summary record (180 bytes, key = rule id) and totals record (30 bytes, key 0).
constexpr WORD kSummarySize = 180, kTotalsSize = 30;
constexpr size_t kSId = 0, kSKindAt = 4, kSEnableAt = 6, kSFileName = 16, kSFileNameSize = 100, kSRuleName = 116,
                 kSRuleNameSize = 64;
constexpr size_t kTCount = 0, kTKinds = 2, kTNextId = 24, kTAuto = 28;
constexpr WORD kAutoKind = 8, kAutoOn = 8;

// Sets the environment (copied whole); drops the list and the store's cache.
void SetEnvironment(const RULEENVBLOCK& env);
bool HaveEnvironment();
const RULEENVBLOCK& Environment();
// Entry n of the automatic rule list (n = 1 refreshes it first); false when there is none.
bool RuleListEntry(WORD n, std::string& fileName);
// Frees the list and the store's cached index blocks.
void Cleanup();

}  // namespace qvrules
