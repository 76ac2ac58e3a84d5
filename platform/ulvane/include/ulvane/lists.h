// Lists whose elements are heap blocks released together with the list.
#ifndef ULVANE_LISTS_H_
#define ULVANE_LISTS_H_

#include "ulvane/rscollection.h"

// A new empty list that keeps repeats.
RSCollection* listNew();
// Releases every element with freeElement (when given) and then the list.
void listFree(RSCollection* list, void (*freeElement)(void*));

#endif  // ULVANE_LISTS_H_
