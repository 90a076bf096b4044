"""Kestrovan from Python: fits model polyhedra to the atom arrangements of crystal structures.

The functions run the batch tool's pipeline in this process, on the same core:

- ``run(paths, ...)`` reads structure files and returns the batch tool's JSON summary as Python
  objects (dicts, lists, numbers; not-a-number as None);
- ``run_structures(structures, ...)`` does the same for structures held in memory
  (``Structure``, or what ``from_pymatgen`` and ``from_ase`` make of pymatgen and ASE objects);
- ``fit(points, ...)`` fits the model library to one bare arrangement of points;
- ``models(criteria)`` lists the model library as ``kestrovan-batch --list-models`` does.

The keywords are the batch tool's options: ``central``, ``ligand``, ``molecule`` and ``models``
take criteria texts as typed in the main window ("Fe, Co", "O (r = 2.3)"), ``settings`` a dict
of settings keys, ``jobs`` the worker threads (``--jobs``; all cores by default). Unusable
arguments raise ValueError with the batch tool's message, a run that fails as a whole raises
KestrovanError; files that cannot be read are listed in ``skipped_files`` and named in a
KestrovanWarning, as the batch tool names them on standard error. The interpreter lock is
released while the core runs; ``progress(files_done, n_files, arrangements_done)`` is called
after every arrangement, and returning False from it (or raising, or Ctrl-C) stops the run
after the arrangements in hand.
"""

import json
import math
import os
import re
import tempfile
import warnings

import numpy as np

from . import _core

__all__ = [
    "KestrovanError",
    "KestrovanWarning",
    "Structure",
    "fit",
    "from_ase",
    "from_pymatgen",
    "models",
    "run",
    "run_structures",
]

_TOOL_PREFIX = "kestrovan-batch: "
# The batch tool's exit status after a stop on request (128 + SIGINT).
_STOPPED_STATUS = 130
# In-memory molecules (no cell) are placed in the cube a coordinate list is read into.
MOLECULE_CELL_LENGTH = 1000.0


class KestrovanError(RuntimeError):
    """The run failed as a whole (the batch tool's exit status 1)."""


class KestrovanWarning(UserWarning):
    """Something the batch tool names on standard error: a skipped file, an unmatched term."""


# ---- Settings as literals ------------------------------------------------------------------


def _literal(value):
    """The settings literal of a Python value (the form settings.cfg and --set take)."""
    if isinstance(value, np.generic):
        value = value.item()
    if isinstance(value, np.ndarray):
        value = value.tolist()
    if value is None or isinstance(value, bool):
        return repr(value)
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        if math.isnan(value):
            return "nan"
        if math.isinf(value):
            return "inf" if value > 0 else "-inf"
        return repr(value)
    if isinstance(value, str):
        return repr(value)
    if isinstance(value, list):
        return "[" + ", ".join(_literal(v) for v in value) + "]"
    if isinstance(value, tuple):
        inner = ", ".join(_literal(v) for v in value)
        return "(" + inner + ("," if len(value) == 1 else "") + ")"
    if isinstance(value, dict):
        return "{" + ", ".join(_literal(k) + ": " + _literal(v) for k, v in value.items()) + "}"
    if isinstance(value, (set, frozenset)):
        if not value:
            return "set()"
        return "{" + ", ".join(sorted(_literal(v) for v in value)) + "}"
    raise TypeError(f"a setting cannot hold a {type(value).__name__}: {value!r}")


def _assignments(settings):
    if settings is None:
        return []
    if not isinstance(settings, dict):
        raise TypeError("settings must be a dict of settings keys")
    out = []
    for key, value in settings.items():
        if not isinstance(key, str) or not key:
            raise ValueError(f"a settings key must be a non-empty text, got {key!r}")
        out.append(key + "=" + _literal(value))
    return out


def _automatic_output(settings):
    return bool(settings and settings.get("automatic_output"))


# ---- Runs --------------------------------------------------------------------------------


def _criteria(text, keyword):
    if text is None:
        return ""
    if not isinstance(text, str):
        raise TypeError(f"{keyword} takes a criteria text such as \"Fe, Co\"")
    return text


def _jobs(jobs):
    if jobs is None:
        return 0
    if isinstance(jobs, bool) or not isinstance(jobs, (int, np.integer)) or jobs < 1:
        raise ValueError(f"jobs must be a positive whole number, got {jobs!r}")
    return int(jobs)


def _messages(lines):
    return [line[len(_TOOL_PREFIX):] if line.startswith(_TOOL_PREFIX) else line for line in lines]


def _run_core(files, central, ligand, molecule, models, settings, jobs, progress, output_dir,
              config_dir, list_models=False):
    arguments = _core.RunArguments()
    arguments.files = files
    # Output files only when the settings ask for them.
    arguments.assignments = ["automatic_output=False"] + _assignments(settings)
    arguments.central = _criteria(central, "central")
    arguments.ligand = _criteria(ligand, "ligand")
    arguments.molecule = _criteria(molecule, "molecule")
    arguments.models = _criteria(models, "models")
    arguments.jobs = _jobs(jobs)
    arguments.output_dir = "" if output_dir is None else os.fspath(output_dir)
    arguments.config_dir = "." if config_dir is None else os.fspath(config_dir)
    arguments.list_models = list_models
    if progress is not None and not callable(progress):
        raise TypeError("progress must be callable as progress(files_done, n_files, arrangements)")
    status, text, lines = _core.run_batch(arguments, progress)
    messages = _messages(lines)
    if status == _core.BATCH_BAD_ARGUMENTS:
        raise ValueError("\n".join(messages) or "unusable arguments")
    if status == _core.BATCH_RUN_FAILED or not text:
        raise KestrovanError("\n".join(messages) or "the run failed")
    for message in messages:
        warnings.warn(message, KestrovanWarning, stacklevel=3)
    return status, json.loads(text)


def _paths(paths):
    if isinstance(paths, (str, bytes, os.PathLike)):
        paths = [paths]
    files = [os.fsdecode(p) for p in paths]
    return files


def run(paths, central=None, ligand=None, molecule=None, models=None, settings=None, jobs=None,
        *, progress=None, output_dir=None, config_dir=None):
    """Runs structure files (.cif, .xyz) and returns the JSON summary as Python objects.

    Output files are written only when ``settings`` turns ``automatic_output`` on: into
    ``kestrovan_output/`` beside the inputs, or all into ``output_dir`` (with the summary).
    ``config_dir`` is the folder of the configuration files (default: the working directory).
    """
    _, summary = _run_core(_paths(paths), central, ligand, molecule, models, settings, jobs,
                           progress, output_dir, config_dir)
    return summary


def _is_ase(item):
    return hasattr(item, "get_scaled_positions") and hasattr(item, "get_chemical_symbols")


def _is_pymatgen(item):
    return hasattr(item, "sites") and hasattr(item, "composition")


def _as_structure(item):
    if isinstance(item, Structure):
        return item
    if _is_ase(item):
        return from_ase(item)
    if _is_pymatgen(item):
        return from_pymatgen(item)
    raise TypeError(f"not a structure: {type(item).__name__}")


def _file_names(structures):
    """A distinct .cif file name for each structure, made from its name."""
    names, seen = [], set()
    for s in structures:
        stem = re.sub(r"[^A-Za-z0-9._-]", "_", s.name).strip(".") or "structure"
        candidate, k = stem, 1
        while candidate.lower() in seen:
            k += 1
            candidate = f"{stem}_{k}"
        seen.add(candidate.lower())
        names.append(candidate + ".cif")
    return names


def run_structures(structures, central=None, ligand=None, molecule=None, models=None,
                   settings=None, jobs=None, *, progress=None, output_dir=None, config_dir=None):
    """Runs structures held in memory and returns the JSON summary as Python objects.

    ``structures`` is a Structure or a sequence of them (pymatgen and ASE objects are converted
    by ``from_pymatgen`` and ``from_ase``). Each structure's ``file`` in the summary is its name.
    With ``automatic_output`` on, output files go to ``output_dir`` (default:
    ``kestrovan_output/`` in the working directory).
    """
    # One structure, or a sequence of them (pymatgen structures are sequences of sites).
    if (isinstance(structures, Structure) or _is_ase(structures) or _is_pymatgen(structures)
            or not hasattr(structures, "__iter__")):
        structures = [structures]
    structures = [_as_structure(s) for s in structures]
    file_names = _file_names(structures)
    if _automatic_output(settings) and output_dir is None:
        output_dir = os.path.join(os.getcwd(), "kestrovan_output")
    with tempfile.TemporaryDirectory(prefix="kestrovan_") as folder:
        files = []
        for structure, file_name in zip(structures, file_names):
            path = os.path.join(folder, file_name)
            with open(path, "w", encoding="utf-8") as f:
                f.write(structure.cif_text())
            files.append(path)
        _, summary = _run_core(files, central, ligand, molecule, models, settings, jobs,
                               progress, output_dir, config_dir)
    by_file = {f: s.name for f, s in zip(file_names, structures)}
    for entry in summary.get("structures", []) + summary.get("skipped_files", []):
        base = os.path.basename(entry.get("file", ""))
        entry["file"] = by_file.get(base, entry.get("file"))
    return summary


def models(criteria=None, *, config_dir=None):
    """The model library, or the selection ``criteria`` make of it, as ``--list-models`` lists
    it: one dict per model (name, n_vertices, point_group, axis, variable_count, shape_type,
    tags, synonyms, parents, prototype; auxiliary parents marked "auxiliary": True)."""
    _, listing = _run_core([], None, None, None, criteria, None, None, None, None, config_dir,
                           list_models=True)
    return listing["models"]


def fit(points, models=None, centre=None, *, settings=None, config_dir=None):
    """Fits the models to one arrangement of points (Å, any origin) and returns one dict per fit
    in result-list order: name, delta, delta_taxed, S, parents, parameters, and ``vertices``
    (the fitted model vertex of each point, an N×3 array in the order of ``points``). With a
    ``centre`` the points are the ligands of a central atom there (``centre_vertex`` holds the
    model's vertex at it for models with one, else None); without one they are fitted about
    their centroid, as a molecule is. ``settings`` as for ``run`` (e.g. delta_max,
    skip_redundant_models)."""
    pts = _points(points, "points")
    if pts.shape[0] == 0:
        raise ValueError("a fit needs at least one point")
    centre_vec = None
    if centre is not None:
        c = _points([centre] if np.ndim(centre) == 1 else centre, "centre")
        if c.shape != (1, 3):
            raise ValueError(f"centre must hold three numbers, got {np.asarray(centre).tolist()}")
        centre_vec = tuple(c[0])
    text = _core.fit_points([tuple(p) for p in pts], centre_vec, _criteria(models, "models"),
                            _assignments(settings),
                            "." if config_dir is None else os.fspath(config_dir))
    fits = json.loads(text)
    for f in fits:
        f["vertices"] = _array_or_nan(f["vertices"])
        if f["centre_vertex"] is not None:
            f["centre_vertex"] = _array_or_nan([f["centre_vertex"]])[0]
    return fits


def _points(values, what):
    try:
        arr = np.asarray(values, dtype=float)
    except (TypeError, ValueError) as e:
        raise ValueError(f"{what} must be numbers: {e}") from None
    if arr.ndim != 2 or arr.shape[1] != 3:
        raise ValueError(f"{what} must be an N×3 array of positions, got shape {arr.shape}")
    if not np.all(np.isfinite(arr)):
        raise ValueError(f"{what} must be finite numbers")
    return arr


def _array_or_nan(rows):
    return np.array([[math.nan] * 3 if r is None else [math.nan if x is None else x for x in r]
                     for r in rows], dtype=float).reshape(-1, 3)


# ---- Structures in memory ----------------------------------------------------------------

# Characters that cannot begin a bare value in a CIF row.
_CIF_RESERVED_START = "_#$'\"[];"


def _element_of(species):
    match = re.match(r"[A-Za-z]+", species)
    if not match:
        raise ValueError(f"a species must begin with its element symbol, got {species!r}")
    return match.group(0)


# Digits kept of fractional coordinates and of cell parameters: far below any measured
# precision, and enough to undo the last-bit noise a structure picks up in another program's
# floating point (0.7125940000000001 for 0.712594), so that it reads as its file does.
FRACTIONAL_DECIMALS = 12
CELL_DECIMALS = 10


def _number_text(x, decimals):
    """A number as the structure reader takes it: its shortest repr after rounding, without an
    exponent (rounded coordinates such as 0.333 keep their text, so they read as in a CIF)."""
    x = round(float(x), decimals) + 0.0  # no negative zero
    text = repr(x)
    if "e" in text or "E" in text:
        text = f"{x:.{decimals}f}".rstrip("0")
        if text.endswith("."):
            text += "0"
    return text


def _cell_parameters(cell):
    arr = np.asarray(cell, dtype=float)
    if arr.shape == (6,):
        params = arr
    elif arr.shape == (3, 3):
        lengths = np.linalg.norm(arr, axis=1)
        if np.any(lengths <= 0):
            raise ValueError("the cell matrix has a zero lattice vector")

        def angle(i, j):
            c = np.dot(arr[i], arr[j]) / (lengths[i] * lengths[j])
            return math.degrees(math.acos(max(-1.0, min(1.0, c))))

        params = np.array([*lengths, angle(1, 2), angle(0, 2), angle(0, 1)])
    else:
        raise ValueError("cell must be (a, b, c, alpha, beta, gamma) or a 3×3 matrix of lattice "
                         f"vectors as rows, got shape {arr.shape}")
    if not np.all(np.isfinite(params)) or np.any(params[:3] <= 0):
        raise ValueError(f"cell lengths must be positive numbers, got {params[:3].tolist()}")
    if np.any(params[3:] <= 0) or np.any(params[3:] >= 180):
        raise ValueError(f"cell angles must lie between 0 and 180 degrees, got "
                         f"{params[3:].tolist()}")
    ca, cb, cg = np.cos(np.radians(params[3:]))
    if 1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg <= 0:
        raise ValueError(f"the cell angles {params[3:].tolist()} span no volume")
    return tuple(float(p) for p in params)


class Structure:
    """A crystal structure in memory: a cell, and one row per atom (species, fractional
    position, label). Sites that share a position exactly are one mixed site, as in a file.

    ``cell`` is (a, b, c, α, β, γ) in Å and degrees or a 3×3 matrix with the lattice vectors as
    rows; ``fractional`` an N×3 array; ``labels`` distinct atom names (default: the element and
    the row number, Fe1, O2, ...); ``name`` stands for the file name in results.
    """

    def __init__(self, cell, species, fractional, labels=None, name=None):
        self.cell = _cell_parameters(cell)
        if isinstance(species, str):
            raise TypeError("species must be a sequence of element symbols, one per atom")
        self.species = [str(s) for s in species]
        self.elements = [_element_of(s) for s in self.species]
        frac = np.asarray(fractional, dtype=float)
        if frac.size == 0:
            frac = frac.reshape(0, 3)
        if frac.ndim != 2 or frac.shape[1] != 3:
            raise ValueError(f"fractional must be an N×3 array, got shape {frac.shape}")
        if frac.shape[0] != len(self.species):
            raise ValueError(f"{len(self.species)} species for {frac.shape[0]} positions")
        if not np.all(np.isfinite(frac)):
            raise ValueError("fractional positions must be finite numbers")
        self.fractional = frac
        if labels is None:
            labels = [f"{e}{i + 1}" for i, e in enumerate(self.elements)]
        self.labels = [str(label) for label in labels]
        if len(self.labels) != len(self.species):
            raise ValueError(f"{len(self.labels)} labels for {len(self.species)} atoms")
        for label in self.labels:
            if not label or any(c.isspace() for c in label) or label[0] in _CIF_RESERVED_START:
                raise ValueError(f"an atom label must be one word not beginning with one of "
                                 f"{_CIF_RESERVED_START}, got {label!r}")
        seen = set()
        for label in self.labels:
            if label in seen:
                raise ValueError(f"the label {label!r} names two atoms; labels must be distinct")
            seen.add(label)
        self.name = "structure" if name is None else str(name)

    def __len__(self):
        return len(self.species)

    def __repr__(self):
        return f"Structure(name={self.name!r}, {len(self)} atoms, cell={self.cell})"

    def cif_text(self):
        """The structure as a CIF file in P1, as the batch tool reads it."""
        lines = ["data_" + (re.sub(r"\s", "_", self.name) or "structure")]
        for tag, value in zip(("length_a", "length_b", "length_c", "angle_alpha", "angle_beta",
                               "angle_gamma"), self.cell):
            lines.append(f"_cell_{tag} {_number_text(value, CELL_DECIMALS)}")
        lines += ["_symmetry_space_group_name_H-M 'P 1'", "_symmetry_Int_Tables_number 1",
                  "loop_", "_symmetry_equiv_pos_site_id", "_symmetry_equiv_pos_as_xyz",
                  "1 'x, y, z'", "loop_", "_atom_site_label", "_atom_site_type_symbol",
                  "_atom_site_fract_x", "_atom_site_fract_y", "_atom_site_fract_z"]
        for label, element, (x, y, z) in zip(self.labels, self.elements, self.fractional):
            coordinates = " ".join(_number_text(v, FRACTIONAL_DECIMALS) for v in (x, y, z))
            lines.append(f"{label} {element} {coordinates}")
        return "\n".join(lines) + "\n"


def from_pymatgen(structure, name=None):
    """A Structure from a pymatgen Structure (or Molecule), read by its attributes only.

    A disordered site gives one row per species at the site's position (species in sorted order,
    as pymatgen writes them to a CIF), which the run combines into one mixed site. Rows are
    labelled by element and running number unless every ordered site carries a distinct label.
    """
    rows = []  # (element, position, label or None)
    lattice = getattr(structure, "lattice", None)
    for site in structure:
        if lattice is not None:
            position = np.asarray(site.frac_coords, dtype=float)
        else:
            position = np.asarray(site.coords, dtype=float) / MOLECULE_CELL_LENGTH
        items = sorted(site.species.items())
        label = getattr(site, "label", None) if len(items) == 1 else None
        if label is not None and label == getattr(site, "species_string", None):
            label = None
        for species, _ in items:
            rows.append((getattr(species, "symbol", str(species)), position, label))
    labels = [label for _, _, label in rows]
    if None in labels or len(set(labels)) != len(labels):
        labels = None
    if lattice is not None:
        cell = tuple(lattice.abc) + tuple(lattice.angles)
    else:
        cell = (MOLECULE_CELL_LENGTH,) * 3 + (90.0,) * 3
    if name is None:
        formula = getattr(structure, "formula", None)
        name = re.sub(r"\s", "", formula) if formula else None
    return Structure(cell, [e for e, _, _ in rows],
                     np.array([p for _, p, _ in rows], dtype=float).reshape(-1, 3), labels, name)


def from_ase(atoms, name=None):
    """A Structure from ASE Atoms, read by their methods only. Atoms without a periodic cell
    are placed in the cube a coordinate list is read into, as an .xyz file is."""
    symbols = list(atoms.get_chemical_symbols())
    periodic = bool(np.any(atoms.get_pbc())) and abs(np.linalg.det(np.asarray(atoms.get_cell())
                                                                       )) > 0
    if periodic:
        cell = np.asarray(atoms.get_cell())
        fractional = atoms.get_scaled_positions(wrap=False)
    else:
        cell = (MOLECULE_CELL_LENGTH,) * 3 + (90.0,) * 3
        fractional = np.asarray(atoms.get_positions(), dtype=float) / MOLECULE_CELL_LENGTH
    if name is None:
        name = atoms.get_chemical_formula() or None
    return Structure(cell, symbols, fractional, None, name)
