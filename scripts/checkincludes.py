#!/usr/bin/env python3
"""The include rules of the converter's sources, checked over their #include lines.

A unit of filmscan/ is a header X.h and its source X.cpp, named alike; a few
headers hold only types, constants and inline code and have no source (see
HEADERONLY). A unit depends on another when its header or its source
includes the other's header. The rules:

- every header belongs to a source of its name, or is one of HEADERONLY;
- no cycle among the units;
- every unit sits in one area of AREAS, and no unit includes the header of a
  unit in a higher area;
- no two headers of the whole tree share a name (a build directory, one
  holding CMakeCache.txt, and hidden directories are not looked into).

Only #include "..." lines that name a header of filmscan/ count; system and
library headers, and generated ones such as version.h, are left out.

Usage: checkincludes.py [--root DIR]   (the tree, by default this script's ../)
Prints each broken rule and exits 1 when there is one, 0 otherwise.
"""

import argparse
import os
import re
import sys

# The areas of filmscan/, from low to high. A unit may include headers of its
# own area and of the areas below it, never of one above.
AREAS = [
    # Types, constants and small helpers that include nothing of the converter.
    ("types", ["bytes", "orientation", "packlayout", "paper", "planes", "vectors", "interleave",
               "walk"]),
    # The run's settings and streams, and the reporter that every unit calls:
    # it prints the message, closes the streams and ends the run.
    ("run", ["settings", "streams", "reporter"]),
    # The picture's region (-S) and its scaling to the stored resolutions.
    ("geometry", ["geometry", "scaledgeometry"]),
    # Reading the input and decoding: positioning, stored pictures, Huffman
    # tables, the bit reader, residuals, the 64Base extension.
    ("decoding", ["input", "bitreader", "format", "residuals", "extension"]),
    # Operations on planes.
    ("planes", ["tools"]),
    # Colour conversion, tone correction and sharpening.
    ("colour", ["color"]),
    # The writers: walks, PPM and PGM, PostScript and EPS.
    ("output", ["hexwriter", "postscr", "output"]),
    # The front end: the command line, the drivers, the main flow.
    ("front end", ["state", "commandline", "drivers", "overview", "mainflow", "main"]),
]

# Headers without a source of their own: types, constants and inline code only.
HEADERONLY = {"bytes", "interleave", "orientation", "packlayout", "paper", "scaledgeometry",
              "vectors", "walk"}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def includes(path):
    """The names of the headers a file includes with #include "..."."""
    names = []
    with open(path, encoding="utf-8") as source:
        for line in source:
            match = INCLUDE.match(line)
            if match:
                names.append(os.path.basename(match.group(1)))
    return names


def unitgraph(directory):
    """The units of a source directory and, per unit, the units it includes."""
    files = sorted(name for name in os.listdir(directory) if name.endswith((".h", ".cpp")))
    headers = {name[:-2] for name in files if name.endswith(".h")}
    sources = {name[:-4] for name in files if name.endswith(".cpp")}
    edges = {unit: set() for unit in headers | sources}
    for name in files:
        unit = os.path.splitext(name)[0]
        for header in includes(os.path.join(directory, name)):
            included = os.path.splitext(header)[0]
            if header.endswith(".h") and included in headers and included != unit:
                edges[unit].add(included)
    return headers, sources, edges


def cycles(edges):
    """The cycles of the graph: each strongly connected component of more than
    one unit, as one cycle through it (Tarjan's algorithm)."""
    index = {}
    low = {}
    stack = []
    onstack = set()
    components = []
    counter = [0]

    def visit(unit):
        index[unit] = low[unit] = counter[0]
        counter[0] += 1
        stack.append(unit)
        onstack.add(unit)
        for other in sorted(edges[unit]):
            if other not in index:
                visit(other)
                low[unit] = min(low[unit], low[other])
            elif other in onstack:
                low[unit] = min(low[unit], index[other])
        if low[unit] == index[unit]:
            component = []
            while True:
                member = stack.pop()
                onstack.discard(member)
                component.append(member)
                if member == unit:
                    break
            if len(component) > 1:
                components.append(set(component))

    for unit in sorted(edges):
        if unit not in index:
            visit(unit)
    return [cyclethrough(component, edges) for component in components]


def cyclethrough(component, edges):
    """One cycle through a strongly connected component, from its first unit
    in name order back to it, found breadth first."""
    start = min(component)
    paths = {start: [start]}
    queue = [start]
    while queue:
        unit = queue.pop(0)
        for other in sorted(edges[unit] & component):
            if other == start:
                return paths[unit] + [start]
            if other not in paths:
                paths[other] = paths[unit] + [other]
                queue.append(other)
    return sorted(component)


def duplicateheaders(root):
    """Header names that occur more than once in the tree, with their paths."""
    seen = {}
    for directory, subdirectories, files in os.walk(root):
        subdirectories[:] = sorted(
            name for name in subdirectories
            if not name.startswith(".")
            and not os.path.exists(os.path.join(directory, name, "CMakeCache.txt")))
        for name in files:
            if name.endswith((".h", ".hpp")):
                seen.setdefault(name, []).append(
                    os.path.relpath(os.path.join(directory, name), root))
    return {name: sorted(paths) for name, paths in seen.items() if len(paths) > 1}


def check(root):
    """The broken rules of the tree at `root`, one message each."""
    problems = []
    directory = os.path.join(root, "filmscan")
    headers, sources, edges = unitgraph(directory)

    for unit in sorted(headers - sources - HEADERONLY):
        problems.append(f"filmscan/{unit}.h has no source filmscan/{unit}.cpp "
                        f"(and is not listed as a header of types only)")
    for unit in sorted(HEADERONLY & sources):
        problems.append(f"filmscan/{unit}.h is listed as a header of types only "
                        f"but has a source filmscan/{unit}.cpp")

    area = {}
    for rank, (_, units) in enumerate(AREAS):
        for unit in units:
            area[unit] = rank
    for unit in sorted(edges):
        if unit not in area:
            problems.append(f"filmscan/{unit} is in no area: add it to AREAS in "
                            f"scripts/checkincludes.py")
    for unit in sorted(edges):
        for included in sorted(edges[unit]):
            if unit in area and included in area and area[included] > area[unit]:
                problems.append(
                    f"filmscan/{unit} ({AREAS[area[unit]][0]}) includes {included}.h of a "
                    f"higher area ({AREAS[area[included]][0]})")

    for cycle in cycles(edges):
        problems.append("include cycle: " + " -> ".join(cycle))

    for name, paths in sorted(duplicateheaders(root).items()):
        problems.append(f"header name {name} is used more than once: " + ", ".join(paths))
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(__file__), ".."),
                        help="the source tree (default: the one holding this script)")
    arguments = parser.parse_args()
    problems = check(os.path.abspath(arguments.root))
    for problem in problems:
        print(problem)
    if problems:
        return 1
    print("includes: no cycle, every header with its source, no include upwards, "
          "no header name twice")
    return 0


if __name__ == "__main__":
    sys.exit(main())
