// What differs between systems about a serial line: the device of a COM port
// and discarding what the line holds (serial_line_posix.cpp,
// serial_line_win32.cpp).
#ifndef ZEL_ZELAPI_SERIAL_LINE_H
#define ZEL_ZELAPI_SERIAL_LINE_H

#include <string>

#include <asio/serial_port.hpp>

namespace zelapi {

// The system's device of COM port n, counted from 0 (COM1 is 0).
std::string systemSerialDevice(int comPort);

// Drops the bytes received and not read, and those written and not sent.
void discardPending(asio::serial_port &line);

}  // namespace zelapi

#endif
