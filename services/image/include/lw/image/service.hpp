// The image service: pictures kept in memory behind handles, made from raw
// RGB or RGBA pixels, resized with a separable filter and encoded as JPEG.
//
// Commands (each a task on the runtime):
//   from_vec_rgb / from_vec_rgba {width, height, data} -> handle
//   image_info {imageHandle}                           -> {width, height}
//   image_bytes {imageHandle}                          -> base64 of the buffer
//   jpeg_encode {imageHandle, quality}                 -> base64 of a JPEG file
//   resize {imageHandle, nwidth, nheight, filter}      -> null
//   destroy_image {imageHandle}                        -> null
// The set-up creates the picture table.
#pragma once

#include "lw/plugin.hpp"

namespace lw::image {

Plugin plugin();

}  // namespace lw::image
