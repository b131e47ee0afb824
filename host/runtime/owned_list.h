// The list of what a frame owns, linked through the items themselves (their
// prev and next), so that adding and removing one allocates nothing.
#ifndef ZEL_HOST_RUNTIME_OWNED_LIST_H
#define ZEL_HOST_RUNTIME_OWNED_LIST_H

#include <cstddef>

namespace hostrt::detail {

template <typename T>
class OwnedList {
public:
    // Newest first.
    T *first() const { return head_; }
    std::size_t size() const { return size_; }
    bool empty() const { return head_ == nullptr; }

    void add(T *item) {
        item->prev = nullptr;
        item->next = head_;
        if (head_ != nullptr) head_->prev = item;
        head_ = item;
        ++size_;
    }

    // The item must be on this list.
    void remove(T *item) {
        (item->prev != nullptr ? item->prev->next : head_) = item->next;
        if (item->next != nullptr) item->next->prev = item->prev;
        item->prev = item->next = nullptr;
        --size_;
    }

private:
    T *head_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace hostrt::detail

#endif
