/*
 * Starts a browser as a child process, collects what it prints through a pipe, and hands the text
 * back only if the output reached its end in time and the child exited with 0. The profile folder
 * is made first, since the arguments name it, and is removed at the end whether or not the browser
 * ran.
 */
#include "chromium.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

namespace zeltest {

bool chromiumInstalled() { return ::access(kChromium, X_OK) == 0; }

std::optional<std::string> dumpDom(const std::string &url, std::chrono::milliseconds deadline) {
    std::string profile = (std::filesystem::temp_directory_path() / "zeltarget-chromium-XXXXXX").string();
    // mkdtemp replaces the X's in place, so from here on profile holds the real path.
    if (::mkdtemp(profile.data()) == nullptr) return std::nullopt;
    std::vector<std::string> args{kChromium,
                                  "--headless",
                                  "--disable-gpu",
                                  "--disable-quic",
                                  "--no-first-run",
                                  "--disable-background-networking",
                                  "--disable-component-update",
                                  "--disable-sync",
                                  "--user-data-dir=" + profile};
    // Its sandbox refuses to run as root.
    if (::geteuid() == 0) args.emplace_back("--no-sandbox");
    args.insert(args.end(), {"--dump-dom", url});
    // These pointers lead into the strings of args, which must not change any more. The list is
    // built before the fork, so the child only has to call execv.
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::optional<std::string> dom;
    int out[2];
    // Both ends close at the exec; the browser keeps only the copy that dup2 puts on its standard
    // output.
    if (::pipe2(out, O_CLOEXEC) == 0) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);  // one group: whatever it starts ends with it
            ::dup2(out[1], STDOUT_FILENO);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDERR_FILENO);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        if (pid > 0) {
            std::string text;
            const auto by = std::chrono::steady_clock::now() + deadline;
            bool ended = false;
            for (;;) {
                // Worked out anew each round, so the deadline bounds the whole reading and not
                // each pause in it.
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(by - std::chrono::steady_clock::now());
                pollfd p{out[0], POLLIN, 0};
                if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) break;
                char chunk[4096];
                const ssize_t n = ::read(out[0], chunk, sizeof chunk);
                // The end comes once every copy of the write end is closed, which is why the
                // parent closed its own before reading.
                if (n <= 0) {
                    ended = true;
                    break;
                }
                text.append(chunk, std::size_t(n));
            }
            ::kill(-pid, SIGKILL);
            int status = 0;
            ::waitpid(pid, &status, 0);
            // Text cut off by the deadline is dropped, and so is that of a child that could not
            // start the browser and left with 127.
            if (ended && WIFEXITED(status) && WEXITSTATUS(status) == 0) dom = std::move(text);
        }
        ::close(out[0]);
    }
    std::error_code ignored;
    std::filesystem::remove_all(profile, ignored);
    return dom;
}

}  // namespace zeltest
