// Acknowledgements of device requests.
#include "messages/acknowledgement.h"

std::string acknowledgementBody(int count) {
    // The subtraction drops the terminating zero that sizeof counts in a string literal.
    constexpr std::size_t kObjectSize = sizeof(kAcknowledgementObject) - 1;
    if (count <= 0) return kAcknowledgementObject;
    std::string body;
    // The size is exact: 3 objects need 2 commas and 2 brackets, and 3 * (kObjectSize + 1) + 1
    // gives the same 4 extra characters.
    body.reserve(static_cast<std::size_t>(count) * (kObjectSize + 1) + 1);
    body += '[';
    for (int i = 0; i < count; ++i) {
        if (i != 0) body += ',';
        body += kAcknowledgementObject;
    }
    body += ']';
    return body;
}

bool Acknowledger::answerDevice(const relays::LogSite& site, const MsgContent& request,
                                std::string_view body) {
    const ZIRU_BOOL ret = outbound_.answer(request, request.head, body);
    if (ret != ZIRU_TRUE) {
        relays::logError(logger_.load(), site,
                         "[%s:%d:%s]ResponseDataIssue()->ziRU_TcpSendBy_IPPORT发送失败ret=%d，ip=%"
                         "s,port=%d,cmd=%d",
                         static_cast<int>(ret), request.ip.c_str(),
                         static_cast<int>(portFromText(request.port.c_str())),
                         static_cast<int>(request.head.cmd));
    }
    return ret == ZIRU_TRUE;
}

void Acknowledger::ResponseDataIssue(int count, const MsgContent& request) {
    // The single form, most requests' answer, and the answer to one record
    // need no text of their own.
    const relays::LogSite site = relays::LogSite::here();
    bool sent = false;
    if (count <= 0) {
        sent = answerDevice(site, request, kAcknowledgementObject);
    } else if (count == 1) {
        sent = answerDevice(site, request, kOneRecordAcknowledgement);
    } else {
        // The temporary string lives until the call returns, which is as long as the view passed
        // to answerDevice needs it.
        sent = answerDevice(site, request, acknowledgementBody(count));
    }
    // A refused send counts nowhere, so both counters hold accepted answers only.
    if (!sent) return;
    // Within beginMessage and endMessage no registry lock is taken here. Outside that pair each
    // answer updates the registry at once, under the header's device id read as signed.
    if (counting_) {
        ++sent_;
    } else {
        registry_.noteAcknowledgement(static_cast<int32_t>(request.head.device_id));
    }
}
