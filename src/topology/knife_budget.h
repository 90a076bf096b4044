// The knife's budget. The enumerations of paths and rings grow exponentially with the depth a
// scheme asks for, so a demanding scheme on a well-connected network would otherwise run for
// minutes and fill the memory. Every step of every walk counts against a number of operations,
// and every path, ring and section the knife keeps counts its approximate size in bytes against
// a memory limit (released again when a temporary list is dropped); past either the knife gives
// up with TopologyOverload, and the caller takes the molecule whole and records the
// topology_overload warning. The run's stop flag is read at every step, so a stopped run leaves
// the knife within a few microseconds of work (CarvingStopped).
#pragma once

#include <atomic>
#include <cstddef>
#include <stdexcept>
#include <string>

namespace kv {

// Steps of all walks of one knife before it gives up: every neighbour tried, every path node
// stored or joined, every ring pair and cage candidate weighed counts one. At most a few
// seconds of work; the built-in schemes need a small fraction of it on C60 or a framework of a
// few hundred atoms.
inline constexpr long long KNIFE_OPERATION_BUDGET = 5'000'000;
// Bytes of paths, rings and sections one knife may hold at a time: 256 MiB.
inline constexpr long long KNIFE_MEMORY_BUDGET = 256LL << 20;
// What a kept list costs beyond its entries, approximately: the list itself, its heap block
// and its node in a set or map.
inline constexpr long long KEPT_LIST_OVERHEAD_BYTES = 80;

struct KnifeLimits {
    long long operations = KNIFE_OPERATION_BUDGET;
    long long bytes = KNIFE_MEMORY_BUDGET;
    // The run's stop flag: nonzero asks the knife to stop. None: the knife runs to its end.
    const std::atomic<int>* stop = nullptr;
};

// The cluster is too highly connected (or the scheme too demanding) to carve; the message says
// which limit it ran into.
struct TopologyOverload : std::runtime_error {
    explicit TopologyOverload(const std::string& reason)
        : std::runtime_error("topology overload: " + reason) {}
};

// The run asked the knife to stop; nothing of its work is kept.
struct CarvingStopped : std::runtime_error {
    CarvingStopped() : std::runtime_error("carving stopped") {}
};

// The operations one knife has spent and the bytes it holds.
class KnifeBudget {
  public:
    explicit KnifeBudget(const KnifeLimits& limits = {}) : limits_(limits) {}

    // Counts n operations; throws TopologyOverload past the budget, CarvingStopped when asked.
    void spend(long long n = 1) {
        operations_ += n;
        if (operations_ > limits_.operations)
            throw TopologyOverload("more than " + std::to_string(limits_.operations) +
                                   " operations");
        check_stop();
    }
    void check_stop() const {
        if (limits_.stop && limits_.stop->load(std::memory_order_relaxed) != 0)
            throw CarvingStopped();
    }
    // Counts bytes kept; throws TopologyOverload past the memory limit.
    void hold(long long bytes) {
        if (held_ + bytes > limits_.bytes)
            throw TopologyOverload("more than " + std::to_string(limits_.bytes) +
                                   " bytes of paths and rings");
        held_ += bytes;
    }
    void release(long long bytes) { held_ -= bytes; }

    long long operations() const { return operations_; }
    long long held() const { return held_; }

  private:
    KnifeLimits limits_;
    long long operations_ = 0;
    long long held_ = 0;
};

// Bytes of a kept list of n entries of `entry_bytes` each.
inline long long kept_list_bytes(size_t n, size_t entry_bytes = sizeof(int)) {
    return KEPT_LIST_OVERHEAD_BYTES + static_cast<long long>(n * entry_bytes);
}

// Bytes held on a budget for as long as a temporary list lives.
class HeldBytes {
  public:
    explicit HeldBytes(KnifeBudget& budget) : budget_(budget) {}
    HeldBytes(const HeldBytes&) = delete;
    HeldBytes& operator=(const HeldBytes&) = delete;
    ~HeldBytes() { budget_.release(bytes_); }

    void add(long long bytes) {
        budget_.hold(bytes);
        bytes_ += bytes;
    }
    void remove(long long bytes) {
        budget_.release(bytes);
        bytes_ -= bytes;
    }

  private:
    KnifeBudget& budget_;
    long long bytes_ = 0;
};

}  // namespace kv
