#pragma once

// Test clips made with the ffmpeg command-line tool: every frame shows its
// number, as one flat grey level or as bars, so a decoded picture tells which
// frame it is.

#include "Lumenhold/FrameBuffer.h"
#include "Lumenhold/SerialQueue.h"
#include "tests/support/ScratchFolder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace lumenhold::test {

class TemporaryFolder : public testsupport::ScratchFolder {
public:
    TemporaryFolder() : ScratchFolder("lumenhold-test") {}
};

// Looked up on PATH rather than run: starting ffmpeg costs most of a second.
inline bool haveFfmpegTool()
{
    static const bool found = [] {
        const char* path = std::getenv("PATH");
        std::string folders = path != nullptr ? path : "";
        std::size_t start = 0;
        while (start <= folders.size()) {
            const std::size_t end = std::min(folders.find(':', start), folders.size());
            const std::string candidate = folders.substr(start, end - start) + "/ffmpeg";
            if (end > start && ::access(candidate.c_str(), X_OK) == 0)
                return true;
            start = end + 1;
        }
        return false;
    }();
    return found;
}

// Whether this ffmpeg has the named encoder (libx264, prores_ks ...).
inline bool haveFfmpegEncoder(const std::string& name)
{
    static std::mutex mutex;
    static std::optional<std::string> listing;
    std::lock_guard lock(mutex);
    if (!listing) {
        listing.emplace();
        if (std::FILE* pipe = ::popen("ffmpeg -hide_banner -encoders 2>/dev/null", "r")) {
            std::array<char, 4096> chunk{};
            std::size_t count = 0;
            while ((count = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) listing->append(chunk.data(), count);
            ::pclose(pipe);
        }
    }
    return listing->find(" " + name + " ") != std::string::npos;
}

// Luma level of frame `index`: 16, 20, 24 ... (limited range), wrapping
// before white.
inline int levelOfFrame(int index) { return 16 + 4 * (index % 55); }

inline int frameNumberOfLevel(double level) { return static_cast<int>(std::lround((level - 16.0) / 4.0)); }

// Mean luma of a UYVY picture's centre rows.
inline double meanLuma(const FrameBuffer& buffer)
{
    double sum = 0;
    int count = 0;
    for (int y = buffer.height / 4; y < buffer.height * 3 / 4; ++y) {
        const uint8_t* row = buffer.row(y);
        for (int x = 0; x < buffer.width; ++x) {
            sum += row[2 * x + 1];
            ++count;
        }
    }
    return count > 0 ? sum / count : 0;
}

// Frame numbers as bars across the picture, most significant bit first:
// black for 0, white for 1. Numbers up to 2047 (a minute at 25 fps and more)
// survive lossy long-GOP coding and any picture size at least two pixels per
// bar wide.
constexpr int numberBars = 11;

inline int barLevel(int frame, int bar) { return ((frame >> (numberBars - 1 - bar)) & 1) != 0 ? 235 : 16; }

// The number the bars of a UYVY picture show, read at the middle of each bar.
inline int frameNumberOfBars(const FrameBuffer& buffer)
{
    int number = 0;
    for (int bar = 0; bar < numberBars; ++bar) {
        const int x = (2 * bar + 1) * buffer.width / (2 * numberBars);
        double sum = 0;
        int count = 0;
        for (int y = buffer.height / 4; y < buffer.height * 3 / 4; ++y, ++count) sum += buffer.row(y)[2 * x + 1];
        number = 2 * number + (count > 0 && sum / count > 125.5 ? 1 : 0);
    }
    return number;
}

// ffmpeg's arguments for a variable-rate clip: frames 0-49 at 25 fps, 50-99
// at 12.5 fps, from 100 on at 50 fps (times in milliseconds, kept as given).
inline const std::string variableRateArguments =
    "-vf \"settb=1/1000,setpts='if(lt(N,50),N*40,if(lt(N,100),2000+(N-50)*80,6000+(N-100)*20))'\" "
    "-fps_mode passthrough -enc_time_base 1/1000";

struct ClipOptions {
    int frames = 50;
    std::string rate = "25";          // ffmpeg rate text, "30000/1001" for 29.97
    std::string codecArguments = "-c:v mpeg4 -q:v 2 -g 12 -bf 0 -sc_threshold 1000000000";
    std::string extraArguments;      // for example "-timecode 01:00:00:00"
    std::string name = "clip.mov";
    int width = 64;
    int height = 48;
    // Luma of each frame; levelOfFrame when empty.
    std::function<int(int)> level;
    // Bars in place of a level (see barLevel); any size, odd ones included.
    bool bars = false;
};

// Writes numbered grey frames as a Y4M stream and encodes them. Returns the
// clip's path, or an empty path when the encoder failed.
inline std::filesystem::path makeNumberedClip(const std::filesystem::path& folder, const ClipOptions& options)
{
    const std::filesystem::path raw = folder / (options.name + ".y4m");
    {
        std::ofstream out(raw, std::ios::binary);
        out << "YUV4MPEG2 W" << options.width << " H" << options.height << " F"
            << (options.rate == "25"                  ? std::string("25:1")
                       : options.rate == "30000/1001" ? "30000:1001"
                                                      : "25:1")
            << " Ip A1:1 " << (options.bars ? "C444" : "C420jpeg") << "\n";
        const std::size_t lumaSize = static_cast<std::size_t>(options.width) * static_cast<std::size_t>(options.height);
        const std::size_t chromaSize = options.bars ? lumaSize : lumaSize / 4;
        for (int frame = 0; frame < options.frames; ++frame) {
            out << "FRAME\n";
            if (options.bars) {
                std::string row(static_cast<std::size_t>(options.width), '\0');
                for (int x = 0; x < options.width; ++x)
                    row[static_cast<std::size_t>(x)] =
                        static_cast<char>(barLevel(frame, x * numberBars / options.width));
                for (int y = 0; y < options.height; ++y) out << row;
            } else {
                const int level = options.level ? options.level(frame) : levelOfFrame(frame);
                out << std::string(lumaSize, static_cast<char>(level));
            }
            out << std::string(2 * chromaSize, static_cast<char>(128));
        }
    }
    const std::filesystem::path clip = folder / options.name;
    const std::string command = "ffmpeg -hide_banner -loglevel error -y -i '" + raw.string() + "' "
        + options.codecArguments + " " + options.extraArguments + " '" + clip.string() + "' </dev/null";
    if (std::system(command.c_str()) != 0)
        return {};
    std::filesystem::remove(raw);
    return clip;
}

// The same clip for every test of the process that asks for these options
// (levels by levelOfFrame), made once into a folder removed at exit.
inline std::filesystem::path sharedNumberedClip(const ClipOptions& options)
{
    static TemporaryFolder folder;
    static std::map<std::string, std::filesystem::path> clips;
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    const std::string key = options.rate + "|" + options.codecArguments + "|" + options.extraArguments + "|"
        + options.name + "|" + std::to_string(options.frames) + "|" + std::to_string(options.width) + "x"
        + std::to_string(options.height) + (options.bars ? "|bars" : "");
    auto found = clips.find(key);
    if (found != clips.end())
        return found->second;
    const std::filesystem::path subfolder = folder.path() / std::to_string(clips.size());
    std::filesystem::create_directories(subfolder);
    ClipOptions plain = options;
    plain.level = nullptr;
    const std::filesystem::path clip = makeNumberedClip(subfolder, plain);
    clips.emplace(key, clip);
    return clip;
}

// Runs posted work at once, on the posting thread: a backend's queue made
// synchronous for single-threaded tests.
class InlineWorkQueue final : public WorkQueue {
public:
    void post(std::function<void()> work) override { work(); }
};

} // namespace lumenhold::test
