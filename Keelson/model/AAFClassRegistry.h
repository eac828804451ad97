#pragma once

#include <memory>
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
    // Makes an instance of exactly one class; reads nothing from the file.
    using Factory = std::unique_ptr<AAFObject> (*)(std::string storagePath, AUID classAUID, AAFDocument& document);

    std::unordered_map<AUID, Factory> table;

    // The 63 built-in classes.
    void registerBuiltins();
    // The registered class for the AUID, else a plain AAFObject; the object
    // keeps `classAUID` as given either way.
    std::unique_ptr<AAFObject> makeObject(const AUID& classAUID, std::string storagePath, AAFDocument& document) const;
};

} // namespace keelson
