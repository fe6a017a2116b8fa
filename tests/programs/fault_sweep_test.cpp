// Whole runs of both programs on the in-memory host with one host call
// failing, for every call of the run in turn: the run stops at that step
// with the code of the failure and the step's own place, the console text
// before the report is what a complete run printed up to there, the output
// file holds a prefix of the complete normalization, and the log is written
// only by a run that got through the pass. The same sweep with the user
// interrupt arriving at each call instead.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "programs/b5_norm/normalization_run.h"
#include "programs/enc_detect/detection_run.h"
#include "runtime/byte_file.h"
#include "runtime/failure.h"
#include "tests/support/data_files.h"
#include "tests/support/fake_platform.h"
#include "tests/support/fixtures.h"
#include "tests/support/models.h"
#include "tests/support/whole_run.h"

namespace {

using namespace test_support;

const std::string console_name = fake_platform::stdout_name;
const std::string missing = "<missing>";

using step_key = std::pair<std::string, call_kind>;

struct observed {
  int status = -1;
  std::string console;
  std::map<std::string, std::string> files;  // `missing` for a file not there
  std::vector<host_call> calls;
  std::vector<std::string> call_files;  // the file each call is made on
};

// What a run needs, and the places of the steps that call the host.
struct program_fixture {
  const char* name;
  void (*program)();
  std::vector<std::string> arguments;
  std::vector<std::string> directories;
  std::map<std::string, std::string> files;  // before the run
  std::string input;
  std::string output;  // "" when the program writes no file
  std::map<step_key, std::set<std::string>> places;
  model_normalization normalization;  // b5_norm: the complete pass
  // From this call of the complete run on, an interrupt comes too late to
  // end the run: its last step has begun.
  size_t (*last_step)(const observed& complete);
};

std::vector<std::string> files_of(const std::vector<host_call>& calls) {
  std::map<int, std::string> handles = {{0, fake_platform::stdin_name},
                                        {1, fake_platform::stdout_name},
                                        {2, fake_platform::stderr_name}};
  std::vector<std::string> names;
  for (const host_call& call : calls) {
    if (call.handle >= 0) {
      names.push_back(handles[call.handle]);
    } else {
      names.push_back(call.name);
    }
    bool opens = call.kind == call_kind::open_existing || call.kind == call_kind::create;
    if (opens && call.failure == 0 && call.value >= 0)
      handles[static_cast<int>(call.value)] = call.name;
  }
  return names;
}

observed run(const program_fixture& p, node_kind console, const std::vector<fault>& faults) {
  installed_fake host;
  fake_platform& fake = host.fake;
  fake.standard_output_kind(console);
  for (const std::string& directory : p.directories)
    fake.add_directory(directory);
  for (const auto& [name, bytes] : p.files)
    fake.add_file(name, bytes);
  for (const fault& f : faults)
    fake.inject(f);
  observed seen;
  seen.status = run_whole_program(p.program, p.arguments);
  seen.console = fake.standard_output();
  for (const auto& [name, bytes] : p.files)
    seen.files[name] = file_or(fake, name, missing);
  if (!p.output.empty()) seen.files[p.output] = file_or(fake, p.output, missing);
  seen.calls = fake.calls();
  seen.call_files = files_of(seen.calls);
  return seen;
}

bool starts_with(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

size_t first_call(const observed& run, call_kind kind, const std::string& file) {
  for (size_t i = 0; i < run.calls.size(); ++i) {
    if (run.calls[i].kind == kind && run.call_files[i] == file) return i;
  }
  return run.calls.size();
}

// The last progress count on the console, 0 for none.
size_t last_progress(const std::string& console) {
  if (console.size() < 2) return 0;
  size_t start = console.rfind("\r\n", console.size() - 3);
  start = start == std::string::npos ? 0 : start + 2;
  return std::stoul(console.substr(start));
}

// Bytes the input file delivered to the run.
size_t consumed(const program_fixture& p, const observed& run) {
  size_t bytes = 0;
  for (size_t i = 0; i < run.calls.size(); ++i) {
    if (run.calls[i].kind == call_kind::read && run.call_files[i] == p.input &&
        run.calls[i].value > 0)
      bytes += static_cast<size_t>(run.calls[i].value);
  }
  return bytes;
}

// What any ended run must have left: inputs untouched, the output a prefix
// of the complete one, the older log intact unless the log step was reached.
std::string check_files(const program_fixture& p, const observed& complete, const observed& seen,
                        bool log_step_reached) {
  for (const auto& [name, bytes] : p.files) {
    if (name != "protokol.txt" && seen.files.at(name) != bytes) return name + " was changed";
  }
  if (!p.output.empty()) {
    const std::string& out = seen.files.at(p.output);
    if (out != missing && !starts_with(complete.files.at(p.output), out))
      return "the output is no prefix of the complete normalization";
  }
  if (p.files.count("protokol.txt") == 0) return "";
  const std::string& log = seen.files.at("protokol.txt");
  bool created = false;
  for (size_t i = 0; i < seen.calls.size(); ++i) {
    if (seen.calls[i].kind == call_kind::create && seen.call_files[i] == "protokol.txt") {
      if (!log_step_reached) return "the log was created";
      created = created || seen.calls[i].failure == 0;
    }
  }
  if (!created) return log == older_log ? "" : "the older log was changed";
  return starts_with(complete.files.at("protokol.txt"), log)
             ? ""
             : "the log is no prefix of the complete log";
}

struct fault_case {
  const char* what;
  call_kind kind;
  uint16_t failure;
  int64_t short_count;
  int code;           // the code the run ends with; 0: the failure is not reported
  bool from_then_on;  // the device stays broken: every later call on the handle fails
};

const fault_case fault_cases[] = {
    {"file not found", call_kind::open_existing, core::file_not_found, -1, 2, false},
    {"no handle free", call_kind::open_existing, core::too_many_open_files, -1, 4, false},
    {"write-protected", call_kind::create, core::write_protected, -1, 150, false},
    {"access denied", call_kind::create, core::access_denied, -1, 5, false},
    {"read fault", call_kind::read, core::read_fault, -1, 161, false},
    {"invalid handle", call_kind::read, core::invalid_handle, -1, 6, false},
    {"disk full", call_kind::write, core::disk_full, -1, 101, false},
    {"write fault", call_kind::write, core::write_fault, -1, 160, false},
    {"nothing written", call_kind::write, 0, 0, 101, false},
    // A write that takes part of the bytes goes on with the rest.
    {"short write", call_kind::write, 0, 7, 0, false},
    {"disk full from then on", call_kind::write, core::disk_full, -1, 101, true},
    {"close fault", call_kind::close, core::write_fault, -1, 160, false},
    {"close over quota", call_kind::close, core::disk_full, -1, 101, false},
    // An end test does not report a failed size query: the run goes on, and
    // at the end of the file the next read finds nothing (100).
    {"size query", call_kind::size, core::general_failure, -1, 0, false},
    {"seek", call_kind::seek, core::general_failure, -1, 0, false},
};

// The outcome of one faulted run, "" when it is as it must be.
std::string check_fault(const program_fixture& p, bool device_console, const observed& complete,
                        const observed& seen, size_t target, const fault_case& c) {
  const std::string& file = complete.call_files[target];
  bool console_write = c.kind == call_kind::write && file == console_name;
  // A device that takes nothing of a write is no failure.
  bool silent = c.code == 0 || (console_write && device_console && c.failure == 0);

  // The console holds what a complete run printed, less the bytes of a
  // write that failed or took nothing.
  std::string expected = complete.console;
  if (console_write && seen.calls[target].value <= 0) {
    size_t before = 0;
    for (size_t i = 0; i < target; ++i) {
      if (complete.calls[i].kind == call_kind::write && complete.call_files[i] == console_name)
        before += static_cast<size_t>(complete.calls[i].value);
    }
    expected.erase(before, complete.calls[target].size);
  }

  if (silent && (c.kind != call_kind::size || seen.status == 0)) {
    if (seen.status != complete.status) return "status " + std::to_string(seen.status);
    if (seen.files != complete.files) return "the files differ from a complete run";
    if (seen.console != expected) return "console " + visible(seen.console);
    return "";
  }

  int code = c.code == 0 ? 100 : c.code;
  if (seen.status != code) return "status " + std::to_string(seen.status);

  std::string head = seen.console;
  std::string place;
  if (c.from_then_on && file == console_name) {
    // The report goes where the failed writes went.
  } else {
    if (seen.console.size() < report_length) return "no failure report";
    std::string report = seen.console.substr(seen.console.size() - report_length);
    head.resize(head.size() - report_length);
    char code_text[4];
    std::snprintf(code_text, sizeof code_text, "%03d", code);
    if (!starts_with(report, std::string("Runtime error ") + code_text + " at ") ||
        report.substr(30) != ".\r\n")
      return "report " + visible(report);
    place = report.substr(21, 9);
    auto places = p.places.find({file, c.kind == call_kind::size ? call_kind::read : c.kind});
    if (places == p.places.end() || places->second.count(place) == 0)
      return "failure place " + place;
  }
  if (!starts_with(expected, head) || head.find("Runtime error") != std::string::npos)
    return "console text before the report " + visible(head);

  // The run stops at once: after the failed call only the ending steps.
  if (c.kind != call_kind::size) {
    for (size_t i = target + 1; i < seen.calls.size(); ++i) {
      call_kind kind = seen.calls[i].kind;
      bool closes_that_file = kind == call_kind::close && seen.call_files[i] == file;
      if (kind != call_kind::write && kind != call_kind::identify && !closes_that_file &&
          kind != call_kind::restore && kind != call_kind::end_process)
        return "the run went on after the failure";
    }
  }

  if (!p.output.empty()) {
    const std::string& out = seen.files.at(p.output);
    if (out == missing && target > first_call(complete, call_kind::create, p.output))
      return "the output is gone";
    // A failed read of the input: every step before it was written.
    if (c.kind == call_kind::read && file == p.input &&
        out.size() != p.normalization.output_within(consumed(p, seen)))
      return "the output holds " + std::to_string(out.size()) + " bytes, not " +
             std::to_string(p.normalization.output_within(consumed(p, seen)));
  }
  // The log step is reached by a failure at or after the log's creation.
  return check_files(p, complete, seen,
                     target >= first_call(complete, call_kind::create, "protokol.txt"));
}

// The outcome of a run that the user interrupted at call `target`.
std::string check_interrupt(const program_fixture& p, const observed& complete,
                            const observed& seen, size_t target, size_t late_from) {
  if (seen.status == 0 && target >= late_from) {
    // The last step had begun: the run is complete.
    return seen.files == complete.files && seen.console == complete.console
               ? ""
               : "a late interrupt changed the run";
  }
  if (seen.status != 255) return "status " + std::to_string(seen.status);
  if (!starts_with(complete.console, seen.console) ||
      seen.console.find("Runtime error") != std::string::npos)
    return "console " + visible(seen.console);
  if (!p.output.empty()) {
    if (!seen.console.empty() && !seen.console.ends_with("\r\n")) return "a progress line cut";
    // The progress line of count n comes after n - 1 bytes were normalized.
    const std::string& out = seen.files.at(p.output);
    size_t shown = last_progress(seen.console);
    if (shown > 0 && (out == missing || out.size() < p.normalization.output_within(shown - 1)))
      return "the output lacks bytes the run had written";
  }
  return check_files(p, complete, seen, false);
}

program_fixture b5_norm_fixture() {
  program_fixture p;
  p.name = "b5_norm";
  p.program = b5_norm::normalization_run;
  p.arguments = {"in.txt", "out.txt"};
  // A table of several 128-byte pieces; entry 4 has a one-byte standard form.
  std::string table = std::string("Equivalence table\r\nsecond line of the header\r\n^$^\r\n") +
                      two_variant_entries + "\xA4? \xA1\x48\r\n\xA5\x40 X\r\n";
  for (int k = 0; k < 40; ++k) {
    table += std::string("\xC9") + static_cast<char>(0x40 + k) + " \xC9" +
             static_cast<char>(0xA1 + k) + " remark\r\n";
  }
  // An input over one read block, ending in a lone lead byte.
  std::string in;
  for (int i = 0; in.size() < runtime::byte_file_buffer_size + 5000; ++i) {
    in += "line ";
    in += std::string("\xC9") + static_cast<char>(0x40 + i % 50);
    in += i % 3 == 0 ? "\xBC\xDB" : "\xA5\x40";
    in += "\xB6\x7E\xA4\x40\r\n";
  }
  in += '\xA4';
  p.files = {{"b5_stand.txt", table}, {"in.txt", in}, {"protokol.txt", older_log}};
  p.input = "in.txt";
  p.output = "out.txt";
  // Writing the log, once it is created.
  p.last_step = [](const observed& complete) {
    return first_call(complete, call_kind::create, "protokol.txt");
  };
  p.places = {
      {{"b5_stand.txt", call_kind::open_existing}, {"0003:0001"}},
      {{"b5_stand.txt", call_kind::read},
       {"0003:0002", "0003:0003", "0003:0004", "0003:0006", "0003:0007"}},
      {{"b5_stand.txt", call_kind::close}, {"0003:0008"}},
      {{"in.txt", call_kind::open_existing}, {"0002:0005"}},
      {{"in.txt", call_kind::read}, {"0002:0008", "0002:000D"}},
      {{"in.txt", call_kind::close}, {"0002:0010"}},
      {{"out.txt", call_kind::create}, {"0002:0006"}},
      {{"out.txt", call_kind::write}, {"0002:000B", "0002:000E", "0002:000F"}},
      {{"out.txt", call_kind::close}, {"0002:000F"}},
      {{"protokol.txt", call_kind::create}, {"0004:0001"}},
      {{"protokol.txt", call_kind::write}, {"0004:0002", "0004:0003"}},
      {{"protokol.txt", call_kind::close}, {"0004:0003"}},
      // The frame writes out what a disk stream still holds at the end.
      {{console_name, call_kind::write}, {"0002:000A", "0000:0002"}},
  };
  p.normalization = normalize_model(in, load_table_model(table).entries);
  return p;
}

program_fixture enc_detect_fixture() {
  program_fixture p;
  p.name = "enc_detect";
  p.program = enc_detect::detection_run;
  // A name long enough that the report line fills a 128-byte block.
  std::string name = "data/" + std::string(130, 'n') + ".txt";
  p.arguments = {name};
  p.directories = {"data"};
  std::string in;
  for (int i = 0; in.size() < runtime::byte_file_buffer_size + 5000; ++i) {
    in += "text ";
    in += static_cast<char>(0xA1 + i % 90);
    in += static_cast<char>(0x40 + i % 150);
  }
  p.files = {{name, in}};
  p.input = name;
  // The last write of the report line.
  p.last_step = [](const observed& complete) {
    size_t last = 0;
    for (size_t i = 0; i < complete.calls.size(); ++i) {
      if (complete.calls[i].kind == call_kind::write) last = i;
    }
    return last;
  };
  p.places = {
      {{name, call_kind::open_existing}, {"0001:0002"}},
      {{name, call_kind::read}, {"0001:0003", "0001:0005"}},
      {{name, call_kind::close}, {"0001:0007"}},
      {{console_name, call_kind::write},
       {"0001:0008", "0001:0009", "0001:000A", "0001:000B", "0001:000C", "0000:0002"}},
  };
  return p;
}

const node_kind console_kinds[] = {node_kind::regular, node_kind::character_device};

const char* console_text(node_kind console) {
  return console == node_kind::regular ? "standard output to a file" : "standard output a device";
}

struct program_param {
  const char* name;
  program_fixture (*make)();
};

class fault_sweep : public ::testing::TestWithParam<program_param> {};

TEST_P(fault_sweep, EveryFailingCallStopsTheRunAtItsStep) {
  const program_fixture p = GetParam().make();
  for (node_kind console : console_kinds) {
    SCOPED_TRACE(console_text(console));
    const observed complete = run(p, console, {});
    ASSERT_EQ(complete.status, 0) << visible(complete.console);
    int failed_runs = 0;
    for (const fault_case& c : fault_cases) {
      std::vector<size_t> targets;
      for (size_t i = 0; i < complete.calls.size(); ++i) {
        if (complete.calls[i].kind == c.kind) targets.push_back(i);
      }
      for (size_t n = 1; n <= targets.size() + 1 && failed_runs < 5; ++n) {
        fault f{.kind = c.kind,
                .nth = static_cast<int>(n),
                .failure = c.failure,
                .short_count = c.short_count};
        if (n > targets.size()) {
          // Past the last call: no fault at all.
          observed seen = run(p, console, {f});
          EXPECT_TRUE(seen.status == 0 && seen.files == complete.files) << c.what;
          continue;
        }
        size_t target = targets[n - 1];
        if (c.from_then_on) {
          f.handle = complete.calls[target].handle;
          f.nth = 0;
          for (size_t i = 0; i <= target; ++i) {
            if (complete.calls[i].kind == c.kind && complete.calls[i].handle == f.handle) ++f.nth;
          }
          f.from_then_on = true;
        }
        observed seen = run(p, console, {f});
        std::string problem =
            check_fault(p, console == node_kind::character_device, complete, seen, target, c);
        if (!problem.empty()) ++failed_runs;
        EXPECT_EQ(problem, "") << c.what << ", call " << n << " of its kind, on "
                               << complete.call_files[target] << "; console "
                               << visible(seen.console.substr(
                                      seen.console.size() -
                                      std::min<size_t>(80, seen.console.size())));
      }
    }
  }
}

TEST_P(fault_sweep, AnInterruptAtAnyCallEndsWith255KeepingWhatWasWritten) {
  const program_fixture p = GetParam().make();
  for (node_kind console : console_kinds) {
    SCOPED_TRACE(console_text(console));
    const observed complete = run(p, console, {});
    size_t late_from = p.last_step(complete);
    std::map<call_kind, int> ordinal;
    int failed_runs = 0;
    for (size_t target = 0; target < complete.calls.size() && failed_runs < 5; ++target) {
      call_kind kind = complete.calls[target].kind;
      int nth = ++ordinal[kind];
      if (kind == call_kind::identify || kind == call_kind::identify_handle ||
          kind == call_kind::read_link || kind == call_kind::kind_of || kind == call_kind::start ||
          kind == call_kind::restore || kind == call_kind::end_process)
        continue;
      observed seen = run(p, console, {fault{.kind = kind, .nth = nth, .raise_interrupt = true}});
      std::string problem = check_interrupt(p, complete, seen, target, late_from);
      if (!problem.empty()) ++failed_runs;
      EXPECT_EQ(problem, "") << "interrupt at call " << target << " on "
                             << complete.call_files[target];
    }
  }
}

INSTANTIATE_TEST_SUITE_P(programs, fault_sweep,
                         ::testing::Values(program_param{"b5_norm", b5_norm_fixture},
                                           program_param{"enc_detect", enc_detect_fixture}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
