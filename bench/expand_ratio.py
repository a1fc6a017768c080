#!/usr/bin/env python3
"""The macro's expansion time on real crates, this tree against an earlier commit, as a ratio
with its confidence interval. See bench/README.md, "Expansion against a base commit".

    bench/expand-ratio.sh [--base COMMIT] [--new COMMIT] [--crate NAME ...] [--cpus N]
                          [--min-pairs N] [--max-pairs N] [--within FRACTION]

Each side (the base commit, and the working tree or --new) gets its own copy of the
sources (`git archive` for a commit, cached in the output directory), its own copy of the
crates with `#[korvith::instrument(skip_all)]` on every function with a body (the same
annotated text for both, written by the new side's korvith-expand) and its own cargo
target directory. cargo builds everything once; then the crates' own rustc commands run
again, pinned, with `-Z time-passes -Z no-analysis`, and the figure of a run is the sum of
the crates' `expand_crate` times. Runs go in pairs, base and new back to back, the order
reversed every other pair; a pair's ratio is new / base. After --min-pairs, the run stops
as soon as the 95% confidence interval of the mean log ratio is within +-within of the
ratio, or at --max-pairs.
"""

import argparse
import math
import os
import re
import resource
import shlex
import shutil
import statistics
import subprocess
import sys
import time

BENCH = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(BENCH)
REGISTRY = "/usr/share/cargo/registry"
# The commit the ratio is measured against unless --base says otherwise.
DEFAULT_BASE = "1655366"
DEFAULT_CRATES = ["itertools", "semver", "bytes", "base64"]
METRICS = {
    "cpu": "CPU time of rustc stopped after expansion (-Z no-analysis), user + system",
    "wall": "expand_crate of -Z time-passes, wall time",
}
ATTRIBUTE = "#[korvith::instrument(skip_all)]"
# Two-sided 95% quantiles of Student's t for 1..30 degrees of freedom; 1.96 beyond.
T95 = [12.706, 4.303, 3.182, 2.776, 2.571, 2.447, 2.365, 2.306, 2.262, 2.228, 2.201, 2.179,
       2.160, 2.145, 2.131, 2.120, 2.110, 2.101, 2.093, 2.086, 2.080, 2.074, 2.069, 2.064,
       2.060, 2.056, 2.052, 2.048, 2.045, 2.042]


def say(text):
    print(text, flush=True)


def run(cmd, cwd=None, env=None, quiet=False):
    if not quiet:
        say("$ " + (f"(cd {cwd} && " if cwd else "") + " ".join(shlex.quote(c) for c in cmd)
            + (")" if cwd else ""))
    r = subprocess.run(cmd, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       text=True)
    if r.returncode != 0:
        sys.stderr.write(r.stdout + r.stderr)
        raise SystemExit(f"expand_ratio: command failed ({r.returncode}): {' '.join(cmd)}")
    return r


def resolve(commit):
    return run(["git", "-C", ROOT, "rev-parse", "--short", commit + "^{commit}"],
               quiet=True).stdout.strip()


def source_tree(out, commit):
    """The repository at `commit`, exported once into the output directory; the working
    tree itself when `commit` is None."""
    if commit is None:
        return ROOT
    tree = os.path.join(out, "trees", commit)
    if not os.path.exists(os.path.join(tree, ".exported")):
        shutil.rmtree(tree, ignore_errors=True)
        os.makedirs(tree)
        archive = subprocess.Popen(["git", "-C", ROOT, "archive", commit], stdout=subprocess.PIPE)
        subprocess.run(["tar", "-x", "-C", tree], stdin=archive.stdout, check=True)
        if archive.wait() != 0:
            raise SystemExit(f"expand_ratio: git archive {commit} failed")
        open(os.path.join(tree, ".exported"), "w").close()
    return tree


def with_runtime(out, tree, label, runtime_tree, runtime_label):
    """A copy of `tree` whose runtime crate (crates/korvith) is the one of `runtime_tree`,
    so that the two sides differ only in the macro."""
    mixed = os.path.join(out, "trees", f"{label}+runtime-{runtime_label}")
    shutil.rmtree(mixed, ignore_errors=True)
    shutil.copytree(tree, mixed, symlinks=True,
                    ignore=shutil.ignore_patterns("target", "build", "out", ".git"))
    shutil.rmtree(os.path.join(mixed, "crates", "korvith"))
    shutil.copytree(os.path.join(runtime_tree, "crates", "korvith"),
                    os.path.join(mixed, "crates", "korvith"))
    return mixed


def registry_source(crate):
    found = sorted(d for d in os.listdir(REGISTRY) if re.fullmatch(re.escape(crate) + r"-[0-9].*", d))
    if not found:
        raise SystemExit(f"expand_ratio: no {crate} in {REGISTRY} "
                         "(scripts/checks/52-real-crates.sh installs the packaged crates)")
    return os.path.join(REGISTRY, found[-1])


def annotate(expand, src, dest):
    """A copy of the crate at `src` with the attribute on every function with a body."""
    shutil.rmtree(dest, ignore_errors=True)
    shutil.copytree(src, dest)
    count = 0
    for base, _, files in os.walk(os.path.join(dest, "src")):
        for name in sorted(files):
            if name.endswith(".rs"):
                path = os.path.join(base, name)
                text = run([expand, "--annotate-all", f"--attribute={ATTRIBUTE}", path],
                           quiet=True).stdout
                count += text.count(ATTRIBUTE) - open(path).read().count(ATTRIBUTE)
                open(path, "w").write(text)
    return count


def rustc_command(crate_dir, target, crate, env):
    """cargo's own rustc command for the crate's library: (environment, arguments)."""
    os.utime(os.path.join(crate_dir, "src", "lib.rs"))
    r = run(["cargo", "build", "--lib", "--offline", "-v"], cwd=crate_dir,
            env=dict(env, CARGO_TARGET_DIR=target), quiet=True)
    for line in (r.stdout + r.stderr).splitlines():
        m = re.match(r"\s*Running `(.*)`$", line)
        if m and f"--crate-name {crate.replace('-', '_')} " in m.group(1) and "build_script" not in m.group(1):
            words = shlex.split(m.group(1))
            extra = {}
            while "=" in words[0] and not words[0].startswith("-"):
                k, v = words.pop(0).split("=", 1)
                extra[k] = v
            return extra, words
    raise SystemExit(f"expand_ratio: no rustc command for {crate} in cargo's output")


def timing_command(words, scratch):
    """The crate's rustc command, stopped after expansion and timed by pass: cargo's own
    output, emitted files and incremental directory left out."""
    cmd, i = [], 0
    while i < len(words):
        w = words[i]
        if w in ("--out-dir", "--emit") or (w == "-C" and words[i + 1].startswith("incremental=")):
            i += 2
            continue
        if not w.startswith("--emit="):
            cmd.append(w)
        i += 1
    return cmd + ["--emit=metadata", "--out-dir", scratch, "-Z", "time-passes",
                  "-Z", "no-analysis"]


def timed_run(cmd, env, cwd, cpus):
    """One pinned rustc run: (expand_crate wall seconds, the process's CPU seconds)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    r = subprocess.run(["taskset", "-c", cpus] + cmd + ["-Z", "time-passes-format=json"],
                       env=env, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       text=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if r.returncode != 0:
        sys.stderr.write(r.stderr[-3000:])
        raise SystemExit("expand_ratio: a timed rustc run failed: " + " ".join(cmd))
    m = re.search(r'"pass":"expand_crate","time":([0-9.e-]+)', r.stderr)
    if not m:
        raise SystemExit("expand_ratio: no expand_crate line in -Z time-passes output")
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return float(m.group(1)), cpu


class Side:
    def __init__(self, label, tree, out, crates, annotated, env):
        self.label, self.tree, self.commands = label, tree, []
        work = os.path.join(out, "sides", label)
        target = os.path.join(work, "target")
        for crate in crates:
            dest = os.path.join(work, crate)
            shutil.rmtree(dest, ignore_errors=True)
            shutil.copytree(annotated[crate], dest)
            run(["python3", os.path.join(ROOT, "scripts", "real_crate_manifest.py"), REGISTRY,
                 os.path.join(dest, "Cargo.toml"), os.path.join(tree, "crates", "korvith")],
                quiet=True)
            say(f"building {crate} against {label} ({tree})")
            extra, words = rustc_command(dest, target, crate, env)
            scratch = os.path.join(work, "scratch", crate)
            os.makedirs(scratch, exist_ok=True)
            self.commands.append((dict(env, **extra), timing_command(words, scratch), dest))

    def count(self, cpus):
        """Instructions per crate, under cachegrind."""
        return [counted_run(cmd, env, cwd, cpus) for env, cmd, cwd in self.commands]

    def measure(self, cpus):
        """Sums over the crates: {"wall": expand_crate seconds, "cpu": CPU seconds}."""
        wall = cpu = 0.0
        for env, cmd, cwd in self.commands:
            w, c = timed_run(cmd, env, cwd, cpus)
            wall, cpu = wall + w, cpu + c
        return {"wall": wall, "cpu": cpu}


def counted_run(cmd, env, cwd, cpus):
    """Instructions one rustc run executes (valgrind's cachegrind, the proc macro included):
    the same to about 0.05% from run to run, whatever else the machine does."""
    rustc = cmd[0]
    if os.path.basename(rustc) == "rustc":  # rustup's proxy: the toolchain's own binary
        rustc = run([rustc, "--print", "sysroot"], env=env, cwd=cwd, quiet=True).stdout.strip() + "/bin/rustc"
    sysroot = os.path.dirname(os.path.dirname(rustc))
    env = dict(env, LD_LIBRARY_PATH=os.path.join(sysroot, "lib"))
    r = subprocess.run(["taskset", "-c", cpus, "valgrind", "--tool=cachegrind", "--cache-sim=no",
                        "--cachegrind-out-file=/dev/null", rustc] + cmd[1:] + ["-Z", "threads=1"],
                       env=env, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    m = re.search(r"I\s+refs:\s+([0-9,]+)", r.stderr)
    if r.returncode != 0 or not m:
        sys.stderr.write(r.stderr[-3000:])
        raise SystemExit("expand_ratio: a counted rustc run failed: " + " ".join(cmd))
    return int(m.group(1).replace(",", ""))


def interval(logs):
    n = len(logs)
    mean = statistics.fmean(logs)
    half = (T95[n - 2] if n - 1 <= len(T95) else 1.96) * statistics.stdev(logs) / math.sqrt(n)
    return math.exp(mean), math.exp(mean - half), math.exp(mean + half)


def loadavg():
    return open("/proc/loadavg").read().split()[0]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--base", default=DEFAULT_BASE, help=f"earlier commit (default {DEFAULT_BASE})")
    ap.add_argument("--new", default=None, help="commit to measure (default: the working tree)")
    ap.add_argument("--crate", action="append", dest="crates",
                    help=f"a crate of {REGISTRY}, repeatable (default: {' '.join(DEFAULT_CRATES)})")
    ap.add_argument("--cpus", default="2", help="core(s) the timed runs are pinned to (default 2)")
    ap.add_argument("--min-pairs", type=int, default=10)
    ap.add_argument("--max-pairs", type=int, default=200)
    ap.add_argument("--within", type=float, default=0.03,
                    help="stop when the 95%% interval is within this fraction (default 0.03)")
    ap.add_argument("--runtime", choices=["own", "new"], default="own",
                    help="each side with its own runtime crate (default), or both with the new "
                         "side's, so that only the macro differs")
    ap.add_argument("--metric", choices=sorted(METRICS), default="cpu",
                    help="the figure the interval is computed on and the run stops by (default cpu)")
    ap.add_argument("--instructions", action="store_true",
                    help="instead of timed pairs, count each side's instructions once under "
                         "valgrind (deterministic; the proc macro included)")
    ap.add_argument("--out", default=os.path.join(BENCH, "out", "expand-ratio"))
    opts = ap.parse_args()
    crates = opts.crates or DEFAULT_CRATES
    out = os.path.abspath(opts.out)
    os.makedirs(out, exist_ok=True)

    env = dict(os.environ, RUSTC_BOOTSTRAP="1", CARGO_TERM_COLOR="never",
               RUSTFLAGS="--cap-lints=warn")
    env["PATH"] = os.path.expanduser("~/.cargo/bin") + ":" + env.get("PATH", "")
    # crates.io is Debian's directory of sources, for every copy below the output directory.
    os.makedirs(os.path.join(out, ".cargo"), exist_ok=True)
    with open(os.path.join(out, ".cargo", "config.toml"), "w") as f:
        f.write(f'[source.crates-io]\nreplace-with = "debian"\n\n[source.debian]\n'
                f'directory = "{REGISTRY}"\n\n[net]\noffline = true\n')

    base = resolve(opts.base)
    new = resolve(opts.new) if opts.new else None
    new_label = new or "tree"
    new_tree = source_tree(out, new)
    tools = os.path.join(out, "sides", new_label, "tools-target")
    run(["cargo", "build", "--release", "--offline", "-q", "-p", "korvith-expand"], cwd=new_tree,
        env=dict(env, CARGO_TARGET_DIR=tools))
    expand = os.path.join(tools, "release", "korvith-expand")
    annotated, functions = {}, 0
    for crate in crates:
        annotated[crate] = os.path.join(out, "annotated", crate)
        functions += annotate(expand, registry_source(crate), annotated[crate])
    say(f"{functions} functions instrumented in {', '.join(crates)}")

    base_tree = source_tree(out, base)
    if opts.runtime == "new":
        base_tree = with_runtime(out, base_tree, base, new_tree, new_label)
    sides = [Side(base, base_tree, out, crates, annotated, env),
             Side(new_label, new_tree, out, crates, annotated, env)]
    if opts.instructions:
        counts = {s.label: s.count(opts.cpus) for s in sides}
        say("")
        say("$ bench/expand-ratio.sh " + " ".join(shlex.quote(a) for a in sys.argv[1:]))
        say(f"{functions} instrumented functions, instructions of rustc stopped after expansion:")
        for i, crate in enumerate(crates):
            say(f"  {crate}: {base} {counts[base][i]:,}, {new_label} {counts[new_label][i]:,}"
                f" = {counts[new_label][i] / counts[base][i]:.4f}x")
        total = {label: sum(c) for label, c in counts.items()}
        say(f"  all: {base} {total[base]:,}, {new_label} {total[new_label]:,}"
            f" = {total[new_label] / total[base]:.4f}x")
        return
    for side in sides:  # one untimed run each, so that files and caches are warm alike
        side.measure(opts.cpus)

    say(f"timing on cpu {opts.cpus}, load average {loadavg()}")
    load_start = loadavg()
    metrics = [opts.metric] + [m for m in METRICS if m != opts.metric]
    logs = {m: [] for m in metrics}
    times = {(s.label, m): [] for s in sides for m in metrics}
    started = time.time()
    while len(logs[opts.metric]) < opts.max_pairs:
        order = sides if len(logs[opts.metric]) % 2 == 0 else sides[::-1]
        pair = {s.label: s.measure(opts.cpus) for s in order}
        parts = []
        for m in metrics:
            for label in (base, new_label):
                times[label, m].append(pair[label][m])
            logs[m].append(math.log(pair[new_label][m] / pair[base][m]))
            parts.append(f"{m} {pair[base][m]:.3f}/{pair[new_label][m]:.3f} s = {math.exp(logs[m][-1]):.3f}")
        n = len(logs[opts.metric])
        line = f"pair {n}: " + ", ".join(parts)
        if n >= 2:
            ratio, low, high = interval(logs[opts.metric])
            line += f"; so far {ratio:.3f} [{low:.3f}, {high:.3f}]"
        say(line)
        if n >= max(2, opts.min_pairs) and max(high / ratio - 1, 1 - low / ratio) <= opts.within:
            break
    n = len(logs[opts.metric])
    say("")
    say("$ bench/expand-ratio.sh " + " ".join(shlex.quote(a) for a in sys.argv[1:]))
    say(f"{functions} instrumented functions ({', '.join(crates)}), cpu {opts.cpus}, {n} pairs "
        f"in {time.time() - started:.0f} s, load average {load_start} -> {loadavg()}")
    for m in metrics:
        ratio, low, high = interval(logs[m])
        within = max(high / ratio - 1, 1 - low / ratio)
        say(f"{METRICS[m]}:")
        for label in (base, new_label):
            t = times[label, m]
            say(f"  {label}: median {statistics.median(t):.3f} s, range {min(t):.3f} to {max(t):.3f} s")
        verdict = ""
        if m == opts.metric:
            verdict = (f", within +-{opts.within * 100:g}%" if within <= opts.within
                       else f", NOT within +-{opts.within * 100:g}% at --max-pairs {opts.max_pairs}")
        say(f"  ratio {new_label}/{base}: {ratio:.3f}x, 95% interval [{low:.3f}, {high:.3f}] "
            f"(+-{within * 100:.1f}%{verdict})")

if __name__ == "__main__":
    main()
