#pragma once

#include <cstdint>
#include <string>

// Ogg files for tests: their pages altered in place, each page's checksum made good again.
namespace oggfile {

// Raises the granule position of the file's last page by the samples, so that it claims more
// music than it holds. False, with the bytes unchanged, when they are not a chain of Ogg pages.
bool raiseLastGranule(std::string& file, int64_t samples);

} // namespace oggfile
