/*
 * Writes planned clips as WAV files into one destination folder and reports how each attempt
 * ended. run() takes the plans in order: writeClip() fills a hidden scratch file, verifyScratch()
 * confirms the file is still the one written, and only then is it moved to its final name or
 * exchanged with the item there. The scratch file's device and inode, kept in a ScratchOwnership,
 * link these steps and decide what discardScratch() may delete. A ClipExportError ends the whole
 * export and carries the files already published, a substituted location ends it with a refusal in
 * the report, and other standard exceptions count against one clip.
 */
#include "Turnvale/export/ClipAudioExporter.h"

#include "Turnvale/export/BWFWriter.h"
#include "Turnvale/export/ClipExportPlanner.h"
#include "Turnvale/export/ExportItemMoves.h"
#include "Turnvale/export/ExportRateConverter.h"
#include "Turnvale/platform/AudioFile.h"
#include "Turnvale/platform/TextJoin.h"
#include "Turnvale/platform/UniqueFd.h"
#include "Turnvale/platform/Uuid.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <map>
#include <memory>
#include <system_error>
#include <unistd.h>

namespace turnvale {

namespace {

// Identity is device plus inode, not path or contents, so a file keeps it through a rename within
// its file system. The kind is compared as well because a freed inode number can later be given to
// another sort of item.
bool sameItemAndKind(const FileIdentity& a, const FileIdentity& b)
{
    return a.device == b.device && a.inode == b.inode && a.kind == b.kind;
}

} // namespace

// A file is listed once if either side fell short, in written order. With 48000 frames requested,
// 48000 granted before and 12000 after, the second test puts it on the list.
std::vector<ClipExportWrittenFile> ClipExportReport::filesWithShortenedHandles() const
{
    std::vector<ClipExportWrittenFile> out;
    for (const auto& file : written)
        if (file.grantedLeadingHandleFrames < file.requestedHandleFrames ||
            file.grantedTrailingHandleFrames < file.requestedHandleFrames)
            out.push_back(file);
    return out;
}

// Gives a piece of the replacementInterrupted message, or an empty string when there is nothing to
// add. Each non-empty piece ends in a space because description() appends more text directly after
// it.
std::string TemporaryItemState::sentence(const std::optional<std::filesystem::path>& originalAt) const
{
    switch (kind) {
    case Kind::present:
        // The item at the temporary location may be the user's original, which description() has
        // just named. Returning nothing here keeps one path from appearing as two separate items.
        if (originalAt && lexicallyNormalizedURL(*originalAt) == lexicallyNormalizedURL(url))
            return {};
        return "An item was preserved at this export's temporary location “" + url.string() + "”. ";
    case Kind::unreadable:
        return "This export's temporary location “" + url.string() +
               "” could not be examined, so whether anything is there is unknown; inspect it too. ";
    case Kind::absent:
        return {};
    }
    return {};
}

// The folder path travels in fileName_, which is where description() looks for it in this case. As
// in the other factories here, settle() comes after the fields are set.
ClipExportError ClipExportError::destinationNotWritable(std::string folderPath)
{
    ClipExportError error(Case::destinationNotWritable);
    error.fileName_ = std::move(folderPath);
    error.settle();
    return error;
}

// An empty originalAt means the original was not found at any place looked at, and description()
// then says so instead of naming a path.
ClipExportError ClipExportError::replacementInterrupted(std::string fileName, std::filesystem::path destination,
                                                        std::optional<std::filesystem::path> originalAt,
                                                        TemporaryItemState temporaryLocation, std::string underlying)
{
    ClipExportError error(Case::replacementInterrupted);
    error.fileName_ = std::move(fileName);
    error.destination_ = std::move(destination);
    error.originalAt_ = std::move(originalAt);
    error.temporaryLocation_ = std::move(temporaryLocation);
    error.reason_ = std::move(underlying);
    error.settle();
    return error;
}

// The reason is a clause without a closing full stop, because description() puts its own full stop
// and further text straight after it.
ClipExportError ClipExportError::scratchNotOwned(std::string fileName, std::string reason)
{
    ClipExportError error(Case::scratchNotOwned);
    error.fileName_ = std::move(fileName);
    error.reason_ = std::move(reason);
    error.settle();
    return error;
}

// Carries no file name. run() adds the list of files already published before the error leaves it.
ClipExportError ClipExportError::cancelled()
{
    ClipExportError error(Case::cancelled);
    error.settle();
    return error;
}

std::string ClipExportError::description() const
{
    switch (case_) {
    case Case::destinationNotWritable:
        return "destination not writable: " + fileName_;
    case Case::replacementInterrupted: {
        std::string text = "Replacing “" + fileName_ + "” failed partway (" + reason_ + "). ";
        if (!originalAt_)
            text += "Where your original file ended up could not be established. ";
        else
            text += "Your original file was preserved at “" + originalAt_->string() + "”. ";
        // The same originalAt_ that chose the sentence above is handed on, so the temporary
        // location is left out when it is where the original was found.
        text += temporaryLocation_.sentence(originalAt_);
        text += "“" + destination_.string() +
                "” may now be in an uncertain state — do not move, delete, or overwrite any of these locations until "
                "you have inspected them. No cleanup was performed after the failure, and the rest of the export was "
                "stopped.";
        return text;
    }
    case Case::scratchNotOwned:
        return "“" + fileName_ + "” was not published: " + reason_ +
               ". Nothing at the destination was changed, and the rest of the export was stopped.";
    case Case::cancelled:
        return "export cancelled";
    }
    return {};
}

// description_ is built by calling description() during construction, which reads the members
// fileName and reason. Members are initialised in declaration order, so both must stay declared
// ahead of description_.
ExportVerificationFailure::ExportVerificationFailure(std::string fileName, std::string reason)
    : fileName(std::move(fileName)), reason(std::move(reason)), description_(description())
{
}

std::string ExportVerificationFailure::description() const
{
    return "“" + fileName + "” could not be verified in place after it was published — " + reason + ".";
}

// As with the verification failure, description() runs while the object is being built, so the
// four values must be declared before description_.
ExportRateConversionUnavailable::ExportRateConversionUnavailable(std::string fileName, std::int64_t sourceRateHz,
                                                                 std::int64_t requestedRateHz, std::int64_t channelCount)
    : fileName(std::move(fileName)), sourceRateHz(sourceRateHz), requestedRateHz(requestedRateHz),
      channelCount(channelCount), description_(description())
{
}

std::string ExportRateConversionUnavailable::description() const
{
    // The message gives both rates and the channel count, then the way out: at the clip's own rate
    // writeClip() needs no converter.
    return fmt::format("“{}” could not be written at {} Hz — its audio is {} Hz across {}, and this system would not "
                       "build a sample-rate converter for it. Exporting at the clip's own rate will work.",
                       fileName, requestedRateHz, sourceRateHz, plural(channelCount, "channel"));
}

ExportChannelMissing::ExportChannelMissing(std::int64_t essenceChannel, std::int64_t fileChannelCount)
    : essenceChannel(essenceChannel), fileChannelCount(fileChannelCount), description_(description())
{
}

// Begins in lower case and leaves out the file name. run() records the file and clip names beside
// an error's text in the failure entry.
std::string ExportChannelMissing::description() const
{
    return fmt::format("its staged audio has no channel {} (the file holds {}), so the clip was left out rather than "
                       "filled with another channel's audio",
                       essenceChannel, plural(fileChannelCount, "channel"));
}

namespace {

// The staged files of one plan, each opened once, with one chunk buffer each.
struct OpenedSource {
    // Opened by writeClip() once per path, however many of the plan's channels come from it.
    std::unique_ptr<AudioFile> file;
    // Interleaved samples with the file's own channel count, not the plan's. writeClip() sizes it
    // to chunkFrames frames before the first read.
    std::vector<float> chunk;
    std::uint64_t position = 0; // the file's read position
};

// Fills `out` (chunk x channels, interleaved) with the plan's channels from
// `position`; frames past a file's end stay silent.
void readChunk(const ClipExportPlan& plan, std::map<std::filesystem::path, OpenedSource>& sources,
               std::int64_t position, std::int64_t chunk, float* out)
{
    const auto channels = static_cast<std::size_t>(plan.channels.size());
    // Silence is laid down first, so whatever the copy below does not reach stays at zero: frames
    // past a file's end and the tail of a short read.
    std::fill(out, out + static_cast<std::size_t>(chunk) * channels, 0.0f);
    // Files in one plan may differ in length, so the count of valid frames is kept per file and
    // bounds the copy loop of the channels taken from it.
    std::map<std::filesystem::path, std::uint64_t> framesRead;
    for (auto& [url, source] : sources) {
        const auto length = source.file->length();
        const auto at = static_cast<std::uint64_t>(position);
        std::uint64_t got = 0;
        if (at < length) {
            // Clamps the read to what the file still holds. With a length of 100000, a position of
            // 98304 and a chunk of 4096, n is 1696 and the other 2400 frames stay silent. The test
            // above keeps the unsigned subtraction from wrapping.
            const std::uint64_t n = std::min<std::uint64_t>(length - at, static_cast<std::uint64_t>(chunk));
            // Chunks normally follow one another, so the file already stands at the right frame
            // and the seek is skipped. It is needed for a clip that starts inside the file, or
            // after a short read.
            if (source.position != at)
                source.file->seek(at);
            got = source.file->readFrames(source.chunk, n);
            // Uses the count really read, so after a short read the next call sees the mismatch
            // and seeks.
            source.position = at + got;
        }
        framesRead[url] = got;
    }
    for (const auto& channel : plan.channels) {
        const auto& source = sources.at(channel.url);
        const std::size_t fileChannels = source.file->channelCount();
        // Essence channels count from 1 and track channels from 0. Taking essence channel 3 of a
        // four-channel file to track channel 1 of a stereo plan copies chunk[2 + 4j] to out[1 +
        // 2j]. writeClip() has checked the essence channel against the file before this runs.
        const auto c = static_cast<std::size_t>(channel.essenceChannel - 1);
        const auto target = static_cast<std::size_t>(channel.trackChannel);
        const std::uint64_t n = framesRead[channel.url];
        for (std::uint64_t j = 0; j < n; ++j)
            out[target + channels * j] = source.chunk[c + fileChannels * j];
    }
}

// The sample bytes of a WAV file: where its data chunk lies and how a frame
// is laid out. Every size read is checked against the file's length.
struct WaveData {
    // Owned by the struct and handed on with it, so the bytes copied later come from the very file
    // whose header was examined, even if the path is changed meanwhile.
    UniqueFd fd;
    // Byte position of the first sample, just past the data chunk's eight-byte header.
    std::uint64_t offset = 0;
    // Whole frames really present, which can be fewer than the header claims.
    std::uint64_t frames = 0;
    int channels = 0;
    int bits = 0;
    bool isFloat = false;
    std::int64_t rate = 0;
    // Bytes in one frame over all channels, as the header states it. identityCopySource() checks
    // it against channels and bits.
    std::uint64_t blockAlign = 0;
};

// Assembles the value byte by byte, so it depends on neither host byte order nor alignment: 44 AC
// 00 00 gives 44100. The top byte is made unsigned before its shift, since 0x80 or more would
// otherwise reach the sign bit of an int.
std::uint32_t le32(const std::uint8_t* b)
{
    return static_cast<std::uint32_t>(b[0] | (b[1] << 8) | (b[2] << 16)) | (std::uint32_t {b[3]} << 24);
}
// The bytes FE FF give 0xFFFE, the tag of the extensible format tested in locateWaveData().
std::uint16_t le16(const std::uint8_t* b) { return static_cast<std::uint16_t>(b[0] | (b[1] << 8)); }

// Succeeds only when all of `size` has been read: short reads are continued and interrupted ones
// retried. End of file also gives false but leaves errno as it was, which the caller in
// writeClip() allows for. pread takes its own offset, so the descriptor's position is not moved.
bool readAt(int fd, std::uint8_t* out, std::size_t size, std::uint64_t at)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(at + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Walks the RIFF chunks from byte 12 until it meets the data chunk, having taken the layout from
// the format chunk on the way. An empty result is not an error: writeClip() then takes the float
// path.
std::optional<WaveData> locateWaveData(const std::filesystem::path& url)
{
    WaveData wave;
    wave.fd.reset(::open(url.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    // The checks are made on the open descriptor, so they describe the file that will be read and
    // not whatever the path names later.
    if (!wave.fd || ::fstat(wave.fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    const auto fileSize = static_cast<std::uint64_t>(info.st_size);
    std::uint8_t head[12];
    // An RF64 file starts with a different tag and is turned away here, which leaves it to the
    // float path.
    if (fileSize < 12 || !readAt(wave.fd.get(), head, 12, 0) || std::memcmp(head, "RIFF", 4) != 0 ||
        std::memcmp(head + 8, "WAVE", 4) != 0)
        return std::nullopt;
    bool haveFormat = false;
    // A chunk is looked at only if its full eight-byte header fits in the file. This also
    // guarantees that body is at most fileSize, which the subtraction for the data chunk relies
    // on.
    for (std::uint64_t at = 12; at + 8 <= fileSize;) {
        std::uint8_t chunk[8];
        if (!readAt(wave.fd.get(), chunk, 8, at))
            return std::nullopt;
        const std::uint64_t size = le32(chunk + 4);
        const std::uint64_t body = at + 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            std::uint8_t fmt[40] = {};
            // Sixteen bytes are the basic format fields. A longer chunk is read up to 40 bytes,
            // enough for the extensible layout, and the buffer's size caps the read whatever size
            // the chunk claims.
            if (size < 16 || body + 16 > fileSize || !readAt(wave.fd.get(), fmt, std::min<std::uint64_t>(size, 40), body))
                return std::nullopt;
            std::uint16_t tag = le16(fmt);
            // In the extensible layout the real format is the first two bytes of the sub-format
            // identifier, at offset 24. A shorter chunk keeps 0xFFFE and is refused below.
            if (tag == 0xFFFE && size >= 40)
                tag = le16(fmt + 24);
            wave.isFloat = tag == 3;
            // 1 is integer PCM and 3 is IEEE float. Compressed formats cannot be cut at a frame
            // boundary by simple arithmetic, so they are refused.
            if (tag != 1 && tag != 3)
                return std::nullopt;
            wave.channels = le16(fmt + 2);
            wave.rate = le32(fmt + 4);
            wave.blockAlign = le16(fmt + 12);
            wave.bits = le16(fmt + 14);
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            // Without a format chunk ahead of the data the frame size is unknown, and a frame size
            // of zero would be a division by zero below.
            if (!haveFormat || wave.blockAlign == 0)
                return std::nullopt;
            wave.offset = body;
            // The claimed size is cut to the bytes that exist, and the division drops a partial
            // last frame. If 1000 bytes are claimed, 904 are there and a frame takes 6, the result
            // is 150 frames and 4 bytes are left out.
            wave.frames = std::min(size, fileSize - body) / wave.blockAlign;
            return wave;
        }
        // RIFF chunks are padded to an even length, and the pad byte is not in the size. A 5-byte
        // chunk is therefore passed in 8 + 5 + 1 = 14 bytes. The sum is 64-bit, so a 32-bit size
        // cannot wrap it, and each round moves on by at least 8.
        at = body + size + (size & 1);
    }
    return std::nullopt;
}

// A plan that takes every channel of one file in order, at its own rate and
// depth, needs no conversion: its bytes are copied as they are, which is what
// the float path would write, bit for bit.
std::optional<WaveData> identityCopySource(const ClipExportPlan& plan)
{
    // Resampling changes the samples, so differing rates rule out a byte copy.
    if (plan.outputSampleRateHz != plan.sampleRateHz || plan.channels.empty())
        return std::nullopt;
    // For stereo this demands one path with essence channels 1, 2 going to track channels 0, 1. A
    // swapped, repeated or missing leading channel fails the test.
    for (std::size_t k = 0; k < plan.channels.size(); ++k)
        if (plan.channels[k].url != plan.channels.front().url ||
            plan.channels[k].essenceChannel != static_cast<std::int64_t>(k) + 1 ||
            plan.channels[k].trackChannel != static_cast<std::int64_t>(k))
            return std::nullopt;
    auto wave = locateWaveData(plan.channels.front().url);
    // The header, not the plan, settles what the bytes are. Comparing the channel count rejects a
    // file with extra channels, and the blockAlign test rejects padded samples: 24-bit stereo must
    // take 6 bytes a frame, so 24 bits stored in 4-byte slots, 8 bytes a frame, go through the
    // float path.
    if (!wave || wave->channels != static_cast<int>(plan.channels.size()) || wave->rate != plan.sampleRateHz ||
        wave->bits != bwfBitsPerSample(plan.outputFormat) ||
        wave->isFloat != (plan.outputFormat == BWFSampleFormat::float32) ||
        wave->blockAlign != static_cast<std::uint64_t>(wave->channels) * static_cast<std::uint64_t>(wave->bits / 8))
        return std::nullopt;
    return wave;
}

} // namespace

// Writes one clip to scratchPath; finalPath is merely recorded in the result, as run() does the
// move. There are two routes: a byte copy where identityCopySource() allows it, otherwise float
// samples with optional rate conversion. framesSoFar runs on across all plans, and ownership is
// filled in as the writer reports, so run() can clean up even when this throws.
ClipExportWrittenFile ClipAudioExporter::writeClip(const ClipExportPlan& plan, const std::filesystem::path& scratchPath,
                                                   const std::filesystem::path& finalPath, ScratchOwnership& ownership,
                                                   std::int64_t& framesSoFar, const ProgressCallback& progress,
                                                   std::int64_t fileIndex, std::int64_t planCount,
                                                   std::int64_t totalFrames, const std::stop_token& cancel)
{
    const auto channels = static_cast<int>(plan.channels.size());
    BWFBroadcastExtension extension;
    extension.description = plan.clipName;
    extension.originator = "Turnvale";
    // Date and time come from a single clock reading, so they cannot fall on either side of
    // midnight.
    std::tie(extension.originationDate, extension.originationTime) = bwfOriginationDateTime(std::time(nullptr));
    extension.timeReferenceSamples = plan.timeReferenceFrames;
    extension.codingHistory = codingHistoryText(plan.outputFormat, plan.sampleRateHz, channels);
    // Stores the identity in the caller's object and not in a local, because run() needs it after
    // an exception has unwound this method.
    const auto ownershipReport = [&ownership](const FileIdentity& identity) { ownership.latest = identity; };
    // Gathers what the plan promised and what was written. publishedIdentity is left for run() to
    // fill once the file is confirmed at its final name.
    const auto result = [&](std::int64_t framesWritten, std::uint64_t byteCount) {
        ClipExportWrittenFile file;
        file.fileName = plan.fileName;
        file.url = finalPath;
        file.frameCount = framesWritten;
        file.byteCount = static_cast<std::int64_t>(byteCount);
        file.sampleRateHz = plan.outputSampleRateHz;
        file.channelCount = channels;
        file.usedRenderedEssence = plan.usedRenderedEssence;
        file.sourceSampleRateHz = plan.sampleRateHz;
        file.requestedHandleFrames = plan.requestedHandleFrames;
        file.grantedLeadingHandleFrames = plan.grantedLeadingHandleFrames;
        file.grantedTrailingHandleFrames = plan.grantedTrailingHandleFrames;
        file.droppedChannelPositions = plan.droppedChannelPositions;
        file.soundShortfall = plan.soundShortfall();
        file.silencedSamples = plan.silencedSamples();
        return file;
    };
    const auto report = [&] {
        if (progress)
            progress({fileIndex, planCount, framesSoFar, totalFrames, plan.fileName});
    };

    if (auto wave = identityCopySource(plan)) {
        // Dither is off because the samples pass through unchanged.
        auto writer = BWFWriter::open(scratchPath, plan.outputFormat, channels, plan.outputSampleRateHz, extension,
                                      false, FileIdentity::probeDescriptor, ownershipReport);
        const std::uint64_t frameBytes = wave->blockAlign;
        // Copies move about a mebibyte at a time, as cp does.
        const std::int64_t copyFrames = std::max<std::int64_t>(chunkFrames, static_cast<std::int64_t>((1u << 20) / frameBytes));
        // Sized for whole frames. Stereo 24-bit has 6 bytes a frame, so a mebibyte gives 174762
        // frames and a buffer of 1048572 bytes, unless chunkFrames is larger.
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(copyFrames * static_cast<std::int64_t>(frameBytes)));
        std::int64_t position = plan.startFrame;
        // endFrame is exclusive: frames 100 to 400 make a clip of 300.
        std::int64_t remaining = plan.endFrame - plan.startFrame;
        while (remaining >= 1) {
            if (cancel.stop_requested())
                throw ClipExportError::cancelled();
            const std::int64_t chunk = std::min(remaining, copyFrames);
            const auto at = static_cast<std::uint64_t>(position);
            const std::uint64_t n =
                at < wave->frames ? std::min<std::uint64_t>(wave->frames - at, static_cast<std::uint64_t>(chunk)) : 0;
            // readAt() can fail at end of file without setting errno. Clearing it first lets the
            // message below fall back to EIO instead of reporting a stale error.
            errno = 0;
            if (n > 0 && !readAt(wave->fd.get(), bytes.data(), static_cast<std::size_t>(n * frameBytes),
                                 wave->offset + at * frameBytes))
                throw AudioFileError("could not read " + plan.channels.front().url.string() + ": " +
                                     std::strerror(errno != 0 ? errno : EIO));
            // Frames past the staged file's end are silence.
            std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(n * frameBytes),
                      bytes.begin() + static_cast<std::ptrdiff_t>(static_cast<std::uint64_t>(chunk) * frameBytes), 0);
            // Writes the full chunk including the silent tail, so the clip keeps its planned
            // length even when the staged file is shorter.
            writer->writeEncoded(bytes.data(), static_cast<std::size_t>(static_cast<std::uint64_t>(chunk) * frameBytes));
            position += chunk;
            framesSoFar += chunk;
            remaining -= chunk;
            report();
        }
        const auto byteCount = writer->finalize();
        return result(plan.endFrame - plan.startFrame, byteCount);
    }

    std::map<std::filesystem::path, OpenedSource> sources;
    for (const auto& channel : plan.channels) {
        // Channels that share a file share one reader, so its data is read once per chunk.
        if (!sources.contains(channel.url))
            sources[channel.url].file = AudioFile::openForReading(channel.url);
        // The channel is checked here, before the scratch file is opened, so a missing channel
        // leaves nothing on disk. It also keeps the index in readChunk() inside the file's frame.
        const auto fileChannels = static_cast<std::int64_t>(sources[channel.url].file->channelCount());
        if (channel.essenceChannel < 1 || channel.essenceChannel > fileChannels)
            throw ExportChannelMissing(channel.essenceChannel, fileChannels);
    }
    for (auto& [url, source] : sources)
        source.chunk.resize(static_cast<std::size_t>(chunkFrames) * source.file->channelCount());

    const AudioFile& first = *sources.at(plan.channels.front().url).file;
    // One decision covers the whole output, and the encoding of the first channel's file stands
    // for the rest.
    const bool dither = exportAppliesDither(first.isFloatEncoding(), plan.bitsPerSample, plan.outputFormat);

    std::int64_t position = plan.startFrame;
    std::int64_t remaining = plan.endFrame - plan.startFrame;
    // Reads the next chunk of source frames; answers how many it holds.
    const auto nextChunk = [&](float* out) -> std::int64_t {
        // Zero means the clip has ended, both to the plain loop below and to the converter that
        // pulls through this function.
        if (remaining < 1)
            return 0;
        if (cancel.stop_requested())
            throw ClipExportError::cancelled();
        const std::int64_t chunk = std::min(remaining, chunkFrames);
        readChunk(plan, sources, position, chunk, out);
        position += chunk;
        // Counts source frames on both routes, so progress does not depend on the output rate.
        framesSoFar += chunk;
        remaining -= chunk;
        return chunk;
    };

    std::unique_ptr<ExportRateConverter> converter;
    if (plan.outputSampleRateHz != plan.sampleRateHz) {
        converter = ExportRateConverter::create(
            plan.sampleRateHz, plan.outputSampleRateHz, channels, [&](std::vector<float>& chunk) -> std::size_t {
                // The chunk is given full size before the read because readChunk() writes through
                // a bare pointer. The count returned tells how many of its frames are valid, which
                // is fewer at the clip's end.
                chunk.resize(static_cast<std::size_t>(chunkFrames) * static_cast<std::size_t>(channels));
                const auto n = nextChunk(chunk.data());
                // Progress is reported from here when converting, since this is where source
                // frames are consumed. The empty pull at the end adds nothing and is not reported.
                if (n > 0)
                    report();
                return static_cast<std::size_t>(n);
            });
        // Thrown before the writer is opened, so a refused conversion has no scratch file to
        // remove.
        if (!converter || channels >= 65536)
            throw ExportRateConversionUnavailable(plan.fileName, plan.sampleRateHz, plan.outputSampleRateHz,
                                                  static_cast<std::int64_t>(channels));
    }

    // Opened last, once sources, channels and converter are known to be usable.
    auto writer = BWFWriter::open(scratchPath, plan.outputFormat, channels, plan.outputSampleRateHz, extension, dither,
                                  FileIdentity::probeDescriptor, ownershipReport);

    std::vector<float> buffer(static_cast<std::size_t>(chunkFrames) * static_cast<std::size_t>(channels));
    // Counts output frames, which differ from source frames when converting: 48000 frames at 48
    // kHz become about 44100 at 44.1 kHz.
    std::int64_t framesWritten = 0;
    if (!converter) {
        while (const auto n = nextChunk(buffer.data())) {
            writer->write(buffer.data(), static_cast<std::size_t>(n) * static_cast<std::size_t>(channels));
            framesWritten += n;
            report();
        }
    } else {
        // The converter pulls source chunks as it needs them and flushes once,
        // at the real end of the clip.
        while (const auto n = converter->read(buffer.data(), static_cast<std::size_t>(chunkFrames))) {
            // The converter may hand out frames it already holds without pulling more source, in
            // which case the check in nextChunk() is not reached.
            if (cancel.stop_requested())
                throw ClipExportError::cancelled();
            // read() answers in frames while write() takes single samples, hence the
            // multiplication.
            writer->write(buffer.data(), n * static_cast<std::size_t>(channels));
            framesWritten += static_cast<std::int64_t>(n);
        }
    }
    const auto byteCount = writer->finalize();
    return result(framesWritten, byteCount);
}

// Returns quietly if scratchPath still holds the file this export wrote, and throws
// scratchNotOwned otherwise. Since that is a ClipExportError, run() stops the whole export and
// does not go on to the next clip.
void ClipAudioExporter::verifyScratch(const std::filesystem::path& scratchPath, const std::optional<FileIdentity>& owned,
                                      const std::string& fileName)
{
    // With no recorded identity there is nothing to compare with, so the file is refused and not
    // assumed to be the right one.
    if (!owned)
        throw ClipExportError::scratchNotOwned(fileName, "this export could not establish which file it had written");
    const auto probe = FileIdentity::probePath(scratchPath);
    switch (probe.kind) {
    case FileIdentity::Probe::Case::failed:
        throw ClipExportError::scratchNotOwned(
            fileName, fmt::format("its temporary location could not be examined (errno {})", probe.errorNumber));
    case FileIdentity::Probe::Case::absent:
        throw ClipExportError::scratchNotOwned(fileName, "the file it had written is no longer at its temporary location");
    case FileIdentity::Probe::Case::present:
        // The kind is tested apart from the inode so that the message can tell a changed item type
        // from a different file.
        if (probe.identity.kind != FileIdentity::Kind::file)
            throw ClipExportError::scratchNotOwned(fileName, "its temporary location is no longer a regular file");
        if (probe.identity.device != owned->device || probe.identity.inode != owned->inode)
            throw ClipExportError::scratchNotOwned(fileName, "a different file now occupies its temporary location");
        return;
    }
}

// Works out, after a failed replacement, where the user's original is now by looking for its
// identity in the places it could have reached. It only probes and builds the error; it moves and
// deletes nothing.
ClipExportError ClipAudioExporter::describeInterruptedReplacement(
    const std::string& underlying, const std::optional<std::filesystem::path>& originalItemLocation,
    const std::string& fileName, const std::filesystem::path& finalPath, const FileIdentity& replacedIdentity,
    const std::filesystem::path& scratchPath)
{
    // The final name comes last: when the exchange never happened, the
    // original is still where it was.
    std::vector<std::filesystem::path> candidates;
    // The location reported by the failed replacement, when there is one, is tried first.
    if (originalItemLocation)
        candidates.push_back(*originalItemLocation);
    candidates.push_back(scratchPath);
    candidates.push_back(finalPath);
    std::optional<std::filesystem::path> originalAt;
    for (const auto& candidate : candidates) {
        const auto probe = FileIdentity::probePath(candidate);
        // A path counts only if the item there is the original itself. If the exchange took place,
        // the original can sit at scratchPath while finalPath holds the new file, so finding
        // something at a path proves nothing.
        if (probe.isPresent() && sameItemAndKind(probe.identity, replacedIdentity)) {
            originalAt = candidate;
            break;
        }
    }
    TemporaryItemState temporary;
    // This asks a different question from the loop: whether anything at all is at the temporary
    // location, the original or not. A failed probe is kept apart from an absent item, so the user
    // is told that the answer is unknown.
    const auto probe = FileIdentity::probePath(scratchPath);
    if (probe.kind == FileIdentity::Probe::Case::present)
        temporary = {TemporaryItemState::Kind::present, scratchPath};
    else if (probe.kind == FileIdentity::Probe::Case::failed)
        temporary = {TemporaryItemState::Kind::unreadable, scratchPath};
    return ClipExportError::replacementInterrupted(fileName, finalPath, originalAt, temporary, underlying);
}

// Deletes the scratch file only if its path still holds the item this export wrote. With no
// identity, or with skip set, it leaves the path alone. After a completed move the path is empty
// and nothing happens.
void ClipAudioExporter::discardScratch(const std::filesystem::path& scratchPath, const std::optional<FileIdentity>& owned,
                                       bool skip)
{
    if (skip || !owned)
        return;
    const auto probe = FileIdentity::probePath(scratchPath);
    if (probe.isPresent() && sameItemAndKind(probe.identity, *owned))
        ::unlink(scratchPath.c_str());
}

// Handles the plans one after another. Clips that fail singly are listed in the report, while
// cancellation, an interrupted replacement or a scratch file that is not ours leaves as a
// ClipExportError.
ClipExportReport ClipAudioExporter::run(const std::vector<ClipExportPlan>& plans,
                                        const std::vector<ClipExportExclusion>& exclusions,
                                        const AudioDestinationAuthorization& authorization,
                                        const ProgressCallback& progress, std::stop_token cancel, const TestHooks* hooks)
{
    const auto& folder = authorization.location.directory;
    // Tested before any audio is read, so an unwritable folder fails at once and not once per
    // clip.
    if (::access(folder.c_str(), W_OK) != 0)
        throw ClipExportError::destinationNotWritable(folder.string());
    // Outside the per-clip try block, so a failure here goes straight to the caller without a
    // report.
    authorization.policy.reverify(authorization.location);

    const std::int64_t totalFrames = totalPlannedFrames(plans);
    const auto planCount = static_cast<std::int64_t>(plans.size());
    std::int64_t framesSoFar = 0;
    ClipExportReport report;
    report.exclusions = exclusions;
    report.destinationDirectory = folder;
    report.plannedCount = planCount;

    for (std::int64_t i = 0; i < planCount; ++i) {
        const auto& plan = plans[static_cast<std::size_t>(i)];
        // This check lies outside the try block below, so the handler that attaches the published
        // files does not see it and the list is set by hand.
        if (cancel.stop_requested()) {
            auto error = ClipExportError::cancelled();
            error.published = report.written;
            throw error;
        }
        if (progress)
            progress({i, planCount, framesSoFar, totalFrames, plan.fileName});
        // The scratch file is made in the destination folder itself, so publishing stays within
        // one file system. The random part keeps it clear of other exports' files.
        const auto scratchPath = folder / (".turnvale-export-" + Uuid::random().text() + ".wav");
        // Declared outside the try block so the handlers can still read the identity that
        // writeClip() recorded before it threw.
        ScratchOwnership ownership;
        bool skipDiscard = false;
        try {
            const auto finalPath = safeOutputURL(plan.fileName, folder);
            auto written = writeClip(plan, scratchPath, finalPath, ownership, framesSoFar, progress, i, planCount,
                                     totalFrames, cancel);
            const auto owned = ownership.latest;
            if (hooks && hooks->afterWrite)
                hooks->afterWrite(scratchPath, plan.fileName);
            // A cancel that came while the file was finished publishes nothing more.
            if (cancel.stop_requested())
                throw ClipExportError::cancelled();
            // Writing may take long, so the location, the scratch file and the final name's state
            // are examined again here, between writing and publishing.
            authorization.policy.reverify(authorization.location);
            verifyScratch(scratchPath, owned, plan.fileName);
            const auto disposition = authorization.verifiedDisposition(plan.fileName);
            if (hooks && hooks->beforePublish)
                hooks->beforePublish(scratchPath, plan.fileName);
            if (disposition.kind == AudioDestinationAuthorization::Disposition::Kind::createNew) {
                moveItemWithoutReplacing(scratchPath, finalPath);
            } else {
                try {
                    replaceItem(finalPath, disposition.identity, scratchPath);
                } catch (const ReplaceItemError& error) {
                    // After a failed exchange the scratch path may hold the user's original, so
                    // the clean-up in the outer handler must be turned off before the new error is
                    // thrown.
                    skipDiscard = true;
                    throw describeInterruptedReplacement(error.what(), error.originalItemLocation(), plan.fileName,
                                                         finalPath, disposition.identity, scratchPath);
                }
            }
            if (!owned)
                throw ExportVerificationFailure(plan.fileName, ExportVerificationFailure::identityNeverEstablished);
            // Looks at the final name once more after publishing. A move keeps device and inode,
            // so the item there must match the scratch file's identity; otherwise the clip is not
            // entered as written.
            const auto placed = FileIdentity::probePath(finalPath);
            if (!placed.isPresent() || !sameItemAndKind(placed.identity, *owned))
                throw ExportVerificationFailure(plan.fileName, ExportVerificationFailure::notTheWrittenFile);
            written.publishedIdentity = owned;
            report.written.push_back(std::move(written));
        } catch (ClipExportError& error) {
            discardScratch(scratchPath, ownership.latest, skipDiscard);
            // The error is caught by non-const reference, so the bare throw passes on the same
            // object with the list added.
            error.published = report.written;
            throw;
        } catch (const ExportDestinationError& error) {
            discardScratch(scratchPath, ownership.latest, skipDiscard);
            // A replaced destination folder would affect the remaining clips too, so the loop ends
            // and the report is returned with the reason. Other destination errors count against
            // this clip alone.
            if (error.kind() == ExportDestinationError::Case::locationSubstituted) {
                report.refusal = error.reason();
                break;
            }
            report.failures.push_back({plan.fileName, plan.clipName, error.description()});
        } catch (const std::exception& error) {
            discardScratch(scratchPath, ownership.latest, skipDiscard);
            // The failure is noted and the loop goes on to the next plan.
            report.failures.push_back({plan.fileName, plan.clipName, error.what()});
        }
    }
    // Reached after a normal end and after a refusal, but not after a ClipExportError. When clips
    // failed or were not tried, framesSoFar can still be below totalFrames here, so completion
    // shows in the file count.
    if (progress)
        progress({planCount, planCount, framesSoFar, totalFrames, ""});
    return report;
}

} // namespace turnvale
