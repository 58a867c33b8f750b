// Values of the device protocol that every part of the SDK shares.
#ifndef VIVAVEVADAZID_COMMON_SDK_CONSTANTS_H
#define VIVAVEVADAZID_COMMON_SDK_CONSTANTS_H

#include <cstddef>
#include <cstdint>

/// Status of an answer that the device accepted: the letters O and K.
inline constexpr uint16_t kStatusOk = 0x4F4B;
/// Port to which commands go, the maintenance tool's port, the LAN search port.
inline constexpr uint16_t kCommandPort = 8021;
inline constexpr uint16_t kToolPort = 5678;
inline constexpr uint16_t kUdpPort = 19027;
/// Longest time-out in seconds whose milliseconds fit an int.
inline constexpr int kMaxTimeoutSeconds = 2147483;
/// No TCP link: the link library never gives this socket id to a link.
inline constexpr uint16_t kNoLink = 0;

/// Longest texts the protocol carries in the fields the SDK keeps: an IP
/// address (the IPv6 text form at most), a MAC ("00:11:22:33:44:55"), and a
/// device's CPU id and model name.
inline constexpr std::size_t kMaxAddressText = 45;
inline constexpr std::size_t kMaxMacText = 17;
inline constexpr std::size_t kMaxCpuIdText = 64;
inline constexpr std::size_t kMaxModelText = 64;

#endif  // VIVAVEVADAZID_COMMON_SDK_CONSTANTS_H
