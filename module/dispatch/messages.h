// Every fixed text the gateway prints or raises, defined once. Scripts and
// tests compare against these texts byte for byte.
#ifndef ZEL_MODULE_DISPATCH_MESSAGES_H
#define ZEL_MODULE_DISPATCH_MESSAGES_H

namespace zelgate::msg {

// Entry and dispatch.
inline constexpr char kAtLeastOneArgument[] = "At least one argument needed\n";
inline constexpr char kUnknownFunction[] = "Unknown function\n";
inline constexpr char kInconsistentArgumentCount[] = "Internal Error (inconsistent # of arguments)\n";
inline constexpr char kTooManyOutputs[] = "Too many output arguments, %d expected\n";
inline constexpr char kArgumentCountExact[] = "Incorrect number of arguments; %d expected\n";
inline constexpr char kArgumentCountAtLeast[] = "Incorrect number of arguments; at least %d expected\n";
inline constexpr char kArgumentCountAtMost[] = "Incorrect number of arguments; at most %d expected\n";
inline constexpr char kBadPort[] = "Bad port passed in\n";
inline constexpr char kErrorLoadingLibrary[] = "Error loading zelapi.dll\n";
inline constexpr char kNoCommandName[] = "Command name expected after the connection handle\n";
inline constexpr char kCommandNameNotText[] = "Command name must be a character array\n";
inline constexpr char kHostFunctionNoOutput[] = "Host function '%s' returned no value\n";

// Argument readers.
inline constexpr char kArrayMustBeScalar[] = "Array must be a scalar\n";
inline constexpr char kInvalidStructure[] = "Invalid structure\n";
// %s: the command. The library would read the name only up to the zero.
inline constexpr char kNameHoldsZero[] = "%s: a name must not hold a zero character\n";

// Local error codes (errorState) and their texts.
inline constexpr char kComplexNotPermitted[] = "Complex numbers not permitted as argument\n";
inline constexpr char kNotChar[] = "Argument is not of type 'char'\n";
inline constexpr char kUnknownError[] = "Unknown Error\n";
inline constexpr char kNotDouble[] = "Argument is not of type 'double'\n";
inline constexpr char kMoreThanTwoDimensions[] = "Matrices with > 2 dimensions not allowed\n";
inline constexpr char kMemoryAllocation[] = "Memory Allocation Error\n";
inline constexpr char kScopeIndexScalar[] = "Scope Index must be a scalar\n";
inline constexpr char kMustBeRowVector[] = "Argument must be a row vector\n";
inline constexpr char kTooManySignals[] = "Too many signals specified\n";
inline constexpr char kTooManyValues[] = "Too many values specified\n";

// Port handles and slots.
inline constexpr char kPortNotInRange[] = "port not in valid range\n";
inline constexpr char kNotAtValidOffset[] = "Not at a valid offset\n";
inline constexpr char kChecksumMismatch[] = "Checksum does not match\n";
inline constexpr char kNoFreeSlot[] = "No free connection: at most 5 targets can be registered at a time\n";
// A TCP/IP target is known again by its texts, which its slot keeps whole.
inline constexpr char kAddressTooLong[] = "initconn: the target address must not be longer than %d characters\n";
inline constexpr char kIpPortTooLong[] = "initconn: the TCP port text must not be longer than %d characters\n";

// Target file commands.
inline constexpr char kNoFileBufferEntry[] =
    "fsbufferinfo: the target API library has no file buffer entry (ZelFSBufferInfo)\n";

// Connection commands.
inline constexpr char kCloseDefaultFirst[] = "Close existing default connection before setting new one\n";
// On Windows the slot reference printed with %p comes out as eight upper-case
// hex digits behind the "0x"; %08X prints the same bytes everywhere.
inline constexpr char kListSlot[] = "port %d, ptr 0x%08X, checksum %u\n";
inline constexpr char kListTcpIp[] = "Mode TCPIP, IPAdd %s Port %s\n";
// The COM number is the slot's port counted from 1, in 64 bits so that the
// largest port has one.
inline constexpr char kListSerial[] = "Mode RS232, COM%lld, baud %u\n";
inline constexpr char kPingSuccess[] = "success";
inline constexpr char kPingFailed[] = "failed";

}  // namespace zelgate::msg

// The texts of the command handlers, one header per subsystem.
#include "module/commands/application_messages.h"
#include "module/commands/display_messages.h"
#include "module/commands/files_messages.h"
#include "module/commands/logs_messages.h"
#include "module/commands/parameters_messages.h"
#include "module/commands/scopes_messages.h"

#endif
