/*
 * Provides the two serial streams a link can run on: a pseudo-terminal pair in raw mode, and a
 * device opened at a given baud rate with 8 data bits, no parity, one stop bit and no flow
 * control. Pty opens the master, unlocks and names the slave, then opens that as well. takeMaster
 * hands the master on, and the destructor closes what is left.
 */
#include "target/link/serial_line.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace zeltarget {
namespace {

[[noreturn]] void fail(const char *what) { throw std::system_error(errno, std::generic_category(), what); }

}  // namespace

Pty::Pty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) fail("posix_openpt");
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        // close may overwrite errno, so the cause is saved before it.
        const int saved = errno;
        ::close(master_);
        throw std::system_error(saved, std::generic_category(), "grantpt/unlockpt");
    }
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0) {
        const int saved = errno;
        ::close(master_);
        throw std::system_error(saved, std::generic_category(), "ptsname");
    }
    path_ = name;
    // Held open because on Linux a master's reads fail with EIO once no slave is open.
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    if (slave_ < 0 || ::tcgetattr(slave_, &raw) != 0) {
        const int saved = errno;
        if (slave_ >= 0) ::close(slave_);
        ::close(master_);
        throw std::system_error(saved, std::generic_category(), "opening the pseudo-terminal");
    }
    ::cfmakeraw(&raw);
    ::tcsetattr(slave_, TCSANOW, &raw);
}

Pty::~Pty() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
}

int Pty::takeMaster() {
    const int fd = master_;
    // The caller now owns the descriptor; -1 keeps the destructor from closing it.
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
