// The oriented scatter axes of a vector list, whose last answers are kept per thread: an answer
// asked again, after more other lists than are kept, after lists that differ from it in one
// bit only, or in a frame turned about its second axis, is what its first asking gave.
#include "fitting/arrangement_frame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace kv::testing {
namespace {

TEST(OrientedAxes, KeptAnswersAreThoseOfTheirOwnVectors) {
    std::vector<std::vector<Vec>> lists;
    for (int k = 0; k < 40; ++k) {
        std::vector<Vec> vecs;
        for (int i = 0; i < 3 + k % 5; ++i)
            vecs.push_back({std::sin(1.3 * i + k), std::cos(0.7 * i * k), 0.1 * i - 0.05 * k});
        lists.push_back(vecs);
    }
    // One bit apart from the first list, and the first list in reverse.
    std::vector<Vec> nudged = lists[0];
    nudged[1][2] = std::nextafter(nudged[1][2], 1.0);
    lists.push_back(nudged);
    lists.emplace_back(lists[0].rbegin(), lists[0].rend());
    const std::array<Vec, 3> frame = get_arrangement_frame(lists[0]);
    const std::array<Vec, 3> turned{invert(frame[0]), frame[1], invert(frame[2])};

    std::vector<std::array<Vec, 3>> first, first_turned;
    for (const auto& vecs : lists) {
        first.push_back(get_oriented_axes(vecs, frame));
        first_turned.push_back(get_oriented_axes(vecs, turned));
    }
    for (int round = 0; round < 2; ++round)
        for (size_t k = 0; k < lists.size(); ++k) {
            EXPECT_EQ(get_oriented_axes(lists[k], frame), first[k]) << "list " << k;
            EXPECT_EQ(get_oriented_axes(lists[k], turned), first_turned[k]) << "list " << k;
            // Asked in turn without anything between.
            EXPECT_EQ(get_oriented_axes(lists[k], frame), first[k]) << "list " << k;
        }
    // Axes are signed by the frame, so the turned frame gives other axes.
    EXPECT_NE(first[0], first_turned[0]);
}

}  // namespace
}  // namespace kv::testing
