// The JSON form read back, through the SAX interface of nlohmann/json: the
// entries are checked as they arrive, and no document is built.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>

#include "slist_command/fields.h"
#include "slist_command/list_import.h"

namespace slist_cli {

namespace {

// Walks the text as the parser reads it, so that a fault can name its line.
struct counting_iterator {
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* at;
  const char** read_to;  // past the last character the parser has taken

  reference operator*() const { return *at; }
  counting_iterator& operator++() {
    *read_to = ++at;
    return *this;
  }
  counting_iterator operator++(int) {
    counting_iterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const counting_iterator& other) const { return at == other.at; }
};

class entry_reader {
 public:
  using json = nlohmann::json;

  entry_reader(std::string_view text, imported_list& list)
      : text_(text), list_(list), read_to_(text.data()) {}

  const char** read_to() { return &read_to_; }

  bool null() { return not_a_number("null"); }
  bool boolean(bool value) { return not_a_number(value ? "true" : "false"); }
  bool string(std::string& value) {
    if (in_member() && in_date_) {
      date_ = value;
      return true;
    }
    return not_a_number("string " + in_quotes(value));
  }
  bool binary(json::binary_t&) { return not_a_number("binary"); }
  bool number_integer(json::number_integer_t value) { return number(value); }
  bool number_unsigned(json::number_unsigned_t value) { return number(value); }
  bool number_float(json::number_float_t, const std::string& raw) {
    if (!in_member()) return misplaced();
    if (in_date_) return not_a_number(raw);
    // Integers too long for 64 bits arrive here too.
    const bool digits_only = raw.find_first_not_of("-0123456789") == std::string::npos;
    object_fault(digits_only ? out_of_range_reason(member_, raw)
                             : std::string(range_of(member_).name) + " " + in_quotes(raw) +
                                   " is not a whole number");
    return true;
  }

  bool start_object(std::size_t) {
    if (depth_ != 1) return misplaced();
    ++depth_;
    object_start_ = read_to_;
    std::fill(std::begin(given_), std::end(given_), false);
    object_faulty_ = false;
    date_given_ = false;
    return true;
  }
  bool key(std::string& name) {
    // The date, shown for people, may come beside the stamp; when it does,
    // it must be the stamp's, as in the text form.
    in_date_ = name == "date";
    if (in_date_) {
      if (date_given_) object_fault("'date' given twice");
      date_given_ = true;
      date_.clear();
      return true;
    }
    constexpr field kFields[] = {field::index, field::key, field::flags, field::stamp};
    for (field f : kFields) {
      if (name == range_of(f).name) {
        member_ = f;
        if (given_[static_cast<int>(f)]) object_fault(in_quotes(name) + " given twice");
        given_[static_cast<int>(f)] = true;
        return true;
      }
    }
    return fault_here("unknown member " + in_quotes(name) +
                      " (an entry has index, key, flags and stamp, and may have date)");
  }
  bool end_object() {
    --depth_;
    std::string missing;
    for (int f = 0; f < 4; ++f) {
      if (!given_[f]) missing += std::string(missing.empty() ? "" : ", ") + range_of(field(f)).name;
    }
    if (!missing.empty()) object_fault("no " + missing);
    std::string reason;
    if (!object_faulty_ && date_given_ &&
        !date_is_stamps(date_, static_cast<int32_t>(values_[3]), &reason)) {
      object_fault(reason);
    }
    if (!object_faulty_) {
      note_entry(list_, object_line(), static_cast<int>(values_[0]),
                 {static_cast<uint32_t>(values_[1]), static_cast<uint32_t>(values_[2]),
                  static_cast<int32_t>(values_[3])});
    }
    return true;
  }
  bool start_array(std::size_t) {
    if (depth_ != 0) return misplaced();
    ++depth_;
    return true;
  }
  bool end_array() {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
    // "[json.exception.parse_error.101] parse error at line 1, column 2:
    // syntax error ...", or "[json.exception.out_of_range.406] number
    // overflow ...": the line is said in our own way, and the library's
    // name for the error is of no use to a person.
    std::string reason = e.what();
    if (reason.rfind("[json.exception.", 0) == 0) reason.erase(0, reason.find("] ") + 2);
    const size_t column = reason.find(", column ");
    const size_t colon = column == std::string::npos ? column : reason.find(": ", column);
    if (reason.rfind("parse error", 0) == 0 && colon != std::string::npos)
      reason.erase(0, colon + 2);
    note_fault(list_, line_at(text_.data() + std::min(position, text_.size())),
               "not valid JSON: " + reason);
    return false;
  }

 private:
  bool in_member() const { return depth_ == 2; }

  // What belongs at the depth reached, where something else came: the text
  // is an array of objects of numbers, and a fault in its shape leaves
  // nothing after it to read as entries.
  bool misplaced() {
    static constexpr const char* kExpected[] = {"expected a JSON array of entries",
                                                "expected an object for each entry",
                                                "expected a number"};
    return fault_here(kExpected[depth_]);
  }

  // The line of the character before `at`, the last one read. Asked for
  // further and further on, so the newlines are counted once, as it goes.
  size_t line_at(const char* at) {
    const char* last = std::max(text_.data(), at - 1);
    if (last < counted_to_) {
      counted_to_ = text_.data();
      newlines_ = 0;
    }
    newlines_ += static_cast<size_t>(std::count(counted_to_, last, '\n'));
    counted_to_ = last;
    return newlines_ + 1;
  }
  size_t object_line() { return line_at(object_start_); }

  bool fault_here(const std::string& reason) {
    note_fault(list_, line_at(read_to_), reason);
    return false;
  }
  void object_fault(const std::string& reason) {
    object_faulty_ = true;
    note_fault(list_, object_line(), reason);
  }
  bool not_a_number(const std::string& what) {
    if (!in_member()) return misplaced();
    if (in_date_) {
      object_fault("date " + what + " is not a string");
    } else {
      object_fault(std::string(range_of(member_).name) + " " + what + " is not a number");
    }
    return true;
  }
  // The number's text is made only for a fault: most numbers have none.
  template <typename Integer>
  bool number(Integer value) {
    if (!in_member()) return misplaced();
    if (in_date_) return not_a_number(std::to_string(value));
    const field_range& r = range_of(member_);
    const bool fits = value >= 0 ? static_cast<uint64_t>(value) <= static_cast<uint64_t>(r.max)
                                 : static_cast<int64_t>(value) >= r.min;
    if (fits) {
      values_[static_cast<int>(member_)] = static_cast<int64_t>(value);
    } else {
      object_fault(out_of_range_reason(member_, std::to_string(value)));
    }
    return true;
  }

  std::string_view text_;
  imported_list& list_;
  const char* read_to_;
  const char* object_start_ = nullptr;
  const char* counted_to_ = text_.data();  // newlines_ counts those before it
  size_t newlines_ = 0;
  int depth_ = 0;
  field member_ = field::index;
  bool given_[4] = {};
  int64_t values_[4] = {};
  bool object_faulty_ = false;
  bool in_date_ = false;  // the member being read is the date
  bool date_given_ = false;
  std::string date_;
};

}  // namespace

bool read_list_json(std::string_view text, imported_list& list) {
  entry_reader reader(text, list);
  const counting_iterator begin{text.data(), reader.read_to()};
  const counting_iterator end{text.data() + text.size(), reader.read_to()};
  nlohmann::json::sax_parse(begin, end, &reader);
  return list.faults.empty();
}

}  // namespace slist_cli
