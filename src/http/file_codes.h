// The results of the file client and the big-file upload, from the one table of codes. 0 is
// success; a worker's result is also the reason of its result callback, and an HTTP status or
// a server's statusCode may stand in its place.
#pragma once

#include "foundation/error_codes.h"

namespace qx {

using err::kFileCancelled;
using err::kFileConnect;
using err::kFileEmpty;
using err::kFileHeadNoBlank;
using err::kFileHeadTooLong;
using err::kFileIdlePut;
using err::kFileInternal;
using err::kFileJobAbsent;
using err::kFileJobExists;
using err::kFileLengthMismatch;
using err::kFileNoIdle;
using err::kFileNotJson;
using err::kFileOpen;
using err::kFileRead;
using err::kFileRequestWrite;
using err::kFileResumeOffset;
using err::kFileResumeRange;
using err::kFileSend;
using err::kFileServerClosed;
using err::kFileShortWrite;
using err::kFileStalled;
using err::kFileStatus;
using err::kFileUnscramble;

// The server's answer to a block it is too busy to take; retried up to 20 times per block.
constexpr int kFileServerBusy = 560051;

}  // namespace qx
