/* The public header stands alone (it is included first) and compiles as C and,
 * from a copy of this file, as C++. The checks need no library: the version
 * macros agree with each other and with the build's version. */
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

/* The number is a constant expression, usable in #if. */
#if SDK_VERSION_NUMBER != SDK_VERSION_MAJOR * 10000 + SDK_VERSION_MINOR * 100 + SDK_VERSION_PATCH
#error "SDK_VERSION_NUMBER does not follow the version macros"
#endif

int main(void) {
    char version[32];

    snprintf(version, sizeof version, "%d.%d.%d", SDK_VERSION_MAJOR, SDK_VERSION_MINOR,
             SDK_VERSION_PATCH);
    check(strcmp(version, SDK_VERSION_TEXT) == 0, "SDK_VERSION_TEXT matches the number macros");
    check(strcmp(SDK_VERSION_TEXT, EXPECTED_VERSION) == 0,
          "SDK_VERSION_TEXT matches the project version");
    snprintf(version, sizeof version, "%d.%d.%d", SDK_VERSION_NUMBER / 10000,
             SDK_VERSION_NUMBER / 100 % 100, SDK_VERSION_NUMBER % 100);
    check(strcmp(version, SDK_VERSION_TEXT) == 0, "SDK_VERSION_NUMBER reads as SDK_VERSION_TEXT");
    /* Every code is a distinct constant; their texts come from the library
     * (link_check.c). */
    check(SDK_ERR_DISPLAY_EMPTY != SDK_ERR_PARAM_EMPTY, "42 and 44 are distinct codes");
    if (failures == 0) printf("header checks passed\n");
    return failures == 0 ? 0 : 1;
}
