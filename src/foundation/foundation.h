// Everything the runtime foundation offers, for callers that want it all at once.
#pragma once

#include "foundation/base64.h"
#include "foundation/md5.h"
#include "foundation/qxlog.h"
#include "foundation/redact.h"
#include "foundation/scrambler.h"
#include "foundation/sysfacts.h"
#include "foundation/text.h"
#include "foundation/timeutil.h"
#include "foundation/trace.h"
#include "foundation/wqlog.h"
#include "platform/clock.h"
