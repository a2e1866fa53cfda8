// PRQBEN01.DLL: a container library with the published Bento container interface, over a
// file format of our own. Hosts load it (LoadLibrary "PRQBEN01") and bind its 65 routines by
// name; the component framework finds it loaded with GetModuleHandle.
//
// A container holds global names (each registered once, as a property or as a type) and
// objects; an object holds values, each a byte string under one property and one type.
// Handles are pointers, opaque to callers. Property, type and object handles are counted:
// every CMRegisterProperty, CMRegisterType, CMNewObject and CMGetNextObject answer is paired
// with a CMReleaseObject; every value handle (_CMNewValue, CMUseValue) with CMReleaseValue.
// Handles still held when the container closes are freed with it.
//
// What a host needs works: sessions, opening, making and closing containers, names,
// objects and values (made, used, sized, read, written, counted, deleted). Every other
// routine of the interface fails: it answers 0 and does nothing.
//
// File (little-endian): "PRQBEN01" (8 bytes), DWORD version 1, DWORD name count, per name
// {BYTE kind (1 property, 2 type), WORD length (1-1024), the name's bytes}, DWORD object
// count, per object {DWORD id, DWORD value count, per value {DWORD property name index,
// DWORD type name index (from 0 in name order), DWORD size, the bytes}}. A container is
// written whole on closing (a temporary file renamed over the old one), so a failed write
// keeps the old file. A damaged file does not open.
#pragma once

#include <cstddef>
#include <cstdint>

#include "win/types.h"

using CMSession = void*;
using CMContainer = void*;
using CMObject = void*;
using CMProperty = void*;
using CMType = void*;
using CMValue = void*;
using CMCount = uint32_t;
using CMSize = uint32_t;
using CMRefCon = void*;
using CMContainerUseMode = uint16_t;
using CMGlobalName = const char*;
using CMBoolean = int;

// Open modes.
constexpr CMContainerUseMode kCMReading = 0x0001;  // read only: closing writes nothing
constexpr CMContainerUseMode kCMWriting = 0x0002;  // new container, written on closing
constexpr CMContainerUseMode kCMUpdate = 0x0004;   // an existing container, written back on closing

constexpr uint32_t kBentoMaxName = 1024;
constexpr uint32_t kBentoMaxValue = 0x40000000;

// Routine types of what works (arguments as the framework and hosts pass them).
using CMStartSessionProc = CMSession (*)(void* metaHandler, CMRefCon refCon);
using CMEndSessionProc = void (*)(CMSession session, CMBoolean closeOpenContainers);
using CMOpenContainerProc = CMContainer (*)(CMSession session, const char* path, const char* typeName,
                                            CMContainerUseMode useFlags);
using CMOpenNewContainerProc = CMContainer (*)(CMSession session, const char* path, const char* typeName,
                                               CMContainerUseMode useFlags, uint16_t generation, uint32_t flags);
using CMCloseContainerProc = CMBoolean (*)(CMContainer container);  // 1 when written (or nothing to write)
using CMAbortContainerProc = void (*)(CMContainer container);
using CMRegisterNameProc = void* (*)(CMContainer container, CMGlobalName name);
using CMNewObjectProc = CMObject (*)(CMContainer container);
using CMGetNextObjectProc = CMObject (*)(CMContainer container, CMObject previous);
using CMNewValueProc = CMValue (*)(CMObject object, CMProperty property, CMType type);
using CMUseValueProc = CMValue (*)(CMObject object, CMProperty property, CMType type);
using CMCountValuesProc = CMCount (*)(CMObject object, CMProperty property, CMType type);
using CMGetValueSizeProc = CMSize (*)(CMValue value);
using CMReadValueDataProc = CMSize (*)(CMValue value, void* buffer, CMSize offset, CMSize count);
using CMWriteValueDataProc = void (*)(CMValue value, const void* buffer, CMSize offset, CMSize count);
using CMReleaseValueProc = void (*)(CMValue value);
using CMReleaseObjectProc = void (*)(void* handle);
using CMDeleteValueProc = void (*)(CMValue value);

// The 65 names, in binding order.
inline constexpr const char* kBentoRoutineNames[65] = {
    "CMStartSession", "CMEndSession", "CMGetSessionRefCon", "CMSetSessionRefCon", "CMSetMetaHandler",
    "CMGetMetaHandler", "CMGetOperation", "CMOpenContainer", "_CMOpenNewContainer", "CMCloseContainer",
    "CMGetContainerInfo", "CMGetSession", "CMRegisterType", "CMRegisterProperty", "CMAddBaseType",
    "CMRemoveBaseType", "CMIsType", "CMIsProperty", "CMGetNextType", "CMGetNextProperty", "CMNewObject",
    "CMGetNextObject", "CMGetNextObjectProperty", "CMGetNextObjectWithProperty", "CMGetReferenceData",
    "CMGetReferencedObject", "CMGetObjectContainer", "CMGetGlobalName", "CMSetObjectRefCon", "CMDeleteObject",
    "CMDeleteObjectProperty", "CMReleaseObject", "CMCountValues", "CMUseValue", "CMGetNextValue", "_CMNewValue",
    "CMVNewValue", "CMGetBaseValue", "CMGetValueSize", "CMReadValueData", "CMWriteValueData",
    "CMDefineValueData", "CMInsertValueData", "CMDeleteValueData", "CMMoveValue", "CMGetValueInfo",
    "CMSetValueType", "CMSetValueGeneration", "CMGetValueContainer", "CMGetValueRefCon", "CMSetValueRefCon",
    "CMDeleteValue", "CMReleaseValue", "_CMScanDataPacket", "_CMAddMsgInserts", "CMVAddMsgInserts",
    "CMReturnContainerName", "CMMalloc", "CMFree", "_CMError", "CMVOpenNewContainer", "CMVScanDataPacket",
    "CMVError", "CMAbortContainer", "CMAbortSession"};

// Beyond the interface, for tests: the handles of a container still held (value handles and
// unreleased name and object counts); -1 for an unknown container. Exported as
// "PrqBenHeldHandles".
using PrqBenHeldHandlesProc = long (*)(CMContainer container);
