#include "runtime/host_io.h"

#include <cstring>

#include "runtime/run_state.h"

namespace runtime {
namespace {

platform* current = nullptr;

// True where a pending user interrupt stops what is about to be done.
bool interrupt_stops() {
  return stage == run_stage::running && host().interrupt_pending();
}

// A host call as files make it: not made where a pending interrupt stops
// it, made again where one cut it short during the run's last step, which
// is finished. Gives the call's value, or -1 with io_result set to the
// failure or to stopped_by_interrupt.
template <typename call_type>
int64_t make_call(call_type call) {
  if (interrupt_stops()) {
    io_result = stopped_by_interrupt;
    return -1;
  }
  for (;;) {
    host_result result = call();
    if (result.interrupted && stage == run_stage::running) {
      io_result = stopped_by_interrupt;
      return -1;
    }
    if (result.interrupted && stage == run_stage::last_step) continue;
    if (result.failure != no_failure) {
      io_result = result.failure;
      return -1;
    }
    return result.value;
  }
}

}  // namespace

platform& host() {
  return current != nullptr ? *current : real_host();
}

platform* use_platform(platform* replacement) {
  platform* old = current != nullptr ? current : &real_host();
  current = replacement;
  return old;
}

bool stop_on_interrupt() {
  if (!interrupt_stops()) return false;
  io_result = stopped_by_interrupt;
  return true;
}

int open_name(const char* name, int access_code, bool create) {
  return static_cast<int>(make_call(
      [&] { return create ? host().create(name) : host().open_existing(name, access_code); }));
}

int64_t read_block(int handle, uint8_t* buffer, size_t count) {
  return make_call([&] { return host().read(handle, buffer, count); });
}

uint16_t write_whole(int handle, uint8_t* buffer, size_t& held, write_rules rules) {
  if (rules.between_statements && interrupt_stops()) return stopped_by_interrupt;
  size_t total = held;
  size_t done = 0;
  while (done < total) {
    host_result put = host().write(handle, buffer + done, total - done);
    bool took = put.failure == no_failure && put.value > 0;
    if (took) done += static_cast<size_t>(put.value);
    bool interrupted = put.interrupted || (put.failure == no_failure && host().interrupt_pending());
    // Within a statement the text goes on out while the host takes it; a
    // write that the interrupt cut off, or one that took nothing, cannot
    // wait for the statement's end (a stalled reader would hold the run).
    if (interrupted && done < total && stage == run_stage::running &&
        !(took && !rules.between_statements)) {
      // Keep what did not go out, so that the end writes it.
      std::memmove(buffer, buffer + done, total - done);
      held = total - done;
      return stopped_by_interrupt;
    }
    if (put.interrupted && stage != run_stage::ending) continue;  // the last step: once more
    if (put.failure != no_failure) {
      held = total - done;
      return put.failure;
    }
    if (!took) {
      held = total - done;
      // The host takes nothing more: a file's device is full.
      return rules.taking_nothing_fails ? disk_full : no_failure;
    }
  }
  held = 0;
  return no_failure;
}

}  // namespace runtime
