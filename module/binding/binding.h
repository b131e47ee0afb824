// Binding of the target API library and its release at unload.
#ifndef ZEL_MODULE_BINDING_BINDING_H
#define ZEL_MODULE_BINDING_BINDING_H

namespace zelgate {

// Loads the library from the private directory and binds every entry; marks
// all slots free and seeds the checksum generator. 0 on success, -1 on any
// failure (the pointers found so far stay stored).
int bindTargetApi();

// Binds the listed entries, in order, from the library loaded under its file
// name; 0 when every one was found, -1 at the first missing one.
int resolveApiEntries();

// The exit handler: releases every slot, frees the root path, unloads the
// library and forgets every entry.
void gatewayExit();

}  // namespace zelgate

#endif
