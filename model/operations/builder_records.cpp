// The records of builders and parsers: a Builder or Parser request record makes or changes
// one, and the record and its view carry it back, the view with the release's name.
//
// The command texts of a request (a builder's buildScript, parameters, processorOptions and
// environment; a parser's parserCommand and parserIncludes) are stored as the client sent them,
// read within their fields; nothing here runs them.
//
// No field refuses a record: an unterminated text is read to its width, and a release that is
// not found, like the zero identifier, takes the release away (rule B keeps it only when the
// identifier is not given).
#include <cstdint>
#include <cstdio>

#include "brisel/database.h"
#include "record_fields.h"
#include "tavrix_records.h"

namespace {

using ky_transfer::FieldText;
using ky_transfer::nameOf;
using ky_transfer::putText;
using ky_transfer::Rule;

// A request's sequenceId of this value keeps the object's number and carries it back.
constexpr uint32_t kKeepNumber = 0xFFFFFFFF;

template <class Object, class Record>
void takeNumber(Object* object, Record* record) {
  if (static_cast<uint32_t>(record->sequenceId) == kKeepNumber) {
    record->sequenceId = object->_get_sequenceId();
  } else {
    object->_set_sequenceId(record->sequenceId);
  }
}

// A text stored as the field holds it: an empty field stores an empty text, not no value.
template <size_t N>
void setGiven(QZCBuilder* builder, void (QZCBuilder::*setter)(const char*),
              const char (&field)[N]) {
  FieldText<N> text(field);
  (builder->*setter)(text.empty() ? "" : text.value());
}

const char* bulkTypeName(int32_t bulkType) {
  switch (bulkType) {
    case 0:
      return "none";
    case 1:
      return "text";
    case 2:
      return "binary";
    default:
      return nullptr;
  }
}

// The builder's own text, else the name of its bulk type.
const char* bulkTypeTextOf(const QZCBuilder* builder) {
  const char* text = builder->_get_bulkTypeText();
  return text != nullptr && *text != '\0' ? text : bulkTypeName(builder->_get_bulkType());
}

const char* billOfMaterialsText(uint16_t value) {
  static const char* const kTexts[] = {"no", "yes", "none", "text", "binary"};
  return value < sizeof(kTexts) / sizeof(kTexts[0]) ? kTexts[value] : nullptr;
}

// The time-out in decimal when it fits the field; a number too long for it leaves the field
// empty rather than show a cut number.
template <size_t N>
void putDecimal(char (&field)[N], int32_t value) {
  char text[16];
  const int length = std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
  if (length > 0 && static_cast<size_t>(length) < N) putText(field, text);
}

// The texts that the record and the view carry under the same names, the view's narrower.
struct BuilderTextFields {
  template <class R, class F>
  static void visit(F& f) {
    f.text(&R::environment, &QZCBuilder::_get_environment, &QZCBuilder::_set_environment);
    f.text(&R::description, &QZCBuilder::_get_description, &QZCBuilder::_set_description);
    f.text(&R::parameters, &QZCBuilder::_get_parameters, &QZCBuilder::_set_parameters);
    f.text(&R::rebuildTimeStamp, &QZCBuilder::_get_rebuildTimeStamp,
           &QZCBuilder::_set_rebuildTimeStamp);
    f.text(&R::buildScript, &QZCBuilder::_get_buildScript, &QZCBuilder::_set_buildScript);
    f.text(&R::goodRCEvaluator, &QZCBuilder::_get_goodRCEvaluator,
           &QZCBuilder::_set_goodRCEvaluator);
    f.text(&R::rcValue, &QZCBuilder::_get_rcValue, &QZCBuilder::_set_rcValue);
    f.text(&R::processorOptions, &QZCBuilder::_get_processorOptions,
           &QZCBuilder::_set_processorOptions);
  }
};

// The reply's fields and the link a failed record constructor takes back. A request is read
// by hand (copyFromStruct): five of its texts are stored even when empty, and the bulk type
// text follows the bulk type.
struct BuilderFields {
  template <class R, class F>
  static void visit(F& f) {
    f.self(&R::id);
    f.shown(&R::sequenceId, &QZCBuilder::_get_sequenceId);
    f.link(Rule::kB, &R::osrelReleaseId, &QZCBuilder::_get_osrelReleaseId,
           &QZCBuilder::_set_osrelReleaseId);
    f.number(&R::bulkType, &QZCBuilder::_get_bulkType, &QZCBuilder::_set_bulkType);
    f.number(&R::timeout, &QZCBuilder::_get_timeout, &QZCBuilder::_set_timeout);
    BuilderTextFields::visit<R>(f);
  }
};

struct BuilderViewFields {
  template <class R, class F>
  static void visit(F& f) {
    f.self(&R::id);
    BuilderTextFields::visit<R>(f);
  }
};

struct ParserTextFields {
  template <class R, class F>
  static void visit(F& f) {
    f.text(&R::description, &QZCParser::_get_description, &QZCParser::_set_description);
    f.text(&R::parserCommand, &QZCParser::_get_parserCommand, &QZCParser::_set_parserCommand);
    f.text(&R::parserIncludes, &QZCParser::_get_parserIncludes, &QZCParser::_set_parserIncludes);
  }
};

// The number is read by hand: 0xFFFFFFFF keeps it.
struct ParserFields {
  template <class R, class F>
  static void visit(F& f) {
    f.self(&R::id);
    f.shown(&R::sequenceId, &QZCParser::_get_sequenceId);
    ParserTextFields::visit<R>(f);
    f.link(Rule::kB, &R::osrelReleaseId, &QZCParser::_get_osrelReleaseId,
           &QZCParser::_set_osrelReleaseId);
  }
};

struct ParserViewFields {
  template <class R, class F>
  static void visit(F& f) {
    f.self(&R::id);
    ParserTextFields::visit<R>(f);
  }
};

}  // namespace

// Builders.

// The new number is drawn before the record is read, so that the record can keep it. A
// builder made from a record has no bulk contents yet.
QZCBuilder::QZCBuilder(Builder* record) {
  sequenceId = getNextId("builder", 1);
  ky_transfer::constructWithFields<BuilderFields, Builder>(this, [&] {
    copyFromStruct(record);
    QZCBuilderInit();
  });
}

void QZCBuilder::copyFromStruct(Builder* record) {
  ky_transfer::putId(record->id, this);
  takeNumber(this, record);
  setGiven(this, &QZCBuilder::_set_description, record->description);
  setGiven(this, &QZCBuilder::_set_parameters, record->parameters);
  setGiven(this, &QZCBuilder::_set_environment, record->environment);
  setGiven(this, &QZCBuilder::_set_rebuildTimeStamp, record->rebuildTimeStamp);
  setGiven(this, &QZCBuilder::_set_buildScript, record->buildScript);
  _set_billOfMaterials(static_cast<uint16_t>(record->billOfMaterials & 0xFFFF));
  setGiven(this, &QZCBuilder::_set_goodRCEvaluator, record->goodRCEvaluator);
  setGiven(this, &QZCBuilder::_set_rcValue, record->rcValue);
  _set_bulkType(record->bulkType);
  FieldText<sizeof(record->bulkTypeText)> bulkText(record->bulkTypeText);
  const char* text = bulkText.empty() ? bulkTypeName(record->bulkType) : bulkText.value();
  if (text != nullptr) _set_bulkTypeText(text);
  _set_timeout(record->timeout);
  ky_transfer::setText(this, &QZCBuilder::_set_processorOptions, record->processorOptions);
  ky_transfer::relink(Rule::kB, this, &QZCBuilder::_get_osrelReleaseId,
                      &QZCBuilder::_set_osrelReleaseId, record->osrelReleaseId);
}

void QZCBuilder::copyToStruct(Builder* record) {
  ky_transfer::writeRecord<BuilderFields>("QZCBuilder::copyToStruct", this, record, [&] {
    record->billOfMaterials = _get_billOfMaterials();
    putText(record->bulkTypeText, bulkTypeTextOf(this));
  });
}

// The view shows the bulk type text as the record carries it, and the bill of materials and
// the time-out as texts; its bytes 12 to 23 stay zero.
void QZCBuilder::copyToViewStruct(BuilderView* view) {
  ky_transfer::writeRecord<BuilderViewFields>("QZCBuilder::copyToViewStruct", this, view, [&] {
    putText(view->releaseName, nameOf(_get_osrelReleaseId()));
    putText(view->billOfMaterials, billOfMaterialsText(_get_billOfMaterials()));
    putText(view->bulkTypeText, bulkTypeTextOf(this));
    putDecimal(view->timeout, _get_timeout());
  });
}

// Parsers.

QZCParser::QZCParser(Parser* record) {
  sequenceId = getNextId("builder", 1);
  ky_transfer::constructWithFields<ParserFields, Parser>(this, [&] {
    copyFromStruct(record);
    QZCParserInit();
  });
}

void QZCParser::copyFromStruct(Parser* record) {
  takeNumber(this, record);
  ky_transfer::readFields<ParserFields>(this, record);
}

void QZCParser::copyToStruct(Parser* record) {
  ky_transfer::writeRecord<ParserFields>("QZCParser::copyToStruct", this, record);
}

// Bytes 140 to 151 of the view stay zero.
void QZCParser::copyToViewStruct(ParserView* view) {
  ky_transfer::writeRecord<ParserViewFields>("QZCParser::copyToViewStruct", this, view, [&] {
    putText(view->releaseName, nameOf(_get_osrelReleaseId()));
  });
}
