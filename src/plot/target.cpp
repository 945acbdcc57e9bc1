// A file written whole or not at all: a temporary file beside the target,
// then a rename.
#include "plot/target.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The folder of a path ("." for a bare name) and its last part.
void split_path(const std::string &path, std::string *dir, std::string *base) {
  // "a.svg" splits into "." and "a.svg", "/a.svg" into "/" and "a.svg", "p/a.svg" into "p" and
  // "a.svg".
  const std::size_t slash = path.rfind('/');
  *dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  *base = slash == std::string::npos ? path : path.substr(slash + 1);
}

// The signals a user ends a run with.
sigset_t ending_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

PictureForm picture_form(const std::string &path) {
  auto ends_with = [&path](const char *end) {
    const std::size_t n = std::strlen(end);
    // The length test comes first, since size() - n would wrap around for a path shorter than the
    // ending.
    return path.size() >= n && path.compare(path.size() - n, n, end) == 0;
  };
  return ends_with(".svg") ? PictureForm::Svg : ends_with(".png") ? PictureForm::Png
                           : ends_with(".pdf") ? PictureForm::Pdf : PictureForm::None;
}

std::string target_fault(const std::string &path) {
  if (picture_form(path) == PictureForm::None)
    return "the name must end in .svg, .png or .pdf";
  struct stat st;
  // stat follows links, so a link to a folder is refused too; a name that does not exist yet goes
  // on to the folder's checks.
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return "it is a folder";
  std::string dir, base;
  split_path(path, &dir, &base);
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "there is no folder " + dir;
  if (access(dir.c_str(), W_OK) != 0) return "the folder " + dir + " cannot be written: " + std::strerror(errno);
  return "";
}

bool same_file(const std::string &a, const std::string &b) {
  struct stat sa, sb;
  const bool has_a = stat(a.c_str(), &sa) == 0, has_b = stat(b.c_str(), &sb) == 0;
  // Inode numbers are unique only within one device, so both must match. Where just one of the two
  // exists they cannot be the same file.
  if (has_a || has_b) return has_a && has_b && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  // neither made yet: one name in one folder, however the folder is named
  std::string dir_a, base_a, dir_b, base_b;
  split_path(a, &dir_a, &base_a);
  split_path(b, &dir_b, &base_b);
  return base_a == base_b && stat(dir_a.c_str(), &sa) == 0 && stat(dir_b.c_str(), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool replace_file(const std::string &path, const std::function<bool(int fd, std::string *why)> &write,
                  std::string *why) {
  // A link is followed: the file it names is the one replaced.
  std::string target = path;
  struct stat st;
  const bool exists = stat(path.c_str(), &st) == 0;
  if (exists) {
    // The real path is needed because rename would replace the link itself, and because the
    // temporary file must lie in the real file's folder: a rename cannot cross file systems.
    if (char *real = realpath(path.c_str(), nullptr)) {
      target = real;
      std::free(real);
    }
  }
  std::string dir, base;
  split_path(target, &dir, &base);
  // The root is left out to avoid a double slash: "/a.svg" gives "/.a.svg.XXXXXX".
  std::string temp = (dir == "/" ? "" : dir) + "/." + base + ".XXXXXX";
  // mkostemp writes the name it chose over the X's, so it needs a writable copy ended by a null.
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');

  const sigset_t ending = ending_signals();
  sigset_t before;
  // Blocked before the temporary file exists, so that none of these signals can end the run and
  // leave it behind.
  pthread_sigmask(SIG_BLOCK, &ending, &before);
  bool ok = true;
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  const std::string unwritten = "it could not be written: ";
  if (fd < 0) {
    *why = unwritten + std::strerror(errno);
    ok = false;
  } else {
    if (exists) {
      fchmod(fd, st.st_mode & 07777);
    } else {
      // The mask can only be read by setting it, so it is put back at once; a mask of 022 gives a
      // new file 0644.
      const mode_t mask = umask(0);
      umask(mask);
      fchmod(fd, 0666 & ~mask);
    }
    ok = write(fd, why);
    if (ok && fsync(fd) != 0) {
      *why = unwritten + std::strerror(errno);
      ok = false;
    }
    // The descriptor is closed after a failure too, but an earlier reason in *why is kept.
    if (close(fd) != 0 && ok) {
      *why = unwritten + std::strerror(errno);
      ok = false;
    }
    sigset_t pending;
    // This only looks at the blocked signals: they stay pending until the mask is restored.
    sigpending(&pending);
    bool stopped = false;
    for (int s : {SIGINT, SIGTERM, SIGHUP}) stopped = stopped || sigismember(&pending, s) == 1;
    if (ok && stopped) {
      *why = "stopped by a signal";
      ok = false;
    }
    if (ok && rename(name.data(), target.c_str()) != 0) {
      *why = unwritten + std::strerror(errno);
      ok = false;
    }
    if (!ok) unlink(name.data());
  }
  // A signal held back is delivered here, once the temporary file is renamed or removed.
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return ok;
}
