#include "http/big_file_client.h"

#include "http/file_client.h"
#include "http/file_client_internal.h"

namespace qx {

struct TBIG_FILEClient::Worker {};

TBIG_FILEClient::TBIG_FILEClient(TFILEClient* fileClient) : m_fileClient(fileClient) {}
TBIG_FILEClient::~TBIG_FILEClient() { Stop(); }
void TBIG_FILEClient::Stop() {}
int TBIG_FILEClient::onAsynUploadBigFile(uint32_t fileId) {
  MediaThreadInfo job;
  m_fileClient->MediaThreadInfoMapFind(fileId, &job);
  ReportToCore(m_fileClient->owner(), &ServiceCoreCallbacks::upload_file, fileId, static_cast<int32_t>(kFileArgs),
               uint64_t{0}, static_cast<const void*>(&job), "");
  return kFileArgs;
}
size_t TBIG_FILEClient::BlockQueueSize() { return 0; }
uint64_t TBIG_FILEClient::BlockQueueBytes() { return 0; }
int TBIG_FILEClient::workerCount() { return 0; }

}  // namespace qx
