// The name under which each deliverable reports itself in its start-up traces.
extern "C" __attribute__((visibility("hidden"))) const char* kyLibraryName() { return KY_LIBRARY_NAME; }
