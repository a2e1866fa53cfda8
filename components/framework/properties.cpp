// Property routing and the class properties the framework answers.
#include "properties.h"

#include "entries.h"

namespace {
// The table is indexed by status: 0 scores 100, 1 scores 90 and 2 scores 30. A status of 8 or more
// scores 0, so it can never displace the starting VPS_ANSWERED.
int rank(WORD status) {
    static const int kRanks[] = {100, 90, 30, 50, 40, 70, 80, 60};
    return status < 8 ? kRanks[status] : 0;
}

// Runs `handler` on the one record at `p`, the records behind it hidden.
void alone(VelkProperty* p, const std::function<void(VelkProperty*)>& handler) {
    // A zero id ends an array, so the handler sees one record. p[1] exists because callers pass
    // only records with a nonzero id; at worst it is the terminator itself.
    WORD hidden = p[1].id;
    p[1].id = 0;
    // Restoring in a destructor brings the id back even when the handler leaves by an exception;
    // otherwise the array would stay cut short.
    struct Restore {
        VelkProperty* p;
        WORD id;
        ~Restore() { p[1].id = id; }
    } restore{p, hidden};
    handler(p);
}
}  // namespace

WORD CombinedStatus(const VelkProperty* properties) {
    WORD best = VPS_ANSWERED;
    for (const VelkProperty* p = properties; p->id; ++p)
        if (rank(p->status) > rank(best)) best = p->status;
    return best;
}

WORD RouteProperties(VelkProperty* properties, const std::function<void(VelkProperty*)>& framework,
                     const std::function<void(VelkProperty*)>& component) {
    if (!properties) return 0;
    for (VelkProperty* p = properties; p->id; ++p) alone(p, framework);
    // An array without records also leaves this true: the component is called with the empty array
    // and the combined status is VPS_ANSWERED.
    bool noneKnown = true;
    for (VelkProperty* p = properties; p->id; ++p) noneKnown = noneKnown && p->status == VPS_UNKNOWN;
    if (noneKnown) {
        component(properties);
    } else {
        for (VelkProperty* p = properties; p->id; ++p)
            if (p->status == VPS_UNKNOWN) alone(p, component);
    }
    return CombinedStatus(properties);
}

WORD RouteClassProperties(AToolClass* c, VelkProperty* properties, WORD op) {
    auto framework = [&](VelkProperty* p) {
        // Unknown is the preset, so a set operation leaves every record unknown and the component
        // receives the whole array in one call.
        p->status = VPS_UNKNOWN;
        if (op != VPO_GET) return;
        if (p->id >= VCP_FIRST && p->id <= VCP_LAST) {
            // The value is the masked bits, so a capability that is present reads as nonzero, not
            // necessarily as 1.
            p->value = c->Capabilities() & VelkCapabilityBit(p->id);
        } else if (p->id == VCP_ISOLE1) {
            p->value = c->IsOle1();
        } else {
            return;
        }
        p->type = VPT_LONG;
        p->status = VPS_ANSWERED;
    };
    auto component = [&](VelkProperty* p) {
        if (op == VPO_GET) c->PropertyGet(p);
        else c->PropertySet(p);
    };
    return RouteProperties(properties, framework, component);
}
