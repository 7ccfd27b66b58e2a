#include "job_bus.h"
