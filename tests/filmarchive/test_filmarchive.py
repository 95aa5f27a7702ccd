#!/usr/bin/env python3
"""End-to-end tests of filmarchive over synthetic discs.

The pictures are read back with OpenCV (an independent 16-bit reader), the
files validated with pngcheck and tiffinfo, the bags checked with sha256sum,
and colours compared with values computed here from the PhotoYCC equations.

usage: test_filmarchive.py BINDIR WORKDIR setup|TESTNAME
"""
import json
import os
import re
import shutil
import signal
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


def archive(disc, out, *options):
    return run([os.path.join(BIN, "filmarchive"), *options, disc, out])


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
        self.assertIn("External-Identifier: disc\n", info)
        self.assertRegex(info, r"Bagging-Date: \d{4}-\d\d-\d\d\n")
        self.assertEqual(payloadfiles(bag), sorted(files))
        self.assertEqual(sorted(os.listdir(bag)), ["bag-info.txt", "bagit.txt", "data", "disc.json",
                                                   "manifest-sha256.txt", "tagmanifest-sha256.txt"])

    def test_outcome_status_and_summary(self):
        with open(os.path.join(WORK, "bag.status")) as f:
            status, out, err = json.load(f)
        self.assertEqual(status, 3)  # one pack failed, one repaired
        self.assertIn("pictures: 7 (5 clean, 1 repaired, 1 failed, 0 kept from an earlier run)", out)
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
        # only in the date and in the payload's size, which the sidecars change.
        self.assertEqual(comparable(bag), comparable(mainbag()))
        self.assertEqual(open(os.path.join(bag, "bagit.txt")).read(),
                         open(os.path.join(mainbag(), "bagit.txt")).read())
        strip = lambda path: [l for l in open(path) if not l.startswith(("Bagging-Date:", "Payload-Oxum:"))]
        self.assertEqual(strip(os.path.join(bag, "bag-info.txt")), strip(os.path.join(mainbag(), "bag-info.txt")))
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

    def test_differing_files_verify_and_usage(self):
        bag = os.path.join(WORK, "small")
        shutil.rmtree(bag, ignore_errors=True)
        self.assertEqual(archive(disc(), bag, "-q", "--resolution", "base").returncode, 3)
        # Another run with other settings would change the pictures: refused
        # picture by picture without --force, done with it.
        refused = archive(disc(), bag, "--resolution", "base", "--depth", "8")
        self.assertEqual(refused.returncode, 3)
        self.assertIn("exists and differs", refused.stderr)
        self.assertEqual(run([os.path.join(BIN, "filmarchive"), "--verify", bag]).returncode, 0)
        forced = archive(disc(), bag, "-q", "--resolution", "base", "--depth", "8", "--force")
        self.assertEqual(forced.returncode, 3, forced.stderr)
        self.assertEqual(sidecar(bag, "IMG0001")["settings"]["depth"], 8)
        self.assertEqual(run([os.path.join(BIN, "filmarchive"), "--verify", bag]).returncode, 0)

        with open(os.path.join(bag, "data", "IMG0002.png"), "r+b") as f:
            f.seek(100)
            f.write(b"\0damage\0")
        broken = run([os.path.join(BIN, "filmarchive"), "--verify", bag])
        self.assertEqual(broken.returncode, 4)
        self.assertIn("data/IMG0002.png: checksum differs", broken.stderr)

        notadisc = os.path.join(WORK, "notadisc")
        os.makedirs(notadisc, exist_ok=True)
        usage = [
            ["--depth", "12", disc(), bag],
            ["--highlights", "soft", disc(), bag],
            ["-j", "0", disc(), bag],
            [disc()],
            [notadisc, os.path.join(WORK, "unused")],
            [os.path.join(WORK, "missing"), os.path.join(WORK, "unused")],
        ]
        for args in usage:
            with self.subTest(args=args):
                self.assertEqual(run([os.path.join(BIN, "filmarchive"), *args]).returncode, 1)


class Hostile(unittest.TestCase):
    """Discs and images whose names try to leave the scratch directory, or
    hide packs: nothing is written outside OUTDIR, every pack is accounted
    for, and every bag is valid."""

    def disc_of(self, tree, packs, extension=False):
        """A PHOTO_CD tree of packs copied from the test disc: {name on the disc: pack there}."""
        images = os.path.join(tree, "PHOTO_CD", "IMAGES")
        os.makedirs(images)
        for name, source in packs.items():
            shutil.copy(os.path.join(disc(), "PHOTO_CD", "IMAGES", source), os.path.join(images, name))
        if extension:
            shutil.copytree(os.path.join(disc(), "PHOTO_CD", "IPE"), os.path.join(tree, "PHOTO_CD", "IPE"))
        shutil.copy(os.path.join(disc(), "PHOTO_CD", "OVERVIEW.PCD"), os.path.join(tree, "PHOTO_CD"))

    def iso(self, tree, path, options=("-R", "-J")):
        subprocess.run(["xorriso", "-as", "mkisofs", "-quiet", *options, "-o", path, tree],
                       check=True, capture_output=True)
        return path

    def assert_valid_bag(self, bag, result):
        self.assertIn(result.returncode, (0, 2, 3), result.stderr)
        self.assertEqual(bagit_check.validate(bag), [])
        verified = run([os.path.join(BIN, "filmarchive"), "--verify", bag])
        self.assertEqual(verified.returncode, 0, verified.stderr)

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
                shutil.rmtree(tree, ignore_errors=True)
                self.disc_of(tree, {"IMG0001.PCD": "IMG0001.PCD", "IMG0005.PCD": "IMG0005.PCD"}, extension=True)
                base64 = os.path.join(tree, "PHOTO_CD", "IPE", "IMG0005", "64BASE")
                target = os.path.join(base64, placeholder)
                os.makedirs(os.path.dirname(target), exist_ok=True)
                if link:
                    os.symlink(link, target)
                else:
                    with open(target, "w") as f:
                        f.write("hostile")
                image = self.iso(tree, os.path.join(WORK, "hostile.iso"), options)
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
        shutil.rmtree(tree, ignore_errors=True)
        self.disc_of(tree, {"IMG0001.PCD": "IMG0001.PCD", "img0001.pcd": "IMG0002.PCD"})
        images = os.path.join(tree, "PHOTO_CD", "IMAGES")
        os.link(os.path.join(images, "IMG0001.PCD"), os.path.join(images, "IMG0002.PCD"))
        os.symlink("IMG0001.PCD", os.path.join(images, "IMG0003.PCD"))
        os.symlink("../../../../canary", os.path.join(images, "IMG0004.PCD"))
        bag = os.path.join(WORK, "twins-bag")
        shutil.rmtree(bag, ignore_errors=True)
        result = archive(self.iso(tree, os.path.join(WORK, "twins.iso")), bag, "-q")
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
        shutil.rmtree(tree, ignore_errors=True)
        self.disc_of(tree, {"IMG0001.PCD": "IMG0001.PCD", "IMG0002.PCD": "IMG0002.PCD",
                            "IMG0003.PCD": "IMG0003.PCD"})
        image = self.iso(tree, os.path.join(WORK, "cut.iso"))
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
        shutil.rmtree(tree, ignore_errors=True)
        names = ["100%.PCD", "TWO\nLINES.PCD", "CARRIAGE\rRETURN.PCD", "PLAIN.PCD"]
        self.disc_of(tree, {name: "IMG0001.PCD" for name in names})
        bag = os.path.join(WORK, "percent-bag")
        shutil.rmtree(bag, ignore_errors=True)
        result = archive(tree, bag, "-q")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assert_valid_bag(bag, result)
        with open(os.path.join(bag, "manifest-sha256.txt"), newline="") as f:
            lines = f.read().split("\n")[:-1]
        # Picture, sidecar and thumbnail each, the overview's three, and the index's two.
        self.assertEqual(len(lines), 3 * len(names) + 3 + 2)
        for encoded in ("data/100%25.png", "data/TWO%0ALINES.png", "data/CARRIAGE%0DRETURN.png"):
            self.assertTrue(any(line.endswith("  " + encoded) for line in lines), encoded)
        # sha256sum reads the lines without encoded names as before.
        plain = [line for line in lines if "%" not in line]
        check = subprocess.run(["sha256sum", "-c", "-"], input="\n".join(plain) + "\n", cwd=bag,
                               capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)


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
            cls.iso = os.path.join(WORK, "labelled.iso")
            subprocess.run(["xorriso", "-as", "mkisofs", "-quiet", "-R", "-V", "PCD_042", "-o", cls.iso, disc()],
                           check=True, capture_output=True)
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
                # ExifTool shows a TIFF's EXIF time, whose offset is a tag of its own.
                created = self.SCANNED[:19] if path.endswith(".tif") else self.SCANNED
                self.assertEqual(shown[:4], [created, self.SCANNED, "KODAK     /4220", "FilmScanner 2000"])
                tags = self.exif(path)
                self.assertEqual(tags["XMP-xmp:CreateDate"], self.SCANNED)
                if path.endswith(".tif"):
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
        for computed in ("Bagging-Date:", "Payload-Oxum:", "Bag-Software-Agent:"):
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
                self.assertEqual(os.path.realpath(record["decoder"]["path"]), os.path.realpath(decoder))
                self.assertEqual(record["decoder"]["sha256"], sha256(decoder))
                command = record["decoder_command"]
                self.assertEqual(command[1:-2], meta["decoder"]["arguments"])
                self.assertTrue(command[-2].endswith(files[0]), command)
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
        self.assertEqual((rows[5]["file"], rows[5]["sha256"]), ("", ""))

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
        # has loaded, every image that did not (the page itself runs none).
        with open(page, encoding="utf-8") as f:
            text = re.sub(r'<meta http-equiv="Content-Security-Policy"[^>]*>', "", f.read())
        probe = os.path.join(self.bag, "data", ".probe.html")
        report = ("<script>addEventListener('load', () => { const images = [...document.images];"
                  " document.title = 'loaded ' + images.length + ' broken ' + images.filter("
                  "i => !(i.complete && i.naturalWidth > 0)).map(i => i.src).join(' '); });</script>")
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
        self.assertEqual(title.group(1).strip(), "loaded 6 broken")  # five thumbnails, the contact sheet

    def test_resumed_run_indexes_every_picture_and_fills_in(self):
        bag = os.path.join(WORK, "refilled")
        shutil.rmtree(bag, ignore_errors=True)
        self.assertEqual(archive(disc(), bag, "-q", "--resolution", "base").returncode, 3)
        os.remove(os.path.join(bag, "data", "thumbnails", "IMG0002.jpg"))
        os.remove(os.path.join(bag, "data", "index.html"))
        again = archive(disc(), bag, "--resolution", "base", "--access", "jpeg")
        self.assertEqual(again.returncode, 3, again.stderr)
        self.assertIn("(0 clean, 0 repaired, 1 failed, 6 kept from an earlier run)", again.stdout)
        files = manifest(bag)
        for name in ("IMG0001", "IMG0002", "IMG0003", "IMG0004", "IMG0005", "OVERVIEW"):
            self.assertIn("data/thumbnails/%s.jpg" % name, files)
            self.assertIn("data/access/%s.jpg" % name, files)
        self.check_index(bag, "", ".png", ("clean",) * 5 + ("failed",))  # the damage lies above Base
        self.assertEqual(bagit_check.validate(bag), [])
        self.assertEqual(run([os.path.join(BIN, "filmarchive"), "--verify", bag]).returncode, 0)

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


def setup():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    subprocess.run([os.path.join(BIN, "pcdmake"), "--disc", "failing", disc()], check=True)
    if tool("xorriso"):
        subprocess.run(["xorriso", "-as", "mkisofs", "-quiet", "-R", "-o", os.path.join(WORK, "disc.iso"), disc()],
                       check=True, capture_output=True)
    result = archive(disc(), mainbag(), "-j", "8")
    with open(os.path.join(WORK, "bag.status"), "w") as f:
        json.dump([result.returncode, result.stdout, result.stderr], f)
    return 0


def main():
    global BIN, WORK
    BIN, WORK, what = sys.argv[1], sys.argv[2], sys.argv[3]
    missing = [name for name in ("sha256sum",) if not tool(name)]
    try:
        import cv2  # noqa: F401
        import numpy  # noqa: F401
    except ImportError:
        missing.append("python3-opencv")
    if what == "setup":
        return setup()
    if missing:
        print("skipped: %s not installed" % ", ".join(missing))
        return SKIP
    suite = unittest.defaultTestLoader.loadTestsFromName(what, sys.modules[__name__])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if result.wasSuccessful() and result.skipped and result.testsRun == len(result.skipped):
        return SKIP
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
