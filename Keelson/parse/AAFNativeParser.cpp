/*
 * Runs one parse per request and caches what later essence reads need, under a token. A request
 * goes through startParseTask, which fills a ParseBox by opening the file, walking it into a
 * dictionary, decoding that and resolving the essence streams. The caller then hands the spent
 * dictionary and object layer to the Releaser, and either reports the box's error or registers its
 * streams. Reads, registering and discarding share lock_; the Releaser has its own, so frees on
 * its thread hold up no reader. Request orders decide which of several overlapping parses stays
 * cached.
 */
#include "Keelson/parse/AAFNativeParser.h"

#include "Keelson/model/AAFDocument.h"
#include "Keelson/model/AAFHeader.h"
#include "Keelson/parse/DictDecoder.h"
#include "Keelson/storage/CFBError.h"
#include "Keelson/storage/CompoundFile.h"
#include "Keelson/storage/DiagnosticsSink.h"
#include "Keelson/storage/HugePageMemory.h"
#include "Keelson/storage/Log.h"
#include "Keelson/storage/MappedFile.h"

#include <fmt/format.h>
#include <pthread.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>

namespace keelson {

namespace {

constexpr std::string_view logCategory = "AAFNativeParser";
constexpr std::size_t previewKeyLimit = 20;
// Answered by parse and inspect when a box holds neither an error nor a complete result.
const char* const noDocumentText = "parse box returned no document and no error";

std::string decodingErrorText(const DictionaryDecodingError& error) {
    std::string kind;
    switch (error.kind()) {
    case DictionaryDecodingError::Kind::typeMismatch: kind = "typeMismatch"; break;
    case DictionaryDecodingError::Kind::keyNotFound: kind = "keyNotFound"; break;
    case DictionaryDecodingError::Kind::valueNotFound: kind = "valueNotFound"; break;
    }
    // An empty coding path means that the failure is at the top level; it is shown as a root
    // marker so that the text still names a place.
    const std::string path = codingPathText(error.codingPath());
    return fmt::format("{} at {}: {}", kind, path.empty() ? "<root>" : path, error.description());
}

// Judges a whole cluster by its first code point. Letters and digits pass, and so do signs with a
// numeric type such as one half; a space or a dot does not.
bool keepsCharacter(UChar32 first) {
    if (first == '-' || first == '_') return true;
    return u_hasBinaryProperty(first, UCHAR_ALPHABETIC) ||
           u_getIntPropertyValue(first, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

std::string lastPathComponent(const std::filesystem::path& url) {
    return url.filename().string();
}

// Character clusters by the root locale's rules; one iterator for the
// process, made on first use (making one loads and compiles the rules).
struct ClusterIterator {
    // A break iterator holds its text and position, so this lock must be held from setText to the
    // end of the walk.
    std::mutex lock;
    std::unique_ptr<icu::BreakIterator> iterator;

    static ClusterIterator& shared() {
        static ClusterIterator* const instance = [] {
            auto* made = new ClusterIterator;
            UErrorCode status = U_ZERO_ERROR;
            made->iterator.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
            // A failed creation leaves the pointer null, which sanitizedTokenName takes as the
            // sign to go code point by code point.
            if (U_FAILURE(status)) made->iterator.reset();
            return made;
        }();
        return *instance;
    }
};

} // namespace

// One parse or inspection: written by the parse thread, read by the caller
// after that thread has ended. Members are released compound file before sink.
struct AAFNativeParser::ParseBox {
    std::shared_ptr<DiagnosticsSink> sink;
    std::shared_ptr<const CompoundFile> compoundFile;
    std::optional<AAFParsedDocument> parsedDocument;
    std::unordered_map<std::int64_t, CFBStream> essenceStreams;
    // Callers check this first. A result counts as complete when this is empty and both
    // compoundFile and parsedDocument are set.
    std::optional<AAFNativeParserError> error;
    // Set when the open threw; an open that returns null sets error alone, and inspect builds the
    // failure from that text.
    std::optional<AAFOpenFailure> openFailure;
    std::optional<DocumentDictionary> walkerDict; // only when the walk failed
    std::shared_ptr<DocumentDictionary> spentDictionary; // decoded; for the releaser to free
    std::shared_ptr<AAFDocument> spentDocument;          // streams resolved; for the releaser to free

    void run(const std::filesystem::path& url);
    const std::vector<AAFParsedDiagnostic>& diagnostics() const {
        // The accessor returns a reference, so the empty answer needs an object that outlives the
        // call.
        static const std::vector<AAFParsedDiagnostic> none;
        return sink ? sink->entries() : none;
    }
};

void AAFNativeParser::ParseBox::run(const std::filesystem::path& url) {
    sink = std::make_shared<DiagnosticsSink>();

    std::unique_ptr<AAFDocument> opened;
    try {
        opened = AAFDocument::open(url, *sink);
    } catch (const std::exception& openError) {
        const std::string text = openErrorDescription(openError);
        // The entries are copied as they stand now, so the failure carries what the sink gathered
        // up to the throw.
        openFailure = AAFOpenFailure{classifyOpenFailure(openError, sink->entries()), text, sink->entries()};
        error = AAFNativeParserError::openFailed(text);
        return;
    } catch (...) {
        const std::string text = "unknown error";
        openFailure = AAFOpenFailure{AAFOpenFailureKind{AAFOpenFailureKind::Other{text}}, text, sink->entries()};
        error = AAFNativeParserError::openFailed(text);
        return;
    }
    if (!opened) {
        error = AAFNativeParserError::openFailed("document open returned nothing");
        return;
    }

    // The walk itself never throws for a defect of the file; anything that
    // escapes it anyway (memory, a reader fault) ends this parse as a walk
    // failure instead of taking the process down with the parse thread.
    DocumentDictionary dictionary;
    try {
        dictionary = buildDocumentDictionary(*opened);
    } catch (const std::exception& walkError) {
        error = AAFNativeParserError::walkerHardFailure(openErrorDescription(walkError));
        return;
    }

    // A walk that fails without throwing says so inside its own dictionary, so the status must be
    // checked before anything is decoded.
    const DictValue* status = dictionary.root().find("parse_status"_key);
    if (status != nullptr && status->asText() == "error") {
        const DictValue* message = dictionary.root().find("parse_error_message"_key);
        // The reason is copied into a string of its own because message points into the
        // dictionary, which is moved away below.
        std::string reason = message != nullptr && message->isText() ? std::string(message->asText())
                                                                      : std::string("unknown");
        error = AAFNativeParserError::walkerHardFailure(std::move(reason));
        // Kept so that inspect can recover facts from a partly walked file; failures that were
        // thrown leave this empty.
        walkerDict = std::move(dictionary);
        return;
    }

    try {
        parsedDocument = DictDecoder(dictionary).decode<AAFParsedDocument>();
    } catch (const DictionaryDecodingError& decodeError) {
        // The dictionary is still whole here, so the error can list the keys that were present
        // beside the one that failed.
        error = AAFNativeParserError::jsonBridgeFailed(decodingErrorText(decodeError), dictionaryKeysPreview(dictionary.root()));
        return;
    } catch (const std::exception& decodeError) {
        error = AAFNativeParserError::jsonBridgeFailed(decodeError.what(), dictionaryKeysPreview(dictionary.root()));
        return;
    }

    try {
        const EssenceDataIndex essenceDataByIndex = buildEssenceDataIndex(dictionary, *opened);
        for (const auto& [index, data] : essenceDataByIndex) {
            // An essence without a stream gets no entry, and later reads of its index answer
            // empty, 0 or no size instead of throwing.
            if (auto stream = openEssenceDataStream(*data, *opened)) essenceStreams.emplace(index, std::move(*stream));
        }
    } catch (const std::exception& indexError) {
        // The document was already decoded, so it is dropped to keep a failed box from looking
        // complete.
        parsedDocument.reset();
        error = AAFNativeParserError::walkerHardFailure(openErrorDescription(indexError));
        return;
    }
    // Set last, after every step that can fail with a recorded error, and taken before opened is
    // moved away below.
    compoundFile = opened->sharedCompoundFile();
    // Handed out through the box rather than freed here, since the caller waits for this thread to
    // end and would wait for the frees too.
    spentDictionary = std::make_shared<DocumentDictionary>(std::move(dictionary));
    spentDocument = std::shared_ptr<AAFDocument>(std::move(opened));
}

// One thread that frees what it is handed, in order; started on first use.
// Its destructor frees anything still pending and joins.
class AAFNativeParser::Releaser {
public:
    // Linux allows 16 bytes for a thread name with its terminating zero; these 15 characters just
    // fit, and a longer name would be refused.
    static constexpr const char* threadName = "keelson-release";

    ~Releaser() {
        if (worker_.joinable()) {
            // The stop request ends the wait in run, which then goes on until pending_ is empty,
            // so the join returns after the last free.
            worker_.request_stop();
            wake_.notify_all();
            worker_.join();
        }
    }

    // What a parser ending with the process leaves unfreed; reachable from
    // here, so leak checkers do not report it.
    static std::vector<std::shared_ptr<void>>& keptAtExit() {
        // Allocated and not deleted, so it can still be used while static objects are being
        // destroyed and its contents are not freed at exit.
        static auto* const kept = new std::vector<std::shared_ptr<void>>;
        return *kept;
    }

    // Hands what is still waiting to that holder, for a parser that ends
    // with the process.
    void keepPending() {
        std::lock_guard guard(lock_);
        // Emptying the queue under the lock leaves the worker no more than the batch it has
        // already taken, which keeps the join at exit short.
        for (auto& garbage : pending_) keptAtExit().push_back(std::move(garbage));
        pending_.clear();
    }

    // Anything owned through a shared_ptr; freed when the last owner is this.
    void release(std::shared_ptr<void> garbage) {
        // Parses that failed hand over null pointers; dropping them here avoids starting the
        // thread for nothing.
        if (!garbage) return;
        {
            std::lock_guard guard(lock_);
            if (!worker_.joinable()) {
                try {
                    // Started under lock_, so the new thread blocks in run until the first item
                    // has been queued and the lock is let go.
                    worker_ = std::jthread([this](std::stop_token stop) {
                        // Named, so that its time can be told apart from the parse's.
                        pthread_setname_np(pthread_self(), threadName);
                        run(stop);
                    });
                } catch (const std::system_error&) {
                    // No thread to be had: free on the caller after all.
                    return;
                }
            }
            // A worker that is not yet waiting misses the notification below but still finds this
            // item, because its wait tests pending_ first.
            pending_.push_back(std::move(garbage));
        }
        wake_.notify_one();
    }

    // Returns once everything handed over so far has been freed.
    void waitUntilIdle() {
        std::unique_lock guard(lock_);
        // An empty queue is not enough: the worker takes the whole batch before freeing it, and
        // freeing_ covers that gap.
        idle_.wait(guard, [this] { return pending_.empty() && !freeing_; });
    }

private:
    void run(std::stop_token stop) {
        for (;;) {
            std::vector<std::shared_ptr<void>> batch;
            {
                std::unique_lock guard(lock_);
                // Returns when there is work or when a stop is requested; in the second case the
                // batch may be empty and the rest of the loop does no harm.
                wake_.wait(guard, stop, [this] { return !pending_.empty(); });
                // Takes everything at once, so items queued during the frees form the next batch
                // and release waits just for this short swap.
                batch.swap(pending_);
                // Must be set under the same lock as the swap, or waitUntilIdle could see an empty
                // queue while the batch is still alive.
                freeing_ = true;
            }
            batch.clear(); // the frees, outside the lock
            {
                std::lock_guard guard(lock_);
                freeing_ = false;
                if (pending_.empty()) idle_.notify_all();
                // A stop alone does not end the loop. With items queued meanwhile it goes round
                // again, and the wait returns at once because pending_ is not empty.
                if (stop.stop_requested() && pending_.empty()) return;
            }
        }
    }

    std::mutex lock_;
    std::condition_variable_any wake_;
    std::condition_variable_any idle_;
    std::vector<std::shared_ptr<void>> pending_;
    bool freeing_ = false;
    std::jthread worker_; // last: joined before the members it uses go
};

AAFNativeParser::AAFNativeParser() : releaser_(std::make_unique<Releaser>()) {}

AAFNativeParser::AAFNativeParser(EndsWithProcess) : AAFNativeParser() { endsWithProcess_ = true; }

AAFNativeParser::AAFNativeParser(OnCallingThread) : AAFNativeParser() { onCallingThread_ = true; }

AAFNativeParser::~AAFNativeParser() {
    // For an ordinary parser the members clean up by themselves: releaser_ is declared after
    // entries_, so it drains and joins first, and the cached document is then freed on this
    // thread.
    if (!endsWithProcess_) return;
    // The process is exiting: the kernel takes back the cached document's
    // memory and mapping at once, where freeing it object by object would
    // take about as long as the parse. Kept reachable, so leak checkers stay
    // quiet; the releaser still finishes the batch it is on and is joined.
    std::lock_guard guard(lock_);
    if (!entries_.empty()) {
        // The whole map moves into one shared holder, so no entry is destroyed here.
        Releaser::keptAtExit().push_back(std::make_shared<decltype(entries_)>(std::move(entries_)));
        entries_.clear();
    }
    // Takes the releaser's own lock while lock_ is held; the worker's loop does not take lock_, so
    // the two cannot block each other.
    releaser_->keepPending();
}

AAFNativeParser& AAFNativeParser::shared() {
    static AAFNativeParser parser{EndsWithProcess{}}; // thread-safe first use; lives until exit
    return parser;
}

// Returns a finished box: the join both waits for the work and makes all that the parse thread
// wrote visible to the caller.
std::shared_ptr<AAFNativeParser::ParseBox> AAFNativeParser::startParseTask(const std::filesystem::path& url) const
{
    auto box = std::make_shared<ParseBox>();
    const bool ownThread = !onCallingThread_;
    // The closure holds its own copies of the box pointer and the path, and can be run on either
    // thread.
    const auto work = [box, url, ownThread] {
        if (ownThread)
            adviseHugePagesForThreadHeap();
        try {
            box->run(url);
        } catch (...) {
            // run() records every failure it can name; this keeps a stray
            // exception from terminating the process on the parse thread.
            if (!box->error)
                box->error = AAFNativeParserError::walkerHardFailure("unknown");
            // Clearing both halves of a result keeps a box that failed midway from being
            // registered.
            box->parsedDocument.reset();
            box->compoundFile.reset();
        }
    };
    if (!ownThread) {
        work();
        return box;
    }
    try {
        std::jthread task(work);
        task.join();
    } catch (const std::system_error&) {
        // No thread to be had: do the same work on the caller's thread.
        work();
    }
    return box;
}

// Takes ownership by value, so on the calling-thread path the last reference goes with the
// parameter.
void AAFNativeParser::release(std::shared_ptr<void> garbage)
{
    if (onCallingThread_)
        return; // freed as it goes out of scope here
    releaser_->release(std::move(garbage));
}

std::uint64_t AAFNativeParser::claimRequestOrder() {
    std::lock_guard guard(lock_);
    // The first order is 1 while cachedRequestOrder_ starts at 0, so the first document to finish
    // is cached.
    return ++requestOrderCounter_;
}

AAFDocumentToken AAFNativeParser::registerDocument(ParseBox& box, const std::filesystem::path& url,
                                                   std::uint64_t requestOrder) {
    // Gathers whatever loses its place under the lock; it is handed over after the lock is let go,
    // so a long free does not block reads.
    auto replaced = std::make_shared<std::vector<CacheEntry>>();
    AAFDocumentToken token;
    {
        std::lock_guard guard(lock_);
        ++tokenCounter_;
        // The counter makes tokens differ even when the same file is parsed twice, and it advances
        // for overtaken documents too.
        token = makeDocumentToken(tokenCounter_, url);
        // Say A claims 1 and B claims 2. If B ends first the cached order is 2, and A then arrives
        // with 1, which is below 2, so B stays and A's token is unknown to the cache. An equal
        // order replaces the cached document.
        if (requestOrder < cachedRequestOrder_) {
            // A later request's document is cached already: this one, from a
            // request overtaken while it parsed, is freed instead.
            replaced->push_back(
                CacheEntry{std::move(box.sink), std::move(box.compoundFile), std::move(box.essenceStreams)});
        } else {
            cachedRequestOrder_ = requestOrder;
            for (auto& [_, entry] : entries_) replaced->push_back(std::move(entry));
            entries_.clear();
            // The streams are moved, not copied, so after this the box can no longer serve reads;
            // the cache entry does.
            entries_.emplace(token, CacheEntry{box.sink, box.compoundFile, std::move(box.essenceStreams)});
        }
    }
    release(std::move(replaced));
    return token;
}

AAFNativeParseResult AAFNativeParser::parse(const std::filesystem::path& url) {
    return parse(url, claimRequestOrder());
}

AAFInspectionOutcome AAFNativeParser::inspect(const std::filesystem::path& url) {
    return inspect(url, claimRequestOrder());
}

AAFNativeParseResult AAFNativeParser::parse(const std::filesystem::path& url, std::uint64_t requestOrder) {
    const auto box = startParseTask(url);
    // Done before the error check so that both ways out hand over alike; after a failure both
    // pointers are null and the releaser ignores them.
    release(std::move(box->spentDictionary));
    release(std::move(box->spentDocument));
    if (box->error) throw *box->error;
    if (box->compoundFile && box->parsedDocument) {
        AAFDocumentToken token = registerDocument(*box, url, requestOrder);
        Log::info(logCategory, fmt::format("parsed {} token={} tracks={} essences={}", lastPathComponent(url),
                                           token.rawValue, box->parsedDocument->tracks.size(),
                                           box->parsedDocument->essences.size()));
        // The document and token are moved out last, since the log line above still reads their
        // counts and text.
        return AAFNativeParseResult{std::move(*box->parsedDocument), std::move(token)};
    }
    throw AAFNativeParserError::openFailed(noDocumentText);
}

AAFInspectionOutcome AAFNativeParser::inspect(const std::filesystem::path& url, std::uint64_t requestOrder) {
    using O = AAFInspectionOutcome;
    try {
        const auto box = startParseTask(url);
        release(std::move(box->spentDictionary));
        release(std::move(box->spentDocument));
        // Tested before error, because a thrown open sets both and this one has the classified
        // kind and the diagnostics.
        if (box->openFailure) return O{O::OpenFailed{std::move(*box->openFailure)}};
        if (!box->error) {
            if (box->compoundFile && box->parsedDocument) {
                AAFDocumentToken token = registerDocument(*box, url, requestOrder);
                Log::info(logCategory, fmt::format("inspected {} token={} diagnostics={}", lastPathComponent(url),
                                                   token.rawValue, box->parsedDocument->diagnostics.size()));
                return O{O::Readable{AAFNativeParseResult{std::move(*box->parsedDocument), std::move(token)}}};
            }
            return O{O::InternalFailure{noDocumentText}};
        }
        const auto& payload = box->error->payload();
        switch (box->error->kind()) {
        case AAFNativeParserError::Kind::openFailed: {
            // Reached when the open returned nothing without throwing, so there is no
            // classification to pass on and the kind is Other.
            const std::string& text = std::get<AAFNativeParserError::OpenFailed>(payload).underlying;
            return O{O::OpenFailed{AAFOpenFailure{AAFOpenFailureKind{AAFOpenFailureKind::Other{text}}, text,
                                                  box->diagnostics()}}};
        }
        case AAFNativeParserError::Kind::walkerHardFailure: {
            // Stands in when the walk threw and left no dictionary; the facts then come from the
            // diagnostics alone.
            static const DictValue empty = DictValue::map();
            return O{O::NoReadableSequence{
                makeRecoveredFacts(box->walkerDict ? box->walkerDict->root() : empty, box->diagnostics())}};
        }
        case AAFNativeParserError::Kind::jsonBridgeFailed:
            return O{O::InternalFailure{box->error->description()}};
        }
        return O{O::InternalFailure{box->error->description()}};
    } catch (const std::exception& error) {
        // Inspection answers with an outcome, whatever happens.
        return O{O::InternalFailure{error.what()}};
    }
}

std::vector<std::uint8_t> AAFNativeParser::readEmbeddedEssence(const AAFDocumentToken& token,
                                                               std::int64_t essenceIndex, std::uint64_t offset,
                                                               std::uint32_t count) {
    // Held through the read as well: seek and read share the stream's position, and a discard in
    // between would take the stream away.
    std::lock_guard guard(lock_);
    const auto entry = entries_.find(token);
    // The token is checked before the count, so an unknown token throws even when no bytes are
    // asked for.
    if (entry == entries_.end()) throw AAFNativeParserError::openFailed("no document for token " + token.rawValue);
    if (count == 0) return {};
    const auto found = entry->second.essenceStreams.find(essenceIndex);
    if (found == entry->second.essenceStreams.end()) return {};
    CFBStream& stream = found->second;
    // An offset past the end is pulled back to it: with 1000 bytes, offset 1500 seeks to 1000,
    // where nothing is left to read.
    stream.seek(std::min(offset, stream.size()));
    try {
        return stream.readFromDisk(count);
    } catch (const CFBError& error) {
        throw AAFNativeParserError::openFailed("embedded essence read failed: " + error.description());
    }
}

std::size_t AAFNativeParser::readEmbeddedEssenceInto(const AAFDocumentToken& token, std::int64_t essenceIndex,
                                                    std::uint64_t offset, std::span<std::uint8_t> out) {
    std::lock_guard guard(lock_);
    const auto entry = entries_.find(token);
    if (entry == entries_.end()) throw AAFNativeParserError::openFailed("no document for token " + token.rawValue);
    // As in readEmbeddedEssence, an unknown token has already thrown by now, so 0 means nothing to
    // read and not a missing document.
    if (out.empty()) return 0;
    const auto found = entry->second.essenceStreams.find(essenceIndex);
    if (found == entry->second.essenceStreams.end()) return 0;
    CFBStream& stream = found->second;
    stream.seek(std::min(offset, stream.size()));
    try {
        return stream.readFromDiskInto(out);
    } catch (const CFBError& error) {
        throw AAFNativeParserError::openFailed("embedded essence read failed: " + error.description());
    }
}

std::optional<std::uint64_t> AAFNativeParser::embeddedEssenceSize(const AAFDocumentToken& token,
                                                                  std::int64_t essenceIndex) {
    std::lock_guard guard(lock_);
    const auto entry = entries_.find(token);
    if (entry == entries_.end()) throw AAFNativeParserError::openFailed("no document for token " + token.rawValue);
    const auto found = entry->second.essenceStreams.find(essenceIndex);
    // No value tells an essence without a stream apart from one whose stream is 0 bytes long.
    if (found == entry->second.essenceStreams.end()) return std::nullopt;
    return found->second.size();
}

void AAFNativeParser::discard(const AAFDocumentToken& token) {
    std::shared_ptr<CacheEntry> discarded;
    {
        std::lock_guard guard(lock_);
        const auto entry = entries_.find(token);
        // Discarding twice, or discarding a token that was replaced or overtaken, does nothing.
        if (entry == entries_.end()) return;
        discarded = std::make_shared<CacheEntry>(std::move(entry->second));
        // cachedRequestOrder_ stays as it is, so a parse from an earlier request that ends after
        // this discard is still not cached.
        entries_.erase(entry);
    }
    release(std::move(discarded));
}

void AAFNativeParser::waitForReleases() { releaser_->waitUntilIdle(); }

void AAFNativeParser::releaseIdleMemory() {
    // Must come first: the frees return huge pages to the pool, and pages returned after the next
    // call would stay there.
    waitForReleases();
    releasePooledHugePages();
    // Taken after the wait, so other threads can go on reading while pending documents are freed.
    std::lock_guard guard(lock_);
    for (const auto& [_, entry] : entries_)
        if (entry.compoundFile) entry.compoundFile->buffer()->releaseResidentPages();
}

bool AAFNativeParser::hasDocument(const AAFDocumentToken& token) const {
    std::lock_guard guard(lock_);
    return entries_.contains(token);
}

std::string sanitizedTokenName(std::string_view utf8Name) {
    // Plain ASCII needs no break rules: every character is a cluster of its
    // own but CR LF. Skips loading the break data for the usual file name.
    if (std::all_of(utf8Name.begin(), utf8Name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string out;
        out.reserve(utf8Name.size());
        for (std::size_t i = 0; i < utf8Name.size(); ++i) {
            const char c = utf8Name[i];
            out += keepsCharacter(static_cast<unsigned char>(c)) ? c : '_';
            // CR LF is one cluster, so the LF is skipped and "a", CR, LF, "b" gives "a_b" with one
            // underscore.
            if (c == '\r' && i + 1 < utf8Name.size() && utf8Name[i + 1] == '\n') ++i;
        }
        return out;
    }
    // Malformed UTF-8 becomes the replacement character, which turns into an underscore. ICU
    // lengths are 32-bit, so a longer name is cut at INT32_MAX bytes.
    const icu::UnicodeString name = icu::UnicodeString::fromUTF8(
        icu::StringPiece(utf8Name.data(), static_cast<std::int32_t>(std::min<std::size_t>(utf8Name.size(), INT32_MAX))));
    ClusterIterator& shared = ClusterIterator::shared();
    std::unique_lock guard(shared.lock);
    icu::BreakIterator* clusters = shared.iterator.get();
    std::string out;
    if (clusters == nullptr) {
        // No break data: judge code point by code point instead.
        for (std::int32_t i = 0; i < name.length(); i = name.moveIndex32(i, 1)) {
            const UChar32 c = name.char32At(i);
            if (keepsCharacter(c)) {
                icu::UnicodeString(c).toUTF8String(out);
            } else {
                out += '_';
            }
        }
        return out;
    }
    clusters->setText(name);
    std::int32_t start = clusters->first();
    for (std::int32_t end = clusters->next(); end != icu::BreakIterator::DONE; start = end, end = clusters->next()) {
        // The start decides for the whole range up to end, so accents and other marks stay with
        // their letter or go with it.
        if (keepsCharacter(name.char32At(start))) {
            icu::UnicodeString(name, start, end - start).toUTF8String(out);
        } else {
            out += '_';
        }
    }
    return out;
}

AAFDocumentToken makeDocumentToken(std::int64_t counter, const std::filesystem::path& url) {
    // The last extension only: "Mix.final.aaf" gives "Mix.final".
    const std::string base = url.filename().stem().string();
    return AAFDocumentToken{fmt::format("keelson-doc-{}-{}", counter, sanitizedTokenName(base))};
}

std::string dictionaryKeysPreview(const DictValue& dictionary) {
    std::vector<std::string> keys;
    keys.reserve(dictionary.size());
    for (const DictValue::Entry& entry : dictionary.entries()) keys.emplace_back(entry.key().text());
    // Sorted before the cut, so the preview does not depend on the order of the map's entries: of
    // 25 keys the 20 lowest stay.
    std::sort(keys.begin(), keys.end());
    if (keys.size() > previewKeyLimit) keys.resize(previewKeyLimit);
    return fmt::format("keys=[{}]", fmt::join(keys, ","));
}

} // namespace keelson
