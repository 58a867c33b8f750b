// Admission of peers on the maintenance tool port. The list is set on an
// application thread and read on the link threads, so it is swapped whole.
#include <memory>

#include "link/tool_peers.h"

#include "common/sdk_log.h"
#include "sdk_api_export.h"

namespace {

const ToolPeerList& currentList(const std::shared_ptr<const ToolPeerList>& list) {
    return list != nullptr ? *list : ToolPeerList::loopbackOnly();
}

}  // namespace

bool ToolPeers::admitToolPeer(uint16_t socket_id, const char* ip) {
    const std::shared_ptr<const ToolPeerList> list = std::atomic_load(&tool_peers_);
    const ToolPeerList& peers = currentList(list);
    if (peers.allows(ip)) return true;
    bool first_refusal = false;
    {
        std::lock_guard<std::mutex> lock(refused_tool_links_mutex_);
        first_refusal = refused_tool_links_.insert(socket_id).second;
    }
    // Once per link, so a peer cannot flood the log with messages.
    if (first_refusal) {
        LOG_LINE_ERROR(
            "[%s:%d:%s]维护工具端口拒绝对端%s：不在允许列表%s中，丢弃该连接的消息，"
            "可用SetToolAllowedPeers设置允许的对端",
            ip != nullptr ? ip : "", peers.text().c_str());
    }
    return false;
}

int ToolPeers::setToolAllowedPeers(const char* peers) {
    std::optional<ToolPeerList> parsed = ToolPeerList::parse(peers);
    if (!parsed) {
        LOG_LINE_ERROR("[%s:%d:%s]SetToolAllowedPeers参数无效，允许列表不变：%s",
                       peers != nullptr ? peers : "NULL");
        return SDK_ERR_INVALID_ARGUMENT;
    }
    auto list = std::make_shared<const ToolPeerList>(std::move(*parsed));
    std::atomic_store(&tool_peers_, std::shared_ptr<const ToolPeerList>(list));
    LOG_LINE_INFO("[%s:%d:%s]维护工具端口允许的对端改为：%s", list->text().c_str());
    return SDK_OK;
}

void ToolPeers::logToolAllowedPeers() {
    const std::shared_ptr<const ToolPeerList> list = std::atomic_load(&tool_peers_);
    LOG_LINE_INFO("[%s:%d:%s]维护工具端口允许的对端：%s（可用SetToolAllowedPeers设置）",
                  currentList(list).text().c_str());
}

void ToolPeers::forgetToolLink(uint16_t socket_id) {
    std::lock_guard<std::mutex> lock(refused_tool_links_mutex_);
    refused_tool_links_.erase(socket_id);
}
