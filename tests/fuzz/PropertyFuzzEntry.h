#pragma once

#include <cstddef>
#include <cstdint>

namespace keelson {
class CompoundFile;
}

// Decodes every "properties" stream and every reference index stream of an
// opened container, and loads its meta-dictionary. Decoder errors
// (AAFPropertyError, CFBError) are expected on damaged input and swallowed;
// anything else escapes so the fuzzer sees it.
void fuzzProperties(const keelson::CompoundFile& file);

// Decodes arbitrary bytes as one "properties" stream, as each of the three
// reference index layouts, and as identifier text (AUID, MobID, UTF-16).
void fuzzPropertyBytes(const std::uint8_t* data, std::size_t size);
