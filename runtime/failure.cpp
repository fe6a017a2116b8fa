#include "runtime/failure.h"

#include <cstring>

#include "runtime/byte_file.h"
#include "runtime/frame.h"
#include "runtime/host_io.h"
#include "runtime/text_file.h"

namespace runtime {
namespace {

enum class end_kind : uint8_t { normal, failure, interrupt };

// What the console still holds goes out to standard output, as closing it
// writes it out; the standard handle itself stays open.
void write_out_console() {
  text_file& console = console_output;
  if (console.state != text_state::open_for_output) return;
  if (console.kind != stream_kind::null_device) {
    uint16_t failure = write_whole(console.handle, console.buffer, console.count,
                                   {true, console.kind == stream_kind::disk});
    if (failure != no_failure) io_result = failure;
  }
  console.count = 0;
  console.state = text_state::closed;
}

void put_hex4(char* out, uint16_t value) {
  static constexpr char digits[] = "0123456789ABCDEF";
  for (int i = 3; i >= 0; --i) {
    out[i] = digits[value & 0xF];
    value = static_cast<uint16_t>(value >> 4);
  }
}

// The ending steps shared by the three ends.
[[noreturn]] void end_run(end_kind kind, int exit_code, failure_place place) {
  stage = run_stage::ending;
  // Bytes given to byte files go out first; failures here change nothing.
  write_out_open_files();
  uint16_t pending = io_result;
  write_out_console();
  if (kind == end_kind::normal && pending == no_failure && io_result != no_failure) {
    // What the run printed last did not reach standard output: that is no
    // success. Where an interrupt cut the write-out short, the run ends as
    // interrupted.
    if (host().interrupt_pending()) {
      kind = end_kind::interrupt;
      exit_code = interrupt_status;
    } else {
      kind = end_kind::failure;
      exit_code = io_result & 0xFF;
      place = console_end_place;
    }
  }
  host().restore();
  if (kind == end_kind::failure) {
    char report[failure_report_length];
    format_failure_report(static_cast<uint8_t>(exit_code), place, report);
    size_t done = 0;
    while (done < failure_report_length) {
      host_result put = host().write(1, reinterpret_cast<const uint8_t*>(report) + done,
                                     failure_report_length - done);
      // A byte that cannot be written is passed over.
      done += put.failure != no_failure || put.value <= 0 ? 1 : static_cast<size_t>(put.value);
    }
  }
  host().end_process(exit_code);
  __builtin_unreachable();
}

}  // namespace

void exit_program(int exit_code) {
  end_run(end_kind::normal, exit_code & 0xFF, {});
}

void fail_program(uint16_t failure_code, failure_place place) {
  end_run(end_kind::failure, failure_code & 0xFF, place);
}

void fail_on_io(failure_place place) {
  if (io_result == stopped_by_interrupt) end_on_interrupt();
  fail_program(io_result, place);
}

void end_on_interrupt() {
  end_run(end_kind::interrupt, interrupt_status, {});
}

void finish_last_step() {
  stage = run_stage::last_step;
}

void prepare_ends() {
  stage = run_stage::running;
  forget_open_files();
}

void format_failure_report(uint8_t failure_code, failure_place place,
                           char (&report)[failure_report_length]) {
  std::memcpy(report, "Runtime error ", 14);
  report[14] = static_cast<char>('0' + failure_code / 100);
  report[15] = static_cast<char>('0' + failure_code / 10 % 10);
  report[16] = static_cast<char>('0' + failure_code % 10);
  std::memcpy(report + 17, " at ", 4);
  put_hex4(report + 21, place.place_segment);
  report[25] = ':';
  put_hex4(report + 26, place.place_offset);
  std::memcpy(report + 30, ".\r\n", 3);
}

}  // namespace runtime
