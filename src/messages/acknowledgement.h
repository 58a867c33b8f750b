// The acknowledgement that devices receive for their requests.
#ifndef VIVAVEVADAZID_MESSAGES_ACKNOWLEDGEMENT_H
#define VIVAVEVADAZID_MESSAGES_ACKNOWLEDGEMENT_H

#include <cstdint>
#include <string>

#include "messages/business_relays.h"
#include "zedurov/ziru_link.h"

/// One acknowledgement object. The status is the bare literal 0x4F4B, not
/// strict JSON: devices parse exactly this text.
inline constexpr char kAcknowledgementObject[] = "{\"status\":0x4F4B,\"message\":\"OK\"}";

/// The single form for a count of 0 or less, else the array form with count
/// objects separated by commas inside brackets.
std::string acknowledgementBody(int count);

/// The port text read as a decimal number (strtol style), its low 16 bits.
uint16_t portFromText(const char* port);

/// No link known for a request: it came in a datagram or from nowhere in particular.
inline constexpr uint16_t kNoLink = 0;

/// Sends the answer to a device request: the request's header with status OK
/// and the body, on the link the request came in on, or (no link known) to the
/// peer on the given port. Returns what the link library returned. While more
/// requests wait in the inbound queue, an answer on a link is queued for the
/// link's I/O thread rather than written at once.
ZIRU_BOOL sendAnswer(const char* peer, uint16_t port, ZIRU_HEAD_Para head, const std::string& body,
                     uint16_t link_id = kNoLink);

/// sendAnswer to the port text's port; a send the link library refuses is
/// logged as an Error, attributed to the site of the caller; true when sent.
bool answerDevice(const LogBaseImpl* logger, const relays::LogSite& site, const char* ip,
                  const char* port, const ZIRU_HEAD_Para& head, const std::string& body,
                  uint16_t link_id = kNoLink);

#endif  // VIVAVEVADAZID_MESSAGES_ACKNOWLEDGEMENT_H
