#pragma once

#include "Turnvale/staging/CachedEssenceReader.h"
#include "Turnvale/staging/WaveformPeakBin.h"
#include "Turnvale/timeline-model/ClipSoundShortfall.h"

#include <QColor>
#include <QImage>
#include <QLineF>
#include <QPen>
#include <QRectF>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace keelson {
class MappedFile;
}

namespace turnvale {

// Min/max bins of `targetBinCount` columns over a span of `spanFrames` frames
// whose first frames are `samples`: the columns after the last sample are
// left out, so the result is shorter when the samples end early (pure).
std::vector<WaveformPeakBin> resamplePeakBins(std::span<const float> samples, std::int64_t targetBinCount,
                                              std::int64_t spanFrames);

// Column `column` of a waveform drawn in `row`: a vertical line in the
// column's pixel from the bin's max to its min, each times `amplitude` and
// clamped to [-1, 1] (NaN as 1), positive values above the row's centre line.
// Drawn with waveformColumnPen, a column whose values do not vary still shows
// a pixel on its line. The store's images and the canvas's strokes both draw
// their columns so, and so look alike at every zoom.
QLineF waveformColumnLine(const QRectF& row, std::int64_t column, const WaveformPeakBin& bin, float amplitude);
QPen waveformColumnPen(const QColor& color);

// White min-max strokes, one per column, on a transparent w x h premultiplied
// ARGB image, placed by waveformColumnLine. Null on failure.
QImage renderWaveformBitmap(std::span<const WaveformPeakBin> bins, std::int64_t width, std::int64_t height,
                            float amplitudeScale);

// Columns [x, x + width) of such an image in `columns` columns, fewer than
// `width`: each holds the union (per channel, the most) of the columns it
// covers, so narrowing a waveform never loses a column's ink. Null on failure.
QImage narrowWaveformBitmap(const QImage& image, std::int64_t x, std::int64_t width, std::int64_t columns);

// The read side of the peak files: loads and validates them, maps frame
// ranges onto their bins, falls back to staged samples below 256 frames per
// column, renders bitmaps, and keeps three LRU caches. One owner (the open
// coordinator); any thread. `lock` guards every field; it is not re-entrant,
// so the members documented "caller holds lock" never take it.
// A range's columns always divide the whole range: of a range that runs past
// what the staged media holds (`heldSoundSpan`), only the columns the media
// reaches are answered and drawn, each at its own place.
class WaveformPeakStore final {
public:
    enum class LookupSource { automatic };

    struct LookupKey {
        LookupSource source = LookupSource::automatic;
        std::int64_t essenceIndex = 0;
        std::int64_t channel = 0;
        std::uint64_t frameOffset = 0;
        std::uint64_t frameCount = 0;
        std::int64_t targetBinCount = 0;
        bool operator==(const LookupKey&) const = default;
    };
    struct BitmapKey {
        std::int64_t essenceIndex = 0;
        std::int64_t channel = 0;
        std::uint64_t frameOffset = 0;
        std::uint64_t frameCount = 0;
        std::int64_t targetBinCount = 0;
        std::int64_t heightPx = 0;
        float amplitudeScale = 1;
        bool operator==(const BitmapKey&) const = default;
    };
    struct EssenceBitmapKey {
        std::int64_t essenceIndex = 0;
        std::int64_t channel = 0;
        std::int64_t samplesPerPixel = 0;
        std::int64_t heightPx = 0;
        float amplitudeScale = 1;
        bool operator==(const EssenceBitmapKey&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const LookupKey& key) const noexcept;
        std::size_t operator()(const BitmapKey& key) const noexcept;
        std::size_t operator()(const EssenceBitmapKey& key) const noexcept;
    };

    struct Counters {
        std::int64_t bitmapHits = 0;
        std::int64_t bitmapMisses = 0;
        std::int64_t bitmapRenders = 0;
        std::int64_t binCacheHits = 0;
        std::int64_t binCacheMisses = 0;
        std::int64_t essenceBitmapHits = 0;
        std::int64_t essenceBitmapMisses = 0;
        std::int64_t essenceBitmapRenders = 0;
        std::int64_t essenceBitmapOversized = 0;
        bool operator==(const Counters&) const = default;
    };

    // A least-recently-used map of bounded size. Not thread-safe: the store's
    // lock guards it.
    template <typename Key, typename Value, typename Hash = KeyHash>
    class LRUCache final {
    public:
        explicit LRUCache(std::int64_t capacity) : capacity_(capacity) {}
        LRUCache(const LRUCache&) = delete;
        LRUCache& operator=(const LRUCache&) = delete;
        ~LRUCache() { removeAll(false); }

        // Found values become the most recently used.
        std::optional<Value> value(const Key& key)
        {
            const auto found = nodes_.find(key);
            if (found == nodes_.end())
                return std::nullopt;
            moveToFront(found->second.get());
            return found->second->value;
        }
        void setValue(Value value, const Key& key)
        {
            if (const auto found = nodes_.find(key); found != nodes_.end()) {
                found->second->value = std::move(value);
                moveToFront(found->second.get());
                return;
            }
            auto node = std::make_unique<Node>(Node {key, std::move(value), nullptr, nullptr});
            Node* raw = node.get();
            nodes_.emplace(key, std::move(node));
            insertAtHead(raw);
            if (static_cast<std::int64_t>(nodes_.size()) > capacity_)
                evictTail();
        }
        void removeAll(bool keepingCapacity)
        {
            head_ = nullptr;
            tail_ = nullptr;
            if (keepingCapacity)
                nodes_.clear();
            else
                std::unordered_map<Key, std::unique_ptr<Node>, Hash>().swap(nodes_);
        }
        std::size_t size() const { return nodes_.size(); }
        std::int64_t capacity() const { return capacity_; }
        // Keys from most to least recently used (tests and statistics).
        std::vector<Key> keysByRecency() const
        {
            std::vector<Key> keys;
            for (const Node* node = head_; node != nullptr; node = node->next)
                keys.push_back(node->key);
            return keys;
        }

    private:
        struct Node {
            const Key key;
            Value value;
            Node* prev; // towards head
            Node* next; // towards tail
        };

        void moveToFront(Node* node)
        {
            if (node == head_)
                return;
            if (node->prev != nullptr)
                node->prev->next = node->next;
            if (node->next != nullptr)
                node->next->prev = node->prev;
            if (node == tail_)
                tail_ = node->prev;
            node->prev = nullptr;
            node->next = head_;
            if (head_ != nullptr)
                head_->prev = node;
            head_ = node;
            if (tail_ == nullptr)
                tail_ = node;
        }
        void insertAtHead(Node* node)
        {
            node->prev = nullptr;
            node->next = head_;
            if (head_ != nullptr)
                head_->prev = node;
            head_ = node;
            if (tail_ == nullptr)
                tail_ = node;
        }
        void evictTail()
        {
            Node* old = tail_;
            if (old == nullptr)
                return;
            if (old->prev != nullptr) {
                old->prev->next = nullptr;
                tail_ = old->prev;
            } else {
                head_ = nullptr;
                tail_ = nullptr;
            }
            nodes_.erase(old->key); // frees the node
        }

        const std::int64_t capacity_;
        std::unordered_map<Key, std::unique_ptr<Node>, Hash> nodes_;
        Node* head_ = nullptr;
        Node* tail_ = nullptr;
    };

    WaveformPeakStore();
    ~WaveformPeakStore();
    WaveformPeakStore(const WaveformPeakStore&) = delete;
    WaveformPeakStore& operator=(const WaveformPeakStore&) = delete;

    // Binds to a staging folder and reader (or unbinds with nothing); drops
    // every loaded file, cached result and noted URL; counters stay.
    void rebind(std::optional<std::filesystem::path> baseDirectory, std::shared_ptr<CachedEssenceReader> reader);
    bool hasPeakFile(std::int64_t essenceIndex, std::int64_t channel);

    // Caller holds lock.
    std::shared_ptr<const keelson::MappedFile> loadPeakFile(const std::filesystem::path& url);
    // What the reader's cache staged for an essence; none when unbound or not
    // staged. The second: caller holds lock.
    std::optional<StagedSoundLength> stagedSoundLength(std::int64_t essenceIndex);
    std::optional<StagedSoundLength> stagedSoundLengthLocked(std::int64_t essenceIndex) const;
    // How many of the key's columns, from the first, start within what the
    // staged media holds of its range; all of them when nothing is staged to
    // tell. Caller holds lock.
    std::int64_t heldColumns(const LookupKey& key) const;
    // Caller holds lock.
    std::optional<std::vector<WaveformPeakBin>> peakBins(std::int64_t essenceIndex, std::int64_t channel,
                                                         std::uint64_t frameOffset, std::uint64_t frameCount,
                                                         std::int64_t targetBinCount);
    // The aggregate step; caller holds lock.
    std::optional<std::vector<WaveformPeakBin>> cachedBins(const LookupKey& key);

    // A whole essence channel, column x from frame x x samplesPerPixel, over
    // `frameCount` frames (what the media holds).
    QImage essenceBitmap(std::int64_t essenceIndex, std::int64_t channel, std::int64_t samplesPerPixel,
                         std::int64_t heightPx, std::uint64_t frameCount, float amplitudeScale);
    QImage clipBitmap(std::int64_t essenceIndex, std::int64_t channel, std::uint64_t frameOffset,
                      std::uint64_t frameCount, std::int64_t targetBinCount, std::int64_t heightPx,
                      float amplitudeScale);

    // Peak-file URL of an essence channel; nothing when unbound. Caller holds lock.
    std::optional<std::filesystem::path> peakFilePath(std::int64_t essenceIndex, std::int64_t channel) const;

    static constexpr std::int64_t maxEssenceBitmapWidth = 4096;

    // The timeline view performs the aggregate step itself with these, holding
    // lock.
    std::mutex lock;
    std::optional<std::filesystem::path> baseDirectory;
    std::shared_ptr<CachedEssenceReader> reader;
    std::unordered_map<std::string, std::shared_ptr<const keelson::MappedFile>> perURL;
    std::unordered_set<std::string> loggedMissingURLs;
    LRUCache<LookupKey, std::vector<WaveformPeakBin>> aggregateCache {4096};
    LRUCache<BitmapKey, QImage> bitmapCache {2048};
    LRUCache<EssenceBitmapKey, QImage> essenceBitmapCache {2048};
    Counters counters;
};

} // namespace turnvale
