// The worker thread of the inbound queue.
#include "link/inbound.h"

#include <pthread.h>

#include <exception>

#include "common/sdk_log.h"
#include "sdk_api_export.h"

void Inbound::stop() {
    stopping_.store(true);
    queue_.wake();
    if (worker_.joinable() && !queue_.onWorkerThread()) worker_.join();
}

int Inbound::setInboundLimits(unsigned int link_messages, unsigned int link_bytes,
                              unsigned int total_bytes) {
    InboundLimits limits = queue_.limits();
    if (link_messages != 0) limits.link_messages = link_messages;
    if (link_bytes != 0) limits.link_bytes = link_bytes;
    if (total_bytes != 0) limits.total_bytes = total_bytes;
    queue_.setLimits(limits);
    LOG_LINE_INFO("[%s:%d:%s]接收队列上限：每连接%u条消息、%u字节，总计%u字节",
                  static_cast<unsigned>(limits.link_messages),
                  static_cast<unsigned>(limits.link_bytes),
                  static_cast<unsigned>(limits.total_bytes));
    return SDK_OK;
}

void Inbound::startWorker() {
    if (worker_.joinable()) return;
    worker_ = std::thread(&Inbound::ToolMsgIssueThread, this);
}

void Inbound::ToolMsgIssueThread() {
    ::pthread_setname_np(::pthread_self(), "sdk-worker");
    queue_.setWorkerThread(std::this_thread::get_id());
    while (!stopping_.load()) {
        // Nothing may end this thread: whatever a message raises is logged.
        try {
            std::optional<Clock::time_point> next;
            if (handlers_.timed_work) next = handlers_.timed_work(Clock::now());
            std::unique_ptr<MsgContent> msg = queue_.waitMsg(next);
            if (stopping_.load()) break;
            if (msg) {
                if (handlers_.dispatch) handlers_.dispatch(*msg);
                msg.reset();
                queue_.finished();
            }
        } catch (const std::exception& e) {
            queue_.finished();
            LOG_LINE_ERROR("[%s:%d:%s]工作线程处理消息异常：%s", e.what());
        } catch (...) {
            queue_.finished();
            LOG_LINE_ERROR("[%s:%d:%s]工作线程处理消息异常：%s", "未知异常");
        }
    }
}
