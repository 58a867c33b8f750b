/*
 * Turns the SDK's plain function pointers into virtual calls on one listener held in an atomic
 * pointer. startSdk registers the seven business callbacks, while the connection and device-found
 * ones are switched on and off separately. Each call runs on the thread the SDK used and passes
 * its text on uncopied; events that arrive while no listener is set are dropped.
 */
#include "common/sdk_callbacks.h"

#include <atomic>

#include "sdk_api_export.h"

namespace common {

namespace {

std::atomic<SdkListener*> g_listener{nullptr};

void onDiscovery(const char* text, unsigned int length) {
    // Loading once into a local makes the null check and the call use the same pointer, even if
    // setSdkListener runs in between.
    if (SdkListener* l = g_listener.load())
        l->onSdkText(SdkEvent::discovery, nullptr, text, length);
}

// The event is a template argument, so each instance is a distinct plain function that SDK_Init
// can take.
template <SdkEvent E>
void onDeviceText(const char* device, const char* text, unsigned int length) {
    if (SdkListener* l = g_listener.load()) l->onSdkText(E, device, text, length);
}

void onConnection(int type, int status, unsigned short socket_id, const char* ip, int port) {
    if (SdkListener* l = g_listener.load()) l->onSdkConnection(type, status, socket_id, ip, port);
}

void onFound(unsigned char* text) {
    if (SdkListener* l = g_listener.load()) l->onSdkFound(reinterpret_cast<const char*>(text));
}

}  // namespace

const char* sdkEventName(SdkEvent e) {
    switch (e) {
        case SdkEvent::discovery:
            return "discovery";
        case SdkEvent::auth:
            return "auth";
        case SdkEvent::status:
            return "status";
        case SdkEvent::in_record:
            return "in_record";
        case SdkEvent::out_record:
            return "out_record";
        case SdkEvent::charge:
            return "charge";
        case SdkEvent::bus_event:
            return "bus_event";
    }
    return "?";
}

void setSdkListener(SdkListener* listener) {
    g_listener = listener;
}

int startSdk(bool enable_udp) {
    return SDK_Init(onDiscovery, onDeviceText<SdkEvent::auth>, onDeviceText<SdkEvent::status>,
                    onDeviceText<SdkEvent::in_record>, onDeviceText<SdkEvent::out_record>,
                    onDeviceText<SdkEvent::charge>, onDeviceText<SdkEvent::bus_event>, enable_udp);
}

void notifyConnections(bool on) {
    SetConnectionNotifyCallback(on ? onConnection : nullptr);
}

void notifyFound(bool on) {
    SetDevFoundCallback(on ? onFound : nullptr);
}

}  // namespace common
