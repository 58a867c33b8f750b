// Reading the reply of a device to the LAN search.
#ifndef VIVAVEVADAZID_DISCOVERY_SEARCH_REPLY_H
#define VIVAVEVADAZID_DISCOVERY_SEARCH_REPLY_H

#include <cstdint>
#include <string>
#include <string_view>

#include "discovery/devs_type.h"
#include "zedurov/ziru_link.h"

/// What a search reply tells about the device that sent it. Missing members
/// leave 0 or the empty text.
struct SearchReply {
    DevsType device;
    std::string device_ip;
    std::string master_ip;
    int32_t register_id = 0;
    /// The reply's "data" as compact JSON with "machineInfo" always present, or
    /// the text null when the reply has no "data".
    std::string callback_text;
};

/// Command 1793, message type 'B' and status OK: a reply to the LAN search.
bool isSearchReply(const ZIRU_HEAD_Para& head);

/// Reads a reply body. Throws when it is not JSON (or nested too deep) or when a
/// member read has the wrong kind or an integer out of range.
SearchReply parseSearchReply(std::string_view body);

/// The name of a text of the reply that is longer than the protocol carries
/// (an address, the MAC), with its bound; null when every text fits.
const char* oversizeField(const SearchReply& reply, std::size_t& bound);

#endif  // VIVAVEVADAZID_DISCOVERY_SEARCH_REPLY_H
