// The rows of the command table (commands.def) and their flags word, decoded
// in one place: for the module's dispatch and for a front end that needs a
// command's outputs before it calls.
#ifndef ZEL_MODULE_DISPATCH_COMMAND_ROWS_H
#define ZEL_MODULE_DISPATCH_COMMAND_ROWS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zelgate {

using CommandFlags = std::uint32_t;

struct CommandEntry {
    const char *name;
    std::int32_t code;
    CommandFlags flags;
};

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

inline constexpr std::array<CommandEntry, kCommandCount> kCommandRows = {{
#define ZEL_COMMAND(name, code, flags) {#name, code, flags},
#include "module/dispatch/commands.def"
}};

// Plain byte order, smaller byte first, as strcmp compares.
constexpr int compareNames(const char *a, const char *b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
}

// The row named exactly `name` (case-sensitive), or nullptr.
constexpr const CommandEntry *findCommand(const char *name) {
    std::size_t low = 0;
    std::size_t high = kCommandRows.size();
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        const int order = compareNames(name, kCommandRows[mid].name);
        if (order == 0) return &kCommandRows[mid];
        if (order < 0)
            high = mid;
        else
            low = mid + 1;
    }
    return nullptr;
}

inline constexpr std::size_t kLongestCommandName = [] {
    std::size_t longest = 0;
    for (const CommandEntry &row : kCommandRows) {
        std::size_t n = 0;
        while (row.name[n] != '\0') ++n;
        longest = n > longest ? n : longest;
    }
    return longest;
}();

// Whether `length` characters, read as findCommand(chars, length) reads
// them, name the row called `rowName`.
constexpr bool namesRow(const char *chars, std::size_t length, const char *rowName) {
    std::size_t n = 0;
    for (; n < length && chars[n] != '\0'; ++n)
        if (chars[n] != rowName[n]) return false;
    return rowName[n] == '\0';
}

// The row that `length` characters name, read as a C text (up to a NUL), or
// nullptr: a host value's characters looked up in place, without a copy.
constexpr const CommandEntry *findCommand(const char *chars, std::size_t length) {
    char name[kLongestCommandName + 1] = {};
    std::size_t n = 0;
    for (; n < length && chars[n] != '\0'; ++n) {
        if (n == kLongestCommandName) return nullptr;
        name[n] = chars[n];
    }
    name[n] = '\0';
    return findCommand(name);
}

// findCommand(chars, length) with the row it found last tried first: a caller
// that calls the same command again and again skips the search. The same
// characters as that row's name, as many, are compared at once; anything
// else (a name with a NUL in it, say) is read as findCommand reads it.
class RecentCommand {
public:
    const CommandEntry *find(const char *chars, std::size_t length) {
        if (last_ != nullptr && length == lastLength_ && std::memcmp(chars, last_->name, length) == 0) return last_;
        if (last_ != nullptr && namesRow(chars, length, last_->name)) return last_;
        const CommandEntry *row = findCommand(chars, length);
        if (row != nullptr) {
            last_ = row;
            lastLength_ = std::strlen(row->name);
        }
        return row;
    }

private:
    const CommandEntry *last_ = nullptr;
    std::size_t lastLength_ = 0;
};

}  // namespace zelgate

#endif
