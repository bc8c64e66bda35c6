#include "base/timing.hpp"

namespace quillomere {

// A field added to Timing must be added to the list below as well.
static_assert(sizeof(Timing) == 11 * sizeof(Timing::ms));

Timing Timing::divided_by(unsigned factor) const {
    if (factor <= 1) return *this;
    Timing out = *this;
    for (ms Timing::*field : {&Timing::pump_tick, &Timing::watcher_tick, &Timing::monitor_tick,
                              &Timing::monitor_save_every, &Timing::monitor_kill_after, &Timing::monitor_give_up_after,
                              &Timing::exit_delay, &Timing::installer_deadline, &Timing::java_probe_limit,
                              &Timing::discord_deadline, &Timing::discord_retry}) {
        ms scaled = (this->*field) / factor;
        out.*field = scaled < ms(1) ? ms(1) : scaled;
    }
    return out;
}

}  // namespace quillomere
