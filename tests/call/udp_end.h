// The call tests name the shared datagram end by its old place.
#pragma once

#include "support/udp_end.h"
