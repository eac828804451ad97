/*
 * Tests how an export settles on an audio folder and on file names already taken there, with
 * scripted answers standing in for the user. The path runs from a policy that approves a folder,
 * through a survey of clashing names and the user's answer to them, to an authorization holding
 * the final names and what happens to each output. Tests share a fixture type but build a fresh
 * one each. Within a test the steps depend on their order, because remembered settings, queued
 * answers and the alert log carry over from one step to the next.
 */
#include "Turnvale/export/run/ExportCoordinator.h"

#include "Turnvale/export/ExportFileNames.h"
#include "Turnvale/shell/AppTerminationCoordinator.h"
#include "Turnvale/shell/RememberedFolders.h"
#include "tests/Turnvale/export/ExportAudioTestSupport.h"
#include "tests/Turnvale/export/ExportScratchFolder.h"
#include "tests/Turnvale/export/run/ExportRunTestSupport.h"

#include <gtest/gtest.h>

namespace turnvale {
namespace {

using exporttest::ScratchFolder;
using exporttest::ScriptedDialogs;
namespace fs = std::filesystem;

// Members are built in declaration order and destroyed in reverse, and that order matters:
// settings needs dir.path, and coordinator is handed dialogs and *settings, so it comes after both
// and is destroyed before them. The constructor body runs once all members exist, which is why the
// paths and the policy are assigned there.
struct Dialogue {
    Dialogue()
    {
        home = dir.folder("home");
        stems = dir.folder("home/Stems");
        policy = exporttest::testPolicy(home, {dir.folder("home/Staging")});
    }
    // Builds a one-channel plan whose clip name is the file name without its extension, so
    // "take1.wav" gives "take1". The fixture never creates the staged path; these tests are about
    // names and destinations.
    ClipExportPlan plan(const std::string& fileName) const
    {
        ClipExportPlan p;
        p.clipName = fs::path(fileName).stem().string();
        p.fileName = fileName;
        p.channels = {{0, "/staged.wav", 1, 0}};
        return p;
    }

    ScratchFolder dir;
    fs::path home;
    fs::path stems;
    ExportDestinationPolicy policy;
    ScriptedDialogs dialogs;
    std::unique_ptr<QSettings> settings = exporttest::scratchSettings(dir.path);
    ExportCoordinator coordinator{dialogs, *settings, nullptr};
    // Supplies an empty set, so a refusal in a test using this provider doesn't come from a
    // protected source.
    ProtectedSourcesProvider provider = [] { return ProtectedSourceSet(); };
};

TEST(ExportCoordinator, FolderChoiceAllowsFiveDialogsThenGivesUp)
{
    Dialogue d;
    // The policy refuses Staging, so each of the five queued choices costs one dialog and one
    // alert. Answer 0 presses "Choose Another…" each time.
    for (int i = 0; i < 5; ++i) d.dialogs.folders.push_back(d.home / "Staging");
    d.dialogs.answers = {0, 0, 0, 0, 0, 0};
    EXPECT_FALSE(d.coordinator.chooseAudioFolder("Reel Audio", d.policy, d.provider));
    EXPECT_EQ(d.dialogs.foldersShown, 5);
    // Five refusals plus the final alert make six. ASSERT stops the test here if there are fewer,
    // since index 5 is read below.
    ASSERT_EQ(d.dialogs.alerts.size(), 6u);
    EXPECT_EQ(d.dialogs.alerts[0].message, "This location can’t be used for the export.");
    EXPECT_EQ(d.dialogs.alerts[0].buttons[0].title, "Choose Another…");
    EXPECT_EQ(d.dialogs.alerts[0].buttons[1].key, ExportAlert::Key::escape);
    EXPECT_EQ(d.dialogs.alerts[5].message, "This AAF can’t be exported right now.");
    EXPECT_NE(
        d.dialogs.alerts[5].informativeText.find("No export folder was accepted after 5 attempts"), std::string::npos);

    // An approved folder is remembered and offered next time.
    d.dialogs.folders = {d.stems};
    const auto chosen = d.coordinator.chooseAudioFolder("Reel Audio", d.policy, d.provider);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->first.directory, d.stems);
    // The second half of the result is still held when the choice is handed back; the caller
    // receives it unreleased.
    EXPECT_FALSE(chosen->second->isReleased());
    // nullopt plays a cancelled dialog. The call returns nothing, but the start folder it was
    // offered is still recorded, which is how the remembered folder is observed.
    d.dialogs.folders = {std::nullopt};
    EXPECT_FALSE(d.coordinator.chooseAudioFolder("Reel Audio", d.policy, d.provider));
    ASSERT_TRUE(d.dialogs.startFolders.back());
    EXPECT_TRUE(fs::equivalent(*d.dialogs.startFolders.back(), d.stems));
    // A substituted folder is forgotten.
    d.coordinator.forgetExportFolderIfSubstituted(ExportDestinationError::locationSubstituted(d.stems, "moved"));
    d.dialogs.folders = {std::nullopt};
    d.coordinator.chooseAudioFolder("Reel Audio", d.policy, d.provider);
    EXPECT_EQ(d.dialogs.startFolders.back(), std::nullopt);

    // Sources that can no longer be proved: one alert, no further dialog.
    d.dialogs.folders = {d.stems, d.stems};
    d.dialogs.alerts.clear();
    // Throws when asked for the sources, although the chosen folder itself is acceptable. Two
    // folders are queued and one must be left over, which proves that the failure ends the loop
    // instead of asking again.
    const ProtectedSourcesProvider lost = []() -> ProtectedSourceSet { throw ExportSafetyError("it moved"); };
    EXPECT_FALSE(d.coordinator.chooseAudioFolder("Reel Audio", d.policy, lost));
    ASSERT_EQ(d.dialogs.alerts.size(), 1u);
    EXPECT_EQ(d.dialogs.alerts[0].message, "This AAF can’t be exported right now.");
    EXPECT_EQ(d.dialogs.folders.size(), 1u);
}

TEST(ExportCoordinator, ClashTextsAndAnswers)
{
    using Answer = ExportCoordinator::ClashAnswer;
    Dialogue d;
    d.dir.file("home/Stems/take1.wav");
    d.dir.file("home/Stems/take2.wav");
    const auto approved = d.policy.evaluate(d.stems, ApprovedLocation::DirectoryRole::destination);
    const ClipExportPlanSet plans{{d.plan("TAKE1.WAV"), d.plan("new.wav")}, {}};
    // Passes the survey along with the plans it was made from, and asks the provider for a new
    // source set on each call.
    const auto authorize = [&](const ClipExportPlanSet& set, const ExportCoordinator::DestinationSurvey& survey,
                               Answer answer) {
        return ExportCoordinator::authorizeAudioDestination(set, survey, answer, approved, d.policy, d.provider());
    };

    // No clash at all: no question, nothing renamed.
    const ClipExportPlanSet fresh{{d.plan("new.wav")}, {}};
    const auto none = ExportCoordinator::surveyAudioDestination(fresh.plans, approved);
    EXPECT_TRUE(none.clashes.empty());
    EXPECT_EQ(d.coordinator.settleNameClashes(none, approved), Answer::keepBoth);
    EXPECT_TRUE(d.dialogs.alerts.empty());
    const auto plain = authorize(fresh, none, Answer::keepBoth);
    EXPECT_FALSE(plain.note);
    EXPECT_EQ(plain.planSet.plans[0].fileName, "new.wav");

    // Keep Both renames; the clash is found regardless of case.
    const auto survey = ExportCoordinator::surveyAudioDestination(plans.plans, approved);
    // The clash is reported in the plan's spelling, not in that of the file on disk, and new.wav
    // is left out because nothing has that name.
    EXPECT_EQ(survey.clashes, std::vector<std::string>{"TAKE1.WAV"});
    d.dialogs.answers = {0};
    EXPECT_EQ(d.coordinator.settleNameClashes(survey, approved), Answer::keepBoth);
    EXPECT_EQ(d.dialogs.alerts[0].message, "“TAKE1.WAV” already exists in “Stems”.");
    EXPECT_EQ(d.dialogs.alerts[0].informativeText,
        "Keep Both adds a number to the new files. Replace overwrites the existing files permanently.");
    const auto kept = authorize(plans, survey, Answer::keepBoth);
    EXPECT_EQ(kept.note, "1 file was renamed to avoid replacing existing file in “Stems”.");
    // Compares folded names, so a rename that changed only the case would fail.
    EXPECT_NE(foldFileName(kept.planSet.plans[0].fileName), "take1.wav");
    // Both plans get an output entry, not just the renamed one.
    EXPECT_EQ(kept.authorization.outputs.size(), 2u);

    // Replace, then Cancel in the confirmation, brings the clash alert back;
    // then Replace confirmed.
    d.dialogs.alerts.clear();
    // (On a case-sensitive disk only the exact name is replaced.)
    const ClipExportPlanSet take1{{d.plan("take1.wav")}, {}};
    const auto exact = ExportCoordinator::surveyAudioDestination(take1.plans, approved);
    // Clash alert: 0 keeps both, 1 replaces, 2 cancels. Confirmation: 0 replaces, 1 goes back. So
    // 1, 1, 1, 0 reads as Replace, back, Replace, confirmed, which gives four alerts.
    d.dialogs.answers = {1, 1, 1, 0};
    EXPECT_EQ(d.coordinator.settleNameClashes(exact, approved), Answer::replace);
    ASSERT_EQ(d.dialogs.alerts.size(), 4u);
    EXPECT_EQ(d.dialogs.alerts[1].message, "Replace 1 file in “Stems”?");
    EXPECT_EQ(
        d.dialogs.alerts[1].informativeText, "The existing file will be permanently deleted. This cannot be undone.");
    EXPECT_EQ(d.dialogs.alerts[1].style, ExportAlert::Style::critical);
    for (const auto& button : d.dialogs.alerts[1].buttons) EXPECT_FALSE(button.isDefault); // Return never replaces
    const auto replaced = authorize(take1, exact, Answer::replace);
    EXPECT_EQ(replaced.note, "1 existing file was replaced in “Stems”.");
    EXPECT_EQ(replaced.authorization.outputs.at("take1.wav").kind,
              AudioDestinationAuthorization::Disposition::Kind::replace);

    // Cancel.
    d.dialogs.answers = {2};
    EXPECT_EQ(d.coordinator.settleNameClashes(survey, approved), Answer::cancel);

    // Texts for several clashes.
    EXPECT_EQ(ExportCoordinator::nameClashDetailText({"a.wav", "b.wav", "c.wav"}),
              "• a.wav\n• b.wav\n• c.wav\n\nKeep Both adds a number to the new files. Replace overwrites the "
              "existing files permanently.");
    // Three names are listed as bullets, but six drop the list and leave just the explanation.
    EXPECT_EQ(ExportCoordinator::nameClashDetailText({"1", "2", "3", "4", "5", "6"}),
              "Keep Both adds a number to the new files. Replace overwrites the existing files permanently.");
    // Replace, then confirm: two alerts, both using the plural wording.
    d.dialogs.answers = {1, 0};
    d.dialogs.alerts.clear();
    d.coordinator.settleNameClashes(
        ExportCoordinator::surveyAudioDestination({d.plan("take1.wav"), d.plan("take2.wav")}, approved), approved);
    EXPECT_EQ(d.dialogs.alerts[0].message, "2 files with matching names already exist in “Stems”.");
    EXPECT_EQ(d.dialogs.alerts[1].message, "Replace 2 files in “Stems”?");
}

TEST(ExportCoordinator, ReplacingAProtectedFileIsRefused)
{
    Dialogue d;
    const auto media = d.dir.file("media.wav", "media");
    // The hard link gives the media file a second name inside the destination. The paths differ,
    // so the match has to come from file identity.
    fs::create_hard_link(media, d.stems / "take1.wav");
    const auto approved = d.policy.evaluate(d.stems, ApprovedLocation::DirectoryRole::destination);
    const ProtectedSourceSet sources(
        {{FileIdentity::probePath(media).identity, ProtectedSource::Role::linkedMedia, {media.string()}}});
    const ClipExportPlanSet plans{{d.plan("take1.wav")}, {}};
    const auto survey = ExportCoordinator::surveyAudioDestination(plans.plans, approved);
    try {
        (void)ExportCoordinator::authorizeAudioDestination(
            plans, survey, ExportCoordinator::ClashAnswer::replace, approved, d.policy, sources);
        // Without this line the test would pass if no exception were thrown.
        ADD_FAILURE() << "expected protectedSource";
    } catch (const ExportDestinationError& error) {
        EXPECT_EQ(error.kind(), ExportDestinationError::Case::protectedSource);
        EXPECT_EQ(error.description(), "“take1.wav” is media this session is reading (" + media.string() +
                                           "), so the export won’t write over it. Choose a different name or folder.");
    }
    // The five bytes of "media" are still there, so the refusal came before anything was written.
    EXPECT_EQ(exporttest::readAll(media).size(), 5u);
}

// Dialogs and alerts count in the modal depth while they run; once the
// application is terminating none is shown and the answer is a cancel.
TEST(ExportCoordinator, ModalDepthAndTermination)
{
    Dialogue d;
    AppTerminationCoordinator::Environment environment;
    environment.log = [](std::string_view) {};
    AppTerminationCoordinator termination(environment);
    // A local class can't use the enclosing function's local variables, so it reaches the
    // coordinator through a pointer, which must be set before the first dialog runs.
    struct DepthDialogs final : ExportDialogs {
        AppTerminationCoordinator* termination = nullptr;
        std::vector<int> depths;
        std::optional<fs::path> runAudioFolderDialog(const std::string&, const std::optional<fs::path>&) override
        {
            depths.push_back(termination->modalDepth());
            return std::nullopt;
        }
        int runAlert(const ExportAlert& alert) override
        {
            depths.push_back(termination->modalDepth());
            // Presses the last button, which is Cancel in the clash alert.
            return static_cast<int>(alert.buttons.size()) - 1;
        }
    } dialogs;
    dialogs.termination = &termination;
    ExportCoordinator coordinator(dialogs, *d.settings, &termination);
    EXPECT_FALSE(coordinator.chooseAudioFolder("A", d.policy, d.provider));
    EXPECT_EQ(coordinator.askAboutNameClashes({"a.wav"}, "Stems"), ExportCoordinator::ClashAnswer::cancel);
    // One entry for the folder dialog and one for the alert, each seen at depth 1; the depth must
    // fall back to 0 afterwards.
    EXPECT_EQ(dialogs.depths, (std::vector<int>{1, 1}));
    EXPECT_EQ(termination.modalDepth(), 0);

    // The request returns false, yet the terminating state is set from here on, and that state is
    // what the remaining calls depend on.
    EXPECT_FALSE(termination.shouldTerminate());
    ASSERT_TRUE(termination.isTerminating());
    EXPECT_FALSE(coordinator.chooseAudioFolder("A", d.policy, d.provider));
    EXPECT_EQ(coordinator.askAboutNameClashes({"a.wav"}, "Stems"), ExportCoordinator::ClashAnswer::cancel);
    EXPECT_FALSE(coordinator.confirmReplacement(1, "Stems"));
    EXPECT_FALSE(coordinator.showLocationRefusedAlert(std::runtime_error("x")));
    // Still the two entries from before termination: the four calls above gave their cancelling
    // answers without running a dialog or an alert.
    EXPECT_EQ(dialogs.depths.size(), 2u);
}

} // namespace
} // namespace turnvale
