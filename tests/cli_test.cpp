// Whole runs of the command-line fit: arguments and a data file in; the
// exact standard output, standard error and exit status out. The expected
// figures come from the exact model of tests/tools (exact_model.py).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/expect.h"
#include "support/runprog.h"
#include "support/scratch.h"

namespace {

struct Row {
  const char *name;
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status;
  std::string input = "";  // standard input
};

// The data files every row can name, in the runs' working directory.
std::string fixtures() {
  const std::string dir = scratch_dir();
  auto put = [&](const char *name, const std::string &text) {
    std::FILE *f = std::fopen((dir + "/" + name).c_str(), "wb");
    std::fputs(text.c_str(), f);
    std::fclose(f);
  };
  put("five.csv", "x,y\n1,1\n2,3\n3,2\n4,5\n5,4\n");
  put("two.txt", "# two points: no degrees of freedom left\n1 2\n\n3 5\n");
  put("w.txt", "x y w\n1 1 1\n2 3 4\n3 2 0\n4 5 0.25\n5 4 1\n");
  put("bad.csv", "x;y\n1;2\n2;n/a\n");
  put("short.txt", "1 2\n3\n");
  put("negw.txt", "1 1 1\n2 2 -0.5\n3 3 1\n");
  put("same.txt", "2 1\n2.0 2\n20e-1 3\n");
  put("at.txt", "x\n3.0\n-2e-4\n");
  put("one.txt", "1 2\n");
  return dir;
}

// A run with standard error on a terminal and standard input that arrives
// only after `delay`, as from a slow pipe: the transcript of what the
// terminal showed.
Transcript run_on_terminal(const std::vector<std::string> &args, const std::string &input,
                           std::chrono::milliseconds delay) {
  Transcript t{"", "", -1};
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return t;
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  int in[2], out[2];
  if (slave < 0 || pipe(in) != 0 || pipe(out) != 0) return t;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(slave, 2);
    for (int fd : {in[0], in[1], out[0], out[1], slave, master}) close(fd);
    std::vector<char *> argv = {const_cast<char *>(POLYFIT_BINARY)};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(POLYFIT_BINARY, argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(slave);
  std::this_thread::sleep_for(delay);
  if (write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) ADD_FAILURE();
  close(in[1]);
  char buf[4096];
  ssize_t got;
  while ((got = read(out[0], buf, sizeof buf)) > 0) t.out.append(buf, static_cast<std::size_t>(got));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  t.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // The program has ended: what it wrote to the terminal is all there, and
  // a read past it fails (EIO) rather than blocks.
  while ((got = read(master, buf, sizeof buf)) > 0) t.err.append(buf, static_cast<std::size_t>(got));
  close(master);
  return t;
}

void check(const std::vector<Row> &rows) {
  const std::string dir = fixtures();
  for (const Row &r : rows) {
    expect_run(run_program(POLYFIT_BINARY, dir, r.input, {}, 0, {}, r.args), r.out, r.err,
               r.status, r.name);
  }
}

// y = 0.6 + 0.8 x through five points: RSS 18/5, s^2 6/5, SEs sqrt(33/25)
// and sqrt(3/25), R^2 16/25, F 16/3.
const std::string FIVE_TEXT =
    "      value       standard error\n"
    "a[0]    0.6   1.1489125293076057\n"
    "a[1]    0.8  0.34641016151377546\n"
    "\n"
    "points              5\n"
    "degree              1\n"
    "degrees of freedom  3\n"
    "residual SD         1.0954451150103321\n"
    "R-squared           0.64\n"
    "regression SS       6.4\n"
    "residual SS         3.6\n"
    "F                   5.333333333333333\n";

TEST(Cli, ReportsInEachFormat) {
  check({
      {"text, columns by name", {"five.csv", "-k", "1", "-x", "x", "-y", "y"}, FIVE_TEXT, "", 0},
      {"columns by number, the header skipped", {"five.csv", "--degree", "1", "-x", "1", "-y", "2"},
       FIVE_TEXT, "", 0},
      {"json, four digits", {"five.csv", "-k", "1", "--format", "json", "--digits", "4"},
       "{\"method\": \"exact\", \"degree\": 1, \"points\": 5, \"rows_missing\": 0, \"degrees_of_freedom\": 3, "
       "\"coefficients\": [{\"index\": 0, \"value\": 0.6000, \"standard_error\": 1.149}, "
       "{\"index\": 1, \"value\": 0.8000, \"standard_error\": 0.3464}], \"residual_sd\": 1.095, "
       "\"r_squared\": 0.6400, \"regression_ss\": 6.400, \"residual_ss\": 3.600, "
       "\"f_statistic\": 5.333}\n",
       "", 0},
      {"csv", {"five.csv", "-k", "1", "--format", "csv"},
       "index,value,standard_error\n0,0.6,1.1489125293076057\n1,0.8,0.34641016151377546\n", "", 0},
      {"no degrees of freedom: what needs a variance is n/a", {"two.txt", "-k", "1"},
       "      value  standard error\n"
       "a[0]    0.5             n/a\n"
       "a[1]    1.5             n/a\n"
       "\n"
       "points              2\n"
       "degree              1\n"
       "degrees of freedom  0\n"
       "residual SD         n/a\n"
       "R-squared           1\n"
       "regression SS       4.5\n"
       "residual SS         0\n"
       "F                   n/a\n",
       "", 0},
      {"no degrees of freedom in json: null", {"two.txt", "-k", "1", "--format", "json"},
       "{\"method\": \"exact\", \"degree\": 1, \"points\": 2, \"rows_missing\": 0, \"degrees_of_freedom\": 0, "
       "\"coefficients\": [{\"index\": 0, \"value\": 0.5, \"standard_error\": null}, "
       "{\"index\": 1, \"value\": 1.5, \"standard_error\": null}], \"residual_sd\": null, "
       "\"r_squared\": 1, \"regression_ss\": 4.5, \"residual_ss\": 0, \"f_statistic\": null}\n",
       "", 0},
      // weights 1, 4, 0, 1/4, 1: the point of weight 0 counts nowhere
      {"weights, a zero among them", {"w.txt", "-k", "1", "-x", "x", "-y", "y", "-w", "w", "--format", "csv"},
       "index,value,standard_error\n0,1.432,0.8824330002895404\n1,0.62,0.3252691193458119\n", "", 0},
      {"standard input, read once", {"-", "-k", "1", "--format", "csv"},
       "index,value,standard_error\n0,1.5714285714285714,1.8210783977117089\n"
       "1,0.7857142857142857,0.6185895741317419\n",
       "", 0, "1 2\n3 5\n4 4\n"},
      {"the classic method: the dialogue's single-precision values",
       {"five.csv", "-k", "1", "--method", "classic", "--format", "csv"},
       "index,value,standard_error\n0,0.6,n/a\n1,0.8,n/a\n", "", 0},
      // at x = 0: 0.6 -+ t(3) sqrt(6/5 + 33/25), t(3) = 3.18244630528...
      {"predictions, FILE after the x", {"--eval", "0", "2.50", "five.csv", "-k", "1"},
       FIVE_TEXT +
           "\n"
           "  x  fitted      standard error         95% PI lower       95% PI upper\n"
           "  0     0.6  1.1489125293076057   -4.451976890758222  5.651976890758222\n"
           "2.5     2.6  0.5196152422706631  -1.2585110851778674  6.458511085177867\n",
       "", 0},
      {"predictions in csv, from a file", {"five.csv", "-k", "1", "--format", "csv", "--digits", "6",
                                           "--eval-file", "at.txt"},
       "index,value,standard_error\n0,0.600000,1.14891\n1,0.800000,0.346410\n"
       "\nx,fitted,standard_error,lower,upper\n3,3.00000,0.489898,-0.818936,6.81894\n"
       "-0.0002,0.599840,1.14898,-4.45228,5.65196\n",
       "", 0},
      // degree 0: e_i = (r_i / (1 - 1/5))^2 = 6.25, 0, 1.5625, 6.25, 1.5625,
      // mean 3.125; degree 1: AIC = 5 (log 2 pi + 1 - log 5 + log 3.6) + 6
      {"the degree chosen, its table first", {"five.csv", "-k", "auto:2"},
       "degree         residual SD           R-squared                 AIC                 BIC"
       "              LOO CV            LOO CV SE\n"
       "     0  1.5811388300841898                   0  21.655121234846455  20.873997059714654"
       "               3.125   1.3072812914594931\n"
       "     1  1.0954451150103321                0.64  18.546864997186546   17.37517873448885"
       "  1.8114795918367348  0.34921140036507914  *\n"
       "     2  1.2873006086935783  0.6685714285714286   20.13340641796098  18.571158067697382"
       "  3.7467975206611572   1.3464123648859863\n"
       "* chosen: the lowest degree whose leave-one-out score is within one standard error of the "
       "least score\n\n" +
           FIVE_TEXT,
       "", 0},
      {"the degree chosen, in csv: its table after the coefficients", {"five.csv", "-k", "auto:1", "--format", "csv"},
       "index,value,standard_error\n0,0.6,1.1489125293076057\n1,0.8,0.34641016151377546\n\n"
       "degree,residual_sd,r_squared,aic,bic,cross_validation,cross_validation_se,chosen\n"
       "0,1.5811388300841898,0,21.655121234846455,20.873997059714654,3.125,1.3072812914594931,0\n"
       "1,1.0954451150103321,0.64,18.546864997186546,17.37517873448885,1.8114795918367348,"
       "0.34921140036507914,1\n",
       "", 0},
      {"predictions in json, no degrees of freedom", {"two.txt", "-k", "1", "--format", "json", "--eval=2"},
       "{\"method\": \"exact\", \"degree\": 1, \"points\": 2, \"rows_missing\": 0, \"degrees_of_freedom\": 0, "
       "\"coefficients\": [{\"index\": 0, \"value\": 0.5, \"standard_error\": null}, "
       "{\"index\": 1, \"value\": 1.5, \"standard_error\": null}], \"residual_sd\": null, "
       "\"r_squared\": 1, \"regression_ss\": 4.5, \"residual_ss\": 0, \"f_statistic\": null, "
       "\"prediction_level\": 0.95, \"predictions\": [{\"x\": 2, \"fitted\": 3.5, "
       "\"standard_error\": null, \"lower\": null, \"upper\": null}]}\n",
       "", 0},
  });
}

TEST(Cli, EachErrorHasItsMessageAndStatus) {
  const std::string more = " (polyfit --help lists the options)\n";
  check({
      {"an unknown option", {"five.csv", "-k", "1", "--bogus"}, "",
       "polyfit: unknown option '--bogus'" + more, 2},
      {"no file", {"-k", "1"}, "", "polyfit: FILE is required" + more, 2},
      {"no degree", {"five.csv"}, "", "polyfit: --degree is required" + more, 2},
      {"a degree that is no whole number", {"five.csv", "-k", "1.5"}, "",
       "polyfit: the degree must be a whole number, 0 or more, or auto or auto:MAX: \"1.5\"\n", 2},
      {"a negative degree", {"five.csv", "-k", "-1"}, "",
       "polyfit: the degree must be a whole number, 0 or more, or auto or auto:MAX: \"-1\"\n", 2},
      {"an unknown format", {"five.csv", "-k", "1", "--format", "xml"}, "",
       "polyfit: --format must be text, json or csv, not \"xml\"\n", 2},
      {"no digits", {"five.csv", "-k", "1", "--digits", "0"}, "",
       "polyfit: --digits must be a whole number from 1 to 200, not \"0\"\n", 2},
      {"a file that does not open", {"nosuch.txt", "-k", "1"}, "",
       "polyfit: cannot read nosuch.txt: No such file or directory\n", 2},
      {"not a number, by file, line and column", {"bad.csv", "-k", "0"}, "",
       "polyfit: bad.csv:3:2: not a number: \"n/a\"\n", 2},
      {"a line without the column", {"short.txt", "-k", "0"}, "",
       "polyfit: short.txt:2: 1 field, where the first line has 2\n", 2},
      {"a name the header does not hold", {"five.csv", "-k", "0", "-x", "time"}, "",
       "polyfit: five.csv: no column named \"time\"; the header's names are \"x\", \"y\"\n", 2},
      {"a negative weight", {"negw.txt", "-k", "0", "-w", "3"}, "",
       "polyfit: negw.txt:2: a weight must not be negative\n", 2},
      {"an x to predict at that is not a number", {"five.csv", "-k", "1", "--eval", "1", "two"}, "",
       "polyfit: --eval: not a number: \"two\"\n", 2},
      {"a file of x that does not open", {"five.csv", "-k", "1", "--eval-file", "nosuch.txt"}, "",
       "polyfit: cannot read nosuch.txt: No such file or directory\n", 2},
      {"a degree neither whole nor auto", {"five.csv", "-k", "auto:x"}, "",
       "polyfit: the degree must be a whole number, 0 or more, or auto or auto:MAX: \"auto:x\"\n", 2},
      {"the classic method chooses no degree", {"five.csv", "-k", "auto", "--method", "classic"}, "",
       "polyfit: the classic method does not choose a degree\n", 2},
      {"no degree to choose from one point", {"one.txt", "-k", "auto"}, "",
       "polyfit: the data cannot choose a degree: a fit with a degree of freedom left needs at least 2 "
       "points of non-zero weight\n",
       1},
      {"a picture of no form it draws", {"five.csv", "-k", "1", "--plot", "fit.gif"}, "",
       "polyfit: cannot draw fit.gif: the name must end in .svg, .png or .pdf\n", 2},
      {"a picture that cannot be written", {"five.csv", "-k", "1", "--plot", "nosuch/fit.svg"}, "",
       "polyfit: cannot draw nosuch/fit.svg: it could not be written\n", 2},
      {"the terminal's picture beside json", {"five.csv", "-k", "1", "--plot", "-", "--format", "json"},
       "{\"error\":{\"message\":\"--plot - draws on standard output, beside a text report only\",\"status\":2}}\n",
       "polyfit: --plot - draws on standard output, beside a text report only\n", 2},
      {"the classic method makes no predictions", {"five.csv", "-k", "1", "--method", "classic", "--eval", "1"},
       "", "polyfit: the classic method makes no predictions\n", 2},
      {"fewer distinct x than coefficients: 2, 2.0 and 20e-1 are one x",
       {"same.txt", "-k", "1"}, "",
       "polyfit: the data cannot determine a polynomial of degree 1: 1 distinct x with "
       "non-zero weight, 2 coefficients\n",
       1},
      {"a usage error in json: the object too", {"five.csv", "--format", "json"},
       "{\"error\":{\"message\":\"--degree is required (polyfit --help lists the options)\","
       "\"status\":2}}\n",
       "polyfit: --degree is required" + more, 2},
      {"a failure in json: an object in place of the report",
       {"same.txt", "-k", "1", "--format", "json"},
       "{\"error\":{\"message\":\"the data cannot determine a polynomial of degree 1: 1 distinct "
       "x with non-zero weight, 2 coefficients\",\"status\":1}}\n",
       "polyfit: the data cannot determine a polynomial of degree 1: 1 distinct x with "
       "non-zero weight, 2 coefficients\n",
       1},
  });
}

TEST(Cli, HelpAndVersion) {
  const std::string dir = fixtures();
  const Transcript help = run_program(POLYFIT_BINARY, dir, "", {}, 0, {}, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.rfind("Usage: polyfit [options] FILE\nFits a polynomial to the points of FILE", 0), 0u);
  // what a weight is, said where users look
  EXPECT_NE(help.out.find("1/sigma^2"), std::string::npos);
  EXPECT_NE(help.out.find("as R's lm does with weights"), std::string::npos);
  const Transcript version = run_program(POLYFIT_BINARY, dir, "", {}, 0, {}, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("polyfit ", 0), 0u);
}

}  // namespace

// A person at a terminal sees what a long run is doing, on standard error,
// and the line is gone when the report comes; nobody else sees anything (the
// other tests compare standard error exactly).
TEST(Cli, ShowsALongRunsStagesOnATerminal) {
  const Transcript t = run_on_terminal({"-k", "1", "-"}, "1 1\n2 3\n3 2\n4 5\n5 4\n", std::chrono::milliseconds(1600));
  EXPECT_EQ(t.status, 0);
  EXPECT_EQ(t.out, FIVE_TEXT);
  EXPECT_EQ(t.err.rfind("\rpolyfit: reading (1 s)\033[K", 0), 0u) << t.err;
  ASSERT_GE(t.err.size(), 4u);
  EXPECT_EQ(t.err.substr(t.err.size() - 4), "\r\033[K") << t.err;

  // A run that ends within the second shows nothing.
  const Transcript quick = run_on_terminal({"-k", "1", "-"}, "1 1\n2 3\n3 2\n4 5\n5 4\n", std::chrono::milliseconds(0));
  EXPECT_EQ(quick.out, FIVE_TEXT);
  EXPECT_EQ(quick.err, "");
}

// The command-line fit is a module beside the program, loaded only when
// there are arguments: without it, the dialogue still runs, and a fit says
// in one line why it cannot.
TEST(Cli, AProgramWithoutItsModule) {
  const std::string dir = scratch_dir() + "/alone";
  ASSERT_EQ(std::system(("mkdir -p " + dir + " && cp " + std::string(POLYFIT_BINARY) + " " + dir + "/polyfit").c_str()), 0);
  const Transcript fit = run_program(dir + "/polyfit", dir, "", {}, 0, {}, {"--version"});
  EXPECT_EQ(fit.status, 2);
  EXPECT_EQ(fit.out, "");
  EXPECT_EQ(fit.err.rfind("polyfit: the command-line fit cannot be loaded: " + dir + "/polyfit-cli.so", 0), 0u)
      << fit.err;
  const Transcript dialogue = run_program(dir + "/polyfit", dir, "");
  EXPECT_NE(dialogue.out.find("Input"), std::string::npos) << dialogue.out;
}
