/*
 * Prepares process-wide state for a test: the constructor installs the fault backend, turns fatal
 * errors into exceptions and collects printed text, and the destructor puts back the previous
 * backend and clears the handlers.
 */
#include "fixture.h"

#include <cstdio>

namespace podb::test {
namespace {
Env* g_env = nullptr;
void throw_fatal(int code, const char* text) {
    std::fprintf(stderr, "[fatal %d] %s\n", code, text);
    throw Fatal{code, text};
}
void capture(const char* text) {
    // Without a live Env the text is dropped.
    if (g_env) g_env->printed += text;
}
}  // namespace

Env::Env() {
    old_ = sys_set_backend(&faults);
    g_env = this;
    db_set_fatal_handler(throw_fatal);
    db_set_print_handler(capture);
    db_cache_init();
    crypt_unbind_all();
    crypt_default_key_reset();
    db_set_exclusive(false);
    db_set_fault_override(false);
    db_fault_set_name(MBXPORT_BUILD ? "error prior to logon" : "");
    db_fault_set_country(0, true);
}

Env::~Env() {
    sys_set_backend(old_);
    db_set_fatal_handler(nullptr);
    db_set_print_handler(nullptr);
    g_env = nullptr;
    db_cache_init();
    crypt_unbind_all();
}

}  // namespace podb::test
