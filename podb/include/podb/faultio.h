// Simulated DOS and fault injection beneath the page file layer.
//
// MemDos answers the INT 21h calls the library makes (files, find, disk free, clock, region
// locks) on files held in memory, with a clock that moves on every query so waits take no real
// time. FaultInjector stacks on any backend (MemDos or the DOS stand-in) and, by rules, refuses
// calls, shortens reads and writes, or corrupts the bytes a read returns, for chosen files and
// offsets. Together they let every retry rule, every fault-log line and every fatal path of the
// library run without a bad disk or a flaky network.
#pragma once

#include "podb/sys.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace podb {

class MemDos final : public SysBackend, private dos::FileCalls {
public:
    WORD call(int intno, const Regs& in, Regs& out) override;

    // Files by path; lookups fold case like DOS.
    std::vector<BYTE>* file(const std::string& path);
    void put_file(const std::string& path, std::vector<BYTE> bytes);
    bool exists(const std::string& path) const;
    std::vector<std::string> names() const;

    DWORD disk_free = 64u * 1024 * 1024;
    DWORD clock = 12 * 360000;  // hundredths since midnight
    DWORD tick = 5;             // added on every clock query
    int year = 2026, month = 12, day = 21;
    std::vector<WORD> keys;     // waiting keys for INT 16h

private:
    struct Handle {
        std::shared_ptr<std::vector<BYTE>> data;
        std::string path;
        DWORD pos = 0;
        BYTE mode = 0;
    };
    struct Lock {
        std::vector<BYTE>* data;
        WORD handle;
        DWORD offset, length;
    };
    struct Search {
        std::vector<std::string> matches;
        size_t next = 0;
    };
    // The file functions, reached through the one INT 21h decoder.
    WORD open(const char* path, BYTE mode, WORD* handle) override;
    WORD create(const char* path, WORD attr, WORD* handle) override;
    WORD close(WORD handle) override;
    WORD commit(WORD handle) override;
    WORD read(WORD handle, void* buf, WORD count, WORD* done) override;
    WORD write(WORD handle, const void* buf, WORD count, WORD* done) override;
    WORD seek(WORD handle, BYTE origin, int32_t offset, DWORD* pos) override;
    WORD remove(const char* path) override;
    WORD rename(const char* from, const char* to, bool replace) override;
    WORD lock(WORD handle, DWORD offset, DWORD length, bool on) override;
    WORD find_first(const char* pattern, WORD attr) override;
    WORD find_next() override;
    void set_dta(void* dta) override { dta_ = static_cast<BYTE*>(dta); }
    void* dta() override { return dta_; }
    WORD open_or_create(const char* path, BYTE mode, bool create, WORD* handle);
    Handle* handle_of(WORD h);

    static std::string key(const std::string& path);
    bool locked_by_other(const Handle& h, WORD handle, DWORD offset, DWORD length) const;
    WORD fail(Regs& out, WORD error);
    void fill_dta(BYTE* dta, const std::string& name);

    std::map<std::string, std::shared_ptr<std::vector<BYTE>>> files_;
    std::map<std::string, std::string> display_;  // key -> name as created
    std::map<WORD, Handle> handles_;
    std::vector<Lock> locks_;
    std::map<BYTE*, Search> searches_;
    std::map<BYTE, void*> vectors_;
    BYTE* dta_ = nullptr;
    WORD next_handle_ = 5;
};

enum class FaultCall { Read, Write, Seek, Lock, Open, Create, Close };
enum class FaultEffect {
    Refuse,   // carry set with `error`
    Short,    // a read or write moves only half the bytes
    Corrupt,  // the read succeeds, one byte of what it returns is flipped
};

struct FaultRule {
    FaultCall call = FaultCall::Read;
    FaultEffect effect = FaultEffect::Refuse;
    std::string path_suffix;      // files whose path ends so (case folded); empty = any
    LONG offset = -1;             // file position at the call; -1 any
    int skip = 0;                 // matching calls let through first
    int times = 1;                // matching calls affected then (-1 = all)
    WORD error = 5;               // DOS error of a refusal
    int hits = 0;                 // calls affected so far
};

class FaultInjector final : public SysBackend {
public:
    explicit FaultInjector(SysBackend* inner) : inner_(inner) {}
    WORD call(int intno, const Regs& in, Regs& out) override;
    FaultRule& add(FaultRule rule);
    void clear() { rules_.clear(); }
    std::vector<FaultRule>& rules() { return rules_; }

private:
    FaultRule* match(FaultCall c, WORD handle, const char* path);
    SysBackend* inner_;
    std::vector<FaultRule> rules_;
    std::map<WORD, std::string> paths_;
};

}  // namespace podb
