// The SDK's C callbacks carry no context of their own: these trampolines, one
// per callback, hand each call to the one listener of the process. The tools
// (lanectl, lanegw) implement the listener and start the SDK through here.
#ifndef TOOLS_COMMON_SDK_CALLBACKS_H
#define TOOLS_COMMON_SDK_CALLBACKS_H

namespace common {

/// The seven business callbacks of SDK_Init, in its order.
enum class SdkEvent { discovery, auth, status, in_record, out_record, charge, bus_event };

/// The SDK_Init parameter that carries the event ("discovery", "in_record", ...).
const char* sdkEventName(SdkEvent e);

class SdkListener {
  public:
    virtual ~SdkListener() = default;
    /// A business callback, on the SDK's worker thread; device is null for
    /// discovery. The texts are valid during the call only.
    virtual void onSdkText(SdkEvent event, const char* device, const char* text,
                           unsigned int length) = 0;
    /// A link opened or closed, on the SDK's notification thread.
    virtual void onSdkConnection(int type, int status, unsigned short socket_id, const char* ip,
                                 int port) = 0;
    /// A device found by the LAN search, on the notification thread.
    virtual void onSdkFound(const char* text) = 0;
};

/// The listener every trampoline calls; null: the callbacks do nothing. Set it
/// before startSdk and keep it alive until after SDK_Exit.
void setSdkListener(SdkListener* listener);
/// SDK_Init with the seven trampolines; returns its code.
int startSdk(bool enable_udp);
/// Sets (on) or clears the connection trampoline (SetConnectionNotifyCallback).
void notifyConnections(bool on);
/// Sets (on) or clears the device-found trampoline (SetDevFoundCallback).
void notifyFound(bool on);

}  // namespace common

#endif  // TOOLS_COMMON_SDK_CALLBACKS_H
