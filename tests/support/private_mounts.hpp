// Runs of the tool in a mount namespace of their own (unshare), where a test
// mounts what it needs (a small tmpfs, a file over the output, nothing over
// /proc) without touching the machine's own mounts: all of it goes with the
// run, whatever happens.
#pragma once

#include <string>
#include <vector>

namespace pairswap::testing {

// A wrapper that runs the shell `script` as root in a private mount
// namespace; the script starts the tool as "$@".
std::vector<std::string> InPrivateMounts(const std::string& script);

// Why a run cannot have mounts of its own here (not root, unshare or one of
// the other commands in `also`, space-separated, missing); empty when it can.
std::string PrivateMountsMissing(const std::string& also = "");

// The sanitizers' runtime reads /proc as the tool starts: a run without it
// fails before the tool does anything.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool ToolNeedsProc = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool ToolNeedsProc = true;
#else
inline constexpr bool ToolNeedsProc = false;
#endif
#else
inline constexpr bool ToolNeedsProc = false;
#endif

// A wrapper that runs the tool with no /proc (a bare chroot, some
// containers): an empty tmpfs mounted over it.
std::vector<std::string> WithoutProc();
// Why a run without /proc cannot be made here; empty when it can.
std::string WithoutProcMissing();

}  // namespace pairswap::testing
