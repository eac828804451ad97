/*
 * Loads a document on a thread of its own before anyone has asked for the result, and lets a later
 * open adopt that load. start() puts the load in a single waiting slot, and take() or discard()
 * empties it. Until attach() the loader's calls are stored in the object; attach() replays them
 * and from then on they go straight to the listener. One mutex guards that switch, and the
 * callbacks run while it is held, so they must not call back into the same load.
 */
#include "Turnvale/opening/EarlyDocumentLoad.h"

#include "Turnvale/opening/OpenLogLines.h"
#include "Turnvale/platform/StandardOutput.h"
#include "Turnvale/platform/SteadyClock.h"
#include "Turnvale/platform/WorkerPool.h"
#include "Turnvale/staging/OpenStageLog.h"

#include "Keelson/parse/AAFNativeParser.h"

#include <system_error>
#include <utility>

namespace turnvale {

LoaderAnswer runDocumentLoader(const std::filesystem::path& url, const LoaderListener& listener,
    const AAFParserSelector::ParserOperations& parser, const AAFParserSelector::StopQuery& shouldStop)
{
    LoaderAnswer answer;
    const double pinStart = steadySeconds();
    answer.resolvedPath = realPathOrNormalized(url);
    // The pin is taken before the parser reads, so it names the item that was at the path
    // beforehand.
    answer.firstPin = FileIdentity::probePath(answer.resolvedPath);
    logOpenStage("source_pin", openlog::millisecondsSince(pinStart));
    std::error_code error;
    // The overload with an error code does not throw; a failed query returns the largest value,
    // which is reported as 0 below.
    const std::uintmax_t size = std::filesystem::file_size(answer.resolvedPath, error);
    if (listener.sizeKnown)
        listener.sizeKnown(error || size == static_cast<std::uintmax_t>(-1) ? 0 : static_cast<std::uint64_t>(size));
    answer.result = AAFParserSelector::load(url, listener.progress, parser, shouldStop);
    return answer;
}

EarlyDocumentLoad::EarlyDocumentLoad(std::filesystem::path url) : url_(std::move(url)) {}

std::shared_ptr<EarlyDocumentLoad>& EarlyDocumentLoad::waiting()
{
    static std::shared_ptr<EarlyDocumentLoad> load;
    return load;
}

void EarlyDocumentLoad::start(
    const std::filesystem::path& url, std::optional<AAFParserSelector::ParserOperations> parser)
{
    // One load can wait at a time: a second start is ignored, even for another file.
    if (waiting())
        return;
    std::shared_ptr<EarlyDocumentLoad> load(new EarlyDocumentLoad(url));
    waiting() = load;
    // The request order is claimed here, on the calling thread, before the loader's thread exists.
    AAFParserSelector::ParserOperations operations = parser
        ? std::move(*parser)
        : AAFParserSelector::ParserOperations::shared(keelson::AAFNativeParser::shared().claimRequestOrder());
    // The lambda shares ownership, so the load outlives its removal from the slot until the thread
    // is done.
    WorkerPool::runOnOwnThread([load, operations = std::move(operations)] {
        LoaderAnswer answer;
        {
            // The hold ends with this block, before finished() hands over the answer.
            const ThreadLineHold hold([load](std::string_view text) { load->line(text); });
            LoaderListener listener;
            listener.sizeKnown = [load](std::uint64_t bytes) { load->sized(bytes); };
            listener.progress = [load](const LoaderProgress& event) { load->progressed(event); };
            answer = runDocumentLoader(load->url_, listener, operations, [load] { return load->shouldStop(); });
        }
        load->finished(std::move(answer));
    });
}

std::shared_ptr<EarlyDocumentLoad> EarlyDocumentLoad::take(const std::filesystem::path& url)
{
    // Paths are compared by their spelling, not on disk: "a.aaf" does not match "./a.aaf". A
    // mismatch leaves the load waiting.
    if (!waiting() || waiting()->url_ != url)
        return nullptr;
    return std::exchange(waiting(), nullptr);
}

void EarlyDocumentLoad::discard()
{
    // The guard below is destroyed before this pointer, so the mutex is unlocked before the last
    // reference can go.
    const std::shared_ptr<EarlyDocumentLoad> load = std::exchange(waiting(), nullptr);
    if (!load)
        return;
    const std::lock_guard guard(load->mutex_);
    load->discarded_ = true;
}

void EarlyDocumentLoad::attach(
    LoaderListener listener, AAFParserSelector::StopQuery shouldStop, std::function<void(LoaderAnswer)> answered)
{
    // Everything is handed over under the lock, so nothing the loader tells
    // meanwhile overtakes what it told before.
    const std::lock_guard guard(mutex_);
    attached_ = true;
    listener_ = std::move(listener);
    stop_ = std::move(shouldStop);
    answered_ = std::move(answered);
    for (const std::string& text : lines_) writeHeldLine(text);
    lines_.clear();
    if (size_ && listener_.sizeKnown)
        listener_.sizeKnown(*size_);
    if (listener_.progress) {
        if (reading_)
            listener_.progress(*reading_);
        if (building_)
            listener_.progress(*building_);
    }
    // The answer goes last, after the lines, size and progress. If the loader is still working,
    // finished() calls answered_ instead, so the callback must not be empty.
    if (answer_)
        answered_(*std::exchange(answer_, std::nullopt));
}

void EarlyDocumentLoad::line(std::string_view text)
{
    const std::lock_guard guard(mutex_);
    if (attached_)
        writeHeldLine(text);
    else if (!discarded_)
        lines_.emplace_back(text);
}

void EarlyDocumentLoad::sized(std::uint64_t bytes)
{
    const std::lock_guard guard(mutex_);
    if (attached_ && listener_.sizeKnown)
        listener_.sizeKnown(bytes);
    else
        size_ = bytes;
}

void EarlyDocumentLoad::progressed(const LoaderProgress& event)
{
    const std::lock_guard guard(mutex_);
    // Before attach() a newer event replaces the stored one of its kind, so a replay gives at most
    // two.
    if (attached_) {
        if (listener_.progress)
            listener_.progress(event);
    } else {
        (event.kind == LoaderProgress::Kind::readingFile ? reading_ : building_) = event;
    }
}

void EarlyDocumentLoad::finished(LoaderAnswer answer)
{
    const std::lock_guard guard(mutex_);
    if (attached_)
        answered_(std::move(answer));
    else if (!discarded_)
        answer_ = std::move(answer);
}

bool EarlyDocumentLoad::shouldStop()
{
    const std::lock_guard guard(mutex_);
    // stop_ is empty until attach(), so before that only discard() can stop the load.
    return discarded_ || (stop_ && stop_());
}

} // namespace turnvale
