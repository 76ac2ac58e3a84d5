// The records of components, component members, configured and plain processes,
// configuration entries and sequences.
#include "record_fields.h"
#include "tavrix_records.h"

namespace {

using ky_transfer::putText;
using ky_transfer::Rule;

// Copies components, component members, processes, configuration entries and sequences to and from
// plain transfer records. Field lists such as CompFields pair record members with the object's
// getters and setters, and their visit templates hand each pair to a visitor. The copyFromStruct
// methods pass a list to readFields, and the copyToStruct methods pass the same list to
// writeRecord, so one list serves both directions. The constructors that take a record read it
// first and then run the class's Init step.
struct CompFields {
  // R is Comp for copyFromStruct and copyToStruct, and CompView for copyToViewStruct. Each &R::
  // member is looked up in the record in use, so a field added here must exist under the same name
  // in both records or the build fails.
  template <class R, class F>
  static void visit(F& f) {
    // The id comes without a getter or setter, unlike the fields below, so this list offers no
    // setter through which a record's id could reach the component.
    f.self(&R::id);
    f.text(&R::name, &QZCComp::_get_name, &QZCComp::_set_name);
    // The one related object in the list, a QZCUser. copyToViewStruct follows the same getter for
    // the owner's texts.
    f.link(Rule::kB, &R::osrelUserId, &QZCComp::_get_osrelUserId, &QZCComp::_set_osrelUserId);
    f.text(&R::description, &QZCComp::_get_description, &QZCComp::_set_description);
    f.text(&R::addDate, &QZCComp::_get_addDate, &QZCComp::_set_addDate);
    f.text(&R::dropDate, &QZCComp::_get_dropDate, &QZCComp::_set_dropDate);
    f.text(&R::lastUpdate, &QZCComp::_get_lastUpdate, &QZCComp::_set_lastUpdate);
    f.text(&R::process, &QZCComp::_get_process, &QZCComp::_set_process);
    f.text(&R::featureDSR, &QZCComp::_get_featureDSR, &QZCComp::_set_featureDSR);
    f.text(&R::featureVerify, &QZCComp::_get_featureVerify, &QZCComp::_set_featureVerify);
    f.text(&R::defectDSR, &QZCComp::_get_defectDSR, &QZCComp::_set_defectDSR);
    f.text(&R::defectVerify, &QZCComp::_get_defectVerify, &QZCComp::_set_defectVerify);
  }
};

// The parent, the child, then reference before rank.
struct CompMemberFields {
  template <class R, class F>
  static void visit(F& f) {
    f.link(Rule::kB, &R::osrelParentId, &QZCCompMember::_get_osrelParentId,
           &QZCCompMember::_set_osrelParentId);
    f.link(Rule::kB, &R::osrelChildId, &QZCCompMember::_get_osrelChildId,
           &QZCCompMember::_set_osrelChildId);
    f.number(&R::reference, &QZCCompMember::_get_reference, &QZCCompMember::_set_reference);
    f.number(&R::rank, &QZCCompMember::_get_rank, &QZCCompMember::_set_rank);
  }
};

// The name and configuration of a process record, for the three classes that read one.
template <class Object>
struct ProcessFields {
  // Two parameters vary separately: Object supplies the accessors and R the record members. That
  // lets QZCProcess use one instance of this struct with both CfgComProc and CfgRelProc.
  template <class R, class F>
  static void visit(F& f) {
    f.text(&R::name, &Object::_get_name, &Object::_set_name);
    f.text(&R::config, &Object::_get_config, &Object::_set_config);
  }
};

// The two numbers go out and never come in.
struct ConfigFields {
  template <class R, class F>
  static void visit(F& f) {
    f.text(&R::type, &QZCConfig::_get_type, &QZCConfig::_set_type);
    f.text(&R::name, &QZCConfig::_get_name, &QZCConfig::_set_name);
    f.text(&R::dflt, &QZCConfig::_get_dflt, &QZCConfig::_set_dflt);
    // No setter is passed here, so an entry built from a record carrying value1 = 9 does not take
    // the 9 from it, while copyToStruct still reports the entry's own value.
    f.shown(&R::value1, &QZCConfig::_get_value1);
    f.shown(&R::value2, &QZCConfig::_get_value2);
    f.text(&R::description, &QZCConfig::_get_description, &QZCConfig::_set_description);
  }
};

struct SequenceFields {
  template <class R, class F>
  static void visit(F& f) {
    f.text(&R::name, &QZCSequence::_get_name, &QZCSequence::_set_name);
    // Unlike the shown numbers of ConfigFields, this one has a setter and so travels both ways.
    // The list makes no check that the number rises: a record carrying 7 offers 7 even to a
    // sequence already at 12.
    f.number(&R::lastSerial, &QZCSequence::_get_lastSerial, &QZCSequence::_set_lastSerial);
  }
};

}  // namespace

// Components.

QZCComp::QZCComp(Comp* record) {
  // The two classes whose lists hold links, this one and QZCCompMember, construct through
  // constructWithFields, which is also given the field list and record type. The classes below,
  // with only texts and numbers, call the two steps directly.
  ky_transfer::constructWithFields<CompFields, Comp>(this, [&] {
    copyFromStruct(record);
    // Runs after the copy, so whatever it does finds the record's values already in the component.
    QZCCompInit();
  });
}

void QZCComp::copyFromStruct(Comp* record) {
  ky_transfer::readFields<CompFields>(this, record);
}

void QZCComp::copyToStruct(Comp* record) {
  // The method's name is passed as hand-written text, so renaming the method means changing the
  // string too.
  ky_transfer::writeRecord<CompFields>("QZCComp::copyToStruct", this, record);
}

void QZCComp::copyToViewStruct(CompView* view) {
  ky_transfer::writeRecord<CompFields>("QZCComp::copyToViewStruct", this, view, [&] {
    // The three owner texts belong to CompView alone, so they are put here and not in CompFields,
    // which Comp shares. For a component without an owner this step writes none of them.
    if (const QZCUser* owner = _get_osrelUserId()) {
      putText(view->ownerLogin, owner->_get_login());
      putText(view->ownerName, owner->_get_name());
      putText(view->ownerArea, owner->_get_area());
    }
  });
}

// Component members.

QZCCompMember::QZCCompMember(CompMember* record) {
  ky_transfer::constructWithFields<CompMemberFields, CompMember>(this, [&] {
    copyFromStruct(record);
    QZCCompMemberInit();
  });
}

void QZCCompMember::copyFromStruct(CompMember* record) {
  ky_transfer::readFields<CompMemberFields>(this, record);
}

void QZCCompMember::copyToStruct(CompMember* record) {
  ky_transfer::writeRecord<CompMemberFields>("QZCCompMember::copyToStruct", this, record);
}

// Configured component processes.

QZCCfgComProc::QZCCfgComProc(CfgComProc* record) {
  copyFromStruct(record);
  QZCCfgComProcInit();
}

void QZCCfgComProc::copyFromStruct(CfgComProc* record) {
  ky_transfer::readFields<ProcessFields<QZCCfgComProc>>(this, record);
}

void QZCCfgComProc::copyToStruct(CfgComProc* record) {
  ky_transfer::writeRecord<ProcessFields<QZCCfgComProc>>("QZCCfgComProc::copyToStruct", this,
                                                         record);
}

// Configured release processes.

QZCCfgRelProc::QZCCfgRelProc(CfgRelProc* record) {
  copyFromStruct(record);
  QZCCfgRelProcInit();
}

void QZCCfgRelProc::copyFromStruct(CfgRelProc* record) {
  ky_transfer::readFields<ProcessFields<QZCCfgRelProc>>(this, record);
}

void QZCCfgRelProc::copyToStruct(CfgRelProc* record) {
  ky_transfer::writeRecord<ProcessFields<QZCCfgRelProc>>("QZCCfgRelProc::copyToStruct", this,
                                                         record);
}

// Processes read and write either process record alike.

QZCProcess::QZCProcess(CfgComProc* record) {
  // The type of the record pointer selects the overload, here and in the constructor below. A bare
  // nullptr fits both equally and does not compile; it would need a cast to one record type.
  copyFromStruct(record);
  QZCProcessInit();
}

QZCProcess::QZCProcess(CfgRelProc* record) {
  copyFromStruct(record);
  QZCProcessInit();
}

void QZCProcess::copyFromStruct(CfgComProc* record) {
  ky_transfer::readFields<ProcessFields<QZCProcess>>(this, record);
}

void QZCProcess::copyFromStruct(CfgRelProc* record) {
  ky_transfer::readFields<ProcessFields<QZCProcess>>(this, record);
}

// Both overloads pass the same method name to writeRecord, so that text alone does not tell which
// kind of process record was being written.
void QZCProcess::copyToStruct(CfgComProc* record) {
  ky_transfer::writeRecord<ProcessFields<QZCProcess>>("QZCProcess::copyToStruct", this, record);
}

void QZCProcess::copyToStruct(CfgRelProc* record) {
  ky_transfer::writeRecord<ProcessFields<QZCProcess>>("QZCProcess::copyToStruct", this, record);
}

// Configuration entries.

QZCConfig::QZCConfig(Config* record) {
  copyFromStruct(record);
  QZCConfigInit();
}

void QZCConfig::copyFromStruct(Config* record) {
  ky_transfer::readFields<ConfigFields>(this, record);
}

void QZCConfig::copyToStruct(Config* record) {
  ky_transfer::writeRecord<ConfigFields>("QZCConfig::copyToStruct", this, record);
}

// Sequences.

QZCSequence::QZCSequence(Sequence* record) {
  copyFromStruct(record);
  QZCSequenceInit();
}

void QZCSequence::copyFromStruct(Sequence* record) {
  ky_transfer::readFields<SequenceFields>(this, record);
}

void QZCSequence::copyToStruct(Sequence* record) {
  ky_transfer::writeRecord<SequenceFields>("QZCSequence::copyToStruct", this, record);
}
