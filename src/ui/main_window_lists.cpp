// The lists of the main window: the preview and results lists filled from a finished driver
// (in chunks, so a run of many arrangements never freezes the window), the ignore buttons, the
// radius buttons, the output button and the selection of a line for the viewer.
#include <QElapsedTimer>
#include <algorithm>
#include <set>

#include "crystal/structure.h"
#include "geometry/number_format.h"
#include "geometry/text.h"
#include "hull_voronoi/convex_hull.h"
#include "record/entry.h"
#include "record/settings.h"
#include "record/warnings.h"
#include "run/output_files.h"
#include "run/run_summary.h"
#include "run/tables.h"
#include "ui/hints.h"
#include "ui/main_window.h"
#include "ui/visual_polyhedron.h"

namespace kv::ui {

namespace {

// One chunk of listing ends after this time or this many arrangements, whichever comes first;
// then the event loop gets its turn (redraws, the Cancel button).
constexpr qint64 LISTING_SLICE_MS = 25;
// The count is tested before each arrangement, so a chunk lists at most 100; the time limit is
// tested there too, so one slow arrangement can run past it.
constexpr size_t LISTING_CHUNK_ARRANGEMENTS = 100;

}  // namespace

// Empties the lists together with the vectors that mirror their rows, fills the model preview in
// one go and leaves the arrangements to list_next_chunk(). The driver in `process` has to be the
// finished one and has to stay in place until finish_listing(), because each chunk reads it again.
void MainWindow::start_listing(bool full) {
    for (QListWidget* list :
         {preview_list(Preview::Arrangements), preview_list(Preview::Models), results_list()})
        list->clear();
    // These vectors are indexed by list row, so they are emptied together with the lists; a vector
    // left longer than its list would make a selected line stand for an old object.
    previewed_arrangements.clear();
    preview_model_names_.clear();
    result_objects_.clear();
    // The cached symbols are in the notation of the last listing, and the setting may have changed
    // since.
    point_groups_.clear();
    listing_.active = true;
    listing_.full = full;
    listing_.stopped = false;
    // The structure and arrangement numbers are the cursor from which the next chunk resumes;
    // n_total is summed up in the loop below.
    listing_.structure = listing_.arrangement = listing_.n_done = listing_.n_total = 0;
    // The model preview first: it depends only on the vertex counts.
    std::set<long long> counts;
    const bool central_fitted = get_flag(dict_input, "fit_includes_central_atoms");
    for (const auto& structure : process->structures) {
        listing_.n_total += structure->arrangement_objects.size();
        for (const auto& arrangement : structure->arrangement_objects) {
            counts.insert(arrangement->n_atoms_to_fit);
            // With the central atom fitted, n_atoms_to_fit counts it, so models with one vertex
            // less are offered too: an arrangement with 7 atoms to fit asks for the buckets 7 and
            // 6. The set drops duplicates and puts the small counts first.
            if (central_fitted) counts.insert(arrangement->n_atoms_to_fit - 1);
        }
    }
    QListWidget* models = preview_list(Preview::Models);
    for (long long n : counts) {
        for (const Blueprint& bp : get_bucket(process->dict_blueprints_by_cn, n)) {
            const Value name(bp.name);
            // Auxiliary models are left out, and so are models whose names the driver does not
            // have among its blueprint names.
            if (process->set_auxiliary_model_names.holds(name) ||
                !process->set_all_blueprint_names.holds(name))
                continue;
            set_line_colour(new QListWidgetItem(QString::fromStdString(bp.name), models),
                            COLOUR_INFO);
            // Kept in step with the list, because visualize() finds the model by row.
            preview_model_names_.push_back(bp.name);
        }
    }
    set_running(true);
    // The first chunk is listed at once. If it was enough, finish_listing() has already run and
    // stopped the timer, so the timer is started only while something is left.
    list_next_chunk();
    if (listing_.active) listing_timer_.start();
}

// Resumes at the cursor in listing_ and works until the slice time is over, the chunk is full or
// the structures run out. It is called directly by start_listing(), and the cursor carries the
// position from one call to the next.
void MainWindow::list_next_chunk() {
    if (!listing_.active) return;
    QElapsedTimer clock;
    clock.start();
    const auto& structures = process->structures;
    // Counted from what is already done: after 200 listed arrangements this chunk ends at 300.
    const size_t chunk_end = listing_.n_done + LISTING_CHUNK_ARRANGEMENTS;
    while (listing_.structure < structures.size() && clock.elapsed() < LISTING_SLICE_MS &&
           listing_.n_done < chunk_end) {
        const Structure& structure = *structures[listing_.structure];
        // The cursor stands at arrangement 0 just once for each structure, so the file line is
        // written once even when a structure is spread over several chunks.
        if (listing_.arrangement == 0 && listing_.full) {
            set_line_colour(new QListWidgetItem(QString::fromStdString(structure.file_name + ":"),
                                                results_list()),
                            COLOUR_INFO);
            result_objects_.push_back({ShownObject::Kind::Cell, structure.file_name});
        }
        // A structure without arrangements still gets its file line in a full listing, but adds
        // nothing to the progress count.
        if (listing_.arrangement < structure.arrangement_objects.size()) {
            list_arrangement(structure, structure.arrangement_objects[listing_.arrangement],
                             listing_.full);
            ++listing_.arrangement;
            ++listing_.n_done;
        }
        // Tested in the same pass, so that an empty structure is left at once; otherwise the loop
        // would stay on it and repeat its file line.
        if (listing_.arrangement >= structure.arrangement_objects.size()) {
            ++listing_.structure;
            listing_.arrangement = 0;
        }
    }
    show_progress(QStringLiteral("listing"), static_cast<int>(listing_.n_done),
                  static_cast<int>(listing_.n_total));
    // The call that lists the last arrangement also ends the listing; with no structures at all,
    // that is the first call.
    if (listing_.structure >= structures.size()) finish_listing();
}

// Ends the listing in a fixed order: timer and active flag first, then the remaining lines, the
// controls, the summary and at last the signal.
void MainWindow::finish_listing() {
    listing_timer_.stop();
    // Cleared before the signal goes out, so that run_in_progress() no longer counts the listing
    // when the receivers of run_finished ask for it.
    listing_.active = false;
    if (listing_.full && !listing_.stopped) {
        // Ignored models are listed after a run so that they can be restored.
        const Value& ignored = get_value(dict_input, "set_ignored_blueprints");
        if (ignored.is_set()) {
            std::vector<std::string> names;
            for (const Value& v : ignored.items()) names.push_back(v.as_text());
            // Sorted by name, so that the order does not depend on how the set keeps its items.
            std::sort(names.begin(), names.end());
            for (const std::string& name : names) {
                set_line_colour(new QListWidgetItem(QString::fromStdString(name),
                                                    preview_list(Preview::Models)),
                                COLOUR_INACTIVE);
                // These extra rows need their names here as well, or visualize() could not show an
                // ignored model.
                preview_model_names_.push_back(name);
            }
        }
    }
    set_running(false);
    show_summary();
    emit run_finished(RunOutcome::Done);
}

// Adds one row to the arrangement preview and, for a full listing, the arrangement's lines in the
// results tree. Each line appended to the results list is paired with one entry in
// result_objects_; a line without its entry would shift the objects of all later lines.
void MainWindow::list_arrangement(const Structure& structure,
                                  const std::shared_ptr<AtomArrangement>& arrangement, bool full) {
    const bool matching = !arrangement->matching_blueprints.empty();
    const QString line = QString::fromStdString(arrangement->identifier + " (" +
                                                structure.file_name + ")" + (matching ? "" : " "));
    auto* item = new QListWidgetItem(line, preview_list(Preview::Arrangements));
    // Greyed when no model matches or when the user has ignored it, so an ignored arrangement
    // stays grey in a new listing.
    set_line_colour(item, !matching || is_ignored(*arrangement) ? COLOUR_INACTIVE : COLOUR_INFO);
    previewed_arrangements.push_back(arrangement);
    if (!full) return;

    const ModelFit* best = nullptr;
    // The lowest taxed δ wins, and of equal values the first is kept; without any fit, `best`
    // stays null.
    for (const ModelFit& m : arrangement->model_objects)
        if (!best || m.delta_taxed < best->delta_taxed) best = &m;
    if (get_flag(dict_input, "output_only_best_model") && best) {
        // In best-model mode one line stands for the whole arrangement, named by its central atom
        // and without the line for identifier and volume.
        add_result("    " + arrangement->central_atom_name + ": ", *best,
                   result_shade(best->delta_taxed));
        // The last member is a plain pointer into the arrangement's model_objects; the shared
        // pointer stored beside it keeps that arrangement alive.
        result_objects_.push_back(
            {ShownObject::Kind::FittedModel, structure.file_name, arrangement, best->name, best});
        return;
    }
    // An arrangement without a hull is listed with a volume of 0.
    const double volume = arrangement->real_hull ? arrangement->real_hull->volume : 0.0;
    const std::string head =
        "    " + arrangement->identifier + " (V = " + rounded_string(volume, 3) + " \u212B\u00B3)";
    set_line_colour(new QListWidgetItem(QString::fromStdString(head), results_list()), COLOUR_INFO);
    result_objects_.push_back({ShownObject::Kind::Arrangement, structure.file_name, arrangement});
    // Reached in best-model mode only when there is no fit: the heading then stands alone.
    if (get_flag(dict_input, "output_only_best_model")) return;
    // The last listed fit at each depth: a child is shaded against its listed parent.
    std::vector<const ModelFit*> listed_at_depth;
    for (const ListedFit& listed : process->list_models(*arrangement)) {
        const ModelFit* fit = arrangement->find_fit(listed.fit->name);
        if (!fit) fit = listed.fit.get();
        // Raised to at least 1, so that depth - 1 is a valid index; slot 0 is never filled, which
        // leaves a fit of depth 1 without a parent.
        const size_t depth = static_cast<size_t>(std::max(listed.depth, 1));
        // Shortening forgets deeper fits of the branch before. After fits at depths 1, 2 and 3, a
        // new one at depth 2 cuts the vector to three slots and finds its parent in slot 1.
        listed_at_depth.resize(depth + 1, nullptr);
        const ModelFit* parent = listed_at_depth[depth - 1];
        // The fit listed one level higher counts as the parent only if this fit names it among its
        // parents.
        const bool parent_listed = depth > 1 && parent &&
                                   std::find(listed.parents.begin(), listed.parents.end(),
                                             parent->name) != listed.parents.end();
        const double parent_delta = parent_listed ? parent->delta : SHADE_CEILING;
        // A child that hardly improves on its parent gets the lightest grey. With a parent δ of 10
        // the limit is 9.9: a child of 9.95 is shaded as 35, one of 9.5 by its own taxed δ.
        // Without a listed parent the limit is 0.99 * 35 = 34.65.
        const double effective =
            fit->delta > PARENT_IMPROVEMENT * parent_delta ? SHADE_CEILING : fit->delta_taxed;
        add_result(std::string(4 * (depth + 1), ' '), *fit, result_shade(effective));
        result_objects_.push_back(
            {ShownObject::Kind::FittedModel, structure.file_name, arrangement, fit->name, fit});
        listed_at_depth[depth] = fit;
        listed_at_depth.resize(depth + 1);
    }
}

// Compares by arrangement_identity(), the same value that ignore_arrangements() stores; if the
// setting is not a set, nothing counts as ignored.
bool MainWindow::is_ignored(const AtomArrangement& arrangement) const {
    const Value& ignored = get_value(dict_input, "set_ignored_arrangements");
    return ignored.is_set() && ignored.holds(arrangement_identity(arrangement));
}

// Looks the model up once per listing and keeps the answer, also the "?" of a model that the
// window's library does not have.
std::string MainWindow::point_group_of(const std::string& model) const {
    if (const auto known = point_groups_.find(model); known != point_groups_.end())
        return known->second;
    const auto it = dict_blueprints_by_name.find(model);
    std::string symbol = "?";
    if (it != dict_blueprints_by_name.end()) {
        const BlueprintInfo info = read_blueprint_info(it->second->info, model, false);
        // The library symbol is used as it stands for "hm"; any other setting converts it to
        // Schoenflies.
        symbol = get_text(dict_input, "point_group_notation") == "hm"
                     ? info.point_group
                     : std::string(get_schoenflies_symbol(info.point_group));
    }
    return point_groups_.emplace(model, symbol).first->second;
}

// Writes the text line only; the caller has to append the matching entry to result_objects_
// straight afterwards.
void MainWindow::add_result(const std::string& indent, const ModelFit& fit, const QColor& colour) {
    // The metric changes the number shown, not the colour, which the caller derives from δ in both
    // cases.
    const bool csm = get_text(dict_input, "fit_metric") == "csm";
    const std::string value = csm ? "S = " + rounded_string(fit.get_shape_measure(), 3)
                                  : "δ = " + rounded_string(fit.delta, 3);
    const std::string line = indent + fit.name + " (" + point_group_of(fit.name) + ", " +
                             std::to_string(fit.variable_count) + " °f): " + value;
    set_line_colour(new QListWidgetItem(QString::fromStdString(line), results_list()), colour);
}

// Writes the output files of the last run when automatic output is off, then shows the summary;
// with automatic output on it only shows the summary.
void MainWindow::get_output() {
    if (run_in_progress()) return;
    // Before any run there is nothing to write.
    if (!process->structures.empty() && !get_flag(dict_input, "automatic_output")) {
        try {
            process->write_output_files();
        } catch (const RunFailure& failure) {
            // Stored in the driver before write_logfile() receives it.
            process->error_message = failure.what();
            comment(QString::fromStdString(process->error_message), true);
            try {
                write_logfile(*process);
            } catch (const std::exception&) {
                // A second failure is not reported: the first message says what to mend.
            }
            // Leaves the error on the comment line, which the summary below would replace.
            return;
        }
    }
    const int n = process->structures.empty() ? 0 : process->n_output;
    // Hands the present error state on with the new text, so that a summary following an error is
    // still marked as one.
    comment(QString::fromStdString(get_output_summary(n, get_text(dict_input, "input_dir"))),
            comment_is_error());
}

// Writes the entered radius into the selected criteria lines of one atom panel, or into all its
// lines when none is selected.
void MainWindow::add_radius(int index) {
    CritSearch* panel = atom_criteria(index);
    QListWidget* list = panel->listbox;
    const QString radius = radius_field(index)->text();
    if (radius.isEmpty()) return;
    if (list->count() == 0) {
        comment(QStringLiteral("No atoms to assign a radius to!"), true);
        return;
    }
    try {
        // Called only for its check: the parsed value is dropped and the text goes into the lines
        // as typed.
        process_entered_string("radius", radius.toStdString());
    } catch (const std::runtime_error&) {
        comment(QStringLiteral("Please enter a valid number!"), true);
        return;
    }
    QList<QListWidgetItem*> targets = list->selectedItems();
    if (targets.isEmpty())
        for (int i = 0; i < list->count(); ++i) targets.push_back(list->item(i));
    const std::string r = " (r = " + radius.toStdString() + ")";
    for (QListWidgetItem* item : targets) {
        // The words below are views into this string, so it has to outlive their use.
        const std::string line = item->text().toStdString();
        const std::vector<std::string_view> words = split_blanks(line);
        if (words.size() < 2) continue;
        const std::string_view first = words[0];
        // A logic line keeps its term, a dummy line its three coordinates; an old radius goes.
        size_t kept = 0;
        // The number of leading words to keep, the first one included. With a radius of 1.5, "or
        // Fe (r = 2.0)" keeps two words and becomes "or Fe (r = 1.5)".
        if (first == "and" || first == "or" || first == "not")
            kept = 2;
        else if (first == "dummy" && words.size() >= 5)
            kept = 5;
        // Lines that begin with another word, and dummy lines of fewer than five words, stay as
        // they are.
        if (kept == 0) continue;
        std::string rewritten(first);
        for (size_t i = 1; i < kept; ++i) rewritten += " " + std::string(words[i]);
        item->setText(QString::fromStdString(rewritten + r));
    }
}

// Marks the lines by colour alone and, unlike the two functions below, does not switch them back.
void MainWindow::ignore_input_files() {
    for (QListWidgetItem* item : preview_list(Preview::InputFiles)->selectedItems())
        set_line_colour(item, COLOUR_INACTIVE);
}

// Switches the selected arrangements between ignored and active. Without a selection it takes the
// first line that is not yet ignored. During a run or listing it does nothing, since the rows and
// their vector are still changing.
void MainWindow::ignore_arrangements() {
    if (run_in_progress()) return;
    QListWidget* list = preview_list(Preview::Arrangements);
    QList<QListWidgetItem*> targets = list->selectedItems();
    if (targets.isEmpty()) {
        for (int i = 0; i < list->count(); ++i) {
            if (!is_ignored(*previewed_arrangements[static_cast<size_t>(i)])) {
                targets.push_back(list->item(i));
                break;
            }
        }
    }
    // A reference into the settings record, so the change takes effect there directly; a missing
    // or wrongly typed entry is replaced by an empty set.
    Value& ignored = dict_input["set_ignored_arrangements"];
    if (!ignored.is_set()) ignored = Value::set();
    for (QListWidgetItem* item : targets) {
        const AtomArrangement& a = *previewed_arrangements[static_cast<size_t>(list->row(item))];
        // An arrangement without models is not switched; the message is shown and the other
        // selected lines are still handled.
        if (a.matching_blueprints.empty()) {
            comment(QStringLiteral("No models for this coordination number! Construct a new one "
                                   "via Settings -> add custom model, or adjust the atom "
                                   "arrangement filters."),
                    true);
            continue;
        }
        const Value identity = arrangement_identity(a);
        if (ignored.holds(identity)) {
            std::erase(ignored.items(), identity);
            set_line_colour(item, COLOUR_INFO);
        } else {
            ignored.insert(identity);
            set_line_colour(item, COLOUR_INACTIVE);
        }
    }
}

// Works like ignore_arrangements(), but the key is the line's text, which is the bare model name.
// A model ignored here can be switched back through the grey lines that finish_listing() adds
// after a full run.
void MainWindow::ignore_blueprints() {
    if (run_in_progress()) return;
    QListWidget* list = preview_list(Preview::Models);
    Value& ignored = dict_input["set_ignored_blueprints"];
    if (!ignored.is_set()) ignored = Value::set();
    QList<QListWidgetItem*> targets = list->selectedItems();
    if (targets.isEmpty()) {
        for (int i = 0; i < list->count(); ++i) {
            if (!ignored.holds(Value(list->item(i)->text().toStdString()))) {
                targets.push_back(list->item(i));
                break;
            }
        }
    }
    for (QListWidgetItem* item : targets) {
        const Value name(item->text().toStdString());
        if (ignored.holds(name)) {
            std::erase(ignored.items(), name);
            set_line_colour(item, COLOUR_INFO);
        } else {
            ignored.insert(name);
            set_line_colour(item, COLOUR_INACTIVE);
        }
    }
}

// Shows the first selected line only. Each list finds its object by row in its own vector; a row
// beyond the vector's end is dropped without a message.
void MainWindow::visualize(QListWidget* list) {
    const QList<QListWidgetItem*> selected = list->selectedItems();
    if (selected.isEmpty()) return;
    const size_t row = static_cast<size_t>(list->row(selected.front()));
    ShownObject object;
    if (list == preview_list(Preview::InputFiles)) {
        visualize_cell(selected.front()->text().toStdString());
        return;
    }
    if (list == preview_list(Preview::Arrangements) && row < previewed_arrangements.size()) {
        object = {ShownObject::Kind::Arrangement, previewed_arrangements[row]->source.file_name,
                  previewed_arrangements[row]};
    } else if (list == preview_list(Preview::Models) && row < preview_model_names_.size()) {
        object = {ShownObject::Kind::Model, {}, nullptr, preview_model_names_[row]};
    } else if (list == results_list() && row < result_objects_.size()) {
        object = result_objects_[row];
        // A cell line stores just the file name, so the picture is built again from the file.
        if (object.kind == ShownObject::Kind::Cell) {
            visualize_cell(object.file_name);
            return;
        }
    } else {
        return;
    }
    // Model lines carry no arrangement and pass this limit; an arrangement of 799 atoms is shown,
    // one of 800 is refused.
    if (object.arrangement &&
        object.arrangement->atom_data.size() >= static_cast<size_t>(MAX_ATOMS_TO_VISUALIZE)) {
        comment(QStringLiteral("Atom arrangement is too large to visualize!"), true);
        return;
    }
    // Set before the signal, because the receiver reads the object from here.
    shown_object = object;
    emit visualization_requested();
}

namespace {

// The throwaway settings and structure of a unit-cell view, kept alive by its Voronoi provider.
struct CellSource {
    // Its own settings and warnings, so that reading a cell for display leaves those of the window
    // unchanged.
    Value dict_input = create_dict_input();
    Value dict_warnings = create_warning_catalogue();
    std::shared_ptr<const Structure> structure;
};

}  // namespace

// Collects the dummy points entered in the three atom panels; only their positions are used, not
// their radii.
std::vector<CellAtom> MainWindow::dummy_cell_atoms() const {
    std::vector<CellAtom> atoms;
    const char* const elements[3] = {"Cen", "Lig", "Mol"};
    const char* const keys[3] = {"central_coordinates", "ligand_coordinates",
                                 "molecule_coordinates"};
    for (size_t p = 0; p < 3; ++p) {
        Value record;
        try {
            record = atom_criteria(static_cast<int>(p))->read();
        } catch (const RunFailure&) {
            continue;  // the panel has shown why; its dummy atoms are left out
        }
        const Value* points = record.find(Value(keys[p]));
        if (!points || !points->is_map()) continue;
        for (const auto& [point, radius] : points->entries()) {
            const auto& c = point.items();
            if (c.size() != 3) continue;
            // Numbered on through all panels, so labels stay unique: two central points and one
            // ligand point give Aux0, Aux1 and Aux2.
            atoms.push_back({"Aux" + std::to_string(atoms.size()), elements[p],
                             Vec{c[0].as_number(), c[1].as_number(), c[2].as_number()}});
        }
    }
    return atoms;
}

// Reads the file anew with throwaway settings and shows it only when everything has succeeded;
// after a failure shown_object keeps what it had.
void MainWindow::visualize_cell(const std::string& file_name) {
    auto source = std::make_shared<CellSource>();
    // The wildcard replaces whatever molecule criteria the panels hold, so they do not narrow the
    // picture.
    source->dict_input.set("molecule_atom_criteria", parse_literal("{'or': {'*': ''}}"));
    source->dict_input.set("input_dir", get_value(dict_input, "input_dir"));
    source->dict_input.set("fit_includes_central_atoms", true);
    auto cell = std::make_shared<CellPicture>();
    try {
        source->structure = std::make_shared<Structure>(
            read_structure({get_text(source->dict_input, "input_dir"), file_name},
                           source->dict_input, source->dict_warnings));
        *cell = create_cell_picture(source->structure, dummy_cell_atoms());
    } catch (const std::exception& e) {
        comment(QString::fromStdString(e.what()), true);
        return;
    }
    if (cell->atoms.size() >= static_cast<size_t>(MAX_ATOMS_TO_VISUALIZE)) {
        comment(QStringLiteral("Atom arrangement is too large to visualize!"), true);
        return;
    }
    // Copied out first, because the next line overwrites the provider that the new one has to
    // call. The new provider also holds `source`, so settings and structure live as long as it can
    // be called.
    const VoronoiProvider build = cell->voronoi;
    cell->voronoi = [source, build] { return build(); };
    shown_object = {ShownObject::Kind::Cell, file_name};
    // Set after the assignment above, which replaces the whole object and leaves its picture
    // empty.
    shown_object.cell = std::move(cell);
    emit visualization_requested();
}

// Looks in the window's own library by the line's text; a name that is not there leaves the
// comment line as it was.
void MainWindow::model_facts() {
    const QList<QListWidgetItem*> selected = preview_list(Preview::Models)->selectedItems();
    if (selected.isEmpty()) return;
    const auto it = dict_blueprints_by_name.find(selected.front()->text().toStdString());
    if (it == dict_blueprints_by_name.end()) return;
    comment(QString::fromStdString(get_model_comment(*it->second, dict_input)));
}

}  // namespace kv::ui
