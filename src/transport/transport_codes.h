// Failure codes the signalling transport reports through its error callback.
#pragma once

namespace qx::transport {

constexpr int kErrKeepAliveNoResponse = 171300;  // three heartbeats unanswered
constexpr int kErrKeepAliveSocket = 171301;      // socket error found by a heartbeat tick
constexpr int kErrKeepAliveSend = 171302;        // the heartbeat could not be written
constexpr int kErrKeepAliveNoSocket = 171303;    // a heartbeat tick found no usable connection
constexpr int kErrNoSockInfo = 171305;           // a frame for a socket no slot holds
constexpr int kErrWrite = 171306;                // a write (or the proxy credentials) failed
constexpr int kErrRead = 171307;                 // a receive or TLS read failed
constexpr int kErrSelect = 171308;               // the transport loop's wait failed
constexpr int kErrFrameHead = 171309;            // an invalid frame length head
constexpr int kErrProxyMethod = 171311;          // the proxy chose an unusable method
constexpr int kErrProxyAuth = 171312;            // the proxy refused the credentials
constexpr int kErrProxyConnect = 171313;         // the proxy refused the CONNECT
constexpr int kErrPeerClosed = 171314;           // the server closed a plain connection

}  // namespace qx::transport
