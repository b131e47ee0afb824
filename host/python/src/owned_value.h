// A host value the extension owns until it hands it on.
#ifndef ZEL_HOST_PYTHON_SRC_OWNED_VALUE_H
#define ZEL_HOST_PYTHON_SRC_OWNED_VALUE_H

#include <memory>

#include "module/kex/kex.h"

namespace zel {

struct DestroyValue {
    void operator()(kxArray *value) const { kxDestroyArray(value); }
};
using OwnedValue = std::unique_ptr<kxArray, DestroyValue>;

}  // namespace zel

#endif
