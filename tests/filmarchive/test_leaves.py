#!/usr/bin/env python3
"""The archive's pictures, access copies and index read by independent readers.

leafwriter (built beside the tests) writes, with filmarchive's own writers, a
PNG, a TIFF, a linear PNG, an access copy, thumbnails, a contact sheet and the
index for pictures carrying a real scanner's header fields. ExifTool,
pngcheck, OpenCV, Python's XML, CSV and HTML parsers and headless Chromium
read them back. Tests whose reader is not installed are skipped.

usage: test_leaves.py LEAFWRITER WORKDIR
"""
import csv
import hashlib
import html.parser
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

LEAFWRITER = WORK = None
SKIP = 77  # ctest's SKIP_RETURN_CODE for this script
SCANNED = "2001:06:27 05:29:36+00:00"
TAKEN = "1987:06:14 15:20:05+02:00"
CREATORS = ["Ada Lovelace", "\u00c9mile Zola"]
RIGHTS = "\u00a9 1987 The Family Archive"


def tool(name):
    return shutil.which(name)


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, **kwargs)


def data(*parts):
    return os.path.join(WORK, "data", *parts)


def exiftool(path, *tags):
    """Every tag ExifTool finds (or the ones asked), by group and name."""
    result = run(["exiftool", "-j", "-a", "-G1", "-n", *tags, path])
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)[0]


def needs(*names):
    missing = [n for n in names if not tool(n)]
    if missing:
        raise unittest.SkipTest("%s not installed" % ", ".join(missing))


class Pictures(unittest.TestCase):
    """Dates, scanner, XMP, colour declarations, resolution, validity."""

    def test_scan_time_make_model_and_xmp_in_every_format(self):
        needs("exiftool")
        for name, mime in [("IMG0001.png", "image/png"), ("IMG0001.tif", "image/tiff"),
                           ("access/IMG0001.jpg", "image/jpeg")]:
            with self.subTest(file=name):
                tags = exiftool(data(name))
                expected = {
                    "XMP-xmp:CreateDate": SCANNED,
                    "XMP-exif:DateTimeDigitized": SCANNED,
                    "XMP-tiff:Make": "KODAK /4220",
                    "XMP-tiff:Model": "FilmScanner 2000",
                    "XMP-xmp:CreatorTool": "filmarchive (decoder: filmscan)",
                    "XMP-dc:Format": mime,
                    "XMP-dc:Title": "IMG0001",
                    "XMP-dc:Creator": CREATORS,
                    "XMP-dc:Rights": RIGHTS,
                    "XMP-exif:DateTimeOriginal": TAKEN,
                    "XMP-photoshop:DateCreated": TAKEN,
                    "XMP-photocd:Film": "Kodak Gold 100 Gen 2",
                    "XMP-photocd:Photofinisher": "Prolab, Inc. 206-547-5447",
                }
                for tag, value in expected.items():
                    self.assertEqual(tags.get(tag), value, tag)

    def test_exif_readers_see_the_people_the_dates_and_the_scanner(self):
        """What a photo manager that reads EXIF only finds, in every format:
        ExifTool's EXIF groups and exiv2's Exif keys."""
        needs("exiftool")
        for name in ("IMG0001.png", "IMG0001.tif", "access/IMG0001.jpg"):
            with self.subTest(file=name):
                tags = exiftool(data(name))
                expected = {
                    "IFD0:Make": "KODAK /4220",
                    "IFD0:Model": "FilmScanner 2000",
                    "IFD0:Artist": "; ".join(CREATORS),
                    "IFD0:Copyright": RIGHTS,
                    "ExifIFD:DateTimeOriginal": "1987:06:14 15:20:05",
                    "ExifIFD:OffsetTimeOriginal": "+02:00",
                    "ExifIFD:CreateDate": "2001:06:27 05:29:36",
                    "ExifIFD:OffsetTimeDigitized": "+00:00",
                    "Composite:SubSecCreateDate": SCANNED,
                }
                for tag, value in expected.items():
                    self.assertEqual(tags.get(tag), value, tag)
                if tool("exiv2"):
                    keys = {}
                    for line in run(["exiv2", "-pe", "-b", data(name)]).stdout.splitlines():
                        fields = line.split(None, 3)
                        if len(fields) == 4:
                            keys[fields[0]] = fields[3]
                    for key, value in {"Exif.Image.Make": "KODAK /4220",
                                       "Exif.Image.Model": "FilmScanner 2000",
                                       "Exif.Image.Artist": "; ".join(CREATORS),
                                       "Exif.Image.Copyright": RIGHTS,
                                       "Exif.Photo.DateTimeOriginal": "1987:06:14 15:20:05",
                                       "Exif.Photo.OffsetTimeOriginal": "+02:00",
                                       "Exif.Photo.DateTimeDigitized": "2001:06:27 05:29:36",
                                       "Exif.Photo.OffsetTimeDigitized": "+00:00"}.items():
                        self.assertEqual(keys.get(key), value, key)
        # What a photo manager asks for by name.
        shown = run(["exiftool", "-s", "-s", "-s", "-DateTimeOriginal", "-CreateDate", "-Make",
                     "-Artist", data("access", "IMG0001.jpg")]).stdout.split("\n")
        self.assertEqual(shown[:4], ["1987:06:14 15:20:05", "2001:06:27 05:29:36", "KODAK /4220",
                                     "; ".join(CREATORS)])

    def test_resolution_states_the_scanned_frame_at_every_size(self):
        """The pictures are 600 pixels of a 3072-pixel scan at 11.48 um, the
        access copy 400 and the thumbnails 256: every one states the same
        35.27 mm frame."""
        needs("exiftool")
        for name, edge in [("IMG0001.png", 600), ("IMG0001.tif", 600),
                           ("access/IMG0001.jpg", 400), ("thumbnails/IMG0001.jpg", 256)]:
            with self.subTest(file=name):
                tags = exiftool(data(name))
                inch = tags.get("IFD0:XResolution")
                self.assertIsNotNone(inch)
                self.assertAlmostEqual(edge / inch * 25.4, 3072 * 0.01148, places=3)
                if name.endswith(".png"):
                    self.assertEqual(tags["PNG-pHYs:PixelsPerUnitX"], round(inch / 0.0254))
                if name.endswith(".jpg"):
                    self.assertEqual(tags["JFIF:XResolution"], round(inch))
                    self.assertEqual(tags["JFIF:ResolutionUnit"], 1)

    def test_xmp_packets_are_well_formed(self):
        needs("exiftool")
        rdf = "{http://www.w3.org/1999/02/22-rdf-syntax-ns#}"
        for name in ("IMG0001.png", "IMG0002.png", "IMG0001.tif", "access/IMG0001.jpg",
                     "thumbnails/IMG0002.jpg"):
            with self.subTest(file=name):
                packet = subprocess.run(["exiftool", "-b", "-XMP", data(name)], capture_output=True).stdout
                root = ElementTree.fromstring(packet)
                description = root.find(rdf + "RDF/" + rdf + "Description")
                self.assertIsNotNone(description)
                self.assertEqual(description.findtext("{http://ns.adobe.com/xap/1.0/}CreateDate"),
                                 "2001-06-27T05:29:36+00:00")

    def test_default_tiff_is_baseline_with_the_scanners_resolution(self):
        needs("exiftool")
        result = run(["exiftool", "-validate", "-warning", "-a", data("IMG0001.tif")])
        self.assertEqual(result.stdout.split(), ["Validate", ":", "OK"], result.stdout)
        tags = exiftool(data("IMG0001.tif"))
        self.assertEqual(tags["IFD0:Compression"], 1)
        self.assertEqual(tags["IFD0:ResolutionUnit"], 2)  # inches
        self.assertEqual(round(tags["IFD0:XResolution"], 1), 432.1)  # 600 of a 3072 scan
        self.assertEqual(round(tags["IFD0:YResolution"], 1), 432.1)
        strip = tags["IFD0:RowsPerStrip"] * 600 * 6
        self.assertTrue(64 * 1024 <= strip <= 256 * 1024, strip)
        self.assertEqual(exiftool(data("IMG0001.tif"), "-ICC_Profile:ProfileDescription")
                         ["ICC_Profile:ProfileDescription"], "sRGB built-in")

    def test_png_files_declare_their_encoding(self):
        needs("pngcheck")
        cases = [  # file, chunks present, chunks absent
            ("IMG0001.png", ["sRGB", "gAMA", "cHRM", "pHYs", "iTXt"], ["iCCP"]),
            ("IMG0002.png", ["iCCP", "gAMA", "cHRM", "pHYs"], ["sRGB"]),
        ]
        for name, present, absent in cases:
            with self.subTest(file=name):
                self.assertEqual(run(["pngcheck", "-q", data(name)]).returncode, 0)
                listing = run(["pngcheck", "-v", data(name)]).stdout
                chunks = [line.split()[1] for line in listing.splitlines() if line.startswith("  chunk ")]
                for chunk in present:
                    self.assertIn(chunk, chunks)
                for chunk in absent:
                    self.assertNotIn(chunk, chunks)
                self.assertIn("keyword: XML:com.adobe.xmp", listing)
                self.assertIn("gAMA at offset", listing)
        listing = run(["pngcheck", "-v", data("IMG0001.png")]).stdout
        self.assertTrue("gAMA at offset 0x00051, length 4: 0.45455" in listing, "gAMA of sRGB")
        self.assertTrue("White x = 0.3127 y = 0.329," in listing, "cHRM of sRGB")

    def test_access_copy_decodes_as_srgb(self):
        import cv2
        import numpy as np
        image = cv2.imread(data("access", "IMG0001.jpg"), cv2.IMREAD_UNCHANGED)
        self.assertIsNotNone(image)
        self.assertEqual(image.shape, (267, 400, 3))
        self.assertEqual(image.dtype, np.uint8)
        rgb = image[..., ::-1].astype(int)
        # The block in the middle keeps its colour; the one-pixel black and
        # white checks along the top average to half the light: 188, not 128.
        self.assertLessEqual(np.abs(rgb[133, 200] - [0, 160, 255]).max(), 6)
        self.assertLessEqual(np.abs(rgb[1:4, 20:380].mean() - 188), 4)
        if tool("exiftool"):
            tags = exiftool(data("access", "IMG0001.jpg"))
            self.assertEqual(tags["ICC_Profile:ProfileDescription"], "sRGB built-in")
            self.assertEqual(tags["ICC-header:ColorSpaceData"], "RGB ")
            result = run(["exiftool", "-validate", "-warning", "-a", data("access", "IMG0001.jpg")])
            self.assertEqual(result.stdout.split(), ["Validate", ":", "OK"], result.stdout)


class Links(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.links, self.tags, self.text = [], [], []

    def handle_starttag(self, tag, attrs):
        self.tags.append(tag)
        self.links += [value for name, value in attrs if name in ("src", "href")]

    def handle_data(self, text):
        self.text.append(text)


class Index(unittest.TestCase):
    """index.csv and index.html as a spreadsheet, a parser and a browser read them."""

    def test_csv_lists_every_picture_with_its_checksum(self):
        with open(data("index.csv"), newline="", encoding="utf-8") as f:
            rows = list(csv.DictReader(f))
        self.assertEqual([r["name"] for r in rows], ["IMG0001", "IMG0002", "IMG0003"])
        self.assertEqual([r["status"] for r in rows], ["clean", "repaired", "failed"])
        self.assertEqual(rows[1]["film"], 'Film "A" <B> & C, 100')
        self.assertEqual((rows[0]["width"], rows[0]["height"]), ("600", "400"))
        self.assertEqual(rows[0]["scan_time"], "2001-06-27T05:29:36Z")
        for row in rows[:2]:
            with open(data(row["file"]), "rb") as f:
                self.assertEqual(row["sha256"], hashlib.sha256(f.read()).hexdigest())
        self.assertEqual((rows[2]["file"], rows[2]["sha256"]), ("", ""))
        with open(data("index.csv"), "rb") as f:
            self.assertTrue(all(line.endswith(b"\r\n") for line in f))

    def test_page_links_only_inside_the_bag(self):
        parser = Links()
        with open(data("index.html"), encoding="utf-8") as f:
            parser.feed(f.read())
        self.assertNotIn("script", parser.tags)
        self.assertEqual(parser.tags.count("img"), 3)  # the contact sheet and two thumbnails
        for link in parser.links:
            with self.subTest(link=link):
                self.assertNotIn(":", link)
                self.assertFalse(link.startswith("/"))
                self.assertTrue(os.path.isfile(data(link)))
        text = "".join(parser.text)
        self.assertIn('Disc <A&B> "1"', text)  # escaped on the page, read back as it was
        self.assertIn("line 12 of 4Base: <resynchronised> & repaired", text)

    def screenshot(self, page, shot):
        profile = tempfile.mkdtemp(prefix="chromium-", dir=WORK)
        try:
            result = run([tool("chromium"), "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                          "--no-first-run", "--disable-background-networking", "--disable-component-update",
                          "--disable-sync", "--user-data-dir=" + profile, "--window-size=1000,1400",
                          "--screenshot=" + shot, "file://" + page], timeout=120)
        finally:
            shutil.rmtree(profile, ignore_errors=True)
        self.assertTrue(os.path.isfile(shot), result.stderr[-2000:])
        import cv2
        return cv2.imread(shot)[..., ::-1].astype(int)

    def test_page_renders_in_chromium_with_every_thumbnail(self):
        needs("chromium")
        import numpy as np

        def pixels_of(image, colour):
            return int((np.abs(image - colour).max(axis=2) <= 12).sum())

        # Each thumbnail has a block of its own colour, which the page itself
        # never uses: seen in the screenshot, the thumbnail was loaded.
        blue, green = [0, 160, 255], [40, 200, 40]
        image = self.screenshot(data("index.html"), os.path.join(WORK, "index.png"))
        self.assertGreater(image.std(), 20, "the screenshot is blank")
        self.assertGreater(pixels_of(image, blue), 2000)
        self.assertGreater(pixels_of(image, green), 2000)
        # The check can fail: the same page without its thumbnails.
        bare = os.path.join(WORK, "bare")
        shutil.rmtree(bare, ignore_errors=True)
        os.makedirs(bare)
        shutil.copy(data("index.html"), bare)
        image = self.screenshot(os.path.join(bare, "index.html"), os.path.join(WORK, "bare.png"))
        self.assertEqual(pixels_of(image, blue), 0)
        self.assertEqual(pixels_of(image, green), 0)


def checks():
    result = run([LEAFWRITER, WORK])
    if result.returncode != 0:
        print(result.stderr)
        return 1
    try:
        import cv2  # noqa: F401
        import numpy  # noqa: F401
    except ImportError:
        print("skipped: python3-opencv not installed")
        return SKIP
    suite = unittest.defaultTestLoader.loadTestsFromModule(sys.modules[__name__])
    outcome = unittest.TextTestRunner(verbosity=2).run(suite)
    if outcome.wasSuccessful() and outcome.skipped and outcome.testsRun == len(outcome.skipped):
        return SKIP
    return 0 if outcome.wasSuccessful() else 1


def main():
    global LEAFWRITER, WORK
    LEAFWRITER, WORK = sys.argv[1], sys.argv[2]
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    status = checks()
    # The files written are kept to be looked at only when something failed.
    if status == 1:
        print("the files written are kept in %s" % WORK)
    else:
        shutil.rmtree(WORK, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
