// The build request record that a build agent receives for one build event, with its file
// file specs in three lists (include, input and output files) and one build-script
// file spec, and the build return record that the agent answers with.
//
// Every record, node, file spec and return text is allocated with malloc and released
// with free, so that code outside the library can release what it was handed. A request and
// all that hangs off it belong to whoever allocated it, who releases it with
// freeTranslateRequest. freeTranslateReturn releases the return record alone: its two texts
// are the owner's to free first.
//
// Text fields are fixed-size and zero-filled; every setter copies at most the field's width
// less one character, so a text a setter stored always ends inside its field. Null texts are
// stored as empty ones.
//
// In memory the records hold native pointers. Between processes they travel as packets
// (packTranslateRequest and the rest below): the request's and the return record's fields at
// the offsets given here, little-endian, with the pointer slots carrying counts and lengths
// and the lists following the request as whole file specs. What arrives as a packet is
// outside input: the unpack functions check it whole before they build anything from it.
//
// Records are owned by one caller at a time; nothing here is synchronised.
#ifndef KY_QZBTRREQ_H_
#define KY_QZBTRREQ_H_

#include <cstddef>
#include <cstdint>

// Field widths, terminator included.
constexpr size_t kReqReleaseSize = 33;
constexpr size_t kReqContextSize = 33;
constexpr size_t kReqUserIDSize = 33;
constexpr size_t kReqEventTimeStampSize = 25;
constexpr size_t kReqProcessorOptionsSize = 261;
constexpr size_t kReqBuildScriptNameSize = 261;
constexpr size_t kReqOptionsSize = 1026;
constexpr size_t kReqGoodRCSize = 5;
constexpr size_t kReqGoodCondSize = 3;
constexpr size_t kPackageFormatSize = 260;
constexpr size_t kSpecDataTypeSize = 5;
constexpr size_t kSpecEnvPrefixSize = 17;
constexpr size_t kSpecDirSize = 256;
constexpr size_t kSpecNameSize = 256;
constexpr size_t kSpecExtSize = 256;
constexpr size_t kSpecMappedNameSize = 261;
constexpr size_t kSpecTimeStampSize = 25;
constexpr size_t kSpecTypeOfObjectSize = 256;
constexpr size_t kRetStatusSize = 4;

// The longest path of a file spec (getFileAsPath), terminator included: prefix, ":",
// directory, name, "." and extension.
constexpr size_t kSpecPathSize = (kSpecEnvPrefixSize - 1) + 1 + (kSpecDirSize - 1) +
                                 (kSpecNameSize - 1) + 1 + (kSpecExtSize - 1) + 1;

// The format word of every request the build library makes.
constexpr const char* kRequestFormat = "KYREL1REQUEST";

// What rc holds when a node, a file spec or a return text could not be allocated.
constexpr int32_t kRequestAllocFailed = 2250;
constexpr int32_t kReturnAllocFailed = 2251;

struct _tFileSpec {
  char dataType[kSpecDataTypeSize];
  char envPrefix[kSpecEnvPrefixSize];
  char dir[kSpecDirSize];
  char name[kSpecNameSize];
  char ext[kSpecExtSize];
  char mappedName[kSpecMappedNameSize];
  char timeStamp[kSpecTimeStampSize];
  char typeOfObject[kSpecTypeOfObjectSize];
};

static_assert(sizeof(_tFileSpec) == 1332, "a file spec is 1332 bytes");
static_assert(offsetof(_tFileSpec, envPrefix) == 5 && offsetof(_tFileSpec, dir) == 22 &&
                  offsetof(_tFileSpec, name) == 278 && offsetof(_tFileSpec, ext) == 534 &&
                  offsetof(_tFileSpec, mappedName) == 790 &&
                  offsetof(_tFileSpec, timeStamp) == 1051 &&
                  offsetof(_tFileSpec, typeOfObject) == 1076,
              "file spec fields at their offsets");

struct _tFileNode {
  _tFileSpec* file;
  _tFileNode* next;
};

struct _tTranslateRequest {
  char release[kReqReleaseSize];
  char context[kReqContextSize];
  char userID[kReqUserIDSize];
  char eventTimeStamp[kReqEventTimeStampSize];
  char processorOptions[kReqProcessorOptionsSize];
  char buildScriptName[kReqBuildScriptNameSize];
  char options[kReqOptionsSize];
  char goodRC[kReqGoodRCSize];
  char goodCond[kReqGoodCondSize];
  _tFileSpec* buildScript;
  _tFileNode* includeList;
  _tFileNode* inputList;
  _tFileNode* outputList;
  // The node each list walker handed out last; null before the first and after the last.
  _tFileNode* includeCursor;
  _tFileNode* inputCursor;
  _tFileNode* outputCursor;
  char packageFormat[kPackageFormatSize];
  int32_t rc;
};

// The text fields before the pointers keep the offsets of the packet.
static_assert(offsetof(_tTranslateRequest, context) == 33 &&
                  offsetof(_tTranslateRequest, userID) == 66 &&
                  offsetof(_tTranslateRequest, eventTimeStamp) == 99 &&
                  offsetof(_tTranslateRequest, processorOptions) == 124 &&
                  offsetof(_tTranslateRequest, buildScriptName) == 385 &&
                  offsetof(_tTranslateRequest, options) == 646 &&
                  offsetof(_tTranslateRequest, goodRC) == 1672 &&
                  offsetof(_tTranslateRequest, goodCond) == 1677 &&
                  offsetof(_tTranslateRequest, buildScript) == 1680,
              "request text fields at their packet offsets");

struct _tTranslateReturn {
  char status[kRetStatusSize];
  char* processorOutputFileName;
  char* detail;
  char packageFormat[kPackageFormatSize];
  int32_t rc;
};

// The packet of a request: the record's fields at these offsets, then the build-script
// file spec (when there is one), the include, the input and the output file specs,
// in list order, each as a whole _tFileSpec.
struct _tTranslateRequestPacket {
  char release[kReqReleaseSize];
  char context[kReqContextSize];
  char userID[kReqUserIDSize];
  char eventTimeStamp[kReqEventTimeStampSize];
  char processorOptions[kReqProcessorOptionsSize];
  char buildScriptName[kReqBuildScriptNameSize];
  char options[kReqOptionsSize];
  char goodRC[kReqGoodRCSize];
  char goodCond[kReqGoodCondSize];
  uint32_t buildScriptCount;  // 0 or 1
  uint32_t includeCount;
  uint32_t inputCount;
  uint32_t outputCount;
  uint32_t cursors[3];  // always 0: a walk does not travel
  char packageFormat[kPackageFormatSize];
  int32_t rc;
};

static_assert(sizeof(_tTranslateRequestPacket) == 1972, "a request packet starts with 1972 bytes");
static_assert(offsetof(_tTranslateRequestPacket, buildScriptCount) == 1680 &&
                  offsetof(_tTranslateRequestPacket, includeCount) == 1684 &&
                  offsetof(_tTranslateRequestPacket, inputCount) == 1688 &&
                  offsetof(_tTranslateRequestPacket, outputCount) == 1692 &&
                  offsetof(_tTranslateRequestPacket, cursors) == 1696 &&
                  offsetof(_tTranslateRequestPacket, packageFormat) == 1708 &&
                  offsetof(_tTranslateRequestPacket, rc) == 1968,
              "request packet fields at their offsets");

// The packet of a return record: these fields, then the processor output file name and the
// detail, each with its terminator. A size slot is the text's length plus one, 0 for no text.
struct _tTranslateReturnPacket {
  char status[kRetStatusSize];
  uint32_t processorOutputFileNameSize;
  uint32_t detailSize;
  char packageFormat[kPackageFormatSize];
  int32_t rc;
};

static_assert(sizeof(_tTranslateReturnPacket) == 276, "a return packet starts with 276 bytes");
static_assert(offsetof(_tTranslateReturnPacket, processorOutputFileNameSize) == 4 &&
                  offsetof(_tTranslateReturnPacket, detailSize) == 8 &&
                  offsetof(_tTranslateReturnPacket, packageFormat) == 12 &&
                  offsetof(_tTranslateReturnPacket, rc) == 272,
              "return packet fields at their offsets");

extern "C" {

// Allocation. Each answers a zero-filled record, or null when memory is exhausted.
_tTranslateRequest* allocTranslateRequest();
_tFileSpec* allocInputFileSpec();
_tFileSpec* allocOutputFileSpec();
_tTranslateReturn* allocTranslateReturn();
// An uninitialised buffer for the text and its terminator, or null.
char* allocProcessorOutputFileName(const char* text);
char* allocDetail(const char* text);
// Frees every input, include and output node with its file spec, the build-script
// file spec and the record; null is ignored.
void freeTranslateRequest(_tTranslateRequest* request);
// Frees the record alone (null is ignored): its two texts stay the owner's to free.
void freeTranslateReturn(_tTranslateReturn* record);

// Request fields.
void setPackageFormatReq(_tTranslateRequest* request, const char* text);
void setRelease(_tTranslateRequest* request, const char* text);
void setContext(_tTranslateRequest* request, const char* text);
void setUserID(_tTranslateRequest* request, const char* text);
void setEventTimeStamp(_tTranslateRequest* request, const char* text);
void setProcessorOptions(_tTranslateRequest* request, const char* text);
void setBuildScriptName(_tTranslateRequest* request, const char* text);
void setOptions(_tTranslateRequest* request, const char* text);
void setGoodRC(_tTranslateRequest* request, const char* text);
void setGoodCond(_tTranslateRequest* request, const char* text);
// The fields, still the record's.
char* getPackageFormatReq(_tTranslateRequest* request);
char* getRelease(_tTranslateRequest* request);
char* getContext(_tTranslateRequest* request);
char* getUserID(_tTranslateRequest* request);
char* getEventTimeStamp(_tTranslateRequest* request);
char* getProcessorOptions(_tTranslateRequest* request);
char* getBuildScriptName(_tTranslateRequest* request);
char* getOptions(_tTranslateRequest* request);
char* getGoodRC(_tTranslateRequest* request);
char* getGoodCond(_tTranslateRequest* request);
int32_t getRequestRC(_tTranslateRequest* request);
_tFileSpec* getBuildScriptFileSpec(_tTranslateRequest* request);
// The fields of the build-script file spec; the empty text when there is none.
char* getBuildScriptFileDataType(_tTranslateRequest* request);
char* getBuildScriptFileEnvPrefix(_tTranslateRequest* request);
char* getBuildScriptFileDir(_tTranslateRequest* request);
char* getBuildScriptFileName(_tTranslateRequest* request);
char* getBuildScriptFileExt(_tTranslateRequest* request);
char* getBuildScriptFileMappedName(_tTranslateRequest* request);
char* getBuildScriptFileTimeStamp(_tTranslateRequest* request);
char* getBuildScriptFileTypeOfObject(_tTranslateRequest* request);

// File spec fields. The data type is copied unchanged; in every other field "*" stores
// the empty text. The prefix keeps only what precedes its first ":", the extension loses a
// leading ".".
void setFileDataType(_tFileSpec* file, const char* text);
void setFileEnvPrefix(_tFileSpec* file, const char* text);
void setFileDir(_tFileSpec* file, const char* text);
void setFileName(_tFileSpec* file, const char* text);
void setFileExt(_tFileSpec* file, const char* text);
void setFileMappedName(_tFileSpec* file, const char* text);
void setFileTimeStamp(_tFileSpec* file, const char* text);
void setFileTypeOfObject(_tFileSpec* file, const char* text);

// Each sets the fields in the order data type, prefix, directory, name, extension, time
// stamp, mapped name, type of object (setFileID leaves the type of object as it is).
void setFileIDForFiles(_tFileSpec* file, const char* dataType, const char* envPrefix,
                       const char* dir, const char* name, const char* ext, const char* mappedName,
                       const char* timeStamp, const char* typeOfObject);
void setFileIDForScript(_tFileSpec* file, const char* dataType, const char* envPrefix,
                        const char* dir, const char* name, const char* ext, const char* mappedName,
                        const char* typeOfObject, const char* timeStamp);
void setFileID(_tFileSpec* file, const char* dataType, const char* envPrefix, const char* dir,
               const char* name, const char* ext, const char* mappedName, const char* timeStamp);
// From the parts given.
void setInFileSpec(_tFileSpec* file, const char* dataType, const char* envPrefix, const char* dir,
                   const char* name, const char* ext, const char* mappedName,
                   const char* typeOfObject, const char* timeStamp);
void setOutFileSpec(_tFileSpec* file, const char* dataType, const char* envPrefix, const char* dir,
                    const char* name, const char* ext, const char* mappedName,
                    const char* typeOfObject, const char* timeStamp);
// From a path split by parsePath, with an empty prefix.
void setFileSpecFromPath(_tFileSpec* file, const char* dataType, const char* path,
                         const char* mappedName, const char* timeStamp, const char* typeOfObject);
void setOutFileSpecFromPath(_tFileSpec* file, const char* dataType, const char* path,
                            const char* mappedName, const char* timeStamp,
                            const char* typeOfObject);
void setFileSpecFromPathForScript(_tFileSpec* file, const char* dataType, const char* path,
                                  const char* mappedName, const char* typeOfObject,
                                  const char* timeStamp);

// Splits the path as the server's clients write paths: "/" and "\" both separate, and a
// leading drive ("C:") is dropped. dir receives the directory with its trailing separator,
// name the file name without its extension, ext the extension without its "." (the empty
// text when there is none). The buffers hold kSpecDirSize, kSpecNameSize and kSpecExtSize
// bytes; longer parts are cut. envPrefix is not written. A null path gives three empty texts.
void parsePath(const char* path, char* envPrefix, char* dir, char* name, char* ext);

// New nodes and file specs, appended at the end of their list (or stored as the
// build-script file spec). When memory is exhausted rc becomes kRequestAllocFailed and
// nothing is appended.
void constructIncludeNodeFromPath(_tTranslateRequest* request, const char* dataType,
                                  const char* path, const char* mappedName, const char* timeStamp,
                                  const char* typeOfObject);
void constructInputNodeFromPath(_tTranslateRequest* request, const char* dataType, const char* path,
                                const char* mappedName, const char* timeStamp,
                                const char* typeOfObject);
void constructOutputNodeFromPath(_tTranslateRequest* request, const char* dataType,
                                 const char* path, const char* mappedName, const char* timeStamp,
                                 const char* typeOfObject);
void constructBuildScriptFileSpecFromPath(_tTranslateRequest* request, const char* dataType,
                                          const char* path, const char* mappedName,
                                          const char* typeOfObject, const char* timeStamp);
void constructIncludeNode(_tTranslateRequest* request, const char* dataType, const char* envPrefix,
                          const char* dir, const char* name, const char* ext,
                          const char* mappedName, const char* typeOfObject, const char* timeStamp);
void constructInputNode(_tTranslateRequest* request, const char* dataType, const char* envPrefix,
                        const char* dir, const char* name, const char* ext, const char* mappedName,
                        const char* typeOfObject, const char* timeStamp);
void constructOutputNode(_tTranslateRequest* request, const char* dataType, const char* envPrefix,
                         const char* dir, const char* name, const char* ext, const char* mappedName,
                         const char* typeOfObject, const char* timeStamp);
// The build-script file spec's type of object stays empty.
void constructBuildScriptFileSpec(_tTranslateRequest* request, const char* dataType,
                                  const char* envPrefix, const char* dir, const char* name,
                                  const char* ext, const char* mappedName, const char* timeStamp);

// One field of the build-script file spec through its field setter; nothing without one.
void setBuildScriptFileDataType(_tTranslateRequest* request, const char* text);
void setBuildScriptFileEnvPrefix(_tTranslateRequest* request, const char* text);
void setBuildScriptFileDir(_tTranslateRequest* request, const char* text);
void setBuildScriptFileName(_tTranslateRequest* request, const char* text);
void setBuildScriptFileExt(_tTranslateRequest* request, const char* text);
void setBuildScriptFileMappedName(_tTranslateRequest* request, const char* text);
void setBuildScriptFileTimeStamp(_tTranslateRequest* request, const char* text);

// List walkers: the first node while the cursor is null, else the cursor's next; the node is
// stored as the cursor and returned. Null after the last, so the next call starts again.
_tFileNode* nextIncludeNode(_tTranslateRequest* request);
_tFileNode* nextInputNode(_tTranslateRequest* request);
_tFileNode* nextOutputNode(_tTranslateRequest* request);
void rewindIncludeList(_tTranslateRequest* request);
void rewindInputList(_tTranslateRequest* request);
void rewindOutputList(_tTranslateRequest* request);
// The file spec of the next node, or null. An output whose time stamp is empty first
// receives the request's event time stamp.
_tFileSpec* nextInclude(_tTranslateRequest* request);
_tFileSpec* nextInput(_tTranslateRequest* request);
_tFileSpec* nextOutput(_tTranslateRequest* request);

// The path of the file spec into a buffer of kSpecPathSize bytes: prefix, ":" when there
// is a prefix, directory, name, and "." with the extension when there is one.
void getFileAsPath(const _tFileSpec* file, char* buffer);
// The same for the build-script file spec; the empty text without one.
void getBuildScriptFileAsPath(_tTranslateRequest* request, char* buffer);
// The type of object into a buffer of kSpecTypeOfObjectSize bytes.
void getAsFileType(const _tFileSpec* file, char* buffer);

// Return fields. The two texts are stored as new heap copies (the old one is freed); when no
// copy can be made, rc becomes kReturnAllocFailed and the field stays as it was.
void setPackageFormatRet(_tTranslateReturn* record, const char* text);
void setStatus(_tTranslateReturn* record, const char* text);
void setProcessorOutputFilename(_tTranslateReturn* record, const char* text);
void setDetail(_tTranslateReturn* record, const char* text);
char* getPackageFormatRet(_tTranslateReturn* record);
char* getStatus(_tTranslateReturn* record);
// The texts, the empty text when there is none.
const char* getProcessorOutputFilename(const _tTranslateReturn* record);
const char* getDetail(const _tTranslateReturn* record);

// Printing to the standard output and tracing. The return record's fixed fields are read
// within their widths: the record may have been filled by code outside the library.
void printParsedReturnPacketData(const _tTranslateReturn* record);
void traceParsedReturnPacketData(const _tTranslateReturn* record);
void printReturnStreamData(const _tTranslateReturn* record);
void traceReturnStreamData(const _tTranslateReturn* record);
void printParsedRequestPacketData(_tTranslateRequest* request);
void printRequestStreamData(_tTranslateRequest* request);
void printFile(const _tFileSpec* file);
void printIncludes(_tTranslateRequest* request);
void printInputs(_tTranslateRequest* request);
void printOutputs(_tTranslateRequest* request);
void printnl(const char* text);
void printtabbed(const char* text);
void traceParsedRequestPacketData(_tTranslateRequest* request);
void traceRequestStreamData(_tTranslateRequest* request);
void traceFile(const _tFileSpec* file);
void traceIncludes(_tTranslateRequest* request);
void traceInputs(_tTranslateRequest* request);
void traceOutputs(_tTranslateRequest* request);

// Packets. pack* answers the packet's size with *bytes a new malloc'd buffer that the caller
// frees, or 0 with *bytes null when memory is exhausted. unpack* answers 0 with *out a new
// record (the caller's, freed as above), or 8 with *out null and *reason (when not null) a
// static text that says what is wrong with the packet: a wrong size or count, a text that does
// not end inside its field, a text holding a zero byte, a request of another format word.
size_t packTranslateRequest(_tTranslateRequest* request, unsigned char** bytes);
int unpackTranslateRequest(const unsigned char* bytes, size_t size, _tTranslateRequest** out,
                           const char** reason);
size_t packTranslateReturn(const _tTranslateReturn* record, unsigned char** bytes);
int unpackTranslateReturn(const unsigned char* bytes, size_t size, _tTranslateReturn** out,
                          const char** reason);

}  // extern "C"

#endif  // KY_QZBTRREQ_H_
