#!/usr/bin/env python3
"""Rewrites a copied Debian crate's Cargo.toml so that it builds on its own, offline:

    python3 scripts/real_crate_manifest.py REGISTRY MANIFEST [KORVITH_PATH]

its own workspace; dependencies that REGISTRY does not hold dropped (dev-dependencies, and
optional ones no default feature needs), each named on stdout; with KORVITH_PATH, a
`korvith` dependency by that path. Used by scripts/checks/52-real-crates.sh and
bench/expand_ratio.py.
"""
import os, re, sys
registry, manifest = sys.argv[1], sys.argv[2]
korvith = sys.argv[3] if len(sys.argv) > 3 else None
packaged = {re.sub(r'-[0-9][^-]*$', '', d).replace('_', '-') for d in os.listdir(registry)}
text = open(manifest).read()
# Split into sections: (header, lines).
sections, cur = [], ('', [])
for line in text.splitlines(keepends=True):
    if line.startswith('['):
        sections.append(cur)
        cur = (line.strip(), [line])
    else:
        cur[1].append(line)
sections.append(cur)
out, dropped = [], []
for header, lines in sections:
    m = re.match(r'^\[(?:target\.[^\]]*?\.)?(dev-dependencies|dependencies)\.([A-Za-z0-9_-]+)\]$', header)
    if m:
        kind, name = m.groups()
        body = ''.join(lines)
        package = re.search(r'^package\s*=\s*"([^"]+)"', body, re.M)
        real = (package.group(1) if package else name).replace('_', '-')
        optional = re.search(r'^optional\s*=\s*true', body, re.M)
        if real not in packaged and (kind == 'dev-dependencies' or optional):
            dropped.append(f'{kind} {name}')
            continue
    out.append(''.join(lines))
text = ''.join(out)
if korvith:
    text += f'\n[dependencies.korvith]\npath = "{korvith}"\n'
text += '\n[workspace]\n'
open(manifest, 'w').write(text)
for d in dropped:
    print(d)
