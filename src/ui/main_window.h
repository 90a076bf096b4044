// The main window: criteria panels, fit settings, arrangement filters, model axis and model
// criteria above; input files, arrangement and model previews and the results tree below; the
// viewer canvas on the right. It owns the workspace of the configuration files (the settings
// record the other windows change and the files are written from), the model library and the
// current run driver; a preview or run goes to a worker thread (progress bar, cancel button) and
// its results are listed when it is done, a chunk at a time from a timer so that the window stays
// responsive and Cancel stops the listing too.
#pragma once

#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QStringList>
#include <QTimer>
#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "models/library.h"
#include "record/value.h"
#include "run/configuration.h"
#include "run/main_process.h"
#include "ui/crit_search.h"
#include "ui/form_owner.h"
#include "ui/form_widgets.h"
#include "ui/main_panels.h"
#include "ui/run_worker.h"
#include "ui/visual_scene.h"

namespace kv::ui {

inline constexpr int MAIN_WINDOW_WIDTH = 1140;
inline constexpr int MAIN_WINDOW_HEIGHT = 740;
inline constexpr int MAIN_WINDOW_X = 100;
inline constexpr int MAIN_WINDOW_Y = 40;
inline constexpr int MAX_ATOMS_TO_VISUALIZE = 800;
// Shading of result lines: taxed δ from 0 to this value spans black to the lightest grey.
inline constexpr double SHADE_CEILING = 35.0;
inline constexpr double SHADE_STEP = 3.5;
// A derived model must improve on its parent by this factor to be shaded by its own δ.
inline constexpr double PARENT_IMPROVEMENT = 0.99;

// The shade of a results line for an effective taxed δ: "#" and six copies of one hex digit from
// 0 (close fit) to a (#aaaaaa); negative and missing values are clamped into that range.
QColor result_shade(double effective_delta);

// The atom search words: wildcards, then element symbols.
const QStringList& atom_search_words();

// What a selected list line stands for; the viewer draws it.
struct ShownObject {
    enum class Kind { None, Cell, Arrangement, Model, FittedModel };
    ShownObject() = default;
    ShownObject(Kind k, std::string file, std::shared_ptr<const AtomArrangement> a = nullptr,
                std::string model = {}, const ModelFit* f = nullptr)
        : kind(k),
          file_name(std::move(file)),
          arrangement(std::move(a)),
          model_name(std::move(model)),
          fit(f) {}
    Kind kind = Kind::None;
    std::string file_name;
    std::shared_ptr<const AtomArrangement> arrangement;
    std::string model_name;
    const ModelFit* fit = nullptr;
    std::shared_ptr<const CellPicture> cell;  // the unit cell's picture, for Kind::Cell
};

class MainWindow : public QMainWindow {
    Q_OBJECT
  public:
    // Reads the configuration files of `config_dir` (created empty where missing) before the
    // panels are built, so the boxes start from the stored settings; an empty path reads none.
    explicit MainWindow(const std::filesystem::path& config_dir = {}, QWidget* parent = nullptr);
    ~MainWindow() override;

    // What the configuration files hold. Its settings record is the window's: the settings
    // window writes into it and the next run reads it, and the files are written from it.
    Workspace workspace;
    std::filesystem::path config_dir;
    Value& dict_input = workspace.dict_input;
    // The window's copies of the workspace's library, blocked models and schemes, taken over
    // whenever another window saved (take_over_workspace).
    Value dict_input_previous;  // none until the first successful run or preview
    Library dict_blueprints_by_cn;
    std::unordered_map<std::string, const Blueprint*> dict_blueprints_by_name;
    Value set_blocked_blueprints = Value::set();
    Value dict_carving_instructions;
    QStringList model_keywords;
    Value dict_warnings;
    std::unique_ptr<MainProcess> process;
    std::vector<std::shared_ptr<AtomArrangement>> previewed_arrangements;
    Value dict_visual_preferences;
    // The viewer toggles shared by the viewers of every window.
    std::shared_ptr<VisualPreferences> viewer_preferences = std::make_shared<VisualPreferences>();
    ShownObject shown_object;

    // The widgets the tests and the other windows' wiring reach; the panels own them.
    enum class Preview { InputFiles, Arrangements, Models };
    CritSearch* atom_criteria(int panel) const;  // central, ligand, connectivity
    CritSearch* model_criteria() const { return model_panel_->criteria(); }
    QLineEdit* radius_field(int panel) const;
    QListWidget* preview_list(Preview which) const;
    QListWidget* results_list() const { return results_panel_->list(); }
    QLabel* comment_line() const { return commentline_; }
    QFrame* canvas() const { return viewer_panel_->canvas(); }

    // Chooses input files; the file dialog unless replaced (tests and scripted screenshots).
    std::function<QStringList()> file_chooser;

    FormOwner owner() { return FormOwner{&dict_input, commentline_, &dict_carving_instructions}; }
    // A preview or run is under way, or its results are still being listed.
    bool run_in_progress() const { return worker_->running() || listing_.active; }
    // Lists the files (paths) as the file dialog would.
    void set_input_files(const QStringList& paths);
    // Reads every panel into the settings record; false (with a red message) when an entry is
    // invalid or no input folder is chosen.
    bool gather_inputs();
    // The checkbox of a fit setting (or "custom_axis_optimizable"), the field of a filter (or
    // "custom_axis").
    QCheckBox* fit_box(const std::string& key) const;
    QLineEdit* filter_field(const std::string& key) const;
    // The library, blocked models and schemes of the workspace become the window's; the model
    // and connectivity panels offer their new words.
    void take_over_workspace();
    // The words of the model criteria panels, and of the connectivity panel ("$" words first).
    void set_model_keywords(const QStringList& words);
    void set_connectivity_words(const QStringList& words);
    // The connectivity panel's words for the window's scheme map: "$" scheme names, "$"
    // synonyms, then the atom search words.
    QStringList connectivity_words() const;
    // Appends "or {name}" to the model criteria (a model saved from "add custom model").
    void add_model_criterion(const std::string& name);
    // Lists the stored input_file_names (relative to the stored input_dir).
    void list_stored_input_files();

  public slots:
    void get_input_files();
    void initiate_run(kv::ui::RunKind kind);
    void preview() { initiate_run(RunKind::Preview); }
    void run() { initiate_run(RunKind::Full); }
    void cancel_run();
    void get_output();
    void add_radius(int panel);
    void ignore_input_files();
    void ignore_arrangements();
    void ignore_blueprints();
    void toggle_entries(const std::string& controlling_key);
    void toggle_canvas_mode();
    // Selection in one of the four lists: records the object to show.
    void visualize(QListWidget* list);
    // Builds the unit-cell picture of a file (with the dummy atoms of the atom panels); a cell
    // of MAX_ATOMS_TO_VISUALIZE atoms or more is refused.
    void visualize_cell(const std::string& file_name);
    std::vector<CellAtom> dummy_cell_atoms() const;
    void model_facts();
    void open_config_window();
    void open_model_construction_window();
    void open_carving_scheme_window();

  signals:
    // The object of a selected line is in shown_object; the viewer draws it.
    void visualization_requested();
    void config_window_requested();
    void model_construction_window_requested();
    void carving_scheme_window_requested();
    // A preview or run has ended and its lists are filled (or its message shown).
    void run_finished(kv::ui::RunOutcome outcome);

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void build_panels();
    void wire_relations();
    void split_library(Library& full, Library& selected) const;
    void on_run_finished(RunOutcome outcome, double seconds);
    // Lists the arrangements of the finished driver in chunks from a timer, so the window stays
    // responsive however many there are; `full` adds the results tree.
    void start_listing(bool full);
    void list_next_chunk();
    void finish_listing();
    void list_arrangement(const Structure& structure,
                          const std::shared_ptr<AtomArrangement>& arrangement, bool full);
    void add_result(const std::string& indent, const ModelFit& fit, const QColor& colour);
    void show_summary();
    void set_running(bool running);
    void show_progress(const QString& stage, int done, int total);
    void take_over_library();
    void comment(const QString& text, bool error = false);
    bool comment_is_error() const;
    std::string point_group_of(const std::string& model) const;
    bool is_ignored(const AtomArrangement& arrangement) const;
    void clear_lists();

    std::array<AtomCriteriaPanel*, 3> atom_panels_{};
    ModelCriteriaPanel* model_panel_ = nullptr;
    FitSettingsPanel* fit_panel_ = nullptr;
    FilterPanel* filter_panel_ = nullptr;
    AxisPanel* axis_panel_ = nullptr;
    std::array<PreviewPanel*, 3> preview_panels_{};
    ResultsPanel* results_panel_ = nullptr;
    ViewerPanel* viewer_panel_ = nullptr;
    CommandBar* command_bar_ = nullptr;
    QLabel* commentline_ = nullptr;
    RunWorker* worker_ = nullptr;
    std::unique_ptr<MainProcess> running_process_;
    RunKind running_kind_ = RunKind::Preview;
    Value empty_record_;
    // Results list line -> its object.
    std::vector<ShownObject> result_objects_;
    std::vector<std::string> preview_model_names_;
    // Point group symbol by model name, in the notation of the last listing.
    mutable std::unordered_map<std::string, std::string> point_groups_;
    // The listing of a finished run: where it stands and what it shows at the end.
    struct Listing {
        bool active = false;
        bool full = false;
        bool stopped = false;
        size_t structure = 0, arrangement = 0, n_done = 0, n_total = 0;
        double seconds = 0.0;
    };
    Listing listing_;
    QTimer listing_timer_;
};

// The main window as the program shows it: configuration files of `config_dir` read, the viewer,
// the settings, model construction and carving scheme windows and the shape maps wired, the
// files of `paths` listed (or, without any, the stored input files). main() and the tests of
// whole flows build the window with it.
std::unique_ptr<MainWindow> create_main_window(const QStringList& paths,
                                               const std::filesystem::path& config_dir);

}  // namespace kv::ui
