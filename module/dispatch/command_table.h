// The command table: its handlers and the checks of a call's counts.
#ifndef ZEL_MODULE_DISPATCH_COMMAND_TABLE_H
#define ZEL_MODULE_DISPATCH_COMMAND_TABLE_H

#include <cstdint>
#include <span>

#include "module/dispatch/call.h"
#include "module/dispatch/command_rows.h"

namespace zelgate {

inline constexpr int kCodeCount = 123;  // codes 0 to 122; 2 and 38 belong to no row

// Every row, in table order.
std::span<const CommandEntry> commandTable();

// The handler of a row's code.
Handler handlerOf(const CommandEntry &entry);

// Checks the counts of one call against a row's flags, in the fixed order;
// raises the count message on failure.
void checkCounts(CommandFlags f, int nlhs, int nargs);

}  // namespace zelgate

#endif
