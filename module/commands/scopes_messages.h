// Fixed texts of the scopes commands; included by module/dispatch/messages.h.
#pragma once

namespace zelgate::msg {

// Scope type names, as scripts write them (letter case matters).
inline constexpr char kScopeTypeHost[] = "host";
inline constexpr char kScopeTypeTarget[] = "target";
inline constexpr char kScopeTypeFile[] = "file";
inline constexpr char kScopeTypeAll[] = "all";

// Scope definition.
inline constexpr char kDefscopeTypeRefused[] = "Scope Type must be 'host', 'target' or 'file'\n";
inline constexpr char kGetscopesTypeRefused[] = "Scope type must be 'host' or 'target'\n";

// Scope acquisition.
inline constexpr char kNegativeSampleCount[] = "Number of samples must not be negative\n";
// %d: the count asked, the scope, its sample count.
inline constexpr char kWindowBeyondScope[] = "getscdata: %d samples asked, but scope %d holds %d\n";

// Scope property setters, and the target scope display setters that share
// their pattern.
inline constexpr char kBothVectorsSameLength[] = "Both vectors must have the same length\n";
inline constexpr char kNoValueGiven[] = "No value given: give one value, or one value per scope\n";
inline constexpr char kNoSamplesScalar[] = "NoSamples must be a scalar\n";
inline constexpr char kPrePostSamplesScalar[] = "PrePostSamples must be a scalar\n";
inline constexpr char kInterleaveScalar[] = "Interleave must be a scalar\n";
inline constexpr char kTriggerModeScalar[] = "Triggermode must be a scalar\n";
inline constexpr char kTriggerSignalScalar[] = "Triggersignal must be a scalar\n";
// Also the text of the trigger scope sample.
inline constexpr char kTriggerScopeScalar[] = "Triggerscope must be a scalar\n";
inline constexpr char kTriggerSlopeScalar[] = "Triggerslope must be a scalar\n";
inline constexpr char kTriggerLevelScalar[] = "TriggerLevel must be a scalar\n";
inline constexpr char kAutorestartScalar[] = "Autorestart parameter should be a scalar.\n";

}  // namespace zelgate::msg
