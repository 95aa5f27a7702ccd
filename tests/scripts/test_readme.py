#!/usr/bin/env python3
"""The README's first steps as a newcomer meets them: its one apt-get line
names the packages continuous integration installs, and its filmarchive
walkthrough runs as written, each command ending with the status its comment
gives (0 when it gives none).

usage: test_readme.py SOURCEDIR BINDIR"""

import os
import re
import shlex
import subprocess
import sys
import tempfile
import unittest

SOURCE = BIN = None


def readme():
    with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
        return f.read()


class FirstSteps(unittest.TestCase):
    def test_the_apt_line_installs_what_ci_installs(self):
        lines = [line for line in readme().splitlines() if "apt-get install" in line]
        self.assertEqual(len(lines), 1, lines)
        readme_packages = lines[0].split("apt-get install", 1)[1].split()
        with open(os.path.join(SOURCE, ".ci", "run"), encoding="utf-8") as f:
            listed = re.search(r"^packages=\((.*?)\)", f.read(), re.S | re.M)
        self.assertIsNotNone(listed)
        self.assertEqual(sorted(readme_packages), sorted(listed.group(1).split()))

    def test_the_walkthrough_runs_as_written(self):
        blocks = re.findall(r"^```sh\n(.*?)^```", readme(), re.S | re.M)
        walkthrough = [block for block in blocks if "pcdmake --disc test" in block]
        self.assertEqual(len(walkthrough), 1)
        steps = [line for line in walkthrough[0].splitlines() if line.strip()]
        self.assertEqual(len(steps), 3)
        # Run where build/bin is this build's programs, so that the disc and
        # the bag land in a temporary place.
        with tempfile.TemporaryDirectory() as place:
            os.mkdir(os.path.join(place, "build"))
            os.symlink(BIN, os.path.join(place, "build", "bin"))
            for step in steps:
                command, _, comment = step.partition("#")
                said = re.search(r"status (\d+)", comment)
                with self.subTest(step=command.strip()):
                    result = subprocess.run(shlex.split(command), cwd=place, capture_output=True, text=True)
                    self.assertEqual(result.returncode, int(said.group(1)) if said else 0,
                                     result.stdout + result.stderr)


def main():
    global SOURCE, BIN
    SOURCE, BIN = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(FirstSteps)
    return 0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
