// The loop's time: the clock it reads and sleeps on, and where the next
// deadline lies after a step that began late.
//
// Catching up. The deadlines lie on one grid, the start plus a whole number
// of sample times. A step that wakes late still runs at once, for the deadline
// it was due at; every later deadline that passed while it waited is skipped,
// so the next step waits for the first deadline after this one began. The
// steps that run are numbered one after the other and their execution time is
// the step number times the sample time, so the model, its scopes and its log
// see an even sample time; after a skip the execution time lags the wall
// clock by the skipped sample times. The lateness record counts the skipped
// deadlines, and the host reads them with the lateness summary.
#ifndef ZEL_TARGET_LOOP_CLOCK_H
#define ZEL_TARGET_LOOP_CLOCK_H

#include <time.h>

#include <cerrno>
#include <cstdint>

namespace zeltarget {

inline constexpr std::int64_t kNanosPerSecond = 1000000000;

// A monotonic clock in nanoseconds and an absolute sleep on it. The loop
// takes the system's; a test gives one of its own to make steps late at will.
struct LoopClock {
    std::int64_t (*now)() noexcept;
    void (*sleepUntil)(std::int64_t ns) noexcept;
};

inline std::int64_t monotonicNow() noexcept {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t(t.tv_sec) * kNanosPerSecond + t.tv_nsec;
}

inline void monotonicSleepUntil(std::int64_t ns) noexcept {
    timespec t{};
    t.tv_sec = time_t(ns / kNanosPerSecond);
    t.tv_nsec = long(ns % kNanosPerSecond);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
}

inline constexpr LoopClock kSystemClock{monotonicNow, monotonicSleepUntil};

struct NextDeadline {
    std::int64_t at = 0;
    std::uint64_t skipped = 0;  // deadlines passed, or due, while the step waited to begin
};

// After the step due at `deadline` began at `began`.
constexpr NextDeadline nextDeadline(std::int64_t deadline, std::int64_t began, std::int64_t period) {
    const std::uint64_t skipped = began > deadline ? std::uint64_t((began - deadline) / period) : 0;
    return {deadline + std::int64_t(skipped + 1) * period, skipped};
}

}  // namespace zeltarget

#endif
