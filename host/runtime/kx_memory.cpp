// Blocks: kxCalloc, kxRealloc, kxFree and persistence.
#include "host/runtime/exports.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "host/runtime/memory.h"
#include "host/runtime/system_memory.h"

using namespace hostrt::detail;

namespace {

// The bytes to allocate for a block of that size: its header, then one byte
// at least, so that every block has an address of its own.
std::size_t rawSize(std::size_t size) { return sizeof(Block) + (size == 0 ? 1 : size); }

OwnedList<Block> &listOf(const Block &block) {
    return block.owner != nullptr ? block.owner->blocks : runtime().persistentBlocks;
}

// The block of that memory on the list, newest first. Only addresses are
// compared: the memory may be anything a module passes.
Block *findIn(const OwnedList<Block> &list, const void *memory) {
    for (Block *block = list.first(); block != nullptr; block = block->next)
        if (block->memory() == memory) return block;
    return nullptr;
}

// A call may free or resize its own blocks and persistent ones; a block of an
// enclosing call stays with it, which would otherwise keep a dangling pointer.
// So only the current frame's and the persistent list are searched.
Block *changeable(const void *memory) {
    if (memory == nullptr) return nullptr;
    Block *block = findIn(currentFrame().blocks, memory);
    return block != nullptr ? block : findIn(runtime().persistentBlocks, memory);
}

// A block of any frame that is still on the stack.
Block *ofAnyFrame(const void *memory) {
    for (const Frame *frame = runtime().current; frame != nullptr; frame = frame->caller)
        if (Block *block = findIn(frame->blocks, memory)) return block;
    return nullptr;
}

}  // namespace

namespace hostrt::detail {

std::size_t largestAllocation() {
    static const std::size_t largest = std::min<std::size_t>(PTRDIFF_MAX - sizeof(Block), physicalMemory());
    return largest;
}

void *newBlock(std::size_t size) {
    if (size > largestAllocation() || refuseAllocation(hostrt::testing::Failed::block)) return nullptr;
    void *raw = std::calloc(rawSize(size), 1);
    if (raw == nullptr) return nullptr;
    Frame &owner = currentFrame();
    auto *block = new (raw) Block{size, &owner};
    owner.blocks.add(block);
    return block->memory();
}

void freeBlock(Block *block) {
    listOf(*block).remove(block);
    block->~Block();
    std::free(block);
}

}  // namespace hostrt::detail

extern "C" {

void *kxCalloc(kxSize count, kxSize size) {
    if (size != 0 && count > largestAllocation() / size) return nullptr;
    return newBlock(count * size);
}

void *kxRealloc(void *memory, kxSize size) {
    if (memory == nullptr) return newBlock(size);
    Block *block = changeable(memory);
    if (block == nullptr || size > largestAllocation() || refuseAllocation(hostrt::testing::Failed::block)) return nullptr;
    const std::size_t oldSize = block->size;
    OwnedList<Block> &list = listOf(*block);
    list.remove(block);
    void *resized = std::realloc(block, rawSize(size));
    if (resized == nullptr) {
        list.add(block);
        return nullptr;
    }
    block = static_cast<Block *>(resized);
    block->size = size;
    list.add(block);
    if (size > oldSize) std::memset(static_cast<char *>(block->memory()) + oldSize, 0, size - oldSize);
    return block->memory();
}

void kxFree(void *memory) {
    if (Block *block = changeable(memory)) freeBlock(block);
}

void kexMakeMemoryPersistent(void *memory) {
    Block *block = memory == nullptr ? nullptr : ofAnyFrame(memory);
    if (block == nullptr) return;
    block->owner->blocks.remove(block);
    block->owner = nullptr;
    runtime().persistentBlocks.add(block);
}

}  // extern "C"
