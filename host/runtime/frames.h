// Call frames: what a call owns, and how its outputs pass to the caller.
#ifndef ZEL_HOST_RUNTIME_FRAMES_H
#define ZEL_HOST_RUNTIME_FRAMES_H

#include <cxxabi.h>

#include <new>
#include <string_view>

#include "host/runtime/runtime.h"

namespace hostrt::detail {

// Pushed for the time of one call. What it still owns when it is popped, on
// return or while an error unwinds, is reclaimed.
class CallFrame {
public:
    CallFrame();
    ~CallFrame();
    CallFrame(const CallFrame &) = delete;
    CallFrame &operator=(const CallFrame &) = delete;

    // Hands the values in the slots to the enclosing frame. A value this frame
    // does not own (an input handed back, a value inside a container, one put
    // in two slots) is passed as a copy, so that both owners keep theirs.
    void passOutputs(kxArray **slots, std::size_t count, std::string_view callee);

private:
    Frame frame_;
};

// Runs `body`; any exception other than a HostError leaves it as a HostError
// with the same text, so that callers need only know host errors.
template <typename Body>
void withHostErrors(Body &&body) {
    try {
        body();
    } catch (const HostError &) {
        throw;
    } catch (const abi::__forced_unwind &) {
        throw;
    } catch (const std::bad_alloc &) {
        throw HostError(kOutOfMemory);
    } catch (const std::exception &error) {
        throw HostError(error.what());
    } catch (...) {
        throw HostError("Unknown error\n");
    }
}

}  // namespace hostrt::detail

#endif
