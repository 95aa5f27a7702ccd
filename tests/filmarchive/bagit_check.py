"""A small BagIt validator written from RFC 8493, independent of filmarchive.

validate(bag) returns a list of problems; an empty list means the bag is
valid: complete (every payload file in every payload manifest, every listed
file present, Payload-Oxum right) and every checksum matching.
"""
import hashlib
import os
import re

ALGORITHMS = {"md5", "sha1", "sha224", "sha256", "sha384", "sha512"}


def decode_path(text):
    """Manifest paths percent-encode %, CR and LF (RFC 8493, 2.1.3)."""
    return re.sub(r"%([0-9A-Fa-f]{2})", lambda m: chr(int(m.group(1), 16)), text)


def lines(text):
    """Tag files end their lines in LF, CR LF or CR (RFC 8493, 2)."""
    return re.split(r"\r\n|\r|\n", text)


def read_manifest(path, problems):
    """{decoded path: checksum} of a manifest, checking each line's form."""
    entries = {}
    with open(path, "rb") as f:
        data = f.read()
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        problems.append("%s: not UTF-8" % os.path.basename(path))
        return entries
    for number, line in enumerate(lines(text), 1):
        if not line:
            continue
        match = re.fullmatch(r"([0-9A-Fa-f]+)[ \t]+(.+)", line)
        if not match:
            problems.append("%s line %d: not 'checksum filepath'" % (os.path.basename(path), number))
            continue
        decoded = decode_path(match.group(2))
        if decoded in entries:
            problems.append("%s: %r listed twice" % (os.path.basename(path), decoded))
        entries[decoded] = match.group(1).lower()
    return entries


def checksum(path, algorithm):
    digest = hashlib.new(algorithm)
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def safe(relative):
    parts = relative.split("/")
    return not relative.startswith("/") and all(p not in ("", ".", "..") for p in parts)


def validate(bag):
    problems = []
    # 2.1.1: the declaration, exactly two lines.
    try:
        with open(os.path.join(bag, "bagit.txt"), "rb") as f:
            declaration = f.read().decode("utf-8").splitlines()
        if len(declaration) != 2 or not re.fullmatch(r"BagIt-Version: \d+\.\d+", declaration[0]) \
                or not re.fullmatch(r"Tag-File-Character-Encoding: .+", declaration[1]):
            problems.append("bagit.txt: not a declaration")
    except (OSError, UnicodeDecodeError):
        problems.append("bagit.txt: missing")
    # 2.1.2: the payload directory.
    data = os.path.join(bag, "data")
    if not os.path.isdir(data):
        problems.append("data/: missing")
        return problems
    payload = set()
    for directory, _, files in os.walk(data):
        for name in files:
            full = os.path.join(directory, name)
            payload.add(os.path.relpath(full, bag).replace(os.sep, "/"))
    # 2.1.3: at least one payload manifest; each lists every payload file and
    # only files that exist, inside data/.
    names = sorted(os.listdir(bag))
    manifests = [n for n in names if re.fullmatch(r"manifest-([a-z0-9]+)\.txt", n)]
    tagmanifests = [n for n in names if re.fullmatch(r"tagmanifest-([a-z0-9]+)\.txt", n)]
    if not manifests:
        problems.append("no payload manifest")
    oxum_paths = None
    for name in manifests + tagmanifests:
        algorithm = re.fullmatch(r"(?:tag)?manifest-([a-z0-9]+)\.txt", name).group(1)
        entries = read_manifest(os.path.join(bag, name), problems)
        if algorithm not in ALGORITHMS:
            problems.append("%s: unknown algorithm" % name)
            continue
        tag = name.startswith("tag")
        for relative, digest in entries.items():
            if not safe(relative) or (not tag and not relative.startswith("data/")):
                problems.append("%s: %r outside its place" % (name, relative))
                continue
            full = os.path.join(bag, relative)
            if not os.path.isfile(full) or os.path.islink(full):
                problems.append("%s: %r missing" % (name, relative))
            elif checksum(full, algorithm) != digest:
                problems.append("%s: %r checksum differs" % (name, relative))
        if not tag:
            for missing in sorted(payload - set(entries)):
                problems.append("%s: payload file %r not listed" % (name, missing))
            oxum_paths = oxum_paths if oxum_paths is not None else set(entries)
    # 2.2.2: bag-info.txt, labels and values; Payload-Oxum when present.
    info = os.path.join(bag, "bag-info.txt")
    if os.path.exists(info):
        with open(info, "rb") as f:
            text = f.read().decode("utf-8")
        for line in lines(text):
            if line and not line[0] in " \t" and not re.fullmatch(r"[^:\s][^:]*:[ \t].*", line):
                problems.append("bag-info.txt: %r is not 'label: value'" % line)
            if line.startswith("Payload-Oxum: "):
                size = sum(os.path.getsize(os.path.join(bag, p)) for p in payload)
                if line[len("Payload-Oxum: "):] != "%d.%d" % (size, len(payload)):
                    problems.append("bag-info.txt: Payload-Oxum does not match")
    return problems
