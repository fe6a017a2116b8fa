/*
 * Routes host calls to the installed platform, a null pointer standing for the real host.
 */
#include "common/platform.h"

namespace common {
namespace {

platform* current = nullptr;

}  // namespace

platform& host() {
  return current != nullptr ? *current : real_host();
}

platform* use_platform(platform* replacement) {
  // Null is resolved here, so the caller gets an object it can reinstall.
  platform* old = current != nullptr ? current : &real_host();
  current = replacement;
  return old;
}

}  // namespace common
