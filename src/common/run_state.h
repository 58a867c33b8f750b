// The SDK's own settings and whether it is started: what the components read
// to know how to address devices and whether they may.
#ifndef VIVAVEVADAZID_COMMON_RUN_STATE_H
#define VIVAVEVADAZID_COMMON_RUN_STATE_H

#include <atomic>
#include <cstdint>

struct RunState {
    /// Set by a successful SDK_Init, cleared by a successful SDK_Exit.
    std::atomic<bool> init_flag_{false};
    /// This side's device type code: the link library's start and the header
    /// of ordinary commands.
    uint8_t dev_type_ = 16;
    uint8_t link_param_ = 32;

    bool initialised() const { return init_flag_.load(); }
};

#endif  // VIVAVEVADAZID_COMMON_RUN_STATE_H
