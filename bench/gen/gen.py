#!/usr/bin/env python3
"""Writes the source of a benchmark crate: N functions of mixed shapes.

    gen.py --n 2000 --variant macro    > a.rs   # #[korvith::instrument(...)]
    gen.py --n 2000 --variant identity > b.rs   # #[identity_macro::instrument(...)], same args
    gen.py --n 2000 --variant plain    > d.rs   # the same functions without any attribute
    gen.py --n 2000 --variant roundtrip|reemit      # the bridge probe's pass-through macros
    gen.py --n 2000 --variant walk|stringify|reparse  # bench/bridge-floor's floors
    gen.py --n 2000 --variant handback # the macro's attribute, then #[identity_macro::pass]

The pre-expanded crate (c) is `korvith-expand a.rs`; `korvith-expand` on the handback
variant gives the same functions, each still marked `#[identity_macro::pass]`. The shapes cycle with the function's
index, so every N gives the same mix: sync and async free functions, methods (sync and async)
in impl blocks, generic functions, parameters of value and debug types, reference, tuple,
struct and tuple-struct patterns, and the arguments skip, skip_all, fields (plain, sigils,
dotted names), err, err(Debug), ret, ret(Debug), level, name and target. The output is
deterministic: the same N and variant give the same bytes.
"""

import argparse
import sys

PRELUDE = """\
#![allow(dead_code, unused_variables, unused_mut, unused_assignments)]
#![allow(clippy::all)]

use std::fmt;

#[derive(Debug, Clone, Copy, Default)]
pub struct Point {
    pub x: i32,
    pub y: i32,
}

#[derive(Debug, Clone, Default)]
pub struct Wrapper(pub u64);

#[derive(Debug)]
pub struct BenchError {
    pub code: u32,
}

impl fmt::Display for BenchError {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        write!(f, "bench error {}", self.code)
    }
}

impl std::error::Error for BenchError {}

#[derive(Debug, Default)]
pub struct Store {
    pub items: Vec<u64>,
    pub name: String,
}
"""


def filler(i, count):
    """`count` statements computing `acc: u64` from locals only (so that any shape can use
    them); which statements, and their constants, vary with `i`."""
    pool = [
        f"let mut acc: u64 = {i % 97 + 1};",
        f"for j in 0..{3 + i % 4}u64 {{ acc = acc.wrapping_mul(31).wrapping_add(j); }}",
        "let parts: Vec<u64> = (0..4u64).map(|x| x.wrapping_mul(acc)).collect();",
        "if parts.len() > 2 { acc ^= parts[1]; } else { acc += 1; }",
        'let tag = match acc % 3 { 0 => "zero", 1 => "one", _ => "many" };',
        'let label = format!("{}-{}", tag, acc);',
        "acc = acc.wrapping_add(label.len() as u64);",
        "let mut window = [0u64; 4];",
        "for (k, slot) in window.iter_mut().enumerate() { *slot = acc >> (k * 8); }",
        "acc = window.iter().fold(acc, |a, b| a.rotate_left(5) ^ b);",
        f"let cap = if acc > {1000 + i} {{ acc / 2 }} else {{ acc + {i % 13} }};",
        "while acc > cap { acc -= (acc - cap) / 2 + 1; }",
    ]
    # The first statement declares `acc`; the rest keep their order and dependencies.
    return pool[: max(1, min(count, len(pool)))]


def body(i, count, tail):
    lines = filler(i, count)
    return "\n".join("    " + s for s in lines + [tail])


def method_body(i, count, tail):
    return "\n".join("        " + s for s in filler(i, count) + [tail])


def shape(i):
    """(attribute arguments, function text with `{ATTR}` where the attribute goes, in_impl)."""
    k = i % 12
    n = 6 + i % 7  # statements per body: 6 to 12
    if k == 0:
        return ("", f"""\
{{ATTR}}pub fn plain_{i}(a: u32, b: &str, c: bool) -> u32 {{
{body(i, n, "(acc as u32).wrapping_add(a).wrapping_add(b.len() as u32) + c as u32")}
}}
""", False)
    if k == 1:
        return ('skip(data), level = "debug"', f"""\
{{ATTR}}pub fn skip_{i}(data: &[u8], n: usize) -> u64 {{
{body(i, n, "acc.wrapping_add(data.iter().take(n).map(|b| *b as u64).sum::<u64>())")}
}}
""", False)
    if k == 2:
        return (f'fields(req = id, kind = "k{i}", n = ?name.len()), ret', f"""\
{{ATTR}}pub fn fields_{i}(id: u64, name: String) -> String {{
{body(i, n, 'format!("{}:{}:{}", name, id, acc)')}
}}
""", False)
    if k == 3:
        return ("err", f"""\
{{ATTR}}pub fn err_{i}(x: i64) -> Result<i64, BenchError> {{
{body(i, n, f"if x < 0 {{ Err(BenchError {{ code: {i} }}) }} else {{ Ok(x + acc as i64) }}")}
}}
""", False)
    if k == 4:
        return ("err, ret", f"""\
{{ATTR}}pub async fn async_err_{i}(x: u32, label: &str) -> Result<u32, BenchError> {{
{body(i, n, "if label.is_empty() { Err(BenchError { code: x }) } else { Ok(x ^ acc as u32) }")}
}}
""", False)
    if k == 5:
        return ("skip_all", f"""\
{{ATTR}}pub async fn async_{i}(items: Vec<u32>, scale: f64) -> f64 {{
{body(i, n, "items.iter().map(|v| *v as f64 * scale).sum::<f64>() + acc as f64")}
}}
""", False)
    if k == 6:
        return ("", f"""\
{{ATTR}}pub fn pat_{i}((a, b): (u32, u32), Point {{ x, y }}: Point, Wrapper(w): Wrapper, &z: &i64, mut v: Vec<u8>) -> i64 {{
{body(i, n, "v.push(a as u8); (a + b) as i64 + (x + y) as i64 + w as i64 + z + v.len() as i64 + acc as i64")}
}}
""", False)
    if k == 7:
        return ("skip(self)", f"""\
    {{ATTR}}pub fn get_{i}(&self, key: usize) -> Option<u64> {{
{method_body(i, n, "self.items.get(key).map(|v| v ^ acc)")}
    }}
""", True)
    if k == 8:
        return (f'name = "generic_{i}", target = "bench::generated", ret(Debug)', f"""\
{{ATTR}}pub fn generic_{i}<T: fmt::Debug + Clone>(t: T, count: usize) -> Vec<T> {{
{body(i, n, "vec![t; count.min(acc as usize % 8 + 1)]")}
}}
""", False)
    if k == 9:
        return ('level = "warn", err(Debug), fields(point.x = p.x, %limit)', f"""\
{{ATTR}}pub fn checked_{i}(p: &Point, limit: i32) -> Result<i32, BenchError> {{
{body(i, n, f"if p.x > limit {{ Err(BenchError {{ code: {i} }}) }} else {{ Ok(p.y + acc as i32 % 7) }}")}
}}
""", False)
    if k == 10:
        return ('level = "trace", ret', f"""\
    {{ATTR}}pub fn push_{i}(&mut self, value: u64) -> usize {{
{method_body(i, n, "self.items.push(value ^ acc); self.items.len()")}
    }}
""", True)
    return ("skip(self), fields(store = %self.name)", f"""\
    {{ATTR}}pub async fn load_{i}(&self, id: u64) -> u64 {{
{method_body(i, n, "self.items.iter().sum::<u64>() + id + acc")}
    }}
""", True)


ATTRIBUTE_PATHS = {
    "macro": "korvith::instrument",
    "identity": "identity_macro::instrument",
    # The bridge alone, through the test-only probe macros: the item crosses into the core
    # and comes back unchanged, rebuilt token by token or re-emitted as the input's trees.
    "roundtrip": "korvith_bridge_probe::roundtrip",
    "reemit": "korvith_bridge_probe::roundtrip_reemit",
    # Lower bounds of reading the item (bench/bridge-floor): token by token, or as one text.
    "walk": "bridge_floor::walk",
    "stringify": "bridge_floor::stringify",
    "reparse": "bridge_floor::reparse",
    # The macro's attribute followed by the identity macro's `pass`: once pre-expanded, each
    # finished expansion goes through a macro that hands it back as it came.
    "handback": "korvith::instrument",
}


def attribute(variant, args, indent):
    if variant == "plain":
        return ""
    path = ATTRIBUTE_PATHS[variant]
    tail = f"({args})" if args else ""
    attr = f"#[{path}{tail}]\n{indent}"
    if variant == "handback":
        attr += f"#[identity_macro::pass]\n{indent}"
    return attr


def generate(n, variant):
    out = [PRELUDE]
    methods = []
    for i in range(n):
        args, text, in_impl = shape(i)
        text = text.replace("{ATTR}", attribute(variant, args, "    " if in_impl else ""))
        if in_impl:
            methods.append(text)
        else:
            out.append("\n" + text)
    # Methods go into impl blocks of up to 50 methods each.
    for start in range(0, len(methods), 50):
        out.append("\nimpl Store {\n" + "\n".join(methods[start : start + 50]) + "}\n")
    return "".join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--n", type=int, default=2000, help="number of functions")
    parser.add_argument("--variant", choices=sorted(ATTRIBUTE_PATHS) + ["plain"], required=True)
    opts = parser.parse_args()
    if opts.n < 1:
        parser.error("--n must be at least 1")
    sys.stdout.write(generate(opts.n, opts.variant))


if __name__ == "__main__":
    main()
