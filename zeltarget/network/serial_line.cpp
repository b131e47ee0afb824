/*
 * Opens the two kinds of serial line: a new pseudo-terminal in raw mode, or an existing device set
 * to eight data bits, no parity, one stop bit and no flow control.
 */
#include "zeltarget/network/serial_line.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace zeltarget {

Pty::Pty() {
    // Closes what was opened and throws, keeping the error of the call that failed.
    const auto fail = [this](const char *what) {
        // Saved first because close() may overwrite errno. The descriptors are closed here since a
        // constructor that throws never runs its destructor.
        const int saved = errno;
        if (slave_ >= 0) ::close(slave_);
        if (master_ >= 0) ::close(master_);
        throw std::system_error(saved, std::generic_category(), what);
    };
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) fail("posix_openpt");
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0) fail("grantpt/unlockpt");
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0) fail("ptsname");
    path_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Raw mode stops the terminal from echoing, translating line ends or acting on control bytes,
    // which would corrupt binary frames.
    termios raw{};
    if (slave_ < 0 || ::tcgetattr(slave_, &raw) != 0) fail(name);
    ::cfmakeraw(&raw);
    if (::tcsetattr(slave_, TCSANOW, &raw) != 0) fail(name);
}

Pty::~Pty() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
}

int Pty::takeMaster() {
    const int fd = master_;
    // The caller now owns the descriptor; -1 keeps the destructor from closing it too.
    master_ = -1;
    return fd;
}

asio::serial_port openSerialDevice(asio::io_context &io, const std::string &path, unsigned baud) {
    asio::serial_port port(io, path);
    port.set_option(asio::serial_port::baud_rate(baud));
    port.set_option(asio::serial_port::character_size(8));
    port.set_option(asio::serial_port::parity(asio::serial_port::parity::none));
    port.set_option(asio::serial_port::stop_bits(asio::serial_port::stop_bits::one));
    port.set_option(asio::serial_port::flow_control(asio::serial_port::flow_control::none));
    return port;
}

}  // namespace zeltarget
