#pragma once

#include "Lumenhold/FrameBuffer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace lumenhold {

// One backend's answer to open. Unrelated to the application's OpenOutcome.
struct OpenOutcome {
    struct Opened {
        int width = 0;
        int height = 0;
        double fps = 0;
        double durationSeconds = 0;
        bool operator==(const Opened&) const = default;
    };
    struct Failed {
        std::string reason;
        bool operator==(const Failed&) const = default;
    };
    // This backend cannot handle the file; the next one is tried.
    struct Unsupported {
        bool operator==(const Unsupported&) const = default;
    };
    std::variant<Opened, Failed, Unsupported> value;
    bool operator==(const OpenOutcome&) const = default;
};

struct DecodedFrame {
    FrameBufferRef pixelBuffer;
    double ptsSeconds = 0;
    int64_t frameIndex = 0;
    // The file's first frame: on screen before its own time too, so it may
    // answer a frame asked for before it.
    bool firstOfFile = false;
};

// A decoding backend. Calls come from the main thread; work runs on the
// backend's own serial queue, in call order; completions run on the main
// thread.
class FrameDecoder {
public:
    virtual ~FrameDecoder() = default;
    virtual void open(const std::string& path, std::function<void(OpenOutcome)> completion) = 0;
    // The picture on screen at frame `index`'s time; a later frame only where
    // it is the file's first. Nothing (an empty optional) means no picture
    // for this request, after whatever retries the backend makes.
    virtual void decodeFrame(int64_t index, std::function<void(std::optional<DecodedFrame>)> completion) = 0;
    // Releases the file, queued behind any decode in flight; does not wait.
    virtual void close() = 0;
};

using FrameDecoderFactory = std::function<std::unique_ptr<FrameDecoder>()>;

} // namespace lumenhold
