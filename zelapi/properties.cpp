/*
 * Moves a target's numeric settings as arrays of doubles, one request for each get or set. The
 * port-level functions run under the registry's lock through onTarget and hand the target to
 * getValues or setValues; whole-number getters then pass the double through toWhole. A getter's 0
 * can be a real value or a failure, which only the last error tells apart.
 */
#include "zelapi/properties.h"

#include <cmath>
#include <limits>
#include <string>

#include "zelapi/exchange.h"

namespace zelapi {

namespace msg = zelwire::msg;
using zelwire::Prop;

namespace {

std::string propertyName(Prop prop) { return "property " + std::to_string(static_cast<unsigned>(prop)); }

}  // namespace

bool getValues(Target &target, Prop prop, std::int32_t argument, std::span<double> out) {
    Call<msg::getValue> call(target);
    if (!call.run({static_cast<std::uint16_t>(prop), argument})) return false;
    const std::uint32_t count = call.reply().values.copyTo(out.data(), static_cast<std::uint32_t>(out.size()));
    // The values are copied before their count is checked, so `out` may already be changed when
    // this returns false.
    if (count != out.size())
        return call.refuse(propertyName(prop) + " gave " + std::to_string(count) + " values");
    return true;
}

void setValues(Target &target, Prop prop, std::int32_t argument, std::span<const double> values) {
    ask<msg::setValue>(target, {static_cast<std::uint16_t>(prop), argument, values});
}

// The range is tested before the cast, as converting a double beyond Number's range is undefined.
// For unsigned int, 4294967295 passes, 4294967296 and -1 fail the range, and 2.5 fails the trunc
// test.
template <typename Number>
bool toWhole(Target &target, Prop prop, double value, Number &out) {
    // NaN fails both comparisons.
    if (!(value >= double(std::numeric_limits<Number>::min()) && value <= double(std::numeric_limits<Number>::max())) ||
        value != std::trunc(value))
        return refuseReply(target, propertyName(prop) + " is no whole number");
    out = static_cast<Number>(value);
    return true;
}
// The template's body is visible only here, so another Number needs its own instantiation to link.
template bool toWhole<int>(Target &, Prop, double, int &);
template bool toWhole<unsigned int>(Target &, Prop, double, unsigned int &);

double getDouble(int port, Prop prop, std::int32_t argument) {
    return onTarget(port, 0.0, [&](Target &target) {
        double value = 0.0;
        return getValues(target, prop, argument, {&value, 1}) ? value : 0.0;
    });
}

template <typename Number>
Number getWhole(int port, Prop prop, std::int32_t argument) {
    return onTarget(port, Number{0}, [&](Target &target) {
        double value = 0.0;
        Number out{0};
        return getValues(target, prop, argument, {&value, 1}) && toWhole(target, prop, value, out) ? out : Number{0};
    });
}
template int getWhole<int>(int, Prop, std::int32_t);
template unsigned int getWhole<unsigned int>(int, Prop, std::int32_t);

void getPair(int port, Prop prop, std::int32_t argument, double *pair) {
    if (pair == nullptr) {
        fail(Code::badArgument, "no room for the values");
        return;
    }
    onTarget(port, [&](Target &target) {
        // A local pair keeps a failed exchange's partial values from the caller, who gets 0, 0.
        double values[2] = {0.0, 0.0};
        const bool ok = getValues(target, prop, argument, values);
        pair[0] = ok ? values[0] : 0.0;
        pair[1] = ok ? values[1] : 0.0;
    });
}

void setDouble(int port, Prop prop, std::int32_t argument, double value) {
    onTarget(port, [&](Target &target) { setValues(target, prop, argument, {&value, 1}); });
}

void setPair(int port, Prop prop, std::int32_t argument, const double *pair) {
    if (pair == nullptr) {
        fail(Code::badArgument, "no values");
        return;
    }
    onTarget(port, [&](Target &target) { setValues(target, prop, argument, {pair, 2}); });
}

}  // namespace zelapi
