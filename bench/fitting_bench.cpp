// Fitting benchmarks: one delta evaluation, one fit pass and one whole model fit per vertex
// count, one coordination environment fitted with every matching model of the library
// (reported as environments and model fits per second), and the global search of its rigid
// models alone.
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fitting/atom_arrangement.h"
#include "fitting/rigid_alignment.h"
#include "models/library.h"
#include "models/precursor.h"
#include "record/settings.h"
#include "record/warnings.h"

namespace kv {
namespace {

// A reproducible distortion of up to `amount` in each coordinate.
std::vector<Vec> distort(std::vector<Vec> points, double amount) {
    // The fixed seed gives the same distortion in every run, so timings compare the same geometry.
    // The lambda captures state by reference, so successive calls walk along one sequence.
    unsigned state = 12345;
    auto next = [&] {
        state = state * 1103515245u + 12345u;
        // Takes bits 8 to 23, as the lowest bits of such a generator repeat after short periods,
        // and maps 0..65535 to -0.5..0.5.
        return static_cast<double>((state >> 8) & 0xffff) / 65535.0 - 0.5;
    };
    // Scales by 2.1 and shifts by at most amount: with 0.08, a coordinate of 1 lands between 2.02
    // and 2.18.
    for (Vec& p : points)
        for (double& x : p) x = 2.1 * x + 2.0 * amount * next();
    return points;
}

// The library's models of one vertex count, prepared once.
struct Bucket {
    // Held by pointer so that growing the vector moves no precursor, and declared before models so
    // that the precursors are destroyed after them.
    std::vector<std::unique_ptr<ModelPrecursor>> precursors;
    PreparedModels models;
    SelectedLibrary library;

    explicit Bucket(long long n) {
        for (const Blueprint& bp : get_bucket(DICT_BLUEPRINTS(), n)) {
            precursors.push_back(std::make_unique<ModelPrecursor>(bp.name, bp.info, bp.belts));
            const ModelPrecursor& p = *precursors.back();
            models.emplace(p.name, prepare_model(p));
            library[n].push_back({p.name, p.info.atom_centered, p.info.mol_exclusive});
        }
    }
    const FitModel& model(const std::string& name) const {
        return models.at(name).versions.front();
    }
};

const Bucket& get_bucket_models(long long n) {
    // Each bucket is built on its first request and kept until the program ends. The benchmarks
    // ask for it before their timed loop, so model preparation stays out of the results.
    static std::map<long long, std::unique_ptr<Bucket>> buckets;
    auto& b = buckets[n];
    if (!b) b = std::make_unique<Bucket>(n);
    return *b;
}

// A typical environment of each coordination number: a distorted ideal shape.
const std::map<long long, std::string>& environment_shapes() {
    static const std::map<long long, std::string> shapes{{4, ">tetrahedron"},
                                                         {6, ">octahedron"},
                                                         {8, ">tetragonal_antiprism"},
                                                         {12, ">archimedean_cuboctahedron"}};
    return shapes;
}

struct Environment {
    Value dict_input = create_dict_input();
    Value dict_warnings = create_warning_catalogue();
    std::vector<ArrangementAtom> atoms;

    explicit Environment(long long n) {
        const Bucket& bucket = get_bucket_models(n);
        const std::vector<Vec> ligands =
            distort(bucket.model(environment_shapes().at(n)).prototype, 0.08);
        atoms.push_back({"M1", "Fe", {0.0, 0.0, 0.0}});
        for (const Vec& v : ligands) atoms.push_back({"O", "O", v});
    }
    std::unique_ptr<AtomArrangement> make(const SelectedLibrary& library) {
        return std::make_unique<AtomArrangement>(ArrangementSource{"bench.cif"}, atoms, 1,
                                                 ArrangementType::Coordination, dict_input,
                                                 dict_warnings, library);
    }
};

// A prepared fit of the environment's own shape model on its first candidate.
struct SingleFit {
    // The order of the members matters: arrangement is made from environment and fit from
    // arrangement, so each is destroyed before what it came from.
    Environment environment;
    std::unique_ptr<AtomArrangement> arrangement;
    ModelFit fit;

    explicit SingleFit(long long n) : environment(n) {
        const Bucket& bucket = get_bucket_models(n);
        arrangement = environment.make(bucket.library);
        const FitModel& model = bucket.model(environment_shapes().at(n));
        const BeltAssignment a = arrangement->assign_to_belts(model).front();
        fit = ModelFit(arrangement->view, model, a.reals, a.indices);
        fit.prepare();
        fit.optimize(2);
    }
};

void BM_DeltaEvaluation(benchmark::State& state) {
    SingleFit s(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(s.fit.measure_delta());
}

void BM_FitPass(benchmark::State& state) {
    SingleFit s(state.range(0));
    for (auto _ : state) {
        // Without this reset the second iteration would enter optimize() with the count and delta
        // of the first. The rest of the fit carries over from one iteration to the next.
        s.fit.loop_count = 0;
        s.fit.delta = INF;
        s.fit.optimize(1);
        benchmark::DoNotOptimize(s.fit.delta);
    }
}

void BM_WholeModelFit(benchmark::State& state) {
    const long long n = state.range(0);
    Environment environment(n);
    const Bucket& bucket = get_bucket_models(n);
    auto arrangement = environment.make(bucket.library);
    const PreparedModel& model = bucket.models.at(environment_shapes().at(n));
    for (auto _ : state)
        benchmark::DoNotOptimize(arrangement->run_model(model, environment.dict_warnings));
}

void BM_EnvironmentWithWholeBucket(benchmark::State& state) {
    const long long n = state.range(0);
    Environment environment(n);
    const Bucket& bucket = get_bucket_models(n);
    Value head = Value::set();
    size_t fits = 0;
    for (auto _ : state) {
        auto arrangement = environment.make(bucket.library);
        arrangement->run_all_matching_blueprints(bucket.models, head, environment.dict_warnings);
        fits += arrangement->model_objects.size();
        benchmark::DoNotOptimize(arrangement->model_objects.data());
    }
    state.counters["environments_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["fits_per_s"] =
        benchmark::Counter(static_cast<double>(fits), benchmark::Counter::kIsRate);
}

// The global search of every rigid model of one vertex count on the environment, without a
// starting pairing: the rigid share of the whole bucket that does not depend on the scan.
void BM_RigidSearchWholeBucket(benchmark::State& state) {
    const long long n = state.range(0);
    Environment environment(n);
    const Bucket& bucket = get_bucket_models(n);
    auto arrangement = environment.make(bucket.library);
    std::vector<const FitModel*> rigid;
    for (const auto& [name, prepared] : bucket.models) {
        const FitModel& model = prepared.versions.front();
        if (is_rigid(model) && !model.mol_exclusive) rigid.push_back(&model);
    }
    const std::vector<int> no_start;
    for (auto _ : state)
        for (const FitModel* model : rigid) {
            const std::vector<Vec>& reals = arrangement->view.get_vecs_for(model->atom_centered);
            benchmark::DoNotOptimize(align_rigid(model->prototype, reals, no_start,
                                                 arrangement->view.frame,
                                                 &model->get_rigid_search()));
        }
    state.counters["models"] = static_cast<double>(rigid.size());
}

// Preparing every model of one vertex count for fitting, as a run does once for the models its
// arrangements need: precursors, fit forms, rigid search plans and mirror checks.
void BM_PrepareBucket(benchmark::State& state) {
    const long long n = state.range(0);
    for (auto _ : state) {
        Bucket bucket(n);
        benchmark::DoNotOptimize(bucket.models.size());
    }
}

// Every model of the library, as the batch tool prepares them before its first structure.
void BM_PrepareLibrary(benchmark::State& state) {
    for (auto _ : state)
        for (const LibraryBucket& b : DICT_BLUEPRINTS()) {
            Bucket bucket(b.n_vertices);
            benchmark::DoNotOptimize(bucket.models.size());
        }
}

// Building the built-in library from its tables, as a starting program does once: the cost
// that preparing a run's models is measured against.
void BM_LoadLibrary(benchmark::State& state) {
    for (auto _ : state) {
        Library library = read_library_data(BUILT_IN_LIBRARY_DATA);
        benchmark::DoNotOptimize(library.data());
    }
}

BENCHMARK(BM_LoadLibrary)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RigidSearchWholeBucket)
    ->Arg(4)
    ->Arg(6)
    ->Arg(8)
    ->Arg(12)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PrepareBucket)->Arg(4)->Arg(6)->Arg(8)->Arg(12)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PrepareLibrary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeltaEvaluation)->Arg(4)->Arg(6)->Arg(8)->Arg(12);
BENCHMARK(BM_FitPass)->Arg(4)->Arg(6)->Arg(8)->Arg(12);
BENCHMARK(BM_WholeModelFit)->Arg(4)->Arg(6)->Arg(8)->Arg(12)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EnvironmentWithWholeBucket)
    ->Arg(4)
    ->Arg(6)
    ->Arg(8)
    ->Arg(12)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kv
