/*
 * Turns a line-based text into linked view types, lists and elements, stopping at the first fault.
 * Each line is split into words and handled by its first word, while a stack of open blocks
 * decides which list receives an attribute. References to types are collected on the way and
 * linked after the last line. The parser's stack, references and line table are not reset, so one
 * parser serves one stream.
 */
#include "view_file_parser.h"

namespace {

std::vector<std::string> splitWords(const std::string& line) {
  // Carriage return counts as a blank, so lines ending in CR LF give the same words as lines
  // ending in LF.
  static const char kBlanks[] = " \t\r";
  std::vector<std::string> words;
  std::string::size_type start = line.find_first_not_of(kBlanks);
  while (start != std::string::npos) {
    const std::string::size_type end = line.find_first_of(kBlanks, start);
    // For the last word end may be npos; substr then takes the rest, and the next search from npos
    // ends the loop.
    words.push_back(line.substr(start, end - start));
    start = line.find_first_not_of(kBlanks, end);
  }
  return words;
}

std::string quoted(const std::string& word) {
  return "'" + word + "'";
}

}  // namespace

std::unique_ptr<ViewDefinitions> ViewFileParser::parse(std::istream& in, std::string* error) {
  definitions_ = std::make_unique<ViewDefinitions>();
  std::string text;
  bool good = true;
  for (line_ = 1; good && std::getline(in, text); ++line_) good = parseLine(splitWords(text));
  // After n good lines line_ is n + 1, so a read error is reported on the line that could not be
  // read.
  if (good && in.bad()) good = fail(line_, "the file cannot be read to its end");
  // Unclosed blocks are reported before undefined types, and fault_ keeps the first fault because
  // nothing runs after a failure.
  good = good && checkAllClosed() && resolveTypeReferences();
  if (good) return std::move(definitions_);
  if (error != nullptr) *error = fault_;
  return nullptr;
}

bool ViewFileParser::parseLine(const std::vector<std::string>& words) {
  // Words are never empty, so words[0][0] exists. A '#' starts a comment only as the first
  // character of the first word: "end # done" is three words and fails.
  if (words.empty() || words[0][0] == '#') return true;
  if (words[0] == "view") return openType(words);
  if (words[0] == "attr") return addElement(words);
  if (words[0] == "end") return closeBlock(words);
  return fail(line_, "unknown statement " + quoted(words[0]) + " (expected view, attr or end)");
}

bool ViewFileParser::openType(const std::vector<std::string>& words) {
  if (words.size() != 3) return fail(line_, "'view' takes a type name and a class name");
  if (!open_.empty()) {
    return fail(line_, "'view' inside the " + open_.back().description + " opened on line " +
                           std::to_string(open_.back().line) + " (missing 'end'?)");
  }
  const std::string& name = words[1];
  const auto earlier = typeLines_.find(name);
  if (earlier != typeLines_.end()) {
    return fail(line_, "view type " + quoted(name) + " is already defined on line " +
                           std::to_string(earlier->second));
  }
  DLLViewList* list = newList(words[2]);
  definitions_->types.emplace_back(new DLLViewType(name, list));
  // The map borrows the pointer that types owns; growth of the vector moves the owners, not the
  // view types.
  definitions_->typesByName[name] = definitions_->types.back().get();
  typeLines_[name] = line_;
  open_.push_back(OpenBlock{list, "view type " + quoted(name), line_});
  return true;
}

bool ViewFileParser::addElement(const std::vector<std::string>& words) {
  if (open_.empty()) return fail(line_, "'attr' outside a view type");
  const bool plain = words.size() == 2;
  const bool followed = words.size() == 4 && (words[2] == "view" || words[2] == "list");
  if (!plain && !followed) {
    return fail(line_,
                "'attr' takes an attribute name, optionally followed by 'view <type name>' or "
                "'list <class name>'");
  }
  definitions_->elements.emplace_back(new DLLViewElem(words[1]));
  DLLViewElem* element = definitions_->elements.back().get();
  // The element joins the enclosing list before a nested one is opened. After "attr a list D",
  // "attr b" goes into D's list, and once "end" is read, "attr c" joins a's list again.
  open_.back().list->elements_.add(element);
  if (plain) return true;
  if (words[2] == "view") {
    references_.push_back(TypeReference{element, words[3], line_});
  } else {
    DLLViewList* nested = newList(words[3]);
    element->viewList_ = nested;
    open_.push_back(OpenBlock{nested, "list of attribute " + quoted(words[1]), line_});
  }
  return true;
}

bool ViewFileParser::closeBlock(const std::vector<std::string>& words) {
  if (words.size() != 1) return fail(line_, "'end' takes nothing after it");
  if (open_.empty()) return fail(line_, "'end' without an open view type or list");
  open_.pop_back();
  return true;
}

// With several blocks open, the innermost is named, at its opening line.
bool ViewFileParser::checkAllClosed() {
  if (open_.empty()) return true;
  return fail(open_.back().line, "the " + open_.back().description + " has no 'end'");
}

// Waiting until every type is known lets an element name a later type or the one it belongs to, so
// the resulting graph can contain cycles.
bool ViewFileParser::resolveTypeReferences() {
  for (const TypeReference& reference : references_) {
    const auto found = definitions_->typesByName.find(reference.typeName);
    if (found == definitions_->typesByName.end()) {
      return fail(reference.line, "view type " + quoted(reference.typeName) + " is not defined");
    }
    reference.element->viewType_ = found->second;
  }
  return true;
}

DLLViewList* ViewFileParser::newList(const std::string& className) {
  definitions_->lists.emplace_back(new DLLViewList(className));
  return definitions_->lists.back().get();
}

// Returns false so that callers can record a fault and stop in one statement.
bool ViewFileParser::fail(int line, const std::string& fault) {
  fault_ = fileName_ + ":" + std::to_string(line) + ": " + fault;
  return false;
}
