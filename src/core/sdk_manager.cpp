// SDKManager lifecycle: creation, Init, Exit and the callback setters.
#include <thread>

#include "core/VIVavevadaZID.h"
#include "core/sdk_log.h"
#include "log4/log4_api.h"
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
        CMsgIssue* queue = CMsgIssue::getMsgIssueInstance();
        // No link of an earlier start survives it; requests that arrive while
        // the listeners start wait for the worker.
        registry_.clearOpenLinks();
        queue->openIntake();
        const int link_result = ZIRUCalling(enable_udp);
        if (link_result != SDK_OK) {
            // Nothing of a failed start keeps running or keeps what it received.
            if (const std::size_t dropped = stopIntake()) {
                SDK_LOG_INFO("[%s:%d:%s]SDK初始化失败，丢弃尚未处理的设备请求%u条",
                             static_cast<unsigned>(dropped));
            }
            ziRU_Exit();
            return link_result;
        }

        if (!worker_started_.exchange(true)) {
            try {
                std::thread(&SDKManager::ToolMsgIssueThread, this).detach();
            } catch (...) {
                worker_started_.store(false);
                stopIntake();
                ziRU_Exit();
                throw;
            }
        }
        queue->setDispatching(true);
        init_flag_.store(true);
        logToolAllowedPeers();
        SDK_LOG_INFO("[%s:%d:%s]SDK初始化结束->init_result=%d", SDK_OK);
        return SDK_OK;
    } catch (...) {
        SDK_LOG_ERROR("[%s:%d:%s]SDK初始化异常！");
        return SDK_ERR_INIT_EXCEPTION;
    }
}

std::size_t SDKManager::stopIntake() {
    udp_client_id_.store(-1);
    return CMsgIssue::getMsgIssueInstance()->stopAndClear();
}

int SDKManager::Exit() {
    if (!init_flag_.load()) return SDK_ERR_NOT_INITIALISED;
    CMsgIssue* queue = CMsgIssue::getMsgIssueInstance();
    // No new command starts, and none waits on for an answer that cannot come.
    init_flag_.store(false);
    if (const std::size_t dropped = stopIntake()) {
        // Never acknowledged: the devices send them again.
        SDK_LOG_INFO("[%s:%d:%s]SDK退出，丢弃尚未处理的设备请求%u条",
                     static_cast<unsigned>(dropped));
    }
    pending_.failAll(SDK_ERR_NOT_INITIALISED);
    if (ziRU_Exit() != ZIRU_TRUE) {
        queue->openIntake();
        queue->setDispatching(true);
        init_flag_.store(true);
        return SDK_ERR_LINK_EXIT;
    }
    // The close notifications of the links just closed reach the application
    // before Exit returns, and no callback of the SDK runs any more after it.
    // Called from inside a callback, Exit does not wait for that callback.
    notifications_.drain();
    queue->waitIdle();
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
