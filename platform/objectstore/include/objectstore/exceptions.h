// Exception kinds of the object database.
//
// err_objectstore is the general kind; err_internal (the layer found itself in a state it
// cannot continue from), err_restartable (the transaction lost a conflict and must run
// again on fresh state), err_coll_empty (a pick found nothing) and err_too_many_retries
// (the restart loop gave up) stand beneath it. Every exception carries a report text.
// signal() raises a copy of the same kind with a new report, so a handler can re-signal
// ("Forced restartable", "Error internal") without losing the kind.
//
// Threads: exceptions are plain values, for any thread. What fails on a thread that a call of the
// layer runs (ostore.h) is raised again on the calling thread; a failed checkpoint on the
// checkpointing thread raises nothing and leaves the log to the next one.
#ifndef OBJECTSTORE_EXCEPTIONS_H_
#define OBJECTSTORE_EXCEPTIONS_H_

#include <exception>
#include <string>

class err_objectstore : public std::exception {
 public:
  explicit err_objectstore(std::string report) : report_(std::move(report)) {}
  const char* what() const noexcept override { return report_.c_str(); }
  const char* get_report() const noexcept { return report_.c_str(); }
  virtual const char* kind_name() const noexcept { return "err_objectstore"; }
  [[noreturn]] virtual void signal(const char* report) const { throw err_objectstore(report); }

 private:
  std::string report_;
};

#define OS_DECLARE_EXCEPTION_KIND(kind)                                                 \
  class kind : public err_objectstore {                                                 \
   public:                                                                              \
    explicit kind(std::string report) : err_objectstore(std::move(report)) {}           \
    const char* kind_name() const noexcept override { return #kind; }                   \
    [[noreturn]] void signal(const char* report) const override { throw kind(report); } \
  }

OS_DECLARE_EXCEPTION_KIND(err_internal);
OS_DECLARE_EXCEPTION_KIND(err_restartable);
OS_DECLARE_EXCEPTION_KIND(err_coll_empty);
OS_DECLARE_EXCEPTION_KIND(err_too_many_retries);

#undef OS_DECLARE_EXCEPTION_KIND

#endif  // OBJECTSTORE_EXCEPTIONS_H_
