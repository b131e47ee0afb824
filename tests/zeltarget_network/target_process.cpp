/*
 * Starts a child process and learns where it listens from the first line it prints. The
 * constructor prepares folder, arguments, environment and output, forks, then polls for that line
 * and parses it into address, port and paths. From then on reap() is the one place that collects
 * the child, and status_, once set, tells stop() and kill() that there is nothing left to signal.
 * The work folder goes last, after the child has ended.
 */
#include "tests/zeltarget_network/target_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "zeltarget/program/launch.h"

extern char **environ;

namespace zeltest {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path TargetProcess::builtExecutable() { return ZELTARGET_BUILT; }

// Looks at the file at each call, so the answer follows a build made or removed meanwhile.
bool TargetProcess::built() { return ::access(ZELTARGET_BUILT, X_OK) == 0; }

TargetProcess::TargetProcess(TargetProcessOptions options) : options_(std::move(options)) {
    const fs::path executable = options_.executable.empty() ? builtExecutable() : options_.executable;
    // mkdtemp writes the chosen name over the X's, so the string must be writable and holds the
    // real path afterwards.
    std::string pattern = (fs::temp_directory_path() / "zeltarget-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp: " + pattern);
    workdir_ = pattern;
    // A root made here lies inside the work folder and is removed with it; one given by the caller
    // is left in place.
    root_ = options_.root.empty() ? workdir_ / "root" : options_.root;
    fs::create_directories(root_);
    stdout_ = workdir_ / "stdout";

    // Port 0 lets the system pick a free port; the number picked is known only from the listening
    // line.
    std::vector<std::string> args{executable.string(), "--port", "0", "--root", root_.string()};
    if (options_.serialPty) args.insert(args.end(), {"--serial", "pty"});
    if (options_.simulation) args.emplace_back("--simulation");
    args.insert(args.end(), options_.arguments.begin(), options_.arguments.end());
    std::vector<std::string> env;
    // With the "=" the match is on the whole name, so a longer variable that merely begins alike
    // is passed on. An inherited secret is dropped even when the options give none.
    const std::string secretPrefix = std::string(zeltarget::launch::kSecretVariable) + "=";
    for (char **e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, secretPrefix.c_str(), secretPrefix.size()) != 0) env.emplace_back(*e);
    if (!options_.secret.empty()) env.push_back(secretPrefix + options_.secret);

    // Everything the child needs is made before the fork: it only execs. Its
    // stdout goes to a file, never a pipe left unread once the line is in.
    std::vector<char *> argv, envp;
    // These pointers lead into the strings of args and env, which must not change from here to the
    // exec.
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out = -1;
    // Both ends close at the exec; only the copy that dup2 puts on stdout stays open in the child.
    // If pipe2 fails, out stays -1 and the check below throws.
    if (int ends[2]; options_.unreadOutput && ::pipe2(ends, O_CLOEXEC) == 0) {
        unread_ = ends[0];
        out = ends[1];
    } else if (!options_.unreadOutput) {
        out = ::open(stdout_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    }
    if (out < 0) {
        removeWorkdir();
        throw std::runtime_error("cannot make " + stdout_.string());
    }
    // Taken before the fork, so the child can tell whether its parent ended before the death
    // signal was set up; that signal would then never come.
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) {
        ::close(out);
        removeWorkdir();
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        ::dup2(out, STDOUT_FILENO);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out);
    try {
        readListeningLine(options_.startDeadline);
    } catch (...) {
        // A constructor that throws gets no destructor call, so the child is ended and the folder
        // removed here, in that order.
        kill();
        removeWorkdir();
        throw;
    }
}

TargetProcess::~TargetProcess() {
    stop();
    removeWorkdir();
}

void TargetProcess::removeWorkdir() noexcept {
    // The unread pipe goes with it, once the target no longer writes to it.
    if (unread_ >= 0) ::close(unread_);
    unread_ = -1;
    // The overload with an error code does not throw on a file system error, as a noexcept
    // function called from the destructor needs.
    std::error_code ignored;
    fs::remove_all(workdir_, ignored);
}

// The target's stdout until its first line is whole, or the target ends, or
// the deadline passes.
void TargetProcess::readListeningLine(std::chrono::milliseconds deadline) {
    const auto by = Clock::now() + deadline;
    for (;;) {
        if (unread_ >= 0) {
            // A byte at a time, so that nothing after the line is taken.
            char c = 0;
            // The zero timeout keeps poll from blocking, so the deadline below is still checked.
            // Bytes of an unfinished line stay in line_ for the next pass.
            pollfd ready{unread_, POLLIN, 0};
            while (line_.find('\n') == std::string::npos && ::poll(&ready, 1, 0) > 0 && ::read(unread_, &c, 1) == 1)
                line_.push_back(c);
        } else {
            // The file is read afresh from its start each time, so line_ is replaced, not added
            // to.
            std::ifstream in(stdout_, std::ios::binary);
            line_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        if (line_.find('\n') != std::string::npos) break;
        // Checked after the newline, so a target that printed its line and then ended still has it
        // parsed.
        if (reap(false) >= 0) throw std::runtime_error("zeltarget ended before listening: '" + line_ + "'");
        if (Clock::now() > by) throw std::runtime_error("zeltarget printed no listening line in time: '" + line_ + "'");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    line_.resize(line_.find('\n'));

    // zeltarget listening tcp ADDRESS:PORT[ serial PATH][ display URL]
    std::istringstream words(line_.substr(std::min(line_.size(), std::strlen(zeltarget::launch::kListening))));
    std::string word;
    while (words >> word) {
        if (word == zeltarget::launch::kTcp && words >> word) {
            // The last colon parts the port, as an IPv6 address has colons of its own:
            // "[::1]:4711" gives "[::1]" and 4711.
            const auto colon = word.rfind(':');
            if (colon == std::string::npos) break;
            address_ = word.substr(0, colon);
            port_ = static_cast<std::uint16_t>(std::stoul(word.substr(colon + 1)));
        } else if (word == zeltarget::launch::kSerial && words >> word) {
            ptyPath_ = word;
        } else if (word == zeltarget::launch::kDisplay && words >> word) {
            displayUrl_ = word;
        }
    }
    // rfind from position 0 can match only at the start, so this asks whether the line begins with
    // the prefix. A port still 0 means that no usable tcp entry was found.
    if (line_.rfind(zeltarget::launch::kListening, 0) != 0 || port_ == 0 ||
        (options_.serialPty && ptyPath_.empty()))
        throw std::runtime_error("not a listening line: '" + line_ + "'");
}

// Gives the exit status, or -1 while the child still runs or when waitpid fails. With `wait` it
// blocks until the child ends.
int TargetProcess::reap(bool wait) {
    if (status_) return *status_;
    int raw = 0;
    pid_t got;
    do got = ::waitpid(pid_, &raw, wait ? 0 : WNOHANG);
    while (got < 0 && errno == EINTR);
    if (got != pid_) return -1;
    // Exit code 3 stays 3, and an end by SIGKILL (9) gives 137. The result is kept because a child
    // can be collected only once.
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return *status_;
}

int TargetProcess::stop(int signal) {
    // Once collected, the pid may belong to another process, so no signal may be sent to it.
    if (status_) return *status_;
    ::kill(pid_, signal);
    const auto by = Clock::now() + options_.stopDeadline;
    while (Clock::now() < by) {
        if (reap(false) >= 0) return *status_;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    // SIGKILL cannot be caught or ignored, so this wait needs no deadline.
    return reap(true);
}

void TargetProcess::kill() {
    if (status_) return;
    ::kill(pid_, SIGKILL);
    // Waits for the end, so running() is false on return and the pid is not left a zombie.
    reap(true);
}

}  // namespace zeltest
