// The properties of getValue and setValue as the entries use them: an id,
// an argument (0, or the scope number of a scope's property) and an array
// of doubles.
#ifndef ZEL_ZELAPI_PROPERTIES_H
#define ZEL_ZELAPI_PROPERTIES_H

#include <cstdint>
#include <span>

#include "proto/messages.h"
#include "zelapi/registry.h"

namespace zelapi {

// Exactly out.size() values of the property into `out`; any other count is
// a protocol error.
bool getValues(Target &target, zelwire::Prop prop, std::int32_t argument, std::span<double> out);
void setValues(Target &target, zelwire::Prop prop, std::int32_t argument, std::span<const double> values);

// Counts, flags and modes travel as doubles; one that is no 32-bit integer
// is a protocol error.
bool toInt(Target &target, zelwire::Prop prop, double value, int &out);

}  // namespace zelapi

#endif
