/*
 * Searches the guide and holds what the help window shows. helpMatches does the matching for both
 * HelpMenuSearchHandler and the sidebar; HelpWindowState keeps the query and the selected topic,
 * and sidebarRows turns the query into either the full grouped list or the hits.
 */
#include "Turnvale/shell/HelpSearch.h"

#include "Turnvale/shell/HelpContent.h"

#include <QString>

#include <memory>

namespace turnvale {

std::vector<std::string> helpMatches(const std::string& query)
{
    const QString needle = QString::fromStdString(query).trimmed();
    // An empty needle would match every topic, so a blank query returns no hits instead.
    if (needle.isEmpty())
        return {};
    std::vector<std::string> titleHits;
    std::vector<std::string> textHits;
    for (const HelpTopic& topic : allHelpTopics()) {
        // A title hit skips the text test, so a topic is listed once even if both match, and
        // plainText is built only when the title fails.
        if (QString::fromStdString(topic.title).contains(needle, Qt::CaseInsensitive))
            titleHits.push_back(topic.id);
        else if (QString::fromStdString(topic.plainText()).contains(needle, Qt::CaseInsensitive))
            textHits.push_back(topic.id);
    }
    titleHits.insert(titleHits.end(), textHits.begin(), textHits.end());
    return titleHits;
}

void HelpMenuSearchHandler::searchForItems(const std::string& searchString, std::size_t resultLimit,
                                           const std::function<void(std::vector<std::string>)>& handler) const
{
    std::vector<std::string> ids = matches(searchString);
    // Cuts from the end, so text hits go first: with 3 title hits, 4 text hits and a limit of 5,
    // all 3 title hits and 2 text hits remain.
    if (ids.size() > resultLimit)
        ids.resize(resultLimit);
    handler(std::move(ids));
}

std::vector<std::string> HelpMenuSearchHandler::localizedTitlesForItem(const std::string& item) const
{
    if (const HelpTopic* topic = helpTopic(item))
        return {topic->title};
    return {};
}

void HelpMenuSearchHandler::performActionForItem(const std::string& item,
                                                 const std::function<void(std::function<void()>)>& postToMain,
                                                 const std::function<void(std::optional<std::string>)>& showHelp) const
{
    // The id and the callback are captured by value, because the caller's references may be gone
    // when the posted call runs.
    postToMain([item, showHelp] { showHelp(item); });
}

namespace {
std::unique_ptr<HelpMenuSearchHandler>& handlerSlot()
{
    static std::unique_ptr<HelpMenuSearchHandler> handler;
    return handler;
}
} // namespace

void registerHelpMenuSearchHandler()
{
    if (!handlerSlot())
        handlerSlot() = std::make_unique<HelpMenuSearchHandler>();
}

// Null until registerHelpMenuSearchHandler has run.
const HelpMenuSearchHandler* registeredHelpMenuSearchHandler() { return handlerSlot().get(); }

HelpWindowState& HelpWindowState::shared()
{
    static HelpWindowState* state = new HelpWindowState; // lives for the run
    return *state;
}

void HelpWindowState::setSelectedTopicID(std::optional<std::string> id)
{
    // Setting the same value emits nothing. On a change the value is stored before the signal, so
    // a directly connected slot reads the new one.
    if (id == selectedTopicID_)
        return;
    selectedTopicID_ = std::move(id);
    emit selectedTopicIDChanged();
}

void HelpWindowState::setQuery(std::string query)
{
    if (query == query_)
        return;
    query_ = std::move(query);
    emit queryChanged();
}

void HelpWindowState::prepareToShow(const std::optional<std::string>& topicID)
{
    if (!topicID)
        return;
    // Cleared before the selection changes, so listeners to the selection signal already get the
    // full topic list from sidebarRows.
    setQuery({});
    setSelectedTopicID(*topicID);
}

std::vector<HelpWindowState::SidebarRow> HelpWindowState::sidebarRows() const
{
    std::vector<SidebarRow> rows;
    // A query of spaces alone also shows the full list; otherwise it would end up as "No matches".
    if (QString::fromStdString(query_).trimmed().isEmpty()) {
        for (const HelpGroup& group : helpContent()) {
            rows.push_back({SidebarRow::Kind::groupHeader, group.title, {}});
            for (const HelpTopic& topic : group.topics)
                rows.push_back({SidebarRow::Kind::topic, topic.title, topic.id});
        }
        return rows;
    }
    const std::vector<std::string> ids = helpMatches(query_);
    if (ids.empty()) {
        rows.push_back({SidebarRow::Kind::noMatches, "No matches", {}});
        return rows;
    }
    for (const std::string& id : ids)
        if (const HelpTopic* topic = helpTopic(id))
            rows.push_back({SidebarRow::Kind::topic, topic->title, id});
    return rows;
}

} // namespace turnvale
