// The build request and return records: fields cut to their widths, the rules of the file
// file specs, paths split and joined again, the three lists and their walkers, the printed
// forms, and the packets in which the records travel, damaged packets refused whole.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qzbtrreq.h"
#include "request_records.h"

namespace {

using ky_request_test::pathOf;
using ky_request_test::paths;
using ky_request_test::Request;

// Takes the build request and return records from their simplest fields to whole packets, each
// record held by a unique_ptr so that a test that stops early still frees it. The first tests pin
// down how text is cut and normalised on its way in, the next ones the lists and the printed forms
// that rest on it. The packet tests pack a record, unpack the bytes into a second record and
// compare the two, then damage copies of the bytes at fixed offsets. Those offsets tie the tests
// to the packet layout, so a field that moves or changes width has to be changed here too.
struct ReturnDeleter {
  void operator()(_tTranslateReturn* record) const {
    std::free(record->processorOutputFileName);
    std::free(record->detail);
    freeTranslateReturn(record);
  }
};
using Return = std::unique_ptr<_tTranslateReturn, ReturnDeleter>;

// The null check is an EXPECT because an ASSERT can't be used in a function that returns a value.
// The format is set here since unpacking refuses a packet that carries another one.
Request newRequest() {
  Request request(allocTranslateRequest());
  EXPECT_NE(request, nullptr);
  setPackageFormatReq(request.get(), kRequestFormat);
  return request;
}

TEST(RequestRecordTest, FieldsAreCutToTheirWidthsAndAlwaysEnd) {
  Request request = newRequest();
  const std::string longText(2000, 'x');
  // Each row pairs a setter with its getter and the number of characters that must survive, not
  // counting the terminator.
  struct Case {
    void (*set)(_tTranslateRequest*, const char*);
    char* (*get)(_tTranslateRequest*);
    size_t kept;
  };
  for (const Case& c : std::vector<Case>{{setRelease, getRelease, 32},
                                         {setContext, getContext, 32},
                                         {setUserID, getUserID, 32},
                                         {setEventTimeStamp, getEventTimeStamp, 24},
                                         {setProcessorOptions, getProcessorOptions, 260},
                                         {setBuildScriptName, getBuildScriptName, 260},
                                         {setOptions, getOptions, 1025},
                                         {setGoodRC, getGoodRC, 4},
                                         {setGoodCond, getGoodCond, 2},
                                         {setPackageFormatReq, getPackageFormatReq, 259}}) {
    // The 2000 characters are longer than the widest field, which keeps 1025. Comparing the whole
    // string also catches a lost terminator, because the getter's text would then run on past the
    // field.
    c.set(request.get(), longText.c_str());
    EXPECT_EQ(std::string(c.get(request.get())), longText.substr(0, c.kept));
    // A null empties the field instead of leaving the earlier text in it.
    c.set(request.get(), nullptr);
    EXPECT_STREQ(c.get(request.get()), "");
  }
  // The loop left the context empty, so 40 characters written to the 32 of the release would show
  // up in it if the cut or the terminator went one byte too far.
  setRelease(request.get(), std::string(40, 'r').c_str());
  EXPECT_EQ(std::string(getRelease(request.get())), std::string(32, 'r'));
  EXPECT_EQ(std::string(getContext(request.get())), "") << "the next field is untouched";

  Return record(allocTranslateReturn());
  // Status keeps three characters and its terminator, four bytes in all.
  setStatus(record.get(), "12345");
  EXPECT_STREQ(getStatus(record.get()), "123");
  setPackageFormatRet(record.get(), longText.c_str());
  EXPECT_EQ(std::string(getPackageFormatRet(record.get())), longText.substr(0, 259));
}

TEST(RequestRecordTest, FileSpecFieldsFollowTheirRules) {
  _tFileSpec file{};
  // A lone * means no value for the directory, the prefix and the extension, but not for the data
  // type.
  setFileDir(&file, "*");
  EXPECT_STREQ(file.dir, "");
  // The prefix ends at its first colon, because joining a path puts a colon of its own after it.
  setFileEnvPrefix(&file, "SRC:more:text");
  EXPECT_STREQ(file.envPrefix, "SRC");
  setFileEnvPrefix(&file, "*");
  EXPECT_STREQ(file.envPrefix, "");
  // The leading dot is dropped for the same reason: the join supplies the dot.
  setFileExt(&file, ".c");
  EXPECT_STREQ(file.ext, "c");
  setFileDataType(&file, "*");
  EXPECT_STREQ(file.dataType, "*") << "the data type is copied unchanged";
  setFileTimeStamp(&file, std::string(30, '9').c_str());
  EXPECT_EQ(std::string(file.timeStamp), std::string(24, '9'));
}

TEST(RequestRecordTest, PathsSplitIntoTheirPartsAndJoinAgain) {
  struct Case {
    const char* path;
    const char* dir;
    const char* name;
    const char* ext;
    const char* joined;
  };
  // The directory runs through the last slash or backslash, and the extension starts after the
  // last dot of what follows. So x.tar.gz gives x.tar and gz, while the dot in dir.d/file belongs
  // to the directory and gives no extension. A drive letter is lost, which is why C:\work\y.obj
  // joins again without it.
  for (const Case& c : std::vector<Case>{
           {"src/lib/main.c", "src/lib/", "main", "c", "src/lib/main.c"},
           {"/abs/x.tar.gz", "/abs/", "x.tar", "gz", "/abs/x.tar.gz"},
           {"Makefile", "", "Makefile", "", "Makefile"},
           {"C:\\work\\y.obj", "\\work\\", "y", "obj", "\\work\\y.obj"},
           {"dir.d/file", "dir.d/", "file", "", "dir.d/file"},
       }) {
    // Filled beforehand so that a part the path lacks must be written as empty, not merely left
    // alone.
    char dir[kSpecDirSize] = "junk";
    char name[kSpecNameSize] = "junk";
    char ext[kSpecExtSize] = "junk";
    parsePath(c.path, nullptr, dir, name, ext);
    EXPECT_STREQ(dir, c.dir) << c.path;
    EXPECT_STREQ(name, c.name) << c.path;
    EXPECT_STREQ(ext, c.ext) << c.path;
    _tFileSpec file{};
    setFileSpecFromPath(&file, "TEXT", c.path, "", "", "src");
    EXPECT_EQ(pathOf(&file), c.joined);
  }
  _tFileSpec prefixed{};
  setFileID(&prefixed, "BIN", "ENV", "d/", "n", "*", "", "");
  EXPECT_EQ(pathOf(&prefixed), "ENV:d/n") << "an extension of * gives no dot";
  // Directory and name are each cut to 255 characters independently; the directory's closing slash
  // goes with the part cut off.
  const std::string longPath = std::string(300, 'd') + "/" + std::string(300, 'n') + ".e";
  _tFileSpec cut{};
  setFileSpecFromPath(&cut, "TEXT", longPath.c_str(), "", "", "");
  EXPECT_EQ(std::string(cut.dir), std::string(255, 'd'));
  EXPECT_EQ(std::string(cut.name), std::string(255, 'n'));
}

TEST(RequestRecordTest, ListsKeepTheirOrderAndTheWalkersStartAgainAtTheEnd) {
  Request request = newRequest();
  // Must be set before the output is added: an output given an empty time stamp takes the
  // request's event time stamp at that point.
  setEventTimeStamp(request.get(), "202612241930000000000042");
  constructInputNodeFromPath(request.get(), "TEXT", "a.c", "", "202601010000000000000001", "src");
  constructInputNodeFromPath(request.get(), "TEXT", "b.c", "", "202601010000000000000002", "src");
  constructOutputNodeFromPath(request.get(), "BIN", "out/a.o", "", "", "obj");
  constructBuildScriptFileSpecFromPath(request.get(), "TEXT", "make.sh", "", "file",
                                       "202512312359590000000000");
  EXPECT_EQ(getRequestRC(request.get()), 0);

  EXPECT_EQ(pathOf(nextInput(request.get())), "a.c");
  EXPECT_EQ(pathOf(nextInput(request.get())), "b.c");
  // The null marks the end once and also puts the cursor, which is kept in the request, back at
  // the start.
  EXPECT_EQ(nextInput(request.get()), nullptr);
  EXPECT_EQ(pathOf(nextInput(request.get())), "a.c") << "a walk past the end starts again";
  // One step has been taken, so without the rewind the next call would give b.c.
  rewindInputList(request.get());
  EXPECT_EQ(pathOf(nextInput(request.get())), "a.c");
  EXPECT_EQ(nextInclude(request.get()), nullptr);

  _tFileSpec* output = nextOutput(request.get());
  ASSERT_NE(output, nullptr);
  EXPECT_STREQ(output->timeStamp, "202612241930000000000042");
  EXPECT_STREQ(getBuildScriptFileTypeOfObject(request.get()), "file");
  EXPECT_STREQ(getBuildScriptFileTimeStamp(request.get()), "202512312359590000000000");
  char path[kSpecPathSize];
  getBuildScriptFileAsPath(request.get(), path);
  EXPECT_STREQ(path, "make.sh");
}

TEST(RequestRecordTest, EmptyListsPrintTheirOwnNoFileLines) {
  Request request = newRequest();
  testing::internal::CaptureStdout();
  printIncludes(request.get());
  printInputs(request.get());
  printOutputs(request.get());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Include Files:\n\n\tNo Include Files Found.......\n"
            "Input Files:\n\nNo Input Files Found.......\n"
            "Output Files:\n\nNo Output Files Found.......\n");

  // The path is padded to 28 columns: dir/a.c has 7 characters, and 21 spaces follow it.
  constructInputNodeFromPath(request.get(), "TEXT", "dir/a.c", "", "202601010000000000000001",
                             "src");
  testing::internal::CaptureStdout();
  printInputs(request.get());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Input Files:\n  202601010000000000000001 TEXT    src             dir/a.c" +
                std::string(21, ' ') + "\n");
}

TEST(RequestRecordTest, AReturnRecordWithoutTextsPrintsEmptyTexts) {
  // Both text pointers are still null here, and the printing has to put empty text in their place.
  Return record(allocTranslateReturn());
  setPackageFormatRet(record.get(), "KYREL1RETURN");
  setStatus(record.get(), "0");
  testing::internal::CaptureStdout();
  printParsedReturnPacketData(record.get());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Request Format: \tKYREL1RETURN\nStatus:\t0\nProcessor Output Filename:\t\nDetail:\t");
}

// The packet of a request with the given number of nodes in each list.
Request requestWith(int nodes) {
  Request request = newRequest();
  setRelease(request.get(), "R");
  setContext(request.get(), "W1");
  setOptions(request.get(), "-O2");
  // Each round adds one node to each of the three lists. With the single build script, 3 rounds
  // make 3 * 3 + 1 = 10 file specs and 2 rounds make 7.
  for (int i = 0; i < nodes; ++i) {
    const std::string name = "f" + std::to_string(i) + ".c";
    constructIncludeNodeFromPath(request.get(), "TEXT", ("inc/" + name).c_str(), "", "1", "h");
    constructInputNodeFromPath(request.get(), "TEXT", name.c_str(), "", "2", "src");
    constructOutputNodeFromPath(request.get(), "BIN", ("o/" + name).c_str(), "", "", "obj");
  }
  // Zero nodes also means no build script, so that packet is the head alone.
  if (nodes != 0)
    constructBuildScriptFileSpecFromPath(request.get(), "TEXT", "b.sh", "", "file", "3");
  return request;
}

TEST(RequestRecordTest, ARequestTravelsWholeInItsPacket) {
  for (int nodes : {0, 3}) {
    Request sent = requestWith(nodes);
    unsigned char* bytes = nullptr;
    const size_t size = packTranslateRequest(sent.get(), &bytes);
    // The packet is released with free, and is owned before the first ASSERT can leave the test.
    std::unique_ptr<unsigned char, decltype(&std::free)> packet(bytes, &std::free);
    // The head takes 1972 bytes and the file specs follow it unpadded, the build script counted
    // among them.
    ASSERT_EQ(size, 1972 + (nodes == 0 ? 0 : 10) * sizeof(_tFileSpec));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes) + 1708), kRequestFormat);
    uint32_t includes = 0;
    // Copied out rather than read through a cast pointer, which needs no alignment; the count is
    // in the host's byte order.
    std::memcpy(&includes, bytes + 1684, sizeof includes);
    EXPECT_EQ(includes, static_cast<uint32_t>(nodes));

    _tTranslateRequest* raw = nullptr;
    ASSERT_EQ(unpackTranslateRequest(bytes, size, &raw, nullptr), 0);
    Request got(raw);
    EXPECT_STREQ(getContext(got.get()), "W1");
    EXPECT_STREQ(getOptions(got.get()), "-O2");
    // Each walk runs to its null and so leaves the cursor at the start again.
    EXPECT_EQ(paths(got.get(), nextInclude), paths(sent.get(), nextInclude));
    EXPECT_EQ(paths(got.get(), nextInput), paths(sent.get(), nextInput));
    EXPECT_EQ(paths(got.get(), nextOutput), paths(sent.get(), nextOutput));
    EXPECT_EQ(getBuildScriptFileSpec(got.get()) != nullptr, nodes != 0);
  }
}

TEST(RequestRecordTest, DamagedRequestPacketsAreRefusedWhole) {
  Request sent = requestWith(2);
  unsigned char* bytes = nullptr;
  const size_t size = packTranslateRequest(sent.get(), &bytes);
  std::unique_ptr<unsigned char, decltype(&std::free)> packet(bytes, &std::free);
  const std::vector<unsigned char> good(bytes, bytes + size);
  // The size is what the unpacker is told, while the damage changes the bytes; a row uses one or
  // the other.
  struct Case {
    const char* what;
    size_t size;
    void (*damage)(unsigned char*);
  };
  // Each row breaks one check. 33 letters fill the release and its terminator, 0xFF in four bytes
  // makes a count of 4294967295, and the last row fills all 256 bytes of a text in the first file
  // spec, which starts right after the head at 1972.
  for (const Case& c : std::vector<Case>{
           {"cut short", size - 1, [](unsigned char*) {}},
           {"shorter than the head", 100, [](unsigned char*) {}},
           {"release without its end", size, [](unsigned char* p) { std::memset(p, 'r', 33); }},
           {"count past the packet", size,
            [](unsigned char* p) { std::memset(p + 1688, 0xFF, 4); }},
           {"two build scripts", size, [](unsigned char* p) { p[1680] = 2; }},
           {"another format", size, [](unsigned char* p) { p[1708] = 'X'; }},
           {"file text without its end", size,
            [](unsigned char* p) { std::memset(p + 1972 + 22, 'd', 256); }},
       }) {
    std::vector<unsigned char> damaged = good;
    c.damage(damaged.data());
    // A non-null start value, never dereferenced, proves that a refusal sets the result to null
    // itself.
    _tTranslateRequest* out = reinterpret_cast<_tTranslateRequest*>(1);
    const char* reason = nullptr;
    EXPECT_EQ(unpackTranslateRequest(damaged.data(), c.size, &out, &reason), 8) << c.what;
    EXPECT_EQ(out, nullptr) << c.what;
    EXPECT_NE(reason, nullptr) << c.what;
  }
}

TEST(RequestRecordTest, AReturnRecordTravelsAndDamagedOnesAreRefused) {
  Return sent(allocTranslateReturn());
  setStatus(sent.get(), "0");
  setPackageFormatRet(sent.get(), "KYREL1RETURN");
  setDetail(sent.get(), "compiled 3 files");
  unsigned char* bytes = nullptr;
  const size_t size = packTranslateReturn(sent.get(), &bytes);
  std::unique_ptr<unsigned char, decltype(&std::free)> packet(bytes, &std::free);
  // 276 bytes of head, 16 characters of detail and its terminator make 293.
  ASSERT_EQ(size, 276 + std::strlen("compiled 3 files") + 1);
  _tTranslateReturn* raw = nullptr;
  ASSERT_EQ(unpackTranslateReturn(bytes, size, &raw, nullptr), 0);
  Return got(raw);
  EXPECT_STREQ(getStatus(got.get()), "0");
  EXPECT_STREQ(getDetail(got.get()), "compiled 3 files");
  EXPECT_EQ(got->processorOutputFileName, nullptr);

  // Three faults in the texts: a terminator inside the detail, at its fourth character; a detail
  // whose last byte isn't a terminator; and a status with all four bytes filled.
  std::vector<unsigned char> inner(bytes, bytes + size);
  inner[276 + 3] = '\0';
  std::vector<unsigned char> open(bytes, bytes + size);
  open.back() = 'x';
  std::vector<unsigned char> status(bytes, bytes + size);
  std::memset(status.data(), '7', 4);
  for (const auto* damaged : {&inner, &open, &status}) {
    _tTranslateReturn* out = nullptr;
    EXPECT_EQ(unpackTranslateReturn(damaged->data(), damaged->size(), &out, nullptr), 8);
    EXPECT_EQ(out, nullptr);
  }
  _tTranslateReturn* out = nullptr;
  // The one byte missing is the detail's terminator.
  EXPECT_EQ(unpackTranslateReturn(bytes, size - 1, &out, nullptr), 8) << "cut short";
}

}  // namespace
