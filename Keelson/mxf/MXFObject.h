#pragma once

#include "Keelson/mxf/MXFValue.h"
#include "Keelson/storage/AUID.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace keelson {

class MXFFile;

// One metadata local set of an MXF header partition. Built and decoded by the
// header scan, afterwards only read; calling thread only.
class MXFObject {
public:
    virtual ~MXFObject() = default;

    // Tag 0x3C0A; absent until met.
    std::optional<AUID> instanceID;
    // Decoded properties by AAF-style name; a property met twice keeps the later value.
    std::map<std::string, MXFValue, std::less<>> data;
    // Non-owning link to the file that owns this set; expires with the file.
    std::weak_ptr<const MXFFile* const> root;

    // Decodes one item of the set. Unknown tags are ignored; a value too short
    // for its kind throws MXFError.
    virtual void readLocalTag(std::uint16_t tag, std::span<const std::uint8_t> value);
    // Decodes an item whose tag the primer pack maps to `label`; the same for every class.
    void readDynamicTag(const AUID& label, std::span<const std::uint8_t> value);

    // Resolved against the owning file's objects; unresolvable identifiers are
    // left out, and nothing resolves once the file has been released.
    [[nodiscard]] std::vector<std::shared_ptr<MXFObject>> references(std::string_view name) const;
    [[nodiscard]] std::shared_ptr<MXFObject> reference(std::string_view name) const;
    // An int property, or a uint one capped at the largest signed 64-bit number.
    [[nodiscard]] std::optional<std::int64_t> integer(std::string_view name) const;

    // The class name as reports show it ("MXFSourceClip", ...).
    virtual std::string_view className() const { return "MXFObject"; }

    [[nodiscard]] const MXFValue* value(std::string_view name) const;

protected:
    // Handles 0x3C0A; true when the tag was the instance identifier.
    bool readInstanceID(std::uint16_t tag, std::span<const std::uint8_t> value);
};

} // namespace keelson
