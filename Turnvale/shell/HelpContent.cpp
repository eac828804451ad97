/*
 * Turns the guide's JSON resource into groups, topics and blocks, and answers lookups on them.
 * parseHelpContent walks the JSON, passing each block to parseBlock and each string to utf8, which
 * fills in the support address and the key chords. helpContent keeps the parsed result in a
 * function static; allHelpTopics flattens it into a second static, which helpTopic searches.
 * Errors are thrown as std::runtime_error, and since a static whose initialiser throws stays
 * uninitialised, the next call tries the load again.
 */
#include "Turnvale/shell/HelpContent.h"

#include "Turnvale/shell/ShortcutKeys.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <optional>
#include <stdexcept>

// Resources of a static library must be registered by name once.
static void initShellResources() { Q_INIT_RESOURCE(TurnvaleShellResources); }

namespace turnvale {

namespace {

// Every string of the guide passes through here, so placeholders work in titles, ids, steps and
// shortcut rows alike. A missing JSON value is not a string either and throws.
std::string utf8(const QJsonValue& value)
{
    if (!value.isString())
        throw std::runtime_error("help content: expected a string");
    std::string text = value.toString().toStdString();
    static const std::string placeholder = "{supportAddress}";
    // Searching from the start again each time ends only because the address does not itself
    // contain the placeholder.
    for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder))
        text.replace(at, placeholder.size(), kSupportMailAddress);
    // "{key:showInspector}" is the chord the menus bind and "{otherKey:redo}"
    // the key's other chord in the same table, so the guide never names a key
    // that does nothing.
    for (const std::string keyOpen : {"{key:", "{otherKey:"}) {
        // For "{key:help}" at position 0, close is 9, the name is the 4 characters from position
        // 5, and all 10 characters are replaced by the chord. The "{key:" pass cannot match inside
        // "{otherKey:", because the brace must come directly before "key:".
        for (auto at = text.find(keyOpen); at != std::string::npos; at = text.find(keyOpen, at)) {
            const auto close = text.find('}', at);
            if (close == std::string::npos)
                throw std::runtime_error("help content: unterminated key name");
            const std::string name = text.substr(at + keyOpen.size(), close - at - keyOpen.size());
            const auto key = shortcutKeyNamed(name);
            if (!key)
                throw std::runtime_error("help content: no key named " + name);
            // The main chord is wrapped in an optional so both cases share one type; only the
            // other chord can be absent, and then the guide is rejected.
            const std::optional<std::string> chord =
                keyOpen == "{key:" ? std::optional<std::string>(shortcutText(*key)) : otherShortcutText(*key);
            if (!chord)
                throw std::runtime_error("help content: no other key for " + name);
            text.replace(at, close + 1 - at, *chord);
            // Continues after the inserted chord, so its text is not scanned for placeholders.
            at += chord->size();
        }
    }
    return text;
}

// A block is an object with one member, whose name is the kind and whose value is the content,
// such as {"body": "text"}. A value that is not an object arrives here as an empty one and fails
// the size check.
HelpBlock parseBlock(const QJsonObject& object)
{
    HelpBlock block;
    if (object.size() != 1)
        throw std::runtime_error("help content: a block has exactly one kind");
    const QString kind = object.begin().key();
    const QJsonValue value = object.begin().value();
    if (kind == QLatin1String("heading") || kind == QLatin1String("body") || kind == QLatin1String("note")) {
        block.kind = kind == QLatin1String("heading") ? HelpBlock::Kind::heading
            : kind == QLatin1String("body")           ? HelpBlock::Kind::body
                                                      : HelpBlock::Kind::note;
        block.text = utf8(value);
    } else if (kind == QLatin1String("steps")) {
        block.kind = HelpBlock::Kind::steps;
        for (const QJsonValue& step : value.toArray())
            block.steps.push_back(utf8(step));
    } else if (kind == QLatin1String("shortcuts")) {
        block.kind = HelpBlock::Kind::shortcuts;
        for (const QJsonValue& row : value.toArray()) {
            // A row that is not an array reads as an empty one, so it fails the size check too.
            const QJsonArray pair = row.toArray();
            if (pair.size() != 2)
                throw std::runtime_error("help content: a shortcut row is keys and action");
            block.shortcuts.push_back({utf8(pair[0]), utf8(pair[1])});
        }
    } else {
        throw std::runtime_error("help content: unknown block kind " + kind.toStdString());
    }
    return block;
}

std::vector<HelpGroup> loadResource()
{
    // Q_INIT_RESOURCE cannot be expanded inside a namespace, hence the call to a function at
    // global scope. Without it the linker may drop the static library's resource and the open
    // below would fail.
    initShellResources();
    QFile file(QStringLiteral(":/turnvale/help.json"));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("help content: the resource is missing");
    return parseHelpContent(file.readAll().toStdString());
}

} // namespace

// A heading "Zoom" followed by the steps "Open" and "Drag" gives "Zoom Open Drag". A shortcut row
// adds its keys, a space and its action, so a search can find a topic by chord as well.
std::string HelpTopic::plainText() const
{
    std::string text;
    bool first = true;
    for (const HelpBlock& block : blocks) {
        if (!first)
            text += ' ';
        first = false;
        switch (block.kind) {
        case HelpBlock::Kind::heading:
        case HelpBlock::Kind::body:
        case HelpBlock::Kind::note:
            text += block.text;
            break;
        case HelpBlock::Kind::steps:
            for (std::size_t i = 0; i < block.steps.size(); ++i)
                text += (i ? " " : "") + block.steps[i];
            break;
        case HelpBlock::Kind::shortcuts:
            for (std::size_t i = 0; i < block.shortcuts.size(); ++i)
                text += (i ? " " : "") + block.shortcuts[i].keys + " " + block.shortcuts[i].action;
            break;
        }
    }
    return text;
}

std::vector<HelpGroup> parseHelpContent(const std::string& json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw std::runtime_error("help content: not a JSON object");
    std::vector<HelpGroup> groups;
    // Missing "groups", "topics" or "blocks" arrays read as empty, while a missing title or id
    // throws in utf8.
    for (const QJsonValue& groupValue : document.object().value(QLatin1String("groups")).toArray()) {
        const QJsonObject groupObject = groupValue.toObject();
        HelpGroup group{utf8(groupObject.value(QLatin1String("title"))), {}};
        for (const QJsonValue& topicValue : groupObject.value(QLatin1String("topics")).toArray()) {
            const QJsonObject topicObject = topicValue.toObject();
            HelpTopic topic{utf8(topicObject.value(QLatin1String("id"))), utf8(topicObject.value(QLatin1String("title"))), {}};
            for (const QJsonValue& blockValue : topicObject.value(QLatin1String("blocks")).toArray())
                topic.blocks.push_back(parseBlock(blockValue.toObject()));
            group.topics.push_back(std::move(topic));
        }
        groups.push_back(std::move(group));
    }
    return groups;
}

const std::vector<HelpGroup>& helpContent()
{
    static const std::vector<HelpGroup> content = loadResource();
    return content;
}

const std::vector<HelpTopic>& allHelpTopics()
{
    // Holds copies of the topics, built once from helpContent.
    static const std::vector<HelpTopic> topics = [] {
        std::vector<HelpTopic> all;
        for (const HelpGroup& group : helpContent())
            all.insert(all.end(), group.topics.begin(), group.topics.end());
        return all;
    }();
    return topics;
}

// The pointer leads into the static table, so callers may keep it without owning it. Ids are
// compared exactly, including case; an unknown id gives null.
const HelpTopic* helpTopic(const std::string& id)
{
    for (const HelpTopic& topic : allHelpTopics())
        if (topic.id == id)
            return &topic;
    return nullptr;
}

} // namespace turnvale
