#pragma once

#include <memory>
#include <memory_resource>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Keelson/model/AAFObject.h"
#include "Keelson/storage/AUID.h"

namespace keelson {

class AAFDocument;

// Class AUID to the factory of its object class. Knows only exact class
// identifiers: no meta-dictionary, no fallback to a parent class. A value
// owned by one document, filled once.
class AAFClassRegistry {
public:
    // Makes an instance of exactly one class in `arena`; reads nothing from
    // the file. The caller runs the destructor; the arena frees the memory.
    using Factory = AAFObject* (*)(std::pmr::memory_resource& arena, std::string&& storagePath, AUID classAUID,
                                   AAFDocument& document);

    // The 63 built-in classes.
    void registerBuiltins();
    // Sets (or replaces) the factory of a class.
    void add(const AUID& classAUID, Factory factory);
    // The factory of exactly that class; null when none is registered.
    [[nodiscard]] Factory find(const AUID& classAUID) const;
    std::size_t size() const { return count_; }
    // The registered class for the AUID, else a plain AAFObject; the object
    // reads its class AUID back from its directory entry either way.
    [[nodiscard]] AAFObject* makeObject(std::pmr::memory_resource& arena, const AUID& classAUID,
                                        std::string&& storagePath, AAFDocument& document) const;

private:
    void addBuiltins();

    // Open addressing over a power-of-two table: every storage is made
    // through one lookup.
    struct Slot {
        AUID classAUID;
        Factory factory = nullptr; // null: a free slot
    };
    static std::size_t slotOf(const AUID& classAUID, std::size_t mask) {
        // Class identifiers differ in their high bytes: fold them down first.
        std::uint64_t h = classAUID.lo ^ classAUID.hi;
        h ^= h >> 33;
        h *= 0xFF51AFD7ED558CCDull;
        h ^= h >> 33;
        return static_cast<std::size_t>(h) & mask;
    }

    std::vector<Slot> slots_;
    std::size_t count_ = 0;
};

} // namespace keelson
