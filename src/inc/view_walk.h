// Views of objects: a walk of the object graph along a named view definition, the objects
// and attributes it collects, and the retrieve record stream written from them.
#ifndef KY_VIEW_WALK_H_
#define KY_VIEW_WALK_H_

#include "adobject.h"
#include "ulvane/hashtables.h"
#include "ulvane/rscollection.h"

class DLLViewList;
class DSCDF;
class KYException;

// The state of a walk, handed to every callback.
struct ViewWalkerInfo {
  void* userData;
  // Set by a callback that stops the walk; what the walk then returns.
  KYException* result;
  // Called once per object reached; 0 stops the walk.
  int (*objectCallback)(ADObject*, ViewWalkerInfo*);
  const DLLViewList* currentViewList;
  // The name of the view type last entered, or null.
  char* currentViewName;
  int listHasElements;
  // Non-zero: the far end of a link is its adTarget and the near end its adSource.
  int direction;
  // Called per view element whose attribute the object has; 0 stops the walk.
  int (*attributeCallback)(ADObject*, ADObject_memberData*, ViewWalkerInfo*);
};

// One object collected by a view, with the rows and view type names it was reached with.
class ViewObject {
 public:
  explicit ViewObject(ADObject* object);

  ADObject* object() const { return object_; }
  // Set once a relationship row without link objects is among the attributes.
  int hasRelationships() const { return hasRelationships_; }
  const RSCollection& attributes() const { return attributes_; }
  const RSCollection& viewTypes() const { return viewTypes_; }

  // A row already listed is not listed again.
  void AddAttribute(ADObject_memberData* row);
  // Removes the first row of that name.
  void RemoveAttribute(char* name);
  // Keeps the caller's pointer; a name equal to one listed is not listed again.
  void AddViewType(char* name);
  DSCDF* GenerateCDF(DSCDF* stream);

 private:
  ADObject* object_;
  int hasRelationships_ = 0;
  RSCollection attributes_;
  RSCollection viewTypes_;
};

// The objects of a view, one view object per object; owns its view objects.
class ViewList : public KYHashTable {
 public:
  ViewList() = default;
  ~ViewList() override;

  void* keyOf(void* element) override;
  void disposeOf(void* element) override;

  // The object's view object, made when it has none.
  ViewObject* AddObject(ADObject* object);
  ViewObject* FindObject(ADObject* object);
  void RemoveObject(ADObject* object);
  void RemoveObject(ViewObject* viewObject);
  // On the object's view object, when it has one; that view object or null.
  ViewObject* AddAttribute(ADObject* object, ADObject_memberData* row);
  ViewObject* AddViewType(ADObject* object, char* name);
  // The retrieve stream of the list, appended to stream or, when null, to a new one (mode 1
  // leaves commonVersions out and flags attributes 1, mode 0 flags them 2).
  DSCDF* GenerateCDF(DSCDF* stream, int mode);
};

// The element's value as text, by its type name. The text lives in a buffer of this function
// until its next call; texts and blocks are handed back in place.
char* SequenceValueToString(void* element, char* typeName, unsigned long* length);

#endif  // KY_VIEW_WALK_H_
