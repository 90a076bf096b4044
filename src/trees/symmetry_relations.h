// Symmetry relations between models: for every child model (a distorted version of others) its
// parent models in order and, per parent, the alternative instructions that build the child's
// belts from the parent's prototype vertices, one per way the child's axis can lie in the
// parent. The table is literal text, one child per line, embedded at build time and read once.
//
// An instruction is checked against the two prototypes: every parent vertex used once, the
// child's belt sizes, the vertices of each child belt at one height along a common axis (a belt
// with a height modulation at as many heights as its modulation pattern has values; the axis is
// sought among the directions of vertices, sums and differences of two vertices and normals of
// pairs of chords), and the fit of the child to the parent's prototype through the instruction.
#pragma once

#include <cmath>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "geometry/vec.h"
#include "record/ordered_map.h"
#include "record/value.h"

namespace kv {

struct ModelPrecursor;

extern const std::string_view EMBEDDED_RELATIONS_TEXT;

// A malformed relation record or an instruction that does not fit its models.
struct RelationError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// "same": the child has the parent's belt sizes and takes the parent fit's belts as they are.
// Otherwise, for each child belt in belt order, the parent vertex numbers it is made of
// (prototype order, belt after belt, from 0); the order inside a belt does not matter.
struct RelationInstruction {
    bool same = false;
    std::vector<std::vector<int>> belts;
    bool operator==(const RelationInstruction&) const = default;
};
using Instructions = std::vector<RelationInstruction>;
// Parent model name -> its instructions, parents in relation order.
using ParentSchemes = OrderedMap<Instructions>;

struct SymmetryRelations {
    // Children in table order.
    std::vector<std::pair<std::string, ParentSchemes>> entries;
    std::unordered_map<std::string, size_t> index;

    // The parents of a child, or null for a model that is not a child.
    const ParentSchemes* find(const std::string& child) const;
    bool is_child(const std::string& model) const { return find(model) != nullptr; }
    // Parent names in relation order (empty for a model that is not a child).
    std::vector<std::string> get_parent_names(const std::string& child) const;
};

// The built-in table (read on first use; a fault in the built data raises RelationError).
const SymmetryRelations& DICT_SYMMETRY_RELATIONS();

// Reads relation lines ('>child', {'>parent': (instruction, ...), ...}), where an instruction is
// 'same' or a list of lists of vertex numbers. Checks the form, that every parent has at least
// one instruction and that no child appears twice. Throws RelationError naming the line.
SymmetryRelations read_relations_text(std::string_view text);

// The literal form of one instruction and of one table line.
Value instruction_to_value(const RelationInstruction& instruction);
std::string format_relation_line(const std::string& child, const ParentSchemes& schemes);

struct RelationCounts {
    int children = 0;
    int links = 0;  // (child, parent) pairs
    int same = 0;
    int mappings = 0;
};
RelationCounts count_relations(const SymmetryRelations& relations);

// The parent vertex numbers of each child belt; "same" expands to the parent's own belts.
std::vector<std::vector<int>> get_instruction_belts(const ModelPrecursor& parent,
                                                    const RelationInstruction& instruction);

// Vertices of one child belt whose heights along the axis differ by more than this are not one
// belt (prototypes are scaled to a mean vertex distance of about 1).
inline constexpr double RELATION_HEIGHT_TOLERANCE = 1e-6;
// A child that can take the parent's exact shape reaches this delta through each instruction.
inline constexpr double RELATION_FIT_TOLERANCE = 1e-4;

// Vertex positions of each child belt grouped by the values of the belt's height modulations at
// the vertex (indices into the belt's remaining vertices): one group for a flat belt, two for a
// zigzag belt, and so on.
std::vector<std::vector<std::vector<int>>> get_height_groups(const ModelPrecursor& child);

// Candidate directions of a child's axis in a set of points, one of each opposite pair: the
// directions of the points, of sums and differences of two points, normals of pairs of
// differences, and the coordinate axes with their normals to each difference (for collinear
// points).
std::vector<Vec> get_candidate_axes(const std::vector<Vec>& points);

// The faults of an instruction that the prototypes show without fitting: vertex counts, belt
// count and sizes, every parent vertex used once, and each child belt at one height along the
// common axis. Empty when it passes.
std::vector<std::string> check_relation_instruction(const ModelPrecursor& child,
                                                    const ModelPrecursor& parent,
                                                    const RelationInstruction& instruction);

// The child fitted to the parent's prototype through an instruction.
struct RelationFit {
    double delta = INFINITY;
    // Whether every parent vertex ended on the child belt the instruction gave it (the fit may
    // swap atoms between belts when it starts far off, and then the instruction is not what
    // reached the shape).
    bool belts_kept = false;
    // The child's axis in the frame of the points, as fitted.
    Vec axis{0.0, 0.0, 0.0};
    // The point on each child vertex (flat, belt after belt), as fitted.
    std::vector<int> pairing;
    bool exact() const { return belts_kept && delta < RELATION_FIT_TOLERANCE; }
};
// Passes allowed to a relation fit that has not reached the tolerance after a winner's passes.
inline constexpr int RELATION_FIT_PASSES = 60;
// The candidate is fitted as a model run fits its winner (two passes, then up to ten, and up to
// RELATION_FIT_PASSES while it is not exact); the best
// of the child's degenerate versions that keeps the belts, else the best one.
RelationFit fit_child_to_parent(const ModelPrecursor& child, const ModelPrecursor& parent,
                                const RelationInstruction& instruction);
// The same fit to any points (an instance of the parent at other parameter values), with the
// point numbers of each child belt.
RelationFit fit_child_to_points(const ModelPrecursor& child, const std::vector<Vec>& points,
                                const std::vector<std::vector<int>>& belts);

}  // namespace kv
