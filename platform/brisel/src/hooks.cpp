/*
 * Keeps the hooks pointer as given, without a copy; null until set.
 */
#include "brisel/hooks.h"

namespace {
const BriselHooks* installedHooks = nullptr;
}  // namespace

void briselSetHooks(const BriselHooks* hooks) {
  installedHooks = hooks;
}

const BriselHooks* briselHooks() {
  return installedHooks;
}
