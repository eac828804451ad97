#include "Turnvale/platform/FileURL.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace turnvale {
namespace {

// The one way a stored media location is shown, by the inspector and the
// exports alike: a file URL keeps the host it names, but localhost; every
// text is decoded where it decodes to UTF-8.
TEST(FileURL, ShownLinks)
{
    struct Row {
        std::string stored, shown;
    };
    const std::vector<Row> rows = {
        {"file:///Media/a%20b.wav", "/Media/a b.wav"},
        {"file://VSD/Tools_Media/Avid%20MediaFiles/x.mxf", "//VSD/Tools_Media/Avid MediaFiles/x.mxf"},
        {"file://fileserver/share/x.wav", "//fileserver/share/x.wav"},
        {"file://localhost/Media/x.wav", "/Media/x.wav"},
        {"file://LocalHost/Media/x.wav", "/Media/x.wav"},
        {"FILE://user@server:445/share/x.wav", "//server/share/x.wav"},
        {"file:/Media/x.wav", "/Media/x.wav"},
        {"file:///Media/x.wav?version=2#take", "/Media/x.wav"},
        {"file:///Media/a b.wav", "/Media/a b.wav"}, // a space left unescaped
        {"file:///Media/tone%2", "/Media/tone%2"},   // an escape cut short stays
        {"file:///Media/%FF.wav", "/Media/%FF.wav"}, // no UTF-8 behind it
        {"file:///Media/caf%C3%A9.wav", "/Media/caf\u00e9.wav"},
        {"/plain/a%20b.wav", "/plain/a b.wav"},
        {"/bad/%FF.wav", "/bad/%FF.wav"},
        {"file:///Media/sound.wav%00.txt", "/Media/sound.wav%00.txt"}, // a NUL is no name's
        {"/plain/sound.wav%00.txt", "/plain/sound.wav%00.txt"},
        {"C:\\Old Project\\Audio\\DIALOG.wav", "C:\\Old Project\\Audio\\DIALOG.wav"},
        {"smb://server/x.wav", "smb://server/x.wav"},
    };
    for (const Row& row : rows) EXPECT_EQ(shownLink(row.stored), row.shown) << row.stored;
}

// Looking for the file on this machine goes by its path alone, one that can
// name a file.
TEST(FileURL, PathsToLookFor)
{
    EXPECT_EQ(fileURLPath("file://VSD/Tools_Media/a%20b.mxf"), "/Tools_Media/a b.mxf");
    EXPECT_EQ(fileURLPath("file:///Media/x.wav"), "/Media/x.wav");
    EXPECT_EQ(fileURLPath("file://host"), "");
    EXPECT_EQ(fileURLPath("/Media/x.wav"), std::nullopt);
    EXPECT_EQ(fileURLPath("smb://server/x.wav"), std::nullopt);
    // A NUL would cut the name the system is given: "sound.wav%00.txt" is
    // no location, not sound.wav.
    EXPECT_EQ(fileURLPath("file:///Media/sound.wav%00.txt"), std::nullopt);
    EXPECT_EQ(fileURLPath("file:///Media/%00"), std::nullopt);
    EXPECT_EQ(fileURLParts("file://user@VSD:445/a%20b"), (FileURLParts{"VSD", "/a%20b"}));
}

} // namespace
} // namespace turnvale
