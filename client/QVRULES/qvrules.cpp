// QVRULES' routines.
#include "qvrules.h"

#include <ctime>

#include "core.h"

// Runs the user's rules over one message. The environment has to be stored first; the filter then
// parses the header once and evaluates one rule file after another until one yields a positive
// result. ruquick.rul is number 0 and the automatic list supplies the rest.
WORD RUXLIBSETGLOBAL(const RULEENVBLOCK* env) {
    if (!env) return 0;
    qvrules::SetEnvironment(*env);
    return 1;
}

WORD RUXLIBCLEANUP() {
    qvrules::Cleanup();
    return 1;
}

WORD FILTERWITHRULES(const BYTE* header, WORD length, DWORD value) {
    using namespace qvrules;
    if (!HaveEnvironment()) return RULE_RESULT_FIRST;
    MessageHeader parsed = ParseHeader(header, length);
    std::time_t now = WinTime();
    std::tm t{};
    localtime_r(&now, &t);
    Evaluation e{&parsed, value, DayNumber(t.tm_mday, t.tm_mon + 1, t.tm_year)};
    for (WORD n = 0;; ++n) {
        std::string path, name;
        if (n == 0) {
            path = UserPath(Environment().userDirectory, "ruquick.rul");
            if (path.empty() && !RuleListEntry(0, name)) break;
        } else {
            if (!RuleListEntry(n, name)) break;
            path = UserPath(Environment().userDirectory, name);
        }
        RuleImage image;
        // A file that does not load ends the walk, so later rules go untried.
        if (!LoadRuleFile(path, image, false)) break;
        int r = EvaluateRule(image.data(), image.length(), e);
        if (r < 0) break;
        if (r > 0) return static_cast<WORD>(r);
        // n is a WORD: without this stop it would wrap from 65535 to 0 and restart the walk.
        if (n == 0xFFFF) break;
    }
    return RULE_RESULT_FIRST;
}
