// A frame of axes tied to the atoms of an arrangement rather than to the laboratory, so that a
// rotated, translated or mirrored copy of an arrangement is scanned and started the same way.
// The first axis points at an atom farthest from the centroid, the second towards the atom
// farthest from that axis, and the third completes the frame with either hand. Among atoms that
// tie within a tolerance relative to the arrangement's size, and between the two hands, the frame
// in which the atoms' coordinates sort first wins; frames that tie in that as well see the same
// arrangement, so which of them is taken does not matter. The scatter-matrix axes are then given
// signs, and a basis where their spreads are equal, from this frame.
#pragma once

#include <array>
#include <vector>

#include "geometry/vec.h"

namespace kv {

// Relative size (to the largest distance from the centroid) below which two distances, or two
// coordinates, count as equal when the frame is chosen.
inline constexpr double FRAME_TIE_TOLERANCE = 1e-7;

// The frame's axes; the identity for an empty arrangement or one with every vector at zero.
std::array<Vec, 3> get_arrangement_frame(const std::vector<Vec>& vecs);

// Scatter-matrix axes of `vecs` (shortest, middle, longest) with signs and, where spreads are
// equal, directions fixed by `frame`.
std::array<Vec, 3> get_oriented_axes(const std::vector<Vec>& vecs, const std::array<Vec, 3>& frame);

// `v` turned positive against the first frame axis it is not perpendicular to.
Vec orient_by_frame(const Vec& v, const std::array<Vec, 3>& frame);

// Whether a comes before b in the order of their coordinates in `frame`, coordinates within the
// frame tolerance (relative to the longer vector) counting as equal.
bool precedes_in_frame(const Vec& a, const Vec& b, const std::array<Vec, 3>& frame);

// Indices of `vecs` ordered by their coordinates in `frame` (ties within the tolerance keep
// index order).
std::vector<int> get_frame_order(const std::vector<Vec>& vecs, const std::array<Vec, 3>& frame);

}  // namespace kv
