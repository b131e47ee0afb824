/*
 * Creates the process's one runtime on first use and picks the frame that owns new values.
 */
#include "hostrt/runtime.h"

namespace hostrt::detail {

Runtime::Runtime() { registerBuiltins(*this); }

Runtime &runtime() {
    static Runtime *const instance = new Runtime;
    return *instance;
}

Frame &currentFrame() {
    Runtime &rt = runtime();
    return rt.frames.empty() ? rt.program : *rt.frames.back();
}

}  // namespace hostrt::detail
