// Fixed texts of the display commands; included by module/dispatch/messages.h.
#pragma once

namespace zelgate::msg {

inline constexpr char kGridScalar[] = "Grid must be a scalar\n";
inline constexpr char kTargetScopeModeScalar[] = "Target Scope Mode must be a scalar\n";
inline constexpr char kYLimitsShape[] = "YLimits must be [n x 2] or [1 x 2]\n";
inline constexpr char kYLimitsOneRow[] = "Ylimits must be [1x2]\n";
inline constexpr char kYLimitsRowsScopes[] = "Dims of ylimits and scopes do not match\n";

// Text messages to the target's scope display.
inline constexpr char kDisplayUpdateMessage[] = "1040,%d;";
inline constexpr char kDisplayQueryMessage[] = "1030;";

}  // namespace zelgate::msg
