/*
 * A parking-lot application in plain C on top of the SDK: it starts the SDK,
 * prints whatever reaches its callbacks, sends a command or two and exits.
 *
 *   c_example [seconds [device_id]]
 *
 * seconds    how long to listen for devices before commanding (default 0)
 * device_id  the device to command (default "1"; without a registered device
 *            the commands are refused with code 18)
 */
#define _POSIX_C_SOURCE 200809L /* nanosleep */

#include <sdk_api_export.h>

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

/* Callbacks run on the SDK's threads; the texts are valid only during the call. */
static void onDiscovery(const char* text, unsigned int length) {
    printf("discovery: %.*s\n", (int)length, text);
    fflush(stdout);
}

static void printDeviceText(const char* kind, const char* device_id, const char* text,
                            unsigned int length) {
    printf("%s from %s: %.*s\n", kind, device_id, (int)length, text);
    fflush(stdout);
}

static void onAuth(const char* id, const char* text, unsigned int length) {
    printDeviceText("auth", id, text, length);
}
static void onStatus(const char* id, const char* text, unsigned int length) {
    printDeviceText("status", id, text, length);
}
static void onInRecord(const char* id, const char* text, unsigned int length) {
    printDeviceText("entry", id, text, length);
}
static void onOutRecord(const char* id, const char* text, unsigned int length) {
    printDeviceText("exit", id, text, length);
}
static void onCharge(const char* id, const char* text, unsigned int length) {
    printDeviceText("payment", id, text, length);
}
static void onBusEvent(const char* id, const char* text, unsigned int length) {
    printDeviceText("event", id, text, length);
}

static void onConnection(int type, int status, unsigned short socket_id, const char* peer_ip,
                         int port) {
    printf("link %s: type %d, socket %u, peer %s, port %d\n", status ? "opened" : "closed", type,
           (unsigned)socket_id, peer_ip ? peer_ip : "?", port);
    fflush(stdout);
}

static void report(const char* what, int code) {
    printf("%s -> %d (%s)\n", what, code, SDK_ErrorText(code));
}

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? atoi(argv[1]) : 0;
    const char* device_id = argc > 2 ? argv[2] : "1";
    char* picture = NULL;
    int picture_length = 0;
    int code;

    printf("header %s, library %s\n", SDK_VERSION_TEXT, SDK_GetVersion());

    SetConnectionNotifyCallback(onConnection);
    code = SDK_Init(onDiscovery, onAuth, onStatus, onInRecord, onOutRecord, onCharge, onBusEvent,
                    false);
    report("SDK_Init", code);
    if (code != SDK_OK) return 1;

    if (seconds > 0) {
        const time_t end = time(NULL) + seconds;
        printf("listening for %d s\n", seconds);
        fflush(stdout);
        while (time(NULL) < end) {
            struct timespec pause = {0, 100 * 1000 * 1000};
            nanosleep(&pause, NULL);
        }
    }

    report("RemoteOperateGateOpen", RemoteOperateGateOpen(device_id, 3));
    report("DisplayAndSoundControl",
           DisplayAndSoundControl(device_id, "{\"text\":\"welcome\"}", 3));
    code = CapturePhoto(device_id, &picture, &picture_length, 3);
    report("CapturePhoto", code);
    if (picture != NULL) {
        printf("picture: %.*s\n", picture_length, picture);
        DataFree(&picture);
    }

    report("SDK_Exit", SDK_Exit());
    return 0;
}
