// The constraint checks of annotation texts: the label of a text differs from the labels of
// the other texts of its annotated object. Each answers the number of violations it logged.
#ifndef KY_ANNOTATIONS_H_
#define KY_ANNOTATIONS_H_

class ADObject;

short Verify_ADAnnotationText_Update(ADObject* pME, char* attribute);
short Verify_ADAnnotationText_Create(ADObject* pObj);

#endif  // KY_ANNOTATIONS_H_
