/*
 * Keeps a fixed table of target connections and converts between its records and handles that fit
 * in a double. A connect looks for a matching record, else takes a free one and fills it once the
 * target is registered. A later command's handle selects the record by byte offset, and its
 * checksum must equal the one drawn at the last fill. Releasing goes through one routine that sets
 * the port back to -1, the mark of a free slot.
 */
#include "module/binding/slots.h"

#include <cstdlib>
#include <cstring>

#include "module/dispatch/errors.h"
#include "module/dispatch/messages.h"
#include "module/dispatch/state.h"
#include "module/kex/kex.h"
#include "module/binding/bound_api.h"

namespace zelgate {
namespace {

// Zero is not the free mark, so until freeAllSlots runs these records read as registered on port
// 0.
PortSlot slots[kSlotCount];  // all bytes 0 at load

constexpr std::uint32_t kTableBytes = sizeof slots;

std::uint32_t tableReference() {
    if constexpr (sizeof(void *) == sizeof(std::uint32_t))
        return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(slots));
    else
        return kSlotTableReference;
}

// 15 bits from each of two draws, whatever the C library's RAND_MAX: bits 15
// and 31 are always 0.
std::uint32_t newChecksum() {
    const auto high = static_cast<std::uint32_t>(std::rand()) & 0x7FFFu;
    const auto low = static_cast<std::uint32_t>(std::rand()) & 0x7FFFu;
    return (high << 16) | low;
}

// Cuts to size - 1 characters and always terminates: a 120-character address keeps 99 in its
// 100-byte field.
void copyCut(char *destination, std::size_t size, const char *text) {
    std::strncpy(destination, text, size - 1);
    destination[size - 1] = '\0';
}

}  // namespace

PortSlot *slotTable() { return slots; }

std::uint32_t slotReference(const PortSlot &slot) {
    const auto offset = static_cast<std::uint32_t>(reinterpret_cast<const char *>(&slot) -
                                                   reinterpret_cast<const char *>(slots));
    return tableReference() + offset;
}

void writeHandle(double *handle, const PortSlot &slot) {
    const std::uint32_t words[2] = {slotReference(slot), slot.checksum};
    std::memcpy(handle, words, sizeof words);
}

std::uint32_t handleWord(double handle, int word) {
    std::uint32_t words[2];
    std::memcpy(words, &handle, sizeof words);
    return words[word];
}

// Compared as numbers, two identical handles whose bits form a NaN would differ.
bool sameHandle(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void freeAllSlots() {
    for (PortSlot &slot : slots) slot.port = -1;
}

PortSlot &validatePortHandle(std::uint32_t word0, std::uint32_t word1) {
    const std::uint32_t base = tableReference();
    if (word0 < base || word0 - base >= kTableBytes) kexErrMsgTxt(msg::kPortNotInRange);
    const std::uint32_t offset = word0 - base;
    if (offset % sizeof(PortSlot) != 0) kexErrMsgTxt(msg::kNotAtValidOffset);
    // Relies on the raises above not returning. With 136-byte records, a word0 of base + 272 gives
    // slots[2], while base + 100 fails the offset check.
    PortSlot &slot = slots[offset / sizeof(PortSlot)];
    if (slot.checksum != word1) kexErrMsgTxt(msg::kChecksumMismatch);
    return slot;
}

PortSlot *findFreeSlot() {
    for (PortSlot &slot : slots)
        if (slot.port == -1) return &slot;
    return nullptr;
}

PortSlot *findSlot(int protocol, const char *address, const char *ipPort, int comPort, int baudRate) {
    for (PortSlot &slot : slots) {
        if (slot.port == -1 || slot.protocol != protocol) continue;
        // For serial targets both numbers must match, so the same COM port at another baud rate is
        // a different target.
        const bool same = protocol == kProtocolTcpIp
                              ? std::strcmp(slot.ipAddress, address) == 0 && std::strcmp(slot.ipPort, ipPort) == 0
                              : slot.comPort == comPort && slot.baudRate == baudRate;
        if (same) return &slot;
    }
    return nullptr;
}

void fillSlot(PortSlot &slot, int port, int protocol, const char *address, const char *ipPort, int comPort,
              int baudRate) {
    slot.port = port;
    slot.connected = 0;
    slot.protocol = protocol;
    slot.comPort = comPort;
    slot.baudRate = baudRate;
    slot.checksum = newChecksum();
    copyCut(slot.ipAddress, sizeof slot.ipAddress, address);
    copyCut(slot.ipPort, sizeof slot.ipPort, ipPort);
}

void releaseSlotUnreported(PortSlot &slot) {
    if (slot.port == -1) return;
    if (slot.connected) api::ZelCloseConnection(slot.port);
    api::ZelDeRegisterTarget(slot.port);
    // Comes after the API calls, which still need the port number. The checksum stays until the
    // next fillSlot.
    slot.port = -1;
    slot.connected = 0;
    slot.protocol = 0;
    // Only the reference word is compared, so the default is dropped whatever checksum it carries.
    if (handleWord(defaultPort, 0) == slotReference(slot)) defaultPort = 0.0;
    if (kexIsLocked()) kexUnlock();
}

void releaseSlot(PortSlot &slot) {
    if (slot.port == -1) return;
    releaseSlotUnreported(slot);
    // Reported only now, so a failed close or deregistration never leaves a
    // half-released slot.
    raiseIfError();
}

void releaseAllSlots() {
    for (PortSlot &slot : slots) releaseSlot(slot);
}

}  // namespace zelgate
