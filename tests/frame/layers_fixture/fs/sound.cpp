// A file-system file that includes only its own layer and those below.
#include "fs/fs_services.h"
#include "page/page_io.h"
#include "api/state_buffer.h"
