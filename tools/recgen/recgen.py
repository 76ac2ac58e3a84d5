#!/usr/bin/env python3
"""The record generator: turns a library's class table into its generated record layer.

    recgen.py TABLE --out DIR [--known TABLE ...]

writes DIR/<stem>_records.h and DIR/<stem>_records.cpp for TABLE (<stem>.records). Tables
named with --known supply classes that TABLE's classes build on or point to (the framework's
table, for the other libraries); nothing is generated for them. The format of a table and
what comes out is tools/recgen/TABLES.md. A table that does not check out stops the
generator with the class and member named, and the build with it.
"""

import argparse
import os
import sys

import model
import emit_header
import emit_source


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("table")
    parser.add_argument("--out", required=True)
    parser.add_argument("--known", action="append", default=[])
    args = parser.parse_args(argv)

    try:
        known = [model.parse_file(path) for path in args.known]
        table = model.parse_file(args.table)
        model.check(table, known)
    except model.TableError as error:
        print(f"recgen: {error}", file=sys.stderr)
        return 1

    stem = os.path.splitext(os.path.basename(args.table))[0]
    os.makedirs(args.out, exist_ok=True)
    known_headers = [os.path.splitext(os.path.basename(p))[0] + "_records.h" for p in args.known]
    outputs = {
        f"{stem}_records.h": emit_header.render(table, stem, known_headers),
        f"{stem}_records.cpp": emit_source.render(table, stem),
    }
    for name, text in outputs.items():
        write_if_changed(os.path.join(args.out, name), text)
    return 0


def write_if_changed(path, text):
    # An unchanged output keeps its time stamp, so nothing that includes it rebuilds.
    try:
        with open(path, encoding="utf-8") as existing:
            if existing.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, "w", encoding="utf-8") as out:
        out.write(text)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
