/*
 * Converts between rational times and the texts of the time counters. Formatting clamps negative
 * times to zero, turns the time into a whole count of frames, milliseconds or samples, and splits
 * that count into fields. Parsing goes the other way, from typed digits to fields to a frame count
 * to a time, and refuses input that is unreadable or overflows. The drop-frame formatter and the
 * parser share dropPerMinute() and must agree on which frame numbers are skipped.
 */
#include "Turnvale/timeline-view/TimeFormatters.h"

#include "Turnvale/timeline-model/UnicodeText.h"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <cmath>
#include <limits>

namespace turnvale {

namespace {

constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();
constexpr double twoTo63 = 9223372036854775808.0;

// The counters' notion of a usable rate: both parts at least 1.
std::optional<TimelineRational> positiveRate(const std::optional<TimelineRational>& rate)
{
    if (rate && rate->numerator >= 1 && rate->denominator >= 1)
        return rate;
    return std::nullopt;
}

std::int64_t dropPerMinute(std::int64_t timebase) { return timebase == 60 ? 4 : 2; }

// Judges a cluster by its first code point and accepts number characters of any script, not just
// ASCII digits.
bool isNumericCharacter(std::string_view cluster)
{
    const Utf8Step first = decodeUtf8(cluster, 0);
    if (!first.isValid)
        return false;
    const auto type = u_charType(static_cast<UChar32>(first.codePoint));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

} // namespace

std::string_view rawValue(SubCounterMode mode)
{
    return mode == SubCounterMode::samples ? "samples" : "hoursMinutesSeconds";
}

std::optional<SubCounterMode> subCounterModeFromRawValue(std::string_view raw)
{
    for (const SubCounterMode mode : allSubCounterModes) {
        if (rawValue(mode) == raw)
            return mode;
    }
    return std::nullopt;
}

std::string formatDropFrameTimecode(const RationalTime& time, std::int64_t timebase,
    const std::optional<TimelineRational>& editRate)
{
    if (timebase <= 0)
        return "00:00:00;00";
    // Without a usable edit rate the timebase is slowed by 1000/1001, so 30 counts at 30000/1001
    // frames a second.
    const TimelineRational rate = positiveRate(editRate).value_or(TimelineRational::reduced(timebase * 1000, 1001));
    const RationalTime clamped = time < RationalTime::zero ? RationalTime::zero : time;
    std::int64_t n = clamped.editUnits(rate);

    // Real frames per minute and per ten minutes, after the skipped numbers are taken out; the
    // tenth minute skips none. At 30 these are d1 = 2, d10 = 18, f10 = 17982 and f1 = 1798.
    const std::int64_t d1 = dropPerMinute(timebase);
    const std::int64_t d10 = d1 * 9;
    const std::int64_t f10 = timebase * 600 - d10;
    const std::int64_t f1 = timebase * 60 - d1;
    // A day has 144 blocks of ten minutes, so the count wraps at 24 hours.
    n = std::max<std::int64_t>(n, 0) % (f10 * 144);

    const std::int64_t tens = n / f10;
    const std::int64_t rest = n % f10;
    // Adds the skipped numbers back so that plain division yields the fields. At 30, frame 1799
    // stays 1799 and shows 00:00:59;29, frame 1800 becomes 1802 and shows 00:01:00;02, and frame
    // 17982 becomes 18000 and shows 00:10:00;00.
    std::int64_t numbered = n + d10 * tens;
    if (rest > d1)
        numbered += d1 * ((rest - d1) / f1);

    const std::int64_t perHour = timebase * 3600;
    const std::int64_t perMinute = timebase * 60;
    const std::int64_t hours = numbered / perHour;
    const std::int64_t minutes = (numbered - hours * perHour) / perMinute;
    const std::int64_t seconds = (numbered % perMinute) / timebase;
    const std::int64_t frames = numbered % timebase;
    return fmt::format("{:02d}:{:02d}:{:02d};{:02d}", hours, minutes, seconds, frames);
}

std::string frameRateLabel(std::int64_t timebase, const std::optional<TimelineRational>& editRate)
{
    if (!editRate || editRate->denominator < 1)
        return fmt::format("{}", timebase);
    if (editRate->denominator == 1001) {
        // The tolerance of 0.01 maps the exact quotient to its customary label: 30000 / 1001 is
        // about 29.97003 and gives 29.97.
        const double x = static_cast<double>(editRate->numerator) / 1001.0;
        if (std::fabs(x - 23.976) < 0.01)
            return "23.976";
        if (std::fabs(x - 29.97) < 0.01)
            return "29.97";
        if (std::fabs(x - 59.94) < 0.01)
            return "59.94";
        return fmt::format("{:.3f}", x);
    }
    if (editRate->denominator == 1)
        return fmt::format("{}", editRate->numerator);
    return fmt::format("{:.3f}", static_cast<double>(editRate->numerator) / static_cast<double>(editRate->denominator));
}

std::int64_t wholeMilliseconds(const RationalTime& time)
{
    const double seconds = time.seconds();
    // Written as a negation so that NaN gives zero as well as negative times.
    if (!(seconds >= 0))
        return 0;
    const double ms = std::round(seconds * 1000.0);
    // The limit is tested before the cast, since converting a double outside the 64-bit range is
    // undefined.
    if (ms >= twoTo63)
        return int64Max;
    return static_cast<std::int64_t>(ms);
}

std::string formatClockTime(const RationalTime& time)
{
    // Rounding happens before the split, so 59.9996 seconds becomes 60000 ms and reads
    // 00:01:00.000, never 60 in the seconds field.
    const std::int64_t ms = wholeMilliseconds(time);
    const std::int64_t hours = ms / 3'600'000;
    const std::int64_t minutes = ms / 60'000 - hours * 60;
    const std::int64_t seconds = ms / 1000 - (ms / 60'000) * 60;
    return fmt::format("{:02d}:{:02d}:{:02d}.{:03d}", hours, minutes, seconds, ms % 1000);
}

std::string groupedDecimal(std::int64_t value)
{
    const std::string digits = fmt::format("{}", magnitudeOf(value));
    std::string out;
    out.reserve(digits.size() + digits.size() / 3 + 1);
    if (value < 0)
        out.push_back('-');
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever a multiple of three digits remains. The sign was written
        // separately and does not count, so -1234567 becomes -1,234,567.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

std::string formatSampleCount(const RationalTime& time, std::int64_t sampleRate)
{
    if (sampleRate < 1)
        return "\u2014";
    const RationalTime clamped = time < RationalTime::zero ? RationalTime::zero : time;
    const double product = std::round(clamped.seconds() * static_cast<double>(sampleRate));
    std::int64_t count = 0;
    if (!std::isfinite(product))
        count = 0;
    else if (product >= twoTo63)
        count = int64Max;
    else if (product <= -twoTo63)
        count = -int64Max;
    else
        count = static_cast<std::int64_t>(product);
    return groupedDecimal(count);
}

std::optional<RationalTime> parseCounterEntry(std::string_view text, std::int64_t timebase, bool dropFrame,
    const std::optional<TimelineRational>& editRate)
{
    if (timebase <= 0 || text.find('-') != std::string_view::npos)
        return std::nullopt;

    std::string digits;
    // A full stop stands for two zeros, so "1." reads as 100, one second and no frames. Other
    // characters that are not numbers are skipped, so "1:02:03" reads as 10203.
    for (const std::string_view cluster : graphemeClusters(text)) {
        if (cluster == ".")
            digits += "00";
        else if (isNumericCharacter(cluster))
            digits += cluster;
    }
    if (digits.empty())
        return std::nullopt;

    std::int64_t v = 0;
    for (const char c : digits) {
        // Number characters outside ASCII were kept above on purpose of this test: they refuse the
        // whole entry instead of silently vanishing from it.
        if (c < '0' || c > '9')
            return std::nullopt;
        if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, c - '0', &v))
            return std::nullopt;
    }

    // Fields are read as digit pairs from the right, with the hours taking whatever is left: 10203
    // is 1 minute, 2 seconds, 3 frames. Frames are capped at the last one of a second, while
    // seconds and minutes up to 99 simply carry over, so 9900 means 99 seconds.
    const std::int64_t frames = std::min(v % 100, timebase - 1);
    const std::int64_t seconds = (v / 100) % 100;
    const std::int64_t minutes = (v / 10'000) % 100;
    const std::int64_t hours = v / 1'000'000;

    // Very long entries whose frame arithmetic leaves 64 bits are refused
    // like unreadable ones.
    std::int64_t wholeSeconds = 0;
    std::int64_t count = 0;
    if (__builtin_mul_overflow(hours, 3600, &wholeSeconds)
        || __builtin_add_overflow(wholeSeconds, minutes * 60 + seconds, &wholeSeconds)
        || __builtin_mul_overflow(timebase, wholeSeconds, &count))
        return std::nullopt;

    if (dropFrame && (timebase == 30 || timebase == 60)) {
        const std::int64_t d = dropPerMinute(timebase);
        std::int64_t totalMinutes = 0;
        if (__builtin_mul_overflow(hours, 60, &totalMinutes))
            return std::nullopt;
        totalMinutes += minutes;
        std::int64_t shown = frames;
        // Frame numbers skipped at the start of a minute mean its first frame.
        if (totalMinutes > 0 && totalMinutes % 10 != 0 && seconds == 0 && shown < d)
            shown = d;
        // Takes out the numbers skipped in each minute except every tenth. At 30, an entry of one
        // minute and frame 0 is shown as frame 2, giving 1800 + 2 - 2 = 1800, the frame that
        // formatDropFrameTimecode() prints as 00:01:00;02.
        std::int64_t dropped = 0;
        if (__builtin_mul_overflow(d, totalMinutes - totalMinutes / 10, &dropped)
            || __builtin_add_overflow(count, shown, &count) || __builtin_sub_overflow(count, dropped, &count))
            return std::nullopt;
    } else if (__builtin_add_overflow(count, frames, &count)) {
        return std::nullopt;
    }

    // The exact rate turns frames into time: 1800 frames at 30000/1001 are 1801800/30000, or 60.06
    // seconds. If the scaling overflows, or there is no usable rate, the timebase serves instead.
    if (const auto rate = positiveRate(editRate)) {
        std::int64_t scaled = 0;
        if (!__builtin_mul_overflow(count, rate->denominator, &scaled))
            return RationalTime(scaled, rate->numerator);
    }
    return RationalTime(count, timebase);
}

} // namespace turnvale
