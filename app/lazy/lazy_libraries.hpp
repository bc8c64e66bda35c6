// The lazy library layer of the launcher (resolve.cpp): libcurl, libssl,
// libcrypto and libzip are loaded at the first call into them.
#pragma once

namespace quillomere {

// Loads a library by its soname, or ends the program with a message that
// names it (status 101): a launcher that cannot load one of its libraries
// cannot go on with the step that needs it.
void* load_library_or_exit(const char* soname);

}  // namespace quillomere
