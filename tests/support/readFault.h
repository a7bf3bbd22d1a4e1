// readFault: faults injected into read(2) for one file, for tests of how a
// whole-file reader ends when the system's reads come up short or are
// interrupted. Linking readFault.cpp puts a read() in front of the C
// library's for the whole test program (the engine's shared library too); it
// passes every read through unless the descriptor is open on the armed file.
#pragma once

#include <cstddef>
#include <string>

namespace imotest {

enum class ReadFault {
    kNone,
    kShortThenEnd,  // the first read brings at most `limit` bytes, later reads the end of the file
    kPartial,       // every read brings at most `limit` bytes
    kInterrupt,     // the first read fails with EINTR, later reads pass through
};

// Arms the fault for descriptors open on the file at path (same device and
// inode); Disarm (or the destructor) passes every read through again.
class ReadFaultScope {
public:
    ReadFaultScope(const std::string &path, ReadFault fault, size_t limit = 0);
    ~ReadFaultScope();
    ReadFaultScope(const ReadFaultScope &) = delete;
    ReadFaultScope &operator=(const ReadFaultScope &) = delete;
    // How many reads of the armed file were changed by the fault.
    int Hits() const;
};

}  // namespace imotest
