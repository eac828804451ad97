#include "Turnvale/platform/AudioFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

namespace turnvale {

struct AudioFile::Handle {
    SNDFILE* file = nullptr;
    ~Handle()
    {
        if (file != nullptr)
            sf_close(file);
    }
};

AudioFile::AudioFile(std::filesystem::path url, std::unique_ptr<Handle> handle)
    : url_(std::move(url)), handle_(std::move(handle))
{
}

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
    handle->file = file;
    if (info.channels <= 0 || info.samplerate <= 0 || info.frames < 0)
        throw AudioFileError("the file describes no playable audio");
    std::unique_ptr<AudioFile> audio(new AudioFile(path, std::move(handle)));
    audio->sampleRate_ = static_cast<double>(info.samplerate);
    audio->channelCount_ = static_cast<std::uint32_t>(info.channels);
    audio->length_ = static_cast<std::uint64_t>(info.frames);
    audio->majorFormat_ = info.format & SF_FORMAT_TYPEMASK;
    audio->encoding_ = info.format & SF_FORMAT_SUBMASK;
    return audio;
}

std::optional<std::uint16_t> AudioFile::bitsPerSample() const
{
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
    if (frame > length_)
        throw AudioFileError("seek past the end of the file");
    if (sf_seek(handle_->file, static_cast<sf_count_t>(frame), SEEK_SET) < 0)
        throw AudioFileError(sf_strerror(handle_->file));
}

std::uint64_t AudioFile::readFrames(std::span<float> destination, std::uint64_t frames)
{
    if (channelCount_ == 0 || frames > destination.size() / channelCount_)
        throw AudioFileError("read buffer too small");
    std::uint64_t done = 0;
    while (done < frames) {
        const sf_count_t n = sf_readf_float(handle_->file, destination.data() + done * channelCount_,
                                            static_cast<sf_count_t>(frames - done));
        if (n < 0 || sf_error(handle_->file) != SF_ERR_NO_ERROR)
            throw AudioFileError(sf_strerror(handle_->file));
        if (n == 0)
            break;
        done += static_cast<std::uint64_t>(n);
    }
    return done;
}

} // namespace turnvale
