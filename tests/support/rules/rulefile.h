// Compiled rule files in both layouts (0x2001, and the older 0x2000 with 35-byte items).
//
// File: WORD A at 4, WORD version at 10, DWORD used length at 14, DWORD CRC at 18 (of the
// first used & 0xFFFF bytes with the field 0; 0 = none). Rule section at A: WORD B at A+4
// (block at A+B), enable word at A+10, kind at A+42. Here A = 24 and B = 50, so the block
// lies at 74 in both layouts. Block: 98-byte head (length 4, items 14/16, conditions 18/20,
// actions 22/24, name 26), then items, conditions (137: type 2, comparison 4, operand 6,
// join 133), actions (262: code 2; second texts at 133/135, or 37/39 in 0x2000).
#pragma once

#include <string>
#include <utility>

#include "bytes.h"

namespace rulefix {

struct Condition {
    uint16_t type = 0, compare = 0, join = 1;
    Bytes operand;  // up to 127 bytes
    static Condition Text(uint16_t type, uint16_t compare, const std::string& text, uint16_t join = 1);
    static Condition Dword(uint16_t type, uint16_t compare, uint32_t value, uint16_t join = 1);
    static Condition Word(uint16_t type, uint16_t compare, uint16_t value, uint16_t join = 1);
};

struct Action {
    Action(uint16_t code = 257, uint16_t word4 = 0, std::string secondText = {})
        : code(code), word4(word4), secondText(std::move(secondText)) {}
    uint16_t code;
    uint16_t word4;
    std::string secondText;  // placed by type (6, 8: second text; 7, 14 with word4 != 1)
};

struct RuleFile {
    uint16_t version = 0x2001;
    uint16_t kind = 8, enable = 1;
    std::string name = "rule";
    uint16_t items = 0;
    std::vector<Condition> conditions;
    std::vector<Action> actions{Action{}};
    bool crc = true;
    Bytes Build() const;
};

// Byte offsets of the layout, for tests that damage a file.
constexpr size_t kA = 24, kBlock = 74;
size_t ConditionOffset(const RuleFile& r, size_t i);
size_t ActionOffset(const RuleFile& r, size_t i);
// Recomputes the CRC field of a built file (after the test changed bytes).
void Reseal(Bytes& file);

}  // namespace rulefix
