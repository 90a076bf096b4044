#!/usr/bin/env python3
"""Time per coordination site, side by side with pymatgen's ChemEnv on one core.

A P1 cell of grossular garnet (160 atoms) with every atom displaced by 0.02 A in a random
direction (fixed seed), so that no two sites are alike and nothing can be reused between them,
or any CIF given on the command line. Both sides take the cations (Ca, Al, Si) as centres and O
as ligands: the batch tool fits every model of each site's vertex count, ChemEnv runs
LocalGeometryFinder.compute_structure_environments over the same sites. Medians of REPEATS runs
of each; the ratio is ChemEnv's time per site over ours.

    bench/compare_chemenv.py [path/to/kestrovan-batch] [REPEATS] [FILE.cif]

Needs Debian's python3-pymatgen (run with /usr/bin/python3).
"""
import json
import math
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CATIONS = ("Ca", "Al", "Si")
DISPLACEMENT = 0.02  # A


def displaced_garnet(path):
    subprocess.run([sys.executable, os.path.join(ROOT, "bench", "make_garnet_cell.py"), "1", path],
                   check=True, capture_output=True)
    from pymatgen.core import Structure

    structure = Structure.from_file(path)
    rng = random.Random(20270103)
    for i in range(len(structure)):
        u = [rng.gauss(0.0, 1.0) for _ in range(3)]
        norm = math.sqrt(sum(c * c for c in u))
        structure.translate_sites([i], [DISPLACEMENT * c / norm for c in u], frac_coords=False)
    structure.to(filename=path, fmt="cif")
    return structure


def time_batch(batch, cif, repeats):
    times, n_sites = [], 0
    with tempfile.TemporaryDirectory() as out:
        for _ in range(repeats):
            start = time.perf_counter()
            result = subprocess.run(
                [batch, "--jobs", "1", "--quiet", "--json", "-", "--set", "automatic_output=False",
                 "--central", ", ".join(CATIONS), "--ligand", "O", cif],
                capture_output=True, text=True, cwd=out)
            times.append(time.perf_counter() - start)
            if result.returncode not in (0, 3):
                sys.exit("kestrovan-batch failed: " + result.stderr)
            summary = json.loads(result.stdout)
            n_sites = sum(len(s["arrangements"]) for s in summary["structures"])
    return statistics.median(times), n_sites


def time_chemenv(structure, repeats):
    from pymatgen.analysis.chemenv.coordination_environments.coordination_geometry_finder import (
        LocalGeometryFinder)

    indices = [i for i, site in enumerate(structure) if site.specie.symbol in CATIONS]
    times = []
    for _ in range(repeats):
        finder = LocalGeometryFinder()
        finder.setup_parameters(centering_type="centroid", include_central_site_in_centroid=True)
        finder.setup_structure(structure)
        start = time.perf_counter()
        finder.compute_structure_environments(only_indices=indices, maximum_distance_factor=1.41)
        times.append(time.perf_counter() - start)
    return statistics.median(times), len(indices)


def main():
    batch = os.path.abspath(sys.argv[1] if len(sys.argv) > 1
                            else os.path.join(ROOT, "build", "kestrovan-batch"))
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    os.environ.setdefault("OMP_NUM_THREADS", "1")
    with tempfile.TemporaryDirectory() as work:
        if len(sys.argv) > 3:
            from pymatgen.core import Structure

            cif = os.path.abspath(sys.argv[3])
            structure = Structure.from_file(cif)
        else:
            cif = os.path.join(work, "garnet_displaced.cif")
            structure = displaced_garnet(cif)
        ours, our_sites = time_batch(batch, cif, repeats)
        theirs, their_sites = time_chemenv(structure, repeats)
    ours_per_site = ours / max(our_sites, 1)
    theirs_per_site = theirs / max(their_sites, 1)
    print(f"{'':12} {'sites':>6} {'median_s':>9} {'ms_per_site':>12}")
    print(f"{'kestrovan':12} {our_sites:6d} {ours:9.3f} {1e3 * ours_per_site:12.3f}")
    print(f"{'chemenv':12} {their_sites:6d} {theirs:9.3f} {1e3 * theirs_per_site:12.3f}")
    print(f"ratio (chemenv / kestrovan per site): {theirs_per_site / ours_per_site:.1f}x")


if __name__ == "__main__":
    main()
