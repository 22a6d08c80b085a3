// Stopping a long run on Ctrl-C: the first SIGINT or SIGTERM asks the workers to finish the
// photos in hand and stop; a second one ends the program the usual way.
#pragma once

#include <memory>

namespace zu {
namespace tool {

// While alive (and `on`), SIGINT and SIGTERM set the stop request instead of ending the
// program; the handlers before it are put back when it goes.
class StopOnSignals {
 public:
    explicit StopOnSignals(bool on);
    ~StopOnSignals();
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;

 private:
    struct Saved;
    bool on_;
    std::unique_ptr<Saved> saved_;
};

// true once a signal asked the run to stop (cleared by each new StopOnSignals).
bool StopRequested();

}  // namespace tool
}  // namespace zu
