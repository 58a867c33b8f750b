// The worker thread of the inbound queue.
#include "link/inbound.h"

#include <pthread.h>

#include <exception>

#include "common/sdk_log.h"
#include "sdk_api_export.h"

void Inbound::stop() {
    // Set before the wake, so the worker finds the flag when it leaves takeBatch.
    stopping_.store(true);
    queue_.wake();
    // A thread cannot join itself: called from a handler, this only sets the flag and returns.
    if (worker_.joinable() && !queue_.onWorkerThread()) worker_.join();
}

int Inbound::setInboundLimits(unsigned int link_messages, unsigned int link_bytes,
                              unsigned int total_bytes) {
    InboundLimits limits = queue_.limits();
    // Merged into the current limits: 0, 0, 5000 changes only the total.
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
    // Kept across rounds, so its buffers are swapped with the queue's and reused.
    MsgBatch batch;
    while (!stopping_.load()) {
        // Nothing may end this thread: whatever a message raises is logged.
        try {
            std::optional<Clock::time_point> next;
            if (handlers_.timed_work) next = handlers_.timed_work(Clock::now());
            // False after a deadline or a wake without messages; the loop then checks the stop
            // flag and runs the timed work again.
            if (!queue_.takeBatch(batch, next)) continue;
            handleBatch(batch);
        } catch (const std::exception& e) {
            LOG_LINE_ERROR("[%s:%d:%s]工作线程处理消息异常：%s", e.what());
        } catch (...) {
            LOG_LINE_ERROR("[%s:%d:%s]工作线程处理消息异常：%s", "未知异常");
        }
    }
}

void Inbound::handleBatch(MsgBatch& batch) {
    try {
        for (std::size_t i = 0; i < batch.size() && !stopping_.load(std::memory_order_relaxed);
             ++i) {
            // Claims must go in index order. In a batch of 5, beginning index 2 moves the claim
            // from 2 to 3; a stopAndClear now counts 2 dropped, and the claim of index 3 fails.
            if (!queue_.beginMessage(batch, i))
                break;  // the queue was stopped: the rest is dropped
            dispatchOne(batch[i]);
            queue_.messageDone(batch, i);
        }
        if (handlers_.after_batch) handlers_.after_batch();
    } catch (...) {
        // Also needed when after_batch throws: it releases the batch's quotas and clears the busy
        // mark that waitIdle waits on.
        queue_.finishBatch(batch);
        throw;
    }
    queue_.finishBatch(batch);
}

// Catches per message, so a throwing handler costs neither the rest of the batch nor the
// messageDone that follows.
void Inbound::dispatchOne(MsgContent& msg) {
    try {
        if (handlers_.dispatch) handlers_.dispatch(msg);
    } catch (const std::exception& e) {
        LOG_LINE_ERROR("[%s:%d:%s]工作线程处理消息异常：%s", e.what());
    } catch (...) {
        LOG_LINE_ERROR("[%s:%d:%s]工作线程处理消息异常：%s", "未知异常");
    }
}
