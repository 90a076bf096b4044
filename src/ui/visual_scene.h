// The picture of the polyhedron viewer without any window: the vertex sets (atoms, model
// vertices, Voronoi vertices) with labels, coordinate texts and colours, their edges, the
// deviation pairs, the visibility toggles and the view state (angles, scale). Built once from a
// model precursor, an arrangement with or without its fit, or a unit cell; every frame rotates
// unrotated copies by R = Rz(gamma)·Ry(beta)·Rx(alpha), projects orthographically and sorts the
// drawable items by depth. Nothing here includes Qt, so the maths is tested without a window.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "geometry/vec.h"
#include "record/value.h"

namespace kv {
struct AtomArrangement;
struct ModelFit;
struct ModelPrecursor;
struct Structure;
}  // namespace kv

namespace kv::ui {

using Edge = std::pair<int, int>;
using Rgb = std::uint32_t;  // 0xRRGGBB

// Disc colour of an element symbol (dummy atoms, cell corners and Voronoi vertices included).
Rgb get_element_colour(std::string_view element);

inline constexpr Rgb MODEL_VERTEX_COLOUR = 0x4455ff;
inline constexpr Rgb MODEL_EDGE_COLOUR = 0x8899ff;
inline constexpr Rgb VORONOI_EDGE_COLOUR = 0xcc00cc;
inline constexpr Rgb VORONOI_VERTEX_COLOUR = 0x990099;
inline constexpr Rgb ACTIVE_COLOUR = 0xffffff;
inline constexpr Rgb INACTIVE_COLOUR = 0x777777;
inline constexpr Rgb UNKNOWN_ELEMENT_COLOUR = 0x777777;

// Visibility toggles in the order of their boxes.
enum class Toggle { Atoms, Voronoi, Model, Labels, Coords, Deviations, Axes, ModelAxis };
inline constexpr int N_TOGGLES = 8;
inline constexpr std::array<std::string_view, N_TOGGLES> TOGGLE_NAMES{
    "atoms", "voronoi", "model", "labels", "coords.", "Δ / pm", "axes", ">"};
enum class ToggleState { Absent, Off, On };

// Toggles shared by every viewer of the program while it runs; not stored in any file.
struct VisualPreferences {
    std::array<bool, N_TOGGLES> on{true, false, true, false, false, true, true, false};
    bool& operator[](Toggle t) { return on[static_cast<int>(t)]; }
    bool operator[](Toggle t) const { return on[static_cast<int>(t)]; }
};

enum class ViewKind { DynamicModel, VoronoiWithModel, AtomsWithModel, UnitCell, Arrangement };

struct VertexSet {
    std::vector<Vec> vecs;
    std::vector<std::string> labels;
    std::vector<std::string> coords;
    std::vector<Rgb> colours;
    size_t size() const { return vecs.size(); }
    void add(const Vec& v, std::string label, std::string coord, Rgb colour) {
        vecs.push_back(v);
        labels.push_back(std::move(label));
        coords.push_back(std::move(coord));
        colours.push_back(colour);
    }
};

// A deviation line: a real (or Voronoi) vertex and its model vertex, with the distance in pm.
struct DeviationPair {
    int real = 0;
    int model = 0;
    std::string label;
};

// Voronoi vertices (Cartesian, Angstrom) and their edges as index pairs: what the Voronoi code
// hands the viewer.
struct VoronoiPicture {
    std::vector<Vec> vertices;
    std::vector<Edge> edges;
};
// Builds the Voronoi vertices around a unit cell on first demand; may throw.
using VoronoiProvider = std::function<VoronoiPicture()>;

// One atom of a unit-cell picture; the last eight are the cell corners (element "Cell").
struct CellAtom {
    std::string name;
    std::string element;
    Vec vec_fract{};
};
struct CellPicture {
    std::vector<CellAtom> atoms;
    Mat matrix_to_cart{{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}};
    VoronoiProvider voronoi;  // empty: no Voronoi diagram can be built
};

// The Voronoi diagram of a structure's molecule selection in and around its unit cell: the
// vertices around the cell (Cartesian) and their edges. Throws ConstructionFailure.
VoronoiPicture get_voronoi_picture_around_cell(const Structure& structure);

inline constexpr double START_SCALE_FACTOR = 0.4;
// Bond searches that find this many bonds draw none.
inline constexpr size_t MAX_BONDS = 2000;
inline constexpr const char* TOO_MANY_BONDS = "Too many edges or bonds to display.";

struct VisualScene {
    ViewKind view = ViewKind::Arrangement;
    VertexSet real, model, voronoi;  // unrotated, Angstrom about the picture's centre
    std::vector<Edge> real_edges, model_edges, voronoi_edges;
    std::vector<DeviationPair> deviations;
    bool deviations_to_voronoi = false;  // pairs of Voronoi and model vertex
    Vec model_axis{0.0, 0.0, 1.0};
    std::array<Vec, 3> cell_axes{Vec{1.0, 0.0, 0.0}, Vec{0.0, 1.0, 0.0}, Vec{0.0, 0.0, 1.0}};
    std::array<ToggleState, N_TOGGLES> toggles{};
    double alpha = 0.0, beta = 0.0, gamma = 0.0;
    double scale_factor = START_SCALE_FACTOR;
    Vec centre_cart{0.0, 0.0, 0.0};  // the picture's centre in the crystal
    Mat matrix_to_fract{{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}};
    VoronoiProvider voronoi_provider;  // unit cell only
    std::string message;               // for the owner's comment line
    bool message_is_error = false;

    ToggleState& toggle(Toggle t) { return toggles[static_cast<int>(t)]; }
    ToggleState toggle(Toggle t) const { return toggles[static_cast<int>(t)]; }
    bool is_on(Toggle t) const { return toggle(t) == ToggleState::On; }
    bool holds_real_and_model() const { return real.size() > 0 && model.size() > 0; }
};

// R = Rz(gamma)·Ry(beta)·Rx(alpha) as rows.
Mat get_view_rotation(double alpha, double beta, double gamma);

// Screen position of a rotated vector: (W/2 + p·x, H/2 + p·y), p = scale factor · min(W, H).
struct ScreenPoint {
    double x = 0.0, y = 0.0;
};
ScreenPoint project(const Vec& v, double width, double height, double scale_factor);

// Angle changes of a drag and the zoom of a wheel turn.
void apply_left_drag(VisualScene& scene, double dx, double dy, double width, double height);
void apply_right_drag(VisualScene& scene, double dx, double dy, double width, double height);
void apply_wheel(VisualScene& scene, double delta);

// Bonds between points closer than the sum of their radii (missing radii never bond); when
// MAX_BONDS or more are found, none, and `too_many` is set.
std::vector<Edge> get_bonds(const std::vector<Vec>& vecs, const std::vector<double>& radii,
                            bool& too_many);
// Edges of the convex hull of the points; none for a degenerate set. Throws
// ConstructionFailure when the hull cannot be built.
std::vector<Edge> get_hull_edges(const std::vector<Vec>& vecs);

// Views. `radii` are the atoms' radii in the arrangement's atom order (empty: unknown); the
// fit may be null or unfitted.
VisualScene create_arrangement_scene(const AtomArrangement& arrangement, const ModelFit* fit,
                                     const Value& dict_input, const VisualPreferences& prefs,
                                     const std::vector<double>& radii = {});
VisualScene create_cell_scene(const CellPicture& cell, const VisualPreferences& prefs);
// Shows the Voronoi vertices around the cell the first time they are asked for; a failure of
// the provider leaves none and puts its message in the scene.
void ensure_cell_voronoi(VisualScene& scene);

// The toggle as a click on its box switches it, with the preference rules.
void switch_toggle(VisualScene& scene, Toggle t, VisualPreferences& prefs);

// One frame's vertex sets after rotation.
struct RotatedScene {
    std::vector<Vec> real, model, voronoi;
    Vec model_axis{};
    std::array<Vec, 3> cell_axes{};
};
RotatedScene rotate_scene(const VisualScene& scene);

enum class ItemKind {
    AtomDisc,
    RealEdge,
    ModelDisc,
    ModelAxis,
    ModelEdge,
    VoronoiEdge,
    VoronoiDisc,
    Deviation,
    CellCorner
};
struct DepthItem {
    double key = 0.0;
    ItemKind kind = ItemKind::AtomDisc;
    int index = 0;  // vertex, edge or deviation index
};
// The items to draw, sorted by increasing depth (later items cover earlier ones); ties keep
// the order in which the items were listed.
std::vector<DepthItem> build_depth_list(const VisualScene& scene, const RotatedScene& frame);

}  // namespace kv::ui
