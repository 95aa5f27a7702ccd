#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

usage: fuzz/makecorpus.py PCDMAKE

PCDMAKE is the synthetic Photo CD writer (<builddir>/bin/pcdmake); the image
pack, overview and 64Base seeds are cut down from its output so that each
seed stays small. The bitmap seeds are written here by hand.

Input layouts, as the targets read them:
  fuzz_pnm        reader byte, image file
  fuzz_<tool>     option byte, what the tool reads on standard input:
                  planemerge the headers of its inputs, then their rows in
                  turn; colorwashmap the map, then the graymap; staticgen
                  no input but its arguments, separated by zero bytes
  fuzz_pack       option byte, layout byte, extra option byte, input byte,
                  the pack from the picture's first sector on (or the
                  whole pack)
  fuzz_overview   option byte, overview file
  fuzz_extension  option byte, length of info.ic (16 bits), lengths of the
                  extension files e0 to e4 (16 bits each), info.ic, then the
                  extension files e0 to e5 (e5 takes the rest)
  fuzz_manifest   a manifest's text
  fuzz_baginfo    bag-info text
  fuzz_sidecar    a sidecar's text
  fuzz_decoded    width - 1 (10 bits, low byte first), height - 1, a flag
                  byte (bit 0: the height is a limit), the decoder's picture
                  file
  fuzz_discnames  names from a disc, separated by zero bytes

The archiver's seeds are the files filmarchive (beside PCDMAKE) writes for a
disc of one small pack, and its decoder's output cut down.
"""
import os
import struct
import subprocess
import sys
import tempfile

SECTOR = 2048
HERE = os.path.dirname(os.path.abspath(__file__))


def put(target, name, data):
    directory = os.path.join(HERE, "corpus", target)
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, name), "wb") as out:
        out.write(data)


# ---------------------------------------------------------------- bitmaps

def plainpbm(rows):
    text = "P1\n# a comment\n%d %d\n" % (len(rows[0]), len(rows))
    return (text + "\n".join(" ".join(str(b) for b in row) for row in rows) + "\n").encode()


def rawpbm(rows):
    width = len(rows[0])
    data = bytearray()
    for row in rows:
        for start in range(0, width, 8):
            byte = 0
            for i, b in enumerate(row[start:start + 8]):
                byte |= b << (7 - i)
            data.append(byte)
    return b"P4\n%d %d\n" % (width, len(rows)) + bytes(data)


def bitpattern(width, height):
    rows = []
    for y in range(height):
        rows.append([1 if (x * y + x // 3) % 5 < 2 or x == y else 0 for x in range(width)])
    rows.append([1] * width)  # a black row
    rows.append([0] * width)  # a white row
    return rows


def graymaps():
    pgm8 = b"P5 5 3 255\n" + bytes(range(0, 255, 17))
    pgm16 = b"P5\n3 2\n65535\n" + struct.pack(">6H", 0, 1, 256, 4096, 65534, 65535)
    plainpgm = b"P2\n# grey\n4 2\n15\n0 5 10 15\n15 10 5 0\n"
    ppm8 = b"P6\n2 2\n255\n" + bytes([255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30])
    ppm16 = b"P6 2 1 1000\n" + struct.pack(">6H", 0, 500, 1000, 1, 2, 3)
    plainppm = b"P3\n2 1\n7\n1 2 3 7 6 5\n"
    pam = (b"P7\nWIDTH 3\nHEIGHT 2\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n"
           + bytes(range(24)))
    pamgray = b"P7\nWIDTH 2\nHEIGHT 2\nDEPTH 1\nMAXVAL 65535\n# c\nTUPLTYPE GRAYSCALE\nENDHDR\n" + bytes(8)
    pambw = b"P7\nWIDTH 9\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n" + bytes([0, 1] * 4 + [1])
    return {"pgm8": pgm8, "pgm16": pgm16, "plainpgm": plainpgm, "ppm8": ppm8, "ppm16": ppm16,
            "plainppm": plainppm, "pam": pam, "pamgray": pamgray, "pambw": pambw}


def bitmapseeds():
    small = bitpattern(13, 5)
    wide = bitpattern(70, 3)
    pbms = {"plainpbm": plainpbm(small), "rawpbm": rawpbm(small), "widepbm": rawpbm(wide)}
    # fuzz_pnm: every reader on the images it accepts.
    images = dict(pbms)
    images.update(graymaps())
    for name, image in images.items():
        for reader in range(6):
            put("fuzz_pnm", "%s-%d" % (name, reader), bytes([reader]) + image)
    # The PBM converters, with each of their option sets.
    for name, image in pbms.items():
        put("fuzz_runstroke", name, bytes([0]) + image)
        put("fuzz_runstroke", name + "-dpi", bytes([2]) + image)
        put("fuzz_rowpacker", name, bytes([0]) + image)
        for option in range(4):
            put("fuzz_deskpage", "%s-%d" % (name, option), bytes([option]) + image)
    # Many equal lines and long runs for the GEM line repeat and run items.
    repeat = rawpbm([[0] * 1100] * 300 + [[1] * 1100] * 2 + [[(x // 9) % 2 for x in range(1100)]])
    put("fuzz_rowpacker", "repeats", bytes([0]) + repeat)
    put("fuzz_deskpage", "runs", bytes([1]) + repeat)
    # Face files: header, then rows of 16-bit items, low byte first.
    for width, height in ((48, 3), (50, 2), (1, 1), (0, 0)):
        items = (width + 15) // 16
        data = bytes((i * 37 + 1) & 0xFF for i in range(items * 2 * height))
        put("fuzz_facebits", "face%dx%d" % (width, height),
            bytes([0]) + b"!!" + struct.pack(">hh", width, height) + data)
    put("fuzz_facebits", "short", bytes([0]) + b"!!" + struct.pack(">hh", 20, 2) + b"\x01")


def pamheader(width, height, depth, maxval, tupletype):
    return b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %d\nTUPLTYPE %s\nENDHDR\n" % (
        width, height, depth, maxval, tupletype)


def stacked(images):
    """Images of equal height for planemerge reading all of them from one
    stream: every header, then row 0 of each image, row 1 of each ..."""
    data = b"".join(header for header, _ in images)
    for row in range(len(images[0][1])):
        data += b"".join(rows[row] for _, rows in images)
    return data


def mapseeds():
    images = graymaps()
    # tupletrim: every kind of image, with and without -assume.
    for name, image in images.items():
        for option in range(2):
            put("fuzz_tupletrim", "%s-%d" % (name, option), bytes([option]) + image)
    put("fuzz_tupletrim", "pam2-assume", bytes([1]) + pamheader(2, 1, 2, 255, b"GRAYSCALE_ALPHA") + bytes(4))
    # colorwash: graymaps of each kind under a few colour texts; a text taken
    # from the input (top bit of the option byte, length in the low bits).
    for name in ("pgm8", "pgm16", "plainpgm"):
        for option in (0, 1, 2, 6, 9):
            put("fuzz_colorwash", "%s-%d" % (name, option), bytes([option]) + images[name])
    put("fuzz_colorwash", "rawpbm-3", bytes([3]) + rawpbm(bitpattern(13, 5)))
    put("fuzz_colorwash", "text", bytes([0x80 | 13]) + b"#0f0-rgb:0/0/f" + images["pgm8"])
    # colorwash -map: the map, then the graymap, from one stream.
    for mapname in ("ppm8", "ppm16", "plainppm"):
        for graymap in ("pgm8", "pgm16"):
            put("fuzz_colorwashmap", "%s-%s" % (mapname, graymap), bytes([0]) + images[mapname] + images[graymap])
    ramp = b"P6\n16 1\n255\n" + bytes(v for i in range(16) for v in (i * 16, 255 - i * 16, i))
    put("fuzz_colorwashmap", "ramp16-m", bytes([1]) + ramp + images["pgm8"])
    # planemerge: option byte = inputs - 1 in the low bits, tuple type above.
    gray = (pamheader(3, 2, 1, 255, b"GRAYSCALE"), [bytes([1, 2, 3]), bytes([4, 5, 6])])
    rgb = (pamheader(3, 2, 3, 255, b"RGB"), [bytes(range(9)), bytes(range(9, 18))])
    deep = (pamheader(3, 2, 2, 255, b"GRAYSCALE_ALPHA"), [bytes(range(6)), bytes(range(6, 12))])
    wide = (pamheader(4, 2, 1, 255, b"GRAYSCALE"), [bytes(4), bytes(4)])
    put("fuzz_planemerge", "one", bytes([0]) + stacked([rgb]))
    put("fuzz_planemerge", "gray-rgb-alpha", bytes([1 | 1 << 4]) + stacked([gray, rgb]))
    put("fuzz_planemerge", "three", bytes([2 | 2 << 4]) + stacked([gray, deep, rgb]))
    put("fuzz_planemerge", "widths", bytes([1]) + stacked([gray, wide]))
    pgm = (b"P5\n3 2\n255\n", [bytes([9, 8, 7]), bytes([6, 5, 4])])
    put("fuzz_planemerge", "pam-pgm-linebreak", bytes([1 | 4 << 4]) + stacked([gray, pgm]))
    # staticgen: its arguments.
    for name, words in (("3x5", [b"3", b"5"]), ("zero", [b"0", b"10"]), ("negative", [b"10", b"-5"]),
                        ("letters", [b"64abc", b" 2"]), ("three", [b"1", b"1", b"1"]),
                        ("word", [b"x", b"1"]), ("one", [b"7"]), ("huge", [b"99999999999", b"1"])):
        put("fuzz_staticgen", name, bytes([0]) + b"\0".join(words))


# ----------------------------------------------------------- bit streams

def bitsof(data):
    """The bytes as a text of '0' and '1' characters, first bit first."""
    return bin(int.from_bytes(b"\x01" + data, "big"))[3:]


def syncpositions(bits):
    """Bit positions of every 0xFFFFFE mark, as a decoder's test finds them."""
    positions = []
    mark = "1" * 23 + "0"
    i = bits.find(mark)
    while i >= 0 and i + 40 <= len(bits):
        positions.append(i)
        i = bits.find(mark, i + 24)
    return positions


class Bits:
    def __init__(self):
        self.parts = []

    def put(self, value, count):
        self.parts.append(format(value & ((1 << count) - 1), "0%db" % count))

    def putbits(self, text):
        self.parts.append(text)

    @property
    def length(self):
        return sum(len(part) for part in self.parts)

    def bytes(self, padto=SECTOR):
        text = "".join(self.parts)
        text += "0" * ((-len(text)) % 8)
        data = int("1" + text, 2).to_bytes(len(text) // 8 + 1, "big")[1:]
        size = (len(data) + padto - 1) // padto * padto
        return data + bytes(size - len(data))


def loadedsectors(bits):
    """Sectors a decoder's bit reader has loaded after consuming `bits` bits:
    it keeps more than 24 bits in its register."""
    loaded = max(4, (bits + 25 + 7) // 8)
    return (loaded + SECTOR - 1) // SECTOR


def shortsequence(data, keep, height):
    """The residual lines of a pack sequence chosen by `keep(tag, line)`, in
    stored order, closed by a header whose line number is `height`."""
    bits = bitsof(data)
    marks = syncpositions(bits)
    out = Bits()
    # Bits before the first mark stay (a sequence damaged at its start).
    out.putbits(bits[:marks[0]])
    for index, start in enumerate(marks):
        header = int(bits[start + 24:start + 40], 2)
        tag, line = header >> 14, (header >> 1) & 0x1FFF
        if line == height:
            break
        end = marks[index + 1] if index + 1 < len(marks) else len(bits)
        # A line numbered beyond the height is damage that stays in.
        if line > height or keep(tag, line):
            out.putbits(bits[start:end])
    out.put(0xFFFFFE, 24)
    out.put(height << 1, 16)
    consumed = out.length
    return out.bytes(), loadedsectors(consumed)


def packseeds(pcdmake, work):
    def pcd(name, *options):
        path = os.path.join(work, name)
        subprocess.run([pcdmake, "--size", "16base", *options, path], check=True)
        with open(path, "rb") as source:
            return source.read()

    def sector(data, n, count=1):
        return data[n * SECTOR:(n + count) * SECTOR]

    def cutdown(data, rows4, rows16, chromarows):
        """Sectors 384 on of a pack whose sequences keep only a few lines."""
        pointer = bytearray(sector(data, 387))
        old16 = 385 + struct.unpack(">H", pointer[510:512])[0]
        sequence4, loaded4 = shortsequence(data[389 * SECTOR:old16 * SECTOR],
                                           lambda tag, line: tag < 2 and line in rows4, 1024)
        start16 = 389 + loaded4
        pointer[510:512] = struct.pack(">H", start16 - 385)
        chroma = lambda tag, line: tag >= 2 and line // 2 in chromarows
        sequence16, _ = shortsequence(data[(old16 + 14) * SECTOR:],
                                      lambda tag, line: (tag < 2 and line in rows16) or chroma(tag, line), 2048)
        # The chroma lines follow the luma lines; with -x the decoder
        # searches for them from the start of the data.
        section = bytearray(sector(data, old16, 14))
        section[10 * SECTOR + 2:10 * SECTOR + 4] = struct.pack(">H", 14)
        out = sector(data, 384, 3) + bytes(pointer) + sector(data, 388) + sequence4
        assert len(out) == (start16 - 384) * SECTOR
        return out + bytes(section) + sequence16

    # Option byte: resolution in bits 0-2 (0 to 3 Base/16, 4 Base/4, 5 Base,
    # 6 4Base, 7 16Base), -rep 0x08, -x 0x10, -d 0x20, -s 0x40, whole picture
    # 0x80. Layout byte: bit 0 the bytes are the whole pack (else they are
    # placed where the picture's data starts), bits 1-4 where the region lies,
    # bits 5-7 the output type (ppm pgm ycc eps epsg epsd ppm ycc). Extra
    # byte: orientation (bits 0-1), -hori, -vert, correction (bits 4-5),
    # -crop, -i. Input byte: bit 0 standard input, bits 2-3 the shape of the
    # region; the whole picture takes 0x80 in the option byte and 0x02 in the
    # input byte (above Base also 0x10).
    BASE16, BASE4, BASE, BASE4X, BASE16X = 0, 4, 5, 6, 7
    full = pcd("full.pcd")
    plain = cutdown(full, {0, 1, 2, 40}, {0, 1, 2, 3, 80}, {0, 1, 40})
    cases = {"4base": (BASE4X, 0), "16base-eps": (BASE16X, 3 << 5), "16base-epsd": (BASE16X, 5 << 5),
             "4base-x": (BASE4X | 0x10, 0), "base-x": (BASE | 0x10, 0), "4base-d-pgm": (BASE4X | 0x20, 1 << 5)}
    for name, (options, layout) in cases.items():
        put("fuzz_pack", name, bytes([options, layout, 0, 0]) + plain)
    put("fuzz_pack", "16base-r-hori-c+-stdin", bytes([BASE16X, 0, 1 | 4 | 2 << 4, 1]) + plain)
    put("fuzz_pack", "4base-tiny-region", bytes([BASE4X, 5 << 1, 0, 1 << 2]) + plain)
    # The stored pictures, placed at their own sectors: Base/16 from sector
    # 4 (with -x its chroma comes from Base/4 at sector 23), Base/4 from 23,
    # Base from 96, each in a region of another shape.
    put("fuzz_pack", "base16", bytes([BASE16, 3 << 1, 0, 0]) + sector(full, 4, 19))
    put("fuzz_pack", "base16-whole-crop-h-eps", bytes([BASE16 | 0x80, 3 << 5, 3 | 0x40, 2]) + sector(full, 4, 19))
    put("fuzz_pack", "base16-x-l-stdin", bytes([BASE16 | 0x10, 1 << 1, 2, 1]) + sector(full, 4, 40))
    put("fuzz_pack", "base4-s-pgm-fractions", bytes([BASE4 | 0x40, 2 << 1 | 1 << 5, 1 << 4, 2 << 2])
        + sector(full, 23, 40))
    put("fuzz_pack", "base-ycc-span", bytes([BASE, 9 << 1 | 2 << 5, 0x08, 3 << 2]) + sector(full, 96, 40))
    damages = {"undecodable": "4base", "missingsync": "4base", "wronglength": "16base",
               "tagone": "4base", "linenumber": "16base", "nostartsync": "4base"}
    for damage, section in damages.items():
        data = pcd(damage + ".pcd", "--damage", damage, "--damage-section", section, "--damage-row", "1")
        seed = cutdown(data, {0, 1, 2}, {0, 1, 2}, {0})
        put("fuzz_pack", damage + "-rep", bytes([(BASE16X if section == "16base" else BASE4X) | 0x08, 0, 0, 0]) + seed)
    # Overskip mode at Base with a 16Base pointer (sector 387) that points
    # behind the sectors already read: damaged data, reported as unreadable.
    # Also blank data from standard input, whose pointer is zero.
    pointerback = bytearray(plain[:4 * SECTOR])
    pointerback[3 * SECTOR + 510:3 * SECTOR + 512] = b"\0\0"
    put("fuzz_pack", "base-x-pointer-back", bytes([BASE | 0x10, 0, 0, 0]) + pointerback)
    put("fuzz_pack", "base-x-pointer-back-stdin", bytes([BASE | 0x10, 0, 0, 1]) + pointerback)
    put("fuzz_pack", "zeros-base-x-stdin", bytes([BASE | 0x10, 0, 0, 1]) + bytes(4 * SECTOR))
    # The whole pack, as far as the smallest pictures and the rows of Base/4
    # that overskip mode takes for a small region.
    whole = full[:40 * SECTOR]
    put("fuzz_pack", "whole-base16-x", bytes([BASE16 | 0x10, 1, 0, 1]) + whole)
    put("fuzz_pack", "whole-base16-i", bytes([BASE16, 1, 0x80, 0]) + whole)


def overviewseeds(pcdmake, work):
    def overview(name, count, present, attributes):
        path = os.path.join(work, name)
        subprocess.run([pcdmake, "--overview", str(count), "--present", str(present),
                        "--attributes", ",".join(str(a) for a in attributes), path], check=True)
        with open(path, "rb") as source:
            return source.read()

    # Option byte: bit 0 contact sheet, bits 1-3 the output type, bits 4-5 the
    # sheet (or -crop), bits 6-7 an orientation option.
    two = overview("two.pcd", 2, 2, [0, 3])
    put("fuzz_overview", "thumbnails", bytes([0]) + two)
    put("fuzz_overview", "thumbnails-crop-pgm", bytes([0x10 | 1 << 1]) + two)
    put("fuzz_overview", "sheet-eps-r", bytes([1 | 3 << 1 | 1 << 4 | 1 << 6]) + two)
    short = overview("short.pcd", 5, 1, [1, 2, 3, 0, 1])
    put("fuzz_overview", "short", bytes([0]) + short)
    put("fuzz_overview", "short-sheet", bytes([1 | 2 << 4]) + short)
    put("fuzz_overview", "empty-sheet", bytes([1]) + overview("none.pcd", 0, 0, []))


def extensionseeds(pcdmake, work):
    path = os.path.join(work, "images", "img0001.pcd")
    os.makedirs(os.path.dirname(path))
    subprocess.run([pcdmake, "--size", "64base", path], check=True)
    directory = os.path.join(work, "ipe", "img0001", "64base")
    with open(os.path.join(directory, "info.ic"), "rb") as source:
        info = source.read()

    def big(at, size):
        return int.from_bytes(info[at:at + size], "big")

    channellist, filelist, tableblock = big(44, 4), big(48, 4), big(56, 4)
    names = [info[filelist + 2 + 16 * i:filelist + 14 + 16 * i].split(b"\0")[0].decode()
             for i in range(big(filelist, 2))]
    descriptors = [info[channellist + 2 + 22 * c:channellist + 24 + 22 * c] for c in range(3)]
    # The harness decodes a region of at most 33 luma rows (17 chroma rows)
    # from the top; the seed keeps the start of each channel's first file
    # and cuts it into files: luma into e0, e1, e2, chroma 1 into e3, e4 and
    # chroma 2 whole into e5. The luma cuts make e1 end in a short block that
    # starts inside the first segment of row 1, which the decoder reads as one
    # run of codes (blocks are counted from the start of each file); the
    # chroma 1 cut leaves a block and a byte.
    rows = (33, 17, 17)
    partsize = 6000
    parts, lengths = [], []
    header = bytearray(info[:60])
    newchannels = 60
    newfiles = newchannels + 2 + 3 * 22
    newrows = newfiles + 2 + 6 * 16
    offset = newrows
    rowtables = bytearray()
    channels = bytearray(struct.pack(">H", 3))
    for c in range(3):
        descriptor = bytearray(descriptors[c])
        rowtable = struct.unpack(">I", descriptor[14:18])[0]
        first = struct.unpack(">H", info[rowtable:rowtable + 2])[0]
        with open(os.path.join(directory, names[first]), "rb") as source:
            parts.append(source.read(partsize).ljust(partsize, b"\0"))
        starts = [struct.unpack(">I", info[rowtable + 24 * r + 2:rowtable + 24 * r + 6])[0]
                  for r in range(rows[c])]
        if c == 0:
            firstlength = next(start + 40 - SECTOR for start in starts if start + 40 > SECTOR)
            sizes = [firstlength, SECTOR + 5]
        elif c == 1:
            sizes = [SECTOR + 1]
        else:
            sizes = []
        sizes.append(partsize - sum(sizes))
        filenumber = len(lengths)
        lengths += sizes
        for start in starts:
            file, within = filenumber, start
            while file + 1 < len(lengths) and within >= lengths[file]:
                within -= lengths[file]
                file += 1
            rowtables += struct.pack(">HI", file, within) + bytes(18)
        descriptor[14:18] = struct.pack(">I", offset)
        offset += 24 * rows[c]
        channels += descriptor
    files = struct.pack(">H", 6) + b"".join(("e%d" % f).encode().ljust(16, b"\0") for f in range(6))
    struct.pack_into(">III", header, 44, newchannels, newfiles, 0)
    struct.pack_into(">I", header, 56, offset)
    newinfo = bytes(header) + bytes(channels) + files + bytes(rowtables) + info[tableblock:tableblock + SECTOR]
    rest = b"".join(parts)
    filelengths = b"".join(struct.pack(">H", length) for length in lengths[:5])

    def seed(options, info):
        return bytes([options]) + struct.pack(">H", len(info)) + filelengths + bytes(info) + rest

    # Option byte: bit 0 -pgm (else -ycc), bit 1 -rep, bits 2-5 where the
    # region lies.
    for name, options in (("ycc", 0), ("pgm", 1), ("ycc-rep", 2)):
        put("fuzz_extension", name, seed(options, newinfo))
    mono = bytearray(newinfo)
    struct.pack_into(">H", mono, newchannels, 1)
    put("fuzz_extension", "pgm-one-channel", seed(1, mono))


def archiveseeds(pcdmake, work):
    """The manifest, bag-info.txt and sidecar of a bag filmarchive makes
    from a disc of one Base pack; a decoder's picture file of 3 x 2 pixels;
    names as discs give them."""
    filmarchive = os.path.join(os.path.dirname(pcdmake), "filmarchive")
    images = os.path.join(work, "disc", "PHOTO_CD", "IMAGES")
    os.makedirs(images)
    subprocess.run([pcdmake, "--size", "base", os.path.join(images, "IMG0001.PCD")], check=True)
    bag = os.path.join(work, "bag")
    subprocess.run([filmarchive, "-q", "--bag-info", "Contact-Name=Ada Archivist",
                    os.path.join(work, "disc"), bag], check=True)

    def bagfile(name):
        with open(os.path.join(bag, name), "rb") as f:
            return f.read()
    manifest = bagfile("manifest-sha256.txt")
    put("fuzz_manifest", "written", manifest)
    put("fuzz_manifest", "crlf-bom-encoded", b"\xef\xbb\xbf" + manifest.replace(b"\n", b"\r\n") +
        b"0" * 64 + b"\tdata/100%25%0A.png\r")
    info = bagfile("bag-info.txt")
    put("fuzz_baginfo", "written", info)
    put("fuzz_baginfo", "continued-cr", b"\xef\xbb\xbfContact-Name: Ada\r  of the city\rBag-Count: 1 of 2\r")
    sidecar = bagfile("data/IMG0001.json")
    put("fuzz_sidecar", "written", sidecar)
    failed = sidecar.replace(b'"status": "clean"', b'"status": "failed"')
    put("fuzz_sidecar", "failed", failed)
    picture = b"P6\n3 2\n255\n" + bytes(range(18))
    put("fuzz_decoded", "whole", bytes([2, 0, 1, 0]) + picture)
    put("fuzz_decoded", "height-limit", bytes([2, 0, 3, 1]) + picture)
    put("fuzz_decoded", "cut", bytes([2, 0, 1, 0]) + picture[:-4])
    put("fuzz_discnames", "names", b"\0".join([
        b"IMG0001.PCD;1", b"img0001.pcd", b"./Roll 3;frame 2.PCD", b"K\xf6ln.PCD", b"..",
        b"PHOTO_CD/IMAGES/IMG0002.PCD", b"", b"=1+2.PCD", b"a" * 300, b"OVERVIEW"]))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    pcdmake = os.path.abspath(sys.argv[1])
    bitmapseeds()
    mapseeds()
    with tempfile.TemporaryDirectory() as work:
        packseeds(pcdmake, work)
        overviewseeds(pcdmake, work)
        extensionseeds(pcdmake, work)
    with tempfile.TemporaryDirectory() as work:
        archiveseeds(pcdmake, work)


if __name__ == "__main__":
    main()
