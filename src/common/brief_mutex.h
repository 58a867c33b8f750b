// Mutexes that are held for a few instructions at a time by many threads.
#ifndef VIVAVEVADAZID_COMMON_BRIEF_MUTEX_H
#define VIVAVEVADAZID_COMMON_BRIEF_MUTEX_H

#include <mutex>

/// Makes a std::mutex that is not yet used spin a little before it sleeps
/// when it finds itself taken (glibc's adaptive kind): for a mutex that many
/// threads take for a few instructions each, waiting that long costs less
/// than the system calls of a sleep and a wake. It stays a std::mutex for
/// every other purpose, condition variables included.
void spinBeforeSleeping(std::mutex& mutex);

#endif  // VIVAVEVADAZID_COMMON_BRIEF_MUTEX_H
