// The handler of every request the core serves: one per core kind of the
// schema (proto/messages.def), found by Service::serve through the schema's
// own switch. Each gets its request decoded whole (a payload that does not
// parse never reaches it) and writes its typed reply. A kind without its
// handler does not link, and a second handler of a kind does not either.
#ifndef ZEL_TARGET_CORE_HANDLERS_H
#define ZEL_TARGET_CORE_HANDLERS_H

#include <string>

#include "zeltarget/core/target_state.h"

namespace zeltarget {

template <class K>
using Answer = zelwire::Answer<K>;

#define ZW_FIELD(type, name)
#define LINK(...)
#define NOTICE(...)
#define KIND(name, ...)                                                                            \
    Status handle(Service::State &s, const zelwire::msg::name::Request &request, Answer<zelwire::msg::name> &answer, \
                  std::string &detail);
#include "proto/messages.def"

}  // namespace zeltarget

#endif
