// A refused record leaves the family as it found it: every refusal of a record constructor, and
// of the constructors that stand beside them, is followed by a commit, by another transaction of
// the same process and by a new process that opens the family with write checking on, and each
// of them finds every class extent and every allocation as before.
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "metadata.h"
#include "objectstore/exceptions.h"
#include "objectstore/fault.h"
#include "parts_test.h"
#include "support/files.h"

namespace parts_test {
namespace {

using ky_test::build;

constexpr const char* kChildVariable = "KY_REFUSED_RECORDS_CHILD";
constexpr char kUnluckyPart[] = "TPUnluckyPart";

// A part class that claims versions while the parts it makes are plain parts: a File record of
// it passes every check, and its creation can be followed by a failure of the test's choosing,
// so that the record fails once its part exists.
void (*afterCreation)() = nullptr;

ADObject* createUnluckyPart(QZCVSegment* segment) {
  KYPart* part = KYPart::_create(segment);
  if (afterCreation != nullptr) afterCreation();
  return part;
}

ADObject* createUnluckyVersion(QZCVSegment* segment, KYCollectorClass* part,
                               KYVersionClass* previous) {
  return ADObject::classMetaData("KYPart")->versionCreate(segment, part, previous);
}

const ADObject_memberData kNoMembers[] = {{nullptr, nullptr, nullptr, nullptr, 0}};
const ADObject_metaData unluckyPartRecord(createUnluckyPart, createUnluckyVersion, nullptr,
                                          kUnluckyPart, nullptr, "KYPart", sizeof(KYPart),
                                          kNoMembers);

// Plain parts make no versions while it lives.
class NoPartVersions {
 public:
  NoPartVersions()
      : parts_(ADObject::classMetaData("KYPart")), versionCreate_(parts_->versionCreate) {
    parts_->versionCreate = nullptr;
  }
  ~NoPartVersions() { parts_->versionCreate = versionCreate_; }
  NoPartVersions(const NoPartVersions&) = delete;
  NoPartVersions& operator=(const NoPartVersions&) = delete;

 private:
  ADObject_metaData* parts_;
  ADObject_versionCreateFunction versionCreate_;
};

template <size_t N>
void fill(char (&field)[N], const char* text) {
  std::snprintf(field, N, "%s", text);
}

// A record of zeros, as a client starts one.
template <class Record>
std::unique_ptr<Record> zeroedRecord() {
  return std::make_unique<Record>();
}

// The size of every class extent and the number of allocations in the family database, one
// line each.
std::string holdings(const std::string& family) {
  std::map<std::string, uint32_t> counts;
  for (auto* record = static_cast<ADObject_metaData*>(ky_registry::getanchor()); record != nullptr;
       record = record->next) {
    if (QZCVRoot* root = QZCVRoot::check_unversionedRoot(record->name, nullptr)) {
      counts[record->name] = root->_get_value().cardinality();
    }
  }
  uint32_t allocations = 0;
  for (os_segment* segment : os_database::lookup(family.c_str())->get_all_segments()) {
    allocations += segment->get_n_allocations();
  }
  counts["(allocations)"] = allocations;
  std::ostringstream lines;
  for (const auto& count : counts) lines << count.first << " " << count.second << "\n";
  return lines.str();
}

std::string expectedPath(const std::string& family) {
  return family + ".holdings";
}

class RefusedRecordsTest : public PartsTest {
 protected:
  void SetUp() override {
    PartsTest::SetUp();
    // The roots that the refused records' storage is placed through, as a server has them.
    for (const char* placed : {kUnluckyPart, "QZCLevelMember", "QZCCollision"}) {
      QZCVRoot::get_unversionedRoot(placed, 0, nullptr);
    }
    release_->_set_description("before");
    auto pathRecord = zeroedRecord<Path>();
    fill(pathRecord->name, "src/refused.c");
    path_ = build<QZCPath>(pathRecord.get());
    level_ = make<QZCLevel>();
    track_ = make<QZCTrack>();
    fixWithoutArea_ = make<QZCTrack>();
    fixWithoutArea_->_set_state("fix");
    partless_ = make<QZCFile>();
    partless_->_set_osrelCollectorId(make<KYCollectorClass>());
    ASSERT_TRUE(commits());
    os_transaction::begin();
  }

  // A File record of the release for the part class named, on the path made from its record.
  std::unique_ptr<File> fileRecord(const char* typeName) {
    auto record = zeroedRecord<File>();
    fill(record->typeName, typeName);
    record->osrelReleaseId = *release_->_get_id();
    record->osrelPathId = *path_->_get_id();
    record->osrelNuPathId = *path_->_get_id();
    fill(record->remarks, "refused");
    return record;
  }

  // A File record of the unlucky part class, whose creation is followed by the failure given.
  void unluckyFile(void (*failure)()) {
    afterCreation = failure;
    enter(w1b_);
    build<QZCFile>(fileRecord(kUnluckyPart).get());
  }

  // A File record refused in the object version given (null: no context at all).
  std::function<void()> refusedFile(const char* typeName, QZCOVersion* version) {
    return [this, typeName, version] {
      if (version != nullptr) {
        enter(version);
      } else {
        QZCContext::resetContext();
      }
      build<QZCFile>(fileRecord(typeName).get());
    };
  }

  QZCPath* path_ = nullptr;
  QZCLevel* level_ = nullptr;
  QZCTrack* track_ = nullptr;
  QZCTrack* fixWithoutArea_ = nullptr;
  QZCFile* partless_ = nullptr;
};

TEST_F(RefusedRecordsTest, ARefusedRecordLeavesNothingBehindInThisProcessOrTheNext) {
  const std::string before = holdings(family_);
  // The storage of the file is placed before the constructor runs, so the allocation that the
  // record's arguments arm is the first one the constructor makes: the part's.
  auto partWithoutStorage = [this] {
    enter(w1b_);
    auto record = fileRecord("KYPart");
    os_segment* segment = QZCFile::segmentOf(static_cast<int>(sizeof(QZCFile)))->getSegment();
    new (segment, QZCFile::get_os_typespec()) QZCFile([&] {
      os_fault::fail_next(os_fault::allocation);
      return record.get();
    }());
  };
  auto levelMember = [](OIDstructure track, OIDstructure level) {
    return [track, level] {
      auto record = zeroedRecord<LevelMember>();
      record->osrelTrackId = track;
      record->osrelLevelId = level;
      build<QZCLevelMember>(record.get());
    };
  };
  const OIDstructure unknown{0x7FFFFFF0u, 0, 0, 0};
  struct Refusal {
    const char* label;
    const char* report;
    std::function<void()> attempt;
  } refusals[] = {
      {"file without a part type", "File.typeName: a file needs the type of its part",
       refusedFile("", w1b_)},
      {"file of no class", "File.typeName: no class has that name",
       refusedFile("NoSuchClass", w1b_)},
      {"file of no part class", "File.typeName: the class is no part class",
       refusedFile("QZCUser", w1b_)},
      {"file in a frozen trunk version", "File.typeName: no version of the part can be made here",
       refusedFile("KYPart", r1_)},
      {"file without an object version", "File.typeName: no version of the part can be made here",
       refusedFile("KYPart", nullptr)},
      {"file whose part finds no storage", "File.typeName: the part could not be made",
       partWithoutStorage},
      {"file whose part can make no version",
       "File.typeName: no version of the part can be made here",
       [this] {
         NoPartVersions none;
         unluckyFile(nullptr);
       }},
      {"file whose part's type name finds no storage", "no storage for a persistent allocation",
       [this] { unluckyFile([] { os_fault::fail_next(os_fault::allocation); }); }},
      {"file copied from a file without a part",
       "QZCFile.osrelCollectorId: the other file's collector is no part",
       [this] {
         enter(w1b_);
         build<QZCFile>(partless_);
       }},
      {"release without a name", "Release.name: a release needs a name",
       [] { build<QZCRelease>(zeroedRecord<Release>().get()); }},
      {"work area without a name", "WorkArea.name: a work area needs a name",
       [this] { build<QZCWorkArea>(zeroedRecord<WorkArea>().get(), release_); }},
      {"level member of no track", "LevelMember.osrelTrackId: no such track",
       levelMember(unknown, *level_->_get_id())},
      {"level member of no level", "LevelMember.osrelLevelId: no such level",
       levelMember(*track_->_get_id(), unknown)},
      {"level member of a fix track without a work area",
       "LevelMember.osrelTrackId: the fix track has no work area",
       levelMember(*fixWithoutArea_->_get_id(), *level_->_get_id())},
      {"collision without a part", "QZCCollision.part: no part given",
       [this] {
         build<QZCCollision>(static_cast<KYPart*>(nullptr), w1_, w2_,
                             static_cast<QZCOVersion*>(nullptr),
                             static_cast<QZCOVersion*>(nullptr));
       }},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.label);
    try {
      refusal.attempt();
      ADD_FAILURE() << "not refused";
    } catch (const err_objectstore& refused) {
      EXPECT_STREQ(refused.get_report(), refusal.report);
    }
    os_fault::clear();
    afterCreation = nullptr;
    QZCContext::resetContext();
    ASSERT_TRUE(commits());
    os_transaction::begin();
    EXPECT_EQ(holdings(family_), before);
    EXPECT_EQ(QZCPath::getByName("src/refused.c"), path_) << "the path the record named stays";
    release_->_set_description(refusal.label);
    ASSERT_TRUE(commits()) << "the next transaction of the process";
    os_transaction::begin();
  }
  ky_test::writeFile(expectedPath(family_), before);
  ASSERT_TRUE(commits());
  ky_test::closeDatabases();

  EXPECT_TRUE(ky_test::childPasses("RefusedRecordsChild.*", kChildVariable, family_));
}

// Run only by ARefusedRecordLeavesNothingBehindInThisProcessOrTheNext, in a process of its own.
class RefusedRecordsChild : public ky_test::ChildFamilyTest {
 protected:
  RefusedRecordsChild() : ChildFamilyTest(kChildVariable) {}
};

TEST_F(RefusedRecordsChild, FindsWhatWasThereBeforeAndCommitsWithWritesChecked) {
  os_set_write_checking(true);
  EXPECT_EQ(holdings(family_), ky_test::readFile(expectedPath(family_)));
  auto* release = static_cast<QZCRelease*>(QZCRelease::get_classExtent()->first());
  ASSERT_NE(release, nullptr);
  release->_set_description("after");
  EXPECT_TRUE(commits());
}

}  // namespace
}  // namespace parts_test
