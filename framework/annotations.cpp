// Annotation texts: the hand-written members of the generated annotation classes and the
// label rule.
#include "annotations.h"

#include <cstring>

#include "constraints.h"
#include "framework_records.h"
#include "objectstore/database.h"
#include "trace_values.h"
#include "ulvane/asserts.h"
#include "ulvane/trace.h"

namespace {

bool named(const char* name, const char* expected) {
  return name != nullptr && strcmp(name, expected) == 0;
}

// The object whose texts a text's label must differ from: the source of its link, or, for a
// part, the part's version that the current object version sees. Null for an unattached text.
ADObject* annotatedObjectOf(ADAnnotationText* text) {
  ADLinkADAnnotObj2AnnotTxt* link = text->_get_pAnnotatedObject();
  ADObject* pAn = link != nullptr ? link->_get_adSource(nullptr) : nullptr;
  if (auto* collector = dynamic_cast<KYCollectorClass*>(pAn)) {
    pAn = collector->latestVersion(nullptr);
    KY_ASSERT(pAn);
  }
  return pAn;
}

// 1 when another text of the annotated object has the label.
int labelTaken(ADObject* annotated, ADAnnotationText* text, const char* label) {
  auto* links = static_cast<os_collection*>(annotated->get("pAnnotationText"));
  if (links == nullptr) return 0;
  for (void* element : links->elements()) {
    auto* link = static_cast<ADObject*>(element);
    if (!link->isA("ADLinkADAnnotObj2AnnotTxt")) continue;
    ADObject* other = static_cast<ADLink*>(link)->_get_adTarget(nullptr);
    if (other == nullptr || other == text) continue;
    const char* otherLabel = other->getAsString("label");
    if (otherLabel != nullptr && *otherLabel != '\0' && strcmp(otherLabel, label) == 0) return 1;
  }
  return 0;
}

}  // namespace

void ADAnnotatedObject::_setrel_pAnnotationText(ADLinkADAnnotObj2AnnotTxt* const link) {
  _setrel_ADAnnotatedObject_pAnnotationText(this, link);
}

void ADAnnotatedObject::_delrel_pAnnotationText(ADLinkADAnnotObj2AnnotTxt* const link) {
  _delrel_ADAnnotatedObject_pAnnotationText(this, link);
}

// The label is logged as changed also when the value stays: the label rule runs for it.
void ADAnnotationText::_set_label(const char* value) {
  if (constraintChangeLog) constraintChangeLog->logUpdate(this, "label");
  if (doAsserts() && isFrozen(nullptr)) assertReport("!this->isFrozen()", __FILE__, __LINE__);
  if (value == label || (value != nullptr && label != nullptr && strcmp(value, label) == 0)) {
    return;
  }
  // Copied before the old text goes: value may point into it.
  char* copy = value != nullptr ? dupString(value, valueSegment()) : nullptr;
  deleteString("label", &label);
  os_touch(this);
  label = copy;
}

void ADAnnotationText::adRunCreateConstraints() {
  constraintErrorCount += Verify_ADAnnotationText_Create(this);
  ADObject::adRunCreateConstraints();
}

void ADAnnotationText::adRunUpdateConstraints(char* name) {
  if (named(name, "label")) {
    constraintErrorCount += Verify_ADAnnotationText_Update(this, const_cast<char*>("label"));
  }
  ADObject::adRunUpdateConstraints(name);
}

short Verify_ADAnnotationText_Update(ADObject* pME, char* attribute) {
  KY_TRACE("Entering: Verify_ADAnnotationText_Update");
  KY_ASSERT(pME->isA("ADAnnotationText"));
  auto* text = static_cast<ADAnnotationText*>(pME);
  ADObject* annotated = named(attribute, "label") ? annotatedObjectOf(text) : nullptr;
  const char* label = text->_get_label();
  if (annotated != nullptr && label != nullptr && *label != '\0' &&
      labelTaken(annotated, text, label)) {
    KY_TRACE("Dup label found '%s'", label);
    LogConstraint(2357, label);
    KY_TRACE("Exiting: Verify_ADAnnotationText_Update");
    return 1;
  }
  KY_TRACE("Exiting: Verify_ADAnnotationText_Update");
  return 0;
}

short Verify_ADAnnotationText_Create(ADObject* pObj) {
  KY_TRACE("Entering: Verify_ADAnnotationText_Create");
  KY_ASSERT(pObj->isA("ADAnnotationText"));
  const short rc = Verify_ADAnnotationText_Update(pObj, const_cast<char*>("label"));
  KY_TRACE("Exiting: Verify_ADAnnotationText_Create(rc=%d)", rc);
  return rc;
}
