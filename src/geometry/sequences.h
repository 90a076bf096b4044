// Sequence helpers of the geometry kit: neighbour pairs around a ring or along a chain, unordered
// pairs, triples over one or three ranges, and counted overlaps. Each builds its whole result as
// a vector of copies in the order of iteration.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <ranges>
#include <type_traits>
#include <utility>
#include <vector>

namespace kv {

template <std::ranges::random_access_range R>
using PairsOf =
    std::vector<std::pair<std::ranges::range_value_t<R>, std::ranges::range_value_t<R>>>;

// (s[i-1], s[i]) for i = headstart .. n-1, where s[-1] is the last element: headstart 0 gives the
// closed ring starting with (last, first), 1 the open chain, 2 the chain from (s[1], s[2]).
template <std::ranges::random_access_range R>
PairsOf<R> iterate_pairwise(const R& s, std::size_t headstart = 0) {
    const auto first = std::ranges::begin(s);
    const auto n = static_cast<std::size_t>(std::ranges::distance(s));
    PairsOf<R> pairs;
    if (headstart < n) pairs.reserve(n - headstart);
    for (std::size_t i = headstart; i < n; ++i) {
        const std::size_t previous = i == 0 ? n - 1 : i - 1;
        pairs.emplace_back(first[static_cast<std::ptrdiff_t>(previous)],
                           first[static_cast<std::ptrdiff_t>(i)]);
    }
    return pairs;
}

// Every unordered pair (s[i], s[j]) with i < j, by ascending i, then ascending j.
template <std::ranges::random_access_range R>
PairsOf<R> iterate_dyads(const R& s) {
    const auto first = std::ranges::begin(s);
    const auto n = std::ranges::distance(s);
    PairsOf<R> pairs;
    if (n > 1) pairs.reserve(static_cast<std::size_t>(n * (n - 1) / 2));
    for (std::ptrdiff_t i = 0; i < n; ++i)
        for (std::ptrdiff_t j = i + 1; j < n; ++j) pairs.emplace_back(first[i], first[j]);
    return pairs;
}

// Every triple (x, y, z) with x from rx, y from ry, z from rz; x varies slowest, z fastest.
template <std::ranges::forward_range Rx, std::ranges::forward_range Ry,
          std::ranges::forward_range Rz>
auto iterate_cuboidal_combinations(const Rx& rx, const Ry& ry, const Rz& rz) {
    using T = std::common_type_t<std::ranges::range_value_t<Rx>, std::ranges::range_value_t<Ry>,
                                 std::ranges::range_value_t<Rz>>;
    std::vector<std::array<T, 3>> triples;
    for (const auto& x : rx)
        for (const auto& y : ry)
            for (const auto& z : rz) triples.push_back({T(x), T(y), T(z)});
    return triples;
}

// Every triple (x, y, z) with x, y and z from the one range r; x varies slowest, z fastest.
template <std::ranges::forward_range R>
auto iterate_cubic_combinations(const R& r) {
    return iterate_cuboidal_combinations(r, r, r);
}

// How many of the items, counted with repetition, occur in the collection.
template <std::ranges::input_range Items, std::ranges::input_range Collection>
std::size_t get_overlap(const Items& items, const Collection& collection) {
    std::size_t count = 0;
    for (const auto& item : items)
        if (std::ranges::find(collection, item) != std::ranges::end(collection)) ++count;
    return count;
}

}  // namespace kv
