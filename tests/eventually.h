// Waiting for a state in a test: the condition is asked again every
// millisecond until it holds or a generous bound passes, never a sleep of a
// fixed length that a loaded machine may outlast.
#ifndef ZEL_TESTS_EVENTUALLY_H
#define ZEL_TESTS_EVENTUALLY_H

#include <chrono>
#include <thread>

namespace zeltest {

// Whether `condition` holds within `within`.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds within = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + within;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace zeltest

#endif
