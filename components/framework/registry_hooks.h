// What session creation asks of the class registry: with flag bit 0 the registry is loaded
// from the settings file and its cache, with bit 1 the OLE 1 servers are added. Both run in
// the creation's error frame and report failure by raising. The load hook is LoadRegistry;
// the OLE 1 hook AddOle1Servers. Tests replace them.
#pragma once

#include "session.h"

struct RegistryHooks {
    void (*load)(ASession* session, LPCSTR section, LPCSTR cacheFile);
    void (*addOle1Servers)(ASession* session);
};

const RegistryHooks& CurrentRegistryHooks();
// Installs `hooks` (NULL members do nothing); answers the previous ones.
RegistryHooks SetRegistryHooks(const RegistryHooks& hooks);
