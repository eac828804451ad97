#pragma once

#include "Keelson/parse/AAFDocumentToken.h"
#include "Keelson/parse/AAFInspectionOutcome.h"
#include "Keelson/parse/AAFNativeParseResult.h"
#include "Keelson/parse/AAFNativeParserError.h"
#include "Keelson/parse/DocumentDictionaryAssembly.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace keelson {

class AAFDocument;
class CompoundFile;
class DiagnosticsSink;

// The reading library's entry point: parses AAF files, explains files that
// will not open, and keeps the compound file of the last registered document
// so that its embedded essence can be read later by token.
//
// Any thread. parse and inspect run the work on a thread of their own and
// block the caller until it ends (a started parse always runs to its end).
// A replaced or discarded document is freed later on the parser's own
// releasing thread, never on the caller's path. A parser made with
// OnCallingThread does both on the caller's thread instead.
// The cache holds at most one document; its reads are serialised under the
// parser's lock because a document's objects load lazily and are not safe for
// concurrent use.
class AAFNativeParser {
public:
    // A cached document: what its embedded essence reads need, and no more.
    // The object layer is freed once the parse has resolved the streams: it
    // is many times the size of the compound file.
    struct CacheEntry {
        std::shared_ptr<DiagnosticsSink> sink;
        std::shared_ptr<const CompoundFile> compoundFile; // owns the mapped file
        // The embedded data streams, resolved during the parse so that later
        // reads touch no object or directory name.
        std::unordered_map<std::int64_t, CFBStream> essenceStreams;
    };

    // For callers that run many small parses one after another (the
    // fuzzers): there a thread per parse, and frees handed to another thread,
    // cost more than the parse itself.
    struct OnCallingThread {};

    AAFNativeParser();
    explicit AAFNativeParser(OnCallingThread);
    ~AAFNativeParser();
    AAFNativeParser(const AAFNativeParser&) = delete;
    AAFNativeParser& operator=(const AAFNativeParser&) = delete;

    // The process-wide parser, made on first use.
    static AAFNativeParser& shared();

    // Throws AAFNativeParserError. On success the document is cached under
    // the returned token, replacing any earlier one.
    AAFNativeParseResult parse(const std::filesystem::path& url);
    // Never throws; a `readable` outcome registers the document like parse.
    AAFInspectionOutcome inspect(const std::filesystem::path& url);

    // For callers whose parses may overlap (an abandoned open still parsing
    // while the next one runs): each request claims its place when it is made,
    // and the cache keeps the document of the latest place whatever order the
    // parses end in. A document of an earlier place than the cached one is
    // not cached (its token answers nothing). Any thread.
    std::uint64_t claimRequestOrder();
    AAFNativeParseResult parse(const std::filesystem::path& url, std::uint64_t requestOrder);
    AAFInspectionOutcome inspect(const std::filesystem::path& url, std::uint64_t requestOrder);

    // Up to `count` bytes from `offset` of the essence's data stream; empty for
    // a count of 0, an offset at or past the end, or an essence without
    // embedded data. Throws openFailed for a token that is not cached, and
    // openFailed naming the read failure when the file has shrunk on disk
    // since the parse (the bytes are read from the file, not the mapping).
    std::vector<std::uint8_t> readEmbeddedEssence(const AAFDocumentToken& token, std::int64_t essenceIndex,
                                                  std::uint64_t offset, std::uint32_t count);
    // The same read into the caller's buffer (count = out.size()); answers the
    // bytes read. For copies that reuse one buffer.
    std::size_t readEmbeddedEssenceInto(const AAFDocumentToken& token, std::int64_t essenceIndex,
                                        std::uint64_t offset, std::span<std::uint8_t> out);
    // The data stream's size in bytes; none without embedded data. Throws
    // openFailed for a token that is not cached.
    std::optional<std::uint64_t> embeddedEssenceSize(const AAFDocumentToken& token, std::int64_t essenceIndex);

    void discard(const AAFDocumentToken& token);
    bool hasDocument(const AAFDocumentToken& token) const;

    // Gives back what the process keeps between parses: waits for the
    // releases handed over so far, unmaps the spare huge pages they returned,
    // and drops the cached document's file pages from memory (its reads go
    // to the file). For a program that parses once and then keeps running.
    void releaseIdleMemory();

    // Blocks until every document replaced or discarded so far has been
    // freed on the releasing thread: for measurements that must not overlap
    // a release with the next parse.
    void waitForReleases();

private:
    struct ParseBox;
    class Releaser;
    struct EndsWithProcess {};

    // The shared parser: destroyed only at exit, when it leaves its cache to
    // the process's end instead of freeing it.
    explicit AAFNativeParser(EndsWithProcess);

    std::shared_ptr<ParseBox> startParseTask(const std::filesystem::path& url) const;
    // Frees `garbage` on the releasing thread, or here for OnCallingThread.
    void release(std::shared_ptr<void> garbage);
    AAFDocumentToken registerDocument(ParseBox& box, const std::filesystem::path& url, std::uint64_t requestOrder);

    mutable std::mutex lock_;
    std::unordered_map<AAFDocumentToken, CacheEntry> entries_; // at most one
    std::int64_t tokenCounter_ = 0;                            // never reset
    std::uint64_t requestOrderCounter_ = 0;                    // never reset
    std::uint64_t cachedRequestOrder_ = 0;                     // of the cached document
    // Frees replaced and discarded documents on a thread of its own: freeing a
    // large document takes about as long as parsing it, and the caller of
    // parse() must not wait for it.
    std::unique_ptr<Releaser> releaser_;
    bool endsWithProcess_ = false;
    bool onCallingThread_ = false;
};

// "keelson-doc-<counter>-<name>": the file name without its last extension,
// each user-perceived character kept when it starts with an alphabetic or
// numeric code point or is "-" or "_", else replaced by one "_".
AAFDocumentToken makeDocumentToken(std::int64_t counter, const std::filesystem::path& url);
std::string sanitizedTokenName(std::string_view utf8Name);

// "keys=[a,b,...]": the map's first 20 top-level keys in ascending order.
std::string dictionaryKeysPreview(const DictValue& dictionary);

} // namespace keelson
