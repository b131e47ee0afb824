// The settings of file scopes: the file a scope writes on the target, its
// write mode and its write size, as properties of the scope's number.
#include "api/zelapi_buffers.h"
#include "zelapi/bounded_text.h"
#include "zelapi/entries.h"
#include "zelapi/exchange.h"
#include "zelapi/file_requests.h"
#include "zelapi/properties.h"

namespace zelapi::entries {

namespace msg = zelwire::msg;
using zelwire::Prop;
using zelwire::TextProp;

// The name goes out as a text property keyed by the scope's number. A null or over-long name stops
// here, before the port is looked at, with the last error set by targetText.
void ZelFSScSetFilename(int port, int scope, const char *name) {
    if (!targetText(name, "file name")) return;
    onTarget(port, [&](Target &target) {
        ask<msg::setText>(target, {static_cast<std::uint16_t>(TextProp::fileScopeName), scope, name});
    });
}

void ZelFSScGetFilename(int port, int scope, char *buffer) {
    if (buffer == nullptr) {
        fail(Code::badArgument, "no room for the file name");
        return;
    }
    // Emptied before the request, so that a failed request leaves an empty string and not the
    // caller's old bytes.
    buffer[0] = '\0';
    onTarget(port, [&](Target &target) {
        Call<msg::getText> call(target);
        if (call.run({static_cast<std::uint16_t>(TextProp::fileScopeName), scope}))
            copyText(call.reply().text, buffer, zelbuf::kScopeFileName);
    });
}

void ZelFSScSetWriteMode(int port, int scope, int mode) { setDouble(port, Prop::fileScopeWriteMode, scope, mode); }
int ZelFSScGetWriteMode(int port, int scope) { return getWhole<int>(port, Prop::fileScopeWriteMode, scope); }
// The size is handed on as a double, which holds a 32-bit unsigned value exactly, and the getter
// reads it back as unsigned: 3000000000 would not fit an int.
void ZelFSScSetWriteSize(int port, int scope, unsigned int size) {
    setDouble(port, Prop::fileScopeWriteSize, scope, size);
}
unsigned int ZelFSScGetWriteSize(int port, int scope) {
    return getWhole<unsigned int>(port, Prop::fileScopeWriteSize, scope);
}

}  // namespace zelapi::entries
