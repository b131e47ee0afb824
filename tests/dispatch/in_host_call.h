// Runs test code inside a host call, where the module's readers may raise.
#ifndef ZEL_TESTS_IN_HOST_CALL_H
#define ZEL_TESTS_IN_HOST_CALL_H

#include <functional>
#include <string>

#include "host/runtime/host.h"

// Runs `body` as a host function and gives the text it raised, "" if none.
inline std::string raisedBy(const std::function<void()> &body) {
    hostrt::registerFunction("test_body", [&](int, kxArray *[], int, const kxArray *[]) { body(); });
    const hostrt::CallOutcome outcome = hostrt::tryCall("test_body", 0, {});
    hostrt::unregisterFunction("test_body");
    return outcome.ok ? std::string() : outcome.error;
}

#endif
