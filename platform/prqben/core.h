// PRQBEN01's routines (reached by hosts only through the export table, module.cpp).
#pragma once

#include <vector>

#include "prqben/bento.h"

namespace prqben {

struct Container;
bool ParseContainer(const uint8_t* bytes, size_t size, Container* c);
std::vector<uint8_t> SerializeContainer(const Container* c);
// Reads a container file's bytes; true with the bytes the container writes again when they
// are a container.
bool ReadContainerBytes(const uint8_t* bytes, size_t size, std::vector<uint8_t>* rewritten);

CMSession CMStartSession(void* metaHandler, CMRefCon refCon);
// Frees every handle still held: the library's exit routine.
void EndLibrary();
void CMEndSession(CMSession session, CMBoolean closeOpen);
CMContainer CMOpenContainer(CMSession session, const char* path, const char* typeName, CMContainerUseMode useFlags);
CMContainer CMOpenNewContainer(CMSession session, const char* path, const char* typeName, CMContainerUseMode useFlags,
                               uint16_t generation, uint32_t flags);
CMBoolean CMCloseContainer(CMContainer container);
void CMAbortContainer(CMContainer container);
CMType CMRegisterType(CMContainer container, CMGlobalName name);
CMProperty CMRegisterProperty(CMContainer container, CMGlobalName name);
CMObject CMNewObject(CMContainer container);
CMObject CMGetNextObject(CMContainer container, CMObject previous);
void CMReleaseObject(void* handle);
CMCount CMCountValues(CMObject object, CMProperty property, CMType type);
CMValue CMNewValue(CMObject object, CMProperty property, CMType type);
CMValue CMUseValue(CMObject object, CMProperty property, CMType type);
CMSize CMGetValueSize(CMValue value);
CMSize CMReadValueData(CMValue value, void* buffer, CMSize offset, CMSize count);
void CMWriteValueData(CMValue value, const void* buffer, CMSize offset, CMSize count);
void CMReleaseValue(CMValue value);
void CMDeleteValue(CMValue value);
// Every routine of the interface that does not work.
long CMFailed();
// Handles of the container still held (not released); -1 for an unknown container.
long PrqBenHeldHandles(CMContainer container);

}  // namespace prqben
