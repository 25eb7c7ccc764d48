// How the browser view paints, chosen from the graphics hardware.
#pragma once

#include <string>

namespace lw::platform {

// Whether a GPU's render node in `dri_folder` can be opened for reading and
// writing. Without one, OpenGL is a software rasterizer.
bool gpu_render_node_available(const std::string& dri_folder = "/dev/dri");

// Without a GPU render node the browser's web processes paint on the CPU:
// painting through a software OpenGL takes several times as long (a page of
// cards with rounded borders). A choice already in the environment is kept.
// Sets the process environment, which the web processes inherit: call it
// before any other thread starts.
void choose_painting(const std::string& dri_folder = "/dev/dri");

}  // namespace lw::platform
