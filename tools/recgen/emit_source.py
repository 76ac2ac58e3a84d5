"""The generated record source: member tables, metadata records, type descriptions, stored
images, index paths and the generated members of every class of a table."""

import cpp_types as ct
import model

PRELUDE = """\
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "brisel/collections.h"
#include "brisel/context.h"
#include "brisel/id_cache.h"
#include "constraints.h"
#include "irvane/typespec.h"
#include "objectstore/database.h"
#include "objectstore/image.h"
#include "storage_roots.h"
#include "ulvane/asserts.h"

namespace {

[[maybe_unused]] bool named(const char* name, const char* member) {
  return std::strcmp(name, member) == 0;
}

// The by-name members test a name against each member in turn: with the name's length taken
// once, a member of another length costs one comparison of numbers.
template <size_t N>
[[maybe_unused]] bool named(const char* name, size_t length, const char (&member)[N]) {
  return length == N - 1 && std::memcmp(name, member, N - 1) == 0;
}

[[maybe_unused]] void assertAt(const char* expression, int line) {
  if (doAsserts()) assertReport(expression, __FILE__, line);
}

[[maybe_unused]] void assertNotFrozen(ADObject* object, int line) {
  if (doAsserts() && object->isFrozen(nullptr)) assertReport("!this->isFrozen()", __FILE__, line);
}

// A one-to-one link row that still holds another link of this version gets a second end.
[[maybe_unused]] void checkSecondLink(ADLink* present, ADLink* link, const char* member,
                                      const char* className) {
  if (present == nullptr || link == nullptr || present == link) return;
  if (present->isFrozen(nullptr)) return;
  LogConstraint(2346, member, className, "1");
  ++constraintErrorCount;
}

// The copy of owner that the current object version may change.
template <class Owner>
[[maybe_unused]] Owner* writableCopy(Owner* owner, int line) {
  auto* newSrc = static_cast<Owner*>(owner->writable());
  if (newSrc == nullptr) assertAt("newSrc", line);
  return newSrc;
}

[[maybe_unused]] void assertPersistent(const void* object, int line) {
  if (doAsserts() && os_segment::of(object) == os_segment::get_transient_segment()) {
    assertReport("os_segment::of(this) != os_segment::get_transient_segment()", __FILE__, line);
  }
}

// The database segment of a segment record; the object's own when it has no record.
[[maybe_unused]] os_segment* databaseSegment(QZCVSegment* record, const void* object) {
  os_segment* segment = record != nullptr ? record->getSegment() : nullptr;
  return segment != nullptr ? segment : os_segment::of(object);
}

[[maybe_unused]] bool sameText(const char* stored, const char* value) {
  return stored == value || (stored != nullptr && value != nullptr && std::strcmp(stored, value) == 0);
}

// Values travel through the untyped by-name interface inside the pointer: numbers as
// numbers, pointers as they are, and anything else (a collection, an identifier) as its address.
template <class Value>
[[maybe_unused]] void* asPointer(Value&& value) {
  using Plain = std::remove_cv_t<std::remove_reference_t<Value>>;
  if constexpr (std::is_pointer_v<Plain>) {
    return const_cast<void*>(static_cast<const void*>(value));
  } else if constexpr (std::is_integral_v<Plain> && std::is_signed_v<Plain>) {
    return reinterpret_cast<void*>(static_cast<intptr_t>(value));
  } else if constexpr (std::is_integral_v<Plain>) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(value));
  } else {
    return const_cast<void*>(static_cast<const void*>(&value));
  }
}

[[maybe_unused]] int32_t pointerAsNumber(void* value) {
  return static_cast<int32_t>(reinterpret_cast<intptr_t>(value));
}

// The value that set() hands to a hand-written setter, taken as the setter's parameter.
template <class Object, class Argument>
[[maybe_unused]] void callSetter(Object* object, void (Object::*setter)(Argument), void* value) {
  if constexpr (std::is_pointer_v<Argument>) {
    (object->*setter)(static_cast<Argument>(value));
  } else {
    (object->*setter)(static_cast<Argument>(reinterpret_cast<intptr_t>(value)));
  }
}

// The elements a destructor walks: a copy, since each step removes from the collection.
[[maybe_unused]] std::vector<void*> snapshot(const os_collection& collection) {
  return collection.elements();
}

[[maybe_unused]] void writeIdentifier(const OIDstructure& oid, os_image_writer& out) {
  out.write_u32(oid.oid1);
  out.write_u32(oid.oid2);
  out.write_u16(oid.oid1_family);
  out.write_u16(oid.oid2_family);
}

[[maybe_unused]] void readIdentifier(OIDstructure& oid, os_image_reader& in) {
  oid.oid1 = in.read_u32();
  oid.oid2 = in.read_u32();
  oid.oid1_family = in.read_u16();
  oid.oid2_family = in.read_u16();
}

[[maybe_unused]] os_backptr* backptrOf(void* object) {
  return static_cast<ADObject*>(object)->_get_backptr();
}

// Every persistent class derives from ADObject alone, first in line, so an object of a class
// this source knows by name only has the address of its ADObject part.
template <class T>
[[maybe_unused]] ADObject* asObject(T* object) {
  return reinterpret_cast<ADObject*>(object);
}

template <class T>
[[maybe_unused]] T* objectAs(ADObject* object) {
  return reinterpret_cast<T*>(object);
}

// Whether link ties source to target, by the two identifiers it keeps.
[[maybe_unused]] bool ties(ADLink* link, ADObject* source, ADObject* target) {
  return link != nullptr && source != nullptr && target != nullptr &&
         link->sourceId() == *source->_get_OID() && link->targetId() == *target->_get_OID();
}

// The neutral answer of a versioned getter when the current object version sees no version.
[[maybe_unused]] os_set& noCollection() {
  return *const_cast<os_set*>(QZCVRoot::emptySet());
}

}  // namespace
"""


def render(table, stem, known_tables=()):
    out = [f"// Generated by tools/recgen/recgen.py from {stem}.records. Do not edit.",
           f'#include "{stem}_records.h"', "", "#include <type_traits>", ""]
    out.append(PRELUDE)
    out += external_typespecs(table)
    known = {}
    # A class described by its own table wins over another table's external view of it.
    for other in known_tables:
        for cls in other.classes:
            known.setdefault(cls.name, cls)
    for other in known_tables:
        for cls in other.externals:
            known.setdefault(cls.name, cls)
    for cls in table.classes:
        out += ClassSource(cls, table, known).render()
    out += global_object(table)
    return "\n".join(out) + "\n"


def global_object(table):
    """The library's global object, constructed after every metadata record above (they are
    statics of this source) and destroyed at unload through the runtime's exit list."""
    if table.global_object is None:
        return []
    name, hook = table.global_object
    out = [f"// {name}", "", f"uint16_t {name}::count = 0;", "",
           f"{name}::{name}() {{", "  if (count++ == 0) {",
           "    // The first object of the process: nothing to set up.", "  }", "}", "",
           f"{name}::~{name}() {{", "  if (--count == 0) {",
           "    // The last object of the process: nothing to release.", "  }", "}", "",
           f"void {name}::newHandler() {{}}", ""]
    if hook is not None:
        out += [f"void {hook}(os_database*) {{}}", ""]
    out += ["namespace {", "", f"{name} the{name};", "", "}  // namespace", ""]
    return out


def external_typespecs(table):
    """Finders of the descriptions of external classes, which this source knows by name only."""
    out = []
    for cls in table.externals:
        out += [f"[[maybe_unused]] const os_typespec* {cls.name}_typespec() {{",
                "  // Null when the program holds no such class: a pointer to one then takes any target.",
                f"  static const os_typespec* const type = os_typespec::find({c_string(cls.name)});",
                "  return type;", "}", ""]
    return ["namespace {", ""] + out + ["}  // namespace", ""] if out else []


def typespec_function(table, name):
    """The function that gives the description of class name."""
    if any(cls.name == name for cls in table.externals):
        return f"{name}_typespec"
    return f"{name}::get_os_typespec"


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


NEUTRAL = {"number": "0", "unsigned": "0", "short": "0", "set": "noCollection()",
           "link_set": "noCollection()"}


class ClassSource:
    def __init__(self, cls, table, known=None):
        self.cls = cls
        self.c = cls.name
        self.table = table
        self.known = known or {}
        self.lines = []

    def lookup(self, name):
        return self.table.find(name) or self.known.get(name)

    @property
    def collector_shape(self):
        """A versioned collector: its own texts and sets live in its class root's segment."""
        return self.cls.version is not None

    @property
    def uses_id_cache(self):
        """A collector's lookups by identifier go through the identifier cache, unless its table
        keeps them to the extent."""
        return self.collector_shape and not self.cls.option("lookup_extent")

    def own_segment(self, who):
        """Where who (an expression of this class) keeps its texts and collections."""
        if self.collector_shape:
            return f"databaseSegment({who}->_collectorSegmentOf(0), {who})"
        return f"{who}->valueSegment()"

    def record_name(self):
        """The metadata record that describes the class: a version class has its collector's."""
        return f"{self.cls.collector.name}_record" if self.cls.is_version else f"{self.c}_record"

    def emit(self, *lines):
        self.lines.extend(lines)

    def render(self):
        self.emit(f"// {self.c}", "")
        self.statics()
        self.image()
        self.constructors()
        if self.cls.has_extent:
            self.extent_members()
        elif self.cls.option("versioned_extent"):
            self.versioned_extent_members()
        elif self.cls.is_version:
            self.version_segment()
        self.create()
        self.plain_members()
        self.destructor()
        self.by_name()
        self.accessors()
        self.link_functions()
        return self.lines

    # Static data: the member table, the metadata record, the type description, index paths.

    def statics(self):
        c = self.c
        self.emit("namespace {", "")
        if self.cls.is_version:
            for path, _ in self.cls.indexes:
                self.index_path(path)
            self.emit("}  // namespace", "")
            return
        self.emit(f"const ADObject_memberData {c}_members[] = {{")
        for m in self.cls.members:
            self.emit(f"    {{{c_string(m.name)}, {c_string(m.type_name)}, {c_string(m.link)}, "
                      f"{c_string(m.inverse)}, 0x{m.flags:08x}u}},")
        self.emit("    {nullptr, nullptr, nullptr, nullptr, 0},", "};", "")
        self.emit(f"ADObject* {c}_createAny(QZCVSegment* segment) {{",
                  f"  return {c}::_create(segment);", "}", "")
        extent = "nullptr"
        if self.cls.has_extent or self.cls.option("versioned_extent"):
            self.emit(f"os_set* {c}_extent() {{",
                      f"  return const_cast<os_set*>({c}::get_classExtent());", "}", "")
            extent = f"{c}_extent"
        version_create = "nullptr"
        version_name = "nullptr"
        if self.cls.version is not None:
            v = self.cls.version.name
            self.emit(f"ADObject* {c}_createVersion(QZCVSegment* segment, KYCollectorClass* collector,",
                      "                             KYVersionClass* previous) {",
                      f"  return {v}::_create(segment, static_cast<{c}*>(collector), "
                      f"static_cast<{v}*>(previous));", "}", "")
            version_create = f"{c}_createVersion"
            version_name = c_string(v)
        self.emit(f"ADObject_metaData {c}_record({c}_createAny, {version_create}, {extent}, "
                  f"{c_string(c)}, {version_name}, {c_string(self.cls.base)}, sizeof({c}), "
                  f"{c}_members);", "")
        for path, _ in self.cls.indexes:
            self.index_path(path)
        self.emit("}  // namespace", "")

    def index_path(self, path):
        c = self.c
        element_type = c_string(c + "*")
        # Paths of numbers give the number itself, which their indexes hold as it is.
        if path == "identifier":
            self.emit(f"int64_t {c}_oid1Key(const void* element) {{",
                      f"  return static_cast<const {c}*>(element)->_get_oid1();",
                      "}", "",
                      f'const os_index_path {c}_oid1Path({element_type}, "OID.OID.oid1", '
                      f"{c}_oid1Key, backptrOf);", "")
            return
        member = self.cls.member(path)
        if member.storage in ("text", "borrowed"):
            result = "std::string"
            key = f"os_index_key::text(static_cast<const {c}*>(element)->_get_{path}())"
        elif member.storage == "pointer":
            # The target's address: indexes are rebuilt in memory at every open, after the
            # pointers are, so the key needs no stored form.
            result = "int64_t"
            key = (f"static_cast<int64_t>(reinterpret_cast<intptr_t>("
                   f"static_cast<const {c}*>(element)->_get_{path}()))")
        else:
            result = "int64_t"
            key = f"static_cast<const {c}*>(element)->_get_{path}()"
        self.emit(f"{result} {c}_{path}Key(const void* element) {{", f"  return {key};", "}",
                  "",
                  f"const os_index_path {c}_{path}Path({element_type}, {c_string(path)}, "
                  f"{c}_{path}Key, backptrOf);", "")

    # The stored image: the base part first, then the rows in table order.

    def image(self):
        c = self.c
        base = self.cls.base
        self.emit(f"void {c}_image::construct(void* at) {{",
                  f"  new (at) {c}(ADObject::LoadTag{{}});", "}", "",
                  f"void {c}_image::write(const void* object, os_image_writer& out) {{",
                  f"  const {c}* self = static_cast<const {c}*>(object);")
        if base == "ADObject":
            self.emit("  writeIdentifier(self->_get_OID()->OID, out);")
        elif self.cls.is_link:
            self.emit("  writeIdentifier(self->_get_OID()->OID, out);",
                      "  ADLink::writeEnds(self, out);")
        else:
            self.emit(f"  {base}_image::write(self, out);")
        for m in self.stored():
            self.emit("  " + self.write_member(m))
        self.emit("}", "", f"void {c}_image::read(void* object, os_image_reader& in) {{",
                  f"  {c}* self = static_cast<{c}*>(object);")
        if base == "ADObject":
            self.emit("  readIdentifier(self->_get_OID()->OID, in);")
        elif self.cls.is_link:
            self.emit("  readIdentifier(self->_get_OID()->OID, in);",
                      "  ADLink::readEnds(self, in);")
        else:
            self.emit(f"  {base}_image::read(self, in);")
        for m in self.stored():
            self.emit("  " + self.read_member(m, self.table))
        self.emit("}", "", f"void {c}_image::discard(void* object) {{",
                  f"  ADObject::discard(static_cast<{c}*>(object));", "}", "")
        layout = ";".join(f"{m.name} {m.type_name} {m.flags:x}" for m in self.cls.members)
        # The link base is abstract and has no description of its own.
        no_base = base in model.ROOT_CLASSES or self.cls.is_link
        base_type = "" if no_base else ", " + typespec_function(self.table, base)
        self.emit("namespace {", "",
                  f"const os_typespec {c}_type({c_string(c)}, sizeof({c}), "
                  f"os_fingerprint({c_string(c + ':' + base + ':' + layout)}), "
                  f"{c}_image::construct, {c}_image::write, {c}_image::read, "
                  f"{c}_image::discard, backptrOf{base_type});", "", "}  // namespace", "",
                  f"const os_typespec* {c}::get_os_typespec() {{", f"  return &{c}_type;", "}",
                  "")

    def stored(self):
        return [m for m in self.cls.own_members if not m.computed and not m.link_end]

    @staticmethod
    def write_member(m):
        storage = m.storage
        field = f"self->{m.name}"
        if storage == "number":
            return f"out.write_i32({field});"
        if storage in ("unsigned", "short"):
            return f"out.write_u32({field});"
        if storage == "oid":
            return f"writeIdentifier({field}, out);"
        if storage in ("set", "list", "text_list", "link_set"):
            return f"{field}.write_image(out);"
        if storage == "embedded":
            return f"{m.type_name}_image::write(&{field}, out);"
        return f"out.write_pointer({field});"

    @staticmethod
    def read_member(m, table):
        """The read of a member; a pointer is read as one to what the member's type says."""
        storage = m.storage
        field = f"self->{m.name}"
        if storage == "number":
            return f"{field} = in.read_i32();"
        if storage in ("unsigned", "short"):
            return f"{field} = in.read_u32();"
        if storage == "oid":
            return f"readIdentifier({field}, in);"
        if storage in ("set", "list", "text_list", "link_set"):
            return f"{field}.read_image(in);"
        if storage in ("text", "borrowed"):
            return f"in.read_text({field});"
        if storage == "block":
            return f"in.read_pointer({field}, ADObject_sequence::get_os_typespec);"
        if storage == "reference":
            return f"in.read_pointer({field}, os_reference::get_os_typespec);"
        if storage == "embedded":
            return f"{m.type_name}_image::read(&{field}, in);"
        if storage == "set_pointer":
            return f"in.read_pointer({field}, os_set::get_os_typespec);"
        return f"in.read_pointer({field}, {typespec_function(table, m.element_class)});"

    # Construction and the class extent.

    def constructors(self):
        c = self.c
        base = self.cls.base
        # Embedded objects are restored with their owner: they too take the load constructor.
        embedded = "".join(f", {m.name}(tag)" for m in self.cls.own_members
                           if m.storage == "embedded")
        self.emit(f"{c}::{c}(LoadTag tag) : {base}(tag){embedded} {{}}", "")
        if self.cls.option("hand_constructor"):
            if self.has_init_member():
                self.init_member()
            return
        if self.cls.is_version:
            collector = self.cls.collector.name
            # The first version class stands on the view root; the others on a version class.
            base_call = f"{base}()" if base == "ADViewRoot" else f"{base}(collector, previous)"
            self.emit(f"{c}::{c}({collector}* collector, {c}* previous) : {base_call} {{")
            if base == "ADViewRoot":
                self.emit("  (void)collector;", "  (void)previous;")
        else:
            self.emit(f"{c}::{c}() {{")
        if self.cls.anywhere:
            self.emit(f"  {c}Init();")
        elif self.cls.is_version and not self.cls.has_extent:
            self.emit(f"  {c}Init();")
        elif not self.cls.has_extent:
            self.emit("  assertPersistent(this, __LINE__);")
        elif self.cls.option("init_in_constructor"):
            self.init_steps()
        else:
            self.emit(f"  {c}Init();")
        self.emit("}", "")
        if self.has_init_member():
            self.init_member()

    def has_init_member(self):
        with_init = self.cls.has_extent or self.cls.is_version
        return self.cls.anywhere or (with_init and not self.cls.option("init_in_constructor"))

    def init_member(self):
        self.emit(f"void {self.c}::{self.c}Init() {{")
        if self.cls.anywhere:
            self.emit("  // Nothing to set up: the object may be transient or part of another one.")
        else:
            self.init_steps()
        self.emit("}", "")

    def versioned_extent_name(self):
        """A collector and its version class share the context's versioned extent."""
        return self.cls.collector.name if self.cls.is_version else self.c

    def versioned_extent_members(self):
        """The context's versioned extent holds the versions only: the collector's class extent
        is its versions in the current context, and both live in the context's segment."""
        name = c_string(self.versioned_extent_name())
        self.emit(f"const os_set* {self.c}::get_classExtent() {{",
                  "  if (currentContext == nullptr) return QZCVRoot::emptySet();",
                  f"  return currentContext->get_versionedClassExtent({name}, nullptr);", "}", "",
                  f"QZCVSegment* {self.c}::segmentOf(int size) {{",
                  f"  return ADObject::segmentOf({name}, size);", "}", "")

    def init_steps(self):
        c = self.c
        element_type = c_string(c + "*")
        if not self.cls.has_extent:
            self.emit("  assertPersistent(this, __LINE__);")
            if self.cls.option("versioned_extent"):
                self.emit("  if (currentContext != nullptr) {",
                          f"    currentContext->addTo_versionedClassExtent("
                          f"{c_string(self.versioned_extent_name())}, this);", "  }")
            return
        self.emit("  assertPersistent(this, __LINE__);",
                  f"  QZCVRoot* root = QZCVRoot::get_unversionedRoot({c_string(c)}, 0, nullptr);",
                  "  os_set& extent = root->_get_value();")
        if self.cls.indexes:
            self.emit("  if (extent.cardinality() == 0) {")
            for path, options in self.cls.indexes:
                if path == "identifier":
                    self.emit(f"    ADViewRoot::createIdIndex(&extent, {element_type});")
                else:
                    self.emit(f"    createIndex(extent, {element_type}, {c_string(path)}, "
                              f"{options}, 0, 0);")
            self.emit("    extent.change_rep(128, os_rep(7, 0xFFFFFFFFu), 0);", "  }")
        self.emit("  collInsert(extent, this, databaseSegment(root->_get_extentSegment(), root));")

    def version_segment(self):
        """A version lives in the segment of its object version: the current context's."""
        self.emit(f"QZCVSegment* {self.c}::segmentOf(int size) {{",
                  f"  return ADObject::segmentOf({c_string(self.cls.collector.name)}, size);",
                  "}", "")

    def extent_members(self):
        c = self.c
        self.emit(f"const os_set* {c}::get_classExtent() {{",
                  f"  return ADObject::get_unversionedClassExtent(const_cast<char*>({c_string(c)}), 0, 0);", "}", "")
        if self.cls.is_version:
            self.version_segment()
        else:
            self.emit(f"QZCVSegment* {c}::segmentOf(int size) {{",
                      f"  return QZCVRoot::get_unversionedRoot({c_string(c)}, 0, nullptr)->getSegment(size);",
                      "}", "")
        if self.cls.on_root:
            return
        self.emit(f"void {c}::_set_oid1(uint32_t value) {{",
                  "  // The extent is indexed on oid1: the object leaves it while the number changes.",
                  "  os_set& extent = *const_cast<os_set*>(get_classExtent());",
                  "  const bool wasIn = extent.remove(this);",
                  "  ADObject::_set_oid1(value);",
                  "  if (wasIn) extent.insert(this);")
        if self.uses_id_cache:
            self.emit("  // A lookup that found no collector under the new identifier finds this one now.",
                      "  idCacheForgetAbsence(&_get_OID()->OID);")
        self.emit("}", "",
                  f"{c}* {c}::getById(const OIDstructure* oid) {{",
                  "  if (oid == nullptr) return getById(static_cast<const OIDtype*>(nullptr));",
                  "  const OIDtype identifier(oid);",
                  "  return getById(&identifier);", "}", "",
                  f"{c}* {c}::getById(const OIDtype* oid) {{")
        if self.uses_id_cache:
            # Collectors are asked for by identifier all the time: the cache answers first and
            # keeps the extent's answer, an absence too.
            self.emit("  if (oid == nullptr) return nullptr;",
                      "  int known = 0;",
                      "  ADObject* cached = idCacheRetrieve(0, &oid->OID, nullptr, &known);",
                      f"  if (known) return static_cast<{c}*>(cached);",
                      f"  {c}* found = static_cast<{c}*>(ADViewRoot::getById(oid, get_classExtent()));",
                      "  idCacheStore(0, found, nullptr);",
                      "  return found;", "}", "")
        else:
            self.emit(f"  return static_cast<{c}*>(ADViewRoot::getById(oid, get_classExtent()));",
                      "}", "")

    def create(self):
        c = self.c
        if self.cls.is_version:
            collector = self.cls.collector.name
            self.emit(f"{c}* {c}::_create(QZCVSegment* segment, {collector}* collector, "
                      f"{c}* previous) {{")
            arguments = "collector, previous"
        else:
            self.emit(f"{c}* {c}::_create(QZCVSegment* segment) {{")
            arguments = ""
        if self.cls.option("versioned_extent"):
            self.emit("  // A frozen context takes no new objects into its extent.",
                      "  if (currentContext != nullptr && currentContext->isFrozen()) return nullptr;")
        self.emit("  os_segment* storage = segment != nullptr ? segment->getSegment() : nullptr;",
                  "  void* memory = storage != nullptr ? storage->allocate(sizeof("
                  f"{c}), get_os_typespec()) : nullptr;",
                  "  if (memory == nullptr) return nullptr;",
                  f"  {c}* result = new (memory) {c}({arguments});",
                  "  if (constraintChangeLog) constraintChangeLog->logCreate(result);",
                  "  return result;", "}", "")

    def plain_members(self):
        c = self.c
        base = self.cls.base
        self.emit(f"int {c}::isA(const char* name) const {{",
                  f"  return name != nullptr && named(name, {c_string(c)}) ? 1 : {base}::isA(name);",
                  "}", "")
        if self.cls.is_link and not self.cls.option("hand_constraints"):
            self.link_constraints()
        elif not self.cls.option("hand_constraints"):
            self.emit(f"void {c}::adRunCreateConstraints() {{",
                      f"  {base}::adRunCreateConstraints();", "}", "",
                      f"void {c}::adRunUpdateConstraints(char* name) {{",
                      f"  {base}::adRunUpdateConstraints(name);", "}", "")
        self.emit(f"ADRelAttributeData* {c}::getRelAttributeData(char*) {{",
                  "  return nullptr;", "}", "")
        if self.cls.is_version:
            record = self.record_name()
            self.emit(f"ADObject_metaData* {c}::classMetaData() const {{",
                      f"  return &{record};",
                      "}", "", f"const char* {c}::classOf() const {{",
                      f"  return {record}.versionClassName;", "}", "")
            return
        self.emit(f"ADObject_metaData* {c}::classMetaData() const {{",
                  f"  if ({c}_record.baseRecord == nullptr) {{",
                  f"    {c}_record.baseRecord = {base}::classMetaData();", "  }",
                  f"  return &{c}_record;", "}", "")

    def end_checks(self, operation, source, target):
        lines = []
        for end, role, value in (("adSource", "linkSource", source),
                                 ("adTarget", "linkTarget", target)):
            row = self.cls.end(end)
            far = row.type_name
            lines += [f"  if (ADRelAttributeData* data = {far}::getRelAttributeData("
                      f"const_cast<char*>({c_string(row.inverse)}))) {{",
                      f"    ADVerifyMinMax check(const_cast<char*>({c_string(far)}), "
                      f"const_cast<char*>({c_string(operation)}), "
                      f"const_cast<char*>({c_string(role)}), "
                      f"const_cast<char*>({c_string(row.inverse)}), data->relName, "
                      "data->minCount, data->maxCount, data->kind);",
                      f"    constraintErrorCount += check.fire({value});",
                      "    delete data;", "  }"]
        return lines

    def link_constraints(self):
        c = self.c
        self.emit(f"void {c}::adRunCreateConstraints() {{")
        self.emit(*self.end_checks("create", "_get_adSource(nullptr)", "_get_adTarget(nullptr)"))
        self.emit("  ADLink::adRunCreateConstraints();", "}", "",
                  f"void {c}::adRunDeleteConstraints(ADObject* source, ADObject* target) {{")
        self.emit(*self.end_checks("delete", "source", "target"))
        self.emit("}", "", f"void {c}::adRunUpdateConstraints(char* name) {{",
                  "  ADLink::adRunUpdateConstraints(name);", "}", "")

    # Destruction: the template's steps, then the cascade of the relationships.

    def destructor(self):
        c = self.c
        versioned = self.collector_shape or self.cls.is_version
        if self.cls.option("term"):
            self.emit(f"void {c}::{c}Term() {{")
        else:
            self.emit(f"{c}::~{c}() {{")
        self.emit("  if (ADObject::isDiscarding()) return;")
        # Collectors and versions check the frozen state in their hand-written destructors;
        # link classes only when their table asks.
        if (not self.cls.is_link and not versioned) or self.cls.option("destructor_check_frozen"):
            self.emit("  if (doAsserts() && isFrozen(nullptr)) assertAt(\"!this->isFrozen()\", __LINE__);")
        segment = "_collectorSegmentOf(0)" if self.collector_shape else "_segmentOf(0)"
        self.emit("  const int wasDestructed = isDestructed();")
        accounts = ["  if (!wasDestructed) {",
                    f"    QZCVSegment* segment = {segment};",
                    "    if (segment != nullptr) segment->reclaim(ptrStorage() + classSize());",
                    "  }"]
        # Collectors and versions leave the change log to their bases' destructors.
        if not versioned:
            accounts += ["  if (constraintChangeLog) constraintChangeLog->unLogCreate(this);",
                         "  if (constraintChangeLog) constraintChangeLog->unLogUpdate(this);",
                         "  if (constraintChangeLog) constraintChangeLog->logDeletedOID(_get_OID());"]
        if self.cls.anywhere:
            # A transient object took no space of a segment and was never logged.
            accounts = (["  if (os_segment::of(this) != os_segment::get_transient_segment()) {"]
                        + ["  " + line for line in accounts] + ["  }"])
        self.emit(*accounts)
        if self.cls.has_extent:
            self.emit("  {",
                      f"    QZCVRoot* root = QZCVRoot::get_unversionedRoot({c_string(c)}, 0, nullptr);",
                      "    collRemove(root->_get_value(), this, "
                      "databaseSegment(root->_get_extentSegment(), root));", "  }")
        elif self.cls.option("versioned_extent") and self.cls.is_version:
            self.emit("  if (currentContext != nullptr) {",
                      f"    currentContext->removeFrom_versionedClassExtent("
                      f"{c_string(self.versioned_extent_name())}, this);", "  }")
        if self.cls.is_version:
            self.emit(f"  destructRelObjs({c_string(c)});")
        if self.cls.is_link:
            self.emit("  cleanup();")
        self.emit("  setDestructed();")
        for m in self.cls.own_members:
            self.cascade(m)
        for m in self.cls.own_members:
            if m.storage != "text" or m.computed:
                continue
            if self.collector_shape:
                self.emit("  os_touch(this);",
                          f"  this->{m.name} = freeString(this->{m.name}, nullptr);")
            else:
                self.emit(f"  deleteString(const_cast<char*>({c_string(m.name)}), &this->{m.name});")
        for m in self.cls.own_members:
            if m.storage == "text_list":
                # The list owns its texts: without this they would stay in the database.
                self.emit(f"  for (void* text : snapshot(this->{m.name})) {{",
                          "    freeString(static_cast<char*>(text), os_segment::of(this));", "  }")
        for m in self.cls.own_members:
            if m.storage == "block":
                self.emit(f"  deleteSequence(const_cast<char*>({c_string(m.name)}), &this->{m.name});")
        for m in self.cls.own_members:
            if m.storage == "embedded":
                self.emit(f"  this->{m.name}.setDestructed();")
        if not versioned:
            self.emit("  if (!wasDestructed) {", "    deleteLinks();",
                      "    ADViewRoot* controller = findController(nullptr);",
                      "    if (controller != nullptr && controller != static_cast<ADObject*>(this)) {",
                      "      controller->removeFromPlasma(this, nullptr);", "    }", "  }")
        else:
            self.emit("  (void)wasDestructed;")
        self.emit("}", "")

    def cascade(self, m):
        # Rows held by link objects go with deleteLinks().
        if not m.relationship or not m.inverse or m.link_row or m.computed:
            return
        far = f"{m.type_name}_{m.inverse}"
        kind = m.rel_kind
        name = "this->" + m.name
        if kind == model.MANY_TO_ONE and m.owning:
            # The last member takes its owner along; any other only leaves the collection.
            self.emit(f"  if ({name} != nullptr) {{",
                      f"    os_collection& members = {name}->_get_{m.inverse}();",
                      "    if (members.cardinality() == 1 && members.contains(this)) {",
                      f"      delete asObject({name});",
                      "    } else {",
                      f"      _delrel_{far}({name}, this);", "    }", "  }")
        elif kind == model.MANY_TO_ONE:
            self.emit(f"  if ({name} != nullptr) _delrel_{far}({name}, this);")
        elif kind == model.ONE_TO_ONE and m.owning:
            self.emit(f"  if ({name} != nullptr) delete static_cast<ADObject*>(static_cast<void*>({name}));")
        elif kind == model.ONE_TO_ONE:
            self.emit(f"  if ({name} != nullptr) _setrel_{far}({name}, nullptr);")
        else:
            element = m.element_class
            if kind == model.ONE_TO_MANY and m.owning:
                step = "delete static_cast<ADObject*>(element);"
            elif kind == model.ONE_TO_MANY:
                step = f"_setrel_{far}(static_cast<{element}*>(element), nullptr);"
            else:
                step = f"_delrel_{far}(static_cast<{element}*>(element), this);"
            # An element that an earlier step took out of the collection is passed over.
            self.emit(f"  for (void* element : snapshot({name})) {{",
                      f"    if (element != nullptr && {name}.contains(element)) {step}", "  }")

    # By-name access.

    def by_name(self):
        c = self.c
        base = self.cls.base
        guard_writes = (self.cls.on_root or self.cls.is_link
                        or self.cls.option("setters_check_frozen"))
        self.emit(f"void* {c}::get(const char* name) const {{",
                  f"  if (name == nullptr) return {base}::get(name);",
                  "  [[maybe_unused]] const size_t length = std::strlen(name);")
        for m in self.cls.members:
            self.emit(f"  if (named(name, length, {c_string(m.name)})) "
                      f"return {self.get_value(m)};")
        self.emit(f"  return {base}::get(name);", "}", "")

        self.emit(f"void {c}::set(const char* name, void* value) {{")
        if guard_writes:
            self.emit("  assertNotFrozen(this, __LINE__);")
        self.emit(f"  if (name == nullptr) return {base}::set(name, value);",
                  "  [[maybe_unused]] const size_t length = std::strlen(name);")
        for m in self.cls.members:
            if m.per_version:
                if ct.has_forwarding_setter(m):
                    self.emit(f"  if (named(name, length, {c_string(m.name)})) {{",
                              f"    {self.forward_set_call(m)};", "    return;", "  }")
            elif m.link_end or m.link_row:
                self.emit(f"  if (named(name, length, {c_string(m.name)})) {{",
                          f"    {self.set_call(m)};", "    return;", "  }")
            elif ct.has_setter(m):
                self.emit(f"  if (named(name, length, {c_string(m.name)})) "
                          f"return {self.set_call(m)};")
        self.emit(f"  {base}::set(name, value);", "}", "")

        self.emit(f"void {c}::assign(const char* name, void* value) {{")
        if guard_writes:
            self.emit("  assertNotFrozen(this, __LINE__);")
        self.emit(f"  if (name == nullptr) return {base}::assign(name, value);",
                  "  [[maybe_unused]] const size_t length = std::strlen(name);")
        for m in self.cls.members:
            if m.read_only or m.computed:
                continue
            if m.per_version:
                self.emit(f"  if (named(name, length, {c_string(m.name)})) "
                          "return assignVersioned(name, value);")
                continue
            self.emit(f"  if (named(name, length, {c_string(m.name)})) {{")
            self.emit(*["    " + line for line in self.assign_steps(m)])
            self.emit("    return;", "  }")
        self.emit(f"  {base}::assign(name, value);", "}", "")
        if self.cls.version is not None:
            v = self.cls.version.name
            self.emit(f"void {c}::assignVersioned(const char* name, void* value) {{",
                      "  if (materialize(nullptr, 0) == nullptr) return;",
                      f"  {v}* pVer = static_cast<{v}*>(latestVersion(nullptr));",
                      '  if (pVer == nullptr) return assertAt("pVer", __LINE__);',
                      "  pVer->assign(name, value);", "}", "")

    @staticmethod
    def get_value(m):
        storage = m.storage
        if m.per_version:
            return f"asPointer(_get_{m.name}())"
        if storage == "link_end":
            return f"asPointer(_get_{m.name}(nullptr))"
        if storage == "link_set":
            return f"asPointer(&this->{m.name})"
        if storage in ("computed", "reference") or "hand-getter" in m.options:
            return f"asPointer(_get_{m.name}())"
        if storage in ("oid", "set", "list", "text_list"):
            return f"asPointer(&this->{m.name})"
        return f"asPointer(this->{m.name})"

    @staticmethod
    def forward_set_call(m):
        """set() of a versioned row, through the collector's forwarding setter."""
        storage = m.shape
        arg = ct.setter_arg(m)
        if storage in ("number", "unsigned"):
            return f"_set_{m.name}(static_cast<{arg}>(pointerAsNumber(value)))"
        if storage == "short":
            return f"_set_{m.name}(static_cast<uint16_t>(reinterpret_cast<uintptr_t>(value)))"
        return f"_set_{m.name}(static_cast<{arg}>(value))"

    @staticmethod
    def set_call(m):
        if m.link_end:
            return f"_set_{m.name}(static_cast<ADObject*>(value))"
        if m.computed or "hand-setter" in m.options:
            return f"callSetter(this, &{m.owner.name}::_set_{m.name}, value)"
        storage = m.storage
        arg = ct.setter_arg(m)
        if storage in ("number", "unsigned"):
            return f"_set_{m.name}(static_cast<{arg}>(pointerAsNumber(value)))"
        if storage == "short":
            return f"_set_{m.name}(static_cast<uint16_t>(reinterpret_cast<uintptr_t>(value)))"
        return f"_set_{m.name}(static_cast<{arg}>(value))"

    def assign_steps(self, m):
        storage = m.storage
        name = "this->" + m.name
        if "hand-assign" in m.options:
            return [f"_assign_{m.name}(value);"]
        if storage == "link_end":
            return [f"assign_{m.name}(static_cast<ADObject*>(value));"]
        if storage == "link_set":
            return ['assertAt("0", __LINE__);']
        if m.indexed:
            return ["set(name, value);"]
        if storage in ("set", "list", "text_list"):
            return ['assertAt("0", __LINE__);']
        if storage == "oid":
            return ["if (value == nullptr) return;", "os_touch(this);",
                    f"{name} = *static_cast<const OIDstructure*>(value);"]
        if storage == "pointer":
            return [f"_set_{m.name}(static_cast<const {m.type_name}*>(value));"]
        if storage == "single" and m.inverse and self.cls.is_version:
            # A version copied from its predecessor joins the far side's collection too, so
            # that the far object's destruction reaches it.
            return [f"_set_{m.name}(static_cast<{m.type_name}*>(value));"]
        if storage == "embedded":
            return [f"_set_{m.name}(static_cast<const {m.type_name}*>(value));"]
        if storage == "set_pointer":
            return [f"_set_{m.name}(static_cast<os_set*>(value));"]
        if storage in ("number", "unsigned", "short"):
            cast = "int32_t" if storage == "number" else "uint32_t"
            return ["os_touch(this);",
                    f"{name} = static_cast<{cast}>(reinterpret_cast<intptr_t>(value));"]
        return ["os_touch(this);", f"{name} = static_cast<{ct.slot_type(m)}>(value);"]

    # Typed setters.

    def accessors(self):
        for m in self.cls.members:
            if m.per_version:
                self.forwarders(m)
            elif ct.has_generated_setter(m):
                self.setter(m)
            if self.cls.is_version and m.link_row:
                self.delete_link_member(m)

    def forwarders(self, m):
        """A collector's versioned row: read in the version the current object version sees,
        written into the current object version's own version, made first."""
        c = self.c
        v = self.cls.version.name
        result = ct.getter_result(m)
        neutral = NEUTRAL.get(m.shape, "nullptr")
        self.emit(f"{result} {c}::_get_{m.name}() const {{",
                  f"  {v}* pVer = static_cast<{v}*>(latestVersion(nullptr));",
                  "  if (pVer == nullptr) {", '    assertAt("pVer", __LINE__);',
                  f"    return {neutral};", "  }", f"  return pVer->_get_{m.name}();", "}", "")
        if not ct.has_forwarding_setter(m):
            return
        answer = "nullptr" if m.link_row else ""
        self.emit(f"{ct.setter_result(m)} {c}::_set_{m.name}({ct.setter_arg(m)} value) {{",
                  "  // No version of the current object version's own: nothing is written.",
                  f"  if (materialize(nullptr, {m.change_type}) == nullptr) return {answer};",
                  f"  {v}* pVer = static_cast<{v}*>(latestVersion(nullptr));",
                  "  if (pVer == nullptr) {", '    assertAt("pVer", __LINE__);',
                  f"    return {answer};", "  }", f"  return pVer->_set_{m.name}(value);", "}", "")

    def link_ends(self, m, collector, far):
        """The source and target of a row's links: the collector is the source of a row with
        0x800."""
        return (collector, far) if m.has(model.LINK_TARGET) else (far, collector)

    def link_class(self, m):
        link = self.lookup(m.link)
        if link is None or not link.is_link:
            raise model.TableError(f"{m.where}: {m.label()}: link class {m.link} is not known")
        return link

    def version_link_setter(self, m):
        """A version's link row: the link that ties the collector and far (a `keeps-stored` row:
        any link the row holds), made when none does."""
        c = self.c
        link = self.link_class(m)
        src = link.end("adSource").type_name
        tgt = link.end("adTarget").type_name
        source, target = self.link_ends(m, "collector", "asObject(value)")
        self.emit(f"ADLink* {c}::_set_{m.name}({ct.setter_arg(m)} value) {{",
                  "  if (value == nullptr || !asObject(value)->isVisible()) return nullptr;",
                  "  ADObject* collector = getCollector();")
        if m.collection:
            self.emit(f"  if (ADLink* found = ADLink::findMatch(this->{m.name}, {source}, {target})) "
                      "return found;")
        elif "keeps-stored" in m.options:
            self.emit("  // The link the row holds answers, whatever object it comes from.",
                      f"  if (this->{m.name} != nullptr) return static_cast<ADLink*>(asObject(this->{m.name}));")
        else:
            self.emit(f"  ADLink* stored = asObject(this->{m.name}) != nullptr ? "
                      f"static_cast<ADLink*>(asObject(this->{m.name})) : nullptr;",
                      f"  if (ties(stored, {source}, {target})) return stored;")
        self.emit(f"  return _setrel_{m.link}(objectAs<{src}>({source}), objectAs<{tgt}>({target}));",
                  "}", "")

    def delete_link_member(self, m):
        c = self.c
        held = (f"this->{m.name}.contains(link)" if m.collection
                else f"this->{m.name} == link")
        self.emit(f"void {c}::_delete_{m.name}({m.link}* link) {{",
                  f"  if (link != nullptr && {held}) {{",
                  "    ADLink::delete_link(static_cast<ADLink*>(asObject(link)));", "  }", "}", "")

    def link_setter(self, m):
        c = self.c
        link = m.link
        ends = "this, value" if m.has(model.LINK_TARGET) else "value, this"
        self.emit(f"ADLink* {c}::_set_{m.name}({ct.setter_arg(m)} value) {{",
                  "  assertNotFrozen(this, __LINE__);",
                  f"  return _setrel_{link}({ends});", "}", "")

    def setter(self, m):
        if m.link_row and self.cls.is_version:
            return self.version_link_setter(m)
        if m.link_row:
            return self.link_setter(m)
        c = self.c
        name = m.name
        storage = m.storage
        arg = ct.setter_arg(m)
        self.emit(f"void {c}::_set_{name}({arg} value) {{")
        if self.cls.option("setters_check_frozen") and storage not in ("number", "unsigned", "short"):
            self.emit("  assertNotFrozen(this, __LINE__);")
        indexed = self.keeps_index(m)
        if indexed:
            self.emit("  const ptrdiff_t slotDistance = reinterpret_cast<const char*>(_get_backptr()) -",
                      f"                               reinterpret_cast<const char*>(&this->{name});",
                      f"  _get_backptr()->break_link(&this->{name}, &this->{name}, slotDistance);")
        self.emit(*["  " + line for line in self.setter_body(m)])
        if indexed:
            self.emit(f"  _get_backptr()->make_link(&this->{name}, &this->{name}, slotDistance);")
        self.emit("}", "")

    def keeps_index(self, m):
        """Whether the setter keeps an index: an indexed member, or a plain object pointer that
        an index line names (pointer rows carry no index flag)."""
        if m.indexed:
            return True
        return m.storage == "pointer" and any(path == m.name for path, _ in self.cls.indexes)

    def setter_body(self, m):
        name = "this->" + m.name
        storage = m.storage
        if storage == "text" and self.collector_shape:
            # A collector's own texts live in its class root's segment; any other pointer
            # replaces the stored text.
            return [f"if ({name} != value) {{",
                    f"  os_segment* segment = {self.own_segment('this')};",
                    "  char* copy = value != nullptr ? dupString(value, segment) : nullptr;",
                    f"  char* old = {name};", "  os_touch(this);", f"  {name} = copy;",
                    "  freeString(old, segment);", "}"]
        if storage == "embedded":
            return ["if (value == nullptr) return;", "os_touch(this);", f"{name} = *value;"]
        if storage == "set_pointer":
            return ["os_touch(this);", f"{name} = value;"]
        if storage == "text":
            return [f"if (!sameText({name}, value)) {{",
                    "  // Copied before the old text goes: value may point into it.",
                    "  char* copy = value != nullptr ? dupString(value, this->valueSegment()) : nullptr;",
                    f"  deleteString(const_cast<char*>({c_string(m.name)}), &{name});",
                    "  os_touch(this);", f"  {name} = copy;", "}"]
        if storage == "block":
            return [f"if ({name} == value) return;",
                    "ADObject_sequence* copy = dupSequence(value, this->valueSegment());",
                    f"deleteSequence(const_cast<char*>({c_string(m.name)}), &{name});",
                    "os_touch(this);", f"{name} = copy;"]
        if storage == "borrowed":
            return ["os_touch(this);", f"{name} = const_cast<char*>(value);"]
        if storage == "short":
            return ["os_touch(this);", f"{name} = value;"]
        if storage == "oid":
            return ["if (value == nullptr) return;", "os_touch(this);", f"{name} = *value;"]
        if storage == "pointer":
            return ["os_touch(this);", f"{name} = const_cast<{m.type_name}*>(value);"]
        if storage == "single":
            return self.single_setter_body(m)
        if storage in ("set", "list"):
            return self.collection_setter_body(m)
        return ["os_touch(this);", f"{name} = value;"]

    def single_setter_body(self, m):
        own = f"_setrel_{self.c}_{m.name}(this, value);"
        if not m.inverse:
            return [own]
        return [own, f"if (value != nullptr) _setrel_{m.type_name}_{m.inverse}(value, this);"]

    def collection_setter_body(self, m):
        own = f"_setrel_{self.c}_{m.name}(this, value);"
        if not m.relationship:
            return [f"if (value != nullptr) collInsert(this->{m.name}, value, this->valueSegment());"]
        if not m.inverse:
            return [own]
        far = f"_setrel_{m.type_name}_{m.inverse}(value, this);"
        if m.rel_kind == model.MANY_TO_MANY:
            return [own, f"if (value != nullptr) {far}"]
        return [f"if (value != nullptr) {far}", own]

    # The exported link and unlink steps.

    def link_functions(self):
        for m in self.cls.members:
            if m.computed_pair:
                self.computed_pair_function(m)
            elif m.per_version and m.link_row:
                self.versioned_link_row_functions(m)
            elif m.per_version or (self.cls.is_version and m.link_row):
                continue
            elif m.link_row:
                self.link_row_functions(m)
            elif ct.has_link_functions(m):
                self.link_function(m)
        if self.cls.is_link:
            self.link_class_functions()

    def computed_pair_function(self, m):
        """The far side's step of a relationship that this side does not store: nothing to do.
        A versioned row's step is the collector's."""
        if self.cls.is_version:
            return
        c = self.c
        self.emit(f"void _setrel_{c}_{m.name}({c}*, {m.element_class}*) {{",
                  "  // Nothing is stored on this side.", "}", "")

    def versioned_link_row_functions(self, m):
        """The link steps of a collector's versioned link row: they work on the links of the
        version that the current object version owns, made first."""
        c = self.c
        v = self.cls.version.name
        name = m.name
        signature = f"({c}* owner, {m.link}* related)"
        for verb in ("setrel", "delrel"):
            self.emit(f"void _{verb}_{c}_{name}{signature} {{",
                      "  if (owner == nullptr) return;",
                      "  if (owner->materialize(nullptr, 0) == nullptr) return;",
                      f"  {v}* version = static_cast<{v}*>(owner->latestVersion(nullptr));",
                      '  if (version == nullptr) return assertAt("pVer", __LINE__);',
                      "  ADLink* link = related != nullptr ? static_cast<ADLink*>(asObject(related)) : nullptr;")
            if m.collection and verb == "setrel":
                self.emit(f"  ADLink::replaceLink(version->{name}, link);")
            elif m.collection:
                self.emit(f"  collRemove(version->{name}, link, version->valueSegment());")
            else:
                self.emit(f"  ADLink* present = version->{name} != nullptr ? "
                          f"static_cast<ADLink*>(asObject(version->{name})) : nullptr;",
                          f"  checkSecondLink(present, link, {c_string(name)}, {c_string(c)});")
                if verb == "setrel":
                    self.emit("  os_touch(version);", f"  version->{name} = related;")
                else:
                    self.emit("  // Only the link being deleted leaves the row.",
                              "  if (present != link) return;",
                              "  os_touch(version);", f"  version->{name} = nullptr;")
            self.emit("}", "")

    def link_row_functions(self, m):
        c = self.c
        name = m.name
        signature = f"({c}* owner, {m.link}* related)"
        if m.collection:
            self.emit(f"void _setrel_{c}_{name}{signature} {{",
                      f"  {c}* copy = writableCopy(owner, __LINE__);",
                      "  if (copy == nullptr) return;",
                      f"  ADLink::replaceLink(copy->{name}, related);", "}", "",
                      f"void _delrel_{c}_{name}{signature} {{",
                      "  if (owner == nullptr) return;",
                      f"  {c}* copy = writableCopy(owner, __LINE__);",
                      "  if (copy == nullptr) return;",
                      f"  collRemove(copy->{name}, related, copy->valueSegment());", "}", "")
            return
        for verb, stored in (("setrel", "related"), ("delrel", "nullptr")):
            self.emit(f"void _{verb}_{c}_{name}{signature} {{")
            if verb == "delrel":
                self.emit("  if (owner == nullptr) return;")
            self.emit(f"  {c}* copy = writableCopy(owner, __LINE__);",
                      "  if (copy == nullptr) return;",
                      f"  checkSecondLink(copy->{name}, related, {c_string(name)}, {c_string(c)});")
            if verb == "delrel" and "clears-any" in m.options:
                self.emit("  // The row is cleared whichever link it held: a second link was "
                          "reported above.")
            elif verb == "delrel":
                self.emit("  // Only the link being deleted leaves the row.",
                          f"  if (copy->{name} != related) return;")
            self.emit("  os_touch(copy);", f"  copy->{name} = {stored};", "}", "")

    def link_class_functions(self):
        c = self.c
        source = self.cls.end("adSource")
        target = self.cls.end("adTarget")
        src, tgt = source.type_name, target.type_name
        self.emit(f"void {c}::_set_adSource(ADObject* const object) {{",
                  "  if (sourceId().isValid()) {",
                  "    if (ADViewRoot* collector = getCollector()) collector->removeFromPlasma(this, nullptr);",
                  "  }",
                  "  assign_adSource(object);",
                  "  if (object == nullptr) return;",
                  "  ADObject* copy = object->writable();",
                  f"  _setrel_{src}_{source.inverse}(static_cast<{src}*>(copy), this);",
                  "  ADViewRoot* collector = copy != nullptr ? copy->getCollector() : nullptr;",
                  "  if (collector != nullptr) collector->addToPlasma(this, nullptr, nullptr);",
                  "}", "",
                  f"void {c}::_set_adTarget(ADObject* const object) {{",
                  "  assign_adTarget(object);",
                  "  if (object == nullptr) return;",
                  f"  _setrel_{tgt}_{target.inverse}(static_cast<{tgt}*>(object->writable()), this);",
                  "}", "",
                  f"void {c}::cleanup() {{",
                  "  ADObject* source = _get_adSource(nullptr);",
                  "  ADObject* target = _get_adTarget(nullptr);",
                  "  if (constraintChangeLog) {",
                  "    const OIDtype sourceOID = sourceId();",
                  "    const OIDtype targetOID = targetId();",
                  "    constraintChangeLog->logDelete(source, target, &sourceOID, &targetOID, "
                  f"{c}::adRunDeleteConstraints);",
                  "  }",
                  "  assign_adSource(nullptr);",
                  "  assign_adTarget(nullptr);",
                  f"  cascadeDelete(source, {c_string(source.inverse)}, target, "
                  f"{c_string(target.inverse)});",
                  f"  _delrel_{src}_{source.inverse}(static_cast<{src}*>(source), this);",
                  f"  _delrel_{tgt}_{target.inverse}(static_cast<{tgt}*>(target), this);",
                  "}", "",
                  f"ADLink* _setrel_{c}({src}* const source, {tgt}* const target) {{",
                  f"  ADLink* link = ADLink::_create({c_string(c)}, "
                  "source != nullptr ? source->findController(nullptr) : nullptr);",
                  "  if (link == nullptr) return nullptr;",
                  "  link->_set_adSource(source);",
                  "  link->_set_adTarget(target);",
                  "  return link;", "}", "",
                  f"void _delrel_{c}({c}* const link) {{",
                  "  ADObject* copy = link != nullptr ? link->writable() : nullptr;",
                  "  delete copy;", "}", "",
                  f"{src}* _getsrc_{c}({c}* const link) {{",
                  f"  return static_cast<{src}*>(link->_get_adSource(nullptr));", "}", "",
                  f"{tgt}* _gettgt_{c}({c}* const link) {{",
                  f"  return static_cast<{tgt}*>(link->_get_adTarget(nullptr));", "}", "")

    def link_function(self, m):
        c = self.c
        name = m.name
        element = m.element_class
        signature = f"({c}* owner, {element}* related)"
        if ct.is_many(m):
            segment = self.own_segment("owner")
            self.emit(f"void _setrel_{c}_{name}{signature} {{",
                      f"  collInsert(owner->{name}, related, {segment});", "}", "",
                      f"void _delrel_{c}_{name}{signature} {{",
                      f"  collRemove(owner->{name}, related, {segment});", "}", "")
            return
        self.emit(f"void _setrel_{c}_{name}{signature} {{")
        far = f"{m.type_name}_{m.inverse}"
        if m.rel_kind == model.ONE_TO_ONE and m.inverse:
            self.emit(f"  {element}* present = owner->{name};",
                      "  // Cleared before the partner hears of it: that ends the calls back.",
                      "  os_touch(owner);", f"  owner->{name} = nullptr;",
                      f"  if (present != nullptr) _setrel_{far}(present, nullptr);")
        elif m.inverse:
            self.emit(f"  if (owner->{name} != nullptr) _delrel_{far}(owner->{name}, owner);")
        self.emit("  os_touch(owner);", f"  owner->{name} = related;", "}", "")
