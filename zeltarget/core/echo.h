// What the target says on its output while echo is on. Lines are queued in
// room set aside at the start and written by a thread of their own, so that
// an output nobody reads never holds the thread that serves the hosts: a line
// that finds the queue full is dropped and counted, and the count is said
// once the output takes lines again. Every line is made printable first, so
// that no text a host sends can steer the terminal that shows it.
#ifndef ZEL_TARGET_CORE_ECHO_H
#define ZEL_TARGET_CORE_ECHO_H

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zeltarget {

// `text` with every byte that could steer a terminal written as \xHH: the
// C0 controls (ESC among them, so no escape sequence survives), DEL, the C1
// controls (as UTF-8 or as bare bytes) and any byte that is not part of
// well-formed UTF-8; a backslash becomes \\. Other UTF-8 passes unchanged.
std::string printable(std::string_view text);

class Echo {
public:
    static constexpr std::size_t kQueueBytes = 64 * 1024;

    explicit Echo(int fd);  // writes to `fd`, which it does not own
    ~Echo();  // writes what the output takes without waiting, drops the rest
    Echo(const Echo &) = delete;
    Echo &operator=(const Echo &) = delete;

    // Queues "zeltarget: LINE\n" with the line made printable; never waits
    // for the output.
    void say(std::string_view line);
    // Lines dropped so far because the queue was full or the output gone.
    std::uint64_t dropped() const;

private:
    void run();
    bool writeAll(const char *data, std::size_t size);  // false: stopping

    const int fd_;
    int wake_[2] = {-1, -1};  // a pipe that ends a wait for the output
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<char> ring_;
    std::size_t first_ = 0, used_ = 0;
    std::uint64_t dropped_ = 0, unsaid_ = 0;  // all drops; those not yet said
    bool stopping_ = false, gone_ = false;
    std::thread thread_;
};

}  // namespace zeltarget

#endif
