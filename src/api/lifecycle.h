// State the exports share across start-up and shut-down.
#pragma once

#include <string>

namespace qxsdk {

// True between a successful QXSDK_Initialize and QXSDK_UnInitialize.
bool CoreRunning();

// The private-cloud company settings the device report and file requests carry. Never logged.
std::string CompanyIdSetting();
std::string CompanyPasswordSetting();

}  // namespace qxsdk
