// Fault injection at the module's system call table: counts every call and
// makes a chosen one fail or end the process, the way a full disk, an I/O
// error or a crash would.
#ifndef TESTING_SYS_FAULTS_H_
#define TESTING_SYS_FAULTS_H_

#include <string>
#include <vector>

// The exit status of a process ended by die_at_call.
inline constexpr int kDiedAtCall = 86;

// Installs counting wrappers over every call in slist_sys; the real calls
// come back when this goes away.
class SysFaults {
 public:
  SysFaults();
  ~SysFaults();
  SysFaults(const SysFaults&) = delete;
  SysFaults& operator=(const SysFaults&) = delete;

  // Call number `n` (from 1, counted from now) returns -1 with `error`
  // instead of running.
  void fail_call(int n, int error);
  // Call number `n` ends the process with kDiedAtCall instead of running.
  void die_at_call(int n);

  // Calls made since the last fail_call, die_at_call or construction.
  int calls() const;
  // Whether a rename has gone through since then.
  bool renamed() const;
  // The names of those calls, in order ("open", "write", ...).
  std::vector<std::string> trace() const;
};

#endif  // TESTING_SYS_FAULTS_H_
