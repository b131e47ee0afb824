/*
 * Makes the process's one runtime, with the built-in functions registered.
 */
#include "host/runtime/runtime.h"

namespace hostrt::detail {

Runtime::Runtime() { registerBuiltins(*this); }

Runtime *const runtimeInstance = new Runtime;

}  // namespace hostrt::detail
