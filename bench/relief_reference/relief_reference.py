#!/usr/bin/env python3
"""The starting response of a build's solver on ground with relief against an independent reference, with the
model grid's cells, time and memory beside the same electrodes on level ground.

    relief_reference.py LINES... [--build DIR] [--cache DIR] [--out DIR] [--jobs 3] [--fine 8] [--repeat 1]
    relief_reference.py --compare BEFORE.json AFTER.json

LINES are KPR files or folders of them (relief_lines.py writes such a folder). For each line:
  - the reference: the uniform 100 ohm-m earth under the file's ground from the finite-element tool
    (--reference, default /work/shared/tools/fe-reference/ref_fe.py), run once per line and kept in the cache
    (--cache, default /work/refcache) under a hash of what it was given and of the tool's own files, up to --jobs
    at a time. It takes horizontal positions with every electrode at its ground's depth: an along-surface file is
    walked along its ground (the block and the electrodes standing on none of its points, steps steeper than 65
    degrees taken as 65, as the project takes them), conventional rows at z = 0 take their depth from the block;
  - the solver: the file as a user gives it, one inversion up to its starting misfit on a 100 ohm-m start
    (-target 1000 -initial_rho 100 -np 1, OMP and OpenBLAS at one thread), a fresh process of its own through the
    library of the build (DIR/solver/liborvelert.so, default /work/main/build/release) opened by a small driver
    compiled into the cache; then the same electrodes on level ground (depths 0, no topography block).
Per line: the model grid (columns x rows, cells below the ground), CPU time (user + system) and elapsed time,
the peak resident set, the worst deviation from the reference and the share of data within 3 %, or the message
of a refusal. Written to OUT/report.txt and OUT/report.json (default OUT: ./relief-report).
"""
import argparse
import concurrent.futures
import glob
import hashlib
import json
import math
import os
import shutil
import signal
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_BUILD = "/work/main/build/release"
DEFAULT_CACHE = "/work/refcache"
DEFAULT_REFERENCE = "/work/shared/tools/fe-reference/ref_fe.py"
AIR = 1e7  # model cells at or above this resistivity are the air above the ground
WITHIN = 3.0  # per cent
RUNNING = set()  # processes this program started and has not yet seen end


# ---------------------------------------------------------------------------------------------------------------
# KPR files

class Kpr:
    """What a KPR file says: header, electrodes (number, x, z), data rows as text, topography block."""

    def __init__(self, path):
        self.path = path
        self.text = open(path).read()
        lines = self.text.splitlines()
        self.header = []  # (key, value) in file order
        i = 0
        while i < len(lines) and ":" in lines[i]:
            k, v = lines[i].split(":", 1)
            self.header.append((k.strip(), v.strip()))
            i += 1
        h = {k.lower(): v for k, v in self.header}
        self.along = h.get("position type", "").lower() in ("along surface", "as")
        self.pattern = h.get("data pattern", "").lower().split()
        n, nd = int(h["number of electrode"]), int(h["number of data"])
        while lines[i].strip().lower() != "electrode position":
            i += 1
        self.electrodes = []
        for k in range(n):
            w = lines[i + 1 + k].replace(",", " ").split()
            self.electrodes.append((w[0], float(w[1]), float(w[2])))
        i += 1 + n
        while lines[i].strip().lower() != "list":
            i += 1
        self.rows = lines[i + 1:i + 1 + nd]
        i += 1 + nd
        while i < len(lines) and not lines[i].strip():
            i += 1
        self.block = []
        if i < len(lines):
            words = lines[i].split()
            t = int(words[0]) if len(words) == 1 and words[0].isdigit() else 0
            for k in range(t):
                w = lines[i + 1 + k].replace(",", " ").split()
                self.block.append((float(w[0]), float(w[1])))

    def write(self, path, electrodes, block, position):
        out = []
        for k, v in self.header:
            if k.lower() == "position type":
                v = position
            out.append(f"{k}: {v}")
        out += ["", "Electrode Position"]
        out += [f"{num} {x:.6f} {z:.6f}" for num, x, z in electrodes]
        out += ["", "List"] + self.rows
        if block:
            out.append(str(len(block)))
            out += [f"{x:.6f} {z:.6f}" for x, z in block]
        with open(path, "w") as f:
            f.write("\n".join(out) + "\n")


def micro(v):
    return round(v * 1e6) / 1e6


def interp(points, x):
    """Depth of the ground `points` (sorted by x) at x: linear between points, level beyond the ends."""
    if x <= points[0][0]:
        return points[0][1]
    if x >= points[-1][0]:
        return points[-1][1]
    lo, hi = 0, len(points) - 1
    while hi - lo > 1:
        mid = (lo + hi) // 2
        if points[mid][0] <= x:
            lo = mid
        else:
            hi = mid
    (xa, za), (xb, zb) = points[lo], points[hi]
    return za + (zb - za) * (x - xa) / (xb - xa)


def horizontal_steps(points):
    """Horizontal positions of a profile given along the ground (points sorted along it)."""
    limit = math.radians(65.0)
    xs = [points[0][0]]
    for (sa, za), (sb, zb) in zip(points, points[1:]):
        ds, dz = sb - sa, zb - za
        s = dz / ds if ds else 0.0
        h = ds
        if dz != 0.0 and abs(s) <= 1.0:
            h = ds * math.sqrt((1.0 - s) * (1.0 + s)) if abs(s) < math.sin(limit) else dz / math.tan(
                math.copysign(limit, s))
        xs.append(xs[-1] + h)
    return xs


def reference_copy(kpr, along="ground"):
    """Electrodes (number, x, z) and block of the file in horizontal positions, every electrode at its ground.

    An along-surface file is walked along its ground: with along="ground" every electrode is placed at its
    distance along the ground (the block and the electrodes standing on none of its points); with "project" as
    the project places them: the block walked on its own, an electrode at a block point at that point, the
    other electrodes walked along the electrodes, each at its depth on the ground."""
    block = sorted({micro(x): z for x, z in reversed(kpr.block)}.items())
    at_zero = all(z == 0.0 for _, _, z in kpr.electrodes)
    if block and at_zero:
        ground = block
        depth = lambda s, z: interp(block, s)
    else:
        pts = dict(block)
        for _, x, z in kpr.electrodes:
            pts.setdefault(micro(x), z)
        ground = sorted(pts.items())
        depth = lambda s, z: dict(block).get(micro(s), z)
    if not kpr.along:
        return [(n, x, depth(x, z)) for n, x, z in kpr.electrodes], block

    def placing(points):
        xs, ss = horizontal_steps(points), [s for s, _ in points]

        def place(s):
            if s <= ss[0]:
                return xs[0] + (s - ss[0])
            if s >= ss[-1]:
                return xs[-1] + (s - ss[-1])
            return interp(list(zip(ss, xs)), s)
        return place

    if along == "ground":
        place = placing(ground)
        electrodes = [(n, place(s), depth(s, z)) for n, s, z in kpr.electrodes]
        return electrodes, [(place(s), z) for s, z in block]
    # As the project reads the file.
    hblock = [(x, z) for x, (_, z) in zip(horizontal_steps(block), block)] if block else []
    on = {s: i for i, (s, _) in enumerate(block)}
    own = sorted({micro(s): depth(s, z) for _, s, z in reversed(kpr.electrodes)}.items())
    walk = placing(own)
    electrodes = []
    for n, s, z in kpr.electrodes:
        i = on.get(micro(s))
        electrodes.append((n, *hblock[i]) if i is not None else (n, walk(s), depth(s, z)))
    return electrodes, hblock


# ---------------------------------------------------------------------------------------------------------------
# The reference, cached

def tool_digest(reference):
    h = hashlib.sha256()
    folder = os.path.dirname(os.path.abspath(reference))
    for name in sorted(os.listdir(folder)):
        if name.endswith(".py"):
            h.update(name.encode())
            h.update(open(os.path.join(folder, name), "rb").read())
    return h.hexdigest()


def reference_of(kpr_text, args, tool):
    """Cached reference of a horizontal KPR text: (path of its json, whether it must be computed)."""
    key = hashlib.sha256((tool + f"\nfine {args.fine:g}\n" + kpr_text).encode()).hexdigest()[:32]
    return key, os.path.join(args.cache, "reference", key + ".json")


def compute_reference(key, kpr_text, args):
    work = os.path.join(args.cache, "work")
    os.makedirs(work, exist_ok=True)
    src = os.path.join(work, key + ".kpr")
    with open(src, "w") as f:
        f.write(kpr_text)
    cmd = [sys.executable, args.reference]
    suffix = ".fe.json"
    if args.fine != 8.0:
        cmd += ["--fine", f"{args.fine:g}"]
        suffix = f".fe{int(args.fine)}.json"
    cmd.append(src)
    env = dict(os.environ, OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1")
    t0 = time.monotonic()
    with subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) as p:
        RUNNING.add(p)
        try:
            _, err = p.communicate()
        finally:
            RUNNING.discard(p)
    seconds = time.monotonic() - t0
    if p.returncode != 0:
        raise RuntimeError(f"reference failed on {src}: {err.strip()[-500:]}")
    result = json.load(open(src + suffix))
    result["seconds"] = round(seconds, 2)
    dest = os.path.join(args.cache, "reference", key + ".json")
    os.makedirs(os.path.dirname(dest), exist_ok=True)
    with open(dest + ".tmp", "w") as f:
        json.dump(result, f)
    os.replace(dest + ".tmp", dest)
    for p in (src, src + suffix):
        os.remove(p)
    return seconds


# ---------------------------------------------------------------------------------------------------------------
# The solver

def driver(cache):
    """The driver program, compiled into the cache once per version of its source."""
    src = os.path.join(HERE, "start_response.c")
    digest = hashlib.sha256(open(src, "rb").read()).hexdigest()[:16]
    exe = os.path.join(cache, "bin", "start_response-" + digest)
    if not os.path.exists(exe):
        os.makedirs(os.path.dirname(exe), exist_ok=True)
        subprocess.run(["cc", "-O2", "-o", exe + ".tmp", src, "-ldl"], check=True)
        os.replace(exe + ".tmp", exe)
    return exe


def run_solver(exe, lib, kpr_path, folder, timeout):
    """One starting response in `folder`: dict with code, message, cpu, wall, peak_mb, response, grid."""
    if os.path.exists(folder):
        shutil.rmtree(folder)
    os.makedirs(folder)
    data = os.path.join(folder, os.path.basename(kpr_path))
    shutil.copyfile(kpr_path, data)
    cmd = [exe, lib, "0", "-d", data, "-r", os.path.join(folder, "inv"), "-np", "1", "-target", "1000",
           "-initial_rho", "100"]
    env = dict(os.environ, OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1")
    with open(os.path.join(folder, "solver.log"), "w") as out, open(os.path.join(folder, "failure.log"), "w") as err:
        t0 = time.monotonic()
        p = subprocess.Popen(cmd, cwd=folder, env=env, stdout=out, stderr=err)
        RUNNING.add(p)
        timer = threading.Timer(timeout, p.kill)
        timer.start()
        try:
            _, status, usage = os.wait4(p.pid, 0)
        finally:
            timer.cancel()
            RUNNING.discard(p)
        p.returncode = os.waitstatus_to_exitcode(status)
        wall = time.monotonic() - t0
    r = dict(code=p.returncode, wall=wall, cpu=usage.ru_utime + usage.ru_stime, peak_mb=usage.ru_maxrss / 1024.0)
    log = open(os.path.join(folder, "solver.log"), errors="replace").read()
    reasons = [ln[len("orvel-failure: "):] for ln in open(os.path.join(folder, "failure.log"), errors="replace")
               .read().splitlines() if ln.startswith("orvel-failure: ")]
    models = glob.glob(os.path.join(folder, "inv_000.m2d"))
    responses = [f for f in glob.glob(os.path.join(folder, "inv_*.kpr")) if "000" in os.path.basename(f)]
    if p.returncode != 0 or not models or not responses:
        lines = [ln.strip() for ln in log.splitlines() if ln.strip()]
        r["message"] = reasons[0] if reasons else (lines[-1] if lines else f"exit status {p.returncode}")
        if p.returncode < 0:
            r["message"] = f"killed by signal {-p.returncode}" + (" (timeout)" if wall >= timeout else "")
        return r
    r["grid"] = read_model(models[0])
    r["response"] = read_response(responses[0])
    return r


def read_model(path):
    lines = open(path).read().splitlines()
    nx, nz = (int(v) for v in lines[1].split())
    rho = [float(v) for v in "\n".join(lines).split("Resistivity:")[1].split()]
    below = sum(1 for v in rho if v < AIR)
    return dict(nx=nx, nz=nz, cells=nx * nz, below=below)


def read_response(path):
    kpr = Kpr(path)
    column = kpr.pattern.index("rho")
    return [float(row.split()[column]) for row in kpr.rows]


# ---------------------------------------------------------------------------------------------------------------
# Lines, report

def collect(paths):
    files = []
    for p in paths:
        if os.path.isdir(p):
            files += sorted(glob.glob(os.path.join(p, "*.kpr")))
        else:
            files.append(p)
    return files


def level_copy(kpr, path):
    kpr.write(path, [(n, x, 0.0) for n, x, _ in kpr.electrodes], [], "true horizon")


def fmt(v, form, none="-"):
    return none if v is None else format(v, form)


def ratio(a, b):
    return a / b if a is not None and b else None


def line_result(name, kpr, ref, relief, level):
    out = dict(line=name, file=kpr.path, electrodes=len(kpr.electrodes), data=len(kpr.rows),
               position="along surface" if kpr.along else "true horizon", block_points=len(kpr.block))
    out["refused"] = "response" not in relief
    for key, r in (("relief", relief), ("level", level)):
        out[key] = {k: r.get(k) for k in ("code", "message", "cpu", "wall", "peak_mb", "grid", "cpu_runs")}
    if "grid" in relief and "grid" in level:
        out["cells_ratio"] = relief["grid"]["cells"] / level["grid"]["cells"]
        out["below_ratio"] = relief["grid"]["below"] / level["grid"]["below"]
    if relief.get("cpu") and level.get("cpu") and "response" in relief and "response" in level:
        out["cpu_ratio"] = relief["cpu"] / level["cpu"]
        out["wall_ratio"] = relief["wall"] / level["wall"]
    if "response" in level:
        out["level_worst_vs_100"] = max(abs(v / 100.0 - 1.0) * 100.0 for v in level["response"])
    out["reference_nodes"] = ref.get("nodes") if ref else None
    if ref and "response" in relief:
        rho, fe = relief["response"], ref["rho"]
        if len(rho) != len(fe):
            out["message"] = f"{len(rho)} responses for {len(fe)} reference values"
        else:
            dev = [(a / b - 1.0) * 100.0 for a, b in zip(rho, fe)]
            k = max(range(len(dev)), key=lambda i: abs(dev[i]))
            out["worst"] = abs(dev[k])
            out["worst_datum"] = k + 1
            out["worst_row"] = kpr.rows[k].strip()
            out["within"] = sum(1 for d in dev if abs(d) <= WITHIN)
            out["share_within"] = out["within"] / len(dev)
            out["deviation"] = [round(d, 4) for d in dev]
            out["response"] = rho
            out["reference"] = fe
    return out


def totals(results):
    compared = [r for r in results if "worst" in r]
    data = sum(r["data"] for r in compared)
    within = sum(r["within"] for r in compared)
    worst = max(compared, key=lambda r: r["worst"]) if compared else None

    def gmean(key):
        v = [r[key] for r in results if r.get(key)]
        return math.exp(sum(map(math.log, v)) / len(v)) if v else None

    def vmax(key):
        v = [r[key] for r in results if r.get(key)]
        return max(v) if v else None

    return dict(lines=len(results), refused=sum(1 for r in results if r["refused"]),
                refused_lines=[r["line"] for r in results if r["refused"]], compared_lines=len(compared),
                data=data, within=within, share_within=within / data if data else None,
                worst=worst["worst"] if worst else None, worst_line=worst["line"] if worst else None,
                lines_all_within=sum(1 for r in compared if r["within"] == r["data"]),
                cells_ratio_gmean=gmean("cells_ratio"), cells_ratio_max=vmax("cells_ratio"),
                below_ratio_gmean=gmean("below_ratio"), below_ratio_max=vmax("below_ratio"),
                cpu_ratio_gmean=gmean("cpu_ratio"), cpu_ratio_max=vmax("cpu_ratio"),
                cpu_relief=sum(r["relief"]["cpu"] or 0.0 for r in results if not r["refused"]),
                cpu_level=sum(r["level"]["cpu"] or 0.0 for r in results if not r["refused"]),
                peak_mb_max=max((r["relief"]["peak_mb"] or 0.0) for r in results) if results else None,
                level_worst_max=vmax("level_worst_vs_100"),
                level_worst_median=statistics.median(v) if (v := [r["level_worst_vs_100"] for r in results
                                                                   if "level_worst_vs_100" in r]) else None)


def table(results, t, title):
    head = (f"{'line':34s} {'el':>4s} {'data':>5s} {'grid':>9s} {'cells':>7s} {'below':>7s} {'x cells':>7s} "
            f"{'x below':>7s} {'cpu s':>7s} {'level s':>7s} {'x time':>6s} {'MB':>6s} {'worst %':>8s} {'<=3 %':>6s}")
    out = [title, "", head, "-" * len(head)]
    for r in results:
        g = r["relief"].get("grid") or {}
        grid = f"{g['nx']}x{g['nz']}" if g else "-"
        row = (f"{r['line'][:34]:34s} {r['electrodes']:4d} {r['data']:5d} {grid:>9s} {fmt(g.get('cells'), 'd'):>7s} "
               f"{fmt(g.get('below'), 'd'):>7s} {fmt(r.get('cells_ratio'), '.2f'):>7s} "
               f"{fmt(r.get('below_ratio'), '.2f'):>7s} "
               f"{fmt(r['relief']['cpu'] if not r['refused'] else None, '.2f'):>7s} "
               f"{fmt(r['level']['cpu'], '.2f'):>7s} {fmt(r.get('cpu_ratio'), '.2f'):>6s} "
               f"{fmt(r['relief']['peak_mb'], '.0f'):>6s} {fmt(r.get('worst'), '.2f'):>8s} "
               f"{fmt(100 * r['share_within'] if 'share_within' in r else None, '.1f'):>6s}")
        out.append(row)
        if r["refused"]:
            out.append(f"    refused: {r['relief'].get('message')}")
        elif "worst_row" in r and r["worst"] > WITHIN:
            out.append(f"    worst at datum {r['worst_datum']} ({r['worst_row']})")
        if r.get("message"):
            out.append(f"    {r['message']}")
    out.append("-" * len(head))
    sw = t["share_within"]
    out += [
        f"lines {t['lines']}, refused {t['refused']}" + (f" ({', '.join(t['refused_lines'])})" if t['refused'] else ""),
        f"data compared {t['data']} on {t['compared_lines']} lines: within 3 % {t['within']} "
        f"({fmt(100 * sw if sw is not None else None, '.2f')} %), worst {fmt(t['worst'], '.2f')} % ({t['worst_line']}), "
        f"lines with every datum within 3 %: {t['lines_all_within']}",
        f"cells relief / level: geometric mean {fmt(t['cells_ratio_gmean'], '.2f')}, "
        f"most {fmt(t['cells_ratio_max'], '.2f')}; below ground {fmt(t['below_ratio_gmean'], '.2f')}, "
        f"most {fmt(t['below_ratio_max'], '.2f')}",
        f"cpu time relief / level: geometric mean {fmt(t['cpu_ratio_gmean'], '.2f')}, "
        f"most {fmt(t['cpu_ratio_max'], '.2f')}; sums {t['cpu_relief']:.1f} s against {t['cpu_level']:.1f} s; "
        f"peak memory at most {fmt(t['peak_mb_max'], '.0f')} MB",
        f"level copies against 100 ohm-m: worst datum {fmt(t['level_worst_median'], '.2f')} % (median over the "
        f"lines), {fmt(t['level_worst_max'], '.2f')} % at most",
    ]
    return "\n".join(out) + "\n"


def build_info(build, lib):
    """The library's time and the commit of the source it was built from (dirty: with changes not committed)."""
    info = dict(library_time=time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(os.path.getmtime(lib))))
    try:
        cache = open(os.path.join(build, "CMakeCache.txt")).read()
        source = next(ln.split("=", 1)[1] for ln in cache.splitlines() if ln.startswith("CMAKE_HOME_DIRECTORY"))
        git = lambda *a: subprocess.run(["git", "-C", source, *a], capture_output=True, text=True).stdout.strip()
        info.update(source=source, commit=git("rev-parse", "--short", "HEAD"),
                    dirty=bool(git("status", "--porcelain", "--untracked-files=no")))
    except (OSError, StopIteration):
        pass
    return info


def compare(a_path, b_path):
    a, b = json.load(open(a_path)), json.load(open(b_path))
    ra = {r["line"]: r for r in a["lines"]}
    head = (f"{'line':34s} {'cells A':>8s} {'cells B':>8s} {'cpu A':>7s} {'cpu B':>7s} {'worst A':>8s} "
            f"{'worst B':>8s} {'<=3% A':>7s} {'<=3% B':>7s}")
    for name, run in (("A", a), ("B", b)):
        info = run.get("build_info", {})
        print(f"{name}: {run['build']} {info.get('commit', '')}{' with changes' if info.get('dirty') else ''}")
    print(f"\n{head}\n{'-' * len(head)}")

    def cell(r, key, form):
        if r is None:
            return "-"
        if r["refused"]:
            return "refused"
        v = r.get(key) if key != "cells" else (r["relief"].get("grid") or {}).get("cells")
        v = r["relief"]["cpu"] if key == "cpu" else v
        v = 100 * v if key == "share_within" and v is not None else v
        return fmt(v, form)

    for r in b["lines"]:
        o = ra.get(r["line"])
        print(f"{r['line'][:34]:34s} {cell(o, 'cells', 'd'):>8s} {cell(r, 'cells', 'd'):>8s} "
              f"{cell(o, 'cpu', '.2f'):>7s} {cell(r, 'cpu', '.2f'):>7s} {cell(o, 'worst', '.2f'):>8s} "
              f"{cell(r, 'worst', '.2f'):>8s} {cell(o, 'share_within', '.1f'):>7s} "
              f"{cell(r, 'share_within', '.1f'):>7s}")
    both = {r["line"] for r in b["lines"] if "worst" in r and "worst" in ra.get(r["line"], {})}
    print(f"\n{len(both)} lines compared in both:")
    for name, run in (("A", a), ("B", b)):
        t = run["totals"]
        common = totals([r for r in run["lines"] if r["line"] in both])
        sw = common["share_within"]
        print(f"{name}: refused {t['refused']} of {t['lines']} lines; on the common lines within 3 % "
              f"{fmt(100 * sw if sw else None, '.2f')} % of {common['data']} data, worst "
              f"{fmt(common['worst'], '.2f')} % ({common['worst_line']}), cells relief / level (geometric mean) "
              f"{fmt(common['cells_ratio_gmean'], '.2f')}, cpu relief / level {fmt(common['cpu_ratio_gmean'], '.2f')},"
              f" cpu {common['cpu_relief']:.1f} s")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("lines", nargs="*")
    ap.add_argument("--build", default=DEFAULT_BUILD)
    ap.add_argument("--cache", default=DEFAULT_CACHE)
    ap.add_argument("--out", default="relief-report")
    ap.add_argument("--reference", default=DEFAULT_REFERENCE)
    ap.add_argument("--jobs", type=int, default=3, help="reference processes at a time (at most 3)")
    ap.add_argument("--fine", type=float, default=8.0, help="mesh step of the reference: spacing / FINE")
    ap.add_argument("--repeat", type=int, default=1, help="solver runs a line; the median time is kept")
    ap.add_argument("--timeout", type=float, default=1800.0, help="seconds a solver run may take")
    ap.add_argument("--along", choices=("ground", "project"), default="ground",
                    help="how the reference places an along-surface file's electrodes (default: along the ground)")
    ap.add_argument("--no-reference", action="store_true", help="solver runs only")
    ap.add_argument("--compare", nargs=2, metavar=("BEFORE.json", "AFTER.json"))
    args = ap.parse_args()
    if args.compare:
        compare(*args.compare)
        return
    if not args.lines:
        ap.error("no lines")
    args.jobs = max(1, min(args.jobs, 3))
    args.cache = os.path.abspath(args.cache)
    lib = os.path.join(os.path.abspath(args.build), "solver", "liborvelert.so")
    if not os.path.exists(lib):
        sys.exit(f"no solver library at {lib}")
    files = collect(args.lines)
    out = os.path.abspath(args.out)
    os.makedirs(out, exist_ok=True)
    copies = os.path.join(out, "copies")
    os.makedirs(copies, exist_ok=True)

    # Horizontal copies for the reference and level copies for the solver.
    tool = tool_digest(args.reference)
    lines = []
    for path in files:
        name = os.path.splitext(os.path.basename(path))[0]
        kpr = Kpr(path)
        electrodes, block = reference_copy(kpr, args.along)
        ref_path = os.path.join(copies, name + ".horizontal.kpr")
        kpr.write(ref_path, electrodes, block, "true horizon")
        level_path = os.path.join(copies, name + ".level.kpr")
        level_copy(kpr, level_path)
        key, cached = reference_of(open(ref_path).read(), args, tool)
        lines.append(dict(name=name, path=path, kpr=kpr, ref_path=ref_path, level_path=level_path, key=key,
                          cached=cached))

    # References first, --jobs at a time, so that the solver's times are taken on a quieter machine.
    if not args.no_reference:
        todo = [l for l in lines if not os.path.exists(l["cached"])]
        if todo:
            print(f"reference: {len(todo)} of {len(lines)} lines to compute, {args.jobs} at a time", flush=True)
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            jobs = {pool.submit(compute_reference, l["key"], open(l["ref_path"]).read(), args): l for l in todo}
            for f in concurrent.futures.as_completed(jobs):
                l = jobs[f]
                try:
                    print(f"  reference {l['name']}: {f.result():.1f} s", flush=True)
                except Exception as e:  # noqa: BLE001 - a failed reference leaves its line uncompared
                    print(f"  reference {l['name']}: {e}", flush=True)

    exe = driver(args.cache)
    results = []
    for l in lines:
        runs = {}
        for kind, path in (("relief", l["path"]), ("level", l["level_path"])):
            rs = [run_solver(exe, lib, path, os.path.join(out, "runs", l["name"], kind), args.timeout)
                  for _ in range(max(1, args.repeat))]
            r = rs[-1]
            if len(rs) > 1 and "response" in r:
                r["cpu_runs"] = [x["cpu"] for x in rs]
                r["cpu"] = statistics.median(x["cpu"] for x in rs)
                r["wall"] = statistics.median(x["wall"] for x in rs)
                r["peak_mb"] = max(x["peak_mb"] for x in rs)
            runs[kind] = r
        ref = json.load(open(l["cached"])) if os.path.exists(l["cached"]) else None
        res = line_result(l["name"], l["kpr"], ref, runs["relief"], runs["level"])
        res["reference_key"] = l["key"]
        results.append(res)
        g = runs["relief"].get("grid")
        print(f"{l['name']:34s} " + (f"refused: {runs['relief'].get('message')}" if res["refused"] else
                                     f"{g['nx']}x{g['nz']} cpu {runs['relief']['cpu']:.2f} s, worst "
                                     f"{fmt(res.get('worst'), '.2f')} %"), flush=True)

    t = totals(results)
    info = build_info(os.path.abspath(args.build), lib)
    source = f" ({info['commit']}{', with changes' if info.get('dirty') else ''}, library of {info['library_time']})" \
        if "commit" in info else ""
    title = (f"Starting response on relief against the reference ({os.path.basename(args.reference)}, fine "
             f"{args.fine:g}); build {args.build}{source}")
    text = table(results, t, title)
    with open(os.path.join(out, "report.txt"), "w") as f:
        f.write(text)
    with open(os.path.join(out, "report.json"), "w") as f:
        json.dump(dict(build=args.build, library=lib, build_info=info, reference=args.reference, fine=args.fine,
                       repeat=args.repeat, totals=t, lines=results), f, indent=1)
    print()
    print(text, end="")


def stop(signum, frame):
    raise KeyboardInterrupt


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, stop)
    try:
        main()
    except KeyboardInterrupt:
        for p in list(RUNNING):
            p.kill()
        sys.exit(130)
