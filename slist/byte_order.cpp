// Conversion of the table between host and file byte order.
#include "slist/byte_order.h"

#include <slist/slist.h>

#include <bit>
#include <cstdint>

namespace slist_detail {

namespace {

constexpr uint32_t swap_bytes(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
}

// Swapping is its own inverse, so one routine serves both directions.
void swap_table_if_big_endian() {
  if constexpr (std::endian::native == std::endian::big) {
    for (slist_entry& e : slist_table) {
      e.key = swap_bytes(e.key);
      e.flags = swap_bytes(e.flags);
      e.stamp = static_cast<int32_t>(swap_bytes(static_cast<uint32_t>(e.stamp)));
    }
  }
}

static_assert(swap_bytes(0x11223344u) == 0x44332211u);

}  // namespace

void table_to_file_order() { swap_table_if_big_endian(); }
void table_to_host_order() { swap_table_if_big_endian(); }

}  // namespace slist_detail
