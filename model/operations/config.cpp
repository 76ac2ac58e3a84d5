// The configured component and release processes: their lookups by name.
#include "objectstore/collection.h"
#include "tavrix_records.h"

namespace {

// Each class finds its index path once.
template <class Process>
Process* processNamed(const char* elementType, const char* name) {
  static const os_index_path* namePath = os_index_path::find(elementType, "name");
  if (name == nullptr || namePath == nullptr) return nullptr;
  return static_cast<Process*>(
      Process::get_classExtent()->lookup_first(*namePath, os_index_key::text(name)));
}

}  // namespace

QZCCfgComProc* QZCCfgComProc::getByName(const char* name) {
  return processNamed<QZCCfgComProc>("QZCCfgComProc*", name);
}

QZCCfgRelProc* QZCCfgRelProc::getByName(const char* name) {
  return processNamed<QZCCfgRelProc>("QZCCfgRelProc*", name);
}
