/*
 * Turns frame ranges of staged sound into minimum and maximum values per pixel column, and those
 * into waveform images. An image request looks in its bitmap cache first, then asks for bins,
 * which come from a bin cache, from staged samples when a column spans few frames, or from a
 * mapped peak file otherwise. The bins are cut to what the staged media holds, then drawn as one
 * vertical line per column. The image methods hold the lock for cache and bin work but draw
 * without it, while the bin-level methods expect their caller to hold it already.
 */
#include "Turnvale/staging/WaveformPeakStore.h"

#include "Keelson/storage/MappedFile.h"
#include "Turnvale/platform/StandardOutput.h"
#include "Turnvale/staging/PerfLog.h"
#include "Turnvale/staging/WaveformPeaks.h"

#include <QPainter>
#include <QVector>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <sys/stat.h>

namespace turnvale {

namespace {

// Offsets and counts are capped here, so that an offset, a count and the rounding term add up
// without wrapping 64 bits, and a capped value stays positive when cast to a signed type.
constexpr std::uint64_t rangeCap = (std::uint64_t {1} << 62) - 1;

// The seed is shifted into the sum, so the order of the fields matters: essence 1 with channel 2
// takes a different path from essence 2 with channel 1.
std::size_t mix(std::size_t seed, std::uint64_t value)
{
    return seed ^ (static_cast<std::size_t>(value) + 0x9E3779B97F4A7C15ULL + (seed << 6) + (seed >> 2));
}

// Float fields hash as numbers: 0 and -0 compare equal, so they hash alike.
std::uint64_t floatBits(float value)
{
    return value == 0.0f ? 0 : std::bit_cast<std::uint32_t>(value);
}

// Builds the value byte by byte, so it neither depends on the host's byte order nor needs an
// aligned pointer.
float readFloatLE(const std::uint8_t* bytes)
{
    const std::uint32_t bits = static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8)
        | (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
    return std::bit_cast<float>(bits);
}

// Nothing is checked here: the caller must keep k below the file's bin count.
WaveformPeakBin binAt(std::span<const std::uint8_t> file, std::uint64_t k)
{
    // Eight header bytes come first, then eight bytes per bin, the minimum before the maximum: bin
    // 3 starts at byte 8 + 24 = 32.
    const std::uint8_t* base = file.data() + 8 + 8 * k;
    return {readFloatLE(base), readFloatLE(base + 4)};
}

// Any failure of stat counts as absence, so a path that may not be searched also gives false.
bool fileExists(const std::filesystem::path& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

float clampUnit(float value)
{
    // The test is negated because a comparison with NaN is false: written as value >= 1, it would
    // let NaN through to the coordinates.
    if (!(value < 1.0f)) // NaN included
        return 1.0f;
    return std::max(value, -1.0f);
}

} // namespace

// The source field is left out of the hash. Equal keys still hash alike, which is all the map
// needs, and the equality operator does compare it.
std::size_t WaveformPeakStore::KeyHash::operator()(const LookupKey& key) const noexcept
{
    std::size_t seed = 0;
    seed = mix(seed, static_cast<std::uint64_t>(key.essenceIndex));
    seed = mix(seed, static_cast<std::uint64_t>(key.channel));
    seed = mix(seed, key.frameOffset);
    seed = mix(seed, key.frameCount);
    return mix(seed, static_cast<std::uint64_t>(key.targetBinCount));
}

// Every field that changes the picture takes part, height and amplitude included, since the cached
// value is a finished image and not bins.
std::size_t WaveformPeakStore::KeyHash::operator()(const BitmapKey& key) const noexcept
{
    std::size_t seed = 0;
    seed = mix(seed, static_cast<std::uint64_t>(key.essenceIndex));
    seed = mix(seed, static_cast<std::uint64_t>(key.channel));
    seed = mix(seed, key.frameOffset);
    seed = mix(seed, key.frameCount);
    seed = mix(seed, static_cast<std::uint64_t>(key.targetBinCount));
    seed = mix(seed, static_cast<std::uint64_t>(key.heightPx));
    return mix(seed, floatBits(key.amplitudeScale));
}

std::size_t WaveformPeakStore::KeyHash::operator()(const EssenceBitmapKey& key) const noexcept
{
    std::size_t seed = 0;
    seed = mix(seed, static_cast<std::uint64_t>(key.essenceIndex));
    seed = mix(seed, static_cast<std::uint64_t>(key.channel));
    seed = mix(seed, static_cast<std::uint64_t>(key.samplesPerPixel));
    seed = mix(seed, static_cast<std::uint64_t>(key.heightPx));
    return mix(seed, floatBits(key.amplitudeScale));
}

// Column i covers frames [span x i / n, span x (i + 1) / n). With 6 samples, a span of 10 and 4
// columns, the starts are 0, 2, 5 and 7: three bins come back, the third from frame 5 alone, and
// the column starting at 7 is left out.
std::vector<WaveformPeakBin> resamplePeakBins(std::span<const float> samples, std::int64_t targetBinCount,
                                              std::int64_t spanFrames)
{
    std::vector<WaveformPeakBin> bins;
    if (targetBinCount <= 0 || spanFrames <= 0)
        return bins;
    // The columns divide the whole span; the drawing ends where the samples
    // do, never spreading them over the columns after them.
    const auto a = static_cast<std::uint64_t>(spanFrames);
    // Columns are placed by the span, but samples are read only up to this bound.
    const std::uint64_t held = std::min<std::uint64_t>(a, samples.size());
    const std::uint64_t n = static_cast<std::uint64_t>(targetBinCount);
    bins.reserve(static_cast<std::size_t>(n));
    for (std::uint64_t i = 0; i < n; ++i) {
        // 128-bit products: a x (i + 1) cannot overflow.
        const auto s = static_cast<std::uint64_t>(static_cast<unsigned __int128>(a) * i / n);
        const auto scaledEnd = static_cast<std::uint64_t>(static_cast<unsigned __int128>(a) * (i + 1) / n);
        // A column takes at least one frame even when columns outnumber frames: 2 frames over 4
        // columns give frames 0, 0, 1, 1. Without s + 1 the first column would be empty and end
        // the loop.
        const std::uint64_t e = std::min(held, std::max(scaledEnd, s + 1));
        // Starts never go down as i grows, so once one is past the held samples, the later ones
        // are too.
        if (s >= e)
            break;
        // Seeding from the first sample rather than from 0 keeps a column that lies wholly above
        // or below the centre line from being stretched to it.
        float low = samples[s];
        float high = samples[s];
        for (std::uint64_t k = s + 1; k < e; ++k) {
            const float x = samples[k];
            if (x > high)
                high = x;
            if (x < low)
                low = x;
        }
        bins.push_back({low, high});
    }
    return bins;
}

// Scales and clamps first, then flips, because y grows downwards. For a row from y 0 to 100, a bin
// of -0.5 to 0.25 and an amplitude of 2, the values become -1 and 0.5 and the line runs from y 25
// to y 100.
QLineF waveformColumnLine(const QRectF& row, std::int64_t column, const WaveformPeakBin& bin, float amplitude)
{
    const double low = clampUnit(bin.min * amplitude);
    const double high = clampUnit(bin.max * amplitude);
    const double centre = row.center().y();
    const double half = row.height() / 2;
    const double y0 = centre - high * half;
    const double y1 = centre - low * half;
    // A quarter into the column's pixel: Qt puts a cosmetic line of no
    // length in the pixel nearest its x, a longer one in the pixel its x is
    // in, and here the two agree.
    const double x = std::floor(row.left() + static_cast<double>(column) + 0.5) + 0.25;
    // A negative amplitude swaps the two ends, so they are sorted here to keep the line running
    // from top to bottom.
    return {x, std::min(y0, y1), x, std::max(y0, y1)};
}

QPen waveformColumnPen(const QColor& color)
{
    // Cosmetic: a column shorter than a pixel still draws one, and it strokes
    // without the path stroker, which matters at draw rate.
    QPen pen(color, 1);
    pen.setCosmetic(true);
    return pen;
}

QImage renderWaveformBitmap(std::span<const WaveformPeakBin> bins, std::int64_t width, std::int64_t height,
                            float amplitudeScale)
{
    // QImage sizes are int; larger requests cannot be made.
    if (bins.empty() || width < 1 || height < 1 || width > 32767 || height > 32767)
        return {};
    QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return {};
    // A new QImage has uninitialised pixels, so it must be cleared before the strokes go on.
    image.fill(Qt::transparent);
    const QRectF area(0, 0, static_cast<double>(width), static_cast<double>(height));
    // With fewer bins than pixels the rest of the image stays transparent; bins beyond the width
    // are ignored.
    const std::size_t columns = std::min(static_cast<std::size_t>(width), bins.size());
    QVector<QLineF> lines;
    lines.reserve(static_cast<qsizetype>(columns));
    for (std::size_t i = 0; i < columns; ++i)
        lines.append(waveformColumnLine(area, static_cast<std::int64_t>(i), bins[i], amplitudeScale));
    QPainter painter(&image);
    painter.setPen(waveformColumnPen(QColor::fromRgbF(1, 1, 1, 1)));
    painter.drawLines(lines);
    // Painting is ended explicitly, so the painter has let go of the image before it is returned.
    painter.end();
    return image;
}

// Takes the maximum of each channel over the source columns that fall into one output column. In
// premultiplied pixels no colour exceeds its alpha, and that still holds after taking the maxima.
QImage narrowWaveformBitmap(const QImage& image, std::int64_t x, std::int64_t width, std::int64_t columns)
{
    // Requiring width to exceed columns gives each output column at least one source column.
    if (image.isNull() || x < 0 || columns < 1 || width <= columns || x + width > image.width())
        return {};
    // The loops below read scan lines as 32-bit QRgb values, which this format guarantees whatever
    // the input's format was.
    const QImage source = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage narrowed(static_cast<int>(columns), source.height(), QImage::Format_ARGB32_Premultiplied);
    if (source.isNull() || narrowed.isNull())
        return {};
    // Column d takes columns [d * width / columns, (d + 1) * width / columns)
    // of the span: each of them goes to exactly one.
    std::vector<int> firsts(static_cast<std::size_t>(columns) + 1);
    // One boundary more than there are columns, so the last column has an end as well. A width of
    // 5 in 2 columns from x = 0 gives 0, 2, 5: source columns 0 to 1, then 2 to 4.
    for (std::int64_t d = 0; d <= columns; ++d)
        firsts[static_cast<std::size_t>(d)] = static_cast<int>(x + d * width / columns);
    for (int y = 0; y < source.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        auto* out = reinterpret_cast<QRgb*>(narrowed.scanLine(y));
        for (std::size_t d = 0; d + 1 < firsts.size(); ++d) {
            int a = 0, r = 0, g = 0, b = 0;
            for (int s = firsts[d]; s < firsts[d + 1]; ++s) {
                a = std::max(a, qAlpha(in[s]));
                r = std::max(r, qRed(in[s]));
                g = std::max(g, qGreen(in[s]));
                b = std::max(b, qBlue(in[s]));
            }
            out[d] = qRgba(r, g, b, a);
        }
    }
    return narrowed;
}

WaveformPeakStore::WaveformPeakStore() = default;
WaveformPeakStore::~WaveformPeakStore() = default;

std::optional<std::filesystem::path> WaveformPeakStore::peakFilePath(std::int64_t essenceIndex,
                                                                    std::int64_t channel) const
{
    if (!baseDirectory)
        return std::nullopt;
    // The qualification is needed: inside the class the plain name finds this member, which hides
    // the free function that builds the path.
    return turnvale::peakFilePath(*baseDirectory / "waveforms", essenceIndex, channel);
}

void WaveformPeakStore::rebind(std::optional<std::filesystem::path> newBaseDirectory,
                               std::shared_ptr<CachedEssenceReader> newReader)
{
    // Folder, reader and caches change under one hold of the lock, so no other holder sees the new
    // folder beside the old results.
    std::lock_guard guard(lock);
    baseDirectory = std::move(newBaseDirectory);
    reader = std::move(newReader);
    perURL.clear();
    // Cache keys name an essence and a channel but no folder, so entries that were kept would
    // answer for the new folder with the old one's sound.
    aggregateCache.removeAll(true);
    bitmapCache.removeAll(true);
    essenceBitmapCache.removeAll(true);
    loggedMissingURLs.clear();
}

// Only files that pass every check are remembered. A failure is not, so a peak file written later
// is found by the next call. The shared pointer keeps a mapping alive for its holder even after a
// rebind clears the map.
std::shared_ptr<const keelson::MappedFile> WaveformPeakStore::loadPeakFile(const std::filesystem::path& url)
{
    if (const auto found = perURL.find(url.string()); found != perURL.end())
        return found->second;
    if (!fileExists(url))
        return nullptr;
    std::shared_ptr<const keelson::MappedFile> file;
    try {
        file = keelson::MappedFile::open(url);
    } catch (const std::exception&) {
        return nullptr;
    }
    const std::span<const std::uint8_t> bytes = file->bytes();
    // The length is tested first, so the reads of the tag and the count stay inside the file.
    if (bytes.size() < 8 || std::memcmp(bytes.data(), "AAFW", 4) != 0)
        return nullptr;
    // The bin count is little-endian in bytes 4 to 7, widened before shifting so the top byte
    // cannot reach a sign bit.
    const std::uint64_t count = static_cast<std::uint64_t>(bytes[4]) | (static_cast<std::uint64_t>(bytes[5]) << 8)
        | (static_cast<std::uint64_t>(bytes[6]) << 16) | (static_cast<std::uint64_t>(bytes[7]) << 24);
    // The size must match exactly: a count of 3 needs 32 bytes. A file cut short or with trailing
    // data is refused.
    if (static_cast<std::uint64_t>(bytes.size()) != 8 + 8 * count)
        return nullptr;
    perURL.emplace(url.string(), file);
    return file;
}

// Takes the lock itself, so it must not be called by a holder. A true answer also leaves the file
// mapped for later lookups.
bool WaveformPeakStore::hasPeakFile(std::int64_t essenceIndex, std::int64_t channel)
{
    std::lock_guard guard(lock);
    const std::optional<std::filesystem::path> url = peakFilePath(essenceIndex, channel);
    return url && loadPeakFile(*url) != nullptr;
}

// Returns nothing when there is no usable file or the range starts past its last bin, but an empty
// list when no columns are asked for. With 256 frames per bin, offset 300 and count 500 touch bins
// 1 to 3, and the columns divide those three.
std::optional<std::vector<WaveformPeakBin>> WaveformPeakStore::peakBins(std::int64_t essenceIndex,
                                                                        std::int64_t channel,
                                                                        std::uint64_t frameOffset,
                                                                        std::uint64_t frameCount,
                                                                        std::int64_t targetBinCount)
{
    const std::optional<std::filesystem::path> url = peakFilePath(essenceIndex, channel);
    if (!url)
        return std::nullopt;
    const std::shared_ptr<const keelson::MappedFile> file = loadPeakFile(*url);
    if (!file) {
        // The insertion succeeds once per path, so a missing file is reported once until a rebind
        // clears the set, not at every draw. The path is marked even while the log is off.
        if (loggedMissingURLs.insert(url->string()).second) {
            // Tells a file that is absent from one that is there but could not be loaded.
            const bool exists = fileExists(*url);
            if (isPerfLogEnabled())
                writeStandardOutputLine(fmt::format(
                    "[TurnvalePerf] waveforms: peakfile missing essence={} ch={} exists={} path={}", essenceIndex,
                    channel, exists ? "true" : "false", url->filename().string()));
        }
        return std::nullopt;
    }
    const std::span<const std::uint8_t> bytes = file->bytes();
    // The subtraction cannot wrap, because loadPeakFile refuses files under 8 bytes; this catches
    // a file with a header and no bins.
    if (bytes.size() - 8 < 8)
        return std::nullopt;
    const std::uint64_t g = (bytes.size() - 8) / 8;
    const std::uint64_t o = std::min(frameOffset, rangeCap);
    const std::uint64_t c = std::min(frameCount, rangeCap);
    const std::uint64_t j = o / waveformFramesPerBin;
    if (j >= g)
        return std::nullopt;
    // The columns divide the bins the whole range touches; those past the
    // file's last bin are left out rather than the file's spread over them.
    const std::uint64_t f = std::max<std::uint64_t>((o + c + 255) / waveformFramesPerBin - j, 1);
    std::vector<WaveformPeakBin> bins;
    if (targetBinCount <= 0)
        return bins;
    const std::uint64_t n = static_cast<std::uint64_t>(targetBinCount);
    bins.reserve(static_cast<std::size_t>(n));
    for (std::uint64_t i = 0; i < n; ++i) {
        const auto first = static_cast<std::uint64_t>(static_cast<unsigned __int128>(i) * f / n);
        const auto next = static_cast<std::uint64_t>(static_cast<unsigned __int128>(i + 1) * f / n);
        const std::uint64_t s = j + first;
        if (s >= g)
            break;
        // As in resamplePeakBins, a column takes at least one bin. Three bins over two columns
        // give the first column bin 0 and the second bins 1 and 2, counted from j.
        const std::uint64_t end = std::min(g, j + std::max(next, first + 1));
        WaveformPeakBin bin = binAt(bytes, s);
        for (std::uint64_t b = s + 1; b < end; ++b) {
            const WaveformPeakBin other = binAt(bytes, b);
            if (other.min < bin.min)
                bin.min = other.min;
            if (other.max > bin.max)
                bin.max = other.max;
        }
        bins.push_back(bin);
    }
    return bins;
}

// An unbound store and an essence without a record both answer nothing, which heldColumns takes as
// no limit.
std::optional<StagedSoundLength> WaveformPeakStore::stagedSoundLengthLocked(std::int64_t essenceIndex) const
{
    if (!reader || !reader->cache())
        return std::nullopt;
    // Asked for every row of every draw: read the record in place.
    const EssenceCache& cache = *reader->cache();
    return cache.withRecords([essenceIndex](const EssenceCache::Records& records) -> std::optional<StagedSoundLength> {
        const auto found = records.entries.find(essenceIndex);
        if (found == records.entries.end())
            return std::nullopt;
        return found->second.soundLength();
    });
}

std::optional<StagedSoundLength> WaveformPeakStore::stagedSoundLength(std::int64_t essenceIndex)
{
    std::lock_guard guard(lock);
    return stagedSoundLengthLocked(essenceIndex);
}

// Rounds up, so a column counts as soon as its first frame is held. For 4000 frames in 8 columns,
// starts are 500 apart: 1000 held frames give 2 columns, and 1001 give 3.
std::int64_t WaveformPeakStore::heldColumns(const LookupKey& key) const
{
    const std::int64_t n = std::max<std::int64_t>(key.targetBinCount, 0);
    const std::optional<StagedSoundLength> staged = stagedSoundLengthLocked(key.essenceIndex);
    // The zero test also protects the division by c below.
    if (!staged || key.frameCount == 0)
        return n;
    const auto c = static_cast<std::int64_t>(std::min(key.frameCount, rangeCap));
    const HeldSoundSpan held =
        heldSoundSpan(static_cast<std::int64_t>(std::min(key.frameOffset, rangeCap)), c, staged->frames);
    // Offsets are never negative, so what is held starts the range; column i
    // starts at frame c x i / n of it.
    const auto columns = (static_cast<__int128>(held.frames) * n + c - 1) / c;
    return static_cast<std::int64_t>(std::min<__int128>(columns, n));
}

// Below 256 frames per column the peak file's bins are too coarse, so samples are read instead:
// 25600 frames over 100 columns use the file, over 101 the samples. Failures return before the
// cache is written, so the next request tries again.
std::optional<std::vector<WaveformPeakBin>> WaveformPeakStore::cachedBins(const LookupKey& key)
{
    if (std::optional<std::vector<WaveformPeakBin>> found = aggregateCache.value(key)) {
        ++counters.binCacheHits;
        return found;
    }
    ++counters.binCacheMisses;
    std::optional<std::vector<WaveformPeakBin>> bins;
    if (key.targetBinCount > 0
        && static_cast<double>(key.frameCount) / static_cast<double>(key.targetBinCount) < 256.0) {
        // The reader takes a 16-bit channel; without this check 65536 would wrap to channel 0.
        if (!reader || key.channel < 0 || key.channel > 65535)
            return std::nullopt;
        try {
            const PCMRawChunk chunk = reader->readFrames(key.essenceIndex, key.frameOffset, key.frameCount,
                                                         static_cast<std::uint16_t>(key.channel));
            if (chunk.actualSampleCount == 0)
                return std::nullopt;
            // The smaller of the bytes delivered and the count reported, so the copy stays inside
            // the chunk.
            std::vector<float> samples(std::min<std::size_t>(
                chunk.data.size() / sizeof(float), static_cast<std::size_t>(chunk.actualSampleCount)));
            std::memcpy(samples.data(), chunk.data.data(), samples.size() * sizeof(float));
            // The span is the count asked for, not the count read, so a short read yields fewer
            // columns instead of stretched ones.
            bins = resamplePeakBins(samples, key.targetBinCount, static_cast<std::int64_t>(key.frameCount));
        } catch (const std::exception&) {
            return std::nullopt;
        }
    } else {
        bins = peakBins(key.essenceIndex, key.channel, key.frameOffset, key.frameCount, key.targetBinCount);
        if (!bins)
            return std::nullopt;
    }
    // What the staged media holds of the range is drawn, and nothing after it.
    const auto held = static_cast<std::size_t>(heldColumns(key));
    // Only ever shortens: growing the list would add flat zero columns where there is no sound.
    if (bins->size() > held)
        bins->resize(held);
    aggregateCache.setValue(*bins, key);
    return bins;
}

// Works in separate holds of the lock and draws between them, so drawing does not block other
// threads. Two threads may therefore miss on the same key and both draw; the later result replaces
// the earlier.
QImage WaveformPeakStore::essenceBitmap(std::int64_t essenceIndex, std::int64_t channel,
                                        std::int64_t samplesPerPixel, std::int64_t heightPx,
                                        std::uint64_t frameCount, float amplitudeScale)
{
    if (samplesPerPixel < 1 || heightPx < 1 || frameCount == 0)
        return {};
    // Column x holds frames [x x spp, (x + 1) x spp), so a clip's frames are
    // found at their own columns; the last column may be partly held.
    const std::uint64_t spp = static_cast<std::uint64_t>(samplesPerPixel);
    // Rounds up without adding to frameCount, which could overflow: 1000 frames at 300 per pixel
    // give 3 + 1 = 4 columns.
    const std::uint64_t width = frameCount / spp + (frameCount % spp != 0 ? 1 : 0);
    if (width > static_cast<std::uint64_t>(maxEssenceBitmapWidth)) {
        std::lock_guard guard(lock);
        ++counters.essenceBitmapOversized;
        return {};
    }
    const EssenceBitmapKey key {essenceIndex, channel, samplesPerPixel, heightPx, amplitudeScale};
    {
        std::lock_guard guard(lock);
        if (std::optional<QImage> found = essenceBitmapCache.value(key)) {
            ++counters.essenceBitmapHits;
            return *found;
        }
        ++counters.essenceBitmapMisses;
    }
    std::optional<std::vector<WaveformPeakBin>> bins;
    {
        std::lock_guard guard(lock);
        // Asks for width x spp frames rather than frameCount, so each column spans exactly spp: in
        // the example 1200 frames over 4 columns, where 1000 would make them 250 wide.
        bins = cachedBins(LookupKey {LookupSource::automatic, essenceIndex, channel, 0, width * spp,
                                     static_cast<std::int64_t>(width)});
    }
    if (!bins)
        return {};
    QImage image = renderWaveformBitmap(*bins, static_cast<std::int64_t>(width), heightPx, amplitudeScale);
    if (image.isNull())
        return {};
    // The earlier guards ended with their blocks; taking the lock while one was still held would
    // deadlock.
    std::lock_guard guard(lock);
    essenceBitmapCache.setValue(image, key);
    ++counters.essenceBitmapRenders;
    return image;
}

// Follows the same steps as essenceBitmap, but the exact frame range is part of the key, so moving
// a clip's start by one frame makes a new entry.
QImage WaveformPeakStore::clipBitmap(std::int64_t essenceIndex, std::int64_t channel, std::uint64_t frameOffset,
                                     std::uint64_t frameCount, std::int64_t targetBinCount, std::int64_t heightPx,
                                     float amplitudeScale)
{
    if (targetBinCount < 1 || heightPx < 1)
        return {};
    const BitmapKey key {essenceIndex, channel, frameOffset, frameCount, targetBinCount, heightPx, amplitudeScale};
    {
        std::lock_guard guard(lock);
        if (std::optional<QImage> found = bitmapCache.value(key)) {
            ++counters.bitmapHits;
            return *found;
        }
        ++counters.bitmapMisses;
    }
    // Comes after the lookup, so an empty range still counts as a miss, but no samples or peaks
    // are read for it.
    if (frameCount == 0)
        return {};
    std::optional<std::vector<WaveformPeakBin>> bins;
    {
        std::lock_guard guard(lock);
        bins = cachedBins(LookupKey {LookupSource::automatic, essenceIndex, channel, frameOffset, frameCount,
                                     targetBinCount});
    }
    if (!bins)
        return {};
    // The width is the column count asked for, not the number of bins, so a clip that outruns its
    // media keeps its scale and ends in transparent pixels.
    QImage image = renderWaveformBitmap(*bins, targetBinCount, heightPx, amplitudeScale);
    if (image.isNull())
        return {};
    std::lock_guard guard(lock);
    bitmapCache.setValue(image, key);
    // Counted only once an image is stored, so misses that end in failure leave renders behind
    // misses.
    ++counters.bitmapRenders;
    return image;
}

} // namespace turnvale
