// Any bytes as a compiled rule file and a message header: the first two bytes give the rule
// file's length, the rest of the rule file's bytes follow, and what remains is the header.
// The rule file is checked in both layouts, converted when old, summarised and evaluated
// against the header; the header is also run through a fixed set of rules covering every
// condition type and comparison.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core.h"
#include "rulefile.h"

namespace {

std::vector<rulefix::Bytes> fixedRules() {
    std::vector<rulefix::Bytes> out;
    using rulefix::Condition;
    for (uint16_t type : {6, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 99}) {
        rulefix::RuleFile r;
        for (uint16_t compare = 1; compare <= 10; ++compare) {
            bool text = type == 6 || (type >= 8 && type <= 12) || type == 19;
            r.conditions.push_back(text ? Condition::Text(type, compare, "a", compare % 2 ? 1 : 2)
                                        : Condition::Dword(type, compare, compare * 3u, compare % 2 ? 2 : 1));
        }
        r.actions = {rulefix::Action{258}};
        out.push_back(r.Build());
    }
    return out;
}

void evaluate(rulefix::Bytes& image, const qvrules::Evaluation& e) {
    if (!qvrules::CheckRuleImage(image.data(), static_cast<DWORD>(image.size()), false)) return;
    qvrules::RuleSummaryInfo info;
    if (!qvrules::SummaryOf(image.data(), static_cast<DWORD>(image.size()), info)) return;
    qvrules::EvaluateRule(image.data(), static_cast<DWORD>(image.size()), e);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<rulefix::Bytes> rules = fixedRules();
    if (size < 2) return 0;
    size_t ruleLength = std::min<size_t>(data[0] | data[1] << 8, size - 2);
    rulefix::Bytes rule(data + 2, data + 2 + ruleLength);
    rulefix::Bytes header(data + 2 + ruleLength, data + size);
    if (header.size() > 0xFFFF) header.resize(0xFFFF);
    qvrules::MessageHeader h = qvrules::ParseHeader(header.data(), static_cast<WORD>(header.size()));
    qvrules::Evaluation e{&h, 7, qvrules::DayNumber(1, 3, 126)};

    if (qvrules::CheckRuleImage(rule.data(), static_cast<DWORD>(rule.size()), true)) {
        if (rulefix::get16(rule, 10) == 0x2000) {
            rulefix::Bytes converted = qvrules::ConvertOldImage(rule.data(), static_cast<DWORD>(rule.size()));
            // A checked old file converts into a file that passes the check (its CRC aside).
            if (converted.empty()) return 0;
            rulefix::put32(converted, 18, 0);
            if (!qvrules::CheckRuleImage(converted.data(), static_cast<DWORD>(converted.size()), false)) abort();
            evaluate(converted, e);
        } else {
            evaluate(rule, e);
        }
    }
    for (const rulefix::Bytes& r : rules) {
        rulefix::Bytes copy = r;
        qvrules::EvaluateRule(copy.data(), static_cast<DWORD>(copy.size()), e);
    }
    return 0;
}
