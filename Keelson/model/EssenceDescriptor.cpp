/*
 * Turns typed accessor calls into property lookups by numeric pid, using readers inherited from
 * AAFObject. Nothing is kept here between calls. The reader chosen decides how a gap shows:
 * optional for most values, a vector for owned objects, a bare integer for the length.
 */
#include "Keelson/model/EssenceDescriptor.h"

#include "Keelson/model/Locator.h"

namespace keelson {

std::vector<Locator*> EssenceDescriptor::locators() { return objects<Locator>(0x2F01); }

std::int64_t FileDescriptor::length() { return integerProperty(0x3002); }

// Reads the same pid as length(), but the optional keeps a missing length distinct from a stored
// 0, which a plain integer cannot do.
std::optional<std::int64_t> FileDescriptor::writtenLength() { return optionalIntegerProperty(0x3002); }

std::optional<AAFRational> FileDescriptor::sampleRate() { return rationalProperty(0x3001); }

std::optional<AUID> DigitalImageDescriptor::compression() { return auidProperty(0x3201); }

std::optional<std::int64_t> DigitalImageDescriptor::storedHeight() { return optionalIntegerProperty(0x3202); }

std::optional<std::int64_t> DigitalImageDescriptor::storedWidth() { return optionalIntegerProperty(0x3203); }

std::optional<AAFRational> DigitalImageDescriptor::imageAspectRatio() { return rationalProperty(0x320E); }

std::optional<std::uint32_t> SoundDescriptor::channels() { return uint32Property(0x3D07); }

std::optional<std::uint32_t> SoundDescriptor::quantizationBits() { return uint32Property(0x3D01); }
std::optional<std::int64_t> SoundDescriptor::blockAlign() { return optionalIntegerProperty(0x3D0A); }

std::vector<EssenceDescriptor*> MultipleDescriptor::fileDescriptors() { return objects<EssenceDescriptor>(0x3F01); }

} // namespace keelson
