#!/usr/bin/env python3
"""End-to-end tests of filmarchive over synthetic discs.

The pictures are read back with OpenCV (an independent 16-bit reader), the
files validated with pngcheck and tiffinfo, the bags checked with sha256sum,
and colours compared with values computed here from the PhotoYCC equations.

usage: test_filmarchive.py BINDIR WORKDIR setup|TESTNAME|cleanup

cleanup removes WORKDIR unless a group failed or never ended.
"""
import csv
import hashlib
import json
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bagit_check  # noqa: E402

BIN = WORK = None
SKIP = 77  # ctest's SKIP_RETURN_CODE for this script


def tool(name):
    return shutil.which(name)


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, **kwargs)


def filmarchive():
    return os.path.join(BIN, "filmarchive")


def check_bag(bag):
    """What holds whenever the archiver ends with 0, 2 or 3: `filmarchive
    --verify` passes, the bag is valid by RFC 8493 as the validator written
    here from the RFC reads it, no manifest path needs percent-encoding (so
    that validators which do not decode it read the bag too), and sha256sum
    checks every manifest line."""
    problems = bagit_check.validate(bag)
    assert not problems, "%s: %s" % (bag, problems)
    verified = run([filmarchive(), "--verify", bag])
    assert verified.returncode == 0, verified.stdout + verified.stderr
    for name in ("manifest-sha256.txt", "tagmanifest-sha256.txt"):
        with open(os.path.join(bag, name), "rb") as f:
            lines = [line for line in f.read().split(b"\n") if line]
        encoded = [line for line in lines if b"%" in line.split(b"  ", 1)[1]]
        assert not encoded, "%s: paths needing percent-encoding: %s" % (name, encoded)
        check = subprocess.run(["sha256sum", "-c", "--quiet", "-"], input=b"\n".join(lines) + b"\n",
                               cwd=bag, capture_output=True)
        assert check.returncode == 0, check.stdout + check.stderr


def archive(disc, out, *options, cwd=None, timeout=None):
    """Runs the archiver; every run that ends 0, 2 or 3 leaves a bag that checks."""
    result = run([filmarchive(), *options, disc, out], cwd=cwd, timeout=timeout)
    if result.returncode in (0, 2, 3):
        check_bag(os.path.join(cwd or "", out))
    return result


def manifest(bag, name="manifest-sha256.txt"):
    with open(os.path.join(bag, name)) as f:
        return dict(reversed(line.rstrip("\n").split("  ", 1)) for line in f if line.strip())


def sidecar(bag, name):
    with open(os.path.join(bag, "data", name + ".json")) as f:
        return json.load(f)


def payloadfiles(bag):
    """Every file under data/, as the manifest names it."""
    found = []
    for directory, _, files in os.walk(os.path.join(bag, "data")):
        found += [os.path.relpath(os.path.join(directory, n), bag).replace(os.sep, "/") for n in files]
    return sorted(found)


def comparable(bag):
    """What two runs over the same disc must agree on: the manifest less the
    sidecars and the index page (which names an image's volume label), and
    the sidecars less their provenance (conversion time, the decoder's file
    names)."""
    files = manifest(bag)
    sidecars = {p: json.load(open(os.path.join(bag, p))) for p in files if p.endswith(".json")}
    for record in sidecars.values():
        record.pop("provenance", None)
    return {p: d for p, d in files.items() if p not in sidecars and p != "data/index.html"}, sidecars


# --- The colour equations, written out once more ---------------------------------

def nonlinear(L, C1, C2):
    y = 1.402 * L / 255.0
    b = y + (C1 - 156) / 111.40
    r = y + (C2 - 137) / 135.64
    g = (y - 0.299 * r - 0.114 * b) / 0.587
    return [r, g, b]


def linear(v):
    import numpy as np
    a = np.abs(v)
    out = np.where(a >= 0.081, ((a + 0.099) / 1.099) ** (1 / 0.45), a / 4.5)
    return np.where(v < 0, -out, out)


LARGEST = ((1.402 + 0.099) / 1.099) ** (1 / 0.45)


def curve(x, highlights):
    import numpy as np
    if highlights == "compress":
        x = np.where(x > 0.8, 0.8 + 0.2 * (1 - np.exp(-(x - 0.8) / 0.2)), x)
    elif highlights == "scale":
        x = x / LARGEST
    return np.clip(x, 0.0, 1.0)


def expected(L, C1, C2, highlights="compress", encoding="srgb", depth=16):
    """RGB output samples (float, before rounding) for arrays of YCC samples."""
    import numpy as np
    channels = nonlinear(np.asarray(L, float), np.asarray(C1, float), np.asarray(C2, float))
    out = []
    for v in channels:
        x = curve(linear(v), highlights)
        if encoding == "srgb":
            x = np.where(x <= 0.0031308, 12.92 * x, 1.055 * np.power(x, 1 / 2.4) - 0.055)
        out.append(x * (65535 if depth == 16 else 255))
    return np.stack(out, axis=-1)


def readrgb(path):
    import cv2
    image = cv2.imread(path, cv2.IMREAD_UNCHANGED)
    assert image is not None, path
    return image[..., ::-1].astype(float)  # OpenCV gives BGR


def patch(index):
    """The test card's patch values, as the disc writer defines them."""
    if index < 24:
        return (182 if index == 23 else round(index * 255 / 23)), 156, 137
    return (37 * index) % 256, (53 * index + 11) % 256, (97 * index + 29) % 256


def patchcentres(image):
    """Mean of the 32 x 32 centre of each of the 96 patches of a Base picture."""
    import numpy as np
    return np.array([image[r * 64 + 16:r * 64 + 48, c * 64 + 16:c * 64 + 48].reshape(-1, 3).mean(axis=0)
                     for r in range(8) for c in range(12)])


def disc():
    return os.path.join(WORK, "disc")


def mainbag():
    return os.path.join(WORK, "bag")


class DiscArchive(unittest.TestCase):
    """The main bag (made by setup with -j 8 over the directory) and the ISO one."""

    def test_bag_checks_with_sha256sum_and_verify(self):
        bag = mainbag()
        result = run(["sha256sum", "-c", "manifest-sha256.txt", "tagmanifest-sha256.txt"], cwd=bag)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(run([os.path.join(BIN, "filmarchive"), "--verify", bag]).returncode, 0)
        self.assertEqual(bagit_check.validate(bag), [])
        with open(os.path.join(bag, "bagit.txt")) as f:
            self.assertEqual(f.read(), "BagIt-Version: 1.0\nTag-File-Character-Encoding: UTF-8\n")
        info = open(os.path.join(bag, "bag-info.txt")).read()
        files = manifest(bag)
        size = sum(os.path.getsize(os.path.join(bag, p)) for p in files)
        self.assertIn("Payload-Oxum: %d.%d\n" % (size, len(files)), info)
        self.assertIn("Bag-Size: %.1f MB\n" % (size / 1e6), info)
        self.assertIn("External-Identifier: disc\n", info)
        self.assertRegex(info, r"Bagging-Date: \d{4}-\d\d-\d\d\n")
        self.assertEqual(payloadfiles(bag), sorted(files))
        self.assertEqual(sorted(os.listdir(bag)), ["bag-info.txt", "bagit.txt", "data", "disc.json",
                                                   "manifest-sha256.txt", "premis.xml",
                                                   "tagmanifest-sha256.txt"])
        self.assertIn("premis.xml", manifest(bag, "tagmanifest-sha256.txt"))

    def test_preservation_record_and_formats(self):
        """premis.xml is well-formed PREMIS 3 naming every picture file with
        its digest and format and every step with its outcome; the sidecars,
        disc.json and index.csv identify the formats."""
        import xml.etree.ElementTree as ElementTree
        bag = mainbag()
        path = os.path.join(bag, "premis.xml")
        if tool("xmllint"):
            checked = run(["xmllint", "--noout", path])
            self.assertEqual(checked.returncode, 0, checked.stderr)
        p = "{http://www.loc.gov/premis/v3}"
        root = ElementTree.parse(path).getroot()
        self.assertEqual((root.tag, root.get("version")), (p + "premis", "3.0"))
        files = manifest(bag)
        objects = {}
        for obj in root.findall(p + "object"):
            name = obj.findtext("%sobjectIdentifier/%sobjectIdentifierValue" % (p, p))
            characteristics = obj.find(p + "objectCharacteristics")
            objects[name] = (characteristics.findtext("%sfixity/%smessageDigest" % (p, p)),
                             int(characteristics.findtext(p + "size")),
                             characteristics.findtext("%sformat/%sformatRegistry/%sformatRegistryKey" % (p, p, p)))
        for name, registry in (("data/IMG0001.png", "fmt/13"), ("data/thumbnails/IMG0001.jpg", "fmt/43"),
                               ("data/IMG0001.json", "fmt/817"), ("data/OVERVIEW.png", "fmt/13"),
                               ("data/IMG0006.json", "fmt/817")):
            self.assertEqual(objects[name], (files[name], os.path.getsize(os.path.join(bag, name)), registry))
        events = {}
        for event in root.findall(p + "event"):
            value = event.findtext("%seventIdentifier/%seventIdentifierValue" % (p, p))
            events[value] = (event.findtext(p + "eventType"),
                             event.findtext("%seventOutcomeInformation/%seventOutcome" % (p, p)),
                             event.findtext("%slinkingAgentIdentifier/%slinkingAgentIdentifierValue" % (p, p)))
        self.assertEqual([events["IMG0001/%d-%s" % (i + 1, t)][:2] for i, t in
                          enumerate(("read", "decode", "convert", "checksum", "place"))],
                         [(t, "success") for t in ("read", "decode", "convert", "checksum", "place")])
        self.assertEqual(events["IMG0006/2-decode"], ("decode", "failure", "filmscan"))
        agents = [a.findtext(p + "agentName") for a in root.findall(p + "agent")]
        self.assertEqual(agents, ["filmarchive", "filmscan"])
        # The formats where the bag's records name files.
        meta = sidecar(bag, "IMG0001")
        self.assertEqual(meta["source"]["format"], {"mime_type": "image/x-photo-cd", "pronom": None})
        self.assertIn({"path": "data/IMG0001.png", "mime_type": "image/png", "pronom": "fmt/13"}, meta["formats"])
        with open(os.path.join(bag, "disc.json")) as f:
            record = json.load(f)
        listed = {entry["path"]: (entry["mime_type"], entry["pronom"]) for entry in record["files"]}
        self.assertEqual(listed["PHOTO_CD/IMAGES/IMG0001.PCD"], ("image/x-photo-cd", None))
        with open(os.path.join(bag, "data", "index.csv"), newline="", encoding="utf-8") as f:
            rows = {row["name"]: row for row in csv.DictReader(f)}
        self.assertEqual((rows["IMG0001"]["mime_type"], rows["IMG0001"]["pronom"]), ("image/png", "fmt/13"))
        self.assertEqual((rows["IMG0006"]["mime_type"], rows["IMG0006"]["pronom"]), ("", ""))

    def test_outcome_status_and_summary(self):
        with open(os.path.join(WORK, "bag.status")) as f:
            status, out, err = json.load(f)
        self.assertEqual(status, 3)  # one pack failed, one repaired
        # A line for every picture, the contact sheet counted apart, the bag's
        # size and how to check it, and last where the index page is.
        for line in ("IMG0001: written, Base", "IMG0002: written, 4Base", "IMG0003: written, 16Base",
                     "IMG0004: repaired, 16Base", "IMG0005: written, 64Base",
                     "IMG0006: failed: Base: filmscan ended with status 9"):
            self.assertIn("\n  " + line, out)
        self.assertIn("pictures: 6 (4 clean, 1 repaired, 1 failed, 0 kept from an earlier run)\n"
                      "  contact sheet: clean\n", out)
        size = sum(os.path.getsize(os.path.join(root, name))
                   for root, _, names in os.walk(mainbag()) for name in names)
        # Five pictures and the contact sheet with their sidecars and
        # thumbnails, the failed picture's sidecar and its thumbnail from the
        # overview file, and the index's two files.
        self.assertIn("  bag: %.1f MB, 22 files in data/; check it with: filmarchive --verify %s"
                      % (size / 1e6, mainbag()), out)
        self.assertTrue(out.endswith("\n  index: %s\n" % os.path.join(mainbag(), "data", "index.html")), out)
        self.assertIn("repaired IMG0004:", err)
        self.assertIn("failed IMG0006:", err)

    def test_pictures_resolutions_orientation_and_sidecars(self):
        import cv2
        bag = mainbag()
        cases = [  # name, resolution, width, height, status
            ("IMG0001", "Base", 768, 512, "clean"),
            ("IMG0002", "4Base", 1024, 1536, "clean"),     # turned: written upright
            ("IMG0003", "16Base", 3072, 2048, "clean"),
            ("IMG0004", "16Base", 3072, 2048, "repaired"),
            ("IMG0005", "64Base", 6144, 4096, "clean"),    # from the upper-case IPE tree
            ("OVERVIEW", "Contact", None, None, "clean"),
        ]
        for name, resolution, width, height, status in cases:
            with self.subTest(name=name):
                meta = sidecar(bag, name)
                self.assertEqual(meta["resolution"], resolution)
                self.assertEqual(meta["decoder"]["status"], status)
                self.assertEqual(meta["settings"], {"format": "png", "compression": "none", "depth": 16,
                                                    "encoding": "srgb", "highlights": "compress",
                                                    "resolution_limit": None})
                path = os.path.join(bag, "data", name + ".png")
                image = cv2.imread(path, cv2.IMREAD_UNCHANGED)
                self.assertEqual(image.dtype.name, "uint16")
                self.assertEqual(image.shape[2], 3)
                if width:
                    self.assertEqual(image.shape[:2], (height, width))
                    self.assertEqual((meta["width"], meta["height"]), (width, height))
                check = run(["pngcheck", "-q", path]) if tool("pngcheck") else None
                if check:
                    self.assertEqual(check.returncode, 0, check.stdout)
        repaired = sidecar(bag, "IMG0004")["decoder"]["messages"]
        self.assertTrue(repaired and all(isinstance(m, str) and m for m in repaired))
        failed = sidecar(bag, "IMG0006")
        self.assertEqual(failed["decoder"]["status"], "failed")
        self.assertIsNone(failed["file"])
        self.assertFalse(os.path.exists(os.path.join(bag, "data", "IMG0006.png")))

    def test_header_metadata(self):
        bag = mainbag()
        header = sidecar(bag, "IMG0002")["header"]
        expected_fields = {
            "signature": "PCD_IPI",
            "specification_version": "0.6",
            "authoring_software_release": "7.61",
            "image_magnification_descriptor": "1.0",
            "scan_time": "2001-06-27T05:30:36Z",
            "image_medium": {"code": 0, "meaning": "colour negative"},
            "product_type": "080/11 SPD 0100",
            "scanner_vendor": "KODAK     /4220",
            "scanner_product": "FilmScanner 2000",
            "scanner_firmware_version": "4.17",
            "scanner_firmware_date": "",
            "scanner_serial_number": "436",
            "scanner_pixel_size_micrometres": "11.48",
            "image_workstation_make": "Eastman Kodak",
            "character_set": {"code": 3, "meaning": "95 characters ISO 646"},
            "photofinisher_name": "Synthetic Lab, Inc.",
            "scene_balance_block": True,
            "scene_balance_algorithm_revision": "6.7",
            "scene_balance_film": {"code": 47, "name": "Kodak Gold 400 Gen 3"},
            "copyright_status": {"code": 255, "meaning": "not specified"},
            "highest_resolution_in_pack": "4Base",
            "orientation": {"code": 1, "meaning": "turned: rotate 90 degrees anticlockwise"},
        }
        for key, value in expected_fields.items():
            self.assertEqual(header[key], value, key)
        self.assertEqual(sidecar(bag, "IMG0003")["header"]["scene_balance_film"], {"code": 9999, "name": None})
        text = run(["pngcheck", "-t", os.path.join(bag, "data", "IMG0002.png")]).stdout if tool("pngcheck") else ""
        if text:
            for keyword in ("Title", "Software", "Creation Time", "Source", "Description", "PhotoCD Metadata",
                            "XML:com.adobe.xmp"):
                self.assertIn(keyword + ":", text)

    def test_iso_image_gives_the_same_bag(self):
        if not os.path.exists(os.path.join(WORK, "disc.iso")):
            raise unittest.SkipTest("xorriso is not installed")
        bag = os.path.join(WORK, "isobag")
        shutil.rmtree(bag, ignore_errors=True)
        result = archive(os.path.join(WORK, "disc.iso"), bag, "-j", "1", "-q")
        self.assertEqual(result.returncode, 3, result.stderr)
        # -j 1 over the image against -j 8 over the directory: the same
        # payload but for the sidecars' provenance; bag-info.txt may differ
        # only in the date, in the payload's size, which the sidecars change,
        # and in the disc's label.
        self.assertEqual(comparable(bag), comparable(mainbag()))
        self.assertEqual(open(os.path.join(bag, "bagit.txt")).read(),
                         open(os.path.join(mainbag(), "bagit.txt")).read())
        # The same disc: the same list of files, whatever the image's label.
        strip = lambda path: [l for l in open(path)
                              if not l.startswith(("Bagging-Date:", "Disc-Label:", "Payload-Oxum:", "Bag-Size:"))]
        self.assertEqual(strip(os.path.join(bag, "bag-info.txt")), strip(os.path.join(mainbag(), "bag-info.txt")))
        self.assertIn("Disc-File-List-SHA256: ", open(os.path.join(bag, "bag-info.txt")).read())
        self.assertEqual(run(["sha256sum", "-c", "--quiet", "tagmanifest-sha256.txt"], cwd=bag).returncode, 0)
        leftovers = [n for n in os.listdir(bag) if n.startswith(".")]
        self.assertEqual(leftovers, [])


class Colour(unittest.TestCase):
    """Colours against the equations, on the test card and on a whole picture."""

    def test_test_card_patches(self):
        import numpy as np
        got = patchcentres(readrgb(os.path.join(mainbag(), "data", "IMG0001.png")))
        values = np.array([patch(i) for i in range(96)])
        want = expected(values[:, 0], values[:, 1], values[:, 2])
        self.assertLessEqual(np.abs(got - want).max(), 1.0)

    def test_whole_picture_against_the_decoders_ycc(self):
        import numpy as np
        import cv2
        ppm = os.path.join(WORK, "img0003.ppm")
        pack = os.path.join(disc(), "PHOTO_CD", "IMAGES", "IMG0003.PCD")
        self.assertEqual(run([os.path.join(BIN, "filmscan"), "-ycc", "-16Base", pack, ppm]).returncode, 0)
        ycc = cv2.imread(ppm, cv2.IMREAD_UNCHANGED)[..., ::-1].astype(float)
        want = expected(ycc[..., 0], ycc[..., 1], ycc[..., 2])
        got = readrgb(os.path.join(mainbag(), "data", "IMG0003.png"))
        self.assertLessEqual(np.abs(got - np.round(want)).max(), 1)

    def test_compression_changes_only_the_size(self):
        import numpy as np
        pixels, sizes = {}, {}
        for fmt, compression in [("png", "none"), ("png", "fast"), ("png", "small"), ("tiff", "none"), ("tiff", "fast")]:
            with self.subTest(format=fmt, compression=compression):
                bag = os.path.join(WORK, "compression-%s-%s" % (fmt, compression))
                shutil.rmtree(bag, ignore_errors=True)
                result = archive(disc(), bag, "-q", "--resolution", "base", "--format", fmt,
                                 "--compression", compression)
                self.assertEqual(result.returncode, 3, result.stderr)
                path = os.path.join(bag, "data", "IMG0001." + ("png" if fmt == "png" else "tif"))
                self.assertEqual(sidecar(bag, "IMG0001")["settings"]["compression"], compression)
                if fmt == "png" and tool("pngcheck"):
                    self.assertEqual(run(["pngcheck", "-q", path]).returncode, 0)
                if fmt == "tiff" and tool("tiffinfo"):
                    info = run(["tiffinfo", path])
                    self.assertEqual(info.returncode, 0, info.stderr)
                    self.assertEqual("Deflate" in info.stdout, compression != "none")
                self.assertEqual(run(["sha256sum", "-c", "--quiet", "manifest-sha256.txt"], cwd=bag).returncode, 0)
                pixels[fmt, compression] = readrgb(path)
                sizes[fmt, compression] = os.path.getsize(path)
        for key, got in pixels.items():
            self.assertTrue(np.array_equal(got, pixels["png", "none"]), key)
        self.assertLess(sizes["png", "fast"], sizes["png", "none"])
        self.assertLessEqual(sizes["png", "small"], sizes["png", "fast"])
        self.assertLess(sizes["tiff", "fast"], sizes["tiff", "none"])

    def test_highlight_curves_and_encodings(self):
        import numpy as np
        cases = [  # highlights, encoding, depth, format, reference white (linear light, before output transfer)
            ("clip", "linear", 16, "png", 1.0),
            ("compress", "linear", 16, "png", 0.8 + 0.2 * (1 - np.exp(-(linear(np.array(1.402 * 182 / 255)) - 0.8) / 0.2))),
            ("scale", "linear", 16, "tiff", linear(np.array(1.402 * 182 / 255)) / LARGEST),
            ("compress", "srgb", 8, "tiff", None),
        ]
        values = np.array([patch(i) for i in range(96)])
        for highlights, encoding, depth, fmt, white in cases:
            with self.subTest(highlights=highlights, encoding=encoding, depth=depth, format=fmt):
                bag = os.path.join(WORK, "curve-%s-%s-%d-%s" % (highlights, encoding, depth, fmt))
                shutil.rmtree(bag, ignore_errors=True)
                result = archive(disc(), bag, "-q", "--resolution", "base", "--highlights", highlights,
                                 "--encoding", encoding, "--depth", str(depth), "--format", fmt)
                self.assertEqual(result.returncode, 3, result.stderr)
                extension = "png" if fmt == "png" else "tif"
                path = os.path.join(bag, "data", "IMG0001." + extension)
                if fmt == "tiff" and tool("tiffinfo"):
                    info = run(["tiffinfo", path])
                    self.assertEqual(info.returncode, 0, info.stderr)
                    self.assertIn("Bits/Sample: %d" % depth, info.stdout)
                    self.assertIn("Compression Scheme: None", info.stdout)  # baseline by default
                    self.assertIn("ICC Profile", info.stdout)
                    self.assertIn("Make: KODAK", info.stdout)
                if fmt == "png" and tool("pngcheck"):
                    chunks = run(["pngcheck", "-v", path]).stdout
                    self.assertIn("gAMA", chunks) if encoding == "linear" else self.assertIn("sRGB", chunks)
                    if encoding == "linear":
                        self.assertIn("cHRM", chunks)
                got = patchcentres(readrgb(path))
                want = expected(values[:, 0], values[:, 1], values[:, 2], highlights, encoding, depth)
                self.assertLessEqual(np.abs(got - want).max(), 1.0)
                grey = got[:24]
                self.assertTrue((grey[:, 0] == grey[:, 1]).all() and (grey[:, 1] == grey[:, 2]).all(),
                                "a neutral grey patch came out coloured")
                self.assertTrue((np.diff(grey[:23, 0]) >= 0).all(), "the grey ramp is not monotonic")
                if white is not None:
                    self.assertAlmostEqual(grey[23, 0], float(white) * 65535, delta=1.0)
                meta = sidecar(bag, "IMG0001")
                self.assertEqual(meta["settings"]["highlights"], highlights)
                self.assertEqual(meta["settings"]["encoding"], encoding)


class Runs(unittest.TestCase):
    """Resuming, refusing to overwrite, verifying, bad usage."""

    def test_resume_after_a_killed_run(self):
        bag = os.path.join(WORK, "resumed")
        shutil.rmtree(bag, ignore_errors=True)
        process = subprocess.Popen([os.path.join(BIN, "filmarchive"), "-q", "-j", "1", disc(), bag],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 300
        sidecarpath = os.path.join(bag, "data", "IMG0003.json")
        while not os.path.exists(sidecarpath) and process.poll() is None and time.time() < deadline:
            time.sleep(0.02)
        self.assertIsNone(process.poll(), "the run ended before it could be interrupted")
        process.send_signal(signal.SIGKILL)
        process.wait()
        # Its lock was the directory's, released by the kernel: the next run
        # takes it; its mark tells the next run the bag was left unfinished.
        self.assertTrue(os.path.exists(os.path.join(bag, ".filmarchive-unfinished")))
        # Whatever is in the payload directory under a final name is complete.
        listed = manifest(bag)
        for name in payloadfiles(bag):
            self.assertIn(name, listed, "a file outside the manifest after the kill")
        self.assertEqual(run(["sha256sum", "-c", "--quiet", "manifest-sha256.txt"], cwd=bag).returncode, 0)
        self.assertFalse(os.path.exists(os.path.join(bag, "data", "IMG0005.png")))

        result = archive(disc(), bag, "-j", "8")
        self.assertEqual(result.returncode, 3, result.stderr)
        self.assertRegex(result.stdout, r"[1-9]\d* kept from an earlier run")
        self.assertEqual(comparable(bag), comparable(mainbag()))
        self.assertEqual(run([os.path.join(BIN, "filmarchive"), "--verify", bag]).returncode, 0)
        self.assertEqual([n for n in os.listdir(bag) if n.startswith(".")], [])

    def test_other_settings_refused_at_the_start_and_rebuilt_with_force(self):
        bag = os.path.join(WORK, "small")
        shutil.rmtree(bag, ignore_errors=True)
        self.assertEqual(archive(disc(), bag, "-q", "--resolution", "base").returncode, 3)
        before = manifest(bag)
        # Another run with other settings would change the pictures: refused
        # before anything is written, the settings that differ named.
        refused = archive(disc(), bag, "--resolution", "base", "--format", "tiff", "--depth", "8")
        self.assertEqual(refused.returncode, 1)
        self.assertIn("was made with other settings: --format png, --depth 16 "
                      "(this run: --format tiff, --depth 8)", refused.stderr)
        self.assertEqual(manifest(bag), before)
        # With --force the bag is made again: no file of the old settings stays.
        forced = archive(disc(), bag, "-q", "--resolution", "base", "--format", "tiff", "--depth", "8",
                         "--force")
        self.assertEqual(forced.returncode, 3, forced.stderr)
        self.assertEqual(sidecar(bag, "IMG0001")["settings"]["depth"], 8)
        names = payloadfiles(bag)
        self.assertFalse([n for n in names if n.endswith(".png")], names)
        self.assertEqual(sorted(manifest(bag)), names)

        with open(os.path.join(bag, "data", "IMG0002.tif"), "r+b") as f:
            f.seek(100)
            f.write(b"\0damage\0")
        broken = run([filmarchive(), "--verify", bag])
        self.assertEqual(broken.returncode, 4)
        self.assertIn("data/IMG0002.tif: checksum differs", broken.stderr)

    def test_usage_errors_are_one_line(self):
        notadisc = os.path.join(WORK, "notadisc")
        os.makedirs(notadisc, exist_ok=True)
        unused = os.path.join(WORK, "unused")
        cases = [  # arguments, the one line
            (["--depth", "12", disc(), unused], "bad value for --depth: 12"),
            (["--highlights", "soft", disc(), unused], "bad value for --highlights: soft"),
            (["-j", "0", disc(), unused], "bad value for -j: 0"),
            ([disc()], "a disc and an output directory are needed"),
            ([disc(), ""], "the output directory is an empty name"),
        ]
        # Run in a folder of their own: an empty output directory's name
        # once meant the current directory.
        here = os.path.join(WORK, "usage-here")
        shutil.rmtree(here, ignore_errors=True)
        os.makedirs(here)
        with open(os.path.join(here, "notes.txt"), "w") as f:
            f.write("the user's")
        for args, line in cases:
            with self.subTest(args=args):
                result = run([filmarchive(), *args], cwd=here)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr, "filmarchive: %s\ntry `filmarchive --help`\n" % line)
                self.assertEqual(os.listdir(here), ["notes.txt"])
        for args in ([notadisc, unused], [os.path.join(WORK, "missing"), unused]):
            with self.subTest(args=args):
                self.assertEqual(run([filmarchive(), *args]).returncode, 1)
        self.assertFalse(os.path.exists(unused))


class Hostile(unittest.TestCase):
    """Discs and images whose names try to leave the scratch directory, or
    hide packs: nothing is written outside OUTDIR, every pack is accounted
    for, and every bag is valid."""

    def assert_valid_bag(self, bag, result):
        # archive() has checked the bag of every run that ends so.
        self.assertIn(result.returncode, (0, 2, 3), result.stderr)

    def test_hostile_names_write_nothing_outside(self):
        if not tool("xorriso"):
            raise unittest.SkipTest("xorriso is not installed")
        place = os.path.join(WORK, "hostile")
        shutil.rmtree(place, ignore_errors=True)
        canary = os.path.join(place, "canary")
        # From the 64BASE folder of the scratch directory of the program before
        # these names were checked, eight levels up reach `place`.
        upward = "../" * 8 + "canary"
        absolute = "../" * 40 + canary.lstrip("/")
        cases = [  # what, placeholder, hostile name, xorriso options, a link instead of a file
            ("Rock Ridge ../", "q" * len(upward), upward, ("-R", "-J"), None),
            ("Rock Ridge ../ to an absolute path", "q" * len(absolute), absolute, ("-R",), None),
            ("Joliet ../", "q" * len(upward), upward, ("-J",), None),
            ("a folder named ..", "q" * 23 + "/EXT.I01", "../" * 7 + "..", ("-R",), None),
            ("a link to the canary", "EXT.I02", "EXT.I02", ("-R",), "../" * 8 + "canary"),
            ("a name of 255 bytes", "N" * 255, "N" * 255, ("-R",), None),
        ]
        for what, placeholder, hostile, options, link in cases:
            with self.subTest(what):
                shutil.rmtree(place, ignore_errors=True)
                os.makedirs(place)
                with open(canary, "w") as f:
                    f.write("canary")
                tree = os.path.join(WORK, "hostile-tree")
                make_disc(tree, {"IMG0001.PCD": "IMG0001.PCD", "IMG0005.PCD": "IMG0005.PCD"}, extension=True)
                base64 = os.path.join(tree, "PHOTO_CD", "IPE", "IMG0005", "64BASE")
                target = os.path.join(base64, placeholder)
                os.makedirs(os.path.dirname(target), exist_ok=True)
                if link:
                    os.symlink(link, target)
                else:
                    with open(target, "w") as f:
                        f.write("hostile")
                image = make_iso(tree, os.path.join(WORK, "hostile.iso"), options)
                name = placeholder.split("/")[0]
                if name != hostile:
                    with open(image, "rb") as f:
                        data = f.read()
                    patched = data.replace(name.encode(), hostile.encode()).replace(
                        name.encode("utf-16-be"), hostile.encode("utf-16-be"))
                    self.assertNotEqual(patched, data)
                    with open(image, "wb") as f:
                        f.write(patched)
                out = os.path.join(place, "out")
                result = archive(image, out, "-q", "-j", "2")
                with open(canary) as f:
                    self.assertEqual(f.read(), "canary")
                self.assertEqual(sorted(os.listdir(place)), ["canary", "out"])
                self.assertEqual(sidecar(out, "IMG0005")["resolution"], "64Base")
                self.assert_valid_bag(out, result)

    def test_every_pack_of_an_image_is_archived(self):
        if not tool("xorriso"):
            raise unittest.SkipTest("xorriso is not installed")
        tree = os.path.join(WORK, "twins-tree")
        make_disc(tree, {"IMG0001.PCD": "IMG0001.PCD", "img0001.pcd": "IMG0002.PCD"})
        images = os.path.join(tree, "PHOTO_CD", "IMAGES")
        os.link(os.path.join(images, "IMG0001.PCD"), os.path.join(images, "IMG0002.PCD"))
        os.symlink("IMG0001.PCD", os.path.join(images, "IMG0003.PCD"))
        os.symlink("../../../../canary", os.path.join(images, "IMG0004.PCD"))
        bag = os.path.join(WORK, "twins-bag")
        shutil.rmtree(bag, ignore_errors=True)
        result = archive(make_iso(tree, os.path.join(WORK, "twins.iso"), ("-R", "-J")), bag, "-q")
        self.assert_valid_bag(bag, result)
        written = {n[:-len(".json")]: sidecar(bag, n[:-len(".json")])
                   for n in os.listdir(os.path.join(bag, "data")) if n.endswith(".json")}
        self.assertEqual(sorted(written), ["IMG0001", "IMG0002", "IMG0003", "OVERVIEW", "img0001-2"])
        for name in ("IMG0001", "IMG0002", "IMG0003"):  # the second name and the link as the first
            self.assertEqual((written[name]["width"], written[name]["height"]), (768, 512), name)
        self.assertEqual(written["img0001-2"]["resolution"], "4Base")

    def test_cut_image_keeps_every_pack(self):
        if not tool("xorriso"):
            raise unittest.SkipTest("xorriso is not installed")
        tree = os.path.join(WORK, "cut-tree")
        make_disc(tree, {"IMG0001.PCD": "IMG0001.PCD", "IMG0002.PCD": "IMG0002.PCD",
                            "IMG0003.PCD": "IMG0003.PCD"})
        image = make_iso(tree, os.path.join(WORK, "cut.iso"), ("-R", "-J"))
        with open(image, "rb") as f:
            data = f.read()
        with open(os.path.join(tree, "PHOTO_CD", "IMAGES", "IMG0002.PCD"), "rb") as f:
            second = data.find(f.read(4096))
        self.assertGreater(second, 0)
        with open(image, "wb") as f:
            f.write(data[:second + 100000])
        bag = os.path.join(WORK, "cut-bag")
        shutil.rmtree(bag, ignore_errors=True)
        result = archive(image, bag, "-q")
        self.assertEqual(result.returncode, 3, result.stderr)
        self.assert_valid_bag(bag, result)
        self.assertEqual(sidecar(bag, "IMG0001")["decoder"]["status"], "clean")
        for name in ("IMG0002", "IMG0003", "OVERVIEW"):
            self.assertEqual(sidecar(bag, name)["decoder"]["status"], "failed", name)
            self.assertIn("the image ends before this file does", sidecar(bag, name)["failure"])

    def test_percent_cr_and_lf_in_names(self):
        tree = os.path.join(WORK, "percent-tree")
        names = ["100%.PCD", "IMG%25.PCD", "TWO\nLINES.PCD", "CARRIAGE\rRETURN.PCD", "A:B*C?.PCD",
                 "PLAIN.PCD"]
        make_disc(tree, {name: "IMG0001.PCD" for name in names})
        bag = os.path.join(WORK, "percent-bag")
        shutil.rmtree(bag, ignore_errors=True)
        result = archive(tree, bag, "-q")  # check_bag: no path needs encoding
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assert_valid_bag(bag, result)
        with open(os.path.join(bag, "manifest-sha256.txt"), newline="") as f:
            lines = f.read().split("\n")[:-1]
        # Picture, sidecar and thumbnail each, the overview's three, and the index's two.
        self.assertEqual(len(lines), 3 * len(names) + 3 + 2)
        # Each under a safe name, the disc's own in its sidecar and the index.
        safe = {"100_": "100%", "IMG_25": "IMG%25", "TWO_LINES": "TWO\nLINES",
                "CARRIAGE_RETURN": "CARRIAGE\rRETURN", "A_B_C_": "A:B*C?", "PLAIN": "PLAIN"}
        with open(os.path.join(bag, "data", "index.csv"), newline="", encoding="utf-8") as f:
            indexed = {row["name"]: row["source"] for row in csv.DictReader(f)}
        for name, original in safe.items():
            self.assertTrue(any(line.endswith("  data/%s.png" % name) for line in lines), name)
            self.assertEqual(sidecar(bag, name)["source"]["file"], "PHOTO_CD/IMAGES/%s.PCD" % original)
            self.assertEqual(indexed[name], "PHOTO_CD/IMAGES/%s.PCD" % original)
            if name != original:
                self.assertIn("renamed: PHOTO_CD/IMAGES/", result.stderr)


# --- Discs made for one case each ---------------------------------------------------

def pack_bytes(name):
    with open(os.path.join(disc(), "PHOTO_CD", "IMAGES", name), "rb") as f:
        return f.read()


def with_header_resolution(pack, code):
    """The pack with the highest-resolution bits (2-3 of byte 1538 of its
    header sector) set to `code`: 0 Base, 1 4Base, 2 16Base."""
    data = bytearray(pack)
    data[2048 + 1538] = (data[2048 + 1538] & ~0x0C) | code << 2
    return bytes(data)


def sixteen_base_start(pack):
    """The sector where a pack's 16Base section starts: sector 387 holds it,
    less 385, in bytes 510 and 511."""
    return int.from_bytes(pack[387 * 2048 + 510:387 * 2048 + 512], "big") + 385


def make_disc(tree, packs, extension=False):
    """A PHOTO_CD tree of packs, {name on the disc: the name of a pack of the
    test disc, or bytes}, with the test disc's overview file and, when asked,
    its IPE tree."""
    shutil.rmtree(tree, ignore_errors=True)
    images = os.path.join(tree, "PHOTO_CD", "IMAGES")
    os.makedirs(images)
    for name, source in packs.items():
        with open(os.path.join(os.fsencode(images), os.fsencode(name) if isinstance(name, str) else name),
                  "wb") as f:
            f.write(source if isinstance(source, bytes) else pack_bytes(source))
    if extension:
        shutil.copytree(os.path.join(disc(), "PHOTO_CD", "IPE"), os.path.join(tree, "PHOTO_CD", "IPE"))
    shutil.copy(os.path.join(disc(), "PHOTO_CD", "OVERVIEW.PCD"), os.path.join(tree, "PHOTO_CD"))
    return tree


def make_iso(tree, path, options=("-R",)):
    """An ISO 9660 image of `tree` at `path`, made by xorriso."""
    subprocess.run(["xorriso", "-as", "mkisofs", "-quiet", *options, "-o", path, tree],
                   check=True, capture_output=True)
    return path


def extension_file(tree, name):
    return os.path.join(tree, "PHOTO_CD", "IPE", "IMG0005", "64BASE", name)


def sidecars(bag):
    return sorted(n[:-len(".json")] for n in os.listdir(os.path.join(bag, "data")) if n.endswith(".json"))


class Accounting(unittest.TestCase):
    """Every pack gets a sidecar and a summary line, at the best resolution it
    decodes at: the header's byte is a hint, a failing resolution falls back
    to the next lower one, and a 64Base picture whose files lack rows is
    incomplete, never clean."""

    def test_resolution_from_what_the_pack_decodes(self):
        sixteen = pack_bytes("IMG0003.PCD")
        cut16 = sixteen[:(sixteen_base_start(sixteen) + 12) * 2048]
        cases = [
            # what, packs, 64Base files (cut: bytes kept, None: removed), exit status,
            # {picture: (resolution written, claimed, decoder status, fallen back from)}, its summary line
            ("the header says Base, the pack holds 16Base",
             {"IMG0001.PCD": with_header_resolution(sixteen, 0)}, {}, 0,
             {"IMG0001": ("16Base", "Base", "clean", None)}, "IMG0001: written, 16Base"),
            ("a pack cut inside its 16Base data", {"IMG0001.PCD": cut16}, {}, 2,
             {"IMG0001": ("4Base", "16Base", "clean", "16Base")},
             "IMG0001: written at a lower resolution, 4Base (its pack claims 16Base)"),
            ("a turned 4Base pack cut after its Base picture",
             {"IMG0002.PCD": pack_bytes("IMG0002.PCD")[:384 * 2048]}, {}, 2,
             {"IMG0002": ("Base", "4Base", "clean", "4Base")},
             "IMG0002: written at a lower resolution, Base (its pack claims 4Base)"),
            ("a pack cut inside its Base picture", {"IMG0001.PCD": pack_bytes("IMG0001.PCD")[:300000]}, {}, 3,
             {"IMG0001": (None, "Base", "failed", None)}, "IMG0001: failed: Base: filmscan ended with status 9"),
            ("not an image pack", {"IMG0001.PCD": b"not a pack " * 1000}, {}, 3,
             {"IMG0001": (None, None, "failed", None)}, "IMG0001: failed: not an image pack"),
            ("64Base files whose last chroma 2 file is cut", {"IMG0005.PCD": "IMG0005.PCD"},
             {"IPE07.EXT": 300000}, 2, {"IMG0005": ("64Base", "64Base", "incomplete", None)},
             "IMG0005: incomplete, 64Base"),
            ("64Base files one of which is missing", {"IMG0005.PCD": "IMG0005.PCD"},
             {"IPE05.EXT": None}, 2, {"IMG0005": ("16Base", "64Base", "clean", "64Base")},
             "IMG0005: written at a lower resolution, 16Base (its pack claims 64Base)"),
        ]
        for what, packs, extension, status, expected, line in cases:
            with self.subTest(what):
                tree = make_disc(os.path.join(WORK, "accounting-tree"), packs, extension=bool(extension))
                for name, keep in extension.items():
                    if keep is None:
                        os.remove(extension_file(tree, name))
                    else:
                        os.truncate(extension_file(tree, name), keep)
                bag = os.path.join(WORK, "accounting-bag")
                shutil.rmtree(bag, ignore_errors=True)
                listing = run([filmarchive(), "--list", "--json", tree])
                listed = {p["name"]: p for p in json.loads(listing.stdout)["pictures"]}
                result = archive(tree, bag, "-j", "2")
                self.assertEqual(result.returncode, status, result.stdout + result.stderr)
                self.assertEqual(sidecars(bag), sorted(expected) + ["OVERVIEW"])
                self.assertIn("\n  " + line, result.stdout)
                self.assertIn("contact sheet: clean", result.stdout)
                with open(os.path.join(bag, "data", "index.csv"), newline="", encoding="utf-8") as f:
                    indexed = {row["name"]: row["status"] for row in csv.DictReader(f)}
                for name, (resolution, claimed, decoder, fallback) in expected.items():
                    meta = sidecar(bag, name)
                    self.assertEqual(meta["resolution"], resolution)
                    self.assertEqual(meta["resolution_claimed"], claimed)
                    self.assertEqual(meta["decoder"]["status"], decoder)
                    # The provenance is that of the decode written (or the last
                    # one tried; none when no decoder ran): its arguments, and
                    # the 64Base files only when a 64Base picture was written.
                    provenance = meta["provenance"]
                    command = provenance["decoder_command"]
                    self.assertEqual(command[1:-2] if command else [], meta["decoder"]["arguments"])
                    sources = [source["path"] for source in provenance["sources"]]
                    self.assertEqual(sources[0], "PHOTO_CD/IMAGES/%s.PCD" % name)
                    self.assertEqual(len(sources) > 1, resolution == "64Base", sources)
                    self.assertEqual(indexed[name], {"failed": "failed", "incomplete": "incomplete"}.get(
                        decoder, "lower resolution" if fallback else decoder))
                    written = os.path.join(bag, "data", name + ".png")
                    self.assertEqual(os.path.exists(written), resolution is not None)
                    # --list names the resolution the conversion tries first:
                    # the one written, or the one it fell back from.
                    if resolution:
                        self.assertEqual(listed[name]["resolution"], fallback or resolution)
                    if resolution and not fallback:
                        self.assertEqual((listed[name]["width"], listed[name]["height"]),
                                         (meta["width"], meta["height"]))
                    if fallback:
                        self.assertEqual(meta["resolution_fallback"]["from"], fallback)
                        self.assertTrue(meta["resolution_fallback"]["reasons"][0].startswith(fallback + ": "))
                        self.assertIn("written at a lower resolution " + name, result.stderr)
                    else:
                        self.assertIsNone(meta["resolution_fallback"])
                    if decoder == "incomplete":
                        self.assertRegex(meta["missing_rows"][0],
                                         r"^chroma 2: \d+ of 2048 rows are missing .*IPE07\.EXT ends at byte 300000")
                        self.assertIn("incomplete IMG0005:\n    " + meta["missing_rows"][0], result.stderr)
                    else:
                        self.assertEqual(meta["missing_rows"], [])
                    if resolution:
                        import cv2
                        image = cv2.imread(written, cv2.IMREAD_UNCHANGED)
                        self.assertEqual((meta["width"], meta["height"]), (image.shape[1], image.shape[0]))

    def test_disc_problems_are_reported_and_fail_the_run(self):
        if not tool("xorriso"):
            raise unittest.SkipTest("xorriso is not installed")
        tree = make_disc(os.path.join(WORK, "problems-tree"), {"IMG0001.PCD": "IMG0001.PCD"})
        image = make_iso(tree, os.path.join(WORK, "problems.iso"))
        # Cut in the padding after the last file: every pack is there, yet the
        # image is not whole.
        os.truncate(image, os.path.getsize(image) - 4 * 2048)
        bag = os.path.join(WORK, "problems-bag")
        shutil.rmtree(bag, ignore_errors=True)
        result = archive(image, bag)
        self.assertEqual(result.returncode, 3, result.stderr)
        self.assertEqual(sidecar(bag, "IMG0001")["decoder"]["status"], "clean")
        self.assertIn("  disc: 1 problem, listed on standard error\n", result.stdout)
        self.assertRegex(result.stderr, r"  disc, truncated: .*problems.iso: the image is 8192 bytes "
                                        r"shorter than it declares\n")

        # Case twins, a second name and a link inside the disc are warnings
        # and archived apart; a link out of the disc loses something.
        tree = make_disc(os.path.join(WORK, "twins-dir"), {"IMG0001.PCD": "IMG0001.PCD",
                                                            "img0001.pcd": "IMG0001.PCD"})
        images = os.path.join(tree, "PHOTO_CD", "IMAGES")
        os.link(os.path.join(images, "IMG0001.PCD"), os.path.join(images, "IMG0002.PCD"))
        bag = os.path.join(WORK, "twins-dir-bag")
        shutil.rmtree(bag, ignore_errors=True)
        result = archive(tree, bag, "-q")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(sidecars(bag), ["IMG0001", "IMG0002", "OVERVIEW", "img0001-2"])
        self.assertIn("  disc, renamed: PHOTO_CD/IMAGES/img0001.pcd: archived as img0001-2", result.stderr)
        self.assertIn("  disc, same file: PHOTO_CD/IMAGES/IMG0002.PCD: the same file as "
                      "PHOTO_CD/IMAGES/IMG0001.PCD", result.stderr)
        os.symlink("../../../canary", os.path.join(images, "IMG0003.PCD"))
        result = archive(tree, bag, "-q")
        self.assertEqual(result.returncode, 3, result.stderr)
        self.assertIn("  disc, refused: PHOTO_CD/IMAGES/IMG0003.PCD: ", result.stderr)


class OneBag(unittest.TestCase):
    """One disc, one bag, one run."""

    def small_disc(self, name, packs=None):
        return make_disc(os.path.join(WORK, name), packs or {"IMG0001.PCD": "IMG0001.PCD"})

    def fresh(self, name):
        bag = os.path.join(WORK, name)
        shutil.rmtree(bag, ignore_errors=True)
        return bag

    def test_a_second_run_is_kept_out(self):
        import fcntl
        tree = self.small_disc("lock-disc")
        bag = self.fresh("lock-bag")
        os.makedirs(bag)
        held = os.open(bag, os.O_RDONLY | os.O_DIRECTORY)
        try:
            fcntl.flock(held, fcntl.LOCK_EX)
            result = archive(tree, bag)
            self.assertEqual(result.returncode, 1)
            self.assertEqual(result.stderr, "filmarchive: another run is writing %s\n" % bag)
            self.assertEqual(os.listdir(bag), [])
        finally:
            os.close(held)
        # Released (as the kernel releases it when a run dies): the next run
        # works and leaves no lock behind.
        result = archive(tree, bag, "-q")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual([n for n in os.listdir(bag) if n.startswith(".")], [])

        # Two real runs at once: one of them is kept out, the bag is whole.
        other = self.fresh("lock-bag-2")
        first = subprocess.Popen([filmarchive(), "-q", "-j", "1", disc(), other],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        deadline = time.time() + 60
        while time.time() < deadline and not (
                os.path.isdir(other) and any(n.startswith(".filmarchive-work-") for n in os.listdir(other))):
            time.sleep(0.01)
        second = run([filmarchive(), "-q", disc(), other])
        out, err = first.communicate()
        self.assertEqual(second.returncode, 1, second.stderr)
        self.assertIn("another run is writing", second.stderr)
        self.assertEqual(first.returncode, 3, err)
        check_bag(other)

    def test_a_bag_of_another_disc_is_refused(self):
        bag = self.fresh("identity-bag")
        first = self.small_disc("identity-a")
        self.assertEqual(archive(first, bag, "-q").returncode, 0)
        before = manifest(bag)
        other = self.small_disc("identity-b", {"IMG0001.PCD": "IMG0002.PCD"})
        result = archive(other, bag)
        self.assertEqual(result.returncode, 1)
        info = open(os.path.join(bag, "bag-info.txt")).read()
        digest = re.search(r"Disc-File-List-SHA256: ([0-9a-f]{64})\n", info).group(1)
        self.assertRegex(result.stderr, r"holds the bag of another disc: identity-a \(file list %s\); "
                                        r"this disc is identity-b \(file list [0-9a-f]{64}\)" % digest)
        self.assertEqual(manifest(bag), before)
        self.assertIn("Disc-Label: identity-a\n", info)
        # The same disc again resumes.
        again = archive(first, bag)
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertIn("1 kept from an earlier run", again.stdout)

    def test_files_the_archiver_did_not_write_stop_the_run(self):
        tree = self.small_disc("foreign-disc")
        bag = self.fresh("foreign-bag")
        self.assertEqual(archive(tree, bag, "-q").returncode, 0)
        mine = os.path.join(bag, "data", "mine.txt")
        with open(mine, "w") as f:
            f.write("the user's")
        os.makedirs(os.path.join(bag, "data", "notes"))
        os.mkfifo(os.path.join(bag, "data", "notes", "pipe"))
        for force in ([], ["--force"]):
            with self.subTest(force=force):
                result = archive(tree, bag, *force)
                self.assertEqual(result.returncode, 1)
                self.assertIn("data/ holds files this program did not write: data/mine.txt, "
                              "data/notes/pipe;", result.stderr)
                self.assertTrue(os.path.exists(mine))
        os.remove(mine)
        shutil.rmtree(os.path.join(bag, "data", "notes"))
        self.assertEqual(archive(tree, bag, "-q").returncode, 0)

    def test_the_users_bag_info_and_other_manifests_are_kept_current(self):
        tree = self.small_disc("keep-disc")
        bag = self.fresh("keep-bag")
        self.assertEqual(archive(tree, bag, "-q").returncode, 0)
        with open(os.path.join(bag, "bag-info.txt"), "a") as f:
            f.write("Contact-Name: Ada Archivist\n")
        md5 = os.path.join(bag, "manifest-md5.txt")
        with open(md5, "w") as f:
            f.write("0" * 32 + "  data/IMG0001.png\n")
        # The picture made again (its file removed) with the md5 manifest
        # stale: both manifests are right afterwards.
        os.remove(os.path.join(bag, "data", "IMG0001.png"))
        result = archive(tree, bag, "-q")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("Contact-Name: Ada Archivist\n", open(os.path.join(bag, "bag-info.txt")).read())
        self.assertEqual(len(manifest(bag, "manifest-md5.txt")), len(manifest(bag)))
        # A manifest this program cannot keep current is refused before
        # anything is written.
        with open(os.path.join(bag, "manifest-whirl.txt"), "w") as f:
            f.write("00  data/IMG0001.png\n")
        os.remove(os.path.join(bag, "data", "IMG0001.png"))
        before = open(os.path.join(bag, "manifest-sha256.txt")).read()
        refused = archive(tree, bag)
        self.assertEqual(refused.returncode, 1)
        self.assertIn("manifest-whirl.txt: cannot compute whirl checksums", refused.stderr)
        self.assertFalse(os.path.exists(os.path.join(bag, "data", "IMG0001.png")))
        self.assertEqual(open(os.path.join(bag, "manifest-sha256.txt")).read(), before)

    def test_given_external_fields_stay_until_given_again(self):
        tree = self.small_disc("given-disc")
        bag = self.fresh("given-bag")
        steps = [  # the run's --bag-info fields, then the bag's External-Identifier and External-Description
            ((), "given-disc", "Photo CD disc given-disc"),
            (("External-Identifier=box 7/disc 42", "External-Description=Holidays 1996"),
             "box 7/disc 42", "Holidays 1996"),
            ((), "box 7/disc 42", "Holidays 1996"),
            (("External-Identifier=box 8",), "box 8", "Holidays 1996"),
        ]
        for fields, identifier, description in steps:
            with self.subTest(fields=fields):
                given = [word for field in fields for word in ("--bag-info", field)]
                result = archive(tree, bag, "-q", *given)
                self.assertEqual(result.returncode, 0, result.stderr)
                with open(os.path.join(bag, "bag-info.txt"), encoding="utf-8") as f:
                    info = f.read()
                self.assertEqual(re.findall(r"^External-Identifier: (.*)$", info, re.M), [identifier])
                self.assertEqual(re.findall(r"^External-Description: (.*)$", info, re.M), [description])

    def test_a_failed_picture_is_tried_again(self):
        tree = self.small_disc("retry-disc", {"IMG0001.PCD": "IMG0001.PCD", "IMG0002.PCD": "IMG0002.PCD"})
        bag = self.fresh("retry-bag")
        self.assertEqual(archive(tree, bag, "-q").returncode, 0)
        good = manifest(bag)
        same = comparable(bag)
        # As an earlier run leaves a picture that failed (a decoder that was
        # killed, a disk that was full): its sidecar says so, no picture file.
        meta = sidecar(bag, "IMG0002")
        meta["decoder"]["status"] = "failed"
        meta["file"] = None
        meta["failure"] = "filmscan ended with status 137"
        path = os.path.join(bag, "data", "IMG0002.json")
        with open(path, "w") as f:
            json.dump(meta, f)
        os.remove(os.path.join(bag, "data", "IMG0002.png"))
        listed = {p: d for p, d in good.items() if p != "data/IMG0002.png"}
        listed["data/IMG0002.json"] = hashlib.sha256(open(path, "rb").read()).hexdigest()
        with open(os.path.join(bag, "manifest-sha256.txt"), "w") as f:
            f.writelines("%s  %s\n" % (d, p) for p, d in sorted(listed.items()))
        vouch_for_manifest(bag)
        result = archive(tree, bag)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("IMG0002: written, 4Base", result.stdout)
        self.assertIn("IMG0001: kept from an earlier run, Base", result.stdout)
        self.assertEqual(comparable(bag), same)

    def test_a_file_placed_by_a_killed_run_is_listed_not_refused(self):
        tree = self.small_disc("placed-disc")
        # Each kind of file the archiver places: a picture, its thumbnail and
        # access copy, a copy of the disc's file, the index.
        for placed in ("data/IMG0001.png", "data/thumbnails/IMG0001.jpg", "data/access/IMG0001.jpg",
                       "data/source/PHOTO_CD/IMAGES/IMG0001.PCD", "data/index.csv"):
            with self.subTest(placed=placed):
                bag = self.fresh("placed-bag")
                options = ("--access", "jpeg", "--keep-source")
                self.assertEqual(archive(tree, bag, "-q", *options).returncode, 0)
                whole = open(os.path.join(bag, "manifest-sha256.txt")).read()
                # Killed between moving the file into data/ and committing
                # the manifest that lists it: the manifest it was about to
                # commit is left.
                gone = subprocess.Popen(["true"])
                gone.wait()
                partial = os.path.join(bag, "manifest-sha256.txt.partial-%d" % gone.pid)
                with open(partial, "w") as f:
                    f.write(whole)
                with open(os.path.join(bag, "manifest-sha256.txt"), "w") as f:
                    f.writelines(line for line in whole.splitlines(True) if not line.endswith("  %s\n" % placed))
                # A killed run leaves its bag marked unfinished.
                open(os.path.join(bag, ".filmarchive-unfinished"), "w").close()
                result = archive(tree, bag, *options)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn("IMG0001: kept from an earlier run", result.stdout)
                self.assertFalse(os.path.exists(partial))
                self.assertIn(placed, manifest(bag))


class FirstMeeting(unittest.TestCase):
    """What a user meets first: names that look like options, the summary."""

    def test_a_disc_and_a_bag_whose_names_start_with_a_dash(self):
        make_disc(os.path.join(WORK, "-disc"), {"IMG0001.PCD": "IMG0001.PCD"})
        shutil.rmtree(os.path.join(WORK, "-bag"), ignore_errors=True)
        result = archive("-disc", "-bag", "--", cwd=WORK)  # options end at "--"
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(sidecars(os.path.join(WORK, "-bag")), ["IMG0001", "OVERVIEW"])
        if tool("xorriso"):
            make_iso(os.path.join(WORK, "-disc"), os.path.join(WORK, "-disc.iso"))
            shutil.rmtree(os.path.join(WORK, "-isobag"), ignore_errors=True)
            result = archive("-disc.iso", "-isobag", "-q", "--", cwd=WORK)
            self.assertEqual(result.returncode, 0, result.stderr)


class HonestText(unittest.TestCase):
    """Names and header text as they are: Latin-1 names carried as UTF-8, text
    ending at its first zero byte, no time where none was recorded."""

    def test_latin1_names_and_header_text(self):
        from PIL import Image
        pack = bytearray(pack_bytes("IMG0001.PCD"))
        header = 2048
        pack[header + 13:header + 21] = bytes(8)  # scan and modification times: zero
        finisher = b"Prolab, Inc.\0" + b"206-547-5447" + b" " * 31 + b"A"
        pack[header + 165:header + 225] = finisher.ljust(60, b" ")
        tree = os.path.join(WORK, "text-tree")
        make_disc(tree, {b"K\xf6ln.PCD": bytes(pack)})
        for fmt in ("png", "tiff"):
            with self.subTest(format=fmt):
                bag = os.path.join(WORK, "text-bag-" + fmt)
                shutil.rmtree(bag, ignore_errors=True)
                result = archive(tree, bag, "--format", fmt)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn("K\u00f6ln: written, Base", result.stdout)
                meta = sidecar(bag, "K\u00f6ln")
                self.assertEqual(meta["source"]["file"], "PHOTO_CD/IMAGES/K\u00f6ln.PCD")
                self.assertIsNone(meta["header"]["scan_time"])
                self.assertIsNone(meta["header"]["last_modification_time"])
                self.assertEqual(meta["header"]["photofinisher_name"], "Prolab, Inc.")
                picture = os.path.join(bag, "data", "K\u00f6ln." + ("png" if fmt == "png" else "tif"))
                if fmt == "png":
                    text = Image.open(picture).text
                    self.assertNotIn("Creation Time", text)
                    embedded = "\n".join(text.values())
                else:
                    embedded = run(["tiffinfo", picture]).stdout if tool("tiffinfo") else ""
                    self.assertNotIn("DateTime", embedded)
                self.assertNotIn("1970", embedded)
                self.assertNotIn("206-547", embedded)
                if embedded:
                    self.assertIn("photofinisher Prolab, Inc.", embedded)


# --- Children and interruptions --------------------------------------------------

def running(pid):
    """Whether a process still runs (a zombie has ended)."""
    try:
        with open("/proc/%s/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def processes_mentioning(text):
    """Processes that still run whose command line holds `text`."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                command = f.read()
        except OSError:
            continue
        if text.encode() in command and running(pid):
            found.append("%s: %s" % (pid, command.replace(b"\0", b" ").decode(errors="replace")))
    return found


def alive(pids):
    """Those of the processes that still run."""
    return [pid for pid in pids if running(pid)]


def eventually(check, seconds=5.0):
    """check() once it is empty, or its last answer after `seconds`."""
    deadline = time.time() + seconds
    while True:
        answer = check()
        if not answer or time.time() > deadline:
            return answer
        time.sleep(0.05)


def leftovers(bag):
    """Scratch directories and temporaries left in a bag."""
    found = [n for n in os.listdir(bag) if n.startswith(".")] if os.path.isdir(bag) else []
    for directory, _, files in os.walk(bag):
        found += [os.path.join(directory, n) for n in files if ".partial-" in n]
    return found


def run_measured(args, out):
    """Runs a program with its output in files: (status, stdout, stderr,
    the largest resident size in MB of it or any process it waited for)."""
    with open(out + ".out", "w") as stdout, open(out + ".err", "w") as stderr:
        process = subprocess.Popen(args, stdout=stdout, stderr=stderr)
        _, status, usage = os.wait4(process.pid, 0)
        process.returncode = os.waitstatus_to_exitcode(status)
    with open(out + ".out") as stdout, open(out + ".err") as stderr:
        return process.returncode, stdout.read(), stderr.read(), usage.ru_maxrss / 1024


class Decoders(unittest.TestCase):
    """Decoders that hang, ignore SIGTERM, leave processes behind, write a
    hostile header or endless messages: each picture gets its documented
    outcome, no decoder process outlives the run, the archiver's memory stays
    small. Fake decoders are shell scripts named by --decoder."""

    GRACE = 2.0  # Children::grace
    LIMIT_MB = 200  # far below a 12.9 GB picture or 300 MB of messages

    @classmethod
    def setUpClass(cls):
        cls.place = os.path.join(WORK, "decoders")
        shutil.rmtree(cls.place, ignore_errors=True)
        cls.disc = os.path.join(cls.place, "disc")
        os.makedirs(os.path.join(cls.disc, "PHOTO_CD", "IMAGES"))
        shutil.copy(os.path.join(disc(), "PHOTO_CD", "IMAGES", "IMG0001.PCD"),
                    os.path.join(cls.disc, "PHOTO_CD", "IMAGES"))

    def fake(self, name, body):
        """A decoder script; its processes note their ids in <script>.pids."""
        path = os.path.join(self.place, name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\nPIDS=%s.pids\nREAL=%s\n%s\n"
                    % (path, os.path.join(BIN, "filmscan"), body))
        os.chmod(path, 0o755)
        if os.path.exists(path + ".pids"):
            os.remove(path + ".pids")
        return path

    def pids(self, script):
        if not os.path.exists(script + ".pids"):
            return []
        with open(script + ".pids") as f:
            return [int(line) for line in f if line.strip()]

    def assert_nothing_outlives(self, script):
        self.assertEqual(eventually(lambda: alive(self.pids(script))), [], "a decoder process outlived the run")
        self.assertEqual(eventually(lambda: processes_mentioning(self.place)), [])

    def test_each_decoder_gives_its_outcome(self):
        lines = 300000000 // len("repair message\n")
        cases = [  # name, script, seconds per megapixel, exit status, sidecar status, failure, messages, left out
            ("hangs", "echo $$ >> $PIDS; exec sleep 600", "0.5", 3, "failed",
             "Base: decoder timed out after 0.7 s", [], 0),
            ("ignores-sigterm", "echo $$ >> $PIDS; trap '' TERM; sleep 600 & echo $! >> $PIDS; wait", "0.5", 3,
             "failed", "Base: decoder timed out after 0.7 s", [], 0),
            ("leaves-a-process", 'sleep 600 & echo $! >> $PIDS; exec "$REAL" "$@"', "10", 0, "clean", None, [], 0),
            ("huge-header", "for last; do :; done; printf 'P6\\n65536 65536\\n255\\n' > \"$last\"", "10", 3,
             "failed", "Base: filmscan wrote a picture of 65536 x 65536, not of 768 x 512 as asked", [], 0),
            ("huge-messages", "yes 'repair message' | head -c 300000000 >&2; exec \"$REAL\" \"$@\"", "10", 2,
             "repaired", None, ["repair message"] * 200, lines - 200),
            ("one-endless-line", "head -c 300000000 /dev/zero | tr '\\0' x >&2; exec \"$REAL\" \"$@\"", "10", 2,
             "repaired", None, ["x" * 1000 + " [299999000 more bytes]"], 0),
        ]
        for name, body, limit, status, outcome, failure, messages, leftout in cases:
            with self.subTest(name):
                script = self.fake(name, body)
                bag = os.path.join(self.place, name + "-bag")
                shutil.rmtree(bag, ignore_errors=True)
                start = time.time()
                code, out, err, megabytes = run_measured(
                    [os.path.join(BIN, "filmarchive"), "-q", "--decoder", script, "--decoder-timeout", limit,
                     self.disc, bag], bag)
                took = time.time() - start
                self.assertEqual(code, status, err)
                meta = sidecar(bag, "IMG0001")
                self.assertEqual(meta["decoder"]["status"], outcome)
                self.assertEqual(meta.get("failure"), failure)
                self.assertEqual(meta["decoder"]["messages"], messages)
                self.assertEqual(meta["decoder"]["messages_left_out"], leftout)
                self.assertLess(os.path.getsize(os.path.join(bag, "data", "IMG0001.json")), 1 << 20)
                self.assertLess(megabytes, self.LIMIT_MB)
                if name == "ignores-sigterm":
                    self.assertGreaterEqual(took, self.GRACE)
                self.assertLess(took, 120)
                self.assert_nothing_outlives(script)
                check_bag(bag)  # as archive() checks every run that ends 0, 2 or 3
                self.assertEqual(leftovers(bag), [])

    def test_interrupted_while_a_decoder_ignores_sigterm(self):
        # The decoder is stopped a grace later, the picture in progress is
        # recorded nowhere, the bag is left consistent, and the run ends by
        # the signal.
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=number.name):
                script = self.fake("stubborn", "echo $$ >> $PIDS; trap '' TERM; sleep 600 & echo $! >> $PIDS; wait")
                bag = os.path.join(self.place, "stubborn-bag")
                shutil.rmtree(bag, ignore_errors=True)
                process = subprocess.Popen([os.path.join(BIN, "filmarchive"), "--decoder", script,
                                            "--decoder-timeout", "0", self.disc, bag],
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                self.assertEqual(eventually(lambda: len(self.pids(script)) < 2, 30), False)
                start = time.time()
                process.send_signal(number)
                out, err = process.communicate(timeout=60)
                self.assertEqual(process.returncode, -number, err)
                self.assertGreaterEqual(time.time() - start, self.GRACE)
                self.assertIn("interrupted after 0 of 1 pictures; run the same command again to resume", err)
                self.assertEqual(out, "")
                self.assert_nothing_outlives(script)
                # Nothing of the picture in progress, and neither the index
                # nor the disc's record: those are written by a run that ends.
                self.assertEqual(os.listdir(os.path.join(bag, "data")), [])
                self.assertFalse(os.path.exists(os.path.join(bag, "disc.json")))
                self.assertEqual(leftovers(bag), [])
                self.assertEqual(bagit_check.validate(bag), [])

    def test_an_interrupted_decode_is_no_reason_to_fall_back(self):
        # A 16Base pack whose 16Base decode hangs: the interruption stops it,
        # and no lower resolution is tried or written in its place.
        tree = os.path.join(self.place, "sixteen")
        shutil.rmtree(tree, ignore_errors=True)
        os.makedirs(os.path.join(tree, "PHOTO_CD", "IMAGES"))
        shutil.copy(os.path.join(disc(), "PHOTO_CD", "IMAGES", "IMG0003.PCD"),
                    os.path.join(tree, "PHOTO_CD", "IMAGES"))
        script = self.fake("slow-16base", 'echo "$@" >> $PIDS.calls\n'
                           'case " $* " in *" -16Base "*) echo $$ >> $PIDS; exec sleep 600;; esac\n'
                           'exec "$REAL" "$@"')
        if os.path.exists(script + ".pids.calls"):
            os.remove(script + ".pids.calls")
        bag = os.path.join(self.place, "sixteen-bag")
        shutil.rmtree(bag, ignore_errors=True)
        process = subprocess.Popen([os.path.join(BIN, "filmarchive"), "--decoder", script,
                                    "--decoder-timeout", "0", tree, bag],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.assertEqual(eventually(lambda: not self.pids(script), 30), False)
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=60)
        self.assertEqual(process.returncode, -signal.SIGINT, err)
        self.assertIn("interrupted after 0 of 1 pictures", err)
        with open(script + ".pids.calls") as f:
            calls = f.read().splitlines()
        self.assertEqual(len(calls), 1, calls)
        self.assertIn("-16Base", calls[0].split())
        self.assertEqual(os.listdir(os.path.join(bag, "data")), [])
        self.assertEqual(manifest(bag), {})
        self.assertEqual(leftovers(bag), [])
        self.assert_nothing_outlives(script)

    def test_a_killed_run_takes_its_decoder_along(self):
        script = self.fake("hanging", "echo $$ >> $PIDS; exec sleep 600")
        bag = os.path.join(self.place, "killed-bag")
        shutil.rmtree(bag, ignore_errors=True)
        process = subprocess.Popen([os.path.join(BIN, "filmarchive"), "-q", "--decoder", script,
                                    "--decoder-timeout", "0", self.disc, bag],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.assertEqual(eventually(lambda: not self.pids(script), 30), False)
        process.kill()
        process.wait()
        self.assert_nothing_outlives(script)
        resumed = archive(self.disc, bag, "-q")
        self.assertEqual(resumed.returncode, 0, resumed.stderr)
        self.assertEqual(leftovers(bag), [])


class Interruptions(unittest.TestCase):
    """20 SIGKILLs and 20 SIGINTs at random moments of runs over the
    benchmark disc (24 16Base packs, written at Base so that the forty runs
    stay short), each followed by a resumed run: every final bag verifies and
    equals an uninterrupted run's, nothing is left behind, no process outlives
    its run; after each SIGINT the bag is consistent already. The moments are
    drawn as a number of files done and a delay after it, so that they spread
    over the run however loaded the machine. The seed is printed;
    FILMARCHIVE_KILL_SEED repeats a sequence."""

    OPTIONS = ["-q", "-j", "8", "--resolution", "base"]

    def check_final(self, bag, reference):
        # The same files as the reference's, the sidecars but for their
        # provenance (the time and scratch directory of their conversion).
        self.assertEqual(comparable(bag), comparable(reference))
        with open(os.path.join(bag, "disc.json")) as f, open(os.path.join(reference, "disc.json")) as g:
            self.assertEqual(f.read(), g.read())
        self.check_consistent(bag)

    def check_consistent(self, bag):
        # sha256sum refuses a manifest of no lines (a run interrupted before
        # its first picture).
        manifests = [name for name in ("manifest-sha256.txt", "tagmanifest-sha256.txt")
                     if os.path.getsize(os.path.join(bag, name)) > 0]
        check = run(["sha256sum", "-c", "--quiet", *manifests], cwd=bag)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        verified = run([os.path.join(BIN, "filmarchive"), "--verify", bag])
        self.assertEqual(verified.returncode, 0, verified.stderr)
        self.assertEqual(bagit_check.validate(bag), [])
        self.assertEqual(leftovers(bag), [])

    def test_killed_and_interrupted_runs_resume_to_the_same_bag(self):
        import random
        place = os.path.join(WORK, "interruptions")
        shutil.rmtree(place, ignore_errors=True)
        bench = os.path.join(place, "disc")
        subprocess.run([os.path.join(BIN, "pcdmake"), "--disc", "bench:24", bench], check=True)
        reference = os.path.join(place, "reference")
        start = time.time()
        result = archive(bench, reference, *self.OPTIONS)
        duration = time.time() - start
        self.assertEqual(result.returncode, 0, result.stderr)
        self.check_consistent(reference)

        seed = int(os.environ.get("FILMARCHIVE_KILL_SEED", int(time.time() * 1000) % (1 << 31)))
        print("\nkill tests: seed %d (FILMARCHIVE_KILL_SEED), an uninterrupted run takes %.2f s" % (seed, duration))
        generator = random.Random(seed)
        trials = [signal.SIGKILL] * 20 + [signal.SIGINT] * 20
        generator.shuffle(trials)
        caught = {signal.SIGKILL: [], signal.SIGINT: []}  # pictures done when a run was caught
        for number, kind in enumerate(trials):
            # A moment in the run's course, whatever the machine's load: once
            # so many entries are in data/ (a picture file and a sidecar for
            # each picture, the thumbnails' directory; 48 of them: near the
            # end), and up to a picture's time later.
            files = generator.randint(0, 48)
            delay = generator.uniform(0, duration / 24)
            with self.subTest(trial=number, signal=kind.name, files=files, delay=round(delay, 3)):
                bag = os.path.join(place, "bag%d" % number)
                process = subprocess.Popen([os.path.join(BIN, "filmarchive"), *self.OPTIONS, bench, bag],
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                data = os.path.join(bag, "data")
                while process.poll() is None and (len(os.listdir(data)) if os.path.isdir(data) else 0) < files:
                    time.sleep(0.002)
                time.sleep(delay)
                process.send_signal(kind)
                _, err = process.communicate(timeout=120)
                self.assertIn(process.returncode, (0, -kind), err)
                if process.returncode == 0:  # the signal came after the run's end
                    check_bag(bag)
                self.assertEqual(eventually(lambda: processes_mentioning(bag)), [])
                if process.returncode == -signal.SIGKILL:
                    caught[kind].append(len([p for p in manifest(bag) if p.endswith(".json")]) if os.path.exists(
                        os.path.join(bag, "manifest-sha256.txt")) else 0)
                if "interrupted after" in err:
                    done = re.search(r"interrupted after (\d+) of 24 pictures; run the same command again to resume",
                                     err)
                    self.assertIsNotNone(done, err)
                    caught[kind].append(int(done.group(1)))
                    self.check_consistent(bag)
                    # Each picture whole: its file, its sidecar and its
                    # thumbnail; the index and the disc's record only from a
                    # run whose pictures were all done.
                    listed = manifest(bag)
                    self.assertEqual(payloadfiles(bag), sorted(listed))
                    stems = lambda start, end: sorted(p[len(start):-len(end)] for p in listed
                                                      if p.startswith(start) and p.endswith(end) and
                                                      "/" not in p[len(start):])
                    pictures = stems("data/", ".png")
                    self.assertEqual(stems("data/", ".json"), pictures)
                    self.assertEqual(stems("data/thumbnails/", ".jpg"), pictures)
                    for stem in pictures:
                        self.assertEqual(sidecar(bag, stem)["decoder"]["status"], "clean")
                    if int(done.group(1)) < 24:
                        self.assertFalse([p for p in listed if p.startswith("data/index.")])
                        self.assertFalse(os.path.exists(os.path.join(bag, "disc.json")))
                resumed = archive(bench, bag, *self.OPTIONS)
                self.assertEqual(resumed.returncode, 0, resumed.stderr)
                self.assertEqual(eventually(lambda: processes_mentioning(bag)), [])
                self.check_final(bag, reference)
                shutil.rmtree(bag)
        # Most signals caught a run in its course (the others came before it
        # began its work or after it ended).
        for kind, done in caught.items():
            print("%s caught %d runs, with these numbers of pictures done: %s" % (kind.name, len(done), sorted(done)))
            self.assertGreaterEqual(len(done), 10, kind.name)
class Archivists(unittest.TestCase):
    """The archive as institutions and photo managers use it: metadata other
    software reads, provenance, the institution's bag, the index page, access
    copies, and looking at a disc before converting it."""

    SCANNED = "2001:06:27 05:29:36+00:00"  # IMG0001's scan time, in UTC
    FIELDS = "Source-Organization: City Archive\nInternal-Sender-Description: two lines,\n  the second\n"

    @classmethod
    def setUpClass(cls):
        """The institution's bag: TIFF from an ISO image (the directory without
        xorriso), with bag-info fields, the disc's files, access copies and a prefix."""
        cls.bag = os.path.join(WORK, "institution")
        shutil.rmtree(cls.bag, ignore_errors=True)
        cls.iso = None
        source = disc()
        if tool("xorriso"):
            cls.iso = make_iso(disc(), os.path.join(WORK, "labelled.iso"), ("-R", "-V", "PCD_042"))
            source = cls.iso
        fields = os.path.join(WORK, "fields.txt")
        with open(fields, "w") as f:
            f.write(cls.FIELDS)
        cls.result = archive(source, cls.bag, "-q", "-j", "4", "--format", "tiff", "--keep-source",
                             "--access", "jpeg:85", "--access-size", "1000", "--prefix", "D042_",
                             "--bag-info", "Contact-Name=Ada Archivist", "--bag-info-file", fields,
                             "--bag-info", "Contact-Name=Bob", "--bag-info", "External-Identifier=box 7/disc 42")

    def exif(self, path, *tags):
        result = run(["exiftool", "-j", "-a", "-G1", "-n", *tags, path])
        self.assertEqual(result.returncode, 0, result.stderr)
        return json.loads(result.stdout)[0]

    def test_scanner_metadata_in_png_tiff_and_access_copy(self):
        if not tool("exiftool"):
            raise unittest.SkipTest("exiftool is not installed")
        self.assertEqual(self.result.returncode, 3, self.result.stderr)
        files = [os.path.join(mainbag(), "data", "IMG0001.png"),
                 os.path.join(self.bag, "data", "D042_IMG0001.tif"),
                 os.path.join(self.bag, "data", "access", "D042_IMG0001.jpg")]
        for path in files:
            with self.subTest(file=os.path.basename(path)):
                shown = run(["exiftool", "-s3", "-CreateDate", "-DateTimeDigitized", "-Make", "-Model",
                             path]).stdout.split("\n")
                # ExifTool shows the EXIF time, whose offset is a tag of its
                # own, and the make with the header's padding tidied.
                self.assertEqual(shown[:4], [self.SCANNED[:19], self.SCANNED, "KODAK /4220", "FilmScanner 2000"])
                tags = self.exif(path)
                self.assertEqual(tags["XMP-xmp:CreateDate"], self.SCANNED)
                self.assertEqual(tags["Composite:SubSecCreateDate"], self.SCANNED)
                self.assertEqual(tags["XMP-photocd:Film"], "Kodak Gold 100 Gen 2")
                self.assertEqual(tags["XMP-photocd:Photofinisher"], "Synthetic Lab, Inc.")
                self.assertFalse([t for t in tags if t.endswith("DateTimeOriginal")])
                packet = subprocess.run(["exiftool", "-b", "-XMP", path], capture_output=True).stdout
                self.assertTrue(packet.startswith(b"<?xpacket begin="), packet[:40])
        tiff = files[1]
        validated = run(["exiftool", "-validate", "-warning", "-a", tiff])
        self.assertEqual(validated.stdout.split(), ["Validate", ":", "OK"], validated.stdout)
        tags = self.exif(tiff)
        self.assertEqual((tags["IFD0:ResolutionUnit"], round(tags["IFD0:XResolution"], 1),
                          round(tags["IFD0:YResolution"], 1)), (2, 2212.5, 2212.5))
        self.assertEqual(tags["ExifIFD:OffsetTimeDigitized"], "+00:00")

    def test_institutions_bag_verifies_with_its_fields(self):
        self.assertEqual(self.result.returncode, 3, self.result.stderr)
        checked = run(["sha256sum", "-c", "--quiet", "manifest-sha256.txt", "tagmanifest-sha256.txt"], cwd=self.bag)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        verified = run([os.path.join(BIN, "filmarchive"), "--verify", self.bag])
        self.assertEqual(verified.returncode, 0, verified.stderr)
        self.assertEqual(bagit_check.validate(self.bag), [])
        with open(os.path.join(self.bag, "bag-info.txt"), encoding="utf-8") as f:
            info = f.read()
        for field in ("Contact-Name: Ada Archivist\nContact-Name: Bob\n", self.FIELDS,
                      "External-Identifier: box 7/disc 42\n", "External-Description: Photo CD disc "):
            self.assertIn(field, info)
        for computed in ("Bagging-Date:", "Payload-Oxum:", "Bag-Software-Agent:", "Bag-Size:"):
            self.assertEqual(info.count(computed), 1, computed)

    def test_source_copies_and_the_disc_record(self):
        self.assertEqual(self.result.returncode, 3, self.result.stderr)
        import hashlib

        def sha256(path):
            with open(path, "rb") as f:
                return hashlib.sha256(f.read()).hexdigest()
        ondisc = {}
        for directory, _, names in os.walk(disc()):
            for name in names:
                path = os.path.join(directory, name)
                ondisc[os.path.relpath(path, disc())] = (os.path.getsize(path), sha256(path))
        with open(os.path.join(self.bag, "disc.json")) as f:
            record = json.load(f)
        self.assertEqual({r["path"]: (r["size"], r["sha256"]) for r in record["files"]}, ondisc)
        listed = manifest(self.bag)
        for path, (size, digest) in ondisc.items():
            with self.subTest(path=path):
                self.assertEqual(listed["data/source/" + path], digest)
                self.assertEqual(sha256(os.path.join(self.bag, "data", "source", path)), digest)
        self.assertEqual(record["source_copies"], "data/source/")
        if self.iso:
            self.assertEqual(record["disc"], "PCD_042")
            self.assertEqual(record["kind"], "ISO 9660 image")
            self.assertEqual(record["image"], {"path": "labelled.iso", "size": os.path.getsize(self.iso),
                                               "sha256": sha256(self.iso)})
        with open(os.path.join(mainbag(), "disc.json")) as f:
            plain = json.load(f)
        self.assertEqual((plain["kind"], plain["image"], plain["source_copies"]), ("directory", None, None))
        self.assertEqual(plain["files"], record["files"])
        # The copies are a disc of their own.
        again = run([os.path.join(BIN, "filmarchive"), "--list", os.path.join(self.bag, "data", "source")])
        self.assertEqual(again.stdout, run([os.path.join(BIN, "filmarchive"), "--list", disc()]).stdout)

    def test_sidecars_record_their_sources_and_decoder(self):
        import datetime
        import hashlib

        def sha256(path):
            with open(path, "rb") as f:
                return hashlib.sha256(f.read()).hexdigest()
        extension = sorted(os.listdir(os.path.join(disc(), "PHOTO_CD", "IPE", "IMG0005", "64BASE")))
        cases = [  # picture, disc files decoded
            ("IMG0001", ["PHOTO_CD/IMAGES/IMG0001.PCD"]),
            ("IMG0005", ["PHOTO_CD/IMAGES/IMG0005.PCD"] + ["PHOTO_CD/IPE/IMG0005/64BASE/" + n for n in extension]),
            ("IMG0006", ["PHOTO_CD/IMAGES/IMG0006.PCD"]),  # failed: still traced to its pack
            ("OVERVIEW", ["PHOTO_CD/OVERVIEW.PCD"]),
        ]
        version = run([os.path.join(BIN, "filmarchive"), "--version"]).stdout.split()[-1]
        decoder = os.path.join(BIN, "filmscan")
        for name, files in cases:
            with self.subTest(picture=name):
                meta = sidecar(mainbag(), name)
                record = meta["provenance"]
                self.assertEqual(record["sources"], [
                    {"path": f, "size": os.path.getsize(os.path.join(disc(), f)),
                     "sha256": sha256(os.path.join(disc(), f))} for f in files])
                self.assertEqual(record["filmarchive_version"], version)
                self.assertEqual(record["decoder"]["path"], "filmscan")
                self.assertEqual(record["decoder"]["sha256"], sha256(decoder))
                command = record["decoder_command"]
                self.assertEqual(command[1:-2], meta["decoder"]["arguments"])
                # The decoder reads the copy made of the pack as it was
                # hashed; the record names the pack by its path on the disc.
                self.assertEqual(command, ["filmscan"] + meta["decoder"]["arguments"] + [files[0], "decoded.ppm"])
                self.assertEqual(set(record["libraries"]), {"libspng", "libtiff", "libjpeg-turbo", "Little CMS",
                                                            "libarchive", "OpenSSL"})
                # Its way into the bag, step by step, the failed one's to its failure.
                events = [(e["type"], e["outcome"], e["agent"]) for e in record["events"]]
                steps = [("read", "success", "filmarchive"), ("decode", "success", "filmscan"),
                         ("convert", "success", "filmarchive"), ("checksum", "success", "filmarchive"),
                         ("place", "success", "filmarchive")]
                self.assertEqual(events, [("read", "success", "filmarchive"), ("decode", "failure", "filmscan")]
                                 if name == "IMG0006" else steps)
                times = [e["time"] for e in record["events"]]
                self.assertEqual(times, sorted(times))
                # Nothing of this machine's paths: neither the scratch
                # directory, nor the disc's or the decoder's place.
                with open(os.path.join(mainbag(), "data", name + ".json"), encoding="utf-8") as f:
                    text = f.read()
                for local in (os.path.abspath(WORK), ".filmarchive-work", os.path.abspath(BIN), "/tmp/"):
                    self.assertNotIn(local, text)
                converted = datetime.datetime.fromisoformat(record["converted"])
                self.assertEqual(converted.utcoffset(), datetime.timedelta(0))
                age = datetime.datetime.now(datetime.timezone.utc) - converted
                self.assertTrue(datetime.timedelta(0) <= age < datetime.timedelta(hours=6), age)
        # The conversion time is not embedded: the same picture made again is the same file.
        for name in ("IMG0001", "OVERVIEW"):
            with open(os.path.join(mainbag(), "data", name + ".png"), "rb") as f:
                self.assertNotIn(b'"provenance"', f.read())

    def test_prefix_and_access_copies(self):
        import cv2
        self.assertEqual(self.result.returncode, 3, self.result.stderr)
        ours = [p for p in payloadfiles(self.bag) if not p.startswith("data/source/")]
        self.assertEqual([p for p in ours if not os.path.basename(p).startswith("D042_")],
                         ["data/index.csv", "data/index.html"])
        cases = [  # picture, size of its access copy (the long edge limited to 1000, never enlarged)
            ("IMG0001", (768, 512)), ("IMG0002", (667, 1000)), ("IMG0003", (1000, 667)), ("IMG0005", (1000, 667)),
        ]
        for name, (width, height) in cases:
            with self.subTest(picture=name):
                image = cv2.imread(os.path.join(self.bag, "data", "access", "D042_%s.jpg" % name))
                self.assertEqual(image.shape, (height, width, 3))
        self.assertFalse(os.path.exists(os.path.join(self.bag, "data", "access", "D042_IMG0006.jpg")))
        thumbnail = cv2.imread(os.path.join(self.bag, "data", "thumbnails", "D042_IMG0002.jpg"))
        self.assertEqual(thumbnail.shape, (256, 171, 3))

    def check_index(self, bag, prefix, extension, statuses=("clean",) * 3 + ("repaired", "clean", "failed")):
        import csv
        import html.parser
        files = manifest(bag)
        with open(os.path.join(bag, "data", "index.csv"), newline="", encoding="utf-8") as f:
            rows = list(csv.DictReader(f))
        self.assertEqual([r["name"] for r in rows], ["IMG000%d" % i for i in range(1, 7)])
        self.assertEqual([r["status"] for r in rows], list(statuses))
        with open(os.path.join(bag, "data", "index.html"), encoding="utf-8") as f:
            page = f.read()
        for row in rows[:5]:
            self.assertEqual(row["file"], prefix + row["name"] + extension)
            self.assertEqual(row["sha256"], files["data/" + row["file"]])
            self.assertIn(row["sha256"], page)
            self.assertIn("data/thumbnails/%s%s.jpg" % (prefix, row["name"]), files)
            # The thumbnail leads to the access copy when there is one.
            access = "access/%s%s.jpg" % (prefix, row["name"])
            target = access if "data/" + access in files else row["file"]
            self.assertIn('<a href="%s"><img src="thumbnails/%s%s.jpg"' % (target, prefix, row["name"]), page)
        self.assertEqual((rows[5]["file"], rows[5]["sha256"]), ("", ""))
        # The failed picture shows its thumbnail from the overview file, linking nowhere.
        failed = "thumbnails/%sIMG0006.jpg" % prefix
        self.assertIn("data/" + failed, files)
        self.assertIn('<img src="%s" alt="IMG0006"><div class="overview">' % failed, page)

        class Links(html.parser.HTMLParser):
            links = []

            def handle_starttag(self, tag, attrs):
                self.links += [v for n, v in attrs if n in ("src", "href")]
        parser = Links()
        parser.feed(page)
        for link in parser.links:
            self.assertIn("data/" + link, files)
        return parser.links

    def test_index_lists_every_picture_with_its_checksum(self):
        self.assertEqual(self.result.returncode, 3, self.result.stderr)
        links = self.check_index(mainbag(), "", ".png")
        self.assertIn("thumbnails/OVERVIEW.jpg", links)
        self.check_index(self.bag, "D042_", ".tif")

    def test_index_page_renders_in_chromium_with_every_thumbnail(self):
        chromium = tool("chromium")
        if not chromium:
            raise unittest.SkipTest("chromium is not installed")
        import cv2
        import re
        import numpy as np
        profile = os.path.join(WORK, "chromium-profile")
        flags = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--user-data-dir=" + profile]
        page = os.path.join(self.bag, "data", "index.html")
        # The page as it is in the bag: a screenshot that is not blank.
        shot = os.path.join(WORK, "index-screenshot.png")
        shutil.rmtree(profile, ignore_errors=True)
        if os.path.exists(shot):
            os.remove(shot)
        run([chromium, *flags, "--window-size=1000,2000", "--screenshot=" + shot, "file://" + page], timeout=120)
        image = cv2.imread(shot)
        self.assertIsNotNone(image, "no screenshot")
        self.assertGreater(image.std(), 20, "the screenshot is blank")
        colours = len(np.unique(image.reshape(-1, 3) // 8, axis=0))
        self.assertGreater(colours, 500, "no pictures in the screenshot")
        # The same page beside it with a script that reports, once everything
        # has loaded, every image that did not and every link to a JPEG (the
        # access copies, the contact sheet) that does not load as one (the
        # page itself runs none).
        with open(page, encoding="utf-8") as f:
            text = re.sub(r'<meta http-equiv="Content-Security-Policy"[^>]*>', "", f.read())
        probe = os.path.join(self.bag, "data", ".probe.html")
        report = ("<script>addEventListener('load', () => { const images = [...document.images];"
                  " const links = [...document.links].filter(a => a.href.endsWith('.jpg'));"
                  " const broken = images.filter(i => !(i.complete && i.naturalWidth > 0)).map(i => i.src);"
                  " let pending = links.length;"
                  " const done = () => { document.title = 'loaded ' + images.length + ' links ' +"
                  " links.length + ' broken ' + broken.join(' '); };"
                  " if (!pending) done();"
                  " for (const a of links) { const probe = new Image();"
                  " probe.onload = () => { if (--pending == 0) done(); };"
                  " probe.onerror = () => { broken.push(a.href); if (--pending == 0) done(); };"
                  " probe.src = a.href; } });</script>")
        with open(probe, "w", encoding="utf-8") as f:
            f.write(text.replace("</body>", report + "</body>"))
        try:
            shutil.rmtree(profile, ignore_errors=True)
            dom = run([chromium, *flags, "--virtual-time-budget=10000", "--dump-dom", "file://" + probe],
                      timeout=120).stdout
        finally:
            os.remove(probe)
            shutil.rmtree(profile, ignore_errors=True)
        title = re.search(r"<title>(.*?)</title>", dom)
        self.assertIsNotNone(title, dom[-2000:])
        # Five thumbnails, the failed picture's from the overview file, the
        # contact sheet; five access copies and the contact sheet linked.
        self.assertEqual(title.group(1).strip(), "loaded 7 links 6 broken")

    def test_resumed_run_indexes_every_picture_and_fills_in(self):
        bag = os.path.join(WORK, "refilled")
        shutil.rmtree(bag, ignore_errors=True)
        self.assertEqual(archive(disc(), bag, "-q", "--resolution", "base", "--access", "jpeg").returncode, 3)
        made = manifest(bag)
        # Derived files lost from a kept picture are made again from its
        # file, read back row by row: the same bytes as those made from the
        # decoder's rows.
        for lost in ("thumbnails/IMG0002.jpg", "access/IMG0003.jpg", "thumbnails/OVERVIEW.jpg", "index.html"):
            os.remove(os.path.join(bag, "data", lost))
        again = archive(disc(), bag, "--resolution", "base", "--access", "jpeg")
        self.assertEqual(again.returncode, 3, again.stderr)
        self.assertIn("(0 clean, 0 repaired, 1 failed, 5 kept from an earlier run)", again.stdout)
        self.assertEqual(comparable(bag)[0], {p: d for p, d in made.items()
                                              if not p.endswith(".json") and p != "data/index.html"})
        self.check_index(bag, "", ".png", ("clean",) * 5 + ("failed",))  # the damage lies above Base

    def test_other_derived_settings_refused_and_rebuilt_with_force(self):
        bag = os.path.join(WORK, "rederived")
        shutil.rmtree(bag, ignore_errors=True)
        base = ("-q", "--resolution", "base")
        self.assertEqual(archive(disc(), bag, *base, "--access", "jpeg").returncode, 3)
        before = manifest(bag)
        cases = [  # the run's options, the settings the refusal names
            ((), "--access jpeg:90 (this run: --access none)"),
            (("--access", "jpeg:60"), "--access jpeg:90 (this run: --access jpeg:60)"),
            (("--access", "jpeg", "--access-size", "100"), "--access-size none (this run: --access-size 100)"),
            (("--access", "jpeg", "--prefix", "D7_"), "--prefix none (this run: --prefix D7_)"),
        ]
        for options, named in cases:
            with self.subTest(options=options):
                refused = archive(disc(), bag, *base, *options)
                self.assertEqual(refused.returncode, 1)
                self.assertIn("was made with other settings: " + named, refused.stderr)
                self.assertEqual(manifest(bag), before)
        # With --force the bag is made again with the new ones; --keep-source
        # is not a setting: a later run adds the disc's files.
        forced = archive(disc(), bag, *base, "--access", "jpeg:60", "--prefix", "D7_", "--force")
        self.assertEqual(forced.returncode, 3, forced.stderr)
        self.assertEqual(sidecar(bag, "D7_IMG0001")["settings"]["access"], "jpeg:60")
        self.assertEqual([p for p in manifest(bag) if "IMG0001" in p],
                         ["data/D7_IMG0001.json", "data/D7_IMG0001.png", "data/access/D7_IMG0001.jpg",
                          "data/thumbnails/D7_IMG0001.jpg"])
        kept = archive(disc(), bag, "--resolution", "base", "--access", "jpeg:60", "--prefix", "D7_",
                       "--keep-source")
        self.assertEqual(kept.returncode, 3, kept.stderr)
        self.assertIn("data/source/PHOTO_CD/IMAGES/IMG0001.PCD", manifest(bag))
        self.assertIn("(0 clean, 0 repaired, 1 failed, 5 kept from an earlier run)", kept.stdout)

    def test_list_prints_every_picture_and_writes_nothing(self):
        def snapshot(*roots):
            found = []
            for root in roots:
                for directory, dirs, names in os.walk(root):
                    for name in dirs + names:
                        path = os.path.join(directory, name)
                        info = os.lstat(path)
                        found.append((path, info.st_size, info.st_mtime_ns))
            return sorted(found)
        empty, temporary = os.path.join(WORK, "list-cwd"), os.path.join(WORK, "list-tmp")
        for folder in (empty, temporary):
            shutil.rmtree(folder, ignore_errors=True)
            os.makedirs(folder)
        sources = [disc()] + ([os.path.join(WORK, "disc.iso")] if os.path.exists(os.path.join(WORK, "disc.iso")) else [])
        before = snapshot(empty, temporary, disc())
        environment = dict(os.environ, TMPDIR=temporary)
        expected = []
        for name in ("IMG0001", "IMG0002", "IMG0003", "IMG0004", "IMG0005"):
            meta = sidecar(mainbag(), name)
            header = meta["header"]
            film = (header["scene_balance_film"] or {}).get("name") or "-"
            expected.append([name, meta["resolution"], "%d x %d" % (meta["width"], meta["height"]),
                             header["orientation"]["meaning"], header["scan_time"], film])
        for source in sources:
            with self.subTest(disc=source):
                text = run([os.path.join(BIN, "filmarchive"), "--list", source], cwd=empty, env=environment)
                self.assertEqual(text.returncode, 0, text.stderr)
                lines = text.stdout.splitlines()
                self.assertEqual(len(lines), 7)
                for line, want in zip(lines, expected):
                    self.assertEqual([c.strip() for c in re.split(r"\s{2,}", line)], want)
                self.assertTrue(lines[5].startswith("IMG0006  4Base"), lines[5])  # its header reads
                self.assertEqual(lines[6], "total: 6 pictures (1 at 64Base, 2 at 16Base, 2 at 4Base, 1 at Base), "
                                           "and a contact sheet")
                listed = run([os.path.join(BIN, "filmarchive"), "--list", "--json", source], cwd=empty,
                             env=environment)
                self.assertEqual(listed.returncode, 0, listed.stderr)
                facts = json.loads(listed.stdout)
                self.assertEqual([[p["name"], p["resolution"], "%d x %d" % (p["width"], p["height"]),
                                   p["orientation"], p["scan_time"], p["film"] or "-"]
                                  for p in facts["pictures"][:5]], expected)
                self.assertEqual(facts["total"]["pictures"], 6)
        self.assertEqual(snapshot(empty, temporary, disc()), before)

    def test_refused_options_write_nothing(self):
        out = os.path.join(WORK, "never")
        shutil.rmtree(out, ignore_errors=True)
        badfields = os.path.join(WORK, "badfields.txt")
        with open(badfields, "w") as f:
            f.write("Contact-Name: Ada\nno colon\n")
        cases = [  # arguments, what the message says
            (["--bag-info", "Payload-Oxum=1.1"], "Payload-Oxum is computed by filmarchive on every run"),
            (["--bag-info", "Bagging-Date=2001-01-01"], "Bagging-Date is computed by filmarchive"),
            (["--bag-info", "Contact:Name=Ada"], "a label with a colon"),
            (["--bag-info", "Contact-Name"], "not LABEL=VALUE"),
            (["--bag-info-file", badfields], "line 2: not \"Label: value\""),
            (["--bag-info-file", os.path.join(WORK, "missing.txt")], "cannot be read"),
            (["--prefix", "../up"], "bad value for --prefix"),
            (["--access", "jpeg:0"], "bad value for --access"),
            (["--access-size", "100"], "--access-size goes with --access"),
        ]
        for arguments, message in cases:
            with self.subTest(arguments=arguments):
                result = archive(disc(), out, *arguments)
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(out))


class Unreadable(unittest.TestCase):
    """A pack the archiver may not read is said so, not taken for a damaged one."""

    def test_a_pack_without_permission_fails_as_such(self):
        # Root reads every file whatever its mode: the run is then made as
        # nobody, in a place nobody may write.
        command = [filmarchive()]
        if os.geteuid() == 0:
            if not tool("setpriv"):
                raise unittest.SkipTest("setpriv is not installed")
            command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", filmarchive()]
        place = os.path.join(WORK, "unreadable")
        tree = make_disc(os.path.join(place, "disc"), {"IMG0001.PCD": "IMG0001.PCD",
                                                       "IMG0002.PCD": "IMG0001.PCD"})
        os.chmod(os.path.join(tree, "PHOTO_CD", "IMAGES", "IMG0002.PCD"), 0)
        os.chmod(place, 0o777)
        bag = os.path.join(place, "bag")
        result = run(command + ["-q", tree, bag])
        self.assertEqual(result.returncode, 3, result.stderr)
        check_bag(bag)
        self.assertEqual(sidecar(bag, "IMG0001")["decoder"]["status"], "clean")
        # The pack is read once, into the copy the decoder reads: the
        # failure names the file the archiver could not read.
        self.assertIn("failed IMG0002:\n    PHOTO_CD/IMAGES/IMG0002.PCD: Permission denied\n",
                      result.stderr)
        self.assertNotIn("too short", result.stderr)


class RawImages(unittest.TestCase):
    """Raw images of the disc's ISO image, as pcdmake writes them: each kind
    archives to the same pictures and lists the same ones; a damaged sector
    is mended or reported with the pictures it lies under, and never ends
    clean; a cut image accounts for every pack; a sheet that points outside
    its folder is refused before anything is written."""

    KINDS = ("cue", "cue-mode1", "cue-mode1-2048", "cue-mode2-2336", "ccd", "toc", "bin")

    def setUp(self):
        self.iso = os.path.join(WORK, "disc.iso")
        if not os.path.exists(self.iso):
            raise unittest.SkipTest("xorriso is not installed")

    def raw(self, kind, name, *damage, iso=None):
        folder = os.path.join(WORK, "raw", name)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        made = run([os.path.join(BIN, "pcdmake"), "--raw", kind, *damage, iso or self.iso,
                    os.path.join(folder, "disc")])
        self.assertEqual(made.returncode, 0, made.stderr)
        return made.stdout.strip()

    def sector_of(self, pack, within=0, iso=None):
        """The sector of an ISO image of the disc that holds byte `within` of a pack."""
        with open(iso or self.iso, "rb") as f:
            image = f.read()
        with open(os.path.join(disc(), "PHOTO_CD", "IMAGES", pack), "rb") as f:
            start = image.find(f.read(65536))
        self.assertEqual(start % 2048, 0)
        return (start + within) // 2048

    def test_each_kind_gives_the_same_pictures_and_list(self):
        listed = run([filmarchive(), "--list", self.iso])
        self.assertEqual(listed.returncode, 0, listed.stderr)
        for kind in self.KINDS:
            with self.subTest(kind):
                image = self.raw(kind, kind)
                self.assertEqual(run([filmarchive(), "--list", image]).stdout, listed.stdout)
                bag = os.path.join(WORK, "raw", kind + "-bag")
                result = archive(image, bag, "-q")
                self.assertEqual(result.returncode, 3, result.stderr)
                self.assertEqual(comparable(bag), comparable(mainbag()))
                record = json.load(open(os.path.join(bag, "disc.json")))
                sectors = os.path.getsize(self.iso) // 2048
                self.assertEqual(record["sectors"]["read"], sectors)
                checked = "without_codes" if kind == "cue-mode1-2048" else "checked"
                self.assertEqual(record["sectors"][checked], sectors)
                self.assertEqual((record["sectors"]["repaired"], record["sectors"]["unreadable"]), (0, 0))
                for entry in record["image_files"]:
                    path = os.path.join(os.path.dirname(image), entry["path"])
                    self.assertEqual(entry["size"], os.path.getsize(path))
                    self.assertEqual(entry["sha256"], hashlib.sha256(open(path, "rb").read()).hexdigest())
                self.assertEqual(len(record["image_files"]), 1 if kind == "bin" else 2)

    def test_libcdio_reads_the_writers_images(self):
        if not tool("cd-info"):
            raise unittest.SkipTest("cd-info is not installed")
        for kind, option in (("cue", "--cue-file"), ("toc", "--toc-file")):
            with self.subTest(kind):
                image = self.raw(kind, "cdinfo-" + kind)
                info = run(["cd-info", "--no-device-info", "--iso9660", option, os.path.basename(image)],
                           cwd=os.path.dirname(image))
                self.assertIn("ISO 9660: %d blocks" % (os.path.getsize(self.iso) // 2048), info.stdout)
                self.assertIn("[LSN %6d]" % self.sector_of("IMG0001.PCD"), info.stdout)
                self.assertIn("CD-ROM with ISO 9660 filesystem", info.stdout)

    def test_a_damaged_sector_is_mended_or_reported(self):
        # A disc of two packs that archives clean.
        tree = make_disc(os.path.join(WORK, "raw", "two-tree"),
                         {"IMG0002.PCD": "IMG0002.PCD", "IMG0003.PCD": "IMG0003.PCD"})
        iso = make_iso(tree, os.path.join(WORK, "raw", "two.iso"))
        repaired_at = self.sector_of("IMG0003.PCD", 40000, iso)
        lost_at = self.sector_of("IMG0002.PCD", 5 * 2048, iso)
        cases = [
            # what, kind, damage, status, sector, its state in the sidecar, picture
            ("one byte of a Mode 2 sector", "cue", repaired_at, ("--damage-offset", "900"), 2,
             "repaired", "IMG0003"),
            ("one byte of a Mode 1 sector", "ccd", repaired_at, ("--damage-offset", "900"), 2,
             "repaired", "IMG0003"),
            ("many bytes of data and parity", "toc", lost_at,
             ("--damage-offset", "30", "--damage-bytes", "2000"), (2, 3), "unreadable, used as read",
             "IMG0002"),
        ]
        for what, kind, sector, damage, status, state, picture in cases:
            with self.subTest(what):
                image = self.raw(kind, "damaged", "--damage-sector", str(sector), *damage, iso=iso)
                bag = os.path.join(WORK, "raw", "damaged-bag")
                shutil.rmtree(bag, ignore_errors=True)
                result = archive(image, bag, "-q", "--keep-source")
                if isinstance(status, tuple):
                    self.assertIn(result.returncode, status, result.stderr)
                else:
                    self.assertEqual(result.returncode, status, result.stderr)
                record = sidecar(bag, picture)
                self.assertEqual(record["disc_sectors"], [
                    {"sector": sector, "state": state,
                     "problem": "EDC mismatch" if state == "repaired" else "EDC mismatch, beyond repair"}])
                self.assertIn("disc sector %d: " % sector, result.stderr)
                self.assertIn("sector %d: " % sector, result.stderr)
                self.assertIn("IMAGES/%s.PCD" % picture, result.stderr)
                others = [n for n in sidecars(bag) if n != picture]
                self.assertTrue(all("disc_sectors" not in sidecar(bag, n) for n in others))
                counts = json.load(open(os.path.join(bag, "disc.json")))["sectors"]
                lost = state != "repaired"
                self.assertEqual((counts["repaired"], counts["unreadable"]), (int(not lost), int(lost)))
                self.assertEqual(counts["damaged"][0]["sector"], sector)
                copy = open(os.path.join(bag, "data", "source", "PHOTO_CD", "IMAGES", picture + ".PCD"), "rb").read()
                original = open(os.path.join(disc(), "PHOTO_CD", "IMAGES", picture + ".PCD"), "rb").read()
                # The copy is the file as read: mended, or with the damaged bytes.
                self.assertEqual(copy == original, not lost)
                if not lost:
                    import numpy as np
                    self.assertTrue(np.array_equal(readrgb(os.path.join(bag, "data", picture + ".png")),
                                                   readrgb(os.path.join(mainbag(), "data", picture + ".png"))))
                elif result.returncode == 2:
                    self.assertNotEqual(record["decoder"]["status"], "failed")

    def test_a_cut_image_accounts_for_every_pack(self):
        cut = self.sector_of("IMG0003.PCD") + 10
        image = self.raw("cue", "cut", "--cut", str(cut * 2352 + 1000))
        bag = os.path.join(WORK, "raw", "cut-bag")
        shutil.rmtree(bag, ignore_errors=True)
        result = archive(image, bag, "-q")
        self.assertEqual(result.returncode, 3, result.stderr)
        self.assertEqual(sidecars(bag), sidecars(mainbag()))
        for name in ("IMG0001", "IMG0002"):
            self.assertEqual(sidecar(bag, name), sidecar(mainbag(), name) | {"provenance": sidecar(bag, name)["provenance"]})
        for name in ("IMG0003", "IMG0004", "IMG0005", "IMG0006", "OVERVIEW"):
            self.assertEqual(sidecar(bag, name)["decoder"]["status"], "failed", name)
            self.assertIn("the image ends before this file does", sidecar(bag, name)["failure"])
        self.assertIn("disc.bin ends inside sector %d of track 1" % cut, result.stderr)

    def test_a_sheet_reads_nothing_outside_its_folder(self):
        image = self.raw("cue", "hostile")
        folder = os.path.dirname(image)
        shutil.move(os.path.join(folder, "disc.bin"), os.path.join(WORK, "raw", "outside.bin"))
        os.symlink(os.path.join(WORK, "raw", "outside.bin"), os.path.join(folder, "link.bin"))
        for what, named in (("a parent folder", "../outside.bin"), ("an absolute path", os.path.join(WORK, "raw", "outside.bin")),
                            ("a link leading out", "link.bin"), ("a missing file", "gone.bin")):
            with self.subTest(what):
                with open(image, "w") as f:
                    f.write('FILE "%s" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n' % named)
                bag = os.path.join(WORK, "raw", "hostile-bag")
                shutil.rmtree(bag, ignore_errors=True)
                for args in (["--list", image], [image, bag]):
                    result = run([filmarchive(), *args])
                    self.assertEqual(result.returncode, 1, result.stderr)
                    self.assertEqual(result.stdout, "")
                    self.assertIn(named, result.stderr)
                    self.assertEqual(len(result.stderr.strip().splitlines()), 1, result.stderr)
                self.assertFalse(os.path.exists(bag))


class DiscTrust(unittest.TestCase):
    """Whatever a disc holds, it can neither forge the bag's records, hide a
    pack, nor make the archiver read what it writes or delete what it reads."""

    def fresh(self, name):
        path = os.path.join(WORK, name)
        shutil.rmtree(path, ignore_errors=True)
        return path

    def test_disc_text_stays_one_bag_info_value(self):
        placeholder = "V" * 32  # a volume label's length
        forged = "B\nDisc-File-List-SHA256: 00\nX:1"
        cases = [  # what, the disc's directory name or image file name, image label
            ("a folder's name", "dn\nPayload-Oxum: 7.7", None),
            ("an image file's name", "in\nPayload-Oxum: 7.7.iso", None),
            ("an image's volume label", "label.iso", forged),
        ]
        for what, name, label in cases:
            with self.subTest(what):
                place = self.fresh("forge")
                os.makedirs(place)
                tree = make_disc(os.path.join(place, name if not name.endswith(".iso") else "tree"),
                                 {"IMG0001.PCD": "IMG0001.PCD"})
                disc = tree
                if name.endswith(".iso"):
                    if not tool("xorriso"):
                        raise unittest.SkipTest("xorriso is not installed")
                    disc = make_iso(tree, os.path.join(place, "made.iso"), ("-R", "-V", placeholder))
                    if label:
                        with open(disc, "rb") as f:
                            data = f.read()
                        with open(disc, "wb") as f:
                            f.write(data.replace(placeholder.encode(), label.ljust(32).encode()))
                    os.rename(disc, os.path.join(place, name))
                    disc = os.path.join(place, name)
                bag = os.path.join(place, "bag")
                for run_number in (1, 2):
                    result = archive(disc, bag)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    with open(os.path.join(bag, "bag-info.txt")) as f:
                        labels = [line.split(":")[0] for line in f.read().split("\n") if line]
                    for owned in ("Payload-Oxum", "Disc-Label", "Disc-File-List-SHA256",
                                  "External-Identifier", "External-Description"):
                        self.assertEqual(labels.count(owned), 1, (owned, labels))
                    self.assertEqual(sorted(labels), sorted(set(labels)))
                self.assertIn("1 kept from an earlier run", result.stdout)
                with open(os.path.join(bag, "bag-info.txt")) as f:
                    self.assertIn("\\x0A", f.read())

    def test_semicolons_and_formulas_in_names_keep_every_pack(self):
        if not tool("xorriso"):
            raise unittest.SkipTest("xorriso is not installed")
        names = ["IMG0001", "Roll 3;frame 2", "+SUM(1;2)", "=1+2", "-rf", "@SUM(1)", "'quoted"]
        for options in (("-R", "-J"), ("-J",)):
            with self.subTest(options=options):
                tree = make_disc(self.fresh("semicolon-tree"), {n + ".PCD": "IMG0001.PCD" for n in names})
                image = make_iso(tree, os.path.join(WORK, "semicolon.iso"), options)
                bag = self.fresh("semicolon-bag")
                result = archive(image, bag)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn("pictures: %d (%d clean" % (len(names), len(names)), result.stdout)
                self.assertEqual(sidecars(bag), sorted(names + ["OVERVIEW"]))
                # A spreadsheet shows the index's cells as text; one leading
                # "'" off each gives the disc's name again.
                with open(os.path.join(bag, "data", "index.csv"), newline="", encoding="utf-8") as f:
                    cells = [row["name"] for row in csv.DictReader(f)]
                self.assertFalse([c for c in cells if c[:1] in ("=", "+", "-", "@", "\t", "\r")], cells)
                self.assertEqual(sorted(c[1:] if c.startswith("'") else c for c in cells), sorted(names))

    def test_disc_and_output_directory_never_inside_each_other(self):
        tree = make_disc(self.fresh("apart-disc"), {"IMG0001.PCD": "IMG0001.PCD"})
        bag = self.fresh("apart-bag")
        self.assertEqual(archive(tree, bag, "-q", "--keep-source").returncode, 0)
        source = os.path.join(bag, "data", "source")
        before = manifest(bag)
        cases = [  # what, disc, output directory, the message's words
            ("the bag's source copies into the bag", source, bag, "lies inside the output directory"),
            ("a folder of the disc", os.path.join(source, "PHOTO_CD", "IMAGES"), bag,
             "lies inside the output directory"),
            ("a bag inside the disc", tree, os.path.join(tree, "PHOTO_CD", "bag"),
             "lies inside the disc"),
            ("the disc as its own bag", tree, tree, "lies inside the output directory"),
        ]
        for what, disc, out, words in cases:
            with self.subTest(what):
                result = archive(disc, out, "--force")
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertIn(words, result.stderr)
                self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
        self.assertEqual(manifest(bag), before)
        self.assertTrue(os.path.isfile(os.path.join(source, "PHOTO_CD", "IMAGES", "IMG0001.PCD")))
        self.assertFalse(os.path.exists(os.path.join(tree, "PHOTO_CD", "bag")))
        self.assertEqual(sorted(os.listdir(tree)), ["PHOTO_CD"])
        check_bag(bag)
        if tool("xorriso"):
            image = make_iso(tree, os.path.join(bag, "disc.iso"))
            result = archive(image, bag)
            self.assertEqual(result.returncode, 1, result.stderr)
            self.assertIn("lies inside the output directory", result.stderr)

    def test_a_disc_changing_during_the_run_is_recorded_as_decoded(self):
        tree = make_disc(self.fresh("changing-disc"), {"IMG0001.PCD": "IMG0001.PCD"})
        pack = os.path.join(tree, "PHOTO_CD", "IMAGES", "IMG0001.PCD")
        with open(pack, "rb") as f:
            decoded = hashlib.sha256(f.read()).hexdigest()
        # A decoder that changes the pack on the disc as it decodes it.
        decoder = os.path.join(WORK, "changing-decoder")
        with open(decoder, "w") as f:
            f.write("#!/bin/sh\ncase \"$*\" in *images/IMG0001*) printf changed >> '%s';; esac\n"
                    "exec '%s' \"$@\"\n" % (pack, os.path.join(BIN, "filmscan")))
        os.chmod(decoder, 0o755)
        bag = self.fresh("changing-bag")
        result = archive(tree, bag, "--keep-source", "--decoder", decoder, "-j", "1")
        self.assertEqual(result.returncode, 0, result.stderr)
        provenance = sidecar(bag, "IMG0001")["provenance"]["sources"][0]
        self.assertEqual(provenance["sha256"], decoded)
        with open(os.path.join(bag, "disc.json")) as f:
            record = {entry["path"]: entry for entry in json.load(f)["files"]}
        self.assertEqual(record["PHOTO_CD/IMAGES/IMG0001.PCD"]["sha256"], decoded)
        self.assertNotIn("data/source/PHOTO_CD/IMAGES/IMG0001.PCD", manifest(bag))
        self.assertIn("IMG0001.PCD: not kept: it changed on the disc after it was decoded", result.stderr)

    def test_a_failure_to_write_here_is_no_reason_to_fall_back(self):
        tree = make_disc(self.fresh("full-disc"), {"IMG0002.PCD": "IMG0002.PCD"})
        # A decoder whose output cannot be written at 4Base, as on a full disk.
        decoder = os.path.join(WORK, "full-decoder")
        with open(decoder, "w") as f:
            f.write("#!/bin/sh\ncase \" $* \" in *\" -4Base \"*) echo 'Error while writing.' >&2; exit 2;; esac\n"
                    "exec '%s' \"$@\"\n" % os.path.join(BIN, "filmscan"))
        os.chmod(decoder, 0o755)
        bag = self.fresh("full-bag")
        result = archive(tree, bag, "--decoder", decoder)
        self.assertEqual(result.returncode, 3, result.stdout + result.stderr)
        meta = sidecar(bag, "IMG0002")
        self.assertEqual(meta["decoder"]["status"], "failed")
        self.assertRegex(meta["failure"], r"^4Base: cannot write the decoded picture: ")
        self.assertIsNone(meta["resolution_fallback"])
        self.assertFalse(os.path.exists(os.path.join(bag, "data", "IMG0002.png")))
        # Resumed with room to write: made at the pack's own resolution.
        result = archive(tree, bag)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(sidecar(bag, "IMG0002")["resolution"], "4Base")

    def test_special_files_are_reported_never_opened(self):
        tree = make_disc(self.fresh("special-disc"), {"IMG0001.PCD": "IMG0001.PCD"})
        images = os.path.join(tree, "PHOTO_CD", "IMAGES")
        os.mkfifo(os.path.join(images, "FIFO.PCD"))
        os.symlink("FIFO.PCD", os.path.join(images, "LINK.PCD"))
        expected = ["PHOTO_CD/IMAGES/FIFO.PCD: a FIFO, not a regular file",
                    "PHOTO_CD/IMAGES/LINK.PCD: a link to PHOTO_CD/IMAGES/FIFO.PCD, a FIFO"]
        try:
            os.mknod(os.path.join(images, "NULL.PCD"), 0o644 | stat.S_IFCHR, os.makedev(1, 3))
            expected.append("PHOTO_CD/IMAGES/NULL.PCD: a character device")
        except PermissionError:
            pass
        bag = self.fresh("special-bag")
        # Were a FIFO opened, the run would wait for a writer: the timeout
        # only ends such a hang.
        result = archive(tree, bag, "-q", timeout=300)
        listing = run([filmarchive(), "--list", tree], timeout=300)
        self.assertEqual(result.returncode, 3, result.stderr)
        self.assertEqual(listing.returncode, 3, listing.stderr)
        for problem in expected:
            self.assertIn("refused: " + problem, result.stderr)
            self.assertIn("refused: " + problem, listing.stderr)
        self.assertEqual(sidecars(bag), ["IMG0001", "OVERVIEW"])


def with_byte_changed(pack, offset=200 * 2048 + 1000):
    """The pack with one byte of its Base luma changed: the same size, other bytes."""
    data = bytearray(pack)
    data[offset] ^= 0x55
    return bytes(data)


def vouch_for_manifest(bag):
    """The tag manifest's line for the manifest made current, as a run that
    finished the bag leaves it."""
    path = os.path.join(bag, "tagmanifest-sha256.txt")
    lines = open(path).read().splitlines()
    digest = hashlib.sha256(open(os.path.join(bag, "manifest-sha256.txt"), "rb").read()).hexdigest()
    with open(path, "w") as f:
        f.writelines(("%s  manifest-sha256.txt" % digest if line.endswith("  manifest-sha256.txt") else line)
                     + "\n" for line in lines)


def relist(bag, path):
    """The manifest line of `path` made to match the file, as sha256sum
    would make it (the tag manifest left as it was)."""
    listed = manifest(bag)
    listed[path] = hashlib.sha256(open(os.path.join(bag, path), "rb").read()).hexdigest()
    with open(os.path.join(bag, "manifest-sha256.txt"), "w") as f:
        f.writelines("%s  %s\n" % (d, p) for p, d in sorted(listed.items()))


class Trust(unittest.TestCase):
    """What a resume keeps is what this disc's bytes make: another disc, a
    re-ripped pack and a damaged or hand-edited bag are never blessed; the
    bag's tag files are read as RFC 8493 allows and never waited on."""

    def fresh(self, name):
        bag = os.path.join(WORK, name)
        shutil.rmtree(bag, ignore_errors=True)
        return bag

    def two_packs(self, name, first=None, second=None):
        pack = pack_bytes("IMG0001.PCD")
        return make_disc(os.path.join(WORK, name), {"IMG0001.PCD": first or pack, "IMG0002.PCD": second or pack})

    def test_identity_is_the_bytes_the_pictures_were_made_from(self):
        pack = pack_bytes("IMG0001.PCD")
        bag = self.fresh("bytes-bag")
        self.assertEqual(archive(self.two_packs("bytes-a"), bag, "-q").returncode, 0)
        made = comparable(bag)
        # Another disc of the same names and sizes: refused, the bag untouched.
        other = self.two_packs("bytes-b", with_byte_changed(pack), with_byte_changed(pack, 200 * 2048 + 9))
        before = manifest(bag)
        refused = archive(other, bag)
        self.assertEqual(refused.returncode, 1, refused.stdout)
        self.assertIn("holds the bag of another disc", refused.stderr)
        self.assertEqual(manifest(bag), before)
        # A re-ripped pack of the same size: that picture is made again from
        # the new bytes, the other kept; the sidecar names the bytes decoded.
        reripped = self.two_packs("bytes-a", pack, with_byte_changed(pack))
        result = archive(reripped, bag)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("IMG0001: kept from an earlier run", result.stdout)
        self.assertIn("IMG0002: written, Base", result.stdout)
        source = sidecar(bag, "IMG0002")["provenance"]["sources"][0]
        self.assertEqual(source["sha256"], hashlib.sha256(with_byte_changed(pack)).hexdigest())
        self.assertNotEqual(manifest(bag)["data/IMG0002.png"], made[0]["data/IMG0002.png"])
        # Another disc given --force: the bag made again from it.
        forced = archive(other, bag, "-q", "--force")
        self.assertEqual(forced.returncode, 0, forced.stderr)
        self.assertIn("Disc-Label: bytes-b\n", open(os.path.join(bag, "bag-info.txt")).read())

    def test_a_bag_a_cut_pack_left_is_completed_once_the_pack_is_whole(self):
        pack = pack_bytes("IMG0001.PCD")
        bag = self.fresh("cut-bag")
        first = archive(self.two_packs("cut-disc", pack, pack[:len(pack) // 2]), bag, "-q")
        self.assertIn(first.returncode, (2, 3), first.stdout + first.stderr)
        # Read again whole: the file list differs, the bytes of IMG0001 do not.
        again = archive(self.two_packs("cut-disc"), bag)
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertIn("IMG0001: kept from an earlier run", again.stdout)
        self.assertIn("IMG0002: written, Base", again.stdout)
        fresh = self.fresh("cut-fresh")
        self.assertEqual(archive(self.two_packs("cut-disc"), fresh, "-q").returncode, 0)
        self.assertEqual(comparable(bag), comparable(fresh))

    def test_damage_and_hand_edits_are_made_good_never_kept(self):
        tree = self.two_packs("damage-disc")
        # What is done to the finished bag, and whether the warning of a
        # manifest changed by hand is given.
        def picture_relisted(bag):
            with open(os.path.join(bag, "data", "IMG0001.png"), "r+b") as f:
                f.seek(-20, 2)
                byte = f.read(1)
                f.seek(-20, 2)
                f.write(bytes([byte[0] ^ 1]))
            relist(bag, "data/IMG0001.png")

        def sidecar_relisted(bag):
            meta = sidecar(bag, "IMG0001")
            meta["resolution"] = "16Base"
            with open(os.path.join(bag, "data", "IMG0001.json"), "w") as f:
                json.dump(meta, f)
            relist(bag, "data/IMG0001.json")

        def picture_changed(bag):
            with open(os.path.join(bag, "data", "IMG0001.png"), "r+b") as f:
                f.seek(-20, 2)
                f.write(b"\0\0\0\0")

        def thumbnail_changed(bag):
            with open(os.path.join(bag, "data", "thumbnails", "IMG0001.jpg"), "ab") as f:
                f.write(b"\0")

        cases = [(picture_relisted, True), (sidecar_relisted, True), (picture_changed, False),
                 (thumbnail_changed, False)]
        for damage, warned in cases:
            with self.subTest(damage=damage.__name__):
                bag = self.fresh("damage-bag")
                self.assertEqual(archive(tree, bag, "-q").returncode, 0)
                made = comparable(bag)
                damage(bag)
                result = archive(tree, bag)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn("IMG0001: written, Base", result.stdout)
                self.assertEqual("manifest-sha256.txt was changed after the bag was finished" in result.stderr,
                                 warned, result.stderr)
                self.assertEqual(comparable(bag), made)

    def test_a_second_run_stays_out_whatever_is_removed(self):
        bag = self.fresh("lock-trust-bag")
        first = subprocess.Popen([filmarchive(), "-q", "-j", "1", disc(), bag],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        deadline = time.time() + 60
        scratch = []
        while not scratch and time.time() < deadline:
            scratch = [n for n in os.listdir(bag) if n.startswith(".filmarchive-work-")] if os.path.isdir(bag) else []
            time.sleep(0.01)
        self.assertTrue(scratch)
        # Every hidden file a lock could be kept in, removed.
        for name in os.listdir(bag):
            if name.startswith(".") and not name.startswith(".filmarchive-work-"):
                os.remove(os.path.join(bag, name))
        second = run([filmarchive(), "-q", disc(), bag])
        alive = os.path.isdir(os.path.join(bag, scratch[0]))
        out, err = first.communicate()
        self.assertEqual(second.returncode, 1, second.stderr)
        self.assertIn("another run is writing", second.stderr)
        self.assertTrue(alive or first.returncode is not None)
        self.assertEqual(first.returncode, 3, err)
        check_bag(bag)

    def test_disc_files_named_like_temporaries_stay_in_the_bag(self):
        tree = self.two_packs("partial-disc")
        notes = os.path.join(tree, "PHOTO_CD", "NOTES.partial-999999999")
        with open(notes, "w") as f:
            f.write("the lab's notes")
        bag = self.fresh("partial-bag")
        self.assertEqual(archive(tree, bag, "-q", "--keep-source").returncode, 0)
        copy = "data/source/PHOTO_CD/NOTES.partial-999999999"
        for options in ((), ("--keep-source",)):
            with self.subTest(options=options):
                result = archive(tree, bag, "-q", *options)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertTrue(os.path.exists(os.path.join(bag, copy)))
                self.assertIn(copy, manifest(bag))

    def test_tag_files_that_are_no_regular_files_are_refused_at_once(self):
        tree = self.two_packs("tagfile-disc")
        fifo = os.path.join(WORK, "fields.fifo")
        if os.path.exists(fifo):
            os.remove(fifo)
        os.mkfifo(fifo)
        refused = run([filmarchive(), "--bag-info-file", fifo, tree, self.fresh("tagfile-given")], timeout=60)
        self.assertEqual(refused.returncode, 1)
        self.assertIn("--bag-info-file %s: not a regular file" % fifo, refused.stderr)
        # A FIFO or a link to /dev/zero in place of a tag file: --verify says
        # so (status 4), a run into the bag refuses it (status 1); neither waits.
        for name in ("bagit.txt", "bag-info.txt"):
            for kind in ("fifo", "zero"):
                with self.subTest(name=name, kind=kind):
                    bag = self.fresh("tagfile-bag")
                    self.assertEqual(archive(tree, bag, "-q").returncode, 0)
                    os.remove(os.path.join(bag, name))
                    if kind == "fifo":
                        os.mkfifo(os.path.join(bag, name))
                    else:
                        os.symlink("/dev/zero", os.path.join(bag, name))
                    verified = run([filmarchive(), "--verify", bag], timeout=60)
                    self.assertEqual(verified.returncode, 4, verified.stdout)
                    self.assertIn(name + ": ", verified.stderr)
                    if name == "bag-info.txt":
                        again = run([filmarchive(), tree, bag], timeout=60)
                        self.assertEqual(again.returncode, 1, again.stdout)
                        self.assertIn(name, again.stderr)

    def test_a_payload_folder_that_is_a_link_is_refused(self):
        tree = self.two_packs("link-disc")
        bag = self.fresh("link-bag")
        self.assertEqual(archive(tree, bag, "-q").returncode, 0)
        outside = os.path.join(WORK, "link-outside")
        shutil.rmtree(outside, ignore_errors=True)
        os.rename(os.path.join(bag, "data"), outside)
        os.symlink(outside, os.path.join(bag, "data"))
        before = sorted(os.listdir(outside))
        verified = run([filmarchive(), "--verify", bag])
        self.assertEqual(verified.returncode, 4)
        self.assertIn("data: a link, not the payload folder", verified.stderr)
        os.remove(os.path.join(outside, "IMG0002.png"))
        again = run([filmarchive(), tree, bag])
        self.assertEqual(again.returncode, 1)
        self.assertIn("is a link", again.stderr)
        self.assertEqual(sorted(os.listdir(outside)), [n for n in before if n != "IMG0002.png"])

    def test_line_ends_and_byte_order_marks_rfc_8493_allows(self):
        tree = self.two_packs("crlf-disc")
        bag = self.fresh("crlf-bag")
        self.assertEqual(archive(tree, bag, "-q").returncode, 0)

        def rewrite(mark):
            """bag-info.txt and the manifest with CR LF line ends (and a
            byte-order mark when asked), the tag manifest made current."""
            for name in ("bag-info.txt", "manifest-sha256.txt"):
                path = os.path.join(bag, name)
                text = open(path, "rb").read().replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
                with open(path, "wb") as f:
                    f.write((b"\xef\xbb\xbf" if mark else b"") + text)
            lines = open(os.path.join(bag, "tagmanifest-sha256.txt")).read().splitlines()
            digests = {name: hashlib.sha256(open(os.path.join(bag, name), "rb").read()).hexdigest()
                       for name in ("bag-info.txt", "manifest-sha256.txt")}
            with open(os.path.join(bag, "tagmanifest-sha256.txt"), "w") as f:
                for line in lines:
                    digest, name = line.split("  ", 1)
                    f.write("%s  %s\n" % (digests.get(name, digest), name))

        rewrite(False)
        verified = run([filmarchive(), "--verify", bag])
        self.assertEqual(verified.returncode, 0, verified.stderr)
        self.assertEqual(bagit_check.validate(bag), [])
        # A byte-order mark at the start of each: the resume reads them as
        # the same files, and writes them back without one.
        rewrite(True)
        result = archive(tree, bag)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("IMG0001: kept from an earlier run", result.stdout)
        self.assertEqual(result.stderr, "")
        info = open(os.path.join(bag, "bag-info.txt"), encoding="utf-8").read()
        self.assertEqual(info.count("Bagging-Date:"), 1, info)
        self.assertFalse(info.startswith("\ufeff"))
        # A tag manifest is optional.
        os.remove(os.path.join(bag, "tagmanifest-sha256.txt"))
        verified = run([filmarchive(), "--verify", bag])
        self.assertEqual(verified.returncode, 0, verified.stderr)


class Bookkeeping(unittest.TestCase):
    """The manifest is appended to as files are placed and written whole a
    handful of times a run, never once per file; manifests in other
    algorithms, asked for with --manifest, check with their sums' programs
    and with --verify, and bind a resume like the other settings."""

    def setUp(self):
        self.place = os.path.join(WORK, "bookkeeping")
        shutil.rmtree(self.place, ignore_errors=True)
        os.makedirs(self.place)

    def test_the_manifest_is_placed_a_handful_of_times_for_sixty_pictures(self):
        if not shutil.which("strace"):
            self.skipTest("strace not installed")
        sixty = os.path.join(self.place, "disc")
        subprocess.run([os.path.join(BIN, "pcdmake"), "--disc", "bench:60", sixty], check=True,
                       stdout=subprocess.DEVNULL)
        bag = os.path.join(self.place, "bag")
        trace = os.path.join(self.place, "renames")
        # LeakSanitizer cannot run under ptrace: off for a sanitized build.
        traced = dict(os.environ)
        traced["ASAN_OPTIONS"] = ":".join(filter(None, [traced.get("ASAN_OPTIONS"),
                                                        "detect_leaks=0"]))
        result = run(["strace", "-f", "-qq", "-e", "trace=rename,renameat,renameat2", "-o", trace,
                      os.path.join(BIN, "filmarchive"), "-q", "-j", "8", "--resolution", "base",
                      sixty, bag], env=traced)
        self.assertEqual(result.returncode, 0, result.stderr)
        check_bag(bag)
        self.assertEqual(len([p for p in manifest(bag) if p.endswith(".json")]), 60)
        with open(trace) as f:
            placed = [line for line in f if re.search(r'/manifest-sha256\.txt", ', line)]
        self.assertLessEqual(len(placed), 5, "".join(placed))

    def test_other_algorithms_check_and_bind_a_resume(self):
        bag = os.path.join(self.place, "bag")
        options = ("--resolution", "base", "--manifest", "md5,sha512")
        result = archive(disc(), bag, *options)
        self.assertEqual(result.returncode, 3, result.stderr)
        check_bag(bag)
        programs = {"sha256": "sha256sum", "sha512": "sha512sum", "md5": "md5sum"}
        for algorithm, program in programs.items():
            for kind in ("manifest", "tagmanifest"):
                name = "%s-%s.txt" % (kind, algorithm)
                with self.subTest(manifest=name):
                    check = run([program, "-c", "--quiet", name], cwd=bag)
                    self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
                    self.assertEqual(sorted(manifest(bag, name)), sorted(manifest(bag)) if kind == "manifest"
                                     else sorted(manifest(bag, "tagmanifest-sha256.txt")))
        self.assertFalse(os.path.exists(os.path.join(bag, "manifest-sha1.txt")))

        # A file changed since: every manifest finds it.
        picture = os.path.join(bag, "data", "IMG0001.png")
        original = open(picture, "rb").read()
        with open(picture, "r+b") as f:
            f.seek(len(original) // 2)
            f.write(bytes([original[len(original) // 2] ^ 1]))
        verified = run([os.path.join(BIN, "filmarchive"), "--verify", bag])
        self.assertEqual(verified.returncode, 4)
        for suffix in ("checksum differs", "checksum differs (sha512)", "checksum differs (md5)"):
            self.assertIn("data/IMG0001.png: %s\n" % suffix, verified.stderr)
        with open(picture, "wb") as f:
            f.write(original)

        # Other algorithms are other settings; the same ones resume.
        refused = archive(disc(), bag, "--resolution", "base")
        self.assertEqual(refused.returncode, 1)
        self.assertIn("--manifest sha256,sha512,md5 (this run: --manifest sha256)", refused.stderr)
        resumed = archive(disc(), bag, "--resolution", "base", "--manifest", "sha512,md5")
        self.assertEqual(resumed.returncode, 3, resumed.stderr)
        self.assertRegex(resumed.stdout, r"[1-9]\d* kept from an earlier run")
        check_bag(bag)
        for bad in ("sha384", "sha256,", "SHA512", ""):
            with self.subTest(manifest=bad):
                result = archive(disc(), os.path.join(self.place, "never"), "--manifest", bad)
                self.assertEqual(result.returncode, 1)
                self.assertIn("--manifest", result.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.place, "never")))


class PeopleAndFrames(unittest.TestCase):
    """What photo managers read: the people, the rights and the dates in
    EXIF and XMP of every format, and a resolution that states the frame
    scanned whatever size is written."""

    PEOPLE = ("--creator", "Ada Lovelace", "--creator", "\u00c9mile Zola", "--rights", "CC BY 4.0",
              "--date-taken", "1987-06-14T15:20+02:00")
    LIMITS = (("base", "tiff"), ("4base", "png"), ("16base", "png"), ("64base", "png"))

    @classmethod
    def setUpClass(cls):
        """IMG0005 alone, a 64Base scan at 11.48 um, written at each
        resolution in turn, with an access copy half its size."""
        cls.disc = os.path.join(WORK, "one-pack")
        shutil.rmtree(cls.disc, ignore_errors=True)
        shutil.copytree(disc(), cls.disc)
        for name in os.listdir(os.path.join(cls.disc, "PHOTO_CD", "IMAGES")):
            if name != "IMG0005.PCD":
                os.remove(os.path.join(cls.disc, "PHOTO_CD", "IMAGES", name))
        os.remove(os.path.join(cls.disc, "PHOTO_CD", "OVERVIEW.PCD"))
        cls.results = {}
        for limit, fmt in cls.LIMITS:
            bag = os.path.join(WORK, "frame-" + limit)
            shutil.rmtree(bag, ignore_errors=True)
            cls.results[limit] = archive(cls.disc, bag, "-q", "--depth", "8", "--format", fmt,
                                         "--resolution", limit, "--access", "jpeg", *cls.PEOPLE)

    def bag(self, limit):
        return os.path.join(WORK, "frame-" + limit)

    def files(self, limit):
        fmt = dict(self.LIMITS)[limit]
        return [os.path.join(self.bag(limit), "data", "IMG0005." + ("tif" if fmt == "tiff" else "png")),
                os.path.join(self.bag(limit), "data", "access", "IMG0005.jpg")]

    def exiftool(self, path):
        result = run(["exiftool", "-j", "-a", "-G1", "-n", path])
        self.assertEqual(result.returncode, 0, result.stderr)
        return json.loads(result.stdout)[0]

    def test_every_resolution_states_the_same_frame(self):
        if not tool("exiftool"):
            raise unittest.SkipTest("exiftool is not installed")
        frame = 6144 * 11.48 / 1000  # millimetres: the 64Base scan's long edge
        for limit, _ in self.LIMITS:
            self.assertEqual(self.results[limit].returncode, 0, self.results[limit].stderr)
            self.assertEqual(sidecar(self.bag(limit), "IMG0005")["resolution_scanned"], "64Base")
            for path in self.files(limit) + [os.path.join(self.bag(limit), "data", "thumbnails",
                                                          "IMG0005.jpg")]:
                with self.subTest(limit=limit, file=os.path.relpath(path, self.bag(limit))):
                    tags = self.exiftool(path)
                    edge = max(v for k, v in tags.items() if k.endswith((":ImageWidth", ":ImageHeight")))
                    self.assertAlmostEqual(edge / tags["IFD0:XResolution"] * 25.4, frame, places=2)
                    self.assertEqual(tags["IFD0:ResolutionUnit"], 2)
                    if path.endswith(".png"):
                        self.assertEqual(tags["PNG-pHYs:PixelsPerUnitX"],
                                         round(tags["IFD0:XResolution"] / 0.0254))
                    if path.endswith(".jpg"):
                        self.assertEqual(tags["JFIF:XResolution"], round(tags["IFD0:XResolution"]))

    def test_exiftool_and_exiv2_read_the_people_and_the_dates(self):
        if not tool("exiftool"):
            raise unittest.SkipTest("exiftool is not installed")
        files = self.files("base") + self.files("16base")
        for path in files:
            with self.subTest(file=os.path.relpath(path, WORK)):
                tags = self.exiftool(path)
                expected = {
                    "IFD0:Artist": "Ada Lovelace; \u00c9mile Zola",
                    "IFD0:Copyright": "CC BY 4.0",
                    "ExifIFD:DateTimeOriginal": "1987:06:14 15:20:00",
                    "ExifIFD:OffsetTimeOriginal": "+02:00",
                    "ExifIFD:CreateDate": "2001:06:27 05:33:36",
                    "ExifIFD:OffsetTimeDigitized": "+00:00",
                    "XMP-dc:Creator": ["Ada Lovelace", "\u00c9mile Zola"],
                    "XMP-dc:Rights": "CC BY 4.0",
                    "XMP-photoshop:DateCreated": "1987:06:14 15:20+02:00",
                    "XMP-exif:DateTimeOriginal": "1987:06:14 15:20+02:00",
                }
                for tag, value in expected.items():
                    self.assertEqual(tags.get(tag), value, tag)
                # The header's padded make is tidied where it is shown.
                self.assertNotIn("  ", tags["IFD0:Make"])
                self.assertEqual(tags["IFD0:Make"], tags["XMP-tiff:Make"])
                if tool("exiv2"):
                    shown = run(["exiv2", "-pe", "-b", path]).stdout
                    for key, value in (("Exif.Image.Artist", "Ada Lovelace; \u00c9mile Zola"),
                                       ("Exif.Image.Copyright", "CC BY 4.0"),
                                       ("Exif.Photo.DateTimeOriginal", "1987:06:14 15:20:00"),
                                       ("Exif.Photo.OffsetTimeOriginal", "+02:00"),
                                       ("Exif.Photo.OffsetTimeDigitized", "+00:00")):
                        self.assertRegex(shown, r"(?m)^%s +Ascii +\d+ +%s$" % (re.escape(key), re.escape(value)))
        meta = sidecar(self.bag("16base"), "IMG0005")
        self.assertEqual(meta["scanner"]["make"], " ".join(meta["header"]["scanner_vendor"].split()))

    def test_other_people_are_other_settings(self):
        bag = self.bag("16base")
        base = ("-q", "--depth", "8", "--resolution", "16base", "--access", "jpeg")
        again = archive(self.disc, bag, *base, *self.PEOPLE)
        self.assertEqual(again.returncode, 0, again.stderr)
        refused = archive(self.disc, bag, *base, *self.PEOPLE[:-4])
        self.assertEqual(refused.returncode, 1)
        self.assertIn("other settings: --rights CC BY 4.0, --date-taken 1987-06-14T15:20+02:00 "
                      "(this run: --rights none, --date-taken none)", refused.stderr)
        bad = archive(self.disc, os.path.join(WORK, "never"), "--date-taken", "14/06/1987")
        self.assertEqual(bad.returncode, 1)
        self.assertIn("bad value for --date-taken: 14/06/1987 (give a year", bad.stderr)
        self.assertFalse(os.path.exists(os.path.join(WORK, "never")))


def setup():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    open(os.path.join(WORK, "unfinished.setup"), "w").close()
    subprocess.run([os.path.join(BIN, "pcdmake"), "--disc", "failing", disc()], check=True)
    if tool("xorriso"):
        make_iso(disc(), os.path.join(WORK, "disc.iso"))
    result = archive(disc(), mainbag(), "-j", "8")
    with open(os.path.join(WORK, "bag.status"), "w") as f:
        json.dump([result.returncode, result.stdout, result.stderr], f)
    return 0


def cleanup():
    """After the groups: the work folder goes when every one that started
    passed, and stays, to be looked at, when one failed or never ended (its
    mark, `unfinished.GROUP`, is still there)."""
    if not os.path.isdir(WORK):
        return 0
    unfinished = sorted(n for n in os.listdir(WORK) if n.startswith("unfinished."))
    if unfinished:
        print("kept %s: %s" % (WORK, ", ".join(n[len("unfinished."):] for n in unfinished)))
    else:
        shutil.rmtree(WORK)
    return 0


def rungroup(what):
    if what == "setup":
        return setup()
    missing = [name for name in ("sha256sum",) if not tool(name)]
    try:
        import cv2  # noqa: F401
        import numpy  # noqa: F401
    except ImportError:
        missing.append("python3-opencv")
    if missing:
        print("skipped: %s not installed" % ", ".join(missing))
        return SKIP
    suite = unittest.defaultTestLoader.loadTestsFromName(what, sys.modules[__name__])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if result.wasSuccessful() and result.skipped and result.testsRun == len(result.skipped):
        return SKIP
    return 0 if result.wasSuccessful() else 1


def main():
    global BIN, WORK
    BIN, WORK, what = sys.argv[1], sys.argv[2], sys.argv[3]
    if what == "cleanup":
        return cleanup()
    # A group's mark stays in the work folder unless it passes (setup makes
    # the folder anew, then marks itself).
    mark = lambda: os.path.join(WORK, "unfinished." + what)
    if what != "setup":
        os.makedirs(WORK, exist_ok=True)
        open(mark(), "w").close()
    status = rungroup(what)
    if status != 1:
        os.remove(mark())
    return status


if __name__ == "__main__":
    sys.exit(main())
