// pilFileInternal: file calls of the Linux layer that the module uses itself and
// that do not leave the library (hidden, reached through the static archives).
#pragma once

#include <cstddef>
#include <cstdint>

namespace pil {

// Creates a directory of its own below pBase (an absolute path) that only the
// calling user can enter (mode 0700), named pPrefix followed by six random
// characters, and writes its path, without a trailing '/', into pOut. Returns 0,
// 22 when pBase is not absolute, 132 when the path does not fit outSize, or the
// system's error number.
int32_t FileDirCreateUnique(char *out, size_t outSize, const char *base, const char *prefix);

}  // namespace pil
