/*
 * Takes an audio export from folder choice to authorized file names, split so that questions to
 * the user and disk work can run on different threads. chooseAudioFolder yields an approved
 * location, surveyAudioDestination reads it once, settleNameClashes turns any clashes into an
 * answer, and authorizeAudioDestination applies that answer and returns the plans, a note and the
 * authorization. The survey and authorization steps show no dialogs and touch no members, so
 * AudioExportRun launches them on its worker. Dialogs go through two wrappers that refuse to open
 * while the application is terminating, which callers treat like a cancel.
 */
#include "Turnvale/export/run/ExportCoordinator.h"

#include "Turnvale/export/ExportFileNames.h"
#include "Turnvale/export/ExportOutcome.h"
#include "Turnvale/shell/AppTerminationCoordinator.h"
#include "Turnvale/shell/RememberedFolders.h"

#include <QSettings>
#include <QString>

#include <fmt/format.h>

#include <optional>

namespace turnvale {

namespace {

// A normalized path that ends in a separator has an empty last component, so the name then comes
// from its parent: "/Mixes/Reel/" gives "Reel". A bare root still gives an empty name.
std::string folderNameOf(const std::filesystem::path& folder)
{
    const auto normal = lexicallyNormalizedURL(folder);
    return normal.filename().empty() ? normal.parent_path().filename().string() : normal.filename().string();
}

std::vector<std::string> outputNames(const std::vector<ClipExportPlan>& plans)
{
    std::vector<std::string> names;
    for (const auto& plan : plans)
        names.push_back(plan.fileName);
    return names;
}

} // namespace

ExportCoordinator::ExportCoordinator(
    ExportDialogs& dialogs, QSettings& settings, AppTerminationCoordinator* termination)
    : dialogs_(dialogs), settings_(settings), termination_(termination)
{
}

bool ExportCoordinator::isTerminating() const { return termination_ != nullptr && termination_->isTerminating(); }

// Gives the index of the pressed button in `alert.buttons`, or nothing when terminating. Callers
// compare against literal indexes, so reordering an alert's buttons means changing those
// comparisons too.
std::optional<int> ExportCoordinator::runAlert(const ExportAlert& alert)
{
    if (isTerminating())
        return std::nullopt;
    // Declared outside the `if` so that the scope lasts until the dialog has returned.
    std::optional<AppTerminationCoordinator::ModalDialogScope> modal;
    if (termination_ != nullptr)
        modal.emplace(*termination_);
    return dialogs_.runAlert(alert);
}

std::optional<std::filesystem::path> ExportCoordinator::runAudioFolderDialog(const std::string& suggestedName)
{
    if (isTerminating())
        return std::nullopt;
    const auto start = rememberedFolder(RememberedFolderKind::export_, settings_);
    std::optional<AppTerminationCoordinator::ModalDialogScope> modal;
    if (termination_ != nullptr)
        modal.emplace(*termination_);
    return dialogs_.runAudioFolderDialog(suggestedName, start);
}

// Repeats the folder dialog until a folder is approved, the user gives up or the limit is reached.
// A policy refusal offers another try, while a source proof that fails ends the choice at once,
// since another folder would not change it.
std::optional<std::pair<ApprovedLocation, std::shared_ptr<OutputScope>>>
ExportCoordinator::chooseAudioFolder(const std::string& suggestedName, const ExportDestinationPolicy& policy,
                                     const ProtectedSourcesProvider& provider)
{
    if (isTerminating())
        return std::nullopt;
    std::exception_ptr lastRefusal;
    // A further round follows only a refusal, so `lastRefusal` is set when the count reaches the
    // limit, provided the limit is above zero.
    for (int shown = 0;;) {
        if (shown == maximumFolderDialogs) {
            try {
                std::rethrow_exception(lastRefusal);
            } catch (const std::exception& error) {
                showAAFNotExportableAlert(makeNoLocationAccepted(error));
            }
            return std::nullopt;
        }
        const auto url = runAudioFolderDialog(suggestedName);
        ++shown;
        if (!url)
            return std::nullopt;
        auto scope = std::make_shared<OutputScope>(*url);
        // Only whether the provider throws matters here; its set is dropped, and AudioExportRun
        // asks for a new one after the clashes are settled. The ExportSafetyError handler must
        // stay ahead of the std::exception one, which would otherwise catch it and offer another
        // folder.
        try {
            (void)provider();
            auto location = policy.evaluate(*url, ApprovedLocation::DirectoryRole::destination);
            // Reached only once the policy has accepted the folder, so a refused one never becomes
            // the next dialog's starting point.
            rememberFolder(location.directory, RememberedFolderKind::export_, settings_);
            return std::make_pair(std::move(location), std::move(scope));
        } catch (const ExportSafetyError& error) {
            scope->release();
            showAAFNotExportableAlert(ExportSafetyError(error.reason()));
            return std::nullopt;
        } catch (const std::exception& error) {
            scope->release();
            lastRefusal = std::current_exception();
            if (!showLocationRefusedAlert(error))
                return std::nullopt;
        }
    }
}

// Names are folded as they go in, so lookups must fold theirs too. Subfolders count as taken names
// as well, and entries that fold alike become one.
std::set<std::string> ExportCoordinator::listExistingNames(const std::filesystem::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(foldFileName(entry.path().filename().string()));
    return names;
}

ExportCoordinator::DestinationSurvey ExportCoordinator::surveyAudioDestination(
    const std::vector<ClipExportPlan>& plans, const ApprovedLocation& location)
{
    DestinationSurvey survey;
    // A listing failure becomes a destination error, which keeps an unreadable folder from passing
    // as an empty one with no clashes.
    try {
        survey.taken = UsedFileNames(listExistingNames(location.directory));
    } catch (const std::filesystem::filesystem_error& error) {
        throw ExportDestinationError::locationUnverifiable(
            location.directory, "its contents could not be listed (" + error.code().message() + ")");
    }
    survey.clashes = conflictingFileNames(plans, survey.taken);
    return survey;
}

ExportCoordinator::ClashAnswer ExportCoordinator::settleNameClashes(
    const DestinationSurvey& survey, const ApprovedLocation& location)
{
    // With no clashes the answer has no effect: authorizeAudioDestination neither renames nor
    // replaces when the count is zero.
    if (survey.clashes.empty())
        return ClashAnswer::keepBoth;
    return askAboutNameClashes(survey.clashes, folderNameOf(location.directory));
}

// Expects a cancel to have been handled before the call, because any answer other than replace
// takes the renaming branch when there are clashes.
ExportCoordinator::Proceed ExportCoordinator::authorizeAudioDestination(ClipExportPlanSet planSet,
    const DestinationSurvey& survey, ClashAnswer answer, const ApprovedLocation& location,
    const ExportDestinationPolicy& policy, const ProtectedSourceSet& sources)
{
    const auto n = survey.clashes.size();
    const std::string folderName = folderNameOf(location.directory);
    std::optional<std::string> note;
    std::set<std::string> replacing;
    if (n > 0 && answer == ClashAnswer::replace) {
        // Only the surveyed clashes may be overwritten. With Keep Both this set stays empty, so no
        // existing file is authorized for replacement.
        for (const auto& name : survey.clashes) replacing.insert(foldFileName(name));
        // One clash in "Mix" reads "1 existing file was replaced in “Mix”."; three read "3
        // existing files were replaced in “Mix”."
        note = fmt::format("{} existing file{} replaced in “{}”.", n, n == 1 ? " was" : "s were", folderName);
    } else if (n > 0) {
        planSet.plans = renameForKeepBoth(std::move(planSet.plans), survey.taken);
        note = fmt::format("{} file{} renamed to avoid replacing existing file{} in “{}”.", n,
            n == 1 ? " was" : "s were", n == 1 ? "" : "s", folderName);
    }
    // Must follow the renaming, so that the names authorized are the ones the plans will write,
    // and precede the move of the plan set below.
    auto authorization = authorizeAudioOutputs(location, outputNames(planSet.plans), replacing, policy, sources);
    return Proceed{std::move(planSet), std::move(note), std::move(authorization)};
}

std::string ExportCoordinator::nameClashDetailText(const std::vector<std::string>& names)
{
    const std::string sentence = "Keep Both adds a number to the new files. Replace overwrites the existing files "
                                 "permanently.";
    // A single name already stands in the alert's message, and above five the message gives just
    // the count, so names are listed for two to five clashes only.
    if (names.size() < 2 || names.size() > 5)
        return sentence;
    std::string list;
    for (std::size_t i = 0; i < names.size(); ++i)
        list += (i == 0 ? "" : "\n") + ("• " + names[i]);
    return list + "\n\n" + sentence;
}

ExportCoordinator::ClashAnswer ExportCoordinator::askAboutNameClashes(const std::vector<std::string>& names,
                                                                      const std::string& folderName)
{
    ExportAlert alert;
    alert.style = ExportAlert::Style::warning;
    alert.message = names.size() == 1
                        ? "“" + names[0] + "” already exists in “" + folderName + "”."
                        : fmt::format("{} files with matching names already exist in “{}”.", names.size(), folderName);
    alert.informativeText = nameClashDetailText(names);
    alert.buttons = {{"Keep Both", ExportAlert::Key::none, true},
                     {"Replace", ExportAlert::Key::none, false},
                     {"Cancel", ExportAlert::Key::escape, false}};
    // Declining the replacement returns to the clash question. If termination begins meanwhile,
    // the next runAlert gives nothing and the loop ends as a cancel.
    for (;;) {
        const auto answer = runAlert(alert);
        if (!answer || *answer == 2)
            return ClashAnswer::cancel;
        if (*answer == 0)
            return ClashAnswer::keepBoth;
        if (confirmReplacement(names.size(), folderName))
            return ClashAnswer::replace;
    }
}

// True only for an explicit press of Replace; Cancel and an alert that never opened both count as
// no.
bool ExportCoordinator::confirmReplacement(std::size_t count, const std::string& folderName)
{
    ExportAlert alert;
    alert.style = ExportAlert::Style::critical;
    alert.message = count == 1 ? "Replace 1 file in “" + folderName + "”?"
                               : fmt::format("Replace {} files in “{}”?", count, folderName);
    alert.informativeText = std::string("The existing file") + (count == 1 ? "" : "s") +
                            " will be permanently deleted. This cannot be undone.";
    // Return must not replace: no default button.
    alert.buttons = {{"Replace", ExportAlert::Key::none, false}, {"Cancel", ExportAlert::Key::escape, false}};
    const auto answer = runAlert(alert);
    return answer && *answer == 0;
}

// True sends chooseAudioFolder round its loop again; false ends the choice.
bool ExportCoordinator::showLocationRefusedAlert(const std::exception& error)
{
    ExportAlert alert;
    alert.message = "This location can’t be used for the export.";
    alert.informativeText = exportFailureMessage(error);
    alert.buttons = {{"Choose Another…", ExportAlert::Key::none, true}, {"Cancel", ExportAlert::Key::escape, false}};
    const auto answer = runAlert(alert);
    return answer && *answer == 0;
}

void ExportCoordinator::showAAFNotExportableAlert(const std::exception& error)
{
    ExportAlert alert;
    alert.message = "This AAF can’t be exported right now.";
    alert.informativeText = exportFailureMessage(error);
    (void)runAlert(alert);
}

ExportDestinationError ExportCoordinator::makeNoLocationAccepted(const std::exception& lastRefusal)
{
    // A destination error contributes its bare reason, and any other exception its what() text.
    if (const auto* refusal = dynamic_cast<const ExportDestinationError*>(&lastRefusal))
        return ExportDestinationError::noLocationAccepted(maximumFolderDialogs, refusal->reason());
    return ExportDestinationError::noLocationAccepted(maximumFolderDialogs, lastRefusal.what());
}

// Does nothing for other errors. For a substituted location it removes the remembered path and its
// identity together, so that neither is left without the other. It writes to the settings, so
// AudioExportRun calls it back on the main thread after the worker has ended.
void ExportCoordinator::forgetExportFolderIfSubstituted(const std::exception& error)
{
    const auto* destination = dynamic_cast<const ExportDestinationError*>(&error);
    if (destination == nullptr || destination->kind() != ExportDestinationError::Case::locationSubstituted)
        return;
    settings_.remove(QString::fromStdString(rememberedFolderKey(RememberedFolderKind::export_)));
    settings_.remove(QString::fromStdString(rememberedFolderIdentityKey(RememberedFolderKind::export_)));
}

} // namespace turnvale
