/*
 * Replays a test's FilterScript through three import filter exports, which share one script
 * pointer and one token buffer handle. The script has to be set first. Opening keeps the handle
 * and copies the buffer's first 64 bytes, and later token calls write into that same buffer. With
 * no script set, the exports return fixed codes.
 */
#include "scripted.h"

#include <algorithm>
#include <cstring>

namespace {

FilterScript* g_script = nullptr;
HGLOBAL g_tokens = nullptr;

void SCRIPTEDSETSCRIPT(FilterScript* s) { g_script = s; }

WORD OpenImportFilter(LPCSTR source, HWND*, HGLOBAL tokens) {
    if (!g_script) return 1;
    ++g_script->opens;
    g_script->source = source ? source : "";
    g_tokens = tokens;
    auto* p = static_cast<const uint8_t*>(GlobalLock(tokens));
    g_script->options.assign(p, p + 64);
    GlobalUnlock(tokens);
    return g_script->openResult;
}

WORD GetFilterToken() {
    if (!g_script) return 4;
    // The counter also moves on after the last answer, so gets includes the calls answered with 3.
    size_t n = static_cast<size_t>(g_script->gets++);
    if (n >= g_script->answers.size()) return 3;
    const auto& a = g_script->answers[n];
    if (a.code == 1) {
        auto* p = static_cast<uint8_t*>(GlobalLock(g_tokens));
        std::memset(p, 0, 2048);
        std::memcpy(p, a.tokens.data(), std::min<size_t>(a.tokens.size(), 2048));
        GlobalUnlock(g_tokens);
    }
    return a.code;
}

WORD CloseImportFilter() {
    if (!g_script) return 0;
    ++g_script->closes;
    return g_script->closeResult;
}

const WinExport kExports[] = {
    {0, "OpenImportFilter", WIN_PROC(OpenImportFilter)},
    {0, "GetFilterToken", WIN_PROC(GetFilterToken)},
    {0, "CloseImportFilter", WIN_PROC(CloseImportFilter)},
    {0, "SCRIPTEDSETSCRIPT", WIN_PROC(SCRIPTEDSETSCRIPT)},
};

}  // namespace

WIN_MODULE(kModule, "SCRIPTED", kExports, WIN_NONE, WIN_NONE, nullptr, nullptr);
