// An api file that includes an operating-system header: the layer check
// must report it.
#include <dlfcn.h>
#include <cstdint>
