// The list file stores every field little-endian. These convert the whole
// table in place between that order and the host's. On a little-endian host
// they do nothing, and the table moves to and from the file as one raw block.
#ifndef SLIST_BYTE_ORDER_H_
#define SLIST_BYTE_ORDER_H_

namespace slist_detail {

void table_to_file_order();
void table_to_host_order();

}  // namespace slist_detail

#endif  // SLIST_BYTE_ORDER_H_
