#!/usr/bin/env python3
"""Fails when a file under src/ includes a header of a higher layer.

The layers, lowest first: platform, base, input, macros, expr, directives,
driver. A file may include headers of its own layer and of the layers below
it; a lower layer that needs something from a higher one is handed a
function instead.
"""
import pathlib
import re
import sys

LAYERS = ["platform", "base", "input", "macros", "expr", "directives", "driver"]
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"/]+)/[^"]*"', re.M)


def main() -> int:
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "src")
    problems = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        layer = path.relative_to(src).parts[0]
        if layer not in LAYERS:
            problems.append(f"{path}: folder '{layer}' is not in the layer order")
            continue
        for target in INCLUDE.findall(path.read_text(encoding="utf-8")):
            if target not in LAYERS:
                problems.append(f"{path}: includes from unknown folder '{target}'")
            elif LAYERS.index(target) > LAYERS.index(layer):
                problems.append(f"{path}: {layer} includes {target}, a higher layer")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
