// Files dragged onto a window of ours from outside reach the page as the
// events "qm://drag-enter", "qm://drag-leave" and "qm://drag-drop" with
// {paths: [...]}; a drag inside the page stays WebKit's own.
#pragma once

#include <string>
#include <vector>

namespace quillomere {

// The paths of "text/uri-list" data that are local files.
std::vector<std::string> local_paths_from_uri_list(const std::string& uri_list);

}  // namespace quillomere
