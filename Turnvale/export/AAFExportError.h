#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace keelsonwrite {
class AAFSubsetExportError;
}

namespace turnvale {

// The one error of an AAF export as the application sees it. Thrown by the
// export run's steps; description() is the text shown to the user as it
// stands. Plain value; any thread.
class AAFExportError final : public std::exception {
public:
    enum class Case {
        sourceUnreadable,
        compositionNotFound,
        slotsNotFound,
        destinationExists,
        destinationUnwritable,
        writerFault,
        trackOrderNotWritable,
        sourceMalformed,
        sourceLimitExceeded,
        clipsNotFound,
        clipNotSubsettable,
        compositionNotClipAddressable,
        destinationIsSource,
        destinationUnsafe,
        replacementInterrupted,
        embeddedMediaMissing,
        embeddedMediaUnexpected,
        embeddedMediaUnreadable,
        embeddedMediaFormatMismatch,
        embeddedMediaLengthMismatch,
        essenceNotEmbeddable,
        bundleMediaUnpinned,
        bundleMediaSubstituted,
        noDocumentOpen,
        noCompositionIdentity,
        nothingSelected,
        cancelled,
    };
    using ClipPath = std::vector<std::int64_t>;

    static AAFExportError sourceUnreadable(std::string text);
    static AAFExportError compositionNotFound(std::string timelineName);
    static AAFExportError slotsNotFound(std::vector<std::uint32_t> slotIDs);
    static AAFExportError destinationExists(std::filesystem::path url);
    static AAFExportError destinationUnwritable(std::string text);
    static AAFExportError writerFault(std::string text);
    static AAFExportError trackOrderNotWritable(std::vector<std::uint32_t> slotIDs);
    static AAFExportError sourceMalformed(std::string text);
    static AAFExportError sourceLimitExceeded(std::string text);
    static AAFExportError clipsNotFound(std::map<std::uint32_t, std::vector<ClipPath>> paths);
    static AAFExportError clipNotSubsettable(std::uint32_t slotID, ClipPath path, std::string reason);
    static AAFExportError compositionNotClipAddressable(std::string text);
    static AAFExportError destinationIsSource(std::filesystem::path url);
    static AAFExportError destinationUnsafe(std::filesystem::path url, std::string reason);
    static AAFExportError replacementInterrupted(std::filesystem::path destination, std::filesystem::path originalAt);
    static AAFExportError embeddedMediaMissing(std::vector<std::string> essenceNames);
    static AAFExportError embeddedMediaUnexpected(std::vector<std::string> items);
    static AAFExportError embeddedMediaUnreadable(std::string essence, std::string path, std::string reason);
    static AAFExportError embeddedMediaFormatMismatch(std::string essence, std::string field, std::string declared,
                                                      std::string supplied);
    static AAFExportError embeddedMediaLengthMismatch(std::string essence, std::int64_t declaredSamples,
                                                      std::int64_t suppliedFrames);
    static AAFExportError essenceNotEmbeddable(std::string essence, std::string reason);
    static AAFExportError bundleMediaUnpinned(std::vector<std::string> names);
    static AAFExportError bundleMediaSubstituted(std::filesystem::path url, std::string detail);
    static AAFExportError noDocumentOpen();
    static AAFExportError noCompositionIdentity();
    static AAFExportError nothingSelected();
    static AAFExportError cancelled();

    // The writing library's error in the application's terms. `essenceNames`
    // maps lower-case mob-identifier hex to an essence's display name,
    // `essenceFileNames` to the name of the file a linked essence was read
    // from, which names media that could not be staged.
    static AAFExportError fromSubsetError(const keelsonwrite::AAFSubsetExportError& error,
        const std::filesystem::path& destination, const std::map<std::string, std::string>& essenceNames,
        const std::map<std::string, std::string>& essenceFileNames = {});

    Case kind() const { return case_; }
    // The user text of the case, built from the payload alone.
    std::string description() const;
    const char* what() const noexcept override { return text_.c_str(); }

    // Payload, meaningful per case (unused fields stay empty).
    std::string text;                  // the single text, essence, or reason carriers
    std::string detail;                // reason / field / path, per case
    std::string declared;
    std::string supplied;
    std::vector<std::string> texts;    // names or items
    std::vector<std::uint32_t> slotIDs;
    std::map<std::uint32_t, std::vector<ClipPath>> clipPaths;
    ClipPath clipPath;
    std::uint32_t slotID = 0;
    std::int64_t declaredSamples = 0;
    std::int64_t suppliedFrames = 0;
    std::filesystem::path url;         // the destination, the item, or the media
    std::filesystem::path originalAt;

    bool operator==(const AAFExportError& other) const;

private:
    explicit AAFExportError(Case kind) : case_(kind) {}
    AAFExportError& finish();

    Case case_;
    std::string text_;
};

// The last path component of a file path ("" for "/"), "/a/b/" giving "b".
std::string exportItemName(const std::filesystem::path& url);

} // namespace turnvale
