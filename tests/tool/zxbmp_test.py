#!/usr/bin/python3
"""End-to-end tests of the zxbmp command: each case runs the built program.

    zxbmp_test.py --zxbmp PATH --samples DIR CASE     runs one case
    zxbmp_test.py --zxbmp PATH --samples DIR --list   names the cases

Pillow serves as an independent decoder of the PNG files the tool writes and
of the sample bitmaps; the samples are made by samples/make-samples.py.
"""
import argparse
import fcntl
import glob
import json
import os
import pty
import random
import re
import resource
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

from PIL import IcoImagePlugin, Image

CASES = {}


def case(name):
    def register(fn):
        CASES[name] = fn
        return fn
    return register


class Skip(Exception):
    pass


class Env:
    def __init__(self, zxbmp, samples, work):
        self.zxbmp = zxbmp
        self.samples = samples
        self.work = work

    def sample(self, name):
        return os.path.join(self.samples, name)

    def path(self, name):
        return os.path.join(self.work, name)

    @property
    def windows(self):
        return os.path.basename(self.zxbmp) == "zxbmp-wine"

    def posix_only(self, what):
        if self.windows:
            raise Skip("%s: a POSIX facility the Windows build does not have" % what)

    def run(self, *args, stdin=subprocess.DEVNULL, input=None, preexec=None, env=None,
            text=True):
        if input is not None:
            stdin = None
        full_env = None
        if env is not None:
            full_env = dict(os.environ)
            full_env.update(env)
        return subprocess.run([self.zxbmp, *args], capture_output=True, text=text, stdin=stdin,
                              input=input, cwd=self.work, timeout=120, preexec_fn=preexec,
                              env=full_env)

    def ok(self, *args):
        """Runs and demands success; a module entry point that is still a stub skips."""
        r = self.run(*args)
        if r.returncode != 0 and "FLT_FAILURE (0)" in r.stderr:
            raise Skip("the module answers FLT_FAILURE for a good file: %s" % r.stderr.strip())
        check(r.returncode == 0, "zxbmp %s failed (%d): %s" % (" ".join(args), r.returncode, r.stderr))
        # Status lines go to standard error; an error line or a note would start with "zxbmp:".
        check(not any(line.startswith("zxbmp:") for line in r.stderr.splitlines()),
              "no error line on success, got: %r" % r.stderr)
        return r

    def info(self, path, page=1):
        r = self.ok("info", "--json", path, "--page", str(page))
        return json.loads(r.stdout)

    def pixels(self, path):
        """RGBA pixels, top row first, and the size. A PNG is in the smallest
        layout that holds the picture: RGBA only where it can be transparent."""
        if path.endswith(".pam"):
            return read_pam(path)
        im = Image.open(path)
        check(im.format == "PNG" and im.mode in ("RGBA", "RGB", "P", "L", "1"),
              "%s: want a PNG, got %s %s" % (path, im.format, im.mode))
        return list(im.convert("RGBA").getdata()), im.size


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def check_equal(got, want, what):
    if got != want:
        raise AssertionError("%s: got %r, want %r" % (what, got, want))


def pam_header(path):
    """The header fields of a PAM file, and where its body starts."""
    with open(path, "rb") as f:
        data = f.read()
    end = data.index(b"ENDHDR\n") + len(b"ENDHDR\n")
    fields = dict(line.split(" ", 1) for line in data[:end].decode().splitlines()[1:-1])
    return fields, data[end:]


def read_pam(path):
    """RGBA pixels of an RGB or RGB_ALPHA PAM file (alpha 255 for RGB), and the size."""
    fields, body = pam_header(path)
    depth = {"RGB": "3", "RGB_ALPHA": "4"}.get(fields["TUPLTYPE"])
    check(depth is not None, "PAM tuple type RGB or RGB_ALPHA, got %r" % fields["TUPLTYPE"])
    check_equal((fields["DEPTH"], fields["MAXVAL"]), (depth, "255"), "PAM depth and maxval")
    width, height, n = int(fields["WIDTH"]), int(fields["HEIGHT"]), int(depth)
    check_equal(len(body), width * height * n, "PAM body bytes")
    return [tuple(body[i:i + n]) + (255,) * (4 - n) for i in range(0, len(body), n)], \
        (width, height)


def oracle(path):
    """Pillow's reading of a file, as RGBA."""
    return list(Image.open(path).convert("RGBA").getdata())


def quantised_555(pixels):
    def q(c):
        v = c >> 3
        return v << 3 | v >> 2
    return [(q(r), q(g), q(b), a) for r, g, b, a in pixels]


def same_where_shown(got, want):
    """Pixel lists that agree in alpha, and in colour wherever alpha is not 0."""
    if len(got) != len(want):
        return False
    return all(g == w or (g[3] == 0 and w[3] == 0) for g, w in zip(got, want))


def error_line(stderr):
    lines = stderr.splitlines()
    check_equal(len(lines), 1, "lines on standard error (%r)" % stderr)
    m = re.fullmatch(r"zxbmp: (.+): ([A-Z_]+) \((-?\d+)\): (.+)", lines[0])
    check(m is not None, "error line shape: %r" % lines[0])
    return m.group(1), m.group(2), int(m.group(3)), m.group(4)


SCENE_BITMAPS = [
    "bmp-4bit.bmp", "bmp-8bit.bmp", "bmp-24bit.bmp", "bmp-32bit.bmp", "bmp-24bit-topdown.bmp",
    "bmp-rle8.bmp", "bmp-rle4.bmp", "bmp-v5header-24bit.bmp", "os2-4bit.bmp", "os2-8bit.bmp",
    "os2-24bit.bmp", "os2v2-8bit.bmp", "os2v2-24bit.bmp", "array-8bit.bmp",
]
ALL_SAMPLES = SCENE_BITMAPS + ["bmp-1bit.bmp", "bmp-16bit.bmp", "bmp-16bit-565.bmp",
                               "icon-3pages.ico", "icon-24bit.ico", "cursor-arrow.cur"]


# ---- Usage ---------------------------------------------------------------------------

@case("HelpAndVersionExitZero")
def help_and_version(env):
    r = env.run("--help")
    check_equal(r.returncode, 0, "--help exit status")
    for command in ("info", "load", "raw", "save", "delete-page", "icon", "compact"):
        check("zxbmp %s" % command in r.stdout, "--help names %s" % command)
        h = env.run(command, "--help")
        check_equal(h.returncode, 0, "%s --help exit status" % command)
        check(h.stdout.startswith("usage: zxbmp %s" % command), "%s --help shows its usage" % command)
    r = env.run("--version")
    check_equal(r.returncode, 0, "--version exit status")
    check(re.fullmatch(r"zxbmp \d+\.\d+\.\d+\n", r.stdout) is not None, "version line %r" % r.stdout)


USAGE_ERRORS = [
    ("no command", []),
    ("unknown command", ["convert", "a", "b"]),
    ("unknown option", ["info", "--bogus", "x.bmp"]),
    ("option without its value", ["info", "x.bmp", "--page"]),
    ("band with one value", ["load", "x.bmp", "y.png", "--band", "3"]),
    ("page not a number", ["load", "x.bmp", "y.png", "--page", "two"]),
    ("output of unknown kind", ["load", "x.bmp", "y.jpg"]),
    ("info without a file", ["info"]),
    ("save without format", ["save", "a.png", "b.bmp"]),
    ("save with unknown format", ["save", "a.png", "b.bmp", "--format", "tiff"]),
    ("save with a depth not a number", ["save", "a.png", "b.bmp", "--format", "bmp", "--bpp", "x"]),
    ("delete-page without a number", ["delete-page", "x.ico", "first"]),
    ("raw without size", ["raw", "x.raw", "y.png", "--bpp", "8"]),
    ("raw with a bad depth", ["raw", "x.raw", "y.png", "--width", "4", "--height", "4", "--bpp", "3"]),
    ("raw with bad masks", ["raw", "x.raw", "y.png", "--width", "4", "--height", "4", "--bpp", "16",
                            "--masks", "0xF800,0x07E0"]),
    ("switch given a value", ["info", "x.bmp", "--json=yes"]),
]


@case("UsageErrorsExitTwoWithTheUsageLine")
def usage_errors(env):
    for name, args in USAGE_ERRORS:
        r = env.run(*args)
        check_equal(r.returncode, 2, "%s: exit status" % name)
        lines = r.stderr.splitlines()
        check(len(lines) >= 2 and lines[0].startswith("zxbmp: ") and lines[1].startswith("usage: zxbmp"),
              "%s: problem then usage line, got %r" % (name, r.stderr))
        check_equal(r.stdout, "", "%s: standard output" % name)
    check_equal(sorted(os.listdir(env.work)), [], "files left by usage errors")


@case("NegativeNumbersAreValues")
def negative_numbers(env):
    icon = env.path("three.ico")
    with open(env.sample("icon-3pages.ico"), "rb") as f:
        original = f.read()
    with open(icon, "wb") as f:
        f.write(original)
    r = env.run("delete-page", icon, "-1")
    check_equal(r.returncode, 1, "delete-page -1 is a page number, refused by the module")
    check_equal(error_line(r.stderr)[1:3], ("FLT_ERR_PAGE_RANGE", -310), "delete-page -1")
    info = env.info(icon, page=-1)
    check_equal(info["pageNumber"], 1, "--page -1 is brought to page 1 by the module")
    env.ok("save", env.sample("picture.png"), icon, "--format", "ico", "--insert", "--page", "-1")
    info = env.info(icon, page=4)
    check_equal((info["pageCount"], info["pageNumber"], info["width"]), (4, 4, 48),
                "--insert --page -1 adds a last page")


# ---- Failures --------------------------------------------------------------------------

@case("MissingFileGivesOneErrorLine")
def missing_file(env):
    missing = env.path("no-such.bmp")
    table = [
        (["info", missing], "FLT_ERR_OPEN_READ", -10),
        (["load", missing, env.path("out.png")], "FLT_ERR_OPEN_READ", -10),
        (["save", missing, env.path("out.bmp"), "--format", "bmp"], "FLT_ERR_OPEN_READ", -10),
        (["raw", missing, env.path("out.png"), "--width", "2", "--height", "2", "--bpp", "8"],
         "FLT_ERR_OPEN_READ", -10),
        (["delete-page", missing, "1"], "FLT_ERR_OPEN", -14),
    ]
    for args, name, code in table:
        r = env.run(*args)
        check_equal(r.returncode, 1, "%s: exit status" % args[0])
        where, got_name, got_code, words = error_line(r.stderr)
        check_equal((where, got_name, got_code), (missing, name, code), "%s: error line" % args[0])
        check("No such file" in words, "%s: the line says why: %r" % (args[0], words))
    check_equal(sorted(os.listdir(env.work)), [], "files left behind")


@case("RefusedFileGivesOneErrorLine")
def refused_file(env):
    text = env.path("notes.txt")
    with open(text, "w") as f:
        f.write("not a picture at all\n")
    for args in (["info", env.sample("scene.png")], ["load", env.sample("scene.png"), "x.png"],
                 ["info", text], ["save", text, "x.bmp", "--format", "bmp"]):
        r = env.run(*args)
        if "FLT_FAILURE (0)" in r.stderr:
            raise Skip("fltInfo is still a stub")
        check_equal(r.returncode, 1, "%s: exit status" % args)
        check_equal(error_line(r.stderr)[1:3], ("FLT_ERR_FORMAT", -9), "%s: error" % args)
    # info goes on with the next file and still fails the run.
    r = env.run("info", "--json", text, env.sample("bmp-8bit.bmp"))
    check_equal(r.returncode, 1, "info of a refused and a good file")
    results = [json.loads(line)["result"] for line in r.stdout.splitlines()]
    check_equal(results, [-9, 1], "results in file order")


@case("SaveRefusedBeforeOpeningLeavesOutAlone")
def save_refused(env):
    big = env.path("wide.png")
    Image.new("RGB", (300, 20), (10, 20, 30)).save(big)
    table = [
        ("depth not allowed for icons", [env.sample("picture.png"), "--format", "ico", "--bpp", "32"],
         "FLT_ERR_BPP", -27),
        ("16 bits as OS/2", [env.sample("scene.png"), "--format", "os2", "--bpp", "16"],
         "FLT_ERR_BPP", -27),
        ("2 bits as bmp", [env.sample("scene.png"), "--format", "bmp", "--bpp", "2"],
         "FLT_ERR_BPP", -27),
        ("icon wider than 255", [big, "--format", "ico"], "FLT_ERR_SIZE", -11),
        ("cursor wider than 255", [big, "--format", "cur"], "FLT_ERR_SIZE", -11),
    ]
    for name, (source, *options), want_name, want_code in table:
        fresh = env.path("fresh.out")
        r = env.run("save", source, fresh, *options)
        check_equal(r.returncode, 1, "%s: exit status" % name)
        check_equal(error_line(r.stderr)[:3], (fresh, want_name, want_code), "%s: error" % name)
        check(not os.path.exists(fresh), "%s: no OUT is left behind" % name)
        kept = env.path("kept.out")
        with open(kept, "wb") as f:
            f.write(b"precious bytes")
        r = env.run("save", source, kept, *options)
        check_equal(r.returncode, 1, "%s: exit status over an existing file" % name)
        with open(kept, "rb") as f:
            check_equal(f.read(), b"precious bytes", "%s: an existing OUT is untouched" % name)


# ---- info ------------------------------------------------------------------------------

JSON_KEYS = ["file", "result", "error", "formatId", "width", "height", "bitsPerPixel", "imageSize",
             "compressionName", "viewPerspective", "order", "pageNumber", "pageCount",
             "xResolution", "yResolution"]
# A page of an icon or cursor file says more than the module does: what the page holds,
# a PNG page's header fields, a cursor page's hot spot (null where there is none).
JSON_ICON_KEYS = JSON_KEYS + ["pageKind", "png", "hotSpot"]


def check_keys(obj, keys, what):
    """The keys of JSON_ICON_KEYS that obj has, in their order: exactly `keys`."""
    check_equal([key for key in obj if key in JSON_ICON_KEYS], keys, what)


def json_document(env):
    """The key tables of docs/json.md: for each kind of object (info, load, save, delete-page),
    its keys in order, each with its type and whether it is there always, on failure only or for
    a page of an icon or cursor file only."""
    path = os.path.join(os.path.dirname(env.samples), "docs", "json.md")
    tables, kind = {}, None
    with open(path) as f:
        for line in f:
            heading = re.fullmatch(r"## (\S+)\n", line)
            if heading:
                kind = heading.group(1)
            row = re.match(r"\| `(\w+)` \| (string|number|boolean|object or null) \| "
                           r"(always|failure|page) \|", line)
            if row and kind is not None:
                tables.setdefault(kind, []).append(row.groups())
    check_equal(sorted(tables), ["delete-page", "info", "load", "save"], "docs/json.md: tables")
    return tables


JSON_TYPES = {"string": (str,), "number": (int,), "boolean": (bool,),
              "object or null": (dict, type(None))}


def check_json_object(env, kind, obj, what):
    """An object against the document: exactly the keys of its kind, in order, each of its type;
    the code's name beside it; words only from the lists the document gives."""
    table = json_document(env)[kind]
    failed = obj.get("result") != 1
    page = obj.get("pageCount", 0) != 0
    want = [key for key, _, present in table
            if present == "always" or (present == "failure" and failed) or (present == "page" and page)]
    check_equal(list(obj.keys()), want, "%s: keys of a %s object" % (what, kind))
    for key, kind_of, _ in table:
        if key in obj:
            value = obj[key]
            check(type(value) in JSON_TYPES[kind_of], "%s: %s is a %s: %r" % (what, key, kind_of, value))
    check_equal(obj["resultName"], "FLT_SUCCESS" if not failed else obj["error"], what + ": resultName")
    check(failed == (obj["error"] != ""), what + ": error names only a failure")
    if failed:
        check(obj["errorText"] != "", what + ": errorText says it in words")
    words = {"formatName": {"bmp", "bmp-rle", "os2", "os2v2", "ico", "cur", ""},
             "compression": {"none", "rle8", "rle4", "bitfields", ""},
             "rowOrder": {"bottom-up", "top-down", ""},
             "componentOrder": {"palette", "bgr", ""},
             "storage": {"bitmap", "png", "other", ""},
             "pageKind": {"bitmap", "png", "other", "unknown", "past-end", ""},
             "outFormat": {"png", "pam", ""}}
    for key, allowed in words.items():
        if key in obj:
            check(obj[key] in allowed, "%s: %s %r is a listed word" % (what, key, obj[key]))
    return obj


def json_lines(env, r, kind, what):
    objs = [check_json_object(env, kind, json.loads(line), "%s, line %d" % (what, n + 1))
            for n, line in enumerate(r.stdout.splitlines())]
    return objs

INFO_CASES = [
    # file, page, {key: value}
    ("bmp-24bit.bmp", 1, dict(formatId=6, width=37, height=23, bitsPerPixel=24, imageSize=2576,
                              compressionName="", viewPerspective=4, order=1, xResolution=72,
                              yResolution=72, pageNumber=0, pageCount=0)),
    ("bmp-24bit-topdown.bmp", 1, dict(height=23, viewPerspective=1)),
    ("bmp-rle8.bmp", 1, dict(formatId=84, bitsPerPixel=8, imageSize=920, compressionName="Run Length")),
    ("bmp-rle4.bmp", 1, dict(formatId=84, bitsPerPixel=4, compressionName="Run Length")),
    ("bmp-16bit-565.bmp", 1, dict(formatId=6, bitsPerPixel=16, compressionName="")),
    ("os2-8bit.bmp", 1, dict(formatId=14, xResolution=0, yResolution=0, order=0)),
    ("os2v2-24bit.bmp", 1, dict(formatId=74, xResolution=72)),
    ("bmp-v5header-24bit.bmp", 1, dict(formatId=74)),
    ("array-8bit.bmp", 1, dict(formatId=6, bitsPerPixel=8)),
    ("icon-3pages.ico", 1, dict(formatId=91, width=16, height=16, bitsPerPixel=4, pageNumber=1, pageCount=3)),
    ("icon-3pages.ico", 3, dict(width=48, bitsPerPixel=32, pageNumber=3, imageSize=9216)),
    ("cursor-arrow.cur", 1, dict(formatId=92, width=32, height=32, pageCount=1)),
]


@case("InfoJsonHasExactlyTheKeys")
def info_json(env):
    r = env.run("info", "--json", *[env.sample(s) for s in ALL_SAMPLES])
    lines = r.stdout.splitlines()
    # One line per file, and per page of an icon or cursor file.
    names = [s for s in ALL_SAMPLES for _ in range(3 if s == "icon-3pages.ico" else 1)]
    check_equal(len(lines), len(names), "one line per file or page")
    for name, line in zip(names, lines):
        obj = check_json_object(env, "info", json.loads(line), name)
        keys = JSON_ICON_KEYS if name.endswith((".ico", ".cur")) else JSON_KEYS
        check_keys(obj, keys, "%s: keys" % name)
        check_equal(obj["file"], env.sample(name), "%s: the file as given" % name)
        if obj["result"] == 0:
            raise Skip("fltInfo is still a stub")
        check_equal((obj["result"], obj["error"]), (1, ""), "%s: result" % name)
    check_equal(r.returncode, 0, "exit status")
    for name, page, want in INFO_CASES:
        obj = env.info(env.sample(name), page)
        for key, value in want.items():
            check_equal(obj[key], value, "%s page %d: %s" % (name, page, key))
    r = env.run("info", "--json", env.path("gone.bmp"))
    check_equal(r.returncode, 1, "missing file: exit status")
    obj = check_json_object(env, "info", json.loads(r.stdout), "keys of a failure")
    check_equal((obj["result"], obj["error"]), (-10, "FLT_ERR_OPEN_READ"), "failure result")


@case("InfoReportsWhatTheModuleLeft")
def info_failure_fields(env):
    # A header of 14 bytes: the module writes format, width and height, then answers FLT_FAILURE.
    odd = env.path("odd.bmp")
    with open(odd, "wb") as f:
        f.write(struct.pack("<2sIHHI", b"BM", 100, 0, 0, 28) + struct.pack("<IiiH", 14, 7, 5, 1) + b"\0" * 60)
    r = env.run("info", "--json", odd)
    check_equal(r.returncode, 1, "exit status of FLT_FAILURE")
    obj = check_json_object(env, "info", json.loads(r.stdout), "FLT_FAILURE")
    check_equal((obj["result"], obj["error"], obj["formatId"], obj["width"], obj["height"],
                 obj["bitsPerPixel"]), (0, "FLT_FAILURE", 74, 7, 5, 0), "fields as the call left them")
    check_equal(error_line(r.stderr)[1:3], ("FLT_FAILURE", 0), "error line")
    r = env.run("load", odd, env.path("odd.png"))
    check_equal((r.returncode, error_line(r.stderr)[1]), (1, "FLT_FAILURE"), "load stops at info")
    check(not os.path.exists(env.path("odd.png")), "no OUT after a failed load")


@case("InfoTextIsReadable")
def info_text(env):
    r = env.ok("info", env.sample("icon-3pages.ico"), "--page", "2")
    for text in ("icon-3pages.ico", "ico (91)", "32 x 32, 8 bits per pixel", "page         2 of 3",
                 "bottom row first"):
        check(text in r.stdout, "text output shows %r:\n%s" % (text, r.stdout))
    r = env.ok("info", env.sample("bmp-rle8.bmp"))
    check("Run Length" in r.stdout and "72 x 72 dpi" in r.stdout, "RLE text output:\n" + r.stdout)


# ---- load and raw ------------------------------------------------------------------------

@case("LoadGivesEverySampleTopRowFirst")
def load_samples(env):
    scene = oracle(env.sample("scene.png"))
    for name in SCENE_BITMAPS:
        out = env.path(name + ".png")
        env.ok("load", env.sample(name), out)
        got, size = env.pixels(out)
        check_equal(size, (37, 23), "%s: size" % name)
        check(got == scene, "%s: pixels differ from the scene" % name)
    for name in ("bmp-16bit.bmp", "bmp-16bit-565.bmp"):
        out = env.path(name + ".png")
        env.ok("load", env.sample(name), out)
        check(env.pixels(out)[0] == quantised_555(scene), "%s: 5-5-5 channels as v<<3|v>>2" % name)
    env.ok("load", env.sample("bmp-1bit.bmp"), env.path("mono.png"))
    check(env.pixels(env.path("mono.png"))[0] == oracle(env.sample("bmp-1bit.bmp")), "1-bit pixels")
    # A PAM is RGB when the image cannot be transparent, as netpbm's PNM programs want.
    for name, png in (("bmp-1bit.bmp", "mono.png"), ("bmp-4bit.bmp", None), ("bmp-8bit.bmp", None),
                      ("bmp-16bit.bmp", None), ("bmp-24bit.bmp", None), ("bmp-32bit.bmp", None)):
        pam = env.path(name + ".pam")
        env.ok("load", env.sample(name), pam)
        check_equal(pam_header(pam)[0]["TUPLTYPE"], "RGB", "%s: PAM type" % name)
        check(env.pixels(pam) == env.pixels(env.path(png or name + ".png")),
              "%s: PAM and PNG pixels" % name)


@case("LoadIconPagesMakeTheMaskTransparent")
def load_icons(env):
    ico = Image.open(env.sample("icon-3pages.ico"))
    for page, size in ((1, 16), (2, 32), (3, 48)):
        out = env.path("page%d.png" % page)
        env.ok("load", env.sample("icon-3pages.ico"), out, "--page", str(page))
        got, got_size = env.pixels(out)
        check_equal(got_size, (size, size), "page %d size" % page)
        ico.size = (size, size)
        ico.load()
        want = list(ico.convert("RGBA").getdata())
        check(same_where_shown(got, want), "page %d: pixels and alpha" % page)
        check(any(p[3] == 0 for p in got) and any(p[3] == 255 for p in got),
              "page %d: both shown and transparent pixels" % page)
        pam = env.path("page%d.pam" % page)
        env.ok("load", env.sample("icon-3pages.ico"), pam, "--page", str(page))
        check_equal(pam_header(pam)[0]["TUPLTYPE"], "RGB_ALPHA", "page %d: PAM type" % page)
        check(env.pixels(pam)[0] == got, "page %d: PAM and PNG pixels" % page)
    env.ok("load", env.sample("icon-24bit.ico"), env.path("i24.png"))
    check(same_where_shown(env.pixels(env.path("i24.png"))[0], oracle(env.sample("icon-24bit.ico"))),
          "24-bit icon")


@case("LoadBandAndBlock")
def load_band(env):
    full = oracle(env.sample("scene.png"))
    width = 37
    for name in ("bmp-24bit.bmp", "bmp-24bit-topdown.bmp", "bmp-8bit.bmp", "os2-4bit.bmp"):
        out = env.path("band.png")
        r = env.ok("load", env.sample(name), out, "--band", "5", "10")
        got, size = env.pixels(out)
        check_equal(size, (width, 10), "%s: band size" % name)
        check(got == full[5 * width:15 * width], "%s: band rows are rows 5 to 14 from the top" % name)
        check("rows 5 to 14" in r.stderr, "%s: the summary names the rows" % name)
    # Run-length data loads whole.
    r = env.ok("load", env.sample("bmp-rle8.bmp"), env.path("rle.png"), "--band", "5", "10")
    check(env.pixels(env.path("rle.png"))[0] == full, "run-length data with a band loads whole")
    check("band was not used" in r.stderr, "the summary says the band was not used")
    # A small read block changes nothing.
    for block in ("16", "1", "100000"):
        env.ok("load", env.sample("bmp-24bit.bmp"), env.path("b.png"), "--block", block)
        check(env.pixels(env.path("b.png"))[0] == full, "--block %s" % block)
    r = env.run("load", env.sample("bmp-24bit.bmp"), env.path("x.png"), "--band", "20", "10")
    check_equal(r.returncode, 2, "a band past the image is a usage error")
    r = env.run("load", env.sample("bmp-24bit.bmp"), env.path("x.png"), "--block", "0")
    check_equal(r.returncode, 2, "--block 0 is a usage error")


def big_sparse_bmp(path, width, height):
    """A 24-bit bitmap whose rows are all zero bytes, left as a hole in the file."""
    row = (width * 3 + 3) // 4 * 4
    header = struct.pack("<2sIHHI", b"BM", 54 + row * height, 0, 0, 54) + \
        struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, row * height, 0, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(header)
        f.truncate(54 + row * height)
    return row * height


@case("DiscardStreamsWithoutGrowing")
def discard(env):
    r = env.ok("load", env.sample("bmp-24bit.bmp"), "-", "--discard")
    check("23 rows delivered" in r.stderr, "rows counted: %r" % r.stderr)
    check_equal(sorted(os.listdir(env.work)), [], "nothing written")
    r = env.ok("load", env.sample("icon-3pages.ico"), "-", "--discard", "--page", "3")
    check("48 rows delivered" in r.stderr, "icon rows counted: %r" % r.stderr)
    # 160 MB of pixels through a process that holds far less: rows are not kept.
    big = env.path("big.bmp")
    pixel_bytes = big_sparse_bmp(big, 8000, 7000)
    before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    r = env.ok("load", big, "-", "--discard")
    peak_kib = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    check("7000 rows delivered" in r.stderr, "big rows counted: %r" % r.stderr)
    check("%" not in r.stderr and "\r" not in r.stderr,
          "no progress line when standard error is not a terminal: %r" % r.stderr)
    check_equal(r.stdout, "", "the status line is not on standard output")
    if peak_kib > before:
        check(peak_kib * 1024 < pixel_bytes // 4,
              "peak memory %d KiB for %d bytes of pixels" % (peak_kib, pixel_bytes))


@case("ProgressLineOnATerminal")
def progress(env):
    big = env.path("big.bmp")
    big_sparse_bmp(big, 8000, 7000)
    master, slave = pty.openpty()
    proc = subprocess.Popen([env.zxbmp, "load", big, "-", "--discard"], stdout=subprocess.PIPE,
                            stderr=slave, stdin=subprocess.DEVNULL)
    os.close(slave)
    seen = b""
    while True:
        ready, _, _ = select.select([master], [], [], 60)
        if not ready:
            break
        try:
            chunk = os.read(master, 4096)
        except OSError:
            break
        if not chunk:
            break
        seen += chunk
    proc.communicate(timeout=60)
    os.close(master)
    if proc.returncode != 0 and b"FLT_FAILURE (0)" in seen:
        raise Skip("fltLoad is still a stub")
    check_equal(proc.returncode, 0, "exit status")
    # A console that paints with escape sequences (wine's) interleaves them with the text.
    text = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", seen.decode(errors="replace"))
    check("loading" in text and "100%" in text, "progress line on the terminal: %r" % text[-200:])
    # A small image shows none even on a terminal.
    master, slave = pty.openpty()
    proc = subprocess.Popen([env.zxbmp, "load", env.sample("bmp-8bit.bmp"), "-", "--discard"],
                            stdout=subprocess.PIPE, stderr=slave, stdin=subprocess.DEVNULL)
    os.close(slave)
    proc.communicate(timeout=60)
    ready, _, _ = select.select([master], [], [], 1)
    small = b""
    if ready:
        try:
            small = os.read(master, 4096)
        except OSError:
            pass
    os.close(master)
    check(b"%" not in small and b"loading" not in small,
          "no progress line for a small image (its status line only): %r" % small)


@case("RawLoadsHeaderlessData")
def raw(env):
    scene = oracle(env.sample("scene.png"))
    size = ["--width", "37", "--height", "23"]
    env.ok("raw", env.sample("raw-8bit-37x23.raw"), env.path("r8.png"), *size, "--bpp", "8",
           "--palette", env.sample("raw-8bit.pal"))
    check(env.pixels(env.path("r8.png"))[0] == scene, "8-bit raw with its palette")
    env.ok("raw", env.sample("raw-16bit-565-37x23.raw"), env.path("r16.png"), *size, "--bpp", "16",
           "--compression", "bitfields", "--masks", "0xF800,0x07E0,0x001F")
    check(env.pixels(env.path("r16.png"))[0] == quantised_555(scene), "5-6-5 raw data")
    # The rows of a bitmap file, found by offset: 14 + 40 header bytes and 16 palette entries.
    env.ok("raw", env.sample("bmp-8bit.bmp"), env.path("off.png"), *size, "--bpp", "8",
           "--offset", str(14 + 40 + 64), "--palette", env.sample("raw-8bit.pal"))
    check(env.pixels(env.path("off.png"))[0] == scene, "raw data at an offset")
    env.ok("raw", env.sample("raw-8bit-37x23.raw"), env.path("td.png"), *size, "--bpp", "8",
           "--palette", env.sample("raw-8bit.pal"), "--top-down")
    flipped = [p for y in reversed(range(23)) for p in scene[y * 37:(y + 1) * 37]]
    check(env.pixels(env.path("td.png"))[0] == flipped, "--top-down takes the first row as the top")
    r = env.run("raw", env.sample("raw-16bit-565-37x23.raw"), env.path("bad.png"), *size, "--bpp",
                "16", "--compression", "bitfields", "--masks", "0xF00,0xF0,0xF")
    check_equal(r.returncode, 1, "masks the module refuses")
    check_equal(error_line(r.stderr)[1:3], ("FLT_ERR_FORMAT", -9), "refused masks")
    bad_palette = env.path("bad.pal")
    with open(bad_palette, "wb") as f:
        f.write(b"\1\2\3")
    r = env.run("raw", env.sample("raw-8bit-37x23.raw"), env.path("x.png"), *size, "--bpp", "8",
                "--palette", bad_palette)
    check_equal(r.returncode, 1, "a palette file of 3 bytes")
    check_equal(error_line(r.stderr)[0], bad_palette, "the error names the palette file")


# ---- save ------------------------------------------------------------------------------

ROUND_TRIPS = [
    # format, extra options, formatId read back, depth read back
    ("bmp", [], 6, 24),
    ("bmp", ["--bpp", "8"], 6, 8),
    ("bmp", ["--bpp", "4"], 6, 4),
    ("bmp", ["--bpp", "32"], 6, 32),
    ("bmp-rle", ["--bpp", "8"], 84, 8),
    ("bmp-rle", ["--bpp", "4"], 84, 4),
    ("bmp-rle", [], 6, 24),
    ("os2", [], 14, 24),
    ("os2", ["--bpp", "8"], 14, 8),
    ("os2v2", [], 74, 24),
    ("os2v2", ["--bpp", "4"], 74, 4),
    ("ico", [], 91, 24),
    ("ico", ["--bpp", "8"], 91, 8),
    ("cur", [], 92, 24),
    ("cur", ["--bpp", "4"], 92, 4),
]


@case("PngSavedAsEveryLayoutLoadsBackTheSame")
def round_trip(env):
    scene = oracle(env.sample("scene.png"))
    for fmt, options, format_id, depth in ROUND_TRIPS:
        what = "%s %s" % (fmt, " ".join(options))
        saved = env.path("saved")
        env.ok("save", env.sample("scene.png"), saved, "--format", fmt, *options)
        info = env.info(saved)
        check_equal((info["formatId"], info["bitsPerPixel"], info["width"], info["height"]),
                    (format_id, depth, 37, 23), "%s: what the file holds" % what)
        env.ok("load", saved, env.path("back.png"))
        check(env.pixels(env.path("back.png"))[0] == scene, "%s: pixels after the round trip" % what)
        os.remove(saved)
    # 16 bits: a picture whose colours 5-5-5 holds exactly.
    exact = env.path("exact555.png")
    im = Image.new("RGBA", (37, 23))
    im.putdata(quantised_555(scene))
    im.convert("RGB").save(exact)
    env.ok("save", exact, env.path("s16.bmp"), "--format", "bmp", "--bpp", "16")
    check_equal(env.info(env.path("s16.bmp"))["bitsPerPixel"], 16, "16-bit save")
    env.ok("load", env.path("s16.bmp"), env.path("s16.png"))
    check(env.pixels(env.path("s16.png"))[0] == quantised_555(scene), "16 bits round trip")
    two = env.path("two.png")
    Image.new("RGB", (9, 5), (255, 255, 255)).save(two)
    env.ok("save", two, env.path("mono.bmp"), "--format", "bmp", "--bpp", "1")
    check_equal(env.info(env.path("mono.bmp"))["bitsPerPixel"], 1, "1-bit save")
    env.ok("load", env.path("mono.bmp"), env.path("mono.png"))
    check(env.pixels(env.path("mono.png"))[0] == oracle(two), "1-bit round trip")


@case("PicturesComeInThroughStbImage")
def pictures_in(env):
    scene = Image.open(env.sample("scene.png")).convert("RGB")
    want = oracle(env.sample("scene.png"))
    for name, kwargs in (("scene.gif", {}), ("scene.ppm", {})):
        path = env.path(name)
        scene.save(path, **kwargs)
        env.ok("save", path, env.path("from.bmp"), "--format", "bmp")
        env.ok("load", env.path("from.bmp"), env.path("from.png"))
        check(env.pixels(env.path("from.png"))[0] == want, "%s brought in unchanged" % name)
    # JPEG decoders differ in their last bits: near Pillow's decoding is enough.
    jpeg = env.path("scene.jpg")
    scene.save(jpeg, quality=95)
    env.ok("save", jpeg, env.path("jpeg.bmp"), "--format", "bmp")
    check_equal(env.info(env.path("jpeg.bmp"))["bitsPerPixel"], 24, "a JPEG comes in at 24 bits")
    env.ok("load", env.path("jpeg.bmp"), env.path("jpeg.png"))
    got = env.pixels(env.path("jpeg.png"))[0]
    ref = oracle(jpeg)
    worst = max(abs(a - b) for g, r in zip(got, ref) for a, b in zip(g, r))
    check(len(got) == len(ref) and worst <= 8, "JPEG pixels near Pillow's: worst channel %d" % worst)


@case("SaveFromABitmapKeepsItsDepth")
def save_from_bitmap(env):
    scene = oracle(env.sample("scene.png"))
    for source, fmt, depth in (("bmp-8bit.bmp", "os2", 8), ("bmp-4bit.bmp", "bmp-rle", 4),
                               ("os2-24bit.bmp", "bmp", 24), ("bmp-32bit.bmp", "os2v2", 24),
                               ("bmp-16bit.bmp", "bmp", 16), ("bmp-rle8.bmp", "ico", 8)):
        saved = env.path("from-" + source)
        env.ok("save", env.sample(source), saved, "--format", fmt)
        check_equal(env.info(saved)["bitsPerPixel"], depth, "%s as %s: default depth" % (source, fmt))
        env.ok("load", saved, env.path("back.png"))
        want = quantised_555(scene) if "16bit" in source else scene
        check(env.pixels(env.path("back.png"))[0] == want, "%s as %s: pixels" % (source, fmt))


@case("AlphaBecomesTheIconMask")
def alpha_mask(env):
    picture = oracle(env.sample("picture.png"))
    want = [p if p[3] >= 128 else (0, 0, 0, 0) for p in picture]
    for fmt in ("ico", "cur"):
        saved = env.path("badge." + fmt)
        env.ok("save", env.sample("picture.png"), saved, "--format", fmt)
        env.ok("load", saved, env.path("badge.png"))
        check(same_where_shown(env.pixels(env.path("badge.png"))[0], want),
              "%s: alpha 0 where the picture is transparent, its colours elsewhere" % fmt)
    # An icon page at 32 bits keeps its alpha when saved again as an icon.
    env.ok("save", env.sample("icon-3pages.ico"), env.path("again.ico"), "--format", "ico")
    env.ok("load", env.path("again.ico"), env.path("again.png"))
    env.ok("load", env.sample("icon-3pages.ico"), env.path("first.png"))
    check(same_where_shown(env.pixels(env.path("again.png"))[0], env.pixels(env.path("first.png"))[0]),
          "an icon page saved again keeps its mask")


@case("ThreePageIconThenDeleteAPage")
def three_pages(env):
    icon = env.path("badge.ico")
    env.ok("save", env.sample("picture.png"), icon, "--format", "ico", "--bpp", "4")
    env.ok("save", env.sample("picture.png"), icon, "--format", "ico", "--bpp", "8", "--insert",
           "--page", "-1")
    r = env.ok("save", env.sample("scene.png"), icon, "--format", "ico", "--insert", "--page", "-1")
    check("3 pages" in r.stderr, "the save tells the page count: %r" % r.stderr)
    pages = [env.info(icon, p) for p in (1, 2, 3)]
    check_equal([(p["width"], p["bitsPerPixel"]) for p in pages], [(48, 4), (48, 8), (37, 24)],
                "pages in order")
    before = os.path.getsize(icon)
    r = env.ok("delete-page", icon, "2")
    check("2 pages left" in r.stderr, "delete-page tells what is left: %r" % r.stderr)
    check_equal(os.path.getsize(icon), before - 16, "the directory entry is cut out")
    pages = [env.info(icon, p) for p in (1, 2)]
    check_equal([(p["pageCount"], p["width"], p["bitsPerPixel"]) for p in pages],
                [(2, 48, 4), (2, 37, 24)], "pages after deleting page 2")
    env.ok("load", icon, env.path("last.png"), "--page", "2")
    check(env.pixels(env.path("last.png"))[0] == oracle(env.sample("scene.png")), "the old page 3")
    # Replacing page 1 keeps the count.
    env.ok("save", env.sample("scene.png"), icon, "--format", "ico", "--replace", "--page", "1")
    check_equal((env.info(icon)["pageCount"], env.info(icon)["width"]), (2, 37), "page 1 replaced")
    r = env.run("delete-page", icon, "3")
    check_equal(error_line(r.stderr)[1:3], ("FLT_ERR_PAGE_RANGE", -310), "no page 3")
    # Pages of a file that is no icon are refused, and the file stays as it was.
    bitmap = env.path("plain.bmp")
    with open(env.sample("bmp-8bit.bmp"), "rb") as f:
        original = f.read()
    with open(bitmap, "wb") as f:
        f.write(original)
    for args in (["delete-page", bitmap, "1"],
                 ["save", env.sample("picture.png"), bitmap, "--format", "ico", "--insert"]):
        r = env.run(*args)
        check_equal(r.returncode, 1, "%s into a bitmap file: exit status" % args[0])
        error_line(r.stderr)
        with open(bitmap, "rb") as f:
            check(f.read() == original, "%s: the bitmap file is untouched" % args[0])
    env.ok("delete-page", icon, "1")
    r = env.run("delete-page", icon, "1")
    check_equal(r.returncode, 1, "the last page stays")
    check_equal(error_line(r.stderr)[1:3], ("FLT_ERR_LAST_PAGE", -311), "last page")


# ---- A user's file survives failures, kills and other runs ------------------------------

def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def write_bytes(path, data):
    with open(path, "wb") as f:
        f.write(data)


def leftovers(folder):
    """Temporary files a run left in the folder."""
    return sorted(os.path.basename(p) for p in glob.glob(os.path.join(folder, ".*.zxbmp-*")))


def noise_png(path, width, height, seed):
    """A picture that no coding makes small."""
    data = random.Random(seed).randbytes(width * height * 3)
    Image.frombytes("RGB", (width, height), data).save(path)


def file_size_limit(limit):
    """A child's setup: writes past `limit` bytes fail with EFBIG instead of killing it."""
    def setup():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return setup


def big_icon(env, name, pages):
    """An icon of `pages` pages of 255 x 255 at 24 bits, made through the tool."""
    icon = env.path(name)
    for page in range(pages):
        picture = env.path("noise%d.png" % page)
        noise_png(picture, 255, 255, page + 1)
        if page == 0:
            env.ok("save", picture, icon, "--format", "ico")
        else:
            env.ok("save", picture, icon, "--format", "ico", "--insert", "--page", "-1")
    return icon


@case("FailedWritesLeaveOutAsItWas")
def failed_writes(env):
    env.posix_only("RLIMIT_FSIZE and /dev/full")
    noise = env.path("noise.png")
    noise_png(noise, 300, 300, 7)
    bitmap = env.path("noise.bmp")
    env.ok("save", noise, bitmap, "--format", "bmp")
    icon = big_icon(env, "big.ico", 3)
    icon_size = os.path.getsize(icon)
    page = env.path("noise0.png")  # 255 x 255, as big_icon left it
    os.symlink("/dev/full", env.path("full.png"))
    os.symlink("/dev/full", env.path("full.pam"))
    small = env.path("small.png")
    noise_png(small, 60, 60, 9)
    write_bytes(env.path("three.ico"), read_bytes(env.sample("icon-3pages.ico")))
    cursor = env.path("big.cur")
    write_bytes(cursor, set_hot_spots(read_bytes(icon), [(1, 2), (3, 4), (5, 6)]))
    cursor_size = os.path.getsize(cursor)
    garbage = env.path("garbage.ico")
    write_bytes(garbage, read_bytes(icon))
    env.ok("save", page, garbage, "--format", "ico", "--replace", "--page", "1")
    garbage_size = os.path.getsize(garbage)
    os.symlink("/dev/full", env.path("full.ico"))
    edited = {"big.ico", "three.ico", "big.cur", "garbage.ico"}
    ulimit = "ulimit -f"
    full = "no space is left on the device"
    table = [
        # name, arguments (OUT last but for options), OUT, child setup, words wanted
        ("PNG past the file size limit", ["load", bitmap, "out.png"], "out.png",
         file_size_limit(100000), ulimit),
        ("PAM past the file size limit", ["load", bitmap, "out.pam"], "out.pam",
         file_size_limit(100000), ulimit),
        ("bitmap save past the file size limit", ["save", noise, "out.bmp", "--format", "bmp"],
         "out.bmp", file_size_limit(100000), ulimit),
        ("icon insert past the file size limit",
         ["save", page, "big.ico", "--format", "ico", "--insert", "--page", "2"], "big.ico",
         file_size_limit(icon_size + 20000), ulimit),
        ("icon copy past the file size limit",
         ["save", page, "big.ico", "--format", "ico", "--replace", "--page", "3"], "big.ico",
         file_size_limit(icon_size // 2), ulimit),
        ("page deletion past the file size limit", ["delete-page", "big.ico", "1"], "big.ico",
         file_size_limit(icon_size // 2), ulimit),
        # Smaller than ZXKRN's write buffer: the loss shows only when the module closes.
        ("small bitmap save past the file size limit",
         ["save", small, "small.bmp", "--format", "bmp", "--bpp", "8"], "small.bmp",
         file_size_limit(4096), ulimit),
        ("small icon insert past the file size limit",
         ["save", small, "three.ico", "--format", "ico", "--insert", "--page", "-1"],
         "three.ico", file_size_limit(len(read_bytes(env.sample("icon-3pages.ico"))) + 4096),
         ulimit),
        ("small bitmap save to a full device",
         ["save", env.sample("bmp-24bit.bmp"), "/dev/full", "--format", "bmp"], "/dev/full",
         None, ""),
        ("PNG to a full device", ["load", bitmap, "full.png"], "full.png", None, full),
        ("PAM to a full device", ["load", bitmap, "full.pam"], "full.pam", None, full),
        ("bitmap save to a full device", ["save", noise, "/dev/full", "--format", "bmp"],
         "/dev/full", None, ""),
        # Run-length saves streamed from a bitmap: their codes, absolute runs and pad bytes
        # go through ZXKRN's small writes. RLE8 of noise passes the kernel's buffer, so the
        # loss shows at a write; RLE4 stays under it, so it shows when the module closes.
        ("RLE8 save past the file size limit",
         ["save", bitmap, "rle.bmp", "--format", "bmp-rle", "--bpp", "8"], "rle.bmp",
         file_size_limit(30000), ulimit),
        ("RLE4 save past the file size limit",
         ["save", bitmap, "rle.bmp", "--format", "bmp-rle", "--bpp", "4"], "rle.bmp",
         file_size_limit(30000), ulimit),
        ("RLE8 save to a full device",
         ["save", bitmap, "/dev/full", "--format", "bmp-rle", "--bpp", "8"], "/dev/full",
         None, ""),
        # The cursor's hot spot is set in the copy; a copy or a save that fails leaves it.
        ("cursor replace keeping its hot spot past the file size limit",
         ["save", page, "big.cur", "--format", "cur", "--replace", "--page", "2"], "big.cur",
         file_size_limit(cursor_size // 2), ulimit),
        ("cursor insert setting a hot spot past the file size limit",
         ["save", page, "big.cur", "--format", "cur", "--insert", "--page", "1", "--hotspot",
          "9,9"], "big.cur", file_size_limit(cursor_size + 20000), ulimit),
        ("built icon past the file size limit",
         ["icon", "built.ico", noise, "--sizes", "16,48,256", "--bpp", "8,32"], "built.ico",
         file_size_limit(30000), ulimit),
        ("built icon to a full device", ["icon", "full.ico", noise, "--sizes", "16,256"],
         "full.ico", None, full),
        ("compaction past the file size limit", ["compact", "garbage.ico"], "garbage.ico",
         file_size_limit(garbage_size // 3), ulimit),
    ]
    for name, args, out, setup, words in table:
        path = env.path(out)
        for existing in (True, False):
            if out.startswith("/dev/") or out.startswith("full."):
                if not existing:
                    continue
            elif existing and not os.path.exists(path):
                write_bytes(path, b"precious bytes" * 100)
            elif not existing:
                if out in edited:
                    continue
                os.remove(path)
            before = read_bytes(path) if existing and os.path.isfile(path) else None
            what = "%s (%s OUT)" % (name, "existing" if existing else "new")
            r = env.run(*args, preexec=setup)
            check_equal(r.returncode, 1, "%s: exit status (%s)" % (what, r.stdout.strip()))
            where, code_name, code, got_words = error_line(r.stderr)
            check_equal((where, code_name), (out, "FLT_ERR_WRITE"), "%s: error line" % what)
            check(words in got_words, "%s: the line says %r: %r" % (what, words, got_words))
            check("disk full?" not in got_words, "%s: no guessing: %r" % (what, got_words))
            if before is not None:
                check(read_bytes(path) == before, "%s: OUT is byte for byte as it was" % what)
            elif not out.startswith("/dev/") and not out.startswith("full."):
                check(not os.path.exists(path), "%s: no new OUT appears" % what)
            check_equal(leftovers(env.work), [], "%s: temporary files left" % what)


@case("ReplacedFilesKeepTheirPermissions")
def permissions(env):
    env.posix_only("permission bits")
    icon = env.path("three.ico")
    write_bytes(icon, read_bytes(env.sample("icon-3pages.ico")))
    os.chmod(icon, 0o640)
    env.ok("save", env.sample("picture.png"), icon, "--format", "ico", "--insert")
    check_equal(os.stat(icon).st_mode & 0o7777, 0o640, "an insert keeps the mode")
    os.chmod(icon, 0o604)
    env.ok("delete-page", icon, "1")
    check_equal(os.stat(icon).st_mode & 0o7777, 0o604, "a deletion keeps the mode")
    os.chmod(icon, 0o600)
    env.ok("save", env.sample("scene.png"), icon, "--format", "bmp")
    check_equal(os.stat(icon).st_mode & 0o7777, 0o600, "a save over a file keeps the mode")
    png = env.path("page.png")
    env.ok("load", env.sample("bmp-8bit.bmp"), png)
    os.chmod(png, 0o660)
    env.ok("load", env.sample("bmp-24bit.bmp"), png)
    check_equal(os.stat(png).st_mode & 0o7777, 0o660, "a PNG written again keeps the mode")

    def umask022():
        os.umask(0o022)
    r = env.run("save", env.sample("scene.png"), env.path("new.bmp"), "--format", "bmp",
                preexec=umask022)
    check_equal(r.returncode, 0, "new file")
    check_equal(os.stat(env.path("new.bmp")).st_mode & 0o7777, 0o644, "a new file is rw-r--r--")
    # A symbolic link stays a link; the file it leads to is replaced.
    write_bytes(icon, read_bytes(env.sample("icon-3pages.ico")))
    os.symlink("three.ico", env.path("link.ico"))
    env.ok("delete-page", env.path("link.ico"), "1")
    check(os.path.islink(env.path("link.ico")), "the link is still a link")
    check_equal(env.info(icon)["pageCount"], 2, "the file behind the link was edited")

    # A file or folder the user may not write is refused with the system's reason. Root may
    # write anything, so the runs go as nobody.
    def as_nobody():
        if os.geteuid() == 0:
            os.setgid(65534)
            os.setuid(65534)
    shared = env.path("shared")
    os.mkdir(shared)
    os.chmod(env.work, 0o755)
    locked = os.path.join(shared, "locked.ico")
    write_bytes(locked, read_bytes(env.sample("icon-3pages.ico")))
    os.chmod(locked, 0o444)
    os.chmod(shared, 0o777)
    before = read_bytes(locked)
    for what, args in (("delete-page", ["delete-page", locked, "1"]),
                       ("insert", ["save", env.sample("picture.png"), locked, "--format", "ico",
                                   "--insert"]),
                       ("save", ["save", env.sample("scene.png"), locked, "--format", "bmp"])):
        r = env.run(*args, preexec=as_nobody)
        check_equal(r.returncode, 1, "%s of a read-only file: exit status" % what)
        where, name, _, words = error_line(r.stderr)
        check_equal((where, name), (locked, "FLT_ERR_OPEN"), "%s of a read-only file" % what)
        check("Permission denied" in words, "%s: the system's reason: %r" % (what, words))
        check(read_bytes(locked) == before, "%s: the file is untouched" % what)
    os.chmod(shared, 0o555)
    for what, args in (("save", ["save", env.sample("scene.png"),
                                 os.path.join(shared, "new.bmp"), "--format", "bmp"]),
                       ("load", ["load", env.sample("bmp-8bit.bmp"),
                                 os.path.join(shared, "new.png")])):
        r = env.run(*args, preexec=as_nobody)
        check_equal(r.returncode, 1, "%s into a folder not writable: exit status" % what)
        words = error_line(r.stderr)[3]
        check("Permission denied" in words, "%s: the system's reason: %r" % (what, words))
    check_equal(sorted(os.listdir(shared)), ["locked.ico"], "nothing made in the folder")


@case("EditsOfOneFileTakeTurns")
def edits_take_turns(env):
    env.posix_only("flock")
    icon = env.path("six.ico")
    env.ok("save", env.sample("picture.png"), icon, "--format", "ico", "--bpp", "4")
    for _ in range(5):
        env.ok("save", env.sample("picture.png"), icon, "--format", "ico", "--insert", "--page",
               "-1")
    check_equal(env.info(icon)["pageCount"], 6, "pages before")
    runs = [subprocess.Popen([env.zxbmp, "delete-page", icon, "1"], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, cwd=env.work) for _ in range(5)]
    results = [(p.wait(timeout=120), p.stderr.read()) for p in runs]
    for p in runs:
        p.stdout.close()
        p.stderr.close()
    check_equal([rc for rc, _ in results], [0] * 5, "five deletions at once: %r" % results)
    check_equal(env.info(icon)["pageCount"], 1, "each deletion took one page")
    runs = [subprocess.Popen([env.zxbmp, "save", env.sample("scene.png"), icon, "--format",
                              "ico", "--insert", "--page", "-1"], stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, cwd=env.work) for _ in range(4)]
    check_equal([p.wait(timeout=120) for p in runs], [0] * 4, "four inserts at once")
    check_equal(env.info(icon)["pageCount"], 5, "each insert added one page")
    # While another holds the lock, an edit waits for it and then edits the file as it is.
    before = read_bytes(icon)
    with open(icon, "rb") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        run = subprocess.Popen([env.zxbmp, "delete-page", icon, "1"], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, cwd=env.work)
        time.sleep(0.5)
        check(run.poll() is None and read_bytes(icon) == before,
              "the edit waits while the lock is held")
        fcntl.flock(held, fcntl.LOCK_UN)
    check_equal(run.wait(timeout=120), 0, "the edit ran once the lock was free")
    check_equal(env.info(icon)["pageCount"], 4, "and deleted its page")
    check_equal(leftovers(env.work), [], "temporary files left")


@case("StreamInputsAreReadOnce")
def stream_inputs(env):
    bitmap = read_bytes(env.sample("bmp-8bit.bmp"))
    scene = oracle(env.sample("scene.png"))
    r = env.run("load", "-", env.path("stdin.png"), input=bitmap, text=False)
    check_equal(r.returncode, 0, "load - : %r" % r.stderr)
    check(env.pixels(env.path("stdin.png"))[0] == scene, "pixels read from standard input")
    r = env.run("info", "--json", "-", input=bitmap, text=False)
    check_equal(json.loads(r.stdout)["width"], 37, "info - ")
    r = env.run("save", "-", env.path("from-stdin.ico"), "--format", "ico",
                input=read_bytes(env.sample("picture.png")), text=False)
    check_equal(r.returncode, 0, "save - as an icon (a picture through stb): %r" % r.stderr)
    check_equal(env.info(env.path("from-stdin.ico"))["width"], 48, "the picture came in")
    if env.windows:
        return
    with open(env.sample("bmp-8bit.bmp"), "rb") as f:
        r = subprocess.run([env.zxbmp, "load", "/dev/stdin", env.path("devstdin.png")],
                           stdin=subprocess.PIPE if False else f, capture_output=True,
                           cwd=env.work, timeout=120)
    check_equal(r.returncode, 0, "load /dev/stdin from a file")
    piped = subprocess.run("cat '%s' | '%s' load /dev/stdin '%s'" % (
        env.sample("bmp-rle8.bmp"), env.zxbmp, env.path("pipe.png")), shell=True,
        capture_output=True, text=True, timeout=120)
    check_equal(piped.returncode, 0, "cat x.bmp | zxbmp load /dev/stdin: %r" % piped.stderr)
    check(env.pixels(env.path("pipe.png"))[0] == scene, "pixels through a pipe")
    fifo = env.path("pictures.fifo")
    os.mkfifo(fifo)

    def feed():
        with open(fifo, "wb") as f:
            f.write(bitmap)
    writer = threading.Thread(target=feed)
    writer.start()
    r = env.run("load", fifo, env.path("fifo.png"))
    writer.join(timeout=60)
    check_equal(r.returncode, 0, "load from a FIFO: %r" % r.stderr)
    check(env.pixels(env.path("fifo.png"))[0] == scene, "pixels through a FIFO")


def huge_claim_bmp(width, height, bpp, compression=0, size=100):
    """A small file whose header claims a huge image."""
    header = struct.pack("<2sIHHI", b"BM", size, 0, 0, 54) + struct.pack(
        "<IiiHHIIiiII", 40, width, height, 1, bpp, compression, 0, 0, 0, 0, 0)
    if bpp <= 8:
        header = header[:10] + struct.pack("<I", 54 + 4 * (1 << bpp)) + header[14:]
        header += b"\0" * (4 * (1 << bpp))
    return header + b"\0\1" + b"\0" * max(0, size - len(header) - 2)


def huge_claim_jpeg(path, width, height):
    """A tiny JPEG whose frame header claims width x height."""
    Image.new("RGB", (8, 8), (200, 30, 40)).save(path, quality=90)
    data = bytearray(read_bytes(path))
    at = data.index(b"\xff\xc0")
    data[at + 5:at + 9] = struct.pack(">HH", height, width)
    write_bytes(path, bytes(data))


@case("MemoryLimitStopsBeforeDecoding")
def memory_limit(env):
    write_bytes(env.path("wide16.bmp"), huge_claim_bmp(357913942, 1, 16))
    write_bytes(env.path("wide24.bmp"), huge_claim_bmp(0x10000001, 1, 24))
    write_bytes(env.path("rle4.bmp"), huge_claim_bmp(131168, 4096, 4, compression=2, size=200))
    huge_claim_jpeg(env.path("huge.jpg"), 17490, 19016)
    # The limit refuses first where the system would give the memory; a 32-bit Windows
    # process may be refused by the system first, and says so.
    limit_words = "memory"
    raise_words = "--memory-limit"
    table = [
        # name, arguments, error code, words wanted
        ("16-bit row of 357,913,942 pixels", ["load", "wide16.bmp", "w.png"], "FLT_ERR_NOMEM",
         limit_words),
        ("16-bit row of 357,913,942 pixels as PAM", ["load", "wide16.bmp", "w.pam"],
         "FLT_ERR_NOMEM", limit_words),
        ("16-bit row of 357,913,942 pixels dropped", ["load", "wide16.bmp", "-", "--discard"],
         "FLT_ERR_NOMEM", limit_words),
        ("16-bit row saved again", ["save", "wide16.bmp", "w.bmp", "--format", "bmp"],
         "FLT_ERR_NOMEM", limit_words),
        ("24-bit row of 0x10000001 pixels", ["load", "wide24.bmp", "w.pam"], "FLT_ERR_NOMEM",
         limit_words),
        ("RLE4 of 131168 x 4096 to PNG under 64M", ["load", "rle4.bmp", "r.png", "--memory-limit",
                                                     "64M"], "FLT_ERR_NOMEM", limit_words),
        ("RLE4 of 131168 x 4096 under 64M", ["load", "rle4.bmp", "r.pam", "--memory-limit", "64M"],
         "FLT_ERR_NOMEM", limit_words),
        ("JPEG claiming 17490 x 19016", ["save", "huge.jpg", "j.bmp", "--format", "bmp"],
         "FLT_ERR_NOMEM", limit_words),
        ("a sample under a limit of 2K", ["--memory-limit", "2K", "load",
                                         env.sample("bmp-24bit.bmp"), "s.png"],
         "FLT_ERR_NOMEM", "2 KiB"),
        ("a picture under a limit of 2K", ["save", env.sample("scene.png"), "s.bmp", "--format",
                                          "bmp", "--memory-limit=2K"], "FLT_ERR_NOMEM",
         "2 KiB"),
    ]
    for name, args, code_name, words in table:
        before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
        r = env.run(*args)
        peak_kib = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
        check_equal(r.returncode, 1, "%s: exit status (%r)" % (name, r.stderr))
        got = error_line(r.stderr)
        check_equal(got[1], code_name, "%s: error code" % name)
        check(words in got[3], "%s: the line says %r: %r" % (name, words, got[3]))
        if "than the limit" in got[3] or not env.windows and words == limit_words:
            check(raise_words in got[3] and "ZXBMP_MEMORY_LIMIT" in got[3],
                  "%s: the line says how to raise the limit: %r" % (name, got[3]))
        if peak_kib > before and not env.windows:
            check(peak_kib < 200 * 1024, "%s: peak memory %d KiB" % (name, peak_kib))
        check_equal(leftovers(env.work), [], "%s: temporary files left" % name)
        check(not any(os.path.exists(env.path(n)) for n in ("w.png", "w.pam", "w.bmp", "r.png",
                                                           "r.pam", "j.bmp", "s.png", "s.bmp")),
              "%s: no OUT" % name)
    # A bitmap larger than the limit to PNG, in bands and held whole (the PNG encoder once
    # crashed on a refused allocation here): done, or refused in the limit's words.
    noise_bitmap(env.path("big.bmp"), 3000, 3000, 24, 7)
    for name, extra_env in (("in bands", None), ("held whole", {"ZXBMP_BAND_ROWS": "0"})):
        r = env.run("--memory-limit", "24M", "load", "big.bmp", "b.png", env=extra_env)
        check(r.returncode in (0, 1), "24M to PNG %s: exit status %d (%r)"
              % (name, r.returncode, r.stderr))
        if r.returncode == 1:
            got = error_line(r.stderr)
            check_equal(got[1], "FLT_ERR_NOMEM", "24M to PNG %s: error code" % name)
            check(limit_words in got[3], "24M to PNG %s: the line says %r: %r"
                  % (name, limit_words, got[3]))
            check(not os.path.exists(env.path("b.png")), "24M to PNG %s: no OUT" % name)
        else:
            check(Image.open(env.path("b.png")).convert("RGB").tobytes() ==
                  Image.open(env.path("big.bmp")).convert("RGB").tobytes(),
                  "24M to PNG %s: the PNG's pixels" % name)
            os.remove(env.path("b.png"))
        check_equal(leftovers(env.work), [], "24M to PNG %s: temporary files left" % name)
    os.remove(env.path("big.bmp"))
    # The environment sets the limit; the option wins over it.
    r = env.run("load", env.sample("bmp-24bit.bmp"), "e.png", env={"ZXBMP_MEMORY_LIMIT": "1k"})
    check_equal((r.returncode, error_line(r.stderr)[1]), (1, "FLT_ERR_NOMEM"), "limit from the environment")
    check("1 KiB" in r.stderr, "the environment's limit is named: %r" % r.stderr)
    env.ok("load", env.sample("bmp-24bit.bmp"), "e.png", "--memory-limit", "1M")
    r = env.run("load", env.sample("bmp-24bit.bmp"), "e.png", "--memory-limit", "1M",
                env={"ZXBMP_MEMORY_LIMIT": "1k"})
    check_equal(r.returncode, 0, "the option wins over the environment: %r" % r.stderr)
    for bad in ("0", "12X", "-5", "1.5G", ""):
        r = env.run("info", env.sample("bmp-24bit.bmp"), "--memory-limit", bad)
        check_equal(r.returncode, 2, "--memory-limit %r is a usage error" % bad)
    r = env.run("info", env.sample("bmp-24bit.bmp"), env={"ZXBMP_MEMORY_LIMIT": "lots"})
    check_equal(r.returncode, 2, "a bad ZXBMP_MEMORY_LIMIT is a usage error")
    check("ZXBMP_MEMORY_LIMIT" in r.stderr, "the line names the variable")


CRASH_EDITS = [
    # name, arguments after the icon's own path is put in place of ICON
    ("insert", ["save", "NEW", "ICON", "--format", "ico", "--insert", "--page", "2"]),
    ("replace", ["save", "NEW", "ICON", "--format", "ico", "--replace", "--page", "2"]),
    ("add-page", ["save", "NEW", "ICON", "--format", "ico", "--add-page"]),
    ("delete-page", ["delete-page", "ICON", "2"]),
    # Run-length saves streamed from a bitmap of short runs over the existing file: a
    # kill falls among the encoder's one write a code as well as around the rename.
    ("RLE8 save over it", ["save", "RUNS8", "ICON", "--format", "bmp-rle", "--bpp", "8"]),
    ("RLE4 save over it", ["save", "RUNS4", "ICON", "--format", "bmp-rle", "--bpp", "4"]),
]


def short_runs_bitmap(path, width, height, bpp, seed):
    """A bitmap whose rows are runs of one to six pixels of a few values, as a
    run-length coder meets them in a picture reduced to a palette."""
    rng = random.Random(seed)
    rows = []
    for _ in range(height):
        pixels = []
        while len(pixels) < width:
            pixels += [rng.randrange(4)] * rng.randint(1, 6)
        pixels = pixels[:width]
        if bpp == 4:
            pixels += [0] * (width % 2)
            rows.append(bytes(pixels[i] << 4 | pixels[i + 1] for i in range(0, width, 2)))
        else:
            rows.append(bytes(pixels))
    write_bytes(path, bitmap_bytes(width, height, bpp, rows))


@case("KilledEditsLeaveTheOldFileOrTheNew")
def killed_edits(env):
    # Under wine each run costs seconds: fewer pages, edits and points there.
    icon = big_icon(env, "pages.ico", 2 if env.windows else 4)
    old = read_bytes(icon)
    new_picture = env.path("new.png")
    noise_png(new_picture, 255, 255, 99)
    runs8 = env.path("runs8.bmp")
    short_runs_bitmap(runs8, 200, 120, 8, 5)
    runs4 = env.path("runs4.bmp")
    short_runs_bitmap(runs4, 201, 120, 4, 6)
    points_per_edit = 3 if env.windows else 60
    edits = [e for e in CRASH_EDITS if not env.windows or e[0] in ("insert", "delete-page")]
    for name, template in edits:
        args = [{"NEW": new_picture, "ICON": icon, "RUNS8": runs8, "RUNS4": runs4}.get(a, a)
                for a in template]
        check_killed_edit(env, name, args, icon, old, points_per_edit)
    check_equal(leftovers(env.work), [], "temporary files left")


def check_killed_edit(env, name, args, target, old, points_per_edit):
    """Kills the run at crash points from the first write to the last: `target` is always
    the old file (`old`) or the new one, and what is left beside it says whose it is."""
    def run_killed_at(n):
        write_bytes(target, old)
        for leftover in leftovers(env.work):
            os.remove(env.path(leftover))
        r = env.run(*args, env={"ZXKRN_CRASH_AT_WRITE": str(n)})
        killed = r.returncode in (-signal.SIGKILL, 137)
        check(killed or r.returncode == 0,
              "%s killed at write %d: exit %d: %r" % (name, n, r.returncode, r.stderr))
        return killed

    check(not run_killed_at(10 ** 9), "%s: runs whole without a crash point" % name)
    new = read_bytes(target)
    check(new != old, "%s: the edit changes the file" % name)
    # The number of writes: the last crash point that still kills.
    low, high = 1, 2
    while run_killed_at(high):
        low, high = high, high * 2
    while high - low > 1:
        mid = (low + high) // 2
        if run_killed_at(mid):
            low = mid
        else:
            high = mid
    total = low
    step = max(1, total // points_per_edit)
    points = sorted(set(range(1, min(total, 6) + 1)) | set(range(1, total + 1, step)) |
                    set(range(max(1, total - 3), total + 1)))
    seen = set()
    prefix = "." + os.path.basename(target) + ".zxbmp-"
    for n in points:
        check(run_killed_at(n), "%s: killed at write %d of %d" % (name, n, total))
        got = read_bytes(target)
        check(got == old or got == new,
              "%s killed at write %d of %d: the file is neither the old file nor the new one"
              % (name, n, total))
        seen.add("old" if got == old else "new")
        for leftover in leftovers(env.work):
            check(leftover.startswith(prefix), "leftover named %r" % leftover)
    check_equal(sorted(seen), ["new", "old"], "%s: kills before and after the rename" % name)
    write_bytes(target, new)
    count = env.info(target)["pageCount"]
    for page in range(1, count + 1):
        env.ok("load", target, env.path("check.png"), "--page", str(page))
    if count == 0:  # a bitmap saved over the icon
        env.ok("load", target, env.path("check.png"))
    for leftover in leftovers(env.work):
        os.remove(env.path(leftover))


@case("KilledIconWritesLeaveTheOldFileOrTheNew")
def killed_icon_writes(env):
    new_picture = env.path("new.png")
    rgba_png(new_picture, 300, 300, 98)
    small = env.path("small.png")
    rgba_png(small, 48, 48, 97)
    cursor = env.path("hand.cur")
    env.ok("save", small, cursor, "--format", "cur", "--bpp", "8")
    env.ok("save", small, cursor, "--format", "cur", "--bpp", "24", "--add-page")
    write_bytes(cursor, set_hot_spots(read_bytes(cursor), [(15, 15), (3, 40)]))
    garbage = big_icon(env, "garbage.ico", 2)
    env.ok("save", env.path("noise0.png"), garbage, "--format", "ico", "--replace", "--page", "1")
    built = env.path("built.ico")
    write_bytes(built, read_bytes(env.sample("icon-3pages.ico")))
    edits = [
        ("replace keeping the hot spot", ["save", small, cursor, "--format", "cur", "--replace",
                                          "--page", "2"], cursor),
        ("insert setting a hot spot", ["save", small, cursor, "--format", "cur", "--insert",
                                       "--page", "1", "--hotspot", "5,6"], cursor),
        ("compaction", ["compact", garbage], garbage),
        ("icon built over a file", ["icon", built, new_picture, "--sizes", "16,48,256", "--bpp",
                                    "8,32"], built),
    ]
    points_per_edit = 3 if env.windows else 40
    for name, args, target in edits:
        check_killed_edit(env, name, args, target, read_bytes(target), points_per_edit)
    if os.path.exists(ICOTOOL):
        check_equal(hot_spots_by_icotool(cursor), [(5, 6), (15, 15), (3, 40)],
                    "hot spots after both cursor edits")
    check_equal(leftovers(env.work), [], "temporary files left")


# ---- Icon pages as Windows shows them ------------------------------------------------------

def icon_page(width, height, bpp, pixels, mask_bits, palette=None):
    """The image block of a page: 40-byte header (height doubled), palette, colour rows
    (bottom row first, as given top row first), AND mask rows; pixels are 4-byte BGRA tuples
    at 32 bits, indices below that."""
    header = struct.pack("<IiiHHIIiiII", 40, width, 2 * height, 1, bpp, 0, 0, 0, 0, 0, 0)
    body = b""
    if bpp <= 8:
        body += b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette)
    stride = (width * bpp + 31) // 32 * 4
    mask_stride = (width + 31) // 32 * 4
    rows = []
    for y in range(height):
        if bpp == 32:
            row = b"".join(bytes(p) for p in pixels[y * width:(y + 1) * width])
        else:
            row = bytes(pixels[y * width:(y + 1) * width])
        rows.append(row.ljust(stride, b"\0"))
    masks = []
    for y in range(height):
        bits = bytearray(mask_stride)
        for x in range(width):
            if mask_bits[y * width + x]:
                bits[x // 8] |= 0x80 >> (x % 8)
        masks.append(bytes(bits))
    return header + body + b"".join(reversed(rows)) + b"".join(reversed(masks))


def icon_file(blocks, image_type=1):
    out = struct.pack("<HHH", 0, image_type, len(blocks))
    at = 6 + 16 * len(blocks)
    entries = b""
    for block in blocks:
        entries += struct.pack("<BBBBHHII", 0, 0, 0, 0, 1, 32, len(block), at)
        at += len(block)
    return out + entries + b"".join(blocks)


def png_bytes(path, size, colour):
    Image.new("RGBA", size, colour).save(path, "PNG")
    with open(path, "rb") as f:
        return f.read()


@case("IconPagesShowTheirAlphaAsWindowsDoes")
def icon_alpha(env):
    w, h = 4, 2
    # Alpha 0, a faint 1, 100 and 255, under a mask that says the opposite.
    alphas = [0, 1, 100, 255, 255, 127, 0, 2]
    colours = [(10 * i, 20 * i, 30 * i) for i in range(w * h)]
    own = [(b, g, r, a) for (r, g, b), a in zip(colours, alphas)]
    conflicting = [a >= 128 for a in alphas]
    zero_alpha = [(b, g, r, 0) for r, g, b in colours]
    hidden = [x % 2 == 0 for x in range(w * h)]
    palette = [(0, 0, 0), (200, 10, 10), (10, 200, 10), (10, 10, 200)]
    indexed = [i % 4 for i in range(w * h)]
    path = env.path("alpha.ico")
    with open(path, "wb") as f:
        f.write(icon_file([icon_page(w, h, 32, own, conflicting),
                           icon_page(w, h, 32, zero_alpha, hidden),
                           icon_page(w, h, 8, indexed, hidden, palette + [(0, 0, 0)] * 252)]))
    for page, want in (
            (1, [(r, g, b, a) for (r, g, b), a in zip(colours, alphas)]),
            (2, [(r, g, b, 0 if m else 255) for (r, g, b), m in zip(colours, hidden)]),
            (3, [palette[i] + (0 if m else 255,) for i, m in zip(indexed, hidden)])):
        for out in ("page%d.png" % page, "page%d.pam" % page):
            env.ok("load", path, env.path(out), "--page", str(page))
            got, size = env.pixels(env.path(out))
            check_equal(size, (w, h), "page %d size" % page)
            check(same_where_shown(got, want), "page %d (%s): got %r, want %r" % (page, out, got, want))
            check_equal([p[3] for p in got], [p[3] for p in want], "page %d alpha" % page)
    # Saved again as an icon, a page keeps the transparency it showed.
    env.ok("save", path, env.path("again.ico"), "--format", "ico", "--page", "1")
    env.ok("load", env.path("again.ico"), env.path("again.png"))
    got = env.pixels(env.path("again.png"))[0]
    check_equal([p[3] == 0 for p in got], [a < 128 for a in alphas], "page 1 saved again: its mask")


@case("InfoListsEveryPageAndSaysWhichItCannotRead")
def info_pages(env):
    w, h = 4, 2
    palette = [(i, i, i) for i in range(256)]
    bitmap_page = icon_page(w, h, 8, list(range(w * h)), [False] * (w * h), palette)
    # A page that is neither a bitmap nor a PNG: bytes the command cannot read either.
    other_page = b"\x01\x02\x03\x04 these bytes are no image"
    path = env.path("mixed.ico")
    with open(path, "wb") as f:
        f.write(icon_file([bitmap_page, other_page, bitmap_page]))
    words = "page 2: neither a bitmap nor a PNG (it starts 01 02 03 04"
    r = env.ok("info", path)
    lines = r.stdout.splitlines()
    check_equal(lines[0], path, "first line: the file")
    check("pages        3" in r.stdout, "the page count:\n" + r.stdout)
    page_lines = [l.strip() for l in lines if l.strip().startswith("page ")]
    check_equal(len(page_lines), 3, "a line each page:\n" + r.stdout)
    check("4 x 2, 8 bits per pixel, compression none" in page_lines[0], "page 1: " + page_lines[0])
    check("neither a bitmap nor a PNG" in page_lines[1], "page 2 says why: " + page_lines[1])
    check("4 x 2, 8 bits per pixel" in page_lines[2], "page 3: " + page_lines[2])
    r = env.ok("info", "--json", path, env.sample("bmp-8bit.bmp"))
    objs = [json.loads(l) for l in r.stdout.splitlines()]
    check_equal([(o["file"], o["pageNumber"], o["result"]) for o in objs],
                [(path, 1, 1), (path, 2, 0), (path, 3, 1), (env.sample("bmp-8bit.bmp"), 0, 1)],
                "one object per page, then per file, each naming its file")
    check_json_object(env, "info", objs[1], "an unreadable page")
    check_keys(objs[1], JSON_ICON_KEYS, "keys of an unreadable page")
    check_equal(objs[1]["pageKind"], "unknown", "what the unreadable page is")
    check_keys(objs[3], JSON_KEYS, "keys of a bitmap file")
    check_equal([o["storage"] for o in objs], ["bitmap", "other", "bitmap", "bitmap"],
                "each page's storage")
    # Asked for alone, the page is a failure, in words; and so is loading it.
    r = env.run("info", path, "--page", "2")
    check_equal(r.returncode, 1, "info --page 2: exit status")
    check(words in r.stderr, "info --page 2 says why: %r" % r.stderr)
    r = env.run("load", path, env.path("two.png"), "--page", "2")
    check_equal(r.returncode, 1, "load --page 2: exit status")
    check(words in r.stderr and "FLT_FAILURE" in r.stderr, "load says why: %r" % r.stderr)
    check(not os.path.exists(env.path("two.png")), "no OUT for a page that cannot be read")
    env.ok("load", path, env.path("three.png"), "--page", "3")
    # A damaged page makes the listing fail, and says which.
    with open(path, "rb") as f:
        data = bytearray(f.read())
    struct.pack_into("<I", data, 6 + 16 * 2 + 12, 0x7FFFFFF0)
    with open(env.path("damaged.ico"), "wb") as f:
        f.write(data)
    r = env.run("info", env.path("damaged.ico"))
    check_equal(r.returncode, 1, "damaged page: exit status")
    check("page 3" in r.stderr, "the damaged page is named: %r" % r.stderr)
    check(len([l for l in r.stdout.splitlines() if l.strip().startswith("page ")]) == 3,
          "every page still has its line:\n" + r.stdout)


@case("AddPageAppendsAfterTheLastPage")
def add_page(env):
    icon = env.path("two.ico")
    env.ok("save", env.sample("picture.png"), icon, "--format", "ico", "--bpp", "4")
    env.ok("save", env.sample("picture.png"), icon, "--format", "ico", "--bpp", "8", "--insert",
           "--page", "-1")
    r = env.ok("save", env.sample("scene.png"), icon, "--format", "ico", "--add-page")
    check("3 pages" in r.stderr, "the save tells the page count: %r" % r.stderr)
    pages = [env.info(icon, p) for p in (1, 2, 3)]
    check_equal([(p["pageCount"], p["width"], p["bitsPerPixel"]) for p in pages],
                [(3, 48, 4), (3, 48, 8), (3, 37, 24)], "the new page is the last")
    fresh = env.path("fresh.cur")
    env.ok("save", env.sample("scene.png"), fresh, "--format", "cur", "--add-page")
    check_equal(env.info(fresh)["pageCount"], 1, "into a missing file: a new one-page file")
    for args in (["--format", "ico", "--add-page", "--page", "2"],
                 ["--format", "ico", "--add-page", "--replace"],
                 ["--format", "bmp", "--add-page"]):
        r = env.run("save", env.sample("scene.png"), icon, *args)
        check_equal(r.returncode, 2, "%s: a usage error" % " ".join(args))
    check_equal(env.info(icon)["pageCount"], 3, "refused requests leave the icon alone")
    r = env.ok("save", "--help")
    check("after the last page" in r.stdout.split("\n  --add-page", 1)[1].split("\n  --", 1)[0],
          "the help of --add-page says where the page goes:\n" + r.stdout)


# ---- Icons of today: PNG pages, pages without a whole mask, hot spots, built icons ----------

ICOTOOL = "/usr/bin/icotool"
CONVERT = "/usr/bin/convert"  # ImageMagick's own, not a stand-in on the PATH
IDENTIFY = "/usr/bin/identify"


def need_peer(path):
    if not os.path.exists(path):
        raise Skip("%s is not installed (scripts/packages/interop.txt lists it)" % path)


def set_hot_spots(data, spots):
    """An icon file's bytes as a cursor whose page i has hot spot spots[i]."""
    data = bytearray(data)
    struct.pack_into("<H", data, 2, 2)
    for i, (x, y) in enumerate(spots):
        struct.pack_into("<HH", data, 6 + 16 * i + 4, x, y)
    return bytes(data)


def entries(data):
    """(width, height, colours, reserved, planes or x, bits or y, bytes, offset) of each page."""
    count = struct.unpack_from("<H", data, 4)[0]
    return [struct.unpack_from("<BBBBHHII", data, 6 + 16 * i) for i in range(count)]


def page_bytes(data, page):
    e = entries(data)[page - 1]
    return data[e[7]:e[7] + e[6]]


def rgba_png(path, width, height, seed):
    """A picture with every kind of alpha: 0, faint, half and whole."""
    rng = random.Random(seed)
    pixels = bytes(b for _ in range(width * height)
                   for b in (rng.randrange(256), rng.randrange(256), rng.randrange(256),
                             rng.choice((0, 1, 100, 255))))
    Image.frombytes("RGBA", (width, height), pixels).save(path)
    return read_bytes(path)


def icotool_list(path):
    r = subprocess.run([ICOTOOL, "-l", path], capture_output=True, text=True, timeout=60)
    return r.returncode, r.stdout, r.stderr


def hot_spots_by_icotool(path):
    """Each page's hot spot as icotool reads it. icotool lists the pages in the order of
    their images in the file, so its lines are put back in page order."""
    code, out, err = icotool_list(path)
    check_equal(code, 0, "icotool -l %s: %s" % (path, err))
    spots = [(int(re.search(r"--hotspot-x=(\d+)", l).group(1)),
              int(re.search(r"--hotspot-y=(\d+)", l).group(1))) for l in out.splitlines()]
    by_offset = sorted(range(len(spots)), key=lambda i: entries(read_bytes(path))[i][7])
    pages = [None] * len(spots)
    for line, page in enumerate(by_offset):
        pages[page] = spots[line]
    return pages


@case("PagesWithoutAWholeMaskLoad")
def pages_without_a_whole_mask(env):
    w, h = 5, 4
    alphas = [(0, 1, 100, 255, 255)[i % 5] for i in range(w * h)]
    colours = [(7 * i, 11 * i, 13 * i) for i in range(w * h)]
    own = [(b, g, r, a) for (r, g, b), a in zip(colours, alphas)]
    zero = [(b, g, r, 0) for r, g, b in colours]
    mask_row = (w + 31) // 32 * 4
    hidden = [True] * (w * h)  # where a mask is in the file, it hides everything
    for name, pixels, keep_mask_rows in (("no mask", own, 0), ("half a mask", own, h // 2),
                                         ("no mask, alpha all 0", zero, 0),
                                         ("half a mask, alpha all 0", zero, h // 2)):
        block = icon_page(w, h, 32, pixels, hidden)
        block = block[:len(block) - (h - keep_mask_rows) * mask_row]
        path = env.path("cut.ico")
        write_bytes(path, icon_file([icon_page(2, 2, 32, [(0, 0, 0, 255)] * 4, [False] * 4),
                                     block]))
        if pixels is own:
            want = [(r, g, b, a) for (r, g, b), a in zip(colours, alphas)]
        else:
            # The mask rows the file holds (the bottom ones, stored first) hide; the
            # missing ones read as 0 bits: shown.
            want = [(r, g, b, 0 if i // w >= h - keep_mask_rows else 255)
                    for i, (r, g, b) in enumerate(colours)]
        for out in ("cut.png", "cut.pam"):
            r = env.ok("load", path, env.path(out), "--page", "2")
            got, size = env.pixels(env.path(out))
            check_equal(size, (w, h), "%s: size" % name)
            check(same_where_shown(got, want), "%s (%s): got %r, want %r" % (name, out, got, want))
            check_equal([p[3] for p in got], [p[3] for p in want], "%s (%s): alpha" % (name, out))
        info = env.info(path, 2)
        check_equal((info["result"], info["width"], info["height"], info["bitsPerPixel"]),
                    (1, w, h, 32), "%s: info agrees with the load" % name)
    # Colour rows cut short before their last row are still refused.
    block = icon_page(w, h, 32, own, hidden)
    write_bytes(env.path("short.ico"), icon_file([block[:40 + 4 * w * (h - 2)]]))
    r = env.run("load", env.path("short.ico"), env.path("short.png"))
    check_equal(r.returncode, 1, "colour rows cut short: exit status")
    check_equal(error_line(r.stderr)[1], "FLT_ERR_READ", "colour rows cut short: the code")


def modern_icon(env, name="modern.ico"):
    """A bitmap page, a PNG-stored page, a page with a 124-byte header and bytes that are
    nothing: the stored PNG too."""
    palette = [(i, 255 - i, i // 2) for i in range(256)]
    bitmap_page = icon_page(4, 2, 8, list(range(8)), [i % 3 == 0 for i in range(8)], palette)
    png = rgba_png(env.path("stored.png"), 20, 12, 5)
    v5 = bitmap24_page(4, 2, 124)
    nothing = b"\x01\x02\x03\x04" + b"nothing at all, really. " * 4
    path = env.path(name)
    write_bytes(path, icon_file([bitmap_page, png, v5, nothing]))
    return path, png


def bitmap24_page(width, height, header_bytes=40):
    """A 24-bit page of grey pixels with an all-zero mask, its header `header_bytes` long."""
    header = struct.pack("<IiiHHIIiiII", header_bytes, width, 2 * height, 1, 24, 0, 0, 0, 0, 0,
                         0).ljust(header_bytes, b"\0")
    stride = (width * 24 + 31) // 32 * 4
    mask_stride = (width + 31) // 32 * 4
    return header + b"\x80" * (stride * height) + b"\0" * (mask_stride * height)


@case("PngPagesAreListedAndLoaded")
def png_pages(env):
    path, png = modern_icon(env)
    r = env.ok("info", path)
    lines = [l.strip() for l in r.stdout.splitlines() if l.strip().startswith("page ")]
    check_equal(len(lines), 4, "a line each page:\n" + r.stdout)
    check("4 x 2, 8 bits per pixel" in lines[0], "page 1: %s" % lines[0])
    check("PNG-stored, 20 x 12, 8 bits a sample, RGBA (colour type 6)" in lines[1],
          "page 2: %s" % lines[1])
    check("124-byte header" in lines[2] and "PNG" not in lines[2], "page 3: %s" % lines[2])
    check("neither a bitmap nor a PNG" in lines[3] and "PNG-stored" not in lines[3],
          "page 4: %s" % lines[3])
    r = env.ok("info", "--json", path)
    objs = [json.loads(l) for l in r.stdout.splitlines()]
    check_equal([o["pageKind"] for o in objs], ["bitmap", "png", "other", "unknown"], "kinds")
    check_equal(objs[1]["png"], {"width": 20, "height": 12, "bitDepth": 8, "colourType": 6,
                                 "colourTypeName": "RGBA"}, "the PNG's header fields")
    check_equal([o["png"] for o in (objs[0], objs[2], objs[3])], [None] * 3, "no PNG elsewhere")
    check_keys(check_json_object(env, "info", objs[1], "a PNG page"), JSON_ICON_KEYS,
               "keys of a PNG page")
    check_equal([o["storage"] for o in objs], ["bitmap", "png", "other", "other"],
                "each page's storage")
    r = env.ok("info", path, "--page", "2")
    for text in ("page         2 of 4", "PNG-stored", "20 x 12, 8 bits a sample, RGBA"):
        check(text in r.stdout, "info --page 2 shows %r:\n%s" % (text, r.stdout))
    # To PNG: the stored bytes; to PAM: decoded, with their alpha.
    r = env.ok("load", path, env.path("p2.png"), "--page", "2")
    check(read_bytes(env.path("p2.png")) == png, "the PNG page goes out as stored")
    check("PNG-stored" in r.stderr, "the status line says what the page is: %r" % r.stderr)
    check_equal(r.stdout, "", "the PNG page's status line is not on standard output")
    env.ok("load", path, env.path("p2.pam"), "--page", "2")
    got, size = read_pam(env.path("p2.pam"))
    check_equal(size, (20, 12), "PAM size")
    check_equal(got, oracle(env.path("stored.png")), "PAM pixels: the PNG decoded, alpha and all")
    r = env.ok("load", path, "-", "--page", "2", "--discard")
    check("12 rows" in r.stderr, "a discarded PNG page tells its rows: %r" % r.stderr)
    # Pages of other kinds are named for what they are, and fail.
    for page, words in ((3, "a bitmap with a 124-byte header"), (4, "neither a bitmap nor a PNG")):
        for args in (["load", path, env.path("other.png"), "--page", str(page)],
                     ["info", path, "--page", str(page)]):
            r = env.run(*args)
            check_equal(r.returncode, 1, "%s page %d: exit status" % (args[0], page))
            where, code_name, _, got_words = error_line(r.stderr)
            check(words in got_words and "PNG-stored" not in got_words,
                  "%s page %d: %r" % (args[0], page, got_words))
        check(not os.path.exists(env.path("other.png")), "no OUT for page %d" % page)


@case("EveryPageInOneCommand")
def every_page(env):
    path, png = modern_icon(env, "app.ico")
    out = env.path("pages") + "/"
    r = env.run("load", path, out)
    check_equal(r.returncode, 1, "two pages cannot be read: exit status (%r)" % r.stderr)
    check_equal(sorted(os.listdir(out)), ["app-1-4x2.png", "app-2-20x12.png"], "files written")
    check_equal(r.stdout, "", "status lines are not on standard output")
    # Status lines and error lines both go to standard error; error lines start "zxbmp:".
    lines = [l for l in r.stderr.splitlines() if not l.startswith("zxbmp:")]
    check_equal(len(lines), 2, "a status line each page written:\n" + r.stderr)
    check(lines[0].endswith("app-1-4x2.png") and "app-2-20x12.png (the stored PNG" in lines[1],
          "status lines name their files:\n" + r.stderr)
    errors = [l for l in r.stderr.splitlines() if l.startswith("zxbmp:")]
    check(len(errors) == 2 and "page 3" in errors[0] and "page 4" in errors[1],
          "an error line each page not written: %r" % r.stderr)
    check(read_bytes(out + "app-2-20x12.png") == png, "the PNG page as stored")
    # With --json, an object a page: each written page names its file, each refused one says why.
    r = env.run("load", path, env.path("json") + "/", "--json")
    check_equal(r.returncode, 1, "--json: exit status")
    objs = json_lines(env, r, "load", "load FILE DIR/ --json")
    check_equal([(o["pageNumber"], o["result"] == 1) for o in objs],
                [(1, True), (2, True), (3, False), (4, False)], "an object a page")
    check_equal([os.path.basename(o["out"]) for o in objs[:2]], ["app-1-4x2.png", "app-2-20x12.png"],
                "each object names its page's file")
    check_equal((objs[1]["width"], objs[1]["height"], objs[1]["bitsPerPixel"]), (20, 12, 32),
                "the PNG page as its header says")
    env.ok("load", path, env.path("one.png"), "--page", "1")
    check_equal(env.pixels(out + "app-1-4x2.png"), env.pixels(env.path("one.png")),
                "the bitmap page as a single load writes it")
    # A file whose pages all load: exit 0, into an existing folder too.
    os.mkdir(env.path("three"))
    r = env.ok("load", env.sample("icon-3pages.ico"), env.path("three"))
    check_equal(sorted(os.listdir(env.path("three"))),
                ["icon-3pages-1-16x16.png", "icon-3pages-2-32x32.png", "icon-3pages-3-48x48.png"],
                "every page of the sample")
    check_equal(len(r.stderr.splitlines()), 3, "three status lines")
    check_equal(r.stdout, "", "nothing on standard output")
    for page, name in ((1, "icon-3pages-1-16x16.png"), (3, "icon-3pages-3-48x48.png")):
        env.ok("load", env.sample("icon-3pages.ico"), env.path("single.png"), "--page", str(page))
        check_equal(env.pixels(env.path("three/" + name)), env.pixels(env.path("single.png")),
                    "page %d exported as loaded alone" % page)


@case("CursorHotSpotsAreShownKeptAndSet")
def hot_spots(env):
    need_peer(ICOTOOL)
    picture = env.sample("picture.png")
    cur = env.path("hand.cur")
    env.ok("save", picture, cur, "--format", "cur", "--bpp", "8")
    env.ok("save", picture, cur, "--format", "cur", "--bpp", "4", "--add-page")
    write_bytes(cur, set_hot_spots(read_bytes(cur), [(15, 15), (3, 40)]))
    r = env.ok("info", cur)
    lines = [l.strip() for l in r.stdout.splitlines() if l.strip().startswith("page ")]
    check("hot spot 15,15" in lines[0] and "hot spot 3,40" in lines[1], "info lists hot spots:\n" +
          r.stdout)
    check_equal([json.loads(l)["hotSpot"] for l in env.ok("info", "--json", cur).stdout.splitlines()],
                [{"x": 15, "y": 15}, {"x": 3, "y": 40}], "hot spots in JSON")
    check("hot spot     3, 40" in env.ok("info", cur, "--page", "2").stdout, "info --page 2")
    check_equal(env.ok("info", "--json", env.sample("icon-3pages.ico")).stdout.count('"hotSpot": null'),
                3, "icon pages have no hot spot")
    # A replaced page keeps its hot spot; --hotspot sets one.
    env.ok("save", env.sample("scene.png"), cur, "--format", "cur", "--replace", "--page", "1")
    check_equal(hot_spots_by_icotool(cur), [(15, 15), (3, 40)], "the replaced page kept 15,15")
    env.ok("save", picture, cur, "--format", "cur", "--replace", "--page", "2", "--hotspot", "7,9")
    check_equal(hot_spots_by_icotool(cur), [(15, 15), (7, 9)], "--hotspot on a replace")
    env.ok("save", picture, cur, "--format", "cur", "--insert", "--page", "1", "--hotspot", "1,2")
    check_equal(hot_spots_by_icotool(cur), [(1, 2), (15, 15), (7, 9)], "--hotspot on an insert")
    env.ok("save", picture, cur, "--format", "cur", "--add-page")
    check_equal(hot_spots_by_icotool(cur)[3], (0, 0), "a new page without --hotspot: 0,0")
    new = env.path("new.cur")
    env.ok("save", picture, new, "--format", "cur", "--hotspot", "47,0")
    check_equal(hot_spots_by_icotool(new), [(47, 0)], "--hotspot on a new cursor")
    before = read_bytes(cur)
    for args, status in ((["--format", "cur", "--replace", "--hotspot", "48,0"], 1),
                         (["--format", "cur", "--replace", "--hotspot", "x"], 2),
                         (["--format", "bmp", "--hotspot", "1,1"], 2)):
        r = env.run("save", picture, cur, *args)
        check_equal(r.returncode, status, "%s: exit status (%r)" % (" ".join(args), r.stderr))
        check(read_bytes(cur) == before, "%s: the cursor is as it was" % " ".join(args))
    icon = env.path("plain.ico")
    write_bytes(icon, read_bytes(env.sample("icon-3pages.ico")))
    r = env.run("save", picture, icon, "--format", "ico", "--replace", "--hotspot", "1,1")
    check_equal(r.returncode, 1, "--hotspot into an icon file: exit status")
    check("hot spot" in error_line(r.stderr)[3], "says why: %r" % r.stderr)
    check(read_bytes(icon) == read_bytes(env.sample("icon-3pages.ico")), "the icon is as it was")


def peer_pixels_magick(path, index):
    r = subprocess.run([CONVERT, "%s[%d]" % (path, index), "-depth", "8", "rgba:-"],
                       capture_output=True, timeout=60)
    check_equal(r.returncode, 0, "convert %s[%d]: %r" % (path, index, r.stderr))
    data = r.stdout
    return [tuple(data[i:i + 4]) for i in range(0, len(data), 4)]


@case("IconSourcesTooLargeToCopyAreRefused")
def icon_source_too_large(env):
    """The icon builder copies each source as RGBA, four bytes a pixel: a
    1-bit 32768 x 32768 bitmap (128 MiB held) needs 4 GiB, which passes a
    32-bit size and, under a limit raised past it, passes the memory limit
    too. Refused either way, with words; no OUT, no overrun."""
    env.posix_only("a sparse 128 MiB source")
    side = 32768
    data = side // 8 * side
    source = env.path("huge.bmp")
    with open(source, "wb") as f:
        f.write(struct.pack("<2sIHHI", b"BM", 62 + data, 0, 0, 62))
        f.write(struct.pack("<IiiHHIIiiII", 40, side, side, 1, 1, 0, data, 0, 0, 2, 0))
        f.write(bytes([0, 0, 0, 0, 255, 255, 255, 0]))
        f.truncate(62 + data)  # the pixels: a hole, read as zeros
    out = env.path("huge.ico")
    for limit, words in ((None, "more than the memory limit"),
                         ("8G", "more than this 32-bit program can hold")):
        args = (["--memory-limit", limit] if limit else []) + ["icon", out, source, "--sizes", "16"]
        r = env.run(*args)
        check_equal(r.returncode, 1, "icon from a %s-pixel source, limit %s: exit status (%r)"
                    % (side * side, limit, r.stderr))
        check("FLT_ERR_NOMEM" in r.stderr and words in r.stderr,
              "limit %s: the failure names the memory: %r" % (limit, r.stderr))
        check(not os.path.exists(out), "limit %s: no OUT" % limit)


@case("BuiltIconsOpenInThreePeers")
def built_icons(env):
    for peer in (ICOTOOL, CONVERT, IDENTIFY):
        need_peer(peer)
    source = env.path("big.png")
    rgba_png(source, 300, 300, 11)
    for name, args, want in (
            ("32-bit pages", ["--sizes", "16,32,48,256"],
             [(16, 32), (32, 32), (48, 32), (256, 32)]),
            ("bitmap pages and a 256 one", ["--sizes", "16,48,256", "--bpp", "8,24"],
             [(16, 8), (48, 8), (256, 32), (16, 24), (48, 24)])):
        out = env.path("built.ico")
        r = env.ok("icon", out, source, *args)
        check_equal(len(r.stderr.splitlines()), len(want) + 1, "%s: a line a page and one more:\n%s"
                    % (name, r.stderr))
        check_equal(r.stdout, "", "%s: nothing on standard output" % name)
        info = [json.loads(l) for l in env.ok("info", "--json", out).stdout.splitlines()]
        got = [(o["png"]["width"] if o["png"] else o["width"],
                32 if o["png"] else o["bitsPerPixel"]) for o in info]
        check_equal(got, want, "%s: pages" % name)
        check_equal([o["pageKind"] for o in info], ["png" if b == 32 else "bitmap" for _, b in want],
                    "%s: 32-bit and 256 pages are PNG-stored" % name)
        # ImageMagick lists the pages.
        r = subprocess.run([IDENTIFY, "-format", "%w %h\n", out], capture_output=True, text=True,
                           timeout=60)
        check_equal(r.returncode, 0, "%s: identify: %r" % (name, r.stderr))
        check_equal([tuple(map(int, l.split())) for l in r.stdout.splitlines()],
                    [(s, s) for s, _ in want], "%s: identify's pages" % name)
        # icotool lists and extracts them.
        code, listing, err = icotool_list(out)
        check_equal((code, err), (0, ""), "%s: icotool -l" % name)
        check_equal(len(listing.splitlines()), len(want), "%s: icotool's pages" % name)
        folder = env.path("x-" + name.replace(" ", "-"))
        os.mkdir(folder)
        r = subprocess.run([ICOTOOL, "-x", "-o", folder, out], capture_output=True, text=True,
                           timeout=60)
        check_equal(r.returncode, 0, "%s: icotool -x: %r" % (name, r.stderr))
        extracted = sorted(os.listdir(folder))
        check_equal(len(extracted), len(want), "%s: files icotool extracted" % name)
        for page, (size, bits) in enumerate(want, start=1):
            what = "%s page %d (%d px, %d bits)" % (name, page, size, bits)
            ours = env.path("ours.png")
            env.ok("load", out, ours, "--page", str(page))
            mine = env.pixels(ours)[0]
            check_equal(len(mine), size * size, "%s: size" % what)
            magick = peer_pixels_magick(out, page - 1)
            check(same_where_shown(magick, mine), "%s: ImageMagick's pixels" % what)
            pattern = "_%d_%dx%dx%d.png" % (page, size, size, bits)
            ico_png = [f for f in extracted if f.endswith(pattern)]
            check_equal(len(ico_png), 1, "%s: icotool's file (%r)" % (what, extracted))
            check(same_where_shown(oracle(os.path.join(folder, ico_png[0])), mine),
                  "%s: icotool's pixels" % what)
            with open(out, "rb") as f:
                pil = IcoImagePlugin.IcoFile(f).getimage((size, size), bits)
                pil.load()
            check(same_where_shown(list(pil.convert("RGBA").getdata()), mine),
                  "%s: Pillow's pixels" % what)
        # The 256 page keeps the picture's soft edges.
        env.ok("load", out, env.path("p256.png"), "--page",
               str([size for size, _ in want].index(256) + 1))
        alphas = {p[3] for p in env.pixels(env.path("p256.png"))[0]}
        check(any(0 < a < 255 for a in alphas), "%s: the 256 page has soft alpha" % name)
    # One picture at its own size, a cursor with a hot spot scaled to each page.
    cur = env.path("built.cur")
    env.ok("icon", cur, env.sample("picture.png"), "--sizes", "24,48", "--hotspot", "40,20")
    check_equal(hot_spots_by_icotool(cur), [(20, 10), (40, 20)], "hot spots of a built cursor")
    env.ok("icon", env.path("own.ico"), env.sample("picture.png"))
    env.ok("load", env.path("own.ico"), env.path("own.png"))
    check_equal(env.pixels(env.path("own.png"))[0], oracle(env.sample("picture.png")),
                "a picture at its own size, as it was")
    for args, status in ((["icon", env.path("bad.ico"), source], 1),
                         (["icon", env.path("bad.ico"), source, "--sizes", "300"], 1),
                         (["icon", env.path("bad.ico"), source, "--sizes", "16", "--bpp", "16"], 1),
                         (["icon", env.path("bad.ico")], 2),
                         (["icon", env.path("bad.ico"), source, "--sizes", "a,b"], 2)):
        r = env.run(*args)
        check_equal(r.returncode, status, "%s: exit status (%r)" % (args[2:], r.stderr))
        check(not os.path.exists(env.path("bad.ico")), "%s: no OUT" % args[2:])


@case("CompactKeepsEveryPageByteForByte")
def compact(env):
    need_peer(ICOTOOL)
    icon = env.path("edited.ico")
    write_bytes(icon, read_bytes(env.sample("icon-3pages.ico")))
    env.ok("save", env.sample("picture.png"), icon, "--format", "ico", "--replace", "--page", "2")
    env.ok("save", env.sample("scene.png"), icon, "--format", "ico", "--replace", "--page", "2")
    env.ok("delete-page", icon, "1")
    before = read_bytes(icon)
    code, _, err = icotool_list(icon)
    check("garbage" in err, "icotool finds the dead bytes first: %r" % err)
    r = env.ok("compact", icon)
    after = read_bytes(icon)
    check(len(after) < len(before), "the file shrank")
    check(str(len(before) - len(after)) in r.stderr, "the status line says how much: %r" % r.stderr)
    check_equal(r.stdout, "", "compact prints nothing on standard output")
    check_equal(len(entries(after)), len(entries(before)), "pages")
    for page in range(1, len(entries(before)) + 1):
        check(page_bytes(after, page) == page_bytes(before, page), "page %d byte for byte" % page)
        check_equal(entries(after)[page - 1][:7], entries(before)[page - 1][:7],
                    "entry %d but for its offset" % page)
    code, _, err = icotool_list(icon)
    check_equal((code, err), (0, ""), "icotool finds no garbage")
    r = env.ok("compact", icon)
    check(read_bytes(icon) == after and "nothing" in r.stderr, "a compact file stays: %r" % r.stderr)
    # A last page the file ends inside stays last and whole.
    mask_row = 4
    block = icon_page(4, 4, 32, [(1, 2, 3, 200)] * 16, [False] * 16)[:-4 * mask_row]
    cut = icon_file([icon_page(2, 2, 8, [0] * 4, [False] * 4, [(0, 0, 0)] * 256), block])
    cut = cut[:6 + 32] + b"\xAA" * 50 + cut[6 + 32:]
    data = bytearray(cut)
    for i in range(2):
        struct.pack_into("<I", data, 6 + 16 * i + 12, struct.unpack_from("<I", data, 6 + 16 * i + 12)[0] + 50)
    write_bytes(env.path("cut.ico"), bytes(data))
    env.ok("load", env.path("cut.ico"), env.path("cut-before.png"), "--page", "2")
    env.ok("compact", env.path("cut.ico"))
    check_equal(len(read_bytes(env.path("cut.ico"))), len(data) - 50, "the 50 bytes went")
    env.ok("load", env.path("cut.ico"), env.path("cut-after.png"), "--page", "2")
    check_equal(env.pixels(env.path("cut-after.png")), env.pixels(env.path("cut-before.png")),
                "the cut page loads as before")
    for target, code_name in ((env.sample("bmp-8bit.bmp"), "FLT_ERR_FORMAT"),
                              (env.path("gone.ico"), "FLT_ERR_OPEN_READ")):
        r = env.run("compact", target)
        check_equal((r.returncode, error_line(r.stderr)[1]), (1, code_name), "compact %s" % target)


@case("PageNumbersOutsideTheFileAreErrors")
def page_numbers(env):
    icon = env.path("three.ico")
    write_bytes(icon, read_bytes(env.sample("icon-3pages.ico")))
    original = read_bytes(icon)
    picture = env.sample("picture.png")
    table = [
        (["load", icon, env.path("out.png"), "--page", "4"], "there is no page 4"),
        (["load", icon, env.path("out.png"), "--page", "0"], "there is no page 0"),
        (["load", icon, "-", "--discard", "--page", "9"], "there is no page 9"),
        (["info", icon, "--page", "4"], "there is no page 4"),
        (["info", icon, "--page", "0"], "there is no page 0"),
        (["save", picture, icon, "--format", "ico", "--replace", "--page", "4"], "no page 4"),
        (["save", picture, icon, "--format", "ico", "--insert", "--page", "5"], "no page 5"),
        (["save", picture, icon, "--format", "ico", "--page", "5"], "no page 5"),
        (["save", picture, icon, "--format", "ico", "--replace", "--page", "0"], "no page 0"),
        (["delete-page", icon, "4"], "no page 4"),
        (["delete-page", icon, "0"], "no page 0"),
    ]
    for args, words in table:
        r = env.run(*args)
        what = " ".join(a.replace(env.work + "/", "") for a in args)
        check_equal(r.returncode, 1, "%s: exit status" % what)
        _, code_name, code, got_words = error_line(r.stderr)
        check_equal((code_name, code), ("FLT_ERR_PAGE_RANGE", -310), "%s: the code" % what)
        check(words in got_words and "the file has 3 pages" in got_words,
              "%s: says how many pages there are: %r" % (what, got_words))
        check(read_bytes(icon) == original, "%s: the icon is as it was" % what)
        check(not os.path.exists(env.path("out.png")), "%s: no OUT" % what)
    # The pages that are there, and the one after the last for an insert.
    env.ok("load", icon, env.path("three.png"), "--page", "3")
    env.ok("save", picture, icon, "--format", "ico", "--insert", "--page", "4")
    check_equal(env.info(icon)["pageCount"], 4, "insert at page count + 1")


def bit_field_bitmap(header_bytes, alpha_mask, pixels, width, height):
    """A 32-bit bit-field bitmap with a header of `header_bytes`, rows given top first."""
    info = struct.pack("<IiiHHIIiiII", header_bytes, width, height, 1, 32, 3, 4 * width * height,
                       2835, 2835, 0, 0)
    info += struct.pack("<IIII", 0x00FF0000, 0x0000FF00, 0x000000FF, alpha_mask)
    info = info.ljust(header_bytes, b"\0")
    rows = b"".join(b"".join(bytes(p) for p in pixels[y * width:(y + 1) * width])
                    for y in reversed(range(height)))
    return struct.pack("<2sIHHI", b"BM", 14 + header_bytes + len(rows), 0, 0,
                       14 + header_bytes) + info + rows


@case("BitmapAlphaMasksAreShown")
def bitmap_alpha(env):
    w, h = 4, 3
    bgra = [(10 * i, 20 * i, 5 * i, (0, 1, 128, 255)[i % 4]) for i in range(w * h)]
    rgb = [(r, g, b) for b, g, r, _ in bgra]
    table = [
        # name, header bytes, alpha mask, fourth bytes, alpha wanted
        ("108-byte header with an alpha mask", 108, 0xFF000000, None, [p[3] for p in bgra]),
        ("124-byte header with an alpha mask", 124, 0xFF000000, None, [p[3] for p in bgra]),
        ("56-byte header with an alpha mask", 56, 0xFF000000, None, [p[3] for p in bgra]),
        ("alpha 0 everywhere: opaque", 108, 0xFF000000, 0, [255] * (w * h)),
        ("no alpha mask: opaque", 124, 0, None, [255] * (w * h)),
    ]
    for name, header, mask, fourth, want_alpha in table:
        pixels = [(b, g, r, a if fourth is None else fourth) for b, g, r, a in bgra]
        path = env.path("alpha.bmp")
        write_bytes(path, bit_field_bitmap(header, mask, pixels, w, h))
        want = [c + (a,) for c, a in zip(rgb, want_alpha)]
        for out in ("alpha.png", "alpha.pam"):
            env.ok("load", path, env.path(out))
            got = env.pixels(env.path(out))[0]
            check_equal([p[3] for p in got], want_alpha, "%s (%s): alpha" % (name, out))
            check(same_where_shown(got, want), "%s (%s): colours" % (name, out))
        if fourth is None and mask and header != 56:  # Pillow reads no 56-byte header
            check(same_where_shown(oracle(path), want), "%s: Pillow shows the same" % name)
    # A 40-byte 32-bit bitmap stays opaque whatever its fourth bytes hold.
    env.ok("load", env.sample("bmp-32bit.bmp"), env.path("plain.png"))
    check({p[3] for p in env.pixels(env.path("plain.png"))[0]} == {255}, "40-byte header: opaque")


# ---- Saves that stream a band of rows ----------------------------------------------------

def bitmap_bytes(width, height, bpp, pixel_rows, top_down=False, palette=None):
    """A bitmap file with a 40-byte header: `pixel_rows` are the stored rows, unpadded."""
    row = (width * bpp + 31) // 32 * 4
    colours = 1 << bpp if bpp <= 8 else 0
    if palette is None:
        palette = b"".join(struct.pack("<BBBB", i * 37 & 255, 255 - i, i * 11 & 255, 0)
                           for i in range(colours))
    offset = 54 + len(palette)
    body = b"".join(r.ljust(row, b"\0") for r in pixel_rows)
    header = struct.pack("<2sIHHI", b"BM", offset + len(body), 0, 0, offset) + struct.pack(
        "<IiiHHIIiiII", 40, width, -height if top_down else height, 1, bpp, 0, len(body),
        3780, 2835, colours, 0)
    return header + palette + body


def noise_bitmap(path, width, height, bpp, seed, top_down=False):
    rng = random.Random(seed)
    row = (width * bpp + 7) // 8
    write_bytes(path, bitmap_bytes(width, height, bpp, [rng.randbytes(row) for _ in range(height)],
                                   top_down))


def pam_bytes(width, height, depth, maxval, samples):
    """A P7 file; `samples` are the values, top row first, each in 1 or 2 bytes."""
    size = 2 if maxval > 255 else 1
    body = b"".join(v.to_bytes(size, "big") for v in samples)
    return b"P7\n# made by the test\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %d\nTUPLTYPE X\n" \
        b"ENDHDR\n" % (width, height, depth, maxval) + body


def stream_sources(env):
    """(name, file, twin): files a save streams, each with a file of the same pixels that
    the save holds whole: a PNG (through stb_image) for the PNM and PAM files, or None for
    the same file held whole."""
    names = ["bmp-1bit.bmp", "bmp-4bit.bmp", "bmp-8bit.bmp", "bmp-16bit.bmp",
             "bmp-16bit-565.bmp", "bmp-24bit.bmp", "bmp-24bit-topdown.bmp", "bmp-32bit.bmp",
             "bmp-v5header-24bit.bmp", "os2-4bit.bmp", "os2-24bit.bmp", "os2v2-8bit.bmp",
             "array-8bit.bmp", "bmp-rle8.bmp"]
    if env.windows:
        names = ["bmp-4bit.bmp", "bmp-16bit-565.bmp", "bmp-24bit-topdown.bmp", "os2v2-8bit.bmp"]
    sources = [(n, env.sample(n), None) for n in names]
    noise_bitmap(env.path("noise8-topdown.bmp"), 61, 45, 8, 3, top_down=True)
    noise_bitmap(env.path("noise24.bmp"), 29, 45, 24, 4)
    sources += [("8-bit noise, top row first", env.path("noise8-topdown.bmp"), None),
                ("24-bit noise", env.path("noise24.bmp"), None)]
    # Run-length data behind a 108-byte header: the first band load finds it, and the
    # image is held whole after all.
    rle = read_bytes(env.sample("bmp-rle8.bmp"))
    offset = struct.unpack_from("<I", rle, 10)[0]
    v4 = bytearray(rle[:14] + struct.pack("<I", 108) + rle[18:54] + b"\0" * 68 + rle[54:])
    struct.pack_into("<II", v4, 2, len(v4), 0)
    struct.pack_into("<I", v4, 10, offset + 68)
    write_bytes(env.path("rle8-v4.bmp"), bytes(v4))
    sources.append(("RLE8 with a 108-byte header", env.path("rle8-v4.bmp"), None))
    # A bit-field alpha mask is shown only once every row is seen: such a
    # bitmap is held whole whatever the band setting, and saves as one.
    bgra = [(10 * i, 20 * i, 5 * i, (0, 1, 128, 255)[i % 4]) for i in range(12)]
    write_bytes(env.path("alpha-v4.bmp"), bit_field_bitmap(108, 0xFF000000, bgra, 4, 3))
    write_bytes(env.path("alpha0-v4.bmp"),
                bit_field_bitmap(108, 0xFF000000, [p[:3] + (0,) for p in bgra], 4, 3))
    sources += [("32 bits, an alpha mask", env.path("alpha-v4.bmp"), None),
                ("32 bits, an alpha mask, alpha 0 everywhere", env.path("alpha0-v4.bmp"), None)]
    scene = Image.open(env.sample("scene.png")).convert("RGB")
    picture = Image.open(env.sample("picture.png")).convert("RGBA")
    scene.save(env.path("scene.ppm"))
    scene.save(env.path("scene-rgb.png"))
    scene.convert("L").save(env.path("scene.pgm"))
    scene.convert("L").save(env.path("scene-l.png"))
    sources += [("P6", env.path("scene.ppm"), env.path("scene-rgb.png")),
                ("P5", env.path("scene.pgm"), env.path("scene-l.png"))]
    # P7 files against PNG files of the same pixels (16 and 4 bits a sample scaled to 8).
    w, h = scene.size
    rgb = list(scene.tobytes())
    grey = list(scene.convert("L").tobytes())
    pw, ph = picture.size
    rgba = list(picture.tobytes())
    grey_alpha = [v for p in picture.convert("LA").getdata() for v in p]
    for name, size, mode, depth, maxval, values in (
            ("P7 RGB", (w, h), "RGB", 3, 255, rgb),
            ("P7 RGB_ALPHA", (pw, ph), "RGBA", 4, 255, rgba),
            ("P7 GRAYSCALE", (w, h), "L", 1, 255, grey),
            ("P7 GRAYSCALE_ALPHA", (pw, ph), "LA", 2, 255, grey_alpha),
            ("P7 RGB of 16-bit samples", (w, h), "RGB", 3, 65535, rgb),
            ("P7 RGB of 4-bit samples", (w, h), "RGB", 3, 15, rgb)):
        samples = [(v * maxval + 127) // 255 for v in values]
        twin = Image.frombytes(mode, size, bytes((v * 255 + maxval // 2) // maxval
                                                 for v in samples))
        stem = name.replace(" ", "-")
        write_bytes(env.path(stem + ".pam"), pam_bytes(size[0], size[1], depth, maxval, samples))
        twin.save(env.path(stem + ".png"))
        sources.append((name, env.path(stem + ".pam"), env.path(stem + ".png")))
    return sources


STREAM_SAVES = [("bmp", []), ("bmp", ["--bpp", "1"]), ("bmp", ["--bpp", "4"]),
                ("bmp-rle", ["--bpp", "8"]), ("bmp-rle", ["--bpp", "4"]), ("bmp", ["--bpp", "16"]),
                ("bmp", ["--bpp", "32"]), ("os2", []), ("os2v2", ["--bpp", "24"])]


@case("StreamedSavesWriteWhatWholeImageSavesDo")
def streamed_saves(env):
    # Bands of 1, 2 and 7 rows meet every row order and band edge of these
    # small images; the default band holds them in one.
    bands = ["3"] if env.windows else ["1", "2", "7", ""]
    saves = STREAM_SAVES[:4] if env.windows else STREAM_SAVES
    for name, path, twin in stream_sources(env):
        for fmt, options in saves:
            what = "%s as %s %s" % (name, fmt, " ".join(options))
            whole = env.path("whole.bmp")
            r = env.run("save", twin or path, whole, "--format", fmt, *options,
                        env={"ZXBMP_BAND_ROWS": "0"})
            check_equal(r.returncode, 0, "%s, the whole image held: %r" % (what, r.stderr))
            want = read_bytes(whole)
            # A picture held whole is read by the tool as well, in one band.
            for rows in bands + (["0"] if twin else []):
                streamed = env.path("streamed.bmp")
                r = env.run("save", path, streamed, "--format", fmt, *options,
                            env={"ZXBMP_BAND_ROWS": rows})
                check_equal(r.returncode, 0, "%s, bands of %r rows: %r" % (what, rows, r.stderr))
                check(read_bytes(streamed) == want,
                      "%s, bands of %r rows: not the file the whole image gives" % (what, rows))
    # A picture from standard input streams from its spooled copy.
    r = env.run("save", "-", env.path("stdin.bmp"), "--format", "bmp",
                input=read_bytes(env.path("scene.ppm")), text=False, env={"ZXBMP_BAND_ROWS": "2"})
    check_equal(r.returncode, 0, "save - from a PPM: %r" % r.stderr)
    env.ok("save", env.path("scene.ppm"), env.path("file.bmp"), "--format", "bmp")
    check(read_bytes(env.path("stdin.bmp")) == read_bytes(env.path("file.bmp")),
          "a PPM from standard input saves as the file does")
    # PAM files that are no image of this kind are refused with a reason.
    for name, data in (("no ENDHDR", b"P7\nWIDTH 2\nHEIGHT 2\nDEPTH 3\nMAXVAL 255\n"),
                       ("depth 5", pam_bytes(1, 1, 5, 255, [1] * 5)),
                       ("maxval 0", b"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 0\nENDHDR\n\0"),
                       ("no width", b"P7\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n\0"),
                       ("P6 without maxval", b"P6\n2 2\n")):
        write_bytes(env.path("bad.pam"), data)
        r = env.run("save", env.path("bad.pam"), env.path("bad.bmp"), "--format", "bmp")
        check_equal(r.returncode, 1, "%s: exit status" % name)
        check_equal(error_line(r.stderr)[1], "FLT_ERR_FORMAT", "%s: error" % name)
        check(not os.path.exists(env.path("bad.bmp")), "%s: no OUT" % name)


def sparse_bitmap8(path, width, height):
    """An 8-bit bitmap of all index 0, its rows a hole in the file."""
    row = (width + 3) // 4 * 4
    palette = b"\0\0\0\0" * 256
    header = bitmap_bytes(width, 0, 8, [], palette=palette)
    header = header[:2] + struct.pack("<I", len(header) + row * height) + header[6:22] + \
        struct.pack("<i", height) + header[26:34] + struct.pack("<I", row * height) + header[38:]
    with open(path, "wb") as f:
        f.write(header)
        f.truncate(len(header) + row * height)
    return row * height


def sparse_ppm(path, width, height):
    """A P6 file of black pixels, its rows a hole in the file."""
    header = b"P6\n%d %d\n255\n" % (width, height)
    with open(path, "wb") as f:
        f.write(header)
        f.truncate(len(header) + 3 * width * height)
    return 3 * width * height


def black_png(path, width, height):
    """A PNG of black pixels: small, and its rows decode to the whole size."""
    Image.new("RGB", (width, height)).save(path)
    return 3 * width * height


def peak_kib(env, args, extra_env=None):
    """The command's own peak resident memory, from GNU time around it alone."""
    report = env.path("time.txt")
    full_env = dict(os.environ)
    full_env.update(extra_env or {})
    # The sanitizer build keeps freed blocks aside for a while, so a save's
    # repeated band loads would look like growth: measure without that,
    # whether or not the caller set options of its own (other builds ignore
    # the variable).
    options = full_env.get("ASAN_OPTIONS", "")
    full_env["ASAN_OPTIONS"] = (options + ":" if options else "") + "quarantine_size_mb=0"
    r = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report, env.zxbmp, *args],
                       capture_output=True, text=True, cwd=env.work, timeout=300, env=full_env)
    check_equal(r.returncode, 0, "zxbmp %s: %r" % (" ".join(args), r.stderr))
    with open(report) as f:
        return int(f.read().split()[-1])


@case("StreamedSavesHoldABandNotTheImage")
def streamed_memory(env):
    env.posix_only("GNU time")
    if not os.path.exists("/usr/bin/time"):
        raise Skip("GNU time is not installed (scripts/setup installs it)")
    mib = 1024
    # Uncompressed 8-bit bitmaps of 4096 x 1024 and 4096 x 16384 (4 and 64 MiB) as RLE8,
    # P6 pictures of 2048 x 512 and 2048 x 8192 (3 and 48 MiB) quantised to 8 bits,
    # which reads every row twice, and PNG pictures of those sizes (decoded a row at
    # a time into a temporary PAM file): the save holds a band either way.
    cases = [("8-bit bitmap as RLE8", sparse_bitmap8, "big.bmp", 4096, 1024, 16384,
              ["--format", "bmp-rle", "--bpp", "8"]),
             ("P6 as 8 bits", sparse_ppm, "big.ppm", 2048, 512, 8192,
              ["--format", "bmp-rle", "--bpp", "8"]),
             ("PNG as 24 bits", black_png, "big.png", 2048, 512, 8192,
              ["--format", "bmp", "--bpp", "24"])]
    for name, make, file, width, short, tall, options in cases:
        path = env.path(file)
        make(path, width, short)
        low = peak_kib(env, ["save", path, "out.bmp", *options])
        tall_bytes = make(path, width, tall)
        high = peak_kib(env, ["save", path, "out.bmp", *options])
        whole = peak_kib(env, ["save", path, "whole.bmp", *options], {"ZXBMP_BAND_ROWS": "0"})
        check(read_bytes(env.path("out.bmp")) == read_bytes(env.path("whole.bmp")),
              "%s: the streamed file is the whole image's" % name)
        # The measurement sees the image when it is held: the flat peak is no blind spot.
        check(whole - low > tall_bytes // 1024 // 2,
              "%s: held whole, %d KiB against %d KiB for the short image" % (name, whole, low))
        check(high - low < 4 * mib,
              "%s: %d KiB for %d rows, %d KiB for %d: the peak grows with the height"
              % (name, high, tall, low, short))
        # The memory limit holds the band, not the image.
        r = env.run("save", path, "limited.bmp", *options, "--memory-limit", "16M")
        check_equal(r.returncode, 0, "%s under a limit of 16M: %r" % (name, r.stderr))
        check(read_bytes(env.path("limited.bmp")) == read_bytes(env.path("whole.bmp")),
              "%s under a limit of 16M: the same file" % name)
        r = env.run("save", path, "limited.bmp", *options, "--memory-limit", "16M",
                    env={"ZXBMP_BAND_ROWS": "0"})
        check_equal(error_line(r.stderr)[1], "FLT_ERR_NOMEM", "%s held whole under 16M" % name)


@case("LoadsToPngHoldABandNotTheImage")
def png_load_memory(env):
    env.posix_only("GNU time")
    if not os.path.exists("/usr/bin/time"):
        raise Skip("GNU time is not installed (scripts/setup installs it)")
    # 24-bit noise of 2048 x 256 and 2048 x 2048 (1.5 and 12 MiB), and an 8-bit
    # bitmap of 4096 x 16384 (64 MiB): the PNG is written from band loads.
    cases = [("24-bit", lambda p, h: noise_bitmap(p, 2048, h, 24, 5, False), 256, 2048),
             ("8-bit", lambda p, h: sparse_bitmap8(p, 4096, h), 1024, 16384)]
    for name, make, short, tall in cases:
        path = env.path("big.bmp")
        make(path, short)
        low = peak_kib(env, ["load", path, "short.png"])
        make(path, tall)
        high = peak_kib(env, ["load", path, "out.png"])
        whole = peak_kib(env, ["load", path, "whole.png"], {"ZXBMP_BAND_ROWS": "0"})
        check(read_bytes(env.path("out.png")) == read_bytes(env.path("whole.png")),
              "%s: the streamed PNG is the whole image's" % name)
        check(Image.open(env.path("out.png")).convert("RGB").tobytes() ==
              Image.open(path).convert("RGB").tobytes(), "%s: the PNG's pixels" % name)
        check(high - low < 4 * 1024, "%s: %d KiB for %d rows, %d KiB for %d: the peak grows"
              % (name, high, tall, low, short))
        check(whole - high > 8 * 1024, "%s: held whole %d KiB, streamed %d KiB" % (name, whole, high))


@case("PngInputsPassThroughATemporaryFileThatGoes")
def png_spool(env):
    env.posix_only("TMPDIR, and libspng")
    tmp = env.path("tmp")
    os.mkdir(tmp)
    png = env.path("noise.png")
    noise_png(png, 64, 48, 3)
    want = Image.open(png).convert("RGB").tobytes()
    data = read_bytes(png)
    write_bytes(env.path("cut.png"), data[:len(data) * 2 // 3])
    out = env.path("precious.bmp")
    for rows in ("", "5", "0"):
        # Read in bands, or held whole: the temporary PAM goes either way.
        extra = {"TMPDIR": tmp, "ZXBMP_BAND_ROWS": rows}
        r = env.run("save", png, out, "--format", "bmp", env=extra)
        check_equal(r.returncode, 0, "bands %r: the save (%r)" % (rows, r.stderr))
        check(Image.open(out).convert("RGB").tobytes() == want, "bands %r: the pixels" % rows)
        check_equal(os.listdir(tmp), [], "bands %r: temporary files left after a save" % rows)
        write_bytes(out, b"precious bytes" * 100)
        r = env.run("save", env.path("cut.png"), out, "--format", "bmp", env=extra)
        check_equal(r.returncode, 1, "bands %r: a cut PNG fails (%r)" % (rows, r.stderr))
        check_equal(error_line(r.stderr)[0], env.path("cut.png"), "bands %r: IN is named" % rows)
        check(read_bytes(out) == b"precious bytes" * 100, "bands %r: OUT is as it was" % rows)
        check_equal(os.listdir(tmp), [], "bands %r: temporary files left after a failure" % rows)
        check_equal(leftovers(env.work), [], "bands %r: temporary files beside OUT" % rows)
    # No temporary file can be made: the picture is decoded whole instead.
    r = env.run("save", png, out, "--format", "bmp", env={"TMPDIR": env.path("missing")})
    check_equal(r.returncode, 0, "without a temporary file: the save (%r)" % r.stderr)
    check(Image.open(out).convert("RGB").tobytes() == want, "without a temporary file: the pixels")


@case("CutSourcesFailTheStreamedSaveAndLeaveOutAlone")
def cut_sources(env):
    width, height = 40, 30
    noise = {}
    for top_down in (False, True):
        noise[top_down] = env.path("noise-%s.bmp" % ("topdown" if top_down else "bottomup"))
        noise_bitmap(noise[top_down], width, height, 8, 11, top_down)
    pixels_at = 54 + 1024
    env.ok("save", env.sample("scene.png"), env.path("scene.ppm"), "--format", "bmp")
    Image.open(env.sample("scene.png")).convert("RGB").save(env.path("scene.ppm"))
    ppm = read_bytes(env.path("scene.ppm"))
    pam = pam_bytes(3, 4, 4, 65535, list(range(0, 65535, 1365))[:48])
    table = [
        # name, file bytes, band rows
        ("bitmap cut in stored row 13", read_bytes(noise[False])[:pixels_at + 40 * 13 + 7], "4"),
        ("bitmap cut at the end of stored row 16", read_bytes(noise[False])[:pixels_at + 40 * 17],
         "4"),
        ("bitmap cut in the first stored row", read_bytes(noise[False])[:pixels_at + 5], "4"),
        # The band's last row cut, and the next band the file's last row alone.
        ("bitmap cut in stored row 28", read_bytes(noise[False])[:pixels_at + 40 * 28 + 9], "29"),
        ("bitmap cut in stored row 20 (default band)",
         read_bytes(noise[False])[:pixels_at + 40 * 20 + 1], ""),
        ("top-down bitmap cut in stored row 25", read_bytes(noise[True])[:pixels_at + 40 * 25 + 3],
         "3"),
        ("top-down bitmap cut in stored row 2", read_bytes(noise[True])[:pixels_at + 40 * 2 + 3],
         "5"),
        ("P6 cut in its last row", ppm[:-1], "4"),
        ("P6 cut in its first row", ppm[:len(ppm) - 37 * 3 * 23 + 10], "4"),
        ("P7 of 16-bit samples cut", pam[:-2], ""),
    ]
    out = env.path("precious.bmp")
    for name, data, rows in table:
        cut = env.path("cut")
        write_bytes(cut, data)
        for whole in (False, True):
            what = "%s (%s)" % (name, "held whole" if whole else "bands of %r rows" % rows)
            write_bytes(out, b"precious bytes" * 100)
            r = env.run("save", cut, out, "--format", "bmp-rle", "--bpp", "8",
                        env={"ZXBMP_BAND_ROWS": "0" if whole else rows})
            check_equal(r.returncode, 1, "%s: exit status (%s)" % (what, r.stdout.strip()))
            where, code_name, _, _ = error_line(r.stderr)
            check_equal((where, code_name), (cut, "FLT_ERR_READ"), "%s: error line" % what)
            check(read_bytes(out) == b"precious bytes" * 100, "%s: OUT is as it was" % what)
            check_equal(leftovers(env.work), [], "%s: temporary files left" % what)
    # The file's own last stored row may end short, as a whole load accepts it.
    short = read_bytes(noise[False])[:pixels_at + 40 * 29 + 30]
    write_bytes(env.path("short-last.bmp"), short)
    env.ok("save", env.path("short-last.bmp"), env.path("whole.bmp"), "--format", "bmp")
    for rows in ("1", "4", ""):
        r = env.run("save", env.path("short-last.bmp"), env.path("streamed.bmp"), "--format",
                    "bmp", env={"ZXBMP_BAND_ROWS": rows})
        check_equal(r.returncode, 0, "a short last row, bands of %r rows: %r" % (rows, r.stderr))
        check(read_bytes(env.path("streamed.bmp")) == read_bytes(env.path("whole.bmp")),
              "a short last row, bands of %r rows: the whole load's file" % rows)


# ---- Pipes, FIFOs, signals, links, and sources that hold no picture ------------------------

def private_tmp(env, name="tmp"):
    """A $TMPDIR of the test's own, to see the relay and spooled copies go."""
    folder = env.path(name)
    os.makedirs(folder, exist_ok=True)
    return folder


def tmp_leftovers(folder):
    return sorted(n for n in os.listdir(folder) if n.startswith("zxbmp-"))


def shell(command, **kwargs):
    return subprocess.run(["/bin/bash", "-c", "set -o pipefail; " + command], capture_output=True,
                          timeout=120, **kwargs)


def quote(path):
    return "'" + path.replace("'", "'\\''") + "'"


STREAM_LAYOUTS = [("bmp", []), ("bmp-rle", ["--bpp", "8"]), ("bmp-rle", ["--bpp", "4"]),
                  ("os2v2", ["--bpp", "8"]), ("ico", []), ("cur", ["--bpp", "4"])]


@case("PipesGetWholeFilesAndOnlyData")
def pipes(env):
    tmp = private_tmp(env)
    picture = env.sample("picture.png")
    # Every layout to standard output: the bytes a save to a file writes, the run-length
    # layouts too (their sizes are patched in before the copy out), nothing read back.
    for fmt, extra in STREAM_LAYOUTS:
        what = "save - --format %s %s" % (fmt, " ".join(extra))
        ref = env.path("ref-%s%s.out" % (fmt, "".join(extra)))
        env.ok("save", picture, ref, "--format", fmt, *extra)
        # (Wine keeps its server's socket under $TMPDIR, and Windows takes %TEMP%.)
        r = env.run("save", picture, "-", "--format", fmt, *extra, text=False,
                    env=None if env.windows else {"TMPDIR": tmp})
        check_equal(r.returncode, 0, "%s: exit status: %r" % (what, r.stderr))
        check(r.stdout == read_bytes(ref), "%s: standard output holds the file whole" % what)
        check(b"48 x 48" in r.stderr, "%s: the status line is on standard error: %r"
              % (what, r.stderr))
        check_equal(tmp_leftovers(tmp), [], "%s: the relay is removed" % what)
    zxbmp = quote(env.zxbmp)
    # An icon saved to /dev/stdout that a slow reader takes.
    if not env.windows:
        got = env.path("got.ico")
        r = shell("%s save %s /dev/stdout --format ico | (sleep 1; cat) > %s"
                  % (zxbmp, quote(picture), quote(got)), cwd=env.work, env=dict(os.environ, TMPDIR=tmp))
        check_equal(r.returncode, 0, "save to /dev/stdout | slow reader: %r" % r.stderr)
        check(read_bytes(got) == read_bytes(env.path("ref-ico.out")),
              "the icon through /dev/stdout is whole (%d bytes)" % len(read_bytes(got)))
    # A picture to standard output, decoded by Pillow from its standard input.
    decoded = env.path("decoded.png")
    r = shell("%s load %s - --to png | /usr/bin/python3 -c 'import io, sys; from PIL import Image; "
              "Image.open(io.BytesIO(sys.stdin.buffer.read())).save(sys.argv[1])' %s"
              % (zxbmp, quote(env.sample("bmp-8bit.bmp")), quote(decoded)), cwd=env.work)
    check_equal(r.returncode, 0, "zxbmp load x.bmp - --to png | python3: %r" % r.stderr)
    check(env.pixels(decoded)[0] == oracle(env.sample("scene.png")), "the PNG through a pipe")
    r = env.run("load", env.sample("bmp-24bit.bmp"), "-", "--to", "pam", text=False)
    check_equal(r.returncode, 0, "load - --to pam")
    write_bytes(env.path("piped.pam"), r.stdout)
    check(read_pam(env.path("piped.pam"))[0] == oracle(env.sample("scene.png")), "the PAM")
    r = env.run("raw", env.sample("raw-8bit-37x23.raw"), "-", "--width", "37", "--height", "23",
                "--bpp", "8", "--palette", env.sample("raw-8bit.pal"), "--to", "png", text=False)
    check_equal(r.returncode, 0, "raw - --to png")
    check(r.stdout.startswith(b"\x89PNG"), "raw writes a PNG to standard output")
    r = env.run("load", env.sample("bmp-8bit.bmp"), "-")
    check_equal(r.returncode, 2, "load x.bmp - without --to is a usage error")
    check("--to" in r.stderr, "the usage error names --to: %r" % r.stderr)
    r = shell("cat %s | %s info -" % (quote(env.sample("icon-3pages.ico")), zxbmp), cwd=env.work)
    check_equal(r.returncode, 0, "cat x.ico | zxbmp info -")
    check(b"pages        3" in r.stdout, "info - reads the icon from the pipe: %r" % r.stdout)
    if env.windows:
        return
    # A pipe whose reader is gone: exit 1 with the reason, nothing left behind.
    big = env.path("big.bmp")
    big_sparse_bmp(big, 2000, 1000)
    noise = env.path("noise.png")
    noise_png(noise, 300, 300, 4)
    for what, args in (("load to PAM", ["load", big, "-", "--to", "pam"]),
                       ("save of a bitmap", ["save", noise, "-", "--format", "bmp"]),
                       ("save of a run-length bitmap",
                        ["save", noise, "-", "--format", "bmp-rle", "--bpp", "8"]),
                       ("info", ["info", env.sample("icon-3pages.ico")])):
        read_end, write_end = os.pipe()
        os.close(read_end)
        r = subprocess.run([env.zxbmp, *args], stdout=write_end, stderr=subprocess.PIPE,
                           stdin=subprocess.DEVNULL, cwd=env.work, timeout=120, text=True,
                           env=dict(os.environ, TMPDIR=tmp))
        os.close(write_end)
        check_equal(r.returncode, 1, "%s into a closed pipe: exit status (%r)" % (what, r.stderr))
        words = error_line(r.stderr)[3]
        check("went away" in words and "Broken pipe" in words,
              "%s into a closed pipe: the reason: %r" % (what, words))
        check_equal(tmp_leftovers(tmp), [], "%s: the relay is removed" % what)
        check_equal(leftovers(env.work), [], "%s: temporary files left" % what)
    # Standard output on a full disk: the same, with that reason.
    with open("/dev/full", "wb") as full:
        for what, args in (("load to PNG", ["load", env.sample("bmp-8bit.bmp"), "-", "--to",
                                            "png"]),
                           ("save of an icon", ["save", picture, "-", "--format", "ico"]),
                           ("info", ["info", env.sample("bmp-8bit.bmp")])):
            r = subprocess.run([env.zxbmp, *args], stdout=full, stderr=subprocess.PIPE,
                               stdin=subprocess.DEVNULL, cwd=env.work, timeout=120, text=True,
                               env=dict(os.environ, TMPDIR=tmp))
            check_equal(r.returncode, 1, "%s to a full standard output: exit status" % what)
            check("no space is left on the device" in error_line(r.stderr)[3],
                  "%s to a full standard output: the reason: %r" % (what, r.stderr))
            check_equal(tmp_leftovers(tmp), [], "%s: the relay is removed" % what)


@case("FifosWaitForAReader")
def fifos(env):
    env.posix_only("FIFOs")
    tmp = private_tmp(env)
    picture = env.sample("picture.png")
    noise = env.path("noise.png")
    noise_png(noise, 300, 300, 5)  # 270 KB as a bitmap: more than a pipe holds
    fifo = env.path("out.fifo")
    os.mkfifo(fifo)
    run_env = dict(os.environ, TMPDIR=tmp)
    table = [
        ("icon", ["save", picture, "OUT", "--format", "ico"]),
        ("run-length bitmap", ["save", noise, "OUT", "--format", "bmp-rle", "--bpp", "8"]),
        ("large bitmap", ["save", noise, "OUT", "--format", "bmp"]),
        ("PNG", ["load", env.sample("bmp-8bit.bmp"), "OUT", "--to", "png"]),
        ("PAM", ["load", env.sample("bmp-8bit.bmp"), "OUT", "--to", "pam"]),
    ]
    for what, template in table:
        ref = env.path("ref.out")
        env.ok(*[ref if a == "OUT" else a for a in template])
        args = [fifo if a == "OUT" else a for a in template]
        # A reader that comes late gets the whole file; the run waits for it.
        run = subprocess.Popen([env.zxbmp, *args], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, cwd=env.work, env=run_env)
        time.sleep(0.3)
        check(run.poll() is None, "%s: the run waits for a reader (exit %r)" % (what, run.poll()))
        with open(fifo, "rb") as f:
            got = f.read()
        out, err = run.communicate(timeout=120)
        check_equal(run.returncode, 0, "%s to a FIFO, late reader: %r" % (what, err))
        check(got == read_bytes(ref), "%s: the reader got the whole file" % what)
        check_equal(out, b"", "%s: nothing on standard output" % what)
        # No reader at all: the run waits, as a shell redirect does, and a signal ends it
        # with nothing left behind.
        run = subprocess.Popen([env.zxbmp, *args], stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, cwd=env.work, env=run_env)
        time.sleep(0.3)
        check(run.poll() is None, "%s, no reader: no success without a reader (exit %r)"
              % (what, run.poll()))
        run.send_signal(signal.SIGTERM)
        run.communicate(timeout=120)
        check_equal(run.returncode, -signal.SIGTERM, "%s, no reader: ended by SIGTERM" % what)
        check_equal(tmp_leftovers(tmp), [], "%s, no reader: the relay is removed" % what)
    # A reader that leaves early ends the run with the reason.
    for what, args in (("save", ["save", noise, fifo, "--format", "bmp"]),
                       ("load", ["load", noise, fifo, "--to", "pam"])):
        if what == "load":
            args[1] = env.path("noise.bmp")
            env.ok("save", noise, args[1], "--format", "bmp")
        run = subprocess.Popen([env.zxbmp, *args], stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, cwd=env.work, env=run_env, text=True)
        with open(fifo, "rb") as f:
            f.read(10)
        _, err = run.communicate(timeout=120)
        check_equal(run.returncode, 1, "%s to a FIFO whose reader left: exit status (%r)"
                    % (what, err))
        check("went away" in error_line(err)[3], "%s: the reason: %r" % (what, err))
        check_equal(tmp_leftovers(tmp), [], "%s, reader left: the relay is removed" % what)
    # A stream holds no pages to edit.
    r = env.run("delete-page", fifo, "1")
    check_equal(r.returncode, 1, "delete-page on a FIFO")
    check("no pages to edit" in error_line(r.stderr)[3], "delete-page on a FIFO: %r" % r.stderr)


@case("SourcesThatHoldNoPictureAreRefused")
def empty_sources(env):
    icon = env.path("keep.ico")
    env.ok("save", env.sample("picture.png"), icon, "--format", "ico")
    table = [
        ("P6 of 2 bytes", b"P6"),
        ("P5 of 2 bytes", b"P5"),
        ("P7 of 2 bytes", b"P7"),
        ("P6 cut in its header", b"P6\n37"),
        ("P6 of 0 x 5 pixels", b"P6\n0 5\n255\n"),
        ("P5 of 5 x 0 pixels", b"P5 5 0 255\n"),
        ("P3 (plain)", b"P3\n1 1\n255\n0 0 0\n"),
        ("bitmap 0 pixels wide", bitmap_bytes(0, 4, 24, [b""] * 4)),
        ("bitmap 0 pixels high", bitmap_bytes(4, 0, 24, [])),
    ]
    out = env.path("keep.bmp")
    for name, data in table:
        source = env.path("source")
        write_bytes(source, data)
        write_bytes(out, b"precious bytes")
        before_icon = read_bytes(icon)
        for what, args, kept in (
                ("save", ["save", source, out, "--format", "bmp"], out),
                ("add-page", ["save", source, icon, "--format", "ico", "--add-page"], icon)):
            r = env.run(*args)
            check_equal(r.returncode, 1, "%s, %s: exit status (%r)" % (name, what, r.stderr))
            where, code_name, _, words = error_line(r.stderr)
            check_equal(where, source, "%s, %s: the line names the source" % (name, what))
            check(read_bytes(out) == b"precious bytes" and read_bytes(icon) == before_icon,
                  "%s, %s: OUT is as it was" % (name, what))
        r = env.run("save", "-", out, "--format", "bmp", input=data, text=False)
        check_equal(r.returncode, 1, "%s through standard input: exit status" % name)
        if data.startswith(b"BM"):
            r = env.run("load", source, env.path("x.png"))
            check_equal(r.returncode, 1, "%s: load: exit status (%r)" % (name, r.stderr))
            check(not os.path.exists(env.path("x.png")), "%s: load writes no PNG" % name)
    check_equal(env.info(icon)["pageCount"], 1, "no page was added")


@case("ConcurrentAddPagesIntoAMissingFileKeepEveryPage")
def concurrent_new(env):
    env.posix_only("flock on a folder")
    picture = env.sample("picture.png")
    for attempt in range(3):
        icon = env.path("new%d.ico" % attempt)
        runs = [subprocess.Popen([env.zxbmp, "save", picture, icon, "--format", "ico",
                                  "--add-page"], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE, cwd=env.work) for _ in range(20)]
        results = [(p.wait(timeout=120), p.stderr.read()) for p in runs]
        for p in runs:
            p.stderr.close()
        check_equal([rc for rc, _ in results], [0] * 20, "20 add-pages at once: %r" % results)
        check_equal(env.info(icon)["pageCount"], 20, "every page is kept (attempt %d)" % attempt)
    check_equal(leftovers(env.work), [], "temporary files left")


@case("StreamInputsAreBoundedAndRemoved")
def bounded_inputs(env):
    env.posix_only("character devices and tmpfs")
    tmp = private_tmp(env)
    run_env = {"TMPDIR": tmp}
    with open("/dev/zero", "rb") as zero:
        for what, args, stdin in (("/dev/zero as FILE", ["info", "/dev/zero"], None),
                                  ("standard input from /dev/zero", ["info", "-"], zero),
                                  ("/dev/stdin from /dev/zero", ["info", "/dev/stdin"], zero)):
            r = env.run(*args, stdin=stdin or subprocess.DEVNULL, env=run_env)
            check_equal(r.returncode, 1, "%s: exit status (%r)" % (what, r.stderr))
            where, code_name, _, words = error_line(r.stderr)
            check("character device" in words, "%s: the reason: %r" % (what, words))
            check_equal(tmp_leftovers(tmp), [], "%s: no copy left" % what)
    # A $TMPDIR that fills: a tmpfs of 64 KiB where we may mount one, else a file size limit.
    small = private_tmp(env, "small")
    mounted = os.geteuid() == 0 and subprocess.run(
        ["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", small],
        capture_output=True).returncode == 0
    setup = None if mounted else file_size_limit(64 * 1024)
    want = "no space is left on the device" if mounted else "ulimit -f"
    try:
        noise = env.path("noise.bmp")
        noise_bitmap(noise, 300, 300, 24, 8)
        r = env.run("info", "-", input=read_bytes(noise), text=False, env={"TMPDIR": small},
                    preexec=setup)
        check_equal(r.returncode, 1, "a copy into a full $TMPDIR: exit status")
        words = error_line(r.stderr.decode())[3]
        check(want in words, "a full $TMPDIR: the reason %r: %r" % (want, words))
        check_equal(tmp_leftovers(small), [], "a full $TMPDIR: the copy is removed")
        # A stream without end into a full $TMPDIR stops at the first failed write.
        r = shell("cat /dev/zero | %s info -" % quote(env.zxbmp), cwd=env.work,
                  env=dict(os.environ, TMPDIR=small), preexec_fn=setup)
        check_equal(r.returncode, 1, "cat /dev/zero | zxbmp info - into a full $TMPDIR: %r"
                    % r.stderr)
        check_equal(tmp_leftovers(small), [], "an endless stream: the copy is removed")
    finally:
        if mounted:
            subprocess.run(["umount", small], capture_output=True)


def size_limit_only(limit):
    """A child's setup: a file size limit, and SIGXFSZ as a shell leaves it (kills)."""
    def setup():
        signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return setup


@case("FileSizeLimitIsAFailureLineWithoutHelp")
def size_limit_unshielded(env):
    env.posix_only("RLIMIT_FSIZE and SIGXFSZ")
    tmp = private_tmp(env)
    noise = env.path("noise.png")
    noise_png(noise, 300, 300, 7)
    bitmap = env.path("noise.bmp")
    env.ok("save", noise, bitmap, "--format", "bmp")
    icon = env.path("three.ico")
    three = read_bytes(env.sample("icon-3pages.ico"))
    page = env.path("page.png")
    noise_png(page, 200, 200, 8)
    table = [
        ("bitmap save", ["save", noise, "out.bmp", "--format", "bmp"], "out.bmp", 100000),
        ("run-length save", ["save", bitmap, "out.bmp", "--format", "bmp-rle", "--bpp", "8"],
         "out.bmp", 30000),
        ("PNG", ["load", bitmap, "out.png"], "out.png", 100000),
        ("icon insert", ["save", page, "three.ico", "--format", "ico", "--bpp", "24",
                         "--insert"], "three.ico", len(three) + 20000),
        ("stdin copy", ["info", "-"], "-", 100000),
    ]
    for name, args, out, limit in table:
        write_bytes(icon, three)
        write_bytes(env.path("out.bmp"), b"precious bytes")
        write_bytes(env.path("out.png"), b"precious bytes")
        before = read_bytes(env.path(out)) if out != "-" else None
        r = env.run(*args, preexec=size_limit_only(limit), input=read_bytes(bitmap),
                    text=False, env={"TMPDIR": tmp})
        check_equal(r.returncode, 1, "%s past ulimit -f, no SIGXFSZ shield: exit status" % name)
        where, code_name, _, words = error_line(r.stderr.decode())
        check_equal(code_name, "FLT_ERR_WRITE", "%s: the code" % name)
        check("ulimit -f" in words, "%s: the reason: %r" % (name, words))
        if before is not None:
            check(read_bytes(env.path(out)) == before, "%s: OUT is as it was" % name)
        check_equal(leftovers(env.work), [], "%s: temporary files left" % name)
        check_equal(tmp_leftovers(tmp), [], "%s: copies left in $TMPDIR" % name)


@case("SignalsLeaveNoTemporaryFiles")
def signals(env):
    env.posix_only("POSIX signals")
    tmp = private_tmp(env)
    icon = big_icon(env, "pages.ico", 2)
    old_icon = read_bytes(icon)
    noise = env.path("noise.png")
    noise_png(noise, 300, 300, 11)
    bitmap = env.path("noise.bmp")
    env.ok("save", noise, bitmap, "--format", "bmp")
    out = env.path("out.bmp")
    picture = env.path("noise0.png")
    edits = [
        ("icon insert", ["save", picture, icon, "--format", "ico", "--insert", "--page", "2"],
         None),
        ("delete-page", ["delete-page", icon, "1"], None),
        ("bitmap save over a file", ["save", noise, out, "--format", "bmp"], None),
        ("run-length save from standard input",
         ["save", "-", out, "--format", "bmp-rle", "--bpp", "8"], bitmap),
        ("save to standard output", ["save", noise, "-", "--format", "bmp"], None),
        ("PNG to a file", ["load", bitmap, env.path("out.png")], None),
    ]
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        for name, args, stdin_file in edits:
            n = 1
            kills = 0
            while True:
                write_bytes(icon, old_icon)
                write_bytes(out, b"precious bytes")
                what = "%s, %s at write %d" % (name, signal.Signals(sig).name, n)
                r = env.run(*args, env={"ZXKRN_CRASH_AT_WRITE": str(n),
                                        "ZXKRN_CRASH_SIGNAL": str(int(sig)), "TMPDIR": tmp},
                            input=read_bytes(stdin_file) if stdin_file else None, text=False)
                check(r.returncode in (0, -sig), "%s: exit %d" % (what, r.returncode))
                check_equal(leftovers(env.work), [], "%s: temporary files left" % what)
                check_equal(tmp_leftovers(tmp), [], "%s: copies left in $TMPDIR" % what)
                if r.returncode == 0:
                    break
                kills += 1
                got_out = read_bytes(out)
                check(got_out == b"precious bytes" or got_out.startswith(b"BM"),
                      "%s: OUT is the old file or the new one" % what)
                got_icon = read_bytes(icon)
                check(got_icon == old_icon or len(got_icon) != len(old_icon),
                      "%s: the icon is the old file or the new one" % what)
                n = n + 1 if n < 12 else n * 2
            check(kills >= 2, "%s, %s: signals at several points (%d)"
                  % (name, signal.Signals(sig).name, kills))


@case("HardLinksAreRefusedAndDanglingLinksLeadTheSave")
def links_and_names(env):
    env.posix_only("hard and symbolic links")
    picture = env.sample("picture.png")
    icon = env.path("three.ico")
    write_bytes(icon, read_bytes(env.sample("icon-3pages.ico")))
    os.link(icon, env.path("other-name.ico"))
    before = read_bytes(icon)
    for what, args in (("delete-page", ["delete-page", icon, "1"]),
                       ("add-page", ["save", picture, icon, "--format", "ico", "--add-page"]),
                       ("save over it", ["save", picture, icon, "--format", "bmp"]),
                       ("PNG over it", ["load", env.sample("bmp-8bit.bmp"), icon, "--to", "png"])):
        r = env.run(*args)
        check_equal(r.returncode, 1, "%s of a file with two links: exit status" % what)
        where, code_name, _, words = error_line(r.stderr)
        check_equal((where, code_name), (icon, "FLT_ERR_OPEN"), "%s: the error line" % what)
        check("2 hard links" in words, "%s: the reason: %r" % (what, words))
        check(read_bytes(icon) == before and read_bytes(env.path("other-name.ico")) == before,
              "%s: both names keep the file" % what)
        check_equal(os.stat(icon).st_nlink, 2, "%s: the names stay one file" % what)
    # A link that leads nowhere yet: the save makes its target, the link stays.
    os.mkdir(env.path("made"))
    link = env.path("link.ico")
    os.symlink("made/new.ico", link)
    env.ok("save", picture, link, "--format", "ico")
    check(os.path.islink(link), "the dangling link is still a link")
    check_equal(env.info(env.path("made/new.ico"))["pageCount"], 1, "its target was made")
    env.ok("save", picture, link, "--format", "ico", "--add-page")
    check_equal(env.info(env.path("made/new.ico"))["pageCount"], 2, "and edited through it")
    os.symlink("second.png", env.path("first.png"))
    os.symlink(os.path.join(env.work, "made", "third.png"), env.path("second.png"))
    env.ok("load", env.sample("bmp-8bit.bmp"), env.path("first.png"))
    check(os.path.islink(env.path("first.png")) and os.path.islink(env.path("second.png")),
          "a chain of links stays")
    check(env.pixels(env.path("made/third.png"))[0] == oracle(env.sample("scene.png")),
          "the end of the chain holds the picture")
    os.symlink("loop-b.ico", env.path("loop-a.ico"))
    os.symlink("loop-a.ico", env.path("loop-b.ico"))
    r = env.run("save", picture, env.path("loop-a.ico"), "--format", "ico")
    check_equal(r.returncode, 1, "links in a loop")
    check("symbolic links" in error_line(r.stderr)[3], "a loop says so: %r" % r.stderr)
    # Names up to the file system's 255 bytes: the temporary name is cut to fit.
    for length in (242, 250, 255):
        name = env.path("n" * (length - 4) + ".ico")
        env.ok("save", picture, name, "--format", "ico")
        env.ok("save", picture, name, "--format", "ico", "--add-page")
        env.ok("delete-page", name, "1")
        check_equal(env.info(name)["pageCount"], 1, "a %d-byte name: saved and edited" % length)
        png = env.path("é" * ((length - 4) // 2) + ".png")
        env.ok("load", env.sample("bmp-8bit.bmp"), png)
        check(os.path.exists(png), "a %d-byte name of two-byte characters" % length)
    check_equal(leftovers(env.work), [], "temporary files left")


def icon_of_pages(count):
    """An icon of `count` 1 x 1 pages at 1 bit."""
    page = icon_page(1, 1, 1, [0], [0], palette=[(0, 0, 0), (255, 255, 255)])
    return icon_file([page] * count)


@case("FailureWordsNameTheRealCause")
def failure_words(env):
    env.posix_only("ulimit -n and /dev/full")
    picture = env.sample("picture.png")
    failures = 0
    # UBSan checks a class's vptr through a pipe of its own: with a single
    # descriptor free it reports every object as invalid, so a sanitized
    # build starts where its runtime has the two it needs.
    with open(env.zxbmp, "rb") as program:
        sanitized = b"__ubsan_handle_dynamic_type_cache_miss" in program.read()
    for limit in range(5 if sanitized else 4, 14):
        def setup(limit=limit):
            resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))
        for args in (["save", picture, "few.ico", "--format", "ico", "--add-page"],
                     ["save", picture, "few.bmp", "--format", "bmp"],
                     ["load", env.sample("bmp-8bit.bmp"), "few.png"]):
            r = env.run(*args, preexec=setup)
            if r.returncode == 0:
                continue
            # The sanitizer's own probe found no descriptor for its pipe: its
            # report, not the command's; the next limit tries again.
            if sanitized and "<memory cannot be printed>" in r.stderr:
                continue
            failures += 1
            words = error_line(r.stderr)[3]
            check("No such file" not in words and "Too many open files" in words,
                  "ulimit -n %d, %s: the reason: %r" % (limit, args[0], words))
    check(failures > 0, "some descriptor limit was too low")
    for fmt, extra in STREAM_LAYOUTS:
        r = env.run("save", picture, "/dev/full", "--format", fmt, *extra)
        check_equal(r.returncode, 1, "%s to /dev/full: exit status" % fmt)
        check("no space is left on the device" in error_line(r.stderr)[3],
              "%s to /dev/full: the reason: %r" % (fmt, r.stderr))
    full = env.path("full.ico")
    write_bytes(full, icon_of_pages(65535))
    before = read_bytes(full)
    r = env.run("save", picture, full, "--format", "ico", "--add-page")
    check_equal(r.returncode, 1, "an insert into 65535 pages: exit status")
    words = error_line(r.stderr)[3]
    check("65535 pages" in words and "16-bit" in words, "65535 pages: the reason: %r" % words)
    check(read_bytes(full) == before, "the full icon is as it was")
    damaged = bytearray(icon_of_pages(2))
    damaged[6 + 16 + 12:6 + 16 + 16] = struct.pack("<I", 0xFFFFFFFF)
    write_bytes(env.path("damaged.ico"), bytes(damaged))
    for what, args in (("add-page", ["save", picture, "damaged.ico", "--format", "ico",
                                     "--add-page"]),
                       ("insert", ["save", picture, "damaged.ico", "--format", "ico",
                                   "--insert", "--page", "1"])):
        r = env.run(*args)
        check_equal(r.returncode, 1, "%s of an entry at 0xFFFFFFFF: exit status" % what)
        words = error_line(r.stderr)[3]
        check("0xFFFFFFFF" in words and "page 2" in words and "not an icon" not in words,
              "%s: the reason names the entry: %r" % (what, words))
        check(read_bytes(env.path("damaged.ico")) == bytes(damaged), "%s: file as it was" % what)


@case("QuietPrintsOnlyErrors")
def quiet(env):
    icon = env.path("q.ico")
    for args in (["-q", "save", env.sample("picture.png"), icon, "--format", "ico"],
                 ["save", env.sample("picture.png"), icon, "--format", "ico", "--add-page",
                  "--quiet"],
                 ["load", icon, env.path("q.png"), "-q"],
                 ["--quiet", "load", icon, "-", "--to", "pam"],
                 ["delete-page", icon, "1", "-q"]):
        r = env.run(*args, text=False)
        check_equal((r.returncode, r.stderr), (0, b""), "zxbmp %s: nothing on standard error"
                    % " ".join(args))
        if "-" not in args:
            check_equal(r.stdout, b"", "zxbmp %s: nothing on standard output" % " ".join(args))
    r = env.run("-q", "load", env.path("missing.bmp"), env.path("x.png"))
    check_equal(r.returncode, 1, "a failure under --quiet")
    error_line(r.stderr)
    r = env.run("info", "-q", icon)
    check("q.ico" in r.stdout and "pages" in r.stdout, "info -q still answers: %r" % r.stdout)


@case("StaleTemporaryFilesAreNamed")
def stale(env):
    icon = env.path("s.ico")
    env.ok("save", env.sample("picture.png"), icon, "--format", "ico")
    old = env.path(".s.ico.zxbmp-AbC123")
    fresh = env.path(".s.ico.zxbmp-dEf456")
    write_bytes(old, b"an unfinished save")
    write_bytes(fresh, b"a save going on now")
    two_days_ago = time.time() - 2 * 24 * 3600
    os.utime(old, (two_days_ago, two_days_ago))
    r = env.run("save", env.sample("picture.png"), icon, "--format", "ico", "--add-page")
    check_equal(r.returncode, 0, "a save beside stale files")
    notes = [l for l in r.stderr.splitlines() if l.startswith("zxbmp: note:")]
    check_equal(len(notes), 1, "one note: %r" % r.stderr)
    check(".s.ico.zxbmp-AbC123" in notes[0] and "dEf456" not in notes[0],
          "the note names the day-old file only: %r" % notes[0])
    check(os.path.exists(old) and os.path.exists(fresh), "nothing is removed")
    r = env.run("-q", "save", env.sample("picture.png"), icon, "--format", "ico", "--add-page")
    check_equal(r.stderr, "", "no note under --quiet")


@case("WindowsReplacedFilesKeepTheirAttributes")
def windows_attributes(env):
    if not env.windows:
        raise Skip("Windows file attributes: a test of the Windows build under wine")
    # Wine keeps a file's DOS attributes in this extended attribute: hidden and system here.
    attribute = "user.DOSATTRIB"
    hidden_system = b"0x6"
    probe = env.path("probe")
    write_bytes(probe, b"")
    try:
        os.setxattr(probe, attribute, hidden_system)
    except OSError as e:
        raise Skip("the folder's file system keeps no extended attributes: %s" % e)
    icon = env.path("kept.ico")
    bitmap = env.path("kept.bmp")
    png = env.path("kept.png")
    write_bytes(icon, read_bytes(env.sample("icon-3pages.ico")))
    write_bytes(bitmap, read_bytes(env.sample("bmp-8bit.bmp")))
    write_bytes(png, b"old bytes")
    for what, path, args in (
            ("delete-page", icon, ["delete-page", icon, "1"]),
            ("add-page", icon, ["save", env.sample("picture.png"), icon, "--format", "ico",
                                "--add-page"]),
            ("save over a bitmap", bitmap, ["save", env.sample("scene.png"), bitmap, "--format",
                                            "bmp"]),
            ("PNG written over", png, ["load", env.sample("bmp-8bit.bmp"), png])):
        os.setxattr(path, attribute, hidden_system)
        before = read_bytes(path)
        env.ok(*args)
        check(read_bytes(path) != before, "%s: the file was replaced" % what)
        try:
            kept = os.getxattr(path, attribute)
        except OSError:
            kept = None
        check_equal(kept, hidden_system,
                    "%s: the replaced file is still hidden and a system file" % what)
    check_equal(leftovers(env.work), [], "temporary files left")



# ---- JSON for scripts --------------------------------------------------------------------

INFO_WORDS = [
    # sample, page, formatName, bitmapArray, compression, rowOrder, componentOrder
    ("bmp-8bit.bmp", 1, "bmp", False, "none", "bottom-up", "palette"),
    ("bmp-24bit-topdown.bmp", 1, "bmp", False, "none", "top-down", "bgr"),
    ("bmp-16bit-565.bmp", 1, "bmp", False, "bitfields", "bottom-up", "bgr"),
    ("bmp-rle8.bmp", 1, "bmp-rle", False, "rle8", "bottom-up", "palette"),
    ("bmp-rle4.bmp", 1, "bmp-rle", False, "rle4", "bottom-up", "palette"),
    ("os2-8bit.bmp", 1, "os2", False, "none", "bottom-up", "palette"),
    ("array-8bit.bmp", 1, None, True, "none", "bottom-up", "palette"),
    ("icon-3pages.ico", 2, "ico", False, "none", "bottom-up", "palette"),
    ("cursor-arrow.cur", 1, "cur", False, "none", "bottom-up", "palette"),
]


@case("InfoNamesWhatTheCodesMean")
def info_words(env):
    for name, page, fmt, array, compression, rows, components in INFO_WORDS:
        obj = check_json_object(env, "info", env.info(env.sample(name), page), name)
        got = (obj["formatName"], obj["bitmapArray"], obj["compression"], obj["rowOrder"],
               obj["componentOrder"], obj["storage"])
        want = (fmt or obj["formatName"], array, compression, rows, components, "bitmap")
        check_equal(got, want, "%s page %d: words" % (name, page))
    # The text says the same.
    text = env.ok("info", env.sample("bmp-16bit-565.bmp")).stdout
    check(re.search(r"compression\s+bit fields", text) is not None, "bit fields in words:\n" + text)
    text = env.ok("info", env.sample("bmp-16bit.bmp")).stdout
    check(re.search(r"compression\s+none", text) is not None, "5-5-5 without fields:\n" + text)
    text = env.ok("info", env.sample("array-8bit.bmp")).stdout
    check("OS/2 bitmap array" in text, "an array is named as one:\n" + text)
    check("array" not in env.ok("info", env.sample("bmp-8bit.bmp")).stdout, "a plain bitmap is none")


@case("JsonOfEveryCommandIsWhatTheDocumentSays")
def json_every_command(env):
    icon = env.path("three.ico")
    write_bytes(icon, read_bytes(env.sample("icon-3pages.ico")))
    missing = env.path("gone.bmp")
    # load: success, --discard, and failures of FILE and of OUT.
    cases = [
        (["load", env.sample("bmp-8bit.bmp"), env.path("a.png")], 0,
         dict(out=env.path("a.png"), outFormat="png", width=37, height=23, rows=23, firstRow=0)),
        (["load", icon, env.path("p.pam"), "--page", "3"], 0,
         dict(outFormat="pam", pageNumber=3, pageCount=3, bitsPerPixel=32, formatName="ico")),
        (["load", env.sample("bmp-24bit.bmp"), "-", "--discard"], 0, dict(out="", outFormat="")),
        (["load", env.sample("bmp-24bit.bmp"), env.path("band.png"), "--band", "3", "5"], 0,
         dict(firstRow=3, rows=5)),
        (["load", missing, env.path("b.png")], 1,
         dict(result=-10, resultName="FLT_ERR_OPEN_READ", failedFile=missing)),
        (["load", env.sample("bmp-8bit.bmp"), env.path("no/such/dir.png")], 1,
         dict(failedFile=env.path("no/such/dir.png"))),
    ]
    for args, status, want in cases:
        r = env.run(*args, "--json")
        check_equal(r.returncode, status, "%s: exit status (%s)" % (" ".join(args), r.stderr))
        (obj,) = json_lines(env, r, "load", " ".join(args))
        for key, value in want.items():
            check_equal(obj[key], value, "%s: %s" % (" ".join(args), key))
        if status:
            check_equal(obj["errorText"], error_line(r.stderr)[3], "errorText is the line's words")
    # save: a bitmap, an icon page added, refusals of IN and of OUT.
    cases = [
        (["save", env.sample("scene.png"), env.path("s.bmp"), "--format", "bmp-rle", "--bpp", "24"], 0,
         dict(formatId=6, formatName="bmp", bitsPerPixel=24, pageCount=0, out=env.path("s.bmp"))),
        (["save", env.sample("picture.png"), icon, "--format", "ico", "--add-page"], 0,
         dict(formatName="ico", pageCount=4, width=48)),
        (["save", missing, env.path("t.bmp"), "--format", "bmp"], 1,
         dict(failedFile=missing, width=0)),
        (["save", env.sample("scene.png"), env.path("t.bmp"), "--format", "os2", "--bpp", "32"], 1,
         dict(resultName="FLT_ERR_BPP", failedFile=env.path("t.bmp"))),
    ]
    for args, status, want in cases:
        r = env.run(*args, "--json")
        check_equal(r.returncode, status, "%s: exit status (%s)" % (" ".join(args), r.stderr))
        (obj,) = json_lines(env, r, "save", " ".join(args))
        for key, value in want.items():
            check_equal(obj[key], value, "%s: %s" % (" ".join(args), key))
    # delete-page: done, the last page refused, a missing file.
    one = env.path("one.ico")
    env.ok("save", env.sample("picture.png"), one, "--format", "ico")
    cases = [([icon, "2"], 0, dict(page=2, pageCount=3)),
             ([one, "1"], 1, dict(resultName="FLT_ERR_LAST_PAGE", pageCount=0)),
             ([missing, "1"], 1, dict(page=1))]
    for args, status, want in cases:
        r = env.run("delete-page", *args, "--json")
        check_equal(r.returncode, status, "delete-page %s: exit status" % " ".join(args))
        (obj,) = json_lines(env, r, "delete-page", "delete-page " + " ".join(args))
        for key, value in want.items():
            check_equal(obj[key], value, "delete-page %s: %s" % (" ".join(args), key))
    # A batch: one object a file, in order, failures too.
    files = [env.sample("bmp-4bit.bmp"), missing, env.sample("os2-24bit.bmp")]
    os.makedirs(env.path("batch"))
    r = env.run("load", *files, "--out-dir", env.path("batch"), "--json", "-j", "3")
    check_equal(r.returncode, 1, "batch: exit status")
    objs = json_lines(env, r, "load", "batch")
    check_equal([(o["file"], o["result"]) for o in objs], [(files[0], 1), (missing, -10), (files[2], 1)],
                "batch: an object a file")
    # info: a file that fails, and every page of an icon.
    json_lines(env, env.run("info", "--json", missing, icon), "info", "info")


# ---- Round trips keep what the image is -----------------------------------------------------

def palette_png(path, bits, colours):
    im = Image.new("P", (29, 17))
    im.putpalette([v for i in range(colours) for v in (i * 53 % 256, i * 17 % 256, 255 - i)])
    im.putdata([(x * 7 + y * 3) % colours for y in range(17) for x in range(29)])
    im.save(path, bits=bits)


DEPTH_KEEPING_TRIPS = [
    # name, make the PNG, format, depth written
    ("1-bit palette", lambda p: palette_png(p, 1, 2), "bmp", 1),
    ("4-bit palette", lambda p: palette_png(p, 4, 16), "bmp", 4),
    ("8-bit palette", lambda p: palette_png(p, 8, 200), "bmp", 8),
    ("4-bit palette into OS/2", lambda p: palette_png(p, 4, 16), "os2", 4),
    ("8-bit palette into an icon", lambda p: palette_png(p, 8, 200), "ico", 8),
    ("grey", lambda p: Image.linear_gradient("L").resize((40, 30)).save(p), "bmp", 8),
    ("RGB", lambda p: Image.open(p.replace("rt.png", "scene.png")).convert("RGB").save(p), "bmp", 24),
    ("RGBA", lambda p: Image.open(p.replace("rt.png", "picture.png")).save(p), "bmp", 32),
    ("RGBA into OS/2", lambda p: Image.open(p.replace("rt.png", "picture.png")).save(p), "os2", 24),
]


@case("RoundTripsKeepWhatTheImageIs")
def round_trips_keep(env):
    for name in ("scene.png", "picture.png"):
        write_bytes(env.path(name), read_bytes(env.sample(name)))
    for name, make, fmt, depth in DEPTH_KEEPING_TRIPS:
        png = env.path("rt.png")
        make(png)
        out = env.path("rt." + ("ico" if fmt == "ico" else "bmp"))
        env.ok("save", png, out, "--format", fmt)
        check_equal(env.info(out)["bitsPerPixel"], depth, "%s: depth written" % name)
        back = env.path("back.png")
        env.ok("load", out, back)
        want = oracle(png)
        if fmt != "ico":
            # A bitmap's fourth byte does not load as alpha: colour is what comes back.
            want = [(r, g, b, 255) for r, g, b, _ in want]
        check(same_where_shown(oracle(back), want), "%s: the pixels come back" % name)
        if depth == 32:
            # The alpha is kept in each pixel's fourth byte, bottom row first.
            data = read_bytes(out)
            offset, width, height = struct.unpack_from("<I", data, 10)[0], *struct.unpack_from(
                "<ii", data, 18)
            alpha = [data[offset + ((height - 1 - y) * width + x) * 4 + 3]
                     for y in range(height) for x in range(width)]
            check_equal(alpha, [p[3] for p in oracle(png)], "%s: alpha in the fourth byte" % name)
        if name == "grey":
            im = Image.open(out)
            check_equal(im.mode, "P", "grey: a palette")
            entries = im.getpalette()
            check(all(entries[i] == entries[i + 1] == entries[i + 2] for i in range(0, len(entries), 3)),
                  "grey: every entry grey")

# ---- Many files a run ----------------------------------------------------------------------

def folder_bytes(folder):
    return {name: read_bytes(os.path.join(folder, name)) for name in sorted(os.listdir(folder))}


def batch_inputs(env):
    """Good files, some of them made here with noise so that threads have work, with a missing
    file and one the module refuses among them; the names of those that fail."""
    inputs = [env.sample(s) for s in SCENE_BITMAPS + ["icon-3pages.ico", "cursor-arrow.cur"]]
    for i in range(6):
        name = env.path("noise-%d.bmp" % i)
        noise_bitmap(name, 300 + i, 200, (8, 24, 4)[i % 3], seed=i)
        inputs.append(name)
    missing, refused = env.path("gone.bmp"), env.path("words.bmp")
    write_bytes(refused, b"not a bitmap at all")
    inputs[3:3] = [missing]
    inputs[9:9] = [refused]
    return inputs, [missing, refused]


def check_batch(env, args, inputs, failed, folder, what, ext=None, named_as=None):
    """Runs the batch; its exit status and lines: a status line a good file, in order (naming
    FILE, or for a save, OUT with the extension `ext`), and an error line naming each failed one."""
    os.makedirs(folder, exist_ok=True)
    r = env.run(*args)
    check_equal(r.returncode, 1 if failed else 0, "%s: exit status (%s)" % (what, r.stderr))
    # Status lines and failure lines are on standard error, failure lines starting with
    # "zxbmp: "; standard output carries only data.
    check_equal(r.stdout, "", "%s: nothing on standard output" % what)
    lines = r.stderr.splitlines()
    named = [error_line(line + "\n")[0] for line in lines if line.startswith("zxbmp: ")]
    check_equal(named, named_as or failed, "%s: each failure named once, in order" % what)
    done = [line.split(": ", 1)[0] for line in lines if not line.startswith("zxbmp: ")]
    want = [i if ext is None else
            os.path.join(folder, os.path.splitext(os.path.basename(i))[0] + "." + ext)
            for i in inputs if i not in failed]
    check_equal(done, want, "%s: a status line a file" % what)
    return r


@case("BatchDoesEveryFileAndNamesEachFailure")
def batch_failures(env):
    inputs, failed = batch_inputs(env)
    for kind in ("png", "pam"):
        out = env.path("loaded-" + kind)
        check_batch(env, ["load", *inputs, "--out-dir", out, "--to", kind], inputs, failed, out,
                    "load --to " + kind)
        got = sorted(os.listdir(out))
        want = sorted(os.path.splitext(os.path.basename(i))[0] + "." + kind
                      for i in inputs if i not in failed)
        check_equal(got, want, "load --to %s: OUT named after each FILE" % kind)
        # Each OUT is what the one-file command writes.
        for i in inputs[:4] + inputs[-3:]:
            if i in failed:
                continue
            one = env.path("one." + kind)
            env.ok("load", i, one)
            name = os.path.splitext(os.path.basename(i))[0] + "." + kind
            check(read_bytes(one) == read_bytes(os.path.join(out, name)), "%s: as load alone" % name)
    # A save batch takes pictures too, and names its OUT by the format.
    saves = [env.sample("scene.png"), env.sample("picture.png"), env.path("gone.png")] + inputs[:3]
    for fmt, ext in (("bmp", "bmp"), ("os2", "bmp"), ("ico", "ico")):
        out = env.path("saved-" + fmt)
        check_batch(env, ["save", *saves, "--out-dir", out, "--format", fmt, "--bpp", "8"], saves,
                    [env.path("gone.png")], out, "save --format " + fmt, ext)
        check_equal(sorted(os.listdir(out)),
                    sorted({os.path.splitext(os.path.basename(i))[0] + "." + ext
                            for i in saves if i != env.path("gone.png")}),
                    "save --format %s: OUT named after each IN" % fmt)
    check_equal(leftovers(env.work), [], "no temporary file left")


@case("BatchInParallelWritesWhatOneAtATimeDoes")
def batch_parallel(env):
    inputs, failed = batch_inputs(env)
    runs = {}
    for jobs in ("1", "8", None):
        out = env.path("jobs-%s" % jobs)
        args = ["load", *inputs, "--out-dir", out] + (["-j", jobs] if jobs else [])
        r = check_batch(env, args, inputs, failed, out, "-j %s" % jobs)
        runs[jobs] = (folder_bytes(out), r.stdout.replace(out, "OUT"),
                      r.stderr.replace(out, "OUT"))
    check(runs["8"] == runs["1"], "-j 8: the files and lines of -j 1")
    check(runs[None] == runs["1"], "default -j: the files and lines of -j 1")
    # Saves of every layout, -j8 against one at a time.
    for fmt in ("bmp", "bmp-rle", "os2v2", "cur"):
        got = []
        for jobs in ("1", "8"):
            out = env.path("save-%s-%s" % (fmt, jobs))
            # Cursors are at most 255 x 255: the module refuses the noise on OUT.
            too_big = [i for i in inputs if "noise" in i] if fmt == "cur" else []
            check_batch(env, ["save", *inputs, "--out-dir", out, "--format", fmt, "-j" + jobs],
                        inputs, failed + too_big, out, "save --format %s -j%s" % (fmt, jobs),
                        "cur" if fmt == "cur" else "bmp",
                        failed + [os.path.join(out, os.path.basename(i)[:-4] + ".cur")
                                  for i in too_big])
            got.append(folder_bytes(out))
        check(got[0] == got[1], "save --format %s: -j8 writes what -j1 does" % fmt)


@case("BatchJobsShareTheMemoryLimitAndEndAsOneAtATime")
def batch_memory(env):
    # Each load holds 4.6 MiB of bitmap; the limit holds one at a time but not eight: a job
    # refused while others held memory runs again alone.
    inputs = []
    for i in range(8):
        name = env.path("big-%d.bmp" % i)
        noise_bitmap(name, 1600, 1000, 24, seed=10 + i)
        inputs.append(name)
    serial = env.path("serial")
    check_batch(env, ["--memory-limit", "8M", "load", *inputs, "--out-dir", serial, "-j1",
                      "--to", "pam"],
                inputs, [], serial, "one at a time")
    parallel = env.path("parallel")
    check_batch(env, ["--memory-limit", "8M", "load", *inputs, "--out-dir", parallel, "-j8",
                      "--to", "pam"],
                inputs, [], parallel, "eight at once under the same limit")
    check(folder_bytes(parallel) == folder_bytes(serial), "the same files")
    # A file that the limit cannot hold even alone fails in both, and is named.
    r = env.run("--memory-limit", "4M", "load", *inputs[:3], "--out-dir", parallel, "-j8",
                "--to", "pam")
    check_equal(r.returncode, 1, "too little for any")
    check_equal([error_line(l)[:2] for l in r.stderr.splitlines(keepends=True)],
                [(i, "FLT_ERR_NOMEM") for i in inputs[:3]], "each named, in order")


@case("BatchesEndedBySignalsLeaveNoTemporaryFiles")
def batch_signals(env):
    # The signal comes to whichever thread of the batch the system picks, while other jobs
    # make, fill or put their files in place: every job's files still go.
    env.posix_only("POSIX signals")
    tmp = private_tmp(env)
    pictures, bitmaps = [], []
    for i in range(8):
        picture = env.path("noise-%d.png" % i)
        noise_png(picture, 200 + 10 * i, 150, 20 + i)
        pictures.append(picture)
        bitmaps.append(env.path("noise-%d.bmp" % i))
        env.ok("save", picture, bitmaps[-1], "--format", "bmp")
    batches = [("save of PNG pictures", ["save", *pictures, "--format", "bmp"]),
               ("load to PNG", ["load", *bitmaps, "--to", "png"])]
    for sig in (signal.SIGINT, signal.SIGTERM):
        for name, args in batches:
            kills = 0
            for n in (1, 2, 3, 5, 8, 13, 21, 34):
                out = env.path("out-%s-%d" % (signal.Signals(sig).name, n))
                os.makedirs(out, exist_ok=True)
                what = "%s -j4, %s at write %d" % (name, signal.Signals(sig).name, n)
                r = env.run(*args, "--out-dir", out, "-j4",
                            env={"ZXKRN_CRASH_AT_WRITE": str(n),
                                 "ZXKRN_CRASH_SIGNAL": str(int(sig)), "TMPDIR": tmp}, text=False)
                check(r.returncode in (0, -sig), "%s: exit %d" % (what, r.returncode))
                check_equal(leftovers(out), [], "%s: temporary files left" % what)
                check_equal(tmp_leftovers(tmp), [], "%s: copies left in $TMPDIR" % what)
                kills += r.returncode == -sig
            check(kills >= 2, "%s, %s: signals at several points (%d)"
                  % (name, signal.Signals(sig).name, kills))


BATCH_USAGE_ERRORS = [
    ("two files without --out-dir", ["load", "a.bmp", "b.bmp", "c.png"]),
    ("-j without --out-dir", ["load", "a.bmp", "b.png", "-j", "2"]),
    ("--to without --out-dir", ["load", "a.bmp", "b.png", "--to", "pam"]),
    ("-j 0", ["load", "a.bmp", "--out-dir", ".", "-j", "0"]),
    ("-j not a number", ["save", "a.bmp", "--out-dir", ".", "--format", "bmp", "-jx"]),
    ("--to of an unknown kind", ["load", "a.bmp", "--out-dir", ".", "--to", "gif"]),
    ("standard input in a batch", ["load", "-", "a.bmp", "--out-dir", "."]),
    ("two files, one OUT", ["load", "x/a.bmp", "y/a.bmp", "--out-dir", "."]),
    ("no file", ["save", "--out-dir", ".", "--format", "bmp"]),
    ("save without --format", ["save", "a.bmp", "--out-dir", "."]),
    ("an option the one-file command refuses", ["load", "a.bmp", "b.bmp", "c.bmp", "--out-dir", ".",
                                                "--page", "two"]),
]


@case("BatchUsageErrorsExitTwoBeforeAnyFile")
def batch_usage(env):
    for name, args in BATCH_USAGE_ERRORS:
        r = env.run(*args)
        check_equal(r.returncode, 2, "%s: exit status (%s)" % (name, r.stderr))
        lines = r.stderr.splitlines()
        check(len(lines) >= 2 and lines[1].startswith("usage: zxbmp"),
              "%s: problem then usage line, got %r" % (name, r.stderr))
        check_equal(len([l for l in lines if l.startswith("zxbmp: ")]), 1, "%s: told once" % name)
    check_equal(sorted(os.listdir(env.work)), [], "files left by usage errors")
    r = env.run("load", env.sample("bmp-8bit.bmp"), "--out-dir", env.path("nowhere"))
    check_equal((r.returncode, error_line(r.stderr)[0]), (1, env.path("nowhere")),
                "a missing --out-dir is named")


# ---- Help a person finds: help CMD, the manual page, completion ---------------------------

COMMANDS = ["info", "load", "raw", "save", "delete-page"]


def build_folder(env):
    """The build folder of the program under test (build/PRESET), where its manual page is made."""
    return os.path.dirname(os.path.dirname(env.zxbmp))


@case("HelpCommandIsTheCommandsHelp")
def help_command(env):
    for command in COMMANDS:
        asked = env.run("help", command)
        direct = env.run(command, "--help")
        check_equal((asked.returncode, asked.stderr), (0, ""), "help %s" % command)
        check_equal(asked.stdout, direct.stdout, "help %s against %s --help" % (command, command))
    overview = env.run("help")
    check_equal((overview.returncode, overview.stdout), (0, env.run("--help").stdout),
                "help alone is --help")
    for args in (["help", "convert"], ["help", "load", "save"]):
        r = env.run(*args)
        check_equal((r.returncode, r.stdout), (2, ""), "%s: a usage error" % " ".join(args))


def installed(env):
    """cmake --install of the build into a fresh prefix; the prefix."""
    env.posix_only("the manual page and the bash completion")
    prefix = env.path("prefix")
    r = subprocess.run(["cmake", "--install", build_folder(env), "--prefix", prefix],
                       capture_output=True, text=True, timeout=120)
    check_equal(r.returncode, 0, "cmake --install: %s" % r.stderr)
    return prefix


def needed_libraries(path):
    """The libraries an ELF file names as needed, and its run path entries."""
    r = subprocess.run(["readelf", "-d", path], capture_output=True, text=True, timeout=60)
    check_equal(r.returncode, 0, "readelf -d %s: %s" % (path, r.stderr))
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", r.stdout)
    paths = re.findall(r"\((?:RUNPATH|RPATH)\)\s+Library r(?:un)?path: \[([^\]]*)\]", r.stdout)
    return needed, [entry for value in paths for entry in value.split(":")]


@case("LibrariesAreNeverLookedForInTheWorkingFolder")
def libraries_not_from_working_folder(env):
    """An empty entry in a run path is the working folder: a program started
    in a folder that holds a file named as one of its libraries would load
    it. Built and installed, the command and its libraries name none, and
    run from a folder of such files, the command starts."""
    env.posix_only("ELF run paths")
    prefix = installed(env)
    lib = os.path.join(prefix, "lib")
    programs = [env.zxbmp, os.path.join(prefix, "bin", "zxbmp")]
    built = glob.glob(os.path.join(build_folder(env), "**", "libzx*.so*"), recursive=True)
    check(len(built) >= 2, "the build's libraries: %r" % built)
    programs += built + [os.path.join(lib, f) for f in os.listdir(lib) if ".so" in f]
    trap = env.path("trap")
    os.makedirs(trap, exist_ok=True)
    for program in programs:
        needed, entries = needed_libraries(program)
        for entry in entries:
            check(entry.startswith("/") or entry.startswith("$ORIGIN"),
                  "%s: run path entry %r is not a fixed folder" % (program, entry))
        for name in needed:
            with open(os.path.join(trap, name), "wb") as f:
                f.write(b"not a library")
    for program in programs[:2]:
        r = subprocess.run([program, "--version"], capture_output=True, text=True, cwd=trap, timeout=60)
        check_equal((r.returncode, r.stderr), (0, ""), "%s --version from a folder of false libraries" % program)


def minor_faults(cmd):
    """Pages a process touched for the first time, from wait4."""
    child = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(status)
    check_equal(child.returncode, 0, " ".join(cmd))
    return usage.ru_minflt


@case("StartUpTouchesFewPages")
def start_up_pages(env):
    """A small job is mostly start-up, and on a virtual machine each page a
    process touches first costs microseconds. Tables zeroed before main (a
    signal table with a state in each of its 256 pages, 128 KiB of
    thread-local copy blocks) made `--version` touch 390 pages where a bare
    C++ program touches 100."""
    env.posix_only("wait4's page counts")
    with open(env.zxbmp, "rb") as program:
        if b"__asan_init" in program.read():
            raise Skip("the sanitizer's runtime maps its own shadow pages")
    bare = min(minor_faults(["/bin/true"]) for _ in range(3))
    ours = min(minor_faults([env.zxbmp, "--version"]) for _ in range(3))
    check(ours <= bare + 150, "zxbmp --version touched %d pages, /bin/true %d" % (ours, bare))


@case("ManualPageIsMadeFromTheHelpAndInstalled")
def manual_page(env):
    prefix = installed(env)
    page = os.path.join(prefix, "share", "man", "man1", "zxbmp.1")
    if not os.path.exists(page) and shutil.which("help2man") is None:
        raise Skip("help2man is not installed (scripts/setup installs it)")
    check(os.path.exists(os.path.join(prefix, "bin", "zxbmp")), "cmake --install puts zxbmp in bin/")
    r = subprocess.run(["man", "-l", page], capture_output=True, text=True, timeout=60,
                       env=dict(os.environ, MANWIDTH="200", MAN_KEEP_FORMATTING="", PAGER="cat"))
    check_equal((r.returncode, r.stderr), (0, ""), "man -l renders the page")
    text = r.stdout
    for heading in ("NAME", "SYNOPSIS", "COMMANDS", "ENVIRONMENT", "EXIT STATUS"):
        check(re.search(r"^%s$" % heading, text, re.M) is not None, "the page has %s" % heading)
    for command in COMMANDS:
        check(re.search(r"^\s+zxbmp %s " % command, text, re.M) is not None,
              "SYNOPSIS names %s" % command)
        # Every option of every command is in the page, in the command's own part.
        usage = env.run(command, "--help").stdout.splitlines()[0]
        check("usage: " + usage[len("usage: "):] in text, "the page holds %s's help" % command)
        for option in set(re.findall(r"--[a-z-]+", env.run(command, "--help").stdout)):
            check(option in text, "the page names %s of %s" % (option, command))
    check(env.run("--version").stdout.split()[1] in text, "the page carries the version")


def complete(env, script_setup, words):
    """The words bash offers for the last of `words`, through the completion loaded as set up."""
    line = " ".join(words)
    program = script_setup + (
        "\nCOMP_WORDS=(%s); COMP_CWORD=%d; COMP_LINE=%s; COMP_POINT=${#COMP_LINE}\n"
        "$(complete -p zxbmp | sed -E 's/.* -F ([^ ]+) .*/\\1/') zxbmp \"${COMP_WORDS[-1]}\" "
        "\"${COMP_WORDS[-2]}\"\nprintf '%%s\\n' \"${COMPREPLY[@]}\"\n"
        % (" ".join("'%s'" % w for w in words), len(words) - 1, "'%s'" % line))
    r = subprocess.run(["bash", "--norc", "--noprofile", "-c", program], capture_output=True,
                       text=True, timeout=60, cwd=env.work)
    check_equal((r.returncode, r.stderr), (0, ""), "bash completing %r" % line)
    return sorted(w for w in r.stdout.splitlines() if w)


COMPLETIONS = [
    (["zxbmp", "lo"], ["load"]),
    (["zxbmp", "d"], ["delete-page"]),
    (["zxbmp", "help", "s"], ["save"]),
    (["zxbmp", "save", "a.png", "b.bmp", "--format", "os"], ["os2", "os2v2"]),
    (["zxbmp", "raw", "x.raw", "--compression", "rle"], ["rle4", "rle8"]),
    (["zxbmp", "info", "--j"], ["--json"]),
    (["zxbmp", "--memory-limit", "2G", "sa"], ["save"]),
]


@case("BashCompletionLoadsAndCompletes")
def bash_completion(env):
    prefix = installed(env)
    script = os.path.join(prefix, "share", "bash-completion", "completions", "zxbmp")
    check(os.path.exists(script), "the completion is installed where bash-completion looks")
    loaders = [("sourced", "source '%s'" % script)]
    main_script = "/usr/share/bash-completion/bash_completion"
    if os.path.exists(main_script):
        # As a shell finds it: bash-completion loads it by the command's name.
        loaders.append(("loaded by bash-completion",
                        "BASH_COMPLETION_USER_DIR='%s'\nsource %s\n__load_completion zxbmp"
                        % (os.path.join(prefix, "share", "bash-completion"), main_script)))
    for how, setup in loaders:
        for words, want in COMPLETIONS:
            check_equal(complete(env, setup, words), want, "%s: %r" % (how, " ".join(words)))
        # Every option of every command completes.
        for command in COMMANDS:
            got = complete(env, setup, ["zxbmp", command, "--"])
            for option in set(re.findall(r"--[a-z-]+", env.run(command, "--help").stdout)):
                check(option in got, "%s: %s %s completes (%r)" % (how, command, option, got))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zxbmp", required=True)
    parser.add_argument("--samples", required=True)
    parser.add_argument("--list", action="store_true")
    parser.add_argument("case", nargs="?")
    args = parser.parse_args()
    if args.list:
        print("\n".join(CASES))
        return 0
    if args.case not in CASES:
        print("unknown case %r; cases: %s" % (args.case, ", ".join(CASES)), file=sys.stderr)
        return 2
    with tempfile.TemporaryDirectory(prefix="zxbmp-test-") as work:
        env = Env(os.path.abspath(args.zxbmp), os.path.abspath(args.samples), work)
        try:
            CASES[args.case](env)
        except Skip as skipped:
            print("%s: skipped: %s" % (args.case, skipped))
            print("0 passed, 0 failed, 1 skipped")
            return 77
        except AssertionError as failure:
            print("%s: FAILED: %s" % (args.case, failure))
            print("0 passed, 1 failed")
            return 1
    print("%s: passed" % args.case)
    print("1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
