// Address helpers shared by the endpoints.
#include "net/socket_types.h"

#include <arpa/inet.h>

#include <cstring>

namespace ziru::link {

asio::ip::address plainAddress(const asio::ip::address& a) {
    // Without this the same IPv4 peer would compare unequal in its mapped and plain forms.
    if (a.is_v6() && a.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
    }
    return a;
}

void formatAddress(const asio::ip::address& a, char* out) {
    // Leaves an empty string if inet_ntop fails.
    out[0] = '\0';
    if (a.is_v4()) {
        const auto bytes = a.to_v4().to_bytes();
        inet_ntop(AF_INET, bytes.data(), out, kIpTextSize);
    } else {
        // The bytes carry no scope id, so the text has no zone suffix.
        const auto bytes = a.to_v6().to_bytes();
        inet_ntop(AF_INET6, bytes.data(), out, kIpTextSize);
    }
}

}  // namespace ziru::link
