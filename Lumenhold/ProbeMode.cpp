/*
 * Answers a one-shot query about a video file: the decode bridge fills in size, rate, duration and
 * timecode, probeVideo turns them into a ProbeReport, and runProbeMode writes that to the standard
 * descriptors and ends the process. Building the report is kept apart from printing it, so the
 * text can be compared as a value.
 */
#include "Lumenhold/ProbeMode.h"

#include "Lumenhold/DecodeBridge.h"
#include "Lumenhold/StdinReader.h"
#include "Turnvale/playback/HelperProtocolText.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace lumenhold {

namespace hp = turnvale::helperprotocol;

namespace {

// Counts characters, not bytes: a replaced byte is one character.
std::size_t characterCount(std::string_view text)
{
    std::size_t count = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++count;
    return count;
}

bool isWellFormedTimecode(std::string_view text)
{
    // Up to 16 characters pass, so "01:00:00;02" does; an empty tag or one in which a byte was
    // replaced does not.
    if (text.empty() || characterCount(text) > 16)
        return false;
    return text.find_first_not_of("0123456789:;.") == std::string_view::npos;
}

void writeAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        // write may accept only part of the text, so each round resumes after the bytes already
        // taken.
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written <= 0)
            return;
        done += static_cast<std::size_t>(written);
    }
}

} // namespace

ProbeReport probeVideo(const std::string& path)
{
    char timecode[64] = {};
    int32_t width = 0;
    int32_t height = 0;
    double fps = 0;
    double duration = 0;
    if (decodeBridgeProbe(path.c_str(), &width, &height, &fps, &duration, timecode, sizeof timecode) != 0)
        return {"", "probe: cannot read " + path + "\n", 1};
    std::string text = "width=" + hp::integerText(width) + "\n" + "height=" + hp::integerText(height) + "\n"
        + "fps=" + hp::doubleText(fps) + "\n" + "duration=" + hp::doubleText(duration) + "\n";
    // strnlen stops at the end of the array, so a timecode filling all 64 bytes without a
    // terminator is still read within bounds.
    const std::string tag = withInvalidUTF8Replaced(std::string_view(timecode, ::strnlen(timecode, sizeof timecode)));
    if (isWellFormedTimecode(tag))
        text += "timecode=" + tag + "\n";
    return {text, "", 0};
}

void runProbeMode(const std::string& path)
{
    const ProbeReport report = probeVideo(path);
    if (!report.standardOutput.empty())
        writeAll(STDOUT_FILENO, report.standardOutput);
    if (!report.standardError.empty())
        writeAll(STDERR_FILENO, report.standardError);
    // _Exit runs no destructors and flushes no stdio buffers; the report does not depend on
    // either, having gone straight to the descriptors.
    std::_Exit(report.exitStatus);
}

} // namespace lumenhold
