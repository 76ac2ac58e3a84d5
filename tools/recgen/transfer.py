"""Record tables: the fixed-layout request and reply records, read and checked.

A record table declares every transfer record once: its size and its fields, each with the
offset and width its layout gives. The checks refuse a table whose layout a 32-bit machine
with natural alignment would not give, so that the generated structs come out with the
offsets the table states, and the static_asserts of the header confirm it at compile time.
"""

import shlex

from model import TableError

# Field kinds: (C++ declaration pattern, fixed width or None when the row gives it, alignment).
KINDS = {
    "id": ("OIDstructure {name};", 12, 4),
    "number": ("int32_t {name};", 4, 4),
    "version": ("int32_t {name};", 4, 4),
    "text": ("char {name}[{width}];", None, 1),
    "sid": ("char {name}[{width}];", 48, 1),
    "confblock": ("ConfFieldBlock {name};", 3440, 1),
    "password": ("char {name}[{width}];", 34, 1),
    "blank": ("char {name}[{width}];", None, 1),
}


class Field:
    def __init__(self, kind, name, offset, width, where):
        self.kind = kind
        self.name = name
        self.offset = offset
        self.width = width
        self.where = where

    @property
    def end(self):
        return self.offset + self.width


class Record:
    def __init__(self, name, size, where):
        self.name = name
        self.size = size
        self.where = where
        self.fields = []


class RecordTable:
    def __init__(self, path):
        self.path = path
        self.records = []
        self.expect = None

    def find(self, name):
        for record in self.records:
            if record.name == name:
                return record
        return None


def is_record_table(text):
    """A table whose first statement is about records rather than classes."""
    for raw in text.splitlines():
        words = shlex.split(raw, comments=True)
        if words:
            return words[0] == "record" or words[:2] == ["expect", "records"]
    return False


def parse_file(path):
    with open(path, encoding="utf-8") as source:
        return parse(source.read(), path)


def number(word, where):
    try:
        return int(word, 0)
    except ValueError:
        raise TableError(f"{where}: '{word}' is not a number") from None


def parse(text, path):
    table = RecordTable(path)
    current = None
    for line_number, raw in enumerate(text.splitlines(), 1):
        where = f"{path}:{line_number}"
        try:
            words = shlex.split(raw, comments=True)
        except ValueError as error:
            raise TableError(f"{where}: {error}") from None
        if not words:
            continue
        keyword = words[0]
        if keyword == "expect":
            if len(words) != 3 or words[1] != "records":
                raise TableError(f"{where}: expected 'expect records <n>'")
            table.expect = number(words[2], where)
        elif keyword == "record":
            if current is not None:
                raise TableError(f"{where}: 'record' inside record {current.name}")
            if len(words) != 3:
                raise TableError(f"{where}: expected 'record <Name> <size>'")
            current = Record(words[1], number(words[2], where), where)
            table.records.append(current)
        elif keyword == "end":
            if current is None:
                raise TableError(f"{where}: 'end' without a record")
            current = None
        elif current is None:
            raise TableError(f"{where}: '{keyword}' outside a record")
        elif keyword == "as":
            current.fields += fields_as(table, words, where)
        elif keyword in KINDS:
            current.fields.append(parse_field(current, words, where))
        else:
            raise TableError(f"{where}: unknown line in record {current.name}: {raw.strip()}")
    if current is not None:
        raise TableError(f"{path}: record {current.name} has no 'end'")
    return table


def parse_field(record, words, where):
    kind = words[0]
    fixed = KINDS[kind][1]
    expected = 3 if fixed is not None else 4
    if len(words) != expected:
        shape = "<name> <offset>" if fixed is not None else "<name> <offset> <width>"
        raise TableError(f"{where}: {record.name}: expected '{kind} {shape}'")
    width = fixed if fixed is not None else number(words[3], where)
    return Field(kind, words[1], number(words[2], where), width, where)


def fields_as(table, words, where):
    """'as <Record> [below <offset>]': the fields of an earlier record, those that start
    below the offset when one is given."""
    if len(words) not in (2, 4) or (len(words) == 4 and words[2] != "below"):
        raise TableError(f"{where}: expected 'as <Record> [below <offset>]'")
    source = table.find(words[1])
    if source is None:
        raise TableError(f"{where}: 'as {words[1]}' names no earlier record")
    limit = number(words[3], where) if len(words) == 4 else source.size
    return [Field(f.kind, f.name, f.offset, f.width, where) for f in source.fields
            if f.offset < limit]


def check(table):
    """Refuses a layout that the generated struct would not reproduce, naming the field."""
    names = set()
    for record in table.records:
        if record.name in names:
            raise TableError(f"{record.where}: record {record.name} is declared twice")
        names.add(record.name)
        check_record(record)
    if table.expect is not None and table.expect != len(table.records):
        raise TableError(f"{table.path}: {len(table.records)} records, expected {table.expect}")


def check_record(record):
    label = record.name
    if record.size <= 0 or record.size % 4 != 0:
        raise TableError(f"{record.where}: record {label}: size {record.size} is not a positive "
                         "multiple of 4")
    seen = set()
    position = 0
    for field in record.fields:
        name = f"{label}.{field.name}"
        if field.name in seen:
            raise TableError(f"{field.where}: {name} is declared twice")
        seen.add(field.name)
        if field.width <= 0:
            raise TableError(f"{field.where}: {name}: width {field.width}")
        if field.offset < position:
            raise TableError(f"{field.where}: {name} at {field.offset} overlaps the field before, "
                             f"which ends at {position}")
        alignment = KINDS[field.kind][2]
        if field.offset % alignment != 0:
            raise TableError(f"{field.where}: {name}: a {field.kind} field must start at a "
                             f"multiple of {alignment}, not at {field.offset}")
        check_gap(record, position, field.offset, field.where)
        position = field.end
    if position > record.size:
        raise TableError(f"{record.where}: record {label}: fields end at {position}, past its "
                         f"size {record.size}")
    if record.fields:
        check_gap(record, position, record.size, record.where)


def check_gap(record, start, end, where):
    """Bytes that belong to no field: only the few up to the next multiple of 4, before an
    aligned field or the end of the record. A wider hole must be declared as a blank."""
    if end - start >= 4 or (end > start and end % 4 != 0):
        raise TableError(f"{where}: record {record.name}: bytes {start} to {end - 1} belong to "
                         "no field; declare them as a blank")
