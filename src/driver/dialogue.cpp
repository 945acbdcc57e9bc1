// The two dialogues: the point file's name and the degree, read from
// standard input the way "%s" and "%d" conversions read them.
#include <cstdio>

#include "driver/driver.h"
#include "pointfile/textfile.h"
#include "solver/fitstate.h"

namespace {

bool isspace_c(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

// Prompts carry no line end, so the prompt is pushed out before every read.
int nextchar() { return std::getc(stdin); }

int skipspace() {
  int c;
  do {
    c = nextchar();
  } while (isspace_c(c));
  return c;
}

// The rest of a word, up to the next white space, is thrown away.
void discardword() {
  int c;
  do {
    c = nextchar();
  } while (c != EOF && !isspace_c(c));
  if (c != EOF) std::ungetc(c, stdin);
}

enum class Word { Name, TooLong, Unusable };

// Reads one word into filename, as "%s" does, but never past its end: a word
// longer than 255 characters is consumed whole and refused. A word holding a
// zero byte cannot name a file and is refused as a name that does not open.
Word readname(int c) {
  std::size_t len = 0;
  bool zero = false;
  while (c != EOF && !isspace_c(c)) {
    if (len < sizeof filename - 1) filename[len] = static_cast<char>(c);
    len++;
    if (c == '\0') zero = true;
    c = nextchar();
  }
  if (c != EOF) std::ungetc(c, stdin);
  if (len > sizeof filename - 1) {
    filename[0] = '\0';
    return Word::TooLong;
  }
  filename[len] = '\0';
  return zero ? Word::Unusable : Word::Name;
}

enum class Reply { Number, NotANumber, Ended };

// Reads a decimal integer as "%d" does: white space skipped, an optional
// sign, digits. The value is kept modulo 65,536 as a 16-bit signed number, so
// a reply of any length has a defined value. A reply with no digits leaves
// *value alone; the character that showed it stays unread.
Reply readint(int16_t *value) {
  int c = skipspace();
  if (c == EOF) return Reply::Ended;
  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    c = nextchar();
  }
  if (c < '0' || c > '9') {
    if (c != EOF) std::ungetc(c, stdin);
    return Reply::NotANumber;
  }
  unsigned v = 0;
  while (c >= '0' && c <= '9') {
    v = (v * 10 + static_cast<unsigned>(c - '0')) & 0xFFFFu;
    c = nextchar();
  }
  if (c != EOF) std::ungetc(c, stdin);
  if (negative) v = (0x10000u - v) & 0xFFFFu;
  *value = static_cast<int16_t>(v >= 0x8000u ? static_cast<int>(v) - 0x10000
                                             : static_cast<int>(v));
  return Reply::Number;
}

}  // namespace

void askfilename() {
  do {
    std::printf("\nInput filename: ");
    std::fflush(stdout);
    const int c = skipspace();
    if (c == EOF) {
      ended = End::InputEnded;
      return;
    }
    switch (readname(c)) {
      case Word::TooLong:
        std::printf("\nFile name is too long: at most 255 characters.\n");
        InFile = nullptr;
        break;
      case Word::Unusable:
        InFile = nullptr;
        break;
      case Word::Name:
        InFile = text_open(filename);
        break;
    }
  } while (InFile == nullptr);
}

void askdegree() {
  do {
    std::printf("\nInput power of approximation polinom K<N: ");
    std::fflush(stdout);
    switch (readint(&K)) {
      case Reply::Ended:
        ended = End::InputEnded;
        return;
      case Reply::NotANumber:
        // K keeps its value. Below N that ends the dialogue; otherwise the
        // unreadable word would be met again at every prompt, so it goes.
        if (K >= N) discardword();
        break;
      case Reply::Number:
        break;
    }
  } while (K >= N);
}
