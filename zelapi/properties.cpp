#include "zelapi/properties.h"

#include <cmath>
#include <limits>
#include <string>

#include "zelapi/exchange.h"

namespace zelapi {

using zelwire::Msg;
using zelwire::Prop;

bool getValues(Target &target, Prop prop, std::int32_t argument, std::span<double> out) {
    Exchange exchange(target, Msg::getValue);
    exchange.out().u16(static_cast<std::uint16_t>(prop)).i32(argument);
    if (!exchange.run()) return false;
    const std::uint32_t count = exchange.in().f64sInto(out.data(), static_cast<std::uint32_t>(out.size()));
    if (!exchange.finish()) return false;
    if (count != out.size())
        return exchange.refuse("property " + std::to_string(static_cast<unsigned>(prop)) + " gave " +
                               std::to_string(count) + " values");
    return true;
}

void setValues(Target &target, Prop prop, std::int32_t argument, std::span<const double> values) {
    Exchange exchange(target, Msg::setValue);
    exchange.out().u16(static_cast<std::uint16_t>(prop)).i32(argument).f64s(values);
    if (exchange.run()) exchange.finish();
}

bool toInt(Target &target, Prop prop, double value, int &out) {
    if (!std::isfinite(value) || value < std::numeric_limits<int>::min() ||
        value > std::numeric_limits<int>::max())
        return refuseReply(target, "property " + std::to_string(static_cast<unsigned>(prop)) + " is no integer");
    out = static_cast<int>(value);
    return true;
}

}  // namespace zelapi
