#!/usr/bin/env python3
"""Writes a cubic P1 perovskite (ABO3) supercell of n x n x n cells as a CIF: every atom is
listed as its own site, so with every atom central each one gets a Voronoi cell.
Usage: make_perovskite_cell.py N [OUT.cif]   (5 atoms a cell: N=10 -> 5,000, 13 -> 10,985,
22 -> 53,240 atoms)."""
import sys

EDGE = 3.905  # SrTiO3, Angstrom
SITES = [("Sr", (0.0, 0.0, 0.0)), ("Ti", (0.5, 0.5, 0.5)), ("O", (0.5, 0.5, 0.0)),
         ("O", (0.5, 0.0, 0.5)), ("O", (0.0, 0.5, 0.5))]


def main():
    n = int(sys.argv[1])
    out = open(sys.argv[2], "w") if len(sys.argv) > 2 else sys.stdout
    a = EDGE * n
    out.write(f"data_perovskite_{n}\n_cell_length_a {a:.6f}\n_cell_length_b {a:.6f}\n"
              f"_cell_length_c {a:.6f}\n_cell_angle_alpha 90\n_cell_angle_beta 90\n"
              "_cell_angle_gamma 90\nloop_\n_symmetry_equiv_pos_as_xyz\n'x, y, z'\n"
              "loop_\n_atom_site_label\n_atom_site_type_symbol\n_atom_site_fract_x\n"
              "_atom_site_fract_y\n_atom_site_fract_z\n")
    count = 0
    for i in range(n):
        for j in range(n):
            for k in range(n):
                for element, (x, y, z) in SITES:
                    count += 1
                    out.write(f"{element}{count} {element} {(i + x) / n:.10f} "
                              f"{(j + y) / n:.10f} {(k + z) / n:.10f}\n")


if __name__ == "__main__":
    main()
