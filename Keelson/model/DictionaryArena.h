#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Keelson/storage/HugePageMemory.h"

namespace keelson {

// Bump storage for one parse's document dictionary: the walk makes a million
// small maps, lists and texts, and freeing them one by one cost as much as
// making them. Values take memory from the arena of the calling thread's
// current Scope and give nothing back; the whole arena goes at once.
//
// Outside any scope values go to an arena of the thread's own that lives as
// long as the thread (tests and tools; a parse always opens a scope).
//
// Blocks (huge pages) are recycled through a small process-wide pool, so the next parse
// writes into pages that are already mapped. One thread at a time per arena.
class DictionaryArena {
public:
    DictionaryArena() = default;
    ~DictionaryArena();
    DictionaryArena(const DictionaryArena&) = delete;
    DictionaryArena& operator=(const DictionaryArena&) = delete;

    // `alignment` a power of two.
    void* allocate(std::size_t bytes, std::size_t alignment) {
        const auto at = reinterpret_cast<std::uintptr_t>(cursor_);
        const std::size_t padding = (alignment - at % alignment) % alignment;
        if (cursor_ != nullptr && bytes != 0 && bytes <= largestShared &&
            static_cast<std::size_t>(end_ - cursor_) >= padding + bytes) {
            std::byte* start = cursor_ + padding;
            cursor_ = start + bytes;
            used_ += padding + bytes;
            return start;
        }
        return allocateSlowly(bytes, alignment);
    }
    // Lengthens the latest allocation by `bytes` when `end` is where it ends
    // and its block has room; false (and nothing changed) otherwise.
    bool extendLatest(const void* end, std::size_t bytes) noexcept {
        if (end != cursor_ || cursor_ == nullptr || static_cast<std::size_t>(end_ - cursor_) < bytes) return false;
        cursor_ += bytes;
        used_ += bytes;
        return true;
    }
    // A copy of `text` with a NUL after it; short texts that repeat are
    // handed out once.
    const char* copyText(const char* text, std::size_t size);
    // True for memory handed out by this arena.
    bool owns(const void* pointer) const noexcept;
    // Bytes handed out so far (alignment padding included).
    std::size_t bytesUsed() const noexcept { return used_; }

    // The arena that dictionary values made on this thread take memory from.
    static DictionaryArena& current();

    // Makes `arena` (null: the thread's own) current on this thread for its
    // lifetime.
    class Scope {
    public:
        explicit Scope(DictionaryArena* arena) noexcept;
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        DictionaryArena* previous_;
    };

private:
    struct Block {
        std::byte* begin = nullptr;
        std::size_t size = 0;
        bool pooled = false;
    };

    void* allocateSlowly(std::size_t bytes, std::size_t alignment);
    void addBlock();
    void* allocateOwnBlock(std::size_t bytes, std::size_t alignment);
    void remember(Block block);

    // Blocks are one huge page (a fresh one costs one fault, not 512);
    // allocations above a quarter of that get a block of their own.
    static constexpr std::size_t largestShared = hugePageBytes / 4;

    struct ShortText {
        const char* text = nullptr;
        std::size_t size = 0;
    };
    static constexpr std::size_t shortTextLimit = 16;
    static constexpr std::size_t shortTextSlots = 256;

    std::vector<Block> blocks_; // by address, for owns()
    std::unique_ptr<ShortText[]> shortTexts_; // direct-mapped by a hash of the text
    std::byte* cursor_ = nullptr;
    std::byte* end_ = nullptr;
    std::size_t used_ = 0;
    // Index of the block owns() found last (blocks_ may have grown since).
    mutable std::size_t lastOwned_ = 0;
};

} // namespace keelson
