// Small utilities of SDKManager: the local time text and the buffer release.
#include <ctime>

#include "core/VIVavevadaZID.h"

std::string SDKManager::GetCurrTimeStr() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32] = {};
    std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
    return std::string(text);
}

void SDKManager::DataFree(char** buffer) {
    if (buffer == nullptr || *buffer == nullptr) return;
    delete[] * buffer;
    *buffer = nullptr;
}
