/* The public header stands alone (it is included first) and compiles as C and,
 * from a copy of this file, as C++. The checks need no library: the version
 * macros agree with each other and with the build's version, and every return
 * code has its own text. */
#include "sdk_api_export.h"

#include <stdio.h>
#include <string.h>

static int failures = 0;

static void check(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

int main(void) {
    static const int codes[] = {SDK_OK,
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
    const size_t count = sizeof codes / sizeof codes[0];
    char version[32];
    size_t i;
    size_t j;

    snprintf(version, sizeof version, "%d.%d.%d", SDK_VERSION_MAJOR, SDK_VERSION_MINOR,
             SDK_VERSION_PATCH);
    check(strcmp(version, SDK_VERSION_TEXT) == 0, "SDK_VERSION_TEXT matches the number macros");
    check(strcmp(SDK_VERSION_TEXT, EXPECTED_VERSION) == 0,
          "SDK_VERSION_TEXT matches the project version");

    for (i = 0; i < count; ++i) {
        const char* text = SDK_ErrorText(codes[i]);
        check(text != NULL && text[0] != '\0', "every code has a text");
        check(strcmp(text, SDK_ErrorText(-1)) != 0, "no known code reads as unknown");
        for (j = 0; j < i; ++j) {
            /* 42 and 44 share a meaning for different functions. */
            if (codes[i] == SDK_ERR_PARAM_EMPTY && codes[j] == SDK_ERR_DISPLAY_EMPTY) continue;
            check(strcmp(text, SDK_ErrorText(codes[j])) != 0, "codes have distinct texts");
        }
    }
    check(strcmp(SDK_ErrorText(2), "unknown code") == 0, "a code outside the table is unknown");
    if (failures == 0) printf("header checks passed\n");
    return failures == 0 ? 0 : 1;
}
