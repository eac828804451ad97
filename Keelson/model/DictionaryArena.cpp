/*
 * Hands out memory by moving a cursor through large blocks and releases it only when the arena is
 * destroyed. The inline allocate() in the header serves the common case; what it cannot place
 * comes to allocateSlowly, which starts a new shared block or makes a separate one. Every block is
 * recorded in address order, which both the destructor and owns() rely on. A thread-local pointer,
 * set and restored by Scope, selects the arena current() returns.
 */
#include "Keelson/model/DictionaryArena.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "Keelson/storage/HugePageMemory.h"

namespace keelson {

namespace {

// One huge page: fresh blocks cost one fault, not 512.
constexpr std::size_t blockSize = hugePageBytes;
thread_local DictionaryArena* currentArena = nullptr;

// The flag must tell how the block was obtained: a pooled page goes back to the pool, the rest to
// the operator delete matching their aligned new.
void releaseBlock(std::byte* begin, bool pooled) noexcept {
    if (pooled) {
        givePooledHugePage(begin);
    } else {
        ::operator delete(begin, std::align_val_t{alignof(std::max_align_t)});
    }
}

std::byte* alignUp(std::byte* at, std::size_t alignment) {
    const auto address = reinterpret_cast<std::uintptr_t>(at);
    return at + ((alignment - address % alignment) % alignment);
}

} // namespace

DictionaryArena::~DictionaryArena() {
    for (const Block& block : blocks_) releaseBlock(block.begin, block.pooled);
}

void DictionaryArena::remember(Block block) {
    const auto at = std::upper_bound(blocks_.begin(), blocks_.end(), block.begin,
                                     [](const std::byte* p, const Block& b) { return p < b.begin; });
    // The destructor frees only what blocks_ lists, so a block that could not be recorded has to
    // be released here or it would leak.
    try {
        blocks_.insert(at, block);
    } catch (...) {
        releaseBlock(block.begin, block.pooled);
        throw;
    }
}

void DictionaryArena::addBlock() {
    std::byte* begin = takePooledHugePage();
    // Recorded before the cursor moves: if this throws, the arena still points into its old block.
    remember(Block{begin, blockSize, true});
    cursor_ = begin;
    end_ = begin + blockSize;
}

void* DictionaryArena::allocateOwnBlock(std::size_t bytes, std::size_t alignment) {
    // A large list gets a block of its own, so the current one keeps filling.
    const std::size_t size = bytes + alignment;
    // operator new is asked for max_align_t only; the extra alignment bytes leave room to move the
    // start up and still fit the request.
    auto* begin = static_cast<std::byte*>(::operator new(size, std::align_val_t{alignof(std::max_align_t)}));
    remember(Block{begin, size, false});
    used_ += size;
    return alignUp(begin, alignment);
}

void* DictionaryArena::allocateSlowly(std::size_t bytes, std::size_t alignment) {
    if (bytes == 0) bytes = 1;
    if (bytes > blockSize / 4) return allocateOwnBlock(bytes, alignment);
    std::byte* start = cursor_ == nullptr ? nullptr : alignUp(cursor_, alignment);
    // Aligning can carry start past end_, and that difference cast to size_t would look like
    // plenty of room, so it is tested first.
    if (start == nullptr || start > end_ || static_cast<std::size_t>(end_ - start) < bytes) {
        addBlock();
        start = alignUp(cursor_, alignment);
    }
    used_ += static_cast<std::size_t>(start + bytes - cursor_);
    cursor_ = start + bytes;
    return start;
}

const char* DictionaryArena::copyText(const char* text, std::size_t size) {
    ShortText* slot = nullptr;
    if (size <= shortTextLimit) {
        // Field values such as "none", "ok" or a track's role come back for
        // every clip.
        std::uint32_t hash = 2166136261u;
        for (std::size_t i = 0; i < size; ++i) hash = (hash ^ static_cast<unsigned char>(text[i])) * 16777619u;
        if (!shortTexts_) shortTexts_ = std::make_unique<ShortText[]>(shortTextSlots);
        // The remainder keeps only the low 8 bits of the hash, so the upper half is folded in
        // first.
        slot = &shortTexts_[(hash ^ (hash >> 16)) % shortTextSlots];
        if (slot->text != nullptr && slot->size == size && (size == 0 || std::memcmp(slot->text, text, size) == 0)) {
            return slot->text;
        }
    }
    auto* out = static_cast<char*>(allocate(size + 1, 1));
    if (size != 0) std::memcpy(out, text, size);
    out[size] = '\0';
    // A different text in the same slot is simply replaced; its earlier copy stays valid in the
    // arena.
    if (slot != nullptr) *slot = ShortText{out, size};
    return out;
}

bool DictionaryArena::owns(const void* pointer) const noexcept {
    const auto* p = static_cast<const std::byte*>(pointer);
    // Copies mostly come from the block the last one came from (a clip's
    // shared records were made together).
    if (lastOwned_ < blocks_.size()) {
        // Inserting a block may have shifted the indexes, so the remembered one is only a hint and
        // its range is tested again.
        const Block& block = blocks_[lastOwned_];
        if (p >= block.begin && p < block.begin + block.size) return true;
    }
    auto after = std::upper_bound(blocks_.begin(), blocks_.end(), p,
                                  [](const std::byte* q, const Block& b) { return q < b.begin; });
    if (after == blocks_.begin()) return false;
    // Blocks do not overlap, so only the last one starting at or before p can hold it.
    const Block& block = *(after - 1);
    if (p >= block.begin + block.size) return false;
    lastOwned_ = static_cast<std::size_t>(after - 1 - blocks_.begin());
    return true;
}

DictionaryArena& DictionaryArena::current() {
    if (currentArena != nullptr) return *currentArena;
    thread_local DictionaryArena threadArena;
    return threadArena;
}

// Scopes nest by saving the pointer they replace, so they must end in reverse order, on the thread
// that opened them.
DictionaryArena::Scope::Scope(DictionaryArena* arena) noexcept : previous_(currentArena) { currentArena = arena; }

DictionaryArena::Scope::~Scope() { currentArena = previous_; }

} // namespace keelson
