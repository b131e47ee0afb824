#include "host/runtime/runtime.h"

namespace hostrt::detail {

Runtime::Runtime() { registerBuiltins(*this); }

}  // namespace hostrt::detail
