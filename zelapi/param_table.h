// The loaded application's parameter table (Target::params): every
// parameter's dimensions, read in one exchange (or a few for a very large
// application) instead of one a parameter.
#ifndef ZEL_ZELAPI_PARAM_TABLE_H
#define ZEL_ZELAPI_PARAM_TABLE_H

#include "zelapi/registry.h"

namespace zelapi {

// The table, read from the target when the library holds none; null with the
// last error set.
const Target::ParamTable *paramTable(Target &target);

// Reads the table anew after a load; a failure leaves none (the next need
// reads it again) and the last error as it was.
void readParamTable(Target &target);

}  // namespace zelapi

#endif
