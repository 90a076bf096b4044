/*
 * Exercises the folder of four .cfg files that holds custom models, blocked models, settings and
 * carving schemes. A typical test writes raw text into a TempDir, loads it with transfer_config
 * into a Workspace, checks what was understood, saves it with write_config_files and reads the
 * text back. The central rule is that saving loses nothing: lines the loader can't use come back
 * unchanged. Later tests cover the library views that leave out blocked or ignored models, and
 * batch runs that take their settings and models from such a folder.
 */
#include "run/configuration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "models/custom_models.h"
#include "record/config_files.h"
#include "record/settings.h"
#include "run/batch.h"
#include "run/library_views.h"

namespace fs = std::filesystem;
using kv::Value;
using kv::Workspace;

namespace {

// One line of custom_models.cfg: a name, a dictionary of properties and a tuple of vertex groups.
// It has no line end, so tests add one. Several of them edit it by searching for exact pieces such
// as "'n': 4", so its spacing matters.
const char* const SQUARE =
    "('>my_square', {'parameter_bundles': {}, 'bundle_domains': {}, 'tags': ('#custom',), "
    "'point_group': '1', 'axis': '1', 'parent_models': {}, 'variable_count': 1}, ({'n': 4, "
    "'sc': 'sc1', 'h_init': 0.0, 'w_init': 1.0, 'phi_init': 0.0},))";

// The process id in the name keeps test programs running side by side apart, and clearing the
// folder first removes remains of a crashed run. Within one process the tag has to be unique among
// live objects, or they would share a folder.
struct TempDir {
    fs::path path;
    explicit TempDir(const std::string& tag)
        : path(fs::temp_directory_path() / ("kv_ws_" + tag + "_" + std::to_string(::getpid()))) {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
    // Replaces the whole file. Binary mode keeps line ends as given, which the CRLF cases need,
    // and the temporary stream is closed by the end of the statement.
    void write(const std::string& name, const std::string& text) const {
        std::ofstream(path / (name + ".cfg"), std::ios::binary) << text;
    }
    // A missing file gives "<missing>" and not "", so comparing with "" also proves that the file
    // exists.
    std::string read(const std::string& name) const {
        return kv::read_text_file(path / (name + ".cfg")).value_or("<missing>");
    }
    std::vector<std::string> lines(const std::string& name) const {
        return kv::split_config_lines(read(name));
    }
};

// Compares whole lines, so a kept line that was altered or extended doesn't count.
bool holds_line(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A scheme table with a single built-in entry. Loading puts it ahead of the schemes from the file,
// and saving must leave it out.
kv::SchemeTables builtin_rings() {
    kv::SchemeTables tables;
    tables.builtin["rings[n<=8]"] =
        kv::parse_literal("{'strategy': 'rings', 'ring_sizes': (3, 4, 5, 6, 7, 8)}");
    return tables;
}

std::string square_line(const std::string& name, double w_init = 1.0) {
    std::string line = SQUARE;
    // The lengths belong to the searched texts: 10 characters for >my_square and 13 for 'w_init':
    // 1.0.
    line.replace(line.find(">my_square"), 10, name);
    if (w_init != 1.0) line.replace(line.find("'w_init': 1.0"), 13, "'w_init': 2.0");
    return line;
}

}  // namespace

// Starting in an empty folder must leave four existing but empty files and pure defaults; the
// settings are written out only at the end.
TEST(ConfigFiles, FirstStartCreatesFourEmptyFilesAndTheEndWritesTheStoredSettings) {
    TempDir dir("first");
    const Workspace ws = kv::transfer_config(dir.path, true);
    for (const auto name : kv::CONFIG_FILE_NAMES) EXPECT_EQ(dir.read(std::string(name)), "");
    EXPECT_EQ(ws.dict_input, kv::DICT_INPUT_DEFAULT());
    EXPECT_EQ(ws.message, "");
    // Equal counts show that no model was added to the built-in library.
    EXPECT_EQ(kv::count_blueprints(ws.dict_blueprints_by_cn),
              kv::count_blueprints(kv::DICT_BLUEPRINTS()));

    // The result is a list of messages, one for each file that could not be saved, so empty means
    // success.
    EXPECT_TRUE(kv::write_config_files(ws, dir.path).empty());
    const auto settings = dir.lines("settings");
    // All 19 settings are written, even though each still has its default value.
    ASSERT_EQ(settings.size(), 19u);
    EXPECT_EQ(settings.front(), "'input_dir';''");
    EXPECT_EQ(settings.back(), "'point_group_notation';'hm'");
    for (const char* name : {"custom_models", "blocked_models", "carving_schemes"})
        EXPECT_EQ(dir.read(name), "") << name;
}

// The values are picked to strain the format: a quote and a semicolon inside a text, infinity,
// nan, an empty set, a one-element tuple and floats whose shortest form must be kept to come back
// equal.
TEST(ConfigFiles, EveryFileRoundTripsByteForByte) {
    TempDir dir("roundtrip");
    dir.write("custom_models", std::string(SQUARE) + "\n");
    dir.write("blocked_models", ">trigonal_prism\n>my_square\n");
    dir.write("settings",
              "'input_dir';'/data/o\\'brien;x/'\n'input_file_names';['a.cif', 'b c.cif']\n"
              "'delta_max';inf\n'variable_tax';1e-05\n'coordination_spheres_step';0.35\n"
              "'min_solid_angle_voronoi';6.123233995736766e-17\n'fit_metric';'csm'\n");
    dir.write("carving_schemes",
              "rings5;{'strategy': 'rings', 'ring_sizes': (5,)}\n"
              "odd;{'strategy': 'cages', 'n_min': 4, 'x': set(), 'y': nan, 'z': -inf, 'e': ()}\n");
    const Workspace first = kv::transfer_config(dir.path, true, builtin_rings());
    EXPECT_EQ(first.message, "");
    ASSERT_TRUE(first.dict_custom_blueprints.contains(">my_square"));
    // The semicolon inside the quoted text must not be taken for the separator between key and
    // value.
    EXPECT_EQ(first.dict_input.at("input_dir").as_text(), "/data/o'brien;x/");
    EXPECT_EQ(first.dict_input.at("coordination_spheres_step").as_number(), 0.35);
    EXPECT_EQ(first.dict_input.at("min_solid_angle_voronoi").as_number(), 6.123233995736766e-17);
    EXPECT_TRUE(first.dict_input.at("input_file_names").is_seq());
    // One built-in scheme plus rings5 and odd, in that order, which puts rings5 at index 1.
    EXPECT_EQ(first.dict_carving_instructions.size(), 3u);
    EXPECT_EQ(first.dict_carving_instructions.entries[1].first, "rings5");

    ASSERT_TRUE(kv::write_config_files(first, dir.path).empty());
    std::vector<std::string> written;
    // The first save is the reference, not the text typed above, because saving fills in the
    // settings that were not listed. From then on, loading and saving must reproduce each file
    // exactly.
    for (const auto name : kv::CONFIG_FILE_NAMES) written.push_back(dir.read(std::string(name)));
    EXPECT_TRUE(holds_line(dir.lines("carving_schemes"),
                           "rings5;{'strategy': 'rings', 'ring_sizes': (5,)}"));
    EXPECT_FALSE(holds_line(dir.lines("carving_schemes"), "rings[n<=8]"));

    // Values are compared as well as bytes, so a loss hidden by identical text would still show.
    const Workspace second = kv::transfer_config(dir.path, true, builtin_rings());
    EXPECT_EQ(second.dict_input, first.dict_input);
    EXPECT_EQ(second.set_blocked_blueprints, first.set_blocked_blueprints);
    EXPECT_EQ(second.dict_carving_instructions, first.dict_carving_instructions);
    ASSERT_TRUE(kv::write_config_files(second, dir.path).empty());
    for (size_t f = 0; f < written.size(); ++f)
        EXPECT_EQ(dir.read(std::string(kv::CONFIG_FILE_NAMES[f])), written[f]);
}

// Each file mixes good lines with ones the loader can't accept. The good ones take effect, the
// others leave the defaults in place, are counted in the message and are written back as they
// were.
TEST(ConfigFiles, UnreadableAndForeignLinesSurviveAStartAndAnExitUnchanged) {
    TempDir dir("keep");
    const std::vector<std::string> bad_models = {
        "('>half', {'tags': ()",        // not a literal
        square_line(">octahedron"),     // a built-in name, at another vertex count
        square_line(">too_wide", 2.0),  // mean radius 2
        square_line(">a:b"),            // not fit for a file name
        "('>no_belts', {'tags': (), 'point_group': '1', 'axis': '1', 'variable_count': 1}, ())",
    };
    std::string models;
    for (const auto& l : bad_models) models += l + "\n";
    dir.write("custom_models", models + SQUARE + "\n");
    // Four lines are unusable: a text where a number is needed, a cn_max of 80, a note and an
    // unknown metric. Only variable_tax is accepted, and it ends in CRLF to show that this does no
    // harm.
    dir.write("settings",
              "'delta_max';'abc'\n'cn_max';80\n# my note\n'variable_tax';2.5\r\n"
              "'fit_metric';'neither'\n");
    // In turn: a name made up of characters that clean_scheme_name drops, a line without a
    // separator, an unclosed literal, and a name already taken by a built-in scheme.
    dir.write("carving_schemes",
              "$;;{'strategy': 'rings'}\nno separator\nbroken;{'strategy': \n"
              "rings[n<=8];{'strategy': 'rings', 'ring_sizes': (4,)}\n");
    dir.write("blocked_models", ">cube\n\n");

    const Workspace ws = kv::transfer_config(dir.path, true, builtin_rings());
    EXPECT_EQ(ws.dict_custom_blueprints.size(), 1u);
    EXPECT_EQ(ws.dict_input.at("variable_tax").as_number(), 2.5);
    EXPECT_EQ(ws.dict_input.at("delta_max").as_number(), 100.0);
    EXPECT_EQ(ws.dict_input.at("cn_max").as_int(), 60);
    // Only the built-in scheme is left; the file's line of the same name neither replaces it nor
    // adds a second.
    EXPECT_EQ(ws.dict_carving_instructions.size(), 1u);
    // The message quotes a single bad line, the last of the five, and leaves the others to the
    // count.
    EXPECT_NE(ws.message.find("Couldn't read all custom models from configuration file. Bad "
                              "string: ('>no_belts'"),
              std::string::npos)
        << ws.message;
    EXPECT_NE(ws.message.find("5 lines of custom_models.cfg, 4 lines of settings.cfg, 4 lines "
                              "of carving_schemes.cfg"),
              std::string::npos)
        << ws.message;

    ASSERT_TRUE(kv::write_config_files(ws, dir.path).empty());
    const auto models_now = dir.lines("custom_models");
    for (const auto& l : bad_models) EXPECT_TRUE(holds_line(models_now, l)) << l;
    // The five rejected lines and the one accepted model.
    EXPECT_EQ(models_now.size(), 6u);
    const auto settings_now = dir.lines("settings");
    for (const char* l :
         {"'delta_max';'abc'", "'cn_max';80", "# my note", "'fit_metric';'neither'"})
        EXPECT_TRUE(holds_line(settings_now, l)) << l;
    EXPECT_TRUE(holds_line(settings_now, "'variable_tax';2.5"));
    // The 19 settings plus the 4 kept lines, 23 in all. A rejected line such as 'cn_max';80
    // therefore stands beside the line with the value in force.
    EXPECT_EQ(settings_now.size(), 19u + 4u);
    const auto schemes_now = dir.lines("carving_schemes");
    // All four are kept lines, since the built-in scheme is not written to the file.
    EXPECT_EQ(schemes_now.size(), 4u);
    EXPECT_TRUE(holds_line(schemes_now, "broken;{'strategy': "));

    // A second start and exit changes nothing more.
    const std::string before = dir.read("custom_models") + dir.read("settings");
    // Kept lines are rejected again on each start, so without care they could pile up with every
    // save.
    kv::write_config_files(kv::transfer_config(dir.path, true, builtin_rings()), dir.path);
    EXPECT_EQ(dir.read("custom_models") + dir.read("settings"), before);
}

// The short way to the schemes must agree with a full load, including on bad lines and repeated
// names.
TEST(ConfigFiles, TheSchemesAloneAreReadAsTheWholeWorkspaceReadsThem) {
    const kv::SchemeTables tables = builtin_rings();
    {
        TempDir dir("schemes_missing");
        // With no file at all, the built-in table is the answer.
        EXPECT_EQ(kv::read_carving_schemes_file(dir.path, tables), tables.builtin);
    }
    TempDir dir("schemes_only");
    // A fault in another file must not disturb the schemes.
    dir.write("custom_models", "not a model\n");
    dir.write("carving_schemes",
              "mine;{'strategy': 'rings', 'ring_sizes': (5,)}\r\nno separator\n\n"
              "rings[n<=8];{'strategy': 'rings', 'ring_sizes': (4,)}\nbroken;{'strategy': \n"
              "also;{'strategy': 'rings', 'ring_sizes': (6,)}\nmine;{'strategy': 'rings'}\n");
    const kv::OrderedMap<Value> schemes = kv::read_carving_schemes_file(dir.path, tables);
    EXPECT_EQ(schemes, kv::transfer_config(dir.path, false, tables).dict_carving_instructions);
    // The built-in scheme, mine and also. The second line for mine adds no entry, and mine keeps
    // its place ahead of also.
    ASSERT_EQ(schemes.size(), 3u);
    EXPECT_EQ(schemes.entries[1].first, "mine");
    EXPECT_EQ(schemes.entries[2].first, "also");
}

// The two models share a name but differ in vertex count, 4 and then 3, so the replacement has to
// work across two buckets of the library.
TEST(ConfigFiles, ALaterModelOfTheSameNameReplacesTheEarlierOne) {
    TempDir dir("dupes");
    std::string triangle = SQUARE;
    triangle.replace(triangle.find("'n': 4"), 6, "'n': 3");
    dir.write("custom_models", std::string(SQUARE) + "\n" + triangle + "\n");
    const Workspace ws = kv::transfer_config(dir.path, true);
    ASSERT_EQ(ws.dict_custom_blueprints.size(), 1u);
    EXPECT_EQ(kv::get_vertex_count(ws.dict_custom_blueprints.at(">my_square")), 3);
    const auto by_name = kv::make_library_by_name(ws.dict_blueprints_by_cn);
    // Counts the name through all buckets, because a square left behind among the four-vertex
    // models would not show up under three.
    size_t copies = 0;
    for (const auto& bucket : ws.dict_blueprints_by_cn)
        for (const auto& bp : bucket.blueprints) copies += bp.name == ">my_square";
    EXPECT_EQ(copies, 1u);
    // Two lines were read, yet the library grows by one.
    EXPECT_EQ(kv::count_blueprints(ws.dict_blueprints_by_cn),
              kv::count_blueprints(kv::DICT_BLUEPRINTS()) + 1);
}

// The folder changes after loading: one file is deleted and another becomes read-only. Saving must
// neither recreate the first nor alter the second, and reports both.
TEST(ConfigFiles, FilesThatCannotBeWrittenAreLeftAsTheyAre) {
    TempDir dir("readonly");
    Workspace ws = kv::transfer_config(dir.path, true);
    fs::remove(dir.path / "blocked_models.cfg");
    dir.write("settings", "'delta_max';3.0\n");
    ::chmod((dir.path / "settings.cfg").c_str(), 0444);
    // Gives the save something new to store, so the missing file isn't skipped for want of
    // content.
    ws.set_blocked_blueprints.insert(">cube");
    const auto messages = kv::write_config_files(ws, dir.path);
    EXPECT_FALSE(fs::exists(dir.path / "blocked_models.cfg"));
    // Root may write to the file despite mode 0444, so these checks hold for ordinary users only.
    if (::geteuid() != 0) {
        EXPECT_EQ(messages.size(), 2u);
        EXPECT_EQ(dir.read("settings"), "'delta_max';3.0\n");
    }
    EXPECT_EQ(dir.read("custom_models"), "");
}

// A batch run gets its input from its own options, so a stored input_dir is passed over while
// numeric settings such as delta_max are taken.
TEST(ConfigFiles, BatchTakesStoredSettingsButNotItsOwn) {
    TempDir dir("batch");
    dir.write("settings",
              "'input_dir';'/elsewhere/'\n'automatic_output';False\n'delta_max';7.5\n"
              "'coordination_spheres_step';0.3\n");
    Value record = kv::create_dict_input();
    kv::apply_batch_stored_settings(record, dir.path);
    EXPECT_EQ(record.at("delta_max").as_number(), 7.5);
    EXPECT_EQ(record.at("coordination_spheres_step").as_number(), 0.3);
    EXPECT_EQ(record.at("input_dir").as_text(), "");
    EXPECT_FALSE(record.at("automatic_output").as_flag());  // the default; batch sets its own

    kv::BatchOptions options;
    options.config_dir = (dir.path / "missing").string();
    // A configuration folder that is named but doesn't exist is an error, not a reason to fall
    // back to defaults.
    EXPECT_THROW(kv::build_batch_settings(options), std::invalid_argument);
}

// Blocked models leave both views, ignored ones only the minimal view. Every four-vertex model is
// blocked, which empties that bucket twice; one six-vertex model is ignored, which shortens only
// the minimal one.
TEST(LibraryViews, BlockedAndIgnoredModelsLeaveTheMinimalView) {
    kv::Library library = kv::DICT_BLUEPRINTS();
    std::set<std::string> blocked;
    for (const auto& bp : kv::get_bucket(library, 4)) blocked.insert(bp.name);
    const auto& six = kv::get_bucket(library, 6);
    const Value ignored = Value::set({Value(six.front().name)});
    const kv::LibraryViews views = kv::get_library_views(library, ignored, blocked);
    EXPECT_TRUE(kv::get_bucket(views.full, 4).empty());
    EXPECT_TRUE(kv::get_bucket(views.minimal, 4).empty());
    EXPECT_EQ(kv::get_bucket(views.full, 6).size(), six.size());
    EXPECT_EQ(kv::get_bucket(views.minimal, 6).size(), six.size() - 1);
}

namespace {

// A library by its vertex counts and model names, in order.
std::vector<std::string> list_models(const kv::Library& library) {
    // The vertex count is put before the name, so a model that sits in another bucket makes the
    // lists differ.
    std::vector<std::string> names;
    for (const kv::LibraryBucket& bucket : library)
        for (const kv::Blueprint& bp : bucket.blueprints)
            names.push_back(std::to_string(bucket.n_vertices) + bp.name);
    return names;
}

}  // namespace

// Sharing is checked by address: with nothing blocked or ignored, all three pointers lead to the
// built-in library itself and no copy is made.
TEST(LibraryViews, TheBatchViewsShareTheLibraryOnlyWhenNothingIsLeftOut) {
    const Value record = kv::create_dict_input();
    TempDir dir("batch_views");
    std::ostringstream err;
    const kv::BatchLibrary whole = kv::read_batch_library(dir.path, record, err);
    EXPECT_EQ(whole.library.get(), &kv::DICT_BLUEPRINTS());
    EXPECT_EQ(whole.full, whole.library);
    EXPECT_EQ(whole.minimal, whole.library);

    const auto& six = kv::get_bucket(kv::DICT_BLUEPRINTS(), 6);
    // Written after the first read, so that one still found nothing blocked.
    dir.write("blocked_models", six.back().name + "\n");
    Value ignoring = record;
    ignoring.set(Value("set_ignored_blueprints"), Value::set({Value(six.front().name)}));
    // The first record has a blocked model alone, the second adds an ignored one. Both must match
    // what get_library_views computes directly.
    for (const Value& dict_input : {record, ignoring}) {
        const kv::BatchLibrary some = kv::read_batch_library(dir.path, dict_input, err);
        const kv::LibraryViews views = kv::get_library_views(
            *some.library, dict_input.at("set_ignored_blueprints"), {six.back().name});
        EXPECT_EQ(list_models(*some.full), list_models(views.full));
        EXPECT_EQ(list_models(*some.minimal), list_models(views.minimal));
        EXPECT_LT(list_models(*some.minimal).size(), list_models(*some.library).size());
    }
    // Covers all the reads above: none of them may complain.
    EXPECT_EQ(err.str(), "");
}

TEST(LibraryViews, SharedViewsAreTheLibraryItselfOnlyWhenNothingIsLeftOut) {
    // The aliasing constructor with an empty owner gives a pointer that owns nothing, so the
    // built-in library is not deleted when the last copy goes.
    const auto library = std::shared_ptr<const kv::Library>(std::shared_ptr<const kv::Library>(),
                                                            &kv::DICT_BLUEPRINTS());
    const kv::SharedLibraryViews whole = kv::share_library_views(library, Value::set());
    // Comparing shared pointers compares addresses, so equality here means the same object and not
    // merely equal content.
    EXPECT_EQ(whole.full, library);
    EXPECT_EQ(whole.minimal, library);

    const auto& six = kv::get_bucket(kv::DICT_BLUEPRINTS(), 6);
    const Value ignored = Value::set({Value(six.front().name)});
    // With the empty set, the ignored model alone has to be enough to produce a separate minimal
    // view.
    for (const std::set<std::string>& blocked :
         {std::set<std::string>{}, std::set<std::string>{six.back().name}}) {
        const kv::SharedLibraryViews some = kv::share_library_views(library, ignored, blocked);
        const kv::LibraryViews views = kv::get_library_views(*library, ignored, blocked);
        EXPECT_NE(some.minimal, library);
        EXPECT_EQ(list_models(*some.full), list_models(views.full));
        EXPECT_EQ(list_models(*some.minimal), list_models(views.minimal));
    }
}

// Cleaning and checking are separate steps: $ and ; are silently dropped, while a colon, an angle
// bracket, a quote or a control character is refused. Cleaning may leave nothing, as with "$;$",
// which the check then refuses.
TEST(SchemeNames, DollarsAndSemicolonsGoAndEmptyOrHostileNamesAreRefused) {
    EXPECT_EQ(kv::clean_scheme_name("$my;rings"), "myrings");
    EXPECT_EQ(kv::clean_scheme_name("$;$"), "");
    for (const char* bad : {"", "a:b", "a>b", "a\"b", "a\x01"})
        EXPECT_NE(kv::check_scheme_name(bad), "") << bad;
    // An empty message means that the name is accepted.
    EXPECT_EQ(kv::check_scheme_name("myrings"), "");
}

namespace {

// An octahedron under a custom name: 1 + 4 + 1 = 6 vertices at heights 1, 0 and -1. Its tags are
// empty, so the #custom tag expected in the listing has to come from the loader.
const char* const MY_OCTA =
    "('>my_octa', {'tags': (), 'point_group': 'm-3m', 'axis': '4', 'variable_count': 1}, "
    "({'n': 1, 'sc': 'sc1', 'h_init': 1.0, 'w_init': 0.0}, {'n': 4, 'sc': 'sc1', 'h_init': 0.0, "
    "'w_init': 1.0}, {'n': 1, 'sc': 'sc1', 'h_init': -1.0, 'w_init': 0.0}))";

// Runs the batch in process and returns its summary. The capture keeps stray start lines out of
// the test's own output. The status is checked with EXPECT because ASSERT can't be used in a
// function that returns a value.
nlohmann::json run_batch_json(kv::BatchOptions options) {
    options.json_path = "-";
    std::ostringstream out, err;
    testing::internal::CaptureStdout();
    const int status = kv::run_batch(options, out, err);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0) << err.str();
    return nlohmann::json::parse(out.str());
}

}  // namespace

// With the built-in octahedron blocked, the custom one has to be both listed and fitted to an
// octahedral structure.
TEST(BatchConfiguration, CustomModelsAreListedAndFitted) {
    TempDir dir("batch_models");
    dir.write("custom_models", std::string(MY_OCTA) + "\n");
    dir.write("blocked_models", ">octahedron\n");
    fs::copy_file(fs::path(KESTROVAN_FIXTURES) / "output" / "octa.cif", dir.path / "octa.cif");

    kv::BatchOptions list;
    list.config_dir = dir.path.string();
    list.list_models = true;
    const auto listed = run_batch_json(list)["models"];
    const auto custom = std::find_if(listed.begin(), listed.end(),
                                     [](const auto& m) { return m["name"] == ">my_octa"; });
    // Has to stop the test on failure, since the next line dereferences the iterator.
    ASSERT_NE(custom, listed.end());
    EXPECT_EQ((*custom)["n_vertices"], 6);
    EXPECT_NE(std::find((*custom)["tags"].begin(), (*custom)["tags"].end(), "#custom"),
              (*custom)["tags"].end());

    kv::BatchOptions run;
    run.config_dir = dir.path.string();
    run.files = {(dir.path / "octa.cif").string()};
    run.central = "Fe";
    run.ligand = "O";
    // Batch runs switch this on by themselves, so it is turned off explicitly.
    run.assignments = {"automatic_output=False"};
    const auto summary = run_batch_json(run);
    const auto& models = summary["structures"][0]["arrangements"][0]["models"];
    // Flags are gathered over all models, so the check doesn't depend on the order in which the
    // fits are reported.
    bool fitted = false, blocked_fitted = false;
    for (const auto& m : models) {
        if (m["name"] == ">my_octa") {
            fitted = true;
            // The fixture is matched almost exactly, which shows that the custom geometry was
            // really used and not just its name.
            EXPECT_LT(m["delta"].get<double>(), 1e-6);
        }
        blocked_fitted |= m["name"] == ">octahedron";
    }
    EXPECT_TRUE(fitted) << models.dump();
    EXPECT_FALSE(blocked_fitted);
}
