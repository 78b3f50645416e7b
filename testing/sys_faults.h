// Fault injection at the module's system call table: counts every call and
// makes a chosen one fail or end the process, the way a full disk, an I/O
// error or a crash would.
#ifndef TESTING_SYS_FAULTS_H_
#define TESTING_SYS_FAULTS_H_

#include <string>
#include <vector>

// How the trace names a close of a descriptor that nothing was written
// through, which cannot lose data when it fails.
inline constexpr char kCloseUnwritten[] = "close (nothing written)";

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
  // instead of running; a close still frees the descriptor, as Linux's
  // does whatever it reports.
  void fail_call(int n, int error);
  // Call number `n` ends the process with kDiedAtCall instead of running.
  void die_at_call(int n);
  // Just before call number `n` runs, the process sends itself `signal`,
  // as a user or another program might at that moment.
  void signal_at_call(int n, int signal);

  // From now until this goes away, opening an unnamed file (O_TMPFILE)
  // fails with EOPNOTSUPP, as on a file system that has none.
  void refuse_unnamed_files();

  // Calls made since the last fail_call, die_at_call, signal_at_call or
  // construction.
  int calls() const;
  // How many renames (or exchanges of two names) have gone through since
  // then, and whether a link has (which names a temporary file, or puts a
  // new file in place).
  int renames() const;
  bool linked() const;
  // The names of those calls, in order ("open", "write", ...).
  std::vector<std::string> trace() const;
};

#endif  // TESTING_SYS_FAULTS_H_
