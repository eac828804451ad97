/*
 * Produces a Broadcast WAVE file in one forward pass and goes back just twice, to fill in two
 * sizes. The static open creates the file, has its identity probed and writes the header with both
 * sizes set to zero. write converts floats and writeEncoded takes finished bytes; both check the
 * projected length first and then append through writeBytes, adding to dataBytesWritten_. finalize
 * pads the data, measures the file, patches the sizes at the offsets noted by writeHeader and
 * closes the descriptor. A writer destroyed before that leaves a file whose sizes still read zero.
 */
#include "Turnvale/export/BWFWriter.h"

#include "Keelson/model/BareSampleCoding.h"

#include <stdexcept>

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace turnvale {

namespace {

// The largest value a 32-bit size field can hold, 2^32 - 1. It is held against the whole file
// length, so the RIFF size, which is 8 less, fits as well.
constexpr std::uint64_t riffLimit = 4294967295ULL;

std::string errnoText(int error) { return std::strerror(error); }

void appendText(std::vector<std::uint8_t>& bytes, std::string_view text)
{
    bytes.insert(bytes.end(), text.begin(), text.end());
}

// One xorshift step. Zero would map to zero for ever, so the state must start nonzero; a nonzero
// state cannot reach zero, because each of the three lines can be undone.
std::uint64_t ditherStep(std::uint64_t s)
{
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    return s;
}

// The multiplication scrambles the state, the shift keeps its top 53 bits, and dividing by 2^53
// gives a double from 0 up to but not including 1, with no rounding.
double ditherUniform(std::uint64_t s)
{
    return static_cast<double>((s * 0x2545F4914F6CDD1DULL) >> 11) / 9007199254740992.0;
}

// Scaled, dithered, rounded half away from zero, clamped; a sample that is
// not a number (infinities too) is written as silence, undithered.
// Branch-free apart from NaN: the low bits of real audio are noise, so a
// branch on the rounding direction would be mispredicted half the time.
inline std::int32_t quantize(float sample, double scale, double dither, std::int32_t minimum, std::int32_t maximum)
{
    // Must come before the cast below, since converting NaN to an integer is undefined. The caller
    // has already drawn the dither value by now, so such a sample still advances the generator.
    if (!std::isfinite(sample))
        return 0;
    const double v = static_cast<double>(sample) * scale + dither;
    // Clamping before the cast keeps the value within int32_t. Both limits are whole numbers, so
    // the rounding below cannot step past them: at scale 32768 a sample of 1.0 gives 32768, is
    // clamped to 32767, and has no fraction left.
    const double clamped = std::min(std::max(v, static_cast<double>(minimum)), static_cast<double>(maximum));
    const auto whole = static_cast<std::int32_t>(clamped); // toward zero; exact in this range
    const double fraction = clamped - static_cast<double>(whole);
    // The fraction has the sign of the value, so at most one of the two comparisons is true. For
    // -2.5 whole is -2 and fraction is -0.5, which gives -3; for 2.5 the result is 3.
    return whole + static_cast<std::int32_t>(fraction >= 0.5) - static_cast<std::int32_t>(fraction <= -0.5);
}

// Little-endian integer samples of `Bytes` bytes. Locals only inside the
// loop: the byte stores may alias anything, members would be reloaded.
template <int Bytes, typename Dither>
void convertToIntegers(const float* samples, std::size_t count, std::uint8_t* out, double scale, std::int32_t minimum,
                       std::int32_t maximum, Dither dither)
{
    for (std::size_t i = 0; i < count; ++i, out += Bytes) {
        // Going through uint32_t gives the two's complement bits, so the low bytes are right for
        // negative values too: -2 becomes 0xFFFFFFFE and is stored as FE FF in 16 bits. One dither
        // value is drawn for each sample.
        const auto v = static_cast<std::uint32_t>(quantize(samples[i], scale, dither(), minimum, maximum));
        out[0] = static_cast<std::uint8_t>(v);
        out[1] = static_cast<std::uint8_t>(v >> 8);
        if constexpr (Bytes == 3)
            out[2] = static_cast<std::uint8_t>(v >> 16);
    }
}

} // namespace

// description_ is built by calling description(), which reads the other three members. That works
// because they are declared, and so initialised, before it; keep description_ last. Storing the
// text lets what() return a pointer that lives as long as the exception.
BWFWriterError::BWFWriterError(Case kind, std::string text, std::int64_t bytes)
    : case_(kind), payload_(std::move(text)), bytes_(bytes), description_(description())
{
}

// What payload_ holds depends on the case: a path, with errno added for cannotCreateFile, or an
// error text for writeFailed. Only exceedsRIFFLimit uses bytes_.
std::string BWFWriterError::description() const
{
    switch (case_) {
    case Case::cannotCreateFile:
        return "could not create " + payload_;
    case Case::destinationExists:
        return payload_ + " already exists";
    case Case::writeFailed:
        return "write failed: " + payload_;
    case Case::exceedsRIFFLimit:
        return fmt::format("file would reach {} bytes, past the 4 GB limit of the WAV format", bytes_);
    case Case::ownershipUnavailable:
        return "could not establish what was created at " + payload_ + ", so nothing was written";
    case Case::alreadyFinalized:
        return "writer already finalized";
    }
    return {};
}

// Shifting rather than copying memory makes the order independent of the host: 0x01020304 is
// appended as 04 03 02 01.
void appendUInt32LE(std::vector<std::uint8_t>& bytes, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

void appendUInt16LE(std::vector<std::uint8_t>& bytes, std::uint16_t value)
{
    bytes.push_back(static_cast<std::uint8_t>(value));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

// The size field counts the body without the pad byte, as RIFF requires, while the next chunk must
// start at an even offset. A body of 603 bytes says 603 but takes up 8 + 603 + 1 = 612. The id
// goes in as given, so it must be four characters long.
std::vector<std::uint8_t> riffChunk(std::string_view id, const std::vector<std::uint8_t>& body)
{
    std::vector<std::uint8_t> chunk;
    chunk.reserve(8 + body.size() + 1);
    appendText(chunk, id);
    appendUInt32LE(chunk, static_cast<std::uint32_t>(body.size()));
    chunk.insert(chunk.end(), body.begin(), body.end());
    if (body.size() % 2 == 1)
        chunk.push_back(0);
    return chunk;
}

std::string asciiBytes(std::string_view text)
{
    // In UTF-8 every byte below 0x80 is an ASCII scalar and every byte of a
    // longer scalar is 0x80 or above, so dropping those drops the scalar.
    std::string out;
    for (const char c : text)
        if (static_cast<unsigned char>(c) <= 127)
            out.push_back(c);
    return out;
}

// Non-ASCII text is dropped before the cut, so it uses up none of the width. A text that fills the
// field has no terminating zero after it.
std::vector<std::uint8_t> fixedWidthASCIIField(std::string_view text, std::size_t width)
{
    std::string ascii = asciiBytes(text);
    ascii.resize(std::min(ascii.size(), width));
    std::vector<std::uint8_t> field(ascii.begin(), ascii.end());
    field.resize(width, 0);
    return field;
}

std::pair<std::string, std::string> bwfOriginationDateTime(std::time_t instant)
{
    std::tm local {};
    // A time that cannot be converted does not fail the export: the zeroed fields come out as
    // "1900-01-00" and "00:00:00", which still have the widths the header expects.
    if (::localtime_r(&instant, &local) == nullptr)
        local = std::tm{};
    return {fmt::format("{:04d}-{:02d}-{:02d}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
            fmt::format("{:02d}:{:02d}:{:02d}", local.tm_hour, local.tm_min, local.tm_sec)};
}

std::unique_ptr<BWFWriter> BWFWriter::open(const std::filesystem::path& url, BWFSampleFormat format, int channelCount,
                                           std::int64_t sampleRateHz, const BWFBroadcastExtension& extension,
                                           bool dither, IdentityProbe descriptorIdentity, Ownership ownership)
{
    std::unique_ptr<BWFWriter> writer(new BWFWriter());
    writer->url_ = url;
    writer->format_ = format;
    writer->channelCount_ = channelCount;
    // Zero or negative rates become 1, so the unsigned header fields never receive a wrapped
    // negative number.
    writer->sampleRateHz_ = std::max<std::int64_t>(1, sampleRateHz);
    writer->descriptorIdentity_ = std::move(descriptorIdentity);
    writer->ownership_ = std::move(ownership);

    // O_EXCL makes the call fail when the name is taken, even by a dangling link, so an existing
    // file is neither opened nor truncated.
    const int fd = ::open(url.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        // Copied at once, because building the message may change errno.
        const int error = errno;
        if (error == EEXIST)
            throw BWFWriterError(BWFWriterError::Case::destinationExists, url.native());
        throw BWFWriterError(BWFWriterError::Case::cannotCreateFile, fmt::format("{}: errno={}", url.native(), error));
    }
    // An empty probe counts as no identity. The writer does not hold the descriptor yet, so it is
    // closed here by hand; the new, empty file stays where it is.
    const auto identity = writer->descriptorIdentity_ ? writer->descriptorIdentity_(fd) : std::nullopt;
    if (!identity || identity->kind != FileIdentity::Kind::file) {
        ::close(fd);
        throw BWFWriterError(BWFWriterError::Case::ownershipUnavailable, url.native());
    }
    // Reported before the first byte is written, so the caller can already recognise the file if
    // the header write fails.
    if (writer->ownership_)
        writer->ownership_(*identity);
    writer->descriptor_ = fd;

    writer->writeHeader(extension);
    // The data chunk's size field ends the header, so samples start 4 bytes after its offset. With
    // integer samples and no coding history that is 12 + 610 + 24 + 8 = 654.
    writer->headerBytes_ = writer->dataSizeOffset_ + 4;
    writer->appliesDither_ = dither;
    return writer;
}

BWFWriter::~BWFWriter()
{
    // finalize sets the descriptor to -1, so a finished file is not closed a second time.
    if (descriptor_ >= 0)
        ::close(descriptor_);
}

void BWFWriter::writeHeader(const BWFBroadcastExtension& extension)
{
    std::vector<std::uint8_t> header;
    header.reserve(768);
    appendText(header, "RIFF");
    // Both size fields are written as zero because the totals are not known yet; their offsets are
    // kept for finalize.
    riffSizeOffset_ = header.size();
    appendUInt32LE(header, 0);
    appendText(header, "WAVE");

    std::vector<std::uint8_t> bext;
    bext.reserve(602 + extension.codingHistory.size());
    // Order and widths are fixed by the bext layout, and readers find fields by offset alone.
    // These five take 338 bytes; with 8 for the time reference, 2 for the version and 254 zeros
    // the fixed part is 602.
    for (const auto& [text, width] : {std::pair<const std::string&, std::size_t>{extension.description, 256},
                                      {extension.originator, 32},
                                      {extension.originatorReference, 32},
                                      {extension.originationDate, 10},
                                      {extension.originationTime, 8}}) {
        const auto field = fixedWidthASCIIField(text, width);
        bext.insert(bext.end(), field.begin(), field.end());
    }
    // A negative reference is written as 0. The low half goes first: 4294967301 samples is stored
    // as 5 and then 1.
    const auto timeReference = static_cast<std::uint64_t>(std::max<std::int64_t>(0, extension.timeReferenceSamples));
    appendUInt32LE(bext, static_cast<std::uint32_t>(timeReference & 0xFFFFFFFFULL));
    appendUInt32LE(bext, static_cast<std::uint32_t>(timeReference >> 32));
    appendUInt16LE(bext, 1);
    // Version 1 has a 64-byte UMID here and then 190 reserved bytes; both are left zero.
    bext.resize(bext.size() + 64 + 190, 0);
    // The one part of variable length, so it must stay last. It is copied unfiltered, and the
    // chunk size tells readers where it ends.
    appendText(bext, extension.codingHistory);
    const auto bextChunk = riffChunk("bext", bext);
    header.insert(header.end(), bextChunk.begin(), bextChunk.end());

    const bool isFloat = format_ == BWFSampleFormat::float32;
    // Bytes in one frame across all channels: 24-bit stereo gives 6, and at 48000 Hz a byte rate
    // of 288000.
    const auto blockAlign = static_cast<std::uint32_t>(bwfBytesPerSample(format_) * channelCount_);
    std::vector<std::uint8_t> fmtBody;
    // Format tag 3 means IEEE float and 1 means integer PCM. A format other than PCM also carries
    // an extension length, zero here, so the float body is 18 bytes instead of 16.
    appendUInt16LE(fmtBody, isFloat ? 3 : 1);
    appendUInt16LE(fmtBody, static_cast<std::uint16_t>(channelCount_));
    appendUInt32LE(fmtBody, static_cast<std::uint32_t>(sampleRateHz_));
    appendUInt32LE(fmtBody, static_cast<std::uint32_t>(static_cast<std::uint64_t>(sampleRateHz_) * blockAlign));
    appendUInt16LE(fmtBody, static_cast<std::uint16_t>(blockAlign));
    appendUInt16LE(fmtBody, static_cast<std::uint16_t>(bwfBitsPerSample(format_)));
    if (isFloat)
        appendUInt16LE(fmtBody, 0);
    const auto fmtChunk = riffChunk("fmt ", fmtBody);
    header.insert(header.end(), fmtChunk.begin(), fmtChunk.end());

    appendText(header, "data");
    dataSizeOffset_ = header.size();
    appendUInt32LE(header, 0);

    if (const int error = writeBytes(header.data(), header.size()); error != 0)
        throw BWFWriterError(BWFWriterError::Case::writeFailed, errnoText(error));
}

int BWFWriter::writeBytes(const std::uint8_t* bytes, std::size_t size)
{
    int error = 0;
    std::size_t done = 0;
    while (done < size) {
        // write may take fewer bytes than asked, so the loop goes on from where it stopped. A
        // signal before any byte moved is simply retried.
        const ssize_t n = ::write(descriptor_, bytes + done, size - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        // Treated as an I/O error, since a call that takes nothing would otherwise repeat for
        // ever.
        if (n == 0) {
            error = EIO;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // The error is already in a local, so system calls made by the probe cannot overwrite it.
    reportOwnership();
    return error;
}

void BWFWriter::reportOwnership()
{
    if (!descriptorIdentity_ || !ownership_)
        return;
    // When the probe fails or finds something other than a regular file, the callback is not
    // called and the write's own result stands.
    if (const auto identity = descriptorIdentity_(descriptor_); identity && identity->kind == FileIdentity::Kind::file)
        ownership_(*identity);
}

void BWFWriter::patchUInt32(std::uint64_t offset, std::uint32_t value)
{
    std::vector<std::uint8_t> bytes;
    appendUInt32LE(bytes, value);
    int error = 0;
    // Moves the shared file position and does not restore it, so no samples may be appended after
    // a patch.
    if (::lseek(descriptor_, static_cast<off_t>(offset), SEEK_SET) < 0)
        error = errno;
    else
        error = writeBytes(bytes.data(), bytes.size());
    if (error != 0)
        throw BWFWriterError(BWFWriterError::Case::writeFailed,
                             fmt::format("patching size at {}: {}", offset, errnoText(error)));
}

// The difference of two uniform values lies between -1 and 1 and is densest near 0, which is
// triangular dither. It is added after scaling, so it is measured in steps of the output integer:
// 0.75 and 0.25 give half a step. The state carries over between writes, so splitting the audio
// differently does not change the result.
double BWFWriter::nextDither()
{
    const std::uint64_t s1 = ditherStep(ditherState_);
    const std::uint64_t s2 = ditherStep(s1);
    ditherState_ = s2;
    return ditherUniform(s1) - ditherUniform(s2);
}

void BWFWriter::write(const float* samples, std::size_t count)
{
    if (finalized_)
        throw BWFWriterError(BWFWriterError::Case::alreadyFinalized, {});
    if (count == 0)
        return;
    const auto bytesPerSample = static_cast<std::size_t>(bwfBytesPerSample(format_));
    // Unsigned 128-bit so that no count can wrap the guard.
    const unsigned __int128 projected = static_cast<unsigned __int128>(headerBytes_) +
                                        static_cast<unsigned __int128>(dataBytesWritten_) +
                                        static_cast<unsigned __int128>(count) * bytesPerSample + 1;
    // The extra 1 keeps room for the pad byte finalize may add. After a 654-byte header, 100
    // samples of 24 bits project to 654 + 300 + 1 = 955.
    if (projected > riffLimit) {
        const std::int64_t reported = projected > static_cast<unsigned __int128>(INT64_MAX)
                                          ? INT64_MAX
                                          : static_cast<std::int64_t>(projected);
        throw BWFWriterError(BWFWriterError::Case::exceedsRIFFLimit, {}, reported);
    }
    scratch_.resize(count * bytesPerSample); // capacity kept between calls
    std::uint8_t* out = scratch_.data();
    switch (format_) {
    // Floats are neither scaled, clamped nor dithered, so values beyond 1.0 survive. 1.0 has the
    // bits 0x3F800000 and is stored as 00 00 80 3F.
    case BWFSampleFormat::float32:
        for (std::size_t i = 0; i < count; ++i, out += 4) {
            std::uint32_t bits = 0; // silence for a sample that is not a number
            if (std::isfinite(samples[i]))
                std::memcpy(&bits, &samples[i], sizeof bits);
            out[0] = static_cast<std::uint8_t>(bits);
            out[1] = static_cast<std::uint8_t>(bits >> 8);
            out[2] = static_cast<std::uint8_t>(bits >> 16);
            out[3] = static_cast<std::uint8_t>(bits >> 24);
        }
        break;
    case BWFSampleFormat::int16:
        // The choice is made once per call, so the loop without dither does no generator work.
        // Here -1.0 maps exactly to -32768.
        if (appliesDither_)
            convertToIntegers<2>(samples, count, out, 32768.0, -32768, 32767, [this] { return nextDither(); });
        else
            convertToIntegers<2>(samples, count, out, 32768.0, -32768, 32767, [] { return 0.0; });
        break;
    case BWFSampleFormat::int24:
        if (appliesDither_)
            convertToIntegers<3>(samples, count, out, 8388608.0, -8388608, 8388607, [this] { return nextDither(); });
        else
            convertToIntegers<3>(samples, count, out, 8388608.0, -8388608, 8388607, [] { return 0.0; });
        break;
    }
    if (const int error = writeBytes(scratch_.data(), scratch_.size()); error != 0)
        throw BWFWriterError(BWFWriterError::Case::writeFailed, errnoText(error));
    // Reached only when the whole buffer was written.
    dataBytesWritten_ += static_cast<std::int64_t>(scratch_.size());
}

void BWFWriter::writeEncoded(const std::uint8_t* bytes, std::size_t size)
{
    if (finalized_)
        throw BWFWriterError(BWFWriterError::Case::alreadyFinalized, {});
    if (size == 0)
        return;
    const auto blockAlign = static_cast<std::size_t>(bwfBytesPerSample(format_)) * static_cast<std::size_t>(channelCount_);
    // A partial frame would shift the channels of everything after it. With 24-bit stereo 12 bytes
    // pass and 13 throw; this is the caller's mistake, hence not a BWFWriterError.
    if (size % blockAlign != 0)
        throw std::invalid_argument("encoded samples must be whole frames");
    const unsigned __int128 projected = static_cast<unsigned __int128>(headerBytes_) +
                                        static_cast<unsigned __int128>(dataBytesWritten_) +
                                        static_cast<unsigned __int128>(size) + 1;
    if (projected > riffLimit) {
        const std::int64_t reported = projected > static_cast<unsigned __int128>(INT64_MAX)
                                          ? INT64_MAX
                                          : static_cast<std::int64_t>(projected);
        throw BWFWriterError(BWFWriterError::Case::exceedsRIFFLimit, {}, reported);
    }
    // Float samples copied as they are hold no sample that is not a number
    // either: such a one is written as silence.
    if (format_ == BWFSampleFormat::float32) {
        const auto notANumber = [](const std::uint8_t* sample) { return keelson::isNonFiniteFloatLE(sample, 4); };
        // Looks for the first bad sample without copying, so ordinary buffers go out directly from
        // the caller's memory. Steps of 4 stay in bounds because size is a multiple of the frame.
        std::size_t first = 0;
        while (first < size && !notANumber(bytes + first)) first += 4;
        if (first < size) {
            // The caller's bytes are const, so the repair is made in a copy, starting at the first
            // bad sample.
            scratch_.assign(bytes, bytes + size); // capacity kept between calls
            for (std::size_t i = first; i < size; i += 4)
                if (notANumber(scratch_.data() + i))
                    std::memset(scratch_.data() + i, 0, 4);
            bytes = scratch_.data();
        }
    }
    if (const int error = writeBytes(bytes, size); error != 0)
        throw BWFWriterError(BWFWriterError::Case::writeFailed, errnoText(error));
    dataBytesWritten_ += static_cast<std::int64_t>(size);
}

std::uint64_t BWFWriter::finalize()
{
    if (finalized_)
        throw BWFWriterError(BWFWriterError::Case::alreadyFinalized, {});
    // Set before any work, so a failure further down cannot be followed by a second attempt that
    // pads again.
    finalized_ = true;
    // The pad is not added to dataBytesWritten_, because the data size must leave it out. One mono
    // 24-bit sample gives a data size of 3, a file of 654 + 3 + 1 = 658 bytes and a RIFF size of
    // 650.
    if (dataBytesWritten_ % 2 == 1) {
        const std::uint8_t pad = 0;
        if (const int error = writeBytes(&pad, 1); error != 0)
            throw BWFWriterError(BWFWriterError::Case::writeFailed, errnoText(error));
    }
    // After sequential appends the position is the file length. It has to be read before the
    // patches move it.
    const off_t position = ::lseek(descriptor_, 0, SEEK_CUR);
    if (position < 0)
        throw BWFWriterError(BWFWriterError::Case::writeFailed, errnoText(errno));
    const auto length = static_cast<std::uint64_t>(position);
    if (length > riffLimit)
        throw BWFWriterError(BWFWriterError::Case::exceedsRIFFLimit, {}, static_cast<std::int64_t>(length));
    patchUInt32(dataSizeOffset_, static_cast<std::uint32_t>(
                                     std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max<std::int64_t>(dataBytesWritten_, 0)), riffLimit)));
    // The RIFF size leaves out its own 8 bytes, the id and the size field. The test keeps the
    // unsigned subtraction from wrapping.
    patchUInt32(riffSizeOffset_, static_cast<std::uint32_t>(length < 8 ? 0 : length - 8));
    // Given up before close, so that even if close reports an error the destructor does not close
    // the number again, which might by then belong to another file.
    const int fd = std::exchange(descriptor_, -1);
    if (::close(fd) != 0)
        throw std::system_error(errno, std::generic_category(), "close");
    return length;
}

} // namespace turnvale
