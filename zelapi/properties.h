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

// Counts, flags and modes travel as doubles; one that is no whole number in
// Number's range is a protocol error. Made for int and unsigned int.
template <typename Number>
bool toWhole(Target &target, zelwire::Prop prop, double value, Number &out);

// The same on the target of a port, with the last error set on failure.
// Getters then answer 0 (a pair 0, 0).
double getDouble(int port, zelwire::Prop prop, std::int32_t argument);
template <typename Number>
Number getWhole(int port, zelwire::Prop prop, std::int32_t argument);
void getPair(int port, zelwire::Prop prop, std::int32_t argument, double *pair);
void setDouble(int port, zelwire::Prop prop, std::int32_t argument, double value);
void setPair(int port, zelwire::Prop prop, std::int32_t argument, const double *pair);

}  // namespace zelapi

#endif
