/*
 * Simulates the host in memory, so that the runtime's file and process calls can be tested without
 * a real disk. Names lead through links to nodes, which hold the data, while handles hold a node's
 * name, a position and access rights. Most calls first ask take_fault whether an injected fault
 * applies, then act on the nodes, and end by adding themselves to the log that tests search by
 * mark, kind and handle. Ending the process is an exception, which run_to_end turns into a status.
 */
#include "tests/support/fake_platform.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "runtime/failure.h"

namespace test_support {

using runtime::host_result;
using namespace runtime;  // the failure codes and the host's types

// Handles 0 to 2 are open from the start, 0 for reading only and the other two for writing only.
// Standard input is an empty stream until a test gives it data.
fake_platform::fake_platform() {
  add_file(stdin_name, {}, node_kind::stream);
  add_file(stdout_name, {}, node_kind::character_device);
  add_file(stderr_name, {}, node_kind::character_device);
  handles_[0] = {stdin_name, 0, true, false};
  handles_[1] = {stdout_name, 0, false, true};
  handles_[2] = {stderr_name, 0, false, true};
}

// An existing node of this name is reset completely, its read-only mark included, and gets a new
// identity number. The name is used as given, without following links.
node& fake_platform::add_file(const std::string& name, std::string data, node_kind kind) {
  node& made = nodes_[name];
  made = node{};
  made.kind = kind;
  made.data = std::move(data);
  made.identity = {true, 1, 0, next_id_++};
  return made;
}

void fake_platform::add_directory(const std::string& name) {
  add_file(name, {}, node_kind::directory);
}

// Links live apart from the nodes, and the target need not exist: creating a file through such a
// link makes the target.
void fake_platform::add_link(const std::string& name, const std::string& target) {
  links_[name] = target;
}

// Follows at most eight links, so a loop ends instead of hanging: with a to b and b to a, the
// result for a is a again. Only whole names are looked up, so a link in the directory part is not
// followed.
std::string fake_platform::resolve(const std::string& name) const {
  std::string current = name;
  for (int depth = 0; depth < 8; ++depth) {
    auto link = links_.find(current);
    if (link == links_.end()) return current;
    current = link->second;
  }
  return current;
}

bool fake_platform::exists(const std::string& name) const {
  return nodes_.count(resolve(name)) != 0;
}

// Throws for an unknown name, because a lookup that made an empty node would hide a mistyped name
// in a test.
node& fake_platform::file(const std::string& name) {
  auto found = nodes_.find(resolve(name));
  if (found == nodes_.end()) throw std::logic_error("no such fake file: " + name);
  return found->second;
}

// The mark is an index into the log, and handle -1 accepts calls on all handles. The result is a
// copy, so later calls do not change it.
std::vector<host_call> fake_platform::calls_since(size_t mark, call_kind kind, int handle) const {
  std::vector<host_call> found;
  for (size_t i = mark; i < log_.size(); ++i) {
    if (log_[i].kind == kind && (handle == -1 || log_[i].handle == handle))
      found.push_back(log_[i]);
  }
  return found;
}

// Gives the sizes the caller asked for, not the bytes taken: a write of 4 cut to 2 by a fault,
// followed by the rest, shows as 4 and 2. Failed writes are listed as well.
std::vector<size_t> fake_platform::write_sizes(int handle, size_t mark) const {
  std::vector<size_t> sizes;
  for (const host_call& call : calls_since(mark, call_kind::write, handle))
    sizes.push_back(call.size);
  return sizes;
}

size_t fake_platform::count(call_kind kind, int handle, size_t mark) const {
  return calls_since(mark, kind, handle).size();
}

// Must be asked exactly once per host call, because asking counts. Each matching fault counts the
// call even when an earlier one in the list hits, so faults for the 1st and 2nd write hit two
// successive writes. When two are due together, the one injected first wins.
const fault* fake_platform::take_fault(call_kind kind, int handle) {
  const fault* hit = nullptr;
  for (fault& f : faults_) {
    if (f.kind != kind || (f.handle != -1 && f.handle != handle)) continue;
    ++f.seen;
    if (hit == nullptr && (f.seen == f.nth || (f.from_then_on && f.seen > f.nth))) hit = &f;
  }
  // The interrupt becomes pending during the call itself, as if it had arrived while the host was
  // working.
  if (hit != nullptr && (hit->raise_interrupt || hit->cut_short)) interrupt_ = true;
  // A fault that only raises the interrupt lets the call go ahead.
  if (hit != nullptr && hit->failure == 0 && hit->short_count < 0 && !hit->cut_short)
    return nullptr;
  return hit;
}

// The result is built from the record being logged, so the log and the caller see the same
// outcome.
host_result fake_platform::logged(host_call call) {
  log_.push_back(call);
  return {call.value, call.failure, call.interrupted};
}

namespace {

// The call as the fault makes it fail.
void fail_as(host_call& call, const fault& f) {
  call.value = -1;
  call.interrupted = f.cut_short;
  call.failure = f.failure;
  // A call cut short with no code of its own still needs one, or its failure would read as 0,
  // which means success.
  if (f.cut_short && f.failure == 0) call.failure = general_failure;
}

}  // namespace

// Takes the lowest free number from 3 up, so a closed handle's number is used again by the next
// opening.
host_result fake_platform::open_as(const std::string& name, bool can_read, bool can_write) {
  int handle = 3;
  while (handles_.count(handle) != 0)
    ++handle;
  // The resolved name is stored, so changing a link later does not move a handle that is already
  // open.
  handles_[handle] = {resolve(name), 0, can_read, can_write};
  return {handle, 0};
}

namespace {

// The size is recorded as asked for, before a fault can reduce the count.
host_call on_handle(call_kind kind, int handle, size_t size = 0) {
  host_call call{kind};
  call.handle = handle;
  call.size = size;
  return call;
}

host_call by_name(call_kind kind, const char* name) {
  host_call call{kind};
  call.name = name;
  return call;
}

// The directory part of a name, or "" for a name without one.
std::string directory_of(const std::string& name) {
  size_t slash = name.rfind('/');
  // "missing/log.txt" gives "missing". A name directly under the root gives "", which
  // directory_exists takes as present.
  return slash == std::string::npos || slash == 0 ? std::string() : name.substr(0, slash);
}

}  // namespace

bool fake_platform::directory_exists(const std::string& name) const {
  if (name.empty()) return true;  // the current directory or the root
  auto found = nodes_.find(resolve(name));
  return found != nodes_.end() && found->second.kind == node_kind::directory;
}

// The checks run in a fixed order: an injected fault, a missing name, a directory, then write
// access to a read-only file. Only a call that passes them all takes up a handle.
host_result fake_platform::open_existing(const char* name, int access_code) {
  host_call call = by_name(call_kind::open_existing, name);
  if (const fault* f = take_fault(call.kind, -1)) {
    fail_as(call, *f);
    return logged(call);
  }
  std::string target = resolve(name);
  auto found = nodes_.find(target);
  // Access code 0 only reads, 1 only writes, and other codes do both.
  bool wants_write = access_code != 0;
  if (found == nodes_.end()) {
    // Tells a missing file in an existing directory from a missing directory, since the two have
    // different codes.
    call.failure = directory_exists(directory_of(target)) ? file_not_found : path_not_found;
  } else if (found->second.kind == node_kind::directory) {
    call.failure = access_denied;
  } else if (wants_write && found->second.read_only) {
    call.failure = access_denied;
  } else {
    host_result opened = open_as(name, access_code != 1, wants_write);
    call.value = opened.value;
    return logged(call);
  }
  call.value = -1;
  return logged(call);
}

// The handle can only write. All refusals come before the node is touched, so a refused file keeps
// its contents.
host_result fake_platform::create(const char* name) {
  host_call call = by_name(call_kind::create, name);
  if (const fault* f = take_fault(call.kind, -1)) {
    fail_as(call, *f);
    return logged(call);
  }
  std::string target = resolve(name);
  auto found = nodes_.find(target);
  if (found != nodes_.end() && found->second.kind == node_kind::directory) {
    call.failure = access_denied;
  } else if (found != nodes_.end() && found->second.read_only) {
    call.failure = access_denied;
  } else if (!directory_exists(directory_of(target))) {
    call.failure = path_not_found;
  } else {
    if (found == nodes_.end()) {
      add_file(target);
    } else if (found->second.kind == node_kind::regular) {
      // Only a regular file is emptied. A device or stream of that name is simply opened.
      found->second.data.clear();
    }
    call.value = open_as(target, false, true).value;
    return logged(call);
  }
  call.value = -1;
  return logged(call);
}

// The common start of read and write. It gives the open handle when the transfer may go ahead,
// perhaps with count lowered by a fault, or null with the failure already in the call. The value
// stays -1 until the caller sets the bytes moved.
fake_platform::open_handle* fake_platform::transfer(host_call& call, size_t& count, bool reading) {
  const fault* f = take_fault(call.kind, call.handle);
  auto open = handles_.find(call.handle);
  call.value = -1;
  // A fault that only shortens the transfer does not fail it. It still needs a usable handle and
  // is applied below.
  if (f != nullptr && (f->failure != 0 || f->cut_short)) {
    fail_as(call, *f);
  } else if (open == handles_.end() ||
             !(reading ? open->second.can_read : open->second.can_write)) {
    call.failure = invalid_handle;
  } else {
    if (f != nullptr && f->short_count >= 0)
      count = std::min(count, static_cast<size_t>(f->short_count));
    return &open->second;
  }
  return nullptr;
}

host_result fake_platform::read(int handle, uint8_t* buffer, size_t count) {
  host_call call = on_handle(call_kind::read, handle, count);
  if (open_handle* open = transfer(call, count, true)) {
    node& source = nodes_[open->name];
    size_t position = static_cast<size_t>(open->position);
    // The comparison comes first because the sizes are unsigned: after a seek past the end, the
    // subtraction would wrap to a huge count. The end of the data gives 0 bytes and no failure.
    size_t available = position < source.data.size() ? source.data.size() - position : 0;
    size_t given = std::min(count, available);
    // Limits what one read of a stream or device returns, so callers meet short reads even when
    // more data is there.
    if (source.kind != node_kind::regular && source.read_chunk != 0)
      given = std::min(given, source.read_chunk);
    if (given > 0) std::memcpy(buffer, source.data.data() + position, given);
    open->position += static_cast<int64_t>(given);
    call.value = static_cast<int64_t>(given);
  }
  return logged(call);
}

host_result fake_platform::write(int handle, const uint8_t* buffer, size_t count) {
  host_call call = on_handle(call_kind::write, handle, count);
  if (open_handle* open = transfer(call, count, false)) {
    node& target = nodes_[open->name];
    if (target.kind == node_kind::null_device) {
      // discarded
    } else if (target.kind == node_kind::regular) {
      size_t position = static_cast<size_t>(open->position);
      // Bytes inside the file are overwritten in place and the file grows only as needed. With 3
      // bytes of data, writing 2 at position 5 gives 7 bytes, with zeros at 3 and 4.
      if (target.data.size() < position + count) target.data.resize(position + count);
      std::memcpy(target.data.data() + position, buffer, count);
      open->position += static_cast<int64_t>(count);
    } else {
      // Streams and devices have no position, so bytes go to the end of what was written before.
      target.data.append(reinterpret_cast<const char*>(buffer), count);
    }
    call.value = static_cast<int64_t>(count);
  }
  return logged(call);
}

host_result fake_platform::seek(int handle, int64_t offset, runtime::seek_origin origin) {
  host_call call = on_handle(call_kind::seek, handle);
  const fault* f = take_fault(call.kind, handle);
  auto open = handles_.find(handle);
  call.value = -1;
  if (f != nullptr) {
    fail_as(call, *f);
  } else if (open == handles_.end()) {
    call.failure = invalid_handle;
  } else if (nodes_[open->second.name].kind != node_kind::regular) {
    call.failure = general_failure;  // no seeking in a stream
  } else {
    int64_t base = origin == runtime::seek_origin::start ? 0
                   : origin == runtime::seek_origin::current
                       ? open->second.position
                       : static_cast<int64_t>(nodes_[open->second.name].data.size());
    // A position before the start is refused and the old one stays, while one past the end is
    // allowed. In a file of 10 bytes, -4 from the end gives 6.
    if (base + offset < 0) {
      call.failure = general_failure;
    } else {
      open->second.position = base + offset;
      call.value = open->second.position;
    }
  }
  return logged(call);
}

host_result fake_platform::size(int handle) {
  host_call call = on_handle(call_kind::size, handle);
  const fault* f = take_fault(call.kind, handle);
  auto open = handles_.find(handle);
  if (f != nullptr) {
    fail_as(call, *f);
  } else if (open == handles_.end()) {
    call.value = -1;
    call.failure = invalid_handle;
  } else {
    const node& target = nodes_[open->second.name];
    // Something other than a regular file has size -1 with no failure code, so the caller has to
    // look at the value.
    call.value = target.kind == node_kind::regular ? static_cast<int64_t>(target.data.size()) : -1;
  }
  return logged(call);
}

uint16_t fake_platform::close(int handle, bool written) {
  host_call call = on_handle(call_kind::close, handle);
  // The log's value carries the written flag, which lets a test see what the caller passed.
  call.value = written;
  const fault* f = take_fault(call.kind, handle);
  auto open = handles_.find(handle);
  if (open == handles_.end()) {
    call.failure = invalid_handle;
  } else {
    // A failed close still releases the handle, as on Linux.
    handles_.erase(open);
    if (f != nullptr) call.failure = f->failure;
  }
  logged(call);
  return call.failure;
}

runtime::stream_kind fake_platform::kind_of(int handle) {
  host_call call = on_handle(call_kind::kind_of, handle);
  auto open = handles_.find(handle);
  // An unknown handle counts as a regular file. Together with streams and directories it is
  // reported as disk, since only the two device kinds are told apart.
  node_kind kind = open != handles_.end() ? nodes_[open->second.name].kind : node_kind::regular;
  runtime::stream_kind found = kind == node_kind::character_device ? runtime::stream_kind::device
                               : kind == node_kind::null_device ? runtime::stream_kind::null_device
                                                                : runtime::stream_kind::disk;
  call.value = static_cast<int64_t>(found);
  logged(call);
  return found;
}

// Follows links, so a link and its target have the same identity. An unknown name gives a default
// identity.
runtime::file_identity fake_platform::identify(const char* name) {
  host_call call = by_name(call_kind::identify, name);
  logged(call);
  std::string target = resolve(name);
  if (target == "." || target == "/") return {true, 1, 0, 1};  // always there
  auto found = nodes_.find(target);
  return found == nodes_.end() ? runtime::file_identity{} : found->second.identity;
}

runtime::file_identity fake_platform::identify_handle(int handle) {
  logged(on_handle(call_kind::identify_handle, handle));
  auto open = handles_.find(handle);
  return open == handles_.end() ? runtime::file_identity{} : nodes_[open->second.name].identity;
}

// Reads one link without following it further. The text is cut to the capacity and gets no
// terminating zero, so the caller must use the returned length; -1 means the name is not a link.
int64_t fake_platform::read_link(const char* name, char* buffer, size_t capacity) {
  host_call call = by_name(call_kind::read_link, name);
  auto link = links_.find(name);
  call.value = -1;
  if (link != links_.end()) {
    size_t length = std::min(capacity, link->second.size());
    std::memcpy(buffer, link->second.data(), length);
    call.value = static_cast<int64_t>(length);
  }
  return logged(call).value;
}

void fake_platform::start(void (*on_division_fault)()) {
  logged(host_call{call_kind::start});
  // Kept so that a test can call the handler itself, without a real division fault.
  division_fault_handler = on_division_fault;
}

void fake_platform::restore() {
  logged(host_call{call_kind::restore});
}

void fake_platform::end_process(int status) {
  host_call call{call_kind::end_process};
  call.value = status;
  logged(call);
  // The caller must not go on after this call, yet the test process has to live, so control leaves
  // by an exception.
  throw process_ended{status};
}

// Gives the status the body ended with, or -1 when it returned normally. Other exceptions pass
// through to the test.
int run_to_end(const std::function<void()>& body) {
  try {
    body();
  } catch (const process_ended& ended) {
    return ended.status;
  }
  return -1;
}

}  // namespace test_support
