/*
 * Reads and damages single streams of a compound file in place, leaving the rest of the file's
 * bytes as they are. placeOf follows the stream's sector chain and notes the file offset of each
 * byte; readStream and patchStream then go straight to those offsets, while cutStream changes only
 * the size in the directory record. The place is worked out afresh on each call, so a call after a
 * cut sees the shorter stream. descriptorPropertiesStream stands apart: it opens the document
 * model to find which stream holds a given source mob's descriptor properties.
 */
#include "tests/support/StreamDamage.h"

#include "Keelson/model/AAFDocument.h"
#include "Keelson/model/EssenceDescriptor.h"
#include "Keelson/model/Mob.h"
#include "Keelson/storage/DiagnosticsSink.h"

#include "Keelson/storage/CompoundFile.h"
#include "Keelson/storage/DirEntry.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {

namespace {

// Where each byte of one stream lies in the file, in stream order.
struct StreamPlace {
    // As the directory record gives it; placeOf fills offsets with exactly this many entries or
    // throws.
    std::uint64_t size = 0;
    // Kept for cutStream, since the size's side of this limit decides whether the start sector is
    // a mini sector or a full one.
    std::uint64_t miniStreamCutoff = 0;
    std::int64_t entryOffset = 0;       // of its directory record
    std::vector<std::uint64_t> offsets; // file offset of each byte
};

StreamPlace placeOf(const std::filesystem::path& file, std::string_view streamPath)
{
    const keelson::CompoundFile cfb(file);
    const std::optional<keelson::DirEntry> entry = cfb.entry(streamPath);
    if (!entry || entry->objectType() != keelson::CFBObjectType::stream)
        throw std::runtime_error("no stream at " + std::string(streamPath));
    StreamPlace place;
    place.size = entry->byteSize();
    place.entryOffset = entry->byteOffset();
    place.miniStreamCutoff = cfb.miniStreamCutoff();
    const auto sectorSize = static_cast<std::uint64_t>(cfb.sectorSize());
    // The file header takes up the first sector's room, so sector 0 starts one sector in: with
    // 512-byte sectors, sector 3 lies at 2048.
    const auto sectorOffset = [sectorSize](std::uint64_t sector) { return (sector + 1) * sectorSize; };
    const bool mini = place.size < cfb.miniStreamCutoff();
    const std::vector<std::uint32_t> chain = cfb.streamChain(entry->sectorID(), mini, *entry);
    const std::uint64_t unit = mini ? static_cast<std::uint64_t>(cfb.miniSectorSize()) : sectorSize;
    for (std::uint64_t at = 0; at < place.size; ++at) {
        const std::uint64_t link = at / unit;
        // The chain comes from the file and may disagree with the recorded size, so it is checked
        // before it is indexed.
        if (link >= chain.size())
            throw std::runtime_error("stream chain shorter than its size at " + std::string(streamPath));
        if (!mini) {
            place.offsets.push_back(sectorOffset(chain[link]) + at % unit);
            continue;
        }
        // A mini sector lies in the mini stream, itself a chain of sectors.
        const std::uint64_t inMiniStream = std::uint64_t{chain[link]} * unit + at % unit;
        const std::vector<std::uint32_t>& container = cfb.miniStreamChain();
        if (inMiniStream / sectorSize >= container.size())
            throw std::runtime_error("mini stream shorter than its sectors at " + std::string(streamPath));
        place.offsets.push_back(sectorOffset(container[inMiniStream / sectorSize]) + inMiniStream % sectorSize);
    }
    return place;
}

void writeAt(const std::filesystem::path& file, std::uint64_t offset, std::span<const std::uint8_t> bytes)
{
    // Opening for both reading and writing keeps the existing contents; out alone would truncate
    // the file.
    std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
}

} // namespace

std::vector<std::uint8_t> readStream(const std::filesystem::path& file, std::string_view streamPath)
{
    const StreamPlace place = placeOf(file, streamPath);
    std::ifstream in(file, std::ios::binary);
    std::vector<std::uint8_t> bytes;
    for (const std::uint64_t offset : place.offsets) {
        in.seekg(static_cast<std::streamoff>(offset));
        bytes.push_back(static_cast<std::uint8_t>(in.get()));
    }
    // One check after the loop is enough: once a read fails the stream stays failed, and later
    // seeks do not clear that.
    if (!in)
        throw std::runtime_error("cannot read " + file.string());
    return bytes;
}

void cutStream(const std::filesystem::path& file, std::string_view streamPath, std::uint64_t size)
{
    const StreamPlace place = placeOf(file, streamPath);
    if (size > place.size)
        throw std::runtime_error("a cut cannot lengthen " + std::string(streamPath));
    // Across the cutoff the same start sector would name a sector of the
    // other table.
    if ((size < place.miniStreamCutoff) != (place.size < place.miniStreamCutoff))
        throw std::runtime_error("a cut cannot move " + std::string(streamPath) + " across the mini stream cutoff");
    std::uint8_t field[8];
    for (int i = 0; i < 8; ++i) field[i] = static_cast<std::uint8_t>(size >> (8 * i));
    // The size is the last eight bytes of the 128-byte directory record, little-endian. The sector
    // chain and the bytes past the cut stay in the file.
    writeAt(file, static_cast<std::uint64_t>(place.entryOffset) + 120, field);
}

void patchStream(const std::filesystem::path& file, std::string_view streamPath, std::uint64_t offset,
    std::span<const std::uint8_t> bytes)
{
    const StreamPlace place = placeOf(file, streamPath);
    if (offset + bytes.size() > place.size)
        throw std::runtime_error("patch past the end of " + std::string(streamPath));
    // Written one byte at a time because neighbouring bytes of the stream may lie in sectors far
    // apart in the file.
    for (std::size_t i = 0; i < bytes.size(); ++i) writeAt(file, place.offsets[offset + i], bytes.subspan(i, 1));
}

std::string descriptorPropertiesStream(const std::filesystem::path& aaf, std::string_view sourceMobHex)
{
    const auto lower = [](std::string text) {
        std::transform(text.begin(), text.end(), text.begin(),
            [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
        return text;
    };
    keelson::DiagnosticsSink sink;
    const auto document = keelson::AAFDocument::open(aaf, sink);
    for (keelson::SourceMob* source : document->sourceMobs()) {
        // Both ids are lowered before they are compared, so the caller may write the hex digits in
        // either case.
        if (!source->mobID() || lower(source->mobID()->canonicalHex()) != lower(std::string(sourceMobHex)))
            continue;
        // A matching mob without a descriptor does not end the search; if nothing else matches,
        // the result is an empty string.
        if (keelson::EssenceDescriptor* descriptor = source->essenceDescription())
            return descriptor->storagePath() + "/properties";
    }
    return {};
}

} // namespace testsupport
