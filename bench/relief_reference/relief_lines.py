#!/usr/bin/env python3
"""Survey lines on ground with relief, written as KPR files the way field files give them.

    relief_lines.py OUTDIR [--count 25] [--seed 1] [--no-fixed] [--no-random]

Writes OUTDIR/<name>.kpr and OUTDIR/lines.json (one entry a line: family, electrodes, spacing, data, what the
ground is and how the file gives it). The same seed gives the same files, byte for byte.

Random families (horizontal positions, depths below a datum, chainages like a field line's):
  hill     Gaussian hill of 1-2.6 m
  valley   skewed valley of 1-2.6 m (one flank two to four times the other)
  step     step of 32-45 degrees, 0.3-1.2 m high, its corners surveyed or not
  pegs     level ground whose pegs scatter by +-1-3 cm
  gap      plateau of 1-2.6 m with 2-6 electrodes missing, the gap surveyed or not
  dense    smooth relief of 1-2.6 m surveyed every 0.1-0.25 m, the block running on level past the line's ends
  ripple   hill with a ripple of 3-8 cm shorter than the electrode spacing, surveyed every 0.1-0.2 m
  plane    plane of 7-24 % with one or two remotes 30-300 m out on it, pole data from every electrode
Lines have 24-96 electrodes (every eighth line 96-200), 0.5-2 m apart; Wenner, dipole-dipole (n <= 6),
Schlumberger and, where a remote exists, pole-dipole and pole-pole, a few hundred data a line.

Fixed cases (names starting "fixed-"): lines reported refused by the automatic grid, rebuilt from their
descriptions, ground an earlier grid got wrong (ripples of 7-10 cm shorter than the spacing), and a wall of 66 degrees
with an electrode 4 cm beyond its top corner. Along-surface files are among them; the runner gives the reference a horizontal copy.
"""
import argparse
import json
import math
import os
import random

import numpy as np

CHAINAGES = [0.0, 100.0, 100.0, 100.0, 250.0, 1000.0, 37.5]


# ---------------------------------------------------------------------------------------------------------------
# Data rows. Electrodes are "slots" 0..n-1 along the line; a slot may be missing (no electrode there). Each array
# gives groups of rows, one group a level, shallow first; a row using a missing slot is left out.

def wenner(n, amax=8):
    return [[(i, i + 3 * a, i + a, i + 2 * a) for i in range(n - 3 * a)] for a in range(1, amax + 1)]


def dipole_dipole(n, dipoles=(1, 2), nmax=6):
    groups = []
    for a in dipoles:
        for k in range(1, nmax + 1):
            groups.append([(i, i + a, i + a + k * a, i + 2 * a + k * a) for i in range(n - (k + 2) * a)])
    return groups


def schlumberger(n, dipoles=(1,), nmax=6):
    groups = []
    for a in dipoles:
        for k in range(1, nmax + 1):
            groups.append([(i, i + (2 * k + 1) * a, i + k * a, i + (k + 1) * a) for i in range(n - (2 * k + 1) * a)])
    return groups


def pole_dipole(n, remote, nmax=6):
    groups = []
    for k in range(1, nmax + 1):
        g = []
        for i in range(n):
            if i + k + 1 < n:
                g.append((i, remote, i + k, i + k + 1))
            if i - k - 1 >= 0:
                g.append((i, remote, i - k, i - k - 1))
        groups.append(g)
    return groups


def pole_pole(n, remote, far, smax=8):
    """Pole-pole rows a separation a group, from every second electrode and from the far end electrode."""
    groups = []
    for s in range(1, smax + 1):
        g = [(c, remote, c + s, far) for c in range(0, n - s, 2)]
        if n - 1 - s >= 0:
            g.append((n - 1, remote, n - 1 - s, far))
        groups.append(g)
    return groups


def fill(arrays, budget, present):
    """Rows of the arrays' groups, taken a level at a time across the arrays, until the budget is spent.
    `present(slot)` tells whether an electrode stands at the slot (remotes are numbers >= n and always stand)."""
    rows, seen = [], set()
    depth = max(len(a) for a in arrays)
    for level in range(depth):
        for groups in arrays:
            if level >= len(groups):
                continue
            g = [r for r in groups[level] if all(present(s) for s in r) and r not in seen]
            if rows and len(rows) + len(g) > budget:
                return rows
            rows += g
            seen.update(g)
    return rows


# ---------------------------------------------------------------------------------------------------------------
# Ground: elevation above a datum as a function of the horizontal distance u from the first electrode.

def walk(ground, n, spacing, fine=0.005):
    """Horizontal positions of n electrodes taped `spacing` apart along the ground, from u = 0."""
    u = np.arange(0.0, n * spacing * 1.2 + 10.0, fine)
    e = np.array([ground(v) for v in u])
    s = np.concatenate([[0.0], np.cumsum(np.hypot(np.diff(u), np.diff(e)))])
    return [float(np.interp(i * spacing, s, u)) for i in range(n)]


def gaussian(h, c, w):
    return lambda u: h * math.exp(-0.5 * ((u - c) / w) ** 2)


def skewed(h, c, wl, wr):
    return lambda u: -h * math.exp(-0.5 * ((u - c) / (wl if u < c else wr)) ** 2)


def bump(h, a, b):
    """sin^2 bump of height h on [a, b], level elsewhere."""
    return lambda u: h * math.sin(math.pi * (u - a) / (b - a)) ** 2 if a < u < b else 0.0


def ramp(h, c, angle):
    run = abs(h) / math.tan(math.radians(angle))
    return lambda u: 0.0 if u <= c else (h if u >= c + run else h * (u - c) / run)


def plateau(h, a, b, w):
    return lambda u: h * 0.5 * (math.tanh((u - a) / w) - math.tanh((u - b) / w))


# ---------------------------------------------------------------------------------------------------------------
# A line: what the file says.

class Line:
    def __init__(self, name, family, spacing):
        self.name, self.family, self.spacing = name, family, spacing
        self.position = "true horizon"
        self.array_type = "dipole-dipole"
        self.pattern = "EC1 EC2 EP1 EP2 RHO ERR"
        self.profile = name
        self.electrodes = []  # (x, z) as the file gives them
        self.rows = []  # (c1, c2, p1, p2), electrode numbers from 1
        self.block = []  # (x, z)
        self.about = {}
        self.decimals = 3

    def text(self):
        order = self.pattern.lower().split()
        cols = {"ec1": 0, "ec2": 1, "ep1": 2, "ep2": 3}
        out = [
            "Survey Type: DCR2D",
            f"Profile Name: {self.profile}",
            f"Array Type: {self.array_type}",
            f"Electrode Spacing: {self.spacing:.3f}",
            f"Number of Data: {len(self.rows)}",
            f"Number of Electrode: {len(self.electrodes)}",
            "RHO Type: resistivity",
            "IP Include: no",
            "Error Include: Yes",
            f"Position Type: {self.position}",
            f"Data Pattern: {self.pattern}",
            "",
            "Electrode Position",
        ]
        d = self.decimals
        for k, (x, z) in enumerate(self.electrodes):
            out.append(f"{k + 1} {x:.{d}f} {z:.{d}f}")
        out += ["", "List"]
        for r in self.rows:
            words = []
            for c in order:
                words.append(str(r[cols[c]]) if c in cols else ("100.0" if c == "rho" else "3.0"))
            out.append(" ".join(words))
        if self.block:
            out.append(str(len(self.block)))
            out += [f"{x:.{d}f} {z:.{d}f}" for x, z in self.block]
        return "\n".join(out) + "\n"

    def summary(self):
        xs = [x for x, _ in self.electrodes]
        return dict(name=self.name, family=self.family, electrodes=len(self.electrodes), data=len(self.rows),
                    spacing=self.spacing, position=self.position, block_points=len(self.block),
                    span=round(max(xs) - min(xs), 3), **self.about)


def number_rows(rows, slots, remotes):
    """Rows over slots (and remotes, numbered n, n+1, ...) -> rows over electrode numbers from 1."""
    number = {}
    for s in slots:
        number[s] = len(number) + 1
    for r in remotes:
        number[r] = len(number) + 1
    return [tuple(number[s] for s in r) for r in rows]


def field_line(rng, name, family, n, spacing, ground, *, taped=True, missing=(), block_u=None, remotes=(),
               arrays=None, budget=300, zero_rows=False, pattern=None):
    """A true-horizon line of n slots on `ground` (elevation of u), written as a field file: chainage, depth
    below a datum, millimetres. remotes: (u, elevation) of far electrodes. block_u: positions of the topography
    block's points (none: the electrodes give the ground)."""
    line = Line(name, family, spacing)
    x0 = rng.choice(CHAINAGES)
    base = rng.uniform(180.0, 420.0)  # elevation of the first electrode's ground
    u = walk(ground, n, spacing) if taped else [i * spacing for i in range(n)]
    elevations = [ground(v) for v in u] + [e for _, e in remotes]
    top = max(elevations + ([ground(v) for v in block_u] if block_u is not None else []))
    datum = math.ceil(base + top + rng.uniform(0.0, 25.0))
    depth = lambda e: round(datum - (base + e), 3)
    slots = [s for s in range(n) if s not in set(missing)]
    for s in slots:
        line.electrodes.append((round(x0 + u[s], 3), 0.0 if zero_rows else depth(ground(u[s]))))
    for ru, re in remotes:
        line.electrodes.append((round(x0 + ru, 3), 0.0 if zero_rows else depth(re)))
    if block_u is not None:
        line.block = [(round(x0 + v, 3), depth(ground(v))) for v in block_u]
    present = lambda s: s >= n or s not in set(missing)
    arrays = arrays or [wenner(n), dipole_dipole(n)]
    rows = fill(arrays, budget, present)
    line.rows = number_rows(rows, slots, [n + k for k in range(len(remotes))])
    line.pattern = pattern or rng.choice(["EC1 EC2 EP1 EP2 RHO ERR", "EC1 EC2 EP1 EP2 RHO ERR",
                                          "EC1 EP1 EP2 EC2 RHO ERR"])
    line.profile = f"{family} line {name}"
    relief = [ground(v) for v in u]
    line.about.update(relief=round(max(relief) - min(relief), 3), chainage=x0, taped=taped,
                      rows_at_zero=zero_rows, missing=len(missing), remotes=len(remotes))
    return line


def arrays_for(rng, n, remotes=0):
    """A field choice of arrays, and a budget of rows."""
    kinds = rng.choice([("w", "dd"), ("w", "dd", "s"), ("dd",), ("w",), ("s", "dd"), ("w", "s")])
    arrays = []
    if "w" in kinds:
        arrays.append(wenner(n))
    if "dd" in kinds:
        arrays.append(dipole_dipole(n, dipoles=rng.choice([(1,), (1, 2), (1, 2, 3)])))
    if "s" in kinds:
        arrays.append(schlumberger(n, dipoles=rng.choice([(1,), (1, 2)])))
    if remotes >= 1:
        arrays.append(pole_dipole(n, n))
        kinds = kinds + ("pd",)
    if remotes >= 2:
        arrays.append(pole_pole(n, n, n + 1))
        kinds = kinds + ("pp",)
    array_type = "wenner" if kinds == ("w",) else "wenner-schlumberger" if kinds == ("s", "dd") else "dipole-dipole"
    return arrays, "+".join(kinds), array_type


def random_line(rng, index, family):
    big = index % 8 == 7
    n = rng.randint(97, 200) if big else rng.randint(24, 96)
    spacing = rng.choice([0.5, 1.0, 1.0, 1.5, 2.0] if not big else [0.5, 1.0, 2.0])
    if big:
        spacing = min(spacing, 1.0 if n > 150 else 2.0)
    if family == "ripple":  # a ripple shorter than the spacing, still surveyed every 0.1-0.2 m
        spacing = rng.choice([1.0, 1.5, 2.0])
    L = (n - 1) * spacing
    budget = rng.randint(200, 450) if not big else rng.randint(400, 700)
    name = f"{index:02d}-{family}-{n}x{spacing:g}"
    arrays, kinds, array_type = arrays_for(rng, n)
    kw = dict(arrays=arrays, budget=budget)
    about = {}
    if family == "hill":
        h = rng.uniform(1.0, 2.6)
        g = gaussian(h, rng.uniform(0.3, 0.7) * L, rng.uniform(0.12, 0.3) * L)
        line = field_line(rng, name, family, n, spacing, g, taped=rng.random() < 0.6, **kw)
        about = dict(height=round(h, 3))
    elif family == "valley":
        h = rng.uniform(1.0, 2.6)
        wl = rng.uniform(0.08, 0.2) * L
        k = rng.uniform(2.0, 4.0)
        wl, wr = (wl, wl * k) if rng.random() < 0.5 else (wl * k, wl)
        g = skewed(h, rng.uniform(0.3, 0.7) * L, wl, wr)
        line = field_line(rng, name, family, n, spacing, g, taped=rng.random() < 0.6, **kw)
        about = dict(depth=round(h, 3), flanks=[round(wl, 2), round(wr, 2)])
    elif family == "step":
        angle = rng.uniform(32.0, 45.0)
        h = rng.uniform(0.3, 1.2) * rng.choice([1, -1])
        c = rng.uniform(0.3, 0.6) * L
        g = ramp(h, c, angle)
        run = abs(h) / math.tan(math.radians(angle))
        surveyed = rng.random() < 0.6
        block = [c - 2 * spacing, c, c + run, c + run + 2 * spacing] if surveyed else None
        line = field_line(rng, name, family, n, spacing, g, taped=rng.random() < 0.5, block_u=block, **kw)
        about = dict(angle=round(angle, 1), rise=round(h, 3), corners_surveyed=surveyed)
    elif family == "pegs":
        amp = rng.uniform(0.01, 0.03)
        line = field_line(rng, name, family, n, spacing, lambda u: 0.0, taped=False, **kw)
        line.electrodes = [(x, round(z + rng.uniform(-amp, amp), 3)) for x, z in line.electrodes]
        about = dict(scatter=round(amp, 3))
    elif family == "gap":
        h = rng.uniform(1.0, 2.6)
        a, b = rng.uniform(0.15, 0.35) * L, rng.uniform(0.6, 0.85) * L
        g = plateau(h, a, b, rng.uniform(0.03, 0.08) * L)
        width = rng.randint(2, 6)
        start = rng.randint(int(0.2 * n), int(0.75 * n))
        missing = list(range(start, min(n - 3, start + width)))
        surveyed = rng.random() < 0.5
        block = [(s + 0.5 * k) * spacing for s in missing for k in (0, 1)] if surveyed else None
        line = field_line(rng, name, family, n, spacing, g, taped=False, missing=missing, block_u=block, **kw)
        about = dict(height=round(h, 3), gap=len(missing), gap_surveyed=surveyed)
    elif family == "dense":
        h = rng.uniform(1.0, 2.6) * rng.choice([1, -1])
        a, b = rng.uniform(0.05, 0.3) * L, rng.uniform(0.6, 0.95) * L
        g = bump(h, a, b)
        if rng.random() < 0.5:  # a second, smaller bump
            g1, g2 = g, bump(-0.5 * h, rng.uniform(0.0, 0.5) * L, rng.uniform(0.55, 1.0) * L)
            g = lambda u, g1=g1, g2=g2: g1(u) + g2(u)
        step = rng.choice([0.1, 0.125, 0.2, 0.25])
        tail = rng.uniform(2.0, 10.0)
        m = int(round((L + 2 * tail) / step))
        block = [-tail + k * step for k in range(m + 1)]
        zero = rng.random() < 0.5  # conventional rows at z = 0, the block giving the ground
        line = field_line(rng, name, family, n, spacing, g, taped=False, block_u=block, zero_rows=zero, **kw)
        about = dict(height=round(h, 3), every=step, tails=round(tail, 2))
    elif family == "ripple":
        h = rng.uniform(1.0, 2.0)
        amp = rng.uniform(0.03, 0.08)
        lam = rng.uniform(0.4, 0.9) * spacing
        phase = rng.uniform(0.0, 2 * math.pi)
        base = bump(h, 0.1 * L, 0.9 * L)
        g = lambda u: base(u) + amp * math.sin(2 * math.pi * u / lam + phase)
        step = rng.choice([0.1, 0.125, 0.15, 0.2])
        step = min(step, lam / 4)
        m = int(round(L / step))
        block = [k * step for k in range(m + 1)]
        arrays, kinds, array_type = arrays_for(rng, n)
        line = field_line(rng, name, family, n, spacing, g, taped=False, block_u=block, arrays=arrays, budget=budget)
        about = dict(height=round(h, 3), ripple=round(amp, 3), wavelength=round(lam, 3), every=round(step, 4))
    elif family == "plane":
        slope = rng.uniform(0.07, 0.24) * rng.choice([1, -1])
        g = lambda u: slope * u
        nrem = rng.choice([1, 2])
        out = [rng.uniform(30.0, 300.0) for _ in range(nrem)]
        remotes = [(L + out[0], slope * (L + out[0]))]
        if nrem == 2:
            remotes.append((-out[1], slope * -out[1]))
        arrays, kinds, array_type = arrays_for(rng, n, remotes=nrem)
        line = field_line(rng, name, family, n, spacing, g, taped=rng.random() < 0.5, remotes=remotes,
                          arrays=arrays, budget=budget)
        about = dict(slope_percent=round(100 * slope, 2), remotes_out=[round(v, 1) for v in out])
    else:
        raise ValueError(family)
    line.array_type = array_type
    line.about.update(about)
    line.about["arrays"] = kinds
    return line


FAMILIES = ["hill", "valley", "step", "pegs", "gap", "dense", "ripple", "plane"]


# ---------------------------------------------------------------------------------------------------------------
# Fixed cases: lines reported refused by the automatic grid, rebuilt from their descriptions.

def along_surface_line(name, n, spacing, block, rows, array_type="wenner", about=None, electrode_z=None):
    line = Line(name, "fixed", spacing)
    line.position = "along surface"
    line.array_type = array_type
    line.electrodes = [(i * spacing, 0.0 if electrode_z is None else electrode_z(i * spacing)) for i in range(n)]
    line.block = block
    line.rows = [tuple(s + 1 for s in r) for r in rows]
    line.about.update(about or {})
    return line


def fixed_lines():
    lines = []
    # 16 electrodes 1 m apart, Wenner, along the surface; the block every 0.5 m dips 0.3 m at 5.5 m.
    half = [0.0, 0.0, 0.0, 0.0, 0.001, 0.005, 0.019, 0.051, 0.110, 0.192, 0.268, 0.300]
    dip = half + half[-2::-1]
    dip += [0.0] * (31 - len(dip))
    block = [(0.5 * k, dip[k]) for k in range(31)]
    lines.append(along_surface_line("fixed-dip-16-along", 16, 1.0, block, fill([wenner(16, 5)], 1000, lambda s: True),
                                    about=dict(note="dip of 0.3 m at 5.5 m, block every 0.5 m", relief=0.3)))

    # 24 electrodes 1 m apart, Wenner, along the surface, over a 1.5 m hill given by a block every 1 m between
    # the electrodes (-0.5, 0.5, ..., 23.5).
    hill = lambda s: 1.5 - 1.5 * math.sin(math.pi * (s + 0.5) / 24.0) ** 2
    block = [(k - 0.5, round(hill(k - 0.5), 3)) for k in range(25)]
    lines.append(along_surface_line("fixed-hill-24-between", 24, 1.0, block,
                                    fill([wenner(24, 7)], 1000, lambda s: True),
                                    about=dict(note="1.5 m hill, block between the electrodes", relief=1.5)))

    # 24 electrodes 1 m apart along the surface, a 0.47 m step between 11 and 11.5 m (block every 0.5 m).
    step = lambda s: 0.47 if s <= 11.0 else 0.0
    block = [(0.5 * k, step(0.5 * k)) for k in range(47)]
    lines.append(along_surface_line("fixed-step-24-along", 24, 1.0, block,
                                    fill([wenner(24, 7), dipole_dipole(24)], 260, lambda s: True),
                                    array_type="dipole-dipole",
                                    about=dict(note="0.47 m step between 11 and 11.5 m", relief=0.47)))

    # A 2.6 m valley surveyed every 0.1 m with an 8 mm ripple; 24 electrodes 1 m apart, horizontal positions.
    valley = lambda u: 2.6 * math.sin(math.pi * u / 23.0) ** 2 + 0.008 * math.sin(2 * math.pi * u / 0.35)
    line = Line("fixed-valley-ripple-24", "fixed", 1.0)
    line.electrodes = [(100.0 + i, round(50.0 + valley(i), 3)) for i in range(24)]
    line.block = [(round(100.0 + 0.1 * k, 3), round(50.0 + valley(0.1 * k), 3)) for k in range(231)]
    line.rows = [tuple(s + 1 for s in r) for r in fill([wenner(24), dipole_dipole(24)], 260, lambda s: True)]
    line.about.update(note="2.6 m valley surveyed every 0.1 m, 8 mm ripple", relief=2.6)
    lines.append(line)

    rng = random.Random(20261216)

    def table(name, n, spacing, ground, **kw):
        line = field_line(rng, name, "fixed", n, spacing, ground, pattern="EC1 EC2 EP1 EP2 RHO ERR", **kw)
        line.profile = name
        return line

    L = 47 * 0.5
    lines.append(table("fixed-hill-48x0.5", 48, 0.5, gaussian(1.1, 0.5 * L, 0.18 * L), taped=False, budget=400))
    lines.append(table("fixed-valley-45x1", 45, 1.0, skewed(1.1, 18.0, 3.5, 10.0), taped=False, budget=400))
    pegs = table("fixed-pegs-36x2", 36, 2.0, lambda u: 0.0, taped=False, budget=300)
    pegs.electrodes = [(x, round(z + rng.uniform(-0.03, 0.03), 3)) for x, z in pegs.electrodes]
    pegs.about["scatter"] = 0.03
    lines.append(pegs)
    # Gently undulating: slopes at most 9 degrees, 1.8 m from lowest to highest.
    und = lambda u: 0.81 * math.sin(2 * math.pi * u / 48.0) + 0.114 * math.sin(2 * math.pi * u / 14.0 + 1.0)
    lines.append(table("fixed-undulating-96x0.5", 96, 0.5, und, taped=True, budget=450))
    # 170 electrodes on a 15 % plane with a remote.
    n = 170
    lines.append(table("fixed-plane-170x1-remote", n, 1.0, lambda u: 0.15 * u, taped=False,
                       remotes=[(169.0 + 120.0, 0.15 * 289.0)],
                       arrays=[wenner(n, 3), dipole_dipole(n, (1,), 4), pole_dipole(n, n, 3)], budget=700))
    # 24 electrodes on a plane with a block every 1 m out to a remote 200 m away.
    n = 24
    plane = table("fixed-plane-24-block-remote", n, 1.0, lambda u: 0.12 * u, taped=False,
                  remotes=[(23.0 + 200.0, 0.12 * 223.0)], block_u=[float(k) for k in range(224)],
                  arrays=[wenner(n), dipole_dipole(n), pole_dipole(n, n)], budget=400)
    lines.append(plane)
    # A ripple of 10 cm and 1.2 m wavelength on level ground, surveyed every 0.2 m: shorter than the spacing, its
    # hollows and crests between the electrodes. Electrodes 1.6 m apart on block points, and 1.5 m apart mostly
    # between them.
    ripple = lambda u: 0.1 * math.sin(2 * math.pi * u / 1.2)
    for spacing in (1.6, 1.5):
        n = 24
        block = [round(0.2 * k, 6) for k in range(int(round((n - 1) * spacing / 0.2)) + 1)]
        line = table(f"fixed-ripple-{n}x{spacing}", n, spacing, ripple, taped=False, block_u=block, budget=300)
        line.about.update(note="10 cm ripple of 1.2 m wavelength, surveyed every 0.2 m", relief=0.2)
        lines.append(line)
    # A 1.5 m hill with a 7 cm ripple of 0.9 m wavelength surveyed every 0.15 m, under electrodes 1.5 m apart.
    n, spacing = 24, 1.5
    L = (n - 1) * spacing
    hill_ripple = lambda u: 1.5 * math.exp(-(((u - L / 2) / (L / 5)) ** 2)) + 0.07 * math.sin(2 * math.pi * u / 0.9)
    line = table("fixed-hill-ripple-24x1.5", n, spacing, hill_ripple, taped=False,
                 block_u=[round(0.15 * k, 6) for k in range(int(round(L / 0.15)) + 1)], budget=300)
    line.about.update(note="1.5 m hill, 7 cm ripple of 0.9 m wavelength, surveyed every 0.15 m", relief=1.6)
    lines.append(line)
    # A wall 0.77 m high at 66 degrees, its corners surveyed, under 24 electrodes 0.5 m apart: the thirteenth
    # stands 4 cm beyond its top corner, the twelfth 12 cm before its foot.
    n, spacing, rise, angle = 24, 0.5, 0.77, 66.0
    run = rise / math.tan(math.radians(angle))
    foot = 12 * spacing - 0.04 - run
    line = table("fixed-wall-66-24x0.5", n, spacing, ramp(rise, foot, angle), taped=False,
                 block_u=[foot - 2 * spacing, foot, foot + run, foot + run + 2 * spacing], budget=400)
    line.about.update(note="0.77 m wall at 66 degrees, an electrode 4 cm beyond its top corner", relief=rise)
    lines.append(line)
    for line in lines:
        line.about.setdefault("relief", None)
    return lines


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("outdir")
    ap.add_argument("--count", type=int, default=25, help="random lines (default 25)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--no-fixed", action="store_true", help="leave out the fixed cases")
    args = ap.parse_args()
    os.makedirs(args.outdir, exist_ok=True)
    rng = random.Random(args.seed)
    lines = [] if args.no_fixed else fixed_lines()
    families = []
    for i in range(args.count):
        if not families:  # each family once in every eight lines, in a shuffled order
            families = FAMILIES[:]
            rng.shuffle(families)
        lines.append(random_line(random.Random(rng.getrandbits(64)), i, families.pop()))
    manifest = []
    for line in lines:
        with open(os.path.join(args.outdir, line.name + ".kpr"), "w") as f:
            f.write(line.text())
        manifest.append(line.summary())
    with open(os.path.join(args.outdir, "lines.json"), "w") as f:
        json.dump(manifest, f, indent=1)
    for m in manifest:
        print(f"{m['name']:34s} {m['electrodes']:4d} electrodes {m['data']:4d} data  {m['family']}")


if __name__ == "__main__":
    main()
