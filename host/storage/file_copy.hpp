// Copying a file's bytes into another file without passing them through this process:
// the kernel copies them, or, on file systems that can, shares the blocks outright.
#pragma once

#include <cstdint>

// Appends everything from `from`'s current offset to its end at `to`'s current offset.
// Falls back to reading and writing where the kernel cannot copy between the two.
// Returns 0 or the errno of the failure.
int copy_to_end(int from, int to);

// Appends exactly `length` bytes from `from` at `offset` to `to`'s current offset, leaving
// `from`'s own offset alone. EIO when the file holds fewer bytes than that.
int copy_range(int from, std::uint64_t offset, std::uint64_t length, int to);
