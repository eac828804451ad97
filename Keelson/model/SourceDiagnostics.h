#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace keelson {

// The diagnostics the walk records for a used source whose description gives
// its clips no sound, or gives it only in part: their codes and detail words,
// defined once for the walk that writes them and the readers of its
// diagnostics.
namespace sourcediagnostics {

// The SourceMob a master names does not read; named under the master.
inline constexpr std::string_view mobUnreadable = "source.mob_unreadable";
// The SourceMob has no EssenceDescriptor.
inline constexpr std::string_view descriptionMissing = "source.description_missing";
// The EssenceDescriptor (or its Summary) does not read in full.
inline constexpr std::string_view descriptionUnreadable = "source.description_unreadable";
// A linked source's record of where its media is (its locator and URL) does
// not read.
inline constexpr std::string_view locationUnreadable = "source.location_unreadable";
// The media is described other than by a sound descriptor; the detail's
// `description` word says how.
inline constexpr std::string_view descriptionUnplayable = "source.description_unplayable";

// Detail keys.
inline constexpr std::string_view sourceMobIDKey = "source_mob_id";
inline constexpr std::string_view masterMobIDKey = "master_mob_id";
inline constexpr std::string_view masterNameKey = "master_name";
inline constexpr std::string_view descriptionKey = "description";

// The words of `description`: inside a MultipleDescriptor whose descriptor
// reads, a MultipleDescriptor whose list gives none, any other descriptor.
inline constexpr std::string_view insideMultiple = "multiple";
inline constexpr std::string_view listUnreadable = "unreadable";
inline constexpr std::string_view notSound = "not_sound";

} // namespace sourcediagnostics

// What one of those diagnostics says of a source. Plain value.
struct SourceTrouble {
    enum class Kind : std::uint8_t {
        insideMultipleDescriptor,
        notSoundDescriptor,
        descriptionMissing,
        descriptionUnreadable, // the descriptor, its list, its locator or the mob itself does not read
    };
    Kind kind = Kind::descriptionUnreadable;
    // The source's mob id as the diagnostic spells it (hexadecimal); the
    // master's for a source mob that does not read, the only id its clips'
    // references know.
    std::string mobIDHex;

    bool operator==(const SourceTrouble&) const = default;
};

// Reads a diagnostic of the walk as the trouble of one source; none for any
// other code, or one that names no mob. Pure.
std::optional<SourceTrouble> sourceTrouble(std::string_view code, const std::map<std::string, std::string>& detail);

} // namespace keelson
