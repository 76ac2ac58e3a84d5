// The build request and return records: allocation, fields, file specs and their
// lists, printing, tracing, and the packets in which they travel between processes.
#include "qzbtrreq.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "entry_trace.h"
#include "text_helpers.h"
#include "ulvane/mbtext.h"
#include "ulvane/trace.h"

// Fills build request and return records, keeps a request's files in three linked lists plus one
// build script spec, and turns both records into single memory blocks and back. A request starts
// zeroed, takes fields and file nodes through the set and construct functions, notes a failed
// allocation in rc, and is then packed; unpacking checks the whole block before it builds a new
// record. Nodes and specs belong to the request and are freed with it. Walking, printing and
// tracing share one cursor per list. Packets hold raw struct bytes, so both ends need equal
// layouts and byte order, hence this assertion.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "packets are little-endian images of the records");

namespace {

using ky_text::putField;

// The one failure code of both unpack functions, lack of memory included; only the reason text
// tells the cases apart. Success is 0.
constexpr int kPacketRefused = 8;
constexpr const char* kDashes = "----------------------------------------------------------";

// "*" stands for no value in a file spec.
template <size_t N>
void copySpecField(char (&field)[N], const char* text) {
  // Only a text that is exactly "*" counts as no value: "*.c" is stored as it is. A null text is
  // handed on to putField unchanged.
  putField(field, text != nullptr && std::strcmp(text, "*") == 0 ? "" : text);
}

// A field's text within its width: a record filled elsewhere may not end it there.
template <size_t N>
int widthOf(const char (&field)[N]) {
  // Returned as int because callers pass it as the precision of "%.*s", which makes printf stop
  // reading at the end of the field even when no terminator is there.
  return static_cast<int>(strnlen(field, N));
}

// Zeroed memory is what the rest relies on: a new record has empty texts, null lists and cursors
// and rc 0, and a new node has a null next that ends its list.
void* zeroed(size_t size) {
  return std::calloc(1, size);
}

// Returns null when memory runs out; otherwise the caller owns the copy and releases it with free.
char* heapCopy(const char* text) {
  char* copy = static_cast<char*>(std::malloc(std::strlen(text) + 1));
  if (copy != nullptr) std::strcpy(copy, text);
  return copy;
}

// Frees the nodes together with the specs they hold. The next pointer is read before the node is
// freed, since it can't be read afterwards.
void freeList(_tFileNode* node) {
  while (node != nullptr) {
    _tFileNode* next = node->next;
    std::free(node->file);
    std::free(node);
    node = next;
  }
}

// Appends a node holding the file spec; false (and the file spec freed) when no node
// can be had.
bool append(_tFileNode*& list, _tFileSpec* file) {
  // The list takes over the spec whatever the outcome, so a caller must not free or use it after a
  // false return.
  auto* node = static_cast<_tFileNode*>(zeroed(sizeof(_tFileNode)));
  if (node == nullptr) {
    std::free(file);
    return false;
  }
  node->file = file;
  // The walk goes over the links rather than the nodes: end starts at the list head itself and
  // stops at the first null link. An empty list therefore needs no case of its own, and the new
  // node goes last, which keeps the order of the calls. Each append walks the whole list.
  _tFileNode** end = &list;
  while (*end != nullptr) end = &(*end)->next;
  *end = node;
  return true;
}

// A new file spec filled by fill and appended to the list, or rc set.
template <class Fill>
void constructNode(_tTranslateRequest* request, _tFileNode*& list, Fill&& fill) {
  // Nothing is returned to the caller, so failure shows only in rc. No code here sets rc back to
  // 0, so a caller can add many files and look at getRequestRC once at the end. On failure the
  // list stays as it was.
  _tFileSpec* file = allocInputFileSpec();
  if (file == nullptr) {
    request->rc = kRequestAllocFailed;
    return;
  }
  fill(file);
  if (!append(list, file)) request->rc = kRequestAllocFailed;
}

// Replaces the build script spec, of which a request holds at most one. The new spec is filled
// before the old one is freed because the texts may point into the old one, for example a
// directory obtained from getBuildScriptFileDir. When allocation fails, the old spec stays in
// place and rc is set.
template <class Fill>
void constructScript(_tTranslateRequest* request, Fill&& fill) {
  _tFileSpec* file = allocInputFileSpec();
  if (file == nullptr) {
    request->rc = kRequestAllocFailed;
    return;
  }
  fill(file);
  std::free(request->buildScript);
  request->buildScript = file;
}

// A null cursor means the walk has not begun, so the next call yields the first node. Past the
// last node the cursor becomes null again: with nodes A and B the calls give A, B, null, A. A loop
// run to its end thus rewinds itself, while one left early goes on from where it stopped unless
// the list is rewound.
_tFileNode* advance(_tFileNode* list, _tFileNode*& cursor) {
  cursor = cursor == nullptr ? list : cursor->next;
  return cursor;
}

// A null result also serves as the end mark in the loops that print and trace, so a node without a
// spec would cut them short. Nodes made by append hold one.
_tFileSpec* specOf(_tFileNode* node) {
  return node != nullptr ? node->file : nullptr;
}

// Stands in for the fields of an absent build script. It is a single byte shared by all requests,
// so callers must not write through the pointer they get.
char emptyText[1] = "";

// The result points into the spec itself and is valid until the build script is replaced or the
// request is freed.
char* scriptField(_tTranslateRequest* request, char* (*field)(_tFileSpec*)) {
  return request->buildScript != nullptr ? field(request->buildScript) : emptyText;
}

// Both kinds of slash count on any platform, so a path written on one system can be split on
// another.
bool isSeparator(char c) {
  return c == '/' || c == '\\';
}

// Starts at the list's current cursor, not at its head: after a walk left halfway only the
// remaining files are printed. It runs until next gives null, which leaves the cursor rewound. The
// none callback runs only when not one file was found.
void printList(_tTranslateRequest* request, const char* heading,
               _tFileSpec* (*next)(_tTranslateRequest*), void (*none)()) {
  std::printf("%s", heading);
  bool any = false;
  while (_tFileSpec* file = next(request)) {
    printFile(file);
    any = true;
  }
  if (!any) none();
}

// Follows the same cursor rules as printList, so a trace call placed inside a walk over the same
// list would move that walk's cursor to the end and reset it.
void traceList(_tTranslateRequest* request, const char* heading,
               _tFileSpec* (*next)(_tTranslateRequest*), const char* none) {
  KY_TRACE("%s", heading);
  bool any = false;
  while (_tFileSpec* file = next(request)) {
    traceFile(file);
    any = true;
  }
  if (!any) KY_TRACE("%s", none);
}

// Whether every text field of the record ends inside its field.
template <size_t N>
bool ends(const char (&field)[N]) {
  // Looks at no more than N bytes, so it can be used on a field that has no terminator at all.
  return std::memchr(field, '\0', N) != nullptr;
}

// Each text field of the spec has to be listed here. One added to _tFileSpec but not to this test
// would come in from a packet unchecked, and code that prints it with a plain "%s" could read past
// it.
bool fileEnds(const _tFileSpec& file) {
  return ends(file.dataType) && ends(file.envPrefix) && ends(file.dir) && ends(file.name) &&
         ends(file.ext) && ends(file.mappedName) && ends(file.timeStamp) && ends(file.typeOfObject);
}

// Counts nodes, and putFiles writes one spec per node; the packet size is worked out from this
// count, so the two must walk the same list unchanged.
size_t countOf(const _tFileNode* node) {
  size_t count = 0;
  for (; node != nullptr; node = node->next) ++count;
  return count;
}

// Returns the position after the last spec written, where the next list begins. An empty list
// writes nothing and returns at as it came. The caller has to provide the room.
unsigned char* putFiles(unsigned char* at, const _tFileNode* node) {
  for (; node != nullptr; node = node->next) {
    std::memcpy(at, node->file, sizeof(_tFileSpec));
    at += sizeof(_tFileSpec);
  }
  return at;
}

// Appends count file specs read from the packet to the list; false when memory ran out.
bool takeFiles(const unsigned char*& at, uint32_t count, _tFileNode*& list) {
  // The packet is read without a length check here; the caller must have matched the counts with
  // the packet size first. Because at is a reference, it ends up at the first spec of the next
  // group. When memory runs out, the files already appended stay in the list for the caller to
  // free.
  for (uint32_t i = 0; i < count; ++i) {
    _tFileSpec* file = allocInputFileSpec();
    if (file == nullptr) return false;
    std::memcpy(file, at, sizeof(_tFileSpec));
    at += sizeof(_tFileSpec);
    if (!append(list, file)) return false;
  }
  return true;
}

// The text handed out through reason is a string literal, so the caller must not free it. A null
// reason is allowed. The unpack functions leave reason untouched on success.
int refuse(const char** reason, const char* text) {
  if (reason != nullptr) *reason = text;
  KY_TRACE("Packet refused: %s", text);
  return kPacketRefused;
}

// A packet's text: its size slot counts the terminator, which must be its only zero byte.
bool textFits(const unsigned char* at, uint32_t size) {
  // Size 0 means there is no text, and size 1 is the empty text. For "ab" the size is 3: the byte
  // at index 2 must be zero and the two before it must not be. This makes strlen agree with the
  // size slot, so a later copy takes exactly the bytes that were checked.
  return size == 0 || (at[size - 1] == '\0' && std::memchr(at, '\0', size - 1) == nullptr);
}

}  // namespace

extern "C" {

// The caller owns the request and ends it with freeTranslateRequest. A null result means no
// memory; there is no record yet whose rc could say so.
_tTranslateRequest* allocTranslateRequest() {
  return static_cast<_tTranslateRequest*>(zeroed(sizeof(_tTranslateRequest)));
}

_tFileSpec* allocInputFileSpec() {
  return static_cast<_tFileSpec*>(zeroed(sizeof(_tFileSpec)));
}

_tFileSpec* allocOutputFileSpec() {
  return allocInputFileSpec();
}

_tTranslateReturn* allocTranslateReturn() {
  return static_cast<_tTranslateReturn*>(zeroed(sizeof(_tTranslateReturn)));
}

// Reserves room for the text and its terminator but does not copy it, so the bytes are undefined
// until the caller fills them. The text must not be null.
char* allocProcessorOutputFileName(const char* text) {
  return static_cast<char*>(std::malloc(std::strlen(text) + 1));
}

char* allocDetail(const char* text) {
  return static_cast<char*>(std::malloc(std::strlen(text) + 1));
}

// Releases the request with its nodes, their specs and the build script, so pointers obtained from
// the getters or the next functions end here too. Null is accepted, which lets a caller clean up
// without a test.
void freeTranslateRequest(_tTranslateRequest* request) {
  KY_ENTRY_TRACE("freeTranslateRequest", "Exiting: ");
  if (request == nullptr) return;
  freeList(request->inputList);
  freeList(request->includeList);
  freeList(request->outputList);
  std::free(request->buildScript);
  std::free(request);
}

void freeTranslateReturn(_tTranslateReturn* record) {
  KY_ENTRY_TRACE("freeTranslateReturn", "Exiting: ");
  std::free(record);
}

// This text decides whether the other side accepts the request: unpackTranslateRequest refuses a
// packet unless it equals kRequestFormat. Allocation leaves it empty and packing doesn't fill it
// in, so it has to be set before the request is packed.
void setPackageFormatReq(_tTranslateRequest* request, const char* text) {
  KY_ENTRY_TRACE("setPackageFormatReq", "Exiting: ");
  putField(request->packageFormat, text);
}

void setRelease(_tTranslateRequest* request, const char* text) {
  KY_ENTRY_TRACE("setRelease", "Exiting: ");
  putField(request->release, text);
}

void setContext(_tTranslateRequest* request, const char* text) {
  KY_ENTRY_TRACE("setContext", "Exiting: ");
  putField(request->context, text);
}

void setUserID(_tTranslateRequest* request, const char* text) {
  KY_ENTRY_TRACE("setUserID", "Exiting: ");
  putField(request->userID, text);
}

void setEventTimeStamp(_tTranslateRequest* request, const char* text) {
  KY_ENTRY_TRACE("setEventTimeStamp", "Exiting: ");
  putField(request->eventTimeStamp, text);
}

void setProcessorOptions(_tTranslateRequest* request, const char* text) {
  KY_ENTRY_TRACE("setProcessorOptions", "Exiting: ");
  putField(request->processorOptions, text);
}

void setBuildScriptName(_tTranslateRequest* request, const char* text) {
  KY_ENTRY_TRACE("setBuildScriptName", "Exiting: ");
  putField(request->buildScriptName, text);
}

void setOptions(_tTranslateRequest* request, const char* text) {
  KY_ENTRY_TRACE("setOptions", "Exiting: ");
  putField(request->options, text);
}

void setGoodRC(_tTranslateRequest* request, const char* text) {
  KY_ENTRY_TRACE("setGoodRC", "Exiting: ");
  putField(request->goodRC, text);
}

void setGoodCond(_tTranslateRequest* request, const char* text) {
  KY_ENTRY_TRACE("setGoodCond", "Exiting: ");
  putField(request->goodCond, text);
}

// The getters of the fixed fields return the field itself, not a copy. A later setter call changes
// the text behind the pointer, and the pointer ends with the request.
char* getPackageFormatReq(_tTranslateRequest* request) {
  return request->packageFormat;
}

char* getRelease(_tTranslateRequest* request) {
  return request->release;
}

char* getContext(_tTranslateRequest* request) {
  return request->context;
}

char* getUserID(_tTranslateRequest* request) {
  return request->userID;
}

char* getEventTimeStamp(_tTranslateRequest* request) {
  return request->eventTimeStamp;
}

char* getProcessorOptions(_tTranslateRequest* request) {
  return request->processorOptions;
}

char* getBuildScriptName(_tTranslateRequest* request) {
  return request->buildScriptName;
}

char* getOptions(_tTranslateRequest* request) {
  return request->options;
}

char* getGoodRC(_tTranslateRequest* request) {
  return request->goodRC;
}

char* getGoodCond(_tTranslateRequest* request) {
  return request->goodCond;
}

// Nonzero kRequestAllocFailed means that at least one construct call could not add its file,
// though others may have succeeded.
int32_t getRequestRC(_tTranslateRequest* request) {
  return request->rc;
}

_tFileSpec* getBuildScriptFileSpec(_tTranslateRequest* request) {
  return request->buildScript;
}

// The getters of the build script's fields accept a request without a script and then return the
// shared empty text, so their result needs no null test.
char* getBuildScriptFileDataType(_tTranslateRequest* request) {
  return scriptField(request, [](_tFileSpec* file) -> char* { return file->dataType; });
}

char* getBuildScriptFileEnvPrefix(_tTranslateRequest* request) {
  return scriptField(request, [](_tFileSpec* file) -> char* { return file->envPrefix; });
}

char* getBuildScriptFileDir(_tTranslateRequest* request) {
  return scriptField(request, [](_tFileSpec* file) -> char* { return file->dir; });
}

char* getBuildScriptFileName(_tTranslateRequest* request) {
  return scriptField(request, [](_tFileSpec* file) -> char* { return file->name; });
}

char* getBuildScriptFileExt(_tTranslateRequest* request) {
  return scriptField(request, [](_tFileSpec* file) -> char* { return file->ext; });
}

char* getBuildScriptFileMappedName(_tTranslateRequest* request) {
  return scriptField(request, [](_tFileSpec* file) -> char* { return file->mappedName; });
}

char* getBuildScriptFileTimeStamp(_tTranslateRequest* request) {
  return scriptField(request, [](_tFileSpec* file) -> char* { return file->timeStamp; });
}

char* getBuildScriptFileTypeOfObject(_tTranslateRequest* request) {
  return scriptField(request, [](_tFileSpec* file) -> char* { return file->typeOfObject; });
}

// Unlike the other fields of a spec, the data type goes through putField directly, so "*" is
// stored as a star and not as no value.
void setFileDataType(_tFileSpec* file, const char* text) {
  KY_ENTRY_TRACE("setFileDataType", "Exiting: ");
  putField(file->dataType, text);
}

void setFileEnvPrefix(_tFileSpec* file, const char* text) {
  KY_ENTRY_TRACE("setFileEnvPrefix", "Exiting: ");
  copySpecField(file->envPrefix, text);
  // Keeps only what stands before the first colon: "C:" and "C:/tmp" are both stored as "C".
  // getFileAsPath puts one colon back, so a colon kept here would appear twice.
  if (char* colon = mcstrchr(file->envPrefix, ':')) *colon = '\0';
}

void setFileDir(_tFileSpec* file, const char* text) {
  KY_ENTRY_TRACE("setFileDir", "Exiting: ");
  copySpecField(file->dir, text);
}

void setFileName(_tFileSpec* file, const char* text) {
  KY_ENTRY_TRACE("setFileName", "Exiting: ");
  copySpecField(file->name, text);
}

void setFileExt(_tFileSpec* file, const char* text) {
  KY_ENTRY_TRACE("setFileExt", "Exiting: ");
  // The dot is removed before the test for "*", so ".*" means no value just as "*" does, and
  // ".cpp" is stored as "cpp". getFileAsPath adds the dot again.
  copySpecField(file->ext, text != nullptr && *text == '.' ? text + 1 : text);
}

void setFileMappedName(_tFileSpec* file, const char* text) {
  KY_ENTRY_TRACE("setFileMappedName", "Exiting: ");
  copySpecField(file->mappedName, text);
}

void setFileTimeStamp(_tFileSpec* file, const char* text) {
  KY_ENTRY_TRACE("setFileTimeStamp", "Exiting: ");
  copySpecField(file->timeStamp, text);
}

void setFileTypeOfObject(_tFileSpec* file, const char* text) {
  KY_ENTRY_TRACE("setFileTypeOfObject", "Exiting: ");
  copySpecField(file->typeOfObject, text);
}

// Leaves typeOfObject alone, so a spec fresh from allocation keeps it empty. Callers that have a
// value for it use setFileIDForFiles.
void setFileID(_tFileSpec* file, const char* dataType, const char* envPrefix, const char* dir,
               const char* name, const char* ext, const char* mappedName, const char* timeStamp) {
  KY_ENTRY_TRACE("setFileID", "Exiting: ");
  setFileDataType(file, dataType);
  setFileEnvPrefix(file, envPrefix);
  setFileDir(file, dir);
  setFileName(file, name);
  setFileExt(file, ext);
  setFileTimeStamp(file, timeStamp);
  setFileMappedName(file, mappedName);
}

// Here timeStamp comes before typeOfObject, while setFileIDForScript, setInFileSpec and
// setOutFileSpec take them the other way round. All are plain strings, so the compiler can't catch
// a swap; check the order at each call.
void setFileIDForFiles(_tFileSpec* file, const char* dataType, const char* envPrefix,
                       const char* dir, const char* name, const char* ext, const char* mappedName,
                       const char* timeStamp, const char* typeOfObject) {
  KY_ENTRY_TRACE("setFileIDForFiles", "Exiting: ");
  setFileID(file, dataType, envPrefix, dir, name, ext, mappedName, timeStamp);
  setFileTypeOfObject(file, typeOfObject);
}

void setFileIDForScript(_tFileSpec* file, const char* dataType, const char* envPrefix,
                        const char* dir, const char* name, const char* ext, const char* mappedName,
                        const char* typeOfObject, const char* timeStamp) {
  KY_ENTRY_TRACE("setFileIDForScript", "Exiting: ");
  setFileIDForFiles(file, dataType, envPrefix, dir, name, ext, mappedName, timeStamp, typeOfObject);
}

void setInFileSpec(_tFileSpec* file, const char* dataType, const char* envPrefix, const char* dir,
                   const char* name, const char* ext, const char* mappedName,
                   const char* typeOfObject, const char* timeStamp) {
  KY_ENTRY_TRACE("setInFileSpec", "Exiting: ");
  setFileIDForFiles(file, dataType, envPrefix, dir, name, ext, mappedName, timeStamp, typeOfObject);
}

void setOutFileSpec(_tFileSpec* file, const char* dataType, const char* envPrefix, const char* dir,
                    const char* name, const char* ext, const char* mappedName,
                    const char* typeOfObject, const char* timeStamp) {
  KY_ENTRY_TRACE("setOutFileSpec", "Exiting: ");
  setInFileSpec(file, dataType, envPrefix, dir, name, ext, mappedName, typeOfObject, timeStamp);
}

// A drive at the start of the path is skipped by parsePath and the environment prefix is set
// empty, so the path built later from this spec has no drive. For "C:/src/main.c" it gives
// "/src/main.c".
void setFileSpecFromPath(_tFileSpec* file, const char* dataType, const char* path,
                         const char* mappedName, const char* timeStamp, const char* typeOfObject) {
  KY_ENTRY_TRACE("setFileSpecFromPath", "Exiting: ");
  char dir[kSpecDirSize];
  char name[kSpecNameSize];
  char ext[kSpecExtSize];
  // The three buffers must have exactly the sizes that parsePath assumes, since it receives bare
  // pointers and can't check them.
  parsePath(path, nullptr, dir, name, ext);
  setFileIDForFiles(file, dataType, "", dir, name, ext, mappedName, timeStamp, typeOfObject);
}

void setOutFileSpecFromPath(_tFileSpec* file, const char* dataType, const char* path,
                            const char* mappedName, const char* timeStamp,
                            const char* typeOfObject) {
  KY_ENTRY_TRACE("setOutFileSpecFromPath", "Exiting: ");
  setFileSpecFromPath(file, dataType, path, mappedName, timeStamp, typeOfObject);
}

// Differs from setFileSpecFromPath only in the order of its last two parameters, which are swapped
// back in the call below.
void setFileSpecFromPathForScript(_tFileSpec* file, const char* dataType, const char* path,
                                  const char* mappedName, const char* typeOfObject,
                                  const char* timeStamp) {
  KY_ENTRY_TRACE("setFileSpecFromPathForScript", "Exiting: ");
  setFileSpecFromPath(file, dataType, path, mappedName, timeStamp, typeOfObject);
}

// The drive is the letter and colon at the start; the directory runs to the last separator;
// the extension starts at the last "." of what follows.
void parsePath(const char* path, char*, char* dir, char* name, char* ext) {
  // The second parameter is unnamed and unused, so the drive is not handed out and a caller may
  // pass null there. A null path is treated as empty and gives three empty texts.
  KY_TRACE("Entering: parsePath() path=%s", path != nullptr ? path : "");
  const char* rest = path != nullptr ? path : "";
  // Skips two characters whenever the second one is a colon. Testing the first one beforehand
  // keeps the read inside an empty path.
  if (rest[0] != '\0' && rest[1] == ':') rest += 2;
  const char* base = rest;
  for (const char* p = rest; *p != '\0'; ++p) {
    if (isSeparator(*p)) base = p + 1;
  }
  // The search begins after the last separator, so a dot in a directory is not taken for an
  // extension: "out.d/main" gives "out.d/", "main" and no extension. For "C:/src/a.b.c" the
  // results are "/src/", "a.b" and "c". A name such as ".profile" gives an empty name and the
  // extension "profile".
  const char* dot = std::strrchr(base, '.');
  const char* end = dot != nullptr ? dot : base + std::strlen(base);
  // The directory keeps its trailing separator, which getFileAsPath relies on because it puts none
  // between directory and name. Parts longer than their buffers are cut off but still terminated.
  std::snprintf(dir, kSpecDirSize, "%.*s", static_cast<int>(base - rest), rest);
  std::snprintf(name, kSpecNameSize, "%.*s", static_cast<int>(end - base), base);
  std::snprintf(ext, kSpecExtSize, "%s", dot != nullptr ? dot + 1 : "");
}

// The construct functions that take a path expect timeStamp before typeOfObject for the three
// lists; the one for the build script expects them the other way round.
void constructIncludeNodeFromPath(_tTranslateRequest* request, const char* dataType,
                                  const char* path, const char* mappedName, const char* timeStamp,
                                  const char* typeOfObject) {
  KY_ENTRY_TRACE("constructIncludeNodeFromPath", "Exiting: ");
  constructNode(request, request->includeList, [&](_tFileSpec* file) {
    setFileSpecFromPath(file, dataType, path, mappedName, timeStamp, typeOfObject);
  });
}

void constructInputNodeFromPath(_tTranslateRequest* request, const char* dataType, const char* path,
                                const char* mappedName, const char* timeStamp,
                                const char* typeOfObject) {
  KY_ENTRY_TRACE("constructInputNodeFromPath", "Exiting: ");
  constructNode(request, request->inputList, [&](_tFileSpec* file) {
    setFileSpecFromPath(file, dataType, path, mappedName, timeStamp, typeOfObject);
  });
}

void constructOutputNodeFromPath(_tTranslateRequest* request, const char* dataType,
                                 const char* path, const char* mappedName, const char* timeStamp,
                                 const char* typeOfObject) {
  KY_ENTRY_TRACE("constructOutputNodeFromPath", "Exiting: ");
  constructNode(request, request->outputList, [&](_tFileSpec* file) {
    setOutFileSpecFromPath(file, dataType, path, mappedName, timeStamp, typeOfObject);
  });
}

// Any build script spec set earlier is dropped as a whole; no field of it carries over into the
// new one.
void constructBuildScriptFileSpecFromPath(_tTranslateRequest* request, const char* dataType,
                                          const char* path, const char* mappedName,
                                          const char* typeOfObject, const char* timeStamp) {
  KY_ENTRY_TRACE("constructBuildScriptFileSpecFromPath", "Exiting: ");
  constructScript(request, [&](_tFileSpec* file) {
    setFileSpecFromPathForScript(file, dataType, path, mappedName, typeOfObject, timeStamp);
  });
}

// The versions that take separate parts expect typeOfObject before timeStamp, the reverse of
// constructIncludeNodeFromPath.
void constructIncludeNode(_tTranslateRequest* request, const char* dataType, const char* envPrefix,
                          const char* dir, const char* name, const char* ext,
                          const char* mappedName, const char* typeOfObject, const char* timeStamp) {
  KY_ENTRY_TRACE("constructIncludeNode", "Exiting: ");
  constructNode(request, request->includeList, [&](_tFileSpec* file) {
    setInFileSpec(file, dataType, envPrefix, dir, name, ext, mappedName, typeOfObject, timeStamp);
  });
}

void constructInputNode(_tTranslateRequest* request, const char* dataType, const char* envPrefix,
                        const char* dir, const char* name, const char* ext, const char* mappedName,
                        const char* typeOfObject, const char* timeStamp) {
  KY_ENTRY_TRACE("constructInputNode", "Exiting: ");
  constructNode(request, request->inputList, [&](_tFileSpec* file) {
    setInFileSpec(file, dataType, envPrefix, dir, name, ext, mappedName, typeOfObject, timeStamp);
  });
}

void constructOutputNode(_tTranslateRequest* request, const char* dataType, const char* envPrefix,
                         const char* dir, const char* name, const char* ext, const char* mappedName,
                         const char* typeOfObject, const char* timeStamp) {
  KY_ENTRY_TRACE("constructOutputNode", "Exiting: ");
  constructNode(request, request->outputList, [&](_tFileSpec* file) {
    setOutFileSpec(file, dataType, envPrefix, dir, name, ext, mappedName, typeOfObject, timeStamp);
  });
}

// Takes no type of object. It fills the spec with setFileID, so that field stays empty as
// allocated.
void constructBuildScriptFileSpec(_tTranslateRequest* request, const char* dataType,
                                  const char* envPrefix, const char* dir, const char* name,
                                  const char* ext, const char* mappedName, const char* timeStamp) {
  KY_ENTRY_TRACE("constructBuildScriptFileSpec", "Exiting: ");
  constructScript(request, [&](_tFileSpec* file) {
    setFileID(file, dataType, envPrefix, dir, name, ext, mappedName, timeStamp);
  });
}

// The setters for single script fields do nothing while the request has no build script: the text
// is dropped and rc does not change. One of the construct functions for the script must come
// first.
void setBuildScriptFileDataType(_tTranslateRequest* request, const char* text) {
  KY_ENTRY_TRACE("setBuildScriptFileDataType", "Exiting: ");
  if (request->buildScript != nullptr) setFileDataType(request->buildScript, text);
}

void setBuildScriptFileEnvPrefix(_tTranslateRequest* request, const char* text) {
  KY_ENTRY_TRACE("setBuildScriptFileEnvPrefix", "Exiting: ");
  if (request->buildScript != nullptr) setFileEnvPrefix(request->buildScript, text);
}

void setBuildScriptFileDir(_tTranslateRequest* request, const char* text) {
  KY_ENTRY_TRACE("setBuildScriptFileDir", "Exiting: ");
  if (request->buildScript != nullptr) setFileDir(request->buildScript, text);
}

void setBuildScriptFileName(_tTranslateRequest* request, const char* text) {
  KY_ENTRY_TRACE("setBuildScriptFileName", "Exiting: ");
  if (request->buildScript != nullptr) setFileName(request->buildScript, text);
}

void setBuildScriptFileExt(_tTranslateRequest* request, const char* text) {
  KY_ENTRY_TRACE("setBuildScriptFileExt", "Exiting: ");
  if (request->buildScript != nullptr) setFileExt(request->buildScript, text);
}

void setBuildScriptFileMappedName(_tTranslateRequest* request, const char* text) {
  KY_ENTRY_TRACE("setBuildScriptFileMappedName", "Exiting: ");
  if (request->buildScript != nullptr) setFileMappedName(request->buildScript, text);
}

void setBuildScriptFileTimeStamp(_tTranslateRequest* request, const char* text) {
  KY_ENTRY_TRACE("setBuildScriptFileTimeStamp", "Exiting: ");
  if (request->buildScript != nullptr) setFileTimeStamp(request->buildScript, text);
}

// The returned node still belongs to the request. Appending during a walk is possible, since the
// new node goes to the end and the cursor's node stays where it is.
_tFileNode* nextIncludeNode(_tTranslateRequest* request) {
  return advance(request->includeList, request->includeCursor);
}

_tFileNode* nextInputNode(_tTranslateRequest* request) {
  return advance(request->inputList, request->inputCursor);
}

_tFileNode* nextOutputNode(_tTranslateRequest* request) {
  return advance(request->outputList, request->outputCursor);
}

// Needed after a loop that stopped early, for example on a match. After a walk that reached null
// it changes nothing.
void rewindIncludeList(_tTranslateRequest* request) {
  request->includeCursor = nullptr;
}

void rewindInputList(_tTranslateRequest* request) {
  request->inputCursor = nullptr;
}

void rewindOutputList(_tTranslateRequest* request) {
  request->outputCursor = nullptr;
}

// Moves the same cursor as nextIncludeNode, so calls to the two can be mixed within one walk but
// each takes a step.
_tFileSpec* nextInclude(_tTranslateRequest* request) {
  return specOf(nextIncludeNode(request));
}

_tFileSpec* nextInput(_tTranslateRequest* request) {
  return specOf(nextInputNode(request));
}

_tFileSpec* nextOutput(_tTranslateRequest* request) {
  _tFileSpec* file = specOf(nextOutputNode(request));
  // An output without a time stamp takes over the request's event time stamp, and the spec itself
  // is changed, not just the result. Printing and tracing outputs come through here as well, so
  // they have the same effect on the record. The node walk of nextOutputNode leaves the field
  // alone.
  if (file != nullptr && file->timeStamp[0] == '\0') {
    putField(file->timeStamp, request->eventTimeStamp);
  }
  return file;
}

// The buffer must hold kSpecPathSize bytes; a longer path is cut there. With the prefix "C",
// directory "/src/", name "main" and extension "cpp" the result is "C:/src/main.cpp". No separator
// is inserted, so the directory has to bring its own at the end.
void getFileAsPath(const _tFileSpec* file, char* buffer) {
  KY_ENTRY_TRACE("getFileAsPath", "Exiting: ");
  const int prefix = widthOf(file->envPrefix);
  const int ext = widthOf(file->ext);
  // setFileExt never stores a lone "*", but a spec that arrived in a packet can hold one. It is
  // left out together with its dot, as an empty extension is.
  const bool withExt = ext != 0 && std::strncmp(file->ext, "*", kSpecExtSize) != 0;
  std::snprintf(buffer, kSpecPathSize, "%.*s%s%.*s%.*s%s%.*s", prefix, file->envPrefix,
                prefix != 0 ? ":" : "", widthOf(file->dir), file->dir, widthOf(file->name),
                file->name, withExt ? "." : "", withExt ? ext : 0, file->ext);
}

void getBuildScriptFileAsPath(_tTranslateRequest* request, char* buffer) {
  KY_ENTRY_TRACE("getBuildScriptFileAsPath", "Exiting: ");
  // Without a build script the buffer still becomes a valid empty string, so the caller can print
  // it in either case.
  if (request->buildScript == nullptr) {
    buffer[0] = '\0';
    return;
  }
  getFileAsPath(request->buildScript, buffer);
}

// The buffer must hold kSpecTypeOfObjectSize bytes, the size of the field, so a terminated text
// fits whole.
void getAsFileType(const _tFileSpec* file, char* buffer) {
  std::snprintf(buffer, kSpecTypeOfObjectSize, "%.*s", widthOf(file->typeOfObject),
                file->typeOfObject);
  KY_TRACE("Exiting: getAsFileType");
}

void setPackageFormatRet(_tTranslateReturn* record, const char* text) {
  KY_ENTRY_TRACE("setPackageFormatRet", "Exiting: ");
  putField(record->packageFormat, text);
}

void setStatus(_tTranslateReturn* record, const char* text) {
  KY_ENTRY_TRACE("setStatus", "Exiting: ");
  putField(record->status, text);
}

void setProcessorOutputFilename(_tTranslateReturn* record, const char* text) {
  KY_ENTRY_TRACE("setProcessorOutputFilename", "Exiting: ");
  // A null text is stored as an allocated empty string. The two stay distinct in a packet: a
  // pointer that was never set packs as size 0, an empty string as size 1.
  const char* value = text != nullptr ? text : "";
  char* copy = allocProcessorOutputFileName(value);
  if (copy == nullptr) {
    record->rc = kReturnAllocFailed;
    return;
  }
  // The copy is made before the old value is freed, so text may be the record's own current file
  // name. When allocation fails, the old value is kept and only rc tells of it.
  std::strcpy(copy, value);
  std::free(record->processorOutputFileName);
  record->processorOutputFileName = copy;
}

void setDetail(_tTranslateReturn* record, const char* text) {
  KY_ENTRY_TRACE("setDetail", "Exiting: ");
  const char* value = text != nullptr ? text : "";
  char* copy = allocDetail(value);
  if (copy == nullptr) {
    record->rc = kReturnAllocFailed;
    return;
  }
  std::strcpy(copy, value);
  std::free(record->detail);
  record->detail = copy;
}

char* getPackageFormatRet(_tTranslateReturn* record) {
  return record->packageFormat;
}

char* getStatus(_tTranslateReturn* record) {
  return record->status;
}

// The string still belongs to the record and is replaced by the next setProcessorOutputFilename.
// Null is turned into an empty text because the result goes to "%s".
const char* getProcessorOutputFilename(const _tTranslateReturn* record) {
  return record->processorOutputFileName != nullptr ? record->processorOutputFileName : "";
}

const char* getDetail(const _tTranslateReturn* record) {
  return record->detail != nullptr ? record->detail : "";
}

void printParsedReturnPacketData(const _tTranslateReturn* record) {
  // The width limit lets the record be printed even when a fixed field is full and has no
  // terminator. The two allocated texts need no limit, as they are ordinary strings.
  std::printf("Request Format: \t%.*s", widthOf(record->packageFormat), record->packageFormat);
  std::printf("\n");
  std::printf("Status:\t%.*s", widthOf(record->status), record->status);
  std::printf("\n");
  std::printf("Processor Output Filename:\t%s", getProcessorOutputFilename(record));
  std::printf("\n");
  std::printf("Detail:\t%s", getDetail(record));
}

void traceParsedReturnPacketData(const _tTranslateReturn* record) {
  KY_TRACE("Package Format: %.*s", widthOf(record->packageFormat), record->packageFormat);
  KY_TRACE("Status: %.*s", widthOf(record->status), record->status);
  KY_TRACE("Processor Output Filename: %s", getProcessorOutputFilename(record));
  KY_TRACE("Detail: %s", getDetail(record));
}

void printReturnStreamData(const _tTranslateReturn* record) {
  std::printf("\n");
  std::printf("Post-build return information follows:\n");
  std::printf("%s\n", kDashes);
  printParsedReturnPacketData(record);
  std::printf("%s\n", kDashes);
  std::printf("End of post-build return information");
  std::printf("\n");
}

void traceReturnStreamData(const _tTranslateReturn* record) {
  KY_TRACE("Build return packet follows:");
  KY_TRACE("%s", kDashes);
  traceParsedReturnPacketData(record);
  KY_TRACE("End of return packet Data");
}

void printnl(const char* text) {
  std::printf("\n\t%s", text);
}

void printtabbed(const char* text) {
  std::printf("\t%s", text);
}

void printFile(const _tFileSpec* file) {
  char path[kSpecPathSize];
  getFileAsPath(file, path);
  // The columns are both padded and cut, so rows line up whatever the lengths: a path of 40
  // characters shows its first 28. traceFile gives the full path.
  std::printf("  %-24.24s %-7.7s %-15.15s %-28.28s\n", file->timeStamp, file->dataType,
              file->typeOfObject, path);
}

void printIncludes(_tTranslateRequest* request) {
  printList(request, "Include Files:\n", nextInclude,
            [] { printnl("No Include Files Found.......\n"); });
}

void printInputs(_tTranslateRequest* request) {
  printList(request, "Input Files:\n", nextInput, [] {
    std::printf("\n");
    std::printf("No Input Files Found.......\n");
  });
}

void printOutputs(_tTranslateRequest* request) {
  printList(request, "Output Files:\n", nextOutput, [] {
    std::printf("\n");
    std::printf("No Output Files Found.......\n");
  });
}

// Fields are printed with a plain "%s", so each must end inside its field; for a received request
// unpackTranslateRequest has checked that. The lists are walked through their cursors, so this
// must not be called in the middle of a walk over one of them.
void printParsedRequestPacketData(_tTranslateRequest* request) {
  std::printf("Request Format: \t%s\n", request->packageFormat);
  std::printf("Release:\t\t%s\n", request->release);
  std::printf("Context:\t\t%s\n", request->context);
  std::printf("UserID:\t\t\t%s\n", request->userID);
  std::printf("Event Timestamp:\t%s\n", request->eventTimeStamp);
  std::printf("Processor Options:\t%s\n", request->processorOptions);
  std::printf("Build Script Name:\t%s\n", request->buildScriptName);
  std::printf("BuildScript File Info Follows:");
  std::printf("\n");
  if (request->buildScript != nullptr) printFile(request->buildScript);
  std::printf("Options:\t\t%s\n", request->options);
  std::printf("GoodRC:\t\t\t%s\n", request->goodRC);
  std::printf("GoodCond:\t\t%s\n", request->goodCond);
  printIncludes(request);
  printInputs(request);
  printOutputs(request);
}

void printRequestStreamData(_tTranslateRequest* request) {
  std::printf("\n");
  std::printf("Build request information follows:\n");
  std::printf("%s\n", kDashes);
  printParsedRequestPacketData(request);
  std::printf("%s\n", kDashes);
  std::printf("End of build request information\n");
  std::printf("\n");
}

void traceFile(const _tFileSpec* file) {
  char path[kSpecPathSize];
  getFileAsPath(file, path);
  KY_TRACE("  File info follows:");
  KY_TRACE("    Path: %s", path);
  KY_TRACE("    Data Type: %s", file->dataType);
  KY_TRACE("    EnvPrefix: %s", file->envPrefix);
  KY_TRACE("    Dir: %s", file->dir);
  KY_TRACE("    Name: %s", file->name);
  KY_TRACE("    Extension: %s", file->ext);
  KY_TRACE("    Mapped Name: %s", file->mappedName);
  KY_TRACE("    Timestamp: %s", file->timeStamp);
}

void traceIncludes(_tTranslateRequest* request) {
  traceList(request, "Include Files:", nextInclude, "\tNo Include Files Found......");
}

void traceInputs(_tTranslateRequest* request) {
  traceList(request, "Input Files:", nextInput, "\tNo Input Files Found.......");
}

void traceOutputs(_tTranslateRequest* request) {
  traceList(request, "Output Files:", nextOutput, "\tNo Output Files Found.......");
}

// Tracing is not free of effects: the walk over the outputs fills in empty time stamps through
// nextOutput. Whether a request is traced before packing can therefore change what the packet
// carries.
void traceParsedRequestPacketData(_tTranslateRequest* request) {
  KY_TRACE("PackageFormat: %s", request->packageFormat);
  KY_TRACE("Release: %s", request->release);
  KY_TRACE("Context: %s", request->context);
  KY_TRACE("UserID: %s", request->userID);
  KY_TRACE("Event Timestamp: %s", request->eventTimeStamp);
  KY_TRACE("Processor Options: %s", request->processorOptions);
  KY_TRACE("Build Script Name: %s", request->buildScriptName);
  KY_TRACE("BuildScript File Info Follows:");
  if (request->buildScript != nullptr) traceFile(request->buildScript);
  KY_TRACE("Options:t%s", request->options);
  KY_TRACE("GoodRC: %s", request->goodRC);
  KY_TRACE("GoodCond: %s", request->goodCond);
  traceIncludes(request);
  traceInputs(request);
  traceOutputs(request);
}

void traceRequestStreamData(_tTranslateRequest* request) {
  KY_TRACE("Build request to be sent to processor:");
  KY_TRACE("%s", kDashes);
  traceParsedRequestPacketData(request);
  KY_TRACE("End of Build Request Data");
}

// Returns the packet's size and hands the caller a block to release with free; 0 with null bytes
// means no memory. The layout is the head, then the build script if there is one, then includes,
// inputs and outputs. unpackTranslateRequest reads in the same order, so a change here needs the
// same change there.
size_t packTranslateRequest(_tTranslateRequest* request, unsigned char** bytes) {
  *bytes = nullptr;
  _tTranslateRequestPacket head{};
  // Copies the leading fields in one go, which works only while the packet's head begins with the
  // same fields in the same layout as the request. It stops at buildScript because a pointer means
  // nothing in another process; the counts take over that role.
  std::memcpy(&head, request, offsetof(_tTranslateRequest, buildScript));
  head.buildScriptCount = request->buildScript != nullptr ? 1 : 0;
  head.includeCount = static_cast<uint32_t>(countOf(request->includeList));
  head.inputCount = static_cast<uint32_t>(countOf(request->inputList));
  head.outputCount = static_cast<uint32_t>(countOf(request->outputList));
  // The format and rc are copied by name, as the block copy above is not relied on for them.
  // unpackTranslateRequest mirrors this.
  std::memcpy(head.packageFormat, request->packageFormat, kPackageFormatSize);
  head.rc = request->rc;
  const size_t files = static_cast<size_t>(head.buildScriptCount) + head.includeCount +
                       head.inputCount + head.outputCount;
  // One script, two includes, one input and one output make five files, so the packet is the head
  // plus five specs. The sum is made in size_t to keep it from wrapping at 32 bits on a 64-bit
  // platform.
  const size_t size = sizeof head + files * sizeof(_tFileSpec);
  auto* packet = static_cast<unsigned char*>(std::malloc(size));
  if (packet == nullptr) return 0;
  std::memcpy(packet, &head, sizeof head);
  unsigned char* at = packet + sizeof head;
  if (request->buildScript != nullptr) {
    std::memcpy(at, request->buildScript, sizeof(_tFileSpec));
    at += sizeof(_tFileSpec);
  }
  // Output specs travel as they stand. An empty time stamp stays empty unless nextOutput visited
  // the node beforehand.
  at = putFiles(at, request->includeList);
  at = putFiles(at, request->inputList);
  putFiles(at, request->outputList);
  *bytes = packet;
  return size;
}

// All checks on the content come before the first allocation, so those refusals have nothing to
// clean up. On success the caller owns the request in out; on refusal out is null.
int unpackTranslateRequest(const unsigned char* bytes, size_t size, _tTranslateRequest** out,
                           const char** reason) {
  *out = nullptr;
  _tTranslateRequestPacket head;
  if (bytes == nullptr || size < sizeof head) return refuse(reason, "shorter than its head");
  // The head is copied into a local variable because the packet may start at any address, while
  // reading a struct in place would need proper alignment.
  std::memcpy(&head, bytes, sizeof head);
  if (!ends(head.release) || !ends(head.context) || !ends(head.userID) ||
      !ends(head.eventTimeStamp) || !ends(head.processorOptions) || !ends(head.buildScriptName) ||
      !ends(head.options) || !ends(head.goodRC) || !ends(head.goodCond) ||
      !ends(head.packageFormat)) {
    return refuse(reason, "a text field does not end inside its field");
  }
  // The comparison reads up to a terminator, so it has to follow the test that packageFormat ends
  // inside its field.
  if (std::strcmp(head.packageFormat, kRequestFormat) != 0) {
    return refuse(reason, "not a request of the format KYREL1REQUEST");
  }
  // The request has room for one script pointer only. This bound also lets the script be read
  // below through a list of at most one node.
  if (head.buildScriptCount > 1) return refuse(reason, "more than one build script");
  // Counted in 64 bits: four counts of 32 bits cannot overflow the sum.
  const uint64_t files = static_cast<uint64_t>(head.buildScriptCount) + head.includeCount +
                         head.inputCount + head.outputCount;
  // The remainder must be tested as well, since division rounds down: three specs and 10 stray
  // bytes would otherwise pass for three. Dividing the size avoids multiplying an unchecked count.
  // The subtraction can't go below zero because the size was compared with the head above.
  if ((size - sizeof head) % sizeof(_tFileSpec) != 0 ||
      (size - sizeof head) / sizeof(_tFileSpec) != files) {
    return refuse(reason, "the file specs do not match their counts");
  }
  for (uint64_t i = 0; i < files; ++i) {
    _tFileSpec file;
    std::memcpy(&file, bytes + sizeof head + i * sizeof file, sizeof file);
    if (!fileEnds(file)) return refuse(reason, "a file spec's text does not end in its field");
  }
  _tTranslateRequest* request = allocTranslateRequest();
  if (request == nullptr) return refuse(reason, "no memory for the request");
  std::memcpy(request, &head, offsetof(_tTranslateRequest, buildScript));
  std::memcpy(request->packageFormat, head.packageFormat, kPackageFormatSize);
  request->rc = head.rc;
  const unsigned char* at = bytes + sizeof head;
  // A temporary list lets takeFiles read the script like the other groups. The groups must be read
  // in packing order, since each call leaves at where the next begins, and the first failure skips
  // the rest.
  _tFileNode* script = nullptr;
  const bool taken = takeFiles(at, head.buildScriptCount, script) &&
                     takeFiles(at, head.includeCount, request->includeList) &&
                     takeFiles(at, head.inputCount, request->inputList) &&
                     takeFiles(at, head.outputCount, request->outputList);
  // Moves the spec to the request and frees only the node around it. This comes before the test of
  // taken so that, after a failure in a later group, freeTranslateRequest releases the script too.
  if (script != nullptr) {
    request->buildScript = script->file;
    std::free(script);
  }
  if (!taken) {
    freeTranslateRequest(request);
    return refuse(reason, "no memory for the file specs");
  }
  *out = request;
  return 0;
}

// Returns 0 with null bytes when memory runs out; otherwise the caller frees the block. The file
// name follows the head and the detail follows the file name, each with its terminator. For "ab"
// and "xyz" the sizes are 3 and 4, and the packet is the head plus 7 bytes.
size_t packTranslateReturn(const _tTranslateReturn* record, unsigned char** bytes) {
  *bytes = nullptr;
  _tTranslateReturnPacket head{};
  std::memcpy(head.status, record->status, kRetStatusSize);
  std::memcpy(head.packageFormat, record->packageFormat, kPackageFormatSize);
  head.rc = record->rc;
  const char* name = record->processorOutputFileName;
  const char* detail = record->detail;
  // Size 0 is kept for a null pointer, so the receiver can restore null and not an empty string.
  head.processorOutputFileNameSize =
      name != nullptr ? static_cast<uint32_t>(std::strlen(name) + 1) : 0;
  head.detailSize = detail != nullptr ? static_cast<uint32_t>(std::strlen(detail) + 1) : 0;
  const size_t size = sizeof head + head.processorOutputFileNameSize + head.detailSize;
  auto* packet = static_cast<unsigned char*>(std::malloc(size));
  if (packet == nullptr) return 0;
  std::memcpy(packet, &head, sizeof head);
  if (name != nullptr) std::memcpy(packet + sizeof head, name, head.processorOutputFileNameSize);
  if (detail != nullptr) {
    std::memcpy(packet + sizeof head + head.processorOutputFileNameSize, detail, head.detailSize);
  }
  *bytes = packet;
  return size;
}

int unpackTranslateReturn(const unsigned char* bytes, size_t size, _tTranslateReturn** out,
                          const char** reason) {
  *out = nullptr;
  _tTranslateReturnPacket head;
  if (bytes == nullptr || size < sizeof head) return refuse(reason, "shorter than its head");
  std::memcpy(&head, bytes, sizeof head);
  if (!ends(head.status) || !ends(head.packageFormat)) {
    return refuse(reason, "a text field does not end inside its field");
  }
  // Added in 64 bits because two 32-bit sizes can wrap: 4294967295 plus 2 would come out as 1 and
  // match a packet with a single byte of text. The exact match also ensures that name and detail
  // below stay inside the packet.
  const uint64_t texts = static_cast<uint64_t>(head.processorOutputFileNameSize) + head.detailSize;
  if (size - sizeof head != texts) return refuse(reason, "the texts do not match their sizes");
  const unsigned char* name = bytes + sizeof head;
  const unsigned char* detail = name + head.processorOutputFileNameSize;
  if (!textFits(name, head.processorOutputFileNameSize) || !textFits(detail, head.detailSize)) {
    return refuse(reason, "a text does not end with its only zero byte");
  }
  _tTranslateReturn* record = allocTranslateReturn();
  if (record == nullptr) return refuse(reason, "no memory for the return record");
  std::memcpy(record->status, head.status, kRetStatusSize);
  std::memcpy(record->packageFormat, head.packageFormat, kPackageFormatSize);
  record->rc = head.rc;
  if (head.processorOutputFileNameSize != 0) {
    // heapCopy measures with strlen, which textFits has made equal to the size slot less one. A
    // size of 0 leaves the pointer null as allocated.
    record->processorOutputFileName = heapCopy(reinterpret_cast<const char*>(name));
  }
  if (head.detailSize != 0) record->detail = heapCopy(reinterpret_cast<const char*>(detail));
  // A null pointer alone doesn't mean failure, since the text may simply be absent, so each one is
  // judged together with its size.
  if ((head.processorOutputFileNameSize != 0 && record->processorOutputFileName == nullptr) ||
      (head.detailSize != 0 && record->detail == nullptr)) {
    // The texts are freed here because freeTranslateReturn releases only the record itself. Either
    // pointer may be null, which free accepts.
    std::free(record->processorOutputFileName);
    std::free(record->detail);
    freeTranslateReturn(record);
    return refuse(reason, "no memory for the texts");
  }
  *out = record;
  return 0;
}

}  // extern "C"
