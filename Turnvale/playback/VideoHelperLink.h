#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace turnvale {

// What the sync controller uses of the video client, so that it can be driven
// against a recording fake. Main thread, except feedSeek (any thread).
class VideoHelperLink {
public:
    struct LoadedInfo {
        std::int64_t width = 0;
        std::int64_t height = 0;
        double fps = 0.0;
        double durationSeconds = 0.0;
        bool operator==(const LoadedInfo&) const = default;
    };
    using LoadCompletion = std::function<void(std::optional<LoadedInfo>)>;

    virtual ~VideoHelperLink() = default;

    // `completion` runs once, on the main thread, with the answer or none.
    virtual void load(const std::string& path, bool isRecovery, LoadCompletion completion) = 0;
    virtual void send(std::string_view line) = 0;
    virtual void feedSeek(std::int64_t frame, std::optional<std::string> text, double rate) = 0;
    virtual bool isHelperRunning() const = 0;
    virtual bool hasLoadedFile() const = 0;
    virtual void setHasLoadedFile(bool value) = 0;
    // The last helper ended because it could not show a window (no display).
    virtual bool helperLackedDisplay() const = 0;

    // Set and cleared by the controller, also from inside a callback, so the
    // link calls a copy. Main thread.
    std::function<void()> onClosed;
    std::function<void()> onUnexpectedTermination;
    std::function<void()> onDecodeRepeatedlyCrashed;
    std::function<void(bool)> onFullScreenChanged;
};

} // namespace turnvale
