// Fixed texts of the files commands; included by module/dispatch/messages.h.
#pragma once

namespace zelgate::msg {

// A size the library gives without raising an error is still never made into
// a buffer or an output when it is negative.
inline constexpr char kNegativeListingSize[] = "fsdir: the target reported a negative listing size\n";
inline constexpr char kNegativeFileSize[] = "fsreadfile: the target reported a negative file size\n";

// The library reads as many bytes as the count says and cannot know how many
// the data holds.
inline constexpr char kWriteCountOutsideData[] =
    "fswritefile: the count must lie between 0 and the number of data bytes\n";

}  // namespace zelgate::msg
