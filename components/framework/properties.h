// Routing of property arrays between the framework and a component: each record goes to the
// framework's handler alone first; what it leaves unknown (status 1) goes to the component,
// the whole array in one call when the framework knew none of the ids, else record by record.
#pragma once

#include <functional>

#include "session.h"

class AToolClass;

constexpr WORD VPO_GET = 0;
constexpr WORD VPO_SET = 1;

// The status of highest rank among the records, starting from 2 (answered): 0 ranks first,
// then 1, 6, 5, 7, 3, 4, 2; other values do not count.
WORD CombinedStatus(const VelkProperty* properties);

// `framework` and `component` each take a record array (ended by id 0). Answers the
// combined status; 0 for a NULL array.
WORD RouteProperties(VelkProperty* properties, const std::function<void(VelkProperty*)>& framework,
                     const std::function<void(VelkProperty*)>& component);

// A class's properties: ids 2-9 and 0xF016 answered by the framework on get.
WORD RouteClassProperties(AToolClass* toolClass, VelkProperty* properties, WORD op);
