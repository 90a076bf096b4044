#!/usr/bin/env python3
"""Derives the blueprints of the large model polyhedra (13 to 60 vertices) and writes them.

Every coordinate is derived here from the definition of its solid: edge-length conditions,
known coordinate sets (Platonic and Archimedean solids, the C15 Laves structure), duality by
polar reciprocation, truncation, and exact square-root and trigonometric expressions.  The
points of each solid are then described as belts (regular n-gons along the model axis, turned
and modulated where the solid needs it); the belt prototype is rebuilt from the written records
and compared with the derived points, so a wrong belt cannot slip through.

Output (one blueprint / comment per line, in library order):
    data/library/NN.txt   ('>name', {info}, ({belt}, ...))
    data/comments/NN.txt  ('>name', 'comment')

Usage: design_large.py [--check]   (--check verifies without writing)
"""
import itertools
import math
import os
import re
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))

SQ2 = math.sqrt(2.0)
SQ3 = math.sqrt(3.0)
PHI = (1.0 + math.sqrt(5.0)) / 2.0
PI = math.pi
TAU = 2.0 * math.pi

# ---------------------------------------------------------------------------------------------
# Vector helpers
# ---------------------------------------------------------------------------------------------


def add(a, b):
    return tuple(x + y for x, y in zip(a, b))


def sub(a, b):
    return tuple(x - y for x, y in zip(a, b))


def mul(a, s):
    return tuple(x * s for x in a)


def dot(a, b):
    return sum(x * y for x, y in zip(a, b))


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def norm(a):
    return math.sqrt(dot(a, a))


def unit(a):
    return mul(a, 1.0 / norm(a))


def centroid(pts):
    return tuple(sum(p[i] for p in pts) / len(pts) for i in range(3))


def mean_distance(pts):
    return sum(norm(p) for p in pts) / len(pts)


def normalized(pts):
    """Centred on the centroid and scaled to a mean vertex distance of 1."""
    c = centroid(pts)
    pts = [sub(p, c) for p in pts]
    m = mean_distance(pts)
    return [mul(p, 1.0 / m) for p in pts]


def scaled(pts, s):
    return [mul(p, s) for p in pts]


def in_frame(pts, axis, x_ref):
    """Coordinates in a frame whose z is `axis` and whose x points towards `x_ref`."""
    z = unit(axis)
    x = unit(sub(x_ref, mul(z, dot(x_ref, z))))
    y = cross(z, x)
    return [(dot(p, x), dot(p, y), dot(p, z)) for p in pts]


def rotated_z(pts, angle):
    c, s = math.cos(angle), math.sin(angle)
    return [(c * p[0] - s * p[1], s * p[0] + c * p[1], p[2]) for p in pts]


def cyclic_perms(v):
    x, y, z = v
    return [(x, y, z), (y, z, x), (z, x, y)]


def all_perms(v):
    return list(dict.fromkeys(itertools.permutations(v)))


def all_signs(v):
    out = []
    for s in itertools.product((1.0, -1.0), repeat=3):
        p = tuple(a * b for a, b in zip(s, v))
        if p not in out:
            out.append(p)
    return out


def minus_count(v):
    return sum(1 for c in v if c < 0)


def unique(pts, tol=1e-9):
    out = []
    for p in pts:
        if not any(norm(sub(p, q)) < tol for q in out):
            out.append(p)
    return out


def distances(pts):
    return sorted(norm(sub(p, q)) for p, q in itertools.combinations(pts, 2))


def edge_count(pts, rel=1e-9):
    """Shortest distance and how often it occurs: the edge count of an equilateral solid."""
    d = distances(pts)
    return d[0], sum(1 for x in d if x < d[0] * (1.0 + rel))


def hull_planes(pts):
    """Facet planes (outward unit normal, distance) of the convex hull of points around 0."""
    planes = []
    for i, j, k in itertools.combinations(range(len(pts)), 3):
        n = cross(sub(pts[j], pts[i]), sub(pts[k], pts[i]))
        if norm(n) < 1e-9:
            continue
        n = unit(n)
        d = dot(n, pts[i])
        if d < 0:
            n, d = mul(n, -1.0), -d
        if all(dot(n, p) - d <= 1e-9 for p in pts):
            if not any(norm(sub(n, m)) < 1e-9 for m, _ in planes):
                planes.append((n, d))
    return planes


def polar_dual(pts):
    """Polar reciprocation about the unit sphere: one vertex n/d per facet plane n.x = d."""
    return [mul(n, 1.0 / d) for n, d in hull_planes(pts)]


def same_point_sets(a, b, tol=1e-9):
    if len(a) != len(b):
        return False
    rest = list(b)
    for p in a:
        for i, q in enumerate(rest):
            if norm(sub(p, q)) < tol:
                del rest[i]
                break
        else:
            return False
    return True


# ---------------------------------------------------------------------------------------------
# Belt records: completion and prototype (the same rules the precursor applies)
# ---------------------------------------------------------------------------------------------

MOD_DEFAULTS = {"h": (0.0, 2, 0.0), "w": (0.0, 2, 0.0), "phi": (0.5, 2, 0.0)}  # off, frq, init


def mod_coord(prefix):
    for c in ("phi", "h", "w"):
        if prefix.endswith("~" + c) and set(prefix[: -len(c)]) == {"~"}:
            return c
    return None


def first_polygon_n(belts):
    return next((b["n"] for b in belts if b["n"] > 1), 1)


def staggered_value(n, m):
    if n % 2 == 1 and m % 2 == 0:
        return PI / m
    if m % 2 == 1 and n % 2 == 0:
        return PI / n
    return PI / max(m, n)


def complete(belts):
    m = first_polygon_n(belts)
    out = []
    for b in belts:
        b = dict(b)
        if b.get("phi_init") == "staggered":
            b["phi_init"] = staggered_value(b["n"], m)
        for key, default in (("h_init", 1.0), ("w_init", 1.0), ("phi_init", 0.0)):
            b.setdefault(key, default)
        for key in list(b):
            prefix = key[:-5] if key.endswith("_init") else key
            c = mod_coord(prefix)
            if c is None:
                continue
            off, frq, init = MOD_DEFAULTS[c]
            b.setdefault(prefix + "_off", off)
            b.setdefault(prefix + "_frq", frq)
            b.setdefault(prefix + "_init", init)
        for key, base in ((">h", "h_init"), (">w", "w_init")):
            if key in b:
                b.setdefault(key + "_factor", b[base])
        b["n_eff"] = b["n"] - len(b.get("erase", ()))
        out.append(b)
    return out


def prototype(belts):
    """Vertices per belt, as the blueprint describes them."""
    out = []
    for b in complete(belts):
        n = b["n"]
        erased = set(b.get("erase", ()))
        verts = []
        for k in range(n):
            if k in erased:
                continue
            phi, w, h = b["phi_init"] + TAU * k / n, b["w_init"], b["h_init"]
            for key, a in b.items():
                if not key.endswith("_init") or key in ("h_init", "w_init", "phi_init"):
                    continue
                prefix = key[:-5]
                c = mod_coord(prefix)
                if c is None:
                    continue
                arg = TAU * (k + b[prefix + "_off"]) * b[prefix + "_frq"] / n
                if c == "phi":
                    phi += a * math.sin(arg)
                elif c == "w":
                    w += a * math.cos(arg)
                else:
                    h += a * math.cos(arg)
            verts.append((w * math.cos(phi), w * math.sin(phi), h))
        out.append(verts)
    return out


def required_perspectives(belts):
    cb = complete(belts)
    keys_abs = ("h_init", "w_init", "~h_init", "~w_init", "~phi_init")
    keys_present = ("h", "w", "phi", "~h", "~w", "~phi", "sc", ">h", ">w")
    for i in range(len(cb) // 2):
        a, b = cb[i], cb[-1 - i]
        if a["n"] != b["n"] or len(a.get("erase", ())) != len(b.get("erase", ())):
            return 2
        if any(abs(abs(a.get(k, 0.0)) - abs(b.get(k, 0.0))) > 0.001 for k in keys_abs):
            return 2
        if any((k in a) != (k in b) for k in keys_present):
            return 2
    return 1


def ambiguity(belts, info):
    cb = complete(belts)
    if not cb or all(b["n"] == 1 for b in cb):
        return 1
    if info.get("chiral"):
        return 2
    if len({b["n"] for b in cb if b["w_init"] != 0.0}) > 1:
        return 1
    amb = 1
    for b in cb:
        for key in ("~phi", "~w", "~h"):
            if key in b and b[key + "_frq"]:
                q = b["n"] // b[key + "_frq"]
                if q > 2 and q > amb:
                    amb = q
    return amb


# ---------------------------------------------------------------------------------------------
# Expressions: the program's evaluator (text substitution, splitting, no precedence parser)
# ---------------------------------------------------------------------------------------------

FUNCTIONS = {"abs": abs, "sqrt": math.sqrt, "asin": math.asin, "acos": math.acos,
             "atan": math.atan, "sin": math.sin, "cos": math.cos, "tan": math.tan}


def parse_math(text, variables=None):
    """Names are whole tokens between operators and brackets, as the program reads them."""
    text = text.replace("**", "^").replace(" ", "")
    values = {"pi": math.pi, **(variables or {})}
    tokens = re.split(r"([-+*/^()])", text)
    text = "".join(repr(float(values[t])) if t in values else t for t in tokens)
    return resolve_brackets(text)


def resolve_brackets(text):
    while True:
        depth, start, end = 0, None, None
        for i, ch in enumerate(text):
            if ch == "(":
                depth += 1
                if start is None:
                    start = i
            elif ch == ")" and start is not None:
                depth -= 1
                if depth == 0:
                    end = i
                    break
        if end is None:
            return add_math(text)
        f0 = start
        while f0 > 0 and text[f0 - 1].isalpha():
            f0 -= 1
        name = text[f0:start]
        value = resolve_brackets(text[start + 1:end])
        if name:
            value = FUNCTIONS[name](value)
        text = text[:f0] + repr(float(value)) + text[end + 1:]


def add_math(text):
    if text.startswith("-") and len(text) > 1 and text[1].isdigit():
        text = "_" + text[1:]
    for op in "+-*/^":
        text = text.replace(op + "-", op + "_")
    text = text.replace("e-", "e_").replace("e+", "e")
    total = 0.0
    for piece in text.split("+"):
        parts = piece.split("-")
        if parts[0]:
            total += multiply_math(parts[0].replace("_", "-"))
        for p in parts[1:]:
            total -= multiply_math(p.replace("_", "-"))
    return total


def multiply_math(text):
    result = 1.0
    for i, piece in enumerate(text.split("/")):
        for j, factor in enumerate(piece.split("*")):
            v = raise_to_power(factor) if "^" in factor else float(factor)
            if i > 0 and j == 0:
                result /= v
            else:
                result *= v
    return result


def raise_to_power(text):
    parts = [float(p) for p in text.split("^")]
    v = parts[-1]
    for p in reversed(parts[:-1]):
        v = p ** v
    return v


def eval_bundle(info, values):
    """All constrained parameters at the given bundle variable values (program evaluator)."""
    env = dict(values)
    for name, expr in info.get("bundle_aux", {}).items():
        env[name] = parse_math(expr, env)
    out, texts = {}, {}
    for var, params in info.get("parameter_bundles", {}).items():
        for name, expr in params.items():
            if texts.setdefault(name, expr) != expr:
                raise ValueError(f"{name} has different expressions under different variables")
            out[name] = parse_math(expr, env)
    return out


# ---------------------------------------------------------------------------------------------
# Belt fitting: describe the points of one belt by n, height, width, turn and modulations
# ---------------------------------------------------------------------------------------------

def snap(x, tol=1e-13):
    return 0.0 if abs(x) < tol else x


def fit_belt(pts, phi_start=None, phi_mod=None, w_mods=(), h_mods=(), tol=1e-10):
    """Belt record (without parameters) reproducing `pts`.

    Vertex k = 0 is the point at the smallest turn not below `phi_start` (or the smallest turn
    in [0, 2pi) when not given); the others follow counter-clockwise.  `phi_mod` = (frq, off),
    `w_mods` / `h_mods` = sequences of (prefix, frq, off).  The amplitudes are projections; the
    residual must vanish, so only a belt that really has that shape is accepted.
    """
    n = len(pts)
    if n == 1:
        p = pts[0]
        if math.hypot(p[0], p[1]) > tol:
            raise ValueError("single vertex off the axis")
        return {"n": 1, "h_init": snap(p[2]), "w_init": 0.0}
    ang = [math.atan2(p[1], p[0]) % TAU for p in pts]
    ref = phi_start if phi_start is not None else 0.0
    order = sorted(range(n), key=lambda i: (ang[i] - ref + 1e-9) % TAU)
    theta = []
    for i in order:
        t = ang[i]
        while theta and t < theta[-1] - 1e-12:
            t += TAU
        if not theta:
            while t < ref - 1e-9:
                t += TAU
        theta.append(t)
    ws = [math.hypot(pts[i][0], pts[i][1]) for i in order]
    hs = [pts[i][2] for i in order]
    belt = {"n": n}

    def project(values, frq, off, fn):
        c = [fn(TAU * (k + off) * frq / n) for k in range(n)]
        return sum(v * x for v, x in zip(values, c)) / sum(x * x for x in c)

    dev = [theta[k] - TAU * k / n for k in range(n)]
    phi0 = sum(dev) / n
    phi_amp = None
    if phi_mod:
        frq, off = phi_mod
        phi_amp = project([d - phi0 for d in dev], frq, off, math.sin)
    h0 = sum(hs) / n
    w0 = sum(ws) / n
    h_amp = [(p, f, o, project([h - h0 for h in hs], f, o, math.cos)) for p, f, o in h_mods]
    w_amp = [(p, f, o, project([w - w0 for w in ws], f, o, math.cos)) for p, f, o in w_mods]
    for k in range(n):
        t = phi0 + TAU * k / n
        if phi_mod:
            t += phi_amp * math.sin(TAU * (k + phi_mod[1]) * phi_mod[0] / n)
        w = w0 + sum(a * math.cos(TAU * (k + o) * f / n) for _, f, o, a in w_amp)
        h = h0 + sum(a * math.cos(TAU * (k + o) * f / n) for _, f, o, a in h_amp)
        if abs(t - theta[k]) > tol or abs(w - ws[k]) > tol or abs(h - hs[k]) > tol:
            raise ValueError("belt points do not follow the requested pattern")
    belt["h_init"] = snap(h0)
    belt["w_init"] = snap(w0)
    phi0 = snap(phi0)
    if phi0:
        belt["phi_init"] = phi0
    if phi_mod:
        belt["~phi_init"] = snap(phi_amp)
        if phi_mod[0] != 2:
            belt["~phi_frq"] = phi_mod[0]
        if phi_mod[1] != 0.5:
            belt["~phi_off"] = float(phi_mod[1])
    for prefix, frq, off, a in w_amp:
        belt[prefix + "_init"] = snap(a)
        if frq != 2:
            belt[prefix + "_frq"] = frq
        if off != 0.0:
            belt[prefix + "_off"] = float(off)
    for prefix, frq, off, a in h_amp:
        belt[prefix + "_init"] = snap(a)
        if frq != 2:
            belt[prefix + "_frq"] = frq
        if off != 0.0:
            belt[prefix + "_off"] = float(off)
    return belt


KEY_ORDER = ["n", "h_init", "w_init", "phi_init", "sc", "h", "w", "phi"]


def belt(base, *, stagger=False, omit_unit_width=True, **params):
    """Final belt record: geometry from `base`, then parameters, then the further keys.

    With `stagger`, the turn must equal the staggered value and is written as such.
    """
    rec = {}
    for key in KEY_ORDER:
        if key in base:
            rec[key] = base[key]
        if key in params:
            rec[key] = params.pop(key)
    if stagger:
        rec["phi_init"] = "staggered"
    if omit_unit_width and rec.get("w_init") == 1.0:
        del rec["w_init"]
    rest = {k: v for k, v in base.items() if k not in KEY_ORDER}
    for key in list(params):
        if key.startswith("~") and not key.endswith(("_init", "_frq", "_off")):
            rec[key] = params.pop(key)
    rec.update(params)
    rec.update(rest)
    return rec


def split_layers(pts, tol=1e-7):
    """Points grouped by height, from the top down."""
    groups = []
    for p in sorted(pts, key=lambda q: -q[2]):
        if groups and abs(groups[-1][0][2] - p[2]) < tol:
            groups[-1].append(p)
        else:
            groups.append([p])
    return groups


# ---------------------------------------------------------------------------------------------
# Model records
# ---------------------------------------------------------------------------------------------

MODELS = {}          # bucket -> list of models in library order


class Model:
    def __init__(self, name, info, belts, comment, points=None, family=None, given=False):
        self.name = name
        self.info = info
        self.belts = belts
        self.comment = comment
        self.points = points          # derived vertices the prototype must reproduce
        self.family = family          # bundle values -> derived vertices (bundle check)
        self.given = given            # a library-defined record taken over verbatim


def add_model(bucket, model):
    MODELS.setdefault(bucket, []).append(model)


def make_info(tags, point_group, axis, variable_count, synonyms=(), shape_type=None,
              mol_exclusive=False, chiral=False, bundles=None, domains=None, aux=None):
    info = {"tags": tuple(tags)}
    if synonyms:
        info["synonyms"] = tuple(synonyms)
    if shape_type:
        info["shape_type"] = shape_type
    if mol_exclusive:
        info["mol_exclusive"] = True
    if chiral:
        info["chiral"] = True
    if bundles:
        info["parameter_bundles"] = bundles
        info["bundle_domains"] = domains
    if aux:
        info["bundle_aux"] = aux
    info["point_group"] = point_group
    info["axis"] = axis
    info["variable_count"] = variable_count
    return info


def rigid(belts):
    return [dict(b, sc="sc1") for b in belts]


def layer_belts(pts, layer_options):
    """Belts from the height layers of `pts`; `layer_options` holds fit_belt options per layer,
    plus 'stagger' when the turn is the staggered one."""
    layers = split_layers(pts)
    if len(layers) != len(layer_options):
        raise ValueError(f"{len(layers)} layers, {len(layer_options)} layer_options")
    out = []
    for layer, options in zip(layers, layer_options):
        options = dict(options)
        stagger = options.pop("stagger", False)
        b = fit_belt(layer, **options)
        if stagger:
            b["phi_init"] = "staggered"
        out.append(b)
    return out


def tidy(belts):
    """Key order n, h_init, w_init, phi_init, sc, h, w, phi, then further keys."""
    out = []
    for b in belts:
        rec = {k: b[k] for k in KEY_ORDER if k in b}
        rec.update({k: v for k, v in b.items() if k not in KEY_ORDER})
        out.append(rec)
    return out


# ---------------------------------------------------------------------------------------------
# Shared constructions
# ---------------------------------------------------------------------------------------------

def ring(n, w, h, phi0=0.0):
    return [(w * math.cos(phi0 + TAU * k / n), w * math.sin(phi0 + TAU * k / n), h) for k in range(n)]


def prism_half_height(n):
    """Equilateral n-gonal prism of circumradius 1: half the lateral edge, sin(pi/n)."""
    return math.sin(PI / n)


def antiprism_half_height(n):
    """Equilateral n-gonal antiprism of circumradius 1: the lateral edge equals the ring edge
    2 sin(pi/n), its horizontal part is 2 sin(pi/2n)."""
    return math.sqrt(math.sin(PI / n) ** 2 - math.sin(PI / (2 * n)) ** 2)


def dynamic_prism(bucket, name, n, point_group, axis, comment, synonyms=()):
    # Starts as the equilateral prism (w1 = 1, h1 = sin(pi/n)); all vertices stay on one sphere.
    h = prism_half_height(n)
    pts = ring(n, 1.0, h) + ring(n, 1.0, -h)
    belts = [{"n": n, "h_init": h, "h": "h1", "w": "w1"},
             {"n": n, "h_init": -h, "h": "-h1", "w": "w1"}]
    tags = ["#prism", "#dynamic", "#symmetry_aligned", "#equidistant"]
    add_model(bucket, Model(name, make_info(tags, point_group, axis, 2, synonyms, "spherical"),
                            belts, comment, pts))


def dynamic_antiprism(bucket, name, n, point_group, axis, comment, synonyms=()):
    # Starts as the equilateral antiprism; the lower ring is turned by pi/n (staggered).
    h = antiprism_half_height(n)
    pts = ring(n, 1.0, h) + ring(n, 1.0, -h, PI / n)
    belts = [{"n": n, "h_init": h, "h": "h1", "w": "w1"},
             {"n": n, "h_init": -h, "phi_init": "staggered", "h": "-h1", "w": "w1"}]
    tags = ["#antiprism", "#dynamic", "#symmetry_aligned", "#equidistant"]
    add_model(bucket, Model(name, make_info(tags, point_group, axis, 2, synonyms, "spherical"),
                            belts, comment, pts))


def cube_vertices():
    return all_signs((1.0, 1.0, 1.0))


def cuboctahedron_vertices():
    return unique([p for v in all_perms((1.0, 1.0, 0.0)) for p in all_signs(v)])


def octahedron_vertices():
    return unique([p for v in all_perms((1.0, 0.0, 0.0)) for p in all_signs(v)])


def icosahedron_vertices():
    return unique([p for v in cyclic_perms((0.0, 1.0, PHI)) for p in all_signs(v)])


def icosahedron_edges():
    ico = icosahedron_vertices()
    return [(p, q) for p, q in itertools.combinations(ico, 2) if abs(norm(sub(p, q)) - 2.0) < 1e-9]


def five_fold_frame(pts):
    """Icosahedral solids along the five-fold axis through the icosahedron vertex (0, 1, phi);
    turned so that the first vertex layer with five vertices starts at phi = 0."""
    fr = in_frame(pts, (0.0, 1.0, PHI), (1.0, 0.0, 0.0))
    top = [p for p in split_layers(fr) if len(p) > 1][0]
    a = min(math.atan2(p[1], p[0]) % (TAU / 5) for p in top)
    return rotated_z(fr, -a)


def tribonacci():
    """Real root of t^3 = t^2 + t + 1 (Newton from 2)."""
    t = 2.0
    for _ in range(100):
        t -= (t ** 3 - t * t - t - 1) / (3 * t * t - 2 * t - 1)
    return t


def snub_cube_vertices():
    """Even permutations of (1, 1/t, t) with an even number of plus signs and odd permutations
    with an odd number, t the tribonacci constant."""
    t = tribonacci()
    base = (1.0, 1.0 / t, t)
    out = []
    for p in itertools.permutations(range(3)):
        odd = sum(1 for i in range(3) for j in range(i + 1, 3) if p[i] > p[j]) % 2
        for s in itertools.product((1.0, -1.0), repeat=3):
            plus = sum(1 for x in s if x > 0)
            if plus % 2 == odd:
                out.append(tuple(s[i] * base[p[i]] for i in range(3)))
    return out


# ---------------------------------------------------------------------------------------------
# 13 vertices
# ---------------------------------------------------------------------------------------------

def bucket_13():
    # Cube of edge 2 turned so its vertices lie on the x and y axes; five of its faces carry
    # square pyramids with all edges 2 (apex sqrt(2) above the face, as in the Johnson
    # elongated square pyramid), the bottom face stays bare.
    cap = 1.0 + SQ2
    pts = [(SQ2 * math.cos(a), SQ2 * math.sin(a), z) for z in (1.0, -1.0)
           for a in (0.0, PI / 2, PI, 3 * PI / 2)]
    pts += [(cap * math.cos(a), cap * math.sin(a), 0.0) for a in (PI / 4, 3 * PI / 4, 5 * PI / 4, 7 * PI / 4)]
    pts += [(0.0, 0.0, cap)]
    pts = normalized(pts)
    belts = rigid(layer_belts(pts, [{}, {}, {"stagger": True}, {}]))
    add_model(13, Model(">rigid_pentacapped_cube",
                        make_info(["#capped_cube", "#rigid", "#equilateral"], "4mm", "4", 1),
                        tidy(belts),
                        "a cube with square pyramids of equal edges on five of its faces. "
                        "vertex figure of 13-coordination with one open face.", pts))

    # Monocapped hexagonal frustum and antifrustum: start from the equilateral hexagonal prism
    # (antiprism) of circumradius 1, the cap on the sphere through the ring vertices, the whole
    # shifted so that the centroid is at the origin.  Parent-free; w1 = w2 gives the capped
    # prism (antiprism) itself.
    for name, t, turn, synonyms, comment in (
            (">monocapped_hexagonal_frustum", 0.5, 0.0, (),
             "two parallel regular hexagons of independent sizes, stacked eclipsed, with one "
             "vertex capping the upper hexagon on the axis."),
            (">monocapped_hexagonal_antifrustum", antiprism_half_height(6), PI / 6, (),
             "two parallel regular hexagons of independent sizes, staggered by 30 degrees, with "
             "one vertex capping the upper hexagon on the axis. a Z14 Frank-Kasper polyhedron "
             "with one missing cap is a special case.")):
        zc = math.sqrt(1.0 + t * t)
        shift = zc / 13.0
        pts = [(0.0, 0.0, zc - shift)] + ring(6, 1.0, t - shift) + ring(6, 1.0, -t - shift, turn)
        belts = [{"n": 1, "h_init": zc - shift, "w_init": 0.0, "h": "h1"},
                 {"n": 6, "h_init": t - shift, "h": "h2", "w": "w1"},
                 {"n": 6, "h_init": -t - shift, "h": "h*", "w": "w2"}]
        if turn:
            belts[2] = {"n": 6, "h_init": -t - shift, "phi_init": "staggered", "h": "h*", "w": "w2"}
        family = "#capped_antifrustum" if turn else "#capped_frustum"
        tags = [family, "#dynamic", "#symmetry_aligned"]
        add_model(13, Model(name, make_info(tags, "6mm", "6", 4, synonyms), belts, comment, pts))


# ---------------------------------------------------------------------------------------------
# 14 vertices
# ---------------------------------------------------------------------------------------------

def cube_and_octahedron(r_cube, r_oct):
    """Cube vertices at distance r_cube, octahedron vertices at r_oct, turned by 45 degrees so
    that the cube's square belts have vertices on the x and y axes."""
    cube = [mul(unit(p), r_cube) for p in cube_vertices()]
    octa = [mul(p, r_oct) for p in octahedron_vertices()]
    return rotated_z(cube, -PI / 4), rotated_z(octa, -PI / 4)


def bucket_14():
    # Rhombic dodecahedron: polar dual of the cuboctahedron (+-1, +-1, 0).  Its square facets
    # (distance 1) give the six four-valent vertices at distance 1, its triangles (distance
    # 2/sqrt(3)) the eight three-valent vertices (+-1/2, +-1/2, +-1/2).
    rd = polar_dual(cuboctahedron_vertices())
    assert len(rd) == 14
    r_cube = sorted(norm(p) for p in rd)[0]
    cube, octa = cube_and_octahedron(r_cube, 1.0)
    pts = normalized(cube + octa)
    layer_options = [{}, {}, {"stagger": True}, {}, {}]
    belts = rigid(layer_belts(pts, layer_options))
    add_model(14, Model(">rhombic_dodecahedron",
                        make_info(["#catalan", "#rigid", "#essential", "#equilateral"], "m-3m", "4/m", 1),
                        tidy(belts),
                        "dual of the cuboctahedron: a cube whose six faces are capped so that the "
                        "caps and the cube edges form twelve rhombi. the 8 + 6 neighbours of the "
                        "body-centred cubic packing.", pts))

    # Fully capped cube: cube (sc1) and its six caps (sc2) scaled independently; both start on
    # the unit sphere.  It is the rhombic dodecahedron at sc2 / sc1 = 2 / sqrt(3).
    cube, octa = cube_and_octahedron(1.0, 1.0)
    pts = cube + octa
    geo = layer_belts(pts, [{}, {}, {"stagger": True}, {}, {}])
    scs = ["sc2", "sc1", "sc2", "sc1", "sc2"]
    belts = tidy([dict(b, sc=s) for b, s in zip(geo, scs)])
    add_model(14, Model(">fully_capped_cube",
                        make_info(["#capped_cube", "#dynamic", "#symmetry_aligned"], "m-3m", "4/m", 2,
                                  [">hexacapped_cube"]),
                        belts,
                        "a cube with caps on all six faces, cube and caps scaled independently. all "
                        "degrees of freedom of the m-3m group. equivalent to the rhombic "
                        "dodecahedron at a cap distance of 2/sqrt(3) times the cube vertex distance.",
                        pts))
    fcc_geo = geo

    dynamic_prism(14, ">heptagonal_prism", 7, "-[14]m2", "-14", "")
    dynamic_antiprism(14, ">heptagonal_antiprism", 7, "-7m", "-7", "")

    # Bicapped hexagonal prism / antiprism: equilateral prism (antiprism) of circumradius 1,
    # caps on the axis at the distance of the ring vertices from the centre.
    h = 0.5
    zc = math.sqrt(1.0 + h * h)
    pts = [(0.0, 0.0, zc)] + ring(6, 1.0, h) + ring(6, 1.0, -h) + [(0.0, 0.0, -zc)]
    belts = [{"n": 1, "h_init": zc, "w_init": 0.0, "h": "h1"},
             {"n": 6, "h_init": h, "h": "h2", "w": "w1"},
             {"n": 6, "h_init": -h, "h": "-h2", "w": "w1"},
             {"n": 1, "h_init": -zc, "w_init": 0.0, "h": "-h1"}]
    add_model(14, Model(">bicapped_hexagonal_prism",
                        make_info(["#axis-capped_prism", "#dynamic", "#symmetry_aligned"], "6/mmm", "6/m", 3),
                        belts, "a hexagonal prism with both hexagonal faces capped on the axis.", pts))

    h = antiprism_half_height(6)
    zc = math.sqrt(1.0 + h * h)
    pts = [(0.0, 0.0, zc)] + ring(6, 1.0, h) + ring(6, 1.0, -h, PI / 6) + [(0.0, 0.0, -zc)]
    belts = [{"n": 1, "h_init": zc, "w_init": 0.0, "h": "h1"},
             {"n": 6, "h_init": h, "h": "h2", "w": "w1"},
             {"n": 6, "h_init": -h, "phi_init": "staggered", "h": "-h2", "w": "w1"},
             {"n": 1, "h_init": -zc, "w_init": 0.0, "h": "-h1"}]
    add_model(14, Model(">bicapped_hexagonal_antiprism",
                        make_info(["#frank_kasper", "#scalenohedron", "#dynamic", "#essential",
                                   "#symmetry_aligned"], "-[12]2m", "-12", 3, [">Z14"]),
                        belts,
                        "the 14-vertex Frank-Kasper polyhedron: a hexagonal antiprism capped on both "
                        "hexagonal faces, with all degrees of freedom of the -[12]2m group. with the "
                        "hexagons drawn together it becomes a scalenohedron around a zigzag ring.", pts))

    # Fully capped tetragonal prism: the fully capped cube's coordinates with the D4h degrees of
    # freedom; the fully capped cube is h2 = w1 / sqrt(2), h1 = w2.
    pts = [p for layer in prototype(fcc_geo) for p in layer]
    params = [{"h": "h1"}, {"h": "h2", "w": "w1"}, {"w": "w2"}, {"h": "-h2", "w": "w1"}, {"h": "-h1"}]
    belts = [belt(b, **p) for b, p in zip(fcc_geo, params)]
    add_model(14, Model(">fully_capped_tetragonal_prism",
                        make_info(["#fully_capped_prism", "#dynamic", "#symmetry_aligned"], "4/mmm", "4/m", 4),
                        belts,
                        "a tetragonal prism with caps on all six faces: two on the axis, four in the "
                        "equatorial plane. all degrees of freedom of the 4/mmm group.", pts))


# ---------------------------------------------------------------------------------------------
# 15 vertices
# ---------------------------------------------------------------------------------------------

def nelder_mead(f, x0, step=0.05, tol=1e-15, max_iter=20000):
    n = len(x0)
    simplex = [list(x0)] + [[x0[j] + (step if j == i else 0.0) for j in range(n)] for i in range(n)]
    for _ in range(max_iter):
        simplex.sort(key=f)
        if max(abs(simplex[i][j] - simplex[0][j]) for i in range(1, n + 1) for j in range(n)) < tol:
            break
        c = [sum(simplex[i][j] for i in range(n)) / n for j in range(n)]
        r = [c[j] + (c[j] - simplex[-1][j]) for j in range(n)]
        if f(r) < f(simplex[0]):
            e = [c[j] + 2.0 * (c[j] - simplex[-1][j]) for j in range(n)]
            simplex[-1] = e if f(e) < f(r) else r
        elif f(r) < f(simplex[-2]):
            simplex[-1] = r
        else:
            k = [c[j] + 0.5 * (simplex[-1][j] - c[j]) for j in range(n)]
            if f(k) < f(simplex[-1]):
                simplex[-1] = k
            else:
                simplex = [simplex[0]] + [[simplex[0][j] + 0.5 * (s[j] - simplex[0][j]) for j in range(n)]
                                          for s in simplex[1:]]
    simplex.sort(key=f)
    return simplex[0]


def z15_points(theta_a, theta_b):
    """Frank-Kasper Z15 on the unit sphere: triangles A (polar angle theta_a, turn 0) and B
    (theta_b, turn 60 degrees) above and below, the three six-valent vertices C on the equator
    under A."""
    pts = []
    for ta, turn in ((theta_a, 0.0), (theta_b, PI / 3)):
        pts += ring(3, math.sin(ta), math.cos(ta), turn) + ring(3, math.sin(ta), -math.cos(ta), turn)
    return pts + ring(3, 1.0, 0.0)


def z15_edges(pts):
    """The 39 edges of Z15: AA (6), AB (12), AC (6), BC (12), BB' (3)."""
    a_up, a_dn, b_up, b_dn, c = pts[0:3], pts[3:6], pts[6:9], pts[9:12], pts[12:15]
    e = []
    for tri in (a_up, a_dn):
        e += [norm(sub(tri[i], tri[(i + 1) % 3])) for i in range(3)]
    for a, b in ((a_up, b_up), (a_dn, b_dn)):
        e += [norm(sub(a[i], b[i])) for i in range(3)] + [norm(sub(a[(i + 1) % 3], b[i])) for i in range(3)]
    e += [norm(sub(a_up[i], c[i])) for i in range(3)] + [norm(sub(a_dn[i], c[i])) for i in range(3)]
    for b in (b_up, b_dn):
        e += [norm(sub(b[i], c[i])) for i in range(3)] + [norm(sub(b[i], c[(i + 1) % 3])) for i in range(3)]
    e += [norm(sub(b_up[i], b_dn[i])) for i in range(3)]
    return e


def bucket_15():
    # Z15 as a tricapped ditrigonal prism: the ditrigonal rings are the triangles A (inner) and
    # B (outer, turned by 60 degrees); the caps C sit in the equator under the A vertices.  The
    # prototype puts all fifteen vertices on one sphere and chooses the two polar angles so that
    # the 39 edges are as equal as possible (least relative variance).
    def spread(x):
        e = z15_edges(z15_points(*x))
        m = sum(e) / len(e)
        return sum((v / m - 1.0) ** 2 for v in e)
    ta, tb = nelder_mead(spread, [0.6, 1.1])
    pts = z15_points(ta, tb)
    geo = layer_belts(pts, [{}, {"stagger": True}, {}, {"stagger": True}, {}])
    params = [{"h": "h1", "w": "w1"}, {"h": "h2", "w": "w2"}, {"w": "w3"},
              {"h": "-h2", "w": "w2"}, {"h": "-h1", "w": "w1"}]
    belts = [belt(b, **p) for b, p in zip(geo, params)]
    add_model(15, Model(">tricapped_ditrigonal_prism",
                        make_info(["#frank_kasper", "#equator-capped_prism", "#dynamic", "#essential",
                                   "#symmetry_aligned"], "-6m2", "-6", 5, [">Z15"]),
                        belts,
                        "the 15-vertex Frank-Kasper polyhedron: a ditrigonal prism (two triangles "
                        "of different sizes above and below, turned against each other by 60 "
                        "degrees) with three caps in the equatorial plane. all degrees of freedom "
                        "of the -6m2 group; starts with all vertices on one sphere.", pts))

    # Pentacapped pentagonal prism: equilateral prism of circumradius 1, caps over the five side
    # faces in the equatorial plane at the distance of the prism vertices.
    h = prism_half_height(5)
    rc = math.sqrt(1.0 + h * h)
    pts = ring(5, 1.0, h) + ring(5, rc, 0.0, PI / 5) + ring(5, 1.0, -h)
    belts = [{"n": 5, "h_init": h, "h": "h1", "w": "w1"},
             {"n": 5, "h_init": 0.0, "w_init": rc, "phi_init": "staggered", "w": "w2"},
             {"n": 5, "h_init": -h, "h": "-h1", "w": "w1"}]
    add_model(15, Model(">pentacapped_pentagonal_prism",
                        make_info(["#equator-capped_prism", "#dynamic", "#symmetry_aligned"],
                                  "-[10]m2", "-10", 3),
                        belts, "a pentagonal prism with all five rectangular faces capped.", pts))


# ---------------------------------------------------------------------------------------------
# 16 vertices
# ---------------------------------------------------------------------------------------------

def newton(f, x, steps=60, eps=1e-7):
    """Solves f(x) = 0 for a vector function by Newton's method with numeric derivatives."""
    for _ in range(steps):
        fx = f(x)
        n = len(x)
        jac = []
        for j in range(n):
            xp = list(x)
            xp[j] += eps
            xm = list(x)
            xm[j] -= eps
            fp, fm = f(xp), f(xm)
            jac.append([(fp[i] - fm[i]) / (2 * eps) for i in range(n)])
        a = [[jac[j][i] for j in range(n)] + [-fx[i]] for i in range(n)]   # J dx = -f
        for c in range(n):
            p = max(range(c, n), key=lambda r: abs(a[r][c]))
            a[c], a[p] = a[p], a[c]
            for r in range(n):
                if r != c:
                    fac = a[r][c] / a[c][c]
                    a[r] = [u - fac * v for u, v in zip(a[r], a[c])]
        dx = [a[i][n] / a[i][i] for i in range(n)]
        x = [u + v for u, v in zip(x, dx)]
        if max(abs(v) for v in dx) < 1e-16:
            break
    return x


def c15_friauf_neighbours():
    """Neighbours of the Mg atom at the origin in the ideal C15 Laves phase MgCu2 (cubic cell
    edge 1, Fd-3m origin choice 1: Mg 8a (0,0,0), (1/4,1/4,1/4); Cu 16d (5/8,5/8,5/8),
    (5/8,7/8,7/8), (7/8,5/8,7/8), (7/8,7/8,5/8); plus face centring).  Returns (Mg, Cu)."""
    centring = [(0.0, 0.0, 0.0), (0.0, 0.5, 0.5), (0.5, 0.0, 0.5), (0.5, 0.5, 0.0)]
    mg = [(0.0, 0.0, 0.0), (0.25, 0.25, 0.25)]
    cu = [(5 / 8, 5 / 8, 5 / 8), (5 / 8, 7 / 8, 7 / 8), (7 / 8, 5 / 8, 7 / 8), (7 / 8, 7 / 8, 5 / 8)]
    out = {"Mg": [], "Cu": []}
    for el, basis in (("Mg", mg), ("Cu", cu)):
        for t in centring:
            for b in basis:
                p = tuple((b[i] + t[i]) % 1.0 for i in range(3))
                for s in itertools.product((-1, 0, 1), repeat=3):
                    v = tuple(p[i] + s[i] for i in range(3))
                    if 1e-9 < norm(v) < 0.45:
                        out[el].append(v)
    return out["Mg"], out["Cu"]


def hexagon_turn(fr):
    """Turn that brings the first vertex of the second layer (the hexagon) to phi = 0."""
    hexagon = split_layers(fr)[1]
    return min(math.atan2(p[1], p[0]) % (TAU / 6) for p in hexagon)


def z16_family(y):
    """Tetrahedral Z16: truncated tetrahedron (x, y, y) (permutations with an odd number of minus
    signs, x^2 + 2 y^2 = 1) on the unit sphere and four caps on the unit sphere over its hexagons
    (directions with an even number of minus signs)."""
    x = math.sqrt(1.0 - 2.0 * y * y)
    tt = unique([p for v in all_perms((x, y, y)) for p in all_signs(v) if minus_count(p) % 2 == 1])
    caps = [unit(p) for p in all_signs((1.0, 1.0, 1.0)) if minus_count(p) % 2 == 0]
    return caps + tt


Z16_TOP = (1.0, 1.0, 1.0)


def z16_model_points(y):
    """Model frame: three-fold axis through the cap (1, 1, 1); turned as for the archimedean
    member, whose hexagon then starts at phi = 0."""
    turn = hexagon_turn(in_frame(z16_family(1.0 / math.sqrt(11.0)), Z16_TOP, (1.0, 0.0, 0.0)))
    return rotated_z(in_frame(z16_family(y), Z16_TOP, (1.0, 0.0, 0.0)), -turn)


def bucket_16():
    add_model(16, given_disphenocingulum())

    # Snub square antiprism J85: squares of edge 1 (circumradius 1/sqrt(2)) at +-z1, a zigzag
    # ring of eight vertices at radius r2 and heights -+z2 (down under the square vertices, up
    # under the square edges).  Three edge conditions (square-up, square-down, up-down) fix
    # z1, r2, z2; the S8 axis makes all other edges equal.
    r1 = 1.0 / SQ2

    def cond(x):
        z1, r2, z2 = x
        t0 = (r1, 0.0, z1)
        up = (r2 * math.cos(PI / 4), r2 * math.sin(PI / 4), z2)
        down = (r2, 0.0, -z2)
        return [norm(sub(t0, up)) - 1.0, norm(sub(t0, down)) - 1.0, norm(sub(up, down)) - 1.0]
    z1, r2, z2 = newton(cond, [0.8, 1.2, 0.3])
    pts = ring(4, r1, z1) + [(r2 * math.cos(PI * k / 4), r2 * math.sin(PI * k / 4), z2 if k % 2 else -z2)
                             for k in range(8)] + ring(4, r1, -z1, PI / 4)
    pts = normalized(pts)
    layers = split_layers(pts)
    mid = [p for p in pts if p not in layers[0] and p not in layers[-1]]
    geo = [fit_belt(layers[0]), fit_belt(mid, h_mods=[("~h", 4, 0.0)]), fit_belt(layers[-1])]
    geo[2]["phi_init"] = "staggered"
    belts = tidy(rigid(geo))
    assert edge_count(pts)[1] == 40
    add_model(16, Model(">snub_tetragonal_antiprism[J85]",
                        make_info(["#johnson", "#rigid", "#equilateral"], "-82m", "-8", 1,
                                  [">J85", ">snub_square_antiprism"]),
                        belts,
                        "all edges of equal length -> Johnson polyhedron: two squares joined by a "
                        "zigzag band of eight vertices and 24 triangles.", pts))

    # Friauf polyhedron Z16 from the ideal C15 structure: twelve Cu on an Archimedean truncated
    # tetrahedron, four Mg capping its hexagons at sqrt(3)/4 against sqrt(11)/8 (edge 1 cell).
    mg, cu = c15_friauf_neighbours()
    assert len(mg) == 4 and len(cu) == 12
    tt_edge, tt_edges = edge_count(cu)
    assert tt_edges == 18 and abs(tt_edge - SQ2 / 4) < 1e-12
    # The C15 neighbour directions are the archimedean member of the tetrahedral family.
    assert same_point_sets([unit(p) for p in mg + cu], z16_family(1.0 / math.sqrt(11.0)))
    fr = in_frame(mg + cu, Z16_TOP, (1.0, 0.0, 0.0))
    pts = normalized(rotated_z(fr, -hexagon_turn(fr)))
    geo = layer_belts(pts, [{}, {}, {"stagger": True}, {}, {"stagger": True}])
    belts = tidy(rigid(geo))
    add_model(16, Model(">rigid_hexakis_truncated_tetrahedron",
                        make_info(["#frank_kasper", "#rigid", "#essential"], "-43m", "3", 1,
                                  [">Z16", ">friauf_polyhedron", ">tetracapped_truncated_tetrahedron"]),
                        belts,
                        "the 16-vertex Frank-Kasper (Friauf) polyhedron as in the ideal C15 Laves "
                        "phase: an archimedean truncated tetrahedron with its four hexagons capped, "
                        "caps at 2 * sqrt(3 / 11) times the distance of the other vertices.", pts))

    # Dynamic Z16: truncated tetrahedron (x, y, y), x^2 + 2y^2 = 1, on the unit sphere (sc1), caps
    # (sc2) on their own sphere, the truncation steered by v1 = y.  Along the three-fold axis
    # through a cap the truncated tetrahedron has a hexagon at height x/sqrt(3) (width
    # sqrt((2 + 2y^2)/3), vertices turned pairwise by atan(sqrt(3) y / x) - pi/6), three vertices at
    # (2y - x)/sqrt(3) (width sqrt(2/3) (x + y)) and a triangle at -(x + 2y)/sqrt(3) (width
    # sqrt(2/3) (x - y)).  y = 1/sqrt(11) is the Archimedean one; with sc2 / sc1 = 2 sqrt(3/11) it
    # is the rigid parent.
    x_expr = "sqrt(1 - 2 * v1 ** 2)"
    bundles = {"v1": {
        "h_hex": "sqrt((1 - 2 * v1 ** 2) / 3)",
        "w_hex": "sqrt((2 + 2 * v1 ** 2) / 3)",
        "~hex": f"atan(sqrt(3) * v1 / {x_expr}) - pi / 6",
        "h_mid": f"(2 * v1 - {x_expr}) / sqrt(3)",
        "w_mid": f"sqrt(2 / 3) * ({x_expr} + v1)",
        "h_bot": f"-({x_expr} + 2 * v1) / sqrt(3)",
        "w_bot": f"sqrt(2 / 3) * ({x_expr} - v1)"}}
    y0 = 1.0 / math.sqrt(11.0)
    domains = {"v1": (0.0, 1.0 / SQ3, y0)}
    pts = z16_model_points(y0)
    geo = layer_belts(pts, [{}, {"phi_mod": (3, 0.5)}, {"stagger": True}, {}, {"stagger": True}])
    params = [{"sc": "sc2"}, {"sc": "sc1", "h": "h_hex", "w": "w_hex", "~phi": "~hex"},
              {"sc": "sc1", "h": "h_mid", "w": "w_mid"}, {"sc": "sc2"},
              {"sc": "sc1", "h": "h_bot", "w": "w_bot"}]
    belts = [belt(b, omit_unit_width=False, **p) for b, p in zip(geo, params)]
    add_model(16, Model(">dynamic_hexakis_truncated_tetrahedron",
                        make_info(["#frank_kasper", "#dynamic", "#constrained_parameters",
                                   "#symmetry_aligned"], "-43m", "3", 3,
                                  bundles=bundles, domains=domains),
                        belts,
                        "the Friauf polyhedron with all degrees of freedom of the -43m group: the "
                        "caps and the truncated tetrahedron scale independently, and v1 sets how "
                        "deeply the tetrahedron is truncated (v1 = 1/sqrt(11) for the archimedean "
                        "truncation).", pts, family=lambda v: z16_model_points(v["v1"])))

    dynamic_prism(16, ">octagonal_prism", 8, "8/mmm", "8/m", "")
    dynamic_antiprism(16, ">octagonal_antiprism", 8, "-[16]2m", "-16", "")


# ---------------------------------------------------------------------------------------------
# 17 vertices
# ---------------------------------------------------------------------------------------------

def bucket_17():
    # Equilateral pentagonal prism of circumradius 1; all seven faces capped at the distance of
    # the prism vertices (two caps on the axis, five in the equator).
    h = prism_half_height(5)
    rc = math.sqrt(1.0 + h * h)
    pts = [(0.0, 0.0, rc)] + ring(5, 1.0, h) + ring(5, rc, 0.0, PI / 5) + ring(5, 1.0, -h) + [(0.0, 0.0, -rc)]
    belts = [{"n": 1, "h_init": rc, "w_init": 0.0, "h": "h1"},
             {"n": 5, "h_init": h, "h": "h2", "w": "w1"},
             {"n": 5, "h_init": 0.0, "w_init": rc, "phi_init": "staggered", "w": "w2"},
             {"n": 5, "h_init": -h, "h": "-h2", "w": "w1"},
             {"n": 1, "h_init": -rc, "w_init": 0.0, "h": "-h1"}]
    add_model(17, Model(">fully_capped_pentagonal_prism",
                        make_info(["#fully_capped_prism", "#dynamic", "#essential", "#symmetry_aligned"],
                                  "-[10]m2", "-10", 4),
                        belts,
                        "a pentagonal prism with caps on all seven faces: two on the axis, five in "
                        "the equatorial plane. all degrees of freedom of the -[10]m2 group.", pts))


# ---------------------------------------------------------------------------------------------
# 18 vertices
# ---------------------------------------------------------------------------------------------

def elongated_rhombic_dodecahedron():
    """Rhombic dodecahedron (+-1, +-1, +-1), (+-2, 0, 0) cut at its equator and stretched by a
    square prism whose lateral edges equal the rhombus edge sqrt(3); turned by 45 degrees."""
    lift = SQ3 / 2.0
    pts = []
    for p in cube_vertices() + [mul(q, 2.0) for q in octahedron_vertices()]:
        if p[2] > 0:
            pts.append((p[0], p[1], p[2] + lift))
        elif p[2] < 0:
            pts.append((p[0], p[1], p[2] - lift))
        else:
            pts += [(p[0], p[1], lift), (p[0], p[1], -lift)]
    return normalized(rotated_z(pts, -PI / 4))


def cupola_stack(lower_turn, triangle_turn, half_height):
    """Two triangular cupolae (edge 1) on the hexagons of a prism or antiprism of half height
    `half_height`: triangles of circumradius 1/sqrt(3) at sqrt(2/3) beyond the hexagons, each over
    alternate edges of its hexagon."""
    tri_h = half_height + math.sqrt(2.0 / 3.0)
    r3 = 1.0 / SQ3
    return (ring(3, r3, tri_h) + ring(6, 1.0, half_height, PI / 6)
            + ring(6, 1.0, -half_height, lower_turn) + ring(3, r3, -tri_h, triangle_turn))


def bucket_18():
    pts = elongated_rhombic_dodecahedron()
    assert edge_count(pts)[1] == 28
    geo = layer_belts(pts, [{}, {}, {"stagger": True}, {"stagger": True}, {}, {}])
    add_model(18, Model(">rigid_elongated_rhombic_dodecahedron",
                        make_info(["#rigid", "#equilateral"], "4/mmm", "4/m", 1),
                        tidy(rigid(geo)),
                        "a rhombic dodecahedron stretched along a four-fold axis by a square prism "
                        "with edges of the rhombus length: eight rhombi and four hexagons, all edges "
                        "equal.", pts))
    erd_geo, erd_pts = geo, pts

    for name, lower, tri, hh, pg, ax, syn, n_edges, tags, comment in (
            (">elongated_trigonal_orthobicupola[J35]", PI / 6, 0.0, 0.5, "-6m2", "-6", ">J35", 36, [],
             "all edges of equal length -> Johnson polyhedron: two triangular cupolae on a "
             "hexagonal prism, mirror images of each other."),
            (">elongated_trigonal_gyrobicupola[J36]", PI / 6, PI / 3, 0.5, "-3m", "-3", ">J36", 36, [],
             "all edges of equal length -> Johnson polyhedron: two triangular cupolae on a "
             "hexagonal prism, the lower one turned by 60 degrees."),
            (">gyroelongated_trigonal_bicupola[J44]", PI / 3, PI / 2, antiprism_half_height(6), "32", "3",
             ">J44", 42, ["#chiral"],
             "all edges of equal length -> Johnson polyhedron: two triangular cupolae on a "
             "hexagonal antiprism. chiral.")):
        pts = normalized(cupola_stack(lower, tri, hh))
        assert edge_count(pts)[1] == n_edges
        geo = layer_belts(pts, [{}, {"stagger": True},
                                {"stagger": True} if lower == PI / 6 else {},
                                {"stagger": True} if tri == PI / 3 else {}])
        add_model(18, Model(name,
                            make_info(["#johnson", "#rigid"] + tags + ["#equilateral"], pg, ax, 1, [syn],
                                      chiral=bool(tags)),
                            tidy(rigid(geo)), comment, pts))

    # Hexacapped cuboctahedron along a three-fold axis: cuboctahedron (sc1) and the six caps over
    # its squares (sc2) on unit spheres; triangle, caps, hexagon, caps, triangle.
    co = [unit(p) for p in cuboctahedron_vertices()]
    caps = octahedron_vertices()
    pts = in_frame(co + caps, (1.0, 1.0, 1.0), (1.0, 1.0, -2.0))
    geo = layer_belts(pts, [{}, {"stagger": True}, {}, {}, {"stagger": True}])
    scs = ["sc1", "sc2", "sc1", "sc2", "sc1"]
    belts = tidy([dict(b, sc=s) for b, s in zip(geo, scs)])
    add_model(18, Model(">hexacapped_cuboctahedron",
                        make_info(["#dynamic", "#symmetry_aligned"], "m-3m", "-3", 2),
                        belts,
                        "a cuboctahedron with its six square faces capped, cuboctahedron and caps "
                        "scaled independently: all degrees of freedom of the m-3m group.", pts))

    dynamic_prism(18, ">enneagonal_prism", 9, "-[18]m2", "-18", "")
    dynamic_antiprism(18, ">enneagonal_antiprism", 9, "-9m", "-9", "")

    # Hexacapped hexagonal prism: equilateral prism of circumradius 1 with its six rectangular
    # faces capped in the equator at the distance of the prism vertices.
    h = 0.5
    rc = math.sqrt(1.0 + h * h)
    pts = ring(6, 1.0, h) + ring(6, rc, 0.0, PI / 6) + ring(6, 1.0, -h)
    belts = [{"n": 6, "h_init": h, "h": "h1", "w": "w1"},
             {"n": 6, "h_init": 0.0, "w_init": rc, "phi_init": "staggered", "w": "w2"},
             {"n": 6, "h_init": -h, "h": "-h1", "w": "w1"}]
    add_model(18, Model(">hexacapped_hexagonal_prism",
                        make_info(["#equator-capped_prism", "#dynamic", "#essential", "#symmetry_aligned"],
                                  "6/mmm", "6/m", 3),
                        belts,
                        "a hexagonal prism with all six rectangular faces capped, as around the large "
                        "atom of the CaCu5 type.", pts))

    add_model(18, given_crown())

    # Dynamic elongated rhombic dodecahedron: the rigid parent's coordinates with the degrees of
    # freedom of 4/mmm (cap height, height and width of both square belts); the parent is the
    # prototype itself, i.e. the initial parameter values.
    params = [{"h": "h1"}, {"h": "h2", "w": "w1"}, {"h": "h3", "w": "w2"},
              {"h": "-h3", "w": "w2"}, {"h": "-h2", "w": "w1"}, {"h": "-h1"}]
    belts = [belt(b, omit_unit_width=False, **p) for b, p in zip(erd_geo, params)]
    add_model(18, Model(">dynamic_elongated_rhombic_dodecahedron",
                        make_info(["#dynamic", "#symmetry_aligned"], "4/mmm", "4/m", 5),
                        belts,
                        "the elongated rhombic dodecahedron with all degrees of freedom of the "
                        "4/mmm group: heights and widths of the cube-like squares, the equatorial "
                        "squares and the caps are free.", erd_pts))


# ---------------------------------------------------------------------------------------------
# 20 vertices
# ---------------------------------------------------------------------------------------------

def pyritohedral_orbit(t):
    """Cyclic permutations of (sin t, 0, cos t) with all signs: the twelve vertices of a
    pyritohedron off the three-fold axes, on the unit sphere."""
    b, c = math.sin(t), math.cos(t)
    return unique([p for v in cyclic_perms((b, 0.0, c)) for p in all_signs(v)])


def bucket_20():
    # Platonic dodecahedron: polar dual of the icosahedron, along a five-fold axis.  The two
    # middle pentagons (eclipsed with the top and the bottom face) form one zigzag decagon.
    pts = normalized(five_fold_frame(polar_dual(icosahedron_vertices())))
    assert len(pts) == 20 and edge_count(pts)[1] == 30
    layers = split_layers(pts)
    geo = [fit_belt(layers[0]), fit_belt(layers[1] + layers[2], h_mods=[("~h", 5, 0.0)]),
           fit_belt(layers[3])]
    geo[2]["phi_init"] = "staggered"
    add_model(20, Model(">platonic_dodecahedron",
                        make_info(["#platonic", "#rigid", "#essential", "#symmetry_aligned", "#equilateral",
                                   "#equidistant"], "-5m-3", "-5", 1, [">dodecahedron", ">F20"], "spherical"),
                        tidy(rigid(geo)),
                        "the platonic dodecahedron, dual of the icosahedron; the smallest fullerene "
                        "cage.", pts))

    add_model(20, given_pyritohedron())

    # Faceted pyritohedron: the twelve vertices (b, 0, c) (sc1, unit sphere, b = sin v1,
    # c = cos v1) and the cube (sc2, unit sphere) move independently, so the pentagons may fold.
    # All degrees of freedom of m-3.  The regular dodecahedron is tan v1 = 1/phi^2 (with equal
    # scales), as in the pyritohedron's belts.
    t0 = math.atan(1.0 / PHI ** 2)
    cube = [unit(p) for p in cube_vertices()]

    def family(v):
        return pyritohedral_orbit(v["v1"]) + cube
    pts = family({"v1": t0})
    layer_options = [{}, {"stagger": True}, {"stagger": True}, {"phi_mod": (2, 0.5), "stagger": True},
             {"stagger": True}, {"stagger": True}, {}]
    geo = layer_belts(pts, layer_options)
    params = [{"sc": "sc1", "h": "h_f", "w": "w_f"}, {"sc": "sc2"}, {"sc": "sc1", "h": "w_f", "w": "h_f"},
              {"sc": "sc1", "~phi": "~f"}, {"sc": "sc1", "h": "-w_f", "w": "h_f"}, {"sc": "sc2"},
              {"sc": "sc1", "h": "-h_f", "w": "w_f"}]
    belts = [belt(b, omit_unit_width=False, **p) for b, p in zip(geo, params)]
    bundles = {"v1": {"h_f": "cos(v1)", "w_f": "sin(v1)", "~f": "v1 - pi / 4"}}
    add_model(20, Model(">faceted_pyritohedron",
                        make_info(["#fullerene", "#dynamic", "#constrained_parameters", "#symmetry_aligned"],
                                  "m-3", "2/m", 3, bundles=bundles,
                                  domains={"v1": (0.0, PI / 4, t0)}),
                        belts,
                        "a pyritohedron whose pentagons may fold along the line through the vertex "
                        "pair off the three-fold axes: all degrees of freedom of the m-3 group. the "
                        "pyritohedron is the special case of planar faces.", pts, family=family))

    # Fully capped hexagonal prism: equilateral prism of circumradius 1, all eight faces capped at
    # the distance of the prism vertices.
    h = 0.5
    rc = math.sqrt(1.0 + h * h)
    pts = [(0.0, 0.0, rc)] + ring(6, 1.0, h) + ring(6, rc, 0.0, PI / 6) + ring(6, 1.0, -h) + [(0.0, 0.0, -rc)]
    belts = [{"n": 1, "h_init": rc, "w_init": 0.0, "h": "h1"},
             {"n": 6, "h_init": h, "h": "h2", "w": "w1"},
             {"n": 6, "h_init": 0.0, "w_init": rc, "phi_init": "staggered", "w": "w2"},
             {"n": 6, "h_init": -h, "h": "-h2", "w": "w1"},
             {"n": 1, "h_init": -rc, "w_init": 0.0, "h": "-h1"}]
    add_model(20, Model(">fully_capped_hexagonal_prism",
                        make_info(["#fully_capped_prism", "#dynamic", "#symmetry_aligned"], "6/mmm", "6/m", 4),
                        belts,
                        "a hexagonal prism with caps on all eight faces: two on the axis, six in the "
                        "equatorial plane. all degrees of freedom of the 6/mmm group.", pts))


# ---------------------------------------------------------------------------------------------
# 24 vertices
# ---------------------------------------------------------------------------------------------

def perms_signs(v):
    return unique([p for q in all_perms(v) for p in all_signs(q)])


def yyx_orbit(y):
    """Permutations of (x, y, y) with all signs on the unit sphere, x = sqrt(1 - 2 y^2):
    the rhombicuboctahedral orbit of m-3m (y < x), turned by -45 degrees about z."""
    x = math.sqrt(1.0 - 2.0 * y * y)
    return rotated_z(perms_signs((x, y, y)), -PI / 4)


def yxx_orbit(y):
    """Permutations of (y, x, x) with all signs on the unit sphere, x = sqrt((1 - y^2)/2): the
    truncated-cube orbit of m-3m (y < x), turned by -45 degrees about z."""
    x = math.sqrt((1.0 - y * y) / 2.0)
    return rotated_z(perms_signs((y, x, x)), -PI / 4)


def zab_orbit(a):
    """Permutations of (0, a, b) with all signs on the unit sphere, b = sqrt(1 - a^2): the
    truncated-octahedron orbit of m-3m (a < b)."""
    return perms_signs((0.0, a, math.sqrt(1.0 - a * a)))


RCO_BUNDLE = {
    "h_sq": "sqrt(1 - 2 * v1 ** 2)",
    "w_sq": "sqrt(2) * v1",
    "h_oct": "v1",
    "w_oct": "sqrt(1 - v1 ** 2)",
    "~oct": "pi / 8 - atan(v1 / sqrt(1 - 2 * v1 ** 2))"}

TC_BUNDLE = {
    "h_oct": "sqrt((1 - v1 ** 2) / 2)",
    "w_oct": "sqrt((1 + v1 ** 2) / 2)",
    "~oct": "pi / 8 - atan(v1 / sqrt((1 - v1 ** 2) / 2))",
    "h_sq": "v1",
    "w_sq": "sqrt(1 - v1 ** 2)"}

TC_Y0 = (SQ2 - 1.0) / math.sqrt(2.0 + (SQ2 - 1.0) ** 2)     # (xi, 1, 1) with xi = sqrt(2) - 1
RCO_Y0 = 1.0 / math.sqrt(2.0 + (1.0 + SQ2) ** 2)           # (1, 1, 1 + sqrt(2))


def porphine(d=1.0):
    """Porphine skeleton C20N4 of D4h symmetry: four pyrroles as regular pentagons of side d with
    N towards the centre; each meso carbon lies on the external bisector of its alpha carbons
    (sp2 angles of 126 degrees at C-alpha) at distance d, on the 45-degree line.  That fixes the
    N distance from the centre: x_N = (R + d)(sin 108 - cos 108) - R, R the pentagon's
    circumradius."""
    R = d / (2.0 * math.sin(PI / 5))
    c108, s108 = math.cos(3 * PI / 5), math.sin(3 * PI / 5)
    xn = (R + d) * (s108 - c108) - R
    cx = xn + R
    n = (xn, 0.0, 0.0)
    ca = [(cx + R * c108, s * R * s108, 0.0) for s in (1.0, -1.0)]
    cb = [(cx + R * math.cos(PI / 5), s * R * math.sin(PI / 5), 0.0) for s in (1.0, -1.0)]
    m = ca[0][0] + d * c108
    assert abs(m - (ca[0][1] + d * s108)) < 1e-12
    meso = (m, m, 0.0)
    ring_atoms = [n] + ca + cb
    pts = []
    for q in range(4):
        pts += rotated_z(ring_atoms + [meso], q * PI / 2)
    return pts


def radial_groups(pts):
    groups = []
    for p in sorted(pts, key=lambda q: math.hypot(q[0], q[1])):
        r = math.hypot(p[0], p[1])
        if groups and abs(math.hypot(groups[-1][0][0], groups[-1][0][1]) - r) < 1e-9:
            groups[-1].append(p)
        else:
            groups.append([p])
    return groups


def bucket_24():
    # Truncated octahedron: permutations of (0, +-1, +-2).
    pts = normalized(perms_signs((0.0, 1.0, 2.0)))
    assert edge_count(pts)[1] == 36
    geo = layer_belts(pts, [{}, {}, {"phi_mod": (4, 0.5), "stagger": True}, {}, {}])
    add_model(24, Model(">archimedean_truncated_octahedron",
                        make_info(["#archimedean", "#rigid", "#essential", "#equilateral", "#equidistant"],
                                  "m-3m", "4/m", 1, [">truncated_octahedron", ">sodalite_cage"], "spherical"),
                        tidy(rigid(geo)), "archimedean solid: six squares and eight hexagons.", pts))

    # Rhombicuboctahedron: permutations of (+-1, +-1, +-(1 + sqrt(2))), turned by -45 degrees.
    pts = normalized(rotated_z(perms_signs((1.0, 1.0, 1.0 + SQ2)), -PI / 4))
    assert edge_count(pts)[1] == 48
    geo = layer_belts(pts, [{}, {"stagger": True}, {"stagger": True}, {}])
    add_model(24, Model(">archimedean_rhombicuboctahedron",
                        make_info(["#archimedean", "#rigid", "#essential", "#equilateral", "#equidistant"],
                                  "m-3m", "4/m", 1, [">rhombicuboctahedron"], "spherical"),
                        tidy(rigid(geo)), "archimedean solid: eight triangles and eighteen squares.", pts))
    rco_geo = geo

    # Truncated cube: permutations of (+-(sqrt(2) - 1), +-1, +-1), turned by -45 degrees.
    pts = normalized(rotated_z(perms_signs((SQ2 - 1.0, 1.0, 1.0)), -PI / 4))
    assert edge_count(pts)[1] == 36
    geo = layer_belts(pts, [{}, {}, {}, {}])
    add_model(24, Model(">archimedean_truncated_cube",
                        make_info(["#archimedean", "#rigid", "#equilateral", "#equidistant"],
                                  "m-3m", "4/m", 1, [">truncated_cube"], "spherical"),
                        tidy(rigid(geo)), "archimedean solid: eight triangles and six octagons.", pts))

    add_model(24, given_snub_cube())

    # Elongated square gyrobicupola J37: the rhombicuboctahedron with its lower square cupola
    # turned by 45 degrees (all vertices stay on the sphere).
    geo = [dict(b) for b in rco_geo]
    geo[3]["phi_init"] = "staggered"
    pts = [p for layer in prototype(geo) for p in layer]
    assert edge_count(pts)[1] == 48
    add_model(24, Model(">elongated_tetragonal_gyrobicupola[J37]",
                        make_info(["#johnson", "#rigid", "#equilateral", "#equidistant"], "-82m", "-8", 1,
                                  [">J37", ">pseudo-rhombicuboctahedron"], "spherical"),
                        tidy(rigid(geo)),
                        "all edges of equal length -> Johnson polyhedron: the rhombicuboctahedron "
                        "with one square cupola turned by 45 degrees.", pts))

    # Porphine skeleton, belts from the centre outwards (N, C-alpha, C-meso, C-beta) so that the
    # planar assignment (innermost atoms first) fills them in order.
    pts = normalized(porphine())
    groups = radial_groups(pts)
    assert [len(g) for g in groups] == [4, 8, 4, 8]
    geo = [fit_belt(groups[0]), fit_belt(groups[1], phi_mod=(4, 0.5)), fit_belt(groups[2]),
           fit_belt(groups[3], phi_mod=(4, 0.5))]
    for b in geo[1:]:
        b["phi_init"] = "staggered"
    add_model(24, Model(">rigid_porphyrin_skeleton",
                        make_info(["#molecule", "#oblate", "#planar", "#rigid"], "4/mmm", "4/m", 1,
                                  [">porphine_skeleton"], "planar", mol_exclusive=True),
                        tidy(rigid(geo)),
                        "the C20N4 core of a porphyrin with idealised regular pyrrole pentagons and "
                        "equal bonds; belts from the centre outwards: N, C-alpha, C-meso, C-beta.", pts))
    porphine_geo, porphine_pts = geo, pts

    # Dynamic rhombicuboctahedron: the orbit (y, y, x) on the unit sphere (sc1), the shape set by
    # v1 = y.  Along z: squares at height x = sqrt(1 - 2 y^2), width sqrt(2) y; octagons at height
    # y, width sqrt(1 - y^2), pairs of vertices turned by pi/8 - atan(y/x).  v1 = 1/sqrt(5 +
    # 2 sqrt(2)) is the archimedean parent; v1 = 0 the octahedron, v1 = 1/sqrt(3) the cube.
    def rco_family(v):
        return yyx_orbit(v["v1"])
    pts = rco_family({"v1": RCO_Y0})
    geo = layer_belts(pts, [{}, {"phi_mod": (4, 0.5), "stagger": True}, {"phi_mod": (4, 0.5), "stagger": True}, {}])
    params = [{"sc": "sc1", "h": "h_sq", "w": "w_sq"}, {"sc": "sc1", "h": "h_oct", "w": "w_oct", "~phi": "~oct"},
              {"sc": "sc1", "h": "-h_oct", "w": "w_oct", "~phi": "~oct"}, {"sc": "sc1", "h": "-h_sq", "w": "w_sq"}]
    belts = [belt(b, omit_unit_width=False, **p) for b, p in zip(geo, params)]
    add_model(24, Model(">dynamic_rhombicuboctahedron",
                        make_info(["#dynamic", "#constrained_parameters", "#symmetry_aligned", "#equidistant"],
                                  "m-3m", "4/m", 2, shape_type="spherical", bundles={"v1": dict(RCO_BUNDLE)},
                                  domains={"v1": (0.0, 1.0 / SQ3, RCO_Y0)}),
                        belts,
                        "a rhombicuboctahedron with all degrees of freedom of the m-3m group: the "
                        "squares on the four-fold axes grow or shrink against the others "
                        "(v1 = 0.3574 archimedean, 0 octahedron, 0.5774 cube).", pts, family=rco_family))

    # Dynamic truncated octahedron: the orbit (0, a, b) on the unit sphere, v1 = a.  Squares at
    # height b, width a and at height a, width b; the equatorial octagon has width 1 and its
    # vertex pairs turned by asin(a) - pi/8.  v1 = 1/sqrt(5) is the archimedean parent.
    def to_family(v):
        return zab_orbit(v["v1"])
    pts = to_family({"v1": 1.0 / math.sqrt(5.0)})
    geo = layer_belts(pts, [{}, {}, {"phi_mod": (4, 0.5), "stagger": True}, {}, {}])
    params = [{"sc": "sc1", "h": "h_to", "w": "w_to"}, {"sc": "sc1", "h": "w_to", "w": "h_to"},
              {"sc": "sc1", "~phi": "~to"}, {"sc": "sc1", "h": "-w_to", "w": "h_to"},
              {"sc": "sc1", "h": "-h_to", "w": "w_to"}]
    belts = [belt(b, omit_unit_width=False, **p) for b, p in zip(geo, params)]
    bundles = {"v1": {"h_to": "sqrt(1 - v1 ** 2)", "w_to": "v1", "~to": "asin(v1) - pi / 8"}}
    add_model(24, Model(">dynamic_truncated_octahedron",
                        make_info(["#dynamic", "#constrained_parameters", "#symmetry_aligned", "#equidistant"],
                                  "m-3m", "4/m", 2, shape_type="spherical", bundles=bundles,
                                  domains={"v1": (0.0, 1.0 / SQ2, 1.0 / math.sqrt(5.0))}),
                        belts,
                        "a truncated octahedron with all degrees of freedom of the m-3m group: the "
                        "squares grow or shrink against the hexagons (v1 = 1/sqrt(5) archimedean, "
                        "0 octahedron, 1/sqrt(2) cuboctahedron).", pts, family=to_family))

    # Dynamic truncated cube: the orbit (y, x, x) on the unit sphere, v1 = y.  Octagons at height
    # x = sqrt((1 - y^2)/2), width sqrt((1 + y^2)/2), vertex pairs turned by pi/8 - atan(y/x);
    # squares at height y, width sqrt(1 - y^2).  v1 = (sqrt(2) - 1)/sqrt(5 - 2 sqrt(2)) is the
    # archimedean parent; v1 = 0 the cuboctahedron, v1 = 1/sqrt(3) the cube.
    def tc_family(v):
        return yxx_orbit(v["v1"])
    pts = tc_family({"v1": TC_Y0})
    geo = layer_belts(pts, [{"phi_mod": (4, 0.5)}, {}, {}, {"phi_mod": (4, 0.5)}])
    params = [{"sc": "sc1", "h": "h_oct", "w": "w_oct", "~phi": "~oct"}, {"sc": "sc1", "h": "h_sq", "w": "w_sq"},
              {"sc": "sc1", "h": "-h_sq", "w": "w_sq"}, {"sc": "sc1", "h": "-h_oct", "w": "w_oct", "~phi": "~oct"}]
    belts = [belt(b, omit_unit_width=False, **p) for b, p in zip(geo, params)]
    add_model(24, Model(">dynamic_truncated_cube",
                        make_info(["#dynamic", "#constrained_parameters", "#symmetry_aligned", "#equidistant"],
                                  "m-3m", "4/m", 2, shape_type="spherical", bundles={"v1": dict(TC_BUNDLE)},
                                  domains={"v1": (0.0, 1.0 / SQ3, TC_Y0)}),
                        belts,
                        "a truncated cube with all degrees of freedom of the m-3m group: the "
                        "triangles grow or shrink against the octagons (v1 = 0.2811 archimedean, 0 "
                        "cuboctahedron, 0.5774 cube).", pts, family=tc_family))

    add_model(24, given_trapezohedron())

    # Dynamic porphyrin skeleton: the pyrroles stay regular pentagons of the parent's side d and
    # every C-alpha - C-meso bond keeps that length, while v1, the distance of the nitrogen atoms
    # from the centre, widens or narrows the core (the angle at C-meso gives way).  With the
    # pentagon's circumradius r the alpha carbons lie at (v1 + r (1 - cos 72), +-r sin 72), the
    # beta carbons at (v1 + r (1 + cos 36), +-r sin 36), and the meso carbon at (s, s) with s the
    # outer root of (s - x_a)^2 + (s - y_a)^2 = d^2.  The parent is v1 = its nitrogen distance.
    d0 = porphine_pts_side(porphine_pts)
    r0 = d0 / (2.0 * math.sin(PI / 5))
    ya = r0 * math.sin(2 * PI / 5)
    yb = r0 * math.sin(PI / 5)
    xa_off = r0 * (1.0 - math.cos(2 * PI / 5))
    xb_off = r0 * (1.0 + math.cos(PI / 5))
    aux = {"xa": f"v1 + {xa_off!r}", "xb": f"v1 + {xb_off!r}",
           "sm": f"(xa + {ya!r} + sqrt({2 * d0 * d0!r} - (xa - {ya!r}) ** 2)) / 2"}
    bundles = {"v1": {"w1": "v1", "w2": f"sqrt(xa ** 2 + {ya * ya!r})", "~phi1": f"atan({ya!r} / xa) - pi / 8",
                      "w3": "sqrt(2) * sm", "w4": f"sqrt(xb ** 2 + {yb * yb!r})",
                      "~phi2": f"atan({yb!r} / xb) - pi / 8"}}
    v_top = math.floor((ya + SQ2 * d0 - xa_off) * 1000) / 1000
    domains = {"v1": (0.3, v_top, porphine_geo[0]["w_init"])}

    def porphyrin_family(v):
        xn = v["v1"]
        xa, xb = xn + xa_off, xn + xb_off
        sm = (xa + ya + math.sqrt(2 * d0 * d0 - (xa - ya) ** 2)) / 2
        ring = [(xn, 0.0, 0.0), (xa, ya, 0.0), (xa, -ya, 0.0), (xb, yb, 0.0), (xb, -yb, 0.0), (sm, sm, 0.0)]
        return [p for q in range(4) for p in rotated_z(ring, q * PI / 2)]

    params = [{"sc": "sc1", "w": "w1"}, {"sc": "sc1", "w": "w2", "~phi": "~phi1"}, {"sc": "sc1", "w": "w3"},
              {"sc": "sc1", "w": "w4", "~phi": "~phi2"}]
    belts = [belt(b, omit_unit_width=False, **p) for b, p in zip(porphine_geo, params)]
    add_model(24, Model(">dynamic_porphyrin_skeleton",
                        make_info(["#molecule", "#oblate", "#planar", "#dynamic", "#constrained_parameters"],
                                  "4/mmm", "4/m",
                                  2, shape_type="planar", mol_exclusive=True, bundles=bundles, domains=domains,
                                  aux=aux),
                        belts,
                        "the porphyrin core with regular pyrrole pentagons and equal C-alpha - C-meso "
                        "bonds; v1 is the distance of the nitrogen atoms from the centre (in units of "
                        "the mean radius), so the core widens or narrows around a metal atom.",
                        porphine_pts, family=porphyrin_family))


def porphine_pts_side(pts):
    """Side of the pyrrole pentagons in a porphine point set: its shortest distance."""
    return min(norm(sub(p, q)) for i, p in enumerate(pts) for q in pts[i + 1:])


# ---------------------------------------------------------------------------------------------
# 26 vertices
# ---------------------------------------------------------------------------------------------

def split_equator(pts):
    """Belts of the cubic eight-belt models: the layers from the top, with the equatorial layer
    split into its four-fold vertices (on the x and y axes) and its two-fold ones (diagonals)."""
    out = []
    for layer in split_layers(pts):
        if abs(layer[0][2]) < 1e-9 and len(layer) == 8:
            axial = [p for p in layer if min(abs(p[0]), abs(p[1])) < 1e-9]
            out += [axial, [p for p in layer if p not in axial]]
        else:
            out.append(layer)
    return out


def bucket_26():
    # Deltoidal icositetrahedron: polar dual of the rhombicuboctahedron (+-1, +-1, +-(1 + sqrt 2)).
    # Its 6 + 8 + 12 vertices lie on the four-, three- and two-fold axes.  Along z: cap, the
    # two-fold square, the three-fold square, the equator (four-fold and two-fold vertices as two
    # belts, like its child), and the mirror images.
    pts = normalized(polar_dual(perms_signs((1.0, 1.0, 1.0 + SQ2))))
    assert len(pts) == 26
    layers = split_equator(pts)
    geo = [fit_belt(g) for g in layers]
    for i in (2, 4, 5):
        geo[i]["phi_init"] = "staggered"
    add_model(26, Model(">deltoidal_icositetrahedron",
                        make_info(["#catalan", "#rigid", "#essential"], "m-3m", "4/m", 1,
                                  [">trapezoidal_icositetrahedron"]),
                        tidy(rigid(geo)),
                        "dual of the rhombicuboctahedron: 24 kites. a cuboctahedron with all "
                        "fourteen faces capped at the heights that make the faces planar.", pts))

    # Fully capped cuboctahedron: cuboctahedron (sc1), caps over the squares (sc2) and over the
    # triangles (sc3), all on unit spheres.  The deltoidal icositetrahedron (vertex distances
    # 1/(1 + sqrt 2) on the two- and four-fold axes, sqrt(3)/(3 + sqrt 2) on the three-fold axes)
    # is reached at sc2 / sc1 = 1 and sc3 / sc1 = sqrt(3) (1 + 2 sqrt 2) / 7.
    co = [unit(p) for p in cuboctahedron_vertices()]
    pts = co + octahedron_vertices() + [unit(p) for p in cube_vertices()]
    geo = [fit_belt(g) for g in split_equator(pts)]
    for i in (2, 4, 5):
        geo[i]["phi_init"] = "staggered"
    scs = ["sc2", "sc1", "sc3", "sc2", "sc1", "sc3", "sc1", "sc2"]
    add_model(26, Model(">fully_capped_cuboctahedron",
                        make_info(["#dynamic", "#symmetry_aligned"], "m-3m", "4/m", 3),
                        tidy([dict(b, sc=s) for b, s in zip(geo, scs)]),
                        "a cuboctahedron with all fourteen faces capped; the cuboctahedron, the six "
                        "square caps and the eight triangle caps scale independently: all degrees "
                        "of freedom of the m-3m group.", pts))


# ---------------------------------------------------------------------------------------------
# 28 vertices
# ---------------------------------------------------------------------------------------------

# Widths of the 12-vertex belt of the rigid truncated triakis tetrahedron, as the program's
# tests state them; the derivation must meet them.
TTT_W = (0.9752618980269094, -0.03168134050332738, 0.04966213460650435)


def truncated_kis_tetrahedron(apex, third):
    """Triakis tetrahedron with its tetrahedron vertices T (even number of minus signs, at
    (1, 1, 1)) and apexes `apex` * (odd number of minus signs), each T cut off by the plane
    perpendicular to it through the points `third` along its tetrahedron edges."""
    ts = [p for p in cube_vertices() if minus_count(p) % 2 == 0]
    apexes = [mul(p, apex) for p in cube_vertices() if minus_count(p) % 2 == 1]
    pts = list(apexes)
    for t in ts:
        axis = unit(t)
        other = [q for q in ts if q != t][0]
        d = dot(add(t, mul(sub(other, t), third)), axis)
        for nb in [q for q in ts if q != t] + [a for a in apexes if dot(a, t) > 0]:
            s = (dot(t, axis) - d) / (dot(t, axis) - dot(nb, axis))
            pts.append(add(t, mul(sub(nb, t), s)))
    return pts


def ttt_frame(pts):
    """Three-fold axis through the truncated vertex (1, 1, 1), the hexagon on top, x towards the
    hexagon vertex cut from the tetrahedron edge towards (1, -1, -1)."""
    return in_frame(pts, (1.0, 1.0, 1.0), (2.0, -1.0, -1.0))


def ttt_family(v):
    """Truncated triakis tetrahedra with planar faces, by v1 = p and v2 = q: the truncation
    vertex on the edge from T = (1, 1, 1) to the apex a (1, 1, -1) is (p, p, q).  Then the
    apex ratio is a = (p - q)/(2 - p - q) and the tetrahedron edges are cut at s = (3 - 2p - q)/4."""
    p, q = v["v1"], v["v2"]
    a = (p - q) / (2.0 - p - q)
    s = (3.0 - 2.0 * p - q) / 4.0
    return normalized(ttt_frame(truncated_kis_tetrahedron(a, s)))


TTT_AUX = ("28 / (4 * sqrt(3) * (v1 - v2) / (2 - v1 - v2) + 12 * sqrt(1 + (2 * v1 + v2 - 1) ** 2 / 2)"
           " + 12 * sqrt(2 * v1 ** 2 + v2 ** 2))")

TTT_BUNDLE = {
    "h_hex": "(2 * v1 + v2) / sqrt(3) * aux1",
    "w_hex": "sqrt(2 / 3) * 3 * (1 - v2) / 4 * aux1",
    "~w_hex": "sqrt(2 / 3) * (3 - 4 * v1 + v2) / 4 * aux1",
    "h_zz": "(2 - 2 * v1 - v2 + (v1 - v2) / (2 - v1 - v2)) / (2 * sqrt(3)) * aux1",
    "~h_zz": "(2 - 2 * v1 - v2 - (v1 - v2) / (2 - v1 - v2)) / (2 * sqrt(3)) * aux1",
    "w_zz": "sqrt(2 / 3) * (2 * v1 + v2 + 1 + 4 * (v1 - v2) / (2 - v1 - v2)) / 4 * aux1",
    "~w_zz": "sqrt(2 / 3) * (2 * v1 + v2 + 1 - 4 * (v1 - v2) / (2 - v1 - v2)) / 4 * aux1",
    "h_b6": "-v2 / sqrt(3) * aux1",
    "w_b6": "sqrt(2 * v1 ** 2 + 2 * v2 ** 2 / 3) * aux1",
    "~phi_b6": "atan(sqrt(3) * (v1 - v2) / (3 * v1 + v2)) - pi / 6",
    "h_a6": "-1 / sqrt(3) * aux1",
    "w_a6": "sqrt(2 / 3 + (2 * v1 + v2 - 1) ** 2 / 2) * aux1",
    "~phi_a6": "pi / 6 - atan(sqrt(3) * (2 * v1 + v2 - 1) / 2)",
    "h_b3": "(v2 - 2 * v1) / sqrt(3) * aux1",
    "w_b3": "sqrt(2 / 3) * (v1 + v2) * aux1",
    "h_apex": "-sqrt(3) * (v1 - v2) / (2 - v1 - v2) * aux1"}


def bucket_28():
    # Rigid truncated triakis tetrahedron (the fullerene-like F28): the catalan triakis
    # tetrahedron, polar dual of the archimedean truncated tetrahedron, with its six-valent
    # vertices cut off at a third of the tetrahedron edges (as the archimedean truncation of the
    # tetrahedron itself; the edges around such a vertex lie on one cone, so the cut hexagons are
    # regular).  Along the three-fold axis: hexagon, a 12-vertex band (3 + 6 + 3 vertices of three
    # orbits, described by two modulations each of height and width and one of turn), a hexagon,
    # a triangle and the apex.
    tt = [p for p in perms_signs((3.0, 1.0, 1.0)) if minus_count(p) % 2 == 1]
    kt = polar_dual(tt)
    far = max(norm(p) for p in kt)
    t_vertices = [p for p in kt if abs(norm(p) - far) < 1e-9]
    scale = 1.0 / t_vertices[0][0] if t_vertices[0][0] > 0 else -1.0 / t_vertices[0][0]
    kt = scaled(kt, abs(scale))
    apex = min(norm(p) for p in kt) / SQ3
    assert same_point_sets(kt, [p for p in cube_vertices() if minus_count(p) % 2 == 0]
                           + [mul(p, apex) for p in cube_vertices() if minus_count(p) % 2 == 1])
    pts = normalized(ttt_frame(truncated_kis_tetrahedron(apex, 1.0 / 3.0)))
    layers = split_layers(pts)
    assert [len(g) for g in layers] == [6, 3, 3, 6, 6, 3, 1]
    band = fit_belt(layers[1] + layers[2] + layers[3], phi_mod=(3, 0.0),
                    w_mods=[("~w", 6, 0.0), ("~~w", 3, 0.0)], h_mods=[("~h", 6, 0.0), ("~~h", 3, 0.0)])
    derived = (band["w_init"], band["~w_init"], band["~~w_init"])
    assert all(abs(a - b) < 1e-15 for a, b in zip(derived, TTT_W)), derived
    band["w_init"], band["~w_init"], band["~~w_init"] = TTT_W
    low_hexagon = fit_belt(layers[4])
    low_hexagon["phi_init"] = "staggered"
    geo = [fit_belt(layers[0]), band, low_hexagon, fit_belt(layers[5]), fit_belt(layers[6])]
    add_model(28, Model(">rigid_truncated_triakis_tetrahedron",
                        make_info(["#fullerene", "#rigid", "#essential"], "-43m", "3", 1, [">F28"]),
                        tidy(rigid(geo)),
                        "the 28-vertex fullerene cage F28 (dual of the Friauf polyhedron): a catalan "
                        "triakis tetrahedron whose six-valent vertices are cut off at a third of "
                        "the tetrahedron edges, giving four regular hexagons and twelve pentagons.",
                        pts))

    # Dynamic truncated triakis tetrahedron: the tetrahedral family with planar faces (apex height
    # of the triakis tetrahedron and depth of the cut free), by v1 = p, v2 = q of ttt_family; all
    # lengths divided by the mean vertex distance (aux1) so that the scale stays with sc1.  The
    # band of the rigid parent is split: the 3 + 3 upper vertices form a zigzag hexagon, the six
    # lower ones a belt of their own.  v1 = 7/9, v2 = 1/9 is the rigid parent.
    p0, q0 = 7.0 / 9.0, 1.0 / 9.0
    pts = ttt_family({"v1": p0, "v2": q0})
    layers = split_layers(pts)
    geo = [fit_belt(layers[0], w_mods=[("~w", 3, 0.0)]),
           fit_belt(layers[1] + layers[2], w_mods=[("~w", 3, 0.0)], h_mods=[("~h", 3, 0.0)]),
           fit_belt(layers[3], phi_mod=(3, 0.5)), fit_belt(layers[4], phi_mod=(3, 0.5)),
           fit_belt(layers[5]), fit_belt(layers[6])]
    geo[2]["phi_init"] = geo[3]["phi_init"] = "staggered"
    params = [{"h": "h_hex", "w": "w_hex", "~w": "~w_hex"},
              {"h": "h_zz", "w": "w_zz", "~h": "~h_zz", "~w": "~w_zz"},
              {"h": "h_b6", "w": "w_b6", "~phi": "~phi_b6"},
              {"h": "h_a6", "w": "w_a6", "~phi": "~phi_a6"},
              {"h": "h_b3", "w": "w_b3"}, {"h": "h_apex"}]
    belts = [belt(b, omit_unit_width=False, sc="sc1", **p) for b, p in zip(geo, params)]
    bundles = {"v1": dict(TTT_BUNDLE), "v2": dict(TTT_BUNDLE)}
    add_model(28, Model(">truncated_triakis_tetrahedron",
                        make_info(["#fullerene", "#dynamic", "#constrained_parameters"], "-43m", "3", 3,
                                  bundles=bundles,
                                  domains={"v1": (0.6, 0.95, p0), "v2": (-0.1, 0.35, q0)},
                                  aux={"aux1": TTT_AUX}),
                        belts,
                        "a truncated triakis tetrahedron with planar faces: the height of the "
                        "triakis pyramids and the depth of the truncation are free (v1 = 7/9, "
                        "v2 = 1/9 for the rigid form). face planarity is maintained, therefore not "
                        "all degrees of freedom of the -43m group.", pts, family=ttt_family))


# ---------------------------------------------------------------------------------------------
# 30 vertices
# ---------------------------------------------------------------------------------------------

def icosidodecahedron():
    """Midpoints of the icosahedron's thirty edges, along the five-fold axis."""
    return five_fold_frame([mul(add(p, q), 0.5) for p, q in icosahedron_edges()])


def rotunda_belts(pts):
    layers = split_layers(pts)
    mods = {"h_mods": [("~h", 5, 0.0)], "w_mods": [("~w", 5, 0.0)]}
    equator = fit_belt(layers[2])
    equator["phi_init"] = "staggered"
    return [fit_belt(layers[0] + layers[1], **mods), equator, fit_belt(layers[3] + layers[4], **mods)]


def bucket_30():
    # Along the five-fold axis each rotunda is a pentagon and a second, wider pentagon turned by
    # 36 degrees: one zigzag decagon whose heights and widths alternate.  The equator is a
    # regular decagon.
    pts = normalized(icosidodecahedron())
    assert edge_count(pts)[1] == 60
    geo = rotunda_belts(pts)
    add_model(30, Model(">archimedean_icosidodecahedron",
                        make_info(["#archimedean", "#rigid", "#essential", "#symmetry_aligned", "#equilateral",
                                   "#equidistant"], "-5m-3", "-5", 1, [">icosidodecahedron"], "spherical"),
                        tidy(rigid(geo)),
                        "archimedean solid: twenty triangles and twelve pentagons; the two pentagonal "
                        "rotundae are staggered.", pts))

    # Pentagonal orthobirotunda J34: the upper rotunda of the icosidodecahedron and its mirror
    # image in the equatorial plane.
    upper = [p for p in pts if p[2] > 1e-9]
    pts = upper + [p for p in pts if abs(p[2]) < 1e-9] + [(p[0], p[1], -p[2]) for p in upper]
    assert edge_count(pts)[1] == 60
    geo = rotunda_belts(pts)
    add_model(30, Model(">pentagonal_orthobirotunda[J34]",
                        make_info(["#johnson", "#rigid", "#equilateral", "#equidistant"], "-[10]m2", "-10", 1,
                                  [">J34"], "spherical"),
                        tidy(rigid(geo)),
                        "all edges of equal length -> Johnson polyhedron: two pentagonal rotundae "
                        "joined as mirror images (the icosidodecahedron has them staggered).", pts))

    # Hexacapped dynamic truncated cube: the dynamic truncated cube (sc1, v1) with caps over its
    # six octagons on their own sphere (sc2): all degrees of freedom of m-3m.
    def family(v):
        return yxx_orbit(v["v1"]) + rotated_z(octahedron_vertices(), -PI / 4)
    pts = family({"v1": TC_Y0})
    geo = layer_belts(pts, [{}, {"phi_mod": (4, 0.5)}, {}, {}, {}, {"phi_mod": (4, 0.5)}, {}])
    params = [{"sc": "sc2"}, {"sc": "sc1", "h": "h_oct", "w": "w_oct", "~phi": "~oct"},
              {"sc": "sc1", "h": "h_sq", "w": "w_sq"}, {"sc": "sc2"},
              {"sc": "sc1", "h": "-h_sq", "w": "w_sq"},
              {"sc": "sc1", "h": "-h_oct", "w": "w_oct", "~phi": "~oct"}, {"sc": "sc2"}]
    belts = [belt(b, omit_unit_width=False, **p) for b, p in zip(geo, params)]
    add_model(30, Model(">hexacapped_dynamic_truncated_cube",
                        make_info(["#dynamic", "#constrained_parameters", "#symmetry_aligned"], "m-3m", "4/m", 3,
                                  bundles={"v1": dict(TC_BUNDLE)}, domains={"v1": (0.0, 1.0 / SQ3, TC_Y0)}),
                        belts,
                        "the dynamic truncated cube with its six octagons capped; caps and truncated "
                        "cube scale independently, v1 sets the truncation as in the dynamic "
                        "truncated cube.", pts, family=family))


# ---------------------------------------------------------------------------------------------
# 32 vertices
# ---------------------------------------------------------------------------------------------

CHAMFER_T = 2.0 * SQ3 - 3.0     # cut of the rhombic dodecahedron's four-valent corners


def bucket_32():
    # Chamfered cube with all edges equal: the rhombic dodecahedron (+-1, +-1, +-1), (+-2, 0, 0)
    # with its four-valent corners cut at depth t; the cut square has edge 2t and the rest of a
    # rhombus edge is sqrt(3) (1 - t), equal for t = 2 sqrt(3) - 3.  Vertices: the cube and the
    # permutations of (2 - t, t, t).
    t = CHAMFER_T
    raw = cube_vertices() + perms_signs((2.0 - t, t, t))
    pts = normalized(rotated_z(raw, -PI / 4))
    assert edge_count(pts)[1] == 48
    geo = layer_belts(pts, [{}, {}, {"phi_mod": (4, 0.5), "stagger": True},
                            {"phi_mod": (4, 0.5), "stagger": True}, {}, {}])
    add_model(32, Model(">rigid_chamfered_cube",
                        make_info(["#rigid", "#equilateral"], "m-3m", "4/m", 1),
                        tidy(rigid(geo)),
                        "a cube with all edges chamfered into hexagons, all edges of equal length: "
                        "six squares and twelve hexagons.", pts))

    # Rhombic triacontahedron: polar dual of the icosidodecahedron; twelve five-valent vertices
    # (icosahedron) and twenty three-valent ones (dodecahedron).  The two middle dodecahedron
    # pentagons form one zigzag decagon.
    rt = normalized(polar_dual(icosidodecahedron()))
    assert len(rt) == 32 and edge_count(rt)[1] == 60
    layers = split_layers(rt)
    geo = [fit_belt(g) for g in layers[:3]] + [fit_belt(layers[3] + layers[4], h_mods=[("~h", 5, 0.0)])]
    geo += [fit_belt(g) for g in layers[5:]]
    for b in geo:
        if b["n"] == 5 and abs(b.get("phi_init", 0.0) - PI / 5) < 1e-12:
            b["phi_init"] = "staggered"
    add_model(32, Model(">rhombic_triacontahedron",
                        make_info(["#catalan", "#rigid", "#essential", "#equilateral"], "-5m-3", "-5", 1),
                        tidy(rigid(geo)),
                        "dual of the icosidodecahedron: thirty golden rhombi. a dodecahedron with "
                        "its twelve faces capped at the heights that make the rhombi planar.", rt))
    rt_geo = geo

    # Dynamic chamfered cube: the orbit (x, y, y) on the unit sphere (sc1, v1 = y) and the cube
    # (sc2).  The rigid parent is v1 = t / sqrt((2 - t)^2 + 2 t^2) with sc2 / sc1 = sqrt(3) /
    # sqrt((2 - t)^2 + 2 t^2).
    y0 = t / math.sqrt((2.0 - t) ** 2 + 2.0 * t * t)
    cube = rotated_z([unit(p) for p in cube_vertices()], -PI / 4)

    def family(v):
        return yyx_orbit(v["v1"]) + cube
    pts = family({"v1": y0})
    geo = layer_belts(pts, [{}, {}, {"phi_mod": (4, 0.5), "stagger": True},
                            {"phi_mod": (4, 0.5), "stagger": True}, {}, {}])
    params = [{"sc": "sc1", "h": "h_sq", "w": "w_sq"}, {"sc": "sc2"},
              {"sc": "sc1", "h": "h_oct", "w": "w_oct", "~phi": "~oct"},
              {"sc": "sc1", "h": "-h_oct", "w": "w_oct", "~phi": "~oct"}, {"sc": "sc2"},
              {"sc": "sc1", "h": "-h_sq", "w": "w_sq"}]
    belts = [belt(b, omit_unit_width=False, **p) for b, p in zip(geo, params)]
    add_model(32, Model(">dynamic_chamfered_cube",
                        make_info(["#dynamic", "#constrained_parameters", "#symmetry_aligned"], "m-3m", "4/m", 3,
                                  bundles={"v1": dict(RCO_BUNDLE)}, domains={"v1": (0.0, 1.0 / SQ3, y0)}),
                        belts,
                        "a chamfered cube with all degrees of freedom of the m-3m group: the cube "
                        "vertices and the 24 others scale independently, v1 sets the width of the "
                        "chamfer.", pts, family=family))

    # Fully capped platonic dodecahedron: dodecahedron (sc1) and the twelve caps (sc2), both on
    # unit spheres, in the rhombic triacontahedron's belts; that is the dodecahedron with
    # sc2 / sc1 = the triacontahedron's ratio.
    ico = [unit(p) for p in icosahedron_vertices()]
    dod = [unit(p) for p in polar_dual(icosahedron_vertices())]
    turn_pts = in_frame([mul(add(p, q), 0.5) for p, q in icosahedron_edges()], (0.0, 1.0, PHI), (1.0, 0.0, 0.0))
    top = [g for g in split_layers(turn_pts) if len(g) > 1][0]
    turn = min(math.atan2(p[1], p[0]) % (TAU / 5) for p in top)
    pts = rotated_z(in_frame(ico + dod, (0.0, 1.0, PHI), (1.0, 0.0, 0.0)), -turn)
    layers = split_layers(pts)
    geo = [fit_belt(g) for g in layers[:3]] + [fit_belt(layers[3] + layers[4], h_mods=[("~h", 5, 0.0)])]
    geo += [fit_belt(g) for g in layers[5:]]
    for b, r in zip(geo, rt_geo):
        if r.get("phi_init") == "staggered":
            b["phi_init"] = "staggered"
    scs = ["sc2", "sc1", "sc2", "sc1", "sc2", "sc1", "sc2"]
    add_model(32, Model(">fully_capped_platonic_dodecahedron",
                        make_info(["#dynamic", "#symmetry_aligned"], "-5m-3", "-5", 2),
                        tidy([dict(b, sc=s) for b, s in zip(geo, scs)]),
                        "a dodecahedron with all twelve faces capped, dodecahedron and caps scaled "
                        "independently: all degrees of freedom of the -5m-3 group.", pts))


# ---------------------------------------------------------------------------------------------
# 38 vertices
# ---------------------------------------------------------------------------------------------

def bucket_38():
    # Pentagonal icositetrahedron: polar dual of the snub cube (same handedness as the library's
    # snub cube), along a four-fold axis.  The three middle layers (four vertices each, at heights
    # +z, 0, -z) form one band of twelve whose heights, widths and turns follow one modulation of
    # period three.
    pts = normalized(polar_dual(snub_cube_vertices()))
    assert len(pts) == 38
    layers = split_layers(pts)
    assert [len(g) for g in layers] == [1, 4, 8, 4, 4, 4, 8, 4, 1]
    band = fit_belt(layers[3] + layers[4] + layers[5], phi_start=-1e-9, phi_mod=(4, 0.0),
                    w_mods=[("~w", 4, 0.0)], h_mods=[("~h", 4, -0.75)])
    geo = [fit_belt(layers[0]), fit_belt(layers[1]), fit_belt(layers[2], phi_mod=(4, 0.5)), band,
           fit_belt(layers[6], phi_mod=(4, 0.5)), fit_belt(layers[7]), fit_belt(layers[8])]
    add_model(38, Model(">pentagonal_icositetrahedron",
                        make_info(["#catalan", "#rigid", "#chiral"], "432", "4", 1, chiral=True),
                        tidy(rigid(geo)),
                        "dual of the snub cube: 24 irregular pentagons. chiral, fitted in both "
                        "enantiomorphs.", pts))


# ---------------------------------------------------------------------------------------------
# 48 vertices
# ---------------------------------------------------------------------------------------------

def bucket_48():
    # Truncated cuboctahedron: permutations of (+-1, +-(1 + sqrt 2), +-(1 + 2 sqrt 2)).
    pts = normalized(perms_signs((1.0, 1.0 + SQ2, 1.0 + 2.0 * SQ2)))
    assert edge_count(pts)[1] == 72
    geo = layer_belts(pts, [{}, {"phi_mod": (4, 0.5), "stagger": True}, {"phi_mod": (4, 0.5), "stagger": True},
                            {"phi_mod": (4, 0.5), "stagger": True}, {"phi_mod": (4, 0.5), "stagger": True}, {}])
    add_model(48, Model(">archimedean_truncated_cuboctahedron",
                        make_info(["#archimedean", "#rigid", "#essential", "#equilateral", "#equidistant"],
                                  "m-3m", "4/m", 1, [">truncated_cuboctahedron", ">great_rhombicuboctahedron"],
                                  "spherical"),
                        tidy(rigid(geo)),
                        "archimedean solid: twelve squares, eight hexagons and six octagons.", pts))
    add_model(48, given_faujasite())


# ---------------------------------------------------------------------------------------------
# 60 vertices
# ---------------------------------------------------------------------------------------------

def bucket_60():
    # Truncated icosahedron: the points at one and two thirds of every icosahedron edge.
    raw = [add(p, mul(sub(q, p), f)) for p, q in icosahedron_edges() for f in (1.0 / 3.0, 2.0 / 3.0)]
    pts = normalized(five_fold_frame(raw))
    assert edge_count(pts)[1] == 90
    geo = layer_belts(pts, [{}, {}, {"phi_mod": (5, 0.5), "stagger": True}, {"phi_mod": (5, 0.5), "stagger": True},
                            {"phi_mod": (5, 0.5), "stagger": True}, {"phi_mod": (5, 0.5), "stagger": True},
                            {"stagger": True}, {"stagger": True}])
    add_model(60, Model(">archimedean_truncated_icosahedron",
                        make_info(["#archimedean", "#fullerene", "#rigid", "#essential", "#equilateral",
                                   "#equidistant"], "-5m-3", "-5", 1,
                                  [">truncated_icosahedron", ">buckminsterfullerene", ">C60"], "spherical"),
                        tidy(rigid(geo)),
                        "archimedean solid: twelve pentagons and twenty hexagons, the shape of the "
                        "C60 fullerene.", pts))


# ---------------------------------------------------------------------------------------------
# Blueprints whose records are fixed by the library definition, taken over verbatim
# ---------------------------------------------------------------------------------------------

def given_disphenocingulum():
    info = {"tags": ("#johnson", "#rigid", "#equilateral"), "synonyms": (">J90",),
            "point_group": "-42m", "axis": "-4", "variable_count": 1}
    belts = [
        {"n": 2, "h_init": 0.9956827563941761, "w_init": 0.4507644650993652, "sc": "sc1"},
        {"n": 6, "h_init": 0.37590696713708943, "w_init": 0.8888670460452481, "sc": "sc1",
         "~phi_init": -0.0623839541592264, "~phi_off": 0.0, "~w_init": 0.12669010042772172,
         "~h_init": -0.08290738191757648},
        {"n": 6, "h_init": -0.37590696713708943, "w_init": 0.8888670460452481, "phi_init": "staggered",
         "sc": "sc1", "~phi_init": -0.0623839541592264, "~phi_off": -1.0, "~w_init": 0.12669010042772172,
         "~w_off": -1.0, "~h_init": 0.08290738191757648, "~h_off": -1.0},
        {"n": 2, "h_init": -0.9956827563941761, "w_init": 0.4507644650993652, "phi_init": "staggered",
         "sc": "sc1"}]
    return Model(">disphenocingulum[J90]", info, belts,
                 "all edges of equal length -> Johnson polyhedron: two digonal lunes joined by a "
                 "band of squares and triangles.", given=True)


def given_crown():
    info = {"tags": ("#molecule", "#dynamic", "#symmetry_aligned"), "mol_exclusive": True,
            "point_group": "-3m", "axis": "-3", "variable_count": 5}
    belts = [{"n": 18, "h_init": 0.0, "w": "w1", "~h": "~h1", "~h_frq": 3, "~~h": "~~h1", "~~h_frq": 9,
              "~w": "~w1", "~w_frq": 6, "~phi": "~phi1", "~phi_frq": 6, "~phi_off": 0.0}]
    return Model(">dynamic_18-crown-6_skeleton", info, belts,
                 "the ring of twelve carbon and six oxygen atoms of 18-crown-6 as one belt of 18 "
                 "vertices; its puckering, the alternation of the O and C positions and the spread "
                 "of the C2 units follow -3m. starts flat.", given=True)


def given_pyritohedron():
    bundle = {"w_ico": "(1 - v1 ** 2) * aux1", "h_ico": "(1 + v1) * aux1",
              "sc_ico": "sqrt(v1 ** 4 - v1 ** 2 + 2 * v1 + 2) * aux1",
              "w_cube": "sqrt(50) / (sqrt(12) + 3 * sqrt(v1 ** 4 - v1 ** 2 + 2 * v1 + 2))",
              "h_cube": "aux1",
              "~rect": "0.42053433528396517 - asin(sqrt(0.5) * (v1 ** 2 + v1) / (sqrt(v1 ** 4 - v1 ** 2 + 2 * v1 + 2)))"}
    info = {"tags": ("#fullerene", "#dynamic", "#constrained_parameters"),
            "parameter_bundles": {"v1": bundle},
            "bundle_domains": {"v1": (0.0, 1.0, 0.6180339887498949)},
            "bundle_aux": {"aux1": "5 / (sqrt(12) + 3 * sqrt(v1 ** 4 - v1 ** 2 + 2 * v1 + 2))"},
            "point_group": "m-3", "axis": "2/m", "variable_count": 2}
    h3, w3 = math.sqrt(0.3333333333333333), math.sqrt(0.6666666666666666)
    belts = [
        {"n": 2, "h_init": 0.9341723589627158, "w_init": 0.35682208977308993, "sc": "sc1", "h": "h_ico",
         "w": "w_ico"},
        {"n": 4, "h_init": h3, "w_init": w3, "phi_init": "staggered", "sc": "sc1", "h": "h_cube", "w": "w_cube"},
        {"n": 2, "h_init": 0.35682208977308993, "w_init": 0.9341723589627158, "phi_init": "staggered",
         "sc": "sc1", "h": "w_ico", "w": "h_ico"},
        {"n": 4, "h_init": 0.0, "w_init": 1.0, "phi_init": "staggered", "sc": "sc1", "w": "sc_ico",
         "~phi": "~rect", "~phi_init": -0.42053433528396517},
        {"n": 2, "h_init": -0.35682208977308993, "w_init": 0.9341723589627158, "phi_init": "staggered",
         "sc": "sc1", "h": "-w_ico", "w": "h_ico"},
        {"n": 4, "h_init": -h3, "w_init": w3, "phi_init": "staggered", "sc": "sc1", "h": "-h_cube",
         "w": "w_cube"},
        {"n": 2, "h_init": -0.9341723589627158, "w_init": 0.35682208977308993, "sc": "sc1", "h": "-h_ico",
         "w": "w_ico"}]
    return Model(">pyritohedron", info, belts,
                 "a dodecahedron with the pyritohedral symmetry m-3: the cube vertices stay, the "
                 "other twelve slide so that the pentagons stay planar. v1 = (sqrt(5) - 1)/2 gives "
                 "the platonic dodecahedron.", given=True)


def given_trapezohedron():
    w1 = "v3 * (1 - (v2 - v1) / (v1 * 12.928203230275503))"
    info = {"tags": ("#constrained_parameters", "#dynamic", "#fullerene"), "synonyms": (">F24",),
            "parameter_bundles": {"v1": {"~h1": "v1", "w1": w1}, "v2": {"h1": "v2", "w1": w1},
                                  "v3": {"w2": "v3", "w1": w1}},
            "bundle_domains": {"v1": (0.01, 3.0, 1.0), "v2": (0.0, 10.0, 1.0), "v3": (0.0, 15.0, 1.0)},
            "point_group": "-[12]2m", "axis": "-12", "variable_count": 3}
    belts = [{"n": 6, "h_init": 1.0, "w_init": 1.0, "h": "h1", "w": "w1"},
             {"n": 12, "h_init": 0.0, "w": "w2", "~h": "~h1", "~h_init": 1.0, "~h_frq": 6},
             {"n": 6, "h_init": -1.0, "w_init": 1.0, "phi_init": "staggered", "h": "-h1", "w": "w1"}]
    return Model(">truncated_hexagonal_trapezohedron", info, belts,
                 "dual fullerene of the 14-vertex Frank-Kasper polyhedron. face planarity is "
                 "maintained, therefore not all degrees of freedom of the -[12]2m group. relatively "
                 "slow convergence due to slightly correlated variables.", given=True)


def given_snub_cube():
    info = {"tags": ("#archimedean", "#rigid", "#chiral", "#essential", "#equilateral", "#equidistant"),
            "shape_type": "spherical", "synonyms": (">snub_cuboctahedron", ">snub_cube"),
            "point_group": "432", "chiral": True, "axis": "4", "variable_count": 1}
    belts = [
        {"n": 4, "h_init": 0.8503402074073109, "w_init": 0.5262333433625158, "sc": "sc1"},
        {"n": 8, "h_init": 0.3568396367515094, "w_init": 0.9273034226662824, "sc": "sc1",
         "~w_frq": 4, "~w_init": 0.04059059593245873, "~h_frq": 4, "~h_init": -0.10548099106614693},
        {"n": 8, "h_init": -0.3568396367515094, "w_init": 0.9273034226662824, "phi_init": -0.5748262975155555,
         "sc": "sc1", "~w_frq": 4, "~w_init": 0.04059059593245873, "~h_frq": 4, "~h_init": 0.10548099106614693},
        {"n": 4, "h_init": -0.8503402074073109, "w_init": 0.5262333433625158, "phi_init": -0.5748262975155555,
         "sc": "sc1"}]
    return Model(">archimedean_snub_cube", info, belts,
                 "archimedean solid: six squares and 32 triangles. chiral, fitted in both "
                 "enantiomorphs.", given=True)


def given_faujasite():
    info = {"tags": ("#cage", "#rigid", "#essential", "#equilateral"), "mol_exclusive": True,
            "point_group": "-43m", "axis": "-4", "variable_count": 1}
    belts = [
        {"n": 4, "h_init": 1.0067042239967168, "w_init": 0.2771005006468468, "sc": "sc1"},
        {"n": 4, "h_init": 0.7804526126452052, "w_init": 0.5518633347961824, "sc": "sc1",
         "~phi_init": 0.4224295147918075},
        {"n": 4, "h_init": 0.5033521119983584, "w_init": 0.8125860398898582, "sc": "sc1",
         "~phi_init": 0.2821632846979857},
        {"n": 12, "h_init": 0.2432012411166233, "w_init": 0.9546963612240688, "sc": "sc1",
         "erase": (4, 5, 10, 11), "~phi_off": 0.0, "~phi_frq": 4, "~phi_init": 0.05683140072325557,
         "~w_frq": 4, "~w_init": 0.05200786277264791, "~h_frq": 4, "~h_init": 0.033899259530223554},
        {"n": 8, "h_init": 0.0, "w_init": 1.0441446652986188, "phi_init": -0.125 * math.pi, "sc": "sc1",
         "~phi_frq": 4, "~phi_init": 0.12409569523135061},
        {"n": 12, "h_init": -0.2432012411166233, "w_init": 0.9546963612240688, "sc": "sc1",
         "erase": (1, 2, 7, 8), "~phi_off": 0.0, "~phi_frq": 4, "~phi_init": 0.05683140072325557,
         "~w_frq": 4, "~w_init": 0.05200786277264791, "~h_frq": 4, "~h_init": -0.033899259530223554},
        {"n": 4, "h_init": -0.5033521119983584, "w_init": 0.8125860398898582, "sc": "sc1",
         "~phi_init": -0.2821632846979857},
        {"n": 4, "h_init": -0.7804526126452052, "w_init": 0.5518633347961824, "sc": "sc1",
         "~phi_init": -0.4224295147918075},
        {"n": 4, "h_init": -1.0067042239967168, "w_init": 0.2771005006468468, "sc": "sc1"}]
    return Model(">faujasite_supercage", info, belts,
                 "the large cage of the faujasite framework: the 48 T atoms around a supercage, "
                 "with four open twelve-rings.", given=True)


# ---------------------------------------------------------------------------------------------
# Checks
# ---------------------------------------------------------------------------------------------

LIBRARY_ORDER = {
    13: [">rigid_pentacapped_cube", ">monocapped_hexagonal_frustum", ">monocapped_hexagonal_antifrustum"],
    14: [">rhombic_dodecahedron", ">fully_capped_cube", ">heptagonal_prism", ">heptagonal_antiprism",
         ">bicapped_hexagonal_prism", ">bicapped_hexagonal_antiprism", ">fully_capped_tetragonal_prism"],
    15: [">tricapped_ditrigonal_prism", ">pentacapped_pentagonal_prism"],
    16: [">disphenocingulum[J90]", ">snub_tetragonal_antiprism[J85]", ">rigid_hexakis_truncated_tetrahedron",
         ">dynamic_hexakis_truncated_tetrahedron", ">octagonal_prism", ">octagonal_antiprism"],
    17: [">fully_capped_pentagonal_prism"],
    18: [">rigid_elongated_rhombic_dodecahedron", ">elongated_trigonal_orthobicupola[J35]",
         ">elongated_trigonal_gyrobicupola[J36]", ">gyroelongated_trigonal_bicupola[J44]",
         ">hexacapped_cuboctahedron", ">enneagonal_prism", ">enneagonal_antiprism", ">hexacapped_hexagonal_prism",
         ">dynamic_18-crown-6_skeleton", ">dynamic_elongated_rhombic_dodecahedron"],
    20: [">platonic_dodecahedron", ">pyritohedron", ">faceted_pyritohedron", ">fully_capped_hexagonal_prism"],
    24: [">archimedean_truncated_octahedron", ">archimedean_rhombicuboctahedron", ">archimedean_truncated_cube",
         ">archimedean_snub_cube", ">elongated_tetragonal_gyrobicupola[J37]", ">rigid_porphyrin_skeleton",
         ">dynamic_rhombicuboctahedron", ">dynamic_truncated_octahedron", ">dynamic_truncated_cube",
         ">truncated_hexagonal_trapezohedron", ">dynamic_porphyrin_skeleton"],
    26: [">deltoidal_icositetrahedron", ">fully_capped_cuboctahedron"],
    28: [">rigid_truncated_triakis_tetrahedron", ">truncated_triakis_tetrahedron"],
    30: [">archimedean_icosidodecahedron", ">pentagonal_orthobirotunda[J34]", ">hexacapped_dynamic_truncated_cube"],
    32: [">rigid_chamfered_cube", ">rhombic_triacontahedron", ">dynamic_chamfered_cube",
         ">fully_capped_platonic_dodecahedron"],
    38: [">pentagonal_icositetrahedron"],
    48: [">archimedean_truncated_cuboctahedron", ">faujasite_supercage"],
    60: [">archimedean_truncated_icosahedron"],
}

POINT_GROUPS = {"m-3m", "m-3", "-43m", "432", "23", "4/mmm", "4/m", "4mm", "422", "-42m", "4", "-4", "6/mmm",
                "6/m", "6mm", "622", "-6m2", "6", "-6", "-3m", "3m", "32", "-3", "3", "mmm", "mm2", "222", "2/m",
                "m", "2", "-1", "1", "-5m-3", "523", "-[18]m2", "-[16]2m", "-[14]m2", "-[12]2m", "-[10]m2", "-9m",
                "8/mmm", "-82m", "-7m", "-5m", "5m", "52", "[inf]mm", "[inf]/mmm"}

PARAM_KEYS_END = ("h", "w", "phi")


def parameter_names(belts):
    names = []
    for b in belts:
        for key, value in b.items():
            if isinstance(value, str) and (key == "sc" or key.endswith(PARAM_KEYS_END)) and key != "phi_init":
                name = value.lstrip("-")
                if name not in names:
                    names.append(name)
    return names


def constrained_names(info):
    return {name for params in info.get("parameter_bundles", {}).values() for name in params}


def variable_count(model):
    constrained = constrained_names(model.info) | {"h*", "phi*"}
    free = [n for n in parameter_names(model.belts) if n not in constrained]
    return len(free) + len(model.info.get("parameter_bundles", {}))


def check_balance(belts, typ, tied):
    balancing = typ + "*"
    tuples = [(b[typ], b.get(typ + "_off"), b.get(typ + "_frq"), b["n"]) for b in belts
              if typ in b and b[typ].lstrip("-") not in tied]
    recorded, paired, pairs = set(), set(), 0
    for t in tuples:
        name = t[0]
        recorded.add(name.lstrip("-"))
        if name == balancing or name.startswith("-") or t in paired:
            continue
        plus = sum(1 for u in tuples if u == t)
        minus = sum(1 for u in tuples if u == ("-" + name,) + t[1:])
        if plus == minus:
            paired.add(t)
            pairs += plus
        elif minus > 0:
            return False
    if len(tuples) > 2 * pairs and balancing not in recorded:
        return False
    return recorded != {balancing}


def key_kind(key):
    """Coordinate moved by a parameter key: 'h', 'w' or 'phi' (None for sc and factors)."""
    if key in ("h", "w", "phi"):
        return key
    return mod_coord(key)


def factors(b, key, sign):
    n = b["n"]
    ks = [k for k in range(n) if k not in set(b.get("erase", ()))]
    if key in ("h", "w", "phi"):
        return [sign] * len(ks)
    f, o = b[key + "_frq"], b[key + "_off"]
    fn = math.sin if mod_coord(key) == "phi" else math.cos
    return [sign * fn(TAU * (k + o) * f / n) for k in ks]


def deformed(model, values):
    """Prototype moved by the bundle from its initial values to `values` (fixed scales)."""
    info = model.info
    init = {v: d[2] for v, d in info["bundle_domains"].items()}
    e0, e1 = eval_bundle(info, init), eval_bundle(info, values)
    cb = complete(model.belts)
    out = []
    for b, verts in zip(cb, prototype(model.belts)):
        cyl = [[math.atan2(p[1], p[0]), math.hypot(p[0], p[1]), p[2]] for p in verts]
        for key, value in b.items():
            if not isinstance(value, str) or key == "phi_init":
                continue
            name = value.lstrip("-")
            kind = key_kind(key)
            if name not in e0 or kind is None:
                continue
            delta = e1[name] - e0[name]
            for c, v in zip(factors(b, key, -1.0 if value.startswith("-") else 1.0), cyl):
                v[{"phi": 0, "w": 1, "h": 2}[kind]] += c * delta
        out += [(r * math.cos(a), r * math.sin(a), z) for a, r, z in cyl]
    return out


def check_model(bucket, model, notes):
    """Raises on any violated invariant; appends remarks on given blueprints to `notes`."""
    name, info, belts = model.name, model.info, model.belts
    tol_c = 1e-10 if model.given else 1e-24
    tol_sc = 1e-5 if model.given else 1e-12
    protos = prototype(belts)
    pts = [p for layer in protos for p in layer]
    assert len(pts) == bucket, (name, len(pts))
    c = centroid(pts)
    assert dot(c, c) <= tol_c, (name, c)
    cb = complete(belts)
    groups = {}
    for b, layer in zip(cb, protos):
        if "sc" in b:
            groups.setdefault(b["sc"], []).extend(layer)
    for sc, layer in groups.items():
        assert abs(mean_distance(layer) - 1.0) <= tol_sc, (name, sc, mean_distance(layer))
    tied = constrained_names(info)
    # A name written only with a leading "-" is not tied to its bundle: the fit would treat it
    # as free and unbalanced.
    unsigned = {v for b in belts for v in b.values() if isinstance(v, str)}
    assert tied <= unsigned, (name, "bundle parameters used only negated", tied - unsigned)
    for typ in ("h", "phi"):
        assert check_balance(belts, typ, tied), (name, typ)
    for i, j in itertools.combinations(range(len(cb)), 2):
        assert cb[i] != cb[j], (name, "identical belts", i, j)
    assert variable_count(model) == info["variable_count"], (name, variable_count(model))
    assert info["point_group"] in POINT_GROUPS, (name, info["point_group"])
    assert ("#rigid" in info["tags"]) != ("#dynamic" in info["tags"]), name
    assert ("#rigid" in info["tags"]) == (info["variable_count"] == 1), name
    amb = ambiguity(belts, info)
    assert amb == (2 if info.get("chiral") else 6 if name == ">dynamic_18-crown-6_skeleton" else 1), (name, amb)
    for b in cb:
        for key, value in b.items():
            if isinstance(value, str) and mod_coord(key) and not key.endswith("_init"):
                if b["n"] / b[key + "_frq"] > 2 and name != ">dynamic_18-crown-6_skeleton":
                    raise AssertionError((name, "modulation parameter", key))
    if model.points is not None:
        assert same_point_sets(pts, model.points), (name, "prototype differs from the derived solid")
    if "parameter_bundles" in info:
        init = {v: d[2] for v, d in info["bundle_domains"].items()}
        values = eval_bundle(info, init)
        for b in cb:
            for key, value in b.items():
                if not isinstance(value, str) or value.lstrip("-") not in values or key_kind(key) is None:
                    continue
                sign = -1.0 if value.startswith("-") else 1.0
                got = sign * values[value.lstrip("-")]
                want = b[key + "_init"]
                if abs(got - want) > 1e-12:
                    msg = f"{name}: {value} under {key} gives {got!r} at the initial values, the belt has {want!r}"
                    if model.given:
                        notes.append(msg)
                    else:
                        raise AssertionError(msg)
        if model.family is not None:
            doms = info["bundle_domains"]
            for fractions in itertools.product((0.15, 0.5, 0.85), repeat=len(doms)):
                vals = {v: d[0] + f * (d[1] - d[0]) for (v, d), f in zip(doms.items(), fractions)}
                assert same_point_sets(deformed(model, vals), model.family(vals), 1e-9), (name, vals)
    return {"perspectives": required_perspectives(belts), "ambiguity": amb}


def check_snub_cube_handedness():
    """The derived snub cube equals the library's (given) one up to a turn about z."""
    given = [p for layer in prototype(given_snub_cube().belts) for p in layer]
    derived = normalized(snub_cube_vertices())
    top = [p for p in derived if abs(p[2] - max(q[2] for q in derived)) < 1e-9]
    for p in top:
        if same_point_sets(rotated_z(derived, -math.atan2(p[1], p[0])), given, 1e-9):
            return
    raise AssertionError("snub cube handedness differs from the library's")


# ---------------------------------------------------------------------------------------------
# Output
# ---------------------------------------------------------------------------------------------

def build():
    for fn in (bucket_13, bucket_14, bucket_15, bucket_16, bucket_17, bucket_18, bucket_20, bucket_24,
               bucket_26, bucket_28, bucket_30, bucket_32, bucket_38, bucket_48, bucket_60):
        fn()


def main():
    write = "--check" not in sys.argv[1:]
    build()
    check_snub_cube_handedness()
    notes = []
    summary = []
    for bucket, models in MODELS.items():
        assert [m.name for m in models] == LIBRARY_ORDER[bucket], bucket
        for m in models:
            props = check_model(bucket, m, notes)
            summary.append((bucket, m, props))
    for bucket, models in MODELS.items():
        if not write:
            continue
        lib = os.path.join(ROOT, "data", "library", f"{bucket:02d}.txt")
        com = os.path.join(ROOT, "data", "comments", f"{bucket:02d}.txt")
        os.makedirs(os.path.dirname(com), exist_ok=True)
        with open(lib, "w") as f:
            for m in models:
                f.write(repr((m.name, m.info, tuple(m.belts))) + "\n")
        with open(com, "w") as f:
            for m in models:
                f.write(repr((m.name, m.comment)) + "\n")
    for bucket, m, props in summary:
        print(f"{bucket:2d} {m.name:45s} {m.info['point_group']:8s} {m.info['axis']:5s} "
              f"f={m.info['variable_count']} belts={len(m.belts)} persp={props['perspectives']} "
              f"tags={' '.join(m.info['tags'])}")
    for n in notes:
        print("note:", n)


if __name__ == "__main__":
    main()
