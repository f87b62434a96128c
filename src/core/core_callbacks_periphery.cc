// Trampolines of the file-client slots that serve the core itself: log uploads, the
// server-address file, the server addresses, speed-test probes and error texts.
#include "core/voq_client.h"
#include "core/voq_client_internal.h"
#include "transport/service_manage_trace.h"

namespace {

int Level(int reason) { return reason != 0 && reason != 200 ? SM_ERR : SM_INFO; }
int Reported(int reason) { return reason == 0 ? 200 : reason; }

}  // namespace

namespace VoqClientXUW {

int upload_logfile(ServiceCore* core, uint32_t fileIdOut, int32_t reason) {
  SM_LOG(Level(reason), "fileIdOut=%u,reason=%d", fileIdOut, reason);
  if (core) core->tolvane_core_process_fileserver_state(fileIdOut, reason);
  const auto& client = ClientCallbacks();
  if (client.onUploadLogFile) client.onUploadLogFile(fileIdOut, Reported(reason));
  // A finished log upload ends the server-ordered trace.
  if (client.onReceiveServerEnableTrace) {
    const TraceSettings t = CurrentTraceSettings();
    client.onReceiveServerEnableTrace(0, t.level, t.policy, t.uploadTime);
  }
  return 0;
}

int download_config_file(ServiceCore* core, uint32_t fileIdOut, int32_t reason, uint64_t offset, void*) {
  SM_LOG(Level(reason), "fileIdOut=%u,reason=%d,offset=%llu,pInfo=%p", fileIdOut, reason,
         static_cast<unsigned long long>(offset), static_cast<void*>(nullptr));
  if (!core) return 0;
  core->tolvane_core_process_fileserver_state(fileIdOut, reason);
  return core->tolvane_core_process_ondownload_serverfile(fileIdOut, reason, offset);
}

int set_lvsserver_address(ServiceCore* core, const char* host, int32_t port) {
  if (core) core->applyLvsAddress(host, port);
  return 0;
}

int set_fileserver_address(ServiceCore* core, const char* host, int32_t port) {
  if (core) core->applyFileServerAddress(host, port);
  return 0;
}

int check_network_stat(ServiceCore* core, uint32_t fileIdOut, int32_t reason, float lost, int32_t averageDelay,
                       int32_t minDelay, int32_t maxDelay, void* pInfo) {
  SM_LOG(Level(reason), "fileIdOut=%u,reason=%d,lost=%f,averageDelay=%d,minDelay=%d,maxDelay=%d,pInfo=%p", fileIdOut,
         reason, lost, averageDelay, minDelay, maxDelay, pInfo);
  return core ? core->tolvane_core_process_ping_server(fileIdOut, reason, lost, averageDelay, minDelay, maxDelay) : 0;
}

int get_error_describe(ServiceCore* core, uint32_t fileIdOut, int32_t reason, int32_t errCode,
                       const char* errCodeDescribe) {
  SM_LOG(Level(reason), "fileIdOut=%u,reason=%d,errCode=%d,errCodeDescribe=%s", fileIdOut, reason, errCode,
         SmText(errCodeDescribe));
  return core ? core->tolvane_process_onget_error_describe(fileIdOut, reason, errCode, errCodeDescribe) : 0;
}

}  // namespace VoqClientXUW

void FillPeripheryCoreCallbacks(ServiceCoreCallbacks* table) {
  table->upload_logfile = &VoqClientXUW::upload_logfile;
  table->download_config_file = &VoqClientXUW::download_config_file;
  table->set_lvsserver_address = &VoqClientXUW::set_lvsserver_address;
  table->set_fileserver_address = &VoqClientXUW::set_fileserver_address;
  table->check_network_stat = &VoqClientXUW::check_network_stat;
  table->get_error_describe = &VoqClientXUW::get_error_describe;
}

int queryErrorDescribe(const char** describe, int errCode) {
  auto core = CurrentCore();
  return core ? core->tolvane_GetErrorDescribe(describe, errCode) : ERR_INNER_NO_CORE;
}
