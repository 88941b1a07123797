#!/usr/bin/env python3
"""Generates a realistic nodelist and, optionally, next week's issue of it.

The list has the usual layout: a header line with date, day number and the real CRC-16,
a few comment lines, then zones, regions and nets with their hubs and nodes, comment
lines between the nets. Next week's issue differs the way real issues do: a new header,
edited entries (flags, phone numbers, system names, sysops), removed and added nodes,
and one net moved as a block to another place in the list.

Usage:
  gen_nodelist.py [options] OLD [NEW]

  --lines N         entry lines of the old list (default 200000)
  --change-rate R   share of entry lines changed in the new list (default 0.01)
  --seed S          random seed (default 1)
  --day D           day number of the old list (default 345); the new one is D+7
  --lf              LF line ends instead of CR LF
  --eof             end each file with a 0x1A byte

Both files are written in binary; a summary of the changes goes to standard error.
"""

import argparse
import binascii
import datetime
import random
import sys

FLAGS = ["CM", "XA", "XW", "V34", "V32B", "V42B", "IBN", "ITN", "IFC", "MO", "LO", "U,ENC"]
TOWNS = ["Berlin", "Hamburg", "Muenchen", "Koeln", "Wien", "Graz", "Zuerich", "Bern", "Oslo",
         "Bergen", "Stockholm", "Turku", "Helsinki", "Praha", "Brno", "Riga", "Tallinn",
         "Moscow", "Kiev", "Minsk", "Warszawa", "Krakow", "Budapest", "Sofia", "Roma"]
FIRST = ["Hans", "Peter", "Anna", "Olga", "Ivan", "Jan", "Eva", "Karl", "Lena", "Sergey",
         "Pavel", "Maria", "Juha", "Nils", "Ole", "Tomas", "Bjorn", "Dmitry", "Ilse"]
LAST = ["Meier", "Schulz", "Novak", "Ivanov", "Petrov", "Larsen", "Virtanen", "Berg",
        "Kowalski", "Horvath", "Rossi", "Smirnov", "Nielsen", "Huber", "Wagner", "Kuznetsov"]
WORDS = ["Dark", "Star", "Castle", "Byte", "Point", "Night", "Owl", "Shack", "Harbour",
         "Lighthouse", "Gate", "Bridge", "Tower", "Corner", "Station", "Cellar", "Garden"]


class Maker:
    def __init__(self, rng):
        self.rng = rng

    def system_name(self):
        r = self.rng
        return "_".join(r.sample(WORDS, r.randint(1, 3))) + r.choice(["", "_BBS", "_Mail", "_Point"])

    def sysop(self):
        return self.rng.choice(FIRST) + "_" + self.rng.choice(LAST)

    def phone(self, zone):
        r = self.rng
        if r.random() < 0.35:
            return "-Unpublished-"
        return "%d-%d-%d" % (zone * 7 + r.randint(1, 60), r.randint(2, 999), r.randint(100000, 9999999))

    def flags(self, number):
        r = self.rng
        chosen = sorted(r.sample(FLAGS, r.randint(1, 5)), key=FLAGS.index)
        if r.random() < 0.6:
            chosen.append("INA:node%d.example.org" % number)
        if r.random() < 0.3:
            chosen.append("U,T%s%s" % (r.choice("ABCDEFGH"), r.choice("IJKLMNOPQRSTUVWX")))
        return ",".join(chosen)

    def entry(self, keyword, number, zone):
        r = self.rng
        return "%s,%d,%s,%s,%s,%s,%s,%s" % (
            keyword, number, self.system_name(), r.choice(TOWNS), self.sysop(),
            self.phone(zone), r.choice(["300", "9600", "33600"]), self.flags(number))

    def edited(self, line, zone):
        """The same entry with one field changed, as a sysop's update does."""
        r = self.rng
        fields = line.split(",")
        if len(fields) < 8:
            return line + " "
        which = r.randint(0, 3)
        if which == 0:
            fields[5] = self.phone(zone)
        elif which == 1:
            fields[2] = self.system_name()
        elif which == 2:
            fields[4] = self.sysop()
        else:
            tail = self.flags(int(fields[1]) if fields[1].isdigit() else 1)
            fields = fields[:7] + tail.split(",")
        new = ",".join(fields)
        return new if new != line else new + ",MO"


def make_list(maker, lines):
    """The entry lines as a list of nets: [(label, [lines])]; the first block is the zone part."""
    r = maker.rng
    nets = []
    count = 0
    zone = 1
    while count < lines:
        zone_lines = [";", ";S Zone %d coordinator's notes" % zone, ";",
                      maker.entry("Zone", zone, zone)]
        nets.append(("zone%d" % zone, zone_lines))
        count += 1
        for region in range(r.randint(8, 20)):
            region_number = zone * 10 + region
            nets.append(("region%d" % region_number,
                         [";", maker.entry("Region", region_number, zone)]))
            count += 1
            for net in range(r.randint(3, 15)):
                net_number = region_number * 100 + net
                block = [";", ";S Net %d" % net_number, maker.entry("Host", net_number, zone)]
                count += 1
                size = r.randint(10, 300)
                for node in range(1, size + 1):
                    if node % 50 == 1 and node > 1:
                        block.append(maker.entry("Hub", node, zone))
                    elif r.random() < 0.05:
                        block.append(maker.entry(r.choice(["Pvt", "Hold", "Down"]), node, zone))
                    else:
                        block.append(maker.entry("", node, zone))
                    count += 1
                    if count >= lines:
                        break
                nets.append(("net%d" % net_number, block))
                if count >= lines:
                    break
            if count >= lines:
                break
        zone += 1
    return nets


def header(day, year=2026):
    date = datetime.date(year, 1, 1) + datetime.timedelta(days=day - 1)
    return ";A FidoNet Nodelist for %s -- Day number %03d : " % (
        date.strftime("%A, %B %d, %Y"), day)


def file_bytes(day, nets, crlf, eof):
    eol = "\r\n" if crlf else "\n"
    intro = [";S", ";S Copyright 2026 the coordinators of this network.", ";S",
             ";U Please send corrections to your host.", ";"]
    body = []
    for text in intro:
        body.append(text)
    for _, block in nets:
        body.extend(block)
    data = (eol.join(body) + eol).encode("latin-1")
    crc = binascii.crc_hqx(data, 0)  # CRC-16/XMODEM, as the header line carries it
    out = (header(day) + "%05d" % crc + eol).encode("latin-1") + data
    if eof:
        out += b"\x1a"
    return out


def next_week(maker, nets, rate):
    """A changed copy of the nets; returns it and a summary."""
    r = maker.rng
    nets = [(label, list(block)) for label, block in nets]
    entries = [(n, i) for n, (_, block) in enumerate(nets) for i, l in enumerate(block)
               if not l.startswith(";")]
    changes = max(1, int(len(entries) * rate))
    edits = int(changes * 0.55)
    removals = int(changes * 0.2)
    insertions = changes - edits - removals
    for n, i in r.sample(entries, edits):
        nets[n][1][i] = maker.edited(nets[n][1][i], 1)
    # Removals and insertions by net, from the back so that positions stay valid.
    doomed = {}
    for n, i in r.sample(entries, removals):
        doomed.setdefault(n, set()).add(i)
    for n, rows in doomed.items():
        label, block = nets[n]
        nets[n] = (label, [l for i, l in enumerate(block) if i not in rows or i < 3])
    for _ in range(insertions):
        n = r.randrange(len(nets))
        label, block = nets[n]
        at = r.randint(min(3, len(block)), len(block))
        block.insert(at, maker.entry("", r.randint(301, 999), 1))
    # One net moves to another region.
    movable = [n for n, (label, block) in enumerate(nets) if label.startswith("net") and len(block) > 50]
    moved = nets.pop(r.choice(movable))
    nets.insert(r.randrange(len(nets)), moved)
    summary = "%d edits, %d removals, %d insertions, net %s (%d lines) moved" % (
        edits, removals, insertions, moved[0][3:], len(moved[1]))
    return nets, summary


def main():
    p = argparse.ArgumentParser(description="Generates a nodelist and next week's issue.")
    p.add_argument("--lines", type=int, default=200000)
    p.add_argument("--change-rate", type=float, default=0.01)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--day", type=int, default=345)
    p.add_argument("--lf", action="store_true")
    p.add_argument("--eof", action="store_true")
    p.add_argument("old")
    p.add_argument("new", nargs="?")
    a = p.parse_args()
    maker = Maker(random.Random(a.seed))
    nets = make_list(maker, a.lines)
    with open(a.old, "wb") as f:
        f.write(file_bytes(a.day, nets, not a.lf, a.eof))
    if a.new:
        changed, summary = next_week(maker, nets, a.change_rate)
        with open(a.new, "wb") as f:
            f.write(file_bytes((a.day + 6) % 365 + 1, changed, not a.lf, a.eof))
        print(summary, file=sys.stderr)


if __name__ == "__main__":
    main()
