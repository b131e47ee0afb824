// The settings of file scopes: the file a scope writes on the target, its
// write mode and its write size, as properties of the scope's number.
#include <cmath>
#include <limits>

#include "link/zelapi_buffers.h"
#include "zelapi/bounded_text.h"
#include "zelapi/entries.h"
#include "zelapi/exchange.h"
#include "zelapi/file_requests.h"

namespace zelapi::entries {
namespace {

using zelwire::Msg;
using zelwire::Prop;
using zelwire::TextProp;

// The one value of a scope's property; false with the last error set.
bool getSetting(int port, Prop prop, int scope, double &value) {
    return onTarget(port, false, [&](Target &target) {
        Exchange exchange(target, Msg::getValue);
        exchange.out().u16(static_cast<std::uint16_t>(prop)).i32(scope);
        if (!exchange.run()) return false;
        const std::uint32_t count = exchange.in().f64sInto(&value, 1);
        if (!exchange.finish()) return false;
        if (count != 1) return exchange.refuse("a file scope setting of " + std::to_string(count) + " values");
        return true;
    });
}

void setSetting(int port, Prop prop, int scope, double value) {
    onTarget(port, [&](Target &target) {
        Exchange exchange(target, Msg::setValue);
        exchange.out().u16(static_cast<std::uint16_t>(prop)).i32(scope).f64s({&value, 1});
        if (exchange.run()) exchange.finish();
    });
}

// A setting that must be a whole number from low to high; any other is a
// protocol error.
template <typename Number>
Number wholeSetting(int port, Prop prop, int scope) {
    double value = 0.0;
    if (!getSetting(port, prop, scope, value)) return 0;
    if (!(value >= double(std::numeric_limits<Number>::min()) && value <= double(std::numeric_limits<Number>::max())) ||
        value != std::floor(value)) {
        onTarget(port, [&](Target &target) { refuseReply(target, "a file scope setting that is no whole number"); });
        return 0;
    }
    return static_cast<Number>(value);
}

}  // namespace

void ZelFSScSetFilename(int port, int scope, const char *name) {
    if (!targetText(name, "file name")) return;
    onTarget(port, [&](Target &target) {
        Exchange exchange(target, Msg::setText);
        exchange.out().u16(static_cast<std::uint16_t>(TextProp::fileScopeName)).i32(scope).text(name);
        if (exchange.run()) exchange.finish();
    });
}

void ZelFSScGetFilename(int port, int scope, char *buffer) {
    if (buffer == nullptr) {
        fail(Code::badArgument, "no room for the file name");
        return;
    }
    buffer[0] = '\0';
    onTarget(port, [&](Target &target) {
        Exchange exchange(target, Msg::getText);
        exchange.out().u16(static_cast<std::uint16_t>(TextProp::fileScopeName)).i32(scope);
        if (!exchange.run()) return;
        const std::string name = exchange.in().text();
        if (exchange.finish()) copyText(name, buffer, zelbuf::kScopeFileName);
    });
}

void ZelFSScSetWriteMode(int port, int scope, int mode) { setSetting(port, Prop::fileScopeWriteMode, scope, mode); }
int ZelFSScGetWriteMode(int port, int scope) { return wholeSetting<int>(port, Prop::fileScopeWriteMode, scope); }
void ZelFSScSetWriteSize(int port, int scope, unsigned int size) {
    setSetting(port, Prop::fileScopeWriteSize, scope, size);
}
unsigned int ZelFSScGetWriteSize(int port, int scope) {
    return wholeSetting<unsigned int>(port, Prop::fileScopeWriteSize, scope);
}

}  // namespace zelapi::entries
