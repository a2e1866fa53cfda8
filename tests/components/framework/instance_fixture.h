// A sandbox for instance tests: the test component as classes "Pic" (.pic, items and undo,
// clipboard format CF_TEXT), "Draw" (a second library, also .pic, no capabilities) and "Req"
// (the twelve required entry points, .req); graphic filters "Conv" (.cnv to .pic) and two that
// convert into each other (.la and .lb); temporary files in a directory of their own.
#pragma once

#include <string>
#include <vector>

#include "registry_fixture.h"
#include "velk/instance.h"

namespace fwtest {

struct InstanceBox : RegistrySandbox {
    explicit InstanceBox(const std::string& script = "");
    ~InstanceBox();
    // The component's calls since the last take, without the module name, without library
    // loads and unloads, and (unless `properties`) without property calls.
    std::vector<std::string> Calls(bool properties = false);
    // A picture file in the sandbox.
    std::string Picture(const std::string& name, const std::string& text);
    size_t TempFiles() const;
    void Rescript(const std::string& script);

    ASession* s = nullptr;
    TempDir temp;
    std::string oldTmp;
};

constexpr char kPicture[] = "size 10 10\nrect 0 0 4 4 FF0000\n";

}  // namespace fwtest
