// One viewer frame at the largest size the main window lets through: 800 atoms and 1,999
// bonds, rotated, depth-sorted and painted into an image of the main window's canvas size.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <memory>

#include "ui/visual_polyhedron.h"

namespace {

constexpr int N_ATOMS = 800;
constexpr int N_BONDS = 1999;

// Atoms on a jittered 10 x 10 x 8 grid 1.5 Angstrom apart; bonds between grid neighbours.
kv::ui::VisualScene make_large_scene() {
    kv::ui::VisualScene scene;
    scene.view = kv::ui::ViewKind::Arrangement;
    scene.toggles.fill(kv::ui::ToggleState::Absent);
    scene.toggle(kv::ui::Toggle::Atoms) = kv::ui::ToggleState::On;
    scene.toggle(kv::ui::Toggle::Labels) = kv::ui::ToggleState::Off;
    scene.toggle(kv::ui::Toggle::Coords) = kv::ui::ToggleState::Off;
    scene.toggle(kv::ui::Toggle::Axes) = kv::ui::ToggleState::On;
    const char* elements[] = {"O", "Fe", "C", "N", "H"};
    for (int i = 0; i < N_ATOMS; ++i) {
        const int x = i % 10, y = (i / 10) % 10, z = i / 100;
        const kv::Vec v{1.5 * (x - 4.5) + 0.1 * (i % 3), 1.5 * (y - 4.5), 1.5 * (z - 3.5)};
        scene.real.add(v, "A" + std::to_string(i), "", kv::ui::get_element_colour(elements[i % 5]));
    }
    for (int i = 0; i < N_ATOMS && scene.real_edges.size() < N_BONDS; ++i)
        for (int step : {1, 10, 100})
            if (i + step < N_ATOMS && scene.real_edges.size() < N_BONDS)
                scene.real_edges.emplace_back(i, i + step);
    scene.scale_factor = 0.4 / 10.0;
    return scene;
}

void BM_ViewerFrame(benchmark::State& state) {
    kv::ui::VisualPolyhedron viewer(make_large_scene(),
                                    std::make_shared<kv::ui::VisualPreferences>());
    viewer.kill();  // frames are driven here, not by the timer
    viewer.resize(440, 390);
    QImage image(viewer.size(), QImage::Format_RGB32);
    double angle = 0.0;
    for (auto _ : state) {
        viewer.scene().beta = (angle += 0.01);
        viewer.compute_frame();
        QPainter painter(&image);
        viewer.paint_frame(painter, QSizeF(viewer.size()));
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["atoms"] = N_ATOMS;
    state.counters["bonds"] = static_cast<double>(viewer.scene().real_edges.size());
}
BENCHMARK(BM_ViewerFrame)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
