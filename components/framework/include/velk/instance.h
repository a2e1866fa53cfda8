// The VELK instance routines of QVTAVLO.DLL: making instances of component classes, driving
// them, their properties, their stored data, and a component's undo and item entry points.
//
// Every routine takes the instance first and runs in the export frame of the instance's
// session: on failure it answers 0 (NULL for the creation routines) and the session keeps
// the code for VELKERROR. An instance has no component object until an operation needs one
// (activation, painting, size, properties the framework does not answer, the class query);
// a creation that cannot find a class fails there, with VERR_NOCLASS.
//
// States: 0 no component object, 1 loaded, 2 active, 3 open for editing. Properties 23 and 30
// are answered by the framework (the values kept at the last deactivation, 1 at creation) in
// states 0 and 1, by the component when active or open.
#pragma once

#include "velk/velk.h"
#include "win/user.h"

// VELKSIZE's outputs after a failure.
constexpr int kVelkFailedSize = 4320;

// ---- Creation ----
AInstance* VELKCREATENEW(ASession* session, ARegistryEntry* toolClass);
AInstance* VELKCREATEFROMFILE(ASession* session, LPCSTR format, LPCSTR path);
// Over the host's word-processor stream (session property 4): copies of a saved tool record and
// filter context; sizes outside 0-65535 are refused (NULL, VERR_BADDATA).
AInstance* VELKCREATEFROMKESTRINE30STREAM(ASession* session, LPCSTR format, const void* record, LONG recordSize,
                                          const void* filterContext, LONG filterContextSize);
AInstance* VELKCREATEFROMCLIPBOARD(ASession* session, LPCSTR name);      // name NULL: any format a class reads
AInstance* VELKCREATELINKFROMCLIPBOARD(ASession* session, LPCSTR name);
// From an object of a Bento container written by VELKSAVETOBENTO (the host has loaded the
// container library PRQBEN01 and owns the container).
AInstance* VELKCREATEFROMBENTO(ASession* session, VLONG container, VLONG object);
// A new OLE 1 link of the class "OLE1": the linked class, file, item and rendering format
// names (all but the file may be NULL).
AInstance* VELKCREATENEWLINK(ASession* session, LPCSTR className, LPCSTR file, LPCSTR item, LPCSTR format);
// A copy with stored data of its own (never a stream shared with the source).
AInstance* VELKCLONE(AInstance* instance);

// ---- Life cycle and drawing ----
// Deletes the instance; during one of its own calls (a message pumped by its component) the
// deletion waits until that call returns.
LONG VELKDESTROYINSTANCE(AInstance* instance);
LONG VELKACTIVATE(AInstance* instance);  // VERR_REENTERED while its own activation runs
LONG VELKOPEN(AInstance* instance, WORD flag, WORD verb);
LONG VELKCLOSE(AInstance* instance);      // no effect unless open
LONG VELKTERMINATE(AInstance* instance);  // no effect unless active
// Phase 1 may come from the presentation cache; nothing while an activation runs.
LONG VELKPAINT(AInstance* instance, WORD phase, const RECT* rect);
LONG VELKSIZE(AInstance* instance, int* width, int* height);  // kVelkFailedSize both on failure
WORD VELKSETSCALING(AInstance* instance, int width, int height);
VLONG VELKMESSAGE(AInstance* instance, const MSG* message);
LONG VELKSTARTCROPPING(AInstance* instance);
LONG VELKSTOPCROPPING(AInstance* instance);
// The default answer to a host procedure code; 0 for the codes it does not handle.
VLONG VELKDEFAULTMESSAGEHANDLER(AInstance* instance, SHORT code, VLONG p1, VLONG p2);

// ---- Properties and state ----
WORD VELKINSTANCEPROPERTY(AInstance* instance, VelkProperty* properties);  // combined status
WORD VELKINSTANCEPROPERTYSET(AInstance* instance, VelkProperty* properties);
VLONG VELKGETINSTANCELONGPROPERTY(AInstance* instance, WORD id);  // -1 when not answered
WORD VELKSETINSTANCELONGPROPERTY(AInstance* instance, WORD id, VLONG value);
WORD VELKGETCAPABILITIES(AInstance* instance);  // low word of the data stamp
ARegistryEntry* VELKINSTANCEGETCLASS(AInstance* instance);
void* VELKEXTRALOCK(AInstance* instance);  // the host block (zeroed at creation), NULL when none
LONG VELKEXTRAUNLOCK(AInstance* instance);
LONG VELKGETRECTANGLE(const RECT* rect, int* left, int* top, int* right, int* bottom);
LONG VELKSETRECTANGLE(RECT* rect, int left, int top, int right, int bottom);
LONG VELKGETPOINT(const POINT* point, int* x, int* y);
LONG VELKSETPOINT(POINT* point, int x, int y);

// ---- Data, contexts and clipboard ----
LONG VELKGETCONTEXTSIZE(AInstance* instance);
LONG VELKGETCONTEXT(AInstance* instance, void* buffer, LONG size);  // at most the copy's real size
WORD VELKGETFILTERCONTEXTSIZE(AInstance* instance);
LONG VELKGETFILTERCONTEXT(AInstance* instance, void* buffer, LONG size);  // at most the real size
LONG VELKSAVETOFILE(AInstance* instance, LPCSTR path);
LONG VELKSAVEDATATOKESTRINE30STREAM(AInstance* instance);
LONG VELKREMOVEDEPENDENCYONHOST(AInstance* instance);
// Writes the instance as values of a container object.
LONG VELKSAVETOBENTO(AInstance* instance, VLONG container, VLONG object);
LONG VELKCOPYTOCLIPBOARD(AInstance* instance);
LONG VELKUPDATE(AInstance* instance);
LONG VELKUNLINK(AInstance* instance);
LONG VELKDATA(AInstance* instance, WORD w, VLONG p);

// ---- Undo and items ----
constexpr WORD VUO_UNDO = 0;
constexpr WORD VUO_FREEUNDO = 1;
LONG VelkUndo(AInstance* instance, WORD op, void* p);
LONG VELKUNDO(AInstance* instance, VLONG p);
LONG VELKFREEUNDO(AInstance* instance, VLONG p);
LONG VELKEXECUTE(AInstance* instance, VLONG p);
LONG VELKIMPLEMENTS(AInstance* instance, VLONG p, WORD w);
LONG VELKITEM(AInstance* instance, VLONG p);
LONG VELKITEMINFO(AInstance* instance, VLONG p);
LONG VELKITEMEVENTS(AInstance* instance, VLONG p);
LONG VELKITEMRELEASE(AInstance* instance, VLONG p);
LONG VELKITEMENUM(AInstance* instance, VLONG p);

// ---- Types for binding by name ----
using VELKCREATENEWPROC = AInstance* (*)(ASession*, ARegistryEntry*);
using VELKCREATEFROMFILEPROC = AInstance* (*)(ASession*, LPCSTR, LPCSTR);
using VELKCREATEFROMBENTOPROC = AInstance* (*)(ASession*, VLONG, VLONG);
using VELKCREATENEWLINKPROC = AInstance* (*)(ASession*, LPCSTR, LPCSTR, LPCSTR, LPCSTR);
using VELKSAVETOBENTOPROC = LONG (*)(AInstance*, VLONG, VLONG);
using VELKCREATEFROMKESTRINE30STREAMPROC = AInstance* (*)(ASession*, LPCSTR, const void*, LONG, const void*, LONG);
using VELKCREATEFROMCLIPBOARDPROC = AInstance* (*)(ASession*, LPCSTR);
using VELKCLONEPROC = AInstance* (*)(AInstance*);
using VELKINSTANCEPROC = LONG (*)(AInstance*);
using VELKOPENPROC = LONG (*)(AInstance*, WORD, WORD);
using VELKPAINTPROC = LONG (*)(AInstance*, WORD, const RECT*);
using VELKSIZEPROC = LONG (*)(AInstance*, int*, int*);
using VELKSETSCALINGPROC = WORD (*)(AInstance*, int, int);
using VELKMESSAGEPROC = VLONG (*)(AInstance*, const MSG*);
using VELKDEFAULTMESSAGEHANDLERPROC = VLONG (*)(AInstance*, SHORT, VLONG, VLONG);
using VELKINSTANCEPROPERTYPROC = WORD (*)(AInstance*, VelkProperty*);
using VELKGETINSTANCELONGPROPERTYPROC = VLONG (*)(AInstance*, WORD);
using VELKSETINSTANCELONGPROPERTYPROC = WORD (*)(AInstance*, WORD, VLONG);
using VELKINSTANCEGETCLASSPROC = ARegistryEntry* (*)(AInstance*);
using VELKEXTRALOCKPROC = void* (*)(AInstance*);
using VELKSAVETOFILEPROC = LONG (*)(AInstance*, LPCSTR);
using VELKGETCONTEXTPROC = LONG (*)(AInstance*, void*, LONG);
using VELKDATAPROC = LONG (*)(AInstance*, WORD, VLONG);
using VELKRECORDLONGPROC = LONG (*)(AInstance*, VLONG);
