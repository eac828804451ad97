#pragma once

#include "Turnvale/export/AudioDestinationAuthorization.h"
#include "Turnvale/export/ClipExportPlan.h"
#include "Turnvale/export/ExportProgress.h"
#include "Turnvale/platform/FileIdentity.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace turnvale {

// One file an audio export published and then found in place.
struct ClipExportWrittenFile {
    std::string fileName;
    std::filesystem::path url;
    std::int64_t frameCount = 0; // at the output rate
    std::int64_t byteCount = 0;
    std::int64_t sampleRateHz = 0;
    std::int64_t channelCount = 0;
    bool usedRenderedEssence = false;
    std::int64_t sourceSampleRateHz = 0;
    std::int64_t requestedHandleFrames = 0;
    std::int64_t grantedLeadingHandleFrames = 0;
    std::int64_t grantedTrailingHandleFrames = 0;
    std::optional<FileIdentity> publishedIdentity;
    std::vector<std::int64_t> droppedChannelPositions;
    // How much of its clip's sound the file lacks because the media ends early.
    std::optional<ClipSoundShortfall> soundShortfall = std::nullopt;
    // Samples of its clip's media that are not sound, written as silence.
    std::int64_t silencedSamples = 0;

    bool operator==(const ClipExportWrittenFile&) const = default;
};

// A planned file that was not written while the export went on.
struct ClipExportFailure {
    std::string fileName;
    std::string clipName;
    std::string message;
    bool operator==(const ClipExportFailure&) const = default;
};

// What an audio export wrote, what failed and why. Plain value.
struct ClipExportReport {
    std::vector<ClipExportWrittenFile> written; // plan order
    std::vector<ClipExportFailure> failures;    // plan order
    std::vector<ClipExportExclusion> exclusions;
    std::filesystem::path destinationDirectory;
    std::int64_t plannedCount = 0;
    // Set when the export stopped because the folder was substituted.
    std::optional<std::string> refusal;
    // Set when the export stopped on an error after publishing some files: a
    // sentence on why, so the outcome can still list what was published.
    std::optional<std::string> stoppedBy;

    std::vector<ClipExportWrittenFile> filesWithShortenedHandles() const;
    bool operator==(const ClipExportReport&) const = default;
};

// What was found at the scratch location after a failed replacement.
struct TemporaryItemState {
    enum class Kind { present, unreadable, absent };
    Kind kind = Kind::absent;
    std::filesystem::path url; // present and unreadable only

    // The sentence the interrupted-replacement text carries, possibly empty.
    std::string sentence(const std::optional<std::filesystem::path>& originalAt) const;
    bool operator==(const TemporaryItemState&) const = default;
};

// The errors that stop a whole audio export. Files already published stay
// published; `published` lists them so the caller can still tell the user.
class ClipExportError final : public std::exception {
public:
    enum class Case { destinationNotWritable, replacementInterrupted, scratchNotOwned, cancelled };

    static ClipExportError destinationNotWritable(std::string folderPath);
    static ClipExportError replacementInterrupted(std::string fileName, std::filesystem::path destination,
                                                  std::optional<std::filesystem::path> originalAt,
                                                  TemporaryItemState temporaryLocation, std::string underlying);
    static ClipExportError scratchNotOwned(std::string fileName, std::string reason);
    static ClipExportError cancelled();

    Case kind() const { return case_; }
    const std::string& fileName() const { return fileName_; }
    const std::optional<std::filesystem::path>& originalAt() const { return originalAt_; }
    const TemporaryItemState& temporaryLocation() const { return temporaryLocation_; }
    std::string description() const;
    const char* what() const noexcept override { return description_.c_str(); }

    std::vector<ClipExportWrittenFile> published;

private:
    explicit ClipExportError(Case kind) : case_(kind) {}
    void settle() { description_ = description(); }

    Case case_;
    std::string fileName_; // or the folder path of destinationNotWritable
    std::string reason_;   // scratchNotOwned's reason, replacementInterrupted's underlying text
    std::filesystem::path destination_;
    std::optional<std::filesystem::path> originalAt_;
    TemporaryItemState temporaryLocation_;
    std::string description_;
};

// A published file that is not, or cannot be shown to be, the file written.
class ExportVerificationFailure final : public std::exception {
public:
    static constexpr const char* identityNeverEstablished = "the written file's identity was never established";
    static constexpr const char* notTheWrittenFile = "what is there now is not the file this export wrote";

    ExportVerificationFailure(std::string fileName, std::string reason);
    std::string description() const;
    const char* what() const noexcept override { return description_.c_str(); }

    std::string fileName;
    std::string reason;

private:
    std::string description_;
};

class ExportRateConversionUnavailable final : public std::exception {
public:
    ExportRateConversionUnavailable(std::string fileName, std::int64_t sourceRateHz, std::int64_t requestedRateHz,
                                    std::int64_t channelCount);
    std::string description() const;
    const char* what() const noexcept override { return description_.c_str(); }

    std::string fileName;
    std::int64_t sourceRateHz = 0;
    std::int64_t requestedRateHz = 0;
    std::int64_t channelCount = 0;

private:
    std::string description_;
};

// A plan names a channel its staged file does not have. The clip is left out
// rather than filled with another channel's audio.
class ExportChannelMissing final : public std::exception {
public:
    ExportChannelMissing(std::int64_t essenceChannel, std::int64_t fileChannelCount);
    std::string description() const;
    const char* what() const noexcept override { return description_.c_str(); }

    std::int64_t essenceChannel = 0;
    std::int64_t fileChannelCount = 0;

private:
    std::string description_;
};

// Turns clip export plans into Broadcast WAVE files in an approved folder:
// each file is written under a scratch name, proved to be the file written,
// published without replacing anything not approved, and proved again in
// place. Stateless; run() is synchronous on the calling (worker) thread.
struct ClipAudioExporter {
    static constexpr std::int64_t chunkFrames = 65536;

    // Set to the identity of what the writer's descriptor refers to, after
    // creation and after every write: the only proof of which file is ours.
    struct ScratchOwnership {
        std::optional<FileIdentity> latest;
    };

    using ProgressCallback = std::function<void(const ClipExportProgress&)>;

    // Called between steps, so tests can change the disk where a hostile
    // user would.
    struct TestHooks {
        std::function<void(const std::filesystem::path& scratch, const std::string& fileName)> afterWrite;
        std::function<void(const std::filesystem::path& scratch, const std::string& fileName)> beforePublish;
    };

    // Throws ClipExportError, or the ExportDestinationError of the first
    // re-check of the folder.
    static ClipExportReport run(const std::vector<ClipExportPlan>& plans,
                                const std::vector<ClipExportExclusion>& exclusions,
                                const AudioDestinationAuthorization& authorization, const ProgressCallback& progress,
                                std::stop_token cancel = {}, const TestHooks* hooks = nullptr);

    static ClipExportWrittenFile writeClip(const ClipExportPlan& plan, const std::filesystem::path& scratchPath,
                                           const std::filesystem::path& finalPath, ScratchOwnership& ownership,
                                           std::int64_t& framesSoFar, const ProgressCallback& progress,
                                           std::int64_t fileIndex, std::int64_t planCount, std::int64_t totalFrames,
                                           const std::stop_token& cancel);

    // Returns, or throws ClipExportError::scratchNotOwned.
    static void verifyScratch(const std::filesystem::path& scratchPath, const std::optional<FileIdentity>& owned,
                              const std::string& fileName);

    // `originalItemLocation` is where the failed replacement said the
    // original went, if it said.
    static ClipExportError describeInterruptedReplacement(
        const std::string& underlying, const std::optional<std::filesystem::path>& originalItemLocation,
        const std::string& fileName, const std::filesystem::path& finalPath, const FileIdentity& replacedIdentity,
        const std::filesystem::path& scratchPath);

    // Removes the scratch item only while it is still the file written.
    static void discardScratch(const std::filesystem::path& scratchPath, const std::optional<FileIdentity>& owned,
                               bool skip);
};

} // namespace turnvale
