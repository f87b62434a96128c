// The SDK's own result codes, one name per code, grouped by range and the room that answers
// them. Codes of the servers pass through unchanged and have no name here. Names follow what
// the code means to its caller; where one code answers several situations the comment says so.
#pragma once

namespace qx {

// Success: the layers answer 0; the server's replies, and the paths that hand them on, 200.
inline constexpr int kOk = 0;
inline constexpr int kServerOk = 200;
constexpr bool Succeeded(int code) { return code == kOk || code == kServerOk; }
// Neither success nor failure: the result of a login still under way.
inline constexpr int kLoginUnderWay = 100;

namespace err {

// 1700xx, 170486: the exports refuse before anything is asked of the core (api);
// 170004 and 170098 belong to the host event queue (events).
inline constexpr int kTooLong = 170001;              // a user name over 65, a text over 4095 bytes
inline constexpr int kNullArgument = 170002;         // a required pointer is NULL
inline constexpr int kUnsupportedType = 170003;      // an operation type the export does not take
inline constexpr int kCallbackQueueEmpty = 170004;   // events: nothing queued for the host
inline constexpr int kNoCallDataKey = 170005;        // the key is absent from the call's user data
inline constexpr int kLoggedOut = 170006;            // a media message while logged out
inline constexpr int kBadSetting = 170007;           // an unknown setting, or a value out of its shape
inline constexpr int kEmptyMeetingId = 170097;
inline constexpr int kNoPendingRequest = 170098;     // events: the reply matches no request record
inline constexpr int kNoInternalDns = 170099;        // the internal DNS is not set from outside
inline constexpr int kCallInProgress = 170486;

// 1702xx: the voice-message recorder and player (api).
inline constexpr int kRecordDeviceOpen = 170200;     // the input device cannot be opened
inline constexpr int kRecordDeviceStart = 170201;    // the input buffer or device cannot start
inline constexpr int kRecordPosition = 170202;       // the recorded position cannot be read
inline constexpr int kRecordPositionUnit = 170203;   // the position is not counted in bytes
inline constexpr int kRecordFileCreate = 170204;     // the AMR file cannot be created
inline constexpr int kRecordDeviceReset = 170205;    // the input device cannot be reset
inline constexpr int kPlayFileOpen = 170209;         // the file to play or measure cannot be opened
inline constexpr int kPlayNotAmr = 170210;           // the file does not begin with "#!AMR\n"
inline constexpr int kPlayDeviceOpen = 170211;       // the output device cannot be opened
inline constexpr int kPlayBufferPrepare = 170212;    // the output buffer cannot be prepared
inline constexpr int kAlreadyRecording = 170214;
inline constexpr int kAlreadyPlaying = 170215;
inline constexpr int kRecordPlayNoFile = 170216;     // the file name is NULL or empty

// 1703xx: pictures of the screen (api).
inline constexpr int kPictureRectangle = 170300;     // an empty rectangle, or one not inside the screen
inline constexpr int kPictureNoScreen = 170301;      // no display, or the screen could not be read
inline constexpr int kPictureNothingTaken = 170302;  // a save without a picture taken before it
inline constexpr int kPictureNoFolder = 170303;      // the target folder does not exist
inline constexpr int kPictureNoName = 170304;        // a NULL, empty or unusable file name
inline constexpr int kPictureWriteFailed = 170305;   // the picture could not be encoded or written

// 171000-171006: the inner client interface (core).
inline constexpr int kCoreExists = 171000;           // initialised while a core exists
inline constexpr int kCoreCreateFailed = 171001;
inline constexpr int kNullBlock = 171002;            // initialised without a callback table
inline constexpr int kNoCore = 171003;               // no running core (or the family is not built)
inline constexpr int kNetworkNone = 171004;          // the network went away; no connection wanted
inline constexpr int kNotSupported = 171005;
inline constexpr int kSessionLive = 171006;          // a server setting while a session is live

// 171030-171039: the service core (core).
inline constexpr int kBadArgument = 171030;          // a NULL, empty or out-of-range argument
inline constexpr int kBadServerFile = 171031;        // an address or code file unreadable or incomplete
inline constexpr int kEmptyTable = 171034;           // no server address (or code) in the table
inline constexpr int kXmlBuild = 171035;             // a file's XML could not be built
inline constexpr int kDownloadedFile = 171037;       // a downloaded file could not be renamed or unzipped
inline constexpr int kNoErrorDescription = 171038;
inline constexpr int kBadServerJson = 171039;        // the balancer's JSON is unreadable or names no connector

// 171100-171104: the coder (schema); the request manager hands any of them up as 171132.
inline constexpr int kCoderBadArgument = 171100;     // no message or input, a length of 0 or less, no memory
inline constexpr int kCoderWriteFailed = 171101;     // serialising failed
inline constexpr int kCoderNoPrefix = 171102;        // no complete length prefix
inline constexpr int kCoderParseFailed = 171103;     // malformed or truncated field, or a required field missing
inline constexpr int kCoderEndedEarly = 171104;      // a zero or end-group tag before the declared length

// 171130-171149: the request manager (transport), and the schema's builders and readers it runs.
inline constexpr int kMissingArgument = 171130;      // a mandatory argument is absent or empty
inline constexpr int kQueueEmpty = 171131;
inline constexpr int kCodingFailed = 171132;         // a request did not encode or a body did not decode
inline constexpr int kSignatureFailed = 171133;      // the login signature could not be made
inline constexpr int kStoreFailed = 171134;          // a table entry could not be stored
inline constexpr int kNotPending = 171135;           // no pending request of that serial
inline constexpr int kRequestTimeOut = 171137;       // no reply within the request time-out
inline constexpr int kTypeMismatch = 171138;         // the reply's type differs from the request's
inline constexpr int kSendFailed = 171139;           // writing the frame failed
inline constexpr int kNotReady = 171140;             // the connection was not ready after two tries
// 171141 is both "a new login started while the request was pending" and "logged out": a
// request ended by either never gets its reply.
inline constexpr int kNewLogin = 171141;
inline constexpr int kInflateFailed = 171142;        // a received text did not decompress
inline constexpr int kLoginPending = 171143;         // a login of mode 1 while one is pending
inline constexpr int kFlood = 171144;                // the flood guard refused the request
inline constexpr int kOutOfRange = 171145;           // an argument outside its allowed values
inline constexpr int kUserStateTooSoon = 171146;     // a user-state query within 3 s of the last
inline constexpr int kKickedOff = 171147;            // another login of the account ended this one
inline constexpr int kAuthRefused = 171148;          // the server's auth state 1
inline constexpr int kUnknownCustomerServiceEvent = 171149;

// 171250-171273: file transfer (http).
inline constexpr int kFileInternal = 171250;         // no file client, no memory, a bad argument or URL
inline constexpr int kFileConnect = 171251;          // the connection to the file server (or proxy) failed
inline constexpr int kFileStatus = 171252;           // the server answered no success (status 0)
inline constexpr int kFileNotJson = 171253;          // the reply body is not JSON
inline constexpr int kFileJobExists = 171255;
inline constexpr int kFileJobAbsent = 171256;
inline constexpr int kFileOpen = 171257;             // the local file cannot be opened
inline constexpr int kFileRequestWrite = 171258;     // the request could not be written
inline constexpr int kFileCancelled = 171259;
inline constexpr int kFileSend = 171260;
inline constexpr int kFileHeadNoBlank = 171261;      // the response head has no blank line
inline constexpr int kFileHeadTooLong = 171262;
inline constexpr int kFileRead = 171263;             // the reply could not be read
inline constexpr int kFileStalled = 171264;          // no data within the stall limit
inline constexpr int kFileResumeOffset = 171265;     // the upload offset is not below the file length
inline constexpr int kFileResumeRange = 171266;      // the server's range starts beyond the local data
inline constexpr int kFileIdlePut = 171267;          // an idle connection could not be pooled
inline constexpr int kFileNoIdle = 171268;           // no idle connection of the asked kind
inline constexpr int kFileShortWrite = 171269;       // writing the local file fell short
inline constexpr int kFileEmpty = 171270;
inline constexpr int kFileLengthMismatch = 171271;   // the downloaded length differs from the expected
inline constexpr int kFileUnscramble = 171272;       // the balancer's reply could not be unscrambled
inline constexpr int kFileServerClosed = 171273;     // the server closed before replying

// 171300-171314: the signalling transport, reported through its error callback (transport).
inline constexpr int kKeepAliveNoResponse = 171300;  // three heartbeats unanswered
inline constexpr int kKeepAliveSocket = 171301;      // socket error found by a heartbeat tick
inline constexpr int kKeepAliveSend = 171302;        // the heartbeat could not be written
inline constexpr int kKeepAliveNoSocket = 171303;    // a heartbeat tick found no usable connection
inline constexpr int kNoSockInfo = 171305;           // a frame for a socket no slot holds
inline constexpr int kWrite = 171306;                // a write (or the proxy credentials) failed
inline constexpr int kRead = 171307;                 // a receive or TLS read failed
inline constexpr int kSelect = 171308;               // the transport loop's wait failed
inline constexpr int kFrameHead = 171309;            // an invalid frame length head
inline constexpr int kProxyMethod = 171311;          // the proxy chose an unusable method
inline constexpr int kProxyAuth = 171312;            // the proxy refused the credentials
inline constexpr int kProxyConnect = 171313;         // the proxy refused the CONNECT
inline constexpr int kPeerClosed = 171314;           // the server closed a plain connection

// 171500-171514: call control (call); 171550-171562: conference video (media).
inline constexpr int kCallBadArgument = 171500;      // a bad argument, an unknown call, a failed SDP conversion
inline constexpr int kCallSignalCoding = 171501;     // a call signal did not encode or decode
inline constexpr int kCallSdp = 171502;              // the SDP of a call signal did not convert
inline constexpr int kCallUserDataType = 171503;     // a user-data kind above 3
inline constexpr int kCallTimerExpired = 171504;     // release reason
inline constexpr int kCallInternalError = 171505;    // release reason
inline constexpr int kCallUndelivered = 171506;      // release reason: a call signal was not delivered
inline constexpr int kCallFrameRate = 171507;        // a frame rate below 1
inline constexpr int kCallHeld = 171508;             // a media switch refused while the call is held
inline constexpr int kCallShareRefused = 171509;     // sharing without floor control
inline constexpr int kCallCaptureRunning = 171510;   // desktop capture already started
inline constexpr int kCallNoMedia = 171511;          // release reason: no media packets
inline constexpr int kCallRelayConnect = 171512;     // release reason: the media relay did not connect
inline constexpr int kCallNoCodec = 171513;          // release reason: a negotiated codec is missing
inline constexpr int kCallNoMicrophone = 171514;     // release reason: the microphone may not record
inline constexpr int kVideoMissingArgument = 171550;
inline constexpr int kVideoNoChannel = 171555;
inline constexpr int kVideoStarted = 171557;
inline constexpr int kVideoNoRecord = 171558;
inline constexpr int kVideoSrtpSuite = 171560;       // an unknown SRTP suite name
inline constexpr int kVideoNoCall = 171561;          // no call belongs to the conference
inline constexpr int kVideoNoVp8 = 171562;

// -171005, -171601 to -171613: the media engine (engine). Negative, so that a caller can tell
// them from the counts and ids the same functions return.
inline constexpr int kEngineNotSupported = -171005;  // the operation does not exist in this engine
inline constexpr int kEngineNotInitialised = -171601;
inline constexpr int kEngineBadChannel = -171602;    // no channel of that id and kind
inline constexpr int kEngineBadArgument = -171603;   // null, out of range or malformed argument
inline constexpr int kEngineBindFailed = -171604;    // a local port could not be bound
inline constexpr int kEngineNoDestination = -171605;
inline constexpr int kEngineBadKey = -171606;        // SRTP suite or key unusable
inline constexpr int kEngineNoDevice = -171607;      // no such device, capture or screen
inline constexpr int kEngineMediaFailed = -171608;   // a media pipeline could not be built or started
inline constexpr int kEngineFileFailed = -171609;    // a file could not be opened, read or written
inline constexpr int kEngineBusy = -171610;          // already running
inline constexpr int kEngineRequestTooLong = -171611;  // a member-video request text over 511 bytes
inline constexpr int kEngineBadStreamUrl = -171612;    // a live-stream URL that is not rtmp://host/app/stream
inline constexpr int kEngineNoStream = -171613;        // no live stream of that handle
inline constexpr int kEngineNoWindow = -171614;        // an X11 window id that names no window of $DISPLAY

}  // namespace err
}  // namespace qx
