// A memory-layer file that reaches up into the file system: the layer check
// must report it.
#include "fs/fs_services.h"
#include "net/fallbacks.h"
