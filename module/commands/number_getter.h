// The getters of one number from one entry, shared by every subsystem.
#ifndef ZEL_MODULE_COMMANDS_NUMBER_GETTER_H
#define ZEL_MODULE_COMMANDS_NUMBER_GETTER_H

#include "module/dispatch/call.h"
#include "module/dispatch/convert.h"
#include "module/dispatch/errors.h"

namespace zelgate {

// The entry's number (a double, or an integer converted exactly, never
// normalised) as a 1x1 double; nothing is asked of the target when no output
// is wanted.
template <class Entry>
void numberGetter(const Call &call, Entry entry) {
    if (call.nlhs > 0) call.plhs[0] = scalarOut(static_cast<double>(entry(call.port)));
    raiseIfError();
}

}  // namespace zelgate

#endif
