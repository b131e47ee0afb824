// A few items on the stack, more on the heap: the inputs and outputs of a
// call are mostly two or three, and a call is made often.
#ifndef ZEL_HOST_PYTHON_SRC_SMALL_ARRAY_H
#define ZEL_HOST_PYTHON_SRC_SMALL_ARRAY_H

#include <cstddef>
#include <memory>

namespace zel {

// `count` value-initialised items; only those are made and destroyed.
template <class T, std::size_t N = 8>
class SmallArray {
public:
    explicit SmallArray(std::size_t count) : count_(count) {
        if (count > N) {
            heap_ = std::make_unique<T[]>(count);
            data_ = heap_.get();
        } else {
            data_ = reinterpret_cast<T *>(inline_);
            std::uninitialized_value_construct_n(data_, count);
        }
    }
    ~SmallArray() {
        if (!heap_) std::destroy_n(data_, count_);
    }
    SmallArray(const SmallArray &) = delete;
    SmallArray &operator=(const SmallArray &) = delete;

    T *data() { return data_; }
    const T *data() const { return data_; }
    T &operator[](std::size_t k) { return data_[k]; }
    const T &operator[](std::size_t k) const { return data_[k]; }
    std::size_t size() const { return count_; }

private:
    std::size_t count_;
    alignas(T) unsigned char inline_[N * sizeof(T)];
    std::unique_ptr<T[]> heap_;
    T *data_;
};

}  // namespace zel

#endif
