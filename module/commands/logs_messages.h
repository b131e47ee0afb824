// Fixed texts of the logs commands; included by module/dispatch/messages.h.
#pragma once

namespace zelgate::msg {

inline constexpr char kIncrementRequired[] = "Increment value must be specified\n";
inline constexpr char kIncrementNegative[] = "Increment value must be nonnegative\n";
inline constexpr char kEmptyLogWindowArgument[] = "Log window arguments must not be empty\n";
inline constexpr char kNegativeLogCount[] = "Number of log samples must not be negative\n";
// A count the library gives is never made into an output when it is negative.
inline constexpr char kNegativeOutputCount[] = "getoutp: the target reported a negative number of outputs\n";
inline constexpr char kNegativeStateCount[] = "getstate: the target reported a negative number of states\n";

}  // namespace zelgate::msg
