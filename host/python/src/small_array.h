// A few items on the stack, more on the heap: the inputs and outputs of a
// call are mostly two or three, and a call is made often.
#ifndef ZEL_HOST_PYTHON_SRC_SMALL_ARRAY_H
#define ZEL_HOST_PYTHON_SRC_SMALL_ARRAY_H

#include <array>
#include <cstddef>
#include <vector>

namespace zel {

// `count` value-initialised items.
template <class T, std::size_t N = 8>
class SmallArray {
public:
    explicit SmallArray(std::size_t count) : count_(count) {
        if (count > N) heap_.resize(count);
    }
    T *data() { return count_ > N ? heap_.data() : inline_.data(); }
    const T *data() const { return count_ > N ? heap_.data() : inline_.data(); }
    T &operator[](std::size_t k) { return data()[k]; }
    const T &operator[](std::size_t k) const { return data()[k]; }
    std::size_t size() const { return count_; }

private:
    std::size_t count_;
    std::array<T, N> inline_{};
    std::vector<T> heap_;
};

}  // namespace zel

#endif
