// The ends of a run as the dialogue tells them: each end's exit status, where
// it is told and its text, in one table.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "driver/driver.h"
#include "solver/fitstate.h"

namespace {

enum class Told {
  Nothing,  // the normal end: the report has been printed already
  Out,      // a message on standard output
  Fault,    // the arithmetic fault report on standard error
};

struct EndText {
  End end;
  int status;
  Told told;
  const char *text;  // for Fault, the kind's name in the report
};

constexpr EndText ENDS[] = {
    {End::None, 0, Told::Nothing, ""},
    {End::NoSolution, 1, Told::Out, "\nSolution is not exist.\n"},
    {End::InputEnded, 2, Told::Out, "\nStandard input ended before an answer.\n"},
    {End::Unreadable, 2, Told::Out, "\nThe point file cannot be read.\n"},
    {End::FileChanged, 2, Told::Out,
     "\nThe point file cannot be read: it changed after its points were counted.\n"},
    {End::TooManyPoints, 2, Told::Out,
     "\nToo many points in the file: at most %d can be fitted.\n"},
    {End::FaultDomain, 3, Told::Fault, "Domain"},
    {End::FaultDivZero, 3, Told::Fault, "Divide by 0"},
    {End::FaultOverflow, 3, Told::Fault, "Overflow"},
    {End::WriteFailed, 4, Told::Nothing, ""},
    {End::NoMemory, 255, Told::Out, "\nNot enough memory to allocate. N=%d, K=%d\n"},
    {End::NoMemoryRows, 255, Told::Out,
     "\nNot enough memory to allocate for %d equations.\n"},
};

const EndText &entry(End end) {
  for (const EndText &e : ENDS)
    if (e.end == end) return e;
  return ENDS[0];
}

}  // namespace

int report_end(End end) {
  const EndText &e = entry(end);
  switch (e.told) {
    case Told::Nothing:
      break;
    case Told::Out:
      // The texts with numbers in them, and the numbers they show.
      if (end == End::TooManyPoints) std::printf(e.text, MAXVALUES);
      else if (end == End::NoMemory) std::printf(e.text, N, K);
      else if (end == End::NoMemoryRows) std::printf(e.text, K + 1);
      else std::fputs(e.text, stdout);
      break;
    case Told::Fault:
      std::fflush(stdout);  // the streams in the order they were written
      std::fprintf(stderr, "Floating point error: %s.\n", e.text);
      std::fprintf(stderr, "Abnormal program termination\n");
      break;
  }
  // A report that did not arrive must not end as a success: a full disk, a
  // closed descriptor or a reader that went away (with SIGPIPE ignored).
  errno = 0;
  const bool flush_failed = std::fflush(stdout) != 0;
  const int why = errno;
  const bool out_failed = flush_failed || std::ferror(stdout);
  const bool err_failed = std::fflush(stderr) != 0 || std::ferror(stderr);
  if (!out_failed && !err_failed) return e.status;
  if (out_failed && flush_failed && why != 0)
    std::fprintf(stderr, "polyfit: standard output could not be written: %s\n",
                 std::strerror(why));
  else if (out_failed)
    std::fprintf(stderr, "polyfit: standard output could not be written\n");
  else
    std::fprintf(stderr, "polyfit: standard error could not be written\n");
  return entry(End::WriteFailed).status;
}
