"""Wall time of kestrovan.run against the batch tool on the same inputs (best of a few calls,
taken in turn): the example structures repeated into one run, the fixture structures, and P1
grossular cells. Nothing writes output files. The batch tool's time includes its start and the
summary through a pipe; "+load" adds json.loads of that summary, as a script reading it does;
the module's time includes turning the summary into Python objects.
    PYTHONPATH=build/python /usr/bin/python3 python/benchmarks/run_vs_batch.py [BUILD] [JOBS]
"""
import json
import pathlib
import subprocess
import sys
import tempfile
import time

import kestrovan

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "build"
JOBS = int(sys.argv[2]) if len(sys.argv) > 2 else 4
REPEATS = 7
EXAMPLE_COPIES = 40
EXAMPLE_SETTINGS = {"d_max": 3.0, "delta_max": 100.0, "variable_tax": 1.5,
                    "output_only_best_model": False}


def best_times(*calls):
    """The best time of each call, the calls taken in turn so that load on the machine falls
    on all of them alike."""
    best = [float("inf")] * len(calls)
    for _ in range(REPEATS):
        for i, call in enumerate(calls):
            start = time.perf_counter()
            call()
            best[i] = min(best[i], time.perf_counter() - start)
    return best


def batch_options(keywords):
    options = []
    for key in ("central", "ligand", "molecule", "models"):
        if keywords.get(key):
            options += [f"--{key}", keywords[key]]
    for key, value in keywords.get("settings", {}).items():
        options += ["--set", f"{key}={kestrovan._literal(value)}"]
    return options


def main():
    work = pathlib.Path(tempfile.mkdtemp(prefix="kestrovan_bench_"))
    garnets = []
    for n in (2, 4):
        garnet = work / f"grossular_{n}x{n}x{n}.cif"
        subprocess.run([sys.executable, str(ROOT / "bench" / "make_garnet_cell.py"), str(n),
                        str(garnet)], check=True, capture_output=True)
        garnets.append(garnet)
    fixtures = sorted((ROOT / "tests" / "fixtures" / "structures").glob("*.cif")) + sorted(
        (ROOT / "tests" / "fixtures" / "structures").glob("*.xyz"))
    examples = sorted((ROOT / "examples").glob("*.cif")) * EXAMPLE_COPIES
    cases = [
        (f"examples x{EXAMPLE_COPIES}", examples,
         dict(central="Fe, Co", ligand="O", settings=EXAMPLE_SETTINGS)),
        ("fixture structures", fixtures, {}),
        ("grossular 2x2x2 (Ca, O)", [garnets[0]], dict(central="Ca", ligand="O")),
        ("grossular 4x4x4 (Ca, O)", [garnets[1]], dict(central="Ca", ligand="O")),
    ]
    print(f"{'case':26s} {'jobs':>4s} {'batch_s':>8s} {'+load_s':>8s} {'module_s':>9s} "
          f"{'module/batch':>13s} {'module/+load':>13s}")
    for name, files, keywords in cases:
        for jobs in (1, JOBS):
            command = [str(BUILD / "kestrovan-batch"), "--quiet", "--json", "-", "--config-dir",
                       str(work), "--set", "automatic_output=False", "--jobs", str(jobs),
                       *batch_options(keywords), *map(str, files)]
            batch, loaded, module = best_times(
                lambda: subprocess.run(command, capture_output=True),
                lambda: json.loads(subprocess.run(command, capture_output=True).stdout),
                lambda: kestrovan.run(files, jobs=jobs, config_dir=work, **keywords))
            print(f"{name:26s} {jobs:4d} {batch:8.3f} {loaded:8.3f} {module:9.3f} "
                  f"{module / batch:13.2f} {module / loaded:13.2f}")


if __name__ == "__main__":
    import warnings

    warnings.simplefilter("ignore", kestrovan.KestrovanWarning)
    main()
