// What the deep copy asks of the database between batches, and the trace of a transaction.
#include "brisel/database.h"
#include "objectstore/ostore.h"
#include "ulvane/trace.h"

int dbReopenUpdate() {
  return db != nullptr && db->is_writable() ? 0 : -1;
}

void dbDecache() {}

void dbDecacheSetConditional() {}

void qzgPrintTransInfo() {
  const os_transaction* current = os_transaction::get_current();
  if (current == nullptr) {
    KY_TRACE("No transaction is open.");
    return;
  }
  KY_TRACE("Transaction %s: %s, %s.", *current->get_name() ? current->get_name() : "(unnamed)",
           current->get_type() == os_transaction::update ? "update" : "read only",
           current->is_top_level() ? "outermost" : "nested");
}
