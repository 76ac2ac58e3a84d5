/*
 * Holds the process's one current set of view definitions and looks types up in it by name. A load
 * builds a complete new set through ViewFileParser and installs it only on success, so a failed
 * load leaves the earlier set in use. A successful one destroys the earlier set, and with it the
 * types that find has handed out.
 */
#include "yantic/view_definitions.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "view_file_parser.h"

namespace {

// Being a function-local static, the holder is built on first use, so even another file's static
// initializer can call it.
std::unique_ptr<ViewDefinitions>& loadedDefinitions() {
  static std::unique_ptr<ViewDefinitions> definitions;
  return definitions;
}

}  // namespace

const DLLViewType* DLLViewType::find(const char* name) {
  const std::unique_ptr<ViewDefinitions>& definitions = loadedDefinitions();
  // The null test must precede the lookup, which builds a std::string from name.
  if (name == nullptr || definitions == nullptr) return nullptr;
  const auto found = definitions->typesByName.find(name);
  return found != definitions->typesByName.end() ? found->second : nullptr;
}

bool DLLViewType::loadFile(const char* path, std::string* error) {
  std::string fault;
  std::unique_ptr<ViewDefinitions> definitions;
  if (path == nullptr) {
    fault = "no view-definition file named";
  } else {
    std::ifstream in(path);
    if (in) {
      definitions = ViewFileParser(path).parse(in, &fault);
    } else {
      fault = std::string(path) + ": cannot open the view-definition file: " + std::strerror(errno);
    }
  }
  if (definitions == nullptr) {
    if (error != nullptr) *error = fault;
    return false;
  }
  loadedDefinitions() = std::move(definitions);
  return true;
}
