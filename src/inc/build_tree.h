// What the server's tree listings of related parts use: the element of the lists that
// KYPart::getChildParts and getParentParts return (and getChildVersions and getParentVersions,
// whose elements hold part versions), the bookkeeping of the nodes a listing has already
// shown, and the case conversions of names. Single-threaded: the bookkeeping is one
// process-wide set.
#ifndef KY_BUILD_TREE_H_
#define KY_BUILD_TREE_H_

class ADObject;

// One related part (or its version) and how it relates: "DependentOf", "InputTo",
// "SiblingOutput", "DependsOn" or "OutputOf".
struct PartViewInfoStruct {
  ADObject* pObj;
  char relType[16];
};

// A new element (release it with KYPart::cleanupInfoList or delete) for the object and the
// relation word, which is cut to fit; a null word gives the empty one.
PartViewInfoStruct* newPartViewInfo(ADObject* object, char* relType);

// Seen nodes are kept as texts of a name, "|" and a level. Names may hold "|" themselves: the
// level is what follows the last one.

// A new text "name|level" (release it with delete[]). Levels above 9999 are reported by an
// assertion and still written whole.
char* formChildEntry(const char* name, int level);
// 1 when a node of that name was seen at a level still open, else 0 (and it is then recorded
// at this level). A level not deeper than the previous call's first closes the levels from it
// on.
int hasChildBeenSeen(const char* name, int level);
// 1 when a node of that name is recorded at any level, else 0; level is not used.
int lookForChild(const char* name, int level);
// Forgets the nodes recorded at that level or deeper.
void pruneChildrenSeen(int level);

// Case conversions of a text in place: 0 leaves it, 1 lowers and 2 raises the first byte of
// each character (multibyte characters are stepped over whole).
using KYCaseFunction = void (*)(char* text);
extern KYCaseFunction casefuncts[3];
void donttouchit(char* text);
void changeAllLower(char* text);
void changeAllUpper(char* text);

#endif  // KY_BUILD_TREE_H_
