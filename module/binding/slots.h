// The five connection slots and the handles that name them.
#ifndef ZEL_MODULE_BINDING_SLOTS_H
#define ZEL_MODULE_BINDING_SLOTS_H

#include <cstdint>

namespace zelgate {

// The longest address and TCP port texts a slot keeps.
inline constexpr int kAddressLength = 99;
inline constexpr int kIpPortLength = 9;

struct PortSlot {
    std::int32_t port;       // API port number from ZelRegisterTarget; -1 when free
    std::int32_t connected;  // 1 while the connection is open
    std::uint32_t checksum;  // word 1 of the slot's handles
    std::int32_t protocol;   // 1 RS-232, 2 TCP/IP; 0 once released
    std::int32_t comPort;    // counted from 0 (0 is COM1)
    std::int32_t baudRate;
    char ipAddress[kAddressLength + 1];
    char ipPort[kIpPortLength + 1];
};

inline constexpr int kSlotCount = 5;
inline constexpr int kProtocolSerial = 1;
inline constexpr int kProtocolTcpIp = 2;

// A handle is a double whose two 32-bit words, in memory order, are the slot
// reference and the slot's checksum. A reference is the table's base
// reference plus the byte offset of the slot's record: where addresses have 32
// bits, the base is the table's address, so the reference is the record's
// address; wider addresses do not fit, and the base is kSlotTableReference,
// like an address in a 32-bit space of its own. Handles are compared by their
// bits.
inline constexpr std::uint32_t kSlotTableReference = 0x00A50000u;

std::uint32_t slotReference(const PortSlot &slot);
void writeHandle(double *handle, const PortSlot &slot);
std::uint32_t handleWord(double handle, int word);
bool sameHandle(double a, double b);

// Marks every slot free (binding).
void freeAllSlots();

// Turns a handle back into its slot; raises "port not in valid range\n",
// "Not at a valid offset\n" or "Checksum does not match\n". A free slot passes.
PortSlot &validatePortHandle(std::uint32_t word0, std::uint32_t word1);

PortSlot *findFreeSlot();
PortSlot *findSlot(int protocol, const char *address, const char *ipPort, int comPort, int baudRate);

// Fills a newly registered slot (texts cut to fit: only a serial target's,
// which are never compared, can be longer) with a new checksum.
void fillSlot(PortSlot &slot, int port, int protocol, const char *address, const char *ipPort, int comPort,
              int baudRate);

// Closes and deregisters the target of a registered slot, frees the slot,
// forgets it as default, unlocks the module once; then reports API errors.
void releaseSlot(PortSlot &slot);
void releaseAllSlots();
// The same without the report: an API error is left in the last error.
void releaseSlotUnreported(PortSlot &slot);

// The slots in table order, for listing.
PortSlot *slotTable();

}  // namespace zelgate

#endif
