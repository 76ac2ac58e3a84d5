// Copying parts between contexts: what the merge of a part's view needs besides the members of
// KYPart (merge, mergeObject, deepCopyInternals, deepCopySingle and deepCopy).
#ifndef KY_DEEP_COPY_H_
#define KY_DEEP_COPY_H_

#include <vector>

class ADObject;
class os_list;

// Places object in targetList where it stands in sourceList: right after the nearest element
// before it in sourceList that targetList also holds, else first. Elements are matched by
// their identifiers, since the two lists hold the copies that two object versions see.
void positionInList(ADObject* object, os_list* targetList, os_list* sourceList);

// Places all the objects at once, each as positionInList would; the objects that sourceList
// does not hold go first, the last of them foremost. One pass over each list, however many
// objects are placed.
void placeInList(const std::vector<ADObject*>& objects, os_list* targetList, os_list* sourceList);

#endif  // KY_DEEP_COPY_H_
