// Results of the file client and the big-file upload. 0 is success; a worker's result is also
// the reason of its result callback, and an HTTP status or a server's statusCode may stand in
// its place.
#pragma once

namespace qx {

constexpr int kFileArgs = 171250;            // no live client, a bad argument, a bad URL, no memory
constexpr int kFileConnect = 171251;         // the connection could not be set up
constexpr int kFileStatus = 171252;          // the answer was not a success (status 0, or log uploads)
constexpr int kFileNotJson = 171253;         // the reply body is not JSON
constexpr int kFileDuplicateId = 171255;     // a job with this file id is already queued
constexpr int kFileNoJob = 171256;           // no job with this file id
constexpr int kFileOpen = 171257;            // the local file cannot be opened
constexpr int kFileBuildRequest = 171258;    // the request could not be written
constexpr int kFileCancelled = 171259;       // the job was cancelled
constexpr int kFileSend = 171260;            // sending body bytes failed
constexpr int kFileHeadNoEnd = 171261;       // download: the head has no blank line
constexpr int kFileHeadTooLong = 171262;     // download: the head is too long
constexpr int kFileRecv = 171263;            // the response could not be read
constexpr int kFileStalled = 171264;         // no data within the stall limit
constexpr int kFileResumeOffset = 171265;    // upload resume: the offset is not below the length
constexpr int kFileRangeBeyond = 171266;     // download resume: the range starts beyond the local data
constexpr int kFilePoolPut = 171267;         // an idle connection could not be pooled
constexpr int kFilePoolEmpty = 171268;       // no idle connection of the asked kind
constexpr int kFileShortWrite = 171269;      // download: writing the local file fell short
constexpr int kFileEmpty = 171270;           // upload: the file gave no bytes at all
constexpr int kFileLengthMismatch = 171271;  // download: the local length differs from the expected
constexpr int kFileUnscramble = 171272;      // server balance: the reply could not be unscrambled
constexpr int kFileServerClosed = 171273;    // the server closed the connection before the response

// A block upload the server is too busy to take; retried up to 20 times in a row per worker.
constexpr int kFileServerBusy = 560051;

}  // namespace qx
