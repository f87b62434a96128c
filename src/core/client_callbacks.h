// The client layer's callback record lives with the client layer; the core includes it here.
#pragma once

#include "api/client_callback_interface.h"
