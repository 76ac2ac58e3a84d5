// The base of the link classes: a link keeps the identifiers of its source and target, not
// pointers, so that each object version finds the copies of the ends that it sees.
#ifndef KY_ADLINK_H_
#define KY_ADLINK_H_

#include "adobject.h"

class KYVersionClass;
class os_image_reader;
class os_image_writer;

class ADLink : public ADObject {
 public:
  ADLink();
  ~ADLink() override;

  ADObject* materialize(QZCOVersion* version, int flag) override;
  int isA(const char* name) const override;
  void adRunCreateConstraints() override;
  void adRunUpdateConstraints(char* name) override;
  ADObject_metaData* classMetaData() const override;
  virtual void _set_adSource(ADObject* const source) = 0;
  virtual void _set_adTarget(ADObject* const target) = 0;

  // The end as version sees it (null: the current object version); null when the identifier
  // is not valid, no controller knows it or that version has no such object.
  ADObject* _get_adSource(QZCOVersion* version) const;
  ADObject* _get_adTarget(QZCOVersion* version) const;
  // The same for a caller that holds seen, the version of the target's controller that version
  // sees: a dependent object of that controller is found in seen, with no lookup of the
  // controller or of its version. Any other target is looked up as above.
  ADObject* targetSeenIn(KYVersionClass* seen, QZCOVersion* version) const;
  const OIDtype& sourceId() const { return adSource; }
  const OIDtype& targetId() const { return adTarget; }

  // 1 when both stored identifiers equal those of source and target.
  int matches(ADObject* source, ADObject* target) const;
  // The last link in the collection's order that matches; null when none does.
  static ADLink* findMatch(os_collection& links, ADObject* source, ADObject* target);
  // The element with the link's identifier gives way to the link, which is inserted.
  static void replaceLink(os_collection& links, ADLink* const link);
  // A new link of that class under controller, which the database owns, or null.
  static ADLink* _create(const char* className, ADViewRoot* controller);
  // Deletes the copy of link that the current object version may change.
  static void delete_link(ADLink* link);
  // Puts the previous object version's copy of the link back in its place; null when that
  // version has none.
  static ADLink* undo(ADLink* link);

  // The stored identifiers, for the stored images of the link classes.
  static void writeEnds(const ADLink* link, os_image_writer& out);
  static void readEnds(ADLink* link, os_image_reader& in);

  // Hands the ends that still hold the frozen copy to the new copy of this link.
  void reattach(ADLink* frozen);

 protected:
  explicit ADLink(LoadTag tag) : ADObject(tag) {}
  void assign_adSource(ADObject* const source);
  void assign_adTarget(ADObject* const target);
  // When one end controls the other, deletes the controlled end and clears its variable.
  void cascadeDelete(ADObject*& source, const char* sourceMember, ADObject*& target,
                     const char* targetMember);

 private:
  ADObject* endSeenIn(const OIDtype& end, QZCOVersion* version) const;
  void reattachEnd(ADObject* end, const char* member, ADLink* frozen, const char* role);
  void cutControlled(ADObject*& end, const char* member);

  // What an end last resolved to in one object version, while the identifier cache's
  // generation stands: a link is read far more often than the graph around it changes. Not
  // stored; an object that no longer carries the end's identifier does not answer.
  struct ResolvedEnd {
    const QZCOVersion* version = nullptr;
    ADObject* object = nullptr;
    uint64_t generation = 0;
  };
  ADObject* remembered(const ResolvedEnd& resolved, const OIDtype& end,
                       const QZCOVersion* version) const;
  static void remember(ResolvedEnd& resolved, const QZCOVersion* version, ADObject* object,
                       uint64_t generation);

  OIDtype adSource{0, 0, 0, 0};
  OIDtype adTarget{0, 0, 0, 0};
  mutable ResolvedEnd resolvedSource_;
  mutable ResolvedEnd resolvedTarget_;
};

#endif  // KY_ADLINK_H_
