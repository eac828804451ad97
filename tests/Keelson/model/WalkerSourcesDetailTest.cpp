#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Keelson/model/WalkerSourcesDetail.h"

namespace keelson {
namespace {

// Several keys looked up in one pass find what find() finds for each, from
// any position, and nothing for missing keys or for values that are no map.
TEST(WalkerSourcesDetailTest, FindEachAnswersAsFindForEveryKey) {
    DocumentDictionary dictionary;
    const DictionaryArena::Scope scope(&dictionary.arena());
    const std::array<DictKey, 3> keys{"master_mob_id"_key, "channel"_key, "rendered_effect"_key};
    const std::vector<std::vector<const char*>> layouts = {
        {},
        {"channel"},
        {"rendered_effect", "name", "channel", "master_mob_id"},
        {"a", "b", "c", "d", "e", "master_mob_id", "f", "g", "h", "i", "j", "k", "l", "channel"},
        {"master_mob_id", "channel", "rendered_effect", "extra"},
    };
    for (const auto& layout : layouts) {
        DictValue map = DictValue::map();
        std::int64_t value = 0;
        for (const char* key : layout) map[DictKey::fromText(key)] = ++value;
        const std::array<const DictValue*, 3> found = walkerdetail::findEach(std::as_const(map), keys);
        const std::array<DictValue*, 3> mutableFound = walkerdetail::findEach(map, keys);
        for (std::size_t i = 0; i < keys.size(); ++i) {
            EXPECT_EQ(found[i], std::as_const(map).find(keys[i])) << keys[i].text() << " of " << layout.size();
            EXPECT_EQ(mutableFound[i], found[i]);
        }
    }
    const DictValue notAMap = DictValue::list();
    for (const DictValue* found : walkerdetail::findEach(notAMap, keys)) EXPECT_EQ(found, nullptr);
}

} // namespace
} // namespace keelson
