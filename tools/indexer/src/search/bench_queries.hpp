// The fixed queries of the bench command: the maintenance command that runs
// them and the search benchmark that times them the same way.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kesu::index {

// One fixed query of the bench command.
struct BenchQuery {
  std::string_view name;
  std::string_view query;
  std::uint32_t distance;
};

// The bench command's queries, in the order it runs them.
inline constexpr std::array<BenchQuery, 5> BENCH_QUERIES = {{
    {"typo", "solvenar tinkory", 2},
    {"reordered", "twinkory zelto", 1},
    {"prefix", "catalog artist 42 venue standard 4242", 1},
    {"title_artist", "venue standard 4242 catalog artist 42", 1},
    {"miss", "zzzz nonexistent karaoke", 2},
}};

}  // namespace kesu::index
