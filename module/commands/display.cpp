// Target scope display: grid, mode and y-limits of the scopes drawn on the
// target's screen, the screen's view mode, its update and its query. Without a
// scope list the per-scope commands mean every target scope.
#include <cstddef>
#include <cstdio>

#include "module/commands/scopes_families.h"
#include "module/commands/text_messages.h"
#include "module/dispatch/call.h"
#include "module/dispatch/convert.h"
#include "module/dispatch/errors.h"
#include "module/dispatch/messages.h"
#include "module/dispatch/state.h"
#include "module/kex/kex.h"
#include "module/binding/bound_api.h"
#include "api/zelapi_buffers.h"

namespace zelgate {
namespace {

// The update message goes into the first bytes of replyBuffer, its reply
// into the rest.
constexpr std::size_t kUpdateMessageSize = zelbuf::kUpdateMessagePart;

// A pair of y-limits: first and second limit.
using YLimits = double[2];

}  // namespace

// The getters contact nothing when no output is asked for.
void cmd_gettgscgrid(const Call &call) {
    if (call.nlhs == 0) return;
    queryEachScope(call, api::ZelTgScGetGrid, targetScopeListArg);
}

void cmd_gettgscmode(const Call &call) {
    if (call.nlhs == 0) return;
    queryEachScope(call, api::ZelTgScGetMode, targetScopeListArg);
}

void cmd_gettgscylimits(const Call &call) {
    if (call.nlhs == 0) return;
    IndexList scopes;
    const int n = targetScopeListArg(scopes, call, 0);
    // Row i holds the pair of scope i.
    call.plhs[0] = kxCreateDoubleMatrix(static_cast<kxSize>(n), 2, kxREAL);
    double *limits = kxGetPr(call.plhs[0]);
    for (int i = 0; i < n; ++i) {
        YLimits pair = {0.0, 0.0};
        api::ZelTgScGetYLimits(call.port, scopes.items[i], pair);
        raiseIfError();
        limits[i] = pair[0];
        limits[n + i] = pair[1];
    }
    raiseIfError();
}

void cmd_gettgscviewmode(const Call &call) {
    if (call.nlhs == 0) return;
    call.plhs[0] = scalarOut(api::ZelTgScGetViewMode(call.port));
    raiseIfError();
}

void cmd_settgscgrid(const Call &call) {
    setEachScope(call, api::ZelTgScSetGrid, targetScopeListArg, msg::kGridScalar);
}

void cmd_settgscmode(const Call &call) {
    setEachScope(call, api::ZelTgScSetMode, targetScopeListArg, msg::kTargetScopeModeScalar);
}

void cmd_settgscylimits(const Call &call) {
    const bool limitsAlone = call.nrhs == 1;
    IndexList scopes;
    // Past the last argument the reader finds no list and gives all target scopes.
    const int n = targetScopeListArg(scopes, call, limitsAlone ? call.nrhs : 0);
    const DoubleMatrix limits = doubleMatrixArg(call.prhs[call.nrhs - 1]);
    if (limits.columns != 2) kexErrMsgTxt(msg::kYLimitsShape);
    if (limits.rows != 1) {
        if (limitsAlone && limits.rows > 1) kexErrMsgTxt(msg::kYLimitsOneRow);
        if (limits.rows != static_cast<std::size_t>(n)) kexErrMsgTxt(msg::kYLimitsRowsScopes);
    }
    // One row for every scope, or row i for scope i.
    for (int i = 0; i < n; ++i) {
        const std::size_t row = limits.rows == 1 ? 0 : static_cast<std::size_t>(i);
        const YLimits pair = {limits.data[row], limits.data[limits.rows + row]};
        api::ZelTgScSetYLimits(call.port, scopes.items[i], pair);
        raiseIfError();
    }
    raiseIfError();
}

void cmd_settgscviewmode(const Call &call) {
    api::ZelTgScSetViewMode(call.port, toInt32(scalarArg(call.prhs[0])));
    raiseIfError();
}

void cmd_settgscopeupdate(const Call &call) {
    const int value = toInt32(scalarArg(call.prhs[0]));
    std::snprintf(replyBuffer, kUpdateMessageSize, msg::kDisplayUpdateMessage, value);
    char *reply = replyBuffer + kUpdateMessageSize;
    reply[0] = '\0';
    // The reply is not looked at.
    api::ZelSendMessage(call.port, replyBuffer, reply);
    raiseIfError();
}

void cmd_istgscope(const Call &call) {
    if (call.nlhs == 0) return;
    sendFixedMessage(call.port, msg::kDisplayQueryMessage);
    call.plhs[0] = scalarOut(replyAsInt());
    raiseIfError();
}

}  // namespace zelgate
