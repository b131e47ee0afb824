// A library for the loading layer's tests: one entry, nothing else.
extern "C" __attribute__((visibility("default"))) int zel_probe() { return 7; }
