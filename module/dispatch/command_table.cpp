/*
 * Checks the command rows at compile time and gives each row its handler. The static assertions
 * cover name order, codes and flag bits, and the same rows then fill an array of handlers indexed
 * by code. For each call the entry passes the found row's flags to checkCounts before it runs what
 * handlerOf returns.
 */
#include "module/dispatch/command_table.h"

#include <array>
#include <cstdio>

#include "module/dispatch/messages.h"
#include "module/dispatch/state.h"

namespace zelgate {
namespace {

constexpr const auto &kTable = kCommandRows;

// findCommand halves the table by this order, so a misplaced row could hide others; the >= refuses
// equal names too.
constexpr bool sortedAndUnique() {
    for (std::size_t i = 1; i < kTable.size(); ++i)
        if (compareNames(kTable[i - 1].name, kTable[i].name) >= 0) return false;
    return true;
}
static_assert(sortedAndUnique(), "command table must be sorted by name without duplicates");

constexpr bool codesValidAndUnique() {
    std::array<bool, kCodeCount> seen{};
    for (const CommandEntry &row : kTable) {
        if (row.code < 0 || row.code >= kCodeCount || row.code == 2 || row.code == 38) return false;
        if (seen[static_cast<std::size_t>(row.code)]) return false;
        seen[static_cast<std::size_t>(row.code)] = true;
    }
    return true;
}
static_assert(codesValidAndUnique(), "command codes must be unique, 0 to 122, never 2 or 38");

constexpr bool reservedBitsClear() {
    for (const CommandEntry &row : kTable)
        if ((row.flags >> 17) != 0) return false;
    return true;
}
static_assert(reservedBitsClear(), "flag bits 17 to 31 are always 0");

// Codes 2 and 38 keep a null handler; handlerOf does not test for it, because codesValidAndUnique
// lets no row carry them.
constexpr std::array<Handler, kCodeCount> kHandlers = [] {
    std::array<Handler, kCodeCount> handlers{};
#define ZEL_COMMAND(name, code, flags) handlers[code] = &cmd_##name;
#include "module/dispatch/commands.def"
    return handlers;
}();

[[noreturn]] void raiseCount(const char *format, int count) {
    std::snprintf(messageBuffer, sizeof messageBuffer, format, count);
    kexErrMsgTxt(messageBuffer);
}

}  // namespace

std::span<const CommandEntry> commandTable() { return kTable; }

Handler handlerOf(const CommandEntry &entry) { return kHandlers[static_cast<std::size_t>(entry.code)]; }

// Flags 0x10B9, for example, allow one output and 1 to 3 arguments: digit 9 is minimum 1 with the
// at-least bit, B is maximum 3 with the at-most bit.
void checkCounts(CommandFlags f, int nlhs, int nargs) {
    using namespace flags;
    if (exact(f) && (atLeast(f) || atMost(f))) kexErrMsgTxt(msg::kInconsistentArgumentCount);
    if (nlhs > maxOutputs(f)) raiseCount(msg::kTooManyOutputs, maxOutputs(f));
    if (exact(f)) {
        if (nargs != exactArgs(f)) raiseCount(msg::kArgumentCountExact, exactArgs(f));
    } else if (atLeast(f)) {
        if (nargs < minArgs(f)) raiseCount(msg::kArgumentCountAtLeast, minArgs(f));
        if (atMost(f) && nargs > maxArgs(f)) raiseCount(msg::kArgumentCountAtMost, maxArgs(f));
    } else if (atMost(f)) {
        if (nargs > maxArgs(f)) raiseCount(msg::kArgumentCountAtMost, maxArgs(f));
    } else {
        // A command without arguments needs the exact bit with count 0 (0x800).
        kexErrMsgTxt(msg::kInconsistentArgumentCount);
    }
}

}  // namespace zelgate
