"""Wall time of kestrovan.run against the batch tool on the same inputs (best of a few calls):
the example structures repeated into one run, the fixture structures, and a P1 grossular cell.
Both write no output files; the batch tool's time includes its start, the module's the parsing
of the summary into Python objects.
    PYTHONPATH=build/python /usr/bin/python3 python/benchmarks/run_vs_batch.py [BUILD] [JOBS]
"""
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


def best_time(call):
    times = []
    for _ in range(REPEATS):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return min(times)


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
    garnet = work / "grossular_2x2x2.cif"
    subprocess.run([sys.executable, str(ROOT / "bench" / "make_garnet_cell.py"), "2",
                    str(garnet)], check=True, capture_output=True)
    fixtures = sorted((ROOT / "tests" / "fixtures" / "structures").glob("*.cif")) + sorted(
        (ROOT / "tests" / "fixtures" / "structures").glob("*.xyz"))
    examples = sorted((ROOT / "examples").glob("*.cif")) * EXAMPLE_COPIES
    cases = [
        (f"examples x{EXAMPLE_COPIES}", examples,
         dict(central="Fe, Co", ligand="O", settings=EXAMPLE_SETTINGS)),
        ("fixture structures", fixtures, {}),
        ("grossular 2x2x2 (Ca, O)", [garnet], dict(central="Ca", ligand="O")),
    ]
    print(f"{'case':28s} {'jobs':>4s} {'batch_s':>9s} {'module_s':>9s} {'module/batch':>13s}")
    for name, files, keywords in cases:
        for jobs in (1, JOBS):
            command = [str(BUILD / "kestrovan-batch"), "--quiet", "--json", "-", "--config-dir",
                       str(work), "--set", "automatic_output=False", "--jobs", str(jobs),
                       *batch_options(keywords), *map(str, files)]
            batch = best_time(lambda: subprocess.run(command, capture_output=True))
            module = best_time(lambda: kestrovan.run(files, jobs=jobs, config_dir=work,
                                                     **keywords))
            print(f"{name:28s} {jobs:4d} {batch:9.3f} {module:9.3f} {module / batch:13.2f}")


if __name__ == "__main__":
    import warnings

    warnings.simplefilter("ignore", kestrovan.KestrovanWarning)
    main()
