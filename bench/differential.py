#!/usr/bin/env python3
"""Differential run of two builds of the tools on generated coordinator sites.

Usage: bench/differential.py BUILD_A BUILD_B [--seed N] [--count N] [--jobs N]
                             [--scratch DIR] [--keep] [--show N]

For example, today's main against a refactored branch, 2,000 sites:

    bench/differential.py /work/main/build/release build/release --seed 1 --count 2000

BUILD_A and BUILD_B are build directories, each with bin/brindle, bin/dapsen,
bin/corvel, bin/fenwold and bin/nodelist-report (for instance build/release of two
worktrees). For each of COUNT sites, generated at random from SEED, the harness:

  - writes a brindle site into a scratch directory: a control file (now and then with
    "pack zip", a change report and "notify report"), current segment files in master,
    update files arriving in mailfiles and uploads over two or three runs (two weeks,
    sometimes a test-mode run between them), some of them packed as ZIP or ARC archives
    and some of those damaged or otherwise refused, texts, a netmail area (*.msg
    directory or Squish base) and the odd bytes that real update files carry;
  - runs each build's brindle on an identical copy of the site, at the same path, so
    that paths written into files and messages agree, and compares every file of the
    resulting trees byte for byte: the stored messages (*.msg, Squish, queued netmail)
    with their dates and MSGID serials masked, the log with its time stamps masked,
    and modification times where a file keeps one given to it; then each run's exit
    code, standard output and standard error;
  - runs each build's dapsen, corvel (the nodediff as it is, packed as ZIP, and
    damaged), fenwold and nodelist-report (the last two issues, each issue with the
    one before it, the ZIP archives of "pack zip", the history of all of them, and now
    and then an input under a plain name whose first bytes decide how it is read) on
    the issues that build A's brindle produced, and compares their outputs, files and
    exit codes the same way. The ZIP archives that brindle writes carry the time of the
    run in their headers; those times are masked.

--leave-out KIND,... leaves kinds of packed arrival or report input out of the
generated sites: those whose answer a change alters on purpose, so that the rest can
be shown to be unchanged.

It prints a summary and the first differences in detail, and exits with 1 when any
difference was found (2 on a usage error). Python 3 standard library only.
"""

import argparse
import collections
import concurrent.futures
import datetime
import io
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import traceback
import zipfile

TOOLS = ("brindle", "dapsen", "corvel", "fenwold", "nodelist-report")
RUN_TIMEOUT = 60
# Files given a time by the harness carry times from this range; every file that a run
# writes anew carries the time of the run, later than the start of the harness.
START = time.time()

ENV = {
    "PATH": "/usr/bin:/bin",
    "TZ": "UTC",
    "LC_ALL": "C",
}

# --------------------------------------------------------------------------------------
# Generation of a site
# --------------------------------------------------------------------------------------

KEYWORDS = ["Zone", "Region", "Host", "Hub", "Node", "Pvt", "Hold", "Down", "Point"]
SEGMENT_TYPES = ["POINT", "NODE", "HUB", "NETWORK", "REGION", "ZONE"]
HEAD_KEYWORD = {"POINT": 5, "NODE": 4, "HUB": 3, "NETWORK": 2, "REGION": 1, "ZONE": 0}
FILE_PREFIX = {"POINT": "PNT", "NODE": "NODE", "HUB": "HUB", "NETWORK": "NET",
               "REGION": "REG", "ZONE": "ZONE"}
# The segment types that a coordinator of each level collects.
COLLECTS = {
    "hub": ["NODE", "POINT"],
    "network": ["HUB", "NODE", "HUB"],
    "region": ["NETWORK", "HUB", "NETWORK"],
    "zone": ["REGION", "NETWORK", "REGION"],
    "composite": ["ZONE", "REGION"],
}
DEFAULT_BAUDS = [300, 1200, 2400, 9600]
MORE_BAUDS = [14400, 19200, 28800, 33600, 56000, 115200]
WEEKDAYS = ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"]
WORDS = ["Amber", "Birch", "Cobalt", "Delta", "Ember", "Fjord", "Granite", "Harbor",
         "Iris", "Juniper", "Kestrel", "Lumen", "Meadow", "Nimbus", "Orchid", "Pine",
         "Quartz", "Raven", "Sable", "Tundra", "Umber", "Vale", "Willow", "Zephyr"]
TOWNS = ["Berlin", "Hamburg", "Oslo", "Turku", "Bergen", "Graz", "Leeds", "Lyon",
         "Porto", "Riga", "Basel", "Gent"]
PLAIN_FLAGS = ["CM", "XA", "XW", "V34", "V32B", "MO", "LO", "V42B", "ZYX", "U,ENC",
               "U,NEC", "#02", "T:A-K"]
NET_FLAGS = ["IBN", "IFC", "ITN", "IVM", "INA:bbs.example.org", "IBN:24555",
             "IP", "IEM:sysop@example.org", "ina:node.example.net", "ICM"]


def anycase(rng, word):
    pick = rng.random()
    if pick < 0.55:
        return word
    if pick < 0.7:
        return word.upper()
    if pick < 0.85:
        return word.lower()
    return "".join(c.upper() if rng.random() < 0.5 else c.lower() for c in word)


class Site:
    """What one site holds before its first run and what arrives before each run."""

    def __init__(self, seed, index):
        self.seed = seed
        self.index = index
        self.files = {}   # relative path -> (bytes, mtime or None)
        self.runs = []    # dicts: args, label, arrivals (path -> (bytes, mtime))
        self.stamp = 0    # distinct times for the files of the site
        self.packed = 0   # update files that arrive as archives
        self.leave_out = set()  # kinds of packed arrival and report input not made


def next_time(site, base):
    site.stamp += 1
    return base + site.stamp * 37


def site_dates(rng):
    # Mostly ordinary weeks; some weeks around the turn of a year, where day numbers wrap.
    if rng.random() < 0.2:
        year = rng.randint(2019, 2025)
        first = datetime.date(year, 12, rng.randint(20, 31))
    else:
        first = datetime.date(2019, 1, 1) + datetime.timedelta(days=rng.randint(0, 2850))
    return first


def dash_d(rng, day):
    # -D dd.mm.yy with the year counted from 1900 or, below 81, from 2000.
    if rng.random() < 0.5:
        year = day.year - 2000
        ytext = "%02d" % year if rng.random() < 0.7 else str(year)
    else:
        ytext = str(day.year - 1900)
    dtext = "%02d" % day.day if rng.random() < 0.7 else str(day.day)
    mtext = "%02d" % day.month if rng.random() < 0.7 else str(day.month)
    return "%s.%s.%s" % (dtext, mtext, ytext)


def epoch(day, hour=18):
    return int(datetime.datetime(day.year, day.month, day.day, hour,
                                 tzinfo=datetime.timezone.utc).timestamp())


class Settings:
    """The parts of the control file that the update files must fit."""

    def __init__(self):
        self.bauds = list(DEFAULT_BAUDS)
        self.unpublished = "strict"
        self.segments = []  # (type, number, file name in the files block)


def phone(rng):
    return "%d-%d-%d" % (rng.randint(1, 99), rng.randint(10, 999), rng.randint(1000, 9999999))


def flags_field(rng, internet=False):
    flags = rng.sample(PLAIN_FLAGS, rng.randint(0, 3))
    if internet:
        flags += rng.sample(NET_FLAGS, rng.randint(1, 2))
    return flags


def system_name(rng, blanks):
    name = rng.choice(WORDS) + ("_" if not blanks else " ") + rng.choice(["BBS", "Point", "Mail", "Online"])
    return name


def good_entry(rng, cfg, keyword, number):
    """An entry line that passes the entry check, in one of its written forms."""
    blanks = rng.random() < 0.15
    internet = rng.random() < 0.3
    unpub = False
    if rng.random() < 0.25:
        if keyword in ("Pvt", "Hold", "Down"):
            unpub = True
        elif cfg.unpublished == "any":
            unpub = True
        elif cfg.unpublished == "internet":
            unpub = True
            internet = True
    fields = [
        anycase(rng, keyword) if keyword else "",
        str(number),
        system_name(rng, blanks),
        rng.choice(TOWNS) + ("" if rng.random() < 0.7 else " City"),
        rng.choice(WORDS) + ("_" if not blanks else " ") + rng.choice(WORDS),
        anycase(rng, "-Unpublished-") if unpub else phone(rng),
        str(rng.choice(cfg.bauds)),
    ] + flags_field(rng, internet)
    sep = ","
    line = sep.join(fields)
    if rng.random() < 0.08:
        line = line.replace(",", ",\t", 1)
    return line


def bad_entry(rng, cfg, keyword, number):
    """An entry line that the entry check refuses, and why."""
    line = good_entry(rng, cfg, keyword, number).split(",")
    kind = rng.randrange(11)
    if kind == 0:
        line[0] = rng.choice(["Nodes", "Hubx", "Foo", "Zon", "Pvtt"])
    elif kind == 1:
        line = line[:rng.randint(1, 6)]
    elif kind == 2:
        line[rng.randint(2, 5)] = ""
    elif kind == 3:
        line[1] = rng.choice(["abc", "-1", "", "x12"])
    elif kind == 4:
        line[6] = rng.choice(["14400", "fast", "", "96OO", str(rng.choice(MORE_BAUDS))])
        if line[6] and line[6].isdigit() and int(line[6]) in cfg.bauds:
            line[6] = "1"
    elif kind == 5:
        line[0] = rng.choice(["Hub", "", "Node", "Host"])
        line[5] = "-Unpublished-"
        line = line[:7]
    elif kind == 6:
        return "  " if rng.random() < 0.5 else "Hello world, this is not an entry"
    elif kind == 7:
        line[2] = " "
    elif kind == 8:
        line[4] = "\t"
    elif kind == 9:
        line[5] = ""
    else:
        line = [line[0], line[1]]
    return ",".join(line)


def long_entry(rng, cfg, keyword, number):
    """An entry of 496 to 1,030 bytes: its flags run on and on."""
    line = good_entry(rng, cfg, keyword, number)
    target = rng.randint(496, 1030)
    while len(line) < target:
        line += ",U" + "".join(rng.choice("ABCDEFGHJKLMNPQRSTUVWXYZ") for _ in range(rng.randint(3, 9)))
    return line[:target]


def lower_keywords(head):
    return [k for i, k in enumerate(KEYWORDS) if i > head] + [""]


def segment_text(rng, cfg, stype, number, kind, long_lines=False):
    """The lines of one segment file, as a list of texts without line ends.

    kind: "good", "entry" (entry errors) or "logic" (a header or level fault).
    long_lines: entries of 496 to 1,030 bytes also in a good file (a current file in
    master, which only the header check reads, carries them into the issue)."""
    head = HEAD_KEYWORD[stype]
    lines = []
    for _ in range(rng.choice([0, 0, 1, 2, 3])):
        lines.append(rng.choice([";A Segment of %s %d" % (stype.lower(), number), ";S comment",
                                 "", ";", "x", "; " + rng.choice(WORDS) * 3, "   "]))
    first_kw = KEYWORDS[head] if stype not in ("NODE",) else rng.choice(["Node", "", "Pvt", "Hub"])
    first_no = number
    if kind == "logic":
        fault = rng.randrange(4)
        if fault == 0 and stype not in ("POINT", "NODE"):
            first_kw = KEYWORDS[max(0, head - 1)] if head > 0 else KEYWORDS[head + 1]
        elif fault == 1:
            first_no = number + rng.randint(1, 9)
        else:
            kind = "logic-later"
    lines.append(good_entry(rng, cfg, first_kw, first_no))
    count = rng.randint(2, 30)
    errors = 0
    for n in range(count):
        kw = rng.choice(lower_keywords(head))
        num = rng.randint(1, 999)
        if kind == "entry" and (rng.random() < 0.15 or (errors == 0 and n == count - 1)):
            lines.append(bad_entry(rng, cfg, kw, num))
            errors += 1
            continue
        if kind == "logic-later" and n == count // 2:
            higher = [k for i, k in enumerate(KEYWORDS) if i <= head]
            lines.append(good_entry(rng, cfg, rng.choice(higher), num))
            continue
        pick = rng.random()
        if pick < 0.02 and (kind != "good" or long_lines):
            lines.append(long_entry(rng, cfg, kw, num))
        elif pick < 0.05:
            lines.append(rng.choice(["; comment inside", "", " ", ";S"]))
        elif pick < 0.08:
            lines.append(good_entry(rng, cfg, kw, num) + " ; trailing comment")
        elif pick < 0.1:
            lines.append("   " + good_entry(rng, cfg, kw, num))
        else:
            lines.append(good_entry(rng, cfg, kw, num))
    if kind == "entry" and rng.random() < 0.2:
        lines.append(long_entry(rng, cfg, "", rng.randint(1, 999)))
    return lines


def odd_bytes(rng, line, strength):
    """Control bytes, NULs, lone CRs and high bytes inside a line."""
    data = bytearray(line.encode("latin-1"))
    for _ in range(strength):
        at = rng.randint(0, len(data))
        data[at:at] = rng.choice([b"\x00", b"\r", b"\x01", b"\x07", b"\x1b", b"\x7f",
                                  b"\xe4", b"\x8d", b"\t", b"\x0c", b"\x1a"])
    return bytes(data)


def join_lines(rng, lines, odd=0.0):
    """The bytes of a text: CR LF, LF or mixed line ends, sometimes no final line end,
    sometimes a final 0x1A."""
    style = rng.choice(["crlf", "crlf", "lf", "mixed"])
    out = bytearray()
    for i, text in enumerate(lines):
        raw = text.encode("latin-1") if isinstance(text, str) else text
        if odd and rng.random() < odd:
            raw = odd_bytes(rng, raw.decode("latin-1"), rng.randint(1, 3))
        end = b"\r\n" if style == "crlf" or (style == "mixed" and rng.random() < 0.5) else b"\n"
        if i == len(lines) - 1 and rng.random() < 0.1:
            end = b""
        out += raw + end
    if rng.random() < 0.15:
        out += b"\x1a"
    return bytes(out)


def segment_file(rng, cfg, stype, number, kind, long_lines=False):
    lines = segment_text(rng, cfg, stype, number, kind, long_lines)
    odd = 0.0 if kind == "good" and rng.random() < 0.7 else rng.choice([0.0, 0.05, 0.15])
    return join_lines(rng, lines, odd)


def arrival_name(rng, fname):
    if "." in fname:
        return fname
    base = anycase(rng, fname) if rng.random() < 0.4 else fname
    if rng.random() < 0.8:
        ext = "%03d" % rng.randint(1, 366)
    else:
        ext = rng.choice("ABZ") + "%02d" % rng.randint(0, 99)
    return base + "." + ext


def arc_crc(data):
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def dos_stamp(mtime):
    t = time.gmtime(mtime)
    date = ((t.tm_year - 1980) << 9) | (t.tm_mon << 5) | t.tm_mday
    clock = (t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec // 2)
    return date, clock


def arc_archive(members, mtime, old_header=False):
    """An ARC archive of stored members (method 2, or method 1 with the old header)."""
    out = bytearray()
    date, clock = dos_stamp(mtime)
    for name, data in members:
        raw = name.encode("latin-1")[:12].ljust(13, b"\x00")
        if old_header:
            out += bytes([0x1A, 1]) + raw + struct.pack("<IHHH", len(data), date, clock,
                                                        arc_crc(data))
        else:
            out += bytes([0x1A, 2]) + raw + struct.pack("<IHHHI", len(data), date, clock,
                                                        arc_crc(data), len(data))
        out += data
    return bytes(out + b"\x1a\x00")


def zip_archive(members, mtime, stored=False):
    """A ZIP archive, deflated or stored, made here so that it is the same for both builds."""
    buf = io.BytesIO()
    t = time.gmtime(mtime)
    with zipfile.ZipFile(buf, "w") as z:
        for name, data in members:
            info = zipfile.ZipInfo(name, date_time=tuple(t[:6]))
            info.compress_type = zipfile.ZIP_STORED if stored else zipfile.ZIP_DEFLATED
            info.create_system = 3
            info.external_attr = 0o100644 << 16
            z.writestr(info, data)
    return buf.getvalue()


# The kinds of packed arrival: an archive the intake takes, and the ways one is refused.
GOOD_PACKED = ["zip", "zip", "zip-stored", "arc", "arc", "arc-old"]
BAD_PACKED = ["wrong-name", "wrong-day", "two", "empty-zip", "empty-arc", "cut", "crc", "path",
              "text", "lone-eof", "gzip", "7z", "eof-high", "directory", "big-ratio"]
PACKED_KINDS = GOOD_PACKED + BAD_PACKED


def packed_arrival(rng, fname, data, mtime, leave_out):
    """An archive of one segment file: its name and bytes, and a plain file of the same
    day now and then (the plain file is taken, the archive stays)."""
    day = rng.randint(1, 366)
    letter = rng.choice("ZzAa" if rng.random() < 0.8 else "BQX")
    base = anycase(rng, fname) if rng.random() < 0.3 else fname
    name = "%s.%s%02d" % (base, letter, day % 100)
    member = "%s.%03d" % (fname if rng.random() < 0.8 else fname.lower(), day)
    kinds = GOOD_PACKED if rng.random() < 0.55 else BAD_PACKED
    kind = rng.choice([k for k in kinds if k not in leave_out] or ["zip"])
    as_arc = kind.startswith("arc") or (kind not in ("zip", "zip-stored") and rng.random() < 0.4)
    pack = (lambda ms: arc_archive(ms, mtime, kind == "arc-old")) if as_arc \
        else (lambda ms: zip_archive(ms, mtime, kind == "zip-stored"))
    if kind == "wrong-name":
        body = pack([("OTHER%d.%03d" % (rng.randint(1, 99), day), data)])
    elif kind == "wrong-day":
        body = pack([("%s.%03d" % (fname, (day + 1) % 367), data)])
    elif kind == "two":
        body = pack([(member, data), ("README.TXT", b"hello\r\n")])
    elif kind == "empty-zip":
        body = b"PK\x05\x06" + b"\x00" * 18
    elif kind == "empty-arc":
        body = b"\x1a\x00"
    elif kind == "cut":
        whole = pack([(member, data)])
        body = whole[:rng.randint(2, max(2, len(whole) - 1))]  # one byte alone: lone-eof
    elif kind == "crc":
        whole = bytearray(pack([(member, data)]))
        at = 29 + len(data) // 2 if as_arc else 30 + len(member) + len(data) // 3
        if at < len(whole) - 24:
            whole[at] ^= 0x20
        body = bytes(whole)
    elif kind == "path":
        body = pack([("dir/" + member, data)])
    elif kind == "text":
        body = data
    elif kind == "lone-eof":
        body = b"\x1a"
    elif kind == "gzip":
        body = b"\x1f\x8b\x08\x00" + b"\x00" * 20
    elif kind == "7z":
        body = b"7z\xbc\xaf\x27\x1c" + b"\x00" * 26
    elif kind == "eof-high":
        body = b"\x1a\x88" + data
    elif kind == "directory":
        body = zip_archive([(member + "/", b"")], mtime, True)
    elif kind == "big-ratio":
        body = zip_archive([(member, data + b";" * 2000000)], mtime)
    else:
        body = pack([(member, data)])
    plain = member if rng.random() < 0.1 else None
    return name, body, plain


def make_control(site, rng, first_day):
    """The control file and the texts and directories it names."""
    cfg = Settings()
    lines = []
    level = rng.choice(["hub", "network", "network", "region", "region", "region", "zone",
                        "composite"])
    zone = rng.randint(1, 6)
    own = {"hub": (zone, rng.randint(100, 999), rng.randint(1, 99)),
           "network": (zone, rng.randint(100, 999), 0),
           "region": (zone, rng.randint(10, 99), 0),
           "zone": (zone, zone, 0),
           "composite": (zone, 0, 0)}[level]
    number = {"hub": own[2], "network": own[1], "region": own[1], "zone": zone,
              "composite": None}[level]
    kw = lambda word: anycase(rng, word)
    sep = lambda: rng.choice([" ", " ", "\t", "   ", " \t"])

    def add(keyword, value=None, comment=None):
        text = kw(keyword) if value is None else kw(keyword) + sep() + value
        if comment:
            text += " ; " + comment
        if rng.random() < 0.05:
            text = "  " + text
        lines.append(text)

    fault = rng.random()
    if fault < 0.01:
        pass  # no make line: the run ends at once
    elif fault < 0.015:
        add("make", rng.choice(["zone", "network"]))  # no number
    else:
        add("make", kw(level) + ("" if number is None else " %d" % number))
        if rng.random() < 0.01:
            add("make", "region x")
        if rng.random() < 0.02:
            add("make", "county 5")
    if rng.random() < 0.9:
        addr = "%d:%d/%d" % own
        if rng.random() < 0.1:
            addr += ".%d" % rng.randint(1, 9)
        if rng.random() < 0.1:
            addr += "@fidonet"
        add("netaddress", addr)
    if rng.random() < 0.7:
        add("name", "%s %s" % (level.capitalize(), number if number is not None else "Z"),
            "header" if rng.random() < 0.2 else None)
    outname = {"hub": "HUB%d", "network": "NET%d", "region": "REGION%d", "zone": "ZONE%d",
               "composite": "NODELIST"}[level]
    outname = outname % number if "%d" in outname else outname
    if rng.random() < 0.04:
        outname += ".LST"
    if fault >= 0.015 and fault < 0.025:
        pass  # no outfile line: the run ends at once
    elif rng.random() < 0.5:
        add("outfile", "out/" + outname if rng.random() < 0.8 else "out\\" + outname)
    else:
        add("outpath", "out")
        add("outfile", outname)
    if rng.random() < 0.85:
        add("outdiff", rng.choice(["NDIFF", "RDIFF%d" % zone, "ndiff"]))
    pack = rng.random()
    if pack < 0.35:
        add("pack", rng.choice(["zip", "zip", "ZIP", "Zip"]))
    elif pack < 0.37:
        add("pack", rng.choice(["arj", "lha"]))
    report = rng.random()
    if report < 0.3:
        add("report", rng.choice(["out/report.html", "out/report.html", "out/report",
                                  "out/REPORT.HTM", "report.html"]))
    elif report < 0.32:
        add("report", "out/" + outname + rng.choice([".html", ""]))  # may be refused
    if rng.random() < 0.2:
        add("notify", "report" + rng.choice(["", " hold", " crash"]))
    dirs = {}
    for key, default in (("master", "master"), ("update", "update"), ("mailfiles", "inbound"),
                         ("uploads", "uploads"), ("badfiles", "bad")):
        pick = rng.random()
        if pick < 0.04 and key not in ("mailfiles", "uploads", "badfiles"):
            dirs[key] = "."  # left out: the current directory
            continue
        if pick < 0.07 and key == "badfiles":
            dirs[key] = "badfiles"  # left out: badfiles/
            continue
        value = default if rng.random() < 0.85 else "nl\\" + default
        dirs[key] = value.replace("\\", "/")
        add(key, value)
    if rng.random() < 0.08:
        dirs["update"] = dirs["master"]
        add("update", dirs["master"] if dirs["master"] != "." else "master")
        dirs["update"] = dirs["master"] if dirs["master"] != "." else "master"
    if rng.random() < 0.01:
        add("badfiles", dirs["mailfiles"])  # would lose arrivals: refused
    pick = rng.random()
    if pick < 0.45:
        add("messages", "netmail")
    elif pick < 0.8:
        add("messages", "$" + rng.choice(["sq/netmail", "netmail", "mail\\sq\\nm"]))
    elif pick < 0.84:
        add("messages", "blocked")  # a regular file: the area cannot be opened
        site.files["blocked"] = (b"not a directory\n", None)
    elif pick < 0.86:
        add("messages", "$blockdir/base")
        site.files["blockdir"] = (b"not a directory\n", None)
    if rng.random() < 0.3:
        add("netmailqueue", "queue")
    log = rng.random()
    if log < 0.75:
        add("logfile", "brindle.log")
    elif log < 0.85:
        add("logfile", "log/brindle.log")
        site.files["log/.keep"] = (b"", None)
    elif log < 0.9:
        add("logfile", "nodir/brindle.log")  # cannot be opened
    if rng.random() < 0.8:
        add("loglevel", rng.choice(["0", "1", "2", "3", "4", "5", "5", "5", "x"]))
    for key, text in (("copyright", "Copyright #### by the coordinators, all rights"),
                      ("prolog", ";S Prolog of the year ####, #### twice"),
                      ("epilog", ";S End of list")):
        if rng.random() < 0.4:
            name = key + ".txt"
            add(key, name)
            master = dirs["master"]
            path = name if master == "." else master + "/" + name
            body = [";A " + text, ";A second line"] if rng.random() < 0.5 else [";" + text]
            if rng.random() < 0.9:
                site.files[path] = (join_lines(rng, body), epoch(first_day) - 86400 * 90)
    if rng.random() < 0.6:
        add("comments", rng.choice(["yes", "YES", "ja", "Ja", "no", "nein"]))
    days = rng.random()
    if days < 0.25:
        add("process", anycase(rng, rng.choice(WEEKDAYS)[:rng.randint(2, 9)]))
        if rng.random() < 0.5:
            add("publish", anycase(rng, rng.choice(WEEKDAYS)))
    elif days < 0.4:
        add("publish", anycase(rng, rng.choice(WEEKDAYS)[:rng.randint(2, 9)]))
    elif days < 0.45:
        add("process", rng.choice(["F", "Fridays", "Fri xx", ""]).strip() or "x")
        add("process", "friday")
    for _ in range(rng.choice([0, 1, 1, 2, 3])):
        kind = rng.choice(["errors", "receipt", "self", "receipt", "errors", "bogus"])
        flags = rng.sample(["crash", "hold", "intl", "CRASH", "Hold", "loud"], rng.randint(0, 2))
        add("notify", " ".join([kind] + flags))
    if rng.random() < 0.75:
        add("submit", rng.choice(["%d:%d/0" % (zone, zone), "%d:1/0" % zone, "1:1/1"]) +
            " " + " ".join(rng.sample(["crash", "hold"], rng.randint(0, 2))))
    if rng.random() < 0.2:
        add("kludgeline", rng.choice(["+CHRS: LATIN-1 2", "CHRS: IBMPC 2", "+TZUTC: 0100",
                                      "\\+PLUS"]))
    if rng.random() < 0.6:
        bauds = sorted(set(DEFAULT_BAUDS + rng.sample(MORE_BAUDS, rng.randint(0, 4))))
        text = rng.choice([",", ", ", " ", "\t"]).join(str(b) for b in bauds)
        if rng.random() < 0.1:
            text += ",abc"
        if rng.random() < 0.05:
            extra = list(range(100, 2600, 100))
            text = ",".join(str(b) for b in bauds + extra)
            bauds = (bauds + extra)[:20]
        if rng.random() < 0.03:
            text = "none,at,all"
            bauds = list(cfg.bauds)
        cfg.bauds = bauds
        add("baudrate", text)
    if rng.random() < 0.55:
        word = rng.choice(["internet", "internet", "strict", "any", "Internet", "bogus"])
        add("unpublished", word)
        if word.lower() in ("internet", "strict", "any"):
            cfg.unpublished = word.lower()
    if rng.random() < 0.5:
        add("settle", rng.choice(["0", "60", "3600", "x", "-5"]))
    if rng.random() < 0.15:
        add("threshold", rng.choice(["10 20", "5", "x 7", ""]).strip() or "10")
    if rng.random() < 0.35:
        add("batchfile", "out/publish.sh")
        add("calledbatchfile", "sh hooks/announce.sh")
    if rng.random() < 0.06:
        add(rng.choice(["colour", "frobnicate", "Outfiles"]), "blue")
    if rng.random() < 0.06:
        lines.append(kw(rng.choice(["name", "outdiff", "kludgeline", "master", "loglevel"])))
    rng.shuffle(lines)
    # Keyword lines in any order; the data and files blocks come last.
    head = []
    for _ in range(rng.randint(0, 3)):
        head.append(rng.choice(["; control file of a coordinator", ";", "", "x",
                                "; " + "-" * rng.randint(10, 70)]))
    if rng.random() < 0.02:
        head.append(";" + "long comment " * 60)
    body = head + lines
    if rng.random() < 0.6:
        body.append(kw("data"))
        if number is not None:
            top = {"hub": "Hub", "network": "Host", "region": "Region", "zone": "Zone"}[level]
            body.append(good_entry(rng, cfg, top, number))
        for _ in range(rng.randint(0, 3)):
            body.append(good_entry(rng, cfg, rng.choice(["", "Pvt", "Hub"]), rng.randint(1, 99)))
        if rng.random() < 0.1:
            body.append(long_entry(rng, cfg, "", rng.randint(1, 99)))
        if rng.random() < 0.2:
            body.append("; a comment in the data block")
        if rng.random() < 0.1:
            body.append("  files")  # a data line, not the end of the block
    types = COLLECTS[level]
    # Now and then a files block without any line: no segments at all.
    count = rng.randint(1, 6) if rng.random() > 0.02 else 0
    body.append(kw("files"))
    used = set()
    for _ in range(count):
        stype = rng.choice(types)
        snum = rng.randint(1, 9999)
        if (stype, snum) in used:
            continue
        used.add((stype, snum))
        fname = FILE_PREFIX[stype] + str(snum)
        if rng.random() < 0.1:
            fname += ".SEG"
        tword = stype if rng.random() < 0.6 else stype[:3]
        entry = kw(tword) + rng.choice([" ", "  ", " \t"]) + str(snum) + " " + fname
        if rng.random() < 0.3:
            entry += " %d:%d/%d" % (zone, rng.randint(1, 999), rng.randint(0, 99))
        body.append(entry)
        cfg.segments.append((stype, snum, fname))
    if count and rng.random() < 0.1:
        body.append(rng.choice(["REG 24", "BOGUS 1 BOG1", "NET x NETX", "nospaceline",
                                "NET\t7\tNET7"]))
    return cfg, join_lines(rng, body, odd=0.02 if rng.random() < 0.1 else 0.0), dirs


def generate(seed, index, leave_out=()):
    rng = random.Random("%d:%d" % (seed, index))
    site = Site(seed, index)
    site.leave_out = set(leave_out)
    first_day = site_dates(rng)
    cfg, control, dirs = make_control(site, rng, first_day)
    ctl_name = rng.choice(["brindle.ctl", "brindle.cfg", "region.ctl"])
    site.files[ctl_name] = (control, epoch(first_day) - 86400 * 60)
    if ctl_name == "brindle.ctl":
        ctl_arg = rng.choice([[], ["brindle.ctl"], ["brindle"]])
    elif ctl_name == "brindle.cfg":
        ctl_arg = rng.choice([[], ["brindle.cfg"]])
    else:
        ctl_arg = rng.choice([["region"], ["region.ctl"], ["region.cfg"]])
    if rng.random() < 0.01:
        ctl_arg = ["missing.ctl"]
    site.files["hooks/announce.sh"] = (b"echo $*\n", None)
    master, update = dirs["master"], dirs["update"]
    prefix = lambda d: "" if d == "." else d + "/"
    arrived = {}  # segment -> (path, bytes, mtime) of its last arrival

    # The current files in master, some of them old versions side by side, some bad.
    for stype, snum, fname in cfg.segments:
        if rng.random() < 0.55:
            for _ in range(rng.choice([1, 1, 2])):
                kind = "good" if rng.random() < 0.9 else rng.choice(["entry", "logic"])
                name = fname if "." in fname else fname + ".%03d" % rng.randint(1, 366)
                site.files[prefix(master) + name] = (
                    segment_file(rng, cfg, stype, snum, kind, rng.random() < 0.4),
                    next_time(site, epoch(first_day) - 86400 * 40))
        if rng.random() < 0.05:
            # Accepted last week, waiting in update.
            name = arrival_name(rng, fname)
            site.files[prefix(update) + name] = (
                segment_file(rng, cfg, stype, snum, "good"),
                next_time(site, epoch(first_day) - 86400 * 3))

    runs = []
    days = [first_day, first_day + datetime.timedelta(days=7)]
    plan = [("week", 0), ("week", 1)]
    if rng.random() < 0.25:
        plan.insert(1, ("between", 0))
    for what, week in plan:
        day = days[week]
        arrivals = {}
        for stype, snum, fname in cfg.segments:
            pick = rng.random()
            if what == "between" and pick < 0.6:
                continue
            if what == "week" and week == 1 and pick < 0.12 and (stype, snum) in arrived:
                # Sent again as it was: a refused one is removed on arrival.
                path, data, mtime = arrived[(stype, snum)]
                arrivals[path] = (data, mtime)
                continue
            if pick < 0.3:
                continue
            kind = rng.random()
            kind = "good" if kind < 0.7 else ("entry" if kind < 0.9 else "logic")
            name = arrival_name(rng, fname)
            where = dirs["mailfiles"] if rng.random() < 0.7 else dirs["uploads"]
            mtime = next_time(site, epoch(day - datetime.timedelta(days=1), 9))
            data = segment_file(rng, cfg, stype, snum, kind)
            path = prefix(where) + name
            if "." not in fname and rng.random() < 0.2:
                name, body, plain = packed_arrival(rng, fname, data, mtime, site.leave_out)
                site.packed += 1
                path = prefix(where) + name
                if plain:
                    arrivals[prefix(where) + plain] = (data, mtime)
                data = body
            arrivals[path] = (data, mtime)
            arrived[(stype, snum)] = (path, data, mtime)
            if rng.random() < 0.12:
                # A second file for the same segment in the other directory.
                other = dirs["uploads"] if where == dirs["mailfiles"] else dirs["mailfiles"]
                name2 = arrival_name(rng, fname)
                arrivals[prefix(other) + name2] = (
                    segment_file(rng, cfg, stype, snum, "good"),
                    next_time(site, epoch(day - datetime.timedelta(days=1), 9)))
            if rng.random() < 0.04:
                # A checked copy newer than the arrival: the arrival is removed.
                bad = dirs["badfiles"]
                site.files[prefix(bad) + name] = (b";E old\r\n", mtime + 5)
        args = []
        mode = rng.random()
        if what == "between":
            args.append(rng.choice(["-t", "-T"]))
        elif mode < 0.75:
            args.append(rng.choice(["-p", "-p", "-P"]))
        elif mode < 0.85:
            args.append("-t")
        # otherwise the control file and the weekday of the clock decide
        if rng.random() < 0.01:
            args += ["-D", "15.13"]
        else:
            args += ["-D", dash_d(rng, day if what == "week" else day + datetime.timedelta(days=3))]
        if rng.random() < 0.05:
            args += ["-l", rng.choice(["other.log", "nodir/other.log"])]
        args += ["-v", "5"]
        runs.append({"args": args + ctl_arg, "arrivals": arrivals, "label": "%s%d" % (what, week)})
    site.runs = runs
    site.ctl_arg = ctl_arg
    site.cfg = cfg
    site.dirs = dirs
    return site


# --------------------------------------------------------------------------------------
# Running and observing
# --------------------------------------------------------------------------------------


def write_file(root, rel, data, mtime):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    if mtime is not None:
        os.utime(path, (mtime, mtime))


def run(cmd, cwd):
    try:
        p = subprocess.run(cmd, cwd=cwd, env=ENV, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=RUN_TIMEOUT)
        return p.returncode, p.stdout, p.stderr
    except subprocess.TimeoutExpired as e:
        return "timeout", e.stdout or b"", e.stderr or b""


MSGID = re.compile(rb"(\x01MSGID: [^ \x00\x01\r]+ )[0-9a-fA-F]{8}")
LOG_STAMP = re.compile(rb"^(.) \d\d [A-Z][a-z]{2} \d\d:\d\d:\d\d BRDL ", re.M)
MSG_NAME = re.compile(r"^\d+\.msg$", re.I)


def blank(data, start, length):
    if start + length <= len(data):
        data[start:start + length] = b"#" * length


def mask_msg(data):
    """A stored message: the date text and the two DOS stamps of its header."""
    data = bytearray(data)
    blank(data, 144, 20)
    blank(data, 176, 8)
    return MSGID.sub(rb"\1########", bytes(data))


def mask_sqd(data):
    """A Squish data file: in every frame of the message chain the two DOS stamps and
    the date text of the message header."""
    data = bytearray(data)
    if len(data) < 256:
        return bytes(data)
    frame = struct.unpack_from("<I", data, 104)[0]
    seen = set()
    while frame and frame not in seen and frame + 266 <= len(data):
        seen.add(frame)
        if struct.unpack_from("<I", data, frame)[0] != 0xAFAE4453:
            break
        blank(data, frame + 192, 8)
        blank(data, frame + 246, 20)
        frame = struct.unpack_from("<I", data, frame + 4)[0]
    return MSGID.sub(rb"\1########", bytes(data))


def mask_queued(data):
    """A queued netmail: the two DOS stamps and the date text."""
    data = bytearray(data)
    if data.startswith(b"BRINDLE NETMAIL 1\n"):
        blank(data, 38, 8)
        blank(data, 190, 20)
    return MSGID.sub(rb"\1########", bytes(data))


def mask_zip_extra(data, start, length):
    """The times of an extended-timestamp field (0x5455) in an extra field."""
    at, end = start, start + length
    while at + 4 <= end:
        tag, size = struct.unpack_from("<HH", data, at)
        if tag == 0x5455 and size >= 1:
            blank(data, at + 5, size - 1)
        at += 4 + size


def mask_zip(data):
    """A ZIP archive that the maker wrote: its member carries the time of the plain file,
    which is the time of the run: the DOS stamps and the extended times of its local and
    central headers (the plain file's own time is compared where it stands)."""
    data = bytearray(data)
    at = 0
    while at + 30 <= len(data) and data[at:at + 4] == b"PK\x03\x04":
        name, extra = struct.unpack_from("<HH", data, at + 26)
        packed = struct.unpack_from("<I", data, at + 18)[0]
        blank(data, at + 10, 4)
        mask_zip_extra(data, at + 30 + name, extra)
        at += 30 + name + extra + packed
        if struct.unpack_from("<H", data, at - 30 - name - extra - packed + 6)[0] & 8:
            break  # sizes in a data descriptor: the central directory is found below
    at = data.find(b"PK\x01\x02")
    while at >= 0 and at + 46 <= len(data) and data[at:at + 4] == b"PK\x01\x02":
        name, extra, comment = struct.unpack_from("<HHH", data, at + 28)
        blank(data, at + 12, 4)
        mask_zip_extra(data, at + 46 + name, extra)
        at += 46 + name + extra + comment
    return bytes(data)


def mask_log(data):
    return LOG_STAMP.sub(rb"\1 ## ### ##:##:## BRDL ", data)


def masked(rel, data):
    name = os.path.basename(rel)
    if MSG_NAME.match(name):
        return mask_msg(data), "msg"
    if name.endswith(".sqd"):
        return mask_sqd(data), "sqd"
    if name.endswith(".nmq") or name.endswith(".nmq.bad"):
        return mask_queued(data), "nmq"
    if name.endswith(".log"):
        return mask_log(data), "log"
    if re.match(r"^.+\.[Zz]\d\d$", name, re.S) and data.startswith(b"PK\x03\x04"):
        # Wherever the output directory is (its name may carry odd bytes); an arrival kept
        # in badfiles is the same in both trees, masked or not.
        return mask_zip(data), "zip"
    return data, "bytes"


def observe_tree(root, label, obs):
    """Every entry of a tree, keyed by its path: kind, masked contents and, for a file
    that carries a time given to it rather than the time of its writing, that time."""
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames.sort()
        for name in sorted(dirnames + filenames):
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, root)
            st = os.lstat(path)
            key = "%s:%s" % (label, rel)
            if os.path.islink(path):
                obs[key] = ("link", os.readlink(path).encode(), None)
            elif os.path.isdir(path):
                obs[key] = ("dir", b"", "mode %o" % (st.st_mode & 0o7777))
            else:
                with open(path, "rb") as f:
                    data, kind = masked(rel, f.read())
                given = "time %d" % st.st_mtime if st.st_mtime < START else "time new"
                obs[key] = (kind, data, "%s, mode %o" % (given, st.st_mode & 0o7777))


def brindle_site(site, build, root, obs, counts):
    os.makedirs(root)
    for rel, (data, mtime) in site.files.items():
        write_file(root, rel, data, mtime)
    # The check of the control file first: it must change nothing.
    first = site.runs[0]["args"]
    date = first[first.index("-D"):first.index("-D") + 2]
    rc, out, err = run([os.path.join(build, "bin", "brindle"), "-c"] + date + site.ctl_arg, root)
    obs["brindle -c exit"] = ("rc", str(rc).encode(), None)
    obs["brindle -c stdout"] = ("bytes", out, None)
    obs["brindle -c stderr"] = ("bytes", err, None)
    for n, r in enumerate(site.runs):
        for rel, (data, mtime) in r["arrivals"].items():
            write_file(root, rel, data, mtime)
        rc, out, err = run([os.path.join(build, "bin", "brindle")] + r["args"], root)
        tag = "brindle run %d (%s)" % (n + 1, r["label"])
        obs[tag + " exit"] = ("rc", str(rc).encode(), None)
        obs[tag + " stdout"] = ("log", out, None)
        obs[tag + " stderr"] = ("log", err, None)
        if counts is not None:
            count_run(out, site, counts, rc)


def count_run(out, site, counts, rc):
    text = out.decode("latin-1")
    appended = 0
    last_notice = None
    for line in text.splitlines():
        if line.startswith("File ") and not line.endswith("has serious errors") \
                and " neither in " not in line and " not in " not in line:
            appended += 1
        elif line.startswith("Logical errors in "):
            counts["refused logic"] += 1
        elif line.startswith("Bad segment "):
            # An update file refused; its copy to the own address repeats the line.
            if line != last_notice:
                counts["refused"] += 1
            last_notice = line
            continue
        elif line.startswith("Creating diff "):
            counts["nodediffs"] += 1
        elif line.startswith("Update file "):
            counts["accepted"] += 1
        elif line.startswith("Output file "):
            counts["issues"] += 1
        elif line.startswith("Refusing "):
            counts["packed refused"] += 1
        elif line.startswith("Moving ") and " to " in line:
            counts["removed on arrival"] += 1
        last_notice = None
    counts["appended"] += appended
    counts["brindle runs"] += 1
    counts["brindle exit %s" % rc] += 1


def first_line(path):
    with open(path, "rb") as f:
        return f.readline().rstrip(b"\r\n")


def tool_inputs(tree):
    """The issues and nodediffs of build A's tree, and the previous issue of each
    nodediff (the issue whose first line the nodediff repeats)."""
    files = []
    for dirpath, _, filenames in os.walk(tree):
        for name in sorted(filenames):
            files.append(os.path.join(dirpath, name))
    outdir = os.path.join(tree, "out")
    issues, diffs = [], []
    for path in files:
        if os.path.dirname(path) != outdir:
            continue
        name = os.path.basename(path)
        if not re.match(r"^[^.]+\.(\d{3}|LST)$", name):
            continue
        with open(path, "rb") as f:
            f.readline()
            second = f.readline()
        # A nodediff repeats the old header line, then its first command.
        if re.match(rb"^[ACD]\d+\r?\n", second):
            diffs.append(path)
        else:
            issues.append(path)
    pairs = []
    for diff in diffs:
        head = first_line(diff)
        for issue in issues:
            if issue != diff and first_line(issue) == head:
                pairs.append((issue, diff))
                break
    updates = [p for p in files if "/bad" in p or "/master" in p][:2]
    packed = [p for p in files if os.path.dirname(p) == outdir
              and re.match(r"^.+\.[A-Za-z]\d\d$", os.path.basename(p))]
    return issues, pairs, updates, packed


# Inputs of nodelist-report under a plain name whose first bytes decide how it is read.
REPORT_PROBES = ["arc-plain-name", "zip-plain-name", "empty-zip-plain-name", "lone-eof",
                 "eof-text", "gzip-plain-name"]


def report_probe(kind, issue_bytes, mtime):
    member = "NODELIST.%03d" % 7
    if kind == "arc-plain-name":
        return arc_archive([(member, issue_bytes)], mtime)
    if kind == "zip-plain-name":
        return zip_archive([(member, issue_bytes)], mtime)
    if kind == "empty-zip-plain-name":
        return b"PK\x05\x06" + b"\x00" * 18
    if kind == "lone-eof":
        return b"\x1a"
    if kind == "eof-text":
        return b"\x1a" + issue_bytes
    return b"\x1f\x8b\x08\x00" + b"\x00" * 20


def report_runs(rng, bin_, issues, pairs, packed, root, record, leave_out):
    """nodelist-report on the issues of the site: the last two, each issue with the one
    its nodediff was made against, the ZIP archives of pack zip, the history of them all,
    and now and then an input whose first bytes decide how it is read."""
    ordered = sorted(issues, key=lambda p: (os.path.getmtime(p), p))
    if len(ordered) >= 2:
        record("nodelist-report last two", run([bin_, ordered[-2], ordered[-1]], root))
        record("nodelist-report files", run([bin_, "--text", "last.txt", "--html", "last.html",
                                             ordered[-2], ordered[-1]], root))
        record("nodelist-report history", run([bin_, "--history", "--html", "history.html",
                                               "--text", "history.txt"] + ordered, root))
    for n, (old, diff) in enumerate(pairs):
        new = os.path.join(os.path.dirname(diff),
                           os.path.splitext(os.path.basename(old))[0] + os.path.splitext(diff)[1])
        if os.path.exists(new):
            record("nodelist-report pair %d" % n, run([bin_, old, new], root))
    for n, archive in enumerate(packed[:3]):
        other = ordered[0] if ordered else archive
        record("nodelist-report packed %d" % n, run([bin_, other, archive], root))
    if ordered and rng.random() < 0.5:
        kinds = [k for k in REPORT_PROBES if k not in leave_out]
        if kinds:
            kind = rng.choice(kinds)
            with open(ordered[-1], "rb") as f:
                data = f.read()
            name = "probe-%s.lst" % kind
            write_file(root, name, report_probe(kind, data, 1600000000), 1600000000)
            record("nodelist-report probe %s" % kind, run([bin_, ordered[-1], name], root))


def copy_in(src, dst, mtime):
    shutil.copyfile(src, dst)
    os.utime(dst, (mtime, mtime))


def tools_site(site, build, inputs, root, obs, counts):
    """dapsen, corvel and fenwold of one build on the same inputs."""
    issues, pairs, updates, packed = inputs
    rng = random.Random("%d:%d:tools" % (site.seed, site.index))
    bin_ = lambda tool: os.path.join(build, "bin", tool)
    os.makedirs(root)

    def record(tag, result):
        rc, out, err = result
        if counts is not None:
            counts["%s exit %s" % (tag.split(" ")[0], rc)] += 1
        obs[tag + " exit"] = ("rc", str(rc).encode(), None)
        obs[tag + " stdout"] = ("bytes", out, None)
        obs[tag + " stderr"] = ("bytes", err, None)

    base_time = 1600000000
    for n, issue in enumerate(issues):
        record("fenwold %s" % os.path.basename(issue), run([bin_("fenwold"), issue], root))
        record("fenwold -c %s" % os.path.basename(issue), run([bin_("fenwold"), "-c", issue], root))
    for n, upd in enumerate(updates):
        record("fenwold -c update %d" % n, run([bin_("fenwold"), "-c", upd], root))
    if len(updates) == 2:
        record("dapsen updates", run([bin_("dapsen")] + updates + ["upd.diff"], root))
    for n, (old, diff) in enumerate(pairs):
        new = os.path.join(os.path.dirname(diff),
                           os.path.splitext(os.path.basename(old))[0] + os.path.splitext(diff)[1])
        if os.path.exists(new):
            record("dapsen %d" % n, run([bin_("dapsen"), old, new, "made%d.diff" % n], root))
            if rng.random() < 0.3:
                record("dapsen %d stdout" % n, run([bin_("dapsen"), old, new], root))
        list_base = os.path.splitext(os.path.basename(old))[0]
        diff_base, diff_ext = os.path.splitext(os.path.basename(diff))
        variants = ["plain", "zip"]
        if rng.random() < 0.4:
            variants.append("damaged")
        for variant in variants:
            work = os.path.join(root, "apply%d-%s" % (n, variant))
            os.makedirs(work)
            copy_in(old, os.path.join(work, os.path.basename(old)), base_time)
            target = os.path.join(work, diff_base + diff_ext)
            if variant == "zip":
                member = target
                copy_in(diff, member, base_time + 604800)
                archive = os.path.join(work, diff_base + ".Z" + diff_ext[-2:])
                if shutil.which("zip"):
                    subprocess.run(["zip", "-q", "-X", "-j", archive, member], env=ENV,
                                   check=True)
                else:
                    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
                        z.write(member, os.path.basename(member))
                os.remove(member)
                os.utime(archive, (base_time + 604800,) * 2)
            else:
                data = open(diff, "rb").read()
                if variant == "damaged":
                    data = damage(rng, data)
                write_file(work, os.path.basename(target), data, base_time + 604800)
            opts = rng.choice([["-v"], ["-v", "-n"], ["-v", "-d"], []])
            record("corvel %d %s %s" % (n, variant, " ".join(opts)),
                   run([bin_("corvel")] + opts + [list_base, diff_base], work))
    report_runs(rng, bin_("nodelist-report"), issues, pairs, packed, root, record,
                site.leave_out)
    observe_tree(root, "tools", obs)


def damage(rng, data):
    lines = data.split(b"\r\n")
    pick = rng.randrange(4)
    if len(lines) > 3 and pick == 0:
        i = rng.randrange(1, len(lines) - 1)
        lines[i] = lines[i] + b"X"
    elif len(lines) > 3 and pick == 1:
        for i, line in enumerate(lines):
            if re.match(rb"^[ACD]\d+$", line):
                lines[i] = line[:1] + str(int(line[1:]) + 1).encode()
                break
    elif pick == 2:
        return data[:len(data) // 2]
    else:
        lines.insert(1, b"Z1")
    return b"\r\n".join(lines)


def today():
    return datetime.datetime.now(datetime.timezone.utc).date()


def new_counts():
    return collections.Counter()


def run_site(job):
    try:
        return compare_site(*job)
    except Exception:  # a fault of the harness, not a difference of the builds
        return job[1], new_counts(), [], None, 0, traceback.format_exc()


def compare_site(seed, index, build_a, build_b, scratch, keep, leave_out):
    site = generate(seed, index, leave_out)
    base = os.path.join(scratch, "site-%05d" % index)
    for attempt in range(2):
        shutil.rmtree(base, ignore_errors=True)
        os.makedirs(base)
        started = today()
        obs = {}
        counts = new_counts()
        work = os.path.join(base, "run")
        for label, build in (("A", build_a), ("B", build_b)):
            o = {}
            brindle_site(site, build, work, o, counts if label == "A" else None)
            os.rename(work, os.path.join(base, "tree-" + label))
            observe_tree(os.path.join(base, "tree-" + label), "site", o)
            obs[label] = o
        if today() == started or attempt == 1:
            break  # a run that spans midnight sees two weekdays: do it again
    inputs = tool_inputs(os.path.join(base, "tree-A"))
    # The inputs are read from tree A by both builds' tools; the paths they are given
    # stay the same because only the tools directory is renamed.
    tools = os.path.join(base, "tools")
    for label, build in (("A", build_a), ("B", build_b)):
        o = {}
        tools_site(site, build, inputs, tools, o, counts if label == "A" else None)
        os.rename(tools, os.path.join(base, "tools-" + label))
        obs[label].update(o)
    counts["corvel runs"] = sum(1 for k in obs["A"] if k.startswith("corvel") and k.endswith(" exit"))
    counts["dapsen runs"] = sum(1 for k in obs["A"] if k.startswith("dapsen") and k.endswith(" exit"))
    counts["packed arrivals"] = site.packed
    site_files = [k[len("site:"):] for k in obs["A"] if k.startswith("site:")]
    counts["packed issues"] = sum(1 for f in site_files
                                  if re.match(r"^out/[^/]+\.[Zz]\d\d$", f))
    counts["reports"] = sum(1 for f in site_files if re.search(r"(?i)report[^/]*\.(html?|txt)$", f))
    counts["nodelist-report runs"] = sum(1 for k in obs["A"] if k.startswith("nodelist-report")
                                         and k.endswith(" exit"))
    counts["fenwold runs"] = sum(1 for k in obs["A"] if k.startswith("fenwold") and k.endswith(" exit"))
    counts["files compared"] = sum(1 for k in obs["A"] if ":" in k.split(" ")[0])
    diffs = compare(obs["A"], obs["B"])
    if not diffs and not keep:
        shutil.rmtree(base, ignore_errors=True)
    return index, counts, diffs, base, len(site.cfg.segments), None


def compare(a, b):
    out = []
    for key in sorted(set(a) | set(b), key=lambda k: (k not in a, k)):
        if key not in a:
            out.append((key, "only in B", describe(b[key])))
            continue
        if key not in b:
            out.append((key, "only in A", describe(a[key])))
            continue
        ka, da, ta = a[key]
        kb, db, tb = b[key]
        if ka != kb:
            out.append((key, "kind", "%s / %s" % (ka, kb)))
        elif da != db:
            out.append((key, "contents", first_difference(da, db)))
        elif ta != tb:
            out.append((key, "modification time or mode", "%s / %s" % (ta, tb)))
    return out


def describe(entry):
    kind, data, given = entry
    return "%s, %d bytes: %r" % (kind, len(data), data[:120])


def first_difference(a, b):
    n = 0
    while n < min(len(a), len(b)) and a[n] == b[n]:
        n += 1
    if b"\x00" in a[:n + 64] or b"\x00" in b[:n + 64]:
        # Binary records: the bytes around the first difference.
        at = max(0, n - 16)
        return ("%d / %d bytes, first difference at byte %d\n      A: %r\n      B: %r"
                % (len(a), len(b), n, a[at:n + 32], b[at:n + 32]))
    start = a.rfind(b"\n", 0, n) + 1
    end_a = a.find(b"\n", n)
    end_b = b.find(b"\n", n)
    line = a.count(b"\n", 0, n) + 1
    return ("%d / %d bytes, first difference at byte %d (line %d)\n      A: %r\n      B: %r"
            % (len(a), len(b), n, line, a[start:end_a if end_a >= 0 else len(a)][:300],
               b[start:end_b if end_b >= 0 else len(b)][:300]))


# --------------------------------------------------------------------------------------


def check_build(path):
    path = os.path.abspath(path)
    for tool in TOOLS:
        exe = os.path.join(path, "bin", tool)
        if not os.access(exe, os.X_OK):
            sys.exit("differential.py: %s is not an executable" % exe)
    return path


def main():
    ap = argparse.ArgumentParser(description="Differential run of two builds on generated sites.")
    ap.add_argument("build_a", help="build directory with bin/brindle etc. (today's main)")
    ap.add_argument("build_b", help="build directory to compare with it")
    ap.add_argument("--seed", type=int, default=1, help="seed of the generated sites (1)")
    ap.add_argument("--count", type=int, default=2000, help="number of sites (2000)")
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 4,
                    help="sites run at the same time (the number of CPUs)")
    ap.add_argument("--scratch", help="directory for the sites (default: a new one in "
                    "/dev/shm, or in /tmp without it)")
    ap.add_argument("--keep", action="store_true", help="keep every site, not only those that differ")
    ap.add_argument("--show", type=int, default=10, help="differences shown in detail")
    ap.add_argument("--leave-out", default="", metavar="KIND,...",
                    help="kinds of packed arrival or report input not to make (those whose "
                    "answer a change alters on purpose): " + ", ".join(
                        sorted(set(PACKED_KINDS + REPORT_PROBES))))
    args = ap.parse_args()
    build_a, build_b = check_build(args.build_a), check_build(args.build_b)
    # brindle syncs what it publishes: on a memory file system that costs nothing.
    shm = "/dev/shm" if os.access("/dev/shm", os.W_OK) else None
    scratch = (os.path.abspath(args.scratch) if args.scratch
               else tempfile.mkdtemp(prefix="differential.", dir=shm))
    os.makedirs(scratch, exist_ok=True)

    began = time.time()
    totals = new_counts()
    differing = []
    faults = []
    segments = 0
    leave_out = tuple(k for k in args.leave_out.split(",") if k)
    unknown = [k for k in leave_out if k not in PACKED_KINDS + REPORT_PROBES]
    if unknown:
        ap.error("unknown kind to leave out: %s" % ", ".join(unknown))
    jobs = [(args.seed, i, build_a, build_b, scratch, args.keep, leave_out)
            for i in range(args.count)]
    with concurrent.futures.ProcessPoolExecutor(max_workers=args.jobs) as pool:
        for index, counts, diffs, base, nseg, fault in pool.map(run_site, jobs, chunksize=4):
            if fault:
                faults.append((index, fault))
            totals.update(counts)
            segments += nseg
            if diffs:
                differing.append((index, diffs, base))
    elapsed = time.time() - began
    differing.sort()
    for _, _, base in differing[args.show:]:
        if not args.keep:
            shutil.rmtree(base, ignore_errors=True)

    print("differential run: %s against %s, seed %d" % (build_a, build_b, args.seed))
    print("sites %d, segments in files blocks %d, brindle runs %d, in %.1f s (%d jobs)"
          % (args.count, segments, totals["brindle runs"], elapsed, args.jobs))
    print("update files accepted %d, refused %d (of them for header or levels %d), "
          "removed on arrival %d"
          % (totals["accepted"], totals["refused"], totals["refused logic"],
             totals["removed on arrival"]))
    print("issues made %d, segments appended %d, nodediffs made %d"
          % (totals["issues"], totals["appended"], totals["nodediffs"]))
    print("dapsen runs %d, corvel runs %d, fenwold runs %d, nodelist-report runs %d, "
          "entries compared %d"
          % (totals["dapsen runs"], totals["corvel runs"], totals["fenwold runs"],
             totals["nodelist-report runs"], totals["files compared"]))
    print("packed arrivals %d, refused as archives %d, publications with archives %d, "
          "change reports written %d"
          % (totals["packed arrivals"], totals["packed refused"], totals["packed issues"],
             totals["reports"]))
    for tool in TOOLS:
        codes = sorted((k for k in totals if k.startswith(tool + " exit ")),
                       key=lambda k: (len(k), k))
        print("%s exit codes: " % tool + ", ".join(
            "%s: %d" % (k.split(" ")[-1], totals[k]) for k in codes))
    ndiff = sum(len(d) for _, d, _ in differing)
    print("differences: %d in %d sites" % (ndiff, len(differing)))
    by_key = collections.Counter(re.sub(r"\d+", "N", key) for _, d, _ in differing
                                 for key, _, _ in d)
    for key, n in by_key.most_common(12):
        print("  %6d  %s" % (n, key))
    shown = 0
    for index, diffs, base in differing:
        if shown >= args.show:
            break
        print("\nsite %d, %d differences (kept in %s):" % (index, len(diffs), base))
        for key, what, detail in diffs:
            if shown >= args.show:
                break
            print("  %s: %s\n      %s" % (key, what, detail))
            shown += 1
    for index, fault in faults[:3]:
        print("\nharness fault at site %d:\n%s" % (index, fault))
    if faults:
        print("harness faults: %d sites not compared" % len(faults))
    if not args.scratch and not args.keep and (not differing or args.show == 0):
        shutil.rmtree(scratch, ignore_errors=True)
    if differing:
        return 1
    return 2 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
