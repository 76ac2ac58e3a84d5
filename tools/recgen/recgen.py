#!/usr/bin/env python3
"""The record generator: turns a library's class table into its generated record layer.

    recgen.py TABLE --out DIR [--known TABLE ...]

writes DIR/<stem>_records.h and DIR/<stem>_records.cpp for TABLE (<stem>.records): the
classes of a class table, or the structs and descriptors of a record table (a table of
transfer records). Tables named with --known supply classes that TABLE's classes build on or
point to (the framework's table, for the other libraries); nothing is generated for them.
The format of both kinds of table and what comes out is tools/recgen/TABLES.md. A table that does not check out stops the
generator with the class and member named, and the build with it.
"""

import argparse
import os
import sys

import model
import emit_header
import emit_source
import emit_transfer
import transfer


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("table")
    parser.add_argument("--out", required=True)
    parser.add_argument("--known", action="append", default=[])
    args = parser.parse_args(argv)

    stem = os.path.splitext(os.path.basename(args.table))[0]
    try:
        with open(args.table, encoding="utf-8") as source:
            text = source.read()
        if transfer.is_record_table(text):
            records = transfer.parse(text, args.table)
            transfer.check(records)
            outputs = {
                f"{stem}_records.h": emit_transfer.render_header(records, stem),
                f"{stem}_records.cpp": emit_transfer.render_source(records, stem),
            }
        else:
            known = [model.parse_file(path) for path in args.known]
            table = model.parse(text, args.table)
            model.check(table, known)
            known_headers = [os.path.splitext(os.path.basename(p))[0] + "_records.h"
                             for p in args.known]
            outputs = {
                f"{stem}_records.h": emit_header.render(table, stem, known_headers),
                f"{stem}_records.cpp": emit_source.render(table, stem, known),
            }
    except model.TableError as error:
        print(f"recgen: {error}", file=sys.stderr)
        return 1

    os.makedirs(args.out, exist_ok=True)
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
