// The operation object of one build file request: it names the part the request is about
// (the object) and, for requests between two parts, the second part (the parent), and turns
// the request into changes of the build graph in the current context.
//
// A build file function makes one model, calls exactly one of its server operations and
// deletes it. The operations return nothing (but returnRelationshipToParent): they report
// their outcome only through the process's build error handler (qzberror.h), which must
// exist before any of them is called. They run in the caller's transaction.
//
// The model owns none of its texts: they belong to the caller and must outlive the model.
// Copies share the texts.
#ifndef KY_QZBOBJMD_H_
#define KY_QZBOBJMD_H_

#include "draxin/oid_structure.h"

class KYPart;

class QZBuildObjectModel {
 public:
  QZBuildObjectModel();
  QZBuildObjectModel(const char* fileName, OIDstructure fileId, const char* parentName,
                     OIDstructure parentId, const char* ctx, const char* parentClass,
                     const char* tempFlag, unsigned short textKind, unsigned short connectKind,
                     unsigned short reservedKind);
  QZBuildObjectModel(const char* fileName, const char* parentName, OIDstructure parentId,
                     const char* ctx, const char* parentClass, const char* tempFlag,
                     unsigned short textKind, unsigned short connectKind,
                     unsigned short reservedKind);
  QZBuildObjectModel(const char* fileName, const char* parentName, OIDstructure parentId,
                     const char* ctx, const char* parentClass, const char* tempFlag,
                     unsigned short connectKind);
  QZBuildObjectModel(const char* fileName, const char* parentName, OIDstructure parentId,
                     const char* ctx, const char* parentClass, const char* tempFlag);
  QZBuildObjectModel(const char* fileName, const char* ctx, const char* tempFlag);
  QZBuildObjectModel(const QZBuildObjectModel& other);
  QZBuildObjectModel& operator=(const QZBuildObjectModel& other);
  ~QZBuildObjectModel();

  OIDstructure getFileId() const { return fileId; }
  QZBuildObjectModel& setFileId(OIDstructure value) {
    fileId = value;
    return *this;
  }
  const char* getFileName() const { return fileName; }
  QZBuildObjectModel& setFileName(const char* value) {
    fileName = value;
    return *this;
  }
  const char* getCtx() const { return ctx; }
  QZBuildObjectModel& setCtx(const char* value) {
    ctx = value;
    return *this;
  }
  OIDstructure getParentId() const { return parentId; }
  QZBuildObjectModel& setParentId(OIDstructure value) {
    parentId = value;
    return *this;
  }
  const char* getParentName() const { return parentName; }
  QZBuildObjectModel& setParentName(const char* value) {
    parentName = value;
    return *this;
  }
  const char* getParentClass() const { return parentClass; }
  QZBuildObjectModel& setParentClass(const char* value) {
    parentClass = value;
    return *this;
  }
  unsigned short getTextKind() const { return textKind; }
  QZBuildObjectModel& setTextKind(unsigned short value) {
    textKind = value;
    return *this;
  }
  unsigned short getConnectKind() const { return connectKind; }
  QZBuildObjectModel& setConnectKind(unsigned short value) {
    connectKind = value;
    return *this;
  }
  const char* getTempFlag() const { return tempFlag; }
  QZBuildObjectModel& setTempFlag(const char* value) {
    tempFlag = value;
    return *this;
  }

  // Builds the object in a new build scope of the current work area. mode: 0 normal,
  // 1 forced (every ancestor is rebuilt), 2 queued where a failed event drops only what
  // waits on it, 3 in-process. The scope stays only when it was queued.
  void serverBuild(unsigned short mode, const char* pool, const char* clientHostId,
                   const char* portId, const char* detailFile, const char* buildParms);
  // Cancels the current work area's build.
  void serverCancelBuild();
  // Sends the object's stored parser messages and its generating event's builder messages
  // to the requesting client.
  void serverViewmsg();
  // Gives part the model's temporary flag.
  void serverUpdateTempFlag(KYPart* part);
  // The relation that already ties the object to the parent: 3 the parent includes it,
  // 2 it is an input of the parent's generating event, 5 that event generates it too,
  // 0 none (also when either part is missing).
  unsigned short returnRelationshipToParent();

  // The build side of a file the server has just created; connects it to a named parent.
  void serverAdditem(OIDstructure builderId, OIDstructure parserId, const char* outputFileParms);
  void serverRecreateFile();
  void serverRenameFile(const char* newName);
  void serverCheckIn();
  void serverDelete();
  void serverDestroy();
  // Applies the changes whose flags are non-zero; a text kind other than 99 is always applied.
  void serverModify(OIDstructure builderId, OIDstructure parserId, int changeBuilder,
                    int changeParser, const char* outputFileParms, const char* tempFlag,
                    int changeOutputFileParms, int changeTempFlag);
  // Gives part the model's text kind.
  void serverUpdateBulkContentsType(KYPart* part);

  // Relates the object to the parent by connectKind; parentId names a part whose version is
  // marked as changed afterwards (none when null).
  void serverConnect(OIDstructure parentId);
  void serverConnectInputItem(KYPart* object, KYPart* parent);
  void serverConnectOutputItem(KYPart* object, KYPart* parent);
  void serverConnectDependentItem(KYPart* object, KYPart* parent);
  // Removes the relation that ties the object to the parent; connectKind becomes its kind.
  void serverDisConnect();
  void serverDisConnectInputItem(KYPart* object, KYPart* parent);
  void serverDisConnectOutputItem(KYPart* object, KYPart* parent);
  void serverDisConnectDependentItem(KYPart* object, KYPart* parent);
  // Removes the build events on the way from the descendant part to the object.
  void serverUncouple(OIDstructure descendantId);

 private:
  OIDstructure fileId;
  const char* fileName;
  const char* ctx;
  OIDstructure parentId;
  const char* parentName;
  const char* parentClass;
  unsigned short textKind;
  unsigned short connectKind;
  unsigned short reservedKind;
  const char* tempFlag;
};

#endif  // KY_QZBOBJMD_H_
