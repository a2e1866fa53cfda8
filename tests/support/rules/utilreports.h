// The error reports the QVUTIL stand-in keeps, read through its host routines.
#pragma once

#include "qvutil/qvutil.h"
#include "sandbox.h"

namespace rulefix {

struct UtilReports {
    Library util{"QVUTIL.DLL"};
    WORD count() const {
        return WinProcAs<QVUTILHOSTCOUNTREPORTSPROC>(GetProcAddress(util.h, "QVUTILHOSTCOUNTREPORTS"))();
    }
    QVUTILREPORT last() const {
        QVUTILREPORT r{};
        WinProcAs<QVUTILHOSTGETREPORTPROC>(GetProcAddress(util.h, "QVUTILHOSTGETREPORT"))(count() - 1, &r);
        return r;
    }
};

}  // namespace rulefix
