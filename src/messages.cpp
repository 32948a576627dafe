/*
 * Builds the device-size sentence at run time and stops compilation if a fixed text's 524288 stops
 * matching ImageSize.
 */
#include "messages.hpp"

#include "image/image.hpp"

namespace pairswap::messages {

static_assert(ImageSize == 524288, "TooLargeReason names the image size");

std::string DeviceTooSmall(std::uint64_t room) {
  return "the device has room for " + std::to_string(room) + " bytes, fewer than the image's " +
         std::to_string(ImageSize);
}

}  // namespace pairswap::messages
