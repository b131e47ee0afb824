// A real zeltarget process for tests, the C++ side's one launcher: started on
// a free port (and, when asked, a pseudo-terminal), in a temporary root unless
// given one; its stdout goes to a file of a temporary work folder (never an
// unread pipe), where its one listening line is read with a deadline; its
// stderr is the test's. It is stopped (SIGTERM, then SIGKILL after a deadline)
// when the object goes. The process is also killed if the thread that started
// it ends first, so a crashed test leaves none behind.
#ifndef ZEL_TESTS_TARGET_LINK_TARGET_PROCESS_H
#define ZEL_TESTS_TARGET_LINK_TARGET_PROCESS_H

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zeltest {

struct TargetProcessOptions {
    std::filesystem::path executable;  // empty: the build's bin/zeltarget
    bool serialPty = false;            // --serial pty
    bool simulation = false;           // --simulation
    std::filesystem::path root;        // empty: a fresh temporary directory, removed at the end
    std::string secret;                // handed over in ZELTARGET_SECRET; empty: none
    std::vector<std::string> arguments;  // further flags
    std::chrono::milliseconds startDeadline{10000};
    std::chrono::milliseconds stopDeadline{5000};
    // stdout a pipe read up to the listening line and then never, until the
    // target has ended: for the attacks on an output nobody reads.
    bool unreadOutput = false;
};

class TargetProcess {
public:
    // Throws std::runtime_error when the target does not print its listening
    // line by the deadline (it is killed then).
    explicit TargetProcess(TargetProcessOptions options = {});
    ~TargetProcess();
    TargetProcess(const TargetProcess &) = delete;
    TargetProcess &operator=(const TargetProcess &) = delete;

    // The build's zeltarget, and whether it is built.
    static std::filesystem::path builtExecutable();
    static bool built();

    std::uint16_t port() const { return port_; }
    const std::string &address() const { return address_; }
    const std::string &ptyPath() const { return ptyPath_; }  // empty without --serial pty
    const std::string &displayUrl() const { return displayUrl_; }  // empty without --display-port
    const std::filesystem::path &root() const { return root_; }
    pid_t pid() const { return pid_; }
    bool running() const { return !status_; }

    // Sends `signal`, waits up to the stop deadline, then kills. Gives the
    // exit code, or 128 + the signal that ended it. Once ended, gives that again.
    int stop(int signal = SIGTERM);
    // Ends it at once, as a target that loses power (for link-loss tests).
    void kill();

private:
    void readListeningLine(std::chrono::milliseconds deadline);
    void removeWorkdir() noexcept;
    int reap(bool wait);

    TargetProcessOptions options_;
    std::filesystem::path workdir_;  // the target's stdout, and its root unless given one
    std::filesystem::path root_;
    std::filesystem::path stdout_;
    int unread_ = -1;  // the pipe's read end, with unreadOutput
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::string line_;
    std::string address_;
    std::uint16_t port_ = 0;
    std::string ptyPath_;
    std::string displayUrl_;
};

}  // namespace zeltest

#endif
