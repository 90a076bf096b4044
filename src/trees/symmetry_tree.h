// Symmetry trees: models and fits arranged under their parent models. A tree is a directed
// acyclic graph with one root, since a child may have several parents; each node lists its
// children and its parents in order. The library trees (one per vertex count, nodes holding
// blueprints) serve selection; the arrangement tree (nodes holding fits) orders the results,
// lets a child start from its fitted parent's pairing of atoms and vertices, and lets a child of
// a perfectly fitting parent be skipped.
//
// Nodes are owned by the tree that made them and refer to each other by address, so a tree is
// moved but never copied.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "fitting/atom_arrangement.h"
#include "fitting/belt_assignment.h"
#include "fitting/model_fit.h"
#include "models/library.h"
#include "trees/symmetry_relations.h"

namespace kv {

template <class Content>
struct TreeNode {
    Content content{};
    std::vector<TreeNode*> children;
    std::vector<TreeNode*> parents;

    // Appends the node to the children and this node to the node's parents.
    void add_child(TreeNode* node) {
        children.push_back(node);
        node->parents.push_back(this);
    }

    // This node, then the traversal of each child in order (pre-order); a node reachable along
    // several paths comes once per path.
    std::vector<TreeNode*> generate_child_nodes() {
        std::vector<TreeNode*> out;
        for (const auto& [node, depth] : generate_child_nodes_with_depth(0)) out.push_back(node);
        return out;
    }
    std::vector<std::pair<TreeNode*, int>> generate_child_nodes_with_depth(int depth = 0) {
        std::vector<std::pair<TreeNode*, int>> out;
        walk_down(this, depth, out);
        return out;
    }
    // This node, then the upward traversal of each parent in order.
    std::vector<TreeNode*> generate_parent_nodes() {
        std::vector<TreeNode*> out{this};
        for (TreeNode* p : parents) {
            const std::vector<TreeNode*> above = p->generate_parent_nodes();
            out.insert(out.end(), above.begin(), above.end());
        }
        return out;
    }

    // Every node below (this one included), each once.
    std::vector<TreeNode*> get_descendants() {
        std::vector<TreeNode*> out;
        std::unordered_set<TreeNode*> seen;
        collect(this, seen, out, [](TreeNode* n) { return n->children; });
        return out;
    }
    // Every node above (this one included), each once.
    std::vector<TreeNode*> get_ancestors() {
        std::vector<TreeNode*> out;
        std::unordered_set<TreeNode*> seen;
        collect(this, seen, out, [](TreeNode* n) { return n->parents; });
        return out;
    }

    // The node reached by following first children to a node without children.
    TreeNode* get_firstborn_node() {
        TreeNode* node = this;
        while (!node->children.empty()) node = node->children.front();
        return node;
    }

    // Sorts every subtree below, then this node's children (stably) by 1e-5 times the child's
    // attribute plus the attribute of the child's firstborn: siblings are ordered by the best
    // chain below them, their own attribute breaking near-ties.
    void sort_children(const std::function<double(const Content&)>& attribute) {
        std::unordered_set<TreeNode*> sorted;
        sort_below(this, attribute, sorted);
    }

    // Takes this node out of the tree: each parent loses it and adopts its children (appended
    // even when already a child), except that the root does not adopt a child that has other
    // parents; the children then lose it as a parent. Its own lists are left as they were.
    void abridge(TreeNode* root) {
        for (TreeNode* p : parents) {
            remove_first(p->children, this);
            for (TreeNode* c : children) {
                const bool has_other_parents =
                    std::any_of(c->parents.begin(), c->parents.end(),
                                [this](TreeNode* q) { return q != this; });
                if (p == root && has_other_parents) continue;
                p->add_child(c);
            }
        }
        for (TreeNode* c : children) remove_first(c->parents, this);
    }

    // A node with the same content and copies of the two lists.
    TreeNode copy() const { return *this; }

  private:
    static void walk_down(TreeNode* node, int depth, std::vector<std::pair<TreeNode*, int>>& out) {
        out.emplace_back(node, depth);
        for (TreeNode* c : node->children) walk_down(c, depth + 1, out);
    }
    template <class Next>
    static void collect(TreeNode* node, std::unordered_set<TreeNode*>& seen,
                        std::vector<TreeNode*>& out, const Next& next) {
        if (!seen.insert(node).second) return;
        out.push_back(node);
        for (TreeNode* n : next(node)) collect(n, seen, out, next);
    }
    // A node reached along several paths is sorted once; sorting is idempotent.
    static void sort_below(TreeNode* node, const std::function<double(const Content&)>& attribute,
                           std::unordered_set<TreeNode*>& sorted) {
        if (!sorted.insert(node).second) return;
        for (TreeNode* c : node->children) sort_below(c, attribute, sorted);
        std::vector<std::pair<double, TreeNode*>> keyed;
        for (TreeNode* c : node->children)
            keyed.emplace_back(
                1e-5 * attribute(c->content) + attribute(c->get_firstborn_node()->content), c);
        std::stable_sort(keyed.begin(), keyed.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (size_t i = 0; i < keyed.size(); ++i) node->children[i] = keyed[i].second;
    }
    static void remove_first(std::vector<TreeNode*>& list, TreeNode* node) {
        const auto it = std::find(list.begin(), list.end(), node);
        if (it != list.end()) list.erase(it);
    }
};

// Model name -> node, in the order of registration.
template <class Node>
struct NodeMap {
    std::vector<std::pair<std::string, Node*>> entries;
    std::unordered_map<std::string, size_t> index;

    Node* find(const std::string& name) const {
        const auto it = index.find(name);
        return it == index.end() ? nullptr : entries[it->second].second;
    }
    // Registers a node under a name; a name registered again points to the new node.
    void set(const std::string& name, Node* node) {
        if (const auto it = index.find(name); it != index.end()) {
            entries[it->second].second = node;
            return;
        }
        index.emplace(name, entries.size());
        entries.emplace_back(name, node);
    }
    size_t size() const { return entries.size(); }
};

// Library trees: nodes hold a blueprint of the full library, roots hold none.
using LibraryNode = TreeNode<const Blueprint*>;
using BlueprintNodes = NodeMap<LibraryNode>;

// The empty node that library roots are copied from.
inline const LibraryNode ZERO_TREE{};

struct LibraryTrees {
    std::vector<std::unique_ptr<LibraryNode>> pool;
    // Root by vertex count, in the order of the library's buckets.
    std::vector<std::pair<long long, LibraryNode*>> dict_blueprint_symmetrees;
    BlueprintNodes dict_blueprint_nodes;

    LibraryTrees() = default;
    LibraryTrees(LibraryTrees&&) = default;
    LibraryTrees& operator=(LibraryTrees&&) = default;
    LibraryTrees(const LibraryTrees&) = delete;
    LibraryTrees& operator=(const LibraryTrees&) = delete;

    LibraryNode* get_root(long long n_vertices) const;
};

// One tree per vertex count of the library: a root without content; each blueprint in order
// gets a node, hung under each of its parents that already has one (relation order), or under
// the root when it is not a child. A child none of whose parents is in the library hangs
// nowhere. The nodes point into `full_library`, which must outlive the trees.
LibraryTrees construct_symmetrees(const Library& full_library,
                                  const SymmetryRelations& relations = DICT_SYMMETRY_RELATIONS());

// Arrangement trees: nodes hold a copy of a fit; the root holds the empty fit named ">".
using FitNode = TreeNode<std::shared_ptr<const ModelFit>>;

// The node that arrangement roots are copied from: its content is the empty fit.
const FitNode& ZERO_MODEL_TREE();

struct ArrangementTree {
    std::vector<std::unique_ptr<FitNode>> pool;
    FitNode* symmetree_root = nullptr;
    // Fit name -> node, starting as {">": root}; pruned nodes keep their entries.
    NodeMap<FitNode> dict_symmetree_nodes;

    // A fresh tree: a root copied from ZERO_MODEL_TREE registered under ">".
    ArrangementTree();
    ArrangementTree(ArrangementTree&&) = default;
    ArrangementTree& operator=(ArrangementTree&&) = default;
    ArrangementTree(const ArrangementTree&) = delete;
    ArrangementTree& operator=(const ArrangementTree&) = delete;
};

// Links a fit: a new node, registered under the fit's name, under the nodes of the fit's parent
// models that the tree holds (relation order), or under the root when there are none. Versions
// of a chiral model ("[dextro]", "[laevo]") have no relations and hang under the root.
FitNode* add_to_symmetree(ArrangementTree& tree, const ModelFit& fit,
                          const SymmetryRelations& relations = DICT_SYMMETRY_RELATIONS());

// A fit this good makes the derivatives of its model redundant.
inline constexpr double REDUNDANCY_DELTA = 0.0001;

// Whether a model is redundant for the arrangement: some fit made for it with a delta of at most
// REDUNDANCY_DELTA has the model among its library descendants (fits without a library node,
// such as chiral versions, are passed over).
bool get_is_redundant(const AtomArrangement& arrangement, const std::string& model_name,
                      const BlueprintNodes& dict_blueprint_nodes);

// Candidate assignments for a child carried over from its fitted parents: for each parent in
// `parent_names` (every parent of the relations when empty) with instructions, the first fit of
// that name in the arrangement's model_objects gives the atom on each parent vertex; each
// instruction regroups them into the child's belts ("same" keeps the parent's belts). Real
// vectors are taken from `vecs` at those atom indices. All candidates, parent after parent, in
// instruction order, unranked.
std::vector<BeltAssignment> inherit_belt_assignment(
    const AtomArrangement& arrangement, const std::string& model_name, const std::vector<Vec>& vecs,
    const std::vector<std::string>& parent_names = {},
    const SymmetryRelations& relations = DICT_SYMMETRY_RELATIONS());

// The symmetry trees of one run: the library trees and an arrangement tree per arrangement
// (arrangements stay where they are while they run, so their address identifies them).
struct RunSymmetrees {
    const LibraryTrees* library = nullptr;
    const SymmetryRelations* relations = nullptr;
    std::unordered_map<const AtomArrangement*, ArrangementTree> arrangement_trees;

    explicit RunSymmetrees(const LibraryTrees& library_trees,
                           const SymmetryRelations& table = DICT_SYMMETRY_RELATIONS())
        : library(&library_trees), relations(&table) {}

    // The arrangement's tree, made fresh on first use.
    ArrangementTree& tree_of(const AtomArrangement& arrangement);
    // A fresh tree for an arrangement that is run again.
    void reset(const AtomArrangement& arrangement);
};

// The hooks through which a model run uses the trees: parents from the relations, redundancy
// against the library trees, inherited assignments, and the arrangement's tree for linking.
SymmetryHooks make_symmetry_hooks(RunSymmetrees& symmetrees);

// Prunes the arrangement tree after a run: every node of the map whose fit belongs to an
// auxiliary model, or whose delta exceeds delta_max (the root excepted), is abridged against the
// root. Returns the number of nodes removed (the discarded fits).
int prune_symmetree(ArrangementTree& tree, const std::set<std::string>& auxiliary_model_names,
                    double delta_max);

// One line of the result list of an arrangement.
struct ListedFit {
    std::shared_ptr<const ModelFit> fit;
    int depth = 1;                     // children of the root are at depth 1
    std::vector<std::string> parents;  // names of the parent nodes' fits (">" for the root)
};

// The arrangement's fits in listing order: the tree sorted by delta, walked depth first; the
// root, auxiliary models and a name met a second time are skipped.
std::vector<ListedFit> list_symmetree(ArrangementTree& tree,
                                      const std::set<std::string>& auxiliary_model_names = {});

}  // namespace kv
