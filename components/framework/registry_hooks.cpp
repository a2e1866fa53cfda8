#include "registry_hooks.h"

#include "registry.h"

namespace {
RegistryHooks g_hooks{&LoadRegistry, nullptr};
}

const RegistryHooks& CurrentRegistryHooks() { return g_hooks; }

RegistryHooks SetRegistryHooks(const RegistryHooks& hooks) {
    RegistryHooks old = g_hooks;
    g_hooks = hooks;
    return old;
}
