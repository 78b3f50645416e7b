// Loading and saving the table as the list file, and what is kept between
// the calls: which file the last load of a name read, and its bytes.
#include <fcntl.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include <slist/slist.h>

#include "slist/byte_order.h"
#include "slist/file_identity.h"
#include "slist/file_replacement.h"
#include "slist/list_hold.h"
#include "slist/list_state.h"
#include "slist/sys.h"
#include "slist/whole_io.h"
#include "slist/whole_table.h"

using slist_detail::clear_table;
using slist_detail::drop_transient_flags;
using slist_detail::file_identity;
using slist_detail::file_replacement;
using slist_detail::g_state;
using slist_detail::given_name;
using slist_detail::held_absent;
using slist_detail::held_file;
using slist_detail::held_reader;
using slist_detail::held_writer;
using slist_detail::hold_moves_to;
using slist_detail::hold_sees_save;
using slist_detail::identity_of;
using slist_detail::look_up_name;
using slist_detail::old_list;
using slist_detail::read_whole;
using slist_detail::remember_failed_load;
using slist_detail::remember_load;
using slist_detail::replacement_begin;
using slist_detail::replacement_finish;
using slist_detail::replacement_start;
using slist_detail::table_is_free;
using slist_detail::table_to_file_order;
using slist_detail::table_to_host_order;
using slist_detail::touch_state;

namespace {

// The bytes the last load read, or the last save wrote, in file order: a
// save replaces a list only while it still holds exactly these. Page-aligned,
// so that the 12,000 bytes touch three pages and no more.
alignas(4096) unsigned char g_contents[sizeof slist_table];

// Copied in pieces of 2 KB: the C library copies larger blocks with
// `rep movsb`, which instruction counts (callgrind) count a byte at a time,
// 12,000 for the table, where the pieces' vector loop takes about 1,000.
constexpr size_t kCopyPiece = 2048;

// The bytes of a list whose every entry is free. Never written, so that its
// pages stay untouched unless a later save compares a file with them.
alignas(4096) unsigned char g_free_list[sizeof slist_table];

// Notes the table, in file order, as what the list holds, and returns where
// those bytes are kept: a free table (a new list, say) needs no copy.
const unsigned char* note_contents(bool is_free) {
  if (is_free) return g_free_list;
  const auto* from = reinterpret_cast<const unsigned char*>(slist_table);
  for (size_t done = 0; done < sizeof g_contents; done += kCopyPiece) {
    const size_t left = sizeof g_contents - done;
    std::memcpy(g_contents + done, from + done, left < kCopyPiece ? left : kCopyPiece);
  }
  return g_contents;
}

// A load that failed gives `result`, with errno `error`.
int remember_failure(given_name& name, int result, int error) {
  remember_failed_load(name);
  errno = error;
  return result;
}

int bad_name_given() {
  errno = EINVAL;
  return SLIST_BAD_NAME;
}

bool last_load_failed(const given_name& name) {
  return name.kept && g_state.loaded.known && g_state.loaded.failed;
}

const file_identity* remembered(const given_name& name) {
  return name.kept && g_state.loaded.known ? &g_state.loaded.file : nullptr;
}

// Hands the new list, once in place, to the hold, which goes on with it;
// else it is closed, and a close can still report a write error that
// showed only now. False when that close failed.
bool hand_over(const file_replacement& r) {
  const slist_detail::placed_list& p = r.placed;
  if (p.fd < 0) return true;
  if (p.locked && hold_moves_to(p.fd, p.status, p.replaced_old ? &r.old : nullptr)) return true;
  return slist_sys.close(p.fd) == 0;
}

bool bad_name(const char* name) { return name == nullptr || name[0] == '\0'; }

// Opens the list to be loaded. Without O_NONBLOCK a FIFO with no writer
// would hold the open for ever.
int open_to_load(const char* name) {
  return slist_sys.openat(AT_FDCWD, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
}

}  // namespace

int slist_load(const char* text) {
  touch_state();
  g_state.loaded.bytes = 0;
  if (bad_name(text)) return bad_name_given();
  given_name name = look_up_name(text);
  // A list this process holds is read through the lock's own descriptor,
  // and the hold has already looked at it; a list the hold found missing
  // is missing.
  const struct stat* locked_status = nullptr;
  const int held = held_reader(name, &locked_status);
  int fd = held >= 0 ? held : held_absent(name) ? (errno = ENOENT, -1) : open_to_load(text);
  if (fd < 0) {
    // Only a list that does not exist yet starts empty. Any other reason not
    // to open it (no permission, say) must not let a later save replace it.
    if (errno != ENOENT) return remember_failure(name, SLIST_ERROR, errno);
    remember_load(name, file_identity{});
    g_state.loaded.bytes = -1;
    clear_table();
    return SLIST_OK;
  }
  struct stat st {};
  // Noted before reading, so that a change made while reading counts too.
  // A pipe that has a writer is then read with ordinary blocking reads.
  if (locked_status != nullptr) {
    st = *locked_status;
  } else if (slist_sys.fstat(fd, &st) != 0 ||
             (!S_ISREG(st.st_mode) && slist_sys.set_fl(fd, 0) != 0)) {
    const int error = errno;
    if (held < 0) (void)slist_sys.close(fd);
    return remember_failure(name, SLIST_ERROR, error);
  }
  remember_load(name, identity_of(st, g_contents, sizeof g_contents));
  // Reading straight into the table leaves the entries past a short file as
  // they were, and a record cut short holding the bytes that did arrive.
  table_to_file_order();
  bool failed = false;
  size_t got = read_whole(fd, slist_table, sizeof slist_table, held >= 0 ? 0 : -1, &failed);
  const int read_error = failed ? errno : ENODATA;
  if (got == sizeof slist_table) {
    g_state.loaded.file.contents = note_contents(table_is_free());
  } else if (!failed) {
    // A damaged list: its bytes are what a repair must find again.
    std::memcpy(g_contents, slist_table, got);
    g_state.loaded.file.contents_size = got;
  }
  table_to_host_order();
  g_state.loaded.bytes = static_cast<long>(got);
  if (held < 0) (void)slist_sys.close(fd);  // nothing was written, so nothing can be lost here
  if (got == sizeof slist_table) return SLIST_OK;
  const int result = remember_failure(name, failed ? SLIST_ERROR : SLIST_LOAD_SHORT, read_error);
  g_state.loaded.damaged = !failed && g_state.loaded.known;
  return result;
}

long slist_loaded_bytes(void) { return g_state.loaded.bytes; }

namespace {

// Writes the table as the list `text` (see slist_save), and keeps the file
// it replaces aside where `old` says so (see slist_replace_damaged).
int save_table(given_name& name, const char* text, old_list old) {
  const held_file held = held_writer(name);
  hold_sees_save();
  file_replacement replacement;
  switch (replacement_begin(replacement, text, remembered(name), sizeof slist_table, held, old)) {
    case replacement_start::ready:
      break;
    case replacement_start::cannot_write:
      return SLIST_SAVE_UNWRITABLE;
    case replacement_start::changed:
    case replacement_start::failed:
      return SLIST_ERROR;
  }
  const bool is_free = drop_transient_flags();
  table_to_file_order();
  file_identity written{};
  bool saved =
      replacement_finish(replacement, slist_table, sizeof slist_table, &written, g_state.kept);
  int error = errno;
  if (!hand_over(replacement) && saved) {
    saved = false;
    error = errno;
  }
  if (written.exists) {
    // The file now in place is the one a later save must find, even when
    // only syncing its directory failed, holding what was just written.
    written.contents = note_contents(is_free);
    written.contents_size = sizeof g_contents;
    remember_load(name, written);
    g_state.save_left = SLIST_LEFT_NEW_LIST;
  } else if (replacement.undo_failed) {
    // Another program's list came out of the list's place and could not
    // go back: the new list is there, and theirs is kept aside.
    g_state.save_left = SLIST_LEFT_NEW_LIST;
  } else if (replacement.part_written) {
    g_state.save_left = SLIST_LEFT_PART_WRITTEN;
  }
  table_to_host_order();
  if (saved) return SLIST_OK;
  errno = error;
  return SLIST_ERROR;
}

// Where every save begins; false for a name that is null or empty.
bool start_save(const char* text) {
  g_state.save_left = SLIST_LEFT_AS_IT_WAS;
  g_state.kept[0] = '\0';
  return !bad_name(text);
}

}  // namespace

int slist_save(const char* text) {
  if (!start_save(text)) return bad_name_given();
  given_name name = look_up_name(text);
  if (last_load_failed(name)) return errno = ECANCELED, SLIST_ERROR;
  return save_table(name, text, old_list::removed);
}

int slist_replace_damaged(const char* text) {
  if (!start_save(text)) return bad_name_given();
  given_name name = look_up_name(text);
  if (!(name.kept && g_state.loaded.known && g_state.loaded.damaged)) {
    return errno = ECANCELED, SLIST_ERROR;
  }
  return save_table(name, text, old_list::kept_aside);
}

int slist_save_left(void) { return g_state.save_left; }

const char* slist_kept_file(void) { return g_state.kept[0] != '\0' ? g_state.kept : nullptr; }
