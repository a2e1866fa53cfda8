// The service procedure handed to components, the stream and memory services behind it,
// and the defaults a session takes when the host leaves services out.
//
// A component calls every service with the context it got from LibCreate: a pointer to an
// AServiceContext. Stream services run in error frames of their own: a failure comes back
// as -1 (0 for close) and its code stays in the session until the exported call that is
// running ends; nothing unwinds into the component.
#pragma once

#include "session.h"

class AStream;

// What a context gives the stream services: its session and its data streams (handle 1 the
// input data stream, 2 the output data stream; NULL when it has none).
class AServiceContext {
public:
    virtual ASession* ContextSession() = 0;
    virtual AStream* DataStream(WORD handle) = 0;

protected:
    ~AServiceContext() = default;
};

inline VLONG ContextValue(AServiceContext* context) { return reinterpret_cast<VLONG>(context); }

// The service procedure (VelkServiceProc): every code goes to the host procedure; after the
// host has answered VHC_GETSERVICES the framework fills services 1-12 itself and answers 1.
VLONG VelkServiceProc(VLONG context, SHORT code, VLONG p1, VLONG p2);

// The framework's procedure for service `id` (1-6 its stream services, 7-14 the defaults).
FARPROC FrameworkService(WORD id);

// Fills the session's services from the host (slots cleared first, so a slot the host leaves
// alone reads as NULL): slots 7-12 all from the defaults when any is NULL, slot 14 the
// default dispatch when NULL, slot 15 the host procedure. False when the host answers 0.
bool FillSessionServices(ASession* session);

// The exit code of the last quit message the default dispatch met (0 before any).
WPARAM LastQuitCode();
