// Moving the image between files and memory.
#pragma once

#include "image/image.hpp"
#include "os/path.hpp"
#include "os/status.hpp"
#include "os/system.hpp"

namespace pairswap {

// Copies the file at `path` into the start of `image`; what the file does not
// cover keeps its value. Reads until end of file, so pipes and devices work,
// unless the input is to be converted in place: that needs a regular file.
// A directory, or more than ImageSize bytes, is refused.
Status LoadInputImage(const PathChar* path, ImageBuffer& image, bool in_place);

// The paths a failed save's message may need beyond the output's own.
struct SavedNames {
  Path link_target;  // the failure is about the target of a link the output's path leads through
  Path left_behind;  // a new file beside the output that could not be removed
};

// Writes the whole image to `path` without ever leaving a damaged file there.
// See save.cpp.
Status SaveOutputImage(System& system, const PathChar* path, const ImageBuffer& image, SavedNames& names);

}  // namespace pairswap
