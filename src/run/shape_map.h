// Shape maps: the shape measure S of one model plotted against that of another model of the
// same vertex count for every arrangement of a run that has both, with the minimal-distortion
// path between the two ideal shapes. The path is found by fitting: model B is fitted to the
// ideal shape of A, which pairs A's vertices with B's fitted ones; the shapes on the straight
// line between the paired vertices (both taken to unit size about their centroids) are then
// fitted with A and with B, giving one (S_A, S_B) point per step. The first point is
// (0, S of B on ideal A), the last (S of A on the B shape, 0).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "record/value.h"

namespace kv {

struct AtomArrangement;
struct MainProcess;
struct ModelPrecursor;

struct ShapeMapPoint {
    std::string file;
    std::string arrangement;
    double s_a = 0.0;
    double s_b = 0.0;
};

struct ShapeMap {
    std::string model_a, model_b;
    std::vector<ShapeMapPoint> points;
    std::vector<std::pair<double, double>> path;  // (S_A, S_B) from ideal A to ideal B
};

// Steps of the interpolation between the ideal shapes (path points = steps + 1).
inline constexpr int SHAPE_MAP_PATH_STEPS = 20;

// Every arrangement of the runs with a finite fit of both models, in run order.
std::vector<ShapeMapPoint> collect_shape_map_points(const std::vector<const MainProcess*>& runs,
                                                    const std::string& model_a,
                                                    const std::string& model_b);
// The minimal-distortion path. Throws RunFailure when the models' vertex counts differ.
std::vector<std::pair<double, double>> get_minimal_distortion_path(
    const ModelPrecursor& a, const ModelPrecursor& b, const Value& dict_input,
    int steps = SHAPE_MAP_PATH_STEPS);
// Points and path for two models named as in the library (the runs' own precursors first,
// then the built-in library). Throws RunFailure for an unknown model or unequal vertex counts.
ShapeMap create_shape_map(const std::vector<const MainProcess*>& runs, const std::string& model_a,
                          const std::string& model_b);

// The scale of a plot of the map: a round tick step (1, 2 or 5 times a power of ten) giving
// about five ticks, both axes up to the largest S of the points and the path rounded up to a
// whole step (1 when there is none), and the decimals a tick label needs.
struct ShapeMapScale {
    double top = 1.0;
    double step = 0.2;
    int places = 1;
};
ShapeMapScale get_shape_map_scale(const ShapeMap& map);

// "file,arrangement,S(A),S(B)" and one line per point; then the path as "path,,S_A,S_B".
std::string get_shape_map_csv(const ShapeMap& map);
// The plot as a PNG file. Throws RunFailure when the file cannot be written.
// The table beside a shape map plot: the plot's path with its ending replaced by ".csv".
std::string get_shape_map_csv_path(const std::string& png_path);

void write_shape_map_png(const ShapeMap& map, const std::string& path, int width = 800,
                         int height = 600);

// "A,B" split into the two model names; false when it is not two names and a comma.
bool split_shape_map_models(const std::string& models, std::string& model_a, std::string& model_b);
// The point of one arrangement when it has a finite fit of both models.
std::optional<ShapeMapPoint> get_shape_map_point(const std::string& file,
                                                 const AtomArrangement& arrangement,
                                                 const std::string& model_a,
                                                 const std::string& model_b);

// The batch tool's --shape-map: the points gathered while the run streamed, the two model names
// and the PNG path; writes the PNG and a CSV beside it. Returns 0, or 1 with a message on `err`.
int write_batch_shape_map(std::vector<ShapeMapPoint> points, const std::string& model_a,
                          const std::string& model_b, const std::string& png_path,
                          std::ostream& err);

}  // namespace kv
