/*
 * Covers help search from the matching function up to the help window's state. helpMatches() turns
 * a query into ordered topic ids, HelpMenuSearchHandler serves them through callbacks, and
 * HelpWindowState uses a query to choose its sidebar rows. The expected ids come from the real
 * help guide, so rewording a topic can change these results.
 */
#include "Turnvale/shell/HelpSearch.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace turnvale {
namespace {

TEST(HelpSearch, TitleHitsComeBeforeTextHitsInTableOrder)
{
    struct Case {
        const char* query;
        std::vector<std::string> ids;
    };
    // Queries are trimmed and matched without regard to case. "marker" puts "markers" first for
    // its title, although "welcome" stands earlier in the guide. A blank query matches nothing,
    // not everything.
    const std::vector<Case> cases{
        {"  LOOP \n", {"playback", "selecting", "wont-open", "shortcuts"}},
        {"marker", {"markers", "welcome", "navigating", "exporting"}},
        {"Ctrl+L", {"playback", "selecting", "shortcuts"}},
        {"   ", {}},
        {"", {}},
        {"zzzqqq", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(helpMatches(c.query), c.ids) << c.query;
    // Accents are significant: "Café" would not match "cafe".
    EXPECT_TRUE(helpMatches("l\u00f6op").empty());
}

TEST(HelpSearch, HandlerLimitsTitlesAndDefersTheAction)
{
    HelpMenuSearchHandler handler;
    std::vector<std::string> got;
    int calls = 0;
    handler.searchForItems("marker", 2, [&](std::vector<std::string> ids) {
        got = std::move(ids);
        ++calls;
    });
    // The callback has already run when searchForItems() returns; the limit of 2 keeps the first
    // two of four matches.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(got, (std::vector<std::string>{"markers", "welcome"}));
    // The list still holds two ids from before, so finding it empty proves the callback ran with
    // no results.
    handler.searchForItems("marker", 0, [&](std::vector<std::string> ids) { got = std::move(ids); });
    EXPECT_TRUE(got.empty());

    EXPECT_EQ(handler.localizedTitlesForItem("support"), std::vector<std::string>{"Getting support"});
    EXPECT_TRUE(handler.localizedTitlesForItem("nope").empty());

    std::deque<std::function<void()>> queue;
    std::optional<std::string> shown;
    // The second argument decides when the work runs. Here it only queues it, so no topic is shown
    // until the test calls the queued function.
    handler.performActionForItem("formats", [&](std::function<void()> work) { queue.push_back(std::move(work)); },
                                 [&](std::optional<std::string> id) { shown = id; });
    EXPECT_FALSE(shown);
    ASSERT_EQ(queue.size(), 1u);
    queue.front()();
    EXPECT_EQ(shown, "formats");

    registerHelpMenuSearchHandler();
    const auto* first = registeredHelpMenuSearchHandler();
    registerHelpMenuSearchHandler();
    // A second registration keeps the existing handler, so the pointer stays the same.
    EXPECT_EQ(registeredHelpMenuSearchHandler(), first);
}

TEST(HelpWindowState, SidebarRowsFollowTheTrimmedQuery)
{
    HelpWindowState state;
    EXPECT_EQ(state.selectedTopicID(), "welcome");
    auto rows = state.sidebarRows();
    // Four group headers plus nineteen topics.
    ASSERT_EQ(rows.size(), 4u + 19u);
    EXPECT_EQ(rows[0], (HelpWindowState::SidebarRow{HelpWindowState::SidebarRow::Kind::groupHeader, "Basics", {}}));

    state.setQuery("   ");
    // The clear button goes by the raw query, the rows by the trimmed one: three spaces show the
    // button yet leave all 23 rows.
    EXPECT_TRUE(state.showsClearButton());
    EXPECT_EQ(state.sidebarRows().size(), 23u);

    state.setQuery("marker");
    rows = state.sidebarRows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].topicID, "markers");
    EXPECT_EQ(rows[0].text, "Markers");
    EXPECT_EQ(state.selectedTopicID(), "welcome"); // typing never changes the selection

    state.setQuery("zzzqqq");
    rows = state.sidebarRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].kind, HelpWindowState::SidebarRow::Kind::noMatches);
    EXPECT_EQ(rows[0].text, "No matches");
}

TEST(HelpWindowState, ShowingAtATopicClearsTheQueryWithoutOneKeepsIt)
{
    HelpWindowState state;
    int queryChanges = 0;
    QObject::connect(&state, &HelpWindowState::queryChanged, [&] { ++queryChanges; });
    state.setQuery("loop");
    state.setSelectedTopicID(std::string("shuttle"));
    state.prepareToShow(std::nullopt);
    EXPECT_EQ(state.query(), "loop");
    EXPECT_EQ(state.selectedTopicID(), "shuttle");
    state.prepareToShow(std::string("support"));
    EXPECT_EQ(state.query(), "");
    EXPECT_EQ(state.selectedTopicID(), "support");
    // One change for "loop" and one for the clearing by "support"; showing without a topic adds
    // none.
    EXPECT_EQ(queryChanges, 2);
    state.setQuery(""); // no change, no signal
    EXPECT_EQ(queryChanges, 2);
}

} // namespace
} // namespace turnvale
