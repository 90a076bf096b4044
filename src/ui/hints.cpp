/*
 * Supplies the help texts of the windows, ties them to pointer movement and builds the one-line
 * description of a model. Two constant tables hold the texts by key, and hint_text and
 * prefix_comment look a key up and hand back a copy, or a null string for an unknown key.
 * give_hint hangs a filter object on a widget; from then on Qt calls the filter, which shows its
 * text in the owner's comment line on Enter and ends it on Leave. get_model_comment uses neither
 * table: it gathers labelled parts from the blueprint, the symmetry relations and the settings and
 * joins them.
 */
#include "ui/hints.h"

#include <QEvent>
#include <QObject>

#include "models/library.h"
#include "record/settings.h"
#include "trees/symmetry_relations.h"

namespace kv::ui {

// Keys are compared byte by byte, so they are case sensitive and must match the caller's spelling
// exactly; a renamed key produces no compile error, only a null string from hint_text. The
// comparator std::less<> lets find accept a string_view directly. With the default comparator the
// lookup in hint_text would not compile without first building a std::string.
const std::map<std::string, std::string, std::less<>>& DICT_COMMENTS() {
    // The map is built on the first call and stays constant afterwards; C++ guarantees that this
    // happens once even if two threads arrive together. Entries are sorted by key, so their order
    // in the source has no effect. A key entered twice raises no error: one of the two texts is
    // silently dropped. The raw literals end only at the closing bracket followed by kv and a
    // quote, which leaves brackets, quotes and backslashes free for the texts. A line break inside
    // a literal becomes part of the text, as in the canvas_mode entry.
    static const std::map<std::string, std::string, std::less<>>
        comments{
            {"main_canvas",
             R"kv(Click on one of the items in the 'preview atom arrangements', 'preview models' or 'results' lists to visualize the respective content here. Drag with your mouse to rotate the model and scroll to zoom in or out. Click on the boxes to hide parts of the image or to toggle the deformations associated with the respective parameters. For coordination environments, the central atom is intentionally not shown unless the 'include central atom in fit' option is selected.)kv"},
            {"listbox_results",
             R"kv(Indentation indicates derivation from a less indented model in the lines directly above. The derived model has the same degrees of freedom (°f) as the model it is derived from plus one or more in addition. The deviation of the real vertex figure from the model is given as a dimensionless δ or CSM-type S value. The higher this value, the greater the distortion with respect to that model. Click on entries for visualization.)kv"},
            {"main_preview_input_file",
             R"kv(Input files of the next run. Click on a file to view its unit cell. Greyed out files are left out of the next run.)kv"},
            {"main_preview_arrangement",
             R"kv(Atom arrangements found by the last preview or run. Click on an entry to view it. Greyed out arrangements are ignored or have no model with their number of vertices.)kv"},
            {"main_preview_model",
             R"kv(Models that will be fitted to the atom arrangements listed to the left. Click on an entry to view the model and read its description below.)kv"},
            {"ignore_input_file",
             R"kv(Click here to leave the selected input files out of the next run. Reload the files or toggle canvas mode to use them again.)kv"},
            {"ignore_arrangement",
             R"kv(Click here to ignore the selected atom arrangements (or the first one if none is selected) in the next run. Click again to restore them.)kv"},
            {"ignore_model",
             R"kv(Click here to leave the selected models (or the first one if none is selected) out of the next run. Click again to restore them.)kv"},
            {"main_crit_central1",
             R"kv(Enter any element symbol or atom name recognizable from an input file. See the dropdown menu for wildcards (e.g. *M for any metal). Add to the list of search terms by pressing Enter. You may prefix your entries with '+' or '-' to quickly set the search mode to 'and' or 'not', respectively. To evaluate empty polyhedra, you may select the 'dummy' option and enter the approximate coordinates of a dummy center (e.g. '0, 1/2, 0.83'). Alternatively you may use the connectivity criteria panel.)kv"},
            {"main_crit_ligand1",
             R"kv(Enter any element symbol or atom name recognizable from an input file. See the dropdown menu for wildcards (e.g. *M for any metal). Add to the list of search terms by pressing Enter. Every atom in the crystal structure within range will qualify as a ligand if this is left empty. Select the 'dummy' option and enter coordinates (e.g. '0, 1/2, 0.83') to generate a dummy ligand which will not be replicated by symmetry.)kv"},
            {"main_crit_connectivity1",
             R"kv(Enter any element symbol or atom name recognizable from an input file. See the dropdown menu for wildcards (e.g. *M for any metal). Add to the list of search terms by pressing Enter. The connectivity of a molecule or cage is always determined using atomic radii, which you may change below (a default table is used otherwise). Atom arrangement filters don't apply to arrangements found via this method. Subsections of molecules, clusters and infinite networks can be carved out using one of the schemes '$...' found in the dropdown menu. New schemes can be added in the settings menu.)kv"},
            {"main_crit_models1",
             R"kv(Enter any model name or fragment thereof. Press Enter to submit with the currently selected logic operator ('and' / 'or' / 'not'). Adding '~' at the end of a search term includes derivatives of models fitting that search term. Exclude models with too many degrees of freedom using the '°f_max' option. All models of the appropriate coordination number are evaluated if left empty.)kv"},
            {"main_crit_central2",
             R"kv(Tip: you may remove selected entries with your Backspace key or edit their search mode by pressing '+', '-' or 'o'.)kv"},
            {"main_crit_ligand2",
             R"kv(Tip: you may remove selected entries with your Backspace key or edit their search mode by pressing '+', '-' or 'o'.)kv"},
            {"main_crit_connectivity2",
             R"kv(Tip: you may remove selected entries with your Backspace key or edit their search mode by pressing '+', '-' or 'o'.)kv"},
            {"main_crit_models2",
             R"kv(Tip: you may remove selected entries with your Backspace key or edit their search mode by pressing '+', '-' or 'o'.)kv"},
            {"remove_from_listbox",
             R"kv(Click here to remove the selected entries from the list above (or the last entry if none is selected).)kv"},
            {"radius_coordination",
             R"kv(You may enter a maximal atom radius in Angstrom here. Press this button to assign it to the selected atoms in the list above. If you assigned radii to both central and ligand atoms, d_max is replaced by the sum of the respective radii. Tip: You can differentiate atoms using radii, but if you don't need to, it's more convenient to use the global atom arrangement filters instead.)kv"},
            {"radius_molecule",
             R"kv(Atom radii determine which atoms to are connected to form a molecule, network or cluster. Slightly augmented covalent radii are used by default. Press Enter to apply the entered radius to the selected entries in the list above)kv"},
            {"button_main_to_custom",
             R"kv(Click here to open the model construction window and build a model of your own belt by belt.)kv"},
            {"fit_includes_central_atoms",
             R"kv(If selected, the central atoms of coordination environments are fitted as model vertices too (e.g. a centered cube with 9 vertices).)kv"},
            {"use_gap_method",
             R"kv(If selected, a simple algorithm divides the atoms around the central atom into coordination spheres based on gaps between consecutive distances from the central atom. A coordination spheres is considered complete if such a gap is greater than the threshold defined in the 'gap size' field times the smallest distance. An atom arrangement is created for each order of coordination sphere listed in the 'spheres' field. This overrides d_min, d_max and CN_max. Warning: The more disorderly a coordination environment, the less useful this feature becomes.)kv"},
            {"use_voronoi_method",
             R"kv(If selected, the ligands of each central atom are the atoms that share a face of its Voronoi polyhedron with it. Faces with a solid angle below 'Ω_min' are ignored. This overrides d_min, d_max and CN_max.)kv"},
            {"fit_voronoi",
             R"kv(If selected, the vertices of the Voronoi polyhedron of each central atom are fitted instead of its ligands.)kv"},
            {"molecules_are_nuclei",
             R"kv(If selected, the molecules and clusters found via the connectivity criteria serve as centers of their own coordination environments.)kv"},
            {"fit_excludes_embedded_ligands",
             R"kv(If selected, ligands that lie inside the convex hull of the other ligands are left out of the fit.)kv"},
            {"canvas_mode",
             R"kv(If selected, all input files are ignored and a new atom arrangement is constructed from dummy coordinates entered into the atom criteria fields at the top.
Cell parameters: a = b = c = 1 Angstrom, alpha = beta = gamma = 90°, no translational or point group symmetry.)kv"},
            {"d_min",
             R"kv(Minimal distance between central atom and ligand in Angstrom. Closer atoms are not counted as ligands.)kv"},
            {"d_max",
             R"kv(Maximal distance between central atom and ligand in Angstrom (at most 20). Replaced by the sum of radii where radii were assigned to both central and ligand atoms.)kv"},
            {"cn_max",
             R"kv(Maximal number of ligands per central atom (at most 180). The closest ligands are kept.)kv"},
            {"coordination_spheres",
             R"kv(The orders of coordination spheres to evaluate with the gap method, e.g. '1' for the first sphere or '1, 2' for the first two.)kv"},
            {"coordination_spheres_step",
             R"kv(Gap size for the gap method: a coordination sphere ends where the gap between consecutive distances exceeds this value times the smallest distance.)kv"},
            {"min_solid_angle_voronoi",
             R"kv(If 'use Voronoi method' or 'fit Voronoi polyhedra' is checked, this threshold determines whether a given face of a Voronoi polyhedron is considered valid. Enter a solid angle in degrees as a minimal value for the solid angle of each Voronoi face. Solid angles are measured from the perspective of the central atom. Faces with a solid angle lower than this value will be deleted, including their corresponding ligands.)kv"},
            {"custom_axis",
             R"kv(You may define a model axis to bypass Kestrovan's axis finding process. This may be useful if you already know the (approximate) best model axis and want to safe computation time or if you suspect that the correct axis wasn't found automatically. Enter coordinates, e.g. '1/3, 2/3, 0.5' (fractional, no unit vector required).)kv"},
            {"custom_axis_optimizable",
             R"kv(If selected, Kestrovan uses the model axis you give in the field to the left to assign the atom vectors to model belts, but may later slightly tweak the axis vector to improve the fit. Otherwise, make sure to enter a precise direction vector.)kv"},
            {"load_input_files", R"kv(Click here to choose CIF or XYZ files to evaluate.)kv"},
            {"settings", R"kv(Configure Kestrovan to suit your needs.)kv"},
            {"preview",
             R"kv(Click here to find the atom arrangements in the input files and list the models that fit their number of vertices, without fitting anything.)kv"},
            {"run",
             R"kv(Click here to fit every listed model to every atom arrangement that is not ignored. Results appear in the results panel.)kv"},
            {"generate_output",
             R"kv(Click here to write the output files of the last run into the folder 'kestrovan_output' next to the input files.)kv"},
            {"config_listbox_models",
             R"kv(Upon save & close, greyed out models will not appear in future calculations, even if Kestrovan is restarted. However, this change is fully reversible.)kv"},
            {"toggle_config_models",
             R"kv(Click here to grey out the selected models or restore greyed out ones.)kv"},
            {"button_delete_custom_models",
             R"kv(Click here to delete the selected custom models. Predefined models cannot be deleted.)kv"},
            {"button_config_to_custom",
             R"kv(Click here to open the model construction window and build a new custom model.)kv"},
            {"config_canvas",
             R"kv(Click on one of the model names in the list of active models to visualize it here. Drag with your mouse to rotate the model and scroll to zoom in or out. Click on the boxes to hide parts of the image or to toggle the deformations associated with the respective parameters.)kv"},
            {"config_crit_models",
             R"kv(Enter criteria and confirm to exclude models which are generally not useful to you. Leave empty and confirm to reset. Select the '°f_max' option and enter an integer n to exclude models with a number of degrees of freedom greater than n. Potentially useful tags include '#symmetry_aligned', '#essential' and '#constrained_parameters'. Adding '~' at the end of a search term includes derivatives of models fitting that search term.)kv"},
            {"output_tables",
             R"kv(If selected, two tables (CSV) summarizing all atom arrangements and all model fits are written.)kv"},
            {"output_general",
             R"kv(If selected, a general report (.out) is written for each atom arrangement.)kv"},
            {"output_atom_specific",
             R"kv(If selected, an atom-specific report (.aso) is written for each atom arrangement.)kv"},
            {"output_minicart",
             R"kv(If selected, a minimal CIF file with Cartesian coordinates is written for each fitted model.)kv"},
            {"output_minifract",
             R"kv(If selected, a minimal CIF file with fractional coordinates is written for each fitted model.)kv"},
            {"output_log",
             R"kv(If selected, a log of the warnings met during a run is written.)kv"},
            {"output_only_best_model",
             R"kv(If selected, only the model with the smallest taxed δ value is listed and written for each atom arrangement.)kv"},
            {"overwrite_output",
             R"kv(If selected, existing output files are overwritten. Otherwise numbered copies are written next to them.)kv"},
            {"automatic_output",
             R"kv(If selected, the output files are written at the end of every run without pressing 'Generate output files'.)kv"},
            {"skip_redundant_models",
             R"kv(If selected, a derived model is not fitted when one of its parent models already fits perfectly.)kv"},
            {"show_comments",
             R"kv(If selected, hints like this one are shown while the mouse pointer rests on a widget.)kv"},
            {"delta_max",
             R"kv(Models with a δ value at or above this threshold are discarded. Enter any positive number.)kv"},
            {"variable_tax",
             R"kv(An internal parameter is constructed by adding this value times the degrees of freedom a model has to its δ value. This parameter influences the grayscale applied in the results panel of the main window. If 'output only best model' is selected, it is also the parameter which is used to decide on the best model. However, the taxed δ value is never displayed anywhere and has no influence on the fitting procedure whatsoever. Enter any number.)kv"},
            {"delta",
             R"kv(If selected, fit qualities will be given as distortions δ, with δ = 10 * sqrt(S). We believe the δ value to be superior to the S value of the CSM family, as it produces more practical values for small distortions and scales approximately linearily with increasing distortion, making it more intuitive than the approximately quadratically scaling CSM. The difference has no effect whatsoever on the fitting process. See the manual for more information.)kv"},
            {"csm",
             R"kv(If selected, fit qualities are given as continuous symmetry or shape measures S as originally published. The distinction between CSM and CShM does not carry over to dynamic models, which need not represent a rigid shape or a point group. This option has no effect on the fitting; outputs are converted via S = 0.01 * δ^2.)kv"},
            {"point_group",
             R"kv(Point group of the model in Hermann-Mauguin notation, e.g. '4/mmm'.)kv"},
            {"axis", R"kv(Symmetry type of the model axis, e.g. '4' for a fourfold axis.)kv"},
            {"parent_models",
             R"kv(Names of models this model is derived from, separated by commas, e.g. '>octahedron'.)kv"},
            {"tags",
             R"kv(Keywords for searching, separated by commas, each beginning with '#'.)kv"},
            {"mol_exclusive",
             R"kv(If selected, the model is fitted to molecules and clusters only.)kv"},
            {"atom_centered",
             R"kv(If selected, the model has a vertex at its center, which is fitted to a central atom.)kv"},
            {"chiral", R"kv(If selected, the model is fitted in both enantiomeric forms.)kv"},
            {"prolate", R"kv(If selected, the model is elongated along its axis.)kv"},
            {"oblate", R"kv(If selected, the model is flattened along its axis.)kv"},
            {"n",
             R"kv(Number of vertices of the belt (a positive integer). Enter 1 for a single vertex on the model axis.)kv"},
            {"sc",
             R"kv(Free scale parameter of the belt. Enter any string of characters not containing 'pi' or '**' as a name; belts sharing a name share the parameter.)kv"},
            {"h_init", R"kv(Fixed height of the belt along the model axis in Angstrom.)kv"},
            {"h",
             R"kv(Free parameter governing the vertical cylindrical coordinate. To utilize it, enter any string of characters not containing 'pi' or '**' as a name. Enter 'h*' to have this belt balance out the others, centering the model at the centroid of the real ligand atoms.)kv"},
            {"w_init", R"kv(Fixed width (radius) of the belt in Angstrom.)kv"},
            {"w",
             R"kv(Free parameter governing the radial cylindrical coordinate. To utilize it, enter any string of characters not containing 'pi' or '**' as a name.)kv"},
            {"phi_init",
             R"kv(Defines a fixed rotation angle around the model axis relative to the first belt with n > 1. Enter 'staggered' for a staggered conformation to the first nondegenerate belt, 0 for an ecliptic conformation, or any other angle (in radians).)kv"},
            {"phi",
             R"kv(Parameter allowing free rotation around the model axis. To utilize it, enter any string of characters not containing 'pi' or '**' as a name. Is added to phi_init to give the total angle. Note: If this belt has a phi1 parameter, another belt should have a -phi1 parameter or alternatively a different phi-type parameter. Parameters named phi* are not counted as free parameters (if multiple phi parameters are used, one of them should usually be named phi*).)kv"},
            {"construct_crit_uncommon1",
             R"kv(Expected entry depends on the parameter selected in the field to the left. '~h', '~w' and ~phi' are modulating versions of their basic counterparts. They are modulated by a cosine (~h, ~w) or sine (~phi) function with offset '~..._off' (any number, read as a fraction of n) and frequency '~..._frq' (positive integers). Fixed '~...init' values behave analogously to their basic counterparts. '>h' and '>w' behave like 'h' and 'w' but with a proportionality factor '>..._factor', which may be different for each belt. 'Erase' takes one or more integers.)kv"},
            {"construct_crit_uncommon2",
             R"kv(Vertices with index (0, 1, 2, ..., n) included in the erase parameter will be deleted from the belt, e.g. if n = 6, erase = '0, 3' results in a rectangle with side ratio 1 / sqrt(3). Be careful: If the centroid of a belt does not lie on the model axis, the fitting process may not work correctly.)kv"},
            {"add_belt",
             R"kv(Click here to add a belt with properties specified in the fields above to your model. If belts are listed below already, you may enter an index to specify where your belt will be inserted (e.g. '0' to insert it at the top). Greyed out entries in the list below will be replaced by the new belt.)kv"},
            {"bundle", R"kv(Name of the bundle variable that ties several parameters together.)kv"},
            {"min",
             R"kv(Lower bound of the variable value. This value also affects the behaviour of the visual model (the variable value for the visual model will oscillate between the min and max values and the bond or edge generation is based on the average). This may sometimes look wrong without actually being wrong. It's more important to choose mathematically valid and chemically reasonable bounds.)kv"},
            {"init", R"kv(Start value of the bundle variable.)kv"},
            {"max", R"kv(Upper bound of the variable value.)kv"},
            {"parameter",
             R"kv(Name of a parameter of the belts above that the bundle variable controls.)kv"},
            {"dependency",
             R"kv(How is the constrained parameter related to the variable? Example input: 'var / sqrt(2)' -> The parameter scales linearly with the variable 'var', with the inverse square root of 2 as the proportionality constant. Valid built-in symbols include +, -, *, /, ^, sqrt(), sin(), cos(), tan(), asin(), acos(), atan(), pi, ( and ).)kv"},
            {"custom_bundles",
             R"kv(Parameter bundles allow you to tie multiple parameters to a single variable. They're useful for constructing models which deform in unusually constrained ways (e.g. the tetrahedral cuboctahedron, the pyritohedron, the biphenyl skeleton etc.). You may use free parameters and bundle variables or even multiple bundle variables in parallel, but they must be (weakly) independent from each other. For example, the average distance from the center must be invariant under changes to the bundle variable if a free sc parameter is used in parallel.)kv"},
            {"construction_listbox_models", R"kv()kv"},
            {"carving_name",
             R"kv(Name of the new carving scheme. It is offered as '$name' in the connectivity criteria panel.)kv"},
            {"strategy",
             R"kv(Carving strategy: chains, rings, dendrites, cages, chains_of_rings, rings_of_rings, pyramids, bipyramids, prisms or antiprisms.)kv"},
            {"n_min", R"kv(Least number of atoms of a carved section.)kv"},
            {"n_max", R"kv(Largest number of atoms of a carved section.)kv"},
            {"connectivities",
             R"kv(Allowed numbers of bonded neighbours of an atom within a section, e.g. '2, 3'.)kv"},
            {"connectivity_counts",
             R"kv(For the connectivity at the same position, how many atoms of the section have it, e.g. '6, 4'.)kv"},
            {"ring_sizes",
             R"kv(Ring sizes sought, e.g. '5, 6'. For pyramids, bipyramids, prisms and antiprisms the sizes of the base rings.)kv"},
            {"ring_counts",
             R"kv(For the ring size at the same position, how many rings of that size a section has.)kv"},
            {"ring_connections",
             R"kv(Enter numbers describing the valid types of connections between rings. For example, the entry for naphthalene is '2', because the rings share two atoms. For biphenyl, it is '0', because no atoms are shared. For porphyrin, it is '-1' because the rings are one atom apart. For an indigo skeleton, it would be '0, 2'.)kv"},
            {"n_ring_sequences",
             R"kv(A ring sequence is a unique sequence of the sizes of rings arranged around a given vertex. For example, the only ring sequence of a cuboctahedron is (3, 4, 3, 4), which is equivalent to (4, 3, 4, 3). In contrast, an anticuboctahedron has two sequences: (3, 4, 3, 4) and (3, 3, 4, 4). If a sequence is distinct from its inverse, count it twice.)kv"},
        };
    // The reference stays valid until the program ends because the map is a function-local static.
    // Callers can therefore keep the reference, or iterators into the map, without copying it.
    // Labels and limits quoted in the texts, such as the 20 Angstrom for d_max or the 180 ligands
    // for cn_max, are plain words here: nothing links them to the widgets or to the checks on
    // input, so a change there has to be repeated in this table by hand.
    return comments;
}

// Holds texts for words that are values rather than widget names: logic operators, belt parameters
// and carving strategies. It is separate from DICT_COMMENTS, and the exact word decides which
// table answers: 'phi' has its entry there, '~phi' has its entry here, and neither lookup falls
// back to the other table.
const std::map<std::string, std::string, std::less<>>& DICT_PREFIX_COMMENTS() {
    // Built once on first use and constant afterwards, like the table above. The key '°f_max'
    // contains a character outside ASCII, and the lookup compares bytes, so a word coming from a
    // QString has to be converted to UTF-8 (toStdString does that) to be found; a Latin-1
    // conversion would give other bytes and no match.
    static const std::
        map<std::string, std::string, std::less<>>
            comments{
                {"and",
                 R"kv(Every criterion marked with 'and' needs to be met for a given candidate item to be valid.)kv"},
                {"or",
                 R"kv(If there are criteria marked with 'or', at least one of them needs to be met for a given candidate item to be valid.)kv"},
                {"not",
                 R"kv(A candidate item is invalid if it meets a criterion marked with 'not'.)kv"},
                {"dummy",
                 R"kv(Enter coordinates for a dummy atom (e.g. '0, 1/2, 0.83') to virtually add that atom to the crystal structure. It will not be replicated by symmetry operations.)kv"},
                {"°f_max",
                 R"kv(Enter a positive integer to set a maximum for the degrees of freedom per model (models with more degrees of freedom are filtered out).)kv"},
                {"erase",
                 R"kv(For belts lacking a number of vertices. This is rarely useful. Keep in mind that the model centroid must lie on the origin and the centroid of each belt must lie on the model axis for the fitting process to work correctly. The predefined >faujasite_supercage model makes use of this parameter.)kv"},
                {"~phi",
                 R"kv(Free parameter to longitudially modulate phi. Enter any string of characters not containing 'pi' or '**' as a name.)kv"},
                {"~phi_init",
                 R"kv(Defines a fixed modulation amplitude. Enter any angle (read in radians). This is the angle each vertex is adjusted by if ~phi_frq = n / 2 and ~phi_off = 0.5.)kv"},
                {"~phi_frq",
                 R"kv(Modulation frequency. Enter an integer denominator of n. For example, starting from a hexagon (n = 6, 6/mmm), at ~phi_off = 0.5, ~phi_frq = 3 will preserve -6m2 while ~phi_frq = 2 will preserve mmm and choosing ~phi_frq = 1 will preserve mm2.)kv"},
                {"~phi_off",
                 R"kv(Offset of a sine wave with amplitude ~phi + ~phi_init and frequency ~phi_frq. Enter any angle (read as a fraction of n, for example ~phi_off = 1 translates to 90 degrees if n = 4).)kv"},
                {"~w",
                 R"kv(Free parameter to transversally modulate w. Enter any string of characters.)kv"},
                {"~w_init",
                 R"kv(Defines a fixed modulation amplitude. Enter any distance (read in Angstrom). This will be equal to the horizontal displacement of each vertex from the belt equator if ~w_frq = n / 2 and ~w_off = 0.)kv"},
                {"~w_frq",
                 R"kv(Modulation frequency. Enter an integer denominator of n. For example, at ~w_frq = 2 and ~w_off = 0, a square will distort into a rhombus)kv"},
                {"~w_off",
                 R"kv(Offset of a cosine wave with amplitude ~w + ~w_init and frequency ~w_frq. Enter any angle (read as a fraction of n, for example ~w_off = 1 translates to 90 degrees if n = 4).)kv"},
                {"~h",
                 R"kv(Free parameter to transversally modulate h. Enter any string of characters.)kv"},
                {"~h_init",
                 R"kv(Defines a fixed modulation amplitude. Enter any distance (read in Angstrom). This will be equal to the displacement of each vertex from the belt equator if ~h_frq = n / 2 and ~h_off = 0.)kv"},
                {"~h_frq",
                 R"kv(Modulation frequency. Enter an integer denominator of n. For example, at ~h_off = 0, this will change a benzene skeleton shaped belt into a cyclohexane skeleton shaped belt (~h_frq = 3 -> chair conformation, ~h_frq = 2 -> tub conformation). ~h_frq = 1 will shear the belt in h direction.)kv"},
                {"~h_off",
                 R"kv(Offset of a cosine wave with amplitude ~h + ~h_init and frequency ~h_frq. Enter any angle (read as a fraction of n, for example ~h_off = 1 translates to 90 degrees if n = 4).)kv"},
                {"dendrites", R"kv(For branched molecules without rings (e.g. ethane).)kv"},
                {"chains_of_rings",
                 R"kv(, For molecules that contain multiple rings in a row (e.g. biphenyl, anthracene).)kv"},
                {"rings_of_rings", R"kv(For e.g. porphyrin rings.)kv"},
            };
    // Returned by reference to spare a copy of the whole map at each lookup. The map is const, so
    // a caller cannot add or alter a text at run time; new words have to be entered in the
    // initializer.
    return comments;
}

// Gives the hint for a widget key as a QString of its own, which the caller may keep or change
// without touching the table. For example, 'n_min' gives "Least number of atoms of a carved
// section.", while a key without an entry gives a null QString instead of an exception. A caller
// that must tell the two cases apart can test isNull().
QString hint_text(std::string_view key) {
    // The & matters: plain auto would copy all entries on every call.
    const auto& comments = DICT_COMMENTS();
    // The search takes logarithmic time and allocates nothing, since the string_view is compared
    // with the stored keys as it stands. The view only has to stay valid for the duration of this
    // call, because no part of it is kept.
    const auto it = comments.find(key);
    // The end test has to come before it->second, as dereferencing the end iterator is undefined
    // behaviour. fromStdString reads the bytes as UTF-8, which is what turns signs such as δ, Ω
    // and ° in the texts into single characters; this source file therefore has to stay saved as
    // UTF-8.
    return it == comments.end() ? QString() : QString::fromStdString(it->second);
}

// Same lookup as hint_text, but in the table of words. Not every selectable word has a text: of
// the strategies named in the 'strategy' hint, 'dendrites', 'chains_of_rings' and 'rings_of_rings'
// are found, while 'rings' or 'cages' give a null QString. Callers have to expect that result as a
// normal case.
QString prefix_comment(std::string_view word) {
    const auto& comments = DICT_PREFIX_COMMENTS();
    const auto it = comments.find(word);
    // A null string stands for "no entry", so an unknown word is not an error here and nothing is
    // reported.
    return it == comments.end() ? QString() : QString::fromStdString(it->second);
}

namespace {

// Watches pointer enter and leave of one widget; the setting is read at each entry so that
// switching it takes effect at once.
class HintFilter : public QObject {
  public:
    // Passing parent on to QObject makes the watched widget the owner of the filter: Qt deletes it
    // together with the widget, and no other code has to hold or free it. The class needs no
    // Q_OBJECT macro because it declares no signals, slots or properties; overriding the virtual
    // eventFilter works without it.
    HintFilter(QObject* parent, const FormOwner& owner, const QString& text)
        : QObject(parent), owner_(owner), text_(text) {}

    // Qt calls this before the widget itself handles an event, and does so for every kind of event
    // the widget receives, including paint and mouse moves. The type tests therefore come first
    // and leave all other events untouched; costly work placed outside the two branches would run
    // for each of them.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Enter) {
            // The test of dict_input has to stand to the left of &&, since the right side
            // dereferences it. With no settings record attached, the result is false and no hint
            // appears. The flag is looked up by its literal name, so renaming the setting means
            // changing this string as well.
            const bool on = owner_.dict_input && get_flag(*owner_.dict_input, "show_comments");
            // The text was fixed when the filter was created, so a hint that should change while
            // the window is open needs more than a change in the settings: only whether it is
            // shown is decided here, not what it says.
            if (on) show_hint(owner_.commentline, text_);
        } else if (event->type() == QEvent::Leave) {
            // Runs without looking at show_comments. If the setting is switched off while the
            // pointer rests on the widget, the hint already on display is still ended when the
            // pointer leaves; with the same test as on Enter it would stay in the comment line.
            end_hint(owner_.commentline);
        }
        // The base version returns false, which lets the event travel on to further filters and
        // then to the widget. Returning true after handling Enter or Leave would swallow the
        // event, and the widget would miss its own hover handling.
        return QObject::eventFilter(watched, event);
    }

  private:
    // A copy, so the FormOwner passed to give_hint may be a temporary. The copy does not prolong
    // the life of anything its members merely point to: the comment line and the settings record
    // must still exist whenever the pointer enters or leaves the widget.
    FormOwner owner_;
    // Held by value for the same reason; QString shares its data between copies, so giving one
    // text to many widgets costs little.
    QString text_;
};

// Used for the lists inside one part of the model description. An empty list gives an empty
// string, and a single word comes back unchanged, without a separator.
std::string join(const std::vector<std::string>& words) {
    std::string out;
    // The separator depends on whether out already has text, not on the position in the list. For
    // a, b, c the string grows as "a", "a, b", "a, b, c", with no comma to trim at either end. The
    // brackets around the conditional are needed: + binds tighter than ?:, so without them the
    // first word would be replaced by the empty literal and lost.
    for (const std::string& w : words) out += (out.empty() ? "" : ", ") + w;
    return out;
}

}  // namespace

// Takes a finished text rather than a key, so it works equally with a result of hint_text or
// prefix_comment and with a text made at run time. The widget must not be null. The text is not
// examined: a null string from a failed lookup installs a filter just the same.
void give_hint(QWidget* widget, const FormOwner& owner, const QString& text) {
    // Each call adds one more filter and replaces none. After two calls for one widget both
    // filters run, the later one first, because Qt activates the most recently installed filter
    // first and this class passes events on. The text of the first call is then the last one
    // handed to show_hint, so a widget should get its hint once. No removal is needed at the end,
    // as the filter dies with the widget.
    widget->installEventFilter(new HintFilter(widget, owner, text));
}

// Builds the description in a fixed order: synonyms, tags, parent models, point group, comment.
// Only the point group part is unconditional, so the result is never empty. With no synonyms,
// parents or comment, the tags #essential and #constrained_parameters, the point group 4/mmm and
// the notation "hm", it reads "tags: #essential, #constrained_parameters | point group: 4/mmm".
std::string get_model_comment(const Blueprint& blueprint, const Value& dict_input) {
    const BlueprintInfo info = read_blueprint_info(blueprint.info, blueprint.name, false);
    // Parts are collected first and joined at the end, so that a part left out leaves no stray
    // separator behind and each condition can be written without regard to its neighbours.
    std::vector<std::string> parts;
    // The label is added only together with content; the test keeps a bare "synonyms: " out of the
    // line. Tags are treated alike.
    if (!info.synonyms.empty()) parts.push_back("synonyms: " + join(info.synonyms));
    if (!info.tags.empty()) parts.push_back("tags: " + join(info.tags));
    // The lookup goes by the name of the blueprint and yields a null pointer for a model without
    // recorded relations, which skips the block. Declaring the pointer in the condition limits it
    // to the block where it is known to be set.
    if (const ParentSchemes* schemes = DICT_SYMMETRY_RELATIONS().find(blueprint.name)) {
        std::vector<std::string> parents;
        // Each entry pairs a parent with its instructions; only the parent is used here. The names
        // keep the order in which entries yields them, without any sorting for display.
        for (const auto& [parent, instructions] : schemes->entries) parents.push_back(parent);
        parts.push_back("parent models: " + join(parents));
    }
    // The notation is read from the settings on each call, so a description built after a change
    // follows the new choice, while one already shown keeps the old symbol until it is built
    // again. The comparison is exact: any value other than "hm" selects the Schoenflies symbol.
    const bool hm = get_text(dict_input, "point_group_notation") == "hm";
    // The point group in info is in the "hm" notation, so that branch uses it directly and the
    // other one translates it. The explicit std::string gives both branches a common type that can
    // be added to the label, and the outer brackets keep the label in front of either result.
    parts.push_back("point group: " + (hm ? info.point_group
                                          : std::string(get_schoenflies_symbol(info.point_group))));
    // The kv:: prefix is required. Inside kv::ui the plain name finds this two-argument function
    // first and hides the one in the outer namespace, so the call with a name alone would not
    // compile.
    const std::string& comment = kv::get_model_comment(blueprint.name);
    if (!comment.empty()) parts.push_back("comment: " + comment);
    std::string out;
    // Uses the same test as join with a different separator: commas divide words within a part,
    // the bar divides the parts. Every part begins with its label and so is never empty, which
    // guarantees exactly one bar between neighbours. The separators are not escaped, so a bar
    // inside a comment looks like the start of a new part; the line is meant for reading, not for
    // splitting up again.
    for (const std::string& p : parts) out += (out.empty() ? "" : " | ") + p;
    return out;
}

}  // namespace kv::ui
