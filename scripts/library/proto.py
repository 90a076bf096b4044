#!/usr/bin/env python3
"""Design aid for the model library: reads blueprint lines (literal form, one per line) and
prints each prototype's vertex count, centroid, mean distance, distinct edge lengths and the
invariant checks. The program's own checking tool (model_check) is the authority; this script
only helps while blueprints are derived.

Usage: proto.py FILE [NAME...]      (lines starting with '#' and blank lines are skipped)
"""
import ast
import math
import sys

DEFAULTS = {"~h": (0.0, 2, 0.0), "~w": (0.0, 2, 0.0), "~phi": (0.5, 2, 0.0)}  # off, frq, init


def read_lines(path):
    out = []
    with open(path) as f:
        for line in f:
            s = line.strip()
            if not s or s.startswith("#"):
                continue
            out.append(ast.literal_eval(s))
    return out


def coord_of(prefix):
    for c in ("phi", "h", "w"):
        if prefix.endswith("~" + c):
            return c
    return None


def complete(belts):
    m = next((b["n"] for b in belts if b["n"] > 1), 1)
    for b in belts:
        n = b["n"]
        if b.get("phi_init") == "staggered":
            if n % 2 == 1 and m % 2 == 0:
                b["phi_init"] = math.pi / m
            elif m % 2 == 1 and n % 2 == 0:
                b["phi_init"] = math.pi / n
            else:
                b["phi_init"] = math.pi / max(m, n)
        b.setdefault("h_init", 1.0)
        b.setdefault("w_init", 1.0)
        b.setdefault("phi_init", 0.0)
        for key in list(b.keys()):
            p = key[:-5] if key.endswith("_init") else key
            c = coord_of(p)
            if c is None:
                continue
            off, frq, init = DEFAULTS["~" + c]
            b.setdefault(p + "_off", off)
            b.setdefault(p + "_frq", frq)
            b.setdefault(p + "_init", init)
        if ">h" in b:
            b.setdefault(">h_factor", b["h_init"])
        if ">w" in b:
            b.setdefault(">w_factor", b["w_init"])
        b["n_eff"] = n - len(b.get("erase", ()))
    return belts


def prototype(belts):
    pts = []
    for b in belts:
        n = b["n"]
        erase = set(b.get("erase", ()))
        for k in range(n):
            if k in erase:
                continue
            phi = b["phi_init"] + 2 * math.pi * k / n
            w = b["w_init"]
            h = b["h_init"]
            for key, a in b.items():
                if not key.endswith("_init") or key in ("h_init", "w_init", "phi_init"):
                    continue
                p = key[:-5]
                c = coord_of(p)
                if c is None:
                    continue
                o, f = b[p + "_off"], b[p + "_frq"]
                arg = 2 * math.pi * (k + o) * f / n
                if c == "phi":
                    phi += a * math.sin(arg)
                elif c == "w":
                    w += a * math.cos(arg)
                else:
                    h += a * math.cos(arg)
            pts.append((w * math.cos(phi), w * math.sin(phi), h))
    return pts


def report(bp):
    name, info, belts = bp
    belts = complete([dict(b) for b in belts])
    pts = prototype(belts)
    n = len(pts)
    cen = [sum(p[i] for p in pts) / n for i in range(3)]
    dists = [math.dist(p, (0, 0, 0)) for p in pts]
    mean = sum(dists) / n
    pair = sorted(math.dist(p, q) for i, p in enumerate(pts) for q in pts[i + 1:])
    shortest = pair[0] if pair else 0.0
    edges = [d for d in pair if d < shortest * 1.0001]
    distinct = []
    for d in pair:
        if not distinct or d - distinct[-1] > 1e-6:
            distinct.append(d)
    print(f"{name}: n={n} centroid=({cen[0]:.2e},{cen[1]:.2e},{cen[2]:.2e}) mean_dist={mean:.6f} "
          f"shortest={shortest:.6f} x{len(edges)} distances={[round(d, 5) for d in distinct[:6]]}")
    sc = {}
    idx = 0
    for b in belts:
        for _ in range(b["n_eff"]):
            if "sc" in b:
                sc.setdefault(b["sc"], []).append(dists[idx])
            idx += 1
    for s, ds in sc.items():
        msd = sum(ds) / len(ds)
        flag = "" if 0.99999 <= msd <= 1.00001 else "  <-- mean distance must be 1"
        print(f"   {s}: mean distance {msd:.7f}{flag}")
    if cen[0] ** 2 + cen[1] ** 2 + cen[2] ** 2 > 1e-10:
        print("   <-- centroid not at origin")


def main():
    bps = read_lines(sys.argv[1])
    names = set(sys.argv[2:])
    for bp in bps:
        if not names or bp[0] in names:
            report(bp)


if __name__ == "__main__":
    main()
