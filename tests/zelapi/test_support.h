// Small helpers of the library's tests.
#ifndef ZEL_TESTS_ZELAPI_TEST_SUPPORT_H
#define ZEL_TESTS_ZELAPI_TEST_SUPPORT_H

#include <cstdlib>
#include <optional>
#include <string>

#include "link/zelapi_buffers.h"
#include "zelapi_api.h"

namespace zelapitest {

// Sets an environment variable for the life of the guard.
class EnvSetting {
public:
    EnvSetting(const char *name, const std::string &value) : name_(name) {
        if (const char *old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~EnvSetting() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }
    EnvSetting(const EnvSetting &) = delete;
    EnvSetting &operator=(const EnvSetting &) = delete;

private:
    const char *name_;
    std::optional<std::string> old_;
};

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
    int port_ = 0;
    int fd_;
};

}  // namespace zelapitest

#endif
