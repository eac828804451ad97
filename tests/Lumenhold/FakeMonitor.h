/*
 * Lets a test drive a real MonitorController step by step. ControllerRig fills a
 * MonitorEnvironment with the fakes and builds the controller on it; command lines go in through
 * send, and written lines and window changes are kept for the test to read. Open and decode
 * requests reach FakeDecoder, which parks their completions in FakeDecoderLog until answerOpen or
 * answerDecode releases them. Work posted to the manual queue waits until the queue is run, which
 * the rig's helpers do after each step.
 */
#pragma once

// Fakes of the controller's surroundings: a window that records what is asked
// of it, a frame ticker ticked by hand and a decoder whose answers the test
// gives.

#include "Lumenhold/MonitorController.h"
#include "Turnvale/platform/ManualMainQueue.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lumenhold::test {

// Only create, show, hide and clear go into calls, in the order they came; the other setters just
// overwrite their field with the latest value.
class FakeWindow final : public MonitorWindow {
public:
    bool exists() const override { return created; }
    void create(WindowSize size) override
    {
        created = true;
        // Centres on the whole screen, not the visible area: a 640 by 360 window on the default
        // screen is placed at (400, 270).
        frameRect = {screen.x + (screen.width - size.width) / 2, screen.y + (screen.height - size.height) / 2,
                     size.width, size.height};
        calls.push_back("create");
    }
    void showWindow() override
    {
        visible = true;
        calls.push_back("show");
    }
    void hideWindow() override
    {
        visible = false;
        calls.push_back("hide");
    }
    WindowRect frame() const override { return frameRect; }
    void setFrame(WindowRect frame) override { frameRect = frame; }
    std::optional<WindowRect> screenFrame() const override
    {
        // Setting hasScreen to false makes both screen queries answer nothing.
        return hasScreen ? std::optional<WindowRect>(screen) : std::nullopt;
    }
    std::optional<WindowRect> screenVisibleFrame() const override
    {
        return hasScreen ? std::optional<WindowRect>(visibleArea) : std::nullopt;
    }
    double pixelRatio() const override { return scale; }
    void setOpaque(bool value) override { opaque = value; }
    void setContentAspectRatio(std::optional<WindowSize> ratio) override { aspect = ratio; }
    void present(const DecodedFrame& frame) override
    {
        // The history keeps indices only; the picture itself is kept just for the latest frame.
        presented.push_back(frame.frameIndex);
        lastFrame = frame;
    }
    // Leaves lastFrame and presented as they were, so a clear can be seen only in calls.
    void clearPicture() override { calls.push_back("clear"); }
    void showOverlay(const TCOverlayStyle& style, const std::string& text, bool shown) override
    {
        overlayStyle = style;
        overlayText = text;
        overlayShown = shown;
    }

    bool created = false;
    bool visible = false;
    bool opaque = false;
    bool hasScreen = true;
    double scale = 2;
    WindowRect screen{0, 0, 1440, 900};
    // Starts 25 below the screen's origin and is 25 shorter, so code that mixes up the two areas
    // gets a different result.
    WindowRect visibleArea{0, 25, 1440, 875};
    WindowRect frameRect;
    std::optional<WindowSize> aspect;
    std::vector<std::string> calls;
    std::vector<int64_t> presented;
    std::optional<DecodedFrame> lastFrame;
    TCOverlayStyle overlayStyle;
    std::string overlayText;
    bool overlayShown = false;
};

// The stored callback is also the running state. Calling tick while stopped would throw
// std::bad_function_call, so a test checks running() first.
class FakeFrameTicker final : public FrameTicker {
public:
    void start(std::function<void(double)> onTick) override { tick = std::move(onTick); }
    void stop() override { tick = nullptr; }
    bool running() const { return static_cast<bool>(tick); }
    std::function<void(double)> tick;
};

// Shared by a test and the decoders it makes: what they were asked and the
// answers still owed. Completions go through the main queue as the real
// backend's do.
struct FakeDecoderLog {
    std::vector<std::string> opened;
    std::vector<int64_t> requests;
    int closes = 0;
    std::deque<std::function<void(OpenOutcome)>> openAnswers;
    // Oldest first, each with the index asked for, so a test can see which request it is about to
    // answer.
    std::deque<std::pair<int64_t, std::function<void(std::optional<DecodedFrame>)>>> decodeAnswers;
};

class FakeDecoder final : public FrameDecoder {
public:
    FakeDecoder(FakeDecoderLog& log, turnvale::MainQueue& queue) : log_(log), queue_(queue) {}
    void open(const std::string& path, std::function<void(OpenOutcome)> completion) override
    {
        log_.opened.push_back(path);
        // Captures the queue rather than the decoder, so an answer can still be given after the
        // decoder is destroyed. Giving it only posts the completion, which runs when the queue
        // does.
        log_.openAnswers.push_back([&queue = queue_, completion = std::move(completion)](OpenOutcome outcome) {
            queue.post([completion, outcome] { completion(outcome); });
        });
    }
    void decodeFrame(int64_t index, std::function<void(std::optional<DecodedFrame>)> completion) override
    {
        log_.requests.push_back(index);
        log_.decodeAnswers.emplace_back(index, [&queue = queue_, completion = std::move(completion)](
                                                   std::optional<DecodedFrame> frame) {
            queue.post([completion, frame] { completion(frame); });
        });
    }
    // Parked answers stay in the log, so a test can deliver one late, after the close.
    void close() override { ++log_.closes; }

private:
    FakeDecoderLog& log_;
    turnvale::MainQueue& queue_;
};

// A controller in its fake surroundings, with a host clock the test sets.
struct ControllerRig {
    // `backend`, when given, replaces the fake decoders.
    explicit ControllerRig(std::size_t backendCount = 1, bool statistics = false,
                           std::function<std::unique_ptr<FrameDecoder>(turnvale::MainQueue&)> backend = nullptr)
    {
        MonitorEnvironment environment;
        environment.mainQueue = &queue;
        environment.window = &window;
        environment.frameTicker = &link;
        environment.writeLine = [this](const std::string& line) { lines.push_back(line); };
        environment.terminate = [this] { ++terminations; };
        // Reads the member at each call, so a test moves the clock by assigning hostSeconds. These
        // lambdas and the pointers above refer to the rig itself, which must therefore stay where
        // it was built.
        environment.hostSeconds = [this] { return hostSeconds; };
        environment.uptimeNanos = [this] { return uptimeNanos; };
        // Adds factories, not decoders. All fake decoders share one log, so their requests queue
        // up together in the order they were made.
        for (std::size_t i = 0; i < backendCount; ++i) {
            if (backend)
                environment.backends.push_back([this, backend] { return backend(queue); });
            else
                environment.backends.push_back([this] { return std::make_unique<FakeDecoder>(decoders, queue); });
        }
        environment.pid = 4242;
        environment.statisticsLoggingEnabled = statistics;
        controller = std::make_unique<MonitorController>(std::move(environment));
    }

    // Needs an open already waiting. The outcome reaches the controller in runPending, not in the
    // call to answer.
    void answerOpen(OpenOutcome outcome)
    {
        auto answer = std::move(decoders.openAnswers.front());
        decoders.openAnswers.pop_front();
        answer(std::move(outcome));
        queue.runPending();
    }
    // Answers the oldest decode with frame `index` (or nothing).
    void answerDecode(std::optional<int64_t> index, bool firstOfFile = false)
    {
        if (decoders.decodeAnswers.empty()) {
            ADD_FAILURE() << "no decode was asked for";
            return;
        }
        auto answer = std::move(decoders.decodeAnswers.front());
        decoders.decodeAnswers.pop_front();
        std::optional<DecodedFrame> frame;
        // Without an index the answer is an empty optional. Times assume 25 fps whatever rate was
        // loaded, so index 50 gives 2.0 s, and there is no pixel buffer. The index may differ from
        // the one requested.
        if (index)
            frame = DecodedFrame{nullptr, static_cast<double>(*index) / 25.0, *index, firstOfFile};
        answer.second(frame);
        queue.runPending();
    }
    // Works with the fake decoders only, since a replaced backend leaves no open in the log to
    // answer.
    void loadOpened(int width = 1920, int height = 1080, double fps = 25.0, double duration = 10.0)
    {
        controller->handleCommandLine("load /clips/a.mov");
        answerOpen(OpenOutcome{OpenOutcome::Opened{width, height, fps, duration}});
    }
    void send(const std::string& line)
    {
        controller->handleCommandLine(line);
        queue.runPending();
    }

    turnvale::ManualMainQueue queue;
    FakeWindow window;
    FakeFrameTicker link;
    FakeDecoderLog decoders;
    std::vector<std::string> lines;
    int terminations = 0;
    double hostSeconds = 100.0;
    uint64_t uptimeNanos = 1'000'000'000;
    // Declared last so that it is destroyed first, while the queue, window, ticker and log it uses
    // still exist.
    std::unique_ptr<MonitorController> controller;
};

} // namespace lumenhold::test
