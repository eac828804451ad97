#pragma once

#include <memory>
#include <memory_resource>
#include <string>
#include <unordered_map>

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
    using Factory = AAFObject* (*)(std::pmr::memory_resource& arena, std::string storagePath, AUID classAUID,
                                   AAFDocument& document);

    std::unordered_map<AUID, Factory> table;

    // The 63 built-in classes.
    void registerBuiltins();
    // The registered class for the AUID, else a plain AAFObject; the object
    // reads its class AUID back from its directory entry either way.
    [[nodiscard]] AAFObject* makeObject(std::pmr::memory_resource& arena, const AUID& classAUID,
                                        std::string storagePath, AAFDocument& document) const;
};

} // namespace keelson
