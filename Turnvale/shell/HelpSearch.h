#pragma once

#include <QObject>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace turnvale {

// The topics a query finds, as ids: title hits first, then text hits, each in
// table order. The query is trimmed; matching ignores case (not accents) and
// needs no word boundary. Any thread.
std::vector<std::string> helpMatches(const std::string& query);

// The search behind the help window's sidebar. One instance for the run.
class HelpMenuSearchHandler final {
public:
    static std::vector<std::string> matches(const std::string& query) { return helpMatches(query); }
    // Calls `handler` once, before returning, with at most `resultLimit` ids.
    void searchForItems(const std::string& searchString, std::size_t resultLimit,
                        const std::function<void(std::vector<std::string>)>& handler) const;
    // A one-element list with the topic's title, or nothing for an unknown id.
    std::vector<std::string> localizedTitlesForItem(const std::string& item) const;
    // Shows the topic through `showHelp` on the next main-queue turn.
    void performActionForItem(const std::string& item, const std::function<void(std::function<void()>)>& postToMain,
                              const std::function<void(std::optional<std::string>)>& showHelp) const;
};

// Creates the shared handler once; later calls do nothing. Main thread.
void registerHelpMenuSearchHandler();
const HelpMenuSearchHandler* registeredHelpMenuSearchHandler();

// What the help window shows: the selected topic and the sidebar's query.
// Kept for the whole run, so both survive closing the window. Main thread;
// signals only on change.
class HelpWindowState final : public QObject {
    Q_OBJECT
public:
    static HelpWindowState& shared();

    const std::optional<std::string>& selectedTopicID() const { return selectedTopicID_; }
    const std::string& query() const { return query_; }
    void setSelectedTopicID(std::optional<std::string> id);
    void setQuery(std::string query);

    // The first step of showing the window: with a topic, clear the query and
    // select the topic; without one, leave everything as it was.
    void prepareToShow(const std::optional<std::string>& topicID);

    // One row of the sidebar list.
    struct SidebarRow {
        enum class Kind { groupHeader, topic, noMatches };
        Kind kind = Kind::topic;
        std::string text;  // group title, topic title, or "No matches"
        std::string topicID;
        bool operator==(const SidebarRow&) const = default;
    };
    std::vector<SidebarRow> sidebarRows() const;
    // The clear button shows while the untrimmed query is not empty.
    bool showsClearButton() const { return !query_.empty(); }

signals:
    void selectedTopicIDChanged();
    void queryChanged();

private:
    std::optional<std::string> selectedTopicID_ = std::string("welcome");
    std::string query_;
};

} // namespace turnvale
