// Message headers and rule evaluation.
#include <cstring>

#include "core.h"
#include "bytes/le.h"

namespace qvrules {

using le::get16;
using le::get32;

namespace {

// Header fields.
constexpr size_t kHSize = 0, kHDate = 18, kHTime = 22, kHAttachments = 26, kHItems = 32;
// Item tags.
enum : BYTE {
    kTagSender = 1, kTagTo = 3, kTagTo2 = 4, kTagAttachment = 6, kTagFileName = 7, kTagSubject = 5,
    kTagTo3 = 10, kTagCc = 11, kTagCc2 = 12, kTagCc3 = 13, kTagPostOffice = 15, kTagBcc = 17, kTagBcc2 = 18,
    kTagPriority = 22,
};
// The address groups, each read tag by tag.
const BYTE kGroup1[] = {kTagTo, kTagTo2, kTagTo3};
const BYTE kGroup2[] = {kTagCc, kTagCc2, kTagCc3};
const BYTE kGroup3[] = {kTagBcc, kTagBcc2};

// Days before each month in a common year.
const int kMonthStart[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// Postfix list entries.
enum : WORD { kOperand = 1, kOperator = 2 };
// These values are compared directly with the join word read from the rule file, so they must keep
// the numbers the file uses.
enum : WORD { kJoinAnd = 1, kJoinOr = 2 };
struct PostfixEntry {
    // For an operand, value is the condition's number; for an operator, it is the join code.
    WORD kind, value;
};

// The evaluation context: one per loaded rule, in one movable block with its postfix list.
struct Context {
    // The block, item, condition and action pointers point into the caller's rule image and are
    // not freed here; only the postfix list shares this context's own memory.
    BYTE* block;
    BYTE* items;
    BYTE* conditions;
    BYTE* actions;
    PostfixEntry* postfix;
    WORD entries;
    DWORD value;
    const MessageHeader* header;
    WORD headerLength;
    HGLOBAL self;
};

// Item text need not end in a zero byte: it stops at the first zero or at the item's length,
// whichever comes first.
std::string itemText(const HeaderItem& it, size_t max = 0xFFFF) {
    const char* s = reinterpret_cast<const char*>(it.data);
    return std::string(s, strnlen(s, std::min<size_t>(it.length, max)));
}

std::string lowered(std::string s) {
    if (!s.empty()) AnsiLowerBuff(s.data(), static_cast<UINT>(s.size()));
    return s;
}

// Name item i, followed by " at " and the post office when the next item is one.
std::string addressAt(const MessageHeader& h, size_t i) {
    // A name "ANN" followed by a post office item "HQ" gives "ANN at HQ"; with any other item
    // next, the name stands alone.
    std::string s = itemText(h.items[i]);
    if (i + 1 < h.items.size() && h.items[i + 1].tag == kTagPostOffice) s += " at " + itemText(h.items[i + 1]);
    return s;
}

// Sets *index only when an item is found, so callers must test the result before using it.
const HeaderItem* firstItem(const MessageHeader& h, BYTE tag, size_t* index = nullptr) {
    for (size_t i = 0; i < h.items.size(); ++i)
        if (h.items[i].tag == tag) {
            if (index) *index = i;
            return &h.items[i];
        }
    return nullptr;
}

void addGroup(const MessageHeader& h, const BYTE* tags, size_t n, std::vector<std::string>& out) {
    for (size_t t = 0; t < n; ++t)
        for (size_t i = 0; i < h.items.size(); ++i)
            if (h.items[i].tag == tags[t]) out.push_back(lowered(addressAt(h, i)));
}

// A header too short to hold the count gives 0, which makes the attachment and file name tests see
// no items.
WORD attachmentCount(const MessageHeader& h) { return h.HasField(kHAttachments, 2) ? get16(h.bytes + kHAttachments) : 0; }

// The tag-7 items, at most as many as the attachment count.
std::vector<std::string> fileNames(const MessageHeader& h) {
    std::vector<std::string> out;
    WORD limit = attachmentCount(h);
    for (const HeaderItem& it : h.items)
        if (it.tag == kTagFileName && out.size() < limit) out.push_back(lowered(itemText(it)));
    return out;
}

// strstr distinguishes case, so comparisons 3 and 4 depend on both sides being lower-cased
// beforehand: values by lowered(), operands by EvaluateRule. An empty operand is contained in
// every value.
bool textTest(const std::string& value, WORD compare, const char* operand) {
    switch (compare) {
    case 1: return lstrcmpi(value.c_str(), operand) == 0;
    case 2: return lstrcmpi(value.c_str(), operand) != 0;
    case 3: return strstr(value.c_str(), operand) != nullptr;
    case 4: return strstr(value.c_str(), operand) == nullptr;
    default: return false;
    }
}

// Comparisons 1 and 3 need one matching entry, while the negated 2 and 4 must hold for all
// entries. An empty list fails even the negated ones: "not equal" on the second group is false for
// a message with no such addresses.
bool listTest(const std::vector<std::string>& list, WORD compare, const char* operand) {
    if (list.empty()) return false;
    if (compare == 1 || compare == 3) {
        for (const std::string& v : list)
            if (textTest(v, compare, operand)) return true;
        return false;
    }
    if (compare == 2 || compare == 4) {
        for (const std::string& v : list)
            if (!textTest(v, compare, operand)) return false;
        return true;
    }
    return false;
}

// Unsigned comparison; 5 and 9 both mean less, 6 and 10 both mean greater, and an unknown code is
// false.
bool dwordTest(DWORD value, WORD compare, DWORD operand) {
    switch (compare) {
    case 1: return value == operand;
    case 2: return value != operand;
    case 5: case 9: return value < operand;
    case 6: case 10: return value > operand;
    default: return false;
    }
}

// Comparison 7 asks for an attachment of the operand's type and 8 for none, so with no attachments
// 8 is true, unlike the negated list tests.
bool attachmentTest(const MessageHeader& h, WORD compare, WORD operand) {
    if (compare != 7 && compare != 8) return false;
    WORD limit = attachmentCount(h), seen = 0;
    bool match = false;
    for (const HeaderItem& it : h.items) {
        if (match || seen >= limit) break;
        if (it.tag != kTagAttachment) continue;
        // Counted before the checks below, so items that are too short or skipped still use up the
        // attachment count.
        ++seen;
        if (it.length < 4) continue;
        WORD number = get16(it.data), type = get16(it.data + 2);
        WORD flag = it.length >= 10 ? get16(it.data + 8) : 0;
        if (type == 1 && flag != 0) continue;
        if (type == operand) {
            match = true;
        } else if (operand == 16 && type == 3) {
            // The attachment's number is a zero-based position among the file name items: number 2
            // selects the third. Operand 16 then matches a type 3 attachment whose file name
            // contains kUpdateName.
            WORD n = 0;
            for (const HeaderItem& f : h.items)
                if (f.tag == kTagFileName && n++ == number) {
                    match = lowered(itemText(f)).find(kUpdateName) != std::string::npos;
                    break;
                }
        }
    }
    return compare == 7 ? match : !match;
}

// A missing item or header field makes the single-value tests false whatever the comparison, so
// "not equal" does not match an absent subject.
bool condition(const Context& c, const Evaluation& e, WORD number) {
    const BYTE* cond = c.conditions + number * kCondSize;
    WORD type = get16(cond + kCType), compare = get16(cond + kCCompare);
    const BYTE* operand = cond + kCOperand;
    const char* text = reinterpret_cast<const char*>(operand);
    const MessageHeader& h = *e.header;
    switch (type) {
    case 6: {
        const HeaderItem* it = firstItem(h, kTagSubject);
        return it && textTest(lowered(itemText(*it, 255)), compare, text);
    }
    case 8: {
        size_t i;
        return firstItem(h, kTagSender, &i) && textTest(lowered(addressAt(h, i)), compare, text);
    }
    case 9: case 10: case 11: case 12: {
        std::vector<std::string> list;
        if (type == 9 || type == 10) addGroup(h, kGroup1, sizeof kGroup1, list);
        if (type == 9 || type == 11) addGroup(h, kGroup2, sizeof kGroup2, list);
        if (type == 9 || type == 12) addGroup(h, kGroup3, sizeof kGroup3, list);
        return listTest(list, compare, text);
    }
    // The low three bytes are day, month and year, so the year weighs most and plain comparison
    // sorts by date: 6 February 94 is 0x5E0206, below 5 March 94 at 0x5E0305. The top byte is
    // masked off in the header value only.
    case 13: return h.HasField(kHDate, 4) && dwordTest(get32(h.bytes + kHDate) & 0x00FFFFFF, compare, get32(operand));
    // The lowest byte is dropped, so times differing only there compare equal.
    case 14: return h.HasField(kHTime, 4) && dwordTest(get32(h.bytes + kHTime) & 0x00FFFF00, compare, get32(operand));
    case 15: {
        if (!h.HasField(kHDate, 3)) return false;
        long day = DayNumber(h.bytes[kHDate], h.bytes[kHDate + 1], h.bytes[kHDate + 2]);
        // A bad month or a date after today matches nothing; this also keeps the unsigned
        // subtraction below from wrapping.
        if (day < 0 || e.today < 0 || day > e.today) return false;
        DWORD age = static_cast<DWORD>(e.today - day), want = get32(operand);
        switch (compare) {
        case 1: return age == want;
        case 2: return age != want;
        case 5: return age < want;
        case 6: return age > want;
        default: return false;
        }
    }
    case 16: {
        if (!h.HasField(kHSize, 4)) return false;
        // Whole kilobytes, rounded down but at least 1: 500 bytes count as 1, 2047 as 1 and 2048
        // as 2.
        DWORD kb = std::max<DWORD>(get32(h.bytes + kHSize) >> 10, 1);
        return dwordTest(kb, compare, get32(operand));
    }
    case 17: {
        const HeaderItem* it = firstItem(h, kTagPriority);
        if (!it || it->length < 1) return false;
        // Sign-extended to match a 16-bit operand: the byte 0xFF becomes 0xFFFF, not 0x00FF.
        WORD priority = static_cast<WORD>(static_cast<int8_t>(it->data[0]));
        if (compare == 1) return priority == get16(operand);
        if (compare == 2) return priority != get16(operand);
        return false;
    }
    case 18: return attachmentTest(h, compare, get16(operand));
    case 19: return listTest(fileNames(h), compare, text);
    case 22: return dwordTest(e.value, compare, get32(operand));
    default: return false;  // 20 and 21 take no value from the header
    }
}

// Walks the postfix list from its last entry: ((c0 j1 c1) j2 c2) ..., the later conditions
// first, without recursion so that a long rule cannot exhaust the stack.
bool evaluate(const Context& c, const Evaluation& e) {
    // The list holds 2 * conditions - 1 entries. Three conditions give c0 c1 j1 c2 j2: the walk
    // starts at j2 (4), moves to j1 (2) and ends at c0 (0), so it needs at least one condition.
    size_t at = c.entries - 1;
    for (;;) {
        const PostfixEntry& p = c.postfix[at];
        if (p.kind == kOperand) return condition(c, e, p.value);
        bool joined = condition(c, e, c.postfix[at - 1].value);
        // AND can stop on a false later condition and OR on a true one; otherwise the earlier part
        // decides. Thus c0 OR c1 AND c2 means (c0 OR c1) AND c2.
        if (p.value == kJoinAnd) {
            if (!joined) return false;
        } else if (p.value == kJoinOr) {
            if (joined) return true;
        } else {
            // With an unknown join code the later condition decides alone and the earlier ones are
            // not looked at.
            return joined;
        }
        at -= 2;
    }
}

}  // namespace

// Items point into the given bytes, which must outlive the result. Null bytes give length 0 and no
// items.
MessageHeader ParseHeader(const BYTE* bytes, WORD length) {
    MessageHeader h;
    h.bytes = bytes;
    h.length = bytes ? length : 0;
    for (size_t at = kHItems; at + 2 <= h.length;) {
        BYTE tag = bytes[at], n = bytes[at + 1];
        if (at + 2 + n > h.length) break;  // an item leaving the header ends the walk
        h.items.push_back({tag, n, bytes + at + 2});
        // Even an empty item advances by its two-byte head, so the walk always ends.
        at += 2 + n;
    }
    return h;
}

long DayNumber(int day, int month, int year) {
    if (month < 1 || month > 12) return -1;
    // Two-digit years below 78 belong to the next century: 5 becomes 105, that is 2005.
    int y = year < 78 ? year + 100 : year;
    // The last term counts leap days of finished years; the current year's is added below from
    // March on. 1 March 1980: 1 + 59 + 730 + 0, plus 1, less 1, is 790.
    long n = day + kMonthStart[month - 1] + 365L * (y - 78) + (y - 77) / 4;
    if ((y - 76) % 4 == 0 && month > 2) ++n;
    return n - 1;
}

// The image must already have passed CheckRuleImage, because the offsets and counts read from it
// are followed without further checks.
int EvaluateRule(BYTE* image, DWORD length, const Evaluation& e) {
    DWORD used = std::min(get32(image + kFUsed), length);
    (void)used;
    BYTE* block = image + get16(image + kFA) + get16(image + get16(image + kFA) + kSB);
    WORD conds = get16(block + kBConds), actions = get16(block + kBActions);
    if (conds == 0 || actions == 0) return 0;
    // The first action's code alone chooses the result; later actions are not examined.
    WORD code = get16(block + get16(block + kBActionsAt) + kAType);
    int result = code == kActionSecond ? RULE_RESULT_SECOND : code == kActionFirst ? RULE_RESULT_FIRST : 0;
    if (!result) return 0;

    DWORD bytes = sizeof(Context) + 2u * conds * sizeof(PostfixEntry);
    HGLOBAL h = GlobalAlloc(GHND, bytes);
    auto* c = h ? static_cast<Context*>(GlobalLock(h)) : nullptr;
    if (!c) {
        if (h) GlobalFree(h);
        return -1;
    }
    c->block = block;
    c->items = block + get16(block + kBItemsAt);
    c->conditions = block + get16(block + kBCondsAt);
    c->actions = block + get16(block + kBActionsAt);
    // The list starts right behind the context in the same block, so one GlobalFree releases both.
    c->postfix = reinterpret_cast<PostfixEntry*>(c + 1);
    c->value = e.value;
    c->header = e.header;
    c->headerLength = e.header->length;
    c->self = h;
    for (WORD i = 0; i < conds; ++i) {
        BYTE* cond = c->conditions + i * kCondSize;
        // Only text operands are lowered. A numeric operand of 65 (0x41) would turn into 97. The
        // change stays in the image, which may then no longer match its stored CRC.
        switch (get16(cond + kCType)) {
        case 6: case 8: case 9: case 10: case 11: case 12: case 19:
            AnsiLower(reinterpret_cast<LPSTR>(cond + kCOperand));
            break;
        }
    }
    WORD n = 0;
    // Condition 0 has no operator, so its join field is ignored; each later condition brings the
    // join that links it to those before it.
    c->postfix[n++] = {kOperand, 0};
    for (WORD i = 1; i < conds; ++i) {
        c->postfix[n++] = {kOperand, i};
        c->postfix[n++] = {kOperator, get16(c->conditions + i * kCondSize + kCJoin)};
    }
    c->entries = n;
    bool match = evaluate(*c, e);
    GlobalUnlock(h);
    GlobalFree(h);
    return match ? result : 0;
}

}  // namespace qvrules
