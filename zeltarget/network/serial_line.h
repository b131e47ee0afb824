// Opening the target's serial line: a pseudo-terminal it creates, or a device.
#ifndef ZEL_TARGET_LINK_SERIAL_LINE_H
#define ZEL_TARGET_LINK_SERIAL_LINE_H

#include <asio.hpp>
#include <string>

namespace zeltarget {

// A pseudo-terminal in raw mode. The target reads and writes its master;
// hosts open the slave at `path`. The target keeps a slave descriptor open
// itself, so that a host closing its side does not hang up the master and
// the raw mode stays set for the next host.
class Pty {
public:
    Pty();  // throws std::system_error
    ~Pty();
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    // Hands over the master descriptor (once).
    int takeMaster();
    const std::string &path() const { return path_; }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

// A serial device at `baud`, eight data bits, no parity, one stop bit, no
// flow control, raw.
asio::serial_port openSerialDevice(asio::io_context &io, const std::string &path, unsigned baud);

}  // namespace zeltarget

#endif
