#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// Damages one stream of a compound file in place, as a cut or stray bytes in
// an editor's file would, leaving the rest of the file as written. The
// stream is named by its "/"-separated path. Throw std::runtime_error when
// the stream is not there or the bytes fall outside it. Test thread only.

// The stream's bytes.
std::vector<std::uint8_t> readStream(const std::filesystem::path& file, std::string_view streamPath);

// The stream's directory entry says it holds `size` bytes (no more than it
// held, and on the same side of the mini stream cutoff); its sectors stay
// where they are.
void cutStream(const std::filesystem::path& file, std::string_view streamPath, std::uint64_t size);

// Overwrites the stream's bytes from `offset` on.
void patchStream(const std::filesystem::path& file, std::string_view streamPath, std::uint64_t offset,
    std::span<const std::uint8_t> bytes);

// The path of the "properties" stream of the EssenceDescriptor of the
// SourceMob of an AAF whose mob id is `sourceMobHex` (any case); empty when
// there is none.
std::string descriptorPropertiesStream(const std::filesystem::path& aaf, std::string_view sourceMobHex);

} // namespace testsupport
