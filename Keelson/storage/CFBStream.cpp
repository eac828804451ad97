/*
 * Reads one stream of a compound file through its sector chain. The constructor resolves the chain
 * and settles the size, turning a broken chain into a diagnostic and a shorter stream instead of
 * an exception. Reads then go from the current position through the regular or the mini path, and
 * both copy with one bounds-checked helper. The stream keeps a plain pointer to the compound file,
 * which must outlive it, and reads move a shared position, so one object cannot serve two threads
 * at once.
 */
#include "Keelson/storage/CFBStream.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "Keelson/storage/CompoundFile.h"

namespace keelson {

namespace {

constexpr std::uint64_t miniSectorBytes = 64;

// Copies the part of [offset, offset + length) that lies inside the file; the
// rest of `out` keeps its zeros. From disk, bytes the file held at the open
// but no longer holds are an error rather than a fault through the mapping.
void copyPresent(const MappedFile& file, bool fromDisk, std::uint64_t offset, std::size_t length, std::uint8_t* out) {
    // The comparison comes first because the unsigned subtraction would wrap past the end. With a
    // file of 1000 bytes, offset 900 and length 200, present is 100 and the last 100 bytes become
    // zeros.
    const auto present = offset >= file.size()
        ? std::size_t{0}
        : static_cast<std::size_t>(std::min<std::uint64_t>(length, file.size() - offset));
    // The zero tail, also when `out` was not zeroed beforehand.
    if (present < length) std::memset(out + present, 0, length - present);
    if (present == 0) return;
    if (!fromDisk) {
        std::memcpy(out, file.bytes().data() + offset, present);
        return;
    }
    std::size_t got = 0;
    try {
        got = file.readAt(offset, out, present);
    } catch (const std::system_error& error) {
        throw CFBError::ioError(error.code().message());
    }
    if (got < present) throw CFBError::ioError("the file has shrunk on disk since it was opened");
}

} // namespace

CFBStream::CFBStream(const CompoundFile& compound, DirEntry entry)
    : compound_(&compound), entry_(std::move(entry)) {
    // The root entry's data is the container of all mini streams, so it goes through the FAT
    // whatever its size. The comparison is strict: with a cutoff of 4096, a stream of 4095 bytes
    // is mini and one of 4096 is regular.
    isMiniStream_ = entry_.objectType() != CFBObjectType::rootStorage &&
                    entry_.byteSize() < std::uint64_t{compound.miniStreamCutoff()};
    DiagnosticsSink* sink = compound.diagnostics();
    const char* chainName = isMiniStream_ ? "MINIFAT" : "FAT";

    if (const auto start = entry_.sectorID()) {
        try {
            chain_ = compound.streamChain(start, isMiniStream_, entry_);
        } catch (const CFBError&) {
            // An empty chain backs no bytes, so the clamp below sets the size to 0 and later reads
            // return nothing.
            chain_.clear();
            if (sink) {
                const std::string name = entry_.name();
                sink->record("container.chain_cycle", name,
                             fmt::format("cyclic {} chain for stream {}", chainName, name),
                             {{"chain", chainName}, {"start_sid", fmt::format("{}", *start)}}, false);
            }
        }
    }

    const std::uint64_t unit = isMiniStream_ ? miniSectorBytes : static_cast<std::uint64_t>(compound.sectorSize());
    const std::uint64_t capacity = std::uint64_t{chain_.size()} * unit;
    if (capacity < entry_.byteSize()) {
        // From here on size_ never exceeds what the chain backs: 5000 declared bytes on 8 sectors
        // of 512 give 4096.
        size_ = capacity;
        if (sink) {
            const std::string name = entry_.name();
            sink->record("container.stream_size_clamped", name,
                         fmt::format("stream {} declared {} bytes but its chain backs {}", name, entry_.byteSize(),
                                     capacity),
                         {{"path", name},
                          {"declared", fmt::format("{}", entry_.byteSize())},
                          {"capacity", fmt::format("{}", capacity)}},
                         false);
        }
    } else {
        size_ = entry_.byteSize();
    }
}

// Keeps position_ at or below size_; the reads subtract the two as unsigned numbers and rely on
// it.
void CFBStream::seek(std::uint64_t offset) { position_ = std::min(offset, size_); }

std::vector<std::uint8_t> CFBStream::read(std::optional<std::size_t> count) { return readBytes(count, false); }

std::vector<std::uint8_t> CFBStream::readFromDisk(std::size_t count) { return readBytes(count, true); }

// May return fewer bytes than asked for even before the end of the stream, so callers that need an
// exact amount must loop until an empty result.
std::vector<std::uint8_t> CFBStream::readBytes(std::optional<std::size_t> count, bool fromDisk) {
    const std::uint64_t available = size_ - position_;
    std::uint64_t n = available;
    if (count) n = std::min<std::uint64_t>(available, *count);
    // No stream holds more bytes than the file: a chain claiming more runs past
    // the end of the file, and its zero tail comes in later reads instead of
    // one allocation the size of the claim.
    n = std::min<std::uint64_t>(n, compound_->data().size());
    if (n == 0) return {};
    std::vector<std::uint8_t> out(static_cast<std::size_t>(n));
    const std::size_t got =
        isMiniStream_ ? readMini(out.data(), out.size(), fromDisk) : readRegular(out.data(), out.size(), fromDisk);
    // Advances by what was copied, since readMini can stop early where the container chain ends.
    position_ += got;
    out.resize(got);
    return out;
}

std::size_t CFBStream::readFromDiskInto(std::span<std::uint8_t> out) {
    const std::uint64_t available = size_ - position_;
    // As readBytes: never more than the file holds.
    const auto n = static_cast<std::size_t>(
        std::min<std::uint64_t>({available, std::uint64_t{out.size()}, std::uint64_t{compound_->data().size()}}));
    if (n == 0) return 0;
    const std::size_t got = isMiniStream_ ? readMini(out.data(), n, true) : readRegular(out.data(), n, true);
    position_ += got;
    return got;
}

std::vector<std::uint8_t> CFBStream::readAll() {
    position_ = 0;
    return read();
}

// Gives a view only when the pieces lie one after another in the file; nullopt tells the caller to
// read a copy instead. The position is neither used nor moved.
std::optional<std::span<const std::uint8_t>> CFBStream::bytesInPlace() const {
    const auto file = compound_->data();
    if (size_ == 0) return std::span<const std::uint8_t>{};
    const auto sectorSize = static_cast<std::uint64_t>(compound_->sectorSize());
    const std::uint64_t unit = isMiniStream_ ? miniSectorBytes : sectorSize;
    // Rounds up: 4100 bytes in units of 512 need 9 pieces.
    const std::uint64_t pieces = (size_ + unit - 1) / unit;
    if (pieces > chain_.size()) return std::nullopt;
    const auto& container = compound_->miniStreamChain();
    std::uint64_t start = 0;
    for (std::uint64_t j = 0; j < pieces; ++j) {
        const std::uint64_t link = chain_[static_cast<std::size_t>(j)];
        std::uint64_t offset = 0;
        if (isMiniStream_) {
            // Mini sector 9 with sectors of 512 starts at byte 576 of the mini stream, so it lies
            // 64 bytes into the container's second sector.
            const std::uint64_t miniOffset = link * miniSectorBytes;
            const std::uint64_t index = miniOffset / sectorSize;
            if (index >= container.size()) return std::nullopt;
            offset = (std::uint64_t{container[static_cast<std::size_t>(index)]} + 1) * sectorSize +
                     miniOffset % sectorSize;
        } else {
            // The header fills the first sector-sized block, so sector 0 starts at one sector
            // size.
            offset = (link + 1) * sectorSize;
        }
        if (j == 0) {
            start = offset;
        } else if (offset != start + j * unit) {
            return std::nullopt;
        }
    }
    // Subtracting avoids an overflow in start + size_. A stream whose tail lies past the file's
    // end cannot be a view, as the zeros for it exist only in copies.
    if (start > file.size() || size_ > file.size() - start) return std::nullopt;
    return file.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(size_));
}

std::size_t CFBStream::readRegular(std::uint8_t* out, std::size_t n, bool fromDisk) const {
    const MappedFile& file = *compound_->buffer();
    const auto sectorSize = static_cast<std::uint64_t>(compound_->sectorSize());
    // Position 1300 with sectors of 512 gives chain index 2 and 276 bytes into that sector.
    std::uint64_t j = position_ / sectorSize;
    std::uint64_t within = position_ % sectorSize;
    std::size_t done = 0;
    while (done < n && j < chain_.size()) {
        const std::uint64_t first = chain_[static_cast<std::size_t>(j)];
        const std::uint64_t offset = (first + 1) * sectorSize + within;
        // Sectors that follow each other in the file are copied in one piece
        // (one pread from disk instead of one per sector).
        std::uint64_t piece = std::min<std::uint64_t>(n - done, sectorSize - within);
        std::uint64_t k = j + 1;
        // For the chain 5, 6, 7, 9 the first piece covers three sectors and 9 starts the next one.
        while (done + piece < n && k < chain_.size() && chain_[static_cast<std::size_t>(k)] == first + (k - j)) {
            piece += std::min<std::uint64_t>(n - done - piece, sectorSize);
            ++k;
        }
        copyPresent(file, fromDisk, offset, static_cast<std::size_t>(piece), out + done);
        done += static_cast<std::size_t>(piece);
        within = 0;
        j = k;
    }
    return done;
}

std::size_t CFBStream::readMini(std::uint8_t* out, std::size_t n, bool fromDisk) const {
    const MappedFile& file = *compound_->buffer();
    const auto sectorSize = static_cast<std::uint64_t>(compound_->sectorSize());
    const auto& container = compound_->miniStreamChain();
    std::uint64_t j = position_ / miniSectorBytes;
    std::uint64_t within = position_ % miniSectorBytes;
    std::size_t done = 0;
    while (done < n && j < chain_.size()) {
        const std::uint64_t miniOffset = std::uint64_t{chain_[static_cast<std::size_t>(j)]} * miniSectorBytes + within;
        const std::uint64_t index = miniOffset / sectorSize;
        // The mini stream has no sector for this offset; the short count tells readBytes to trim
        // its buffer.
        if (index >= container.size()) break;
        const std::uint64_t offset =
            (std::uint64_t{container[static_cast<std::size_t>(index)]} + 1) * sectorSize + miniOffset % sectorSize;
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(n - done, miniSectorBytes - within));
        copyPresent(file, fromDisk, offset, piece, out + done);
        done += piece;
        within = 0;
        ++j;
    }
    return done;
}

} // namespace keelson
