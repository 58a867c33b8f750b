// One scenario's steps for one lane, run on the simulator's I/O thread: the
// lane starts once registered, each step waits its delay, and a wait step
// polls the device's state until its condition holds or its time-out ends.
#ifndef LANESIM_LANE_PROGRAM_H
#define LANESIM_LANE_PROGRAM_H

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lanesim/event_log.h"
#include "lanesim/scenario.h"
#include "lanesim/sim_device.h"

namespace lanesim {

/// Runs the steps of one lane; start() and stop() may be called from any thread.
class LaneProgram : public std::enable_shared_from_this<LaneProgram> {
  public:
    /// Called once on the I/O thread when the program ends; true when a wait
    /// timed out or the lane never registered.
    using Finished = std::function<void(bool failed)>;

    LaneProgram(asio::io_context& io, EventLog& log, std::shared_ptr<SimDevice> device,
                std::vector<ScenarioStep> steps, std::string name, Finished finished);

    /// Starts the program; it waits for the lane's registration first.
    void start();
    /// Stops it where it is; nothing more is sent.
    void stop();

  private:
    void after(std::chrono::steady_clock::duration delay, void (LaneProgram::*next)());
    void note(const std::string& kind, const std::string& text);
    void awaitRegistration();
    void scheduleNext();
    void finish(bool failed);
    void runStep();
    void beginWait(const ScenarioStep& step);
    void pollWait();

    asio::io_context& io_;
    EventLog& log_;
    std::shared_ptr<SimDevice> device_;
    std::vector<ScenarioStep> steps_;
    std::string name_;
    asio::steady_timer timer_;
    std::size_t next_ = 0;
    std::chrono::steady_clock::time_point deadline_{};
    std::function<bool(const DeviceState&, const DeviceCounters&)> check_;
    std::string what_;
    bool stopped_ = false;
    bool finished_ = false;
    bool failed_ = false;
    Finished on_finished_;
};

}  // namespace lanesim

#endif  // LANESIM_LANE_PROGRAM_H
