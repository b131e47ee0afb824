// The head of one HTTP request to the display, read as its bytes arrive into
// fixed room of its own: the request line and the Host header are kept, every
// other header line is passed over, and the whole head is bounded, so that no
// request can make the display keep more than this object's own size.
#ifndef ZEL_TARGET_DISPLAY_REQUEST_HEAD_H
#define ZEL_TARGET_DISPLAY_REQUEST_HEAD_H

#include <array>
#include <cstddef>
#include <string_view>

namespace zeltarget {

class RequestHead {
public:
    // The whole head, request line and header lines with their line ends, at most.
    static constexpr std::size_t kLongestHead = 64 * 1024;
    // The request line and a Host header, at most; other lines may be longer.
    static constexpr std::size_t kLongestKeptLine = 2048;
    static constexpr std::size_t kLongestHost = 255;

    enum class State { reading, done, failed };

    // Takes the next bytes; gives how many it used (fewer once the head is
    // done or has failed: what follows the head is not the head's).
    std::size_t feed(std::string_view bytes);

    State state() const { return state_; }
    // Once failed: the status to answer with (400, 414, 431, 505).
    int failure() const { return failure_; }
    // Once done: the request line's parts and the Host header, if any.
    std::string_view method() const { return view(method_); }
    std::string_view target() const { return view(target_); }
    bool hasHost() const { return hasHost_; }
    std::string_view host() const { return view(host_); }

    void clear() { *this = RequestHead{}; }

private:
    template <std::size_t N>
    struct Text {
        std::array<char, N> bytes{};
        std::size_t size = 0;
    };
    template <std::size_t N>
    static std::string_view view(const Text<N> &t) {
        return {t.bytes.data(), t.size};
    }
    template <std::size_t N>
    static bool assign(Text<N> &t, std::string_view s);

    void endLine();
    void requestLine(std::string_view line);
    void headerLine(std::string_view line);
    void fail(int status);

    State state_ = State::reading;
    int failure_ = 0;
    std::size_t total_ = 0;
    bool sawRequestLine_ = false;
    Text<kLongestKeptLine> line_;  // the line so far, as much as is kept
    bool lineCut_ = false;         // the line is longer than what is kept
    Text<16> method_;
    Text<kLongestKeptLine> target_;
    bool http10_ = false;
    bool hasHost_ = false;
    Text<kLongestHost> host_;
};

}  // namespace zeltarget

#endif
