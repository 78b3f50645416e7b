// How `slist show` writes an entry, in its two forms. The text form is one
// line of five fields, aligned for people and split at spaces for scripts:
//
//   INDEX KEY FLAGS STAMP DATE
//   "  4       4711 0x00000003  1700000000 2023-11-14T22:13:20Z"
//
// INDEX and KEY in decimal, FLAGS as eight hexadecimal digits after "0x",
// STAMP in decimal, and DATE the stamp as a UTC date and time (ISO 8601).
// The JSON form is one object, {"index": I, "key": K, "flags": F, "stamp":
// S, "date": "DATE"}, the first four decimal numbers, and DATE the string
// the text form shows. The verify form is a line for a batch to
// check the list against, "verify INDEX KEY FLAGS STAMP" with the numbers
// as in the text form but unaligned, or "verify INDEX free" for an entry
// whose key is 0:
//
//   "verify 4 4711 0x00000003 1700000000"
#ifndef SLIST_COMMAND_ENTRY_TEXT_H_
#define SLIST_COMMAND_ENTRY_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include <slist/slist.h>

namespace slist_cli {

// Room for the longest line of either form, with its newline and a 0.
inline constexpr size_t kEntryTextSize = 128;

// The line of entry `index`, with its newline; returns its length.
size_t format_entry_line(char (&line)[kEntryTextSize], int index, const slist_entry& e);

// The JSON object of entry `index`, without a separator; returns its length.
size_t format_entry_json(char (&text)[kEntryTextSize], int index, const slist_entry& e);

// The verify line of entry `index`, with its newline; returns its length.
size_t format_entry_verify(char (&line)[kEntryTextSize], int index, const slist_entry& e);

// The fields of a used entry's verify line, "4711 0x00000003 1700000000",
// without a newline; returns their length.
size_t format_entry_fields(char (&text)[kEntryTextSize], const slist_entry& e);

// "2023-11-14T22:13:20Z" for 1700000000; returns its length.
size_t format_stamp_date(char (&date)[32], int32_t stamp);

// The table as `slist show` prints it: its used entries (every entry with
// `all`) in one of the three forms, the JSON one a whole array.
enum class list_form { lines, json, verify };
std::string list_text(bool all, list_form form);

}  // namespace slist_cli

#endif  // SLIST_COMMAND_ENTRY_TEXT_H_
