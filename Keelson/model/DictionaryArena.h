#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace keelson {

// Bump storage for one parse's document dictionary: the walk makes a million
// small maps, lists and texts, and freeing them one by one cost as much as
// making them. Values take memory from the arena of the calling thread's
// current Scope and give nothing back; the whole arena goes at once.
//
// Memory taken from an arena must be released inside a Scope of that same
// arena (or the arena must end first with nothing left to free): a value
// destroyed outside it would hand arena memory to the heap. Values made
// outside any scope use the heap as before, wherever they are freed.
//
// Blocks are recycled through a small process-wide pool, so the next parse
// writes into pages that are already mapped. One thread at a time per arena.
class DictionaryArena {
public:
    DictionaryArena() = default;
    ~DictionaryArena();
    DictionaryArena(const DictionaryArena&) = delete;
    DictionaryArena& operator=(const DictionaryArena&) = delete;

    void* allocate(std::size_t bytes, std::size_t alignment);
    // True for memory handed out by this arena.
    bool owns(const void* pointer) const noexcept;
    // Bytes handed out so far (alignment padding included).
    std::size_t bytesUsed() const noexcept { return used_; }

    // The arena that dictionary values made on this thread take memory from;
    // null for the heap.
    static DictionaryArena* current() noexcept;

    // Makes `arena` (null: the heap) current on this thread for its lifetime.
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

    void addBlock();
    void* allocateOwnBlock(std::size_t bytes, std::size_t alignment);
    void remember(Block block);

    std::vector<Block> blocks_; // by address, for owns()
    std::byte* cursor_ = nullptr;
    std::byte* end_ = nullptr;
    std::size_t used_ = 0;
};

// The allocator of the dictionary's maps, lists and texts: the current arena,
// else the heap.
template <typename T>
struct DictionaryAllocator {
    using value_type = T;
    using is_always_equal = std::true_type;
    using propagate_on_container_move_assignment = std::true_type;

    DictionaryAllocator() noexcept = default;
    template <typename U>
    DictionaryAllocator(const DictionaryAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (DictionaryArena* arena = DictionaryArena::current()) {
            return static_cast<T*>(arena->allocate(n * sizeof(T), alignof(T)));
        }
        return std::allocator<T>{}.allocate(n);
    }

    void deallocate(T* pointer, std::size_t n) noexcept {
        if (const DictionaryArena* arena = DictionaryArena::current(); arena != nullptr && arena->owns(pointer)) return;
        std::allocator<T>{}.deallocate(pointer, n);
    }

    template <typename U>
    bool operator==(const DictionaryAllocator<U>&) const noexcept {
        return true;
    }
};

} // namespace keelson
