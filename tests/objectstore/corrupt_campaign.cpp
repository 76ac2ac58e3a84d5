// A corruption campaign against the object database, run by hand outside CI.
//
// It writes a family database and a second database that the first points into, then, round
// after round, copies both files, changes one byte of one copy and opens the copies in a new
// process that reads every object and compares what it read with what was written. Each round
// ends as a clear error (the layer's err_objectstore or a kind beneath it), no effect (the
// content reads as written), a crash (a signal, a sanitizer report, another exception, any
// other exit) or silent wrong data (no error, different content).
//
//   objectstore_corrupt [--rounds N] [--seed S] [--dir D]
//
// N defaults to OS_CORRUPT_ROUNDS or 200, S to 1, D to $KY_TEST_TMP/objectstore-corrupt (or
// /tmp/...). Round i uses seed S+i, so `--seed <round seed> --rounds 1` repeats one round.
// When a round crashed or read wrong data, D/round then holds that round's copies and what the
// checking process wrote (check.log); `objectstore_corrupt --check D/round D/expected.txt` runs
// the check alone, under a debugger for instance. A campaign that found neither removes what it
// made in D.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "objectstore/ostore.h"
#include "support/numbers.h"
#include "support/test_family.h"

namespace {

const char kFamily[] = "family.db";
// Of the family: pointers only reach databases of their own.
const char kSecond[] = "family.db.local";

// Exit codes of the checking process.
enum : int {
  kNoEffect = 10,
  kClearError = 11,
  kWrongData = 12,
  kOtherException = 13,
};

// --- the content -------------------------------------------------------------------------

const int kFamilyNodes = 24;
const int kSecondNodes = 6;

TNode* make_node(os_segment* segment, os_set& all, int number) {
  TNode* node = TNode::create(segment);
  node->set_number(number);
  node->set_small(static_cast<uint16_t>(number * 7));
  node->set_key(number % 9);
  std::string name = "node " + std::to_string(number) + std::string(number % 13, '.');
  node->set_name(name.c_str());
  if (number % 5 != 0) {
    std::string bytes;
    for (int i = 0; i < number % 17 + 1; ++i) bytes.push_back(static_cast<char>(number * 31 + i));
    node->set_block(bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  all.insert(node);
  return node;
}

TNode* make_hub(os_database* db, const char* root) {
  TNode* hub = TNode::create(db->get_default_segment());
  hub->set_number(-1);
  hub->set_name(root);
  hub->children().add_index(TNode::key_path(), os_collection::ordered);
  hub->children().add_index(TNode::name_path());
  db->create_root(root)->set_value(hub, TNode::get_os_typespec());
  return hub;
}

// Nodes in three segments of the family and in the second database, texts, blocks, pointers
// and references within and across the databases, sets with indexes, lists with duplicates
// and nulls (one long enough to be stored in chunks), a standalone list and typed and untyped
// roots.
void write_content(os_database* family, os_database* second) {
  os_transaction* txn = os_transaction::begin();
  TNode* remote_hub = make_hub(second, "remote");
  std::vector<TNode*> remote;
  for (int i = 0; i < kSecondNodes; ++i) {
    remote.push_back(make_node(second->get_default_segment(), remote_hub->children(), 500 + i));
  }
  for (int i = 0; i < kSecondNodes; ++i) remote[i]->set_next(remote[(i + 1) % kSecondNodes]);

  os_segment* segments[] = {family->get_default_segment(), family->create_segment(),
                            family->create_segment()};
  segments[1]->set_comment("first extra segment");
  segments[2]->set_comment("second extra segment");
  TNode* hub = make_hub(family, "nodes");
  std::vector<TNode*> nodes;
  for (int i = 0; i < kFamilyNodes; ++i) {
    nodes.push_back(make_node(segments[i % 3], hub->children(), i + 1));
  }
  for (int i = 0; i < kFamilyNodes; ++i) {
    TNode* node = nodes[i];
    if (i % 4 == 3) {
      node->set_next(remote[i % kSecondNodes]);
    } else if (i + 1 < kFamilyNodes) {
      node->set_next(nodes[i + 1]);
    }
    if (i % 3 == 0) node->set_ref(nodes[(i * 7) % kFamilyNodes]);
    if (i % 3 == 1) node->set_ref(remote[i % kSecondNodes]);
    for (int j = 1; j <= i % 4; ++j) node->children().insert(nodes[(i + j * 5) % kFamilyNodes]);
    if (i % 2 == 0) {
      node->ordered().insert(nodes[(i + 3) % kFamilyNodes]);
      node->ordered().insert(nullptr);
      node->ordered().insert(nodes[(i + 3) % kFamilyNodes]);
      node->ordered().insert(remote[i % kSecondNodes]);
    }
  }
  // Long enough to be stored in chunks, with duplicates and nulls.
  for (int i = 0; i < 2100; ++i) {
    hub->ordered().insert(i % 50 == 0 ? nullptr : nodes[i % kFamilyNodes]);
  }
  os_list& list = os_list::create(segments[1]);
  for (int i = kFamilyNodes - 1; i >= 0; i -= 3) list.insert(nodes[i]);
  family->create_root("list")->set_value(&list, os_list::get_os_typespec());
  family->create_root("first")->set_value(nodes[0], TNode::get_os_typespec());
  family->create_root("untyped")->set_value(nodes[5]);
  txn->commit();
}

// --- reading it back ---------------------------------------------------------------------

// The file name of a database without its folder: the original and its copy read alike.
std::string file_name(const os_database* db) {
  const char* path = db->get_pathname();
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

std::string database_label(const void* address) {
  return file_name(os_database::of(address));
}

// A node pointer as a label that needs only the node itself: its number, database and
// segment. A pointer to anything but a node says so instead of being followed.
std::string node_label(const void* pointer) {
  if (pointer == nullptr) return "null";
  if (os_typespec_of(pointer) != TNode::get_os_typespec()) return "<not a node>";
  const TNode* node = static_cast<const TNode*>(pointer);
  return "n" + std::to_string(node->number()) + "@" + database_label(pointer) + "/" +
         std::to_string(os_segment::of(pointer)->get_number());
}

std::string elements_of(const os_collection& collection) {
  std::string out = std::to_string(collection.cardinality()) + " [";
  for (void* element : collection.elements()) out += " " + node_label(element);
  return out + " ]";
}

void describe_node(std::ostream& out, const TNode* node) {
  out << "  " << node_label(node) << " small " << node->small() << " key " << node->key();
  const char* name = node->name();
  if (name != nullptr && os_typespec_of(name) != os_typespec::get_char()) {
    out << " name <not a text>";
  } else {
    out << " name '" << (name ? name : "(null)") << "'";
  }
  out << " next " << node_label(node->next());
  const TBlock* block = node->block();
  if (block == nullptr) {
    out << " block null";
  } else if (os_typespec_of(block) != os_typespec::get_octet()) {
    out << " block <not a block>";
  } else {
    out << " block " << block->length << ":";
    for (uint32_t i = 0; i < block->length; ++i) out << ' ' << int{block->data[i]};
  }
  const os_reference* ref = node->ref();
  if (ref == nullptr) {
    out << " ref null";
  } else if (os_typespec_of(ref) != os_reference::get_os_typespec()) {
    out << " ref <not a reference>";
  } else {
    out << " ref " << node_label(ref->resolve());
  }
  TNode* self = const_cast<TNode*>(node);
  out << "\n    children " << elements_of(self->children()) << "\n    ordered "
      << elements_of(self->ordered()) << "\n";
}

// A hub's nodes, each once, then what the hub's indexes find for each of them.
void describe_hub(std::ostream& out, TNode* hub) {
  out << "hub " << node_label(hub) << " " << elements_of(hub->children()) << "\n";
  std::vector<void*> members = hub->children().elements();
  for (void* member : members) {
    if (os_typespec_of(member) == TNode::get_os_typespec()) {
      describe_node(out, static_cast<TNode*>(member));
    }
  }
  for (void* member : members) {
    if (os_typespec_of(member) != TNode::get_os_typespec()) continue;
    const TNode* node = static_cast<const TNode*>(member);
    std::unique_ptr<os_collection> by_key(
        hub->children().lookup(TNode::key_path(), os_index_key::number(node->key())));
    std::unique_ptr<os_collection> by_name(
        hub->children().lookup(TNode::name_path(), os_index_key::text(node->name())));
    out << "  lookup " << node_label(node) << " key " << elements_of(*by_key) << " name "
        << elements_of(*by_name) << "\n";
  }
  out << "  ordered by key";
  for (void* member : hub->children().ordered_walk(TNode::key_path())) {
    out << " " << node_label(member);
  }
  out << "\n";
}

std::string describe(os_database* db) {
  std::ostringstream out;
  out << "database " << file_name(db) << "\n";
  for (os_segment* segment : db->get_all_segments()) {
    out << "segment " << segment->get_number() << " '" << segment->get_comment() << "' "
        << segment->get_n_allocations() << " allocations, " << segment->size() << " bytes\n";
  }
  for (os_database_root* root : db->get_all_roots()) {
    const os_typespec* type = root->get_value_type();
    void* value = root->get_value();
    out << "root " << root->get_name() << " of " << (type ? type->get_name() : "no type") << ": ";
    if (type == os_list::get_os_typespec() && os_typespec_of(value) == type) {
      out << "list " << elements_of(*static_cast<os_list*>(value)) << "\n";
    } else {
      out << node_label(value) << "\n";
    }
  }
  for (const char* name : {"nodes", "remote"}) {
    os_database_root* root = db->find_root(name);
    if (root == nullptr) continue;
    void* hub = root->get_value();
    if (os_typespec_of(hub) == TNode::get_os_typespec()) {
      describe_hub(out, static_cast<TNode*>(hub));
    }
  }
  return out.str();
}

std::string describe_both(os_database* family, os_database* second) {
  os_transaction* txn = os_transaction::begin(os_transaction::read_only);
  std::string text = describe(family) + describe(second);
  txn->commit();
  return text;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(2);
  }
}

void close_all() {
  for (os_database* db : os_database::get_all_databases()) db->close();
}

// The checking process: opens the family copy (which opens what it points into) and the
// second copy, and compares what it reads with the expected text.
int check(const std::string& folder, const std::string& expected_path) {
  std::string expected = read_file(expected_path);
  std::string actual;
  try {
    os_database* family = os_database::open((folder + "/" + kFamily).c_str());
    os_database* second = os_database::open((folder + "/" + kSecond).c_str());
    actual = describe_both(family, second);
    close_all();
  } catch (const err_objectstore& e) {
    std::fprintf(stderr, "%s: %s\n", e.kind_name(), e.get_report());
    return kClearError;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "other exception: %s\n", e.what());
    return kOtherException;
  }
  if (actual == expected) return kNoEffect;
  // Where the texts part, with a little of each around it.
  size_t at = 0;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
  const size_t line_start =
      expected.rfind('\n', at) == std::string::npos ? 0 : expected.rfind('\n', at) + 1;
  const size_t from = std::max(line_start, at < 30 ? 0 : at - 30);
  const int line = 1 + static_cast<int>(std::count(expected.begin(), expected.begin() + at, '\n'));
  auto around = [&](const std::string& text) {
    std::string part = text.substr(from, at - from + 30);
    return part.substr(0, part.find('\n', at - from));
  };
  std::fprintf(stderr, "line %d: expected '%s', read '%s'\n", line, around(expected).c_str(),
               around(actual).c_str());
  return kWrongData;
}

// --- the campaign ------------------------------------------------------------------------

struct outcome {
  std::string kind;    // "clear error", "no effect", "crash", "wrong data"
  std::string detail;  // the first line of what the checking process said
};

bool has_sanitizer_report(const std::string& log) {
  return log.find("Sanitizer") != std::string::npos ||
         log.find("runtime error:") != std::string::npos;
}

std::string first_line_with(const std::string& log, const char* marker) {
  size_t at = log.find(marker);
  if (at == std::string::npos) return "";
  size_t start = log.rfind('\n', at);
  start = start == std::string::npos ? 0 : start + 1;
  return log.substr(start, log.find('\n', at) - start);
}

// Runs the checking process on the copies in folder, with a time limit.
outcome run_check(const std::string& self, const std::string& folder,
                  const std::string& expected_path) {
  const std::string log_path = folder + "/check.log";
  std::fflush(nullptr);
  pid_t child = ::fork();
  if (child == 0) {
    int log = ::open(log_path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    if (log < 0) ::_exit(2);
    ::dup2(log, 1);
    ::dup2(log, 2);
    ::execl(self.c_str(), self.c_str(), "--check", folder.c_str(), expected_path.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(3);
  }
  int status = 0;
  bool hung = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      hung = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::string log = read_file(log_path);
  std::string said = log.substr(0, log.find('\n'));
  if (hung) return {"crash", "no answer within 60 s"};
  if (has_sanitizer_report(log)) {
    std::string summary = first_line_with(log, "SUMMARY:");
    if (summary.empty()) summary = first_line_with(log, "runtime error:");
    // A report at exit follows what the process said before.
    if (log.compare(0, 3, "err") == 0 || log.compare(0, 5, "other") == 0) {
      summary += " after " + said;
    }
    return {"crash", summary};
  }
  if (WIFSIGNALED(status)) {
    return {"crash", std::string("signal ") + strsignal(WTERMSIG(status)) + " " + said};
  }
  switch (WEXITSTATUS(status)) {
    case kNoEffect:
      return {"no effect", ""};
    case kClearError:
      return {"clear error", said};
    case kWrongData:
      return {"wrong data", said};
    default:
      return {"crash", "exit " + std::to_string(WEXITSTATUS(status)) + " " + said};
  }
}

std::string self_path() {
  char path[4096];
  ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return "";
  path[length] = '\0';
  return path;
}

void remove_database(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::remove((path + suffix).c_str());
}

// Writes the databases into folder in a child process, so that this one never has them open
// and every copy starts from the file alone; the child leaves the expected text beside them.
bool write_originals(const std::string& folder, const std::string& expected_path) {
  remove_database(folder + "/" + kFamily);
  remove_database(folder + "/" + kSecond);
  std::fflush(nullptr);
  pid_t child = ::fork();
  if (child == 0) {
    try {
      os_database* second = os_database::open((folder + "/" + kSecond).c_str(), false, 0600);
      os_database* family = os_database::open((folder + "/" + kFamily).c_str(), false, 0600);
      write_content(family, second);
      write_file(expected_path, describe_both(family, second));
      // The last connection to close moves the write-ahead log into the file.
      close_all();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "writing the databases failed: %s\n", e.what());
      ::_exit(1);
    }
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A report with the paths it names left out, for counting reports of one kind together; a
// damaged path in a report would otherwise make a kind of its own.
std::string without_paths(const std::string& report) {
  std::string out;
  size_t at = 0;
  for (size_t found; (found = report.find("database ", at)) != std::string::npos;) {
    const size_t path = found + std::strlen("database ");
    size_t end = report.find(".db", path);
    if (end == std::string::npos) break;
    out += report.substr(at, path - at) + "<file>";
    at = end + 3;
  }
  return (out + report.substr(at)).substr(0, 100);
}

struct damage {
  const char* file;
  size_t offset;
  unsigned old_byte;
  unsigned new_byte;
};

// Copies both databases into the round's folder and changes one byte of one of them, chosen
// by the round's seed, the file in proportion to its size.
damage damage_copy(const std::string& originals, const std::string& round_folder, uint64_t seed) {
  std::string family = read_file(originals + "/" + kFamily);
  std::string second = read_file(originals + "/" + kSecond);
  std::mt19937_64 random(seed);
  size_t offset = random() % (family.size() + second.size());
  std::string* target = &family;
  damage done{kFamily, offset, 0, 0};
  if (offset >= family.size()) {
    offset -= family.size();
    target = &second;
    done = {kSecond, offset, 0, 0};
  }
  done.old_byte = static_cast<unsigned char>((*target)[offset]);
  done.new_byte = done.old_byte ^ static_cast<unsigned>(1 + random() % 255);
  (*target)[offset] = static_cast<char>(done.new_byte);
  remove_database(round_folder + "/" + kFamily);
  remove_database(round_folder + "/" + kSecond);
  write_file(round_folder + "/" + kFamily, family);
  write_file(round_folder + "/" + kSecond, second);
  return done;
}

// A campaign that found nothing leaves nothing behind: what it made goes, and the folder too
// when that leaves it empty. One that found a crash or wrong data keeps its copies for --check.
void remove_what_was_made(const std::string& folder) {
  std::filesystem::remove_all(folder + "/originals");
  std::filesystem::remove_all(folder + "/round");
  std::filesystem::remove(folder + "/expected.txt");
  ::rmdir(folder.c_str());
}

int campaign(int rounds, uint64_t first_seed, const std::string& folder) {
  ::mkdir(folder.c_str(), 0700);
  const std::string originals = folder + "/originals";
  const std::string round_folder = folder + "/round";
  ::mkdir(originals.c_str(), 0700);
  ::mkdir(round_folder.c_str(), 0700);
  const std::string expected = folder + "/expected.txt";
  if (!write_originals(originals, expected)) return 2;
  const std::string self = self_path();

  // The undamaged copies must read as written, or no round means anything.
  remove_database(round_folder + "/" + kFamily);
  remove_database(round_folder + "/" + kSecond);
  write_file(round_folder + "/" + kFamily, read_file(originals + "/" + kFamily));
  write_file(round_folder + "/" + kSecond, read_file(originals + "/" + kSecond));
  outcome clean = run_check(self, round_folder, expected);
  if (clean.kind != "no effect") {
    std::fprintf(stderr, "the undamaged databases do not read as written: %s %s\n",
                 clean.kind.c_str(), clean.detail.c_str());
    return 2;
  }
  std::printf("databases: %zu and %zu bytes in %s; seeds %llu to %llu\n",
              read_file(originals + "/" + kFamily).size(),
              read_file(originals + "/" + kSecond).size(), originals.c_str(),
              static_cast<unsigned long long>(first_seed),
              static_cast<unsigned long long>(first_seed + rounds - 1));

  std::map<std::string, int> counts = {
      {"clear error", 0}, {"no effect", 0}, {"crash", 0}, {"wrong data", 0}};
  std::map<std::string, int> reasons;
  int leaks_after_errors = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int round = 0; round < rounds; ++round) {
    const uint64_t seed = first_seed + static_cast<uint64_t>(round);
    damage done = damage_copy(originals, round_folder, seed);
    outcome result = run_check(self, round_folder, expected);
    counts[result.kind] += 1;
    if (result.detail.find("leaked") != std::string::npos &&
        result.detail.find(" after err") != std::string::npos) {
      ++leaks_after_errors;
    }
    if (result.kind == "clear error") reasons[without_paths(result.detail)] += 1;
    if (result.kind == "crash" || result.kind == "wrong data") {
      std::printf("%s: seed %llu, %s offset %zu, byte 0x%02x -> 0x%02x: %s\n", result.kind.c_str(),
                  static_cast<unsigned long long>(seed), done.file, done.offset, done.old_byte,
                  done.new_byte, result.detail.c_str());
      std::fflush(stdout);
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("\n%d rounds in %.1f s: clear error %d, no effect %d, crash %d, wrong data %d\n",
              rounds, seconds, counts["clear error"], counts["no effect"], counts["crash"],
              counts["wrong data"]);
  if (leaks_after_errors != 0) {
    std::printf("of the crashes, %d are leak reports after a clear error\n", leaks_after_errors);
  }
  if (!reasons.empty()) std::printf("clear errors by report:\n");
  for (const auto& entry : reasons) std::printf("  %4d  %s\n", entry.second, entry.first.c_str());
  if (counts["crash"] + counts["wrong data"] != 0) return 1;
  remove_what_was_made(folder);
  return 0;
}

}  // namespace

int usage(const char* program) {
  std::fprintf(stderr, "usage: %s [--rounds N] [--seed S] [--dir D]\n", program);
  return 2;
}

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--check") == 0) return check(argv[2], argv[3]);
  int rounds = ky_test::countSetting("OS_CORRUPT_ROUNDS", 200);
  uint64_t seed = 1;
  const char* tmp = std::getenv("KY_TEST_TMP");
  std::string folder = std::string(tmp ? tmp : "/tmp") + "/objectstore-corrupt";
  for (int i = 1; i < argc; i += 2) {
    if (i + 1 == argc) {
      return usage(argv[0]);
    } else if (std::strcmp(argv[i], "--rounds") == 0) {
      const auto count = ky_test::wholeNumber(argv[i + 1], 1, INT_MAX);
      if (!count) return usage(argv[0]);
      rounds = static_cast<int>(*count);
    } else if (std::strcmp(argv[i], "--seed") == 0) {
      const auto given = ky_test::wholeNumber(argv[i + 1], 0, UINT64_MAX);
      if (!given) return usage(argv[0]);
      seed = *given;
    } else if (std::strcmp(argv[i], "--dir") == 0) {
      folder = argv[i + 1];
    } else {
      return usage(argv[0]);
    }
  }
  return campaign(rounds, seed, folder);
}
