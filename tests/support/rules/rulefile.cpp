/*
 * Turns a RuleFile description into the bytes of a compiled rule file. Build sizes the buffer with
 * the offset functions, fills the headers, then the items, conditions and actions, and computes
 * the CRC last because it depends on the bytes before it. Callers outside get the same
 * ConditionOffset and ActionOffset that Build uses, so both follow a change of the layout
 * arithmetic.
 */
#include "rulefile.h"

#include <algorithm>

namespace rulefix {

Condition Condition::Text(uint16_t type, uint16_t compare, const std::string& text, uint16_t join) {
    Condition c{type, compare, join, {}};
    c.operand.assign(text.begin(), text.end());
    c.operand.push_back(0);
    return c;
}

Condition Condition::Dword(uint16_t type, uint16_t compare, uint32_t value, uint16_t join) {
    Condition c{type, compare, join, {}};
    put32(c.operand, 0, value);
    return c;
}

Condition Condition::Word(uint16_t type, uint16_t compare, uint16_t value, uint16_t join) {
    Condition c{type, compare, join, {}};
    put16(c.operand, 0, value);
    return c;
}

namespace {
size_t itemSize(const RuleFile& r) { return r.version == 0x2000 ? 35 : 131; }
// Items push the conditions back: two items give 98 + 2 * 131 = 360 in layout 0x2001 and 98 + 2 *
// 35 = 168 in 0x2000.
size_t conditionsAt(const RuleFile& r) { return 98 + r.items * itemSize(r); }
}  // namespace

size_t ConditionOffset(const RuleFile& r, size_t i) { return kBlock + conditionsAt(r) + i * 137; }
size_t ActionOffset(const RuleFile& r, size_t i) {
    return kBlock + conditionsAt(r) + r.conditions.size() * 137 + i * 262;
}

void Reseal(Bytes& f) {
    // The field lies inside the summed range, so it must be zero while the sum runs.
    put32(f, 18, 0);
    // Only the low word of the used length counts: a length of 70000 sums the first 4464 bytes.
    size_t n = std::min<size_t>(get32(f, 14) & 0xFFFF, f.size());
    put32(f, 18, crc32(f.data(), n));
}

Bytes RuleFile::Build() const {
    bool old = version == 0x2000;
    // The offset one past the last action is the end of the file. With no items, no conditions and
    // one action it is 74 + 98 + 262 = 434, a block of 360 bytes.
    size_t blockLength = ActionOffset(*this, actions.size()) - kBlock;
    Bytes f(kBlock + blockLength, 0);
    put16(f, 4, kA);
    put16(f, 10, version);
    put32(f, 14, static_cast<uint32_t>(f.size()));
    put16(f, kA + 4, kBlock - kA);
    put16(f, kA + 10, enable);
    put16(f, kA + 42, kind);
    size_t b = kBlock;
    put16(f, b + 4, static_cast<uint16_t>(blockLength));
    put16(f, b + 14, items);
    put16(f, b + 16, 98);
    put16(f, b + 18, static_cast<uint16_t>(conditions.size()));
    put16(f, b + 20, static_cast<uint16_t>(conditionsAt(*this)));
    put16(f, b + 22, static_cast<uint16_t>(actions.size()));
    put16(f, b + 24, static_cast<uint16_t>(conditionsAt(*this) + conditions.size() * 137));
    // 71 characters and the zero end exactly at byte 98, where the items begin.
    putText(f, b + 26, name.substr(0, 71));
    for (size_t i = 0; i < items; ++i) {
        size_t at = b + 98 + i * itemSize(*this);
        put16(f, at, static_cast<uint16_t>(itemSize(*this)));
        f[at + 2] = static_cast<uint8_t>(i + 1);  // something to recognise after conversion
    }
    for (size_t i = 0; i < conditions.size(); ++i) {
        size_t at = ConditionOffset(*this, i);
        const Condition& c = conditions[i];
        put16(f, at + 2, c.type);
        put16(f, at + 4, c.compare);
        // The operand starts at 6, so the cut to 127 bytes stops it just before the join word at
        // 133.
        std::copy_n(c.operand.begin(), std::min<size_t>(c.operand.size(), 127), f.begin() + at + 6);
        put16(f, at + 133, c.join);
    }
    for (size_t i = 0; i < actions.size(); ++i) {
        size_t at = ActionOffset(*this, i);
        const Action& a = actions[i];
        put16(f, at + 2, a.code);
        put16(f, at + 4, a.word4);
        if (!a.secondText.empty()) {
            // Stays 0 for codes without a second text, and then nothing is written.
            size_t text = 0;
            if (a.code == 6 || a.code == 8) text = old ? 37 : 133;
            else if ((a.code == 7 || a.code == 14) && a.word4 != 1) text = old ? 39 : 135;
            // From 135, 120 characters and the zero end at byte 255, inside the 262-byte action.
            if (text) putText(f, at + text, a.secondText.substr(0, 120));
        }
    }
    if (crc) Reseal(f);
    return f;
}

}  // namespace rulefix
