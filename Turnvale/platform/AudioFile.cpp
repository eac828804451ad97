/*
 * Opens sound files through libsndfile and delivers their samples as interleaved floats. Opening
 * reads the file's format once and decides which of two read paths it gets: little-endian WAVE
 * files in 16, 24 or 32-bit PCM or 32-bit float are read as raw bytes and converted here, and
 * everything else goes through libsndfile's own conversion. Both paths use the one read position
 * inside the libsndfile handle, so a seek applies to either. The size reported for a sample is
 * worked out separately and does not affect how it is decoded.
 */
#include "Turnvale/platform/AudioFile.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

namespace turnvale {

namespace {

// Little-endian integer PCM and IEEE float: the encodings whose bytes we turn
// into floats ourselves. The arithmetic is libsndfile's own (an integer scaled
// by a power of two in single precision), so the samples are bit-identical to
// sf_readf_float's; reading the raw bytes in one call instead of its 8 KiB
// steps is what makes long reads (waveforms, playback) cheap.
enum class RawEncoding { none, pcm16, pcm24, pcm32, float32 };

// The upper bound of one raw read, and so of the buffer each open file may hold, except where a
// single frame is larger.
constexpr std::size_t rawBufferBytes = 256 * 1024;

// Chooses the read path for a file. Answering `none` is always a valid choice, since readFrames
// then lets libsndfile convert, so whatever is in doubt ends there.
RawEncoding rawEncodingOf(int fd, const SF_INFO& info)
{
    static_assert(std::endian::native == std::endian::little, "the raw path decodes little-endian files in place");
    const int major = info.format & SF_FORMAT_TYPEMASK;
    if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX && major != SF_FORMAT_RF64)
        return RawEncoding::none;
    // "RIFX" is big-endian WAVE; only the little-endian containers qualify.
    char magic[4] {};
    // pread takes its own offset and leaves the descriptor's position alone, which libsndfile is
    // relying on by now.
    if (::pread(fd, magic, sizeof magic, 0) != static_cast<ssize_t>(sizeof magic)
        || (std::memcmp(magic, "RIFF", 4) != 0 && std::memcmp(magic, "RF64", 4) != 0))
        return RawEncoding::none;
    const int endian = info.format & SF_FORMAT_ENDMASK;
    if (endian != SF_ENDIAN_FILE && endian != SF_ENDIAN_LITTLE)
        return RawEncoding::none;
    switch (info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_16:
        return RawEncoding::pcm16;
    case SF_FORMAT_PCM_24:
        return RawEncoding::pcm24;
    case SF_FORMAT_PCM_32:
        return RawEncoding::pcm32;
    case SF_FORMAT_FLOAT:
        return RawEncoding::float32;
    // 8-bit PCM, 64-bit float and compressed encodings have no decoder here and take the
    // libsndfile path.
    default:
        return RawEncoding::none;
    }
}

// Zero stands for `none`. readRawFrames divides by a size built from this, so it must be entered
// only with a raw encoding.
std::size_t bytesPerRawSample(RawEncoding encoding)
{
    switch (encoding) {
    case RawEncoding::pcm16:
        return 2;
    case RawEncoding::pcm24:
        return 3;
    case RawEncoding::pcm32:
    case RawEncoding::float32:
        return 4;
    case RawEncoding::none:
        break;
    }
    return 0;
}

// Converts `samples` single values, not frames, so the caller multiplies by the channel count.
// `in` may be unaligned, hence the memcpy loads.
void decodeRaw(RawEncoding encoding, const std::uint8_t* in, std::size_t samples, float* out)
{
    switch (encoding) {
    case RawEncoding::pcm16: {
        // -32768 becomes exactly -1.0, while 32767 becomes just under 1.0.
        constexpr float scale = 1.0f / 32768.0f;
        for (std::size_t i = 0; i < samples; ++i, in += 2) {
            std::int16_t value;
            std::memcpy(&value, in, 2);
            out[i] = static_cast<float>(value) * scale;
        }
        return;
    }
    case RawEncoding::pcm24: {
        // The sample in the top three bytes of an int32, as libsndfile reads it.
        constexpr float scale = 1.0f / 2147483648.0f;
        // Without this return the last-sample step below would read from an empty buffer and index
        // out[samples - 1] with a wrapped value.
        if (samples == 0)
            return;
        // One four-byte load per sample (the byte after it is shifted out),
        // four samples converted at once; the last sample has no byte after
        // it inside the buffer.
        using Ints = std::int32_t __attribute__((vector_size(16)));
        using Floats = float __attribute__((vector_size(16)));
        std::size_t i = 0;
        // The test is strict because the fourth load reaches one byte into a fifth sample. With 6
        // samples one block converts 0 to 3, the next loop converts 4, and sample 5 is left for
        // the byte-wise step.
        for (; i + 4 < samples; i += 4, in += 12) {
            std::uint32_t word[4];
            for (int k = 0; k < 4; ++k)
                std::memcpy(&word[k], in + 3 * k, 4);
            // The shift drops the extra byte and puts the sample's sign bit at the top. Bytes 00
            // 00 40 become 0x40000000, which scales to 0.5.
            const Ints values {static_cast<std::int32_t>(word[0] << 8), static_cast<std::int32_t>(word[1] << 8),
                               static_cast<std::int32_t>(word[2] << 8), static_cast<std::int32_t>(word[3] << 8)};
            const Floats converted = __builtin_convertvector(values, Floats) * scale;
            std::memcpy(out + i, &converted, sizeof converted);
        }
        for (; i + 1 < samples; ++i, in += 3) {
            std::uint32_t word;
            std::memcpy(&word, in, 4);
            out[i] = static_cast<float>(static_cast<std::int32_t>(word << 8)) * scale;
        }
        // Both loops stop one sample short, so `in` now points at the last one. It is put together
        // from its three bytes because a four-byte load could run past the buffer.
        const std::uint32_t last = (std::uint32_t {in[0]} << 8) | (std::uint32_t {in[1]} << 16)
            | (std::uint32_t {in[2]} << 24);
        out[samples - 1] = static_cast<float>(static_cast<std::int32_t>(last)) * scale;
        return;
    }
    case RawEncoding::pcm32: {
        constexpr float scale = 1.0f / 2147483648.0f;
        for (std::size_t i = 0; i < samples; ++i, in += 4) {
            std::int32_t value;
            std::memcpy(&value, in, 4);
            // A float holds 24 significant bits, so large values are rounded: 2147483647 becomes
            // exactly 1.0.
            out[i] = static_cast<float>(value) * scale;
        }
        return;
    }
    case RawEncoding::float32:
        // The stored floats are copied as they are, so values beyond 1.0 are not clipped.
        std::memcpy(out, in, samples * 4);
        return;
    case RawEncoding::none:
        break;
    }
}

// The valid bits of a WAVE_FORMAT_EXTENSIBLE file's samples where fewer than
// their container's (24 in 32, 20 in 24), from its "fmt " chunk: libsndfile
// names the container alone. None for any other file.
std::optional<std::uint16_t> extensibleValidBits(int fd, const SF_INFO& info)
{
    const int major = info.format & SF_FORMAT_TYPEMASK;
    if (major != SF_FORMAT_WAVEX && major != SF_FORMAT_WAV && major != SF_FORMAT_RF64)
        return std::nullopt;
    constexpr int chunkLimit = 64; // headers hold a handful
    // The first chunk follows the 12 bytes of container id, size and form type.
    std::uint64_t offset = 12;
    for (int i = 0; i < chunkLimit; ++i) {
        std::uint8_t header[8]{};
        if (::pread(fd, header, sizeof header, static_cast<off_t>(offset)) != static_cast<ssize_t>(sizeof header))
            return std::nullopt;
        const std::uint32_t size = std::uint32_t{header[4]} | (std::uint32_t{header[5]} << 8)
            | (std::uint32_t{header[6]} << 16) | (std::uint32_t{header[7]} << 24);
        if (std::memcmp(header, "fmt ", 4) == 0) {
            std::uint8_t format[20]{};
            // The valid bits end at byte 20 of the chunk, so a shorter "fmt " chunk cannot carry
            // them.
            if (size < sizeof format
                || ::pread(fd, format, sizeof format, static_cast<off_t>(offset + 8))
                    != static_cast<ssize_t>(sizeof format))
                return std::nullopt;
            const auto tag = static_cast<std::uint16_t>(format[0] | (format[1] << 8));
            const auto container = static_cast<std::uint16_t>(format[14] | (format[15] << 8));
            const auto valid = static_cast<std::uint16_t>(format[18] | (format[19] << 8));
            // Zero or a count that fills the container says nothing new, so bitsPerSample then
            // goes by the encoding.
            if (tag != 0xFFFE || valid == 0 || valid >= container)
                return std::nullopt;
            return valid;
        }
        // Chunks are padded to an even length: a size of 5 advances 8 + 5 + 1 = 14 bytes. The
        // 64-bit sum keeps a huge size from wrapping back into the file.
        offset += 8 + std::uint64_t{size} + (size & 1u);
    }
    return std::nullopt;
}

} // namespace

struct AudioFile::Handle {
    SNDFILE* file = nullptr;
    RawEncoding rawEncoding = RawEncoding::none;
    // Made on the first raw read and reused; grown, up to one step, when a
    // longer read comes. A document keeps a file open per essence for the
    // producer's short chunks, so a buffer of a whole step each would add up.
    std::unique_ptr<std::uint8_t[]> rawBuffer;
    std::uint64_t rawBufferFrames = 0;
    ~Handle()
    {
        // The file was opened with SF_TRUE, so sf_close closes the descriptor as well.
        if (file != nullptr)
            sf_close(file);
    }
};

AudioFile::AudioFile(std::filesystem::path url, std::unique_ptr<Handle> handle)
    : url_(std::move(url)), handle_(std::move(handle))
{
}

// Defined here because the unique_ptr can only destroy Handle where its definition is visible.
AudioFile::~AudioFile() = default;

std::unique_ptr<AudioFile> AudioFile::openForReading(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw AudioFileError(std::strerror(errno));
    SF_INFO info {};
    SNDFILE* file = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
    if (file == nullptr) {
        // sf_open_fd leaves the descriptor to us when it fails.
        const std::string text = sf_strerror(nullptr);
        ::close(fd);
        throw AudioFileError(text);
    }
    auto handle = std::make_unique<Handle>();
    // From here the handle's destructor closes the file, so the throw below needs no clean-up of
    // its own.
    handle->file = file;
    // Positive channel counts matter beyond this check: the read methods divide by them.
    if (info.channels <= 0 || info.samplerate <= 0 || info.frames < 0)
        throw AudioFileError("the file describes no playable audio");
    handle->rawEncoding = rawEncodingOf(fd, info);
    const std::optional<std::uint16_t> validBits = extensibleValidBits(fd, info);
    std::unique_ptr<AudioFile> audio(new AudioFile(path, std::move(handle)));
    audio->validBits_ = validBits;
    audio->sampleRate_ = static_cast<double>(info.samplerate);
    audio->channelCount_ = static_cast<std::uint32_t>(info.channels);
    audio->length_ = static_cast<std::uint64_t>(info.frames);
    audio->majorFormat_ = info.format & SF_FORMAT_TYPEMASK;
    audio->encoding_ = info.format & SF_FORMAT_SUBMASK;
    return audio;
}

std::optional<std::uint16_t> AudioFile::bitsPerSample() const
{
    // Valid bits win over the encoding: a file with 24 bits in 32 has a 32-bit encoding but
    // answers 24.
    if (validBits_)
        return validBits_;
    switch (encoding_) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
        return 8;
    case SF_FORMAT_PCM_16:
        return 16;
    case SF_FORMAT_PCM_24:
        return 24;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
        return 32;
    case SF_FORMAT_DOUBLE:
        return 64;
    default:
        return std::nullopt;
    }
}

bool AudioFile::isFloatEncoding() const
{
    return encoding_ == SF_FORMAT_FLOAT || encoding_ == SF_FORMAT_DOUBLE;
}

void AudioFile::seek(std::uint64_t frame)
{
    // A frame equal to the length is allowed; the next read then answers 0.
    if (frame > length_)
        throw AudioFileError("seek past the end of the file");
    if (sf_seek(handle_->file, static_cast<sf_count_t>(frame), SEEK_SET) < 0)
        throw AudioFileError(sf_strerror(handle_->file));
}

std::uint64_t AudioFile::readFrames(std::span<float> destination, std::uint64_t frames)
{
    // Dividing the buffer size avoids the overflow that frames times channels could meet. A buffer
    // of 9 floats holds 4 stereo frames.
    if (channelCount_ == 0 || frames > destination.size() / channelCount_)
        throw AudioFileError("read buffer too small");
    if (handle_->rawEncoding != RawEncoding::none)
        return readRawFrames(destination, frames);
    std::uint64_t done = 0;
    while (done < frames) {
        const sf_count_t n = sf_readf_float(handle_->file, destination.data() + done * channelCount_,
                                            static_cast<sf_count_t>(frames - done));
        if (n < 0 || sf_error(handle_->file) != SF_ERR_NO_ERROR)
            throw AudioFileError(sf_strerror(handle_->file));
        // No frames and no error means the end of the file, so the count so far is the answer.
        if (n == 0)
            break;
        done += static_cast<std::uint64_t>(n);
    }
    return done;
}

std::uint64_t AudioFile::readRawFrames(std::span<float> destination, std::uint64_t frames)
{
    Handle& handle = *handle_;
    const std::size_t frameBytes = bytesPerRawSample(handle.rawEncoding) * channelCount_;
    // Whole frames only: 24-bit stereo takes 6 bytes a frame, so a step is 262144 / 6 = 43690
    // frames. The lower bound of 1 covers a frame larger than the limit.
    const std::uint64_t framesPerStep = std::max<std::uint64_t>(1, rawBufferBytes / frameBytes);
    const std::uint64_t stepFrames = std::clamp<std::uint64_t>(frames, 1, framesPerStep);
    if (handle.rawBufferFrames < stepFrames) {
        handle.rawBuffer.reset();
        handle.rawBuffer.reset(new std::uint8_t[static_cast<std::size_t>(stepFrames) * frameBytes]);
        handle.rawBufferFrames = stepFrames;
    }
    std::uint64_t done = 0;
    while (done < frames) {
        // An earlier, longer read may have left a buffer larger than this call needs, and it is
        // used in full.
        const std::uint64_t want = std::min(frames - done, handle.rawBufferFrames);
        const sf_count_t got = sf_read_raw(handle.file, handle.rawBuffer.get(),
                                           static_cast<sf_count_t>(want * frameBytes));
        if (got < 0 || sf_error(handle.file) != SF_ERR_NO_ERROR)
            throw AudioFileError(sf_strerror(handle.file));
        // The division drops an incomplete frame at the end of the data.
        const std::uint64_t gotFrames = static_cast<std::uint64_t>(got) / frameBytes;
        if (gotFrames == 0)
            break;
        decodeRaw(handle.rawEncoding, handle.rawBuffer.get(), static_cast<std::size_t>(gotFrames) * channelCount_,
                  destination.data() + done * channelCount_);
        done += gotFrames;
        // A short read means the data has ended, so another call is not needed to find that out.
        if (gotFrames < want)
            break;
    }
    return done;
}

} // namespace turnvale
