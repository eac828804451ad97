/*
 * Brings export progress from the exporter to the screen. The inbox keeps the latest report under
 * a lock, the meter reads how much the disk has written, and the tracker combines both into a text
 * and a fraction that never goes back. Reports overwrite each other, so a reader may miss some of
 * them. Only the inbox locks: meter and tracker change their fields without one, so calls on one
 * object must not overlap.
 */
#include "Turnvale/export/ExportProgress.h"

#include "Turnvale/export/ExportByteCount.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace turnvale {

namespace {

std::string bytesText(std::uint64_t n)
{
    return exportByteCountText(std::min<std::uint64_t>(n, 0x7FFF'FFFF'FFFF'FFFFULL));
}

// Field 7 of /sys/dev/block/MAJ:MIN/stat is sectors written, in 512-byte units
// whatever the device's own sector size.
std::optional<std::uint64_t> readBytesWritten(const std::string& statPath)
{
    // A file that cannot be opened fails at the first read, so it ends in nullopt like a short
    // one.
    std::ifstream in(statPath);
    std::uint64_t fields[7] = {};
    for (auto& field : fields)
        if (!(in >> field))
            return std::nullopt;
    // Checked before multiplying, which would wrap around. 2048 sectors give 1048576 bytes.
    if (fields[6] > UINT64_MAX / 512)
        return std::nullopt;
    return fields[6] * 512;
}

} // namespace

void ExportProgressInbox::storeAAF(AAFExportProgress::Phase phase, std::uint64_t bytesCopied, std::uint64_t totalBytes)
{
    std::lock_guard guard(lock_);
    aaf_ = AAFExportProgress{phase, bytesCopied, totalBytes};
}

void ExportProgressInbox::storeAudio(const ClipExportProgress& progress)
{
    std::lock_guard guard(lock_);
    audio_ = progress;
}

// Audio wins when both were stored, and storing one does not clear the other, so an inbox should
// serve one export.
std::variant<std::monostate, ClipExportProgress, AAFExportProgress> ExportProgressInbox::latest() const
{
    std::lock_guard guard(lock_);
    if (audio_)
        return *audio_;
    if (aaf_)
        return *aaf_;
    return std::monostate{};
}

std::unique_ptr<DurableWriteMeter> DurableWriteMeter::open(const std::string& path, Clock now)
{
    struct stat info {};
    // The export may not exist yet; its parent is on the same device. "/a/b.aaf" asks "/a",
    // "/b.aaf" asks "/", and a bare "b.aaf" asks ".".
    if (::stat(path.c_str(), &info) != 0) {
        const auto slash = path.find_last_of('/');
        const std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
        if (::stat(parent.c_str(), &info) != 0)
            return nullptr;
    }
    const std::string statPath = fmt::format("/sys/dev/block/{}:{}/stat", ::major(info.st_dev), ::minor(info.st_dev));
    return fromReader([statPath] { return readBytesWritten(statPath); }, std::move(now));
}

std::unique_ptr<DurableWriteMeter> DurableWriteMeter::fromReader(Reader read, Clock now)
{
    // A first reading that fails means there is nothing to measure, and the caller gets null
    // instead of a meter.
    const auto first = read();
    if (!first)
        return nullptr;
    std::unique_ptr<DurableWriteMeter> meter(new DurableWriteMeter(std::move(read), std::move(now)));
    meter->lastValue_ = *first;
    meter->lastSampledAt_ = meter->now_();
    return meter;
}

std::uint64_t DurableWriteMeter::sample()
{
    const auto t = now_();
    if (t - lastSampledAt_ >= minimumSampleInterval) {
        // A failed reading leaves the time alone too, so the next call tries again without
        // waiting. The maximum keeps the value from falling.
        if (const auto reading = read_()) {
            lastSampledAt_ = t;
            lastValue_ = std::max(lastValue_, *reading);
        }
    }
    return lastValue_;
}

// The function keeps the bare pointer, so the meter must outlive it. Null or a missing baseline
// gives nullopt on each call.
std::function<std::optional<std::uint64_t>()> durableBytesSinceStart(DurableWriteMeter* meter,
                                                                      std::optional<std::uint64_t> baseline)
{
    return [meter, baseline]() -> std::optional<std::uint64_t> {
        if (meter == nullptr || !baseline)
            return std::nullopt;
        const std::uint64_t value = meter->sample();
        // Unsigned subtraction would wrap: a value of 100 against a baseline of 120 has to give 0.
        return value > *baseline ? value - *baseline : 0;
    };
}

ExportProgressTracker::ExportProgressTracker(std::function<std::optional<std::uint64_t>()> durable,
                                             std::function<TimePoint()> now)
    : durableBytesSinceStart_(std::move(durable)), now_(std::move(now))
{
}

double ExportProgressTracker::secondsBetween(TimePoint from, TimePoint to)
{
    return std::chrono::duration<double>(to - from).count();
}

ExportProgressStatus ExportProgressTracker::aafStatus(AAFExportProgress::Phase phase, std::uint64_t copied,
                                                      std::uint64_t total)
{
    latestAAF_ = AAFExportProgress{phase, copied, total};
    std::string text;
    double candidate = 0;
    switch (phase) {
    case AAFExportProgress::Phase::planning:
        text = "Preparing…";
        break;
    case AAFExportProgress::Phase::copying: {
        if (total == 0)
            return {"Copying media…", std::nullopt};
        // Must run before durableBytesEstimate, as it sets the copy start and count that the flush
        // rate is worked out from.
        const bool silent = writerIsSilent(copied);
        const std::uint64_t durable = durableBytesEstimate(silent);
        const std::uint64_t shownCopied = std::min(copied, total);
        // The disk's counter includes writes by other programs, so it is held to what this export
        // has copied.
        const std::uint64_t shownDurable = std::min(shownCopied, durable);
        // Copying and reaching the disk each fill half the bar: 800 of 1000 copied and 400 durable
        // give 1200 / 2000 = 0.6.
        candidate = (static_cast<double>(shownCopied) + static_cast<double>(shownDurable)) /
                    (2.0 * static_cast<double>(total));
        candidate = std::min(std::clamp(candidate, 0.0, 1.0), 0.99);
        text = silent ? "Writing to disk — " + bytesText(shownDurable) + " of " + bytesText(total)
                      : "Copying media — " + bytesText(shownCopied) + " of " + bytesText(total);
        break;
    }
    case AAFExportProgress::Phase::finishing:
        text = "Moving into place…";
        candidate = 1;
        break;
    }
    // An estimate can overshoot the next measurement and make the candidate drop; the bar then
    // stays where it was.
    highWaterMark_ = std::max(highWaterMark_, candidate);
    return {text, highWaterMark_};
}

ExportProgressStatus ExportProgressTracker::audioStatus(const ClipExportProgress& p)
{
    std::string text;
    double candidate = 0;
    // Tested before the frames, so an export without frames can still finish.
    if (p.fileCount >= 1 && p.filesCompleted >= p.fileCount) {
        text = "Finished.";
        candidate = 1;
    } else if (p.totalFrames < 1) {
        return {p.currentFileName, std::nullopt};
    } else {
        const double f = static_cast<double>(p.framesWritten) / static_cast<double>(p.totalFrames);
        if (f < 1) {
            text = p.currentFileName;
            candidate = std::clamp(f, 0.0, 0.99);
        } else {
            text = "Finishing " + p.currentFileName + "…";
            // All frames are written but the last file is not complete, so the bar waits just
            // short of 1.
            candidate = 0.99;
        }
    }
    highWaterMark_ = std::max(highWaterMark_, candidate);
    return {text, highWaterMark_};
}

// The writer counts as silent once the copied number has stood still for the threshold. The first
// call and each change restart the wait.
bool ExportProgressTracker::writerIsSilent(std::uint64_t copied)
{
    const TimePoint t = now_();
    if (!copyStartedAt_)
        copyStartedAt_ = t;
    if (!lastCopied_ || *lastCopied_ != copied) {
        lastCopied_ = copied;
        lastCopiedChangeAt_ = t;
        return false;
    }
    if (lastCopiedChangeAt_)
        return secondsBetween(*lastCopiedChangeAt_, t) >= writerSilenceThreshold_;
    lastCopiedChangeAt_ = t;
    return false;
}

std::uint64_t ExportProgressTracker::durableBytesEstimate(bool silent)
{
    const auto measured = durableBytesSinceStart_ ? durableBytesSinceStart_() : std::nullopt;
    // Without measurements the durable half stays at 0, and copying alone brings the bar to 0.5 at
    // most.
    if (!measured)
        return 0;
    const TimePoint t = now_();
    if (!lastDurableAt_)
        lastDurableAt_ = t;
    if (*measured > lastDurable_) {
        const double dt = secondsBetween(*lastDurableAt_, t);
        if (dt > 0) {
            const double rate = static_cast<double>(*measured - lastDurable_) / dt;
            // Averages the new rate with the old one to soften jumps: 40 followed by 60 gives 50.
            // The first rate is taken as it is.
            flushRateBytesPerSecond_ = flushRateBytesPerSecond_ == 0 ? rate : (rate + flushRateBytesPerSecond_) * 0.5;
        }
        lastDurable_ = *measured;
        lastDurableAt_ = t;
        return *measured;
    }
    if (!silent)
        return lastDurable_;
    const double rate = std::max(flushRateBytesPerSecond_, unmeasurableFlushRate());
    if (rate <= 0)
        return lastDurable_;
    // Extends the last measurement: 500 bytes, 3 seconds ago at 100 per second, give 800. The
    // guess is not stored, so it does not feed later rates.
    const double estimate = std::max(static_cast<double>(lastDurable_),
                                     static_cast<double>(lastDurable_) + rate * secondsBetween(*lastDurableAt_, t));
    // Converting a double beyond the range of uint64_t is undefined, so the limit is tested first.
    return estimate >= 18446744073709551615.0 ? UINT64_MAX : static_cast<std::uint64_t>(estimate);
}

// A share of the average copy rate, used as a lower bound. Time spent in silence counts too, so
// the rate sinks the longer the copy stands still.
double ExportProgressTracker::unmeasurableFlushRate() const
{
    if (!copyStartedAt_ || !lastCopied_ || *lastCopied_ == 0)
        return 0;
    const double elapsed = secondsBetween(*copyStartedAt_, now_());
    return elapsed > 0 ? static_cast<double>(*lastCopied_) / elapsed * unmeasurableFlushRateShare_ : 0;
}

} // namespace turnvale
