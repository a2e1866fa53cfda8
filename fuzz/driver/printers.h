// The printer drivers beside the libraries, loaded once and held for the whole run: a print
// that loaded and freed a driver within one input would leave libFuzzer's counters of the
// unloaded driver dangling. Missing drivers are passed over (the printing paths then answer
// "no printer").
#pragma once

#include <string>

#include "win/windows.h"

inline void HoldPrinterDrivers(const std::string& dir) {
    for (const char* driver : {"PSCRIPT.DRV", "HPPCL.DRV"}) LoadLibrary((dir + "/" + driver).c_str());
}
