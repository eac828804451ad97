/*
 * Turns a refused export destination into text for the user. The factories fill one shared set of
 * fields, and text_ holds a reason, a path or a name depending on the case. The constructor then
 * renders the full message into description_, which what() hands out as a C string. reason()
 * yields a short clause for other sentences to embed: ExportDestinationPolicy::reverify() wraps it
 * in a locationSubstituted error.
 */
#include "Turnvale/export/ExportDestinationError.h"

#include "Turnvale/export/AAFExportError.h"

#include <fmt/format.h>

namespace turnvale {

namespace {

constexpr const char* summary =
    "Choose a visible folder in your home folder or on a writable external drive. System, hidden "
    "configuration, application, cache and temporary, network and cloud, and source-media locations can’t be used as "
    "export destinations.";

} // namespace

ExportDestinationError::ExportDestinationError(Case kind, std::filesystem::path url, std::string text, std::string role,
                                               std::int64_t attempts)
    : case_(kind), url_(std::move(url)), text_(std::move(text)), role_(std::move(role)), attempts_(attempts)
{
    // Runs in the body, once the fields it reads are set. The text is stored because what() is
    // noexcept and returns a pointer that must outlive the call.
    description_ = description();
}

ExportDestinationError ExportDestinationError::locationRefused(std::filesystem::path url, std::string reason)
{
    return {Case::locationRefused, std::move(url), std::move(reason)};
}
ExportDestinationError ExportDestinationError::locationUnverifiable(std::filesystem::path url, std::string reason)
{
    return {Case::locationUnverifiable, std::move(url), std::move(reason)};
}
ExportDestinationError ExportDestinationError::locationSubstituted(std::filesystem::path url, std::string reason)
{
    return {Case::locationSubstituted, std::move(url), std::move(reason)};
}
ExportDestinationError ExportDestinationError::protectedSource(std::filesystem::path url, std::string role, std::string path)
{
    // The path goes into text_ and the role into role_, so the order here differs from the
    // parameter order.
    return {Case::protectedSource, std::move(url), std::move(path), std::move(role)};
}
ExportDestinationError ExportDestinationError::unsafeOutputName(std::string name)
{
    return {Case::unsafeOutputName, {}, std::move(name)};
}
ExportDestinationError ExportDestinationError::treeUninspectable(std::filesystem::path url, std::string reason)
{
    return {Case::treeUninspectable, std::move(url), std::move(reason)};
}
ExportDestinationError ExportDestinationError::noLocationAccepted(std::int64_t attempts, std::string lastReason)
{
    return {Case::noLocationAccepted, {}, std::move(lastReason), {}, attempts};
}

std::string ExportDestinationError::reason() const
{
    switch (case_) {
    case Case::protectedSource:
        return "it is " + role_ + " this session is reading (" + text_ + ")";
    case Case::unsafeOutputName:
        return "“" + text_ + "” is not a plain file name";
    default:
        // For the other cases text_ is already a clause that can follow “because”, with no final
        // full stop.
        return text_;
    }
}

std::string ExportDestinationError::description() const
{
    // unsafeOutputName and noLocationAccepted carry an empty url, and their sentences leave this
    // name out.
    const std::string name = exportItemName(url_);
    switch (case_) {
    case Case::locationRefused:
        return "“" + name + "” can’t be used as an export destination — " + text_ + ". " + summary;
    case Case::locationUnverifiable:
        return "“" + name + "” can’t be used as an export destination because " + text_ + ". " + summary;
    case Case::locationSubstituted:
        return "The export folder changed after you chose it — " + text_ +
               ". Nothing was written. Choose the destination again.";
    case Case::protectedSource:
        return "“" + name + "” is " + role_ + " this session is reading (" + text_ +
               "), so the export won’t write over it. Choose a different name or folder.";
    case Case::unsafeOutputName:
        return "“" + text_ + "” is not a plain file name, so it can’t be written into the chosen folder.";
    case Case::treeUninspectable:
        return "“" + name + "” can’t be replaced, because what it currently contains could not be established — " +
               text_ + ". Nothing was changed.";
    case Case::noLocationAccepted:
        // With 3 attempts and “it is not writable” this starts “No export folder was accepted
        // after 3 attempts — the last one was refused because it is not writable.”
        return fmt::format("No export folder was accepted after {} attempts — the last one was refused because {}. "
                           "Nothing was exported. {}",
                           attempts_, text_, summary);
    }
    // Reached only if case_ holds a value outside the enumerators. Without a default label,
    // compilers can warn when a new case has no sentence.
    return {};
}

// reason_ is declared before description_, so it is already filled when description() reads it;
// swapping the members would break this.
ExportSafetyError::ExportSafetyError(std::string reason) : reason_(std::move(reason)), description_(description()) {}

std::string ExportSafetyError::description() const
{
    return "This AAF can’t be exported right now because " + reason_ +
           ", so the export cannot prove a destination is safe. Reopen the file and try again.";
}

} // namespace turnvale
