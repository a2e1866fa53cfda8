// OLE 1 sandboxes: the instance sandbox with a registration database of OLE 1 servers
// ("Paint" with ".pnt", "Sketch" with ".skt", and keys that are no servers or too long), a
// session made with the OLE 1 servers, and a host that records its codes and pumps through
// a dispatch service of the test's own.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "instance_fixture.h"
#include "ole/ole1.h"
#include "ole/ole1server.h"

namespace fwtest {

struct Ole1Box : InstanceBox {
    Ole1Box();
    ~Ole1Box();
    // The one live OLE 1 object (NULL when there is not exactly one).
    static LPOLEOBJECT OnlyObject();

    std::vector<SHORT> codes;            // host codes seen, VHC_GETSERVICES left out
    int dispatches = 0;                  // calls of the dispatch service
    std::function<LONG()> dispatch;      // its answer (default 1)
};

// A 2 x 2 DIB of one colour (blue, green, red).
std::vector<uint8_t> SolidDib(uint8_t b, uint8_t g, uint8_t r);

}  // namespace fwtest
