// A serial line with noise, for tests and benchmarks: a thread relays the
// bytes between a target's pseudo-terminal and one of its own, whose slave a
// host opens, flipping bits and losing bytes at set rates. The damage is
// drawn from a seed, so a run can be repeated.
#ifndef ZEL_TESTS_NOISY_LINE_NOISY_RELAY_H
#define ZEL_TESTS_NOISY_LINE_NOISY_RELAY_H

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace noisyline {

struct Noise {
    double bitErrorRate = 0;  // the chance of each bit to be flipped
    double byteLossRate = 0;  // the chance of each byte to be lost
    std::uint64_t seed = 1;
};

class NoisyRelay {
public:
    // Relays to the pseudo-terminal slave at targetPath; throws std::system_error.
    NoisyRelay(const std::string &targetPath, Noise noise);
    ~NoisyRelay();
    NoisyRelay(const NoisyRelay &) = delete;
    NoisyRelay &operator=(const NoisyRelay &) = delete;

    // The slave a host opens as its serial line.
    const std::string &hostPath() const { return hostPath_; }
    std::uint64_t bitsFlipped() const { return flipped_; }
    std::uint64_t bytesLost() const { return lost_; }
    std::uint64_t bytesRelayed() const { return relayed_; }

private:
    void run();

    int target_ = -1, master_ = -1, slave_ = -1, wake_[2] = {-1, -1};
    std::string hostPath_;
    Noise noise_;
    std::atomic<std::uint64_t> flipped_{0}, lost_{0}, relayed_{0};
    std::thread thread_;
};

}  // namespace noisyline

#endif
