/*
 * Builds the parts of a run's JSON summary and manages the destinations it is written to. Small
 * objects, such as a structure's head or the counts, are built as ordered trees, while an
 * arrangement with its fits is written straight as text through JsonText. SummaryFiles opens the
 * destinations on construction and offers their streams for writing; place() then flushes, closes
 * and renames, and the destructor removes temporary files that were not placed. The file streams
 * are freed by place(), so nothing may be written through streams() after it.
 */
#include "run/json_summary.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "hull_voronoi/convex_hull.h"
#include "run/voronoi_summary.h"

namespace kv {

nlohmann::json json_number(double x) {
    if (!std::isfinite(x)) return nullptr;
    return x;
}

OrderedJson vec_json(const Vec& v) {
    return OrderedJson::array({json_number(v[0]), json_number(v[1]), json_number(v[2])});
}

int count_expanded_atoms(const Structure& structure) {
    std::set<std::string> seen;
    int n = 0;
    for (const SiteMap* selection :
         {&structure.dict_central, &structure.dict_ligand, &structure.dict_molecule}) {
        for (const SiteEntry& site : *selection) {
            // A name found in several selections counts once, at its first appearance. A site
            // listed as central and as ligand atom with 4 equivalent positions adds 4, not 8.
            if (!seen.insert(site.name).second) continue;
            n += static_cast<int>(
                structure.generate_equivalent_coordinates_in_cell(site.vec_fract).size());
        }
    }
    return n;
}

OrderedJson structure_json(const Structure& s) {
    const CellParams& p = s.cell_parameters;
    // nlohmann makes an object of a brace list whose elements are all pairs starting with a
    // string, and an array of other lists. So the outer list becomes an object and the cell an
    // array of six numbers, the angles passed through deg.
    return {{"file", s.source_name()},
            {"cell",
             {json_number(p[0]), json_number(p[1]), json_number(p[2]), json_number(deg(p[3])),
              json_number(deg(p[4])), json_number(deg(p[5]))}},
            {"n_atoms", count_expanded_atoms(s)}};
}

namespace {

// Every type's parameters of a fit in one list: a name met again keeps its first place and takes
// the later value.
std::vector<std::pair<std::string, double>> get_merged_parameters(const ModelFit& fit) {
    std::vector<std::pair<std::string, double>> parameters;
    for (const auto& [type, names] : fit.get_dict_parameters().entries)
        for (const auto& [name, value] : names.entries) {
            // A linear search over a vector keeps the order of first appearance. With x = 1, y = 2
            // under one type and x = 3 under a later one, the result is x = 3, y = 2.
            auto same = std::find_if(parameters.begin(), parameters.end(),
                                     [&](const auto& p) { return p.first == name; });
            if (same == parameters.end())
                parameters.emplace_back(name, value);
            else
                same->second = value;
        }
    return parameters;
}

}  // namespace

// Parents go out exactly as passed, including a ">" entry, which write_model leaves out.
OrderedJson model_json(const ModelFit& fit, const std::vector<std::string>& parents) {
    OrderedJson parameters = OrderedJson::object();
    for (const auto& [name, value] : get_merged_parameters(fit))
        parameters[name] = json_number(value);
    return {{"name", fit.name},
            {"delta", json_number(fit.delta)},
            {"delta_taxed", json_number(fit.delta_taxed)},
            {"S", json_number(fit.get_shape_measure())},
            {"parents", parents},
            {"parameters", parameters}};
}

namespace {

// The members model_json gives a fit, written straight as text.
void write_model(JsonText& out, const ModelFit& fit, const std::vector<std::string>& parents) {
    out.begin_object();
    out.key("name");
    out.string(fit.name);
    out.key("delta");
    out.number(fit.delta);
    out.key("delta_taxed");
    out.number(fit.delta_taxed);
    out.key("S");
    out.number(fit.get_shape_measure());
    out.key("parents");
    out.begin_array();
    // ">" is the entry MainProcess::list_models gives a fit that has no tree; a fit with only that
    // entry gets an empty array here.
    for (const std::string& p : parents)
        if (p != ">") out.string(p);
    out.end();
    out.key("parameters");
    out.begin_object();
    for (const auto& [name, value] : get_merged_parameters(fit)) {
        out.key(name);
        out.number(value);
    }
    out.end();
    out.end();
}

}  // namespace

std::string arrangement_json_text(const AtomArrangement& a, const std::vector<ListedFit>& listed) {
    // About what an arrangement and a fit of a dozen parameters take, so the text rarely grows.
    constexpr size_t ARRANGEMENT_BYTES = 512, MODEL_BYTES = 512;
    JsonText out;
    out.reserve(ARRANGEMENT_BYTES + MODEL_BYTES * listed.size());
    out.begin_object();
    out.key("identifier");
    out.string(a.identifier);
    out.key("type");
    out.string(arrangement_type_text(a.kind));
    out.key("n_atoms");
    out.integer(a.atom_data.size());
    out.key("n_central_atoms");
    out.integer(a.n_central_atoms);
    out.key("central_atom");
    out.string(a.central_atom_name);
    out.key("ligands");
    out.begin_array();
    for (const ArrangementAtom& atom : a.ligand_data) out.string(atom.name);
    out.end();
    out.key("centroid_fract");
    out.begin_array();
    for (int i = 0; i < 3; ++i) out.number(a.coordinates_fitted_centroid_fract[i]);
    out.end();
    out.key("hull_area");
    // Without a hull the area and volume are passed as NAN, which number() writes as null, so both
    // members are present in every arrangement.
    out.number(a.real_hull ? a.real_hull->surface_area : NAN);
    out.key("hull_volume");
    out.number(a.real_hull ? a.real_hull->volume : NAN);
    out.key("voronoi");
    out.value(get_voronoi_json(a));
    out.key("delta_linear");
    out.number(a.delta_linear);
    out.key("delta_planar");
    out.number(a.delta_planar);
    out.key("delta_spherical");
    out.number(a.delta_spherical);
    out.key("models");
    out.begin_array();
    for (const ListedFit& entry : listed) write_model(out, *entry.fit, entry.parents);
    out.end();
    out.end();
    return out.take();
}

OrderedJson counts_json(const Counts& c) {
    return {{"n_structures", c.n_structures},
            {"n_arrangements", c.n_arrangements},
            {"n_models", c.n_models},
            {"n_unique_models", c.model_names.size()},
            {"n_discarded_models", c.n_discarded_models},
            {"n_output", c.n_output}};
}

void add_warning_counts(OrderedJson& totals, const Value& dict_warnings) {
    for (const auto& [key, list] : dict_warnings.entries()) {
        const std::string& name = key.as_text();
        // A new key starts from 0 and later calls add to it: lists of 3 and then 2 entries give 5.
        // A key with an empty list is still entered, with 0. The right side is evaluated before
        // totals[name] on the left can create the key.
        totals[name] = (totals.contains(name) ? totals[name].get<size_t>() : 0) + list.size();
    }
}

SummaryFiles::SummaryFiles(std::ostream& out, const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        OutputPlace place = route_output(path);
        auto target = std::make_unique<Target>();
        target->path = path;
        switch (place.route) {
            case OutputRoute::standard_output:
                // Standard output belongs to the caller: only its pointer is kept and no Target,
                // so place() and the destructor neither flush nor close it.
                streams_.push_back(&out);
                continue;
            case OutputRoute::stream:
                target->fd = place.fd;
                // temp stays empty for a stream, which tells place() that there is nothing to
                // rename.
                break;
            case OutputRoute::file:
                // The temporary file is created in the destination's own folder because a rename
                // works only within one file system. A negative result carries the error number,
                // negated again for strerror.
                target->fd = create_temporary_file(folder_part(path), target->temp);
                if (target->fd < 0)
                    throw std::invalid_argument("cannot write '" + path +
                                                "': " + std::strerror(-target->fd));
                break;
            case OutputRoute::refused:
                throw std::invalid_argument("'" + path + "' " + place.reason +
                                            "; the summary is not written there");
        }
        // The stream writes through the buffer and the buffer to the descriptor, so they are built
        // in this order and released in the reverse one by close().
        target->buffer = std::make_unique<FdStreamBuf>(target->fd);
        target->stream = std::make_unique<std::ostream>(target->buffer.get());
        streams_.push_back(target->stream.get());
        targets_.push_back(std::move(target));
    }
}

SummaryFiles::~SummaryFiles() {
    for (const auto& t : targets_) {
        // After place() the descriptors are -1 and the placed files' temp names are empty, so this
        // loop then has nothing left to do for them.
        close(*t);
        if (!t->temp.empty()) ::unlink(t->temp.c_str());
    }
}

// Call this once at most: close() frees the stream that a second call would flush. The loop goes
// on after a failure, so one bad destination does not keep the others from being placed, and the
// first problem is the one returned.
std::string SummaryFiles::place() {
    std::string problem;
    for (const auto& t : targets_) {
        // Flushing comes before closing, as the stream and its error state are gone afterwards.
        const bool written = static_cast<bool>(t->stream->flush());
        const bool closed = close(*t);
        std::string reason = written && closed ? "" : "the writing failed";
        // The name is taken out of temp as it is handed over, so the destructor does not try to
        // remove it. After a failed flush it stays in temp and the file is removed rather than
        // renamed.
        if (reason.empty() && !t->temp.empty())
            reason = place_temporary_file(std::exchange(t->temp, {}), t->path);
        if (!reason.empty() && problem.empty())
            problem = "could not write '" + t->path + "': " + reason;
    }
    return problem;
}

bool SummaryFiles::close(Target& t) {
    if (t.fd < 0) return true;
    t.stream.reset();
    t.buffer.reset();
    // The descriptor is set to -1 as it is closed, so a second call returns at the top instead of
    // closing a number the system may have given out again.
    const bool closed = ::close(std::exchange(t.fd, -1)) == 0;
    if (!closed && !t.temp.empty()) ::unlink(std::exchange(t.temp, {}).c_str());
    return closed;
}

}  // namespace kv
