// View definitions: which objects around an object a client receives with it.
//
// A view type names a view list. A view list names a class and holds view elements in
// order. A view element names an attribute to follow and, for the objects reached through
// it, either another view type or a nested view list, or neither.
//
// The definitions are read from a view-definition file, one statement per line:
//
//   view <type name> <class name>            opens a view type whose list is for that class
//   attr <attribute name>                    an element that follows nothing
//   attr <attribute name> view <type name>   an element that goes on with that view type
//   attr <attribute name> list <class name>  an element with a nested list for that class;
//                                            the lines up to the matching `end` are its
//                                            elements
//   end                                      closes the innermost open view type or list
//
// Words are separated by blanks or tabs and indentation means nothing. Blank lines and
// lines whose first word starts with '#' are ignored. A view type may name one defined
// further down the file, or itself; every name must be defined somewhere in the file, and
// no type name twice. For example:
//
//   view Release QZCRelease
//     attr name
//     attr osrelWorkAreas view WorkArea
//     attr osrelFiles list QZCFile
//       attr path
//     end
//   end
//   view WorkArea QZCWorkArea
//     attr name
//   end
//
// A file that breaks any rule is refused whole, with the line and the fault, and the
// definitions loaded before stay as they were.
#ifndef YANTIC_VIEW_DEFINITIONS_H_
#define YANTIC_VIEW_DEFINITIONS_H_

#include <string>
#include <utility>

#include "ulvane/rscollection.h"

class DLLViewList;
class DLLViewElem;
class ViewFileParser;

class DLLViewType {
 public:
  // The view type of that name among the loaded definitions, or null. The pointer stays
  // valid until the next successful load.
  static const DLLViewType* find(const char* name);

  // Replaces the loaded definitions with those of the file at `path`. On failure nothing
  // changes, false is returned and `error` (when given) says where and what is wrong.
  static bool loadFile(const char* path, std::string* error);

  const char* _get_adViewName() const { return name_.c_str(); }
  const DLLViewList* _get_adViewList() const { return list_; }

 private:
  friend class ViewFileParser;

  DLLViewType(std::string name, const DLLViewList* list) : name_(std::move(name)), list_(list) {}

  std::string name_;
  const DLLViewList* list_;
};

class DLLViewList {
 public:
  const char* _get_adClassName() const { return className_.c_str(); }
  // The elements (DLLViewElem *) in the order of the file.
  const RSCollection& _get_adViewElem() const { return elements_; }

 private:
  friend class ViewFileParser;

  explicit DLLViewList(std::string className) : className_(std::move(className)) {}

  std::string className_;
  RSCollection elements_;
};

class DLLViewElem {
 public:
  const char* _get_adAttribName() const { return attribName_.c_str(); }
  // The view type that applies to the objects reached, or null.
  const DLLViewType* _get_adViewType() const { return viewType_; }
  // The nested list that applies to the objects reached, or null.
  const DLLViewList* _get_adViewList() const { return viewList_; }

 private:
  friend class ViewFileParser;

  explicit DLLViewElem(std::string attribName) : attribName_(std::move(attribName)) {}

  std::string attribName_;
  const DLLViewType* viewType_ = nullptr;
  const DLLViewList* viewList_ = nullptr;
};

#endif  // YANTIC_VIEW_DEFINITIONS_H_
