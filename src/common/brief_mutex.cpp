#include "common/brief_mutex.h"

#include <pthread.h>

void spinBeforeSleeping(std::mutex& mutex) {
#if defined(__GLIBC__) && defined(PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP)
    pthread_mutexattr_t attributes;
    if (pthread_mutexattr_init(&attributes) != 0) return;
    if (pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP) == 0) {
        // std::mutex is a pthread mutex here; one not yet used may be set up anew.
        pthread_mutex_destroy(mutex.native_handle());
        pthread_mutex_init(mutex.native_handle(), &attributes);
    }
    pthread_mutexattr_destroy(&attributes);
#else
    static_cast<void>(mutex);
#endif
}
