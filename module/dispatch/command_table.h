// The command table, its flags word and the lookup.
#ifndef ZEL_GATEWAY_COMMAND_TABLE_H
#define ZEL_GATEWAY_COMMAND_TABLE_H

#include <cstdint>
#include <span>

#include "module/dispatch/call.h"

namespace zelgate {

using CommandFlags = std::uint32_t;

struct CommandEntry {
    const char *name;
    std::int32_t code;
    CommandFlags flags;
};

// The flags word, decoded in one place.
namespace flags {
constexpr int minArgs(CommandFlags f) { return static_cast<int>(f & 0x7u); }
constexpr bool atLeast(CommandFlags f) { return (f & 0x8u) != 0; }
constexpr int maxArgs(CommandFlags f) { return static_cast<int>((f >> 4) & 0x7u); }
constexpr bool atMost(CommandFlags f) { return (f & 0x80u) != 0; }
constexpr int exactArgs(CommandFlags f) { return static_cast<int>((f >> 8) & 0x7u); }
constexpr bool exact(CommandFlags f) { return (f & 0x800u) != 0; }
constexpr int maxOutputs(CommandFlags f) { return static_cast<int>((f >> 12) & 0x7u); }
constexpr bool noOpen(CommandFlags f) { return (f & 0x8000u) != 0; }
constexpr bool noPort(CommandFlags f) { return (f & 0x10000u) != 0; }
}  // namespace flags

inline constexpr int kCommandCount = 121;
inline constexpr int kCodeCount = 123;  // codes 0 to 122; 2 and 38 belong to no row

// The row named exactly `name` (case-sensitive), or nullptr.
const CommandEntry *findCommand(const char *name);

// Every row, in table order.
std::span<const CommandEntry> commandTable();

// The handler of a row's code.
Handler handlerOf(const CommandEntry &entry);

// Checks the counts of one call against a row's flags, in the fixed order;
// raises the count message on failure.
void checkCounts(CommandFlags f, int nlhs, int nargs);

}  // namespace zelgate

#endif
