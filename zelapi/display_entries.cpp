// The target's display: per target scope its grid, mode and y-limits, and the
// view mode of the whole display (property argument 0). The target checks
// the values and the scopes; its refusals become the last error.
#include "zelapi/entries.h"
#include "zelapi/properties.h"

namespace zelapi::entries {

using zelwire::Prop;

namespace {
constexpr std::int32_t kWholeDisplay = 0;
}  // namespace

// Getter, setter, property.
#define ZELAPI_DISPLAY_SCOPE_INTS(X) \
    X(ZelTgScGetGrid, ZelTgScSetGrid, displayGrid) \
    X(ZelTgScGetMode, ZelTgScSetMode, displayMode)

#define ZELAPI_DEFINE(getter, setter, prop)                                                      \
    int getter(int port, int scope) { return getWhole<int>(port, Prop::prop, scope); }           \
    void setter(int port, int scope, int value) { setDouble(port, Prop::prop, scope, value); }
ZELAPI_DISPLAY_SCOPE_INTS(ZELAPI_DEFINE)
#undef ZELAPI_DEFINE

// The limits travel as [low, high].
void ZelTgScGetYLimits(int port, int scope, double *limits) { getPair(port, Prop::displayYLimits, scope, limits); }
void ZelTgScSetYLimits(int port, int scope, const double *limits) {
    setPair(port, Prop::displayYLimits, scope, limits);
}

int ZelTgScGetViewMode(int port) { return getWhole<int>(port, Prop::displayViewMode, kWholeDisplay); }
void ZelTgScSetViewMode(int port, int mode) { setDouble(port, Prop::displayViewMode, kWholeDisplay, mode); }

}  // namespace zelapi::entries
