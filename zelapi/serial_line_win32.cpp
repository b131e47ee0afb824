#include "zelapi/serial_line.h"

#include <windows.h>

namespace zelapi {

// The device namespace's name reaches every COM port, COM10 and above too.
std::string systemSerialDevice(int comPort) { return "\\\\.\\COM" + std::to_string(comPort + 1); }

void discardPending(asio::serial_port &line) { PurgeComm(line.native_handle(), PURGE_RXCLEAR | PURGE_TXCLEAR); }

}  // namespace zelapi
