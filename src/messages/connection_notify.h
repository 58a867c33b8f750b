// Connection-notify function registered with the link library.
#ifndef VIVAVEVADAZID_MESSAGES_CONNECTION_NOTIFY_H
#define VIVAVEVADAZID_MESSAGES_CONNECTION_NOTIFY_H

#include <cstdint>

/// Passes a link's open or close on to the application's connection callback.
void ConnectionNotify(int type, int status, uint16_t socket_id, const char* ip, int port);

#endif  // VIVAVEVADAZID_MESSAGES_CONNECTION_NOTIFY_H
