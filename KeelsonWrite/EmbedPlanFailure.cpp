#include "KeelsonWrite/EmbedPlanFailure.h"

#include <fmt/format.h>

namespace keelsonwrite {

EmbedPlanFailure EmbedPlanFailure::missingMedia(std::vector<std::string> mobIDHexes)
{
    EmbedPlanFailure f(Kind::missingMedia);
    f.texts_ = std::move(mobIDHexes);
    f.description_ = fmt::format("embedded media missing for {}", fmt::join(f.texts_, ", "));
    return f;
}

EmbedPlanFailure EmbedPlanFailure::unexpectedMedia(std::vector<std::string> texts)
{
    EmbedPlanFailure f(Kind::unexpectedMedia);
    f.texts_ = std::move(texts);
    f.description_ = fmt::format("unexpected embedded media: {}", fmt::join(f.texts_, "; "));
    return f;
}

EmbedPlanFailure EmbedPlanFailure::unreadableMedia(std::string mobIDHex, std::string path, std::string reason)
{
    EmbedPlanFailure f(Kind::unreadableMedia);
    f.mobIDHex_ = std::move(mobIDHex);
    f.path_ = std::move(path);
    f.reason_ = std::move(reason);
    f.description_ = "embedded media unreadable for " + f.mobIDHex_ + " at " + f.path_ + ": " + f.reason_;
    return f;
}

EmbedPlanFailure EmbedPlanFailure::formatMismatch(std::string mobIDHex, std::string field, std::string declared,
                                                  std::string supplied)
{
    EmbedPlanFailure f(Kind::formatMismatch);
    f.mobIDHex_ = std::move(mobIDHex);
    f.field_ = std::move(field);
    f.declared_ = std::move(declared);
    f.supplied_ = std::move(supplied);
    f.description_ = "embedded media format mismatch for " + f.mobIDHex_ + ": " + f.field_ + " declared " + f.declared_
        + ", supplied " + f.supplied_;
    return f;
}

EmbedPlanFailure EmbedPlanFailure::lengthMismatch(std::string mobIDHex, std::int64_t declaredSamples,
                                                  std::int64_t suppliedFrames)
{
    EmbedPlanFailure f(Kind::lengthMismatch);
    f.mobIDHex_ = std::move(mobIDHex);
    f.declaredSamples_ = declaredSamples;
    f.suppliedFrames_ = suppliedFrames;
    f.description_ = fmt::format("embedded media length mismatch for {}: descriptor declares {} samples, supplied WAV "
                                 "has {} frames",
                                 f.mobIDHex_, declaredSamples, suppliedFrames);
    return f;
}

EmbedPlanFailure EmbedPlanFailure::notEmbeddable(std::string mobIDHex, std::string reason)
{
    EmbedPlanFailure f(Kind::notEmbeddable);
    f.mobIDHex_ = std::move(mobIDHex);
    f.reason_ = std::move(reason);
    f.description_ = "essence not embeddable: " + f.mobIDHex_ + ": " + f.reason_;
    return f;
}

} // namespace keelsonwrite
