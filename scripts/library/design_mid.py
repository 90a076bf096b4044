#!/usr/bin/env python3
"""Derives the model blueprints of the 9-, 10-, 11- and 12-vertex library buckets and writes
data/library/NN.txt and data/comments/NN.txt (one literal record per line, library order).

Every coordinate is computed here from the solid's definition: edge lengths and the heights that
follow from them, known coordinate sets (icosahedron, cube, cuboctahedron, truncated tetrahedron,
sphenocorona), and the regular-ring geometry of molecule skeletons. Rigid models are centred and
scaled to a mean vertex distance of 1; dynamic models start from their rigid parent's shape or from
heights of +-1 and widths of 1. Three blueprints (icosahedron, fulvalene skeleton, 4/m-distorted
cuboctahedron) are fixed records that are copied as they stand.

Before anything is written, each model is rebuilt from its belt records and checked: vertex count,
centroid, unit mean distance per scale parameter, edge multiplicities of equilateral solids,
balance of height and turn parameters, distinct belts, bundle expressions reproducing the prototype,
no modulation parameter with more than two vertices per period, and the degrees of freedom against
variable_count. Dynamic models are also deformed to show that they reach the shapes they descend
from.

Usage: design_mid.py [REPO_ROOT]      (defaults to the repository holding this script)
"""
import math
import os
import sys

SQ = math.sqrt
PI = math.pi
PHI = (1 + SQ(5)) / 2
TOL = 1e-9

# ---------------------------------------------------------------------------------------------
# Vector helpers


def add(a, b):
    return (a[0] + b[0], a[1] + b[1], a[2] + b[2])


def sub(a, b):
    return (a[0] - b[0], a[1] - b[1], a[2] - b[2])


def mul(a, s):
    return (a[0] * s, a[1] * s, a[2] * s)


def dot(a, b):
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def norm(a):
    return SQ(dot(a, a))


def unit(a):
    return mul(a, 1 / norm(a))


def centroid(pts):
    return mul((sum(p[0] for p in pts), sum(p[1] for p in pts), sum(p[2] for p in pts)), 1 / len(pts))


def centred(pts):
    c = centroid(pts)
    return [sub(p, c) for p in pts]


def mean_distance(pts):
    return sum(norm(p) for p in pts) / len(pts)


def normalised(pts):
    """Centroid to the origin, mean distance from it to 1."""
    pts = centred(pts)
    s = 1 / mean_distance(pts)
    return [mul(p, s) for p in pts]


def in_frame(pts, axis, xref):
    """Coordinates in the frame whose z is `axis` and whose x is `xref` made perpendicular to it."""
    ez = unit(axis)
    ex = unit(sub(xref, mul(ez, dot(xref, ez))))
    ey = cross(ez, ex)
    return [(dot(p, ex), dot(p, ey), dot(p, ez)) for p in pts]


def angle(p):
    return math.atan2(p[1], p[0]) % (2 * PI)


def edges(pts, rel=1e-7):
    """Shortest distance and the number of vertex pairs at that distance."""
    d = sorted(norm(sub(p, q)) for i, p in enumerate(pts) for q in pts[i + 1:])
    return d[0], sum(1 for x in d if x < d[0] * (1 + rel))


def same_set(a, b, tol=1e-9):
    if len(a) != len(b):
        return False
    left = list(b)
    for p in a:
        best = min(range(len(left)), key=lambda i: norm(sub(p, left[i])))
        if norm(sub(p, left[best])) > tol:
            return False
        left.pop(best)
    return True


# ---------------------------------------------------------------------------------------------
# Blueprint records: building belts, completing them and rebuilding the prototype

BELT_KEY_ORDER = ["n", "h_init", "w_init", "phi_init", "erase", "sc", "h", "w", "phi"]
INFO_KEY_ORDER = ["tags", "synonyms", "shape_type", "point_group", "axis", "variable_count",
                  "atom_centered", "mol_exclusive", "n_assignments", "chiral", "parameter_bundles",
                  "bundle_domains", "bundle_aux"]


def belt(n, hi=None, wi=None, phii=None, **keys):
    """A belt record in the usual key order. w 1.0 and phi 0.0 are the defaults and are left out;
    heights are always written. Further keys use '_' for '~' and 'x' for '>' in their Python names,
    e.g. t_phi='~phi1', t_phi_init=0.1, xh='>h1', xh_factor=0.5, tt_h='~~h1'."""
    b = {"n": n}
    if hi is not None:
        b["h_init"] = clean(float(hi))
    if wi is not None and not (wi == 1.0 and n > 1):
        b["w_init"] = clean(float(wi))
    if phii is not None and phii != 0.0:
        b["phi_init"] = phii if isinstance(phii, str) else clean(float(phii))
    extra = {}
    for k, v in keys.items():
        if v is None:
            continue
        key = k
        if key.startswith("tt_"):
            key = "~~" + key[3:]
        elif key.startswith("t_"):
            key = "~" + key[2:]
        elif key.startswith("x"):
            key = ">" + key[1:]
        extra[key] = clean(v)
    for k in BELT_KEY_ORDER[4:]:
        if k in extra:
            b[k] = extra.pop(k)
    b.update(extra)
    return b


def clean(v):
    """Rounding noise of exact zeros (heights of middle belts) is dropped."""
    return 0.0 if isinstance(v, float) and abs(v) < 1e-13 else v


DEFAULTS = {"h": (0.0, 2, 0.0), "w": (0.0, 2, 0.0), "phi": (0.5, 2, 0.0)}  # off, frq, init


def mod_coord(prefix):
    for c in ("phi", "h", "w"):
        if prefix.endswith("~" + c):
            return c
    return None


def complete(belts):
    m = next((b["n"] for b in belts if b["n"] > 1), 1)
    out = []
    for b0 in belts:
        b = dict(b0)
        n = b["n"]
        if b.get("phi_init") == "staggered":
            if n % 2 == 1 and m % 2 == 0:
                b["phi_init"] = PI / m
            elif m % 2 == 1 and n % 2 == 0:
                b["phi_init"] = PI / n
            else:
                b["phi_init"] = PI / max(m, n)
        b.setdefault("h_init", 1.0)
        b.setdefault("w_init", 1.0)
        b.setdefault("phi_init", 0.0)
        for key in list(b.keys()):
            p = key[:-5] if key.endswith("_init") else key
            c = mod_coord(p)
            if c is None or p in ("h", "w", "phi"):
                continue
            off, frq, init = DEFAULTS[c]
            b.setdefault(p + "_off", off)
            b.setdefault(p + "_frq", frq)
            b.setdefault(p + "_init", init)
        if ">h" in b:
            b.setdefault(">h_factor", b.get("h_init", 1.0))
        if ">w" in b:
            b.setdefault(">w_factor", b.get("w_init", 1.0))
        b["n_eff"] = n - len(b.get("erase", ()))
        out.append(b)
    return out


def mod_prefixes(b):
    return [k[:-5] for k in b if k.endswith("_init") and mod_coord(k[:-5]) and k[:-5] not in ("h", "w", "phi")]


def prototype_by_belt(belts):
    res = []
    for b in complete(belts):
        n = b["n"]
        pts = []
        for k in range(n):
            if k in b.get("erase", ()):
                continue
            phi = b["phi_init"] + 2 * PI * k / n
            w = b.get("w_init", 1.0)
            h = b.get("h_init", 1.0)
            for p in mod_prefixes(b):
                a, o, f = b[p + "_init"], b[p + "_off"], b[p + "_frq"]
                arg = 2 * PI * (k + o) * f / n
                c = mod_coord(p)
                if c == "phi":
                    phi += a * math.sin(arg)
                elif c == "w":
                    w += a * math.cos(arg)
                else:
                    h += a * math.cos(arg)
            pts.append((w * math.cos(phi), w * math.sin(phi), h))
        res.append(pts)
    return res


def prototype(belts):
    return [p for pts in prototype_by_belt(belts) for p in pts]


# ---------------------------------------------------------------------------------------------
# Parameter values read off the prototype, and bundle expressions evaluated

PARAM_KEYS = ("sc", "h", "w", "phi", ">h", ">w")


def factor(b, key, k):
    n = b["n"]
    if key in ("h", "w", "phi"):
        return 1.0
    if key == ">h":
        return b[">h_factor"]
    if key == ">w":
        return b[">w_factor"]
    o, f = b[key + "_off"], b[key + "_frq"]
    arg = 2 * PI * (k + o) * f / n
    return math.sin(arg) if key.endswith("~phi") else math.cos(arg)


def parameter_values(belts):
    """Value of every parameter name as the prototype shows it (sign of '-' names resolved)."""
    comp = complete(belts)
    protos = prototype_by_belt(belts)
    vals = {}
    order = []
    for b in comp:
        for key, v in b.items():
            if isinstance(v, str) and (key in PARAM_KEYS or mod_coord(key)) and key != "phi_init":
                name = v.lstrip("-")
                if (name, key) not in order:
                    order.append((name, key))
    for name, key in order:
        num = den = 0.0
        for b, pts in zip(comp, protos):
            v = b.get(key)
            if not isinstance(v, str) or v.lstrip("-") != name:
                continue
            s = -1.0 if v.startswith("-") else 1.0
            ks = [k for k in range(b["n"]) if k not in b.get("erase", ())]
            if key == "sc":
                for p in pts:
                    num += norm(p)
                    den += 1
            elif key.endswith("phi"):
                t = b["phi_init"] if key == "phi" else b[key + "_init"]
                num += b["n"] * t * s
                den += b["n"]
            elif key in (">h", ">w"):
                base = b.get(key[1:])
                p0 = 0.0
                if isinstance(base, str) and (base.lstrip("-"), key[1:]) in vals:
                    p0 = vals[(base.lstrip("-"), key[1:])] * (-1 if base.startswith("-") else 1)
                for k, p in zip(ks, pts):
                    c = s * factor(b, key, k)
                    coord = p[2] if key == ">h" else SQ(p[0] ** 2 + p[1] ** 2)
                    num += (coord - p0) * (1 if c > 0 else -1)
                    den += abs(c)
            else:
                for k, p in zip(ks, pts):
                    c = s * factor(b, key, k)
                    coord = p[2] if key.endswith("h") else SQ(p[0] ** 2 + p[1] ** 2)
                    num += coord * c
                    den += abs(c)
        vals[(name, key)] = num / den if den else 0.0
    return vals


def evaluate(expr, env):
    names = {"sqrt": SQ, "sin": math.sin, "cos": math.cos, "tan": math.tan, "asin": math.asin,
             "acos": math.acos, "atan": math.atan, "abs": abs, "pi": PI}
    names.update(env)
    return eval(expr.replace("^", "**"), {"__builtins__": {}}, names)


# ---------------------------------------------------------------------------------------------
# Checks every blueprint must pass


def check_balance(belts, typ, tied):
    tuples = []
    for b in belts:
        v = b.get(typ)
        if isinstance(v, str) and v.lstrip("-") not in tied:
            tuples.append((v, b.get(typ + "_off"), b.get(typ + "_frq"), b["n"]))
    balancing = "h*" if typ == "h" else "phi*"
    recorded, paired, pairs = set(), set(), 0
    for t in tuples:
        recorded.add(t[0].lstrip("-"))
        if t[0] == balancing or t[0].startswith("-") or t in paired:
            continue
        cp = sum(1 for u in tuples if u == t)
        neg = ("-" + t[0],) + t[1:]
        cm = sum(1 for u in tuples if u == neg)
        if cp == cm:
            paired.add(t)
            pairs += cp
        elif cm > 0:
            return False
    if len(tuples) > 2 * pairs and balancing not in recorded:
        return False
    if recorded == {balancing}:
        return False
    return True


def perspectives(belts):
    comp = complete(belts)
    for i in range(len(comp) // 2):
        a, b = comp[i], comp[-1 - i]
        if a["n"] != b["n"] or len(a.get("erase", ())) != len(b.get("erase", ())):
            return 2
        for k in ("h_init", "w_init", "~h_init", "~w_init", "~phi_init"):
            if abs(abs(a.get(k, 0.0)) - abs(b.get(k, 0.0))) > 0.001:
                return 2
        for k in ("h", "w", "phi", "~h", "~w", "~phi", "sc", ">h", ">w"):
            if (k in a) != (k in b):
                return 2
    return 1


def free_parameters(info, belts):
    """A bundle ties a name only where some belt writes it without '-'; a name used only with '-'
    would count as free."""
    plain = {v for b in belts for v in b.values() if isinstance(v, str) and not v.startswith("-")}
    tied = set()
    for group in info.get("parameter_bundles", {}).values():
        tied.update(name for name in group if name in plain)
    names = []
    for b in belts:
        for key, v in b.items():
            if isinstance(v, str) and key not in ("phi_init",) and (key in PARAM_KEYS or mod_coord(key)):
                name = v.lstrip("-")
                if name not in tied and name not in ("h*", "phi*") and name not in names:
                    names.append(name)
    return names + list(info.get("bundle_domains", {}))


def verify(model, bucket):
    name, info, belts = model["name"], model["info"], model["belts"]
    pts = prototype(belts)
    problems = []
    if len(pts) != bucket:
        problems.append(f"{len(pts)} vertices")
    c = centroid(pts)
    if dot(c, c) > 1e-10:
        problems.append(f"centroid {c}")
    comp = complete(belts)
    protos = prototype_by_belt(belts)
    scs = {}
    for b, bp in zip(comp, protos):
        if "sc" in b:
            scs.setdefault(b["sc"], []).extend(norm(p) for p in bp)
    for s, ds in scs.items():
        m = sum(ds) / len(ds)
        if not 0.99999 <= m <= 1.00001:
            problems.append(f"{s} mean distance {m}")
    tied = set()
    for group in info.get("parameter_bundles", {}).values():
        tied.update(group)
    for typ in ("h", "phi"):
        if not check_balance(belts, typ, tied):
            problems.append(f"{typ} parameters unbalanced")
    for i, a in enumerate(comp):
        for b in comp[i + 1:]:
            if a == b:
                problems.append("two identical belts")
    for b in belts:
        for key in b:
            if mod_coord(key) and not key.endswith(("_init", "_off", "_frq")) and b["n"] // b.get(key + "_frq", 2) > 2:
                problems.append(f"modulation {key} over {b['n']} vertices")
    if "parameter_bundles" in info:
        env = {v: dom[2] for v, dom in info["bundle_domains"].items()}
        for aux, expr in info.get("bundle_aux", {}).items():
            env[aux] = evaluate(expr, env)
        vals = parameter_values(belts)
        for group in info["parameter_bundles"].values():
            for pname, expr in group.items():
                want = evaluate(expr, env)
                got = [v for (n_, k), v in vals.items() if n_ == pname]
                if not got or any(abs(g - want) > 1e-9 for g in got):
                    msg = f"bundle {pname}: {want} vs prototype {got}"
                    if model.get("fixed"):
                        NOTES.append(f"{name}: {msg}")
                    else:
                        problems.append(msg)
    n_free = len(free_parameters(info, belts))
    if n_free != info["variable_count"]:
        problems.append(f"variable_count {info['variable_count']} but {n_free} free parameters")
    rigid = "#rigid" in info["tags"]
    if rigid != (info["variable_count"] == 1) or rigid == ("#dynamic" in info["tags"]):
        problems.append("rigid/dynamic tags disagree with variable_count")
    if rigid and any(b.get("sc") != "sc1" for b in belts):
        problems.append("rigid model without sc1 on every belt")
    if "edges" in model:
        d, k = edges(pts)
        if k != model["edges"]:
            problems.append(f"{k} shortest edges of {d:.6f}, expected {model['edges']}")
    for check in model.get("checks", ()):
        msg = check(pts)
        if msg:
            problems.append(msg)
    if problems:
        raise SystemExit(f"{name}: " + "; ".join(problems))
    return perspectives(belts)


# ---------------------------------------------------------------------------------------------
# Turning point sets into belts


def layers(pts, tol=1e-7):
    """Vertices grouped by height, top first."""
    out = []
    for p in sorted(pts, key=lambda p: -p[2]):
        if out and abs(out[-1][0][2] - p[2]) < tol:
            out[-1].append(p)
        else:
            out.append([p])
    return out


def ring_of(group):
    """Height, width and first-vertex turn of a regular polygon (or a single axial vertex)."""
    n = len(group)
    h = sum(p[2] for p in group) / n
    if n == 1:
        assert abs(group[0][0]) < TOL and abs(group[0][1]) < TOL
        return h, 0.0, 0.0
    w = sum(SQ(p[0] ** 2 + p[1] ** 2) for p in group) / n
    step = 2 * PI / n
    phi0 = min(angle(p) % step for p in group)
    if step - phi0 < 1e-9:
        phi0 = 0.0
    for p in group:
        assert abs(SQ(p[0] ** 2 + p[1] ** 2) - w) < 1e-9, "belt is not a regular polygon"
        r = (angle(p) - phi0) / step
        assert abs(r - round(r)) < 1e-9, "belt is not a regular polygon"
    return h, w, phi0


def rectangle_of(group):
    """Four vertices of a rectangle at one height, as a square turned pairwise by a ~phi
    modulation: turn phi_k = base + k*pi/2 + a*(+1, -1, +1, -1)."""
    assert len(group) == 4
    h = sum(p[2] for p in group) / 4
    w = sum(SQ(p[0] ** 2 + p[1] ** 2) for p in group) / 4
    ang = sorted(angle(p) for p in group)
    options = []
    for i in range(4):
        t0, t1 = ang[i], ang[(i + 1) % 4] + (2 * PI if i == 3 else 0)
        base = ((t0 + t1 - PI / 2) / 2) % (PI / 2)
        a = t0 - base
        a = (a + PI) % (2 * PI) - PI
        options.append((base, a))
    return h, w, options


def turn_value(phi, staggered):
    """The phi_init entry for a turn: absent for 0, 'staggered' where that resolves to it."""
    if abs(phi) < 1e-12:
        return None
    if staggered is not None and abs(phi - staggered) < 1e-12:
        return "staggered"
    return phi


def staggered_value(n, m):
    if n % 2 == 1 and m % 2 == 0:
        return PI / m
    if m % 2 == 1 and n % 2 == 0:
        return PI / n
    return PI / max(m, n)


def rigid_belts(pts, extra=None):
    """Belts of a rigid model from its normalised vertices: one belt per height layer, each a
    regular polygon, with sc1 throughout. `extra` maps a layer index to a function that returns
    the belt record of a non-regular layer."""
    groups = layers(pts)
    m = next((len(g) for g in groups if len(g) > 1), 1)
    out = []
    for i, g in enumerate(groups):
        if extra and i in extra:
            out.append(extra[i](g, m))
            continue
        h, w, phi = ring_of(g)
        out.append(belt(len(g), h, w, turn_value(phi, staggered_value(len(g), m) if i else None), sc="sc1"))
    if out[0].get("phi_init") == "staggered":
        out[0]["phi_init"] = staggered_value(out[0]["n"], m)
    return out


def rect_belt(g, m, sc="sc1", w_name=None, mod=None):
    """A rectangle layer as a belt with a turn modulation of fixed amplitude (and, for dynamic
    models, the width and modulation parameters); the base turn is chosen as 0 or as the
    staggered turn where one of the vertex numberings allows it."""
    h, w, options = rectangle_of(g)
    stag = staggered_value(4, m)
    for want, entry in ((0.0, None), (PI / 2, None), (stag, "staggered")):
        for base, a in options:
            if abs(base - want) < 1e-12:
                return belt(4, h, w, entry, sc=sc, w=w_name, t_phi=mod, t_phi_init=a)
    base, a = options[0]
    return belt(4, h, w, base, sc=sc, w=w_name, t_phi=mod, t_phi_init=a)


def pair_belt(g, m, sc="sc1"):
    """Two vertices opposite each other about the axis."""
    assert len(g) == 2
    h = (g[0][2] + g[1][2]) / 2
    w = SQ(g[0][0] ** 2 + g[0][1] ** 2)
    assert abs(g[0][0] + g[1][0]) < 1e-9 and abs(g[0][1] + g[1][1]) < 1e-9
    phi = min(angle(g[0]), angle(g[1])) % PI
    if PI - phi < 1e-12:
        phi = 0.0
    return belt(2, h, w, turn_value(phi, staggered_value(2, m)), sc=sc)


# ---------------------------------------------------------------------------------------------
# Solids from their definitions


def regular_ring(n, w, h, phi=0.0):
    return [(w * math.cos(phi + 2 * PI * k / n), w * math.sin(phi + 2 * PI * k / n), h) for k in range(n)]


def circumradius(n, a=1.0):
    return a / (2 * math.sin(PI / n))


def antiprism_height(n, a=1.0):
    """Height between the two n-gons of an antiprism whose edges all have length a."""
    r = circumradius(n, a)
    return SQ(a * a - (2 * r * math.sin(PI / (2 * n))) ** 2)


def pyramid_height(n, a=1.0):
    """Apex height of a pyramid over a regular n-gon whose lateral edges equal the base edge a."""
    return SQ(a * a - circumradius(n, a) ** 2)


def icosahedron():
    pts = []
    for s1 in (1, -1):
        for s2 in (1, -1):
            pts += [(0, s1, s2 * PHI), (s1, s2 * PHI, 0), (s2 * PHI, 0, s1)]
    return pts


def cube():
    return [(x, y, z) for x in (1, -1) for y in (1, -1) for z in (1, -1)]


def cuboctahedron():
    pts = []
    for a in (1, -1):
        for b in (1, -1):
            pts += [(a, b, 0), (a, 0, b), (0, a, b)]
    return pts


def td_orbit(p):
    """Orbit of a point under -43m: all permutations with an even number of sign changes."""
    out = []
    perms = [(0, 1, 2), (1, 2, 0), (2, 0, 1), (0, 2, 1), (2, 1, 0), (1, 0, 2)]
    signs = [(1, 1, 1), (1, -1, -1), (-1, 1, -1), (-1, -1, 1)]
    for pr in perms:
        for s in signs:
            q = (s[0] * p[pr[0]], s[1] * p[pr[1]], s[2] * p[pr[2]])
            if all(norm(sub(q, r)) > 1e-12 for r in out):
                out.append(q)
    return out


def cube_caps(faces):
    """Cube of edge 2 with square pyramids of edge 2 on the given faces (unit normal vectors):
    the apex lies sqrt(2) above the face centre."""
    return cube() + [mul(f, 1 + SQ(2)) for f in faces]


def sphenocorona():
    """J86 from its known coordinate set for edge 2: k is the root near 0.85 of
    60k^4 - 48k^3 - 100k^2 + 56k + 23 = 0 (found by bisection); the point orbits are completed by
    the two mirror planes x = 0 and y = 0. The edge test in verify() confirms the 22 unit edges."""
    def poly(x):
        return 60 * x ** 4 - 48 * x ** 3 - 100 * x ** 2 + 56 * x + 23
    lo, hi = 0.8, 0.9
    assert poly(lo) * poly(hi) < 0
    for _ in range(200):
        mid = (lo + hi) / 2
        if poly(lo) * poly(mid) <= 0:
            hi = mid
        else:
            lo = mid
    k = (lo + hi) / 2
    s = SQ(1 - k * k)
    seeds = [(0, 1, 2 * s), (2 * k, 1, 0), (0, 1 + SQ(3 - 4 * k * k) / s, (1 - 2 * k * k) / s),
             (1, 0, -SQ(2 + 4 * k - 4 * k * k))]
    pts = []
    for p in seeds:
        for sx in (1, -1):
            for sy in (1, -1):
                q = (sx * p[0], sy * p[1], p[2])
                if all(norm(sub(q, r)) > 1e-12 for r in pts):
                    pts.append(q)
    return pts


# ---------------------------------------------------------------------------------------------
# Deforming a model


def deformed(model, values):
    """Prototype after setting parameters (by name; bundle variables under their own names) to new
    values: each belt's turn, width, height and fixed amplitudes move by the change of the
    parameter it carries, with the sign of a '-' name, and scale parameters scale their belts
    (factor parameters are not needed here). Used to show where a dynamic model meets another
    shape."""
    info, belts = model["info"], model["belts"]
    start = {n_: v for (n_, k), v in parameter_values(belts).items()}
    new = dict(start)
    if "bundle_domains" in info:
        env0 = {v: d[2] for v, d in info["bundle_domains"].items()}
        env1 = dict(env0)
        env1.update({k: v for k, v in values.items() if k in env0})
        for env, target in ((env0, start), (env1, new)):
            for aux, expr in info.get("bundle_aux", {}).items():
                env[aux] = evaluate(expr, env)
            for group in info["parameter_bundles"].values():
                for pname, expr in group.items():
                    target[pname] = evaluate(expr, env)
    new.update({k: v for k, v in values.items() if k not in info.get("bundle_domains", {})})
    out = []
    for b in complete(belts):
        b = dict(b)
        for key, v in list(b.items()):
            if not isinstance(v, str) or key == "phi_init" or key == "sc":
                continue
            name = v.lstrip("-")
            s = -1.0 if v.startswith("-") else 1.0
            delta = s * (new[name] - start[name])
            target = {"h": "h_init", "w": "w_init", "phi": "phi_init"}.get(key, key + "_init")
            if key in (">h", ">w"):
                continue
            b[target] += delta
        out.append(b)
    factors = [values[b["sc"]] / start[b["sc"]] if b.get("sc") in values else 1.0 for b in out]
    return [mul(p, f) for f, bp in zip(factors, prototype_by_belt(out)) for p in bp]


def similar(pts, ref):
    return same_set(normalised(pts), normalised(ref), 1e-9)


# ---------------------------------------------------------------------------------------------
# Model records

MODELS = {9: [], 10: [], 11: [], 12: []}
NOTES = []


def add_model(bucket, name, info, belts, comment="", **check):
    """Info keys go in the usual order, except in fixed records, which keep theirs."""
    ordered = info if check.get("fixed") else {k: info[k] for k in INFO_KEY_ORDER if k in info}
    assert set(ordered) == set(info), set(info) - set(ordered)
    MODELS[bucket].append(dict(name=name, info=ordered, belts=belts, comment=comment, **check))


def tags(*t):
    return tuple(t)


def eq_dist(pts):
    d = [norm(p) for p in pts]
    return None if max(d) - min(d) < 1e-9 else "vertices not equidistant from the centre"


# ============================ 9 vertices =====================================================

# J51: trigonal prism of unit edges (triangles at heights +-1/2) with square pyramids of unit
# edges on the three square faces; each apex lies 1/sqrt(2) beyond the face centre, which is at
# the triangle's inradius 1/(2 sqrt 3) from the axis.
j51 = normalised(regular_ring(3, circumradius(3), 0.5) + regular_ring(3, 1 / (2 * SQ(3)) + 1 / SQ(2), 0.0, PI / 3)
                 + regular_ring(3, circumradius(3), -0.5))
j51_belts = rigid_belts(j51)
add_model(9, ">tricapped_trigonal_prism[J51]",
          dict(tags=tags("#johnson", "#rigid", "#essential", "#equilateral", "#deltahedron", "#equator-capped_prism"),
               synonyms=(">J51", ">triaugmented_triangular_prism"),
               point_group="-6m2", axis="-6", variable_count=1),
          j51_belts, "all edges of equal length -> Johnson polyhedron. the classic nine-coordination of "
          "lanthanide aqua ions and of the ReH9 anion.", edges=21)

# J63: icosahedron seen along a threefold axis (triangle, zigzag hexagon, triangle) without the
# three upper vertices of the zigzag, which are pairwise non-adjacent.
ico3 = in_frame(icosahedron(), (1, 1, 1), (0, 1, PHI))
upper_zigzag = [p for p in ico3 if 0 < p[2] < 1]
j63 = normalised([p for p in ico3 if p not in upper_zigzag])
assert len(upper_zigzag) == 3
j63_belts = rigid_belts(j63)
add_model(9, ">tridiminished_icosahedron[J63]",
          dict(tags=tags("#johnson", "#rigid", "#equilateral"), synonyms=(">J63",),
               point_group="3m", axis="3", variable_count=1),
          j63_belts, "an icosahedron missing three mutually non-adjacent vertices; all edges of equal length.",
          edges=15)

# J8: cube of unit edge with a square pyramid of unit edges on top (apex 1/sqrt(2) above the face).
j8 = normalised([(0, 0, 0.5 + 1 / SQ(2))] + regular_ring(4, 1 / SQ(2), 0.5) + regular_ring(4, 1 / SQ(2), -0.5))
add_model(9, ">monocapped_cube[J8]",
          dict(tags=tags("#johnson", "#rigid", "#equilateral", "#capped_cube"),
               synonyms=(">J8", ">elongated_square_pyramid", ">monocapped_tetragonal_prism"),
               point_group="4mm", axis="4", variable_count=1),
          rigid_belts(j8), "a cube with a square pyramid on one face; all edges of equal length.", edges=16)

# J10: square antiprism of unit edges with a square pyramid of unit edges on one square.
h_sa = antiprism_height(4)
j10 = normalised([(0, 0, h_sa / 2 + pyramid_height(4))] + regular_ring(4, circumradius(4), h_sa / 2)
                 + regular_ring(4, circumradius(4), -h_sa / 2, PI / 4))
add_model(9, ">monocapped_tetragonal_antiprism[J10]",
          dict(tags=tags("#johnson", "#rigid", "#essential", "#equilateral"),
               synonyms=(">J10", ">gyroelongated_square_pyramid", ">capped_square_antiprism"),
               point_group="4mm", axis="4", variable_count=1),
          rigid_belts(j10), "a square antiprism with a square pyramid on one square face; all edges of equal "
          "length. a common nine-coordination.", edges=20)

# J3: regular hexagon of unit edge with a unit triangle above it, turned by 30 degrees so that
# each triangle edge faces a hexagon edge across a unit square; the triangle sits sqrt(2/3) high.
j3 = normalised(regular_ring(3, circumradius(3), SQ(2 / 3)) + regular_ring(6, 1.0, 0.0, PI / 6))
add_model(9, ">trigonal_cupola[J3]",
          dict(tags=tags("#johnson", "#rigid", "#equilateral"), synonyms=(">J3",),
               point_group="3m", axis="3", variable_count=1),
          rigid_belts(j3), "a triangle on top of a hexagon joined by alternating squares and triangles; all "
          "edges of equal length.", edges=15)

# Dynamic tricapped trigonal prism: starts as J51 (h1, w1, w2 as in J51 reproduce it exactly).
b = j51_belts
add_model(9, ">tricapped_trigonal_prism",
          dict(tags=tags("#equator-capped_prism", "#dynamic", "#essential", "#symmetry_aligned"),
               synonyms=(">TTP", ">triaugmented_trigonal_prism"),
               point_group="-6m2", axis="-6", variable_count=3),
          [belt(3, b[0].get("h_init", 1.0), b[0].get("w_init", 1.0), None, h="h1", w="w1"),
           belt(3, 0.0, b[1].get("w_init", 1.0), "staggered", w="w2"),
           belt(3, b[2].get("h_init", 1.0), b[2].get("w_init", 1.0), None, h="-h1", w="w1")],
          "a trigonal prism whose three rectangular faces are capped. all degrees of freedom of the -6m2 group; "
          "equal to the Johnson solid at its initial values.")

# Dynamic trigonal cupola: starts as J3; the hexagon may turn its vertices pairwise (~phi1, three
# periods), which keeps the trapezoids planar.
b = rigid_belts(j3)
add_model(9, ">trigonal_cupola",
          dict(tags=tags("#dynamic", "#symmetry_aligned"), synonyms=(">triangular_cupola",),
               point_group="3m", axis="3", variable_count=4),
          [belt(3, b[0].get("h_init", 1.0), b[0].get("w_init", 1.0), None, h="h1", w="w1"),
           belt(6, b[1].get("h_init", 1.0), b[1].get("w_init", 1.0), "staggered", h="h*", w="w2", t_phi="~phi1", t_phi_frq=3)],
          "a triangle above a ditrigon of six vertices; all degrees of freedom of the 3m group. equal to the "
          "Johnson cupola at its initial values.")

# Monocapped tetragonal frustum: starts as J8; the two squares change size independently.
b = rigid_belts(j8)
add_model(9, ">monocapped_tetragonal_frustum",
          dict(tags=tags("#capped_frustum", "#dynamic", "#symmetry_aligned"),
               synonyms=(">monocapped_square_frustum",),
               point_group="4mm", axis="4", variable_count=4),
          [belt(1, b[0].get("h_init", 1.0), 0.0, h="h1"),
           belt(4, b[1].get("h_init", 1.0), b[1].get("w_init", 1.0), None, h="h2", w="w1"),
           belt(4, b[2].get("h_init", 1.0), b[2].get("w_init", 1.0), None, h="h*", w="w2")],
          "two parallel squares of different sizes, capped on top of the smaller one. equal to the monocapped "
          "cube at its initial values.")

# Monocapped tetragonal antifrustum: starts as J10.
b = rigid_belts(j10)
add_model(9, ">monocapped_tetragonal_antifrustum",
          dict(tags=tags("#capped_antifrustum", "#dynamic", "#essential", "#symmetry_aligned"),
               synonyms=(">monocapped_square_antifrustum",),
               point_group="4mm", axis="4", variable_count=4),
          [belt(1, b[0].get("h_init", 1.0), 0.0, h="h1"),
           belt(4, b[1].get("h_init", 1.0), b[1].get("w_init", 1.0), None, h="h2", w="w1"),
           belt(4, b[2].get("h_init", 1.0), b[2].get("w_init", 1.0), "staggered", h="h*", w="w2")],
          "two staggered parallel squares of different sizes, capped on top of one of them. equal to the "
          "Johnson solid J10 at its initial values; the usual model of the capped square antiprism.")

# ============================ 10 vertices ====================================================

# Adamantane: the ten carbon atoms sit on diamond-lattice sites, four CH at (1,1,1)-type corners
# of a tetrahedron and six CH2 at (2,0,0)-type corners of an octahedron; every C-C bond is sqrt(3)
# long and every angle tetrahedral. The threefold axis through one bridgehead atom along z gives
# belts 1/3/3/3: that atom, the three bridging atoms bonded to it, the other three bridgeheads
# (eclipsed with them) and the three remaining bridging atoms.
adam_tet = [(1, 1, 1), (1, -1, -1), (-1, 1, -1), (-1, -1, 1)]
adam_oct = [(2, 0, 0), (-2, 0, 0), (0, 2, 0), (0, -2, 0), (0, 0, 2), (0, 0, -2)]
adam = normalised(in_frame(adam_tet + adam_oct, (1, 1, 1), (2, -1, -1)))


add_model(10, ">adamantane_cage",
          dict(tags=tags("#cage", "#rigid", "#equilateral"), synonyms=(">adamantane_skeleton",),
               point_group="-43m", axis="3", variable_count=1, mol_exclusive=True),
          rigid_belts(adam),
          "the carbon skeleton of adamantane: four bridgehead atoms on a tetrahedron and six bridging atoms on "
          "an octahedron, all bonds equal and all bond angles tetrahedral.", edges=12)

# J86 from its coordinate set, with its twofold axis as z.
j86 = normalised(in_frame(sphenocorona(), (0, 0, 1), (0, 1, 0)))
add_model(10, ">sphenocorona[J86]",
          dict(tags=tags("#johnson", "#rigid", "#essential", "#equilateral"), synonyms=(">J86",),
               point_group="mm2", axis="2", variable_count=1),
          rigid_belts(j86, {0: pair_belt, 1: rect_belt, 2: pair_belt, 3: pair_belt}),
          "all edges of equal length -> Johnson polyhedron. two squares sharing an edge, crowned by a band "
          "of triangles.", edges=22)

# J17: square antiprism of unit edges with square pyramids of unit edges on both squares.
j17 = normalised([(0, 0, h_sa / 2 + pyramid_height(4))] + regular_ring(4, circumradius(4), h_sa / 2)
                 + regular_ring(4, circumradius(4), -h_sa / 2, PI / 4) + [(0, 0, -h_sa / 2 - pyramid_height(4))])
add_model(10, ">bicapped_tetragonal_antiprism[J17]",
          dict(tags=tags("#johnson", "#rigid", "#essential", "#equilateral", "#deltahedron"),
               synonyms=(">J17", ">gyroelongated_square_bipyramid"),
               point_group="-82m", axis="-8", variable_count=1),
          rigid_belts(j17), "all edges of equal length -> Johnson polyhedron and deltahedron. the usual ideal "
          "of ten-coordination.", edges=24)

# J15: cube of unit edge with square pyramids of unit edges on top and bottom.
j15 = normalised([(0, 0, 0.5 + 1 / SQ(2))] + regular_ring(4, 1 / SQ(2), 0.5) + regular_ring(4, 1 / SQ(2), -0.5)
                 + [(0, 0, -0.5 - 1 / SQ(2))])
add_model(10, ">trans-bicapped_cube[J15]",
          dict(tags=tags("#johnson", "#rigid", "#equilateral", "#capped_cube"),
               synonyms=(">J15", ">elongated_square_bipyramid"),
               point_group="4/mmm", axis="4/m", variable_count=1),
          rigid_belts(j15), "a cube with square pyramids on two opposite faces; all edges of equal length.",
          edges=20)

# Cube of edge 2 with unit-edge... (edge-2) pyramids on two adjacent faces (+x, +y); the twofold
# axis runs along (1,1,0) between them.
cis = cube_caps([(1, 0, 0), (0, 1, 0)])
cis = normalised(in_frame(cis, (1, 1, 0), (1, -1, 0)))
add_model(10, ">rigid_cis-bicapped_cube",
          dict(tags=tags("#capped_cube", "#rigid", "#equilateral"), synonyms=(">cis-bicapped_cube",),
               point_group="mm2", axis="2", variable_count=1),
          rigid_belts(cis, {0: pair_belt, 1: pair_belt, 2: rect_belt, 3: pair_belt}),
          "a cube with square pyramids on two adjacent faces; all edges of equal length.", edges=20)

# Equilateral pentagonal prism and antiprism of unit edges.
epp = normalised(regular_ring(5, circumradius(5), 0.5) + regular_ring(5, circumradius(5), -0.5))
add_model(10, ">equilateral_pentagonal_prism",
          dict(tags=tags("#prism", "#rigid", "#equilateral", "#equidistant"), shape_type="spherical",
               point_group="-[10]m2", axis="-10", variable_count=1),
          rigid_belts(epp), "a pentagonal prism with square faces.", edges=15)
h_pa = antiprism_height(5)
epa = normalised(regular_ring(5, circumradius(5), h_pa / 2) + regular_ring(5, circumradius(5), -h_pa / 2, PI / 5))
add_model(10, ">equilateral_pentagonal_antiprism",
          dict(tags=tags("#antiprism", "#rigid", "#equilateral", "#equidistant"), shape_type="spherical",
               point_group="-5m", axis="-5", variable_count=1),
          rigid_belts(epa), "a pentagonal antiprism with equilateral triangles; the icosahedron without its "
          "two apices.", edges=20)

# J62: icosahedron without two vertices at the second-neighbour distance (0, 1, +-phi); the
# twofold axis through the gap is y, brought to z.
j62 = [p for p in icosahedron() if not (p[0] == 0 and p[1] == 1)]
assert len(j62) == 10
j62 = normalised(in_frame(j62, (0, 1, 0), (1, 0, 0)))
add_model(10, ">meta-bidiminished_icosahedron[J62]",
          dict(tags=tags("#johnson", "#rigid", "#equilateral"), synonyms=(">J62",),
               point_group="mm2", axis="2", variable_count=1),
          rigid_belts(j62, {0: pair_belt, 1: rect_belt, 2: pair_belt, 3: pair_belt}),
          "an icosahedron missing two vertices that are neither adjacent nor opposite; all edges of equal "
          "length.", edges=20)

# Naphthalene: two regular hexagons of unit bonds sharing an edge, in the xy plane with the
# shared bond along x; belts from the axis outwards (the shared bond, the four alpha and the four
# beta carbons), as planar models are filled innermost first.
naph = [(0.5, 0, 0), (-0.5, 0, 0)]
for sx in (1, -1):
    for sy in (1, -1):
        naph += [(sx * 1.0, sy * SQ(3) / 2, 0), (sx * 0.5, sy * SQ(3), 0)]
naph = sorted(normalised(naph), key=norm)
nb = [belt(2, 0.0, pair_belt(naph[0:2], 2).get("w_init", 1.0), None, sc="sc1"),
      rect_belt(naph[2:6], 2), rect_belt(naph[6:10], 2)]


def planar_hexagons(pts):
    d, k = edges(pts)
    return None if k == 11 and all(abs(p[2]) < 1e-12 for p in pts) else f"{k} bonds"


add_model(10, ">naphthalene_skeleton",
          dict(tags=tags("#molecule", "#oblate", "#planar", "#rigid"), shape_type="planar",
               point_group="mmm", axis="2/m", variable_count=1, mol_exclusive=True),
          nb, "the carbon skeleton of naphthalene: two fused regular hexagons with equal bonds, rigid like "
          "the aromatic rings of the other skeletons.", checks=[planar_hexagons])

# Tetracapped octahedron: the adamantane cage's two vertex sets in its frame, each with its own
# scale (sc1 the capping tetrahedron, sc2 the octahedron); at equal scales every vertex lies on
# the unit sphere, and sc1/sc2 = sqrt(3)/2 gives adamantane again.
tco = in_frame([mul(p, 1 / SQ(3)) for p in adam_tet] + [mul(p, 0.5) for p in adam_oct], (1, 1, 1), (2, -1, -1))
tb = rigid_belts(tco)
for i in (1, 3):
    tb[i]["sc"] = "sc2"
add_model(10, ">tetracapped_octahedron",
          dict(tags=tags("#dynamic", "#symmetry_aligned"), point_group="-43m", axis="3", variable_count=2),
          tb, "an octahedron with four of its faces capped in tetrahedral arrangement; octahedron and tetrahedron "
          "scale independently, so the cage of adamantane is one of its shapes.")

# Dynamic pentagonal prism and antiprism: heights +-1 and widths 1, like the trigonal ones.
add_model(10, ">pentagonal_prism",
          dict(tags=tags("#prism", "#dynamic", "#essential", "#symmetry_aligned", "#equidistant"),
               shape_type="spherical", point_group="-[10]m2", axis="-10", variable_count=2),
          [belt(5, 1.0, 1.0, None, h="h1", w="w1"), belt(5, -1.0, 1.0, None, h="-h1", w="w1")],
          "two eclipsed regular pentagons; stretched or compressed along the fivefold axis.")
add_model(10, ">pentagonal_antiprism",
          dict(tags=tags("#antiprism", "#dynamic", "#essential", "#symmetry_aligned", "#equidistant"),
               shape_type="spherical", point_group="-5m", axis="-5", variable_count=2),
          [belt(5, 1.0, 1.0, None, h="h1", w="w1"), belt(5, -1.0, 1.0, "staggered", h="-h1", w="w1")],
          "two staggered regular pentagons; stretched or compressed along the fivefold axis.")

# Twisted pentagonal prism: the pentagons counter-rotate; phi1 = 0 is the prism, phi1 = pi/10 the
# antiprism; it starts halfway, at pi/20.
add_model(10, ">twisted_pentagonal_prism",
          dict(tags=tags("#twisted_prism", "#dynamic", "#symmetry_aligned", "#equidistant"),
               shape_type="spherical", point_group="52", axis="5", variable_count=3),
          [belt(5, 1.0, 1.0, PI / 20, h="h1", w="w1", phi="phi1"),
           belt(5, -1.0, 1.0, -PI / 20, h="-h1", w="w1", phi="-phi1")],
          "two regular pentagons twisted against each other about the fivefold axis; the prism at zero twist, "
          "the antiprism at 36 degrees.")

# Bicapped tetragonal prism and antiprism: start as J15 and J17.
b = rigid_belts(j15)
add_model(10, ">bicapped_tetragonal_prism",
          dict(tags=tags("#axis-capped_prism", "#dynamic", "#essential", "#symmetry_aligned"),
               synonyms=(">bicapped_square_prism",),
               point_group="4/mmm", axis="4/m", variable_count=3),
          [belt(1, b[0].get("h_init", 1.0), 0.0, h="h1"),
           belt(4, b[1].get("h_init", 1.0), b[1].get("w_init", 1.0), None, h="h2", w="w1"),
           belt(4, b[2].get("h_init", 1.0), b[2].get("w_init", 1.0), None, h="-h2", w="w1"),
           belt(1, b[3].get("h_init", 1.0), 0.0, h="-h1")],
          "a tetragonal prism capped on both square faces. equal to the Johnson solid J15 at its initial values.")
b = rigid_belts(j17)
add_model(10, ">bicapped_tetragonal_antiprism",
          dict(tags=tags("#scalenohedron", "#dynamic", "#essential", "#symmetry_aligned"),
               synonyms=(">bicapped_square_antiprism",),
               point_group="-82m", axis="-8", variable_count=3),
          [belt(1, b[0].get("h_init", 1.0), 0.0, h="h1"),
           belt(4, b[1].get("h_init", 1.0), b[1].get("w_init", 1.0), None, h="h2", w="w1"),
           belt(4, b[2].get("h_init", 1.0), b[2].get("w_init", 1.0), "staggered", h="-h2", w="w1"),
           belt(1, b[3].get("h_init", 1.0), 0.0, h="-h1")],
          "a tetragonal antiprism capped on both square faces. equal to the Johnson solid J17 at its initial "
          "values; with the squares drawn together it becomes a scalenohedron around a zigzag octagon.")

# Monocapped trigonal cupola: J3 with a cap below the hexagon, as deep as the triangle is high
# (where the centre of a mirrored triangle would be); no rigid form exists in the library.
mtc = normalised(regular_ring(3, circumradius(3), SQ(2 / 3)) + regular_ring(6, 1.0, 0.0, PI / 6) + [(0, 0, -SQ(2 / 3))])
b = rigid_belts(mtc)
add_model(10, ">monocapped_trigonal_cupola",
          dict(tags=tags("#dynamic", "#symmetry_aligned"), point_group="3m", axis="3", variable_count=5),
          [belt(3, b[0].get("h_init", 1.0), b[0].get("w_init", 1.0), None, h="h1", w="w1"),
           belt(6, b[1].get("h_init", 1.0), b[1].get("w_init", 1.0), "staggered", h="h2", w="w2", t_phi="~phi1", t_phi_frq=3),
           belt(1, b[2].get("h_init", 1.0), 0.0, h="h*")],
          "a trigonal cupola capped below its six-vertex face; all degrees of freedom of the 3m group.")

# Fulvalene skeleton: fixed record.
add_model(10, ">fulvalene_skeleton",
          dict(tags=tags("#molecule", "#prolate", "#dynamic", "#planar", "#constrained_parameters"),
               mol_exclusive=True, shape_type="prolate",
               parameter_bundles={"v1": {">h1": "v1", ">w1": "v1"}},
               bundle_domains={"v1": (0.1, 3.0, 0.6014272595598467)},
               point_group="mmm", axis="2/m", variable_count=2),
          [belt(2, 1.3757718192371748, 0.3373905323192926, h="h1", xh=">h1", xh_factor=math.sin(0.3 * PI),
                xw=">w1", xw_factor=math.cos(0.3 * PI)),
           belt(2, 0.734016890640067, 0.5459093487750353, h="h1", xh=">h1", xh_factor=-math.sin(0.1 * PI),
                xw=">w1", xw_factor=math.cos(0.1 * PI)),
           belt(1, 0.3373905323192926, 0.0, h="h1", xh=">h1", xh_factor=-1.0),
           belt(1, -0.3373905323192926, 0.0, h="-h1", xh=">h1", xh_factor=1.0),
           belt(2, -0.734016890640067, 0.5459093487750353, h="-h1", xh=">h1", xh_factor=math.sin(0.1 * PI),
                xw=">w1", xw_factor=math.cos(0.1 * PI)),
           belt(2, -1.3757718192371748, 0.3373905323192926, h="-h1", xh=">h1", xh_factor=-math.sin(0.3 * PI),
                xw=">w1", xw_factor=math.cos(0.3 * PI))],
          "two regular pentagons of equal sizes on a stick. their distance from each other may change, but they "
          "remain equilateral and parallel and their internal angles are conserved.", fixed=True)

# ============================ 11 vertices ====================================================

# Edshammar polyhedron, rigid form: a trigonal prism capped over all five faces, the eleven vertices
# on the unit sphere as far apart as the -6m2 symmetry lets them be. With the prism vertices at
# polar angle t, the axial caps are 2 sin(t/2) from them and the prism's lateral edges 2 cos(t);
# the smaller of the two is largest where they meet, at t = 60 degrees: prism at heights +-1/2 and
# width sqrt(3)/2, and nine vertex pairs (six cap contacts, three lateral edges) one radius apart.
h_ed, w_ed = 0.5, SQ(3) / 2
edsh = ([(0, 0, 1.0)] + regular_ring(3, w_ed, h_ed) + regular_ring(3, 1.0, 0.0, PI / 3) + regular_ring(3, w_ed, -h_ed)
        + [(0, 0, -1.0)])
edsh_belts = rigid_belts(edsh)


def closest_contacts(pts):
    d, k = edges(pts)
    return None if k == 9 and abs(d - 1.0) < 1e-12 else f"{k} closest pairs at {d}"


add_model(11, ">rigid_edshammar_polyhedron",
          dict(tags=tags("#rigid", "#essential", "#equidistant"), synonyms=(">edshammar_polyhedron",),
               shape_type="spherical", point_group="-6m2", axis="-6", variable_count=1),
          edsh_belts, "a trigonal prism capped over all five faces, its eleven vertices on a sphere and as far "
          "apart as the -6m2 symmetry allows: the lateral prism edges and the edges to the two axial caps equal "
          "the radius. eleven-coordination in intermetallics.",
          checks=[eq_dist, closest_contacts])

# Two regular octahedra of unit edge sharing a face, with their centres: the shared triangle lies at
# height 0, the octahedra's centres at +-1/sqrt(6) and their outer faces at +-sqrt(2/3).
fsod = normalised(regular_ring(3, circumradius(3), SQ(2 / 3)) + [(0, 0, 1 / SQ(6))]
                  + regular_ring(3, circumradius(3), 0.0, PI / 3) + [(0, 0, -1 / SQ(6))]
                  + regular_ring(3, circumradius(3), -SQ(2 / 3)))


def octahedra_regular(pts):
    cen = [pts[3], pts[7]]
    lig = [p for i, p in enumerate(pts) if i not in (3, 7)]
    for c in cen:
        d = sorted(norm(sub(c, p)) for p in lig)[:6]
        if d[5] - d[0] > 1e-12:
            return "central atom not equidistant from its six ligands"
    d, k = edges(lig)
    return None if k == 21 else f"{k} octahedron edges"


add_model(11, ">face-sharing_octahedron_doublet",
          dict(tags=tags("#molecule", "#rigid"), synonyms=(">face-sharing_bioctahedron",),
               point_group="-6m2", axis="-6", variable_count=1, mol_exclusive=True),
          rigid_belts(fsod), "two regular octahedra sharing a face, together with their two central atoms, "
          "as in the nonahalide dimetallates.", edges=12, checks=[octahedra_regular])

# Cube of edge 2 with square pyramids (edge 2) on the three faces around one corner; the threefold
# axis through that corner is z.
fac = normalised(in_frame(cube_caps([(1, 0, 0), (0, 1, 0), (0, 0, 1)]), (1, 1, 1), (1, 0, 0)))
add_model(11, ">rigid_fac-tricapped_cube",
          dict(tags=tags("#capped_cube", "#rigid", "#equilateral"), synonyms=(">fac-tricapped_cube",),
               point_group="3m", axis="3", variable_count=1),
          rigid_belts(fac), "a cube with square pyramids on three faces that meet at one corner; all edges of "
          "equal length.", edges=24)

# Cube of edge 2 with square pyramids on two opposite faces (+-x) and on a third (+y); the twofold
# axis is y.
mer = normalised(in_frame(cube_caps([(1, 0, 0), (-1, 0, 0), (0, 1, 0)]), (0, 1, 0), (1, 0, 0)))
add_model(11, ">rigid_mer-tricapped_cube",
          dict(tags=tags("#capped_cube", "#rigid", "#equilateral"), synonyms=(">mer-tricapped_cube",),
               point_group="mm2", axis="2", variable_count=1),
          rigid_belts(mer, {2: pair_belt}), "a cube with square pyramids on three faces, two of them opposite; "
          "all edges of equal length.", edges=24)

# J11: pentagonal antiprism of unit edges with a pentagonal pyramid of unit edges on one pentagon.
j11 = normalised([(0, 0, h_pa / 2 + pyramid_height(5))] + regular_ring(5, circumradius(5), h_pa / 2)
                 + regular_ring(5, circumradius(5), -h_pa / 2, PI / 5))
add_model(11, ">monodiminished_icosahedron[J11]",
          dict(tags=tags("#johnson", "#rigid", "#equilateral"),
               synonyms=(">J11", ">gyroelongated_pentagonal_pyramid"),
               point_group="5m", axis="5", variable_count=1),
          rigid_belts(j11), "an icosahedron missing one vertex; all edges of equal length.", edges=25)

# J9: pentagonal prism of unit edges with a pentagonal pyramid of unit edges on one pentagon.
j9 = normalised([(0, 0, 0.5 + pyramid_height(5))] + regular_ring(5, circumradius(5), 0.5)
                + regular_ring(5, circumradius(5), -0.5))
add_model(11, ">monocapped_pentagonal_prism[J9]",
          dict(tags=tags("#johnson", "#rigid", "#equilateral", "#axis-capped_prism"),
               synonyms=(">J9", ">elongated_pentagonal_pyramid"),
               point_group="5m", axis="5", variable_count=1),
          rigid_belts(j9), "a pentagonal prism with a pentagonal pyramid on one face; all edges of equal length.",
          edges=20)

# Dynamic Edshammar polyhedron: the five caps stay at one common distance v1 from the centre while
# the prism changes height and width; v1 = 1 with h1 = 1/2, w1 = sqrt(3)/2 is the rigid form.
b = edsh_belts
add_model(11, ">dynamic_edshammar_polyhedron",
          dict(tags=tags("#dynamic", "#essential", "#constrained_parameters"),
               parameter_bundles={"v1": {"h_cap": "v1", "w_cap": "v1"}},
               bundle_domains={"v1": (0.0, 10.0, 1.0)},
               point_group="-6m2", axis="-6", variable_count=3),
          [belt(1, 1.0, 0.0, h="h_cap"),
           belt(3, b[1].get("h_init", 1.0), b[1].get("w_init", 1.0), None, h="h1", w="w1"),
           belt(3, 0.0, 1.0, "staggered", w="w_cap"),
           belt(3, b[3].get("h_init", 1.0), b[3].get("w_init", 1.0), None, h="-h1", w="w1"),
           belt(1, -1.0, 0.0, h="-h_cap")],
          "a pentacapped trigonal prism whose five caps keep a common distance from the centre; the prism may "
          "change its height and width.")

# Fully capped trigonal prism: all degrees of freedom of -6m2; starts as the rigid Edshammar form.
add_model(11, ">fully_capped_trigonal_prism",
          dict(tags=tags("#fully_capped_prism", "#dynamic", "#essential", "#symmetry_aligned"),
               synonyms=(">pentacapped_trigonal_prism",),
               point_group="-6m2", axis="-6", variable_count=4),
          [belt(1, 1.0, 0.0, h="h1"),
           belt(3, b[1].get("h_init", 1.0), b[1].get("w_init", 1.0), None, h="h2", w="w1"),
           belt(3, 0.0, 1.0, "staggered", w="w2"),
           belt(3, b[3].get("h_init", 1.0), b[3].get("w_init", 1.0), None, h="-h2", w="w1"),
           belt(1, -1.0, 0.0, h="-h1")],
          "a trigonal prism capped over all five faces, with all degrees of freedom of the -6m2 group.")

# Monocapped pentagonal frustum and antifrustum: start as J9 and J11.
b = rigid_belts(j9)
add_model(11, ">monocapped_pentagonal_frustum",
          dict(tags=tags("#capped_frustum", "#dynamic", "#symmetry_aligned"),
               point_group="5m", axis="5", variable_count=4),
          [belt(1, b[0].get("h_init", 1.0), 0.0, h="h1"),
           belt(5, b[1].get("h_init", 1.0), b[1].get("w_init", 1.0), None, h="h2", w="w1"),
           belt(5, b[2].get("h_init", 1.0), b[2].get("w_init", 1.0), None, h="h*", w="w2")],
          "two eclipsed parallel pentagons of different sizes, capped on top of one of them. equal to the Johnson "
          "solid J9 at its initial values.")
b = rigid_belts(j11)
add_model(11, ">monocapped_pentagonal_antifrustum",
          dict(tags=tags("#capped_antifrustum", "#dynamic", "#essential", "#symmetry_aligned"),
               point_group="5m", axis="5", variable_count=4),
          [belt(1, b[0].get("h_init", 1.0), 0.0, h="h1"),
           belt(5, b[1].get("h_init", 1.0), b[1].get("w_init", 1.0), None, h="h2", w="w1"),
           belt(5, b[2].get("h_init", 1.0), b[2].get("w_init", 1.0), "staggered", h="h*", w="w2")],
          "two staggered parallel pentagons of different sizes, capped on top of one of them. equal to the "
          "monodiminished icosahedron at its initial values.")

# ============================ 12 vertices ====================================================


ico = [tuple(p) for p in
       prototype([belt(3, 0.794654472291766, 0.6070619982066864, sc="sc1"),
                  belt(6, 0.0, 0.982246946376846, sc="sc1", t_h_frq=3, t_h_init=-0.18759247408508006),
                  belt(3, -0.794654472291766, 0.6070619982066864, "staggered", sc="sc1")])]
assert edges(ico)[1] == 30
add_model(12, ">platonic_icosahedron",
          dict(tags=tags("#platonic", "#frank_kasper", "#rigid", "#essential", "#symmetry_aligned", "#equilateral",
                         "#equidistant", "#deltahedron"),
               synonyms=(">icosahedron", ">Z12"), shape_type="spherical", point_group="-5m-3", axis="-3",
               variable_count=1),
          [belt(3, 0.794654472291766, 0.6070619982066864, sc="sc1"),
           belt(6, 0.0, 0.982246946376846, sc="sc1", t_h_frq=3, t_h_init=-0.18759247408508006),
           belt(3, -0.794654472291766, 0.6070619982066864, "staggered", sc="sc1")],
          "the regular icosahedron; the twelve-coordination of Frank-Kasper phases and of many boron clusters.",
          fixed=True, edges=30)

# Cuboctahedron: the (+-1, +-1, 0) permutations, seen along a fourfold axis (squares at 0, 45, 0 deg).
cubo = normalised(cuboctahedron())
add_model(12, ">archimedean_cuboctahedron",
          dict(tags=tags("#archimedean", "#rigid", "#essential", "#symmetry_aligned", "#equilateral", "#equidistant"),
               synonyms=(">cuboctahedron",), shape_type="spherical", point_group="m-3m", axis="4/m",
               variable_count=1),
          rigid_belts(cubo), "the twelve-coordination of cubic close packing.", edges=24)

# J16: pentagonal prism of unit edges with pentagonal pyramids of unit edges on both pentagons.
j16 = normalised([(0, 0, 0.5 + pyramid_height(5))] + regular_ring(5, circumradius(5), 0.5)
                 + regular_ring(5, circumradius(5), -0.5) + [(0, 0, -0.5 - pyramid_height(5))])
add_model(12, ">bicapped_pentagonal_prism[J16]",
          dict(tags=tags("#johnson", "#rigid", "#equilateral", "#axis-capped_prism"),
               synonyms=(">J16", ">elongated_pentagonal_bipyramid"),
               point_group="-[10]m2", axis="-10", variable_count=1),
          rigid_belts(j16), "a pentagonal prism with pentagonal pyramids on both pentagons; all edges of equal "
          "length.", edges=25)

# Truncated tetrahedron: the (3, 1, 1) orbit of -43m, along a -4 axis with the pairs of vertices
# nearest the axis at 0 and 90 degrees; the middle layers are rectangles.
tt_pts = normalised(in_frame(td_orbit((3, 1, 1)), (0, 0, 1), (1, 1, 0)))
tt_belts = rigid_belts(tt_pts, {0: pair_belt, 1: rect_belt, 2: rect_belt, 3: pair_belt})
add_model(12, ">archimedean_truncated_tetrahedron",
          dict(tags=tags("#archimedean", "#rigid", "#equilateral", "#equidistant"),
               synonyms=(">truncated_tetrahedron",), shape_type="spherical", point_group="-43m", axis="-4",
               variable_count=1),
          tt_belts, "a tetrahedron with its corners cut off down to regular hexagons; capped over its four "
          "hexagons it becomes the sixteen-vertex Friauf polyhedron.", edges=18)

# J27: regular hexagon of unit edge between two unit triangles, both turned by 30 degrees against
# it and eclipsed with each other, sqrt(2/3) above and below.
j27 = normalised(regular_ring(3, circumradius(3), SQ(2 / 3)) + regular_ring(6, 1.0, 0.0, PI / 6)
                 + regular_ring(3, circumradius(3), -SQ(2 / 3)))
j27_belts = rigid_belts(j27)
add_model(12, ">anticuboctahedron[J27]",
          dict(tags=tags("#johnson", "#rigid", "#essential", "#equilateral", "#equidistant"),
               synonyms=(">J27", ">triangular_orthobicupola", ">twinned_cuboctahedron"),
               shape_type="spherical", point_group="-6m2", axis="-6", variable_count=1),
          j27_belts, "the twelve-coordination of hexagonal close packing: a cuboctahedron whose lower half is "
          "turned by 60 degrees. all edges of equal length.", edges=24, checks=[eq_dist])

# Cube of edge 2 with square pyramids on its four side faces, turned so the top square has a vertex
# at 0 degrees.
tcc = normalised(in_frame(cube_caps([(1, 0, 0), (-1, 0, 0), (0, 1, 0), (0, -1, 0)]), (0, 0, 1), (1, 1, 0)))
add_model(12, ">rigid_tetracapped_cube",
          dict(tags=tags("#capped_cube", "#rigid", "#equilateral"), synonyms=(">tetracapped_cube",),
               point_group="4/mmm", axis="4/m", variable_count=1),
          rigid_belts(tcc), "a cube with square pyramids on its four side faces; all edges of equal length.",
          edges=28)

# Equilateral hexagonal prism and antiprism of unit edges.
ehp = normalised(regular_ring(6, 1.0, 0.5) + regular_ring(6, 1.0, -0.5))
add_model(12, ">equilateral_hexagonal_prism",
          dict(tags=tags("#prism", "#rigid", "#equilateral", "#equidistant"), shape_type="spherical",
               point_group="6/mmm", axis="6/m", variable_count=1),
          rigid_belts(ehp), "a hexagonal prism with square faces.", edges=18)
h_ha = antiprism_height(6)
eha = normalised(regular_ring(6, 1.0, h_ha / 2) + regular_ring(6, 1.0, -h_ha / 2, PI / 6))
add_model(12, ">equilateral_hexagonal_antiprism",
          dict(tags=tags("#antiprism", "#rigid", "#equilateral", "#equidistant"), shape_type="spherical",
               point_group="-[12]2m", axis="-12", variable_count=1),
          rigid_belts(eha), "a hexagonal antiprism with equilateral triangles.", edges=24)

# Elongated gyrobifastigium: a cube of unit edge with a triangular prism roof (ridge of unit length,
# sqrt(3)/2 above the face) on top and bottom, the bottom ridge turned by 90 degrees.
egb = normalised([(0.5, 0, 0.5 + SQ(3) / 2), (-0.5, 0, 0.5 + SQ(3) / 2)]
                 + regular_ring(4, 1 / SQ(2), 0.5, PI / 4) + regular_ring(4, 1 / SQ(2), -0.5, PI / 4)
                 + [(0, 0.5, -0.5 - SQ(3) / 2), (0, -0.5, -0.5 - SQ(3) / 2)])
add_model(12, ">rigid_elongated_gyrobifastigium",
          dict(tags=tags("#rigid", "#equilateral"), synonyms=(">elongated_gyrobifastigium",),
               point_group="-42m", axis="-4", variable_count=1),
          rigid_belts(egb, {0: pair_belt, 3: pair_belt}),
          "a cube with a triangular prism roof on top and bottom, the two ridges crossed. all edges of equal "
          "length; the roof triangles lie in the planes of the cube's side faces.", edges=22)

# Dynamic snub trigonal antiprism: the icosahedron along a threefold axis with the zigzag of the
# middle hexagon free (~h1, three periods); the given icosahedron is its initial shape.
add_model(12, ">dynamic_snub_trigonal_antiprism",
          dict(tags=tags("#frank_kasper", "#dynamic", "#symmetry_aligned"), synonyms=(">snub_trigonal_antiprism",),
               point_group="-3m", axis="-3", variable_count=4),
          [belt(3, 0.794654472291766, 0.6070619982066864, h="h1", w="w1"),
           belt(6, 0.0, 0.982246946376846, w="w2", t_h="~h1", t_h_frq=3, t_h_init=-0.18759247408508006),
           belt(3, -0.794654472291766, 0.6070619982066864, "staggered", h="-h1", w="w1")],
          "two staggered triangles and a zigzag hexagon between them, with all degrees of freedom of the -3m "
          "group; the icosahedron at its initial values.")

# Dynamic trigonal orthobicupola: starts as J27; the hexagon may turn its vertices pairwise.
b = j27_belts
add_model(12, ">dynamic_trigonal_orthobicupola",
          dict(tags=tags("#dynamic", "#essential", "#symmetry_aligned"),
               synonyms=(">dynamic_anticuboctahedron",),
               point_group="-6m2", axis="-6", variable_count=4),
          [belt(3, b[0].get("h_init", 1.0), b[0].get("w_init", 1.0), None, h="h1", w="w1"),
           belt(6, 0.0, b[1].get("w_init", 1.0), "staggered", w="w2", t_phi="~phi1", t_phi_frq=3),
           belt(3, b[2].get("h_init", 1.0), b[2].get("w_init", 1.0), None, h="-h1", w="w1")],
          "two eclipsed triangles around a ditrigon of six vertices, with all degrees of freedom of the -6m2 "
          "group; the anticuboctahedron at its initial values.")

add_model(12, ">hexagonal_prism",
          dict(tags=tags("#prism", "#dynamic", "#essential", "#symmetry_aligned", "#equidistant"),
               shape_type="spherical", point_group="6/mmm", axis="6/m", variable_count=2),
          [belt(6, 1.0, 1.0, None, h="h1", w="w1"), belt(6, -1.0, 1.0, None, h="-h1", w="w1")],
          "two eclipsed regular hexagons; stretched or compressed along the sixfold axis.")
add_model(12, ">hexagonal_antiprism",
          dict(tags=tags("#antiprism", "#dynamic", "#essential", "#symmetry_aligned", "#equidistant"),
               shape_type="spherical", point_group="-[12]2m", axis="-12", variable_count=2),
          [belt(6, 1.0, 1.0, None, h="h1", w="w1"), belt(6, -1.0, 1.0, "staggered", h="-h1", w="w1")],
          "two staggered regular hexagons; stretched or compressed along the sixfold axis.")

# The cuboctahedron at the scale of the (+-1, +-1, 0) permutations, along a threefold axis: the
# common start of the trigonal gyrobicupola and the trigonally distorted cuboctahedra.
cubo3 = in_frame(cuboctahedron(), (1, 1, 1), (1, 1, 0))
c3 = rigid_belts(cubo3)
assert [x["n"] for x in c3] == [3, 6, 3] and c3[1].get("phi_init") == "staggered" and c3[2].get("phi_init") == "staggered"
T3h, T3w, M3w = c3[0].get("h_init", 1.0), c3[0].get("w_init", 1.0), c3[1].get("w_init", 1.0)
add_model(12, ">dynamic_trigonal_gyrobicupola",
          dict(tags=tags("#dynamic", "#symmetry_aligned"), synonyms=(">triangular_gyrobicupola",),
               point_group="-3m", axis="-3", variable_count=3),
          [belt(3, T3h, T3w, None, h="h1", w="w1"),
           belt(6, 0.0, M3w, "staggered", w="w2"),
           belt(3, -T3h, T3w, "staggered", h="-h1", w="w1")],
          "two staggered triangles around a regular hexagon, with all degrees of freedom of the -3m group; the "
          "cuboctahedron seen along a threefold axis at its initial values.")

# Along the fourfold axis at the same scale: squares at heights +-1 of width 1, the middle square
# of width sqrt(2) turned by 45 degrees.
add_model(12, ">tetracapped_tetragonal_prism",
          dict(tags=tags("#equator-capped_prism", "#dynamic", "#symmetry_aligned"),
               synonyms=(">tetracapped_square_prism",),
               point_group="4/mmm", axis="4/m", variable_count=3),
          [belt(4, 1.0, 1.0, None, h="h1", w="w1"),
           belt(4, 0.0, SQ(2), "staggered", w="w2"),
           belt(4, -1.0, 1.0, None, h="-h1", w="w1")],
          "a tetragonal prism with its four side faces capped, with all degrees of freedom of the 4/mmm group; "
          "the cuboctahedron at its initial values.")

b = rigid_belts(j16)
add_model(12, ">bicapped_pentagonal_prism",
          dict(tags=tags("#axis-capped_prism", "#dynamic", "#symmetry_aligned"),
               point_group="-[10]m2", axis="-10", variable_count=3),
          [belt(1, b[0].get("h_init", 1.0), 0.0, h="h1"),
           belt(5, b[1].get("h_init", 1.0), b[1].get("w_init", 1.0), None, h="h2", w="w1"),
           belt(5, b[2].get("h_init", 1.0), b[2].get("w_init", 1.0), None, h="-h2", w="w1"),
           belt(1, b[3].get("h_init", 1.0), 0.0, h="-h1")],
          "a pentagonal prism capped on both pentagons. equal to the Johnson solid J16 at its initial values.")

# Pyritohedral icosahedra: the (0, +-a, +-b) cyclic permutations on the unit sphere with
# a = sin(pi/4 - v1), b = cos(pi/4 - v1); v1 = 0 is the cuboctahedron, v1 = pi/4 - atan(1/phi)
# the regular icosahedron, v1 = +-pi/4 the octahedron (vertices pairwise merged). Seen along z,
# the pairs (0, +-a, +-b) and (+-b, 0, +-a) swap the roles of a and b, and the middle rectangle
# (+-a, +-b, 0) turns its vertices pairwise by v1 (by -v1 in the frame used, whose x is the old y).
a0 = math.sin(PI / 4)
pyr = dict(name=">pyritohedral_icosahedron",
           info=dict(tags=tags("#frank_kasper", "#dynamic", "#symmetry_aligned", "#equidistant",
                               "#constrained_parameters"),
                     synonyms=(">jitterbug_icosahedron",), shape_type="spherical",
                     point_group="m-3", axis="2/m", variable_count=2,
                     parameter_bundles={"v1": {"h_py": "cos(pi / 4 - v1)", "w_py": "sin(pi / 4 - v1)", "~twist": "-v1"}},
                     bundle_domains={"v1": (-PI / 4, PI / 4, 0.0)}),
           belts=[belt(2, a0, a0, None, sc="sc1", h="h_py", w="w_py"),
                  belt(2, a0, a0, "staggered", sc="sc1", h="w_py", w="h_py"),
                  belt(4, 0.0, 1.0, "staggered", sc="sc1", t_phi="~twist"),
                  belt(2, -a0, a0, "staggered", sc="sc1", h="-w_py", w="h_py"),
                  belt(2, -a0, a0, None, sc="sc1", h="-h_py", w="w_py")])


def pyritohedral_points(v):
    a, bb = math.sin(PI / 4 - v), math.cos(PI / 4 - v)
    pts = []
    for s1 in (1, -1):
        for s2 in (1, -1):
            pts += [(0, s1 * a, s2 * bb), (s2 * bb, 0, s1 * a), (s1 * a, s2 * bb, 0)]
    return in_frame(pts, (0, 0, 1), (0, 1, 0))


v_ico = PI / 4 - math.atan(1 / PHI)
pyr_checks = [lambda pts: None if similar(pts, pyritohedral_points(0.0)) else "not the cuboctahedron",
              lambda pts: None if similar(deformed(pyr, {"v1": 0.3}), pyritohedral_points(0.3)) else "family wrong",
              lambda pts: None if edges(deformed(pyr, {"v1": v_ico}))[1] == 30 else "no icosahedron"]
add_model(12, pyr["name"], pyr["info"], pyr["belts"],
          "the cuboctahedron turning into the icosahedron and on into the octahedron by a concerted twist of its "
          "eight triangles, keeping the m-3 symmetry: the regular icosahedron at v1 = 0.2318, the cuboctahedron "
          "at v1 = 0.", checks=pyr_checks)

# Elpasolite cuboctahedron: the -43m orbit of (t, 1, 1) on the unit sphere; t = 0 is the
# cuboctahedron, positive t shrinks four of its triangles and enlarges the other four (t -> 1
# merges them into the corners of a tetrahedron; the truncated tetrahedron lies beyond, at t = 3).
elp = dict(name=">elpasolite_cuboctahedron",
           info=dict(tags=tags("#dynamic", "#symmetry_aligned", "#equidistant", "#constrained_parameters"),
                     synonyms=(">tetrahedral_cuboctahedron",), shape_type="spherical",
                     point_group="-43m", axis="-4", variable_count=2,
                     parameter_bundles={"v1": {"h_el": "1 / sqrt(2 + v1 ** 2)",
                                               "w_el": "sqrt(1 + v1 ** 2) / sqrt(2 + v1 ** 2)",
                                               "~phi_el": "atan(v1)",
                                               "w2_el": "sqrt(2) / sqrt(2 + v1 ** 2)",
                                               "~h_el": "v1 / sqrt(2 + v1 ** 2)"}},
                     bundle_domains={"v1": (-1.0, 1.0, 0.0)}),
           belts=[belt(4, 1 / SQ(2), 1 / SQ(2), None, sc="sc1", h="h_el", w="w_el", t_phi="~phi_el"),
                  belt(4, 0.0, 1.0, "staggered", sc="sc1", w="w2_el", t_h="~h_el"),
                  belt(4, -1 / SQ(2), 1 / SQ(2), None, sc="sc1", h="-h_el", w="w_el", t_phi="-~phi_el")])
elp_checks = [lambda pts: None if similar(pts, cubo) else "not the cuboctahedron",
              lambda pts: None if similar(deformed(elp, {"v1": 0.3}), td_orbit((0.3, 1, 1))) else "family wrong",
              lambda pts: None if similar(deformed(elp, {"v1": -0.4}), td_orbit((-0.4, 1, 1))) else "family wrong"]
add_model(12, elp["name"], elp["info"], elp["belts"],
          "a cuboctahedron distorted with the -43m symmetry of the alkali site in elpasolite: four triangular "
          "faces shrink while the other four grow, all vertices staying at one distance from the centre.",
          checks=elp_checks)

# Dynamic truncated tetrahedron: the same orbit written as (1, u, u) = (t, 1, 1)/t, so that the
# pairs nearest the -4 axis come first; u = 1/3 is the Archimedean solid, u -> 0 pairs of
# vertices merge into an octahedron, u -> 1 triples into a tetrahedron.
dtt = dict(name=">dynamic_truncated_tetrahedron",
           info=dict(tags=tags("#dynamic", "#symmetry_aligned", "#equidistant", "#constrained_parameters"),
                     shape_type="spherical", point_group="-43m", axis="-4", variable_count=2,
                     parameter_bundles={"v1": {"h_tt": "1 / sqrt(1 + 2 * v1 ** 2)",
                                               "w_tt": "sqrt(2) * v1 / sqrt(1 + 2 * v1 ** 2)",
                                               "h2_tt": "v1 / sqrt(1 + 2 * v1 ** 2)",
                                               "w2_tt": "sqrt(1 + v1 ** 2) / sqrt(1 + 2 * v1 ** 2)",
                                               "~phi_tt": "atan(v1)"}},
                     bundle_domains={"v1": (0.0, 1.0, 1 / 3)}),
           belts=[dict(tt_belts[0], h="h_tt", w="w_tt"),
                  belt(4, tt_belts[1].get("h_init", 1.0), tt_belts[1].get("w_init", 1.0), "staggered", sc="sc1", h="h2_tt", w="w2_tt",
                       t_phi="-~phi_tt", t_phi_init=tt_belts[1]["~phi_init"]),
                  belt(4, tt_belts[2].get("h_init", 1.0), tt_belts[2].get("w_init", 1.0), "staggered", sc="sc1", h="-h2_tt",
                       w="w2_tt", t_phi="~phi_tt", t_phi_init=tt_belts[2]["~phi_init"]),
                  dict(tt_belts[3], h="-h_tt", w="w_tt")])
dtt_checks = [lambda pts: None if similar(pts, tt_pts) else "not the truncated tetrahedron",
              lambda pts: None if similar(deformed(dtt, {"v1": 0.6}),
                                          in_frame(td_orbit((1, 0.6, 0.6)), (0, 0, 1), (1, 1, 0))) else "family wrong"]
add_model(12, dtt["name"], dtt["info"], dtt["belts"],
          "a tetrahedron with truncated corners whose hexagons may turn into ditrigons, keeping the -43m "
          "symmetry and all vertices at one distance from the centre; the Archimedean solid at v1 = 1/3.",
          checks=dtt_checks)

# Distorted cuboctahedra, each with all degrees of freedom of its group, starting as the
# cuboctahedron at the scale used above (fourfold frame: squares at +-1 of width 1, middle square
# of width sqrt(2); threefold frame: the cubo3 belts).
R2 = SQ(2)
add_model(12, ">distorted_cuboctahedron[-42m_a]",
          dict(tags=tags("#dynamic", "#symmetry_aligned"), point_group="-42m", axis="-4", variable_count=5),
          [belt(4, 1.0, 1.0, None, h="h1", w="w1", t_h="~h1", t_w="~w1"),
           belt(4, 0.0, R2, "staggered", w="w2"),
           belt(4, -1.0, 1.0, None, h="-h1", w="w1", t_h="~h1", t_w="-~w1")],
          "a cuboctahedron allowed all degrees of freedom of the -42m group with the mirror planes through the "
          "vertices of the top and bottom squares, which fold into rhombi.")
add_model(12, ">distorted_cuboctahedron[-42m_b]",
          dict(tags=tags("#dynamic", "#symmetry_aligned"), point_group="-42m", axis="-4", variable_count=5),
          [belt(4, 1.0, 1.0, None, h="h1", w="w1", t_phi="~phi1"),
           belt(4, 0.0, R2, "staggered", w="w2", t_h="~h1"),
           belt(4, -1.0, 1.0, None, h="-h1", w="w1", t_phi="-~phi1")],
          "a cuboctahedron allowed all degrees of freedom of the -42m group with the mirror planes through the "
          "vertices of the middle square, which zigzags; contains the elpasolite distortion.")
add_model(12, ">distorted_cuboctahedron[mmm_a]",
          dict(tags=tags("#dynamic", "#symmetry_aligned"), point_group="mmm", axis="2/m", variable_count=5),
          [belt(4, 1.0, 1.0, None, h="h1", w="w1", t_phi="~phi1"),
           belt(4, 0.0, R2, "staggered", w="w2", t_w="~w1"),
           belt(4, -1.0, 1.0, None, h="-h1", w="w1", t_phi="~phi1")],
          "a cuboctahedron allowed all degrees of freedom of the mmm group with the mirror planes through the "
          "vertices of the middle square, which becomes a rhombus.")
add_model(12, ">distorted_cuboctahedron[mmm_b]",
          dict(tags=tags("#frank_kasper", "#dynamic", "#symmetry_aligned"), point_group="mmm", axis="2/m",
               variable_count=6),
          [belt(4, 1.0, 1.0, None, h="h1", w="w1", t_h="~h1", t_w="~w1"),
           belt(4, 0.0, R2, "staggered", w="w2", t_phi="~phi1"),
           belt(4, -1.0, 1.0, None, h="-h1", w="w1", t_h="-~h1", t_w="~w1")],
          "a cuboctahedron allowed all degrees of freedom of the mmm group with the mirror planes through the "
          "vertices of the top and bottom squares; contains the pyritohedral distortion and with it the "
          "icosahedron.")
add_model(12, ">distorted_cuboctahedron[4mm]",
          dict(tags=tags("#dynamic", "#symmetry_aligned"), point_group="4mm", axis="4", variable_count=5),
          [belt(4, 1.0, 1.0, None, h="h1", w="w1"),
           belt(4, 0.0, R2, "staggered", h="h*", w="w2"),
           belt(4, -1.0, 1.0, None, h="h2", w="w3")],
          "a cuboctahedron allowed all degrees of freedom of the 4mm group: three parallel squares of "
          "independent sizes and spacings.")
add_model(12, ">distorted_cuboctahedron[4/m]",
          dict(tags=tags("#symmetry_aligned", "#dynamic"), point_group="4/m", axis="4/m", variable_count=4),
          [{"n": 4, "h": "h1", "w": "w1", "phi": "phi1"},
           {"n": 4, "h_init": 0.0, "phi_init": "staggered", "w": "w2", "phi": "phi*"},
           {"n": 4, "h_init": -1.0, "h": "-h1", "w": "w1", "phi": "phi1"}],
          "a cuboctahedron allowed all degrees of freedom of the 4/m group. the middle square is twisted with "
          "respect to the top and bottom faces, which still form a tetragonal prism.", fixed=True)
add_model(12, ">distorted_cuboctahedron[422]",
          dict(tags=tags("#dynamic", "#symmetry_aligned"), point_group="422", axis="4", variable_count=4),
          [belt(4, 1.0, 1.0, None, h="h1", w="w1", phi="phi1"),
           belt(4, 0.0, R2, "staggered", w="w2"),
           belt(4, -1.0, 1.0, None, h="-h1", w="w1", phi="-phi1")],
          "a cuboctahedron allowed all degrees of freedom of the 422 group: the top and bottom squares turn in "
          "opposite senses.")
add_model(12, ">distorted_cuboctahedron[3m]",
          dict(tags=tags("#dynamic", "#symmetry_aligned"), point_group="3m", axis="3", variable_count=6),
          [belt(3, T3h, T3w, None, h="h1", w="w1"),
           belt(6, 0.0, M3w, "staggered", h="h*", w="w2", t_phi="~phi1", t_phi_frq=3),
           belt(3, -T3h, T3w, "staggered", h="h2", w="w3")],
          "a cuboctahedron allowed all degrees of freedom of the 3m group: two triangles of independent sizes "
          "around a ditrigon; contains the elpasolite distortion.")
add_model(12, ">distorted_cuboctahedron[-3]",
          dict(tags=tags("#frank_kasper", "#dynamic", "#symmetry_aligned"), point_group="-3", axis="-3",
               variable_count=5),
          [belt(3, T3h, T3w, None, h="h1", w="w1", phi="phi1"),
           belt(6, 0.0, M3w, "staggered", w="w2", phi="phi*", t_h="~h1", t_h_frq=3),
           belt(3, -T3h, T3w, "staggered", h="-h1", w="w1", phi="phi1")],
          "a cuboctahedron allowed all degrees of freedom of the -3 group: the zigzag hexagon turns against the "
          "triangles, which leads on to the icosahedron.")
add_model(12, ">distorted_cuboctahedron[32]",
          dict(tags=tags("#dynamic"), point_group="32", axis="3", variable_count=4),
          [belt(3, T3h, T3w, None, h="h1", w="w1", phi="phi1"),
           belt(6, 0.0, M3w, "staggered", w="w2"),
           belt(3, -T3h, T3w, "staggered", h="-h1", w="w1", phi="-phi1")],
          "a cuboctahedron of the 32 group: the two triangles turn in opposite senses about the threefold "
          "axis. the middle hexagon stays regular, so not all degrees of freedom of the group.")

# Bicapped pentagonal antiprism: the icosahedron seen along a fivefold axis, caps and antiprism free.
ico5 = normalised(in_frame(icosahedron(), (0, 1, PHI), (1, PHI, 0)))
b = rigid_belts(ico5)
assert [x["n"] for x in b] == [1, 5, 5, 1]
add_model(12, ">bicapped_pentagonal_antiprism",
          dict(tags=tags("#frank_kasper", "#scalenohedron", "#dynamic", "#essential", "#symmetry_aligned"),
               synonyms=(">gyroelongated_pentagonal_bipyramid",),
               point_group="-5m", axis="-5", variable_count=3),
          [belt(1, b[0].get("h_init", 1.0), 0.0, h="h1"),
           belt(5, b[1].get("h_init", 1.0), b[1].get("w_init", 1.0), b[1].get("phi_init"), h="h2", w="w1"),
           belt(5, b[2].get("h_init", 1.0), b[2].get("w_init", 1.0), b[2].get("phi_init"), h="-h2", w="w1"),
           belt(1, b[3].get("h_init", 1.0), 0.0, h="-h1")],
          "a pentagonal antiprism capped on both pentagons; the icosahedron seen along a fivefold axis at its "
          "initial values, a scalenohedron around a zigzag decagon when the pentagons are drawn together.", checks=[lambda pts: None if edges(pts)[1] == 30 else "not the icosahedron"])

# Twisted biphenyl: two regular hexagons with all C-C bonds (ring and inter-ring) of one length b
# on the long axis z, the ring planes turned by +-pi/8 (45 degrees between them, close to the gas
# phase). v1 = b/2: ring atoms sit v1 or 2*v1 above or below their ring centre (h1), and
# sqrt(3)*v1 off the axis. h1 moves the rings apart, phi1 twists them.
bph = []
for sgn in (1, -1):
    t = sgn * PI / 8
    d = (math.cos(t), math.sin(t), 0)
    for z, r in ((0.5, 0), (1.0, SQ(3) / 2), (2.0, SQ(3) / 2), (2.5, 0)):
        if r == 0:
            bph.append((0, 0, sgn * z))
        else:
            bph += [(r * d[0], r * d[1], sgn * z), (-r * d[0], -r * d[1], sgn * z)]
s_b = 1 / mean_distance(bph)
bond = s_b
v_b = bond / 2
bphb = []
for sgn, hname, pname in ((1, "h1", "phi1"), (-1, "-h1", "-phi1")):
    rows = [(2.5, 0, 2.0), (2.0, SQ(3) / 2, 1.0), (1.0, SQ(3) / 2, -1.0), (0.5, 0, -2.0)]
    if sgn < 0:
        rows = [(z, r, -f) for z, r, f in reversed(rows)]
    for z, r, f in rows:
        if r == 0:
            bphb.append(belt(1, sgn * z * bond, 0.0, h=hname, xh=">h1", xh_factor=f))
        else:
            bphb.append(belt(2, sgn * z * bond, r * bond, sgn * PI / 8, h=hname, phi=pname, xh=">h1",
                             xh_factor=f, xw=">w1", xw_factor=SQ(3)))


def biphenyl_bonds(pts):
    d, k = edges(pts)
    return None if k == 13 and abs(d - bond) < 1e-12 else f"{k} bonds of {d}"


add_model(12, ">twisted_biphenyl_skeleton",
          dict(tags=tags("#molecule", "#prolate", "#dynamic", "#constrained_parameters"),
               mol_exclusive=True, shape_type="prolate",
               parameter_bundles={"v1": {">h1": "v1", ">w1": "v1"}},
               bundle_domains={"v1": (0.1, 3.0, v_b)},
               point_group="222", axis="2", variable_count=3),
          bphb, "two regular hexagons on a stick, twisted against each other about it. their distance and twist "
          "may change, but they remain regular and planar.", checks=[biphenyl_bonds])

# ---------------------------------------------------------------------------------------------
# Where dynamic models meet other shapes of the library. Those not listed start as their rigid
# parent (tricapped_trigonal_prism, trigonal_cupola, the monocapped frusta and antifrusta,
# bicapped_tetragonal_prism and _antiprism, bicapped_pentagonal_prism, dynamic_edshammar_polyhedron
# at v1 = 1, fully_capped_trigonal_prism, dynamic_snub_trigonal_antiprism,
# dynamic_trigonal_orthobicupola, dynamic_trigonal_gyrobicupola, tetracapped_tetragonal_prism,
# bicapped_pentagonal_antiprism, the distorted cuboctahedra but the fixed 4/m one, and the three
# single-orbit bundle models, whose family checks are above).


def model(name):
    return next(m for ms in MODELS.values() for m in ms if m["name"] == name)


def proto_of(name):
    """Prototype of a model, or of a bundle model at another value of v1 ('>name@value')."""
    if "@" in name:
        name, v = name.split("@")
        return deformed(model(name), {"v1": float(v)})
    return prototype(model(name)["belts"])


REACH = [
    (">tetracapped_octahedron", {"sc2": 2 / SQ(3)}, ">adamantane_cage"),
    (">pentagonal_prism", {"h1": 0.5, "w1": circumradius(5)}, ">equilateral_pentagonal_prism"),
    (">pentagonal_antiprism", {"h1": h_pa / 2, "w1": circumradius(5)}, ">equilateral_pentagonal_antiprism"),
    (">twisted_pentagonal_prism", {"phi1": 0.0}, ">pentagonal_prism"),
    (">twisted_pentagonal_prism", {"phi1": PI / 10}, ">pentagonal_antiprism"),
    (">hexagonal_prism", {"h1": 0.5, "w1": 1.0}, ">equilateral_hexagonal_prism"),
    (">hexagonal_antiprism", {"h1": h_ha / 2, "w1": 1.0}, ">equilateral_hexagonal_antiprism"),
    (">tetracapped_tetragonal_prism", {"w1": SQ(2), "w2": 1 + SQ(2)}, ">rigid_tetracapped_cube"),
    (">distorted_cuboctahedron[4/m]", {"w2": SQ(2)}, ">archimedean_cuboctahedron"),
    (">dynamic_edshammar_polyhedron", {"v1": 1.0}, ">rigid_edshammar_polyhedron"),
    (">fully_capped_trigonal_prism", {"h1": fsod[3][2], "h2": fsod[0][2], "w1": SQ(fsod[0][0] ** 2 + fsod[0][1] ** 2),
                                      "w2": SQ(fsod[4][0] ** 2 + fsod[4][1] ** 2)}, ">face-sharing_octahedron_doublet"),
]


def congruent(a, b):
    """Same shape up to position, turn and scale, judged by all distances between vertices."""
    da = sorted(norm(sub(p, q)) for i, p in enumerate(normalised(a)) for q in normalised(a)[i + 1:])
    db = sorted(norm(sub(p, q)) for i, p in enumerate(normalised(b)) for q in normalised(b)[i + 1:])
    return len(da) == len(db) and all(abs(x - y) < 1e-9 for x, y in zip(da, db))


def ico_values_for_mmm_b():
    """Belt parameters of the mmm_b model (fourfold frame) that put the pyritohedral icosahedron's
    (0, +-a, +-b) vertices in place: the top square's 0-degree pair is (+-b, 0, a), its 90-degree
    pair (0, +-a, b), the middle rectangle (+-a, +-b, 0)."""
    a, bb = math.sin(PI / 4 - v_ico), math.cos(PI / 4 - v_ico)
    return {"h1": (a + bb) / 2, "~h1": (a - bb) / 2, "w1": (a + bb) / 2, "~w1": (bb - a) / 2,
            "w2": SQ(a * a + bb * bb), "~phi1": math.atan2(bb, a) - PI / 4}


def ico_values_for_minus3():
    """Belt parameters of the -3 model (threefold frame) that give the icosahedron of the fixed
    record: hexagon turned back to 0 degrees, zigzag amplitude and widths as stored there."""
    return {"phi*": 0.0, "h1": 0.794654472291766, "w1": 0.6070619982066864,
            "w2": 0.982246946376846, "~h1": -0.18759247408508006}


REACH += [
    (">distorted_cuboctahedron[mmm_b]", ico_values_for_mmm_b(), ">platonic_icosahedron"),
    (">distorted_cuboctahedron[-3]", ico_values_for_minus3(), ">platonic_icosahedron"),
    (">distorted_cuboctahedron[-42m_b]", {"h1": 1.0, "w1": SQ(1 + 0.09), "~phi1": math.atan(0.3), "w2": SQ(2),
                                          "~h1": 0.3}, ">elpasolite_cuboctahedron@0.3"),
]


def check_reach():
    for child, values, parent in REACH:
        pts = deformed(model(child), values)
        if not congruent(pts, proto_of(parent)):
            raise SystemExit(f"{child} does not reach {parent} at {values}")


# ---------------------------------------------------------------------------------------------
# Output


def write(root):
    check_reach()
    summary = []
    for bucket, models in MODELS.items():
        lib, com = [], []
        for m in models:
            p = verify(m, bucket)
            lib.append(repr((m["name"], m["info"], tuple(m["belts"]))))
            com.append(repr((m["name"], m["comment"])))
            summary.append((bucket, m, p))
        for folder, lines in (("library", lib), ("comments", com)):
            path = os.path.join(root, "data", folder, f"{bucket:02d}.txt")
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write("\n".join(lines) + "\n")
    return summary


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    summary = write(root)
    for bucket, m, p in summary:
        info = m["info"]
        print(f"{bucket:2d} {m['name']:42s} {info['point_group']:8s} {info['axis']:5s} "
              f"f{info['variable_count']} belts {len(m['belts'])} persp {p} {' '.join(info['tags'])}")
    for note in NOTES:
        print("note:", note)


if __name__ == "__main__":
    main()
