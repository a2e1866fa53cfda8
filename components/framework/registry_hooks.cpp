/*
 * Holds one process-wide pair of registry hooks, preset to the real loaders; a caller can swap it
 * and later restore the returned copy.
 */
#include "registry_hooks.h"

#include "ole1.h"
#include "registry.h"

namespace {
RegistryHooks g_hooks{&LoadRegistry, &AddOle1Servers};
}

const RegistryHooks& CurrentRegistryHooks() { return g_hooks; }

RegistryHooks SetRegistryHooks(const RegistryHooks& hooks) {
    RegistryHooks old = g_hooks;
    g_hooks = hooks;
    return old;
}
