/*
 * Builds two kinds of graph in which a node can hang under several parents: one of blueprints per
 * vertex count of the library, and one of fits per atom arrangement. Pools own the nodes, while
 * the name maps and the parent and child links are plain pointers into them. The hooks give a run
 * its access: they tell whether a model is redundant, derive starting assignments from the fits of
 * its parents, and add new fits to the arrangement's tree. Pruning and listing then work on that
 * tree.
 */
#include "trees/symmetry_tree.h"

#include <stdexcept>

namespace kv {

LibraryNode* LibraryTrees::get_root(long long n_vertices) const {
    for (const auto& [n, root] : dict_blueprint_symmetrees)
        if (n == n_vertices) return root;
    return nullptr;
}

LibraryTrees construct_symmetrees(const Library& full_library, const SymmetryRelations& relations) {
    LibraryTrees trees;
    // Each node gets its own heap allocation, so the pointers kept in maps and links stay valid
    // when the pool grows.
    const auto make = [&trees](LibraryNode node) {
        trees.pool.push_back(std::make_unique<LibraryNode>(std::move(node)));
        return trees.pool.back().get();
    };
    for (const LibraryBucket& bucket : full_library) {
        LibraryNode* root = make(ZERO_TREE.copy());
        trees.dict_blueprint_symmetrees.emplace_back(bucket.n_vertices, root);
        for (const Blueprint& blueprint : bucket.blueprints) {
            // The node points at the blueprint inside full_library, which therefore has to outlive
            // the trees and must not be reallocated.
            LibraryNode* node = make(LibraryNode{&blueprint, {}, {}});
            trees.dict_blueprint_nodes.set(blueprint.name, node);
            const ParentSchemes* schemes = relations.find(blueprint.name);
            if (!schemes) {
                root->add_child(node);
                continue;
            }
            // Parents are looked up among the nodes made so far, so a parent has to come before
            // its child in full_library for the link to be made.
            for (const auto& [parent, instructions] : *schemes)
                if (LibraryNode* p = trees.dict_blueprint_nodes.find(parent)) p->add_child(node);
        }
    }
    return trees;
}

const FitNode& ZERO_MODEL_TREE() {
    static const FitNode zero{std::make_shared<const ModelFit>(ZERO_MODEL().copy()), {}, {}};
    return zero;
}

// Each tree gets its own copy of the zero node, because children are attached to it. Registering
// it under ">" lets pruning and listing recognise it by that name.
ArrangementTree::ArrangementTree() {
    pool.push_back(std::make_unique<FitNode>(ZERO_MODEL_TREE().copy()));
    symmetree_root = pool.back().get();
    dict_symmetree_nodes.set(">", symmetree_root);
}

// Parents have to be added before their children: a fit is linked to the parents already in the
// tree, and to the root when there are none. Later additions do not move it.
FitNode* add_to_symmetree(ArrangementTree& tree, const ModelFit& fit,
                          const SymmetryRelations& relations) {
    std::vector<FitNode*> parents;
    for (const std::string& name : relations.get_parent_names(fit.name))
        if (FitNode* p = tree.dict_symmetree_nodes.find(name)) parents.push_back(p);
    if (parents.empty()) parents.push_back(tree.symmetree_root);
    tree.pool.push_back(
        std::make_unique<FitNode>(FitNode{std::make_shared<const ModelFit>(fit.copy()), {}, {}}));
    FitNode* node = tree.pool.back().get();
    tree.dict_symmetree_nodes.set(fit.name, node);
    for (FitNode* p : parents) p->add_child(node);
    return node;
}

// A model is redundant when a fit already stored in the arrangement reaches REDUNDANCY_DELTA and
// the model is among that fit's descendants. The descent is read from the library trees, so the
// model needs no fit of its own.
bool get_is_redundant(const AtomArrangement& arrangement, const std::string& model_name,
                      const BlueprintNodes& dict_blueprint_nodes) {
    for (const ModelFit& fit : arrangement.model_objects) {
        // The negated comparison also skips a NaN delta.
        if (!(fit.delta <= REDUNDANCY_DELTA)) continue;
        LibraryNode* node = dict_blueprint_nodes.find(fit.name);
        if (!node) continue;
        for (LibraryNode* d : node->get_descendants())
            if (d->content && d->content->name == model_name) return true;
    }
    return false;
}

// Returns one candidate per fitted parent and instruction, in that order. The result is empty for
// a model that is not a child or has no fitted parent; an empty parent_names stands for all
// parents in the relations.
std::vector<BeltAssignment> inherit_belt_assignment(const AtomArrangement& arrangement,
                                                    const std::string& model_name,
                                                    const std::vector<Vec>& vecs,
                                                    const std::vector<std::string>& parent_names,
                                                    const SymmetryRelations& relations) {
    std::vector<BeltAssignment> candidates;
    const ParentSchemes* schemes = relations.find(model_name);
    if (!schemes) return candidates;
    const std::vector<std::string> parents =
        parent_names.empty() ? relations.get_parent_names(model_name) : parent_names;
    const auto vec_at = [&](int index) {
        if (index < 0 || static_cast<size_t>(index) >= vecs.size())
            throw std::logic_error("the fit of a parent of " + model_name +
                                   " pairs a vertex with atom " + std::to_string(index) + " of " +
                                   std::to_string(vecs.size()));
        return vecs[static_cast<size_t>(index)];
    };
    for (const std::string& parent : parents) {
        // Names that the relations do not list as parents of this model are passed over.
        const Instructions* instructions = schemes->find(parent);
        if (!instructions || instructions->empty()) continue;
        const ModelFit* fit = arrangement.find_fit(parent);
        if (!fit) continue;
        // Position in map_belts is the parent's vertex number: the fit pairs atoms with the
        // prototype's vertices in belt order.
        const std::vector<int>& atom_on_vertex = fit->map_belts;
        for (const RelationInstruction& instruction : *instructions) {
            BeltAssignment a;
            if (instruction.same) {
                a.indices = atom_on_vertex;
            } else {
                for (const auto& belt : instruction.belts)
                    for (int v : belt) {
                        if (v < 0 || static_cast<size_t>(v) >= atom_on_vertex.size())
                            throw std::logic_error("relation " + model_name + " <- " + parent +
                                                   " names vertex " + std::to_string(v) +
                                                   " of a fit with " +
                                                   std::to_string(atom_on_vertex.size()));
                        // Goes from vertex number to atom number. With map_belts {4, 2, 0, 1} and
                        // belts {0, 2} and {1, 3}, the indices become 4, 0, 2, 1.
                        a.indices.push_back(atom_on_vertex[static_cast<size_t>(v)]);
                    }
            }
            for (int i : a.indices) a.reals.push_back(vec_at(i));
            candidates.push_back(std::move(a));
        }
    }
    return candidates;
}

// Creates the tree, with its root, on first use. The key is the arrangement's address, so the
// arrangement must not move during a run, and reset is needed before another one at that address
// can start afresh.
ArrangementTree& RunSymmetrees::tree_of(const AtomArrangement& arrangement) {
    return arrangement_trees[&arrangement];
}

void RunSymmetrees::reset(const AtomArrangement& arrangement) {
    arrangement_trees.erase(&arrangement);
}

SymmetryHooks make_symmetry_hooks(RunSymmetrees& symmetrees) {
    SymmetryHooks hooks;
    // The hooks keep this pointer, so symmetrees has to outlive them. Its relations and library
    // are read at each call and must be set by then.
    RunSymmetrees* s = &symmetrees;
    hooks.get_parents = [s](const std::string& model) {
        return s->relations->get_parent_names(model);
    };
    hooks.get_is_redundant = [s](const AtomArrangement& arrangement, const std::string& model) {
        return get_is_redundant(arrangement, model, s->library->dict_blueprint_nodes);
    };
    hooks.inherit_belt_assignment = [s](const AtomArrangement& arrangement,
                                        const std::string& model, const std::vector<Vec>& vecs,
                                        const std::vector<std::string>& parents) {
        return inherit_belt_assignment(arrangement, model, vecs, parents, *s->relations);
    };
    hooks.has_tree_node = [s](const AtomArrangement& arrangement, const std::string& parent) {
        // Uses find instead of tree_of, so that asking about a parent does not create a tree.
        const auto it = s->arrangement_trees.find(&arrangement);
        return it != s->arrangement_trees.end() &&
               it->second.dict_symmetree_nodes.find(parent) != nullptr;
    };
    hooks.add_to_symmetree = [s](AtomArrangement& arrangement, const ModelFit& fit) {
        add_to_symmetree(s->tree_of(arrangement), fit, *s->relations);
    };
    return hooks;
}

// Takes out auxiliary models whatever their delta, and others only above the limit: with delta_max
// 0.3 a fit at 0.3 stays. The name map is left as it is, so it still finds nodes that were taken
// out.
int prune_symmetree(ArrangementTree& tree, const std::set<std::string>& auxiliary_model_names,
                    double delta_max) {
    int removed = 0;
    for (const auto& [name, node] : tree.dict_symmetree_nodes.entries) {
        const bool auxiliary = auxiliary_model_names.count(name) > 0;
        const bool too_far = name != ">" && node->content && node->content->delta > delta_max;
        if (!auxiliary && !too_far) continue;
        node->abridge(tree.symmetree_root);
        ++removed;
    }
    return removed;
}

std::vector<ListedFit> list_symmetree(ArrangementTree& tree,
                                      const std::set<std::string>& auxiliary_model_names) {
    // Reorders the children in the tree itself, smallest delta first; a node without a fit counts
    // as infinite.
    tree.symmetree_root->sort_children(
        [](const std::shared_ptr<const ModelFit>& fit) { return fit ? fit->delta : INF; });
    std::vector<ListedFit> out;
    std::set<std::string> met{">"};
    for (const auto& [node, depth] : tree.symmetree_root->generate_child_nodes_with_depth(0)) {
        const std::string& name = node->content->name;
        // A node with several parents is met once under each of them. Only the first meeting is
        // listed, with its depth there, and the line names all its parents. Having ">" in the set
        // from the start keeps the root out.
        if (!met.insert(name).second || auxiliary_model_names.count(name)) continue;
        ListedFit line{node->content, depth, {}};
        for (const FitNode* p : node->parents) line.parents.push_back(p->content->name);
        out.push_back(std::move(line));
    }
    return out;
}

}  // namespace kv
