#!/usr/bin/env run
fn bom() { let été = "✓"; }
