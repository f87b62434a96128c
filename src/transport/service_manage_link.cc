/*
 * Binds the request manager's table of transport calls to the signalling transport's functions,
 * with two small forwarding functions for sending.
 */
#include "transport/service_manage_link.h"

#include "transport/transport_hvk.h"

namespace {

int Send(const uint8_t* data, int length, const char* host, int port, int isInitSocket, int socketFlag,
         const char* proxyHost, int proxyPort, int authType, const char* userName, const char* userPass) {
  return send_message_hvk(data, length, host, port, isInitSocket, socketFlag, proxyHost, proxyPort, authType,
                          userName, userPass);
}

int SendIfReady(const uint8_t* data, int length, const char* host, int port) {
  return send_message_if_ready_hvk(data, length, host, port);
}

}  // namespace

const ServiceManageLink& TransportServiceLink() {
  // The entries are matched by position, so they must keep the field order of ServiceManageLink.
  // The request and response waits and wakeups have equal signatures, and a swapped pair would
  // compile. The static table is built once, on first use, and lives until the program ends.
  static const ServiceManageLink link = {
      Send, transport_hvk_closeAll, transport_hvk_setSelectTimeout, _eXosip_wakeup, tool_select, tool_wakeup,
      tool_1_select, tool_1_wakeup, transport_hvk_connected, SendIfReady,
  };
  return link;
}
