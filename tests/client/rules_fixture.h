// QVRULES through its export table, over a sandbox with an INI file, rule files and a store.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "msgheader.h"
#include "qvrulcfg/qvrulcfg.h"
#include "qvrules/qvrules.h"
#include "rulefile.h"
#include "sandbox.h"

namespace rulefix {

inline ClientSandbox& rulesSandbox() {
    // Created on first use and never deleted, so one sandbox serves the whole run.
    static auto* s = [] {
        // Fixes the time zone, so that days are counted from midnight UTC on any host.
        setenv("TZ", "UTC", 1);
        return new ClientSandbox("qvrules");
    }();
    return *s;
}

// `lib` has to stay the first member: members are initialised in order of declaration, and the
// three lookups need the loaded library.
struct RulesLibrary {
    Library lib{"QVRULES.DLL"};
    RUXLIBSETGLOBALPROC setGlobal = lib.Proc<RUXLIBSETGLOBALPROC>("RUXLIBSETGLOBAL");
    FILTERWITHRULESPROC filter = lib.Proc<FILTERWITHRULESPROC>("FILTERWITHRULES");
    RUXLIBCLEANUPPROC cleanup = lib.Proc<RUXLIBCLEANUPPROC>("RUXLIBCLEANUP");
};

inline RulesLibrary& rulesLibrary() {
    // The sandbox is created first, so its environment is in place before the library is loaded.
    rulesSandbox();
    static auto* r = new RulesLibrary;
    return *r;
}

// A rule that matches every message (its action 258 gives 2).
inline RuleFile matchAll(uint16_t action = 258) {
    // The size field has to be present: a header shorter than 4 bytes does not match even this
    // rule.
    RuleFile r;
    r.conditions = {Condition::Dword(16, 6, 0)};  // size in KB > 0: always
    r.actions = {Action{action}};
    return r;
}
// A rule that never matches.
inline RuleFile matchNone() {
    RuleFile r;
    r.conditions = {Condition::Dword(16, 1, 0)};  // size in KB is at least 1
    r.actions = {Action{258}};
    return r;
}

class Rules : public ::testing::Test {
public:
    struct Entry {
        std::string name;
        long id;
    };

    void SetUp() override {
        r = &rulesLibrary();
        ASSERT_TRUE(r->setGlobal && r->filter && r->cleanup);
        // Removes the rule files and the store of the previous test. The INI file lies outside
        // this directory and is deleted separately.
        for (auto& e : std::filesystem::directory_iterator(rulesSandbox().user)) std::filesystem::remove_all(e.path());
        std::filesystem::remove(ini());
        userDir = rulesSandbox().user;
        setEnvironment();
        WinUseManualClock(0, 946684800);  // 1 January 2000, 00:00 UTC
    }
    void TearDown() override {
        // One library instance serves all tests, so its state is dropped before the next SetUp
        // deletes the files beneath it.
        r->cleanup();
        WinUseRealClock();
    }
    void setEnvironment() {
        env = RULEENVBLOCK{};
        env.baseDirectory = rulesSandbox().root.path.c_str();
        // RULEENVBLOCK takes plain pointers, so the strings behind them are members that live as
        // long as the test. After a change to userDir this method must run again.
        iniPath = ini();
        env.iniFile = iniPath.c_str();
        env.userDirectory = userDir.c_str();
        ASSERT_EQ(r->setGlobal(&env), 1);
    }
    std::string ini() const { return rulesSandbox().root.file("rules.ini"); }
    std::string user(const std::string& name) const { return rulesSandbox().userFile(name); }
    void writeFile(const std::string& name, const Bytes& b) const {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the next filter call.
        std::ofstream(user(name), std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    void quick(const RuleFile& rule) const { writeFile("ruquick.rul", rule.Build()); }
    // The [qv:Rule] section; `autoRule` < 0 leaves the key out.
    void list(const std::vector<Entry>& entries, int autoRule = 1, int maxRule = -1) const {
        // Opening the stream truncates the INI file, so each call replaces the whole list.
        // {"a.rul", 3} as first entry becomes Rule#1=a.rul,3. An entry with an empty name writes
        // no line but still counts towards MaxRule, which leaves a gap in the numbering.
        std::ofstream out(ini());
        out << "[qv:Rule]\nMaxRule=" << (maxRule < 0 ? static_cast<int>(entries.size()) : maxRule) << "\n";
        long last = 0;
        for (auto& e : entries) last = std::max(last, e.id);
        out << "LastRuleID=" << last << "\n";
        if (autoRule >= 0) out << "AutoRule=" << autoRule << "\n";
        for (size_t i = 0; i < entries.size(); ++i)
            if (!entries[i].name.empty()) out << "Rule#" << i + 1 << "=" << entries[i].name << "," << entries[i].id << "\n";
    }
    WORD filter(const MessageHeader& h, DWORD value = 0) const { return r->filter(h.bytes().data(), h.length(), value); }
    static MessageHeader message() {
        // The condition tables rely on these values: 5000 bytes (4 KB), 15 June 1999, 10:30, and a
        // sender that reads as "ann lee at hq".
        MessageHeader h;
        h.Size(5000).Date(15, 6, 99).Time(10, 30).Subject("Quarterly report").Sender("Ann Lee", "HQ");
        return h;
    }

    RulesLibrary* r = nullptr;
    RULEENVBLOCK env{};
    std::string iniPath, userDir;
};

}  // namespace rulefix
