/*
 * Exercises the parent-child graph of shapes at three levels: bare nodes built by hand, the
 * library's trees built from the relations table, and the tree of fits that grows while an
 * arrangement is being fitted. Nodes may have several parents, so walks over the graph meet the
 * same node once per path, and many expected counts here are path counts. In the fitting tests the
 * data goes from atoms to an arrangement, through the symmetry hooks into a run's trees, and the
 * checks then read both the fits and the tree. Parents must be fitted or added before their
 * children, because links and inherited assignments refer back to them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>

#include "../fitting/fitting_support.h"
#include "models/precursor.h"
#include "trees/symmetry_tree.h"

namespace kv {
namespace {

using Node = TreeNode<std::string>;

// Nodes of a hand-made tree, kept alive together.
struct Forest {
    // Nodes point at each other by raw pointer, so they are owned through unique_ptr: the vector
    // may reallocate while it grows, but the nodes themselves do not move.
    std::vector<std::unique_ptr<Node>> nodes;
    Node* make(const std::string& name) {
        nodes.push_back(std::make_unique<Node>(Node{name, {}, {}}));
        return nodes.back().get();
    }
};

std::vector<std::string> names(const std::vector<Node*>& list) {
    std::vector<std::string> out;
    for (const Node* n : list) out.push_back(n->content);
    return out;
}

// Models of one vertex count of the built-in library, prepared for fitting.
struct LibraryModels {
    // Held by pointer so that a precursor keeps its address when later ones are appended.
    std::vector<std::unique_ptr<ModelPrecursor>> precursors;
    PreparedModels models;
    SelectedLibrary library;

    explicit LibraryModels(long long n_vertices) {
        // The bucket's own order is carried over into the selection, which keeps parents ahead of
        // their children when the models are fitted.
        for (const Blueprint& b : get_bucket(DICT_BLUEPRINTS(), n_vertices)) {
            precursors.push_back(std::make_unique<ModelPrecursor>(b.name, b.info, b.belts));
            const ModelPrecursor& p = *precursors.back();
            models.emplace(b.name, prepare_model(p));
            library[n_vertices].push_back({b.name, p.info.atom_centered, p.info.mol_exclusive});
        }
    }
};

// Opposite ligands sit at indices 0 and 5, 1 and 3, 2 and 4. The elongation stretches just the
// pair on the z axis; at 1.0 the six ligands are at distance 2 from the origin.
std::vector<Vec> octahedron_ligands(double elongation = 1.0) {
    return {{0, 0, 2.0 * elongation}, {2, 0, 0}, {0, 2, 0}, {-2, 0, 0}, {0, -2, 0},
            {0, 0, -2.0 * elongation}};
}

// The library's descendants of a model (itself excluded).
std::set<std::string> derivatives_of(const LibraryTrees& trees, const std::string& name) {
    // A set, because a descendant reachable through several parents turns up once per path. The
    // name must have a node in the trees, since the lookup result is used without a test.
    std::set<std::string> out;
    for (LibraryNode* n : trees.dict_blueprint_nodes.find(name)->get_descendants())
        if (n->content && n->content->name != name) out.insert(n->content->name);
    return out;
}

TEST(TreeNode, SortsSiblingsByTheBestChainBelowThem) {
    // A's own delta is poor, but after A's children are sorted its firstborn (2.0) beats B's
    // (2.5); sorting A's subtree first is what makes that so.
    TreeNode<double> root{INF, {}, {}}, a{9.0, {}, {}}, a1{3.0, {}, {}}, a2{2.0, {}, {}},
        b{1.0, {}, {}}, b1{2.5, {}, {}};
    // B goes in first, so the expected order cannot come from insertion order.
    root.add_child(&b);
    root.add_child(&a);
    a.add_child(&a1);
    a.add_child(&a2);
    b.add_child(&b1);
    root.sort_children([](double d) { return d; });
    EXPECT_EQ(root.children, (std::vector<TreeNode<double>*>{&a, &b}));
    EXPECT_EQ(a.children, (std::vector<TreeNode<double>*>{&a2, &a1}));
    EXPECT_EQ(root.get_firstborn_node(), &a2);
    // A node without children is its own firstborn, which is what ends the chain.
    EXPECT_EQ(a2.get_firstborn_node(), &a2);
    // Siblings whose chains end equally are told apart by their own value.
    TreeNode<double> top{INF, {}, {}}, x{4.0, {}, {}}, y{3.0, {}, {}}, leaf{1.0, {}, {}};
    // The leaf hangs under both x and y, so both chains end at 1.0 and the tie falls to 3.0
    // against 4.0. Adding x first makes sure that the sort has to swap them.
    top.add_child(&x);
    top.add_child(&y);
    x.add_child(&leaf);
    y.add_child(&leaf);
    top.sort_children([](double d) { return d; });
    EXPECT_EQ(top.children, (std::vector<TreeNode<double>*>{&y, &x}));
}

TEST(TreeNode, AbridgeHandsChildrenToTheParents) {
    Forest f;
    Node* root = f.make(">");
    Node* hexagon = f.make("hexagon");
    Node* octahedron = f.make("octahedron");
    Node* etp = f.make("etp");
    Node* prism = f.make("prism");
    Node* antiprism = f.make("antiprism");
    Node* bailar = f.make("bailar");
    Node* ttp = f.make("ttp");
    for (Node* n : {hexagon, octahedron, etp}) root->add_child(n);
    hexagon->add_child(antiprism);
    octahedron->add_child(antiprism);
    octahedron->add_child(bailar);
    etp->add_child(prism);
    etp->add_child(bailar);
    for (Node* n : {antiprism, prism, bailar}) n->add_child(ttp);

    const std::vector<Node*> below = root->generate_child_nodes();
    // The walk lists a node once per path: one through the hexagon, two through the octahedron
    // (antiprism, bailar) and two through etp (prism, bailar), five in total.
    EXPECT_EQ(std::count(below.begin(), below.end(), ttp), 5);
    // Upwards the walk is depth first, starts with the node itself and repeats shared ancestors:
    // the octahedron appears under the antiprism and again under bailar.
    EXPECT_EQ(
        names(ttp->generate_parent_nodes()),
        (std::vector<std::string>{"ttp", "antiprism", "hexagon", ">", "octahedron", ">", "prism",
                                  "etp", ">", "bailar", "octahedron", ">", "etp", ">"}));

    // The parents of the removed node take its place at the end of the child's list: ttp goes from
    // antiprism, prism, bailar to antiprism, prism, octahedron, etp. In the other direction ttp
    // takes over the place of bailar among the children of both parents.
    bailar->abridge(root);
    EXPECT_EQ(names(ttp->parents),
              (std::vector<std::string>{"antiprism", "prism", "octahedron", "etp"}));
    EXPECT_EQ(names(octahedron->children), (std::vector<std::string>{"antiprism", "ttp"}));
    EXPECT_EQ(names(etp->children), (std::vector<std::string>{"prism", "ttp"}));
    // The removed node keeps its own parent list; just the links that lead to it are gone.
    EXPECT_EQ(names(bailar->parents), (std::vector<std::string>{"octahedron", "etp"}));

    // Under the root: a child with another parent stays there only; a child whose only parent
    // was the removed node moves up to the root.
    hexagon->abridge(root);
    // The antiprism still has the octahedron, so it loses the hexagon without gaining the root as
    // a parent.
    EXPECT_EQ(names(antiprism->parents), (std::vector<std::string>{"octahedron"}));
    // By now etp has two children, prism and the adopted ttp. The prism has no other parent and
    // moves up to the root, while ttp still has three and merely drops etp.
    etp->abridge(root);
    EXPECT_EQ(names(prism->parents), (std::vector<std::string>{">"}));
    EXPECT_EQ(names(root->children), (std::vector<std::string>{"octahedron", "prism"}));
    EXPECT_EQ(names(ttp->parents), (std::vector<std::string>{"antiprism", "prism", "octahedron"}));
}

TEST(LibraryTrees, SixVertexTree) {
    const LibraryTrees trees = construct_symmetrees(DICT_BLUEPRINTS());
    LibraryNode* root = trees.get_root(6);
    ASSERT_NE(root, nullptr);
    // The root stands for no model and carries null content, so code that walks the tree has to
    // test the content before it reads a name.
    EXPECT_EQ(root->content, nullptr);
    std::vector<std::string> top;
    for (const LibraryNode* n : root->children) top.push_back(n->content->name);
    EXPECT_EQ(top, (std::vector<std::string>{
                       ">regular_hexagon", ">octahedron", ">equilateral_trigonal_prism",
                       ">pentagonal_pyramid[J2]", ">psi-1_octahedron", ">ethene_unit"}));
    // Through the antiprism (from the octahedron and the hexagon), the prism and the Bailar
    // twist (from the octahedron and the equilateral prism), always three steps down.
    int paths = 0;
    // Two paths through the antiprism, one through the prism and two through the Bailar twist make
    // five. A model directly under the root has depth 1, its child 2 and the twisted prism 3.
    for (const auto& [node, depth] : root->generate_child_nodes_with_depth())
        if (node->content && node->content->name == ">twisted_trigonal_prism") {
            ++paths;
            EXPECT_EQ(depth, 3);
        }
    EXPECT_EQ(paths, 5);
    EXPECT_EQ(derivatives_of(trees, ">tetragonal_bipyramid"),
              (std::set<std::string>{">didigonal_scalenohedron", ">rectangular_bipyramid",
                                     ">rhombic_bipyramid", ">tetragonal_heterobipyramid",
                                     ">parallelogrammic_bipyramid"}));
}

TEST(LibraryTrees, ChildWithoutParentsInTheLibraryHangsNowhere) {
    Library lib;
    for (const char* name : {">octahedron", ">trigonal_antiprism", ">bailar_twist"})
        add_blueprint(lib, testing::given_blueprint(name));
    Library without_octahedron = lib;
    // The three models share one vertex count, so the library has a single bucket, and the
    // octahedron was added to it first. Erasing the first entry therefore removes the parent and
    // leaves its two children.
    without_octahedron[0].blueprints.erase(without_octahedron[0].blueprints.begin());
    const LibraryTrees trees = construct_symmetrees(without_octahedron);
    // Models whose table parents are absent are not moved up to the root. They still get a node,
    // but one without links, so a walk from the root does not meet them.
    EXPECT_TRUE(trees.get_root(6)->children.empty());
    ASSERT_NE(trees.dict_blueprint_nodes.find(">trigonal_antiprism"), nullptr);
    EXPECT_TRUE(trees.dict_blueprint_nodes.find(">trigonal_antiprism")->parents.empty());
    // With the octahedron back in place the twist is linked to it; its other table parent, the
    // equilateral prism, is not in this small library.
    const LibraryTrees full = construct_symmetrees(lib);
    EXPECT_EQ(full.dict_blueprint_nodes.find(">bailar_twist")->parents.front()->content->name,
              ">octahedron");
}

// A perfect octahedron makes every derivative redundant: with skip_redundant_models none of
// them gets a fit or a node; without it they are all fitted.
TEST(ArrangementTrees, PerfectParentSkipsItsDerivatives) {
    const LibraryModels six(6);
    const LibraryTrees trees = construct_symmetrees(DICT_BLUEPRINTS());
    const std::set<std::string> derivatives = derivatives_of(trees, ">octahedron");
    // Guards the loops below: with an empty set of derivatives they would pass without checking
    // anything.
    ASSERT_EQ(derivatives.size(), 10u);
    for (const bool skip : {true, false}) {
        // Records, arrangement and run trees are built anew for both settings, so fits and nodes
        // of the first run cannot leak into the second.
        testing::RunRecords run;
        run.dict_input.set("skip_redundant_models", skip);
        std::vector<ArrangementAtom> atoms{{"Fe1", "Fe", {0, 0, 0}}};
        for (const Vec& v : octahedron_ligands()) atoms.push_back({"O", "O", v});
        AtomArrangement arrangement(ArrangementSource{"test.cif"}, atoms, 1,
                                    ArrangementType::Coordination, run.dict_input,
                                    run.dict_warnings, six.library);
        RunSymmetrees symmetrees(trees);
        Value head = Value::set();
        arrangement.run_all_matching_blueprints(six.models, head, run.dict_warnings,
                                                make_symmetry_hooks(symmetrees));
        std::set<std::string> fitted;
        for (const ModelFit& fit : arrangement.model_objects) fitted.insert(fit.name);
        // The fit list and the tree are checked side by side because a skipped model must be
        // missing from both.
        const ArrangementTree& tree = symmetrees.tree_of(arrangement);
        for (const std::string& d : derivatives) {
            EXPECT_EQ(fitted.count(d), skip ? 0u : 1u) << d;
            EXPECT_EQ(tree.dict_symmetree_nodes.find(d) != nullptr, !skip) << d;
        }
        EXPECT_TRUE(fitted.count(">octahedron"));
        EXPECT_TRUE(fitted.count(">trigonal_prism"));  // the prism's parent is not perfect
    }
}

// An antiprism after an octahedron takes the four pairs of opposite faces from it (and no
// scan): each belt is three mutually adjacent vertices, the other belt their opposites.
TEST(ArrangementTrees, AntiprismInheritsTheOctahedronsOppositeFaces) {
    const LibraryModels six(6);
    const LibraryTrees trees = construct_symmetrees(DICT_BLUEPRINTS());
    testing::RunRecords run;
    const std::vector<Vec> ligands = octahedron_ligands();
    std::vector<ArrangementAtom> atoms{{"Fe1", "Fe", {0, 0, 0}}};
    for (const Vec& v : ligands) atoms.push_back({"O", "O", v});
    // Only the octahedron is selected for fitting, while the prepared models still hold the
    // antiprism. That leaves a fitted parent to inherit from and no antiprism fit of its own.
    SelectedLibrary only_octahedron{{6, {{">octahedron", false, false}}}};
    AtomArrangement arrangement(ArrangementSource{"test.cif"}, atoms, 1,
                                ArrangementType::Coordination, run.dict_input, run.dict_warnings,
                                only_octahedron);
    RunSymmetrees symmetrees(trees);
    const SymmetryHooks hooks = make_symmetry_hooks(symmetrees);
    Value head = Value::set();
    arrangement.run_all_matching_blueprints(six.models, head, run.dict_warnings, hooks);
    ASSERT_EQ(arrangement.model_objects.size(), 1u);
    ASSERT_LT(arrangement.model_objects.front().delta, 18.0);

    const FitModel& antiprism = six.models.at(">trigonal_antiprism").versions.front();
    const std::vector<Vec>& vecs = arrangement.get_vecs_for(antiprism);
    const auto candidates = inherit_belt_assignment(arrangement, ">trigonal_antiprism", vecs);
    // The direct call and the route through the hooks must agree exactly, which shows that belt
    // assignment adds nothing of its own to the inherited candidates.
    EXPECT_EQ(candidates, arrangement.assign_to_belts(antiprism, hooks));
    ASSERT_EQ(candidates.size(), 4u);
    // Opposite vectors cancel: (2,0,0) and (-2,0,0) add up to zero length. The small tolerance
    // absorbs rounding.
    const auto opposite = [&](int i, int j) {
        return get_length(add_vec(vecs[static_cast<size_t>(i)], vecs[static_cast<size_t>(j)])) <
               1e-9;
    };
    std::set<std::set<int>> faces;
    for (const BeltAssignment& c : candidates) {
        ASSERT_EQ(c.indices.size(), 6u);
        // The vectors must stay in step with the indices, position by position, since the belts
        // are read from both.
        for (size_t k = 0; k < 6; ++k)
            EXPECT_EQ(c.reals[k], vecs[static_cast<size_t>(c.indices[k])]);
        // Three vertices without an opposite pair take one end of each of the three axes, which is
        // what makes them a face. There are 2 x 2 x 2 = 8 such choices.
        for (int a = 0; a < 3; ++a)
            for (int b = a + 1; b < 3; ++b) EXPECT_FALSE(opposite(c.indices[a], c.indices[b]));
        for (int a = 0; a < 3; ++a) {
            int partners = 0;
            // The comparison counts as 0 or 1, so the sum is the number of opposites that a vertex
            // has in the second belt.
            for (int b = 3; b < 6; ++b) partners += opposite(c.indices[a], c.indices[b]);
            EXPECT_EQ(partners, 1);
        }
        // Sets ignore the order of vertices within a belt, so a face listed in another rotation
        // would still count as the same one. Four candidates with two belts give eight faces, and
        // a size of 8 means that none repeats.
        faces.insert({c.indices[0], c.indices[1], c.indices[2]});
        faces.insert({c.indices[3], c.indices[4], c.indices[5]});
        EXPECT_LT(arrangement.run_assignment(c, antiprism).delta, 1e-4);
    }
    EXPECT_EQ(faces.size(), 8u);  // every face of the octahedron once
}

// Over distorted octahedra and prisms, a child never ends worse than a fitted parent unless the
// run says so (and marks it 100).
TEST(ArrangementTrees, ChildWorseThanParentIsFlagged) {
    const LibraryModels six(6);
    const LibraryTrees trees = construct_symmetrees(DICT_BLUEPRINTS());
    // Height of a corner of a triangle with unit radius; the second shape is two such triangles,
    // level with each other at z = 1 and z = -1.
    const double t = std::sqrt(3.0) / 2.0;
    const std::vector<std::vector<Vec>> shapes{
        octahedron_ligands(),
        {{1, 0, 1}, {-0.5, t, 1}, {-0.5, -t, 1}, {1, 0, -1}, {-0.5, t, -1}, {-0.5, -t, -1}},
    };
    // A fixed seed gives the same distortions on each run, so a failure can be repeated.
    unsigned long long state = 12345;
    // The state wraps modulo 2^64, which is well defined for unsigned numbers. Its upper 53 bits
    // fit a double exactly and give a value from 0 up to but not including 1, shifted here to
    // start at -0.5. Scaled by 0.3, a coordinate moves by at most 0.15.
    const auto noise = [&state] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) / static_cast<double>(1ULL << 53) - 0.5;
    };
    int compared = 0;
    for (const auto& shape : shapes)
        for (int trial = 0; trial < 3; ++trial) {
            testing::RunRecords run;
            // Skipping is switched off because the undistorted parents could otherwise suppress
            // children, leaving fewer pairs to compare.
            run.dict_input.set("skip_redundant_models", false);
            std::vector<ArrangementAtom> atoms{{"Fe1", "Fe", {0, 0, 0}}};
            for (const Vec& v : shape)
                atoms.push_back(
                    {"O", "O",
                     add_vec(scale(v, 2.0), {0.3 * noise(), 0.3 * noise(), 0.3 * noise()})});
            AtomArrangement arrangement(ArrangementSource{"test.cif"}, atoms, 1,
                                        ArrangementType::Coordination, run.dict_input,
                                        run.dict_warnings, six.library);
            RunSymmetrees symmetrees(trees);
            Value head = Value::set();
            arrangement.run_all_matching_blueprints(six.models, head, run.dict_warnings,
                                                    make_symmetry_hooks(symmetrees));
            std::set<std::string> flagged;
            for (const Value& entry : run.dict_warnings.at("worse_than_parent").items())
                flagged.insert(entry.at("model").as_text());
            for (const ModelFit& child : arrangement.model_objects)
                for (const std::string& parent :
                     DICT_SYMMETRY_RELATIONS().get_parent_names(child.name)) {
                    const ModelFit* p = arrangement.find_fit(parent);
                    // Written as a negated comparison so that a NaN delta is passed over together
                    // with an infinite one.
                    if (!p || !(p->delta < INF)) continue;
                    ++compared;
                    // The margin keeps rounding differences between two near-equal fits from
                    // counting as worse.
                    if (child.delta > p->delta + 0.0005) {
                        EXPECT_TRUE(flagged.count(child.name))
                            << child.name << " " << child.delta << " vs " << parent << " "
                            << p->delta;
                        EXPECT_EQ(child.delta, 100.0);
                    }
                }
        }
    // Six runs have to yield more than 60 pairs, over ten per run on average; otherwise the check
    // above could pass for lack of fitted parents.
    EXPECT_GT(compared, 60);
}

ModelFit fit_named(const std::string& name, double delta) {
    // Starts from a copy, so the shared zero model is not changed by the new name and delta.
    ModelFit fit = ZERO_MODEL().copy();
    fit.name = name;
    fit.delta = delta;
    return fit;
}

// Linking in library order, pruning an auxiliary parent and a fit beyond delta_max, listing.
TEST(ArrangementTrees, PruneAndList) {
    ArrangementTree tree;
    EXPECT_EQ(tree.symmetree_root->content->name, ">");
    EXPECT_EQ(tree.dict_symmetree_nodes.find(">"), tree.symmetree_root);
    const std::pair<const char*, double> fits[] = {{">regular_hexagon", 30.0},
                                                   {">octahedron", 5.0},
                                                   {">equilateral_trigonal_prism", 20.0},
                                                   {">pentagonal_pyramid[J2]", 40.0},
                                                   {">trigonal_prism", 4.0},
                                                   {">trigonal_antiprism", 3.0},
                                                   {">bailar_twist", 50.0},
                                                   {">twisted_trigonal_prism", 2.0},
                                                   {">archimedean_snub_cube[laevo]", 1.0}};
    // A fit is linked to parents that are already in the tree, so the list must name parents
    // before children.
    for (const auto& [name, delta] : fits) add_to_symmetree(tree, fit_named(name, delta));
    FitNode* ttp = tree.dict_symmetree_nodes.find(">twisted_trigonal_prism");
    EXPECT_EQ(ttp->parents.size(), 3u);
    // A model without a parent in the tree hangs directly from the root.
    EXPECT_EQ(tree.dict_symmetree_nodes.find(">archimedean_snub_cube[laevo]")->parents.front(),
              tree.symmetree_root);

    // The hexagon is auxiliary; the twist is beyond 40; the pyramid at exactly 40 stays.
    EXPECT_EQ(prune_symmetree(tree, {">regular_hexagon"}, 40.0), 2);
    std::vector<std::string> ttp_parents;
    for (const FitNode* p : ttp->parents) ttp_parents.push_back(p->content->name);
    // The adopted parents come after the remaining ones: the twist is replaced by its own two
    // parents, the octahedron and the equilateral prism.
    EXPECT_EQ(ttp_parents,
              (std::vector<std::string>{">trigonal_antiprism", ">trigonal_prism", ">octahedron",
                                        ">equilateral_trigonal_prism"}));

    std::vector<std::pair<std::string, int>> listed;
    for (const ListedFit& line : list_symmetree(tree, {">regular_hexagon"}))
        listed.emplace_back(line.fit->name, line.depth);
    // The octahedron's best chain ends at 2.0 through the twisted prism, which it adopted from
    // the twist; the twisted prism is listed once, at its first place.
    EXPECT_EQ(listed,
              (std::vector<std::pair<std::string, int>>{{">archimedean_snub_cube[laevo]", 1},
                                                        {">octahedron", 1},
                                                        {">twisted_trigonal_prism", 2},
                                                        {">trigonal_antiprism", 2},
                                                        {">equilateral_trigonal_prism", 1},
                                                        {">trigonal_prism", 2},
                                                        {">pentagonal_pyramid[J2]", 1}}));
}

}  // namespace
}  // namespace kv
