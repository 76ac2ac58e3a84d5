"""The record generator refuses tables that would generate wrong code, naming the place."""

import os
import subprocess
import sys
import tempfile
import unittest

RECGEN = os.path.join(os.path.dirname(__file__), "..", "..", "tools", "recgen")
sys.path.insert(0, RECGEN)

import model  # noqa: E402
import transfer  # noqa: E402

GOOD = """
expect classes 2
expect pairs 1
class Owner : ADObject members 2
  index name 0
  member name  "char *" "" ""      0x00100140
  member items "Item"   "" "owner" 0x08002001
end
class Item : ADObject members 1
  member owner "Owner" "" "items" 0x00004001
end
"""


def check(text):
    model.check(model.parse(text, "t.records"), [])


class CheckTest(unittest.TestCase):
    def test_a_sound_table_passes(self):
        check(GOOD)

    def test_faults_are_named_with_class_and_member(self):
        cases = [
            ("unknown type", GOOD.replace('"Item"   "" "owner"', '"Itme"   "" "owner"'),
             "Owner::items: unknown type 'Itme'"),
            ("inverse not naming back", GOOD.replace('"Owner" "" "items"', '"Owner" "" "stuff"'),
             "Owner::items: inverse Item::owner does not name it back"),
            ("missing inverse", GOOD.replace('"Item"   "" "owner"', '"Item"   "" "holder"'),
             "Owner::items: inverse Item::holder does not exist"),
            ("kinds that do not pair", GOOD.replace("0x00004001", "0x00001001"),
             "kind does not match its inverse"),
            ("stray flag bits", GOOD.replace("0x00100140", "0x00100148"),
             "Owner::name: flags 0x00100148 carry the unknown bits 0x00000008"),
            ("member count", GOOD.replace("Owner : ADObject members 2", "Owner : ADObject members 3"),
             "class Owner has 2 members, expected 3"),
            ("class count", GOOD.replace("expect classes 2", "expect classes 41"),
             "2 classes, expected 41"),
            ("pair count", GOOD.replace("expect pairs 1", "expect pairs 78"),
             "1 relationship pairs, expected 78"),
            ("index on a missing member", GOOD.replace("index name 0", "index title 0"),
             "index on unknown member title"),
            ("objects outside the database in an extent",
             GOOD.replace("  index name 0", "  objects anywhere\n  index name 0"),
             "class Owner: objects outside the database cannot join an extent"),
            ("index on a collection", GOOD.replace("index name 0", "index items 0"),
             "Owner::items: an index needs a text, number or plain object pointer"),
            ("base defined later", GOOD.replace("Item : ADObject", "Item : Later"),
             "base Later is not defined"),
            ("collection flag without collection kind", GOOD.replace("0x08002001", "0x00002001"),
             "Owner::items: kind and collection flag disagree"),
        ]
        for label, text, expected in cases:
            with self.subTest(label):
                with self.assertRaises(model.TableError) as raised:
                    check(text)
                self.assertIn(expected, str(raised.exception))

    def test_a_refused_table_fails_the_generator_run(self):
        with tempfile.TemporaryDirectory() as folder:
            table = os.path.join(folder, "bad.records")
            with open(table, "w", encoding="utf-8") as out:
                out.write(GOOD.replace("0x00100140", "0x00100148"))
            run = subprocess.run([sys.executable, os.path.join(RECGEN, "recgen.py"), table,
                                  "--out", folder], capture_output=True, text=True)
            self.assertNotEqual(run.returncode, 0)
            self.assertIn("Owner::name", run.stderr)
            self.assertFalse(os.path.exists(os.path.join(folder, "bad_records.h")))


LINKED = """
class Holder : ADObject members 1
  extent none
  member notes "Note" "HolderToNote" "holder" 0x08002a03
end
class Note : ADObject members 1
  extent none
  member holder "ADObject" "HolderToNote" "notes" 0x00004003
end
class HolderToNote : ADLink members 2
  extent none
  member adSource "ADObject" "" "notes"  0x00000040
  member adTarget "Note"     "" "holder" 0x00000040
end
"""


VERSIONED = """
class KYCollectorClass : ADObject members 3
  extent none
  member typeName  "char *"           "" ""          0x01100140
  member versions  "KYVersionClass"   "" "collector" 0x09002001
  member collector "KYCollectorClass" "" "versions"  0x01c04201
end
version KYVersionClass : ADObject of KYCollectorClass
  extent none
end
"""


class VersionedTest(unittest.TestCase):
    def test_the_versioned_rows_are_the_version_classes(self):
        table = model.parse(VERSIONED, "t.records")
        model.check(table, [])
        collector = table.find("KYCollectorClass")
        version = table.find("KYVersionClass")
        self.assertIs(collector.version, version)
        self.assertEqual([m.name for m in collector.own_members], ["typeName", "versions"])
        self.assertEqual([m.name for m in version.members], ["collector"])
        self.assertEqual(version.member("collector").owner, version)

    def test_change_types_follow_the_flags(self):
        rows = {0x04800140: 0, 0x02800100: 1, 0x08808803: 2, 0x08808003: 0, 0x00800140: 2}
        for flags, expected in rows.items():
            member = model.Member(None, "m", "long", "L" if flags & 0x2 else "", "", flags,
                                  set(), "t")
            with self.subTest(hex(flags)):
                self.assertEqual(member.change_type, expected)

    def test_versioned_faults_are_named(self):
        cases = [
            ("collector below", VERSIONED.replace("of KYCollectorClass", "of Nothing"),
             "version class KYVersionClass: collector Nothing is not a class above it"),
            ("a second version class", VERSIONED + "version Other : ADObject of KYCollectorClass\n",
             "collector KYCollectorClass has the version class KYVersionClass already"),
            ("a row of the version", VERSIONED.replace(
                "of KYCollectorClass\n  extent none",
                'of KYCollectorClass\n  member x "long" "" "" 0x100'),
             "version class KYVersionClass lists its rows in its collector KYCollectorClass"),
            ("an ordered versioned row", VERSIONED.replace("0x01c04201", "0x01c24201"),
             "a versioned row cannot be an ordered list"),
        ]
        for label, text, expected in cases:
            with self.subTest(label):
                with self.assertRaises(model.TableError) as raised:
                    check(text)
                self.assertIn(expected, str(raised.exception))

    def test_the_collector_forwards_and_the_version_is_made_with_its_collector(self):
        import emit_header
        import emit_source
        table = model.parse(VERSIONED, "t.records")
        model.check(table, [])
        header = emit_header.render(table, "t", [])
        source = emit_source.render(table, "t")
        for expected in [
                "KYVersionClass(KYCollectorClass* collector, KYVersionClass* previous);",
                "static KYVersionClass* _create(QZCVSegment* segment, KYCollectorClass* collector, "
                "KYVersionClass* previous);",
                "KYCollectorClass* _get_collector() const;",
                "friend class KYCollectorClass;"]:
            self.assertIn(expected, header)
        for expected in [
                'KYCollectorClass_createVersion, nullptr, "KYCollectorClass", "KYVersionClass"',
                "if (materialize(nullptr, 2) == nullptr) return ;",
                "os_collection& members = this->collector->_get_versions();",
                'destructRelObjs("KYVersionClass");']:
            self.assertIn(expected, source)


class LinkTest(unittest.TestCase):
    def test_link_rows_pair_with_the_ends_of_their_link_class(self):
        table = model.parse(LINKED, "t.records")
        model.check(table, [])
        notes = table.find("Holder").member("notes")
        self.assertEqual((notes.storage, notes.element_class), ("link_set", "HolderToNote"))
        self.assertEqual(table.find("Note").member("holder").storage, "link_one")
        self.assertEqual(table.find("HolderToNote").member("adSource").storage, "link_end")

    def test_link_faults_are_named(self):
        cases = [
            ("unknown link class", LINKED.replace('"Note" "HolderToNote"', '"Note" "Elsewhere"'),
             "Holder::notes: link class 'Elsewhere' is no link class"),
            ("end not naming back", LINKED.replace('"" "notes"  0x', '"" "other"  0x'),
             "Holder::notes: no end of HolderToNote names it back"),
            ("end of another class", LINKED.replace('"Note"     "" "holder"', '"Holder"   "" "holder"'),
             "Note::holder: the end of HolderToNote is of class Holder"),
            ("ends out of order", LINKED.replace("member adSource", "member adSourc"),
             "must begin with the rows adSource and adTarget"),
            ("frozen check of a class that is no link", LINKED.replace(
                "class Note : ADObject members 1\n  extent none",
                "class Note : ADObject members 1\n  extent none\n  destructor check-frozen"),
             "class Note: 'destructor check-frozen' is for link classes"),
        ]
        for label, text, expected in cases:
            with self.subTest(label):
                with self.assertRaises(model.TableError) as raised:
                    check(text)
                self.assertIn(expected, str(raised.exception))

    def test_the_link_class_and_its_ends_are_generated(self):
        import emit_header
        import emit_source
        table = model.parse(LINKED, "t.records")
        model.check(table, [])
        header = emit_header.render(table, "t", [])
        source = emit_source.render(table, "t")
        for expected in [
                "class HolderToNote : public ADLink {",
                "void _set_adSource(ADObject* const source) override;",
                "static void adRunDeleteConstraints(ADObject* source, ADObject* target);",
                "ADLink* _set_notes(Note* value);",
                "ADLink* _set_holder(ADObject* value);",
                "os_collection& _get_notes() const",
                "HolderToNote* _get_holder() const",
                "ADLink* _setrel_HolderToNote(ADObject* const source, Note* const target);",
                "void _delrel_HolderToNote(HolderToNote* const link);",
                "ADObject* _getsrc_HolderToNote(HolderToNote* const link);",
                "Note* _gettgt_HolderToNote(HolderToNote* const link);",
                "void _delrel_Note_holder(Note* owner, HolderToNote* related);"]:
            self.assertIn(expected, header)
        for expected in [
                "  return _setrel_HolderToNote(this, value);",
                "  return _setrel_HolderToNote(value, this);",
                '  cascadeDelete(source, "notes", target, "holder");',
                "  _delrel_ADObject_notes(static_cast<ADObject*>(source), this);",
                "  ADLink::replaceLink(copy->notes, related);",
                '  checkSecondLink(copy->holder, related, "holder", "Note");',
                "  ADLink::writeEnds(self, out);",
                "  cleanup();"]:
            self.assertIn(expected, source)
        # The ends live in the link base: the link class stores nothing of its own.
        self.assertNotIn("adSource = {}", header)

    def test_a_link_destructor_checks_the_frozen_state_only_when_asked(self):
        import emit_source
        check_line = 'if (doAsserts() && isFrozen(nullptr)) assertAt("!this->isFrozen()"'

        def destructor(text):
            table = model.parse(text, "t.records")
            model.check(table, [])
            source = emit_source.render(table, "t")
            start = source.index("HolderToNote::~HolderToNote() {")
            return source[start:source.index("\n}\n", start)]

        self.assertNotIn(check_line, destructor(LINKED))
        asked = LINKED.replace("class HolderToNote : ADLink members 2\n  extent none",
                               "class HolderToNote : ADLink members 2\n  extent none\n"
                               "  destructor check-frozen")
        self.assertIn(check_line, destructor(asked))


VARIANTS = VERSIONED + """
expect classes 8
expect pairs 3
class Keyed : KYCollectorClass members 3
  index identifier
  lookup extent
  member holder "Holder" ""            "held"  0x00804001
  member entry  "Entry"  ""            "key"   0x00a01001
  member notes  "Note"   "KeyedToNote" "keyed" 0x08802a03
end
version Keyed_version : KYVersionClass of Keyed
  declare Entry* _get_entry() const;
  declare void _set_entry(Entry* entry);
end
class Holder : ADObject members 1
  member held "Keyed_version" "" "holder" 0x08002001
end
class Entry : ADObject members 1
  member key "Keyed" "" "entry" 0x00001001
end
class Note : ADObject members 1
  extent none
  member keyed "Keyed" "KeyedToNote" "notes" 0x00004003 clears-any
end
class KeyedToNote : ADLink members 2
  extent none
  member adSource "Keyed" "" "notes" 0x00000040
  member adTarget "Note"  "" "keyed" 0x00000040
end
global Tglobal hook tOpened
"""


def function(source, signature):
    """The generated function that begins with the signature, up to its closing brace."""
    start = source.index(signature)
    return source[start:source.index("\n}\n", start)]


class BuildVariantsTest(unittest.TestCase):
    """The shapes the build library's table asks for, beside the ones without them."""

    def render(self, text):
        import emit_header
        import emit_source
        table = model.parse(text, "t.records")
        model.check(table, [])
        return emit_header.render(table, "t", []), emit_source.render(table, "t")

    def test_a_collector_looked_up_in_its_extent_only_uses_no_identifier_cache(self):
        cases = [("lookup extent", VARIANTS, False),
                 ("the cache", VARIANTS.replace("  lookup extent\n", ""), True)]
        for label, text, cached in cases:
            with self.subTest(label):
                _, source = self.render(text)
                lookup = function(source, "Keyed* Keyed::getById(const OIDtype* oid) {")
                renumber = function(source, "void Keyed::_set_oid1(uint32_t value) {")
                self.assertIn("ADViewRoot::getById(oid, get_classExtent())", lookup)
                self.assertEqual("idCacheRetrieve" in lookup, cached)
                self.assertEqual("idCacheStore" in lookup, cached)
                self.assertEqual("idCacheForgetAbsence" in renumber, cached)

    def test_the_computed_pair_stores_nothing_and_counts_once(self):
        header, source = self.render(VARIANTS)
        step = function(source, "void _setrel_Keyed_entry(Keyed*, Entry*) {")
        self.assertNotIn("=", step)
        self.assertIn("void _setrel_Keyed_entry(Keyed* owner, Entry* related);", header)
        self.assertNotIn("_setrel_Keyed_version_entry", header + source)
        self.assertNotIn("Entry* entry = {};", header)
        version_destructor = function(source, "Keyed_version::~Keyed_version() {")
        self.assertNotIn("_setrel_Entry_key", version_destructor)
        # The far side names the collector: naming the version is refused.
        with self.assertRaises(model.TableError) as raised:
            check(VARIANTS.replace('member key "Keyed"', 'member key "Keyed_version"'))
        self.assertIn("Keyed_version::entry: inverse Entry::key does not name it back",
                      str(raised.exception))

    def test_a_single_link_cleared_whichever_it_holds_reports_a_stray_one_first(self):
        cases = [("clears-any", VARIANTS, False),
                 ("only its own", VARIANTS.replace(" clears-any", ""), True)]
        for label, text, guarded in cases:
            with self.subTest(label):
                _, source = self.render(text)
                unlink = function(source, "void _delrel_Note_keyed(Note* owner, KeyedToNote* related) {")
                check_at = unlink.index('checkSecondLink(copy->keyed, related, "keyed", "Note");')
                self.assertLess(check_at, unlink.index("copy->keyed = nullptr;"))
                self.assertEqual("if (copy->keyed != related) return;" in unlink, guarded)
        refusals = [
            ("a set of links", VARIANTS.replace("0x08802a03", "0x08802a03 clears-any")),
            ("a plain row", VARIANTS.replace('"held"  0x00804001', '"held"  0x00804001 clears-any')),
        ]
        for label, text in refusals:
            with self.subTest(label):
                with self.assertRaises(model.TableError) as raised:
                    check(text)
                self.assertIn("'clears-any' is for single link rows of unversioned classes",
                              str(raised.exception))

    def test_a_version_assigns_a_single_relationship_through_its_setter(self):
        _, source = self.render(VARIANTS)
        assign = function(source, "void Keyed_version::assign(const char* name, void* value) {")
        self.assertIn('if (named(name, length, "holder")) {\n    _set_holder(static_cast<Holder*>(value));',
                      assign)
        setter = function(source, "void Keyed_version::_set_holder(Holder* value) {")
        self.assertIn("_setrel_Holder_held(value, this);", setter)

    def test_the_global_object_follows_the_classes_and_counts(self):
        header, source = self.render(VARIANTS)
        self.assertIn("class Tglobal {", header)
        self.assertIn("void tOpened(os_database* database);", header)
        # A static of the source made after the last metadata record, in the source's order.
        made = source.index("Tglobal theTglobal;")
        self.assertGreater(made, source.index("ADObject_metaData KeyedToNote_record("))
        self.assertIn("namespace {\n\nTglobal theTglobal;\n\n}  // namespace", source)
        self.assertIn("if (count++ == 0) {", function(source, "Tglobal::Tglobal() {"))
        self.assertIn("if (--count == 0) {", function(source, "Tglobal::~Tglobal() {"))
        self.assertIn("void tOpened(os_database*) {}", source)
        _, without_hook = self.render(VARIANTS.replace(" hook tOpened", ""))
        self.assertNotIn("tOpened", without_hook)
        faults = [
            ("no class", "global\n", "expected 'global <Class> [hook <function>]'"),
            ("a stray word", "global G with f\n", "expected 'global <Class> [hook <function>]'"),
            ("a second one", "global G\n", "a second global object"),
        ]
        for label, line, expected in faults:
            with self.subTest(label):
                text = VARIANTS + line if label == "a second one" else VERSIONED + line
                with self.assertRaises(model.TableError) as raised:
                    model.parse(text, "t.records")
                self.assertIn(expected, str(raised.exception))


KEPT = VERSIONED + """
class Made : KYCollectorClass members 1
  extent none
  member maker "Maker" "MakerToMade" "made" 0x00801003 keeps-stored
end
version Made_version : KYVersionClass of Made
end
class Maker : ADObject members 1
  extent none
  member made "Made" "MakerToMade" "maker" 0x00001803
end
class MakerToMade : ADLink members 2
  extent none
  member adSource "Maker" "" "made"  0x00000040
  member adTarget "Made"  "" "maker" 0x00000040
end
"""


class KeptLinkTest(unittest.TestCase):
    """A version's single link row that answers the link it holds, whatever its far end."""

    def setter(self, text):
        import emit_source
        table = model.parse(text, "t.records")
        model.check(table, [])
        source = emit_source.render(table, "t")
        return function(source, "ADLink* Made_version::_set_maker(Maker* value) {")

    def test_the_held_link_answers_for_any_far_object_only_with_the_word(self):
        held = "if (this->maker != nullptr) return static_cast<ADLink*>(asObject(this->maker));"
        tied = "if (ties(stored, asObject(value), collector)) return stored;"
        cases = [("keeps-stored", KEPT, True),
                 ("the same two only", KEPT.replace(" keeps-stored", ""), False)]
        for label, text, kept in cases:
            with self.subTest(label):
                setter = self.setter(text)
                self.assertEqual(held in setter, kept)
                self.assertEqual(tied in setter, not kept)
                # Null and invisible far objects are refused first; without a link one is made.
                self.assertLess(setter.index("isVisible()"), setter.index("return _setrel_"))
                self.assertIn("return _setrel_MakerToMade(objectAs<Maker>(asObject(value)), "
                              "objectAs<Made>(collector));", setter)

    def test_the_word_is_refused_beside_other_rows(self):
        refusals = [
            ("an unversioned single link", KEPT.replace(
                '"maker" 0x00001803', '"maker" 0x00001803 keeps-stored')),
            ("a versioned set of links", VERSIONED + """
class Made : KYCollectorClass members 1
  extent none
  member makers "Maker" "MakerToMade" "made" 0x08802003 keeps-stored
end
version Made_version : KYVersionClass of Made
end
class Maker : ADObject members 1
  extent none
  member made "Made" "MakerToMade" "makers" 0x00004803
end
class MakerToMade : ADLink members 2
  extent none
  member adSource "Maker" "" "made"   0x00000040
  member adTarget "Made"  "" "makers" 0x00000040
end
"""),
            ("a plain versioned row", VERSIONED.replace(
                '"versions"  0x01c04201', '"versions"  0x01c04201 keeps-stored')),
        ]
        for label, text in refusals:
            with self.subTest(label):
                with self.assertRaises(model.TableError) as raised:
                    check(text)
                self.assertIn("'keeps-stored' is for single link rows of versioned collectors",
                              str(raised.exception))


class ParseTest(unittest.TestCase):
    def test_rows_options_and_declarations_are_read_as_written(self):
        table = model.parse(GOOD.replace("  index name 0", "  index name 0\n  index identifier\n"
                                         "  destructor term\n  declare ~Owner() override;"),
                            "t.records")
        owner = table.find("Owner")
        self.assertEqual(owner.indexes, [("name", 0), ("identifier", 0)])
        self.assertTrue(owner.option("term"))
        self.assertEqual(owner.declares, ["~Owner() override;"])
        self.assertEqual([(m.name, m.type_name, m.flags) for m in owner.members],
                         [("name", "char *", 0x00100140), ("items", "Item", 0x08002001)])
        self.assertEqual(owner.members[1].storage, "set")

    def test_the_comments_right_above_a_declaration_reach_the_header(self):
        import emit_header
        table = model.parse(GOOD.replace("  index name 0", "  index name 0\n"
                                         "  # Not the contract: a line follows.\n"
                                         "  destructor term\n"
                                         "  # The caller deletes the set,\n"
                                         "  #\n"
                                         "  # and the items stay.\n"
                                         "  declare os_set& itemsNow();\n"
                                         "  declare ~Owner() override;\n"
                                         "  # Apart from it.\n"
                                         "\n"
                                         "  declare void apart();"),
                            "t.records")
        header = emit_header.render(table, "t", [])
        self.assertIn("  // The caller deletes the set,\n  //\n  // and the items stay.\n"
                      "  os_set& itemsNow();\n  ~Owner() override;\n", header)
        self.assertNotIn("Not the contract", header)
        self.assertNotIn("Apart from it", header)
        self.assertEqual(table.find("Owner").declares,
                         ["os_set& itemsNow();", "~Owner() override;", "void apart();"])

    def test_included_headers_follow_the_generated_headers_own(self):
        import emit_header
        table = model.parse('include "records_of_mine.h"\n' + GOOD, "t.records")
        self.assertEqual(table.includes, ["records_of_mine.h"])
        self.assertIn('#include "records_of_mine.h"', emit_header.render(table, "t", []))
        system = model.parse("include <iosfwd>\n" + GOOD, "t.records")
        self.assertIn("#include <iosfwd>\n", emit_header.render(system, "t", []))

    def test_a_line_outside_a_class_is_refused(self):
        with self.assertRaises(model.TableError) as raised:
            model.parse('member x "long" "" "" 0x100\n', "t.records")
        self.assertIn("t.records:1", str(raised.exception))


RECORDS = """
expect records 2
record Item 24
  id   id    0
  text name  12 6
  number count 20
end
record ItemView 40
  as Item below 20
  text ownerName 18 20
end
"""


def check_records(text):
    table = transfer.parse(text, "r.records")
    transfer.check(table)
    return table


class RecordTableTest(unittest.TestCase):
    def test_a_sound_table_passes_and_views_take_over_fields(self):
        table = check_records(RECORDS)
        view = table.find("ItemView")
        self.assertEqual([(f.name, f.offset, f.width) for f in view.fields],
                         [("id", 0, 12), ("name", 12, 6), ("ownerName", 18, 20)])
        self.assertTrue(transfer.is_record_table(RECORDS))
        self.assertFalse(transfer.is_record_table(GOOD))

    def test_faults_are_named_with_record_and_field(self):
        cases = [
            ("size not a multiple of 4", RECORDS.replace("Item 24", "Item 26"),
             "record Item: size 26"),
            ("overlap", RECORDS.replace("name  12 6", "name  12 10"),
             "Item.count at 20 overlaps"),
            ("misaligned number", RECORDS.replace("count 20", "count 18"),
             "Item.count: a number field must start at a multiple of 4"),
            ("hole", RECORDS.replace("name  12 6", "name  12 2"),
             "bytes 14 to 19 belong to no field"),
            ("past the end", RECORDS.replace("ownerName 18 20", "ownerName 18 24"),
             "fields end at 42, past its size 40"),
            ("record count", RECORDS.replace("expect records 2", "expect records 69"),
             "2 records, expected 69"),
            ("unknown source of as", RECORDS.replace("as Item", "as Thing"),
             "'as Thing' names no earlier record"),
            ("field twice", RECORDS.replace("text ownerName", "text name"),
             "ItemView.name is declared twice"),
        ]
        for label, text, expected in cases:
            with self.subTest(label):
                with self.assertRaises(model.TableError) as raised:
                    check_records(text)
                self.assertIn(expected, str(raised.exception))

    def test_the_struct_pads_every_byte_outside_a_field(self):
        with tempfile.TemporaryDirectory() as folder:
            table = os.path.join(folder, "items.records")
            with open(table, "w", encoding="utf-8") as out:
                out.write(RECORDS)
            run = subprocess.run([sys.executable, os.path.join(RECGEN, "recgen.py"), table,
                                  "--out", folder], capture_output=True, text=True)
            self.assertEqual(run.returncode, 0, run.stderr)
            with open(os.path.join(folder, "items_records.h"), encoding="utf-8") as header:
                text = header.read()
            self.assertIn("char name[6];\n  char padding18[2];\n  int32_t count;", text)
            self.assertIn("static_assert(offsetof(ItemView, ownerName) == 18", text)
            self.assertIn("char padding38[2];", text)


if __name__ == "__main__":
    unittest.main()
