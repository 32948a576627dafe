/*
 * Joins run-time numbers to fixed wording, each call returning a new string.
 */
#include "messages.hpp"

#include "image/image.hpp"

namespace pairswap::messages {

// That text spells the size out in digits, so changing ImageSize alone stops the build.
static_assert(ImageSize == 524288, "TooLargeReason names the image size");

std::string FilesDropped(int count) {
  return std::to_string(count) + " files were dropped at once; drop one image file on pairswap.exe";
}

std::string ArgumentsGiven(int count) {
  return std::to_string(count) + " arguments were given; a path with spaces goes between quotes";
}

// The sentence holds only for a `room` below ImageSize; the caller compares them first.
std::string DeviceTooSmall(std::uint64_t room) {
  return "the device has room for " + std::to_string(room) + " bytes, fewer than the image's " +
         std::to_string(ImageSize);
}

}  // namespace pairswap::messages
