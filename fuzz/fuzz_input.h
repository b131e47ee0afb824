// A fuzz input, read front to back. Past its end every read gives zeros, so
// an input of any length is a whole session.
#ifndef ZEL_FUZZ_FUZZ_INPUT_H
#define ZEL_FUZZ_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

class FuzzInput {
public:
    FuzzInput(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}

    bool done() const { return next_ >= size_; }

    std::uint8_t byte() { return next_ < size_ ? data_[next_++] : 0; }
    bool flag() { return (byte() & 1) != 0; }
    // A choice among n (n > 0).
    std::size_t below(std::size_t n) { return byte() % n; }

    template <class T>
    T raw() {
        unsigned char bytes[sizeof(T)] = {};
        for (unsigned char &b : bytes) b = byte();
        T value;
        std::memcpy(&value, bytes, sizeof value);
        return value;
    }

    // Up to `most` bytes, their count first.
    std::vector<std::uint8_t> bytes(std::size_t most) {
        std::size_t n = byte();
        if (n == 255) n = raw<std::uint16_t>();
        n = n < most ? n : most;
        std::vector<std::uint8_t> out;
        out.reserve(n);
        for (std::size_t i = 0; i < n && !done(); ++i) out.push_back(byte());
        return out;
    }
    std::string text(std::size_t most) {
        const std::vector<std::uint8_t> b = bytes(most);
        return std::string(b.begin(), b.end());
    }

private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t next_ = 0;
};

#endif
