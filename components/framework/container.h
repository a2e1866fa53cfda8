// Instances stored in a Bento container: five values on an object the host gives, written
// by SaveToContainer and read back by LoadFromContainer (creation mode 2).
//
//   "Varrow:TAVLO:FormatDescription"  OEMString   the class's format list (no terminator)
//   "Varrow:TAVLO:ClassName"          OEMString   the class name
//   "Varrow:TAVLO:Context"            ByteStream  a copy of the tool record, when not empty
//   "Varrow:TAVLO:FilterContext"      ByteStream  the filter context, when not empty
//   "Varrow:TAVLO:Data"               ByteStream  the instance's stored data, whole
//
// The container library (PRQBEN01) must be loaded by the host already: the framework finds
// it by module name and binds its 65 routines by name into one table. Every value, name and
// memory block taken is released on every path; a failed load leaves the instance without
// tool record, filter context or input stream.
#pragma once

#include "instance.h"

constexpr char kContainerModule[] = "PRQBEN01";
constexpr LONG kContainerContextLimit = 65536;  // Context and FilterContext must be smaller
constexpr LONG kContainerTextSize = 80;         // text values read back: 79 characters and a 0

// Finds and binds the container library once per session; VERR_FAILED when it is not loaded
// or lacks one of its names.
void BindContainerLibrary(ASession* session);
void SaveToContainer(AInstance* instance, VLONG container, VLONG object);
// Sets the instance's class, tool record, filter context and input stream from the object;
// answers the class (the caller makes the tool).
AToolClass* LoadFromContainer(AInstance* proxy);
// 1 and the text (cut to size - 1 characters, then a 0) when the value reads whole; else 0.
WORD ReadTextValue(ASession* session, VLONG object, VLONG property, VLONG type, LPSTR buffer, LONG size);
