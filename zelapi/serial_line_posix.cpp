/*
 * COM port numbers map straight onto ttyS devices, and termios flushes both queues.
 */
#include "zelapi/serial_line.h"

#include <termios.h>

namespace zelapi {

std::string systemSerialDevice(int comPort) { return "/dev/ttyS" + std::to_string(comPort); }

void discardPending(asio::serial_port &line) { ::tcflush(line.native_handle(), TCIOFLUSH); }

}  // namespace zelapi
