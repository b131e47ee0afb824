// Small helpers of the library's tests.
#ifndef ZEL_TESTS_ZELAPI_TEST_SUPPORT_H
#define ZEL_TESTS_ZELAPI_TEST_SUPPORT_H

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "api/zelapi_buffers.h"
#include "tests/eventually.h"
#include "zelapi_api.h"

// A pseudo-terminal stands in for a serial line in the tests; Windows has none.
#if defined(_WIN32)
#define ZELAPI_SKIP_WITHOUT_PTY() GTEST_SKIP() << "needs a pseudo-terminal as its serial line, which Windows lacks"
#else
#define ZELAPI_SKIP_WITHOUT_PTY() static_cast<void>(0)
#endif

namespace zelapitest {

// Sets an environment variable for the life of the guard.
class EnvSetting {
public:
    EnvSetting(const char *name, const std::string &value) : name_(name) {
        if (const char *old = std::getenv(name)) old_ = old;
        set(name, value.c_str());
    }
    ~EnvSetting() { set(name_, old_ ? old_->c_str() : nullptr); }
    EnvSetting(const EnvSetting &) = delete;
    EnvSetting &operator=(const EnvSetting &) = delete;

private:
    // Null removes the variable. On Windows the C library's environment is
    // the one the library's DLL reads too: both use the same C runtime DLL.
    static void set(const char *name, const char *value) {
#if defined(_WIN32)
        ::_putenv_s(name, value != nullptr ? value : "");
#else
        if (value != nullptr) ::setenv(name, value, 1);
        else ::unsetenv(name);
#endif
    }

    const char *name_;
    std::optional<std::string> old_;
};

using zeltest::eventually;

inline std::string errorText(int code) {
    char buffer[zelbuf::kErrorText];
    return ZelErrorMsg(code, buffer);
}

// The last error, cleared for the next step.
inline int takeError() {
    const int code = ZelGetLastError();
    ZelSetLastError(0);
    return code;
}

// The last error's text with its detail, empty for none; cleared for the next step.
inline std::string takeFailure() {
    const int code = ZelGetLastError();
    const std::string text = code != 0 ? errorText(code) : "";
    ZelSetLastError(0);
    return text;
}

// A TCP target registered for the life of the guard.
class Registered {
public:
    Registered(const std::string &address, const std::string &port)
        : port_(ZelRegisterTarget(2, address.c_str(), port.c_str(), 0, 0)) {}
    explicit Registered(int comPort, int baud = 115200) : port_(ZelRegisterTarget(1, "", "", comPort, baud)) {}
    ~Registered() {
        if (port_ >= 0) ZelDeRegisterTarget(port_);
        ZelSetLastError(0);
    }
    Registered(const Registered &) = delete;
    Registered &operator=(const Registered &) = delete;
    int port() const { return port_; }

private:
    int port_;
};

// A loopback port on which nothing listens.
int closedPort();

// A loopback port that accepts connections (the kernel does) and never
// answers a byte.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener &) = delete;
    SilentListener &operator=(const SilentListener &) = delete;
    std::string port() const { return std::to_string(port_); }

private:
    struct Socket;
    std::unique_ptr<Socket> socket_;
    int port_ = 0;
};

}  // namespace zelapitest

#endif
