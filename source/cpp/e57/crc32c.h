#pragma once

#include <cstddef>
#include <cstdint>

namespace e57 {

/// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78, register starting at all ones, result inverted) of
/// `size` bytes. "123456789" gives 0xE3069283. Uses the processor's instruction where it has one.
std::uint32_t Crc32c(const void* data, std::size_t size);

}  // namespace e57
