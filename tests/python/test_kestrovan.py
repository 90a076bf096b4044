"""The Python module against the batch tool, ideal shapes, pymatgen and ASE structures, and
input it must refuse."""
import _thread
import json
import math
import shutil
import subprocess
import threading
import warnings

import numpy as np
import pytest

import kestrovan
from conftest import ROOT

EXAMPLES = sorted((ROOT / "examples").glob("*.cif"))
STRUCTURES = ROOT / "tests" / "fixtures" / "structures"
FIXTURES = ROOT / "tests" / "fixtures" / "python"


def batch_json(batch_tool, config_dir, files, *options):
    done = subprocess.run([str(batch_tool), "--json", "-", "--quiet", "--config-dir",
                           str(config_dir), "--set", "automatic_output=False", *options,
                           *map(str, files)], capture_output=True, text=True, check=False)
    assert done.returncode in (0, 3), done.stderr
    return json.loads(done.stdout)


def without_elapsed(summary):
    return {k: v for k, v in summary.items() if k != "elapsed_s"}


def assert_close(a, b, path="summary"):
    """Equal structure and texts, numbers equal to 1e-9 relative (in-memory cells pass through
    another program's floating point)."""
    if isinstance(a, dict):
        assert isinstance(b, dict) and list(a) == list(b), path
        for k in a:
            assert_close(a[k], b[k], f"{path}.{k}")
    elif isinstance(a, list):
        assert isinstance(b, list) and len(a) == len(b), path
        for i, (x, y) in enumerate(zip(a, b)):
            assert_close(x, y, f"{path}[{i}]")
    elif isinstance(a, float) and not isinstance(b, bool) and isinstance(b, (int, float)):
        assert b == pytest.approx(a, rel=1e-9, abs=1e-9), path
    else:
        assert a == b, path


# Each case: files, module keywords, the same run as batch tool options.
RUN_CASES = {
    "examples with their settings": (
        EXAMPLES,
        dict(central="Fe, Co", ligand="O",
             settings={"d_max": 3.0, "delta_max": 100.0, "variable_tax": 1.5,
                       "output_only_best_model": False}),
        ["--settings", str(ROOT / "examples" / "settings.cfg")]),
    "examples, every atom a centre": (EXAMPLES, {}, []),
    "molecules carved into rings": (
        [STRUCTURES / "benzene.xyz", STRUCTURES / "C26H16BeN2O2S2_typed.cif"],
        dict(molecule="C, $rings", models="°f_max 2", jobs=2),
        ["--molecule", "C, $rings", "--models", "°f_max 2", "--jobs", "2"]),
    "Voronoi environments, preview settings": (
        [STRUCTURES / "si.cif"], dict(central="Si", settings={"voronoi_mode": True}),
        ["--central", "Si", "--set", "voronoi_mode=True"]),
}


@pytest.mark.parametrize("case", RUN_CASES, ids=list(RUN_CASES))
def test_run_equals_the_batch_tool(case, batch_tool, empty_config):
    files, keywords, options = RUN_CASES[case]
    expected = batch_json(batch_tool, empty_config, files, *options)
    got = kestrovan.run([str(f) for f in files], config_dir=empty_config, **keywords)
    assert without_elapsed(got) == without_elapsed(expected)
    assert got["counts"]["n_arrangements"] > 0
    assert isinstance(got["elapsed_s"], float)


def test_output_files_only_when_automatic_output_is_on(tmp_path, empty_config):
    inputs = tmp_path / "inputs"
    inputs.mkdir()
    shutil.copy(EXAMPLES[0], inputs)
    quiet = kestrovan.run(inputs / EXAMPLES[0].name, central="Co", ligand="O",
                          config_dir=empty_config)
    assert quiet["counts"]["n_output"] == 0 and sorted(p.name for p in inputs.iterdir()) == [
        EXAMPLES[0].name]
    out = tmp_path / "out"
    written = kestrovan.run(inputs / EXAMPLES[0].name, central="Co", ligand="O",
                            settings={"automatic_output": True}, output_dir=out,
                            config_dir=empty_config)
    assert written["counts"]["n_output"] > 0
    assert (out / "kestrovan_summary.json").exists() and (out / "model_fits.csv").exists()


def test_models_equal_the_batch_listing(batch_tool, empty_config):
    for criteria in (None, "octahedron~"):
        options = ["--list-models"] + (["--models", criteria] if criteria else [])
        assert kestrovan.models(criteria, config_dir=empty_config) == batch_json(
            batch_tool, empty_config, [], *options)["models"]


def random_rotation(seed):
    q, r = np.linalg.qr(np.random.default_rng(seed).normal(size=(3, 3)))
    q = q * np.sign(np.diag(r))
    return q if np.linalg.det(q) > 0 else -q


# Prototypes the fit does not bring back to delta 0 (to be fixed in the fit engine).
KNOWN_MISFITS = set()
LIBRARY = kestrovan.models()


@pytest.mark.parametrize("index", range(len(LIBRARY)), ids=[m["name"] for m in LIBRARY])
def test_fit_of_every_ideal_shape_gives_delta_zero(index, request):
    model = LIBRARY[index]
    if model["name"] in KNOWN_MISFITS:
        request.applymarker(pytest.mark.xfail(reason="the fit misses this prototype"))
    prototype = np.array(model["prototype"])
    # Turned, scaled and moved: the fit does not depend on where the shape stands.
    points = 1.7 * prototype @ random_rotation(index).T + [3.0, -2.0, 0.5]
    gaps = np.linalg.norm(points[:, None, :] - points[None, :, :], axis=-1)
    if np.min(gaps + np.eye(len(points)) * 1e9) < 0.1:
        # A prototype with vertices at one place (the zigzag of a truncated trapezohedron
        # touches both rings) is no arrangement of atoms: coincident points are not fitted.
        with pytest.raises(ValueError, match="closer than 0.1 Angstrom"):
            kestrovan.fit(points, models=model["name"])
        return
    # A prototype may stand as its parent does; the child is still to be fitted.
    fits = kestrovan.fit(points, models=model["name"], settings={"skip_redundant_models": False})
    # A chiral model is fitted in both hands; the prototype's hand fits.
    own = [f for f in fits if f["name"] == model["name"] or
           f["name"].startswith(model["name"] + "[")]
    assert own, [f["name"] for f in fits]
    best = min(own, key=lambda f: f["delta"])
    assert best["delta"] == pytest.approx(0.0, abs=1e-3)
    assert best["S"] == pytest.approx(0.01 * best["delta"] ** 2)
    np.testing.assert_allclose(best["vertices"], points, atol=1e-4)


def test_fit_about_a_centre():
    octahedron = np.array([[1, 0, 0], [-1, 0, 0], [0, 1, 0], [0, -1, 0], [0, 0, 1], [0, 0, -1]],
                          dtype=float)
    centre = np.array([5.0, 5.0, 5.0])
    points = 2.0 * octahedron + centre
    points[0] += [0.2, 0.0, 0.0]  # one long bond
    fits = kestrovan.fit(points, centre=centre)
    assert [f["name"] for f in fits][0] == ">octahedron"
    best = fits[0]
    assert best["delta"] > 0.1 and best["delta_taxed"] >= best["delta"]
    assert best["S"] == pytest.approx(0.01 * best["delta"] ** 2)
    assert best["vertices"].shape == (6, 3) and best["centre_vertex"] is None
    assert set(best) >= {"name", "delta", "delta_taxed", "S", "parameters", "vertices"}


def test_fit_with_the_central_atom_as_a_vertex():
    centre = np.array([1.0, 2.0, 3.0])
    triangle = 1.9 * np.array([[1, 0, 0], [-0.5, 3 ** 0.5 / 2, 0], [-0.5, -(3 ** 0.5) / 2, 0]])
    points = triangle + centre
    fits = {f["name"]: f for f in kestrovan.fit(
        points, centre=centre, settings={"fit_includes_central_atoms": True})}
    star = fits[">trigonal_star"]  # the triangle with its centre
    assert star["delta"] == pytest.approx(0.0, abs=1e-6)
    np.testing.assert_allclose(star["centre_vertex"], centre, atol=1e-6)
    np.testing.assert_allclose(star["vertices"], points, atol=1e-6)
    assert fits[">regular_triangle"]["centre_vertex"] is None
    # Without the setting the central atom is no vertex, so centred models do not match.
    assert ">trigonal_star" not in {f["name"] for f in kestrovan.fit(points, centre=centre)}


def test_structure_takes_parameters_or_a_matrix_and_matches_its_cif(empty_config, tmp_path):
    cif = FIXTURES / "LaFeO3_P1.cif"
    expected = kestrovan.run(cif, central="Fe", ligand="O", config_dir=empty_config)
    from_cif = kestrovan.from_pymatgen(pytest.importorskip("pymatgen.core").Structure.from_file(
        str(cif)), name="LaFeO3_P1.cif")
    params = from_cif.cell
    a, b, c = params[:3]
    matrix = np.diag([a, b, c])  # the fixture's cell has right angles
    for cell in (params, np.array(params), matrix):
        s = kestrovan.Structure(cell, from_cif.species, from_cif.fractional,
                                name="LaFeO3_P1.cif")
        got = kestrovan.run_structures([s], central="Fe", ligand="O", config_dir=empty_config)
        assert_close(without_elapsed(got), without_elapsed(expected))


def pymatgen_structure(path):
    return pytest.importorskip("pymatgen.core").Structure.from_file(str(path))


def ase_atoms(path):
    return pytest.importorskip("ase.io").read(str(path))


# The same structure as a file and through pymatgen or ASE; the mixed site (Fe and Co sharing
# a position) is one disordered pymatgen site.
MEMORY_CASES = {
    "pymatgen": ("LaFeO3_P1.cif", "Fe", pymatgen_structure, kestrovan.from_pymatgen),
    "ASE": ("LaFeO3_P1.cif", "Fe", ase_atoms, kestrovan.from_ase),
    "pymatgen, mixed site": ("LaFeCoO3_mixed.cif", "Fe, Co", pymatgen_structure,
                             kestrovan.from_pymatgen),
}


@pytest.mark.parametrize("case", MEMORY_CASES, ids=list(MEMORY_CASES))
def test_structures_in_memory_give_the_results_of_their_cif(case, empty_config):
    file_name, central, read, convert = MEMORY_CASES[case]
    cif = FIXTURES / file_name
    expected = kestrovan.run(cif, central=central, ligand="O", config_dir=empty_config)
    structure = convert(read(cif))
    got = kestrovan.run_structures(structure, central=central, ligand="O",
                                   config_dir=empty_config)
    assert [s["file"] for s in got["structures"]] == [structure.name]
    for s in got["structures"]:
        s["file"] = file_name
    assert_close(without_elapsed(got), without_elapsed(expected))
    assert expected["counts"]["n_arrangements"] == 4
    # The pymatgen or ASE object itself, converted on the way in.
    direct = kestrovan.run_structures(read(cif), central=central, ligand="O",
                                      config_dir=empty_config)
    assert direct["structures"][0]["file"] == structure.name
    direct["structures"][0]["file"] = file_name
    assert without_elapsed(direct) == without_elapsed(got)


def test_mixed_site_is_one_site_named_by_its_parts(empty_config):
    structure = kestrovan.from_pymatgen(pymatgen_structure(FIXTURES / "LaFeCoO3_mixed.cif"))
    got = kestrovan.run_structures(structure, central="Fe, Co", ligand="O",
                                   config_dir=empty_config)
    assert [a["central_atom"] for a in got["structures"][0]["arrangements"]] == [
        "Fe5", "Fe6", "Fe7", "(Fe8,Co9)"]


def ase_molecule(path):
    ase = pytest.importorskip("ase")
    rows = [line.split() for line in path.read_text().splitlines()[2:] if line.strip()]
    return ase.Atoms([r[0].rstrip("0123456789") for r in rows],
                     positions=[[float(t) for t in r[1:4]] for r in rows])


def pymatgen_molecule(path):
    return pytest.importorskip("pymatgen.core").Molecule.from_file(str(path))


@pytest.mark.parametrize("read, convert", [(ase_molecule, kestrovan.from_ase),
                                           (pymatgen_molecule, kestrovan.from_pymatgen)],
                         ids=["ASE", "pymatgen"])
def test_molecule_without_a_cell_reads_as_its_coordinate_list(read, convert, empty_config):
    xyz = STRUCTURES / "benzene.xyz"
    expected = kestrovan.run(xyz, molecule="C", config_dir=empty_config)
    got = kestrovan.run_structures(convert(read(xyz)), molecule="C", config_dir=empty_config)
    assert got["structures"][0]["cell"] == expected["structures"][0]["cell"]
    a, b = got["structures"][0]["arrangements"], expected["structures"][0]["arrangements"]
    # The coordinate list names every atom "C"; in memory they are C1 to C6.
    assert [x["identifier"] for x in a] == [x["identifier"] for x in b] == ["Aux_C6"]
    for x, y in zip(a, b):
        assert [m["name"] for m in x["models"]] == [m["name"] for m in y["models"]]
        for m, n in zip(x["models"], y["models"]):
            assert m["delta"] == pytest.approx(n["delta"], abs=1e-6)


def test_progress_is_reported_and_can_stop_the_run(empty_config):
    calls = []
    kestrovan.run(EXAMPLES, progress=lambda *p: calls.append(p), config_dir=empty_config)
    assert calls and calls[-1][0] == calls[-1][1] == len(EXAMPLES)
    assert [c[2] for c in calls] == sorted(c[2] for c in calls)

    stopped = kestrovan.run(EXAMPLES, progress=lambda *p: False, jobs=1, config_dir=empty_config)
    assert stopped["counts"]["n_arrangements"] < calls[-1][2]

    def fail(*_):
        raise KeyError("from the callback")

    with pytest.raises(KeyError, match="from the callback"):
        kestrovan.run(EXAMPLES, progress=fail, config_dir=empty_config)
    # Ctrl-C while the core runs: the interrupt is taken at the next arrangement.
    with pytest.raises(KeyboardInterrupt):
        kestrovan.run(EXAMPLES, progress=lambda *p: _thread.interrupt_main(),
                      config_dir=empty_config)


def test_unreadable_file_is_skipped_with_a_warning(tmp_path, empty_config):
    broken = tmp_path / "broken.cif"
    broken.write_text("data_x\n_cell_length_a abc\nloop_\n_atom_site_label\n_atom_site_type_symbol\n"
                      "_atom_site_fract_x\n_atom_site_fract_y\n_atom_site_fract_z\nFe1 Fe 0 0 0\n")
    with pytest.warns(kestrovan.KestrovanWarning, match="broken.cif"):
        got = kestrovan.run([broken, EXAMPLES[0]], config_dir=empty_config)
    assert [s["file"] for s in got["skipped_files"]] == ["broken.cif"]
    assert "Could not read cell parameter" in got["skipped_files"][0]["message"]
    assert len(got["structures"]) == 1


LATTICE = (5.0, 5.0, 5.0, 90.0, 90.0, 90.0)
BAD_INPUT = {
    "not a structure file": (lambda: kestrovan.run("structure.txt"), ValueError,
                             "neither a .cif nor a .xyz"),
    "criteria text": (lambda: kestrovan.run(EXAMPLES, central="Fe (r = abc)"), ValueError,
                     "Radius for Fe is invalid"),
    "setting literal": (lambda: kestrovan.run(EXAMPLES, settings={"d_max": object()}),
                        TypeError, "cannot hold"),
    "jobs": (lambda: kestrovan.run(EXAMPLES, jobs=0), ValueError, "jobs"),
    "cell shape": (lambda: kestrovan.Structure([1, 2, 3], ["Fe"], [[0, 0, 0]]), ValueError,
                   "cell"),
    "flat cell": (lambda: kestrovan.Structure((5, 5, 5, 10, 10, 150), ["Fe"], [[0, 0, 0]]),
                  ValueError, "volume"),
    "negative length": (lambda: kestrovan.Structure((-5, 5, 5, 90, 90, 90), ["Fe"], [[0, 0, 0]]),
                        ValueError, "positive"),
    "counts differ": (lambda: kestrovan.Structure(LATTICE, ["Fe", "O"], [[0, 0, 0]]), ValueError,
                      "2 species for 1"),
    "not a number": (lambda: kestrovan.Structure(LATTICE, ["Fe"], [[0, math.nan, 0]]),
                     ValueError, "finite"),
    "twice the same label": (lambda: kestrovan.Structure(LATTICE, ["Fe", "Fe"],
                                                         [[0, 0, 0], [0.5, 0.5, 0.5]],
                                                         labels=["Fe1", "Fe1"]), ValueError,
                             "distinct"),
    "label with a blank": (lambda: kestrovan.Structure(LATTICE, ["Fe"], [[0, 0, 0]],
                                                       labels=["Fe 1"]), ValueError, "one word"),
    "species without element": (lambda: kestrovan.Structure(LATTICE, ["3+"], [[0, 0, 0]]),
                                ValueError, "element"),
    "points shape": (lambda: kestrovan.fit([[0, 0], [1, 1]]), ValueError, "N×3"),
    "no points": (lambda: kestrovan.fit(np.zeros((0, 3))), ValueError, "at least one"),
    "points not finite": (lambda: kestrovan.fit([[0, 0, math.inf]]), ValueError, "finite"),
    "centre": (lambda: kestrovan.fit(np.eye(3), centre=[0, 0]), ValueError, "centre"),
    "model criteria": (lambda: kestrovan.fit(np.eye(3), models="°f_max x"), ValueError,
                       "positive integer for °f_max"),
    "not a structure object": (lambda: kestrovan.run_structures([42]), TypeError,
                               "not a structure"),
}


@pytest.mark.parametrize("case", BAD_INPUT, ids=list(BAD_INPUT))
def test_bad_input_raises(case, empty_config, monkeypatch):
    monkeypatch.chdir(empty_config)
    call, error, message = BAD_INPUT[case]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(error, match=message):
            call()


def test_runs_in_threads_at_once_give_the_serial_result(empty_config):
    files = sorted(STRUCTURES.glob("*.cif"))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", kestrovan.KestrovanWarning)
        serial = kestrovan.run(files, jobs=1, config_dir=empty_config)
        results = [None] * 3

        def one(i):
            results[i] = kestrovan.run(files, jobs=1, config_dir=empty_config)

        threads = [threading.Thread(target=one, args=(i,)) for i in range(len(results))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    for r in results:
        assert without_elapsed(r) == without_elapsed(serial)
