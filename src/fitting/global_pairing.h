// The global search over pairings that refines a fit of a rigid model after the scan: the best
// superposition of the prototype on the atoms over pairings and rotations (rigid_alignment), at
// the least-squares scale, taken when its delta is smaller.
#pragma once

namespace kv {

struct ModelFit;

// Replaces the fit by the best rigid alignment when that has a smaller delta; true if it did.
bool refine_by_global_pairing(ModelFit& fit);

}  // namespace kv
