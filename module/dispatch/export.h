// Marks the module's exported symbols; everything else stays hidden.
#ifndef ZEL_GATEWAY_EXPORT_H
#define ZEL_GATEWAY_EXPORT_H

#if defined(_WIN32)
#define ZEL_EXPORT __declspec(dllexport)
#else
#define ZEL_EXPORT __attribute__((visibility("default")))
#endif

#endif
