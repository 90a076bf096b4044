// The knife's budget: every step of every walk over the bond and ring networks counts against a
// fixed number of operations. The enumerations of paths and rings grow exponentially with the
// depth a scheme asks for, so a demanding scheme on a well-connected network would otherwise run
// for minutes; past the budget the knife gives up with TopologyOverload, and the caller takes
// the molecule whole and records the topology_overload warning.
#pragma once

#include <stdexcept>

namespace kv {

// Steps of all walks of one knife before it gives up: every neighbour tried, every path node
// stored or joined, every ring pair and cage candidate weighed counts one. About a tenth of a
// second of work; the built-in schemes need a small fraction of it on C60 or a framework of a
// few hundred atoms.
inline constexpr long long KNIFE_OPERATION_BUDGET = 5'000'000;

// The cluster is too highly connected (or the scheme too demanding) to carve.
struct TopologyOverload : std::runtime_error {
    TopologyOverload() : std::runtime_error("topology overload") {}
};

// The operations one knife has spent.
class KnifeBudget {
  public:
    // Counts n operations; throws TopologyOverload past the budget.
    void spend(long long n = 1) {
        operations_ += n;
        if (operations_ > KNIFE_OPERATION_BUDGET) throw TopologyOverload();
    }

  private:
    long long operations_ = 0;
};

}  // namespace kv
