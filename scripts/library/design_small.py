#!/usr/bin/env python3
"""Derives the model blueprints of the 3- to 8-vertex library buckets and writes
data/library/NN.txt and data/comments/NN.txt (one literal record per line, in library order).

Coordinates come from the definition of each solid: equal edges and the heights that follow
from them (Johnson solids, equilateral prisms and antiprisms, capped forms), ideal bond angles
(pseudopolyhedra: tetrahedral, 90 degree and 120 degree angles around a central atom), the cube
corners for the tetrahedron, a bisection for the snub disphenoid, and measured bond
lengths and angles for the ethene unit. Rigid models are centred and scaled to a mean vertex
distance of 1. Dynamic models start from the rigid parent's coordinates or from heights of +-1
and widths of 1, and the comment above each one notes where it meets its parents.

A few records are fixed data and are copied as they stand; they are marked FIXED below.

Each record is rebuilt from its belts before anything is written and checked for vertex count,
centroid, unit mean distance per scale parameter, balance of height and turn parameters, distinct
belts, modulation waves of at most two vertices per period, the declared variable count, and the
edge count of every solid that is meant to have all edges equal.

Usage: design_small.py [REPO_ROOT]      (defaults to the repository holding this script)
"""
import math
import os
import sys

SQ = math.sqrt
PI = math.pi


# ----------------------------------------------------------------------------------------------
# Records


def belt(n, h=None, w=None, phi=None, sc=None, hp=None, wp=None, phip=None, more=()):
    """A belt record in the order n, h_init, w_init, phi_init, sc, h, w, phi, further keys.
    Widths of 1.0 and turns of 0.0 are the defaults and are left out."""
    rec = {"n": n}
    if h is not None:
        rec["h_init"] = float(h)
    if w is not None and w != 1.0:
        rec["w_init"] = float(w)
    if phi is not None and phi != 0.0:
        rec["phi_init"] = phi
    for key, value in (("sc", sc), ("h", hp), ("w", wp), ("phi", phip)):
        if value is not None:
            rec[key] = value
    for key, value in more:
        rec[key] = value
    return rec


def info(tags, pg, axis, vc, synonyms=(), shape=None, atom_centered=False, mol_exclusive=False,
         n_assignments=None):
    rec = {"tags": tuple(tags)}
    if synonyms:
        rec["synonyms"] = tuple(synonyms)
    if shape:
        rec["shape_type"] = shape
    rec["point_group"] = pg
    rec["axis"] = axis
    rec["variable_count"] = vc
    if atom_centered:
        rec["atom_centered"] = True
    if mol_exclusive:
        rec["mol_exclusive"] = True
    if n_assignments is not None:
        rec["n_assignments"] = n_assignments
    return rec


# ----------------------------------------------------------------------------------------------
# Rebuilding the prototype from belt records (completion of defaults, staggering, modulations)

MOD_DEFAULTS = {"h": (0.0, 2), "w": (0.0, 2), "phi": (0.5, 2)}  # offset, frequency


def mod_coord(prefix):
    for c in ("phi", "h", "w"):
        if prefix.endswith("~" + c):
            return c
    return None


def resolved_turn(b, m):
    phi = b.get("phi_init", 0.0)
    if phi != "staggered":
        return phi
    n = b["n"]
    if n % 2 == 1 and m % 2 == 0:
        return PI / m
    if m % 2 == 1 and n % 2 == 0:
        return PI / n
    return PI / max(m, n)


def modulations(b):
    """(coordinate, amplitude, offset, frequency) of every fixed amplitude of the belt."""
    out = []
    for key, value in b.items():
        if key.startswith("~") and key.endswith("_init"):
            p = key[:-5]
            c = mod_coord(p)
            off, frq = MOD_DEFAULTS[c]
            out.append((c, value, b.get(p + "_off", off), b.get(p + "_frq", frq)))
    return out


def prototype(belts):
    m = next((b["n"] for b in belts if b["n"] > 1), 1)
    pts = []
    for b in belts:
        n = b["n"]
        phi0 = resolved_turn(b, m)
        for k in range(n):
            if k in b.get("erase", ()):
                continue
            phi = phi0 + 2 * PI * k / n
            w = b.get("w_init", 1.0)
            h = b.get("h_init", 1.0)
            for c, a, o, f in modulations(b):
                arg = 2 * PI * (k + o) * f / n
                if c == "phi":
                    phi += a * math.sin(arg)
                elif c == "w":
                    w += a * math.cos(arg)
                else:
                    h += a * math.cos(arg)
            pts.append((w * math.cos(phi), w * math.sin(phi), h))
    return pts


def dist(p, q=(0.0, 0.0, 0.0)):
    return math.dist(p, q)


def mean_distance(pts):
    return math.fsum(dist(p) for p in pts) / len(pts)


def scaled(belts, s):
    """All lengths of the belts (heights, widths, fixed height and width amplitudes) times s."""
    out = []
    for b in belts:
        c = dict(b)
        for key in list(c):
            if key in ("h_init", "w_init") or key.endswith(("~h_init", "~w_init")):
                c[key] = c[key] * s
        if "w_init" not in b and b["n"] > 1 and s != 1.0:
            c["w_init"] = s
        out.append(order_keys(c))
    return out


def order_keys(b):
    head = ["n", "h_init", "w_init", "phi_init", "sc", "h", "w", "phi"]
    rec = {k: b[k] for k in head if k in b}
    rec.update({k: v for k, v in b.items() if k not in rec})
    return rec


def unit_mean(belts):
    """Scaled so that the mean vertex distance from the origin is 1 (the centroid must be there).
    A mean within rounding of 1 is left alone so that exact values stay exact."""
    s = 1.0 / mean_distance(prototype(belts))
    return belts if abs(s - 1) < 1e-15 else scaled(belts, s)


def rigid(belts):
    """Every belt gets the one scale parameter; then scaled to unit mean distance."""
    return unit_mean([order_keys(dict(b, sc="sc1")) for b in belts])


# ----------------------------------------------------------------------------------------------
# Solids, built in model coordinates (axis z) with edge length 1 before scaling


def ring_radius(n, edge=1.0):
    """Circumradius of the regular n-gon of the given side."""
    return edge / (2 * math.sin(PI / n))


def regular_polygon(n):
    # One belt at height 0; the default width 1 already gives a mean distance of 1.
    return rigid([belt(n, 0.0)])


def equilateral_pyramid(n):
    # Apex over a regular n-gon, lateral edges equal to the base edges: apex height sqrt(1 - r^2)
    # above the base; the centroid puts the apex at n/(n+1) of it and the base at -1/(n+1).
    r = ring_radius(n)
    a = SQ(1 - r * r)
    return rigid([belt(1, a * n / (n + 1), 0.0), belt(n, -a / (n + 1), r)])


def equilateral_bipyramid(n):
    # Two apices over a regular n-gon, all edges equal: apex heights +-sqrt(1 - r^2).
    r = ring_radius(n)
    a = SQ(1 - r * r)
    return rigid([belt(1, a, 0.0), belt(n, 0.0, r), belt(1, -a, 0.0)])


def equilateral_prism(n):
    # Two eclipsed regular n-gons of side 1 at heights +-1/2.
    r = ring_radius(n)
    return rigid([belt(n, 0.5, r), belt(n, -0.5, r)])


def equilateral_antiprism(n):
    # Two staggered n-gons of side 1; a lateral edge spans the horizontal chord 2r sin(pi/2n)
    # and the height 2a, so 4a^2 = 1 - 4r^2 sin^2(pi/2n).
    r = ring_radius(n)
    chord = 2 * r * math.sin(PI / (2 * n))
    a = SQ(1 - chord * chord) / 2
    return rigid([belt(n, a, r), belt(n, -a, r, "staggered")])


def heterobipyramid(n):
    # Apices 1 and 1/2 from a ring of width 1, so that the start is a bipyramid with unequal
    # apices; the centroid puts the ring (1 - 1/2)/(n + 2) below the origin.
    c = 0.5 / (n + 2)
    return [belt(1, 1.0 - c, 0.0, hp="h1"), belt(n, -c, hp="h*", wp="w1"),
            belt(1, -0.5 - c, 0.0, hp="h2")]


def bent_triple(half_angle):
    # Central atom on the axis, two equal bonds of length 1 at +-half_angle from -z.
    # Centroid: 3t = 2cos(half_angle), the ligands sit at -t/2.
    t = 2 * math.cos(half_angle) / 3
    return [belt(1, t, 0.0), belt(2, -t / 2, math.sin(half_angle))]


def umbrella(n, beta):
    # Central atom on the axis, n equal bonds of length 1 at angle beta from -z (a pyramid with
    # the central atom at its apex). Centroid: (n+1)t = n cos(beta).
    t = n * math.cos(beta) / (n + 1)
    return [belt(1, t, 0.0), belt(n, t - math.cos(beta), math.sin(beta))]


def trans_capped_ring(n):
    # Central atom in the plane of a ring of n bonds of length 1, one more bond along -z.
    # The centroid lies 1/(n+2) from the central atom towards the trans vertex.
    s = 1.0 / (n + 2)
    return [belt(1, s, 0.0), belt(n, s), belt(1, s - 1, 0.0)]


def snub_disphenoid_sites():
    """Widths and heights (x_a, z_a, x_b, z_b) of the snub disphenoid with unit edges.
    Along its -4 axis it is two interpenetrating disphenoids: A sites (+-x_a, 0, z_a),
    (0, +-x_a, -z_a) of degree 4 and B sites (0, +-x_b, z_b), (+-x_b, 0, -z_b) of degree 5.
    Its 18 edges: the A-A pair 2x_a; four B-B edges sqrt(2x_b^2 + 4z_b^2); eight A-B edges in
    neighbouring planes sqrt(x_a^2 + x_b^2 + (z_a - z_b)^2); four A-B edges in one plane
    sqrt((x_a - x_b)^2 + (z_a + z_b)^2). Setting all to 1 fixes x_a = 1/2 and leaves a root in x_b."""
    xa = 0.5

    def rest(xb):
        zb = SQ(1 - 2 * xb * xb) / 2
        za = zb + SQ(1 - xa * xa - xb * xb)
        return za, zb, (xa - xb) ** 2 + (za + zb) ** 2 - 1

    lo, hi = 0.05, 0.7
    for _ in range(200):
        mid = (lo + hi) / 2
        if (rest(lo)[2] > 0) == (rest(mid)[2] > 0):
            lo = mid
        else:
            hi = mid
    xb = (lo + hi) / 2
    za, zb, _ = rest(xb)
    return xa, za, xb, zb


def snub_disphenoid():
    # Two 4-vertex belts: vertex k of the top belt is an A site for even k and a B site for odd
    # k, the bottom belt the other way round, so width and height alternate with frequency 2.
    xa, za, xb, zb = snub_disphenoid_sites()
    h, dh = (za + zb) / 2, (za - zb) / 2
    w, dw = (xa + xb) / 2, (xa - xb) / 2
    return rigid([belt(4, h, w, more=(("~w_init", dw), ("~h_init", dh))),
                  belt(4, -h, w, more=(("~w_init", -dw), ("~h_init", dh)))])


def gyrobifastigium():
    # Two unit triangular prisms on a common unit square, ridges crossed: ridges at the triangle
    # height sqrt(3)/2 above and below the square.
    return rigid([belt(2, SQ(3) / 2, 0.5), belt(4, 0.0, SQ(0.5), "staggered"),
                  belt(2, -SQ(3) / 2, 0.5, "staggered")])


def capped_prism_j49():
    # Unit triangular prism lying on a square face, its axis along x: that face (+-1/2, +-1/2, 0),
    # the opposite edge (+-1/2, 0, -sqrt(3)/2); a square pyramid of unit edges on the face puts
    # the cap sqrt(1/2) above it.
    cap, edge = SQ(0.5), -SQ(3) / 2
    c = (cap + 2 * edge) / 7
    return rigid([belt(1, cap - c, 0.0), belt(4, -c, SQ(0.5), "staggered"),
                  belt(2, edge - c, 0.5)])


def capped_prism_j50():
    # Unit triangular prism with its axis along x and the uncapped square face (+-1/2, +-1/2, 0)
    # at the bottom; the ridge (+-1/2, 0, sqrt(3)/2) on top. Each slanted face has its centre at
    # (+-1/4, sqrt(3)/4) in the yz-plane and outward normal (+-sqrt(3)/2, 1/2); its cap sits
    # sqrt(1/2) out along that normal.
    ridge = SQ(3) / 2
    cap_y = 0.25 + SQ(0.5) * SQ(3) / 2
    cap_z = SQ(3) / 4 + SQ(0.5) / 2
    c = (2 * ridge + 2 * cap_z) / 8
    return rigid([belt(2, ridge - c, 0.5), belt(2, cap_z - c, cap_y, "staggered"),
                  belt(4, -c, SQ(0.5), "staggered")])


def tetrahedron():
    # Alternate cube corners (1,1,1), (-1,-1,1), (1,-1,-1), (-1,1,-1) seen along the threefold
    # axis through the first: the apex at radius 1, the base triangle at -1/3 with width sqrt(8/9).
    return rigid([belt(1, 1.0, 0.0), belt(3, -1 / 3, SQ(8 / 9))])


def cube():
    # Seen along a body diagonal: the corners at radius 1 on the axis and in two staggered
    # triangles at heights +-1/3 and width sqrt(8/9).
    return rigid([belt(1, 1.0, 0.0), belt(3, 1 / 3, SQ(8 / 9)),
                  belt(3, -1 / 3, SQ(8 / 9), "staggered"), belt(1, -1.0, 0.0)])


# ----------------------------------------------------------------------------------------------
# Dynamic shapes from solids: parameter names are put on the coordinates of a derived shape


def with_params(belts, params):
    """Copies the belts and adds parameter keys; params is one mapping per belt."""
    out = []
    for b, p in zip(belts, params):
        c = dict(b)
        c.pop("sc", None)
        for key in ("h", "w", "phi"):
            if key in p:
                c[key] = p[key]
        c = order_keys(c)
        for key, value in p.get("more", ()):
            c[key] = value
        out.append(order_keys_mod(c))
    return out


def order_keys_mod(b):
    """Basic keys first; every modulation with its parameter, amplitude, frequency and offset
    kept together."""
    rec = order_keys({k: v for k, v in b.items() if not k.startswith("~")})
    mods = [k for k in b if k.startswith("~")]
    prefixes = []
    for k in mods:
        p = k.rsplit("_", 1)[0] if k.endswith(("_init", "_frq", "_off")) else k
        if p not in prefixes:
            prefixes.append(p)
    for p in prefixes:
        for k in (p, p + "_init", p + "_frq", p + "_off"):
            if k in b:
                rec[k] = b[k]
    return rec


def centred_capped(body, cap_height):
    """A cap on the axis above `body` (belts without sc), everything moved so that the centroid
    is at the origin and scaled to unit mean distance."""
    belts = [belt(1, cap_height, 0.0)] + body
    n = sum(b["n"] for b in belts)
    c = math.fsum(b["n"] * b["h_init"] for b in belts) / n
    return unit_mean([dict(b, h_init=b["h_init"] - c) for b in belts])


# ----------------------------------------------------------------------------------------------
# The buckets. Entries: (name, info, belts, comment). FIXED records are copied as they stand.

S = "staggered"
MOD_PHI = (("~phi", "~phi1"),)
MOD_W = (("~w", "~w1"),)


def bucket_3():
    out = []
    out.append((">regular_triangle",
                info(["#planar", "#regular_polygon", "#rigid", "#essential", "#symmetry_aligned",
                      "#equilateral", "#equidistant"], "-6m2", "-6", 1, shape="regular"),
                regular_polygon(3), ""))
    # Ends at 1.5 so that the mean distance (1.5 + 0 + 1.5)/3 is 1.
    out.append((">equidistant_linear_molecule",
                info(["#rigid", "#essential", "#symmetry_aligned", "#equidistant"], "[inf]/mmm",
                     "inf/m", 1, shape="linear", atom_centered=True),
                [belt(1, 1.5, 0.0, sc="sc1"), belt(1, 0.0, 0.0, sc="sc1"),
                 belt(1, -1.5, 0.0, sc="sc1")],
                "a central atom with two ligands at equal distances on opposite sides."))
    # FIXED. Equals bent_triple(pi/3) scaled to unit mean distance.
    out.append((">psi-1_planar_triangle",
                {"tags": ("#planar", "#rigid", "#equidistant", "#pseudopolyhedron"),
                 "shape_type": "planar*", "atom_centered": True, "n_assignments": 3,
                 "point_group": "mm2", "axis": "2", "variable_count": 1},
                [{"n": 1, "h_init": 0.47683362468102014, "w_init": 0.0, "sc": "sc1"},
                 {"n": 2, "h_init": -0.23841681234051007, "w_init": 1.238850097057134,
                  "sc": "sc1"}],
                "a central atom with two ligands at 120 degrees, the third position of the "
                "trigonal plane taken by a lone pair."))
    # Tetrahedral angle acos(-1/3) between the two bonds.
    out.append((">psi-2_tetrahedron",
                info(["#rigid", "#equidistant", "#pseudopolyhedron"], "mm2", "2", 1,
                     shape="planar*", atom_centered=True, n_assignments=3),
                rigid(bent_triple(math.acos(-1 / 3) / 2)),
                "a central atom with two ligands at the tetrahedral angle of 109.47 degrees, "
                "two lone pairs taking the other tetrahedron vertices (water-like)."))
    # Right isosceles triangle: the corner first, the hypotenuse below it.
    out.append((">right_angle",
                info(["#rigid"], "mm2", "2", 1, shape="planar*", n_assignments=3),
                rigid(bent_triple(PI / 4)),
                "three ligands forming a right isosceles triangle, as around a T-shaped central "
                "atom (the central atom sits at the middle of the hypotenuse)."))
    # Starts as the regular triangle of circumradius 1 (apex 1, base -1/2, half-base sqrt(3)/2).
    out.append((">isosceles_triangle",
                info(["#planar", "#dynamic", "#symmetry_aligned"], "mm2", "2", 2,
                     shape="planar*", n_assignments=3),
                [belt(1, 1.0, 0.0, hp="h1"), belt(2, -0.5, SQ(0.75), hp="h*", wp="w1")],
                "a triangle with two equal sides. regular triangle at w1 = (h1 - h*) / "
                "sqrt(3)."))
    # Starts as psi-1_planar_triangle; linear at h1 = h* = 0, tetrahedral angle at
    # w1 / (h1 - h*) = tan(54.74 degrees).
    out.append((">equidistant_kinked_molecule",
                info(["#dynamic", "#essential", "#symmetry_aligned", "#equidistant"], "mm2", "2", 2,
                     shape="planar*", atom_centered=True, n_assignments=3),
                [belt(1, 0.47683362468102014, 0.0, hp="h1"),
                 belt(2, -0.23841681234051007, 1.238850097057134, hp="h*", wp="w1")],
                "a central atom with two ligands at equal distances and a free bond angle. "
                "linear at h1 = h*, bond angle 120 degrees at its start."))
    # FIXED. equidistant_linear_molecule at >h1 = 0 (its start), with h1 = 1.5 for the same size.
    out.append((">heterolinear_molecule",
                {"tags": ("#symmetry_aligned", "#dynamic"), "shape_type": "linear",
                 "atom_centered": True, "point_group": "[inf]mm", "axis": "inf",
                 "variable_count": 2},
                [{"n": 1, "w_init": 0.0, "h": "h1", ">h": ">h1", ">h_factor": 0.3333333333333333},
                 {"n": 1, "h_init": 0.0, "w_init": 0.0, ">h": ">h1",
                  ">h_factor": -0.6666666666666666},
                 {"n": 1, "h_init": -1.0, "w_init": 0.0, "h": "-h1", ">h": ">h1",
                  ">h_factor": 0.3333333333333333}],
                "a central atom between two ligands on a straight line, at unequal distances."))
    return out


def bucket_4():
    out = []
    out.append((">square",
                info(["#planar", "#regular_polygon", "#rigid", "#essential", "#symmetry_aligned",
                      "#equilateral", "#equidistant"], "4/mmm", "4/m", 1, shape="regular"),
                regular_polygon(4), ""))
    out.append((">tetrahedron",
                info(["#platonic", "#rigid", "#essential", "#symmetry_aligned", "#equilateral",
                      "#equidistant", "#deltahedron"], "-43m", "3", 1,
                     synonyms=[">platonic_tetrahedron"], shape="spherical", n_assignments=1),
                tetrahedron(), "seen along a threefold axis as an apex over a regular triangle, so "
                "that it shares its belts with the trigonal pyramid."))
    # Central atom and three arms of equal length in one plane; arms at 4/3 for unit mean.
    out.append((">trigonal_star",
                info(["#occupied", "#pseudopolyhedron", "#planar", "#rigid", "#essential",
                      "#symmetry_aligned", "#equidistant"], "-6m2", "-6", 1, shape="planar",
                     atom_centered=True),
                rigid([belt(1, 0.0, 0.0), belt(3, 0.0)]),
                "a central atom with three ligands at 120 degrees in its plane (trigonal planar "
                "coordination including the central atom)."))
    # Bonds at the tetrahedral angle: cos(beta) = 1/3 between each bond and the axis.
    out.append((">psi-1_tetrahedron",
                info(["#pseudopolyhedron", "#rigid", "#equidistant"], "3m", "3", 1,
                     atom_centered=True, n_assignments=4),
                rigid(umbrella(3, math.acos(1 / 3))),
                "a central atom with three ligands at tetrahedral angles, the lone pair taking "
                "the fourth vertex (ammonia-like trigonal pyramid)."))
    # Three mutually perpendicular bonds: each makes acos(1/sqrt(3)) with the threefold axis.
    out.append((">fac-psi-3_octahedron",
                info(["#pseudopolyhedron", "#rigid", "#equidistant"], "3m", "3", 1,
                     atom_centered=True, n_assignments=4),
                rigid(umbrella(3, math.acos(1 / SQ(3)))),
                "a central atom with three ligands on one face of an octahedron, all bond "
                "angles 90 degrees."))
    # Starts as the ideal T (unit bonds, right angles). h1 moves the central atom, h2 the stem,
    # h* with w1 the trans pair; the pair bends towards or away from the stem.
    out.append((">T_shape",
                info(["#pseudopolyhedron", "#planar", "#dynamic", "#symmetry_aligned"], "mm2", "2",
                     3, shape="planar*", atom_centered=True),
                with_params(trans_capped_ring(2),
                            [{"h": "h1"}, {"h": "h*", "w": "w1"}, {"h": "h2"}]),
                "a central atom with two trans ligands and a third one at right angles, as in "
                "chlorine trifluoride. the trans pair may bend."))
    # FIXED. square at ~phi1 = 0 (its start).
    out.append((">rectangle",
                {"tags": ("#planar", "#dynamic", "#symmetry_aligned", "#equidistant"),
                 "shape_type": "regular", "point_group": "mmm", "axis": "2/m",
                 "variable_count": 2},
                [{"n": 4, "h_init": 0.0, "w": "w1", "~phi": "~phi1"}],
                "a square whose vertices turn pairwise towards each other. square at ~phi1 = 0."))
    # Square at ~w1 = 0; the width modulation lengthens one diagonal and shortens the other.
    out.append((">rhombus",
                info(["#planar", "#dynamic", "#symmetry_aligned", "#equilateral"], "mmm", "2/m", 2,
                     shape="planar"),
                [belt(4, 0.0, wp="w1", more=MOD_W)],
                "a square with diagonals of unequal length. square at ~w1 = 0."))
    # Starts as the regular tetrahedron: pairs at +-sqrt(1/2) and width 1.
    out.append((">disphenoid",
                info(["#dynamic", "#essential", "#symmetry_aligned", "#equidistant"], "-42m", "-4", 2,
                     shape="spherical"),
                [belt(2, SQ(0.5), hp="h1", wp="w1"), belt(2, -SQ(0.5), phi=S, hp="-h1", wp="w1")],
                "a tetrahedron stretched or compressed along a -4 axis. This is equivalent to a "
                "square at h1 = 0 and equivalent to a platonic tetrahedron at h1 / w1 = "
                "sqrt(1/2)."))
    # Starts as the regular tetrahedron of radius 1 (apex 1, base -1/3 and sqrt(8/9)).
    out.append((">trigonal_pyramid",
                info(["#pyramid", "#dynamic", "#essential", "#symmetry_aligned"], "3m", "3", 2),
                [belt(1, 1.0, 0.0, hp="h1"), belt(3, -1 / 3, SQ(8 / 9), hp="h*", wp="w1")],
                "an apex over a regular triangle. platonic tetrahedron at w1 = (h1 - h*) * "
                "sqrt(1/2)."))
    # Same shape and start as the trigonal pyramid, with the central atom at the apex. The
    # trigonal star is h1 = h*, psi-1_tetrahedron w1 / (h1 - h*) = sqrt(8), the fac-psi-3
    # octahedron w1 / (h1 - h*) = sqrt(2).
    out.append((">tripod",
                info(["#pyramid", "#pseudopolyhedron", "#dynamic", "#symmetry_aligned",
                      "#equidistant"], "3m", "3", 2, atom_centered=True, n_assignments=4),
                [belt(1, 1.0, 0.0, hp="h1"), belt(3, -1 / 3, SQ(8 / 9), hp="h*", wp="w1")],
                "equivalent to the trigonal pyramid, but the central atom is paired with the "
                "central vertex."))
    # Starts as the regular tetrahedron; disphenoid at w2 = w1, rhombus at h1 = 0.
    out.append((">heterodisphenoid",
                info(["#dynamic", "#symmetry_aligned"], "mm2", "2", 3),
                [belt(2, SQ(0.5), hp="h1", wp="w1"), belt(2, -SQ(0.5), phi=S, hp="-h1", wp="w2")],
                "a disphenoid whose two opposite edges have different lengths. disphenoid at "
                "w1 = w2, rhombus at h1 = 0."))
    # Starts as the regular tetrahedron; rectangle at h1 = 0 with any turn.
    out.append((">twisted_disphenoid",
                info(["#twisted_prism", "#dynamic", "#symmetry_aligned", "#equidistant"], "222", "2",
                     3, shape="spherical"),
                [belt(2, SQ(0.5), hp="h1", wp="w1", phip="phi1"),
                 belt(2, -SQ(0.5), phi=S, hp="-h1", wp="w1", phip="-phi1")],
                "a disphenoid whose two opposite edges turn against each other about the twofold "
                "axis. disphenoid at phi1 = 0, rectangle at h1 = 0."))
    # Square at ~w1 = ~phi1 = 0; a width wave and a turn wave of frequency 2 keep the centre of
    # symmetry.
    out.append((">parallelogram",
                info(["#planar", "#dynamic", "#symmetry_aligned"], "2/m", "2/m", 3, shape="planar"),
                [belt(4, 0.0, wp="w1", more=MOD_W + MOD_PHI)],
                "a rhombus whose vertices turn pairwise towards each other. rhombus at ~phi1 = 0, "
                "rectangle at ~w1 = 0."))
    # Two pairs in the xz-plane; starts as a square of side 2. Rectangle at w1 = w2.
    out.append((">trapezoid",
                info(["#planar", "#dynamic", "#symmetry_aligned"], "mm2", "2", 3),
                [belt(2, 1.0, hp="h1", wp="w1"), belt(2, -1.0, hp="-h1", wp="w2")],
                "an isosceles trapezoid: two parallel sides of different lengths. rectangle at "
                "w1 = w2."))
    return out


def bucket_5():
    out = []
    out.append((">regular_pentagon",
                info(["#planar", "#regular_polygon", "#rigid", "#essential", "#symmetry_aligned",
                      "#equilateral", "#equidistant"], "-[10]m2", "-10", 1, shape="regular"),
                regular_polygon(5), ""))
    out.append((">trigonal_bipyramid[J12]",
                info(["#johnson", "#bipyramid", "#rigid", "#equilateral", "#deltahedron"], "-6m2",
                     "-6", 1, synonyms=[">J12", ">triangular_bipyramid[J12]"]),
                equilateral_bipyramid(3),
                "all edges of equal length -> Johnson polyhedron. For coordination environments, "
                "the dynamic trigonal bipyramid is the better choice."))
    out.append((">tetragonal_pyramid[J1]",
                info(["#johnson", "#pyramid", "#rigid", "#equilateral"], "4mm", "4", 1,
                     synonyms=[">J1", ">square_pyramid[J1]"]),
                equilateral_pyramid(4),
                "all edges of equal length -> Johnson polyhedron. For coordination environments, "
                "the dynamic tetragonal pyramid is the better choice."))
    # Central atom and a square of four arms; arms at 5/4 for unit mean distance.
    out.append((">tetragonal_star",
                info(["#occupied", "#pseudopolyhedron", "#planar", "#rigid", "#essential",
                      "#symmetry_aligned", "#equidistant"], "4/mmm", "4/m", 1, shape="planar",
                     atom_centered=True),
                rigid([belt(1, 0.0, 0.0), belt(4, 0.0)]),
                "a central atom with four ligands at the corners of a square around it (square "
                "planar coordination including the central atom)."))
    # Seesaw: of the three equatorial positions of a trigonal bipyramid (120 degrees apart in the
    # xz-plane) the one along +z is the lone pair; the axial pair lies along x. The central atom
    # comes first, then the axial pair at its height, then the two equatorial ligands below.
    # Centroid: the equatorial pair lies 1/2 below the central atom, so everything moves up 1/5.
    out.append((">psi-1_trigonal_bipyramid",
                info(["#pseudopolyhedron", "#rigid", "#equidistant"], "mm2", "2", 1,
                     synonyms=[">seesaw"], atom_centered=True),
                rigid([belt(1, 0.2, 0.0), belt(2, 0.2), belt(2, -0.3, SQ(0.75), S)]),
                "a central atom with two axial and two equatorial ligands of a trigonal "
                "bipyramid, the third equatorial position taken by a lone pair (seesaw)."))
    # Starts with all five vertices at distance 1; trigonal_bipyramid[J12] at h1 = sqrt(2) * w1.
    out.append((">trigonal_bipyramid",
                info(["#bipyramid", "#dynamic", "#essential", "#symmetry_aligned"], "-6m2", "-6", 2,
                     synonyms=[">triangular_bipyramid"]),
                [belt(1, 1.0, 0.0, hp="h1"), belt(3, 0.0, wp="w1"), belt(1, -1.0, 0.0, hp="-h1")],
                "two apices on either side of a regular triangle. Johnson polyhedron at h1 = "
                "sqrt(2) * w1."))
    # FIXED. tetragonal_pyramid[J1] at h1 - h* = w1.
    out.append((">tetragonal_pyramid",
                {"tags": ("#pyramid", "#dynamic", "#symmetry_aligned", "#essential"),
                 "synonyms": (">square_pyramid",), "point_group": "4mm", "axis": "4",
                 "variable_count": 2},
                [{"n": 1, "w_init": 0.0, "h": "h1"},
                 {"n": 4, "h_init": -0.25, "h": "h*", "w": "w1"}],
                "an apex over a square. Johnson polyhedron at h1 - h* = w1."))
    # Same shape and start as the tetragonal pyramid; the tetragonal star is h1 = h*.
    out.append((">tetrapod",
                info(["#pyramid", "#pseudopolyhedron", "#dynamic", "#symmetry_aligned",
                      "#equidistant"], "4mm", "4", 2, atom_centered=True),
                [belt(1, 1.0, 0.0, hp="h1"), belt(4, -0.25, hp="h*", wp="w1")],
                "equivalent to the tetragonal pyramid, but the central atom is paired with the "
                "apex. tetragonal star at h1 = h*."))
    # Tetragonal pyramid at ~w1 = 0.
    out.append((">rhombic_pyramid",
                info(["#pyramid", "#dynamic"], "mm2", "2", 3),
                [belt(1, 1.0, 0.0, hp="h1"), belt(4, -0.25, hp="h*", wp="w1", more=MOD_W)],
                "an apex over a rhombus. tetragonal pyramid at ~w1 = 0; the base stays planar."))
    # Tetragonal pyramid at ~phi1 = 0.
    out.append((">rectangular_pyramid",
                info(["#pyramid", "#dynamic", "#symmetry_aligned"], "mm2", "2", 3),
                [belt(1, 1.0, 0.0, hp="h1"), belt(4, -0.25, hp="h*", wp="w1", more=MOD_PHI)],
                "an apex over a rectangle. tetragonal pyramid at ~phi1 = 0."))
    # trigonal_bipyramid at h1 + h2 = 2 h*; starts with one apex half as far from the ring.
    out.append((">trigonal_heterobipyramid",
                info(["#heterobipyramid", "#dynamic", "#symmetry_aligned"], "3m", "3", 3),
                heterobipyramid(3),
                "a trigonal bipyramid whose apices lie at different distances from the triangle."))
    return out


def bucket_6():
    out = []
    out.append((">regular_hexagon",
                info(["#planar", "#regular_polygon", "#rigid", "#essential", "#symmetry_aligned",
                      "#equilateral", "#equidistant"], "6/mmm", "6/m", 1, shape="regular"),
                regular_polygon(6), ""))
    # FIXED.
    out.append((">octahedron",
                {"tags": ("#platonic", "#rigid", "#essential", "#symmetry_aligned", "#equilateral",
                          "#equidistant", "#deltahedron"),
                 "synonyms": (">platonic_octahedron",), "shape_type": "spherical",
                 "point_group": "m-3m", "axis": "4/m", "variable_count": 1},
                [{"n": 1, "h_init": 1.0, "w_init": 0.0, "sc": "sc1"},
                 {"n": 4, "h_init": 0.0, "sc": "sc1"},
                 {"n": 1, "h_init": -1.0, "w_init": 0.0, "sc": "sc1"}],
                ""))
    out.append((">equilateral_trigonal_prism",
                info(["#prism", "#rigid", "#essential", "#equilateral", "#equidistant"], "-6m2", "-6",
                     1, synonyms=[">equilateral_triangular_prism"], shape="spherical"),
                equilateral_prism(3), "all nine edges of equal length."))
    out.append((">pentagonal_pyramid[J2]",
                info(["#johnson", "#pyramid", "#rigid", "#equilateral"], "5m", "5", 1,
                     synonyms=[">J2"]),
                equilateral_pyramid(5),
                "all edges of equal length -> Johnson polyhedron. For coordination environments, "
                "we recommend to use the dynamic pentagonal pyramid instead."))
    # Octahedron without one vertex: central atom, the square in its plane, the trans ligand.
    out.append((">psi-1_octahedron",
                info(["#pseudopolyhedron", "#rigid", "#equidistant"], "4mm", "4", 1,
                     atom_centered=True),
                rigid(trans_capped_ring(4)),
                "a central atom with five ligands on the vertices of an octahedron, the sixth "
                "taken by a lone pair (square pyramid around the central atom)."))
    # Heights +-1 and width 1 as the antiprism; equilateral trigonal prism at h1 = sqrt(3)/2 * w1.
    out.append((">trigonal_prism",
                info(["#prism", "#dynamic", "#essential", "#symmetry_aligned", "#equidistant"],
                     "-6m2", "-6", 2, synonyms=[">triangular_prism"], shape="spherical"),
                [belt(3, 1.0, hp="h1", wp="w1"), belt(3, -1.0, hp="-h1", wp="w1")],
                "two eclipsed regular triangles. equilateral at h1 = w1 * sqrt(3) / 2."))
    # FIXED. octahedron at h1 / w1 = sqrt(1/2), regular_hexagon at h1 = 0.
    out.append((">trigonal_antiprism",
                {"tags": ("#antiprism", "#dynamic", "#essential", "#symmetry_aligned",
                          "#equidistant"),
                 "shape_type": "spherical", "point_group": "-3m", "axis": "-3",
                 "variable_count": 2},
                [{"n": 3, "h_init": 1.0, "h": "h1", "w": "w1"},
                 {"n": 3, "h_init": -1.0, "phi_init": "staggered", "h": "-h1", "w": "w1"}],
                "an octahedron stretched or compressed along a threefold axis. octahedron at "
                "h1 / w1 = sqrt(1/2), regular hexagon at h1 = 0."))
    # FIXED. equilateral_trigonal_prism at v1 = 0 (its start), octahedron at v1 = +-pi/3.
    out.append((">bailar_twist",
                {"tags": ("#constrained_parameters", "#dynamic", "#twisted_prism", "#equidistant"),
                 "shape_type": "spherical",
                 "parameter_bundles": {"v1": {"phi1": "0.5 * v1",
                                              "h1": "sqrt((0.25 + 0.5 * cos(v1)) / "
                                                    "(1.25 + 0.5 * cos(v1)))",
                                              "w1": "1 / sqrt(1.25 + 0.5 * cos(v1))"}},
                 "bundle_domains": {"v1": (-PI / 3, PI / 3, 0.0)},
                 "point_group": "32", "axis": "3", "variable_count": 2},
                [{"n": 3, "h_init": 0.6546536707079771, "w_init": 0.7559289460184545, "sc": "sc1",
                  "h": "h1", "w": "w1", "phi": "phi1"},
                 {"n": 3, "h_init": -0.6546536707079771, "w_init": 0.7559289460184545, "sc": "sc1",
                  "h": "-h1", "w": "w1", "phi": "-phi1"}],
                "Vertex figure of six hard spheres of equal size, with three spheres forming a "
                "regular triangle and twisting on top of the regular triangle formed by the "
                "remaining three while keeping direct contact."))
    # Trigonal prism at w2 = w1.
    out.append((">trigonal_frustum",
                info(["#frustum", "#dynamic", "#symmetry_aligned"], "3m", "3", 3),
                [belt(3, 1.0, hp="h1", wp="w1"), belt(3, -1.0, hp="-h1", wp="w2")],
                "two eclipsed regular triangles of different sizes. trigonal prism at w1 = w2."))
    # Trigonal antiprism at w2 = w1.
    out.append((">trigonal_antifrustum",
                info(["#antifrustum", "#dynamic", "#symmetry_aligned"], "3m", "3", 3),
                [belt(3, 1.0, hp="h1", wp="w1"), belt(3, -1.0, phi=S, hp="-h1", wp="w2")],
                "two staggered regular triangles of different sizes. trigonal antiprism at "
                "w1 = w2."))
    # Trigonal prism at phi1 = 0, antiprism at phi1 = pi/6.
    out.append((">twisted_trigonal_prism",
                info(["#twisted_prism", "#dynamic", "#symmetry_aligned", "#equidistant"], "32", "3",
                     3, shape="spherical"),
                [belt(3, 1.0, hp="h1", wp="w1", phip="phi1"),
                 belt(3, -1.0, hp="-h1", wp="w1", phip="-phi1")],
                "two regular triangles turned against each other by any angle. trigonal prism at "
                "phi1 = 0, trigonal antiprism at phi1 = 30 degrees."))
    # Octahedron at h1 = w1.
    out.append((">tetragonal_bipyramid",
                info(["#bipyramid", "#dynamic", "#essential", "#symmetry_aligned"], "4/mmm", "4/m", 2,
                     synonyms=[">square_bipyramid"]),
                [belt(1, 1.0, 0.0, hp="h1"), belt(4, 0.0, wp="w1"), belt(1, -1.0, 0.0, hp="-h1")],
                "an octahedron stretched or compressed along a fourfold axis. octahedron at "
                "h1 = w1."))
    # Apex 1, base -1/5 so that the centroid is at the origin; Johnson polyhedron where the apex
    # height over the circumradius is (sqrt(5) - 1) / 2, as for the pentagonal bipyramid.
    out.append((">pentagonal_pyramid",
                info(["#pyramid", "#dynamic", "#essential", "#symmetry_aligned"], "5m", "5", 2),
                [belt(1, 1.0, 0.0, hp="h1"), belt(5, -0.2, hp="h*", wp="w1")],
                "an apex over a regular pentagon. Johnson polyhedron at h1 - h* = "
                "w1 * (sqrt(5) - 1) / 2."))
    # tetragonal_bipyramid at ~h1 = 0 (its start).
    out.append((">didigonal_scalenohedron",
                info(["#scalenohedron", "#dynamic", "#symmetry_aligned"], "-42m", "-4", 3,
                     synonyms=[">tetragonal_scalenohedron"]),
                [belt(1, 1.0, 0.0, hp="h1"), belt(4, 0.0, wp="w1", more=(("~h", "~h1"),)),
                 belt(1, -1.0, 0.0, hp="-h1")],
                "a tetragonal bipyramid whose equatorial vertices move alternately up and down. "
                "tetragonal bipyramid at ~h1 = 0."))
    # tetragonal_bipyramid at ~phi1 = 0 (its start).
    out.append((">rectangular_bipyramid",
                info(["#bipyramid", "#dynamic", "#symmetry_aligned"], "mmm", "2/m", 3),
                [belt(1, 1.0, 0.0, hp="h1"), belt(4, 0.0, wp="w1", more=MOD_PHI),
                 belt(1, -1.0, 0.0, hp="-h1")],
                "two apices on either side of a rectangle. tetragonal bipyramid at ~phi1 = 0."))
    # tetragonal_bipyramid at ~w1 = 0 (its start).
    out.append((">rhombic_bipyramid",
                info(["#bipyramid", "#dynamic", "#symmetry_aligned"], "mmm", "2/m", 3),
                [belt(1, 1.0, 0.0, hp="h1"), belt(4, 0.0, wp="w1", more=MOD_W),
                 belt(1, -1.0, 0.0, hp="-h1")],
                "two apices on either side of a rhombus (an octahedron with three unequal "
                "diagonals). tetragonal bipyramid at ~w1 = 0."))
    # tetragonal_bipyramid at h1 + h2 = 2 h*; starts with one apex half as far from the ring.
    out.append((">tetragonal_heterobipyramid",
                info(["#heterobipyramid", "#dynamic", "#symmetry_aligned"], "4mm", "4", 3),
                heterobipyramid(4),
                "a tetragonal bipyramid whose apices lie at different distances from the "
                "square."))
    # rhombic_bipyramid at ~phi1 = 0, rectangular_bipyramid at ~w1 = 0 (start: both).
    out.append((">parallelogrammic_bipyramid",
                info(["#bipyramid", "#dynamic", "#symmetry_aligned"], "2/m", "2/m", 4),
                [belt(1, 1.0, 0.0, hp="h1"), belt(4, 0.0, wp="w1", more=MOD_W + MOD_PHI),
                 belt(1, -1.0, 0.0, hp="-h1")],
                "two apices on either side of a parallelogram. rhombic bipyramid at ~phi1 = 0, "
                "rectangular bipyramid at ~w1 = 0."))
    belts, bundles = ethene()
    out.append((">ethene_unit",
                dict(info(["#molecule", "#oblate", "#planar", "#dynamic", "#constrained_parameters"],
                          "mmm", "2/m", 2, mol_exclusive=True),
                     parameter_bundles=bundles, bundle_domains={"v1": (0.5, 1.5, 1.0)}),
                belts,
                "a C=C bond with four substituents in its plane (ethene skeleton). the bonds to the "
                "substituents and the angles at the carbon atoms keep their measured values; v1 "
                "stretches the C=C bond (v1 = 1 at 1.339 against 1.086 Angstrom). the carbon atoms "
                "come first and last."))
    out.append((">isosceles_wedge",
                info(["#dynamic", "#symmetry_aligned"], "mm2", "2", 4),
                isosceles_wedge(),
                "a triangular prism lying on a rectangular face, its cross-section an isosceles "
                "triangle. starts as the equilateral trigonal prism."))
    return out


def ethene():
    # Measured ethene: C=C 1.339, C-H 1.086 Angstrom, H-C-C 121.3 degrees. The C=C bond lies on
    # the axis, the hydrogen atoms in the xz-plane. Order C, H pair, H pair, C so that the carbon
    # atoms are the first and the last vertex. Scaled to unit mean distance.
    cc, ch, hcc = 1.339, 1.086, math.radians(121.3)
    zc = cc / 2
    zh = zc - ch * math.cos(hcc)
    xh = ch * math.sin(hcc)
    # The bundle moves the carbon atoms by v1 times their height and the hydrogen pairs with
    # them, so that only the C=C bond changes; lengths are in units of the mean radius (sc1).
    belts = unit_mean([belt(1, zc, 0.0), belt(2, zh, xh), belt(2, -zh, xh), belt(1, -zc, 0.0)])
    zc, zh = belts[0]["h_init"], belts[1]["h_init"]
    bundles = {"v1": {"h1": f"{zc!r} * v1", "h2": f"{zc!r} * v1 + {zh - zc!r}"}}
    belts = [order_keys(dict(b, sc="sc1", h=p)) for b, p in zip(belts, ("h1", "h2", "-h2", "-h1"))]
    return belts, bundles


def isosceles_wedge():
    # Equilateral trigonal prism (unit edges) on a square face: the top edge at the triangle
    # height, 2/3 of it above the centroid; the square 1/3 below. Trigonal prism as a wedge at
    # ~phi1 = 0; regular hexagon at h1 = h* = 0, w1 = w2, ~phi1 = 15 degrees.
    t = SQ(3) / 2
    belts = unit_mean([belt(2, 2 * t / 3, 0.5), belt(4, -t / 3, SQ(0.5), S)])
    return with_params(belts, [{"h": "h1", "w": "w1"},
                               {"h": "h*", "w": "w2", "more": MOD_PHI}])


def bucket_7():
    out = []
    out.append((">regular_heptagon",
                info(["#planar", "#regular_polygon", "#rigid", "#essential", "#symmetry_aligned",
                      "#equilateral", "#equidistant"], "-[14]m2", "-14", 1, shape="regular"),
                regular_polygon(7), ""))
    out.append((">pentagonal_bipyramid[J13]",
                info(["#johnson", "#bipyramid", "#rigid", "#equilateral", "#deltahedron"],
                     "-[10]m2", "-10", 1, synonyms=[">J13"]),
                equilateral_bipyramid(5),
                "all edges of equal length -> Johnson polyhedron. For coordination environments, "
                "the dynamic pentagonal bipyramid is the better choice."))
    out.append((">monocapped_trigonal_prism[J49]",
                info(["#johnson", "#equator-capped_prism", "#rigid", "#equilateral"], "mm2", "2", 1,
                     synonyms=[">J49", ">augmented_trigonal_prism"]),
                capped_prism_j49(),
                "an equilateral trigonal prism with a square pyramid on one of its square faces."))
    # Pentagonal bipyramid without one apex: central atom, the pentagon in its plane, the trans
    # ligand.
    out.append((">psi-1_pentagonal_bipyramid",
                info(["#pseudopolyhedron", "#rigid", "#equidistant"], "5m", "5", 1,
                     atom_centered=True),
                rigid(trans_capped_ring(5)),
                "a central atom with a regular pentagon of ligands in its plane and one axial "
                "ligand, the other axial position taken by a lone pair."))
    # Apex 1, base -1/6 so that the centroid is at the origin.
    out.append((">hexagonal_pyramid",
                info(["#pyramid", "#dynamic", "#symmetry_aligned"], "6mm", "6", 2),
                [belt(1, 1.0, 0.0, hp="h1"), belt(6, -1 / 6, hp="h*", wp="w1")],
                "an apex over a regular hexagon."))
    # Johnson polyhedron where the apex height over the pentagon's circumradius is
    # sqrt(1 - r^2) / r = 0.5257 / 0.8507 = (sqrt(5) - 1) / 2.
    out.append((">pentagonal_bipyramid",
                info(["#bipyramid", "#dynamic", "#essential", "#symmetry_aligned"], "-[10]m2", "-10",
                     2),
                [belt(1, 1.0, 0.0, hp="h1"), belt(5, 0.0, wp="w1"), belt(1, -1.0, 0.0, hp="-h1")],
                "two apices on either side of a regular pentagon. Johnson polyhedron at "
                "h1 = w1 * (sqrt(5) - 1) / 2."))
    # Starts as monocapped_trigonal_prism[J49]; hexagonal_pyramid at h2 = h*, w1 = w2,
    # ~phi1 = 15 degrees (hexagon vertices at 60 degrees from the edge).
    out.append((">monocapped_isosceles_wedge",
                info(["#equator-capped_prism", "#dynamic", "#essential", "#symmetry_aligned"], "mm2",
                     "2", 5, synonyms=[">monocapped_trigonal_prism"]),
                with_params(capped_prism_j49(),
                            [{"h": "h1"}, {"h": "h2", "w": "w1", "more": MOD_PHI},
                             {"h": "h*", "w": "w2"}]),
                "a trigonal prism capped on one rectangular face, all degrees of freedom of the "
                "mm2 group. starts as the Johnson polyhedron; hexagonal pyramid at h2 = h*, "
                "w1 = w2, ~phi1 = 15 degrees."))
    out.append((">monocapped_trigonal_frustum",
                info(["#capped_frustum", "#dynamic", "#symmetry_aligned"], "3m", "3", 4),
                capped_trigonal_frustum(),
                "a trigonal frustum capped on its first triangle. starts as an equilateral "
                "trigonal prism with a regular tetrahedron on a triangle."))
    # hexagonal_pyramid at h2 = h*, w1 = w2 (two staggered triangles flattened into one
    # hexagon).
    out.append((">monocapped_trigonal_antifrustum",
                info(["#capped_antifrustum", "#dynamic", "#essential", "#symmetry_aligned"], "3m",
                     "3", 4, synonyms=[">monocapped_octahedron"]),
                capped_trigonal_antifrustum(),
                "a trigonal antifrustum capped on its first triangle (capped octahedron). starts "
                "as an octahedron with a regular tetrahedron on one face; hexagonal pyramid at "
                "h2 = h*, w1 = w2."))
    # pentagonal_bipyramid at h1 + h2 = 2 h*; starts with one apex half as far from the ring.
    out.append((">pentagonal_heterobipyramid",
                info(["#heterobipyramid", "#dynamic", "#symmetry_aligned"], "5m", "5", 3),
                heterobipyramid(5),
                "a pentagonal bipyramid whose apices lie at different distances from the "
                "pentagon."))
    return out


def capped_trigonal_frustum():
    # Unit prism: triangles of circumradius 1/sqrt(3) at +-1/2; a unit tetrahedron on the top
    # triangle puts the cap sqrt(2/3) above it.
    r = ring_radius(3)
    belts = centred_capped([belt(3, 0.5, r), belt(3, -0.5, r)], 0.5 + SQ(2 / 3))
    return with_params(belts, [{"h": "h1"}, {"h": "h2", "w": "w1"}, {"h": "h*", "w": "w2"}])


def capped_trigonal_antifrustum():
    # Unit octahedron on a face: staggered triangles of circumradius 1/sqrt(3) at +-1/sqrt(6)
    # (opposite faces sqrt(2/3) apart); the cap is a unit tetrahedron on the top face.
    r = ring_radius(3)
    a = 1 / SQ(6)
    belts = centred_capped([belt(3, a, r), belt(3, -a, r, S)], a + SQ(2 / 3))
    return with_params(belts, [{"h": "h1"}, {"h": "h2", "w": "w1"}, {"h": "h*", "w": "w2"}])


def bucket_8():
    out = []
    out.append((">regular_octagon",
                info(["#planar", "#regular_polygon", "#rigid", "#essential", "#symmetry_aligned",
                      "#equilateral", "#equidistant"], "8/mmm", "8/m", 1, shape="regular"),
                regular_polygon(8), ""))
    out.append((">cube",
                info(["#platonic", "#rigid", "#essential", "#symmetry_aligned", "#equilateral",
                      "#equidistant"], "m-3m", "-3", 1, synonyms=[">platonic_cube", ">hexahedron"],
                     shape="spherical"),
                cube(), "seen along a body diagonal, so that it shares its belts with the "
                "rhombohedron."))
    out.append((">triangular_dodecahedron[J84]",
                info(["#johnson", "#rigid", "#equilateral", "#deltahedron"], "-42m", "-4", 1,
                     synonyms=[">J84", ">snub_disphenoid"]),
                snub_disphenoid(),
                "all edges of equal length -> Johnson polyhedron (snub disphenoid). For "
                "coordination environments, the dynamic triangular dodecahedron is the better "
                "choice."))
    out.append((">gyrobifastigium[J26]",
                info(["#johnson", "#rigid", "#equilateral"], "-42m", "-4", 1, synonyms=[">J26"]),
                gyrobifastigium(),
                "two equilateral trigonal prisms sharing a square face, turned by 90 degrees "
                "against each other."))
    out.append((">bicapped_trigonal_prism[J50]",
                info(["#johnson", "#equator-capped_prism", "#rigid", "#equilateral"], "mm2", "2", 1,
                     synonyms=[">J50", ">biaugmented_trigonal_prism"]),
                capped_prism_j50(),
                "an equilateral trigonal prism with square pyramids on two of its square faces."))
    out.append((">equilateral_tetragonal_antiprism",
                info(["#antiprism", "#rigid", "#equilateral", "#equidistant"], "-82m", "-8", 1,
                     synonyms=[">equilateral_square_antiprism"], shape="spherical"),
                equilateral_antiprism(4), "all sixteen edges of equal length."))
    out.append((">edge-sharing_tetrahedron_doublet",
                info(["#molecule", "#rigid"], "mmm", "2/m", 1, mol_exclusive=True),
                edge_sharing_doublet(),
                "two regular tetrahedra sharing an edge, with their central atoms (M2X6 unit such "
                "as Al2Cl6), rigid like the face-sharing octahedron doublet."))
    # FIXED. cube at w1 = sqrt(8/9) * >h1.
    out.append((">rhombohedron",
                {"tags": ("#dynamic", "#essential", "#equilateral"),
                 "synonyms": (">trigonal_trapezohedron",), "point_group": "-3m", "axis": "-3",
                 "variable_count": 2},
                [{"n": 1, "h_init": 1.0, "w_init": 0.0, ">h": ">h1", ">h_factor": 1.0},
                 {"n": 3, "h_init": 0.3333333333333333, "w": "w1", ">h": ">h1",
                  ">h_factor": 0.3333333333333333},
                 {"n": 3, "h_init": -0.3333333333333333, "phi_init": "staggered", "w": "w1",
                  ">h": ">h1", ">h_factor": -0.3333333333333333},
                 {"n": 1, "h_init": -1.0, "w_init": 0.0, ">h": ">h1", ">h_factor": -1.0}],
                "a cube stretched or compressed along a -3 axis. does not entail all degrees of "
                "freedom of the -3m group since the planarity of the faces is maintained."))
    # FIXED. cube at sc1 = sc2 (its start).
    out.append((">triakis_tetrahedron",
                {"tags": ("#symmetry_aligned", "#dynamic", "#essential"),
                 "synonyms": (">tetracapped_tetrahedron",), "point_group": "-43m", "axis": "3",
                 "variable_count": 2},
                [{"n": 1, "h_init": 1.0, "w_init": 0.0, "sc": "sc1"},
                 {"n": 3, "h_init": 0.3333333333333333, "w_init": SQ(0.8888888888888888),
                  "sc": "sc2"},
                 {"n": 3, "h_init": -0.3333333333333333, "w_init": SQ(0.8888888888888888),
                  "phi_init": "staggered", "sc": "sc1"},
                 {"n": 1, "h_init": -1.0, "w_init": 0.0, "sc": "sc2"}],
                "combination of two platonic tetrahedra of unequal sizes. has all degrees of "
                "freedom of the -43m group, therefore in general technically not a catalan "
                "solid."))
    out.append((">hexagonal_bipyramid",
                info(["#bipyramid", "#dynamic", "#essential", "#symmetry_aligned"], "6/mmm", "6/m", 2),
                [belt(1, 1.0, 0.0, hp="h1"), belt(6, 0.0, wp="w1"), belt(1, -1.0, 0.0, hp="-h1")],
                "two apices on either side of a regular hexagon."))
    # Heights +-1 and width 1; cube at h1 = w1 * sqrt(1/2).
    out.append((">tetragonal_prism",
                info(["#prism", "#dynamic", "#essential", "#symmetry_aligned", "#equidistant"],
                     "4/mmm", "4/m", 2, synonyms=[">square_prism"], shape="spherical"),
                [belt(4, 1.0, hp="h1", wp="w1"), belt(4, -1.0, hp="-h1", wp="w1")],
                "a cube stretched or compressed along a fourfold axis. cube at h1 = w1 * "
                "sqrt(1/2)."))
    # Equilateral at h1 = w1 * 2^(1/4) / 2; regular octagon at h1 = 0.
    out.append((">tetragonal_antiprism",
                info(["#antiprism", "#dynamic", "#essential", "#symmetry_aligned", "#equidistant"],
                     "-82m", "-8", 2, synonyms=[">square_antiprism"], shape="spherical"),
                [belt(4, 1.0, hp="h1", wp="w1"), belt(4, -1.0, phi=S, hp="-h1", wp="w1")],
                "two staggered squares. equilateral at h1 = w1 * 2^(1/4) / 2, regular octagon at "
                "h1 = 0."))
    # tetragonal_prism at w1 = w2 (its start).
    out.append((">tetragonal_frustum",
                info(["#frustum", "#dynamic", "#symmetry_aligned"], "4mm", "4", 3,
                     synonyms=[">square_frustum"]),
                [belt(4, 1.0, hp="h1", wp="w1"), belt(4, -1.0, hp="-h1", wp="w2")],
                "two eclipsed squares of different sizes. tetragonal prism at w1 = w2."))
    # tetragonal_antiprism at w1 = w2 (its start).
    out.append((">tetragonal_antifrustum",
                info(["#antifrustum", "#dynamic", "#symmetry_aligned"], "4mm", "4", 3,
                     synonyms=[">square_antifrustum"]),
                [belt(4, 1.0, hp="h1", wp="w1"), belt(4, -1.0, phi=S, hp="-h1", wp="w2")],
                "two staggered squares of different sizes. tetragonal antiprism at w1 = w2."))
    # tetragonal_prism at phi1 = 0 (its start), tetragonal_antiprism at phi1 = pi/8.
    out.append((">twisted_tetragonal_prism",
                info(["#twisted_prism", "#dynamic", "#symmetry_aligned", "#equidistant"], "422", "4",
                     3, shape="spherical"),
                [belt(4, 1.0, hp="h1", wp="w1", phip="phi1"),
                 belt(4, -1.0, hp="-h1", wp="w1", phip="-phi1")],
                "two squares turned against each other by any angle. tetragonal prism at "
                "phi1 = 0, tetragonal antiprism at phi1 = 22.5 degrees."))
    # tetragonal_prism at ~w1 = 0 (its start).
    out.append((">rhombic_prism",
                info(["#prism", "#dynamic"], "mmm", "2/m", 3),
                [belt(4, 1.0, hp="h1", wp="w1", more=MOD_W),
                 belt(4, -1.0, hp="-h1", wp="w1", more=MOD_W)],
                "two eclipsed rhombi. tetragonal prism at ~w1 = 0; the rhombic faces stay "
                "planar."))
    # tetragonal_prism at ~phi1 = 0 (its start).
    out.append((">cuboid",
                info(["#prism", "#dynamic", "#symmetry_aligned", "#equidistant"], "mmm", "2/m", 3,
                     synonyms=[">rectangular_prism"], shape="spherical"),
                [belt(4, 1.0, hp="h1", wp="w1", more=MOD_PHI),
                 belt(4, -1.0, hp="-h1", wp="w1", more=MOD_PHI)],
                "a box with three edges of different lengths. tetragonal prism at ~phi1 = 0."))
    # FIXED. tetragonal_prism at ~phi1 = 0 (its start).
    out.append((">anticuboid",
                {"tags": ("#symmetry_aligned", "#dynamic", "#equidistant"),
                 "synonyms": (">rectangular_gyroprism", ">cyclooctatetraene_skeleton"),
                 "shape_type": "spherical", "point_group": "-42m", "axis": "-4",
                 "variable_count": 3},
                [{"n": 4, "h_init": 1.0, "h": "h1", "w": "w1", "~phi": "~phi1", "~phi_off": 0.5},
                 {"n": 4, "h_init": -1.0, "h": "-h1", "w": "w1", "~phi": "-~phi1"}],
                "two rectangles turned by 90 degrees against each other. tetragonal prism at "
                "~phi1 = 0."))
    out.append((">elongated_trigonal_bipyramid",
                info(["#axis-capped_prism", "#dynamic", "#symmetry_aligned"], "-6m2", "-6", 3,
                     synonyms=[">bicapped_trigonal_prism_axial"]),
                elongated_trigonal_bipyramid(),
                "a trigonal prism capped on both triangles. starts with all edges of equal "
                "length (elongated triangular bipyramid, Johnson polyhedron J14)."))
    # Starts with all vertices at distance 1 (octahedron capped on two opposite faces);
    # hexagonal_bipyramid at ~h1 = 0; rhombohedron at ~h1 = h1 / 3, the cube among them at
    # w1 = h1 * sqrt(8/9).
    out.append((">bicapped_trigonal_antiprism",
                info(["#scalenohedron", "#dynamic", "#symmetry_aligned"], "-3m", "-3", 3,
                     synonyms=[">ditrigonal_scalenohedron"]),
                [belt(1, 1.0, 0.0, hp="h1"),
                 belt(6, 0.0, SQ(2 / 3), wp="w1",
                      more=(("~h", "~h1"), ("~h_init", SQ(1 / 3)), ("~h_frq", 3))),
                 belt(1, -1.0, 0.0, hp="-h1")],
                "an octahedron capped on two opposite faces. the six octahedron vertices form a "
                "zigzag ring; hexagonal bipyramid at ~h1 = 0. starts with all vertices at "
                "distance 1."))
    # Starts as triangular_dodecahedron[J84]; tetragonal_prism at ~h1 = ~w1 = 0;
    # triakis_tetrahedron where both interpenetrating disphenoids are regular tetrahedra.
    out.append((">dynamic_triangular_dodecahedron",
                info(["#dynamic", "#essential", "#symmetry_aligned"], "-42m", "-4", 4,
                     synonyms=[">dynamic_snub_disphenoid", ">D2d_dodecahedron"]),
                dynamic_triangular_dodecahedron(),
                "the D2d dodecahedron of eight-coordination with all degrees of freedom of the "
                "-42m group: two interpenetrating disphenoids. starts as the snub disphenoid; "
                "tetragonal prism at ~h1 = ~w1 = 0."))
    # Starts as gyrobifastigium[J26].
    out.append((">dynamic_gyrobifastigium",
                info(["#dynamic", "#symmetry_aligned"], "-42m", "-4", 3),
                with_params(gyrobifastigium(),
                            [{"h": "h1", "w": "w1"}, {"w": "w2"}, {"h": "-h1", "w": "w1"}]),
                "two crossed edges on either side of a square. starts as the Johnson "
                "polyhedron."))
    # rhombic_prism where the edges span the rectangle: w1 = w2 * cos(pi/4 + ~phi1).
    out.append((">dynamic_digonal_orthobicupola",
                info(["#dynamic", "#symmetry_aligned"], "mmm", "2/m", 4),
                digonal_orthobicupola(),
                "two parallel edges on either side of a rectangle. starts as a rhombic prism of "
                "equal edges lying on an edge (rhombic prism in general at w1 = w2 * "
                "cos(45 degrees + ~phi1))."))
    # Starts as bicapped_trigonal_prism[J50]; tetragonal_antifrustum at h1 = h2, w1 = w2,
    # ~phi1 = 0.
    out.append((">biaugmented_isosceles_wedge",
                info(["#equator-capped_prism", "#dynamic", "#symmetry_aligned"], "mm2", "2", 6,
                     synonyms=[">bicapped_isosceles_wedge"]),
                with_params(capped_prism_j50(),
                            [{"h": "h1", "w": "w1"}, {"h": "h2", "w": "w2"},
                             {"h": "h*", "w": "w3", "more": MOD_PHI}]),
                "a trigonal prism capped on two rectangular faces, all degrees of freedom of the "
                "mm2 group. starts as the Johnson polyhedron; tetragonal antifrustum at h1 = h2, "
                "w1 = w2, ~phi1 = 0."))
    # hexagonal_bipyramid at h1 + h2 = 2 h*; starts with one apex half as far from the ring.
    out.append((">hexagonal_heterobipyramid",
                info(["#heterobipyramid", "#dynamic", "#symmetry_aligned"], "6mm", "6", 3),
                heterobipyramid(6),
                "a hexagonal bipyramid whose apices lie at different distances from the "
                "hexagon."))
    # rhombic_prism at ~phi1 = 0, cuboid at ~w1 = 0 (start: both).
    out.append((">parallelogrammic_prism",
                info(["#prism", "#dynamic"], "2/m", "2/m", 4),
                [belt(4, 1.0, hp="h1", wp="w1", more=MOD_W + MOD_PHI),
                 belt(4, -1.0, hp="-h1", wp="w1", more=MOD_W + MOD_PHI)],
                "two eclipsed parallelograms. rhombic prism at ~phi1 = 0, cuboid at ~w1 = 0."))
    return out


def edge_sharing_doublet():
    # Two regular tetrahedra of unit edge share the edge along y. Each central atom lies
    # 1/(2 sqrt 2) above or below the shared edge's midpoint, and the opposite edge of its
    # tetrahedron runs along x another 1/(2 sqrt 2) further out.
    d = 1 / (2 * SQ(2))
    return rigid([belt(2, 2 * d, 0.5), belt(1, d, 0.0), belt(2, 0.0, 0.5, S), belt(1, -d, 0.0),
                  belt(2, -2 * d, 0.5)])


def elongated_trigonal_bipyramid():
    # Unit prism, triangles at +-1/2 of circumradius 1/sqrt(3); unit tetrahedra on both
    # triangles put the caps sqrt(2/3) further out.
    r = ring_radius(3)
    cap = 0.5 + SQ(2 / 3)
    belts = unit_mean([belt(1, cap, 0.0), belt(3, 0.5, r), belt(3, -0.5, r), belt(1, -cap, 0.0)])
    return with_params(belts, [{"h": "h1"}, {"h": "h2", "w": "w1"}, {"h": "-h2", "w": "w1"},
                               {"h": "-h1"}])


def dynamic_triangular_dodecahedron():
    # The snub disphenoid's belts with its alternations made free: ~h1 moves the A sites up and
    # the B sites down in both belts, ~w1 moves them out and in (opposite phase in the bottom
    # belt, whose vertex 0 is a B site).
    belts = snub_disphenoid()
    return with_params(belts, [{"h": "h1", "w": "w1", "more": (("~w", "~w1"), ("~h", "~h1"))},
                               {"h": "-h1", "w": "w1", "more": (("~w", "-~w1"), ("~h", "~h1"))}])


def digonal_orthobicupola():
    # Unit edges: the top and bottom edges (+-1/2, 0, +-sqrt(3)/2) over the unit square
    # (+-1/2, +-1/2, 0), all parallel to x: a rhombic prism of 60 degrees lying on its long
    # diagonal.
    belts = unit_mean([belt(2, SQ(3) / 2, 0.5), belt(4, 0.0, SQ(0.5), S),
                       belt(2, -SQ(3) / 2, 0.5)])
    return with_params(belts, [{"h": "h1", "w": "w1"}, {"w": "w2", "more": MOD_PHI},
                               {"h": "-h1", "w": "w1"}])


BUCKETS = {3: bucket_3, 4: bucket_4, 5: bucket_5, 6: bucket_6, 7: bucket_7, 8: bucket_8}

# Solids meant to have all edges equal: name -> number of edges.
EDGE_COUNTS = {
    ">regular_triangle": 3, ">square": 4, ">regular_pentagon": 5, ">regular_hexagon": 6,
    ">regular_heptagon": 7, ">regular_octagon": 8, ">tetrahedron": 6, ">octahedron": 12,
    ">cube": 12, ">trigonal_bipyramid[J12]": 9, ">tetragonal_pyramid[J1]": 8,
    ">pentagonal_pyramid[J2]": 10, ">pentagonal_bipyramid[J13]": 15,
    ">monocapped_trigonal_prism[J49]": 13, ">triangular_dodecahedron[J84]": 18,
    ">gyrobifastigium[J26]": 14, ">bicapped_trigonal_prism[J50]": 17,
    ">equilateral_trigonal_prism": 9, ">equilateral_tetragonal_antiprism": 16,
}


# ----------------------------------------------------------------------------------------------
# Checks


def balanced(belts, kind, special):
    """Counterbalancing pairs on belts of equal size, or a balancing parameter among others."""
    tuples = [(b[kind], b["n"]) for b in belts if kind in b]
    names = {t[0].lstrip("-") for t in tuples}
    paired, pairs = set(), 0
    for name, n in tuples:
        if name == special or name.startswith("-") or name in paired:
            continue
        plus = sum(1 for t in tuples if t == (name, n))
        minus = sum(1 for t in tuples if t == ("-" + name, n))
        if plus == minus:
            paired.add(name)
            pairs += plus
        elif minus > 0:
            return False
    if len(tuples) > 2 * pairs and special not in names:
        return False
    return names != {special}


def free_parameters(belts):
    names = []
    for b in belts:
        for key, value in b.items():
            if isinstance(value, str) and key != "phi_init":
                name = value.lstrip("-")
                if name not in names and name not in ("h*", "phi*"):
                    names.append(name)
    return names


def check(cn, name, inf, belts):
    def fail(msg):
        raise SystemExit(f"{name}: {msg}")

    pts = prototype(belts)
    if len(pts) != cn:
        fail(f"{len(pts)} vertices")
    c = [math.fsum(p[i] for p in pts) / cn for i in range(3)]
    if sum(x * x for x in c) > 1e-20:
        fail(f"centroid {c}")
    scs = {b["sc"] for b in belts if "sc" in b}
    for s in scs:
        ds = [dist(p) for p, b in zip(pts, [b for b in belts for _ in range(b["n"] - len(b.get("erase", ())))]) if
              b.get("sc") == s]
        if abs(math.fsum(ds) / len(ds) - 1) > 1e-12:
            fail(f"mean distance of {s} is {math.fsum(ds) / len(ds)}")
    if not balanced(belts, "h", "h*") or not balanced(belts, "phi", "phi*"):
        fail("unbalanced height or turn parameters")
    for i, b in enumerate(belts):
        if b in belts[i + 1:]:
            fail("two identical belts")
        if b["n"] == 1 and (b.get("w_init", 1.0) != 0.0 or "w" in b or "phi" in b):
            fail("a single-vertex belt off the axis")
        for key in b:
            if key.startswith("~") and not key.endswith(("_init", "_frq", "_off")):
                frq = b.get(key + "_frq", 2)
                if b["n"] % frq or frq == 1 or b["n"] // frq > 2:
                    fail(f"modulation {key} of frequency {frq} on {b['n']} vertices")
    bundles = inf.get("parameter_bundles", {})
    tied = {p for v in bundles.values() for p in v}
    env = dict(vars(math), **{v: d[2] for v, d in inf.get("bundle_domains", {}).items()})
    for params in bundles.values():
        for pname, expr in params.items():
            want = eval(expr, {"__builtins__": {}}, env)
            uses = [(b, key) for b in belts for key in ("h", "w", "phi") if b.get(key, "").lstrip("-") == pname]
            if not any(b[key] == pname for b, key in uses):
                fail(f"bundle parameter {pname} is not used unnegated on any belt")
            for b, key in uses:
                sign = -1.0 if b[key].startswith("-") else 1.0
                got = sign * b.get(key + "_init", 0.0 if key == "phi" else 1.0)
                if abs(got - want) > 1e-12:
                    fail(f"bundle parameter {pname} is {want} at the initial values, the belt has {got}")
    count = len([p for p in free_parameters(belts) if p not in tied]) + len(bundles)
    if count != inf["variable_count"]:
        fail(f"variable count {inf['variable_count']}, parameters give {count}")
    rigid_model = "#rigid" in inf["tags"]
    if rigid_model != (inf["variable_count"] == 1) or rigid_model == ("#dynamic" in inf["tags"]):
        fail("rigid/dynamic tags disagree with the variable count")
    if rigid_model and any(b.get("sc") != "sc1" for b in belts):
        fail("rigid model without sc1 on every belt")
    if name in EDGE_COUNTS:
        d = sorted(dist(p, q) for i, p in enumerate(pts) for q in pts[i + 1:])
        n_short = sum(1 for x in d if x < d[0] * (1 + 1e-9))
        if n_short != EDGE_COUNTS[name]:
            fail(f"{n_short} shortest edges, expected {EDGE_COUNTS[name]}")


# ----------------------------------------------------------------------------------------------


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
    for folder in ("library", "comments"):
        os.makedirs(os.path.join(root, "data", folder), exist_ok=True)
    for cn, make in BUCKETS.items():
        entries = make()
        for name, inf, belts, _ in entries:
            check(cn, name, inf, belts)
        with open(os.path.join(root, "data", "library", f"{cn:02d}.txt"), "w") as f:
            for name, inf, belts, _ in entries:
                f.write(repr((name, inf, tuple(belts))) + "\n")
        with open(os.path.join(root, "data", "comments", f"{cn:02d}.txt"), "w") as f:
            for name, _, _, text in entries:
                f.write(repr((name, text)) + "\n")


if __name__ == "__main__":
    main()
