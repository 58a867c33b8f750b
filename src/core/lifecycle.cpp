// SDK_Init and SDK_Exit.
#include "core/lifecycle.h"

#include "common/sdk_log.h"
#include "log4/log4_api.h"

int Lifecycle::Init(SDK_TextCallback discovery, SDK_DeviceTextCallback auth,
                    SDK_DeviceTextCallback status, SDK_DeviceTextCallback in_record,
                    SDK_DeviceTextCallback out_record, SDK_DeviceTextCallback charge,
                    SDK_DeviceTextCallback bus_event, bool enable_udp) {
    if (p_.run.initialised()) {
        LOG_LINE_INFO("[%s:%d:%s]SDK已经初始化，返回成功！");
        return SDK_OK;
    }
    try {
        p_.logging.create();
        if (discovery == nullptr || auth == nullptr || status == nullptr || in_record == nullptr ||
            out_record == nullptr || charge == nullptr || bus_event == nullptr) {
            LOG_LINE_ERROR("[%s:%d:%s]SDK初始化回调函数不能为空！");
            return SDK_ERR_NULL_CALLBACK;
        }
        ApplicationCallbacks& c = p_.callbacks;
        c.discovery_callback_.store(discovery);
        c.auth_callback_.store(auth);
        c.status_callback_.store(status);
        c.in_record_callback_.store(in_record);
        c.out_record_callback_.store(out_record);
        c.charge_callback_.store(charge);
        c.bus_event_callback_.store(bus_event);

        p_.transport.registerEntryPoints(entry_);
        CMsgIssue& queue = p_.inbound.queue();
        // No link of an earlier start survives it; requests that arrive while
        // the listeners start wait for the worker.
        p_.registry.clearOpenLinks();
        queue.openIntake();
        const int link_result = p_.transport.ZIRUCalling(enable_udp, entry_);
        if (link_result != SDK_OK) {
            // Nothing of a failed start keeps running or keeps what it received.
            if (const std::size_t dropped = stopIntake()) {
                LOG_LINE_INFO("[%s:%d:%s]SDK初始化失败，丢弃尚未处理的设备请求%u条",
                              static_cast<unsigned>(dropped));
            }
            p_.transport.shutDown();
            return link_result;
        }
        try {
            p_.inbound.startWorker();
        } catch (...) {
            stopIntake();
            p_.transport.shutDown();
            throw;
        }
        queue.setDispatching(true);
        p_.run.init_flag_.store(true);
        p_.tool_peers.logToolAllowedPeers();
        LOG_LINE_INFO("[%s:%d:%s]SDK初始化结束->init_result=%d", SDK_OK);
        return SDK_OK;
    } catch (...) {
        LOG_LINE_ERROR("[%s:%d:%s]SDK初始化异常！");
        return SDK_ERR_INIT_EXCEPTION;
    }
}

std::size_t Lifecycle::stopIntake() {
    p_.transport.forgetUdpClient();
    return p_.inbound.queue().stopAndClear();
}

int Lifecycle::Exit() {
    if (!p_.run.initialised()) return SDK_ERR_NOT_INITIALISED;
    CMsgIssue& queue = p_.inbound.queue();
    // No new command starts, and none waits on for an answer that cannot come.
    p_.run.init_flag_.store(false);
    if (const std::size_t dropped = stopIntake()) {
        // Never acknowledged: the devices send them again.
        LOG_LINE_INFO("[%s:%d:%s]SDK退出，丢弃尚未处理的设备请求%u条",
                      static_cast<unsigned>(dropped));
    }
    p_.pending.failAll(SDK_ERR_NOT_INITIALISED);
    if (!p_.transport.shutDown()) {
        queue.openIntake();
        queue.setDispatching(true);
        p_.run.init_flag_.store(true);
        return SDK_ERR_LINK_EXIT;
    }
    // The close notifications of the links just closed reach the application
    // before Exit returns, and no callback of the SDK runs any more after it.
    // Called from inside a callback, Exit does not wait for that callback.
    p_.notifications.drain();
    queue.waitIdle();
    // A null line asks the log library to put every earlier line on disk.
    if (const LogBaseImpl* logger = logger_.load()) Log4Write(logger->category(), 0, nullptr);
    return SDK_OK;
}
