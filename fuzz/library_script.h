// The fake target API library, scripted by a fuzz input: results, last
// errors, error texts, and what entries write into the caller's memory. A
// write never goes beyond what the library's conventions let the entry write
// (the buffer sizes of api/zelapi_buffers.h, the counts the caller passes,
// the dimensions the library reported), so that what the sanitizers find
// there is the gateway's doing.
#ifndef ZEL_FUZZ_LIBRARY_SCRIPT_H
#define ZEL_FUZZ_LIBRARY_SCRIPT_H

#include "fuzz_input.h"

// Forgets every script and sets the write hooks up again.
void resetLibrary();

// One script step from the input.
void scriptLibrary(FuzzInput &in);

#endif
