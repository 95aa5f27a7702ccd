#!/usr/bin/env python3
"""The include rules of the converter's and the archiver's sources, checked
over their #include lines.

A unit is a header X.h and its source X.cpp, named alike; a few headers hold
only types, constants and inline code and have no source (see HEADERONLY).
A unit depends on another when its header or its source includes the other's
header. filmscan/ is flat and names the area of each unit in AREAS;
filmarchive/ keeps each area in a folder of its own, ranked in
ARCHIVER_AREAS, and a few of its sources are programs or parts of a unit of
another name (ARCHIVER_SOURCES). The rules:

- every header belongs to a source of its name, or is one of HEADERONLY;
- (filmarchive/) every source has a header of its name, or is listed in
  ARCHIVER_SOURCES; every file sits in an area's folder;
- no cycle among the units;
- every unit sits in one area, and no unit includes the header of a unit in a
  higher area;
- no two headers of the whole tree share a name (a build directory, one
  holding CMakeCache.txt, and hidden directories are not looked into).

Only #include "..." lines that name a header of the same program count;
system and library headers, and generated ones such as version.h, are left
out.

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

# The areas of filmarchive/, from low to high, each a folder of its own. A
# unit may include headers of its own area and of the areas below it.
ARCHIVER_AREAS = [
    "base",      # text, digests, files written whole and flushed, child processes
    "disc",      # the disc: its walk, its names, its image, its packs' headers
    "image",     # the files a picture becomes: colour, PNG/TIFF, XMP, access copies
    "bag",       # the bag: payload, manifests, bag-info, --verify
    "settings",  # the run's settings and its command line
    "picture",   # one picture: plan, decode, resume, sidecar, provenance, derived files,
                 # the record of the disc files it reads
    "extras",    # before and after the pictures: disc.json, the index, the catalogue
    "run",       # the main flow, interruption, summary, --list
]

# The archiver's headers of types and constants only.
ARCHIVER_HEADERONLY = {"descriptor", "exitstatus"}

# The archiver's sources without a header of their name: the unit each is a
# part of, or None for a program's main.
ARCHIVER_SOURCES = {"discread": "disc", "discsectors": "disc", "guard": None, "main": None}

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


def unitgraph(files, unitof):
    """The units of a list of source paths and, per unit, the units it
    includes; `unitof` names the unit of a file's base name."""
    names = [os.path.basename(path) for path in files]
    headers = {name[:-2] for name in names if name.endswith(".h")}
    sources = {name[:-4] for name in names if name.endswith(".cpp")}
    edges = {}
    for path, name in zip(files, names):
        unit = unitof(os.path.splitext(name)[0])
        if unit is None:
            continue
        edges.setdefault(unit, set())
        for header in includes(path):
            included = os.path.splitext(header)[0]
            if header.endswith(".h") and included in headers and included != unit:
                edges[unit].add(included)
    return headers, sources, edges


def sourcefiles(directory):
    """The .h and .cpp files of a directory, by path, sorted by name."""
    return [os.path.join(directory, name) for name in sorted(os.listdir(directory))
            if name.endswith((".h", ".cpp"))]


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


def arearules(tree, edges, area, areanames):
    """The units in no area, the includes upwards and the cycles of one tree."""
    problems = []
    for unit in sorted(edges):
        for included in sorted(edges[unit]):
            if unit in area and included in area and area[included] > area[unit]:
                problems.append(
                    f"{tree}/{unit} ({areanames[area[unit]]}) includes {included}.h of a "
                    f"higher area ({areanames[area[included]]})")
    for cycle in cycles(edges):
        problems.append(f"include cycle: " + " -> ".join(cycle))
    return problems


def checkconverter(root):
    """The broken rules of filmscan/."""
    problems = []
    directory = os.path.join(root, "filmscan")
    headers, sources, edges = unitgraph(sourcefiles(directory), lambda unit: unit)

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
    return problems + arearules("filmscan", edges, area, [name for name, _ in AREAS])


def checkarchiver(root):
    """The broken rules of filmarchive/: its areas are its folders."""
    problems = []
    directory = os.path.join(root, "filmarchive")
    if not os.path.isdir(directory):
        return problems
    files = []
    folderof = {}
    for name in sorted(os.listdir(directory)):
        path = os.path.join(directory, name)
        if os.path.isdir(path):
            if name not in ARCHIVER_AREAS:
                problems.append(f"filmarchive/{name}/ is no area: add it to ARCHIVER_AREAS "
                                f"in scripts/checkincludes.py")
                continue
            for source in sourcefiles(path):
                files.append(source)
                folderof[os.path.basename(source)] = name
        elif name.endswith((".h", ".cpp", ".inc")):
            problems.append(f"filmarchive/{name} is in no area's folder")

    def unitof(name):
        return ARCHIVER_SOURCES.get(name, name)

    headers, sources, edges = unitgraph(files, unitof)
    for name in sorted(folderof):
        unit, extension = os.path.splitext(name)
        where = f"filmarchive/{folderof[name]}/"
        if extension == ".h" and unit not in sources and unit not in ARCHIVER_HEADERONLY:
            problems.append(f"{where}{name} has no source {where}{unit}.cpp (and is not listed "
                            f"as a header of types only)")
        if extension == ".h" and unit in sources and unit in ARCHIVER_HEADERONLY:
            problems.append(f"{where}{name} is listed as a header of types only but has a "
                            f"source {where}{unit}.cpp")
        if extension == ".cpp" and unit not in headers and unit not in ARCHIVER_SOURCES:
            problems.append(f"{where}{name} has no header {where}{unit}.h (and is not listed "
                            f"in ARCHIVER_SOURCES)")
        if extension == ".h" and f"{unit}.cpp" in folderof and folderof[f"{unit}.cpp"] != folderof[name]:
            problems.append(f"{where}{name} and its source are in different areas")
    rank = {area: number for number, area in enumerate(ARCHIVER_AREAS)}
    area = {}
    for name, folder in folderof.items():
        unit = unitof(os.path.splitext(name)[0])
        if unit is not None:
            area.setdefault(unit, rank[folder])
    return problems + arearules("filmarchive", edges, area, ARCHIVER_AREAS)


def check(root):
    """The broken rules of the tree at `root`, one message each."""
    problems = checkconverter(root) + checkarchiver(root)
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
