/*
 * Computes the path between two ideal shapes by repeated fitting, joins it with the shape measures
 * of fitted arrangements and renders both as a CSV table and a PNG plot. create_shape_map looks up
 * the two precursors, has the path computed and then gathers the points, which come from fits the
 * arrangements already hold. The batch entry passes no runs and puts in points collected
 * elsewhere. Failures travel as RunFailure, which only write_batch_shape_map catches and turns
 * into a return code.
 */
#include "run/shape_map.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <ostream>
#include <sstream>

#include "fitting/atom_arrangement.h"
#include "fitting/model_fit.h"
#include "geometry/number_format.h"
#include "geometry/output_file.h"
#include "models/library.h"
#include "models/precursor.h"
#include "record/settings.h"
#include "record/warnings.h"
#include "run/main_process.h"
#include "run/raster_image.h"

namespace kv {

namespace {

// Belt order is kept, so a vertex's position in the result is also its index as an atom in
// fit_shape and the index that map_belts refers to later.
std::vector<Vec> flatten(const std::vector<std::vector<Vec>>& belts) {
    std::vector<Vec> out;
    for (const auto& belt : belts) out.insert(out.end(), belt.begin(), belt.end());
    return out;
}

// The points about their centroid with a root-mean-square distance of 1.
std::vector<Vec> normalised(std::vector<Vec> points) {
    const Vec c = get_centroid(points);
    double total = 0.0;
    for (Vec& p : points) {
        p = diff(p, c);
        total += get_squared_length(p);
    }
    // The factor is sqrt(n / sum of squared distances). Two points 4 apart lie 2 from their
    // centroid, the sum is 8, and sqrt(2 / 8) = 0.5 brings them to distance 1. If all points
    // coincide the sum is 0, and factor 1 avoids the division.
    const double f = total > 0.0 ? std::sqrt(static_cast<double>(points.size()) / total) : 1.0;
    for (Vec& p : points) p = scale(p, f);
    return points;
}

// A shape and the best fit of a model to it; the fit points into the shape's arrangement.
struct ShapeFit {
    // Held on the heap so that its address stays the same when a ShapeFit is moved; the fit's
    // pointers would dangle otherwise. Being declared before the fit, it is also destroyed after
    // it.
    std::unique_ptr<AtomArrangement> arrangement;
    ModelFit fit;
};

ShapeFit fit_shape(const std::vector<Vec>& shape, const PreparedModel& model,
                   const Value& dict_input, Value& dict_warnings) {
    std::vector<ArrangementAtom> atoms;
    for (size_t i = 0; i < shape.size(); ++i)
        atoms.push_back({"X" + std::to_string(i + 1), "X", shape[i]});
    ShapeFit out;
    out.arrangement = std::make_unique<AtomArrangement>(
        ArrangementSource{"shape"}, std::move(atoms), 0, ArrangementType::Molecule, dict_input,
        dict_warnings, SelectedLibrary{});
    // Keeps the fit with the lowest delta; on a tie the earlier one stays, and a delta that is not
    // a number never wins. If no fit beats the default-constructed one, that one is returned, so
    // callers that need a real fit have to test delta against INF.
    for (ModelFit& fit : out.arrangement->run_model(model, dict_warnings))
        if (fit.delta < out.fit.delta) out.fit = std::move(fit);
    return out;
}

long long count_vertices(const ModelPrecursor& p) {
    long long n = 0;
    for (const auto& belt : p.prototype) n += static_cast<long long>(belt.size());
    return n;
}

// Precursors of the named models, from the runs or the built-in library; kept alive here.
struct ModelSource {
    // Owning pointers keep each precursor at a fixed address when the vector grows, so the pointer
    // from a first find() survives a second one.
    std::vector<std::unique_ptr<ModelPrecursor>> own;
    const ModelPrecursor* find(const std::vector<const MainProcess*>& runs,
                               const std::string& name) {
        // The first run that has the name wins, and the built-in library is asked only when no run
        // has it.
        for (const MainProcess* run : runs) {
            const auto it = run->dict_model_precursors.find(name);
            if (it != run->dict_model_precursors.end()) return it->second.get();
        }
        const auto& library = DICT_BLUEPRINTS_BY_NAME();
        const auto it = library.find(name);
        if (it == library.end())
            throw RunFailure("Unknown model '" + name + "' for the shape map.");
        // The precursor is built from a copy, so the shared library entry itself is not handed to
        // it.
        Blueprint copy = *it->second;
        own.push_back(std::make_unique<ModelPrecursor>(copy));
        return own.back().get();
    }
};

}  // namespace

std::vector<ShapeMapPoint> collect_shape_map_points(const std::vector<const MainProcess*>& runs,
                                                    const std::string& model_a,
                                                    const std::string& model_b) {
    std::vector<ShapeMapPoint> points;
    for (const MainProcess* run : runs)
        for (const auto& structure : run->structures)
            for (const auto& arrangement : structure->arrangement_objects) {
                if (auto point =
                        get_shape_map_point(structure->file_name, *arrangement, model_a, model_b))
                    points.push_back(std::move(*point));
            }
    return points;
}

std::vector<std::pair<double, double>> get_minimal_distortion_path(const ModelPrecursor& a,
                                                                   const ModelPrecursor& b,
                                                                   const Value& dict_input,
                                                                   int steps) {
    // Each vertex of A needs exactly one partner in B for the interpolation below, which unequal
    // counts cannot give.
    if (count_vertices(a) != count_vertices(b))
        throw RunFailure("Models " + a.name + " and " + b.name +
                         " have different vertex counts; a shape map needs one count.");
    const PreparedModel prepared_a = prepare_model(a), prepared_b = prepare_model(b);
    // A catalogue of its own takes the warnings of these helper fits, so they do not mix with the
    // warnings of a run.
    Value dict_warnings = create_warning_catalogue();
    const std::vector<Vec> shape_a = normalised(flatten(a.prototype));
    // B on ideal A pairs every vertex of A with one of B's fitted vertices.
    const ShapeFit b_on_a = fit_shape(shape_a, prepared_b, dict_input, dict_warnings);
    // Written as a negated comparison so that a delta that is not a number is refused along with
    // an infinite one.
    if (!(b_on_a.fit.delta < INF))
        throw RunFailure("Model " + b.name + " could not be fitted to the ideal " + a.name + ".");
    // Reorders B's fitted vertices into A's vertex order. With map_belts = {2, 0, 1},
    // belts_model[0] goes to partner[2], belts_model[1] to partner[0] and belts_model[2] to
    // partner[1]. Indices outside A's range are passed over.
    std::vector<Vec> partner(shape_a.size(), Vec{0.0, 0.0, 0.0});
    for (size_t i = 0; i < b_on_a.fit.map_belts.size() && i < b_on_a.fit.belts_model.size(); ++i) {
        const int k = b_on_a.fit.map_belts[i];
        if (k >= 0 && static_cast<size_t>(k) < partner.size())
            partner[static_cast<size_t>(k)] = b_on_a.fit.belts_model[i];
    }
    // Taken from the arrangement through mirror_for_fit and not from shape_a, because start[i] and
    // end[i] must lie in the same frame as well as in the same vertex order.
    std::vector<Vec> start;
    for (const Vec& v : b_on_a.arrangement->vecs_to_fit)
        start.push_back(b_on_a.arrangement->mirror_for_fit(v));
    // B's fitted vertices get the same centroid and size rule as shape_a, so the line between the
    // shapes carries no shift or change of scale from the fit.
    const std::vector<Vec> end = normalised(partner);
    std::vector<std::pair<double, double>> path;
    for (int step = 0; step <= steps; ++step) {
        // At step 5 of 20, t is 0.25 and every vertex lies a quarter of the way from A to its
        // partner in B.
        const double t = static_cast<double>(step) / steps;
        std::vector<Vec> shape;
        for (size_t i = 0; i < start.size(); ++i)
            shape.push_back(add_vec(scale(start[i], 1.0 - t), scale(end[i], t)));
        // Both values of step 0 are known without a new fit: A on itself is 0, and B on A was
        // fitted above. The last step is fitted like the others, so its S_B is a computed value
        // and not a set 0.
        const double s_a =
            step == 0
                ? 0.0
                : fit_shape(shape, prepared_a, dict_input, dict_warnings).fit.get_shape_measure();
        const double s_b =
            step == 0
                ? b_on_a.fit.get_shape_measure()
                : fit_shape(shape, prepared_b, dict_input, dict_warnings).fit.get_shape_measure();
        path.emplace_back(s_a, s_b);
    }
    return path;
}

ShapeMap create_shape_map(const std::vector<const MainProcess*>& runs, const std::string& model_a,
                          const std::string& model_b) {
    // Has to outlive a and b, which may point to precursors it owns.
    ModelSource source;
    const ModelPrecursor* a = source.find(runs, model_a);
    const ModelPrecursor* b = source.find(runs, model_b);
    // The settings of the first run serve for the whole path, even when several runs are given;
    // without runs the defaults are used.
    Value dict_input = runs.empty() ? create_dict_input() : runs.front()->dict_input;
    // The shapes fitted for the path consist of prototype vertices alone, with no central atom
    // that a fit could include.
    dict_input.set("fit_includes_central_atoms", false);
    ShapeMap map;
    map.model_a = model_a;
    map.model_b = model_b;
    map.path = get_minimal_distortion_path(*a, *b, dict_input);
    map.points = collect_shape_map_points(runs, model_a, model_b);
    return map;
}

std::string get_shape_map_csv(const ShapeMap& map) {
    // Quotes every text it is given, needed or not, and doubles inner quotes: a"b becomes "a""b".
    const auto quoted = [](const std::string& s) {
        std::string out = "\"";
        for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
        return out + "\"";
    };
    std::ostringstream out;
    out << "file,arrangement," << quoted("S(" + map.model_a + ")") << ","
        << quoted("S(" + map.model_b + ")") << "\n";
    for (const ShapeMapPoint& p : map.points)
        out << quoted(p.file) << "," << quoted(p.arrangement) << "," << repr_number(p.s_a) << ","
            << repr_number(p.s_b) << "\n";
    for (const auto& [s_a, s_b] : map.path)
        out << "path,," << repr_number(s_a) << "," << repr_number(s_b) << "\n";
    return out.str();
}

namespace {

constexpr std::uint32_t PLOT_BACKGROUND = 0xffffff, PLOT_INK = 0x000000, PLOT_GRID = 0xdddddd;
constexpr std::uint32_t PLOT_PATH = 0x4455ff, PLOT_POINT = 0xdd3333;
constexpr int MARGIN_LEFT = 80, MARGIN_RIGHT = 30, MARGIN_TOP = 40, MARGIN_BOTTOM = 60;
constexpr int TEXT_SCALE = 2;

// Takes the smallest of 1, 2, 5 or 10 times a power of ten that is not below a fifth of top. For
// top = 12 the fifth is 2.4, the power 1 and the step 5. top must be above 0 for the logarithm;
// the last return only catches rounding in it.
double get_tick_step(double top) {
    const double raw = top / 5.0;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double f : {1.0, 2.0, 5.0, 10.0})
        if (f * power >= raw) return f * power;
    return 10.0 * power;
}

}  // namespace

ShapeMapScale get_shape_map_scale(const ShapeMap& map) {
    double top = 0.0;
    for (const ShapeMapPoint& p : map.points) top = std::max({top, p.s_a, p.s_b});
    for (const auto& [s_a, s_b] : map.path) top = std::max({top, s_a, s_b});
    // With no points, or with zeros only, the axes still need a length; an infinite value falls
    // back to 1 as well.
    if (!(top > 0.0) || !std::isfinite(top)) top = 1.0;
    ShapeMapScale scale;
    scale.step = get_tick_step(top);
    // For top = 12 and step 5 the axis ends at 5 * 3 = 15. A step of 0.05 needs two decimals,
    // since -log10(0.05) is about 1.3 and is rounded up.
    scale.top = scale.step * std::ceil(top / scale.step);
    scale.places = scale.step >= 1.0 ? 0 : static_cast<int>(std::ceil(-std::log10(scale.step)));
    return scale;
}

void write_shape_map_png(const ShapeMap& map, const std::string& path, int width, int height) {
    RasterImage image(width, height, PLOT_BACKGROUND);
    const ShapeMapScale scale = get_shape_map_scale(map);
    const double top = scale.top, step = scale.step;
    const double x0 = MARGIN_LEFT, x1 = width - MARGIN_RIGHT;
    // Image rows count downwards, so y0, the zero of the S axis, is the larger number. In the
    // default 800 by 600 image the plot spans x 80 to 770 and y 540 to 40, and S = top / 2 on both
    // axes lands at (425, 290).
    const double y0 = height - MARGIN_BOTTOM, y1 = MARGIN_TOP;
    const auto px = [&](double s) { return x0 + (x1 - x0) * s / top; };
    const auto py = [&](double s) { return y0 + (y1 - y0) * s / top; };
    const int text_h = GLYPH_HEIGHT * TEXT_SCALE;
    // The half step of slack keeps the last grid line although repeated adding of step may
    // overshoot top by a rounding error.
    for (double v = 0.0; v <= top + 0.5 * step; v += step) {
        draw_line(image, px(v), y0, px(v), y1, 1.0, PLOT_GRID);
        draw_line(image, x0, py(v), x1, py(v), 1.0, PLOT_GRID);
        const std::string t = rounded_string(v, scale.places);
        draw_text(image, static_cast<int>(px(v)) - get_text_width(t, TEXT_SCALE) / 2,
                  static_cast<int>(y0) + 8, t, PLOT_INK, TEXT_SCALE);
        draw_text(image, static_cast<int>(x0) - 8 - get_text_width(t, TEXT_SCALE),
                  static_cast<int>(py(v)) - text_h / 2, t, PLOT_INK, TEXT_SCALE);
    }
    draw_line(image, x0, y0, x1, y0, 2.0, PLOT_INK);
    draw_line(image, x0, y0, x0, y1, 2.0, PLOT_INK);
    const std::string label_a = "S(" + map.model_a + ")", label_b = "S(" + map.model_b + ")";
    draw_text(image, static_cast<int>((x0 + x1) / 2) - get_text_width(label_a, TEXT_SCALE) / 2,
              height - text_h - 10, label_a, PLOT_INK, TEXT_SCALE);
    draw_text(image, 10, 10, label_b, PLOT_INK, TEXT_SCALE);
    // Path and points are drawn after grid and axes so that they lie on top of them.
    for (size_t i = 1; i < map.path.size(); ++i)
        draw_line(image, px(map.path[i - 1].first), py(map.path[i - 1].second),
                  px(map.path[i].first), py(map.path[i].second), 2.5, PLOT_PATH);
    for (const ShapeMapPoint& p : map.points)
        draw_disc(image, px(p.s_a), py(p.s_b), 4.0, PLOT_POINT);

    const std::vector<std::uint8_t> png = encode_png(image);
    // The size is passed explicitly because PNG data contains zero bytes. An empty result means
    // the file was written; any other text is the reason for the failure.
    const std::string problem = write_file_replacing(
        path, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
    if (!problem.empty()) throw RunFailure("Could not write the shape map: " + problem + ".");
}

std::string get_shape_map_csv_path(const std::string& png_path) {
    const size_t dot = png_path.rfind('.');
    // A dot counts as an ending only if no slash follows it: "out/map.png" becomes "out/map.csv",
    // but "maps.v2/plot" becomes "maps.v2/plot.csv".
    const bool has_ending =
        dot != std::string::npos && png_path.find('/', dot) == std::string::npos;
    return (has_ending ? png_path.substr(0, dot) : png_path) + ".csv";
}

bool split_shape_map_models(const std::string& models, std::string& model_a, std::string& model_b) {
    const size_t comma = models.find(',');
    // Neither name may be empty. The output arguments are set only on success, and spaces are
    // kept, so "A, B" gives " B" as the second name.
    if (comma == std::string::npos || comma == 0 || comma + 1 == models.size()) return false;
    model_a = models.substr(0, comma);
    model_b = models.substr(comma + 1);
    return true;
}

std::optional<ShapeMapPoint> get_shape_map_point(const std::string& file,
                                                 const AtomArrangement& arrangement,
                                                 const std::string& model_a,
                                                 const std::string& model_b) {
    const ModelFit* a = arrangement.find_fit(model_a);
    const ModelFit* b = arrangement.find_fit(model_b);
    if (!a || !b || !(a->delta < INF) || !(b->delta < INF)) return std::nullopt;
    return ShapeMapPoint{file, arrangement.identifier, a->get_shape_measure(),
                         b->get_shape_measure()};
}

int write_batch_shape_map(std::vector<ShapeMapPoint> points, const std::string& model_a,
                          const std::string& model_b, const std::string& png_path,
                          std::ostream& err) {
    try {
        // With no runs, both models come from the built-in library and the settings are the
        // defaults; the collected point list is empty until the given points replace it.
        ShapeMap map = create_shape_map({}, model_a, model_b);
        map.points = std::move(points);
        write_shape_map_png(map, png_path);
        // The table is written after the plot, so if it fails the PNG is already in place although
        // the result is 1.
        const std::string problem =
            write_file_replacing(get_shape_map_csv_path(png_path), get_shape_map_csv(map));
        if (!problem.empty())
            throw RunFailure("Could not write the shape map table: " + problem + ".");
    } catch (const RunFailure& e) {
        err << "kestrovan-batch: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

}  // namespace kv
