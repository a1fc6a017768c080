#!/usr/bin/env python3
"""The benchmark driver behind bench/run.sh: runs the sections asked for, prints every command
it runs, and ends with one table of figures, each with the command that produced it.

Sections (default: core e2e build):
  core   Google Benchmark programs of the core (bench/core/*_bench.cpp, `cmake --preset bench`)
  e2e    the generated crate of N functions built by rustc: (a) with the macro, (b) with the
         identity macro, (c) pre-expanded by korvith-expand, (d) without any attribute
  build  clean builds of korvith-macros and of the syn-based baseline on the pinned cores
  bridge the same crate through pass-through macros: the bridge's cost alone (tokens rebuilt
         or trees re-emitted) and the floors of reading the item (token by token, as text)
  opt    the core's C++ optimisation level: clean build time and expansion time per level,
         then the cxx section
  cxx    the core's C++ compile alone per level: one compiler per source (as build.rs does)
         and as --jobs unity files
"""

import argparse
import concurrent.futures
import glob
import json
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
SECTIONS = ["core", "e2e", "bridge", "build", "opt", "cxx"]
VARIANTS = {"a": "macro", "b": "identity", "c": None, "d": "plain", "r": "roundtrip",
            "e": "reemit", "w": "walk", "s": "stringify", "p": "reparse", "f": "handback"}
E2E_KEYS = "abcd"
BRIDGE_KEYS = "bdcrewspf"
# Variants whose generated source goes through korvith-expand before rustc sees it.
PRE_EXPANDED = {"c": "a", "f": "f"}
VARIANT_NAMES = {
    "a": "(a) with the macro",
    "b": "(b) identity macro",
    "c": "(c) pre-expanded",
    "d": "(d) no attribute",
    "r": "(r) bridge only, tokens rebuilt",
    "e": "(e) bridge only, trees re-emitted",
    "w": "(w) reading every token only",
    "s": "(s) reading the item as text only",
    "p": "(p) item as text, lexed back by rustc",
    "f": "(f) the finished expansion handed back as it came",
}


class Bench:
    def __init__(self, opts):
        self.opts = opts
        self.out = os.path.abspath(opts.out)
        self.rows = []  # (figure, value, target or "", command)
        self.notes = []
        self.env = dict(os.environ)
        cargo_bin = os.path.expanduser("~/.cargo/bin")
        if cargo_bin not in self.env.get("PATH", "").split(":"):
            self.env["PATH"] = cargo_bin + ":" + self.env.get("PATH", "")
        self.pin = ["taskset", "-c", opts.cpus] if opts.cpus else []
        self.pair_cpus = self.choose_pair_cpus(opts)
        self.pair_pin = ["taskset", "-c", self.pair_cpus] if self.pair_cpus else []
        self.first_cpu = ["taskset", "-c", opts.cpus.split(",")[0]] if opts.cpus else []
        self.rustc = ["rustc"] + ([f"+{opts.toolchain}"] if opts.toolchain else [])
        self.cargo = ["cargo"] + ([f"+{opts.toolchain}"] if opts.toolchain else [])
        os.makedirs(self.out, exist_ok=True)
        self.log = open(os.path.join(self.out, "commands.log"), "a")

    @staticmethod
    def choose_pair_cpus(opts):
        """The cores for the second build of a pair: --pair-cpus, or with `auto` as many
        cores as --cpus names, the first ones it does not name (none on a smaller machine:
        then the full builds alternate on --cpus)."""
        if opts.pair_cpus != "auto":
            return opts.pair_cpus
        if not opts.cpus:
            return ""
        try:
            mine = {int(c) for c in opts.cpus.split(",")}
        except ValueError:  # a range such as 0-1: name the pair cores explicitly
            return ""
        free = [c for c in sorted(os.sched_getaffinity(0)) if c not in mine]
        return ",".join(str(c) for c in free[:len(mine)]) if len(free) >= len(mine) else ""

    # ---- running commands ----

    def show(self, cmd, cwd=None, env_extra=None):
        prefix = " ".join(f"{k}={shlex.quote(v)}" for k, v in (env_extra or {}).items())
        where = f"(cd {shlex.quote(cwd)} && " if cwd else ""
        text = (prefix + " " if prefix else "") + " ".join(shlex.quote(c) for c in cmd)
        text = where + text + (")" if cwd else "")
        print(f"$ {text}", flush=True)
        self.log.write(text + "\n")
        self.log.flush()
        return text

    def run(self, cmd, cwd=None, env_extra=None, check=True, stdout=None):
        text = self.show(cmd, cwd, env_extra)
        env = dict(self.env)
        env.update(env_extra or {})
        r = subprocess.run(cmd, cwd=cwd, env=env, stdout=stdout or subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True)
        if check and r.returncode != 0:
            sys.stderr.write((r.stdout or "") + r.stderr)
            raise SystemExit(f"bench: command failed ({r.returncode}): {text}")
        return r, text

    def timed(self, cmd, cwd=None, env_extra=None):
        """Runs `cmd` under /usr/bin/time; returns (wall s, cpu s, max RSS KB, ok, text,
        output)."""
        tfile = os.path.join(self.out, "time.txt")
        full = ["/usr/bin/time", "-f", "%e %U %S %M", "-o", tfile] + cmd
        r, _ = self.run(full, cwd=cwd, env_extra=env_extra, check=False)
        return self.time_result(cmd, tfile, r.returncode, r.stdout + r.stderr, cwd, env_extra)

    def timed_together(self, cmds, env_extra=None):
        """Runs the commands at the same time, each under /usr/bin/time, so that the load
        of the machine weighs on all of them alike; returns timed()'s tuple for each."""
        env = dict(self.env)
        env.update(env_extra or {})
        running = []
        for i, cmd in enumerate(cmds):
            tfile = os.path.join(self.out, f"time-{i}.txt")
            full = ["/usr/bin/time", "-f", "%e %U %S %M", "-o", tfile] + cmd
            self.show(full, None, env_extra)
            # Output to a file, not a pipe, so that no process waits on an unread pipe.
            log = open(os.path.join(self.out, f"output-{i}.txt"), "w+")
            running.append((cmd, tfile, log, subprocess.Popen(
                full, env=env, stdout=log, stderr=subprocess.STDOUT, text=True)))
        results = []
        for cmd, tfile, log, proc in running:
            code = proc.wait()
            log.seek(0)
            results.append(self.time_result(cmd, tfile, code, log.read(), None, env_extra))
            log.close()
        return results

    def time_result(self, cmd, tfile, code, output, cwd, env_extra):
        text = self.show_text(["/usr/bin/time", "-v"] + cmd, cwd, env_extra)
        if code != 0:
            return None, None, None, False, text, output
        wall, user, sys_, rss = open(tfile).read().split()[-4:]
        return float(wall), float(user) + float(sys_), int(rss), True, text, output

    @staticmethod
    def show_text(cmd, cwd=None, env_extra=None):
        prefix = " ".join(f"{k}={shlex.quote(v)}" for k, v in (env_extra or {}).items())
        text = (prefix + " " if prefix else "") + " ".join(shlex.quote(c) for c in cmd)
        return f"(cd {cwd} && {text})" if cwd else text

    def row(self, figure, value, target="", command=""):
        # Figures computed from the rows above them carry no command of their own.
        if command.startswith("the "):
            command = ""
        self.rows.append((figure, value, target, self.shorten(command)))

    def shorten(self, text):
        """Commands in the table name the work directory $OUT and the repository `.`, and the
        dependencies' hashed file names by a glob."""
        text = re.sub(r"-[0-9a-f]{16}\.(rlib|so)", r"-*.\1", text)
        text = text.replace(self.out, "$OUT").replace(ROOT + "/", "./").replace(ROOT, ".")
        return text.replace(sys.executable, "python3")

    # ---- core ----

    def cmake_build(self, targets):
        bdir = os.path.abspath(self.opts.build_dir)
        # Configured once; `cmake --build` re-runs the configuration itself when needed.
        if not os.path.exists(os.path.join(bdir, "CMakeCache.txt")):
            self.run(["cmake", "--preset", "bench", "-B", bdir], cwd=ROOT)
        self.run(self.pin + ["cmake", "--build", bdir, "-j", str(self.opts.jobs), "--target"]
                 + targets, cwd=ROOT)
        return bdir

    def section_core(self):
        print("\n== core: whole expansions, wire bytes in to wire bytes out ==", flush=True)
        bdir = self.cmake_build(["expand_bench"])
        js = os.path.join(self.out, "core.json")
        cmd = self.first_cpu + [os.path.join(bdir, "expand_bench"),
                                f"--benchmark_min_time={self.opts.min_time}",
                                f"--benchmark_out={js}", "--benchmark_out_format=json"]
        r, text = self.run(cmd, check=False)
        sys.stdout.write(r.stdout)
        if r.returncode != 0:
            self.notes.append(f"expand_bench failed ({r.returncode}): {r.stderr.strip()[:300]}")
            return
        for b in json.load(open(js)).get("benchmarks", []):
            name = b["name"]
            if b.get("error_occurred"):
                self.row(f"core {name}", "skipped: " + b.get("error_message", "?"), "", text)
                continue
            value = f"{b['cpu_time']:.1f} {b['time_unit']} CPU"
            if "tokens" in b:
                value += f", {int(b['tokens'])} tokens in, {b['tokens/s'] / 1e6:.1f} M tokens/s"
            if "out_rebuilt" in b:
                value += (f"; out: {int(b['out_rebuilt'])} tokens rebuilt, "
                          f"{int(b['out_reemit'])} trees re-emitted")
            if b.get("label"):
                value += f" [{b['label']}]"
            self.row(f"core {name}", value, "", text)
        m = re.search(r"scaling exponent: ([0-9.]+)", r.stdout)
        if m:
            exp = float(m.group(1))
            self.row("core scaling exponent (1x..1000x body)", f"{exp:.3f}",
                     "<= 1.1: " + ("met" if exp <= 1.1 else "NOT met"), text)
        m = re.search(r"largest step exponent: ([0-9.]+)", r.stdout)
        if m:
            self.row("core scaling exponent of the 100x -> 1000x step alone", m.group(1), "",
                     text)
        # Other benchmark programs of the core (e.g. the parser's) print as they are.
        for prog in sorted(glob.glob(os.path.join(ROOT, "bench", "core", "*_bench.cpp"))):
            name = os.path.splitext(os.path.basename(prog))[0]
            if name == "expand_bench":
                continue
            self.run(self.pin + ["cmake", "--build", bdir, "--target", name], check=False)
            exe = os.path.join(bdir, name)
            if os.path.exists(exe):
                r2, _ = self.run(self.first_cpu + [exe, f"--benchmark_min_time={self.opts.min_time}"],
                                 check=False)
                sys.stdout.write(r2.stdout)

    # ---- e2e ----

    def deps_crate(self, target_dir, cxxflags=None, only_macros=False, packages=None):
        """The dependencies of the generated crate (the runtime, our macro, the identity macro),
        built by cargo in the dev profile, as a user's build gets them."""
        ddir = os.path.join(self.out, "deps")
        os.makedirs(os.path.join(ddir, "src"), exist_ok=True)
        with open(os.path.join(ddir, "Cargo.toml"), "w") as f:
            f.write(f"""[package]
name = "bench-deps"
version = "0.1.0"
edition = "2021"
publish = false

[dependencies]
korvith = {{ path = "{ROOT}/crates/korvith" }}
identity-macro = {{ path = "{BENCH}/identity-macro" }}
korvith-bridge-probe = {{ path = "{ROOT}/crates/korvith-bridge-probe" }}
bridge-floor = {{ path = "{BENCH}/bridge-floor" }}

[workspace]
""")
        with open(os.path.join(ddir, "src", "lib.rs"), "w") as f:
            f.write("")
        env = {"CARGO_TARGET_DIR": target_dir, "CARGO_INCREMENTAL": "0"}
        if cxxflags is not None:
            env["CXXFLAGS"] = cxxflags
        cmd = self.pin + self.cargo + ["build", "-j", str(self.opts.jobs), "--offline"]
        if only_macros:
            cmd += ["-p", "korvith-macros"]
        for package in packages or []:
            cmd += ["-p", package]
        return cmd, ddir, env

    def artifacts(self, target_dir):
        d = os.path.join(target_dir, "debug", "deps")

        def newest(pattern, required=True):
            found = glob.glob(os.path.join(d, pattern))
            if not found:
                if not required:
                    return None
                raise SystemExit(f"bench: no {pattern} in {d}")
            return max(found, key=os.path.getmtime)

        archives = glob.glob(os.path.join(target_dir, "debug", "build", "korvith-macros-*",
                                          "out", "libkorvith_core.a"))
        return {
            "deps": d,
            "korvith": newest("libkorvith-*.rlib"),
            "identity": newest("libidentity_macro-*.so", False),
            "probe": newest("libkorvith_bridge_probe-*.so", False),
            "floor": newest("libbridge_floor-*.so", False),
            "macros": newest("libkorvith_macros-*.so"),
            "core_archive": max(archives, key=os.path.getmtime) if archives else None,
        }

    def rustc_cmd(self, art, src, outdir, metadata_only, time_passes=None):
        """rustc on a generated crate: cargo's dev profile (no incremental). A metadata-only
        run is for expansion times, and gets -Z time-passes."""
        if time_passes is None:
            time_passes = metadata_only
        cmd = list(self.rustc) + [
            "--edition", "2021", "--crate-type", "lib", "--crate-name",
            "bench_" + os.path.splitext(os.path.basename(src))[0],
            "-C", "debuginfo=2",
            "--emit", "metadata" if metadata_only else "metadata,link",
            "--out-dir", outdir,
            "-L", "dependency=" + art["deps"],
            "--extern", "korvith=" + art["korvith"],
        ]
        if art["identity"]:
            cmd += ["--extern", "identity_macro=" + art["identity"]]
        if art["probe"]:
            cmd += ["--extern", "korvith_bridge_probe=" + art["probe"]]
        if art["floor"]:
            cmd += ["--extern", "bridge_floor=" + art["floor"]]
        if time_passes:
            cmd += ["-Z", "time-passes"]
        return cmd + [src]

    @staticmethod
    def parse_seconds(output):
        m = re.search(r"time:\s+([0-9.]+);[^\n]*\sparse_crate\s*$", output, re.M)
        return float(m.group(1)) if m else None

    @staticmethod
    def expand_seconds(output):
        m = re.search(r"time:\s+([0-9.]+);[^\n]*\sexpand_crate\s*$", output, re.M)
        return float(m.group(1)) if m else None

    def generate(self, n, edir, keys):
        os.makedirs(edir, exist_ok=True)
        srcs = {}
        for key, variant in VARIANTS.items():
            if variant is None or key not in keys:
                continue
            path = os.path.join(edir, f"{key}.rs")
            with open(path, "w") as f:
                self.run([sys.executable, os.path.join(BENCH, "gen", "gen.py"), "--n", str(n),
                          "--variant", variant], stdout=f)
            srcs[key] = path
        return srcs

    def pre_expand(self, expand_exe, a_src, edir, key="c"):
        """korvith-expand of a_src into KEY.rs (a_src moves to KEY_unexpanded.rs if it is
        KEY.rs: rustc names the crate after the file)."""
        c_src = os.path.join(edir, f"{key}.rs")
        if os.path.abspath(a_src) == os.path.abspath(c_src):
            a_src = os.path.join(edir, f"{key}_unexpanded.rs")
            os.replace(c_src, a_src)
        with open(c_src, "w") as f:
            r, text = self.run([expand_exe, a_src], stdout=f, check=False)
        if r.returncode != 0:
            os.remove(c_src)
            reason = (r.stderr.strip().splitlines() or ["no message"])[0]
            self.notes.append(f"({key}) unavailable: `{text}` failed ({r.returncode}): {reason}")
            return None, text
        return c_src, text

    def e2e_setup(self):
        """Generates every variant, pre-expands (a) into (c), builds the dependencies; once."""
        if getattr(self, "_e2e", None):
            return self._e2e
        n = self.opts.n
        bdir = self.cmake_build(["korvith-expand"])
        edir = os.path.join(self.out, "e2e")
        keys = (E2E_KEYS if "e2e" in self.opts.sections else "") + \
            (BRIDGE_KEYS if "bridge" in self.opts.sections else "")
        srcs = self.generate(n, edir, keys + "a")
        for key, source in PRE_EXPANDED.items():
            if source not in srcs:  # (f)'s source is generated for the bridge section only
                continue
            expanded, _ = self.pre_expand(os.path.join(bdir, "korvith-expand"), srcs[source],
                                          edir, key)
            if expanded and key == "f":
                # Every expansion must keep its `pass`, or (f) would just be (c) again.
                with open(expanded) as f:
                    marks = f.read().count("#[identity_macro::pass]")
                if marks != n:
                    self.notes.append(f"(f) unavailable: {marks} of {n} expanded functions "
                                      "kept #[identity_macro::pass]")
                    expanded = None
            if expanded:
                srcs[key] = expanded
            else:
                srcs.pop(key, None)
        target = os.path.join(self.out, "deps-target")
        packages = ["korvith", "identity-macro"]
        if "bridge" in self.opts.sections:
            packages += ["korvith-bridge-probe", "bridge-floor"]
        cmd, ddir, env = self.deps_crate(target, packages=packages)
        self.run(cmd, cwd=ddir, env_extra=env)
        art = self.artifacts(target)
        outdir = os.path.join(edir, "build")
        os.makedirs(outdir, exist_ok=True)
        tp_env = {"RUSTC_BOOTSTRAP": "1"}
        # Check that every variant compiles (up to metadata: type and borrow checks) before
        # timing anything; this also warms the caches.
        for key in list(srcs):
            r, text = self.run(self.pin + self.rustc_cmd(art, srcs[key], outdir, True),
                               env_extra=tp_env, check=False)
            if r.returncode != 0:
                errs = [l for l in r.stderr.splitlines() if l.startswith("error")]
                self.notes.append(f"{VARIANT_NAMES[key]} does not compile: "
                                  f"{len(errs)} error lines, first: {errs[:1]} ({text})")
                del srcs[key]
        self._e2e = (srcs, art, outdir, edir)
        return self._e2e

    def section_bridge(self):
        n, reps = self.opts.n, self.opts.reps
        print(f"\n== bridge: pass-through macros on a crate of {n} functions ==", flush=True)
        srcs, art, outdir, _ = self.e2e_setup()
        keys = [k for k in BRIDGE_KEYS if k in srcs]
        expand, commands = self.expand_runs(keys, srcs, art, outdir, reps)
        exp = {k: statistics.median(v) for k, v in expand.items() if v}
        for key in keys:
            if key in exp:
                self.row(f"bridge expand_crate {VARIANT_NAMES[key]}, N={n}",
                         f"{exp[key]:.3f} s (median of {len(expand[key])})", "", commands[key])
        if "b" in exp and "d" in exp and exp["b"] > exp["d"]:
            floor = exp["b"] - exp["d"]
            for key in "rewsp":
                if key in exp:
                    cost = exp[key] - exp["d"]
                    self.row(f"bridge cost {VARIANT_NAMES[key]} - (d)",
                             f"{cost:.3f} s = {cost / floor:.2f}x the identity's {floor:.3f} s",
                             "", "the expand_crate figures above")
            # (f) against (c): the same expanded code, parsed by rustc from the source in (c)
            # and from a macro's output in (f), which is what any macro with this output pays
            # on top of the pre-expanded crate. Set beside the expansion overhead's target.
            if "f" in exp and "c" in exp:
                cost = exp["f"] - exp["c"]
                self.row("bridge floor of the expansion overhead, (f) - (c)",
                         f"{cost:.3f} s = {cost / floor:.2f}x the identity's {floor:.3f} s",
                         "(the overhead target is 3x)", "the expand_crate figures above")

    def expand_runs(self, keys, srcs, art, outdir, reps):
        """expand_crate seconds of each variant, `reps` times, alternating the order."""
        tp_env = {"RUSTC_BOOTSTRAP": "1"}
        expand = {k: [] for k in keys}
        commands = {}
        for rep in range(reps):
            order = list(keys) if rep % 2 == 0 else list(reversed(keys))
            for key in order:
                cmd = self.pin + self.rustc_cmd(art, srcs[key], outdir, True)
                r, text = self.run(cmd, env_extra=tp_env, check=False)
                commands[key] = text
                secs = self.expand_seconds(r.stdout + r.stderr)
                if secs is not None and r.returncode == 0:
                    expand[key].append(secs)
        return expand, commands

    def section_e2e(self):
        n, reps = self.opts.n, self.opts.reps
        print(f"\n== e2e: a crate of {n} functions built by rustc ==", flush=True)
        srcs, art, outdir, edir = self.e2e_setup()
        tp_env = {"RUSTC_BOOTSTRAP": "1"}
        full = {k: [] for k in srcs if k in ("a", "c")}
        expand = {k: [] for k in srcs if k in E2E_KEYS}
        front = {k: [] for k in expand}  # parse_crate + expand_crate
        commands = {}
        # (a) and (c) are built in full, with -Z time-passes (which only reads clocks between
        # passes), so that one run gives total time, peak memory and expansion time; (b) and
        # (d) only need the expansion, which --emit metadata runs just the same. With pair
        # cores, the full builds run apart (below), and (a) and (c) join (b) and (d) here.
        paired = bool(self.pair_pin) and "a" in full and "c" in full
        pair_ratios = []  # (wall, CPU) of (a) over (c), per pair
        for rep in range(reps):
            order = sorted(expand) if rep % 2 == 0 else sorted(expand, reverse=True)
            for key in order:
                if key in full and not paired:
                    cmd = self.pin + self.rustc_cmd(art, srcs[key], outdir, False, True)
                    wall, cpu, rss, ok, text, output = self.timed(cmd, env_extra=tp_env)
                    commands[("full", key)] = text
                    commands[("expand", key)] = text
                    if ok:
                        full[key].append((wall, cpu, rss))
                else:
                    cmd = self.pin + self.rustc_cmd(art, srcs[key], outdir, True)
                    r, text = self.run(cmd, env_extra=tp_env, check=False)
                    commands[("expand", key)] = text
                    ok, output = r.returncode == 0, r.stdout + r.stderr
                secs = self.expand_seconds(output)
                parse = self.parse_seconds(output)
                if ok and secs is not None:
                    expand[key].append(secs)
                    if parse is not None:
                        front[key].append(parse + secs)
        # (a) and (c) built at the same time on two sets of cores, which swap every other
        # pair: a drift in the machine's load, which on a shared machine is larger than the
        # difference measured, then slows both builds of a pair alike.
        for rep in range(reps if paired else 0):
            pins = [self.pin, self.pair_pin] if rep % 2 == 0 else [self.pair_pin, self.pin]
            cmds = [pins[i] + self.rustc_cmd(art, srcs[key], outdir, False)
                    for i, key in enumerate("ac")]
            results = self.timed_together(cmds)
            for key, (wall, cpu, rss, ok, text, _) in zip("ac", results):
                commands[("full", key)] = text
                if ok:
                    full[key].append((wall, cpu, rss))
            if all(r[3] for r in results):
                pair_ratios.append((results[0][0] / results[1][0],
                                    results[0][1] / results[1][1]))
        if paired:
            self.notes.append(f"full builds of (a) and (c): in pairs, the two of a pair at "
                              f"the same time, one on cores {self.opts.cpus} and the other "
                              f"on cores {self.pair_cpus}, swapped every other pair")

        med = statistics.median
        exp = {k: med(v) for k, v in expand.items() if v}
        for key in sorted(exp):
            self.row(f"e2e expand_crate {VARIANT_NAMES[key]}, N={n}",
                     f"{exp[key]:.3f} s (median of {len(expand[key])})", "",
                     commands[("expand", key)])
        if all(k in exp for k in "abd"):
            self.row(f"e2e macro cost (a) - (d), N={n}", f"{exp['a'] - exp['d']:.3f} s", "", "")
            self.row(f"e2e identity cost (b) - (d), N={n}", f"{exp['b'] - exp['d']:.3f} s", "", "")
        if all(k in exp for k in "abcd"):
            ours, floor = exp["a"] - exp["c"], exp["b"] - exp["d"]
            ratio = ours / floor if floor > 0 else float("inf")
            self.row("e2e expansion overhead (a-c)/(b-d)",
                     f"{ratio:.2f}x ({ours:.3f} s / {floor:.3f} s)",
                     "<= 3x: " + ("met" if ratio <= 3 else "NOT met"),
                     "the expand_crate figures above")
        # (c) has rustc parse the expanded code in parse_crate, (a) in expand_crate (the
        # macro's output is parsed there); parse + expand counts that work on both sides.
        fe = {k: med(v) for k, v in front.items() if v}
        if all(k in fe for k in "abcd"):
            for key in "abcd":
                self.row(f"e2e parse_crate + expand_crate {VARIANT_NAMES[key]}",
                         f"{fe[key]:.3f} s (median of {len(front[key])})", "",
                         commands[("expand", key)])
            ours, floor = fe["a"] - fe["c"], fe["b"] - fe["d"]
            ratio = ours / floor if floor > 0 else float("inf")
            self.row("e2e front-end overhead, parse+expand: (a-c)/(b-d)",
                     f"{ratio:.2f}x ({ours:.3f} s / {floor:.3f} s)",
                     "(<= 3x for the expansion figure above)", "the figures above")
        for key in sorted(full):
            if full[key]:
                w = med(x[0] for x in full[key])
                c = med(x[1] for x in full[key])
                m = med(x[2] for x in full[key])
                self.row(f"e2e full build {VARIANT_NAMES[key]}, N={n}",
                         f"{w:.2f} s wall, {c:.2f} s CPU, {m / 1024:.0f} MB max RSS "
                         f"(median of {len(full[key])})", "", commands[("full", key)])
        if full.get("a") and full.get("c"):
            wa, wc = med(x[0] for x in full["a"]), med(x[0] for x in full["c"])
            ca, cc = med(x[1] for x in full["a"]), med(x[1] for x in full["c"])
            ma, mc = med(x[2] for x in full["a"]), med(x[2] for x in full["c"])
            if pair_ratios:
                rw, rc = med(r[0] for r in pair_ratios), med(r[1] for r in pair_ratios)
                how = f" (median of {len(pair_ratios)} pairs built at the same time)"
            else:
                rw, rc, how = wa / wc, ca / cc, " (of the medians)"
            self.row("e2e total build (a)/(c), wall" + how, f"{rw:.3f}x",
                     "<= 1.03x: " + ("met" if rw <= 1.03 else "NOT met"), "")
            self.row("e2e total build (a)/(c), CPU" + how, f"{rc:.3f}x", "", "")
            self.row("e2e peak memory (a)/(c)", f"{ma / mc:.3f}x",
                     "<= 1.05x: " + ("met" if ma / mc <= 1.05 else "NOT met"), "")
        self.core_share(art, srcs, exp, edir)

    def replay_program(self, archive, name):
        """expand_bench linked against the very archive build.rs made, so that the replayed
        calls run the object code rustc loads."""
        exe = os.path.join(self.out, name)
        cxx = os.environ.get("CXX", "c++")
        self.run(self.pin + [cxx, "-std=c++20", "-O2", "-I" + os.path.join(ROOT, "src"),
                             os.path.join(BENCH, "core", "expand_bench.cpp"), archive,
                             "-lbenchmark", "-lpthread", "-o", exe])
        return exe

    def crate_core_seconds(self, exe, a_src):
        js = os.path.join(self.out, "crate.json")
        cmd = self.first_cpu + [exe, "--benchmark_filter=BM_Crate",
                                f"--benchmark_min_time={self.opts.min_time}",
                                f"--benchmark_out={js}", "--benchmark_out_format=json"]
        r, text = self.run(cmd, env_extra={"KORVITH_BENCH_CRATE": a_src}, check=False)
        if r.returncode != 0:
            return None, text, r.stderr.strip()[:300]
        for b in json.load(open(js)).get("benchmarks", []):
            if b["name"] == "BM_Crate":
                if b.get("error_occurred"):
                    return None, text, b.get("error_message", "")
                scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
                return b["real_time"] * scale, text, b.get("label", "")
        return None, text, "no BM_Crate result"

    def core_share(self, art, srcs, exp, edir):
        if not art["core_archive"] or "a" not in srcs:
            return
        exe = self.replay_program(art["core_archive"], "expand_bench_cargo_flags")
        secs, text, info = self.crate_core_seconds(exe, srcs["a"])
        if secs is None:
            self.notes.append(f"core time of (a) not measured: {info}")
            return
        self.row(f"e2e time inside the C++ core for (a)'s {self.opts.n} calls",
                 f"{secs:.3f} s" + (f" [{info}]" if info else ""), "", text)
        if "a" in exp and "c" in exp and exp["a"] > exp["c"]:
            share = secs / (exp["a"] - exp["c"])
            self.row("e2e core share of the macro's expansion time, core / (a-c)",
                     f"{share * 100:.1f}%", "<= 20%: " + ("met" if share <= 0.2 else "NOT met"),
                     "the two figures above")

    # ---- build ----

    def clean_build(self, which, tdir, env_extra=None, deps_workspace=False):
        shutil.rmtree(tdir, ignore_errors=True)
        env = {"CARGO_INCREMENTAL": "0"}
        env.update(env_extra or {})
        if which == "korvith-macros":
            if deps_workspace:
                cmd, cwd, denv = self.deps_crate(tdir, env.get("CXXFLAGS"), only_macros=True)
                env.update(denv)
            else:
                cmd = self.pin + self.cargo + ["build", "-j", str(self.opts.jobs), "--offline",
                                               "-p", "korvith-macros", "--target-dir", tdir]
                cwd = ROOT
        else:
            cmd = self.pin + self.cargo + ["build", "-j", str(self.opts.jobs), "--offline",
                                           "--target-dir", tdir]
            cwd = os.path.join(BENCH, "syn-baseline")
        wall, cpu, _, ok, text, output = self.timed(cmd, cwd=cwd, env_extra=env)
        text = f"rm -rf {tdir} && {text}"
        if not ok:
            self.notes.append(f"clean build of {which} failed: {text}: "
                              f"{output.strip().splitlines()[-3:] if output.strip() else ''}")
        return wall, cpu, text

    def section_build(self):
        print("\n== build: clean builds on the pinned cores ==", flush=True)
        results = {"korvith-macros": [], "syn-baseline": []}
        commands = {}
        for rep in range(self.opts.build_reps):
            order = sorted(results) if rep % 2 == 0 else sorted(results, reverse=True)
            for which in order:
                tdir = os.path.join(self.out, "clean-" + which)
                wall, cpu, text = self.clean_build(which, tdir)
                commands[which] = text
                if wall is not None:
                    results[which].append((wall, cpu))
        med = statistics.median
        for which, v in results.items():
            if v:
                self.row(f"clean build of {which}, cores {self.opts.cpus or 'all'}, "
                         f"-j{self.opts.jobs}",
                         f"{med(x[0] for x in v):.2f} s wall, {med(x[1] for x in v):.2f} s CPU "
                         f"(median of {len(v)})", "", commands[which])
        if all(results.values()):
            k, s = results["korvith-macros"], results["syn-baseline"]
            rw = med(x[0] for x in k) / med(x[0] for x in s)
            rc = med(x[1] for x in k) / med(x[1] for x in s)
            self.row("clean build korvith-macros / syn-baseline, wall", f"{rw:.2f}x",
                     "<= 1x: " + ("met" if rw <= 1 else "NOT met"), "")
            self.row("clean build korvith-macros / syn-baseline, CPU", f"{rc:.2f}x",
                     "<= 1x: " + ("met" if rc <= 1 else "NOT met"), "")

    # ---- opt ----

    def section_opt(self):
        levels = self.opts.levels.split(",")
        n = self.opts.n
        print(f"\n== opt: the core's C++ optimisation level ({', '.join(levels)}) ==", flush=True)
        bdir = self.cmake_build(["korvith-expand"])
        edir = os.path.join(self.out, "opt")
        srcs = self.generate(n, edir, "a")
        c_src, _ = self.pre_expand(os.path.join(bdir, "korvith-expand"), srcs["a"], edir)
        outdir = os.path.join(edir, "build")
        os.makedirs(outdir, exist_ok=True)
        builds, arts = {}, {}
        times = {level: [] for level in levels}
        # Clean builds of the macro crate alone, levels alternating, --build-reps times.
        for rep in range(self.opts.build_reps):
            for level in (levels if rep % 2 == 0 else list(reversed(levels))):
                tdir = os.path.join(self.out, f"opt-target-{level}")
                wall, cpu, text = self.clean_build("korvith-macros", tdir,
                                                   {"CXXFLAGS": f"-{level}"}, deps_workspace=True)
                if wall is not None:
                    times[level].append((wall, cpu))
                builds[level] = text
        for level in levels:
            v = times[level]
            builds[level] = ((statistics.median(x[0] for x in v) if v else None),
                             (statistics.median(x[1] for x in v) if v else None), builds[level])
            # Then the rest of the dependencies in the same target directory.
            tdir = os.path.join(self.out, f"opt-target-{level}")
            cmd, ddir, env = self.deps_crate(tdir, f"-{level}", packages=["korvith"])
            self.run(cmd, cwd=ddir, env_extra=env)
            arts[level] = self.artifacts(tdir)
        tp_env = {"RUSTC_BOOTSTRAP": "1"}
        expand = {lv: [] for lv in levels}
        expand_c = []
        commands = {}
        for rep in range(self.opts.reps):
            order = levels if rep % 2 == 0 else list(reversed(levels))
            for level in order:
                cmd = self.pin + self.rustc_cmd(arts[level], srcs["a"], outdir, True)
                r, text = self.run(cmd, env_extra=tp_env, check=False)
                commands[level] = text
                secs = self.expand_seconds(r.stdout + r.stderr)
                if secs is not None and r.returncode == 0:
                    expand[level].append(secs)
            if c_src:
                cmd = self.pin + self.rustc_cmd(arts[levels[0]], c_src, outdir, True)
                r, _ = self.run(cmd, env_extra=tp_env, check=False)
                secs = self.expand_seconds(r.stdout + r.stderr)
                if secs is not None and r.returncode == 0:
                    expand_c.append(secs)
        med = statistics.median
        c_med = med(expand_c) if expand_c else None
        for level in levels:
            wall, cpu, text = builds[level]
            value = (f"clean build {wall:.2f} s wall, {cpu:.2f} s CPU (median of "
                     f"{len(times[level])})" if wall is not None else "clean build failed")
            if expand[level]:
                e = med(expand[level])
                value += f"; expand_crate(a) {e:.3f} s"
                if c_med is not None:
                    value += f", (a)-(c) {e - c_med:.3f} s"
            if arts[level]["core_archive"]:
                exe = self.replay_program(arts[level]["core_archive"], f"expand_bench_{level}")
                secs, _, info = self.crate_core_seconds(exe, srcs["a"])
                if secs is not None:
                    value += f"; core {secs * 1000:.1f} ms for {n} calls"
            self.row(f"opt -{level}", value, "", text + " ; " + commands.get(level, ""))
        self.section_cxx()

    def section_cxx(self):
        """The C++ part alone: per source as build.rs compiles it, and as unity files."""
        levels = self.opts.levels.split(",")
        print(f"\n== cxx: compiling the core's C++ ({', '.join(levels)}) ==", flush=True)
        for level in levels:
            for unity in (False, True):
                wall, cpu, what = self.cxx_compile(level, unity)
                label = "unity files" if unity else "one compiler per source"
                value = (f"{wall:.2f} s wall, {cpu:.2f} s CPU" if wall is not None
                         else "failed to compile")
                self.row(f"opt -{level} C++ compile of the core, {label}", value, "", what)

    def cxx_compile(self, level, unity):
        """Compiles the core's sources at -LEVEL as build.rs does (one compiler per source,
        --jobs at a time, pinned), or as --jobs unity files each including a share of them.
        Returns (wall s, CPU s, description of the command)."""
        sources = sorted(glob.glob(os.path.join(ROOT, "src", "**", "*.cpp"), recursive=True))
        odir = os.path.join(self.out, "cxx", f"{level}-{'unity' if unity else 'files'}")
        shutil.rmtree(odir, ignore_errors=True)
        os.makedirs(odir)
        cxx = os.environ.get("CXX", "c++").split()
        units = sources
        if unity:
            jobs = max(1, self.opts.jobs)
            units = []
            for k in range(jobs):
                part = sources[k * len(sources) // jobs:(k + 1) * len(sources) // jobs]
                path = os.path.join(odir, f"unity{k}.cpp")
                with open(path, "w") as f:
                    f.writelines(f'#include "{src}"\n' for src in part)
                units.append(path)
        cmds = [self.pin + cxx + ["-std=c++20", f"-{level}", "-fPIC", "-I" + os.path.join(ROOT, "src"),
                                  "-c", u, "-o", os.path.join(odir, f"{i}.o")]
                for i, u in enumerate(units)]
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.monotonic()
        with concurrent.futures.ThreadPoolExecutor(self.opts.jobs) as pool:
            codes = list(pool.map(lambda c: subprocess.run(c, capture_output=True).returncode,
                                  cmds))
        wall = time.monotonic() - start
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        what = (f"{' '.join(self.pin)} {' '.join(cxx)} -std=c++20 -{level} -fPIC -Isrc -c "
                f"{'UNITY' if unity else 'SOURCE'}.cpp, {len(units)} "
                f"{'unity files' if unity else 'sources'}, {self.opts.jobs} at a time")
        print(f"$ {what}", flush=True)
        if any(codes):
            return None, None, what
        return wall, cpu, what

    # ---- the table ----

    def table(self):
        """The figures, each pointing at the command behind it in the numbered list below."""
        commands = []
        lines = ["", "| figure | value | target | command |", "|---|---|---|---|"]
        for figure, value, target, command in self.rows:
            ref = ""
            if command:
                if command not in commands:
                    commands.append(command)
                ref = f"[{commands.index(command) + 1}]"
            lines.append(f"| {figure} | {value} | {target} | {ref} |")
        if commands:
            lines += ["", "Commands ($OUT is the --out directory, . the repository):", ""]
            lines += [f"{i + 1}. `{c}`" for i, c in enumerate(commands)]
        if self.notes:
            lines.append("")
            lines += [f"- note: {n}" for n in self.notes]
        text = "\n".join(lines) + "\n"
        version = subprocess.run(self.rustc + ["--version"], env=self.env, capture_output=True,
                                 text=True).stdout.strip()
        header = (f"`bench/run.sh {' '.join(self.opts.sections)} --n {self.opts.n} "
                  f"--reps {self.opts.reps} --build-reps {self.opts.build_reps} "
                  f"--cpus {self.opts.cpus or 'all'}` ({time.strftime('%Y-%m-%d %H:%M')}, "
                  f"{version}, {os.cpu_count()} CPUs)")
        with open(os.path.join(self.out, "results.md"), "w") as f:
            f.write(header + "\n" + text)
        print("\n" + header + text)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                formatter_class=argparse.RawDescriptionHelpFormatter,
                                epilog=__doc__.split("\n\n", 1)[1])
    p.add_argument("sections", nargs="*", metavar="SECTION",
                   help="sections to run: " + ", ".join(SECTIONS) + " (default: core e2e build)")
    p.add_argument("--n", type=int, default=2000, help="functions in the generated crate")
    p.add_argument("--reps", type=int, default=5, help="repetitions of each timed rustc run")
    p.add_argument("--build-reps", type=int, default=3, help="repetitions of each clean build")
    p.add_argument("--cpus", default="0,1", help="cores to pin to with taskset ('' = no pinning)")
    p.add_argument("--pair-cpus", default="auto",
                   help="cores for the pre-expanded crate's full build, which then runs at "
                   "the same time as the macro's (swapping cores every other pair); 'auto' "
                   "takes as many free cores as --cpus names, '' alternates the builds")
    p.add_argument("--jobs", type=int, default=2, help="cargo and cmake parallelism")
    p.add_argument("--levels", default="O0,Og,O1,O2,Os", help="C++ levels for the opt section")
    p.add_argument("--min-time", default="0.5", help="Google Benchmark --benchmark_min_time")
    p.add_argument("--toolchain", default="", help="rustup toolchain, e.g. nightly (default: "
                   "the default one; -Z time-passes runs with RUSTC_BOOTSTRAP=1)")
    p.add_argument("--build-dir", default=os.path.join(ROOT, "build", "bench"),
                   help="CMake build directory (default: the bench preset's)")
    p.add_argument("--out", default=os.path.join(BENCH, "out"), help="work and results directory")
    opts = p.parse_args()
    unknown = [s for s in opts.sections if s not in SECTIONS]
    if unknown:
        p.error(f"unknown section {unknown[0]!r} (sections: {', '.join(SECTIONS)})")
    if not opts.sections:
        opts.sections = ["core", "e2e", "build"]
    b = Bench(opts)
    for s in SECTIONS:
        if s in opts.sections and not (s == "cxx" and "opt" in opts.sections):
            try:
                getattr(b, "section_" + s)()
            except (SystemExit, Exception) as e:  # the table still shows what was measured
                b.notes.append(f"section {s} stopped: {e}")
    b.table()


if __name__ == "__main__":
    main()
