#pragma once

#include "Turnvale/opening/AAFParserSelector.h"
#include "Turnvale/platform/FileIdentity.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace turnvale {

// What the loader's thread learns from the file an open names.
struct LoaderAnswer {
    std::filesystem::path resolvedPath;
    FileIdentity::Probe firstPin;
    AAFParserSelectorResult result;
};

// Told from the loader's thread while it works.
struct LoaderListener {
    std::function<void(std::uint64_t bytes)> sizeKnown; // the size on disk, 0 when it cannot be read
    AAFParserSelector::ProgressCallback progress;
};

// The loader's steps for one open, on the calling thread: everything that
// touches the file, the source pin and the size included, since on a file
// system that stopped answering any of them may never return.
LoaderAnswer runDocumentLoader(const std::filesystem::path& url, const LoaderListener& listener,
    const AAFParserSelector::ParserOperations& parser, const AAFParserSelector::StopQuery& shouldStop);

// A file named on the command line starts loading while the window is still
// being built; the first open of that same file then adopts the load instead
// of reading the file again. Until then the load keeps what it would have
// told the open (its output lines, size, progress and answer) and hands it
// over in order, so the open looks exactly as if it had started the loader
// itself. Static members: main thread. The load runs on a thread of its own.
class EarlyDocumentLoad {
public:
    // Starts loading `url` unless a load is already waiting to be taken. The
    // parser is the shared one, claimed now, unless one is given.
    static void start(
        const std::filesystem::path& url, std::optional<AAFParserSelector::ParserOperations> parser = std::nullopt);
    // The waiting load of `url`, taken once; none for another file.
    static std::shared_ptr<EarlyDocumentLoad> take(const std::filesystem::path& url);
    // Stops a load nobody took; what it would have told is dropped.
    static void discard();

    // Main thread, once: writes the lines held so far, then tells `listener`
    // what the loader has told so far and everything after, and `answered`
    // the answer, now or from the loader's thread. `shouldStop` joins the
    // loader's stop query from here on.
    void attach(
        LoaderListener listener, AAFParserSelector::StopQuery shouldStop, std::function<void(LoaderAnswer)> answered);

private:
    explicit EarlyDocumentLoad(std::filesystem::path url);
    static std::shared_ptr<EarlyDocumentLoad>& waiting();

    // Loader's thread.
    void line(std::string_view text);
    void sized(std::uint64_t bytes);
    void progressed(const LoaderProgress& event);
    void finished(LoaderAnswer answer);
    bool shouldStop();

    const std::filesystem::path url_;
    std::mutex mutex_;
    bool attached_ = false;
    bool discarded_ = false;
    std::vector<std::string> lines_;
    std::optional<std::uint64_t> size_;
    // The latest of each kind is all an open shows; the order is reading first.
    std::optional<LoaderProgress> reading_;
    std::optional<LoaderProgress> building_;
    std::optional<LoaderAnswer> answer_;
    LoaderListener listener_;
    AAFParserSelector::StopQuery stop_;
    std::function<void(LoaderAnswer)> answered_;
};

} // namespace turnvale
