// The two sides of a copy between object versions: where objects are read (a work area or a
// release, possibly at one SID) and where they are written (a work area or a release). The
// sides are kept by name and looked up when asked, so a context outlives aborts of the
// transactions it is used in.
#ifndef BRISEL_COPY_CONTEXT_H_
#define BRISEL_COPY_CONTEXT_H_

#include <optional>
#include <string>

class QZCOVersion;
class QZCRelease;

class QZCContextData {
 public:
  // Null work-area names stand for the releases themselves; a null or empty SID for the
  // source side's latest version.
  QZCContextData(const char* sourceWorkArea, const char* targetWorkArea, const char* sourceRelease,
                 const char* targetRelease, const char* sourceSID);

  // The object version read from: the SID's in the source release when one was given, else
  // the latest of the source work area or release; null when a name finds nothing.
  QZCOVersion* getSourceOVer() const;
  // The object version written to: the latest of the target work area or release.
  QZCOVersion* getTargetOVer() const;

  // The two releases, null when the name finds none, and their names as given ("" for null).
  QZCRelease* getSourceRelease() const;
  QZCRelease* getTargetRelease() const;
  const char* getSourceReleaseName() const { return sourceRelease_.c_str(); }
  const char* getTargetReleaseName() const { return targetRelease_.c_str(); }
  // 1 when both sides name the same release, else 0.
  int sameRelease() const { return sourceRelease_ == targetRelease_ ? 1 : 0; }

  // Lookups see the source object version from now on (the process's context is selected in
  // the source release when none is); writes go to the target work area, or the target
  // release itself, as dbSetContextWrite makes them. Each returns 0, or 8 with the context as
  // it was when its side finds nothing.
  int dbSetContextReadSource() const;
  int dbSetContextWriteTarget() const;

  // Whether build relations are copied whatever the versions' changes say: -1 never, 0 only
  // when the source changed them, any other value always. 0 until set.
  void setUnconditionalRels(short value) { unconditionalRels_ = value; }
  short getUnconditionalRels() const { return unconditionalRels_; }

 private:
  static QZCOVersion* latestOf(const std::string& release,
                               const std::optional<std::string>& workArea);

  std::optional<std::string> sourceWorkArea_;
  std::optional<std::string> targetWorkArea_;
  std::string sourceRelease_;
  std::string targetRelease_;
  std::string sourceSID_;
  short unconditionalRels_ = 0;
};

#endif  // BRISEL_COPY_CONTEXT_H_
