// The connection commands: register targets, hand out and check handles,
// close, release and list connections, ping targets.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "module/dispatch/call.h"
#include "module/dispatch/convert.h"
#include "module/dispatch/errors.h"
#include "module/dispatch/messages.h"
#include "module/dispatch/state.h"
#include "module/kex/kex.h"
#include "module/binding/bound_api.h"
#include "module/binding/slots.h"

namespace zelgate {
namespace {

// A TCP/IP target is found again by its address and port texts: a text its
// slot could keep only cut would never compare equal, and every initconn of
// the target would register it again.
void checkTextFits(const char *text, int longest, const char *refusal) {
    if (std::strlen(text) <= static_cast<std::size_t>(longest)) return;
    std::snprintf(messageBuffer, sizeof messageBuffer, refusal, longest);
    kexErrMsgTxt(messageBuffer);
}

}  // namespace

void cmd_initconn(const Call &call) {
    if (call.nlhs == 0) return;
    const int protocol = toInt32(scalarArg(call.prhs[0])) == kProtocolTcpIp ? kProtocolTcpIp : kProtocolSerial;
    char *address = stringArg(call.prhs[1]);
    char *ipPort = stringArg(call.prhs[2]);
    const int comPort = toInt32(scalarArg(call.prhs[3]));
    const int baudRate = toInt32(scalarArg(call.prhs[4]));
    if (protocol == kProtocolTcpIp) {
        checkTextFits(address, kAddressLength, msg::kAddressTooLong);
        checkTextFits(ipPort, kIpPortLength, msg::kIpPortTooLong);
    }

    currentSlot = findSlot(protocol, address, ipPort, comPort, baudRate);
    if (currentSlot == nullptr) {
        currentSlot = findFreeSlot();
        if (currentSlot == nullptr) kexErrMsgTxt(msg::kNoFreeSlot);
        raiseIfError();
        const int port = api::ZelRegisterTarget(protocol, address, ipPort, comPort, baudRate);
        raiseIfError();
        fillSlot(*currentSlot, port, protocol, address, ipPort, comPort, baudRate);
    }
    kxFree(address);
    kxFree(ipPort);

    // The handle's words are written into the double's storage, so its bits
    // never travel as a floating-point value.
    call.plhs[0] = kxCreateDoubleScalar(0.0);
    writeHandle(kxGetPr(call.plhs[0]), *currentSlot);
    kexLock();
    raiseIfError();
}

void cmd_closecom(const Call &call) {
    api::ZelCloseConnection(call.port);
    currentSlot->connected = 0;
    raiseIfError();
}

void cmd_closeallconn(const Call &) {
    releaseAllSlots();
    raiseIfError();
}

void cmd_resetconn(const Call &) {
    releaseSlot(*currentSlot);
    raiseIfError();
}

void cmd_listallconn(const Call &) {
    PortSlot *slots = slotTable();
    for (int i = 0; i < kSlotCount; ++i) {
        const PortSlot &slot = slots[i];
        if (slot.port == -1) continue;
        kexPrintf(msg::kListSlot, slot.port, slotReference(slot), slot.checksum);
        if (slot.protocol == kProtocolTcpIp)
            kexPrintf(msg::kListTcpIp, slot.ipAddress, slot.ipPort);
        else
            kexPrintf(msg::kListSerial, static_cast<long long>(slot.comPort) + 1, static_cast<unsigned>(slot.baudRate));
    }
    raiseIfError();
}

void cmd_setdefaultgateid(const Call &call) {
    const double handle = scalarArg(call.prhs[0]);
    if (defaultPort != 0.0 && !sameHandle(defaultPort, handle)) kexErrMsgTxt(msg::kCloseDefaultFirst);
    validatePortHandle(handleWord(handle, 0), handleWord(handle, 1));
    defaultPort = handle;
    raiseIfError();
}

void cmd_settimeout(const Call &call) {
    api::ZelSetLoadTimeOut(call.port, toInt32(scalarArg(call.prhs[0])));
    raiseIfError();
}

void cmd_targetping(const Call &call) {
    PortSlot &slot = *currentSlot;
    if (slot.protocol == kProtocolSerial) {
        // The serial line is opened for the ping only; the slot stays marked
        // not connected.
        if (!slot.connected) api::ZelOpenConnection(call.port);
        raiseIfError();
    }
    const int answer = api::ZelTargetPing(call.port);
    raiseIfError();
    if (slot.protocol == kProtocolTcpIp) {
        api::ZelCloseConnection(call.port);
        raiseIfError();
        slot.connected = 0;
    }
    if (call.nlhs == 0) return;
    call.plhs[0] = kxCreateString(answer != 0 ? msg::kPingSuccess : msg::kPingFailed);
    raiseIfError();
}

}  // namespace zelgate
