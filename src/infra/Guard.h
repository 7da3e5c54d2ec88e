#ifndef ORVANE_INFRA_GUARD_H
#define ORVANE_INFRA_GUARD_H

// CGuard lives beside the mutex it enters.
#include "infra/Mutex.h"

#endif
