#include "programs/b5_norm/output_guard.h"

#include <string>

#include "runtime/frame.h"
#include "runtime/host_io.h"
#include "runtime/path_parts.h"

namespace b5_norm {
namespace {

constexpr int link_depth_limit = 40;

struct file_place {
  runtime::file_identity file;       // where the name exists
  runtime::file_identity directory;  // where it does not: the directory it would be made in
  std::string entry;                 // and the name it would have there
};

// Where `name` is, or would be made: dangling links are followed to the
// entry that creating the name would make.
file_place locate(std::string name) {
  runtime::platform& host = runtime::host();
  file_place place;
  place.file = host.identify(name.c_str());
  if (place.file.exists) return place;
  char target[4096];
  for (int depth = 0; depth < link_depth_limit; ++depth) {
    int64_t length = host.read_link(name.c_str(), target, sizeof target);
    if (length < 0 || length >= static_cast<int64_t>(sizeof target)) break;
    std::string next(target, static_cast<size_t>(length));
    name = runtime::root_length(next) > 0 ? next : runtime::directory_part(name) + "/" + next;
  }
  place.directory = host.identify(runtime::directory_part(name).c_str());
  place.entry = runtime::entry_part(name);
  return place;
}

bool same_place(const file_place& a, const file_place& b) {
  if (a.file.exists || b.file.exists) return runtime::same_file(a.file, b.file);
  return !a.entry.empty() && runtime::same_name(a.entry, b.entry) &&
         runtime::same_file(a.directory, b.directory);
}

}  // namespace

bool output_is_protected(std::string_view input_name, std::string_view output_name) {
  if (runtime::same_name(output_name, "b5_stand.txt")) return true;
  file_place output = locate(std::string(output_name));
  runtime::platform& host = runtime::host();
  // The input and the table exist when the run needs them; the log may
  // still have to be made.
  if (runtime::same_file(output.file, host.identify(std::string(input_name).c_str()))) return true;
  if (runtime::same_file(output.file, host.identify("b5_stand.txt"))) return true;
  // The file, pipe or terminal that standard output goes to would get the
  // progress lines among the text. The null device keeps nothing either way.
  const runtime::text_file& console = runtime::console_output;
  if (console.kind != runtime::stream_kind::null_device &&
      runtime::same_file(output.file, host.identify_handle(console.handle)))
    return true;
  return same_place(output, locate("protokol.txt"));
}

}  // namespace b5_norm
