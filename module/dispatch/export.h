// Marks the module's exported symbols; everything else stays hidden.
#ifndef ZEL_MODULE_DISPATCH_EXPORT_H
#define ZEL_MODULE_DISPATCH_EXPORT_H

#if defined(_WIN32)
#define ZEL_EXPORT __declspec(dllexport)
#else
#define ZEL_EXPORT __attribute__((visibility("default")))
#endif

#endif
