// The key-map builder from arbitrary sorted key sets: the built file reopens
// and reads back as the same map, by lookups and by a full stream.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "fst/builder.hpp"
#include "fst/map.hpp"

using namespace kesu::index::fst;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Keys separated by 0xFF bytes; each key's value comes from its bytes, so
  // that small and wide outputs both occur.
  std::map<std::string, std::uint64_t> pairs;
  std::string key;
  auto add = [&]() {
    std::uint64_t value = 0;
    for (const char c : key) value = value * 131 + static_cast<std::uint8_t>(c);
    if (!key.empty() && static_cast<std::uint8_t>(key[0]) % 3 == 0) value <<= 40;
    pairs.emplace(key, value);
    key.clear();
  };
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0xFF) {
      add();
    } else {
      key += static_cast<char>(data[i]);
    }
  }
  if (size > 0) add();

  VectorSink sink;
  auto builder = Builder::create(sink);
  if (!builder.ok()) std::abort();
  for (const auto& [k, v] : pairs) {
    if (!builder->insert(k, v).ok()) std::abort();
  }
  // A repeated or smaller key is refused and changes nothing.
  if (!pairs.empty() && builder->insert(pairs.begin()->first, 1).ok()) std::abort();
  if (!builder->finish().ok()) std::abort();

  auto map = Map::open(sink.take());
  if (!map.ok() || map->len() != pairs.size()) std::abort();
  auto all = map->stream().collect();
  if (!all.ok() || all->size() != pairs.size()) std::abort();
  if (!std::equal(all->begin(), all->end(), pairs.begin(), pairs.end(),
                  [](const auto& a, const auto& b) {
                    return a.first == b.first && a.second == b.second;
                  })) {
    std::abort();
  }
  for (const auto& [k, v] : pairs) {
    auto got = map->get(k);
    if (!got.ok() || *got != std::optional<std::uint64_t>(v)) std::abort();
    auto longer = map->get(k + '\xFF');
    if (!longer.ok() || longer->has_value()) std::abort();
  }
  return 0;
}
