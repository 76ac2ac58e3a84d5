// Loading a file that was damaged or crafted: every row, size, identity, pointer and text is
// checked, and a family of databases resolves its pointers within its own folder.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "heap.h"
#include "objectstore/ostore.h"
#include "support/crafting.h"
#include "support/scratch.h"
#include "support/test_family.h"
#include "varint.h"

namespace {

// Pieces of stored images, as the layer writes them.
std::string u16(uint16_t value) {
  return {static_cast<char>(value), static_cast<char>(value >> 8)};
}
std::string u32(uint32_t value) {
  return u16(static_cast<uint16_t>(value)) + u16(static_cast<uint16_t>(value >> 16));
}
std::string varint(uint64_t value) {
  std::string out;
  objectstore::append_varint(out, value);
  return out;
}
std::string null_pointer() {
  return std::string(1, '\0');
}
std::string home(int64_t pid, uint64_t offset = 0) {
  return "\x01" + varint(static_cast<uint64_t>(pid)) + varint(offset);
}
std::string elsewhere(const std::string& name, int64_t pid) {
  return "\x02" + varint(name.size()) + name + varint(static_cast<uint64_t>(pid)) + varint(0);
}
std::string collection(uint64_t count, const std::string& elements = "") {
  return u32(0) + varint(0) + varint(count) + elements;
}

// The image of a node with these name and next pointers and children, all else empty.
std::string node_image(const std::string& name, const std::string& next,
                       const std::string& children = collection(0)) {
  return u32(7) + u16(0) + name + u32(0) + next + null_pointer() + null_pointer() + children +
         collection(0);
}

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out = "X'";
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out + "'";
}

std::string text_of(const std::string& path, const std::string& sql) {
  return query_text(path, sql);
}

std::string bytes_of(const std::string& hex_digits) {
  std::string bytes;
  for (size_t at = 0; at + 1 < hex_digits.size(); at += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex_digits.substr(at, 2), nullptr, 16)));
  }
  return bytes;
}

int64_t number_of(const std::string& path, const std::string& sql) {
  const std::string value = text_of(path, sql);
  return value.empty() ? -1 : std::stoll(value);
}

const char kFamily[] = "fam.db";
const char kLocal[] = "fam.db.local";

std::string new_folder(const std::string& stem) {
  const char* root = std::getenv("KY_TEST_TMP");
  std::string pattern = std::string(root ? root : "/tmp") + "/" + stem + "-XXXXXX";
  if (::mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("no folder for " + stem);
  return pattern;
}

void copy_file(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
  ::chmod(to.c_str(), 0600);
}

void copy_family(const std::string& from, const std::string& to) {
  for (const char* name : {kFamily, kLocal}) copy_file(from + "/" + name, to + "/" + name);
}

// The good family: the root "nodes" holds a list of two nodes. The first is named "first",
// points at the second and holds it among its children; the second points at a node of the
// local database.
void build_family(const std::string& folder) {
  os_database* db = os_database::open((folder + "/" + kFamily).c_str(), false, 0600);
  os_database* local = os_database::open((folder + "/" + kLocal).c_str(), false, 0600);
  os_transaction* txn = os_transaction::begin();
  os_segment* segment = db->get_default_segment();
  os_list& all = os_list::create(segment);
  all.add_index(TNode::key_path());
  TNode* far = TNode::create(local->get_default_segment());
  far->set_name("local");
  TNode* first = TNode::create(segment);
  TNode* second = TNode::create(segment);
  first->set_name("first");
  second->set_name("second");
  first->set_next(second);
  second->set_next(far);
  first->set_block("abc", 3);
  first->set_ref(second);
  first->children().insert(second);
  all.insert(first);
  all.insert(second);
  db->create_root("nodes")->set_value(&all, os_list::get_os_typespec());
  txn->commit();
  db->close();
  local->close();
}

// Identities of the good family's rows.
struct family_ids {
  int64_t first, second, first_name, list, far;
};

family_ids ids_of(const std::string& folder) {
  const std::string family = folder + "/" + kFamily;
  const std::string nodes =
      "SELECT pid FROM objects WHERE type=(SELECT id FROM types WHERE name='TNode') ORDER BY pid";
  family_ids ids;
  ids.first = number_of(family, nodes + " LIMIT 1");
  ids.second = number_of(family, nodes + " LIMIT 1 OFFSET 1");
  ids.first_name = number_of(family, "SELECT pid FROM objects WHERE hex(image)='" +
                                         hex(std::string("first", 6)).substr(2, 12) + "'");
  ids.list = number_of(family,
                       "SELECT pid FROM objects WHERE type=(SELECT id FROM types "
                       "WHERE name='os_list')");
  ids.far = number_of(folder + "/" + kLocal,
                      "SELECT pid FROM objects WHERE type=(SELECT id FROM types WHERE "
                      "name='TNode')");
  return ids;
}

// Every checksum made anew, so that a crafted row meets the checks behind them.
const char kResum[] =
    "UPDATE objects SET checksum=object_checksum(pid, segment, type, size, count, image);"
    "UPDATE types SET checksum=type_checksum(id, name, fingerprint);"
    "UPDATE segments SET checksum=segment_checksum(number, comment);"
    "UPDATE roots SET checksum=root_checksum(name, type, pid, offset);"
    "UPDATE meta SET checksum=meta_checksum(key, value);"
    "UPDATE commits SET checksum=commit_checksum(gen, written, removed);";

// The table rebuilt without its constraints, so that any value goes in.
std::string loosened(const std::string& table, const std::string& columns) {
  return "CREATE TABLE loose(" + columns + "); INSERT INTO loose SELECT * FROM " + table +
         "; DROP TABLE " + table + "; ALTER TABLE loose RENAME TO " + table + ";";
}
const char kObjectColumns[] =
    "pid INTEGER PRIMARY KEY, segment, type, size, count, image, checksum";

std::string set_object(int64_t pid, const std::string& assignments) {
  return "UPDATE objects SET " + assignments + " WHERE pid=" + std::to_string(pid) + ";";
}
std::string set_image(int64_t pid, const std::string& image) {
  return set_object(pid, "image=" + hex(image));
}

class LoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    good_ = new_folder("good");
    ASSERT_EQ(run_in_child([&] { build_family(good_); }), 0);
    ids_ = ids_of(good_);
    ASSERT_GT(ids_.first, 0);
    ASSERT_GT(ids_.second, ids_.first);
    ASSERT_GT(ids_.first_name, 0);
    ASSERT_GT(ids_.list, 0);
    ASSERT_GT(ids_.far, 0);
  }
  void TearDown() override {
    for (os_database* db : os_database::get_all_databases()) db->close();
  }

  // A copy of the good family with sql run on its family database.
  std::string crafted(const std::string& sql, bool resum = true) {
    std::string folder = new_folder("crafted");
    copy_family(good_, folder);
    craft(folder + "/" + kFamily, sql + (resum ? kResum : ""));
    return folder + "/" + kFamily;
  }

  // Opening path fails with a clear error naming it and holding expected, and leaves
  // nothing of it open or changed.
  void expect_refused(const std::string& path, const std::string& expected) {
    const std::string before = file_digest(path);
    try {
      os_database::open(path.c_str());
      ADD_FAILURE() << "opened";
    } catch (const err_objectstore& e) {
      const std::string report = e.get_report();
      EXPECT_NE(report.find(path), std::string::npos) << report;
      EXPECT_NE(report.find(expected), std::string::npos) << report;
    }
    EXPECT_EQ(os_database::lookup(path.c_str()), nullptr);
    EXPECT_EQ(file_digest(path), before);
  }

  TNode* node(os_database* db, uint32_t i) {
    auto* all = static_cast<os_collection*>(db->find_root("nodes")->get_value());
    return static_cast<TNode*>(all->retrieve(i));
  }

  std::string good_;
  family_ids ids_;
};

struct crafted_case {
  const char* name;
  std::function<std::string(const family_ids&)> sql;
  const char* expected;
};

TEST_F(LoadTest, CraftedRowsAreRefusedWithAClearError) {
  const std::string beyond = std::to_string(int64_t{1} << 62);
  // The indexed list of the root, its last element turned to the first node's name.
  const std::string list =
      bytes_of(text_of(good_ + "/" + kFamily,
                       "SELECT hex(image) FROM objects WHERE pid=" + std::to_string(ids_.list)));
  const std::string last = home(ids_.second);
  ASSERT_EQ(list.substr(list.size() - last.size()), last);
  const std::string mixed_list = list.substr(0, list.size() - last.size()) + home(ids_.first_name);
  const crafted_case cases[] = {
      // The columns of an objects row.
      {"identity never handed out",
       [](const family_ids& id) { return set_object(id.second, "pid=pid+1000000"); },
       "never handed out"},
      {"huge identity",
       [&](const family_ids& id) { return set_object(id.second, "pid=" + beyond); },
       "never handed out"},
      {"identity beyond what a record holds",
       [](const family_ids& id) {
         return set_object(id.second, "pid=" + std::to_string(int64_t{1} << 60)) +
                "UPDATE meta SET value=" + std::to_string(int64_t{1} << 61) + " WHERE key='pid';";
       },
       "too large for its record"},
      {"identity below one", [](const family_ids& id) { return set_object(id.second, "pid=-3"); },
       "column"},
      {"unknown segment", [](const family_ids& id) { return set_object(id.second, "segment=77"); },
       "no known class or segment"},
      {"segment of another kind",
       [](const family_ids& id) { return set_object(id.second, "segment='zero'"); }, "column"},
      {"unknown class", [](const family_ids& id) { return set_object(id.second, "type=999"); },
       "no known class"},
      {"class out of range",
       [](const family_ids& id) { return set_object(id.second, "type=1048577"); },
       "type id out of range"},
      {"size 1 for an object", [](const family_ids& id) { return set_object(id.second, "size=1"); },
       "bytes for 1"},
      {"huge count",
       [](const family_ids& id) { return set_object(id.second, "count=100000, size=size*100000"); },
       "elements in an image"},
      {"count 0", [](const family_ids& id) { return set_object(id.second, "count=0"); },
       "count out of range"},

      {"text longer than its image",
       [](const family_ids& id) { return set_object(id.first_name, "size=size+4"); },
       "and an image of"},
      {"image as text",
       [](const family_ids& id) { return set_object(id.second, "image=CAST(image AS TEXT)"); },
       "column"},
      {"NULL image",
       [](const family_ids& id) {
         return loosened("objects", kObjectColumns) + set_object(id.second, "image=NULL");
       },
       "column"},
      {"NULL size",
       [](const family_ids& id) {
         return loosened("objects", kObjectColumns) + set_object(id.second, "size=NULL");
       },
       "column"},
      // Each kind of pointer, in the typed slot next of the first node.
      {"bad pointer tag",
       [](const family_ids& id) {
         return set_image(id.first, node_image(home(id.first_name), "\x09"));
       },
       "unknown kind"},
      {"transient address",
       [](const family_ids& id) {
         return set_image(id.first, node_image(home(id.first_name), "\x03" + u32(64) + u32(0)));
       },
       "another process"},
      {"identity 0",
       [](const family_ids& id) {
         return set_image(id.first, node_image(home(id.first_name), home(0)));
       },
       "identity 0"},
      {"pointer never handed out",
       [](const family_ids& id) {
         return set_image(id.first, node_image(home(id.first_name), home(1000000)));
       },
       "never handed out"},
      {"offset outside the target",
       [](const family_ids& id) {
         return set_image(id.first, node_image(home(id.first_name), home(id.second, 100000)));
       },
       "lies outside"},
      {"offset inside an object",
       [](const family_ids& id) {
         return set_image(id.first, node_image(home(id.first_name), home(id.second, 4)));
       },
       "inside of a TNode"},
      {"object pointer at a text",
       [](const family_ids& id) {
         return set_image(id.first, node_image(home(id.first_name), home(id.first_name)));
       },
       "names a char where a TNode belongs"},
      {"object pointer at a list",
       [](const family_ids& id) {
         return set_image(id.first, node_image(home(id.first_name), home(id.list)));
       },
       "names a os_list where a TNode belongs"},
      {"text pointer at an object",
       [](const family_ids& id) {
         return set_image(id.first, node_image(home(id.second), null_pointer()));
       },
       "where a char block belongs"},
      {"text without a terminator",
       [](const family_ids& id) {
         return set_object(id.first_name, "image=" + hex("first") + ", size=5, count=5");
       },
       "without a terminator"},
      {"image shorter than its members",
       [](const family_ids& id) {
         return set_image(id.first, node_image(home(id.first_name), ""));
       },
       "damaged image"},
      {"image longer than its members",
       [](const family_ids& id) {
         return set_image(id.first, node_image(home(id.first_name), null_pointer()) + "x");
       },
       "holds more than its members"},
      // The contents of a collection.
      {"unknown collection behaviour",
       [](const family_ids& id) {
         return set_image(id.first, node_image(home(id.first_name), null_pointer(),
                                               u32(8) + varint(0) + varint(0)));
       },
       "unknown behaviour 8"},
      {"huge element count",
       [](const family_ids& id) {
         return set_image(id.first,
                          node_image(home(id.first_name), null_pointer(), collection(1000000)));
       },
       "counts 1000000 elements"},
      {"element inside an object",
       [](const family_ids& id) {
         return set_image(id.first, node_image(home(id.first_name), null_pointer(),
                                               collection(1, home(id.second, 4))));
       },
       "inside of a TNode"},
      {"indexed element of another class",
       [&](const family_ids& id) { return set_image(id.list, mixed_list); },
       "names a char where a TNode belongs"},
      {"element outside its target",
       [](const family_ids& id) {
         return set_image(id.first, node_image(home(id.first_name), null_pointer(),
                                               collection(1, home(id.second, 5000))));
       },
       "lies outside"},
      // Segments, roots, types and the counters.
      {"NULL segment comment",
       [](const family_ids&) {
         return loosened("segments", "number INTEGER PRIMARY KEY, comment, checksum") +
                "UPDATE segments SET comment=NULL;";
       },
       "column"},
      {"segment number out of range",
       [](const family_ids&) { return std::string("UPDATE segments SET number=5000000000;"); },
       "column"},
      {"root never handed out",
       [](const family_ids&) { return std::string("UPDATE roots SET pid=1000000;"); },
       "never handed out"},
      {"root of an unknown class",
       [](const family_ids&) { return std::string("UPDATE roots SET type='NoSuchClass';"); },
       "does not know"},
      {"root at a value of another class",
       [](const family_ids& id) {
         return "UPDATE roots SET pid=" + std::to_string(id.first_name) + ";";
       },
       "names a char where a os_list belongs"},
      {"root offset outside its value",
       [](const family_ids&) { return std::string("UPDATE roots SET offset=100000;"); },
       "lies outside"},
      {"NULL root name",
       [](const family_ids&) {
         return loosened("roots", "name, type, pid, offset, checksum") +
                "UPDATE roots SET name=NULL;";
       },
       "column"},
      {"type id out of range",
       [](const family_ids&) {
         return std::string("UPDATE types SET id=1099511627776 WHERE name='TNode';");
       },
       "column"},
      {"NULL type name",
       [](const family_ids&) {
         return loosened("types", "id INTEGER PRIMARY KEY, name, fingerprint, checksum") +
                "UPDATE types SET name=NULL WHERE name='TNode';";
       },
       "column"},
      {"fingerprint as text",
       [](const family_ids&) {
         return std::string("UPDATE types SET fingerprint='x' WHERE name='TNode';");
       },
       "column"},
      {"counter below the identities",
       [](const family_ids&) { return std::string("UPDATE meta SET value=2 WHERE key='pid';"); },
       "never handed out"},
      {"NULL counter",
       [](const family_ids&) { return std::string("UPDATE meta SET value=NULL WHERE key='pid';"); },
       "missing or changed"},
  };
  for (const crafted_case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_refused(crafted(c.sql(ids_)), c.expected);
  }
  SCOPED_TRACE("row shorter than its header");
  std::string folder = new_folder("crafted");
  copy_family(good_, folder);
  craft(folder + "/" + kFamily,
        "UPDATE objects SET data=substr(data, 1, 10) WHERE pid=" + std::to_string(ids_.second),
        false);
  expect_refused(folder + "/" + kFamily, "column data");
}

// Runs body once with OS_OPEN_THREADS at each of threads, and puts the setting back after.
void on_open_threads(std::initializer_list<const char*> threads,
                     const std::function<void()>& body) {
  const char* set = std::getenv("OS_OPEN_THREADS");
  const std::string before = set ? set : "";
  for (const char* count : threads) {
    SCOPED_TRACE(std::string("on threads ") + count);
    ::setenv("OS_OPEN_THREADS", count, 1);
    body();
  }
  if (set) {
    ::setenv("OS_OPEN_THREADS", before.c_str(), 1);
  } else {
    ::unsetenv("OS_OPEN_THREADS");
  }
}

// Images are filled on as many threads as OS_OPEN_THREADS says: with two damaged nodes, the
// report names the first in identity order however many fill them, and the open leaves
// nothing behind.
TEST_F(LoadTest, TheFirstDamagedImageIsReportedWhateverTheThreadsThatFillThem) {
  const std::string bad_tag = node_image(home(ids_.first_name), "\x09");
  const std::string path =
      crafted(set_image(ids_.first, bad_tag) + set_image(ids_.second, bad_tag));
  on_open_threads({"1", "2", "8"}, [&] {
    const size_t hashes = objectstore::the_heap().stored_hashes.size();
    expect_refused(path, "object " + std::to_string(ids_.first) + " (TNode): damaged image");
    EXPECT_TRUE(os_database::get_all_databases().empty());
    EXPECT_EQ(objectstore::the_heap().stored_hashes.size(), hashes);
  });
}

// The rows of a large read are checked partly where they are stepped and partly where they are
// taken in. In the middle of it, a row whose segment does not exist, which only the taking side
// can tell, comes right before one damaged in a way the stepping side finds: the report names
// the first of the two, as the read order has them, however many threads step the rows.
TEST_F(LoadTest, TheFirstDamagedRowOfALargeReadIsReportedWhereverItIsFound) {
  const struct {
    const char* damage;
    const char* assignment;
  } cases[] = {
      {"checksum", "checksum=checksum+1"},
      {"count", "count=0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.damage);
    const std::string path = new_folder("crafted") + "/" + kFamily;
    ASSERT_EQ(run_in_child([&] { make_stepped_apart(path); }), 0);
    const int64_t first =
        number_of(path,
                  "SELECT pid FROM objects WHERE type=(SELECT id FROM types WHERE "
                  "name='TNode') ORDER BY pid LIMIT 1 OFFSET " +
                      std::to_string(kSteppedApart / 2));
    const int64_t next =
        number_of(path, "SELECT min(pid) FROM objects WHERE pid>" + std::to_string(first));
    craft(path, set_object(first, "segment=999") +
                    set_object(first,
                               "checksum=object_checksum(pid, segment, type, size, count, image)") +
                    set_object(next, c.assignment));
    on_open_threads({"1", "3"}, [&] {
      const size_t hashes = objectstore::the_heap().stored_hashes.size();
      expect_refused(path, "object " + std::to_string(first) + " names no known class or segment");
      EXPECT_TRUE(os_database::get_all_databases().empty());
      EXPECT_EQ(objectstore::the_heap().stored_hashes.size(), hashes);
    });
  }
}

// The threads that fill a large read construct its objects slice by slice as they go. An image
// damaged in the first slice stops them before they come to the later slices: the objects left
// unconstructed there are taken back without a destructor run on them (every node destroyed was
// built), and the read is refused as on one thread.
TEST_F(LoadTest, ADamagedImageEarlyInALargeReadLeavesTheRestUnbuiltAndNothingBehind) {
  const std::string path = new_folder("crafted") + "/" + kFamily;
  ASSERT_EQ(run_in_child([&] { make_stepped_apart(path); }), 0);
  const int64_t first = number_of(
      path, "SELECT min(pid) FROM objects WHERE type=(SELECT id FROM types WHERE name='TNode')");
  craft(path,
        set_object(first, "image=CAST(image||X'00' AS BLOB)") +
            set_object(first, "checksum=object_checksum(pid, segment, type, size, count, image)"));
  on_open_threads({"1", "8"}, [&] {
    const long built = TNode::built();
    expect_refused(path, "object " + std::to_string(first) + " (TNode): damaged image");
    EXPECT_TRUE(os_database::get_all_databases().empty());
    EXPECT_EQ(TNode::built(), built);
  });
}

TEST_F(LoadTest, AChangedByteOrChecksumOfAnyTableIsRefused) {
  const std::string image =
      text_of(good_ + "/" + kFamily,
              "SELECT hex(image) FROM objects WHERE pid=" + std::to_string(ids_.first));
  ASSERT_GT(image.size(), 8u);
  std::string changed = image;
  changed[6] = changed[6] == '0' ? '1' : '0';
  const std::string changes[] = {
      "UPDATE objects SET image=X'" + changed + "' WHERE pid=" + std::to_string(ids_.first),
      "UPDATE objects SET checksum=checksum+1 WHERE pid=" + std::to_string(ids_.second),
      "UPDATE segments SET comment='changed'",
      "UPDATE roots SET offset=0, checksum=checksum+1",
      "UPDATE types SET fingerprint=fingerprint+1 WHERE name='TNode'",
      "UPDATE meta SET value=value+1 WHERE key='generation'",
      "UPDATE meta SET value=value+4096 WHERE key='pid'",
      "UPDATE commits SET removed=X'02' WHERE gen=(SELECT max(gen) FROM commits)",
      "INSERT INTO tentative VALUES(7, 'fam.db.local', 1, 0)",
  };
  for (const std::string& change : changes) {
    SCOPED_TRACE(change);
    const std::string path = crafted(change, false);
    const std::string before = file_digest(path);
    try {
      os_database::open(path.c_str());
      ADD_FAILURE() << "opened";
    } catch (const err_objectstore& e) {
      const std::string report = e.get_report();
      EXPECT_NE(report.find(path + " is damaged"), std::string::npos) << report;
      EXPECT_TRUE(report.find("checksum") != std::string::npos ||
                  report.find("changed") != std::string::npos)
          << report;
    }
    EXPECT_EQ(os_database::lookup(path.c_str()), nullptr);
    EXPECT_EQ(file_digest(path), before);
  }
}

// Points the first cell of the objects table's page at the second cell's content, as one
// changed byte of the page's cell pointers can: SQLite then steps the second row twice and the
// first never, each a row that matches its checksum.
void redirect_first_object_cell(const std::string& path) {
  const int64_t page = number_of(path, "SELECT rootpage FROM sqlite_master WHERE name='objects'");
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  auto byte_at = [&file](std::streamoff at) {
    file.seekg(at);
    return static_cast<unsigned char>(file.get());
  };
  const unsigned page_size = byte_at(16) << 8 | byte_at(17);
  const std::streamoff header = (page - 1) * page_size + (page == 1 ? 100 : 0);
  ASSERT_EQ(byte_at(header), 0x0D) << "the objects table is no single leaf page";
  ASSERT_GE(byte_at(header + 3) << 8 | byte_at(header + 4), 2);
  const char second[] = {static_cast<char>(byte_at(header + 10)),
                         static_cast<char>(byte_at(header + 11))};
  file.seekp(header + 8);
  file.write(second, 2);
  ASSERT_TRUE(file.good());
}

TEST_F(LoadTest, AnObjectsPageThatStepsARowTwiceIsRefused) {
  const std::string folder = new_folder("redirected");
  copy_family(good_, folder);
  const std::string path = folder + "/" + kFamily;
  redirect_first_object_cell(path);
  expect_refused(path, "out of order");
}

TEST_F(LoadTest, EveryPointerKindOfAGoodImageOpens) {
  const std::string local = std::string(kLocal);
  const struct {
    const char* name;
    std::string next;
  } kinds[] = {
      {"null", null_pointer()},
      {"home", home(ids_.second)},
      {"elsewhere", elsewhere(local, ids_.far)},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    const std::string path =
        crafted(set_image(ids_.first, node_image(home(ids_.first_name), kind.next)));
    os_database* db = os_database::open(path.c_str());
    TNode* first = node(db, 0);
    EXPECT_STREQ(first->name(), "first");
    if (kind.next == null_pointer()) {
      EXPECT_EQ(first->next(), nullptr);
    } else if (kind.next == home(ids_.second)) {
      EXPECT_EQ(first->next(), node(db, 1));
    } else {
      ASSERT_NE(first->next(), nullptr);
      EXPECT_STREQ(first->next()->name(), "local");
    }
    for (os_database* open : os_database::get_all_databases()) open->close();
  }
}

// Records hold identities below objectstore::kPidLimit: a counter that comes near it hands out
// no more, and the objects it had are kept.
TEST_F(LoadTest, ACounterAtTheLastIdentityARecordHoldsHandsOutNoMore) {
  const uint64_t last_block = objectstore::kPidLimit - 100;
  const std::string path =
      crafted("UPDATE meta SET value=" + std::to_string(last_block) + " WHERE key='pid';");
  os_database* db = os_database::open(path.c_str());
  os_transaction* txn = os_transaction::begin();
  try {
    TNode::create(db->get_default_segment());
    ADD_FAILURE() << "allocated";
  } catch (const err_objectstore& e) {
    EXPECT_NE(std::string(e.what()).find("used up its identities"), std::string::npos) << e.what();
  }
  txn->abort();
  EXPECT_STREQ(node(db, 1)->name(), "second");
}

// Another process's commit, as the commit log and the generation tell it, brings a crafted row,
// or names an object that has no row.
TEST_F(LoadTest, ARefreshRefusesACraftedRowWithAClearError) {
  const int64_t rowless = number_of(good_ + "/" + kFamily, "SELECT max(pid) + 1 FROM objects");
  const struct {
    const char* name;
    std::string change;
    int64_t logged;
    const char* expected;
  } cases[] = {
      {"a pointer outside its target",
       set_image(ids_.second, node_image(home(ids_.first_name), home(ids_.second, 9999))),
       ids_.second, "lies outside"},
      {"an identity without its row", "", rowless, "has no row"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = new_folder("refreshed");
    copy_family(good_, folder);
    const std::string path = folder + "/" + kFamily;
    os_database::open(path.c_str());
    // The log lists an identity as its zigzag-encoded distance from the one before.
    const std::string written = varint(static_cast<uint64_t>(c.logged) << 1);
    craft(path, c.change +
                    "INSERT INTO commits(gen, written, removed, checksum) SELECT max(coalesce("
                    "max(gen), 0), (SELECT value FROM meta WHERE key='generation')) + 1, " +
                    hex(written) + ", X'', 0 FROM commits;" + kResum);
    const std::string crafted = file_digest(path);
    try {
      os_transaction::begin();
      ADD_FAILURE() << "refreshed";
    } catch (const err_objectstore& e) {
      const std::string report = e.get_report();
      EXPECT_NE(report.find(path), std::string::npos) << report;
      EXPECT_NE(report.find(c.expected), std::string::npos) << report;
    }
    EXPECT_EQ(os_transaction::get_current(), nullptr);
    EXPECT_EQ(file_digest(path), crafted);
    for (os_database* open : os_database::get_all_databases()) open->close();
  }
}

// The newest entry of the log, checked whole when this process first saw it, is only compared
// by its number and checksum at a transaction's start: an entry that changes in either, or a
// newer one, is seen for the first time and checked whole again.
TEST_F(LoadTest, ATransactionStartChecksTheNewestLogEntryItHasNotSeen) {
  const char kNewest[] = " WHERE gen=(SELECT max(gen) FROM commits);";
  const struct {
    const char* name;
    std::string change;
  } cases[] = {
      {"a newer entry",
       "INSERT INTO commits(gen, checksum, written, removed) SELECT max(gen) + 1,"
       " 0, X'', X'' FROM commits;"},
      {"its checksum", std::string("UPDATE commits SET checksum=checksum+1") + kNewest},
      {"its number", std::string("UPDATE commits SET gen=gen+1") + kNewest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = new_folder("logged");
    copy_family(good_, folder);
    const std::string path = folder + "/" + kFamily;
    os_database::open(path.c_str());
    os_transaction::begin()->commit();
    craft(path, c.change, false);
    try {
      os_transaction::begin();
      ADD_FAILURE() << "begun";
    } catch (const err_objectstore& e) {
      const std::string report = e.get_report();
      EXPECT_NE(report.find(path + " is damaged"), std::string::npos) << report;
      EXPECT_NE(report.find("commit log does not match its checksum"), std::string::npos) << report;
    }
    EXPECT_EQ(os_transaction::get_current(), nullptr);
    for (os_database* open : os_database::get_all_databases()) open->close();
  }
}

// Two databases of a family whose objects point at each other: each database's root "nodes"
// holds a list, indexed by name, of the other database's nodes. add_pair adds a node to each
// database ("near" + suffix in the family, "far" + suffix in the local one), each pointing at
// the other, in one commit.
void add_pair(const std::string& folder, const std::string& suffix) {
  os_database* db = os_database::open((folder + "/" + kFamily).c_str(), false, 0600);
  os_database* other = os_database::open((folder + "/" + kLocal).c_str(), false, 0600);
  os_transaction* txn = os_transaction::begin();
  TNode* near = TNode::create(db->get_default_segment());
  TNode* far = TNode::create(other->get_default_segment());
  near->set_name(("near" + suffix).c_str());
  far->set_name(("far" + suffix).c_str());
  near->set_next(far);
  far->set_next(near);
  for (auto [database, member] : {std::pair{db, far}, std::pair{other, near}}) {
    os_database_root* root = database->find_root("nodes");
    if (root == nullptr) {
      os_list& nodes = os_list::create(database->get_default_segment());
      nodes.add_index(TNode::name_path());
      root = database->create_root("nodes");
      root->set_value(&nodes, os_list::get_os_typespec());
    }
    static_cast<os_collection*>(root->get_value())->insert(member);
  }
  txn->commit();
  db->close();
  other->close();
}

// Both nodes of a pair are found through the other database's index and point at each other.
void expect_pair(const std::string& folder, const std::string& suffix) {
  os_database* db = os_database::lookup((folder + "/" + kFamily).c_str());
  os_database* other = os_database::lookup((folder + "/" + kLocal).c_str());
  ASSERT_NE(db, nullptr);
  ASSERT_NE(other, nullptr);
  auto nodes_of = [](os_database* database) {
    return static_cast<os_collection*>(database->find_root("nodes")->get_value());
  };
  auto* far = static_cast<TNode*>(
      nodes_of(db)->lookup_first(TNode::name_path(), os_index_key::text(("far" + suffix).c_str())));
  auto* near = static_cast<TNode*>(nodes_of(other)->lookup_first(
      TNode::name_path(), os_index_key::text(("near" + suffix).c_str())));
  ASSERT_NE(far, nullptr);
  ASSERT_NE(near, nullptr);
  EXPECT_EQ(near->next(), far);
  EXPECT_EQ(far->next(), near);
}

// Whichever of the two databases is opened first, each one's objects resolve the other's, and
// an index in one keyed by members of the other's objects finds them.
TEST_F(LoadTest, DatabasesThatPointAtEachOtherResolveBothWaysAfterAnOpen) {
  const std::string folder = new_folder("mutual");
  ASSERT_EQ(run_in_child([&] { add_pair(folder, "1"); }), 0);
  for (const char* first : {kFamily, kLocal}) {
    SCOPED_TRACE(first);
    os_database::open((folder + "/" + first).c_str());
    expect_pair(folder, "1");
    for (os_database* open : os_database::get_all_databases()) open->close();
  }
}

// Another process's commit over both databases reaches this one's refresh one database after
// the other: the first one's new objects still find the second one's.
TEST_F(LoadTest, DatabasesThatPointAtEachOtherResolveBothWaysAfterARefresh) {
  const std::string folder = new_folder("mutual");
  ASSERT_EQ(run_in_child([&] { add_pair(folder, "1"); }), 0);
  for (const char* first : {kFamily, kLocal}) {
    SCOPED_TRACE(first);
    os_database::open((folder + "/" + first).c_str());
    const std::string suffix = std::string("-after-") + first;
    ASSERT_EQ(run_in_child([&] { add_pair(folder, suffix); }), 0);
    os_transaction* txn = os_transaction::begin(os_transaction::read_only);
    expect_pair(folder, "1");
    expect_pair(folder, suffix);
    txn->commit();
    for (os_database* open : os_database::get_all_databases()) open->close();
  }
}

// The family and its sibling together in another folder.
TEST_F(LoadTest, AMovedFamilyOpensAndResolvesWithinItself) {
  const std::string moved = new_folder("moved");
  for (const char* name : {kFamily, kLocal}) {
    ASSERT_EQ(std::rename((good_ + "/" + name).c_str(), (moved + "/" + name).c_str()), 0);
  }
  os_database* db = os_database::open((moved + "/" + kFamily).c_str());
  TNode* far = node(db, 1)->next();
  ASSERT_NE(far, nullptr);
  EXPECT_STREQ(far->name(), "local");
  EXPECT_EQ(std::string(os_database::of(far)->get_pathname()), moved + "/" + kLocal);
  EXPECT_EQ(os_database::lookup((good_ + "/" + kLocal).c_str()), nullptr);
}

TEST_F(LoadTest, ACopiedFamilyResolvesToItsOwnSiblingInItsOwnMode) {
  const std::string copy = new_folder("copy");
  copy_family(good_, copy);
  os_database* original = os_database::open((good_ + "/" + kFamily).c_str());
  os_database* copied = os_database::open((copy + "/" + kFamily).c_str(), true);
  TNode* original_far = node(original, 1)->next();
  TNode* copied_far = node(copied, 1)->next();
  ASSERT_NE(original_far, nullptr);
  ASSERT_NE(copied_far, nullptr);
  EXPECT_NE(original_far, copied_far);
  os_database* copied_local = os_database::of(copied_far);
  EXPECT_EQ(std::string(copied_local->get_pathname()), copy + "/" + kLocal);
  EXPECT_FALSE(copied_local->is_writable());
  EXPECT_TRUE(os_database::of(original_far)->is_writable());
}

TEST_F(LoadTest, AReferenceToAnotherPathOrFamilyIsRefused) {
  const struct {
    const char* name;
    std::string database;
    const char* expected;
  } names[] = {
      {"a path", "../" + std::string(kLocal), "not of the family"},
      {"an absolute path", good_ + "/" + kLocal, "not of the family"},
      {"the folder", ".", "not of the family"},
      {"the folder above", "..", "not of the family"},
      {"another family", "other.db", "not of the family"},
      {"a missing file of the family", "fam.missing", "does not exist"},
  };
  for (const auto& n : names) {
    SCOPED_TRACE(n.name);
    const std::string path = crafted(
        set_image(ids_.first, node_image(home(ids_.first_name), elsewhere(n.database, ids_.far))));
    const std::string folder = path.substr(0, path.rfind('/'));
    // A valid database of another family beside the family.
    copy_file(good_ + "/" + kLocal, folder + "/other.db");
    expect_refused(path, n.expected);
    struct stat info;
    EXPECT_NE(::stat((folder + "/fam.missing").c_str(), &info), 0) << "created";
  }
}

TEST_F(LoadTest, APointerIntoAnotherFamilyIsNotStored) {
  os_database* db = os_database::open((good_ + "/" + kFamily).c_str());
  os_database* other = os_database::open((good_ + "/other.db").c_str(), false, 0600);
  os_transaction* txn = os_transaction::begin();
  TNode* stranger = TNode::create(other->get_default_segment());
  node(db, 0)->set_next(stranger);
  const std::string refusal = commit_refusal(txn);
  EXPECT_NE(refusal.find("not of its family"), std::string::npos) << refusal;
  EXPECT_EQ(node(db, 0)->next(), node(db, 1));
}

}  // namespace
