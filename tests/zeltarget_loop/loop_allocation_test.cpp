// The loop thread allocates nothing: a run busy with scopes of every type,
// parameter changes and reads of signals, logs and lateness, in simulation and
// in real time, while this binary's operator new counts what the loop thread
// allocates (the loop names its thread; no other thread carries that name).
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "scope_fixture.h"

namespace {

constexpr char kLoopThreadName[] = "zeltarget loop";
std::atomic<std::uint64_t> loopAllocations{0};

void *allocate(std::size_t size, std::size_t alignment) {
    char name[16] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) == 0 && std::strcmp(name, kLoopThreadName) == 0)
        loopAllocations.fetch_add(1, std::memory_order_relaxed);
    if (size == 0) size = 1;
    void *p = alignment <= alignof(std::max_align_t)
                  ? std::malloc(size)
                  : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    if (!p) throw std::bad_alloc();
    return p;
}

}  // namespace

// Every form: a sanitizer's runtime brings its own of each form not replaced.
void *operator new(std::size_t size) { return allocate(size, 0); }
void *operator new[](std::size_t size) { return allocate(size, 0); }
void *operator new(std::size_t size, std::align_val_t a) { return allocate(size, std::size_t(a)); }
void *operator new[](std::size_t size, std::align_val_t a) { return allocate(size, std::size_t(a)); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    try {
        return allocate(size, 0);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}
void *operator new[](std::size_t size, const std::nothrow_t &tag) noexcept { return operator new(size, tag); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }

namespace {

// The count sees a thread of the loop's name, and only such a thread.
TEST(LoopAllocations, TheCountSeesTheLoopThreadOnly) {
    const std::uint64_t before = loopAllocations.load();
    ::operator delete(::operator new(8));
    EXPECT_EQ(loopAllocations.load(), before);
    // Called as functions, which a compiler may not leave out as it may a
    // new-expression whose result goes unused.
    std::thread([] {
        pthread_setname_np(pthread_self(), kLoopThreadName);
        ::operator delete(::operator new(8));
        ::operator delete[](::operator new[](100));
        ::operator delete(::operator new(8, std::nothrow));
        ::operator delete(::operator new(64, std::align_val_t(64)), std::align_val_t(64));
    }).join();
    EXPECT_EQ(loopAllocations.load(), before + 4);
    loopAllocations = 0;
}

constexpr std::int32_t kHost = 1, kTarget = 2, kFile = 3;
constexpr std::int32_t kGainK = 4;  // sine.zelapp: gain1/K
constexpr int kAcquisitions = 4;    // of the host scope, read whole, in each mode

class LoopAllocationTest : public ScopeTest {
protected:
    void busyRun(bool simulation) {
        makeTarget(simulation);
        load("sine", appText("sine.zelapp"));
        hostScope(kHost, {{Prop::scopeSamples, 100}, {Prop::scopeAutoRestart, 1}});
        for (const auto &[scope, type] : {std::pair{kTarget, ScopeType::target}, std::pair{kFile, ScopeType::file}}) {
            ASSERT_EQ(define(scope, type).status, Status::ok);
            ASSERT_EQ(addSignal(scope, kGain).status, Status::ok);
            ASSERT_EQ(setting(scope, Prop::scopeSamples, 50).status, Status::ok);
            ASSERT_EQ(setting(scope, Prop::scopeAutoRestart, 1).status, Status::ok);
        }
        for (const std::int32_t scope : {kHost, kTarget, kFile})
            ASSERT_EQ(act(Msg::scopeStart, scope).status, Status::ok);
        loopAllocations = 0;
        int logsRead = 0;
        start();
        for (int n = 0; n < kAcquisitions; ++n) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!finished(kHost)) {
                ASSERT_LT(std::chrono::steady_clock::now(), until) << "no acquisition " << n;
                // A run the machine held up long enough to overrun starts again.
                if (value(Prop::running) == 0.0) start();
                ASSERT_EQ(setParam(kGainK, {n % 2 ? 2.0 : 3.0}).status, Status::ok);
                EXPECT_EQ(signals({kWave, kGain, kFilter}).size(), 3u);
                // A run (re)started a moment ago may have logged no step yet.
                const Status log = logWindow(LogKind::time, 0, 0, 1).status;
                EXPECT_TRUE(log == Status::ok || log == Status::indexRange) << int(log);
                logsRead += log == Status::ok;
                reply("1070;");
            }
            EXPECT_EQ(data(kHost, kGain, 0, 100).size(), 100u);
        }
        ASSERT_EQ(call(Msg::stopApp).status, Status::ok);
        EXPECT_GT(logsRead, 0) << "the log was never read while the loop ran";
        EXPECT_EQ(loopAllocations.load(), 0u) << (simulation ? "simulation" : "real time");
    }
};

TEST_F(LoopAllocationTest, ABusyRunAllocatesNothingOnTheLoopThread) {
    for (const bool simulation : {true, false}) busyRun(simulation);
}

}  // namespace
