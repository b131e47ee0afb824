// Parameter sets: every parameter of an application with its values, as a
// JSON file the target stores under its root.
#ifndef ZEL_TARGET_CORE_PARAM_SETS_H
#define ZEL_TARGET_CORE_PARAM_SETS_H

#include <span>
#include <string>
#include <vector>

#include "zeltarget/core/model.h"

namespace zeltarget {

std::string encodeParamSet(const Application &app, std::span<const double> values);

struct ParamSetEntry {
    std::uint32_t index = 0;
    std::vector<double> values;
};

// The entries of a set for `app`; false and a detail when the file is not a
// set or names a parameter the application does not have with those sizes.
bool decodeParamSet(const Application &app, std::span<const std::uint8_t> file,
                    std::vector<ParamSetEntry> &entries, std::string &why);

}  // namespace zeltarget

#endif
