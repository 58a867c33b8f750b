// The JSON texts with which registrations and logins are reported to the
// application.
#ifndef VIVAVEVADAZID_MESSAGES_REGISTRATION_REPORT_H
#define VIVAVEVADAZID_MESSAGES_REGISTRATION_REPORT_H

#include <string>

#include "messages/device_record.h"

/// The registration report (registerState 0) of a record. Texts are escaped
/// as JSON requires, so the report is valid JSON whatever the device sent;
/// a text that needs no escaping appears exactly as sent. No length limit.
std::string registrationReport(const comRegData& record);

/// The login report (registerState 1) of a record, escaped the same way.
std::string loginReport(const comRegData& record);

#endif  // VIVAVEVADAZID_MESSAGES_REGISTRATION_REPORT_H
