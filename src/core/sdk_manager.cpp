// SDKManager lifecycle: creation, Init, Exit and the callback setters.
#include <thread>

#include "core/VIVavevadaZID.h"
#include "log4/log4_api.h"
#include "core/sdk_log.h"
#include "messages/connection_notify.h"

SDKManager* SDKManager::getSDKManagerInstance() {
    // Never destroyed: the worker and the link library's threads may reach it
    // until the process ends.
    static SDKManager* const instance = new SDKManager();
    return instance;
}

int SDKManager::Init(SDK_TextCallback discovery, SDK_DeviceTextCallback auth,
                     SDK_DeviceTextCallback status, SDK_DeviceTextCallback in_record,
                     SDK_DeviceTextCallback out_record, SDK_DeviceTextCallback charge,
                     SDK_DeviceTextCallback bus_event, bool enable_udp) {
    if (init_flag_.load()) {
        SDK_LOG_INFO("[%s:%d:%s]SDK已经初始化，返回成功！");
        return SDK_OK;
    }
    try {
        if (logger_.load() == nullptr) {
            auto* logger = new LogBaseImpl("VIVavevadaZID");
            Log4Init(0);
            logger_.store(logger);
        }
        if (discovery == nullptr || auth == nullptr || status == nullptr || in_record == nullptr ||
            out_record == nullptr || charge == nullptr || bus_event == nullptr) {
            SDK_LOG_ERROR("[%s:%d:%s]SDK初始化回调函数不能为空！");
            return SDK_ERR_NULL_CALLBACK;
        }
        discovery_callback_.store(discovery);
        auth_callback_.store(auth);
        status_callback_.store(status);
        in_record_callback_.store(in_record);
        out_record_callback_.store(out_record);
        charge_callback_.store(charge);
        bus_event_callback_.store(bus_event);

        ziRU_RegisterConnectionNotify(ConnectionNotify);
        const int link_result = ZIRUCalling(enable_udp);
        if (link_result != SDK_OK) return link_result;

        if (!worker_started_.exchange(true)) {
            try {
                std::thread(&SDKManager::ToolMsgIssueThread, this).detach();
            } catch (...) {
                worker_started_.store(false);
                throw;
            }
        }
        init_flag_.store(true);
        logToolAllowedPeers();
        SDK_LOG_INFO("[%s:%d:%s]SDK初始化结束->init_result=%d", SDK_OK);
        return SDK_OK;
    } catch (...) {
        SDK_LOG_ERROR("[%s:%d:%s]SDK初始化异常！");
        return SDK_ERR_INIT_EXCEPTION;
    }
}

int SDKManager::Exit() {
    if (!init_flag_.load()) return SDK_ERR_NOT_INITIALISED;
    if (ziRU_Exit() != ZIRU_TRUE) return SDK_ERR_LINK_EXIT;
    init_flag_.store(false);
    // A null line asks the log library to put every earlier line on disk.
    if (LogBaseImpl* logger = logger_.load()) Log4Write(logger->category(), 0, nullptr);
    return SDK_OK;
}

void SDKManager::setConNotifyCallback(SDK_ConnectionCallback callback) {
    con_notify_callback_.store(callback);
}

void SDKManager::setDevFoundCallback(SDK_DeviceFoundCallback callback) {
    dev_found_callback_.store(callback);
}

SDK_ConnectionCallback SDKManager::getConnectionNotifyCallback() {
    return con_notify_callback_.load();
}
