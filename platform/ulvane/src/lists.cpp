/*
 * Creates lists as collections that admit duplicates, and frees them, first passing each element
 * to a callback if one is given.
 */
#include "ulvane/lists.h"

RSCollection* listNew() {
  RSCollection* list = new RSCollection(nullptr);
  list->setAllowDups(1);
  return list;
}

void listFree(RSCollection* list, void (*freeElement)(void*)) {
  if (list == nullptr) return;
  if (freeElement != nullptr) {
    for (RSCollection_Cursor cursor(*list); cursor.isValid(); cursor.setToNext())
      freeElement(cursor.element());
  }
  delete list;
}
