/* Links an application written in C against the shared library: every public
 * function resolves under its plain C name, and the loaded library reports the
 * version of the header it was built with. */
#include "sdk_api_export.h"

#include <stdio.h>
#include <string.h>

typedef void (*AnyFunction)(void);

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
    };
    size_t i;
    for (i = 0; i < sizeof functions / sizeof functions[0]; ++i) {
        if (functions[i] == NULL) return 1;
    }
    if (strcmp(SDK_GetVersion(), SDK_VERSION_TEXT) != 0) {
        fprintf(stderr, "library %s, header %s\n", SDK_GetVersion(), SDK_VERSION_TEXT);
        return 1;
    }
    /* Before SDK_Init a command is refused without touching the network. */
    if (RemoteOperateGateOpen("1", 1) != SDK_ERR_NOT_INITIALISED) return 1;
    printf("linked against %s\n", SDK_GetVersion());
    return 0;
}
