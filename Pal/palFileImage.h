// palFileImage: reading a whole file into a PAL heap block (INI images and
// resource files).
#pragma once

#include <cstdint>
#include <cwchar>

namespace pal {

// Opens pPath (or pWide when pPath is null) for reading, reads every byte into
// a new block of size + extra bytes and closes the file. *pulRead is the count
// of bytes actually read (a file that shrank gives fewer). Returns 0, 12 for
// the allocation, or the file layer's error; on failure *ppData is null.
int32_t FileImageRead(const char *pPath, const wchar_t *pWide, uint64_t ulExtra, uint8_t **ppData, uint64_t *pulRead);

}  // namespace pal
