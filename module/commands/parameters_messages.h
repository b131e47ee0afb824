// Fixed texts of the parameters commands; included by module/dispatch/messages.h.
#pragma once

namespace zelgate::msg {

// Parameters.
inline constexpr char kParameterSizeMismatch[] = "Parameter size mismatch.\n";
inline constexpr char kEmptyParameterIndex[] = "Parameter index must not be empty\n";
inline constexpr char kNegativeParameterDimension[] = "The target reported a negative parameter dimension\n";
// The parameter identifier text, and the text for a pair of names the
// application does not have.
inline constexpr char kParameterId[] = "P%d";
inline constexpr char kNoParameterId[] = "P";

// The bulk parameter update: the framed exchange and its failures.
inline constexpr char kMatrixTooSmall[] = "Matrix size is too small\n";
inline constexpr char kUpdateCommunicationError[] = "Communication error while updating parameters.\n";
// Printed, not raised, for a chunk too long to send.
inline constexpr char kChunkTooLong[] = "Error\n";
inline constexpr char kUpdateStart[] = "1000,%d;";
// The four blanks receive the length of the value list ("%04d").
inline constexpr char kChunkHead[] = "1002,%d,    ";
// Each value follows a comma, written as "%d" writes it.
inline constexpr char kChunkSeparator = ',';
inline constexpr char kChunkListLength[] = "%04d";
inline constexpr char kChunkEnd[] = ";";
inline constexpr char kUpdateEnd[] = "1001;";
// The target's reply to a message it did not accept.
inline constexpr char kRejectedReply[] = "nolegalmessage";

}  // namespace zelgate::msg
