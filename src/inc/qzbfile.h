// The making of the build error handler, which every user of the build engine needs first. The
// other build file functions, defined beside it, are in qzbfunc.h. C linkage: the server finds
// them by their plain names.
#ifndef KY_QZBFILE_H_
#define KY_QZBFILE_H_

extern "C" {

// Makes the process's build error handler (pErrorHandler) when there is none yet; it then
// lives until the process ends. When no memory can be had, pErrorHandler stays null.
void createErrorHandler();

}  // extern "C"

#endif  // KY_QZBFILE_H_
