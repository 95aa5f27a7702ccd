#!/usr/bin/env python3
"""The include check (scripts/checkincludes.py) on copies of filmscan/ and
filmarchive/ with one fault put in each: it must name the fault, and only it."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPT = os.path.join(SOURCE, "scripts", "checkincludes.py")

sys.dont_write_bytecode = True  # leave the source tree as it is
sys.path.insert(0, os.path.dirname(SCRIPT))
import checkincludes  # noqa: E402  (found through the path above)


def addline(root, path, line):
    with open(os.path.join(root, path), "a", encoding="utf-8") as file:
        file.write(line + "\n")


# Each case: what it breaks, the files it adds lines to (created when missing),
# and the problems the check must print.
CASES = [
    ("two units include each other",
     [("filmscan/streams.cpp", '#include "reporter.h"')],
     ["include cycle: reporter -> streams -> reporter"]),
    ("three units in a ring",
     [("filmscan/input.cpp", '#include "residuals.h"')],
     ["include cycle: bitreader -> input -> residuals -> bitreader"]),
    ("a lower area includes a higher one",
     [("filmscan/geometry.cpp", '#include "hexwriter.h"')],
     ["filmscan/geometry (geometry) includes hexwriter.h of a higher area (output)"]),
    ("a header without its source",
     [("filmscan/stray.h", "#pragma once")],
     ["filmscan/stray.h has no source filmscan/stray.cpp (and is not listed as a header of "
      "types only)",
      "filmscan/stray is in no area: add it to AREAS in scripts/checkincludes.py"]),
    ("a header listed as types only that has a source",
     [("filmscan/walk.cpp", '#include "walk.h"')],
     ["filmscan/walk.h is listed as a header of types only but has a source "
      "filmscan/walk.cpp"]),
    ("two headers of one name",
     [("utilities/tools.h", "#pragma once")],
     ["header name tools.h is used more than once: filmscan/tools.h, utilities/tools.h"]),
    ("two archiver units include each other",
     [("filmarchive/disc/discwalk.h", '#include "disc.h"')],
     ["include cycle: disc -> discwalk -> disc"]),
    ("an archiver area includes a higher one",
     [("filmarchive/base/children.cpp", '#include "summary.h"')],
     ["filmarchive/children (base) includes summary.h of a higher area (run)"]),
    ("an archiver source outside the area folders",
     [("filmarchive/stray.cpp", '#include "text.h"')],
     ["filmarchive/stray.cpp is in no area's folder"]),
    ("an archiver folder that is no area",
     [("filmarchive/misc/stray.h", "#pragma once")],
     ["filmarchive/misc/ is no area: add it to ARCHIVER_AREAS in scripts/checkincludes.py"]),
    ("an archiver source without its header",
     [("filmarchive/bag/stray.cpp", '#include "text.h"')],
     ["filmarchive/bag/stray.cpp has no header filmarchive/bag/stray.h (and is not listed in "
      "ARCHIVER_SOURCES)"]),
    ("an archiver header without its source",
     [("filmarchive/bag/stray.h", "#pragma once")],
     ["filmarchive/bag/stray.h has no source filmarchive/bag/stray.cpp (and is not listed as "
      "a header of types only)"]),
    ("a header in a build directory is not looked at",
     [("build/CMakeCache.txt", ""), ("build/tools.h", "#pragma once")],
     []),
]


class CheckIncludes(unittest.TestCase):
    def copyoftree(self):
        root = tempfile.mkdtemp(prefix="checkincludes.")
        self.addCleanup(shutil.rmtree, root)
        for tree in ("filmscan", "filmarchive"):
            shutil.copytree(os.path.join(SOURCE, tree), os.path.join(root, tree))
        return root

    def test_each_fault_is_named(self):
        for name, lines, expected in CASES:
            with self.subTest(name):
                root = self.copyoftree()
                for path, line in lines:
                    os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
                    addline(root, path, line)
                self.assertEqual(checkincludes.check(root), expected)

    def test_a_fault_fails_the_run(self):
        root = self.copyoftree()
        addline(root, "filmscan/streams.cpp", '#include "reporter.h"')
        broken = subprocess.run([sys.executable, SCRIPT, "--root", root], capture_output=True,
                                text=True)
        self.assertEqual(broken.returncode, 1)
        self.assertIn("include cycle", broken.stdout)
        clean = subprocess.run([sys.executable, SCRIPT, "--root", self.copyoftree()],
                               capture_output=True, text=True)
        self.assertEqual(clean.returncode, 0, clean.stdout)


if __name__ == "__main__":
    unittest.main()
