// Changing how devices are addressed: a device's master station and its own
// addresses, named by its MAC on the UDP endpoint, and the address pool of a
// registered device's sub-devices.
#ifndef VIVAVEVADAZID_DISCOVERY_ADDRESS_CHANGES_H
#define VIVAVEVADAZID_DISCOVERY_ADDRESS_CHANGES_H

#include <string>

#include "commands/command_frame.h"
#include "common/log_base_impl.h"
#include "common/run_state.h"
#include "link/outbound.h"
#include "link/transport.h"

class AddressChanges {
  public:
    AddressChanges(Outbound& outbound, DeviceCommands& commands, const RunState& run,
                   const Transport& transport, const LogSlot& logger)
        : outbound_(outbound),
          commands_(commands),
          run_(run),
          transport_(transport),
          logger_(logger) {}

    int changeMasterIp(std::string mac, std::string master_ip, int timeout);
    int changeDeviceIp(const char* mac, const char* net_mask, const char* gateway_ip,
                       const char* device_ip, int timeout);
    int SetSubDevIpPool(const char* device_id, const char* net_address, const char* net_mask_code,
                        const char* ip_list, int timeout);

  private:
    Outbound& outbound_;
    DeviceCommands& commands_;
    const RunState& run_;
    const Transport& transport_;
    const LogSlot& logger_;
};

#endif  // VIVAVEVADAZID_DISCOVERY_ADDRESS_CHANGES_H
