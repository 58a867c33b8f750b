/* Links an application written in C against the shared library: every public
 * function resolves under its plain C name, the loaded library reports the
 * version of the header it was built with, as text and as number, and every return code has a text
 * of its own. */
#include "sdk_api_export.h"

#include <stdio.h>
#include <string.h>

typedef void (*AnyFunction)(void);

static const int kCodes[] = {SDK_OK,
                             SDK_ERR_INIT_EXCEPTION,
                             SDK_ERR_NULL_CALLBACK,
                             SDK_ERR_LINK_REFUSED,
                             SDK_ERR_LINK_EXCEPTION,
                             SDK_ERR_SEND_FAILED,
                             SDK_ERR_TIMEOUT,
                             SDK_ERR_DEVICE_STATUS,
                             SDK_ERR_EXCEPTION,
                             SDK_ERR_NOT_INITIALISED,
                             SDK_ERR_LINK_EXIT,
                             SDK_ERR_UNKNOWN_DEVICE,
                             SDK_ERR_INVALID_ARGUMENT,
                             SDK_ERR_PHOTO_ANSWER,
                             SDK_ERR_DISPLAY_JSON,
                             SDK_ERR_DISPLAY_EMPTY,
                             SDK_ERR_PARAM_JSON,
                             SDK_ERR_PARAM_EMPTY};

/* Every code has a text of its own, none reads as unknown, and a code outside
 * the table does. */
static int errorTextsAreDistinct(void) {
    const size_t count = sizeof kCodes / sizeof kCodes[0];
    size_t i;
    size_t j;
    for (i = 0; i < count; ++i) {
        const char* text = SDK_ErrorText(kCodes[i]);
        if (text == NULL || text[0] == '\0' || strcmp(text, "unknown code") == 0) {
            fprintf(stderr, "code %d has no text\n", kCodes[i]);
            return 0;
        }
        for (j = 0; j < i; ++j) {
            if (strcmp(text, SDK_ErrorText(kCodes[j])) == 0) {
                fprintf(stderr, "codes %d and %d share a text\n", kCodes[j], kCodes[i]);
                return 0;
            }
        }
    }
    return strcmp(SDK_ErrorText(2), "unknown code") == 0 &&
           strcmp(SDK_ErrorText(-1), "unknown code") == 0;
}

int main(void) {
    /* Taking each address makes the linker resolve every public name. */
    const AnyFunction functions[] = {
        (AnyFunction)SDK_Init,
        (AnyFunction)SDK_Exit,
        (AnyFunction)SDK_GetVersion,
        (AnyFunction)SetConnectionNotifyCallback,
        (AnyFunction)SetDevFoundCallback,
        (AnyFunction)SetToolAllowedPeers,
        (AnyFunction)setRemainCarportInfo,
        (AnyFunction)SendAuthResult,
        (AnyFunction)CapturePhoto,
        (AnyFunction)DataFree,
        (AnyFunction)RemoteOperateGateOpen,
        (AnyFunction)RemoteOperateGateClose,
        (AnyFunction)DisplayAndSoundControl,
        (AnyFunction)DeviceRestart,
        (AnyFunction)ControllEmptyDisplayData,
        (AnyFunction)SetHttpParam,
        (AnyFunction)SetDeviceVolume,
        (AnyFunction)SetIOType,
        (AnyFunction)SetNoPlateUrl,
        (AnyFunction)SynchronizeTime,
        (AnyFunction)SearchAllDevice,
        (AnyFunction)ChangeMasterIp,
        (AnyFunction)ChangeDeviceIp,
        (AnyFunction)SetSubDevIpPool,
        (AnyFunction)RequestPayInfo,
        (AnyFunction)RequestTicketInfo,
        (AnyFunction)CancelBusEvent,
        (AnyFunction)SDK_ErrorText,
        (AnyFunction)GetDeviceParam,
        (AnyFunction)SDK_SetUserData,
        (AnyFunction)SDK_GetUserData,
        (AnyFunction)SDK_QueryLanes,
        (AnyFunction)SDK_QueryState,
        (AnyFunction)SDK_SetLogCallback,
        (AnyFunction)SDK_SetLogCallbackLevel,
        (AnyFunction)SDK_SetLogLevel,
        (AnyFunction)SDK_SetLogDirectory,
        (AnyFunction)SDK_GetVersionNumber,
    };
    size_t i;
    for (i = 0; i < sizeof functions / sizeof functions[0]; ++i) {
        if (functions[i] == NULL) return 1;
    }
    if (strcmp(SDK_GetVersion(), SDK_VERSION_TEXT) != 0) {
        fprintf(stderr, "library %s, header %s\n", SDK_GetVersion(), SDK_VERSION_TEXT);
        return 1;
    }
    if (SDK_GetVersionNumber() != SDK_VERSION_NUMBER) {
        fprintf(stderr, "library number %d, header %d\n", SDK_GetVersionNumber(),
                SDK_VERSION_NUMBER);
        return 1;
    }
    /* Before SDK_Init a command is refused without touching the network. */
    if (RemoteOperateGateOpen("1", 1) != SDK_ERR_NOT_INITIALISED) return 1;
    if (!errorTextsAreDistinct()) return 1;
    /* The user data pointer comes back as it was stored, also before SDK_Init. */
    SDK_SetUserData((void*)&functions);
    if (SDK_GetUserData() != (void*)&functions) return 1;
    SDK_SetUserData(NULL);
    printf("linked against %s\n", SDK_GetVersion());
    return 0;
}
