// Reading a view-definition file into view types, lists and elements.
#ifndef YANTIC_VIEW_FILE_PARSER_H_
#define YANTIC_VIEW_FILE_PARSER_H_

#include <istream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "yantic/view_definitions.h"

// Everything one file defines. The types, lists and elements point at one another, so they
// live and die together.
struct ViewDefinitions {
  std::vector<std::unique_ptr<DLLViewType>> types;
  std::vector<std::unique_ptr<DLLViewList>> lists;
  std::vector<std::unique_ptr<DLLViewElem>> elements;
  std::map<std::string, const DLLViewType*> typesByName;
};

class ViewFileParser {
 public:
  // `fileName` only names the file in error texts.
  explicit ViewFileParser(std::string fileName) : fileName_(std::move(fileName)) {}

  // The definitions of the whole stream, or null when it breaks a rule; `error` then holds
  // "<file>:<line>: <fault>" for the first fault found.
  std::unique_ptr<ViewDefinitions> parse(std::istream& in, std::string* error);

 private:
  // A view type or nested list whose `end` has not come yet.
  struct OpenBlock {
    DLLViewList* list;
    std::string description;
    int line;
  };

  // An element naming a view type, which may be defined further down.
  struct TypeReference {
    DLLViewElem* element;
    std::string typeName;
    int line;
  };

  bool parseLine(const std::vector<std::string>& words);
  bool openType(const std::vector<std::string>& words);
  bool addElement(const std::vector<std::string>& words);
  bool closeBlock(const std::vector<std::string>& words);
  bool checkAllClosed();
  bool resolveTypeReferences();
  DLLViewList* newList(const std::string& className);
  bool fail(int line, const std::string& fault);

  std::string fileName_;
  std::unique_ptr<ViewDefinitions> definitions_;
  std::vector<OpenBlock> open_;
  std::vector<TypeReference> references_;
  std::map<std::string, int> typeLines_;
  int line_ = 0;
  std::string fault_;
};

#endif  // YANTIC_VIEW_FILE_PARSER_H_
