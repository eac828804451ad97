#pragma once

#include "Turnvale/export/AAFExportRouting.h"
#include "Turnvale/export/ClipExportPlan.h"
#include "Turnvale/export/ClipSubsetExportPlan.h"
#include "Turnvale/export/ExportChannelNotes.h"
#include "Turnvale/opening/OpenDamage.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace turnvale {

// What the user exports from the selection.
enum class ExportMode { audioFiles, aaf };

// "audioFiles" / "aaf", and the sheet's labels "Audio Files" / "AAF".
std::string exportModeRawValue(ExportMode mode);
std::string exportModeLabel(ExportMode mode);

// Everything the export sheet shows, built by the main window from the
// selection and the bound options each time it builds the sheet. Plain value.
struct ExportSheetContext {
    ClipExportPlanSet audioPlan;
    ClipSubsetExportPlan aafPlan;
    std::optional<std::int64_t> sourceAAFBytes;
    std::optional<AAFExportRouting> routing;
    std::int64_t selectedClipCount = 0;
    std::int64_t selectedTrackCount = 0;
    OpenDamage sourceDamage;
    std::optional<std::string> openedSequenceName;
    std::set<std::string> carriedSourceMobIDs;
    // The sources whose media holds more channels than the AAF names, with
    // the channels the selected clips take (takenChannels).
    std::vector<TakenChannels> takenChannels;
    // The kept clips of an AAF export whose media cannot give all of their
    // sound (keptShortClips).
    std::vector<ShortClip> aafShortClips;
    // Whether each mode's inputs are built: audioPlan; aafPlan, routing,
    // carriedSourceMobIDs and aafShortClips. A big selection's sheet builds
    // only the shown mode's at first.
    bool hasAudio = true;
    bool hasAAF = true;
    bool has(ExportMode mode) const { return mode == ExportMode::aaf ? hasAAF : hasAudio; }
};

// The export sheet without widgets: the mode and options it edits (owned by
// the main window, which hears every change through the callbacks and
// rebuilds the context), the handle field's text, and every derived text.
// It never closes itself and never starts an export. Main thread.
class ExportSheetModel final {
public:
    struct TrackRow {
        std::string name;
        std::string clips; // "2 of 5 clips"
        bool operator==(const TrackRow&) const = default;
    };

    ExportSheetModel(ExportSheetContext context, ExportMode mode, AudioExportOptions options,
                     QString initialHandleText = QStringLiteral("1000"));

    void setContext(ExportSheetContext context)
    {
        context_ = std::move(context);
        estimatedBytes_.reset();
    }
    void setAudioPlan(ClipExportPlanSet plan)
    {
        context_.audioPlan = std::move(plan);
        context_.hasAudio = true;
        estimatedBytes_.reset();
    }
    const ExportSheetContext& context() const { return context_; }

    ExportMode mode() const { return mode_; }
    void setMode(ExportMode mode);
    const AudioExportOptions& options() const { return options_; }
    void setBitDepth(ExportBitDepth depth);
    void setSampleRate(ExportSampleRate rate);
    void setChannels(ExportChannelLayout layout);

    const QString& handleText() const { return handleText_; }
    // Every edit of the handle field comes through here.
    void setHandleText(const QString& text);
    bool allAvailable() const { return options_.extent.kind == ClipExportExtent::Kind::fullSource; }
    void setAllAvailable(bool on);
    bool handleFieldEnabled() const { return !allAvailable(); }

    std::string subtitle() const { return selectionSummaryText(context_); }
    std::vector<std::string> damageNotices() const;
    bool exportEnabled() const;

    // Audio content.
    std::int64_t estimatedBytes() const;
    bool estimateIsLarger() const;
    std::string audioSummary() const;
    // "Source is …" of the planned files when shown; with "Same as source"
    // sample size, what it writes the sizes it does not keep as
    // ("… — 32-bit written as 32-bit float").
    std::optional<std::string> sourceRowText() const;
    std::optional<std::string> audioExclusionTitle() const;
    // The planned clips whose media cannot give all of their sound.
    std::optional<std::string> audioShortfallTitle() const;

    // AAF content.
    std::vector<TrackRow> trackRows() const;
    bool showsBundleNote() const;
    std::optional<std::string> aafExclusionTitle() const;
    std::optional<std::string> aafShortfallTitle() const;

    std::function<void(ExportMode)> onModeChanged;
    // Builds a mode's inputs into the context the first time the sheet shows
    // that mode; they are kept after.
    std::function<void(ExportSheetContext&, ExportMode)> buildInputs;
    std::function<void(const AudioExportOptions&)> onOptionsChanged;

    static std::string selectionSummaryText(const ExportSheetContext& context);
    static std::string audioSummaryText(std::int64_t fileCount, std::int64_t estimatedBytes, bool larger,
                                        const ExportSheetContext& context);
    // "3 selected clips can’t be exported — 2× <reason>; 1× <reason>", one
    // reason per excluded clip; a reason they all share is told alone.
    static std::string exclusionTitle(std::int64_t count, const std::vector<std::string>& reasons);
    // "1 selected clip is exported without all of its sound — " + the first
    // clip's figure on its media's own clock; the count covers them all.
    static std::string shortfallTitle(std::int64_t count, const ClipSoundShortfall& first);
    static std::int64_t handleMilliseconds(const QString& text);
    // The sample-rate picker's fixed rates and their kilohertzText labels.
    static const std::vector<std::int64_t>& fixedSampleRates();
    static std::string sampleRateLabel(std::int64_t hz);

    static constexpr const char* allMarkersNote = "All markers, track automation and timecode are carried over unchanged.";
    static constexpr const char* bundleNote =
        "Some of this AAF\u2019s media can\u2019t be embedded, so the export will be a folder containing the AAF and a "
        "copy of the media it needs.";
    static constexpr const char* nothingForAAF = "None of the selected clips can be exported to an AAF.";

private:
    void setOptions(AudioExportOptions options);

    ExportSheetContext context_;
    // Summed over every plan once per plan set: the sheet asks for it several
    // times a refresh.
    mutable std::optional<std::int64_t> estimatedBytes_;
    ExportMode mode_;
    AudioExportOptions options_;
    QString handleText_;
};

} // namespace turnvale
