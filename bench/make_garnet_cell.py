#!/usr/bin/env python3
"""Writes a P1 supercell of grossular garnet, Ca3Al2Si3O12 (space group Ia-3d, a = 11.85 A,
160 atoms per cell), as a CIF with one uniquely labelled site per atom.

    make_garnet_cell.py N OUT.cif      # N x N x N cells: N = 4 gives 10240 atoms
"""
import sys
from fractions import Fraction as F

A = 11.85
SITES = [  # element, Wyckoff representative
    ("Ca", (F(1, 8), F(0), F(1, 4))),
    ("Al", (F(0), F(0), F(0))),
    ("Si", (F(3, 8), F(0), F(1, 4))),
    ("O", (0.0381, 0.0457, 0.6512)),
]
# The 24 operations of Ia-3d without inversion; the inversion and the I-centring give the rest.
OPS = """x,y,z -x+1/2,-y,z+1/2 -x,y+1/2,-z+1/2 x+1/2,-y+1/2,-z z,x,y z+1/2,-x+1/2,-y
-z+1/2,-x,y+1/2 -z,x+1/2,-y+1/2 y,z,x -y,z+1/2,-x+1/2 y+1/2,-z+1/2,-x -y+1/2,-z,x+1/2
y+3/4,x+1/4,-z+1/4 -y+3/4,-x+3/4,-z+3/4 y+1/4,-x+1/4,z+3/4 -y+1/4,x+3/4,z+1/4
x+3/4,z+1/4,-y+1/4 -x+1/4,z+3/4,y+1/4 -x+3/4,-z+3/4,-y+3/4 x+1/4,-z+1/4,y+3/4
z+3/4,y+1/4,-x+1/4 z+1/4,-y+1/4,x+3/4 -z+1/4,y+3/4,x+1/4 -z+3/4,-y+3/4,-x+3/4""".split()


def apply(op, p):
    x, y, z = p
    return tuple(eval(t, {}, {"x": x, "y": y, "z": z}) for t in op.split(","))


def orbit(p):
    seen = {}
    for op in OPS:
        q = apply(op, p)
        for image in (q, tuple(-c for c in q)):
            for shift in (0, F(1, 2)):
                r = tuple((c + shift) % 1 for c in image)
                seen.setdefault(tuple(round(float(c), 6) % 1.0 for c in r), r)
    return list(seen.values())


def main():
    n, out = int(sys.argv[1]), sys.argv[2]
    cell = []
    for element, p in SITES:
        cell += [(element, q) for q in orbit(p)]
    counts = {}
    with open(out, "w") as f:
        f.write("data_grossular_supercell\n")
        for axis in "abc":
            f.write(f"_cell_length_{axis} {A * n:.4f}\n")
        for angle in ("alpha", "beta", "gamma"):
            f.write(f"_cell_angle_{angle} 90\n")
        f.write("_symmetry_space_group_name_H-M 'P 1'\nloop_\n_symmetry_equiv_pos_as_xyz\nx,y,z\n")
        f.write("loop_\n_atom_site_label\n_atom_site_type_symbol\n"
                "_atom_site_fract_x\n_atom_site_fract_y\n_atom_site_fract_z\n")
        for i in range(n):
            for j in range(n):
                for k in range(n):
                    for element, (x, y, z) in cell:
                        counts[element] = counts.get(element, 0) + 1
                        f.write(f"{element}{counts[element]} {element} {(float(x) + i) / n:.6f} "
                                f"{(float(y) + j) / n:.6f} {(float(z) + k) / n:.6f}\n")
    print(f"{out}: {sum(counts.values())} atoms {counts}", file=sys.stderr)


if __name__ == "__main__":
    main()
