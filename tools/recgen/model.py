"""Class tables: reading them, the kinds of their members, and the checks they must pass."""

import shlex

# The flag bits a member row may carry.
RELATIONSHIP = 0x1
RELOBJ = 0x2
READ_ONLY = 0x10
OWN_DATA = 0x40
VALUE = 0x100
OWNING = 0x200
LINK_TARGET = 0x800
ONE_TO_ONE = 0x1000
ONE_TO_MANY = 0x2000
MANY_TO_ONE = 0x4000
MANY_TO_MANY = 0x8000
ORDERED = 0x20000
SEQUENCE = 0x80000
INDEXED = 0x100000
COMPUTED = 0x200000
NOT_COPIED = 0x400000
PER_VERSION = 0x800000
NOT_IN_VIEWS = 0x1000000
BULK_CONTENT = 0x2000000
VERSION_DETAIL = 0x4000000
COLLECTION = 0x8000000
BORROWED_TEXT = 0x10000000

KNOWN_BITS = (RELATIONSHIP | RELOBJ | READ_ONLY | OWN_DATA | VALUE | OWNING | LINK_TARGET
              | ONE_TO_ONE | ONE_TO_MANY | MANY_TO_ONE | MANY_TO_MANY | ORDERED | SEQUENCE
              | INDEXED | COMPUTED | NOT_COPIED | PER_VERSION | NOT_IN_VIEWS | BULK_CONTENT
              | VERSION_DETAIL | COLLECTION | BORROWED_TEXT)
KIND_BITS = ONE_TO_ONE | ONE_TO_MANY | MANY_TO_ONE | MANY_TO_MANY
# The kind each relationship kind must find on the other side of its pair.
INVERSE_KIND = {ONE_TO_ONE: ONE_TO_ONE, ONE_TO_MANY: MANY_TO_ONE, MANY_TO_ONE: ONE_TO_MANY,
                MANY_TO_MANY: MANY_TO_MANY}

# Type names that are values rather than classes.
VALUE_TYPES = {"char *", "long", "int", "unsigned long", "unsigned short", "OIDstruct", "octet",
               "os_reference", "os_set", "DSModelCollection"}
# Classes that every table may name without describing them.
ROOT_CLASSES = {"ADObject"}
# The base of the link classes, hand-written in the framework.
LINK_BASE = "ADLink"
LINK_ENDS = ("adSource", "adTarget")

CLASS_OPTIONS = {
    ("extent", "none"): "no_extent",
    ("constructor", "hand"): "hand_constructor",
    ("destructor", "term"): "term",
    ("destructor", "check-frozen"): "destructor_check_frozen",
    ("init", "in-constructor"): "init_in_constructor",
    ("setters", "check-frozen"): "setters_check_frozen",
    ("constraints", "hand"): "hand_constraints",
    ("objects", "anywhere"): "anywhere",
    ("extent", "versioned"): "versioned_extent",
    ("lookup", "extent"): "lookup_extent",
}
MEMBER_OPTIONS = {"hand-setter", "hand-getter", "hand-assign", "embedded", "clears-any",
                  "keeps-stored"}
# The collectors' own base: the version classes' accessors reach their collector through it.
COLLECTOR_BASE = "KYCollectorClass"


class TableError(Exception):
    pass


class Member:
    def __init__(self, owner, name, type_name, link, inverse, flags, options, where):
        self.owner = owner
        self.name = name
        self.type_name = type_name
        self.link = link
        self.inverse = inverse
        self.flags = flags
        self.options = options
        self.where = where

    def has(self, bits):
        return (self.flags & bits) != 0

    @property
    def computed(self):
        return self.has(COMPUTED)

    @property
    def read_only(self):
        return self.has(READ_ONLY)

    @property
    def indexed(self):
        return self.has(INDEXED)

    @property
    def relationship(self):
        return self.has(RELATIONSHIP)

    @property
    def collection(self):
        return self.has(COLLECTION)

    @property
    def rel_kind(self):
        return self.flags & KIND_BITS

    @property
    def owning(self):
        return self.has(OWNING)

    @property
    def link_row(self):
        """A relationship held by link objects of the row's link class."""
        return self.has(RELOBJ)

    @property
    def per_version(self):
        """Stored in, or computed by, the collector's version class."""
        return self.has(PER_VERSION) and self.owner.version is not None

    @property
    def change_type(self):
        """The change type with which a collector's setter of the row materialises its version."""
        if self.has(VERSION_DETAIL):
            return 0
        if self.has(BULK_CONTENT):
            return 1
        if self.link_row:
            return 2 if self.has(LINK_TARGET) else 0
        return 2

    @property
    def computed_pair(self):
        """A relationship without storage: its far side names it, and its plain step (the
        collector's, for a versioned row) does nothing."""
        return self.computed and self.relationship and not self.link_row

    @property
    def link_end(self):
        """The source or target row of a link class: kept by the link base."""
        return self.owner.is_link and self.name in LINK_ENDS

    @property
    def storage(self):
        """What the member's slot holds: one of the kinds of TABLES.md's type table."""
        if self.computed:
            return "computed"
        return self.shape

    @property
    def shape(self):
        """The storage the row's type and flags give, computed or not: its accessors' types."""
        if self.link_end:
            return "link_end"
        if self.link_row:
            return "link_set" if self.collection else "link_one"
        if self.collection:
            if self.type_name == "DSModelCollection":
                return "text_list"
            return "list" if self.has(ORDERED) else "set"
        simple = {"char *": "borrowed" if self.has(BORROWED_TEXT) else "text",
                  "long": "number", "int": "number", "unsigned long": "unsigned",
                  "unsigned short": "short", "OIDstruct": "oid", "octet": "block",
                  "os_reference": "reference"}
        if self.type_name in simple:
            return simple[self.type_name]
        if self.type_name == "os_set":
            return "set_pointer"
        if "embedded" in self.options:
            return "embedded"
        return "single" if self.relationship else "pointer"

    @property
    def element_class(self):
        """The class a collection's elements or a pointer's target belong to."""
        if self.link_row:
            return self.link
        if self.type_name in ("os_set", "os_reference", "DSModelCollection"):
            return "ADObject"
        return self.type_name

    def label(self):
        return f"{self.owner.name}::{self.name}"


class ClassDef:
    def __init__(self, name, base, external, expected_members, where, header=None):
        self.name = name
        self.base = base
        self.external = external
        self.expected_members = expected_members
        self.where = where
        self.header = header
        self.members = []
        self.indexes = []  # (path, options word) with path "identifier" for the id index
        self.declares = []
        # The comment lines written right above a declaration, by its index in declares.
        self.declare_notes = {}
        self.options = set()
        # A versioned collector's version class, and a version class's collector.
        self.version = None
        self.collector = None

    def option(self, name):
        return name in self.options

    @property
    def has_extent(self):
        """Keeps an extent in the unversioned root named after the class."""
        return not self.option("no_extent") and not self.option("versioned_extent")

    @property
    def anywhere(self):
        """Objects may also live in transient memory and embedded in other objects."""
        return self.option("anywhere")

    @property
    def on_root(self):
        return self.base == "ADObject"

    @property
    def is_link(self):
        return self.base == LINK_BASE

    @property
    def is_version(self):
        return self.collector is not None

    @property
    def own_members(self):
        """The rows the class stores or computes itself: a collector's versioned rows are its
        version class's."""
        return [m for m in self.members if not m.per_version]

    def end(self, name):
        """The source or target row of a link class."""
        return self.member(name) if self.is_link else None

    def member(self, name):
        for member in self.members:
            if member.name == name:
                return member
        return None


class Table:
    def __init__(self, path):
        self.path = path
        self.classes = []
        self.externals = []
        self.expect = {}
        self.includes = []
        # The library's global object (class name, hook function or None), made after the
        # metadata records.
        self.global_object = None

    def find(self, name):
        for cls in self.classes + self.externals:
            if cls.name == name:
                return cls
        return None


def parse_flags(word, where):
    try:
        return int(word, 0)
    except ValueError:
        raise TableError(f"{where}: flags word '{word}' is not a number") from None


def parse_file(path):
    with open(path, encoding="utf-8") as source:
        return parse(source.read(), path)


def split_line(line, where):
    try:
        return shlex.split(line, comments=True, posix=True)
    except ValueError as error:
        raise TableError(f"{where}: {error}") from None


def parse(text, path):
    table = Table(path)
    current = None
    # The comment lines since the last line that was not a comment: the contract of a
    # declaration when one follows at once.
    notes = []
    for number, raw in enumerate(text.splitlines(), 1):
        where = f"{path}:{number}"
        stripped = raw.strip()
        if stripped.startswith("#"):
            notes.append(stripped[1:].strip())
            continue
        if stripped.startswith("declare "):
            if current is None or current.external:
                raise TableError(f"{where}: 'declare' outside a class")
            if notes:
                current.declare_notes[len(current.declares)] = notes
            current.declares.append(stripped[len("declare "):].strip())
            notes = []
            continue
        notes = []
        words = split_line(raw, where)
        if not words:
            continue
        keyword = words[0]
        if keyword == "include" and current is None:
            if len(words) != 2:
                raise TableError(f"{where}: expected 'include \"<header>\"'")
            table.includes.append(words[1])
        elif keyword == "global" and current is None:
            if len(words) not in (2, 4) or (len(words) == 4 and words[2] != "hook"):
                raise TableError(f"{where}: expected 'global <Class> [hook <function>]'")
            if table.global_object is not None:
                raise TableError(f"{where}: a second global object")
            table.global_object = (words[1], words[3] if len(words) == 4 else None)
        elif keyword == "expect":
            if len(words) != 3 or words[1] not in ("classes", "pairs"):
                raise TableError(f"{where}: expected 'expect classes|pairs <n>'")
            table.expect[words[1]] = int(words[2])
        elif keyword in ("class", "external"):
            if current is not None:
                raise TableError(f"{where}: '{keyword}' inside class {current.name}")
            current = parse_class_line(words, where)
            (table.externals if current.external else table.classes).append(current)
        elif keyword == "version" and current is None:
            current = parse_version_line(table, words, where)
            table.classes.append(current)
        elif keyword == "end":
            if current is None:
                raise TableError(f"{where}: 'end' without a class")
            current = None
        elif current is None:
            raise TableError(f"{where}: '{keyword}' outside a class")
        elif keyword == "member":
            if current.is_version:
                raise TableError(f"{where}: version class {current.name} lists its rows in its "
                                 f"collector {current.collector.name}")
            current.members.append(parse_member(current, words, where))
        elif keyword == "index" and not current.external:
            parse_index(current, words, where)
        elif (keyword, words[1] if len(words) > 1 else "") in CLASS_OPTIONS and len(words) == 2:
            current.options.add(CLASS_OPTIONS[(keyword, words[1])])
        else:
            raise TableError(f"{where}: unknown line in class {current.name}: {raw.strip()}")
    if current is not None:
        raise TableError(f"{path}: class {current.name} has no 'end'")
    return table


def parse_class_line(words, where):
    external = words[0] == "external"
    if len(words) < 4 or words[2] != ":":
        raise TableError(f"{where}: expected '{words[0]} <Class> : <Base> ...'")
    name, base, rest = words[1], words[3], words[4:]
    expected = None
    header = None
    while rest:
        if rest[0] == "members" and len(rest) >= 2 and not external:
            expected = int(rest[1])
        elif rest[0] == "header" and len(rest) >= 2 and external:
            header = rest[1]
        else:
            raise TableError(f"{where}: unknown word '{rest[0]}' after class {name}")
        rest = rest[2:]
    return ClassDef(name, base, external, expected, where, header)


def parse_version_line(table, words, where):
    """version <Version> : <Base> of <Collector>: the collector's versioned rows are its own."""
    if len(words) != 6 or words[2] != ":" or words[4] != "of":
        raise TableError(f"{where}: expected 'version <Class> : <Base> of <Collector>'")
    name, base, collector_name = words[1], words[3], words[5]
    collector = next((c for c in table.classes if c.name == collector_name), None)
    if collector is None:
        raise TableError(f"{where}: version class {name}: collector {collector_name} is not a "
                         "class above it")
    if collector.version is not None:
        raise TableError(f"{where}: collector {collector_name} has the version class "
                         f"{collector.version.name} already")
    version = ClassDef(name, base, False, None, where)
    version.collector = collector
    collector.version = version
    for member in collector.members:
        if member.has(PER_VERSION):
            version.members.append(Member(version, member.name, member.type_name, member.link,
                                           member.inverse, member.flags, member.options,
                                           member.where))
    return version


def parse_member(owner, words, where):
    if len(words) < 6:
        raise TableError(f"{where}: expected 'member <name> <type> <link> <inverse> <flags>'")
    _, name, type_name, link, inverse, flags_word = words[:6]
    options = set(words[6:])
    unknown = options - MEMBER_OPTIONS
    if unknown:
        raise TableError(f"{where}: {owner.name}::{name}: unknown option {sorted(unknown)[0]}")
    return Member(owner, name, type_name, link, inverse, parse_flags(flags_word, where), options,
                  where)


def parse_index(owner, words, where):
    if len(words) == 2 and words[1] == "identifier":
        owner.indexes.append(("identifier", 0))
    elif len(words) == 3:
        owner.indexes.append((words[1], parse_flags(words[2], where)))
    else:
        raise TableError(f"{where}: expected 'index <path> <options>' or 'index identifier'")


def check(table, known_tables):
    """Refuses a table that would generate wrong code, naming the class and member."""
    known = {}
    # A class described by its own table wins over another table's external view of it.
    for other in known_tables:
        for cls in other.classes:
            known.setdefault(cls.name, cls)
    for other in known_tables:
        for cls in other.externals:
            known.setdefault(cls.name, cls)
    names = set()
    for cls in table.classes:
        if cls.name in names:
            raise TableError(f"{cls.where}: class {cls.name} is described twice")
        names.add(cls.name)

    def lookup(name):
        return table.find(name) or known.get(name)

    # Link rows are checked against the ends of their link class: those come first.
    for cls in table.classes:
        ends = [m.name for m in cls.members[:2]]
        if cls.is_link and ends != list(LINK_ENDS):
            raise TableError(f"{cls.where}: link class {cls.name} must begin with the rows "
                             "adSource and adTarget")
    defined = set(ROOT_CLASSES) | {LINK_BASE} | set(known)
    for cls in table.classes:
        if cls.base not in defined:
            raise TableError(f"{cls.where}: class {cls.name}: base {cls.base} is not defined "
                             "before it")
        defined.add(cls.name)
        check_class(cls, lookup)
    pairs = count_pairs(table, lookup)
    if "classes" in table.expect and table.expect["classes"] != len(table.classes):
        raise TableError(f"{table.path}: {len(table.classes)} classes, expected "
                         f"{table.expect['classes']}")
    if "pairs" in table.expect and table.expect["pairs"] != pairs:
        raise TableError(f"{table.path}: {pairs} relationship pairs, expected "
                         f"{table.expect['pairs']}")


def check_class(cls, lookup):
    if cls.expected_members is not None and cls.expected_members != len(cls.members):
        raise TableError(f"{cls.where}: class {cls.name} has {len(cls.members)} members, "
                         f"expected {cls.expected_members}")
    seen = set()
    for member in cls.members:
        if member.name in seen:
            raise TableError(f"{member.where}: {member.label()} is listed twice")
        seen.add(member.name)
        check_member(member, lookup)
    for path, _ in cls.indexes:
        if path == "identifier":
            continue
        member = cls.member(path)
        if member is None:
            raise TableError(f"{cls.where}: class {cls.name}: index on unknown member {path}")
        if member.storage not in ("text", "borrowed", "number", "unsigned", "short", "pointer"):
            raise TableError(f"{member.where}: {member.label()}: an index needs a text, number "
                             "or plain object pointer")
    if cls.indexes and not cls.has_extent:
        raise TableError(f"{cls.where}: class {cls.name} has indexes but no extent")
    if cls.anywhere and cls.has_extent:
        raise TableError(f"{cls.where}: class {cls.name}: objects outside the database cannot "
                         "join an extent")
    if cls.version is not None and not any(m.per_version for m in cls.members):
        raise TableError(f"{cls.where}: collector {cls.name} has no versioned row")
    if cls.option("versioned_extent") and cls.indexes:
        raise TableError(f"{cls.where}: class {cls.name}: the context's versioned extents keep "
                         "no index")
    if cls.option("lookup_extent") and (cls.version is None or not cls.has_extent):
        raise TableError(f"{cls.where}: class {cls.name}: 'lookup extent' is for versioned "
                         "collectors with an extent; the others never use the identifier cache")
    if cls.option("destructor_check_frozen") and not cls.is_link:
        raise TableError(f"{cls.where}: class {cls.name}: 'destructor check-frozen' is for link "
                         "classes; the other classes check in their destructors already")


def check_member(member, lookup):
    label = member.label()
    stray = member.flags & ~KNOWN_BITS
    if stray:
        raise TableError(f"{member.where}: {label}: flags 0x{member.flags:08x} carry the unknown "
                         f"bits 0x{stray:08x}")
    if member.type_name not in VALUE_TYPES and member.type_name not in ROOT_CLASSES \
            and lookup(member.type_name) is None:
        raise TableError(f"{member.where}: {label}: unknown type '{member.type_name}'")
    kind = member.rel_kind
    if member.relationship:
        if bin(kind).count("1") != 1:
            raise TableError(f"{member.where}: {label}: a relationship needs exactly one kind bit")
        many = kind in (ONE_TO_MANY, MANY_TO_MANY)
        if many != member.collection:
            raise TableError(f"{member.where}: {label}: kind and collection flag disagree")
        if member.type_name in VALUE_TYPES and member.type_name != "DSModelCollection":
            raise TableError(f"{member.where}: {label}: a relationship must name a class")
    elif member.inverse and not member.link_end:
        raise TableError(f"{member.where}: {label}: an inverse on a row that is no relationship")
    if member.storage == "block" and not member.has(SEQUENCE):
        raise TableError(f"{member.where}: {label}: an octet block needs the sequence flag")
    if member.computed and ("hand-setter" in member.options or "hand-getter" in member.options):
        raise TableError(f"{member.where}: {label}: computed members are hand-written already")
    if member.per_version and member.has(ORDERED):
        raise TableError(f"{member.where}: {label}: a versioned row cannot be an ordered list")
    if "clears-any" in member.options and (member.shape != "link_one" or member.owner.version):
        raise TableError(f"{member.where}: {label}: 'clears-any' is for single link rows of "
                         "unversioned classes")
    if "keeps-stored" in member.options and (member.shape != "link_one"
                                             or not member.has(PER_VERSION)
                                             or not (member.owner.version or member.owner.is_version)):
        raise TableError(f"{member.where}: {label}: 'keeps-stored' is for single link rows of "
                         "versioned collectors")
    if "embedded" in member.options and (member.relationship or member.type_name in VALUE_TYPES):
        raise TableError(f"{member.where}: {label}: only an object of a class is embedded")
    # A versioned row's link class names the collector, its inverse the version class: each
    # side is checked where the far side looks for it.
    if member.link_row:
        if not member.owner.is_version:
            check_link_row(member, lookup)
    elif member.owner.is_link and member.name in LINK_ENDS:
        check_link_end(member, lookup)
    elif member.inverse and not member.per_version:
        check_pair(member, lookup)


def check_link_row(member, lookup):
    """A link row names a link class whose end row of this side names the row back."""
    label = member.label()
    link = lookup(member.link) if member.link else None
    if link is None or not link.is_link:
        raise TableError(f"{member.where}: {label}: link class '{member.link}' is no link class "
                         "of the tables")
    end = link.end("adSource" if member.has(LINK_TARGET) else "adTarget")
    if end is None or end.inverse != member.name:
        raise TableError(f"{member.where}: {label}: no end of {link.name} names it back")
    if end.type_name != member.owner.name and end.type_name not in ROOT_CLASSES:
        raise TableError(f"{member.where}: {label}: the end of {link.name} is of class "
                         f"{end.type_name}")


def check_link_end(member, lookup):
    """An end row names the end class's link row as its inverse; the root's rows are known."""
    label = member.label()
    if member.type_name in ROOT_CLASSES:
        if not member.inverse:
            raise TableError(f"{member.where}: {label}: an end needs the end's member")
        return
    far_class = lookup(member.type_name)
    far = far_class.member(member.inverse) if far_class else None
    if far is None or not far.link_row or far.link != member.owner.name:
        raise TableError(f"{member.where}: {label}: {member.type_name}::{member.inverse} is no "
                         f"link row of {member.owner.name}")


def check_pair(member, lookup):
    label = member.label()
    # A computed versioned row stands on the collector: the far side names the collector.
    owner = member.owner
    if member.computed_pair and owner.is_version:
        owner = owner.collector
    far_class = lookup(member.type_name)
    far = far_class.member(member.inverse) if far_class else None
    if far is None:
        raise TableError(f"{member.where}: {label}: inverse {member.type_name}::{member.inverse} "
                         "does not exist")
    if far.inverse != member.name or far.type_name != owner.name:
        raise TableError(f"{member.where}: {label}: inverse {far.label()} does not name it back "
                         f"(it names {far.type_name}::{far.inverse or '-'})")
    if INVERSE_KIND[member.rel_kind] != far.rel_kind:
        raise TableError(f"{member.where}: {label}: kind does not match its inverse {far.label()}")


def count_pairs(table, lookup):
    pairs = set()
    for cls in table.classes:
        for member in cls.members:
            if member.per_version:
                continue
            if member.relationship and member.inverse and not member.link_row:
                # The far side of a computed versioned row names the collector (check_pair).
                owner = cls.collector if member.computed_pair and cls.is_version else cls
                ends = sorted([(owner.name, member.name), (member.type_name, member.inverse)])
                pairs.add(tuple(ends))
    return len(pairs)
