// The local time as the devices read it.
#ifndef VIVAVEVADAZID_COMMON_LOCAL_TIME_H
#define VIVAVEVADAZID_COMMON_LOCAL_TIME_H

#include <string>

/// The current local time as "%Y-%m-%d %H:%M:%S" (19 characters).
std::string localTimeText();

#endif  // VIVAVEVADAZID_COMMON_LOCAL_TIME_H
