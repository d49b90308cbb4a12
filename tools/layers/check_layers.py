#!/usr/bin/python3
"""Fails when a source file includes a header of a layer above its own.

Each folder is one layer. The layers, lowest first (downloader/DESIGN.md,
"Layers"):
  common < types < writer < files, net < probes < plan, workers < task < app, cli
A file may include headers of its own folder and of any layer below; layers of
the same rank (files and net, plan and workers, app and cli) do not include
each other. Tests and tools are not checked: they may use any layer.

Usage: check_layers.py [source root]   (default: the tree this file is in)
Prints one line per upward include and exits 1 when there is any.
"""

import os
import re
import sys

RANKS = {"common": 0, "types": 1, "writer": 2, "files": 3, "net": 3, "probes": 4,
         "plan": 5, "workers": 5, "task": 6, "app": 7, "cli": 7}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc")


def layer_of(path):
    """The layer of a path relative to the source root, or None."""
    parts = path.replace(os.sep, "/").split("/")
    if parts[0] in ("common", "app", "cli"):
        return parts[0]
    if parts[0] == "downloader" and len(parts) >= 3 and parts[1] in RANKS:
        return parts[1]
    return None


def allowed(own, included):
    return own == included or RANKS[included] < RANKS[own]


def violations(root):
    found = []
    for top in ("common", "downloader", "app", "cli"):
        for folder, _, files in sorted(os.walk(os.path.join(root, top))):
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(folder, name)
                relative = os.path.relpath(path, root)
                own = layer_of(relative)
                if own is None:
                    continue
                with open(path, encoding="utf-8", errors="replace") as source:
                    for number, line in enumerate(source, 1):
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        included = layer_of(match.group(1))
                        if included is not None and not allowed(own, included):
                            found.append("%s:%d: layer %s includes %s (layer %s)" % (
                                relative, number, own, match.group(1), included))
    return found


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "..")
    found = violations(root)
    for line in found:
        print(line)
    if found:
        print("%d include(s) point up the layer order" % len(found))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
