// Blocks: kxCalloc, kxRealloc, kxFree and persistence.
#include "hostrt/exports.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "hostrt/memory.h"

using namespace hostrt::detail;

namespace {

// Larger requests cannot be met; refusing them up front also keeps them away
// from allocators that abort instead of failing.
constexpr std::size_t kLargestBlock = PTRDIFF_MAX;

Block *find(void *block) {
    auto &blocks = runtime().blocks;
    auto it = blocks.find(block);
    return it == blocks.end() ? nullptr : &it->second;
}

// A call may free or resize its own blocks and persistent ones; a block of an
// enclosing call stays with it, which would otherwise keep a dangling pointer.
bool mayChange(const Block &block) { return block.owner == nullptr || block.owner == &currentFrame(); }

}  // namespace

namespace hostrt::detail {

void *newBlock(std::size_t size) {
    if (size > kLargestBlock) return nullptr;
    void *block = std::calloc(size == 0 ? 1 : size, 1);
    if (block == nullptr) return nullptr;
    Frame &owner = currentFrame();
    try {
        runtime().blocks.emplace(block, Block{size, &owner});
        owner.blocks.insert(block);
    } catch (...) {
        runtime().blocks.erase(block);
        std::free(block);
        return nullptr;
    }
    return block;
}

void freeBlock(void *block) {
    auto &blocks = runtime().blocks;
    auto it = blocks.find(block);
    if (it->second.owner != nullptr) it->second.owner->blocks.erase(block);
    blocks.erase(it);
    std::free(block);
}

}  // namespace hostrt::detail

extern "C" {

void *kxCalloc(kxSize count, kxSize size) {
    if (size != 0 && count > kLargestBlock / size) return nullptr;
    return newBlock(count * size);
}

void *kxRealloc(void *block, kxSize size) {
    if (block == nullptr) return newBlock(size);
    Block *known = find(block);
    if (known == nullptr || !mayChange(*known) || size > kLargestBlock) return nullptr;
    const Block kept = *known;
    void *resized = std::realloc(block, size == 0 ? 1 : size);
    if (resized == nullptr) return nullptr;
    if (size > kept.size) std::memset(static_cast<char *>(resized) + kept.size, 0, size - kept.size);

    auto &blocks = runtime().blocks;
    blocks.erase(block);
    blocks.emplace(resized, Block{size, kept.owner});
    if (kept.owner != nullptr) {
        kept.owner->blocks.erase(block);
        kept.owner->blocks.insert(resized);
    }
    return resized;
}

void kxFree(void *block) {
    const Block *known = block == nullptr ? nullptr : find(block);
    if (known != nullptr && mayChange(*known)) freeBlock(block);
}

void kexMakeMemoryPersistent(void *block) {
    Block *known = block == nullptr ? nullptr : find(block);
    if (known == nullptr || known->owner == nullptr) return;
    known->owner->blocks.erase(block);
    known->owner = nullptr;
}

}  // extern "C"
