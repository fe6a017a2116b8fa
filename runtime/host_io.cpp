#include "runtime/host_io.h"

#include <cstring>

#include "runtime/failure.h"

namespace runtime {
namespace {

platform* current = nullptr;

// After a call that a user interrupt cut short: ends the run where the
// interrupt may end it; gives true when the call is to be made again
// because the run's last step is under way and must finish.
bool again_after_interrupt(const host_result& result) {
  if (!result.interrupted) return false;
  if (interrupt_ends_run()) end_on_interrupt();
  return !run_is_ending();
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

int open_name(const char* name, int access_code, bool create) {
  poll_interrupt();
  host_result opened;
  do {
    opened = create ? host().create(name) : host().open_existing(name, access_code);
  } while (again_after_interrupt(opened));
  if (opened.failure != no_failure) {
    io_result = opened.failure;
    return -1;
  }
  return static_cast<int>(opened.value);
}

int64_t read_block(int handle, uint8_t* buffer, size_t count) {
  poll_interrupt();
  host_result got;
  do {
    got = host().read(handle, buffer, count);
  } while (again_after_interrupt(got));
  if (got.failure != no_failure) {
    io_result = got.failure;
    return -1;
  }
  return got.value;
}

uint16_t write_whole(int handle, uint8_t* buffer, size_t& held, write_rules rules) {
  if (rules.between_statements) poll_interrupt();
  size_t total = held;
  size_t done = 0;
  while (done < total) {
    host_result put = host().write(handle, buffer + done, total - done);
    bool took = put.failure == no_failure && put.value > 0;
    if (took) done += static_cast<size_t>(put.value);
    bool interrupted = put.interrupted || (put.failure == no_failure && host().interrupt_pending());
    if (interrupted && done < total && interrupt_ends_run()) {
      // Within a statement the text goes on out while the host takes it;
      // a write that the interrupt cut off, or one that took nothing,
      // cannot wait for the statement's end (a stalled reader would hold
      // the run).
      if (!(took && !rules.between_statements)) {
        // Keep what did not go out, so that the end writes it.
        std::memmove(buffer, buffer + done, total - done);
        held = total - done;
        end_on_interrupt();
      }
    }
    if (put.interrupted && !run_is_ending()) continue;  // the last step: once more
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
