// The exit statuses the list tools share, so that a script reads them alike.
#ifndef TOOL_SUPPORT_EXIT_STATUS_H_
#define TOOL_SUPPORT_EXIT_STATUS_H_

inline constexpr int kExitDone = 0;           // done, and everything said was written
inline constexpr int kExitListUnchanged = 1;  // the list could not be loaded or saved
inline constexpr int kExitReportLost = 2;     // the work is done, but its output was lost
inline constexpr int kExitUsage = 64;         // a refused command line (EX_USAGE): nothing touched

#endif  // TOOL_SUPPORT_EXIT_STATUS_H_
