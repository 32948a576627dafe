// Moving the image between files and memory.
#pragma once

#include "image/image.hpp"
#include "os/path.hpp"
#include "os/status.hpp"
#include "os/system.hpp"

namespace pairswap {

// Copies the file at `path` into the start of `image`; what the file does not
// cover keeps its value. Reads until end of file, so pipes and devices work.
// A directory, or more than ImageSize bytes, is refused.
Status LoadInputImage(const PathChar* path, ImageBuffer& image);

// Writes the whole image to `path` without ever leaving a damaged file there.
// See save.cpp.
Status SaveOutputImage(System& system, const PathChar* path, const ImageBuffer& image);

}  // namespace pairswap
