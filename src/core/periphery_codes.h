// Codes of the log-upload, speed-test, server-file and error-text jobs of the service core.
#pragma once

namespace qx {

constexpr int kErrDownloadUnpack = 171037;    // a compressed download could not be unpacked
constexpr int kErrDescribeNotFound = 171038;   // no text for the code (yet)
constexpr int kErrTableStore = 171134;         // an entry could not be stored
constexpr int kErrFileJobArgs = 171250;        // the file client refused the job's arguments
constexpr int kErrFileServerUnreachable = 171251;

// Server-ordered probes stay within these bounds whatever the order says.
constexpr int kMaxProbeCount = 100;
constexpr int kMinProbeIntervalMs = 10;
constexpr int kMaxProbeTimeOutMs = 30000;

}  // namespace qx
